// Repeating Date Book events between the record file's 162-byte repeat block (and its exception
// records) and the table library's repeat information, and multi-day events, which the handheld
// holds as short daily repeats. The block layout and the occurrence engine are the desktop store
// module's (repeat_block.h, repeat_engine.h); all times are handheld times.
#pragma once

#include <cstdint>

#include "foundation/record_model.h"
#include "foundation/repeat_block.h"
#include "platform/handheld/datebook_table.h"

namespace qm {

// Date-correction flags of a record-file record: its dates were moved into the handheld's range;
// an untimed event of more than one day.
constexpr uint32_t kDateFixMovedInRange = 4;
constexpr uint32_t kDateFixMultiDay = 8;

// The latest handheld time the repeat conversions write.
constexpr int32_t kLatestRepeatTime = 1956459600;
// A multi-day event spans at most this many days.
constexpr int32_t kMaxMultiDayDays = 32;

// The block's interval as the handheld reads it: kinds 5 and 7 count 12 as 1; held to 1..99.
int32_t RepeatInterval(const RepeatBlock& block);

// Sets the table record's repeat from the block (any earlier repeat is stopped). Kinds 0, 6, 8, 9,
// 10 and unknown kinds leave it not repeating. 0 or the table library's status.
LONG RepeatBlockToTable(RepeatBlock block, CDateBkRecord* record);
// The block of the record's repeat; false when it does not repeat.
bool TableToRepeatBlock(CDateBkRecord& record, RepeatBlock* block);
// Writes the record's repeat block as field 2101; 0 when it does not repeat.
Status WriteRepeatBlock(CPsRecord* out, CDateBkRecord& record);

// The exception records that follow a series in the record file: one per exception date, ascending,
// each with the key, the link (kind 1) and the description, then the closing record.
Status WriteExceptionRecords(CPsFile* file, CDateBkRecord& record, int32_t key,
                             const std::string& description);
// The exception dates of the records after the current one (the series' event), up to the first
// record without a link or with the closing link; the file's position is kept. True when any of
// them carries a change.
bool ReadExceptionRecords(CPsFile* file, CDateBkRecord* record, LONG* status);

// A daily, untimed repeat of interval 1 without exceptions that ends within 33 days of its start:
// an event of several days; its repeat end into *end.
bool IsMultiDayBanner(CDateBkRecord& record, LONG* end);
// A record flagged multi-day without a repeat block becomes a daily repeat up to the day before
// its end, when it spans at most 32 days.
LONG MakeMultiDayRepeat(const CPsRecord& in, uint32_t dateFlags, CDateBkRecord* record);

}  // namespace qm
