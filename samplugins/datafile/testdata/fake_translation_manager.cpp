// A stand-in for the translation manager in the data-file module's tests: ERRORHANDLERTM keeps a
// copy of every report it is given, which the tests read back.
#include <string>
#include <vector>

#include "platform/interfaces/sam_records.h"
#include "platform/win32/win32.h"

namespace {

struct Kept {
  int32_t status, kind, line;
  uint32_t systemError;
  std::string path, source;
};
std::vector<Kept> g_reports;

}  // namespace

QM_EXPORT qm::Status ERRORHANDLERTM(qm::TmErrorDef* report) {
  const bool file = report->kind == qm::kReportFile && report->values[0];
  g_reports.push_back({report->status, report->kind, report->line, report->systemError,
                       file ? reinterpret_cast<const char*>(report->values[0]) : "",
                       report->source ? report->source : ""});
  return 0;
}

// Count of reports; the report at an index as "status kind source:line path".
QM_EXPORT int FakeTmReportCount() { return int(g_reports.size()); }
QM_EXPORT const char* FakeTmReport(int index) {
  static std::string text;
  const Kept& k = g_reports.at(size_t(index));
  text = std::to_string(k.status) + " " + std::to_string(k.kind) + " " + k.source + ":" +
         std::to_string(k.line) + (k.path.empty() ? "" : " " + k.path);
  return text.c_str();
}
QM_EXPORT void FakeTmClear() { g_reports.clear(); }
