// The analyzer program: its command line (I, W, P, U with a suffix, S, F<path>), the report
// file's name, and the start that runs the analysis inside the call tracker and its handlers:
// silently with /S, else through the dialog. Exit code 0, or kFatalExitCode when a fault ended the
// run (a silent run's report that could not be written is one).
#pragma once

#include <cstdint>
#include <string>

#include "analyzer/analyze.h"
#include "foundation/ps_path.h"
#include "platform/classlib/command_line.h"

namespace qm {

// Run modes.
constexpr int32_t kRunDefault = 0;
constexpr int32_t kRunInstall = 1;
constexpr int32_t kRunInstallW = 2;
constexpr int32_t kRunConfiguration = 3;
constexpr int32_t kRunSupport = 4;

// The program's exit code when a fault ended the run and a fatal report was written, or tried.
constexpr int32_t kFatalExitCode = 1;

class CQMRAnalyzerCmdLine : public CCommandLineInfo {
 public:
  // Only switches count; their first letter is compared without regard to case and the rest is
  // its argument. A later I, W, P or U replaces the mode and suffix of an earlier one.
  void ParseParam(const char* param, BOOL isFlag, BOOL isLast) override;

  int32_t m_runMode = kRunDefault;
  std::string m_suffix;
  int32_t m_silent = 0;
  std::string m_reportPathSwitch;
};

// The report path: the F switch's path, else "QMRInfo..." in the user's product folder, the
// product folder, the core folder or the current folder, the first that exists.
CPsPath DeriveFileName(const CQMRAnalyzerCmdLine& commandLine);

// The dialog's result line: "%ld Warnings,  %ld Errors".
std::string ResultText(const CQMRAnalyze& analysis);
// Show Log: starts "NotePad.exe" + " " + the report path, unquoted, with normal display; whether
// the start worked is not looked at.
void ShowReportLog(const std::string& reportPath);

class CQMRAnalyzerApp {
 public:
  // The program's start: the call tracker over this frame, TryInitInstance inside the handlers,
  // a fatal report for anything caught (beside the report, else in the folder the report takes
  // without F) and then kFatalExitCode; 0 otherwise. TryInitInstance runs silently with /S, else
  // shows dialog 102 over the program-wide analysis object.
  int32_t InitInstance(const std::string& commandTail);
  int32_t TryInitInstance(const std::string& commandTail);

  CQMRAnalyzerCmdLine m_commandLine;
  CPsPath m_reportPath;
};

// The program-wide analysis object the dialog uses (built before any tracker exists).
CQMRAnalyze& ProgramAnalysis();

// The command line's tail after the program's own (possibly quoted) name.
std::string CommandTail(const std::string& commandLine);

}  // namespace qm
