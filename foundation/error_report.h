// The error report a process hands to the error report viewer: one record per module, the table
// of codes worth a report, and the viewer's command line. Only the first reportable error of a
// process reaches the viewer, and none while a viewer window is open. Programs are started
// through StartProgram so that every text arrives as exactly one argument.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace qm {

class CPsCtrl;

constexpr const char* kErrorViewerProgram = "Harrowby.exe";
constexpr const char* kErrorViewerTitle = "Quillmere\xAE Error";

// ---- starting the product's programs ----

// "<prefix>" followed by the text quoted so that the platform's splitting gives back the flag
// prefix-without-sign + text unchanged ("/F" + "a b" -> /F"a b").
std::string SwitchArgument(const std::string& prefix, const std::string& text);
// The program and its arguments joined by blanks; the program is quoted when asked.
std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& arguments,
                             bool quoteProgram);
// Starts a command line (journaled by the platform); false, traced, when the start fails.
bool StartProgram(const std::string& commandLine, UINT show);
// Starts a program of the product's install folder, shown, its path quoted, with its arguments;
// nothing (traced, false) when no install folder is registered.
bool StartInstalledProgram(const std::string& program, const std::vector<std::string>& arguments);

// ---- the report record ----

class CPsErrorReport {
 public:
  void Reset();
  void SetPimFromCreator(uint32_t storeKind);
  void SetConduitFromType(int32_t conduitType);
  void SetConduitCode(int32_t conduitType) { SetConduitFromType(conduitType); }  // the store module's name
  void SetText(int index, const std::string& text);
  void SetNumber(int index, int32_t value);
  void SetCodes(int32_t code, const CPsCtrl* ctrl);
  // The viewer's arguments, in order: /C /P /E, /F, /0../4, /N.
  std::vector<std::string> Arguments() const;

  int32_t m_errorCode = 0;
  int32_t m_pimCode = 0;
  int32_t m_conduitCode = 0;
  std::string m_fileName;
  std::array<std::string, 5> m_texts{};
  std::array<int32_t, 5> m_numbers{};
};

// The module's record and the number of hand-offs this process made.
CPsErrorReport& GetErrorReport();
int32_t ErrorReportCount();
void ResetErrorReports();  // tests

bool IsReportableError(int32_t code);
// The codes worth a report, in the order the viewer offers them (the one list of them).
std::span<const int32_t> ReportableErrorCodes();
// True unless the code is non-zero, reportable, and no report was handed over yet.
bool IsErrorReportSuppressed(int32_t code);
// 0 when a report went to the viewer; 1 when nothing was reported (suppressed, no install
// folder, or the start failed).
int ReportError(int32_t code, const CPsCtrl* ctrl, const char* fileName, const char* text0, int32_t number0);
// The status form: reports like the above and returns the status unchanged (0 does nothing).
int32_t ReportError(int32_t status, const CPsCtrl* ctrl, const char* fileName, const char* text0,
                    int32_t number0, int flag);
// The form other programs use: fills the record from a store code and data kind, hands it over
// and returns the code unchanged.
int32_t ReportToErrorViewer(int32_t code, uint32_t storeCode, int32_t dataKind, const char* text0,
                            const char* text1, int32_t number0);
// Builds the command line from the record and starts the viewer unless its window exists; the
// count grows either way. 0 when the viewer was started or is already showing a report.
int HandOffErrorReport();

}  // namespace qm
