// The Date Book's record decision over the engine's compare helpers: the desktop record of a
// handheld record (by id, else by content for a record the desktop has not paired yet), and the
// three-way merge of two changed records against the previous HotSync's copy, field group by
// field group, with the exception lists joined.
#pragma once

#include <cstdint>

#include "foundation/record_model.h"
#include "platform/handheld/datebook_table.h"

namespace qm {

// Equal repeats: neither repeats, or both repeat alike with as many exceptions.
bool SameRepeat(CDateBkRecord& a, CDateBkRecord& b);
// The first table record that belongs to `handheld`: its id, or, without an id, the same
// description, start, end, untimed flag, private flag, note and repeat; such a record takes the
// handheld id.
bool FindDateRecordByContent(CDateBkRecord& handheld, CDateBkRecord*& out, CBaseTable& table);
// Both records' exceptions become the union of the two lists (a date on both sides once); true
// when the lists differed. Nothing when either record has none.
bool MergeExceptionLists(CDateBkRecord& handheld, CDateBkRecord& desktop, bool apply);
// The target's repeat and exceptions become the source's.
void CopyRepeat(CDateBkRecord& target, CDateBkRecord& source);

// The merge inputs of one record.
struct DateMergeInputs {
  const CPsRecord* desktop = nullptr;  // the desktop-side record of the handheld id (may be null)
  int32_t rule = 1;                    // conflict rule of the record's folder
  int32_t method = 1;                  // sync method
};
// The result word: 0x01 a conflict, 0x10 the handheld takes desktop values, 0x20 the desktop
// takes handheld values. With `apply` the values are written.
int32_t MergeDateFields(CDateBkRecord& handheld, CDateBkRecord& desktop, CDateBkRecord* prior, bool apply,
                        const DateMergeInputs& inputs);

// The decision before the base monitor's: 0 (nothing decided here) or the merge's result word.
int32_t DateProcessRecord(CDateBkRecord& handheld, CBaseTable* local, CBaseTable* prior);

}  // namespace qm
