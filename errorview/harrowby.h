// The error report viewer Harrowby: the values its command line carries, the application object
// that keeps it to one running copy, and its dialogs (the report, the hidden Parameters dialog and
// the about box). How a report's text is made from an error text file is error_text.h's.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/classlib/dialogs.h"

namespace qm {

constexpr const char* kViewerWindowClass = "CHarrowbyDlg";
constexpr const char* kViewerLookupTitle = "QMR Error";
constexpr const char* kViewerBuildText = "2.507 (172)";

// Dialog, control, string and icon ids of the program.
enum : UINT {
  kAboutDialog = 100,
  kViewerDialog = 102,
  kParametersDialog = 129,
  kAboutMenuString = 101,
  kViewerIcon = 128,
  kAboutCommand = 16,
};
enum : int {
  kReportText = 1000,
  kHeading = 1003,
  kExpertButton = 1004,
  kShowButton = 1005,
  kParametersButton = 1006,
  kCallerList = 1007,
  kProgramList = 1008,
  kCodeEdit = 1009,
  kFileEdit = 1010,
  kPrintButton = 1013,
  kBuildText = 1014,
  kCodeList = 1015,
  kLegalLine = 1016,
};

// What one report is about: the values of the command line's switches.
struct CReportValues {
  int32_t m_caller = 0;   // /C: 0 synchronizer, 1 Address Book, 2 Date Book, 3 To Do List, 4 Memo Pad
  int32_t m_program = 0;  // /P: 1 the mail client's store, 2 the second calendar store
  int32_t m_code = 0;     // /E
  std::string m_file;     // /F
  std::array<std::string, 5> m_texts{};
  std::array<int32_t, 5> m_numbers{};
};

class CHarrowbyCommandLine : public CCommandLineInfo {
 public:
  void ParseParam(const char* param, BOOL isFlag, BOOL isLast) override;
  CReportValues m_values;
};

// The part of a raw command line after the program's own path, quoted or not; `programPath` is
// the program's file (a path with blanks may stand unquoted at the start of the line).
std::string CommandLineTail(const std::string& commandLine, const std::string& programPath);
// The values of a raw command line (the program's path first).
CReportValues ParseViewerCommandLine(const std::string& commandLine, const std::string& programPath);

class CHarrowbyApp : public CWinApp {
 public:
  CHarrowbyApp() : CWinApp("Harrowby") {}
  // Ends at once when a viewer runs already; else shows the report modally. Always FALSE.
  BOOL InitInstance() override;
  // Unregisters the dialog class when this run registered it.
  int ExitInstance() override;

  CReportValues m_values;
  bool m_registeredClass = false;
};

class CHarrowbyDlg : public CDialog {
 public:
  explicit CHarrowbyDlg(const CReportValues& values, CWnd* parent = nullptr);

  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void OnSysCommand(UINT id, LPARAM lParam) override;

  // Recomputes everything shown from the members; intro is set only for the first display.
  void ShowReport(bool intro);
  bool FindErrorFile();
  bool SearchFolder(const std::string& folder);
  void BuildErrorText(bool intro);
  void OnCodeChanged(bool selection);
  void OnPrint();
  void OnExpertMode();
  void OnParameters();

  void SetCallerName();
  void SetProgramName();
  void SetErrorVariant();
  static std::string MakeErrorFileName(int32_t code, int32_t variant, const char* name);
  void FillCodeList();
  void UpdatePrintButton();

  CReportValues m_values;
  int32_t m_variant = 0;
  int32_t m_found = 0;
  std::string m_fileName;
  std::string m_foundPath;
  // The box says only that the code has no information: nothing to print.
  bool m_noInformation = false;
  std::string m_callerName;
  std::string m_programName;
  // Where the last print went ("" when nothing was printed).
  std::string m_printedPath;
};

class CParametersDlg : public CDialog {
 public:
  explicit CParametersDlg(CWnd* parent = nullptr) : CDialog(kParametersDialog, parent) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  int32_t m_caller = 0;
  int32_t m_program = 0;
  int32_t m_code = 0;
  std::string m_file;
  bool m_initialising = false;
};

class CAboutDlg : public CDialog {
 public:
  explicit CAboutDlg(CWnd* parent = nullptr) : CDialog(kAboutDialog, parent) {}
  BOOL OnInitDialog() override;
};

}  // namespace qm
