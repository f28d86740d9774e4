// The field-level comparer: marks every record of a fresh desktop unload as unchanged, added,
// modified or deleted against the previous synchronisation's file, field by field, gives each
// record the handheld id the keys file holds for it, and writes the outcome as the sync file.
// Progress goes to the conduit that loaded the comparer.
#pragma once

#include "comparer/compare_param.h"
#include "foundation/status.h"

namespace qm::comparer {

// The whole call behind PsCompareEntryPt; the first failing status, 0 on success.
Status CompareUnloadedFiles(const CompareParamDef* block);

// Tests: the next field added to a record for a value the fresh record lacks cannot be made.
void FailNextEmptiedField();

}  // namespace qm::comparer
