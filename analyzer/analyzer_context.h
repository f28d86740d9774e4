// The analyzer program's one context object: the state that lives for a whole run of the
// program (the current call tracker, the count of fatal reports written, the key dump's running
// indent). Tests reset it between runs.
#pragma once

#include <cstdint>

namespace qm {

class CKrCallTracker;

struct AnalyzerContext {
  CKrCallTracker* tracker = nullptr;
  int32_t fatalReportCount = 0;
  int32_t keyDumpIndent = 0;
};

AnalyzerContext& Analyzer();
void ResetAnalyzerContext();

}  // namespace qm
