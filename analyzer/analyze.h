// The analysis object: the eleven checker slots in the order of the section table, the run that
// lets each checker write its entries, the cross-check, and the levelled report file (header,
// version line, warnings and errors gathered at the top, summaries, then every section's
// remarks with their warnings and errors in place). The checkers are their own files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analyzer/reply.h"

namespace qm {

// The version texts of the program, its report and its dialog.
constexpr const char* kAnalyzerVersion = "2.507 (172)";
constexpr const char* kAnalyzerProductVersion = "2,5,0,172";

// Sections in the order the analysis object builds its checkers.
enum AnalyzerSection : int32_t {
  kSectionSummary = 1,
  kSectionSystem = 2,
  kSectionRegistry = 3,
  kSectionHotSync = 4,
  kSectionProduct = 5,
  kSectionDepends = 6,
  kSectionOutlook = 7,
  kSectionSchedPlus = 8,
  kSectionUsers = 9,
  kSectionProfiles = 10,
  kSectionControls = 11,
};
constexpr int32_t kSectionCount = 11;

class CQMRAnalyze {
 public:
  CQMRAnalyze();
  ~CQMRAnalyze();
  CQMRAnalyze(const CQMRAnalyze&) = delete;
  CQMRAnalyze& operator=(const CQMRAnalyze&) = delete;

  void Clear();
  // Runs every checker and writes the report to m_reportPath; true when the report was written
  // whole (m_reportStatus then 0; otherwise the file fault that stopped it). All checkers run either way.
  bool Analyze();
  void CrossCheck();
  // The checker in a section's slot (null while the slot is empty).
  IQMRChecker* Checker(int32_t section) const;

  std::string m_reportPath;
  int32_t m_remarkCount = 0;
  int32_t m_summaryCount = 0;
  int32_t m_warningCount = 0;
  int32_t m_errorCount = 0;
  int32_t m_completion = -1;
  int32_t m_reportStatus = 0;
  CQMRReplyList m_replyList;
  // Slot i holds section i + 1.
  std::unique_ptr<IQMRChecker> m_checkers[kSectionCount];
};

}  // namespace qm
