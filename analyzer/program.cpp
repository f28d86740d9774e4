// The analyzer program's start. The handlers around TryInitInstance follow the order of the
// class-library exception classes; their source name and lines are the program's fixed ones, so
// that fatal reports name the same catch locations wherever they are written.
#include "analyzer/program.h"

#include <cstdio>

#include "analyzer/analyzer_dialog.h"
#include "analyzer/call_tracker.h"
#include "foundation/hotsync_registry.h"
#include "foundation/status.h"
#include "platform/classlib/exceptions.h"
#include "platform/crt/fault_context.h"
#include "platform/win32/win_machine.h"

namespace qm {

namespace {

// Turns a command line into a report path and runs the analysis under a net of handlers.
// InitInstance sets up the call tracker and calls TryInitInstance, which parses the switches,
// derives the path, gives the tracker its folder and then runs silently or in the dialog. Whatever
// is thrown becomes one CKrException, is written as a fatal report and gives a non-zero exit code.
// The order matters: the report folder must be known before the analysis starts, or a fault would
// have no place beside the report.
constexpr const char* kApplicationName = "Probwick";
// Printed in fatal reports together with the handler's line, as in "Probwick.cpp Line: 133".
constexpr const char* kProgramSource = "Probwick.cpp";
constexpr const char* kStartFunction = "TryInitInstance";
// Lines of the handlers, in catch order.
constexpr int32_t kCatchTracked = 133;
constexpr int32_t kCatchMemory = 137;
constexpr int32_t kCatchFile = 141;
constexpr int32_t kCatchResource = 145;
constexpr int32_t kCatchOle = 149;
constexpr int32_t kCatchDispatch = 153;
constexpr int32_t kCatchUser = 157;
constexpr int32_t kCatchOther = 161;
constexpr int32_t kCatchLong = 165;
constexpr int32_t kCatchUnknown = 169;

// Report file base names by run mode.
const char* BaseName(int32_t runMode) {
  // Both install modes share one base name, so "/I7" and "/W7" lead to the same file,
  // QMRInfo_Install7.txt.
  switch (runMode) {
    case kRunInstall:
    case kRunInstallW:
      return "QMRInfo_Install";
    case kRunConfiguration:
      return "QMRInfo_Cfg";
    case kRunSupport:
      return "QMRInfo_Util";
    default:
      return "QMRInfo";
  }
}

// The class library's cause for a report file's status, so that the fatal report a silent run
// raises for it gives that same status.
int FileCause(int32_t status) {
  // A status without a case of its own becomes the generic cause. A path in a folder that does not
  // exist takes the badPath case, and its fatal report shows error code -43.
  switch (status) {
    case kFileNotFound:
      return CFileException::badPath;
    case kPermissionDenied:
      return CFileException::accessDenied;
    case kDiskFull:
      return CFileException::diskFull;
    case kTooManyFiles:
      return CFileException::tooManyOpenFiles;
    case kFileLocked:
      return CFileException::lockViolation;
    default:
      return CFileException::generic;
  }
}

}  // namespace

std::string ResultText(const CQMRAnalyze& analysis) {
  char text[96];
  // Two counts of at most 11 characters and 19 fixed ones make 41, so the buffer can not cut the
  // text.
  std::snprintf(text, sizeof text, "%d Warnings,  %d Errors", analysis.m_warningCount, analysis.m_errorCount);
  return text;
}

void ShowReportLog(const std::string& reportPath) {
  QMR_TRACE("CQMRAnalyzerDlg::OnShowLog");
  const std::string commandLine = "NotePad.exe " + reportPath;
  WinExec(commandLine.c_str(), SW_SHOWNORMAL);
}

CQMRAnalyze& ProgramAnalysis() {
  // Built at the first call and kept until the program ends. The application object makes that
  // first call in its constructor, ahead of InitInstance and its tracker.
  static CQMRAnalyze analysis;
  return analysis;
}

void CQMRAnalyzerCmdLine::ParseParam(const char* param, BOOL isFlag, BOOL) {
  QMR_TRACE("CQMRAnalyzerCmdLine::ParseParam");
  // Plain words and a switch without a letter are passed over: "U7" without a slash does not set a
  // mode.
  if (!isFlag || !param || !param[0]) return;
  // The argument keeps its case: "/Pz" gives the suffix "z" and the file QMRInfo_Cfgz.txt.
  const std::string rest = param + 1;
  switch (FoldUpper(param[0])) {
    case 'I':
      m_runMode = kRunInstall;
      // Replaced even by an empty text, so "/I1 /P" ends with no suffix.
      m_suffix = rest;
      break;
    case 'W':
      m_runMode = kRunInstallW;
      m_suffix = rest;
      break;
    case 'P':
      m_runMode = kRunConfiguration;
      m_suffix = rest;
      break;
    case 'U':
      m_runMode = kRunSupport;
      m_suffix = rest;
      break;
    case 'S':
      m_silent = 1;
      break;
    case 'F':
      // A bare "/F" leaves this empty, and the path is then derived as if the switch were not
      // there.
      m_reportPathSwitch = rest;
      break;
    default:
      break;
  }
}

CPsPath DeriveFileName(const CQMRAnalyzerCmdLine& commandLine) {
  QMR_TRACE("DeriveFileName");
  // Taken as given: neither the folder's existence nor the file name is looked at here, and mode
  // and suffix play no part.
  if (!commandLine.m_reportPathSwitch.empty()) return CPsPath(commandLine.m_reportPathSwitch);
  const std::string productFolder = RegReadString(HKEY_CURRENT_USER, kProductKey, "Path");
  const std::string coreFolder =
      RegReadString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path");
  const std::string userFolder = RegReadString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder");
  // Core folder, user folder and product name in turn, for example C:\Palm, JoD and Quillmere.
  CPsPath userProduct(coreFolder);
  userProduct.Append(userFolder);
  userProduct.Append("Quillmere");
  const std::string fileName = BaseName(commandLine.m_runMode) + commandLine.m_suffix + ".txt";
  CPsPath folder;
  for (const CPsPath& candidate : {userProduct, CPsPath(productFolder), CPsPath(coreFolder)})
    if (!candidate.Text().empty() && candidate.IsDirectory()) {
      folder = candidate;
      break;
    }
  // Still empty when no candidate was an existing folder, because the loop takes over non-empty
  // ones only.
  if (folder.Text().empty()) folder.GetCurrentDirectory();
  folder.Append(fileName);
  return folder;
}

int32_t CQMRAnalyzerApp::TryInitInstance(const std::string& commandTail) {
  QMR_TRACE("CQMRAnalyzerApp::TryInitInstance");
  ParseCommandLine(commandTail, m_commandLine);
  m_reportPath = DeriveFileName(m_commandLine);
  std::string folder;
  m_reportPath.GetFolder(&folder);
  // Set before the analysis begins, so that a fault inside it is reported beside the report file.
  CKrCallTracker::SetReportFolder(folder.c_str());
  if (m_commandLine.m_silent) {
    // A silent run has its own object; the program-wide one is for the dialog.
    CQMRAnalyze analysis;
    analysis.m_reportPath = m_reportPath.Text();
    // No window shows the outcome of a silent run: a report it could not write is a fault of the
    // run, reported as every other one is.
    if (!analysis.Analyze())
      AfxThrowFileException(FileCause(analysis.m_reportStatus), -1, analysis.m_reportPath.c_str());
  } else {
    RunAnalyzerDialog(ProgramAnalysis(), m_reportPath);
  }
  return 0;
}

int32_t CQMRAnalyzerApp::InitInstance(const std::string& commandTail) {
  // Taken in this frame, which encloses TryInitInstance and all it calls; the tracker and
  // RunGuarded are given the same value.
  const uintptr_t stackBase = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  CKrCallTracker tracker(stackBase, kApplicationName, nullptr);
  CKrException* caught = nullptr;
  try {
    // A processor fault in a checker, such as a division by zero, also arrives in the first
    // handler as a CKrException.
    RunGuarded([&] { TryInitInstance(commandTail); }, stackBase);
  } catch (CKrException* e) {
    // The object is already of the right type, so it is kept, not copied, and is deleted at the
    // end.
    e->AddCatch(kProgramSource, kCatchTracked);
    caught = e;
  } catch (CMemoryException* e) {
    // The facts are taken into a new CKrException before the class-library exception is deleted.
    // The handlers below keep the same order.
    caught = new CKrException(e);
    caught->SetCatch(kStartFunction, "CMemoryException", kProgramSource, kCatchMemory);
    e->Delete();
  } catch (CFileException* e) {
    caught = new CKrException(e);
    caught->SetCatch(kStartFunction, "CFileException", kProgramSource, kCatchFile);
    e->Delete();
  } catch (CResourceException* e) {
    caught = new CKrException(e);
    caught->SetCatch(kStartFunction, "CResourceException", kProgramSource, kCatchResource);
    e->Delete();
  } catch (COleException* e) {
    caught = new CKrException(e);
    caught->SetCatch(kStartFunction, "COleException", kProgramSource, kCatchOle);
    e->Delete();
  } catch (COleDispatchException* e) {
    caught = new CKrException(e);
    caught->SetCatch(kStartFunction, "COleDispatchException", kProgramSource, kCatchDispatch);
    e->Delete();
  } catch (CUserException* e) {
    caught = new CKrException(e);
    caught->SetCatch(kStartFunction, "CUserException", kProgramSource, kCatchUser);
    e->Delete();
  } catch (CException* e) {
    // Must follow the handlers of its derived classes: C++ takes the first handler that fits, and
    // this one fits them all.
    caught = new CKrException(e);
    caught->SetCatch(kStartFunction, "CException", kProgramSource, kCatchOther);
    e->Delete();
  } catch (int32_t value) {
    caught = new CKrException(value);
    caught->SetCatch(kStartFunction, "Caught a Long", kProgramSource, kCatchLong);
  } catch (...) {
    caught = new CKrException();
    caught->SetCatch(kStartFunction, "Caught Unknown Exception", kProgramSource, kCatchUnknown);
  }
  if (!caught) return 0;
  // An empty result means that no file was written. A second try makes sense only with an F
  // switch, as without it the folder would be the same.
  if (caught->WriteFatalReport(nullptr).empty() && !m_commandLine.m_reportPathSwitch.empty()) {
    // The F switch's folder could not take it either: the folder the report goes to without F.
    CQMRAnalyzerCmdLine derived = m_commandLine;
    // Cleared in a copy, which makes DeriveFileName skip its early return while mode and suffix
    // stay.
    derived.m_reportPathSwitch.clear();
    std::string folder;
    DeriveFileName(derived).GetFolder(&folder);
    CKrCallTracker::SetReportFolder(folder.c_str());
    caught->WriteFatalReport(nullptr);
  }
  delete caught;
  return kFatalExitCode;
}

// The blank before the switches stays in the result: a quoted program name followed by " /U /S"
// gives " /U /S". A quote that is never closed gives an empty tail.
std::string CommandTail(const std::string& commandLine) {
  size_t i = commandLine.find_first_not_of(" \t");
  if (i == std::string::npos) return std::string();
  if (commandLine[i] == '"') {
    const size_t close = commandLine.find('"', i + 1);
    i = close == std::string::npos ? commandLine.size() : close + 1;
  } else {
    i = commandLine.find_first_of(" \t", i);
    if (i == std::string::npos) i = commandLine.size();
  }
  return commandLine.substr(i);
}

}  // namespace qm
