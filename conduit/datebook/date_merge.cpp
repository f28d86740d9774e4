#include "conduit/datebook/date_merge.h"

#include <algorithm>
#include <vector>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
#include "foundation/control_file.h"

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
bool RepeatsAlike(CDateBkRecord& a, CDateBkRecord& b) {
  CRepeateDayInfo* x = nullptr;
  CRepeateDayInfo* y = nullptr;
  a.GetRepeateInfo(x);
  b.GetRepeateInfo(y);
  if (!x || !y) return !x && !y;
  return x->GetMyBrand() == y->GetMyBrand() && x->Equals(*y);
}

}  // namespace

bool SameRepeat(CDateBkRecord& a, CDateBkRecord& b) {
  return RepeatsAlike(a, b) && ExceptionCount(a) == ExceptionCount(b);
}

bool FindDateRecordByContent(CDateBkRecord& h, CDateBkRecord*& out, CBaseTable& table) {
  out = nullptr;
  const DWORD id = RecordIdOf(h);
  for (LONG i = 0; i < table.GetRecordCount(); ++i) {
    auto& d = static_cast<CDateBkRecord&>(*table.GetRecord(i));
    const DWORD dId = RecordIdOf(d);
    if (dId == id && id) {
      out = &d;
      return true;
    }
    if (dId) continue;
    if (IsFieldMapped(kFidDbDescription) && !CompareDescriptions(Description(h), Description(d))) continue;
    if (Start(h) != Start(d) || End(h) != End(d)) continue;
    if (IsFieldMapped(kFidDbAllDay) && Untimed(h) != Untimed(d)) continue;
    if (IsFieldMapped(kFidDbPrivate) && RecordPrivateOf(h) != RecordPrivateOf(d)) continue;
    if (IsFieldMapped(kFidDbNote) && CompareNotes(Note(h), Note(d)) != 0) continue;
    if (!SameRepeat(h, d)) continue;
    d.SetRecordId(id);
    InvalidateRecordIdIndexes();
    out = &d;
    return true;
  }
  return false;
}

bool MergeExceptionLists(CDateBkRecord& h, CDateBkRecord& d, bool apply) {
  if (!ExceptionCount(h) || !ExceptionCount(d)) return false;
  const std::vector<LONG> a = Exceptions(h), b = Exceptions(d);
  if (a == b) return false;
  if (apply) {
    std::vector<LONG> both;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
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

int32_t MergeDateFields(CDateBkRecord& h, CDateBkRecord& d, CDateBkRecord* p, bool apply,
                        const DateMergeInputs& in) {
  MergeCounts counts;
  auto changed = [&](int16_t a, int16_t b = 0) {
    return IsDesktopFieldChanged(in.desktop, a, in.method) ||
           (b && IsDesktopFieldChanged(in.desktop, b, in.method));
  };
  // One field group: `same` tells whether H and D agree, `moved` whether H left P's value.
  auto group = [&](bool same, bool moved, bool desktopChanged, auto&& toHandheld, auto&& toDesktop) {
    if (same) return;
    bool hh = false, pc = false;
    MergeFieldStep(moved, desktopChanged, in.rule, counts, &hh, &pc);
    if (!apply) return;
    // Each side takes the other's value; under a conflict both may, from the values before.
    if (hh && pc) {
      CDateBkRecord before(h);
      toHandheld(d);
      toDesktop(before);
      return;
    }
    if (hh) toHandheld(d);
    if (pc) toDesktop(h);
  };
  CDateBkRecord empty;
  CDateBkRecord& prior = p ? *p : empty;
  group(
      CompareDescriptions(Description(h), Description(d)), Description(h) != Description(prior),
      changed(kFidDbDescription), [&](const CDateBkRecord& s) { h.SetDescription(Description(s)); },
      [&](const CDateBkRecord& s) { d.SetDescription(Description(s)); });
  group(
      Start(h) == Start(d), Start(h) != Start(prior), changed(kFidDbStartDate, kFidDbStartTime),
      [&](const CDateBkRecord& s) { h.SetStartTime(Start(s)); },
      [&](const CDateBkRecord& s) { d.SetStartTime(Start(s)); });
  group(
      End(h) == End(d), End(h) != End(prior), changed(kFidDbEndDate, kFidDbEndTime),
      [&](const CDateBkRecord& s) { h.SetEndTime(End(s)); },
      [&](const CDateBkRecord& s) { d.SetEndTime(End(s)); });
  group(
      Untimed(h) == Untimed(d), Untimed(h) != Untimed(prior), changed(kFidDbAllDay),
      [&](const CDateBkRecord& s) { h.SetUnTimed(Untimed(s)); },
      [&](const CDateBkRecord& s) { d.SetUnTimed(Untimed(s)); });
  group(
      AlarmOn(h) == AlarmOn(d), AlarmOn(h) != AlarmOn(prior), changed(kFidDbAlarmOn),
      [&](const CDateBkRecord& s) { h.SetAlarmSet(AlarmOn(s)); },
      [&](const CDateBkRecord& s) { d.SetAlarmSet(AlarmOn(s)); });
  if (AlarmOn(h) && AlarmOn(d)) {
    auto setAdvance = [](CDateBkRecord& r, std::pair<int, int> v) {
      r.SetAlarmAdvTime(v.first);
      r.SetAlarmAdvUnit(v.second);
    };
    group(
        Advance(h) == Advance(d), Advance(h) != Advance(prior), changed(kFidDbAlarmDate, kFidDbAlarmTime),
        [&](const CDateBkRecord& s) { setAdvance(h, Advance(s)); },
        [&](const CDateBkRecord& s) { setAdvance(d, Advance(s)); });
  }
  group(
      RecordPrivateOf(h) == RecordPrivateOf(d), RecordPrivateOf(h) != RecordPrivateOf(prior),
      changed(kFidDbPrivate), [&](const CDateBkRecord& s) { h.SetPrivate(RecordPrivateOf(s)); },
      [&](const CDateBkRecord& s) { d.SetPrivate(RecordPrivateOf(s)); });
  group(
      CompareNotes(Note(h), Note(d)) == 0, CompareNotes(Note(h), Note(prior)) != 0, changed(kFidDbNote),
      [&](const CDateBkRecord& s) { h.SetNote(Note(s)); },
      [&](const CDateBkRecord& s) { d.SetNote(Note(s)); });
  // The repeat: changed unless H and D repeat alike, or H repeats as before and the desktop did
  // not touch it.
  if (!RepeatsAlike(h, d) && !(RepeatsAlike(h, prior) && !changed(kFidRepeatRule))) {
    if (in.rule == 2) {
      if (apply) CopyRepeat(h, d);
      ++counts.toHandheld;
    } else if (in.rule == 3) {
      if (apply) CopyRepeat(d, h);
      ++counts.toDesktop;
    } else {
      ++counts.conflicts;
    }
  }
  if (!counts.conflicts && MergeExceptionLists(h, d, apply)) {
    ++counts.toHandheld;
    ++counts.toDesktop;
  }
  return counts.Result();
}

int32_t DateProcessRecord(CDateBkRecord& h, CBaseTable* local, CBaseTable* prior) {
  const DWORD id = RecordIdOf(h);
  if (!local || !prior || !id) return 0;
  CPsFile* reference = Session().recordFile;
  const CPsRecord* desktop = reference ? reference->FindRecord(int32_t(id)) : nullptr;
  auto* d = static_cast<CDateBkRecord*>(FindRecordById(local, id));
  if (!d && !FindDateRecordByContent(h, d, *local)) return 0;
  auto* p = static_cast<CDateBkRecord*>(FindRecordById(prior, id));
  const int hs = RecordStatusOf(h), ds = RecordStatusOf(*d);
  if (hs != kRecStatusUpdate || ds != kRecStatusUpdate) return 0;
  const int32_t method = Session().ctrl ? Session().ctrl->m_syncMethod : kSyncSynchronize;
  if (!p && method != kSyncResyncOnce) return 0;
  DateMergeInputs in;
  in.desktop = desktop;
  in.rule = ConflictRuleFor(desktop ? desktop->GetFolderType() : 0);
  in.method = method;
  const int32_t result = MergeDateFields(h, *d, p, false, in);
  if (!(result & 0x01)) {
    MergeDateFields(h, *d, p, true, in);
    d->SetStatus(kRecStatusNone);
  }
  return result;
}

}  // namespace qm
