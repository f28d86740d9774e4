/*
 * Translates appointments between the handheld's packed big-endian bytes and the table library's
 * record. The optional blocks carry no tags: a flags byte announces them, so Parse,
 * ConvertToRemote and TextOffset must agree on their order and sizes. Going out, the bytes grow in
 * a vector and are copied to the target buffer only once they are known to fit. Coming in, Parse
 * decodes everything into a PackedAppointment before the table record is touched, and odd values
 * are then reported and moved into range rather than refused.
 */
#include "conduit/datebook/date_converter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "conduit/engine/field_check.h"
#include "conduit/engine/tz_conversion.h"
#include "foundation/record_match.h"
#include "foundation/trace.h"
#include "platform/crt/crt_time.h"
#include "platform/support/byte_io.h"

namespace {

constexpr const char* kConverterSource = "krDatLnk";
// Lines of the error logger's entries.
constexpr int32_t kLineToRemote = 181;
constexpr int32_t kLineFromRemote = 312;
// Cannot clash with a real time: the high byte of a time word is the hour, and this one would be
// hour 255.
constexpr WORD kNoTime = 0xFFFF;
// Read as a date this would be month 15, so no real date has the same word.
constexpr WORD kNoEndDate = 0xFFFF;

// The packed record as read, before anything reaches the table record.
struct PackedAppointment {
  // Times hold the hour in the high byte and the minute in the low one. A date holds the year
  // since 1904 in the top seven bits, then four bits of month and five of day: 9 July 2026 is 122,
  // 7, 9, or 0xF4E9.
  WORD start = 0, end = 0, date = 0;
  BYTE flags = 0;
  int alarmAdvance = 0, alarmUnit = 0;
  int repeatType = 0, frequency = 0, repeatOn = 0, startOfWeek = 0;
  WORD repeatEnd = kNoEndDate;
  std::vector<WORD> exceptions;
  std::string description, note;
};

// Single reads go unchecked; the reader's ok() at the end gives the verdict on them together. On
// false, p may be partly filled and must not be used.
bool Parse(const BYTE* data, size_t size, PackedAppointment* p) {
  qm::BigEndianReader r(data, size);
  p->start = r.U16();
  p->end = r.U16();
  p->date = r.U16();
  p->flags = r.U8();
  r.U8();
  if (p->flags & kDateFlagAlarm) {
    p->alarmAdvance = r.U8();
    // Kept signed, so a byte of 0xFF becomes -1 and is caught by the range check in
    // ConvertFromRemote.
    p->alarmUnit = int8_t(r.U8());
  }
  if (p->flags & kDateFlagRepeat) {
    p->repeatType = r.U8();
    r.U8();
    p->repeatEnd = r.U16();
    p->frequency = r.U8();
    p->repeatOn = r.U8();
    p->startOfWeek = r.U8();
    r.U8();
  }
  if (p->flags & kDateFlagExceptions) {
    const WORD count = r.U16();
    // Checked before the loop so that a false count cannot drive it: 0x4000 exceptions would need
    // 32768 more bytes.
    if (size_t(count) * 2 > r.remaining()) return false;
    for (WORD i = 0; i < count; ++i) p->exceptions.push_back(r.U16());
  }
  if (p->flags & kDateFlagDescription) p->description = r.CString();
  if (p->flags & kDateFlagNote) p->note = r.CString();
  return r.ok();
}

// The local calendar fields of a handheld time (the runtime's local time).
struct tm LocalParts(LONG handheldTime) {
  const qm::crt::time32_t value = handheldTime;
  const struct tm* t = qm::crt::localtime(&value);
  // A time the runtime cannot convert gives all-zero fields, which callers see as weekday 0 and
  // day of the month 0.
  return t ? *t : tm{};
}

// The text with its carriage returns removed, and its terminator.
void PutText(qm::BigEndianWriter& w, const std::string& text) {
  std::vector<char> stripped(text.size() + 1);
  // The length counts the terminator, so 256 characters without carriage returns take 257 bytes
  // and an empty text takes one.
  const LONG length =
      CKrRecordConverter::StripCarriageReturns(stripped.data(), text.c_str(), LONG(text.size()));
  w.Bytes(stripped.data(), size_t(length));
}

}  // namespace

long LeadMinutes(const CDateBkRecord& record) {
  bool alarm = false;
  record.IsAlarmSet(alarm);
  if (!alarm) return -1;
  int amount = 0, unit = 0;
  record.GetAlarmAdvTime(amount);
  record.GetAlarmAdvUnit(unit);
  // Unit 1 is hours and unit 2 is days; other units count as minutes. An advance of 2 in unit 2
  // gives 2880.
  return unit == 1 ? amount * 60L : unit == 2 ? amount * 1440L : long(amount);
}

bool AlarmRingsBeforeHandheld(const CDateBkRecord& record) {
  const long lead = LeadMinutes(record);
  if (lead < 0) return false;
  LONG start = 0;
  record.GetStartTime(start);
  // The start as the handheld shows it, in minutes from the handheld's first day.
  WORD date = 0;
  BYTE hour = 0, minute = 0;
  // Uses the same packing as ConvertToRemote, so a start that packing moves into range is judged
  // by the day that is really sent.
  CKrRecordConverter::HandheldTimeToPacked(start, &date, &hour, &minute);
  const qm::PsDate day{uint16_t((date >> 9) + 1904), uint16_t((date >> 5) & 15), uint16_t(date & 31)};
  const int64_t days = qm::DateToDayNumber(day) - qm::DateToDayNumber(qm::PsDate{1970, 1, 1});
  // Ringing exactly at the first minute is still allowed. A start at 10:00 on the first day is
  // minute 600: a lead of 10 hours (600) stays, one of 11 hours (660) does not.
  return days * 1440 + hour * 60 + minute < lead;
}

LONG CKrDateConverter::ConvertToRemote(CBaseRecord& base, SyncRawRecord& raw) {
  auto* record = dynamic_cast<CDateBkRecord*>(&base);
  if (!record) return qm::TraceError(kTblErrWrongRecord, kConverterSource, kLineToRemote);
  std::vector<uint8_t> out;
  qm::BigEndianWriter w(out);

  LONG start = 0, end = 0;
  bool untimed = false;
  record->GetStartTime(start);
  record->GetEndTime(end);
  record->IsUnTimed(untimed);
  WORD date = 0;
  BYTE startHour = 0, startMinute = 0, endHour = 0, endMinute = 0;
  HandheldTimeToPacked(start, &date, &startHour, &startMinute);
  // The end's own date is dropped because the layout has one date for both times;
  // ConvertFromRemote puts the end on the start's day.
  HandheldTimeToPacked(end, nullptr, &endHour, &endMinute);
  if (untimed) {
    w.U16(kNoTime);
    w.U16(kNoTime);
  } else {
    w.U8(startHour);
    w.U8(startMinute);
    w.U8(endHour);
    w.U8(endMinute);
  }
  w.U16(date);
  // The flags are known only after the optional blocks are written, so a zero holds their place
  // and is overwritten through this index. The description flag is set from the outset, as a
  // description is written even when empty.
  const size_t flagsAt = out.size();
  BYTE flags = kDateFlagDescription;
  w.U8(0);
  w.U8(0);

  bool alarm = false;
  record->IsAlarmSet(alarm);
  // (The store keeps the reminder the handheld cannot ring.)
  if (alarm && AlarmRingsBeforeHandheld(*record)) alarm = false;
  if (alarm) {
    int advance = 0, unit = 0;
    record->GetAlarmAdvTime(advance);
    record->GetAlarmAdvUnit(unit);
    flags |= kDateFlagAlarm;
    w.U8(BYTE(advance));
    w.U8(BYTE(int8_t(unit)));
  }

  CRepeateDayInfo* repeat = nullptr;
  record->GetRepeateInfo(repeat);
  if (repeat) {
    flags |= kDateFlagRepeat;
    int interval = 1, firstDay = 0;
    LONG repeatEnd = maxDate;
    repeat->GetInterval(interval);
    repeat->GetEndDate(repeatEnd);
    repeat->GetFirstDayOfWeek(firstDay);
    WORD endWord = kNoEndDate;
    // The last day before the table's largest date counts as no end.
    if (repeatEnd < maxDate - 86399 && qm::IsValidLongDate(repeatEnd))
      HandheldTimeToPacked(repeatEnd, &endWord, nullptr, nullptr);
    // Depends on the kind: a weekday mask for weekly, week times 7 plus weekday for monthly by day
    // (last Friday is 4 * 7 + 5 = 33), and 0 for the rest.
    int repeatOn = 0;
    if (auto* weekly = dynamic_cast<CWeekly*>(repeat)) {
      BYTE mask = 0;
      weekly->GetWeekDays(mask);
      repeatOn = mask;
    } else if (auto* byDay = dynamic_cast<CDayOfMonth*>(repeat)) {
      int week = 0;
      byDay->GetWeekNum(week);
      // FixLongDate works on a copy, before the weekday is taken from it. The weekday comes from
      // the start, not from the repeat's own day index.
      int32_t at = start;
      qm::FixLongDate(&at);
      repeatOn = week * 7 + LocalParts(at).tm_wday;
    }
    // The table's brand numbers serve as the packed repeat types; ConvertFromRemote switches on
    // the same constants.
    w.U8(BYTE(repeat->GetMyBrand()));
    w.U8(0);
    w.U16(endWord);
    w.U8(BYTE(interval));
    w.U8(BYTE(repeatOn));
    w.U8(BYTE(firstDay));
    w.U8(0);
  }

  int exceptions = 0;
  record->GetNumExceptions(exceptions);
  if (exceptions > 0) {
    flags |= kDateFlagExceptions;
    // The dates are collected first so that the count written is the number actually found, not
    // what GetNumExceptions said. A mismatch would shift the texts that follow.
    std::vector<WORD> dates;
    LONG day = 0;
    for (LONG s = record->FindFirstException(day); s == 0; s = record->FindNextException(day)) {
      WORD word = 0;
      HandheldTimeToPacked(day, &word, nullptr, nullptr);
      dates.push_back(word);
    }
    w.U16(WORD(dates.size()));
    for (WORD d : dates) w.U16(d);
  }

  std::string text;
  record->GetDescription(text);
  PutText(w, text);
  record->GetNote(text);
  // A note of nothing but carriage returns is empty on the handheld: no note.
  if (text.find_first_not_of('\r') != std::string::npos) {
    flags |= kDateFlagNote;
    PutText(w, text);
  }
  out[flagsAt] = flags;

  // A caller's buffer with a bufferSize of 0 has no room and is refused; it does not fall back to
  // the converter's own.
  BYTE* target = raw.data ? raw.data : m_buffer;
  const size_t room =
      raw.data ? std::min<size_t>(raw.bufferSize, kDateRecordBufferSize) : kDateRecordBufferSize;
  if (out.size() > room) return qm::TraceError(kConvErrTooLarge, kConverterSource, kLineToRemote);
  std::memcpy(target, out.data(), out.size());
  // When this is the converter's own buffer, the bytes last only until the next conversion into
  // it, and no longer than the converter.
  raw.data = target;
  if (!raw.bufferSize) raw.bufferSize = DWORD(kDateRecordBufferSize);
  raw.recordSize = DWORD(out.size());

  DWORD id = 0;
  int category = 0, status = 0;
  bool isPrivate = false, archived = false;
  record->GetRecordId(id);
  record->GetCategoryId(category);
  record->GetStatus(status);
  record->IsPrivate(isPrivate);
  record->IsArchived(archived);
  raw.recordId = id;
  raw.category = SHORT(category);
  BYTE attributes = 0;
  if (isPrivate) attributes |= kSyncRecPrivate;
  if (archived) attributes |= kSyncRecArchived;
  if (status & kRecStatusDelete) attributes |= kSyncRecDeleted;
  // The handheld has one mark for both, so an added record and an updated one look alike there.
  if (status & (kRecStatusUpdate | kRecStatusAdd)) attributes |= kSyncRecDirty;
  raw.attributes = attributes;
  return 0;
}

size_t CKrDateConverter::TextOffset(const SyncRawRecord& raw) const {
  const size_t size = raw.data ? raw.recordSize : 0;
  if (size < 8) return size;
  const BYTE flags = raw.data[6];
  // With alarm, repeat and two exceptions the text starts at 8 + 2 + 8 = 18, plus 2 for the count
  // and 4 for the dates: 24.
  size_t offset = 8 + (flags & kDateFlagAlarm ? 2 : 0) + (flags & kDateFlagRepeat ? 8 : 0);
  if ((flags & kDateFlagExceptions) && offset + 2 <= size) {
    const size_t count = size_t(raw.data[offset]) << 8 | raw.data[offset + 1];
    offset += 2;
    if (offset + 2 * count <= size) offset += 2 * count;
  }
  // A record too short for the blocks its flags announce gives its own size, so the offset does
  // not pass the end.
  return std::min(offset, size);
}

LONG CKrDateConverter::ConvertFromRemote(CBaseRecord& base, const SyncRawRecord& raw) {
  auto* record = dynamic_cast<CDateBkRecord*>(&base);
  if (!record) return qm::TraceError(kTblErrWrongRecord, kConverterSource, kLineFromRemote);
  const bool deleted = raw.attributes & kSyncRecDeleted;
  const bool noData = CarriesNoData(raw);
  PackedAppointment p;
  if (!noData && (!raw.data || !Parse(raw.data, raw.recordSize, &p)))
    return qm::TraceError(kConvErrMalformed, kConverterSource, kLineFromRemote);
  // A record larger than the conduit's record buffer could not go back to the handheld.
  if (!noData && raw.recordSize > kDateRecordBufferSize) return LongRecord(raw);

  // The old contents are gone from here on, so a later error return leaves the record partly
  // filled.
  record->Clear();
  record->SetRecordId(raw.recordId);
  record->SetCategoryId(raw.category & 0x0F);
  if (raw.attributes & kSyncRecArchived) record->SetArchiveBit();
  record->SetPrivate(raw.attributes & kSyncRecPrivate);
  // Deleted wins over dirty when both are set.
  const int status = deleted                            ? kRecStatusDelete
                     : (raw.attributes & kSyncRecDirty) ? kRecStatusUpdate
                                                        : kRecStatusNone;
  if (LONG s = record->SetStatus(status)) return qm::TraceError(s, kConverterSource, kLineFromRemote);
  if (noData) return 0;

  LONG result = 0;
  // Keeps a nonzero status in result while still returning the time, so a later good date does not
  // hide an earlier clamped one.
  auto convert = [&](WORD date, int hour, int minute) {
    LONG t = 0;
    if (LONG s = PackedToHandheldTime(date, hour, minute, kDateBookDatePolicy, &t)) result = s;
    return t;
  };
  // The start word alone decides; for an untimed event the end word is ignored and both times
  // become midnight.
  const bool untimed = p.start == kNoTime;
  // Impossible values are moved into range below; each is reported for the log.
  auto reportDate = [](const char* field, WORD date) {
    if (date != kNoEndDate && !IsPossiblePackedDate(date))
      qm::ReportBadDate(field, qm::kFieldBadDate, 1904 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
  };
  reportDate("StartDate", p.date);
  for (auto [field, word] : {std::pair{"StartTime", p.start}, std::pair{"EndTime", p.end}})
    if (!untimed && ((word >> 8) > 23 || (word & 0xFF) > 59))
      qm::ReportBadTime(field, qm::kFieldBadTime, word >> 8, word & 0xFF, 0);
  if ((p.flags & kDateFlagAlarm) && (p.alarmUnit < 0 || p.alarmUnit > 2))
    qm::ReportBadFieldNumber("AdvUnits", qm::kFieldBadAlarmUnit, p.alarmUnit);
  if (p.flags & kDateFlagRepeat) {
    // An unknown type is not an error: the switch below sets nothing for it, and the event stays
    // non-repeating.
    if (p.repeatType < kRepDaily || p.repeatType > kRepYearlyByDate)
      qm::ReportBadField("Repeat Pattern", qm::kFieldBadRepeat, "Changed to Non-Repeating event");
    reportDate("StopDate", p.repeatEnd);
  }
  for (WORD d : p.exceptions) reportDate("ExceptionDate", d);
  const LONG start = convert(p.date, untimed ? 0 : p.start >> 8, untimed ? 0 : p.start & 0xFF);
  const LONG end = convert(p.date, untimed ? 0 : p.end >> 8, untimed ? 0 : p.end & 0xFF);
  record->SetStartTime(start);
  record->SetEndTime(end);
  record->SetUnTimed(untimed);

  if (p.flags & kDateFlagAlarm) {
    record->SetAlarmSet(true);
    record->SetAlarmAdvTime(p.alarmAdvance);
    // An unknown unit becomes minutes while the advance keeps its number.
    record->SetAlarmAdvUnit(p.alarmUnit >= 0 && p.alarmUnit <= 2 ? p.alarmUnit : 0);
  } else {
    record->SetAlarmSet(false);
    record->SetAlarmAdvTime(-1);
  }

  record->StopRepeatingEvt();
  if (p.flags & kDateFlagRepeat) {
    const LONG repeatEnd = p.repeatEnd == kNoEndDate ? maxDate : convert(p.repeatEnd, 0, 0);
    const int interval = std::clamp(p.frequency, 1, 99);
    const int firstDay = p.startOfWeek <= 6 ? p.startOfWeek : 0;
    // Taken from the converted start, so the repeat follows a date that was moved: 30 February
    // 2026 becomes the 28th, and a monthly repeat then falls on day 28.
    const struct tm local = LocalParts(start);
    LONG s = 0;
    switch (p.repeatType) {
      case kRepDaily:
        s = record->SetRepDaily(interval, repeatEnd, firstDay, local.tm_wday);
        break;
      case kRepWeekly:
        s = record->SetRepWeekly(interval, repeatEnd, firstDay, BYTE(p.repeatOn & 0x7F));
        break;
      case kRepMonthlyByDate:
        s = record->SetRepMonthlyByDate(interval, repeatEnd, firstDay, local.tm_mday);
        break;
      // Only the week is read from the code: 17 / 7 is week 2, and 40 / 7 is 5, held to 4. The
      // weekday is the start's.
      case kRepMonthlyByDay:
        // Weeks of seven codes; 28 and above (past any real code too) are the last week.
        s = record->SetRepMonthlyByDay(interval, repeatEnd, firstDay, std::min(p.repeatOn / 7, 4),
                                       local.tm_wday);
        break;
      case kRepYearlyByDate:
        s = record->SetRepYearlyByDate(interval, repeatEnd, firstDay, local.tm_mon, local.tm_mday);
        break;
      default:
        break;
    }
    if (s) return qm::TraceError(s, kConverterSource, kLineFromRemote);
  }

  if (p.flags & kDateFlagExceptions)
    for (WORD d : p.exceptions) record->AddException(convert(d, 0, 0));

  for (auto [flag, text, set] :
       {std::tuple{kDateFlagDescription, &p.description, &CDateBkRecord::SetDescription},
        std::tuple{kDateFlagNote, &p.note, &CDateBkRecord::SetNote}}) {
    if (!(p.flags & flag)) {
      (record->*set)(std::string());
      continue;
    }
    // The converted text is left in the work text, so it must be stored before the next round
    // converts the other one.
    if (LONG s = AddCarriageReturns(text->c_str()))
      return qm::TraceError(s, kConverterSource, kLineFromRemote);
    (record->*set)(WorkText());
  }
  // Nonzero here does not mean failure: the record is complete, but a date or time in it was
  // changed.
  return result;
}
