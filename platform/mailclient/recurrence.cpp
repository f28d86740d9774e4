// The client's recurrence blob: encoding, decoding, the blob of an automation pattern and the
// occurrence rule that tells whether a day belongs to a series. The rule works from the blob's
// alignment (first date-time and period), as the client itself does, so any series it reads back
// steps the same way whoever wrote it.
#include "platform/mailclient/recurrence.h"

#include <algorithm>

#include "platform/support/byte_io.h"
#include "platform/win32/win_clock.h"

namespace qm::mail {
namespace {

// Converts a recurrence rule to the blob and back, and tells which days the rule covers. Day
// numbers count from 1 January 1601 (day 0) and blob times are minutes on the same scale, so a day
// times kDayMinutes is its midnight. MakeSeriesBlob sets a provisional alignment, then walks the
// days with IsSeriesDay to find the first and last occurrences. Edits keep the deleted, modified
// and changes lists in step. Encoder and decoder must visit the fields in the same order, because
// pattern type and change flags decide which ones are present.
constexpr uint32_t kWeekMinutes = 7 * kDayMinutes;
// How far ahead a series' first and last occurrences are looked for.
constexpr int64_t kSearchDays = 366 * 100;

int64_t Days1601() { return DaysFromCivil(1601, 1, 1); }
int64_t DayOf(int64_t y, unsigned m, unsigned d) { return DaysFromCivil(y, m, d) - Days1601(); }
void Civil(int64_t day, int64_t* y, unsigned* m, unsigned* d) { CivilFromDays(day + Days1601(), y, m, d); }
// Gives 0 for Sunday to 6 for Saturday, the bit number within a day mask: 12 January 2000 is day
// 145742, and 145743 % 7 = 3, a Wednesday.
int SundayBased(int64_t day) { return int((day + 1) % 7); }  // 1601-01-01 was a Monday
int64_t SundayOf(int64_t day) { return day - SundayBased(day); }
bool Leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
unsigned Length(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && Leap(y) ? 29 : kDays[m - 1];
}
int64_t MonthIndex(int64_t day) {
  int64_t y;
  unsigned m, d;
  Civil(day, &y, &m, &d);
  return (y - 1601) * 12 + m - 1;
}
// Unlike plain %, the result also lies in 0..b-1 for a negative a, such as the Sunday before day
// 0; b must be positive.
int64_t Mod(int64_t a, int64_t b) { return ((a % b) + b) % b; }

// The n-th day (5: the last) of the month whose week day is in the mask; 0 for none.
unsigned NthMaskDay(int64_t y, unsigned m, uint32_t mask, uint32_t n) {
  unsigned len = Length(y, m), found = 0, last = 0;
  for (unsigned d = 1; d <= len; ++d) {
    if (!(mask & (1u << SundayBased(DayOf(y, m, d))))) continue;
    last = d;
    // Matches of all days in the mask are counted together. The n < 5 guard keeps 5 meaning the
    // last: with mask 0x3E the fifth match falls within the first week of the month.
    if (++found == n && n < 5) return d;
  }
  return n == 5 ? last : 0;
}

// A month-aligned first date-time: the month of |day| moved back by whole periods towards January
// 1601, keeping the day of the month (the month's last day when it is shorter).
uint32_t AlignedByMonths(int64_t day, uint32_t period) {
  int64_t y;
  unsigned m, d;
  Civil(day, &y, &m, &d);
  // 29 February 2000 with period 12: 4789 % 12 = 1 gives February 1601, which has 28 days, so the
  // result is the 28th, day 58, or 83520 minutes.
  int64_t months = Mod(MonthIndex(day), period);
  int64_t ay = 1601 + months / 12;
  unsigned am = unsigned(months % 12 + 1);
  return uint32_t(DayOf(ay, am, std::min(d, Length(ay, am))) * kDayMinutes);
}

// Cuts off the time of day, then keeps the list ascending and free of duplicates.
void InsertDay(std::vector<uint32_t>& list, uint32_t minutes) {
  uint32_t day = minutes - minutes % kDayMinutes;
  auto at = std::lower_bound(list.begin(), list.end(), day);
  if (at == list.end() || *at != day) list.insert(at, day);
}
void EraseDay(std::vector<uint32_t>& list, uint32_t minutes) {
  auto at = std::find(list.begin(), list.end(), minutes - minutes % kDayMinutes);
  if (at != list.end()) list.erase(at);
}
// Removes the first change whose original start lies on |day|, and that change's new day from the
// modified list. The start must be read before the record is erased. Without a match the blob
// stays as it is.
void DropChange(SeriesBlob& blob, int64_t day) {
  for (auto it = blob.changes.begin(); it != blob.changes.end(); ++it)
    if (int64_t(it->original / kDayMinutes) == day) {
      EraseDay(blob.modified, it->start);
      blob.changes.erase(it);
      return;
    }
}

// Writes the length plus one, the length, then the bytes without a terminator: "Lab" becomes 4, 3
// and three bytes. An absent text goes out as an empty one.
void PutText(ByteWriter& w, const std::optional<std::string>& text) {
  std::string s = text.value_or("");
  w.U16(uint16_t(s.size() + 1));
  w.U16(uint16_t(s.size()));
  w.Bytes(s.data(), s.size());
}
bool GetText(ByteReader& r, std::optional<std::string>* text) {
  r.U16();
  size_t n = r.U16();
  if (!r.ok() || n > r.remaining()) return false;
  std::string s(n, '\0');
  r.Bytes(s.data(), n);
  *text = s;
  return r.ok();
}
// The count is held against the bytes left, four to a day, before it sizes the vector, so a
// damaged count cannot ask for a huge allocation.
bool GetDays(ByteReader& r, std::vector<uint32_t>* days) {
  uint32_t n = r.U32();
  if (!r.ok() || n > r.remaining() / 4) return false;
  days->assign(n, 0);
  for (auto& d : *days) d = r.U32();
  return r.ok();
}

}  // namespace

std::string EncodeSeriesBlob(const SeriesBlob& b) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  w.U16(b.readerVersion);
  w.U16(b.writerVersion);
  w.U16(b.frequency);
  w.U32(b.patternType);
  w.U32(b.firstDateTime);
  w.U32(b.period);
  w.U32(b.sliding);
  if (b.patternType == 1) w.U32(b.dayMask);
  if (b.patternType == 2 || b.patternType == 4) w.U32(b.dayOfMonth);
  if (b.patternType == 3) {
    w.U32(b.dayMask);
    w.U32(b.instance);
  }
  w.U32(b.endType);
  w.U32(b.occurrences);
  w.U32(b.firstDayOfWeek);
  for (const auto* list : {&b.deleted, &b.modified}) {
    w.U32(uint32_t(list->size()));
    for (uint32_t d : *list) w.U32(d);
  }
  w.U32(b.startDate);
  w.U32(b.endDate);
  w.U32(b.readerVersion2);
  w.U32(b.writerVersion2);
  w.U32(b.startOffset);
  w.U32(b.endOffset);
  w.U16(uint16_t(b.changes.size()));
  for (const OccurrenceChange& c : b.changes) {
    w.U32(c.start);
    w.U32(c.end);
    w.U32(c.original);
    w.U16(c.flags);
    // The flags alone decide what is written: a value set without its flag is left out.
    if (c.flags & kChangeSubject) PutText(w, c.subject);
    if (c.flags & kChangeMeetingType) w.U32(c.meetingType);
    if (c.flags & kChangeReminderMinutes) w.U32(c.reminderMinutes);
    if (c.flags & kChangeReminderSet) w.U32(c.reminderSet);
    if (c.flags & kChangeLocation) PutText(w, c.location);
    if (c.flags & kChangeBusyStatus) w.U32(c.busyStatus);
    if (c.flags & kChangeAttachment) w.U32(c.attachment);
    if (c.flags & kChangeAllDay) w.U32(c.allDay);
  }
  w.U32(0);  // reserved block 1, empty
  w.U32(0);  // reserved block 2, empty
  return std::string(out.begin(), out.end());
}

bool DecodeSeriesBlob(const std::string& bytes, SeriesBlob* out) {
  ByteReader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Filled apart from |out|, which is assigned at the end, so a failed decode leaves the caller's
  // blob as it was.
  SeriesBlob b;
  b.readerVersion = r.U16();
  b.writerVersion = r.U16();
  b.frequency = r.U16();
  b.patternType = r.U32();
  b.firstDateTime = r.U32();
  b.period = r.U32();
  b.sliding = r.U32();
  if (b.patternType > 4) return false;
  if (b.patternType == 1) b.dayMask = r.U32();
  if (b.patternType == 2 || b.patternType == 4) b.dayOfMonth = r.U32();
  if (b.patternType == 3) {
    b.dayMask = r.U32();
    b.instance = r.U32();
  }
  b.endType = r.U32();
  b.occurrences = r.U32();
  b.firstDayOfWeek = r.U32();
  if (!r.ok() || !GetDays(r, &b.deleted) || !GetDays(r, &b.modified)) return false;
  b.startDate = r.U32();
  b.endDate = r.U32();
  b.readerVersion2 = r.U32();
  b.writerVersion2 = r.U32();
  b.startOffset = r.U32();
  b.endOffset = r.U32();
  uint16_t count = r.U16();
  if (!r.ok()) return false;
  for (uint16_t k = 0; k < count; ++k) {
    OccurrenceChange c;
    c.start = r.U32();
    c.end = r.U32();
    c.original = r.U32();
    c.flags = r.U16();
    if ((c.flags & kChangeSubject) && !GetText(r, &c.subject)) return false;
    if (c.flags & kChangeMeetingType) c.meetingType = r.U32();
    if (c.flags & kChangeReminderMinutes) c.reminderMinutes = r.U32();
    if (c.flags & kChangeReminderSet) c.reminderSet = r.U32();
    if ((c.flags & kChangeLocation) && !GetText(r, &c.location)) return false;
    if (c.flags & kChangeBusyStatus) c.busyStatus = r.U32();
    if (c.flags & kChangeAttachment) c.attachment = r.U32();
    if (c.flags & kChangeAllDay) c.allDay = r.U32();
    if (!r.ok()) return false;
    b.changes.push_back(std::move(c));
  }
  *out = std::move(b);
  // The two reserved blocks are not read, so bytes that end right after the last change still
  // decode.
  return true;
}

bool IsSeriesDay(const SeriesBlob& b, int64_t day) {
  int64_t minutes = day * kDayMinutes;
  if (minutes < int64_t(b.startDate) || b.period == 0) return false;
  if (b.endType != 0x2023 && minutes > int64_t(b.endDate)) return false;
  switch (b.patternType) {
    case 0:
      // A day fits when its midnight leaves the same remainder as the alignment: with period 4320,
      // day 145741 leaves 1440, and so does day 145744.
      return Mod(minutes, b.period) == Mod(b.firstDateTime, b.period);
    case 1:
      // Weeks are compared by their Sundays, so all mask days of one week share the result. With
      // period 2 and alignment 18720, Sunday 9 January 2000 leaves 18720 and matches, while 16
      // January leaves 8640 and its week is skipped.
      return (b.dayMask & (1u << SundayBased(day))) &&
             Mod(SundayOf(day) * kDayMinutes, int64_t(b.period) * kWeekMinutes) ==
                 Mod(b.firstDateTime, int64_t(b.period) * kWeekMinutes);
    case 2:
    case 3: {
      // The month of the alignment matters here, not its day, which lets MakeSeriesBlob search
      // with a provisional first of the month.
      if (Mod(MonthIndex(day) - MonthIndex(b.firstDateTime / kDayMinutes), b.period) != 0) return false;
      int64_t y;
      unsigned m, d;
      Civil(day, &y, &m, &d);
      // A day the month lacks falls on its last day: 31 gives 30 April and 28 or 29 February.
      if (b.patternType == 2) return d == std::min<unsigned>(b.dayOfMonth, Length(y, m));
      return d == NthMaskDay(y, m, b.dayMask, b.instance);
    }
    default:
      return false;
  }
}

bool MakeSeriesBlob(const PatternValues& p, SeriesBlob* out) {
  SeriesBlob b;
  uint32_t interval = uint32_t(std::max(1, p.interval));
  bool yearly = p.recurrenceType == 5 || p.recurrenceType == 6;
  int64_t y;
  unsigned m, d;
  Civil(p.patternStartDay, &y, &m, &d);
  switch (p.recurrenceType) {
    case 0:
      b.frequency = 0x200A, b.patternType = 0, b.period = interval * kDayMinutes;
      break;
    case 1:
      b.frequency = 0x200B, b.patternType = 1, b.period = interval, b.dayMask = uint32_t(p.dayOfWeekMask);
      break;
    case 2:
    case 5:
      b.frequency = yearly ? 0x200D : 0x200C, b.patternType = 2, b.period = yearly ? 12 * interval : interval;
      b.dayOfMonth = uint32_t(p.dayOfMonth ? p.dayOfMonth : int32_t(d));
      break;
    case 3:
    case 6:
      b.frequency = yearly ? 0x200D : 0x200C, b.patternType = 3, b.period = yearly ? 12 * interval : interval;
      b.dayMask = uint32_t(p.dayOfWeekMask), b.instance = uint32_t(p.instance);
      break;
    default:
      return false;
  }
  b.startDate = uint32_t(p.patternStartDay * kDayMinutes);
  b.startOffset = p.startMinutes % kDayMinutes;
  // The end is the start plus the duration and may pass 1440: 23:00 to 01:00 gives 1380 and 1500.
  b.endOffset = b.startOffset + (p.endMinutes > p.startMinutes ? p.endMinutes - p.startMinutes : 0);
  // Align on the start first; a month-based series of a yearly rule lives in its month of the year.
  if (b.patternType == 0) {
    b.firstDateTime = uint32_t(Mod(b.startDate, b.period));
  } else if (b.patternType == 1) {
    b.firstDateTime =
        uint32_t(Mod(SundayOf(p.patternStartDay) * kDayMinutes, int64_t(b.period) * kWeekMinutes));
  } else {
    // A yearly rule's period counts its years in months: it lives in its month of the start's year.
    if (yearly && (p.monthOfYear < 1 || p.monthOfYear > 12)) return false;
    // IsSeriesDay needs an alignment before the first occurrence is known, so the first of the
    // month serves for now. Every third year in May from 2000: 4792 % 36 = 4, May 1601.
    int64_t anchor =
        Mod(yearly ? (y - 1601) * 12 + p.monthOfYear - 1 : MonthIndex(p.patternStartDay), b.period);
    b.firstDateTime = uint32_t(DayOf(1601 + anchor / 12, unsigned(anchor % 12 + 1), 1) * kDayMinutes);
  }
  int64_t first = -1;
  // endType is still 0x2023 here, so no end date cuts the search short. The day limit ends it for
  // a rule that never matches, such as a weekly one with an empty mask.
  for (int64_t day = p.patternStartDay; day < p.patternStartDay + kSearchDays && first < 0; ++day)
    if (IsSeriesDay(b, day)) first = day;
  if (first < 0) return false;
  // The day is known now and replaces the provisional one: monthly on the 20th, started on the
  // 10th, aligns on 20 January 1601.
  if (b.patternType >= 2) b.firstDateTime = AlignedByMonths(first, b.period);
  // A count wins over an end date; with neither, the blob keeps its defaults of no end and 10
  // occurrences.
  if (!p.noEndDate && p.occurrences > 0) {
    b.endType = 0x2022;
    b.occurrences = uint32_t(p.occurrences);
    int32_t seen = 0;
    for (int64_t day = first; day < first + kSearchDays; ++day)
      if (IsSeriesDay(b, day) && ++seen == p.occurrences) {
        b.endDate = uint32_t(day * kDayMinutes);
        break;
      }
  } else if (!p.noEndDate && p.patternEndDay >= 0) {
    b.endType = 0x2021;
    b.endDate = uint32_t(p.patternEndDay * kDayMinutes);
  }
  *out = std::move(b);
  return true;
}

PatternValues PatternOfSeries(const SeriesBlob& b) {
  PatternValues p;
  bool yearly = b.frequency == 0x200D;
  if (b.patternType == 0) {
    p.recurrenceType = 0;
    p.interval = int32_t(b.period / kDayMinutes);
  } else if (b.patternType == 1) {
    p.recurrenceType = 1;
    p.interval = int32_t(b.period);
    p.dayOfWeekMask = int32_t(b.dayMask);
  } else {
    p.recurrenceType = b.patternType == 2 ? (yearly ? 5 : 2) : (yearly ? 6 : 3);
    // A yearly period counts months: 36 shows as every 3 years.
    p.interval = int32_t(yearly ? std::max<uint32_t>(1, b.period / 12) : b.period);
    p.dayOfMonth = b.patternType == 2 ? int32_t(b.dayOfMonth) : 0;
    p.dayOfWeekMask = b.patternType == 3 ? int32_t(b.dayMask) : 0;
    p.instance = b.patternType == 3 ? int32_t(b.instance) : 0;
    // The blob has no month field, so the alignment supplies it: index 9 gives October. This works
    // because MakeSeriesBlob makes a yearly period a multiple of 12, and reducing by it keeps the
    // month.
    if (yearly) p.monthOfYear = int32_t(MonthIndex(b.firstDateTime / kDayMinutes) % 12 + 1);
  }
  p.patternStartDay = b.startDate / kDayMinutes;
  p.noEndDate = b.endType == 0x2023;
  if (!p.noEndDate) p.patternEndDay = b.endDate / kDayMinutes;
  if (b.endType == 0x2022) p.occurrences = int32_t(b.occurrences);
  p.startMinutes = b.startDate + b.startOffset;
  p.endMinutes = b.startDate + b.endOffset;
  return p;
}

// Original starts are searched first, so a change moved onto another changed occurrence's day does
// not hide that one. The pointer refers into |b.changes| and must not be kept across an edit.
const OccurrenceChange* FindChange(const SeriesBlob& b, int64_t day) {
  for (const OccurrenceChange& c : b.changes)
    if (int64_t(c.original / kDayMinutes) == day) return &c;
  for (const OccurrenceChange& c : b.changes)
    if (int64_t(c.start / kDayMinutes) == day) return &c;
  return nullptr;
}

void DeleteOccurrence(SeriesBlob& b, int64_t day) {
  DropChange(b, day);
  InsertDay(b.deleted, uint32_t(day * kDayMinutes));
}

// |change| must not be an element of |b.changes|, since DropChange may erase it before it is
// inserted. Dropping first also takes the old day off the modified list when an occurrence is
// moved a second time.
void ChangeOccurrence(SeriesBlob& b, int64_t day, const OccurrenceChange& change) {
  DropChange(b, day);
  InsertDay(b.deleted, uint32_t(day * kDayMinutes));
  InsertDay(b.modified, change.start);
  auto at = std::find_if(b.changes.begin(), b.changes.end(),
                         [&](const OccurrenceChange& c) { return c.original > change.original; });
  b.changes.insert(at, change);
}

}  // namespace qm::mail
