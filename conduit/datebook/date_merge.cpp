#include "conduit/datebook/date_merge.h"

#include <algorithm>
#include <map>
#include <vector>

#include "conduit/datebook/date_converter.h"
#include "conduit/datebook/date_tables.h"
#include "conduit/engine/base_monitor.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/record_layer.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/map_file.h"
#include "foundation/text_utils.h"

namespace qm {

namespace {

std::string Description(const CDateBkRecord& r) {
  std::string v;
  r.GetDescription(v);
  return v;
}
std::string Note(const CDateBkRecord& r) {
  std::string v;
  r.GetNote(v);
  return v;
}
LONG Start(const CDateBkRecord& r) {
  LONG v = 0;
  r.GetStartTime(v);
  return v;
}
LONG End(const CDateBkRecord& r) {
  LONG v = 0;
  r.GetEndTime(v);
  return v;
}
bool Untimed(const CDateBkRecord& r) {
  bool v = false;
  r.IsUnTimed(v);
  return v;
}
bool AlarmOn(const CDateBkRecord& r) {
  bool v = false;
  r.IsAlarmSet(v);
  return v;
}
std::pair<int, int> Advance(const CDateBkRecord& r) {
  int amount = 0, unit = 0;
  r.GetAlarmAdvTime(amount);
  r.GetAlarmAdvUnit(unit);
  return {amount, unit};
}
int ExceptionCount(const CDateBkRecord& r) {
  int n = 0;
  r.GetNumExceptions(n);
  return n;
}
std::vector<LONG> Exceptions(CDateBkRecord& r) {
  std::vector<LONG> dates;
  LONG date = 0;
  for (LONG s = r.FindFirstException(date); s == 0; s = r.FindNextException(date)) dates.push_back(date);
  std::sort(dates.begin(), dates.end());
  return dates;
}
// A handheld time's local date as one number (year, month, day).
long DateKey(LONG t) {
  struct tm x {};
  if (!CKrRecordConverter::HandheldTimeToLocal(t, &x)) return t;
  return (x.tm_year + 1900L) * 10000 + (x.tm_mon + 1) * 100 + x.tm_mday;
}

// What two repeats are compared by. The day index is not among them: a daily, weekly, by-date or
// yearly repeat does not use it, and each side fills it in its own way (the store from its pattern,
// the handheld from the start's week day), while the start, which fixes the week day, is compared
// on its own.
struct RepeatSummary {
  int brand = 0, interval = 0, firstDayOfWeek = 0, weekNum = 0, dayNumber = 0, monthIndex = 0;
  BYTE weekDays = 0;
  LONG end = -1;
};

bool SummaryOf(CDateBkRecord& r, RepeatSummary* s) {
  CRepeateDayInfo* info = nullptr;
  r.GetRepeateInfo(info);
  if (!info) return false;
  s->brand = info->GetMyBrand();
  info->GetInterval(s->interval);
  info->GetEndDate(s->end);
  info->GetFirstDayOfWeek(s->firstDayOfWeek);
  switch (s->brand) {
    case kRepWeekly:
      static_cast<CWeekly*>(info)->GetWeekDays(s->weekDays);
      break;
    case kRepMonthlyByDay:
      static_cast<CDayOfMonth*>(info)->GetWeekNum(s->weekNum);
      break;
    case kRepMonthlyByDate:
      static_cast<CDateOfMonth*>(info)->GetDayNumber(s->dayNumber);
      break;
    case kRepYearlyByDate:
      static_cast<CDateOfYear*>(info)->GetMonthIndex(s->monthIndex);
      static_cast<CDateOfYear*>(info)->GetDayNumber(s->dayNumber);
      break;
    default:
      break;
  }
  return true;
}

// A repeat's last day; 0 for none. The handheld's "no end" lands on one of the last three days of
// its range, east or west of universal time, and an end the store gives there means none too.
long EndDay(LONG end) {
  if (end == -1 || end == maxDate) return 0;
  const long day = DateKey(end);
  return day == 20311230 || day == 20311231 || day == 20320101 ? 0 : day;
}

// Two repeats alike, their exceptions aside. An end counts as the same on the same day: the store
// ends a series at the start of its last day, the handheld at any time of it.
bool RepeatsAlike(CDateBkRecord& a, CDateBkRecord& b) {
  RepeatSummary x, y;
  const bool ax = SummaryOf(a, &x), by = SummaryOf(b, &y);
  if (!ax || !by) return !ax && !by;
  const bool sameEnd = x.end == y.end || EndDay(x.end) == EndDay(y.end);
  return x.brand == y.brand && x.interval == y.interval && sameEnd && x.firstDayOfWeek == y.firstDayOfWeek &&
         x.weekDays == y.weekDays && x.weekNum == y.weekNum && x.dayNumber == y.dayNumber &&
         x.monthIndex == y.monthIndex;
}

}  // namespace

bool SameRepeat(CDateBkRecord& a, CDateBkRecord& b) {
  return RepeatsAlike(a, b) && ExceptionCount(a) == ExceptionCount(b);
}

bool SameDateRecord(CDateBkRecord& a, CDateBkRecord& b) {
  if (!a.CBaseRecord::Equals(b) || !SameRepeat(a, b)) return false;
  if (Description(a) != Description(b) || !SameTextWhateverLineEnds(Note(a), Note(b), false) ||
      Start(a) != Start(b) || End(a) != End(b) || Untimed(a) != Untimed(b) || AlarmOn(a) != AlarmOn(b) ||
      LeadMinutes(a) != LeadMinutes(b))
    return false;
  std::vector<long> x, y;
  for (LONG t : Exceptions(a)) x.push_back(DateKey(t));
  for (LONG t : Exceptions(b)) y.push_back(DateKey(t));
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

namespace {

// The local wall-clock time of a handheld time as one number (negative: the seconds themselves,
// when the time cannot be broken down); equal numbers are equal starts.
int64_t StartKey(LONG t) {
  struct tm x {};
  if (!CKrRecordConverter::HandheldTimeToLocal(t, &x)) return -int64_t(t) - 1;
  return ((((int64_t(x.tm_year + 1900) * 100 + x.tm_mon + 1) * 100 + x.tm_mday) * 100 + x.tm_hour) * 100 +
          x.tm_min) *
             100 +
         x.tm_sec;
}

// Records that can pair share their start.
std::string StartKeyOf(const CBaseRecord& r) {
  return std::to_string(StartKey(Start(static_cast<const CDateBkRecord&>(r))));
}

}  // namespace

bool FindDateRecordByContent(CDateBkRecord& h, CDateBkRecord*& out, CBaseTable& table) {
  out = nullptr;
  const bool privateHandled = CompareRules().privateHandled;
  if (privateHandled && RecordPrivateOf(h)) return false;
  const DWORD id = RecordIdOf(h);
  if (auto* d = static_cast<CDateBkRecord*>(FindRecordById(&table, id));
      d && !(privateHandled && RecordPrivateOf(*d))) {
    out = d;
    return true;
  }
  // Only rows without an id can be the handheld record's; those with its start are looked at in
  // table order.
  CBaseRecord* found = FindNewRecordByContent(&table, StartKeyOf(h), StartKeyOf, [&](CBaseRecord& r) {
    auto& d = static_cast<CDateBkRecord&>(r);
    if (privateHandled && RecordPrivateOf(d)) return false;
    if (IsFieldMapped(kFidDbDescription) && !CompareDescriptions(Description(h), Description(d)))
      return false;
    if (End(h) != End(d)) return false;
    if (IsFieldMapped(kFidDbAllDay) && Untimed(h) != Untimed(d)) return false;
    if (IsFieldMapped(kFidDbPrivate) && RecordPrivateOf(h) != RecordPrivateOf(d)) return false;
    if (IsFieldMapped(kFidDbNote) && CompareNotes(LineEndsAsLf(Note(h)), LineEndsAsLf(Note(d))) != 0)
      return false;
    return SameRepeat(h, d);
  });
  if (!found) return false;
  found->SetRecordId(id);
  IndexRecordId(&table, found);
  out = static_cast<CDateBkRecord*>(found);
  return true;
}

namespace {
// The exception dates by date, each date once.
std::vector<std::pair<long, LONG>> ExceptionDates(CDateBkRecord& r) {
  std::vector<std::pair<long, LONG>> out;
  for (LONG t : Exceptions(r)) out.emplace_back(DateKey(t), t);
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Whether a side moved the series in time since the last HotSync: another start, end or untimed flag.
bool SeriesMoved(CDateBkRecord& r, CDateBkRecord& prior) {
  return Start(r) != Start(prior) || End(r) != End(prior) || Untimed(r) != Untimed(prior);
}

// The skipped days of a series as both sides end with them, against the last HotSync's: a day
// either side skipped since stays skipped and a day either side gave back stays given back,
// whatever else either side did to the series (a new end or pattern, a changed field), so that no
// side's exception is lost to the other's edit. A series one side alone moved in time takes that
// side's days: its move was made on the days it had. Each day once, with the time of the side that
// holds it (the handheld's first).
std::vector<LONG> MergedExceptionDays(CDateBkRecord& h, CDateBkRecord& d, CDateBkRecord& prior) {
  const bool hMoved = SeriesMoved(h, prior), dMoved = SeriesMoved(d, prior);
  if (hMoved != dMoved) return Exceptions(hMoved ? h : d);
  std::map<long, LONG> days;
  for (CDateBkRecord* r : {&d, &h})
    for (const auto& [day, t] : ExceptionDates(*r)) days[day] = t;
  const auto hx = ExceptionDates(h), dx = ExceptionDates(d);
  auto holds = [](const std::vector<std::pair<long, LONG>>& list, long day) {
    return std::any_of(list.begin(), list.end(), [day](const auto& x) { return x.first == day; });
  };
  for (const auto& [day, t] : ExceptionDates(prior))
    if (!holds(hx, day) || !holds(dx, day)) days.erase(day);
  std::vector<LONG> out;
  for (const auto& [day, t] : days) out.push_back(t);
  return out;
}

bool SameDays(CDateBkRecord& r, const std::vector<LONG>& list) {
  const auto have = ExceptionDates(r);
  if (have.size() != list.size()) return false;
  for (size_t i = 0; i < list.size(); ++i)
    if (have[i].first != DateKey(list[i])) return false;
  return true;
}

// Days after the last day of `series`' repeat skip nothing: the merge keeps none of them (the
// store drops a deleted occurrence past its series' end, so the sides would differ for good).
void DropDaysPastEnd(CDateBkRecord& series, std::vector<LONG>* days) {
  CRepeateDayInfo* info = nullptr;
  series.GetRepeateInfo(info);
  if (!info) return;
  LONG end = maxDate;
  info->GetEndDate(end);
  const long last = EndDay(end);
  if (!last) return;
  days->erase(std::remove_if(days->begin(), days->end(), [last](LONG t) { return DateKey(t) > last; }),
              days->end());
}

std::vector<long> DayKeys(CDateBkRecord& r) {
  std::vector<long> out;
  for (const auto& [day, t] : ExceptionDates(r)) out.push_back(day);
  return out;
}

std::vector<long> DayKeys(const std::vector<LONG>& list) {
  std::vector<long> out;
  for (LONG t : list) out.push_back(DateKey(t));
  return out;
}

void SetExceptions(CDateBkRecord& r, const std::vector<LONG>& list) {
  for (LONG date : Exceptions(r)) r.RemoveException(date);
  for (LONG date : list) r.AddException(date);
}
}  // namespace

bool MergeExceptionLists(CDateBkRecord& h, CDateBkRecord& d, bool apply) {
  if (!ExceptionCount(h) || !ExceptionCount(d)) return false;
  const auto a = ExceptionDates(h), b = ExceptionDates(d);
  const bool same =
      a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                         [](const auto& x, const auto& y) { return x.first == y.first; });
  if (same) return false;
  if (apply) {
    // The union in date order; a date on both sides is taken once.
    std::vector<LONG> both;
    size_t i = 0, k = 0;
    while (i < a.size() || k < b.size()) {
      if (k == b.size() || (i < a.size() && a[i].first < b[k].first)) {
        both.push_back(a[i++].second);
      } else if (i == a.size() || b[k].first < a[i].first) {
        both.push_back(b[k++].second);
      } else {
        both.push_back(a[i].second);
        ++i;
        ++k;
      }
    }
    for (CDateBkRecord* r : {&h, &d}) {
      for (LONG date : Exceptions(*r)) r->RemoveException(date);
      for (LONG date : both) r->AddException(date);
    }
  }
  return true;
}

void CopyRepeat(CDateBkRecord& target, CDateBkRecord& source) {
  target.StopRepeatingEvt();
  CRepeateDayInfo* info = nullptr;
  source.GetRepeateInfo(info);
  if (!info) return;
  target.SetRepeateInfo(*info);
  for (LONG date : Exceptions(source)) target.AddException(date);
}

void CopyDateRecord(CDateBkRecord& target, CDateBkRecord& source) {
  target.SetDescription(Description(source));
  target.SetStartTime(Start(source));
  target.SetEndTime(End(source));
  const auto [amount, unit] = Advance(source);
  target.SetAlarmAdvTime(amount);
  target.SetAlarmAdvUnit(unit);
  target.SetAlarmSet(AlarmOn(source));
  target.SetUnTimed(Untimed(source));
  target.SetPrivate(RecordPrivateOf(source));
  target.SetNote(Note(source));
  CopyRepeat(target, source);
}

namespace {

const CDateBkRecord& Rec(const CBaseRecord& r) { return static_cast<const CDateBkRecord&>(r); }
CDateBkRecord& Rec(CBaseRecord& r) { return static_cast<CDateBkRecord&>(r); }

void CopyAlarm(CDateBkRecord& target, const CDateBkRecord& source) {
  const auto [amount, unit] = Advance(source);
  target.SetAlarmSet(AlarmOn(source));
  target.SetAlarmAdvUnit(unit);
  target.SetAlarmAdvTime(amount);
}

bool AlarmRuleApplies(const CBaseRecord&, const CBaseRecord&) {
  return CompareRules().syncMethod != kSyncResyncOnce;
}

// The Date Book's field groups before the alarm, and after it.
const MergeFieldRow kFieldsBeforeAlarm[] = {
    {kFidDbDescription, 0, FieldCompare::kDescription, 0,
     [](const CBaseRecord& r) { return Description(Rec(r)); }, nullptr,
     [](CBaseRecord& t, const CBaseRecord& s) { Rec(t).SetDescription(Description(Rec(s))); }, nullptr},
    {kFidDbStartDate, kFidDbStartTime, FieldCompare::kExact, 0, nullptr,
     [](const CBaseRecord& r) { return int64_t(Start(Rec(r))); },
     [](CBaseRecord& t, const CBaseRecord& s) { Rec(t).SetStartTime(Start(Rec(s))); }, nullptr},
    {kFidDbEndDate, kFidDbEndTime, FieldCompare::kExact, 0, nullptr,
     [](const CBaseRecord& r) { return int64_t(End(Rec(r))); },
     [](CBaseRecord& t, const CBaseRecord& s) { Rec(t).SetEndTime(End(Rec(s))); }, nullptr},
    {kFidDbAllDay, 0, FieldCompare::kExact, 0, nullptr,
     [](const CBaseRecord& r) { return int64_t(Untimed(Rec(r))); },
     [](CBaseRecord& t, const CBaseRecord& s) { Rec(t).SetUnTimed(Untimed(Rec(s))); }, nullptr},
    // An alarm switched on takes its lead time with it: the lead a record holds while its alarm is
    // off means nothing, and would otherwise meet the other side's lead as a change of its own.
    {kFidDbAlarmOn, 0, FieldCompare::kExact, 0, nullptr,
     [](const CBaseRecord& r) { return int64_t(AlarmOn(Rec(r))); },
     [](CBaseRecord& t, const CBaseRecord& s) {
       if (AlarmOn(Rec(s)))
         CopyAlarm(Rec(t), Rec(s));
       else
         Rec(t).SetAlarmSet(false);
     },
     AlarmRuleApplies},
    // Advance time and unit move together, and only between two records with the alarm set. A
    // side that switched the alarm on set its lead with it, though the store keeps the lead an
    // alarm switched off had, unchanged.
    {kFidDbAlarmDate, kFidDbAlarmTime, FieldCompare::kExact, 1, nullptr,
     [](const CBaseRecord& r) { return int64_t(LeadMinutes(Rec(r))); },
     [](CBaseRecord& t, const CBaseRecord& s) {
       const auto [amount, unit] = Advance(Rec(s));
       Rec(t).SetAlarmAdvTime(amount);
       Rec(t).SetAlarmAdvUnit(unit);
     },
     [](const CBaseRecord& h, const CBaseRecord& d) {
       return AlarmRuleApplies(h, d) && AlarmOn(Rec(h)) && AlarmOn(Rec(d));
     },
     [](const CBaseRecord& side, const CBaseRecord& p, bool desktop) {
       if (!AlarmOn(Rec(side)) || AlarmOn(Rec(p))) return false;
       const CompareRuleState& rules = CompareRules();
       return !desktop || IsDesktopFieldChanged(rules.desktop, kFidDbAlarmOn, rules.syncMethod);
     }},
};
const MergeFieldRow kFieldsAfterAlarm[] = {
    {kFidDbPrivate, 0, FieldCompare::kExact, 0, nullptr,
     [](const CBaseRecord& r) { return int64_t(RecordPrivateOf(r)); },
     [](CBaseRecord& t, const CBaseRecord& s) { t.SetPrivate(RecordPrivateOf(s)); }, nullptr},
    {kFidDbNote, 0, FieldCompare::kTrailingBlanks, 0, [](const CBaseRecord& r) { return Note(Rec(r)); },
     nullptr, [](CBaseRecord& t, const CBaseRecord& s) { Rec(t).SetNote(Note(Rec(s))); }, nullptr},
    // The category, only where categories travel: otherwise each side keeps its own.
    {kFidDbCategory, 0, FieldCompare::kExact, 0, nullptr,
     [](const CBaseRecord& r) { return int64_t(RecordCategoryOf(r)); },
     [](CBaseRecord& t, const CBaseRecord& s) { t.SetCategoryId(RecordCategoryOf(s)); },
     [](const CBaseRecord&, const CBaseRecord&) {
       return CurrentRecordLayerOptions().categoryOption != 0 && IsFieldMapped(kFidDbCategory);
     },
     nullptr, true},
};

}  // namespace

int32_t MergeAlarmByLeadTime(CDateBkRecord& h, CDateBkRecord& d, bool apply) {
  const long a = LeadMinutes(h), b = LeadMinutes(d);
  if (a == b) return 0;
  const int32_t rule = CompareRules().conflictRule;
  const int32_t winner = rule == kConflictUseDesktop ? 1 : rule == kConflictUseHandheld ? 2 : b > a ? 1 : 2;
  if (apply) {
    if (winner == 1)
      CopyAlarm(h, d);
    else
      CopyAlarm(d, h);
  }
  return winner;
}

int32_t MergeDateFields(CDateBkRecord& h, CDateBkRecord& d, CDateBkRecord* p, bool apply) {
  const CompareRuleState& rules = CompareRules();
  MergeCounts counts;
  CDateBkRecord empty, scratch, held;
  // An alarm of the last HotSync that the handheld could not ring was never on the handheld: the
  // handheld's record without it has not switched it off.
  if (p && AlarmRingsBeforeHandheld(*p)) {
    held = *p;
    held.SetAlarmSet(false);
    p = &held;
  }
  // Nor has the handheld switched off a reminder the store's item kept all along (the store
  // did not switch it) that went to the handheld without it: the handheld's record takes it,
  // and holds it where it now can.
  if (apply && p && !AlarmOn(h) && !AlarmOn(*p) && AlarmOn(d) && rules.desktop &&
      !IsDesktopFieldChanged(rules.desktop, kFidDbAlarmOn, rules.syncMethod))
    CopyAlarm(h, d);
  CDateBkRecord& prior = p ? *p : empty;
  // Decided on the records as they came, before any field group writes into them.
  std::vector<LONG> merged;
  std::vector<long> hDays, dDays;
  if (p) {
    merged = MergedExceptionDays(h, d, *p);
    hDays = DayKeys(h);
    dDays = DayKeys(d);
  }
  MergeFieldTable(kFieldsBeforeAlarm, h, d, prior, apply, counts, &scratch);
  if (rules.syncMethod == kSyncResyncOnce) {
    const int32_t winner = MergeAlarmByLeadTime(h, d, apply);
    if (winner == 1) ++counts.toHandheld;
    if (winner == 2) ++counts.toDesktop;
  }
  MergeFieldTable(kFieldsAfterAlarm, h, d, prior, apply, counts, &scratch);
  // The repeat, as the other field groups: a side changed it when it no longer repeats as at the
  // last HotSync (the desktop's field state must say so too), and a change on one side alone goes
  // to the other whatever the conflict rule.
  bool toH = false, toD = false;
  if (!RepeatsAlike(h, d)) {
    const bool hh = !RepeatsAlike(h, prior);
    const bool pc =
        IsDesktopFieldChanged(rules.desktop, kFidRepeatRule, rules.syncMethod) && !RepeatsAlike(d, prior);
    MergeFieldStep(hh, pc, rules.conflictRule, counts, &toH, &toD);
    // Under a conflict nothing is written: both versions are kept.
    if (apply && toH != toD) {
      if (toH)
        CopyRepeat(h, d);
      else
        CopyRepeat(d, h);
    }
  }
  if (!counts.conflicts && p) {
    // The repeat both sides keep: the desktop's where it goes to the handheld alone.
    DropDaysPastEnd(toH && !toD ? d : h, &merged);
    const bool exceptionsToH = DayKeys(merged) != hDays, exceptionsToD = DayKeys(merged) != dDays;
    // Written after the repeat, which brings the exceptions of the side it comes from.
    if (apply) {
      if (!SameDays(h, merged)) SetExceptions(h, merged);
      if (!SameDays(d, merged)) SetExceptions(d, merged);
    }
    counts.toHandheld += exceptionsToH;
    counts.toDesktop += exceptionsToD;
  } else if (!counts.conflicts && MergeExceptionLists(h, d, apply)) {
    ++counts.toHandheld;
    ++counts.toDesktop;
  }
  return counts.Result();
}

void KeepUnmappedFields(CDateBkRecord& h, CDateBkRecord& d) {
  const int status = RecordStatusOf(d);
  CPsMapFile* map = Session().fieldMap.get();
  const bool keepAlarms = map && map->OptionWord(kMapOptKeepAlarms);
  if (!IsFieldMapped(kFidDbDescription) && Description(d).empty()) d.SetDescription(Description(h));
  if (!IsFieldMapped(kFidDbAllDay)) d.SetUnTimed(Untimed(h));
  if (!IsFieldMapped(kFidDbPrivate)) d.SetPrivate(RecordPrivateOf(h));
  if (!IsFieldMapped(kFidDbAlarmOn) || keepAlarms) d.SetAlarmSet(AlarmOn(h));
  if (!IsFieldMapped(kFidDbAlarmDate) || !IsFieldMapped(kFidDbAlarmTime) || keepAlarms) {
    const auto [amount, unit] = Advance(h);
    d.SetAlarmAdvTime(amount);
    d.SetAlarmAdvUnit(unit);
  }
  if (!IsFieldMapped(kFidDbNote) && Note(d).empty()) d.SetNote(Note(h));
  d.SetStatus(status);
}

void ApplyAlarmOnlyRule(CDateBkRecord& h, CDateBkRecord& d) {
  const CPsRecord* desktop = CompareRules().desktop;
  if (!desktop || RecordStatusOf(h) != kRecStatusDelete || RecordStatusOf(d) != kRecStatusUpdate) return;
  // The store's bookkeeping changes nothing of the event: the item's stamp, and what the store
  // attaches to an item it first wrote for the handheld (its access and folder fields, and the
  // repeat block of an event that does not repeat), which the first unload of that item after a
  // change on the desktop shows as added; so does the handheld's id of a record the desktop's
  // overwrite of the handheld wrote anew.
  constexpr uint16_t kFieldAdded = 1;  // the compare's change state of a field it added
  CRepeateDayInfo* repeat = nullptr;
  d.GetRepeateInfo(repeat);
  auto bookkeeping = [&](const CPsField& f) {
    if (f.Id() == kFidStamp) return true;
    if (f.ChangeState() != kFieldAdded) return false;
    switch (f.Id()) {
      case kFidAccess:
      case kFidKey:
      case kFidFolderType:
      case kFidFolderName:
      case kFidFolderId:
        return true;
      case kFidRepeatRule:
        return !repeat;
      default:
        return false;
    }
  };
  bool alarmOff = false;
  for (const auto& f : desktop->Fields()) {
    if (!f->ChangeState() || bookkeeping(*f)) continue;
    if (f->Id() != kFidDbAlarmOn) return;
    alarmOff = !AlarmOn(d);
  }
  if (alarmOff) d.SetStatus(kRecStatusNone);
}

void KeepAlarmBeforeHandheld(CBaseRecord& copied, const CBaseRecord& before) {
  if (!AlarmOn(Rec(copied)) && AlarmRingsBeforeHandheld(Rec(before))) CopyAlarm(Rec(copied), Rec(before));
}

void TrimDateNote(CDateBkRecord& r) {
  std::string note = Note(r);
  if (TrimTrailingLineBreaks(&note, 0)) r.SetNote(note);
}

const RecordOps& DateRecordOps() {
  LinkCompareRuleStrings();
  static const RecordOps ops = [] {
    RecordOps o;
    o.copyRecord = [](CBaseRecord& t, const CBaseRecord& s) {
      CopyDateRecord(Rec(t), const_cast<CDateBkRecord&>(Rec(s)));
    };
    o.logTitle = [](const CBaseRecord& r) { LogRecordTitle(Rec(r)); };
    o.logChanges = [](const CBaseRecord& a, const CBaseRecord& b) {
      LogRecordChanges(const_cast<CDateBkRecord&>(Rec(a)), const_cast<CDateBkRecord&>(Rec(b)));
    };
    o.logValues = [](const CBaseRecord& r) { LogRecordDump(const_cast<CDateBkRecord&>(Rec(r))); };
    o.matchNew = [](CBaseRecord& h, CBaseRecord*& out, CBaseTable& table) {
      CDateBkRecord* d = nullptr;
      const bool found = FindDateRecordByContent(Rec(h), d, table);
      out = d;
      return found;
    };
    o.mergeFields = [](CBaseRecord& h, CBaseRecord& d, CBaseRecord* p, bool apply) {
      return MergeDateFields(Rec(h), Rec(d), p ? &Rec(*p) : nullptr, apply);
    };
    o.keepUnmapped = [](CBaseRecord& h, CBaseRecord& d) { KeepUnmappedFields(Rec(h), Rec(d)); };
    o.trimNote = [](CBaseRecord& h) { TrimDateNote(Rec(h)); };
    o.deletedAgainstChanged = [](CBaseRecord& h, CBaseRecord& d) { ApplyAlarmOnlyRule(Rec(h), Rec(d)); };
    return o;
  }();
  return ops;
}

namespace {

bool Repeats(const CDateBkRecord& r) {
  bool repeating = false;
  r.IsRepeatingEvt(repeating);
  return repeating;
}

// The same occurrence changed on both sides: the handheld skipped a day of a series and made an
// event of its own of it, with the series' description, while the desktop changed that occurrence
// (a new event on the desktop side, whatever its title now, and the series skips the day there
// too). One conflict, settled
// by the rule: under rule 2 the handheld's event goes, under rule 3 the desktop's changed
// occurrence (its series then loses that day on the desktop); any other rule keeps both.
int32_t SettleOccurrenceChangedOnBothSides(CDateBkRecord& h, CBaseTable& local, CBaseTable* prior) {
  const int32_t rule = CompareRules().conflictRule;
  const int hs = RecordStatusOf(h);
  const DWORD id = RecordIdOf(h);
  CBaseRecord* known = nullptr;
  if ((rule != kConflictUseDesktop && rule != kConflictUseHandheld) ||
      (hs != kRecStatusUpdate && hs != kRecStatusAdd) || !id || Repeats(h) ||
      FindTableRecordById(id, known, &local) || (prior && FindTableRecordById(id, known, prior)))
    return 0;
  const std::string description = Description(h);
  const long day = DateKey(Start(h));
  const auto& seriesOf = DateState().seriesOfOccurrence;
  CDateBkRecord* occurrence = nullptr;
  for (LONG i = 0; i < local.GetRecordCount() && !occurrence; ++i) {
    auto& r = static_cast<CDateBkRecord&>(*local.GetRecord(i));
    const auto series = seriesOf.find(&r);
    if (series == seriesOf.end() || RecordStatusOf(r) != kRecStatusAdd || RecordIdOf(r) ||
        DateKey(Start(r)) != day || Description(*series->second) != description)
      continue;
    for (LONG t : Exceptions(*series->second))
      if (DateKey(t) == day) occurrence = &r;
  }
  if (!occurrence) return 0;
  if (rule == kConflictUseHandheld) {
    // Never sent, the desktop's occurrence leaves the table, and nothing claims it in the store.
    occurrence->SetStatus(kRecStatusDelete);
    return 0;
  }
  // The handheld's event is deleted there, as a table record of its id that goes.
  CBaseRecord* gone = nullptr;
  if (local.AppendCopy(h, &gone) || !gone) return 0;
  gone->SetRecordId(id);
  return kRecFlagDeleted;
}

}  // namespace

int32_t DateProcessRecord(CDateBkRecord& h, CBaseTable* local, CBaseTable* prior) {
  const int32_t result = ExamineRecord(h, local, prior, DateRecordOps());
  if (result || !local) return result;
  return SettleOccurrenceChangedOnBothSides(h, *local, prior);
}

// ---- change-log texts ---------------------------------------------------------------------------

namespace {
CCategoryMgr* g_logCategories = nullptr;

std::string CategoryName(const CDateBkRecord& r) {
  if (!g_logCategories) return {};
  CCategory* c = g_logCategories->FindIndex(RecordCategoryOf(r));
  return c ? c->GetName() : std::string();
}
bool CategoriesTravel() { return CurrentRecordLayerOptions().categoryOption != 0; }
}  // namespace

void SetDateLogCategories(CCategoryMgr* categories) { g_logCategories = categories; }

std::string DateTimeText(LONG t) {
  struct tm x {};
  CKrRecordConverter::HandheldTimeToLocal(t, &x);
  return FormatText("%02ld/%02ld/%04ld %02ld:%02ld", long(x.tm_mon + 1), long(x.tm_mday),
                    long(x.tm_year + 1900), long(x.tm_hour), long(x.tm_min));
}

std::string FormatAlarm(const CDateBkRecord& r) {
  if (!AlarmOn(r)) return "Off";
  const auto [amount, unit] = Advance(r);
  const char* name = unit == 0 ? "Minutes" : unit == 1 ? "Hours" : unit == 2 ? "Days" : "";
  return FormatText("Set to %ld %s", long(amount), name);
}

namespace {
std::string FormatRepeatEvery(int interval, const char* unit) {
  return interval > 1 ? FormatText(" every %ld %s", long(interval), unit) : std::string();
}
std::string FormatRepeatUntil(LONG end) {
  if (end == -1 || end == maxDate) return {};
  struct tm x {};
  CKrRecordConverter::HandheldTimeToLocal(end, &x);
  if (x.tm_year + 1900 == 2031 && x.tm_mon == 11 && x.tm_mday == 31) return {};
  return FormatText(" until %02ld/%02ld/%04ld", long(x.tm_mon + 1), long(x.tm_mday), long(x.tm_year + 1900));
}
}  // namespace

std::string FormatRepeat(CDateBkRecord& r) {
  CRepeateDayInfo* info = nullptr;
  r.GetRepeateInfo(info);
  if (!info) return "Not Repeating";
  int interval = 0;
  LONG end = -1;
  info->GetInterval(interval);
  info->GetEndDate(end);
  static const char* const kDays[] = {" Sun", " Mon", " Tue", " Wed", " Thu", " Fri", " Sat"};
  std::string out;
  switch (info->GetMyBrand()) {
    case kRepDaily:
      out = "Daily" + FormatRepeatEvery(interval, "Days");
      break;
    case kRepWeekly: {
      out = "Weekly" + FormatRepeatEvery(interval, "Weeks");
      BYTE mask = 0;
      static_cast<CWeekly*>(info)->GetWeekDays(mask);
      for (int day : {1, 2, 3, 4, 5, 6, 0})
        if (mask & (1 << day)) out += kDays[day];
      break;
    }
    case kRepMonthlyByDay: {
      out = "MthByDay" + FormatRepeatEvery(interval, "Months");
      int week = 0, day = 0;
      static_cast<CDayOfMonth*>(info)->GetWeekNum(week);
      info->GetDayIndex(day);
      static const char* const kWeeks[] = {" 1st", " 2nd", " 3rd", " 4th", " Last"};
      if (week >= 0 && week <= 4) out += kWeeks[week];
      if (day >= 0 && day <= 6) out += kDays[day];
      break;
    }
    case kRepMonthlyByDate: {
      out = "MthByDate" + FormatRepeatEvery(interval, "Months");
      int day = 0;
      static_cast<CDateOfMonth*>(info)->GetDayNumber(day);
      out += FormatText(" on day %ld", long(day));
      break;
    }
    case kRepYearlyByDate: {
      out = "YearByDate" + FormatRepeatEvery(interval, "Years");
      int month = 0, day = 0;
      static_cast<CDateOfYear*>(info)->GetMonthIndex(month);
      static_cast<CDateOfYear*>(info)->GetDayNumber(day);
      out += FormatText(" on %ld//%ld", long(month + 1), long(day));
      break;
    }
    default:
      break;
  }
  out += FormatRepeatUntil(end);
  if (const int n = ExceptionCount(r)) out += FormatText(" %ld exceptions", long(n));
  return out;
}

std::string RecordTitleText(const CDateBkRecord& r) {
  return "    " + Description(r).substr(0, 20) + ", " + DateTimeText(Start(r));
}

void LogRecordTitle(const CDateBkRecord& r) { AddHotSyncLogEntry(RecordTitleText(r), kLogPlain); }

namespace {
// Every change-line field of a record as (id, text), in the log's order.
std::vector<std::pair<int16_t, std::string>> FieldTexts(CDateBkRecord& r) {
  std::vector<std::pair<int16_t, std::string>> out = {
      {kFidDbDescription, Description(r)},
      {kFidDbStartTime, DateTimeText(Start(r))},
      {kFidDbEndTime, DateTimeText(End(r))},
      {kFidRepeatRule, FormatRepeat(r)},
      {kFidDbAlarmOn, FormatAlarm(r)},
      {kFidDbAllDay, Untimed(r) ? "UnTimed" : ""},
      {kFidDbPrivate, RecordPrivateOf(r) ? "Private" : ""},
      {kFidDbNote, Note(r)},
  };
  if (CategoriesTravel()) out.emplace_back(kFidDbCategory, CategoryName(r));
  return out;
}
}  // namespace

void LogRecordChanges(CDateBkRecord& from, CDateBkRecord& to) {
  const auto a = FieldTexts(from), b = FieldTexts(to);
  for (size_t i = 0; i < a.size(); ++i) LogFieldChangeLine(a[i].second, b[i].second, a[i].first);
}

void LogRecordDump(CDateBkRecord& r) {
  for (const auto& [id, text] : FieldTexts(r)) LogFieldValue(text, id);
}

}  // namespace qm
