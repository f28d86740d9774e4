// The three-way merge of a handheld record with its desktop partner against the previous
// HotSync's copy, run over a conduit's table of field groups: for each group whose values differ,
// the handheld changed it when it left the previous value, the desktop when the desktop-side
// record marks the field changed; the conflict rule decides when both did (MergeFieldStep). A
// conduit gives the table; the walk is this one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/record_model.h"
#include "platform/handheld/base_table.h"

namespace qm {

struct FieldMergeRow {
  int16_t fieldId;  // the desktop-side field whose change mark tells a desktop change
  // Whether two records hold the same value of the group.
  bool (*same)(const CBaseRecord& a, const CBaseRecord& b);
  // Gives `to` the value of `from`.
  void (*copy)(CBaseRecord& to, const CBaseRecord& from);
};

struct FieldMergeInputs {
  const CPsRecord* desktop = nullptr;  // the desktop-side record of the handheld id (may be null)
  int32_t rule = 1;                    // conflict rule of the record's folder
  int32_t method = 1;                  // sync method
};

// The merge's result word (MergeCounts): 0x01 a conflict, 0x10 the handheld takes desktop values,
// 0x20 the desktop takes handheld values. `prior` is the previous copy, or an empty record when
// there is none (a non-empty handheld value then counts as changed). With `apply` the values are
// copied; a group both sides changed under a rule that keeps both is left to the caller.
int32_t MergeRecordFields(CBaseRecord& handheld, CBaseRecord& desktop, const CBaseRecord& prior, bool apply,
                          const FieldMergeRow* rows, size_t count, const FieldMergeInputs& inputs);

}  // namespace qm
