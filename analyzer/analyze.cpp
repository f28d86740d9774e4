// The analysis run. The section table is the one place that says which class fills which slot;
// the run order is the report's (S10 Registry comes last though it is built third). A checker's
// exception is not caught here: it travels to the program's handlers.
#include "analyzer/analyze.h"

#include <cstdio>

#include "analyzer/analyze_hooks.h"
#include "analyzer/call_tracker.h"
#include "analyzer/hotsync_checker.h"
#include "analyzer/outlook_checker.h"
#include "analyzer/product_checker.h"
#include "analyzer/registry_checker.h"
#include "analyzer/summary_checker.h"
#include "analyzer/system_checker.h"
#include "analyzer/users_checker.h"
#include "foundation/report_file.h"

namespace qm {

namespace {

template <typename Checker>
std::unique_ptr<IQMRChecker> Make(int32_t section) {
  return std::make_unique<Checker>(section);
}

struct SectionRow {
  int32_t section;
  std::unique_ptr<IQMRChecker> (*make)(int32_t section);  // null: the slot stays empty
};

// In construction order.
constexpr SectionRow kSections[kSectionCount] = {
    {kSectionSummary, &Make<CQMRAnalyzeSummary>},   {kSectionSystem, &Make<CQMRAnalyzeSys>},
    {kSectionRegistry, &Make<CQMRAnalyzeRegistry>}, {kSectionHotSync, &Make<CQMRAnalyzeHotSync>},
    {kSectionProduct, &Make<CQMRAnalyzeQMR>},       {kSectionDepends, &Make<CQMRAnalyzeDepends>},
    {kSectionOutlook, &Make<CQMRAnalyzeOutlook>},   {kSectionSchedPlus, &Make<CQMRAnalyzeSchedPlus>},
    {kSectionUsers, &Make<CQMRAnalyzeUsers>},       {kSectionProfiles, &Make<CQMRAnalyzeProfiles>},
    {kSectionControls, &Make<CQMRAnalyzeControls>},
};

// The order of the report: Summary, S01 .. S10.
constexpr int32_t kRunOrder[kSectionCount] = {
    kSectionSummary,   kSectionSystem,   kSectionHotSync, kSectionProduct,  kSectionDepends, kSectionOutlook,
    kSectionSchedPlus, kSectionProfiles, kSectionUsers,   kSectionControls, kSectionRegistry};

testing_hooks::CheckerFactory g_factories[kSectionCount];

bool Present(IQMRChecker* checker) {
  auto* presence = dynamic_cast<IQMRPresence*>(checker);
  return presence && presence->IsPresent();
}

}  // namespace

namespace testing_hooks {
void SetCheckerFactory(int32_t section, CheckerFactory factory) {
  if (section >= 1 && section <= kSectionCount) g_factories[section - 1] = std::move(factory);
}
}  // namespace testing_hooks

CQMRAnalyze::CQMRAnalyze() {
  QMR_TRACE("CQMRAnalyze::CQMRAnalyze");
  for (int32_t i = 0; i < kSectionCount; ++i) {
    const SectionRow& row = kSections[i];
    if (g_factories[i])
      m_checkers[i] = g_factories[i](row.section);
    else if (row.make)
      m_checkers[i] = row.make(row.section);
  }
}

CQMRAnalyze::~CQMRAnalyze() {
  QMR_TRACE("CQMRAnalyze::~CQMRAnalyze");
  for (int32_t i = kSectionCount - 1; i >= 0; --i) m_checkers[i].reset();
}

IQMRChecker* CQMRAnalyze::Checker(int32_t section) const {
  if (section < 1 || section > kSectionCount) return nullptr;
  return m_checkers[section - 1].get();
}

void CQMRAnalyze::Clear() {
  QMR_TRACE("CQMRAnalyze::Clear");
  m_replyList.ClearReplyList();
}

void CQMRAnalyze::CrossCheck() {
  QMR_TRACE("CQMRAnalyze::CrossCheck");
  IQMRChecker* outlook = Checker(kSectionOutlook);
  IQMRChecker* schedulePlus = Checker(kSectionSchedPlus);
  if (!outlook && !schedulePlus) return;  // neither checker is built: nothing to compare
  if (Present(outlook) || Present(schedulePlus)) return;
  CQMRBaseAnalyze base;
  base.m_replyList = &m_replyList;
  base.AddError("Neither Outlook nor Schedule Plus are present");
}

bool CQMRAnalyze::Analyze() {
  QMR_TRACE("CQMRAnalyze::Analyze");
  CPsReportFile report(m_reportPath, CPsReportFile::kModeCreate, 0);
  Clear();
  report.m_options = CPsReportFile::kTimeStamp;
  report.Open(0);
  char version[96];
  std::snprintf(version, sizeof version, "* Probwick: %s (%s)", kAnalyzerVersion, kAnalyzerProductVersion);
  report.WriteLine(version, CPsReportFile::kLineAfter);

  for (int32_t section : kRunOrder)
    if (IQMRChecker* checker = Checker(section)) checker->Analyze(&m_replyList, 0);
  CrossCheck();
  m_replyList.GetLevelCount(&m_remarkCount, &m_summaryCount, &m_warningCount, &m_errorCount);

  std::string text;
  auto writeLevels = [&](int32_t from, int32_t to) {
    m_replyList.IterateReplies();
    while (CQMRReply* entry = m_replyList.GetNextReply(from, to)) {
      entry->ReportReply(&text);
      report.WriteLine(text.c_str(), 0);
    }
  };
  if (m_warningCount + m_errorCount > 0) writeLevels(kLevelWarning, kLevelError);
  if (m_summaryCount > 0) writeLevels(kLevelSummary, 0);
  report.WriteLine(nullptr, 0);
  writeLevels(kLevelRemark, kLevelError);
  // The report's status keeps the first fault of its open or of a write.
  m_reportStatus = report.Status();
  if (const int32_t closed = report.Close(); m_reportStatus == 0) m_reportStatus = closed;
  m_completion = 0;
  return m_reportStatus == 0;
}

}  // namespace qm
