/*
 * Walks the table of field groups, lets MergeFieldStep choose a direction for each group that
 * differs, and returns the accumulated counts as one result word.
 */
#include "conduit/engine/field_merge.h"

#include "conduit/engine/compare_rules.h"

namespace qm {

int32_t MergeRecordFields(CBaseRecord& h, CBaseRecord& d, const CBaseRecord& p, bool apply,
                          const FieldMergeRow* rows, size_t count, const FieldMergeInputs& in) {
  MergeCounts counts;
  for (size_t i = 0; i < count; ++i) {
    const FieldMergeRow& row = rows[i];
    if (row.same(h, d)) continue;
    bool toHandheld = false, toDesktop = false;
    MergeFieldStep(!row.same(h, p), IsDesktopFieldChanged(in.desktop, row.fieldId, in.method), in.rule,
                   counts, &toHandheld, &toDesktop);
    // With both directions set, the first copy would overwrite the value the second needs.
    if (!apply || (toHandheld && toDesktop)) continue;
    if (toHandheld) row.copy(h, d);
    if (toDesktop) row.copy(d, h);
  }
  return counts.Result();
}

}  // namespace qm
