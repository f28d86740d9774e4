// The Summary checker: the report's index and the versions and folders of the product and of
// the HotSync Manager.
#pragma once

#include "analyzer/reply.h"

namespace qm {

// Labels of the summary and system lines are padded to this many bytes.
constexpr int32_t kLabelColumn = 26;

class CQMRAnalyzeSummary : public IQMRChecker, public CQMRBaseAnalyze {
 public:
  explicit CQMRAnalyzeSummary(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;

 private:
  void GetVersionInfo();
};

}  // namespace qm
