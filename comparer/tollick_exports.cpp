// "Tollick.dll": the comparer's one export. The comparer talks to no handheld, so its keep-alive
// check does nothing.
#include "comparer/field_compare.h"
#include "foundation/keep_alive.h"
#include "platform/win32/win32.h"

namespace {
qm::Status NoHandheldCheck(const char*, int32_t) { return 0; }
}  // namespace

QM_EXPORT qm::Status PsCompareEntryPt(qm::CompareParamDef* block) {
  qm::SetHandheldCommCheck(&NoHandheldCheck);
  return qm::comparer::CompareUnloadedFiles(block);
}
