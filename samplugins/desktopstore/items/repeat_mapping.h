// Between the handheld side's repeat block and the recurrence blob's pattern fields: the rule of a
// repeat block as the blob's frequency, pattern type, period, alignment and end, and back. Only the
// rule crosses here; deleted and changed occurrences travel as exception blocks of their own, and
// the automation pattern is set by the module object.
#pragma once

#include "foundation/repeat_block.h"
#include "samplugins/desktopstore/items/recurrence_blob.h"

namespace qm {

// Fills the rule fields of |fields| (versions, pattern, end, start date) from a repeat block; the
// lists, records and time offsets are left as they are. False, with the pattern fields zero, for a
// kind that does not repeat or a rule without any occurrence.
bool FromRepeatBlock(const RepeatBlock& block, RecurrenceFields* fields);
// The repeat block of the pattern fields (zeroed first). A pattern the block cannot carry (the
// month-end type) gives a block without repeat kind and false.
bool ToRepeatBlock(const RecurrenceFields& fields, RepeatBlock* block);

// The week day (0 Monday .. 6 Sunday) of the lowest day in a day mask (0x01 Sunday .. 0x40 Saturday).
uint16_t WeekdayFromDayMask(uint32_t mask);

}  // namespace qm
