// Error report record and viewer hand-off; the process-start helper every caller shares.
#include "foundation/error_report.h"

#include <atomic>

#include "foundation/control_file.h"
#include "foundation/data_kind.h"
#include "foundation/ps_path.h"
#include "foundation/trace.h"
#include "platform/classlib/command_line.h"

namespace qm {

namespace {

// Shared by the whole process: ReportError and ReportToErrorViewer clear and refill it, while
// HandOffErrorReport sends whatever it holds at that moment.
CPsErrorReport g_report;
// Counts hand-offs, not started viewers; once it is non-zero, IsErrorReportSuppressed turns every
// later code away until ResetErrorReports.
std::atomic<int32_t> g_reportCount{0};

// The closing 0 ends the search in IsReportableError, so a new code has to go before it. The run
// from 522 has a gap: 539 and 540 are absent.
const int32_t kReportable[] = {-34, -36, 103, 253, 353, 436, 522, 523, 524, 525, 526, 527,
                               528, 529, 530, 531, 532, 533, 534, 535, 536, 537, 538, 541,
                               542, 543, 544, 545, 546, 547, 633, 634, 717, 0};

}  // namespace

std::string SwitchArgument(const std::string& prefix, const std::string& text) {
  return prefix + QuoteArgument(text);
}

std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& arguments,
                             bool quoteProgram) {
  // Arguments are joined as they stand, so a text with blanks has to come through SwitchArgument
  // first.
  std::string line = quoteProgram ? "\"" + program + "\"" : program;
  for (const std::string& argument : arguments) line += " " + argument;
  return line;
}

bool StartProgram(const std::string& commandLine, UINT show) {
  const UINT result = WinExec(commandLine.c_str(), show);
  // WinExec reports success by a value above 31; smaller values are error numbers, which go to the
  // trace.
  if (result > 31) return true;
  TraceValue("WinExec failed", int32_t(result), 1);
  TraceLabeled("Command", commandLine.c_str(), 1);
  return false;
}

bool StartInstalledProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::string folder;
  GetInstallPath(&folder, "", true);
  if (folder.empty()) {
    TraceLabeled("Not started, no install folder", program.c_str(), 1);
    return false;
  }
  return StartProgram(BuildCommandLine(JoinPath(folder, program), arguments, true), SW_SHOW);
}

void CPsErrorReport::Reset() {
  m_errorCode = 0;
  m_pimCode = 0;
  m_conduitCode = 0;
  m_fileName.clear();
  for (std::string& t : m_texts) t.clear();
  m_numbers.fill(0);
}

void CPsErrorReport::SetPimFromCreator(uint32_t storeKind) {
  m_pimCode = storeKind == kStoreOutlook ? 1 : storeKind == kStoreSchedPlus ? 2 : 0;
}

void CPsErrorReport::SetConduitFromType(int32_t conduitType) {
  const DataKindRow* row = FindDataKind(conduitType);
  m_conduitCode = row ? row->reportCode : 0;
}

void CPsErrorReport::SetText(int index, const std::string& text) {
  // There are five slots, 0 to 4; a call with another index is dropped silently.
  if (index >= 0 && index < 5) m_texts[size_t(index)] = text;
}

void CPsErrorReport::SetNumber(int index, int32_t value) {
  if (index >= 0 && index < 5) m_numbers[size_t(index)] = value;
}

void CPsErrorReport::SetCodes(int32_t code, const CPsCtrl* ctrl) {
  m_errorCode = code;
  // Cleared first so that a null control gives /C0 /P0. File name, texts and numbers keep their
  // values, so they may be set before or after this call.
  m_pimCode = 0;
  m_conduitCode = 0;
  if (ctrl) {
    SetPimFromCreator(ctrl->m_storeCode);
    SetConduitFromType(ctrl->m_conduitType);
  }
}

std::vector<std::string> CPsErrorReport::Arguments() const {
  std::vector<std::string> args = {"/C" + std::to_string(m_conduitCode), "/P" + std::to_string(m_pimCode),
                                   "/E" + std::to_string(m_errorCode)};
  if (!m_fileName.empty()) args.push_back(SwitchArgument("/F", m_fileName));
  for (size_t i = 0; i < 5; ++i)
    if (!m_texts[i].empty()) args.push_back(SwitchArgument("/" + std::to_string(i), m_texts[i]));
  // Slot and value are written without a separator: 7 in slot 2 becomes /N27. The slot is one
  // digit, so the split stays clear. A zero counts as unset and gets no switch.
  for (size_t i = 0; i < 5; ++i)
    if (m_numbers[i] != 0) args.push_back("/N" + std::to_string(i) + std::to_string(m_numbers[i]));
  return args;
}

CPsErrorReport& GetErrorReport() { return g_report; }
int32_t ErrorReportCount() { return g_reportCount.load(); }

void ResetErrorReports() {
  g_report.Reset();
  g_reportCount.store(0);
}

// The span leaves out the closing 0.
std::span<const int32_t> ReportableErrorCodes() { return {kReportable, std::size(kReportable) - 1}; }

bool IsReportableError(int32_t code) {
  for (const int32_t* p = kReportable; *p; ++p)
    if (*p == code) return true;
  return false;
}

bool IsErrorReportSuppressed(int32_t code) {
  return !(code != 0 && IsReportableError(code) && g_reportCount.load() == 0);
}

int HandOffErrorReport() {
  std::string folder;
  GetInstallPath(&folder, "", true);
  int result = 1;
  if (folder.empty()) {
    // Without an install folder the viewer would be looked for at the drive root.
    TraceMsg("Error report not handed over: no install folder", 1);
  } else {
    const std::string line =
        BuildCommandLine(JoinPath(folder, kErrorViewerProgram), g_report.Arguments(), false);
    // A null class name makes FindWindow match on the title alone.
    if (FindWindow(nullptr, kErrorViewerTitle)) {
      result = 0;  // the open viewer already shows a report
    } else if (StartProgram(line, SW_SHOW)) {
      // Holds the caller for one second after a successful start.
      Sleep(1000);
      result = 0;
    }
  }
  // Reached on every path, so a failed attempt also uses up the one report of the process.
  g_reportCount.fetch_add(1);
  return result;
}

int ReportError(int32_t code, const CPsCtrl* ctrl, const char* fileName, const char* text0, int32_t number0) {
  // Tested before Reset, so a suppressed call leaves the earlier report's record untouched.
  if (IsErrorReportSuppressed(code)) return 1;
  g_report.Reset();
  g_report.SetCodes(code, ctrl);
  if (fileName) g_report.m_fileName = fileName;
  if (text0) g_report.SetText(0, text0);
  if (number0 != 0) g_report.SetNumber(0, number0);
  return HandOffErrorReport();
}

// The unnamed int only sets this overload apart from the one above, which does the work; its 0 or
// 1 is dropped here.
int32_t ReportError(int32_t status, const CPsCtrl* ctrl, const char* fileName, const char* text0,
                    int32_t number0, int) {
  if (status != 0) ReportError(status, ctrl, fileName, text0, number0);
  return status;
}

int32_t ReportToErrorViewer(int32_t code, uint32_t storeCode, int32_t dataKind, const char* text0,
                            const char* text1, int32_t number0) {
  if (IsErrorReportSuppressed(code)) return code;
  g_report.Reset();
  // Set field by field, as there is no control object here to pass to SetCodes.
  g_report.m_errorCode = code;
  g_report.SetPimFromCreator(storeCode);
  g_report.SetConduitFromType(dataKind);
  if (text0) g_report.SetText(0, text0);
  if (text1) g_report.SetText(1, text1);
  if (number0 != 0) g_report.SetNumber(0, number0);
  HandOffErrorReport();
  return code;
}

}  // namespace qm
