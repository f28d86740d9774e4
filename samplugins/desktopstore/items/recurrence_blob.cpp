// The recurrence blob's reader and writer and the sorted lists of its parsed fields. The reader
// goes through the bounds-checked byte reader and checks it after each variable-length part, so a
// count or text length that runs past the blob stops the parse before anything is allocated for it.
#include "samplugins/desktopstore/items/recurrence_blob.h"

#include <algorithm>

#include "foundation/repeat_engine.h"
#include "foundation/trace.h"
#include "platform/support/byte_io.h"

namespace qm {
namespace {

// The smallest exception-info record: three dates and the flags word.
constexpr size_t kExceptionInfoFixedSize = 14;

// Binary search for the first entry not below the value, which works only while the list is
// ascending; inserting at that place keeps it so. False means the value was already there and the
// list is unchanged.
bool InsertSorted(std::vector<uint32_t>& list, uint32_t value) {
  auto at = std::lower_bound(list.begin(), list.end(), value);
  if (at != list.end() && *at == value) return false;
  list.insert(at, value);
  return true;
}

// Writes two length words, size + 1 and size, then the characters without a terminator: "abc"
// gives 4, 3 and three bytes. A missing text is written as an empty one (1, 0), so a set flag
// still has its field in the record.
void WriteText(ByteWriter& w, const std::optional<std::string>& text) {
  const std::string& s = text ? *text : std::string();
  w.U16(uint16_t(s.size() + 1));
  w.U16(uint16_t(s.size()));
  w.Bytes(s.data(), s.size());
}

bool ReadText(ByteReader& r, std::optional<std::string>* text) {
  r.U16();  // length + 1; the second word is the one that counts
  uint16_t length = r.U16();
  // The length is compared with the bytes left before the string is created, so a damaged length
  // word cannot cause a large allocation.
  if (!r.ok() || length > r.remaining()) return false;
  std::string s(length, '\0');
  r.Bytes(s.data(), length);
  *text = std::move(s);
  return r.ok();
}

// Reads the fixed 14 bytes, then one field per set flag. The order of the tests is the byte order
// and must stay that of Serialize(), as a swapped pair would misread everything after it. The
// record is built in a local, so |out| is untouched on failure.
bool ParseExceptionInfo(ByteReader& r, ExceptionInfo* out) {
  ExceptionInfo e;
  e.startDateTime = r.U32();
  e.endDateTime = r.U32();
  e.originalDate = r.U32();
  e.flags = r.U16();
  if (!r.ok()) return false;
  if ((e.flags & kOverrideSubject) && !ReadText(r, &e.subject)) return false;
  // The plain words are read without a check of their own; the ok() test at the end covers them,
  // while each text checks itself because its length decides how far to read.
  if (e.flags & kOverrideMeetingType) e.meetingType = r.U32();
  if (e.flags & kOverrideReminderMinutes) e.reminderMinutes = r.U32();
  if (e.flags & kOverrideReminderSet) e.reminderSet = r.U32();
  if ((e.flags & kOverrideLocation) && !ReadText(r, &e.location)) return false;
  if (e.flags & kOverrideBusyStatus) e.busyStatus = r.U32();
  if (e.flags & kOverrideAttachment) e.attachment = r.U32();
  if (e.flags & kOverrideSubType) e.subType = r.U32();
  if (!r.ok()) return false;
  *out = std::move(e);
  return true;
}

// A list of u32 dates preceded by its count; a count larger than the bytes left is refused
// before anything is reserved for it.
bool ReadDateList(ByteReader& r, std::vector<uint32_t>* list) {
  uint32_t count = r.U32();
  // Dividing the bytes left avoids an overflow: a count of 0x40000000 times 4 would wrap to 0 in
  // 32 bits and pass a multiplied test.
  if (!r.ok() || count > r.remaining() / 4) return false;
  list->clear();
  list->reserve(count);
  for (uint32_t k = 0; k < count; ++k) list->push_back(r.U32());
  return r.ok();
}

// Returns 0 so that the parser can trace and fail in one return statement. The sizes are cast
// because %u expects an unsigned int, which can be narrower than size_t.
int Refuse(const char* what, size_t at, size_t size) {
  TracePrintf(1, "ReadRecurrenceBlob: %s at byte %u of %u, blob not read", what, unsigned(at),
              unsigned(size));
  return 0;
}

}  // namespace

bool IsBlobDateInRange(uint32_t minutes) { return minutes >= kFirstBlobDate && minutes <= kLastBlobDate; }

uint32_t BlobMinutesOfDate(const RepeatDate& date) {
  // Whole days since the epoch times 1440: 11 January 2000 is day 145741, giving 209867040. The
  // date must not lie before the epoch, or the unsigned conversion wraps.
  return uint32_t(DayNumber(date) - DayNumber(kBlobEpoch)) * kMinutesPerDay;
}

RepeatDate DateOfBlobMinutes(uint32_t minutes) {
  RepeatDate d = kBlobEpoch;
  // The division drops the time of day, so every minute of a day gives the same date.
  AddDays(d, int32_t(minutes / kMinutesPerDay));
  return d;
}

// ---- ExceptionInfo ----

bool ExceptionInfo::SetStartDateTime(uint32_t minutes) {
  // The dates sit in the fixed part of the record, so unlike the setters further down the date
  // setters raise no override flag.
  if (!IsBlobDateInRange(minutes)) return false;
  startDateTime = minutes;
  return true;
}
bool ExceptionInfo::SetEndDateTime(uint32_t minutes) {
  if (!IsBlobDateInRange(minutes)) return false;
  endDateTime = minutes;
  return true;
}
bool ExceptionInfo::SetOriginalDate(uint32_t minutes) {
  if (!IsBlobDateInRange(minutes)) return false;
  originalDate = minutes;
  return true;
}
bool ExceptionInfo::SetSubject(const std::string& text) {
  // WriteText stores size + 1 in 16 bits. The longest accepted text, 65534 bytes, gives 65535; one
  // byte more would wrap that word to 0.
  if (text.size() >= 0xFFFF) return false;
  subject = text;
  flags |= kOverrideSubject;
  return true;
}
bool ExceptionInfo::SetLocation(const std::string& text) {
  if (text.size() >= 0xFFFF) return false;
  location = text;
  flags |= kOverrideLocation;
  return true;
}
bool ExceptionInfo::SetReminderMinutes(int32_t minutes) {
  // The field is unsigned, so -1 would otherwise be stored as 4294967295.
  if (minutes < 0) return false;
  reminderMinutes = uint32_t(minutes);
  flags |= kOverrideReminderMinutes;
  return true;
}
void ExceptionInfo::SetReminderSet(uint32_t set) {
  reminderSet = set;
  // The flag is raised for a 0 as well: an occurrence that explicitly overrides the value with 0
  // differs from one that has no override.
  flags |= kOverrideReminderSet;
}
void ExceptionInfo::SetBusyStatus(uint32_t status) {
  busyStatus = status;
  flags |= kOverrideBusyStatus;
}
void ExceptionInfo::SetSubType(uint32_t allDay) {
  subType = allDay;
  flags |= kOverrideSubType;
}

// The counterpart of ParseExceptionInfo, with the same tests in the same order. Only the flags
// decide what is written; a value stored without its flag does not reach the blob.
std::vector<uint8_t> ExceptionInfo::Serialize() const {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.U32(startDateTime);
  w.U32(endDateTime);
  w.U32(originalDate);
  // The whole low word is kept, so a bit without a field, such as 0x0100, survives reading and
  // rebuilding.
  w.U16(uint16_t(flags));
  if (flags & kOverrideSubject) WriteText(w, subject);
  if (flags & kOverrideMeetingType) w.U32(meetingType);
  if (flags & kOverrideReminderMinutes) w.U32(reminderMinutes);
  if (flags & kOverrideReminderSet) w.U32(reminderSet);
  if (flags & kOverrideLocation) WriteText(w, location);
  if (flags & kOverrideBusyStatus) w.U32(busyStatus);
  if (flags & kOverrideAttachment) w.U32(attachment);
  if (flags & kOverrideSubType) w.U32(subType);
  return out;
}

// ---- RecurrenceFields ----

void RecurrenceFields::SetTimes(uint32_t start, uint32_t end) {
  startTimeOffset = start % kMinutesPerDay;
  // The end is not reduced to a day: 23:30 to 01:00 gives 1410 and 1410 + 90 = 1500, and a value
  // above 1440 means that the occurrence runs past midnight.
  endTimeOffset = startTimeOffset + (end - start);
}

bool RecurrenceFields::AddDeletedInstance(uint32_t minutes) {
  if (!IsBlobDateInRange(minutes)) return false;
  // The result of InsertSorted is ignored, so a date already in the list also gives true: the
  // return value speaks of the range, not of a change.
  InsertSorted(deleted, BlobDayStart(minutes));
  return true;
}

bool RecurrenceFields::AddModifiedInstance(uint32_t minutes) {
  if (!IsBlobDateInRange(minutes)) return false;
  InsertSorted(modified, BlobDayStart(minutes));
  return true;
}

bool RecurrenceFields::RemoveModifiedInstance(uint32_t minutes) {
  if (!IsBlobDateInRange(minutes)) return false;
  // The same rounding to 00:00 as in AddModifiedInstance, so any time of the day finds the entry.
  auto at = std::find(modified.begin(), modified.end(), BlobDayStart(minutes));
  if (at == modified.end()) return false;
  modified.erase(at);
  return true;
}

bool RecurrenceFields::IsDeletedInstance(uint32_t minutes) const {
  if (!IsBlobDateInRange(minutes)) return false;
  // The binary search depends on the ascending order that InsertSorted keeps; code that changes
  // |deleted| directly must keep it too.
  return std::binary_search(deleted.begin(), deleted.end(), BlobDayStart(minutes));
}

void RecurrenceFields::AddExceptionInfo(const ExceptionInfo& record) {
  // The match is by day, so a record for 10:00 blocks a later one for 14:00 of that day. Nothing
  // tells the caller that the new record was dropped.
  if (FindExceptionInfo(record.originalDate)) return;
  auto at = std::find_if(exceptions.begin(), exceptions.end(),
                         [&](const ExceptionInfo& e) { return e.originalDate > record.originalDate; });
  // When no record has a later original date the search ends at end(), and the record is appended.
  exceptions.insert(at, record);
}

bool RecurrenceFields::RemoveExceptionInfo(uint32_t originalDate, ExceptionInfo* removed) {
  if (!IsBlobDateInRange(originalDate)) return false;
  auto at = std::find_if(exceptions.begin(), exceptions.end(), [&](const ExceptionInfo& e) {
    return BlobDayStart(e.originalDate) == BlobDayStart(originalDate);
  });
  if (at == exceptions.end()) return false;
  // The record is moved out before the erase destroys it. |removed| may be null, and it is left
  // alone when nothing matches.
  if (removed) *removed = std::move(*at);
  exceptions.erase(at);
  return true;
}

const ExceptionInfo* RecurrenceFields::FindExceptionInfo(uint32_t date) const {
  for (const ExceptionInfo& e : exceptions)
    if (BlobDayStart(e.originalDate) == BlobDayStart(date)) return &e;
  return nullptr;
}

// Follows the chain from the deleted day to the record whose original date falls on it, then to
// the modified entry for the record's start day. An occurrence moved from 18 to 19 January is
// therefore looked up by the 18th.
bool RecurrenceFields::FindChangeException(uint32_t date, size_t* deletedIndex, size_t* recordIndex,
                                           size_t* modifiedIndex) const {
  if (!IsBlobDateInRange(date)) return false;
  auto d = std::find(deleted.begin(), deleted.end(), BlobDayStart(date));
  if (d == deleted.end()) return false;
  auto e = std::find_if(exceptions.begin(), exceptions.end(),
                        [&](const ExceptionInfo& x) { return BlobDayStart(x.originalDate) == *d; });
  if (e == exceptions.end()) return false;
  // The modified list holds days; the record's start carries its time of day.
  auto m = std::find(modified.begin(), modified.end(), BlobDayStart(e->startDateTime));
  if (m == modified.end()) return false;
  // The indexes are written only after all three parts are found, so a false result leaves the
  // caller's values as they were. Each pointer may be null.
  if (deletedIndex) *deletedIndex = size_t(d - deleted.begin());
  if (recordIndex) *recordIndex = size_t(e - exceptions.begin());
  if (modifiedIndex) *modifiedIndex = size_t(m - modified.begin());
  return true;
}

bool RecurrenceFields::RemoveChangeException(uint32_t date) {
  size_t d = 0, e = 0, m = 0;
  if (!FindChangeException(date, &d, &e, &m)) return false;
  // All three positions are known before the first erase, so an incomplete set removes nothing.
  // They index three separate lists, so one erase does not shift the others.
  deleted.erase(deleted.begin() + std::ptrdiff_t(d));
  exceptions.erase(exceptions.begin() + std::ptrdiff_t(e));
  modified.erase(modified.begin() + std::ptrdiff_t(m));
  return true;
}

bool RecurrenceFields::NextException(ExceptionBlock* block) {
  // The cursor starts at -1, so the first call takes entry 0. At the end it stays on the last
  // entry, and further calls keep returning false.
  size_t next = size_t(deletedCursor + 1);
  if (next >= deleted.size()) return false;
  deletedCursor = int32_t(next);
  uint32_t date = deleted[next];
  bool changed = FindExceptionInfo(date) != nullptr;
  // A null |block| still advances the cursor.
  if (block) {
    block->date = DateOfBlobMinutes(date);
    block->kind = changed ? kExceptionChanged : kExceptionDeleted;
  }
  return true;
}

// ---- the blob ----

int ReadRecurrenceBlob(const uint8_t* data, size_t size, RecurrenceFields* out) {
  if (!data || !out) return 0;
  ByteReader r(data, size);
  // Everything is parsed into a local that replaces |out| only at the end, so a refused blob
  // leaves the caller's fields unchanged. On success the cursor of NextException is back at -1.
  RecurrenceFields f;
  f.readerVersion = r.U16();
  f.writerVersion = r.U16();
  f.frequency = r.U16();
  f.patternType = r.U32();
  f.firstDateTime = r.U32();
  f.period = r.U32();
  f.slidingFlag = r.U32();
  // One check covers the seven reads above, and it must come before the switch, which relies on
  // the pattern type having really been read.
  if (!r.ok()) return Refuse("header ends", r.pos(), size);
  switch (f.patternType) {
    case kPatternDays:
      break;
    case kPatternWeek:
      f.dayMask = r.U32();
      break;
    case kPatternMonth:
      f.dayOfMonth = r.U32();
      break;
    case kPatternMonthNth:
      f.dayMask = r.U32();
      f.weekNumber = r.U32();
      break;
    case kPatternMonthEnd:
      f.monthEndDay = r.U32();
      break;
    default:
      // The width of an unknown type's words is unknown: every later field would be misread.
      return Refuse("unknown pattern type", 6, size);
  }
  f.endType = r.U32();
  f.occurrenceCount = r.U32();
  f.firstDayOfWeek = r.U32();
  // The ok() test also covers the pattern words of the switch and the three words after it, so a
  // blob cut there is reported as ending in the deleted dates.
  if (!r.ok() || !ReadDateList(r, &f.deleted)) return Refuse("deleted dates end", r.pos(), size);
  if (!ReadDateList(r, &f.modified)) return Refuse("modified dates end", r.pos(), size);
  f.startDate = r.U32();
  f.endDate = r.U32();
  f.readerVersion2 = r.U32();
  f.writerVersion2 = r.U32();
  f.startTimeOffset = r.U32();
  f.endTimeOffset = r.U32();
  uint16_t count = r.U16();
  if (!r.ok()) return Refuse("range ends", r.pos(), size);
  // A first bound from the smallest record, taken before reserving. It can let a wrong count
  // through: with 29 bytes left, 29 / 14 = 2 accepts two records, and a 21-byte first one leaves
  // only 8 bytes, so ParseExceptionInfo refuses the second.
  if (count > r.remaining() / kExceptionInfoFixedSize)
    return Refuse("exception count passes the end", r.pos(), size);
  f.exceptions.reserve(count);
  for (uint16_t k = 0; k < count; ++k) {
    ExceptionInfo e;
    if (!ParseExceptionInfo(r, &e)) return Refuse("exception record ends", r.pos(), size);
    f.exceptions.push_back(std::move(e));
  }
  *out = std::move(f);
  return 1;
}

// Must mirror ReadRecurrenceBlob word for word. The list counts come from the vectors themselves,
// and |deletedCursor| is not part of the format.
std::vector<uint8_t> BuildRecurrenceBlob(const RecurrenceFields& f) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.U16(f.readerVersion);
  w.U16(f.writerVersion);
  w.U16(f.frequency);
  w.U32(f.patternType);
  w.U32(f.firstDateTime);
  w.U32(f.period);
  w.U32(f.slidingFlag);
  switch (f.patternType) {
    case kPatternWeek:
      w.U32(f.dayMask);
      break;
    case kPatternMonth:
      w.U32(f.dayOfMonth);
      break;
    case kPatternMonthNth:
      w.U32(f.dayMask);
      w.U32(f.weekNumber);
      break;
    case kPatternMonthEnd:
      w.U32(f.monthEndDay);
      break;
    default:
      // kPatternDays has no words of its own; its period is already in the header.
      break;
  }
  w.U32(f.endType);
  w.U32(f.occurrenceCount);
  w.U32(f.firstDayOfWeek);
  w.U32(uint32_t(f.deleted.size()));
  for (uint32_t d : f.deleted) w.U32(d);
  w.U32(uint32_t(f.modified.size()));
  for (uint32_t d : f.modified) w.U32(d);
  w.U32(f.startDate);
  w.U32(f.endDate);
  w.U32(f.readerVersion2);
  w.U32(f.writerVersion2);
  w.U32(f.startTimeOffset);
  w.U32(f.endTimeOffset);
  w.U16(uint16_t(f.exceptions.size()));
  for (const ExceptionInfo& e : f.exceptions) w.Bytes(e.Serialize());
  w.U32(0);  // reserved block 1: size 0
  w.U32(0);  // reserved block 2: size 0
  return out;
}

}  // namespace qm
