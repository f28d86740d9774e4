#include "conduit/datebook/date_records.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "conduit/datebook/date_fields.h"
#include "conduit/datebook/date_repeat.h"
#include "conduit/datebook/datebook_strings.h"
#include "conduit/engine/record_layer.h"
#include "conduit/engine/tz_conversion.h"
#include "foundation/hotsync_log.h"
#include "foundation/keep_alive.h"
#include "foundation/map_file.h"
#include "foundation/record_match.h"
#include "foundation/repeat_engine.h"
#include "foundation/trace.h"
#include "foundation/tz_date_time.h"
#include "platform/crt/crt_time.h"

namespace qm {
namespace {

constexpr const char* kRecordsSource = "KrDates";
constexpr int32_t kLineCorrect = 2644;
constexpr int32_t kLineRestore = 2717;

constexpr int16_t kDateFields[] = {kFidDbStartDate, kFidDbStartTime, kFidDbEndDate,
                                   kFidDbEndTime,   kFidRepeatRule,  kFidDbAlarmDate};
// An alarm as the store holds it: whether it is set, and when it rings.
constexpr int16_t kAlarmFields[] = {kFidDbAlarmOn, kFidDbAlarmDate, kFidDbAlarmTime};

int16_t BackupOf(int16_t id) { return int16_t(id + kPsFieldBackupOffset); }

bool Before(const PsDate& a, const PsDate& b) { return DayOf(a) < DayOf(b); }

PsTime TimeOf(int hour, int minute) {
  PsTime t;
  MakePsTime(&t, hour, minute, 0);
  return t;
}

bool Flag(const CPsRecord& r, int16_t id) {
  bool on = false;
  return ReadFlagField(r, id, &on) && on;
}

Status PutByte(CPsRecord* r, int16_t id, uint8_t value) {
  return SetDateBookField(r, id, kFieldByte, &value, 1);
}

Status PutText(CPsRecord* r, int16_t id, const std::string& text) {
  return SetDateBookField(r, id, kFieldText, text.c_str(), uint32_t(text.size() + 1));
}

void TraceRecord(const CPsRecord& r, int after) {
  std::string text;
  r.Describe(TypeWord(DataKind::kDateBook), &text, after != 0);
  TraceMsg(text.c_str(), 1);
}

RepeatDate ToRepeat(const PsDate& d) { return RepeatDate{int16_t(d.year), int16_t(d.month), int16_t(d.day)}; }
PsDate ToPs(const RepeatDate& d) { return PsDate{uint16_t(d.year), uint16_t(d.month), uint16_t(d.day)}; }

bool ReadBlock(const CPsRecord& r, RepeatBlock* block) {
  uint8_t bytes[kPsRepeatBlockSize];
  return r.GetRepeatBlock(bytes) && DecodeRepeatBlock(bytes, sizeof bytes, block);
}

Status WriteBlock(CPsRecord* r, const RepeatBlock& block) {
  const auto bytes = EncodeRepeatBlock(block);
  return SetDateBookField(r, kFidRepeatRule, kFieldRepeat, bytes.data(), uint32_t(bytes.size()));
}

// The kinds the handheld repeats by; the others (a single appointment's kind 0 among them) do not.
bool RepeatsOnHandheld(uint16_t kind) {
  switch (kind) {
    case kRepeatDaily:
    case kRepeatWeekly:
    case kRepeatMonthlyDate:
    case kRepeatMonthlyGrid:
    case kRepeatYearlyDate:
    case kRepeatYearlyWeekDay:
      return true;
    default:
      return false;
  }
}

// The log's lines for an appointment whose dates the handheld cannot hold: it stays in the store as
// it is, named by subject and date.
void LogNotCarried(const CPsRecord& r) {
  LinkDateBookStrings();
  AddHotSyncLogStrings(3126, 3127, kLogPlain);
  AddHotSyncLogEntry(NotCarriedLine(r), kLogWarning);
}

// The HotSync that meets such an appointment added or changed names it.
void LogOutsideHandheldDates(const CPsRecord& r) {
  if (r.m_header.status == kRecAdded || r.m_header.status == kRecModified) LogNotCarried(r);
}

// The dates of one event the handheld cannot hold: a start or end outside its range, or a start at
// or before its time value 0 (1970-01-01 00:00 universal time), which it counts as none.
bool EventOutsideHandheldDates(const CPsRecord& r) {
  PsDate start, end;
  const bool hasStart = r.GetFieldDate(kFidDbStartDate, &start);
  if ((hasStart && !IsInHandheldRange(start)) ||
      (r.GetFieldDate(kFidDbEndDate, &end) && !IsInHandheldRange(end)))
    return true;
  int32_t at = 0;
  return ReadDateTimeFields(r, kFidDbStartDate, kFidDbStartTime, &at) && at <= 0;
}

// A series that starts before 1970, by its start field or its block.
bool SeriesStartsBefore1970(const CPsRecord& r, const RepeatBlock& block) {
  PsDate start;
  return (r.GetFieldDate(kFidDbStartDate, &start) && IsValidDate(start) &&
          Before(start, kHandheldFirstDate)) ||
         (IsValidRepeatDate(block.start) && Before(ToPs(block.start), kHandheldFirstDate));
}

// The series' first occurrence within the handheld's dates into `run` (its occurrence count too);
// false when none falls there.
bool FirstOccurrenceInRange(RepeatBlock* run) {
  OccurrenceWindow window;
  window.earliest = ToRepeat(kHandheldFirstDate);
  window.latest = ToRepeat(kHandheldLastDate);
  ResetOccurrences(*run);
  return ComputeNextOccurrence(*run, window);
}

}  // namespace

std::string NotCarriedLine(const CPsRecord& r) {
  PsDate date;
  if (!r.GetFieldDate(kFidDbStartDate, &date)) r.GetFieldDate(kFidDbEndDate, &date);
  char line[400];
  std::snprintf(line, sizeof line, "       %s, %02d/%02d/%04d", r.GetFieldText(kFidDbDescription).c_str(),
                date.month, date.day, date.year);
  return line;
}

bool IsOutsideHandheldDates(const CPsRecord& r) {
  RepeatBlock block;
  if (!ReadBlock(r, &block) || !RepeatsOnHandheld(block.kind)) return EventOutsideHandheldDates(r);
  // A series from before 1970 is held from its first occurrence within the handheld's dates.
  if (SeriesStartsBefore1970(r, block)) return !FirstOccurrenceInRange(&block);
  return EventOutsideHandheldDates(r);
}

void LogKeptOutsideHandheldDates(const CPsRecord& r) { LogNotCarried(r); }

bool IsInHandheldRange(const PsDate& date) {
  return IsValidDate(date) && !Before(date, kHandheldFirstDate) && !Before(kHandheldLastDate, date);
}

Status BackUpDateFields(CPsRecord* record) {
  for (int16_t id : kDateFields)
    if (Status s = record->SaveFieldBackup(id)) return s;
  return Status(0);
}

int32_t CheckRecordDates(CPsRecord* r) {
  PsDate start, end, alarm;
  PsTime startTime, endTime;
  const bool hasStart = r->GetFieldDate(kFidDbStartDate, &start);
  const bool hasEnd = r->GetFieldDate(kFidDbEndDate, &end);
  bool valid = !EventOutsideHandheldDates(*r);
  if (!valid) LogOutsideHandheldDates(*r);
  bool changed = false;
  if (valid && hasStart && hasEnd && DayOf(start) != DayOf(end)) {
    const int32_t days = DayOf(end) - DayOf(start);
    r->GetFieldTime(kFidDbStartTime, &startTime);
    r->GetFieldTime(kFidDbEndTime, &endTime);
    if (Flag(*r, kFidDbAllDay)) {
      BackUpDateFields(r);
      r->m_dateFixes |= days != 1 ? kDateFixMultiDay : 1;
      changed = true;
    } else if (days < 3) {
      BackUpDateFields(r);
      PutDateField(r, kFidDbEndDate, start);
      PutTimeField(r, kFidDbEndTime, TimeOf(23, 59));
      r->m_dateFixes |= 2;
      changed = true;
    } else if (startTime.hour == 0 && startTime.minute == 0 && endTime.hour == 0 && endTime.minute == 0) {
      BackUpDateFields(r);
      r->m_dateFixes |= kDateFixMultiDay;
      changed = true;
    }
  }
  if (valid && r->GetFieldDate(kFidDbAlarmDate, &alarm) && !IsInHandheldRange(alarm)) {
    if (!hasStart) {
      valid = false;
    } else {
      // The handheld cannot ring before its first day: its copy goes without the alarm, while the
      // store's item keeps its reminder (the backup gives it back on the way to the store).
      for (int16_t id : kAlarmFields) r->SaveFieldBackup(id);
      r->GetFieldTime(kFidDbStartTime, &startTime);
      PutDateField(r, kFidDbAlarmDate, start);
      PutTimeField(r, kFidDbAlarmTime, startTime);
      PutByte(r, kFidDbAlarmOn, 0);
      changed = true;
    }
  }
  if (!valid) r->m_disposition = kDispInvalid;
  if (changed || !valid) TraceRecord(*r, 1);
  return valid ? 1 : 0;
}

int32_t CheckRepeatRecordDates(CPsRecord* r) {
  RepeatBlock block;
  if (!ReadBlock(*r, &block)) return CheckRecordDates(r);
  if (block.kind == kRepeatMonthlyClass || block.kind == kRepeatYearlyClass) {
    if (r->m_header.status != kRecDeleted) {
      LinkDateBookStrings();
      TraceRecord(*r, 0);
      AddHotSyncLogStrings(3121, 3123, kLogPlain);
      PsDate start;
      r->GetFieldDate(kFidDbStartDate, &start);
      char line[400];
      std::snprintf(line, sizeof line, "       %s, %02d/%02d/%04d",
                    r->GetFieldText(kFidDbDescription).c_str(), start.month, start.day, start.year);
      AddHotSyncLogEntry(line, kLogWarning);
    }
    r->m_disposition = kDispInvalid;
    return 0;
  }
  // A single appointment's block (kind 0) repeats nothing: its dates are checked as such.
  if (!RepeatsOnHandheld(block.kind)) return CheckRecordDates(r);
  PsDate start;
  const bool hasStart = r->GetFieldDate(kFidDbStartDate, &start);
  if (SeriesStartsBefore1970(*r, block)) {
    BackUpDateFields(r);
    r->m_dateFixes |= kDateFixMovedInRange;
    RepeatBlock run = block;
    if (!FirstOccurrenceInRange(&run)) {
      r->m_disposition = kDispInvalid;
      LogOutsideHandheldDates(*r);
      TraceRecord(*r, 1);
      return 0;
    }
    const RepeatDate first = run.current;
    if (block.limit) block.limit = uint16_t(std::max(0, int(block.limit) + 1 - int(run.found)));
    PsDate alarm;
    const bool hasAlarm = r->GetFieldDate(kFidDbAlarmDate, &alarm) && hasStart && IsValidDate(alarm);
    const int32_t alarmDays = hasAlarm ? DayOf(start) - DayOf(alarm) : 0;
    block.start = first;
    WriteBlock(r, block);
    PutDateField(r, kFidDbStartDate, ToPs(first));
    PutDateField(r, kFidDbEndDate, ToPs(first));
    if (hasAlarm) PutDateField(r, kFidDbAlarmDate, AddDaysToDate(ToPs(first), -alarmDays));
    TraceRecord(*r, 1);
  }
  return CheckRecordDates(r);
}

void AlarmAdvanceOfMinutes(int32_t minutes, int32_t* amount, int32_t* unit) {
  int32_t value = minutes < 0 ? 5 : minutes, u = 0;
  if (value != 0 && (value % 60 == 0 || value > 99)) {
    value /= 60;
    u = 1;
    if (value % 24 == 0 || value > 99) {
      value /= 24;
      u = 2;
    }
  }
  if (amount) *amount = value;
  if (unit) *unit = u;
}

LONG PsRecordToTable(const CPsRecord& in, CPsFile* file, const DateRecordOptions& options, CDateBkRecord* r) {
  if (!r) return kTblErrBadArgument;
  r->SetDescription(in.GetFieldText(kFidDbDescription));
  int32_t start = 0, end = 0;
  ReadDateTimeFields(in, kFidDbStartDate, kFidDbStartTime, &start);
  start = std::max(start, 0);
  const bool hasEnd = ReadDateTimeFields(in, kFidDbEndDate, kFidDbEndTime, &end);
  bool untimed = Flag(in, kFidDbAllDay) || (in.m_dateFixes & kDateFixMultiDay);
  bool setUntimed = in.FindField(kFidDbAllDay) != nullptr;
  if (options.schedulePlus && !untimed && hasEnd) {
    PsTime s, e;
    in.GetFieldTime(kFidDbStartTime, &s);
    in.GetFieldTime(kFidDbEndTime, &e);
    if (s.hour == 0 && s.minute == 0 && e.hour == 0 && e.minute == 1) untimed = setUntimed = true;
  }
  if (setUntimed) r->SetUnTimed(untimed);
  if (untimed || end < 0) end = start;
  r->SetStartTime(start);
  r->SetEndTime(end);

  const bool alarm = Flag(in, kFidDbAlarmOn);
  r->SetAlarmSet(alarm);
  int32_t minutes = 0, amount = 0, unit = 0;
  if (alarm && ReadAlarmAdvance(in, &minutes)) {
    AlarmAdvanceOfMinutes(minutes, &amount, &unit);
    r->SetAlarmAdvTime(amount);
    r->SetAlarmAdvUnit(unit);
  } else if (!alarm) {
    // No alarm, no advance: as the handheld's own record reads, so that the same event loaded
    // from either side is the same record (a slow sync compares it with its prior version).
    r->SetAlarmAdvTime(-1);
    r->SetAlarmAdvUnit(0);
  }

  LONG status = 0;
  RepeatBlock block;
  if (ReadBlock(in, &block)) {
    if ((status = RepeatBlockToTable(block, r))) return status;
    if (block.hasExceptions && file) ReadExceptionRecords(file, r, &status);
    if (in.m_dateFixes & kDateFixMultiDay)
      if (CPsField* f = in.FindField(kFidRepeatRule)) f->SetFlags(f->Flags() | kMultiDayRepeatFlag);
  } else if ((status = MakeMultiDayRepeat(in, in.m_dateFixes, r))) {
    return status;
  }
  r->SetNote(in.GetFieldText(kFidDbNote));
  return status;
}

Status TableToPsRecord(CDateBkRecord& r, const std::string* categoryName, CPsRecord* out) {
  if (!out) return Status(-1);
  std::string text;
  r.GetDescription(text);
  DWORD id = 0;
  r.GetRecordId(id);
  bool isPrivate = false, untimed = false, alarm = false;
  r.IsPrivate(isPrivate);
  r.IsUnTimed(untimed);
  r.IsAlarmSet(alarm);
  LONG start = 0, end = 0, repeatEnd = 0;
  r.GetStartTime(start);
  r.GetEndTime(end);
  const bool multiDay = IsMultiDayBanner(r, &repeatEnd);
  uint8_t idBytes[4];
  StoreLE32(idBytes, uint32_t(id));
  Status s = PutText(out, kFidDbDescription, text);
  if (!s) s = SetDateBookField(out, kFidKey, kFieldLong, idBytes, 4);
  if (!s && categoryName) s = PutText(out, kFidDbCategory, *categoryName);
  if (!s) s = PutByte(out, kFidDbPrivate, isPrivate);
  if (!s) s = PutByte(out, kFidDbAllDay, untimed);
  if (multiDay) out->m_dateFixes |= kDateFixMultiDay;
  if (!s) s = WriteDateTimeFields(out, kFidDbStartDate, kFidDbStartTime, start);
  const LONG shownEnd = multiDay ? repeatEnd + 86400 : untimed ? start + 86400 : end;
  if (!s) s = WriteDateTimeFields(out, kFidDbEndDate, kFidDbEndTime, shownEnd);
  if (!s) s = PutByte(out, kFidDbAlarmOn, alarm);
  if (!s && alarm) {
    int amount = 0, unit = 0;
    r.GetAlarmAdvTime(amount);
    r.GetAlarmAdvUnit(unit);
    s = WriteAlarmFromAdvance(out, amount, unit);
  }
  r.GetNote(text);
  if (!s) s = PutText(out, kFidDbNote, text);
  bool repeating = false;
  r.IsRepeatingEvt(repeating);
  if (!s && repeating && !multiDay) s = WriteRepeatBlock(out, r);
  return s;
}

std::string RecordDumpLine(CDateBkRecord& r, bool progress) {
  std::string text;
  r.GetDescription(text);
  LONG start = 0;
  r.GetStartTime(start);
  PsDate date;
  PsTime time;
  HandheldTimeToDesktop(&date, &time, start);
  char line[600];
  std::snprintf(line, sizeof line, "%s %d/%d/%d %02d:%02d", text.c_str(), date.month, date.day, date.year,
                time.hour, time.minute);
  std::string out = line;
  bool repeating = false;
  int exceptions = 0;
  r.IsRepeatingEvt(repeating);
  r.GetNumExceptions(exceptions);
  if (repeating) out += " - Rpt";
  if (exceptions) out += " - Exc";
  if (progress) return out;
  return out + RecordStatusText(r);
}

std::string RecordStatusText(CDateBkRecord& r) {
  int status = 0;
  r.GetStatus(status);
  DWORD id = 0;
  r.GetRecordId(id);
  return RecordStatusTraceText(status, id);
}

std::string RecordLogDescription(CDateBkRecord& r) {
  std::string text;
  r.GetDescription(text);
  LONG start = 0;
  r.GetStartTime(start);
  bool untimed = false;
  r.IsUnTimed(untimed);
  int32_t t = start;
  FixLongDate(&t);
  const crt::time32_t value = t;
  const struct tm* local = crt::localtime(&value);
  const struct tm parts = local ? *local : tm{};
  char line[200];
  std::snprintf(line, sizeof line, "       %.40s, %.1ld/%.1ld/%.4ld, ", text.c_str(), long(parts.tm_mon + 1),
                long(parts.tm_mday), long(parts.tm_year + 1900));
  std::string out = line;
  if (untimed) return out + "Untimed";
  // Noon and the afternoon are "pm".
  const int hour = parts.tm_hour > 12 ? parts.tm_hour - 12 : parts.tm_hour;
  std::snprintf(line, sizeof line, "%.1ld:%.2ld%s", long(hour), long(parts.tm_min),
                parts.tm_hour >= 12 ? "pm" : "am");
  return out + line;
}

int32_t IsOutsideDateRange(CDateBkRecord& r, const CPsMapFile& map) {
  if (map.OptionWord(kMapOptRangeLimited) != 1) return 0;
  LONG start = 0;
  r.GetStartTime(start);
  PsDate startDate;
  HandheldTimeToDesktop(&startDate, nullptr, start);
  CRepeateDayInfo* info = nullptr;
  r.GetRepeateInfo(info);
  if (!info) return Before(startDate, map.m_rangeStart) || Before(map.m_rangeEnd, startDate) ? 1 : 0;
  LONG end = maxDate;
  info->GetEndDate(end);
  PsDate endDate;
  HandheldTimeToDesktop(&endDate, nullptr, end);
  return Before(map.m_rangeEnd, startDate) || Before(endDate, map.m_rangeStart) ? 1 : 0;
}

bool IsRecordOutsideDateRange(const CPsRecord& r, const CPsMapFile& map) {
  if (map.OptionWord(kMapOptRangeLimited) != 1) return false;
  PsExceptionLink link;
  PsDate start;
  if (r.GetExceptionLink(&link) || !r.GetFieldDate(kFidDbStartDate, &start) || !IsValidDate(start))
    return false;
  RepeatBlock block;
  if (!ReadBlock(r, &block) || !RepeatsOnHandheld(block.kind))
    return Before(start, map.m_rangeStart) || Before(map.m_rangeEnd, start);
  // A series whose occurrences end before the range: its last occurrence's day (a count becomes
  // that day); no end is the handheld's last day.
  const RepeatDate end = FixedEndDate(block);
  const PsDate last = IsValidRepeatDate(end) ? ToPs(end) : kHandheldLastDate;
  return Before(map.m_rangeEnd, start) || Before(last, map.m_rangeStart);
}

namespace {

// The input records of output records: by handheld record id, by key (field 2), or by
// description and start date; the first record in file order wins. The key and text indexes are
// built at the first record the id does not find: when every record has its handheld id, as after
// a first HotSync, they are never needed.
class SourceIndex {
 public:
  explicit SourceIndex(CPsFile* input) : m_input(input) {}
  CPsRecord* Find(const CPsRecord& r) {
    if (CPsRecord* s = m_input->FindRecord(r.m_key)) return s;
    if (!m_indexed) {
      m_indexed = true;
      for (auto& record : m_input->Records()) {
        if (const CPsField* key = record->FindField(kFidIdentity); key && !IsPsFieldEmpty(*key))
          m_byKey.emplace(KeyOf(*key), record.get());
        if (std::string text = TextOf(*record); !text.empty())
          m_byText.emplace(std::move(text), record.get());
      }
    }
    if (const CPsField* key = r.FindField(kFidIdentity); key && !IsPsFieldEmpty(*key)) {
      auto it = m_byKey.find(KeyOf(*key));
      return it == m_byKey.end() ? nullptr : it->second;
    }
    const std::string text = TextOf(r);
    if (text.empty()) return nullptr;
    // Events alike in description and day (both versions of one kept twice): the one that holds
    // the most of what the handheld's record holds, or a series would take its twin's end.
    CPsRecord* best = nullptr;
    size_t bestAlike = 0;
    const auto [from, to] = m_byText.equal_range(text);
    for (auto it = from; it != to; ++it) {
      const size_t alike = PsFieldsAlike(r, *it->second);
      if (!best || alike > bestAlike) best = it->second, bestAlike = alike;
    }
    return best;
  }

 private:
  static std::string KeyOf(const CPsField& f) {
    return std::string(reinterpret_cast<const char*>(f.Data()), f.Data() ? f.Length() : 0);
  }
  static std::string TextOf(const CPsRecord& r) {
    PsDate start;
    if (!r.GetFieldDate(kFidDbStartDate, &start)) return {};
    return r.GetFieldText(kFidDbDescription) + '\0' + std::to_string(DayOf(start));
  }
  CPsFile* m_input;
  bool m_indexed = false;
  std::unordered_map<std::string, CPsRecord*> m_byKey;
  std::unordered_multimap<std::string, CPsRecord*> m_byText;
};

// An untimed start at any time but midnight goes to midnight; from noon on, of the next day.
void UntimedStartFix(PsDate* date, PsTime* time) {
  if (time->hour == 0 && time->minute == 0 && time->third == 0) return;
  if (time->hour >= 12) *date = AddDaysToDate(*date, 1);
  *time = TimeOf(0, 0);
}

void UntimedFix(CPsRecord* r) {
  if (r->m_dateFixes & kDateFixMultiDay) return;
  PsDate date;
  PsTime time;
  if (!r->GetFieldDate(kFidDbStartDate, &date) || !r->GetFieldTime(kFidDbStartTime, &time)) return;
  UntimedStartFix(&date, &time);
  PutDateField(r, kFidDbStartDate, date);
  PutTimeField(r, kFidDbStartTime, time);
  RepeatBlock block;
  if (ReadBlock(*r, &block)) {
    block.start = ToRepeat(date);
    WriteBlock(r, block);
  }
  PutDateField(r, kFidDbEndDate, AddDaysToDate(date, 1));
  PutTimeField(r, kFidDbEndTime, TimeOf(0, 0));
}

// A backup field of the source, else the field itself.
bool SourceDate(const CPsRecord& s, int16_t id, PsDate* date) {
  return s.GetFieldDate(int16_t(id + kPsFieldBackupOffset), date) || s.GetFieldDate(id, date);
}

void DurationFix(CPsRecord* r, const CPsRecord& s) {
  PsDate start, earlierStart, earlierEnd;
  if (!r->GetFieldDate(kFidDbStartDate, &start) || !SourceDate(s, kFidDbStartDate, &earlierStart) ||
      !SourceDate(s, kFidDbEndDate, &earlierEnd))
    return;
  PutDateField(r, kFidDbEndDate, AddDaysToDate(start, DayOf(earlierEnd) - DayOf(earlierStart)));
  PsTime endTime;
  if (r->FindField(kFidDbEndTime) && s.GetFieldTime(int16_t(kFidDbEndTime + kPsFieldBackupOffset), &endTime))
    PutTimeField(r, kFidDbEndTime, endTime);
}

void Fix1970(CPsRecord* r, const CPsRecord& s) {
  PsDate backupStart;
  if (!s.GetFieldDate(int16_t(kFidDbStartDate + kPsFieldBackupOffset), &backupStart) ||
      !Before(backupStart, kHandheldFirstDate))
    return;
  for (int16_t id : {kFidDbStartDate, kFidDbEndDate, kFidDbAlarmDate}) {
    PsDate date, backup;
    if (r->GetFieldDate(id, &date) && s.GetFieldDate(int16_t(id + kPsFieldBackupOffset), &backup)) {
      date.year = backup.year;
      r->SetFieldDate(id, date);
    }
  }
  RepeatBlock block, backup;
  const CPsField* backupField = s.FindField(int16_t(kFidRepeatRule + kPsFieldBackupOffset));
  uint8_t bytes[kPsRepeatBlockSize];
  if (!ReadBlock(*r, &block) || !backupField || !backupField->GetRepeatBlock(bytes) ||
      !DecodeRepeatBlock(bytes, sizeof bytes, &backup))
    return;
  block.start.year = backup.start.year;
  if (!IsValidRepeatDate(backup.end)) {
    block.end = RepeatDate{};
    block.limit = backup.limit;
  }
  WriteBlock(r, block);
}

// A series whose end the handheld may have cut: one that ends later on the desktop, or never, ends
// there on its last days (or, west of universal time, without end).
bool EndsWhereTheHandheldStops(const CPsRecord& r) {
  RepeatBlock block;
  return ReadBlock(r, &block) && RepeatsOnHandheld(block.kind) &&
         (!IsValidRepeatDate(block.end) || CompareDates(block.end, RepeatDate{2031, 12, 30}) >= 0);
}

// Two blocks repeat by the same pattern from the same start, whatever their ends (each side
// writes its marks in letters of its own).
bool SamePattern(const RepeatBlock& a, const RepeatBlock& b) {
  if (a.kind != b.kind || !(a.start == b.start) || RepeatInterval(a) != RepeatInterval(b)) return false;
  auto marks = [](const char* p, size_t n) {
    std::string m;
    for (size_t i = 0; i < n && p[i]; ++i) m.push_back(p[i] == '-' || p[i] == ':' ? '-' : 'X');
    return m;
  };
  switch (a.kind) {
    case kRepeatWeekly:
      return marks(a.weekDays.data(), 7) == marks(b.weekDays.data(), 7);
    case kRepeatMonthlyDate:
      return marks(a.monthDays.data(), 31) == marks(b.monthDays.data(), 31);
    case kRepeatMonthlyGrid:
      return marks(a.grid.data(), 40) == marks(b.grid.data(), 40);
    case kRepeatYearlyDate:
      return a.month == b.month && a.dayOfMonth == b.dayOfMonth;
    case kRepeatYearlyWeekDay:
      return a.month == b.month && a.weekBit == b.weekBit && a.weekDay == b.weekDay;
    default:
      return true;
  }
}

// The source's end after the handheld's dates (a date, or a count that runs out there), or its
// lack of one, comes back; true when it did.
bool KeepEndBeyondHandheld(CPsRecord* r, const CPsRecord& s) {
  RepeatBlock block, source;
  if (!ReadBlock(*r, &block) || !ReadBlock(s, &source) || !RepeatsOnHandheld(source.kind)) return false;
  const bool never = !IsValidRepeatDate(source.end) && source.limit == 0;
  const RepeatDate last = FixedEndDate(source);
  const bool later = IsValidRepeatDate(last) && Before(kHandheldLastDate, ToPs(last));
  if (!never && !later) return false;
  RepeatDate end = source.end;
  uint16_t limit = source.limit;
  if (limit && !IsValidRepeatDate(end) && !SamePattern(block, source)) {
    // A count counts the source's pattern: a series the handheld gave another ends on its last day.
    end = last;
    limit = 0;
  }
  if (block.end == end && block.limit == limit) return false;
  block.end = end;
  block.limit = limit;
  WriteBlock(r, block);
  return true;
}

// A reminder the handheld could not hold (it rings before the handheld's first day) went to the
// handheld without its alarm: a record that comes back without one, at a time where the store's
// lead still rings before that day, takes the store's reminder back at that lead.
bool GiveStoreReminderBack(CPsRecord* r, const CPsRecord& s) {
  PsDate sourceStart, sourceAlarm, start, alarm;
  PsTime sourceStartTime, sourceAlarmTime, startTime, alarmTime;
  if (r->GetFieldByte(kFidDbAlarmOn) != 0 || !s.FindField(BackupOf(kFidDbAlarmOn)) ||
      s.GetFieldByte(BackupOf(kFidDbAlarmOn)) == 0)
    return false;
  if (!SourceDate(s, kFidDbStartDate, &sourceStart) ||
      !(s.GetFieldTime(BackupOf(kFidDbStartTime), &sourceStartTime) ||
        s.GetFieldTime(kFidDbStartTime, &sourceStartTime)) ||
      !s.GetFieldDate(BackupOf(kFidDbAlarmDate), &sourceAlarm) ||
      !s.GetFieldTime(BackupOf(kFidDbAlarmTime), &sourceAlarmTime) ||
      !r->GetFieldDate(kFidDbStartDate, &start) || !r->GetFieldTime(kFidDbStartTime, &startTime))
    return false;
  const int32_t lead = MinutesBetween(sourceAlarm, sourceAlarmTime, sourceStart, sourceStartTime);
  AddMinutesToDateTime(start, startTime, -lead, &alarm, &alarmTime);
  if (IsInHandheldRange(alarm)) return false;
  PutByte(r, kFidDbAlarmOn, 1);
  PutDateField(r, kFidDbAlarmDate, alarm);
  PutTimeField(r, kFidDbAlarmTime, alarmTime);
  return true;
}

}  // namespace

Status CorrectDateExceptions(CPsFile* output, CPsFile* input) {
  if (!output || !input) return Status(0);
  TraceEvent("CorrectDateExceptions", kTraceStarting, 3);
  SourceIndex sources(input);
  Status status = 0;
  for (auto& record : output->Records()) {
    if ((status = CheckHandheldComm(kRecordsSource, kLineCorrect))) break;
    CPsRecord* r = record.get();
    PsDate start;
    PsTime endTime;
    const bool endsAt2359 =
        r->GetFieldTime(kFidDbEndTime, &endTime) && endTime.hour == 23 && endTime.minute == 59;
    const bool in1970 =
        r->GetFieldDate(kFidDbStartDate, &start) && start.year == 1970 && (r->m_flags & kRecRepeating);
    const bool untimed = Flag(*r, kFidDbAllDay);
    const bool lastDays = EndsWhereTheHandheldStops(*r);
    const bool dates = endsAt2359 || in1970 || untimed || lastDays;
    const bool noAlarm = r->GetFieldByte(kFidDbAlarmOn) == 0;
    if (!dates && !noAlarm) continue;
    CPsRecord* s = sources.Find(*r);
    bool changed = false;
    if (s && noAlarm && GiveStoreReminderBack(r, *s)) changed = true;
    if (!dates) {
      if (changed) TraceRecord(*r, 1);
      continue;
    }
    if (!s) {
      if (untimed) UntimedFix(r), changed = true;
    } else {
      // Only a record that is still untimed, or ends as the handheld cut it, takes the source's
      // untimed day back: one the handheld made timed, met here for its series end, its end at
      // 23:59 or its 1970 start alone, keeps the handheld's times.
      const bool madeTimed = r->FindField(kFidDbAllDay) && !untimed;
      if ((s->m_dateFixes & 1) && (untimed || ((endsAt2359 || in1970) && !madeTimed)))
        UntimedFix(r), changed = true;
      if (in1970) Fix1970(r, *s), changed = true;
      // (An all-day day the handheld made timed ends where the handheld ends it.)
      if (endsAt2359 && !((s->m_dateFixes & 1) && madeTimed)) DurationFix(r, *s), changed = true;
      if (s->m_dateFixes & kDateFixMultiDay) changed = true;
      if (lastDays && KeepEndBeyondHandheld(r, *s)) changed = true;
    }
    if (changed) TraceRecord(*r, 1);
  }
  TraceEvent("CorrectDateExceptions", kTraceEnd, 3);
  return status;
}

Status RestoreDateExceptions(CPsFile* input) {
  if (!input) return Status(0);
  TraceEvent("RestoreDateExceptions", kTraceStarting, 3);
  Status status = 0;
  for (auto& record : input->Records()) {
    if ((status = CheckHandheldComm(kRecordsSource, kLineRestore))) break;
    // The store's reminder the handheld could not hold is the item's as it is: a value the
    // handheld holds only in part (0x100), which the compare keeps and an overwrite names.
    if (record->FindField(BackupOf(kFidDbAlarmOn))) {
      for (int16_t id : kAlarmFields) record->RestoreFieldBackup(id);
      if (CPsField* on = record->FindField(kFidDbAlarmOn)) on->SetFlags(on->Flags() | 0x100);
    }
    if (!record->m_dateFixes) continue;
    for (int16_t id : kDateFields) record->RestoreFieldBackup(id);
    TraceRecord(*record, 1);
  }
  TraceEvent("RestoreDateExceptions", kTraceEnd, 3);
  return status;
}

}  // namespace qm
