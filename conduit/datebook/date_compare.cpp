#include "conduit/datebook/date_compare.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "conduit/datebook/date_fields.h"
#include "conduit/datebook/date_records.h"
#include "conduit/datebook/date_repeat.h"
#include "conduit/datebook/date_tables.h"
#include "conduit/datebook/datebook_strings.h"
#include "conduit/engine/engine_context.h"
#include "foundation/control_file.h"
#include "foundation/dd_date.h"
#include "foundation/hotsync_log.h"
#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "foundation/repeat_block.h"
#include "foundation/repeat_engine.h"
#include "foundation/trace.h"
#include "platform/win32/win32.h"

namespace qm {

namespace {

constexpr const char* kCompareSource = "dvDtCompar.cpp";
constexpr int32_t kLineSeriesWalk = 780;
constexpr int32_t kLineAddSeries = 842;
constexpr Status kSeriesWalkFailed = -1;

bool ReadRepeat(const CPsRecord& r, RepeatBlock* block) {
  const CPsField* f = r.FindField(kFidRepeatRule);
  return f && f->Data() && DecodeRepeatBlock(f->Data(), f->Length(), block);
}

// A repeat block that repeats: the store sends a block of kind 0 with every appointment that does
// not, and such an appointment is a plain one.
bool HasRepeat(const CPsRecord& r) {
  RepeatBlock block;
  return ReadRepeat(r, &block) && block.kind != kRepeatNone;
}

bool IsSeriesWithExceptions(const CPsRecord& r) {
  RepeatBlock block;
  return ReadRepeat(r, &block) && block.kind != kRepeatNone && block.hasExceptions;
}

bool LinkOf(const CPsRecord& r, ExceptionBlock* out) {
  const CPsField* f = r.FindField(kFidExceptionLink);
  return f && f->Data() && DecodeExceptionBlock(f->Data(), f->Length(), out);
}

bool Visited(const CPsRecord& r) { return r.m_disposition == kVisited; }
void Visit(CPsRecord& r) { r.m_disposition = kVisited; }

// The records of the new file in order with each record's place; the new file does not change
// during a compare, so the list is made once per file.
class NewFileOrder {
 public:
  const std::vector<CPsRecord*>& Of(CPsFile& file, size_t* place, const CPsRecord& record) {
    if (&file != file_ || size_t(file.GetCount()) != list_.size() ||
        (!list_.empty() && list_.front() != file.Records().front().get())) {
      file_ = &file;
      list_.clear();
      places_.clear();
      for (const auto& r : file.Records()) {
        places_[r.get()] = list_.size();
        list_.push_back(r.get());
      }
    }
    auto found = places_.find(&record);
    *place = found == places_.end() ? list_.size() : found->second;
    return list_;
  }

 private:
  const CPsFile* file_ = nullptr;
  std::vector<CPsRecord*> list_;
  std::unordered_map<const CPsRecord*, size_t> places_;
};
NewFileOrder g_order;

// The copy of a new record in the reference file: added, visited, its alarm cleared under the
// keep-alarm option, and for a new event its desktop folder and the warning of an alarm the store
// will not set.
void FinishCopy(CRecordCompare& compare, CPsRecord& copy) {
  copy.m_header.status = kRecAdded;
  Visit(copy);
  ClearNewAlarm(copy);
  compare.SetNewRecordFolder(copy);
  WarnPastSeriesAlarm(compare, copy);
}

// A changed occurrence (kind 2) of the reference file becomes a deleted one (kind 1): the series
// then has no occurrence that day, and the record is modified.
Status DeleteChangedOccurrence(CPsRecord& t, ExceptionBlock link) {
  link.kind = kExceptionDeleted;
  const auto bytes = EncodeExceptionBlock(link);
  if (CPsField* f = t.FindField(kFidExceptionLink)) {
    if (Status s = f->SetValue(f->Desc(), bytes.data())) return s;
    f->SetChangeState(2);
  }
  t.m_header.status = kRecModified;
  Visit(t);
  return kOk;
}

Status AppendCopy(CRecordCompare& compare, const CPsRecord& record) {
  CPsRecord* copy = nullptr;
  if (Status s = compare.Inputs().current->AddRecordCopy(record, &copy)) return s;
  FinishCopy(compare, *copy);
  return kOk;
}

// An event's description, start date and start time as one key.
bool StartKey(const CPsRecord& r, std::string* key) {
  PsDate date;
  PsTime time;
  if (!ReadDateField(r, kFidDbStartDate, &date) || !ReadTimeField(r, kFidDbStartTime, &time)) return false;
  char when[48];
  std::snprintf(when, sizeof when, "%u-%u-%u %u:%u:%u", date.year, date.month, date.day, time.hour,
                time.minute, time.third);
  *key = r.GetFieldText(kFidDbDescription);
  key->push_back('\0');
  key->append(when);
  return true;
}

// What the compare looks up about the reference file's series instead of walking its repeat list
// for every new event: made from the repeat list when the first new event without counterpart
// comes, and from the file's order when the first unclaimed record comes.
struct SeriesIndex {
  bool built = false;
  // The first changed occurrence (kind 2) of each description, start date and start time.
  std::unordered_map<std::string, CPsRecord*> changedOccurrences;
  // Series with exceptions in a desktop folder, by description, in file order, with the dates of
  // their deleted occurrences.
  struct Series {
    CPsRecord* record;
    RepeatBlock block;
    std::vector<RepeatDate> deleted;
  };
  std::unordered_map<std::string, std::vector<Series>> folderSeries;

  bool placed = false;
  std::unordered_map<const CPsRecord*, CPsFile::RecordList::const_iterator> places;

  // Exceptions of the desktop's series that the series goes to the store without.
  std::unordered_set<const CPsRecord*> dropped;
};

SeriesIndex& IndexOf(CRecordCompare& compare) {
  std::shared_ptr<void>& state = compare.HookState();
  if (!state) state = std::make_shared<SeriesIndex>();
  return *static_cast<SeriesIndex*>(state.get());
}

void BuildSeriesIndex(CPsFile& current, SeriesIndex& index) {
  index.built = true;
  current.RebuildIndex();
  SeriesIndex::Series* series = nullptr;
  for (CPsRecord* r : current.RepeatRecords()) {
    ExceptionBlock link;
    if (LinkOf(*r, &link)) {
      std::string key;
      if (link.kind == kExceptionChanged && StartKey(*r, &key)) index.changedOccurrences.emplace(key, r);
      if (series && link.kind == kExceptionDeleted) series->deleted.push_back(link.date);
      if (link.kind == kExceptionEnd) series = nullptr;
      continue;
    }
    series = nullptr;
    RepeatBlock block;
    int32_t folderType = 0;
    if (!IsSeriesWithExceptions(*r) || !ReadRepeat(*r, &block) ||
        !r->GetFieldLong(kFidFolderType, &folderType) || folderType == 0)
      continue;
    std::vector<SeriesIndex::Series>& list = index.folderSeries[r->GetFieldText(kFidDbDescription)];
    list.push_back({r, block, {}});
    series = &list.back();
  }
}

}  // namespace

bool AdoptExceptionKey(CRecordCompare& compare, CPsRecord& r) {
  SeriesIndex& index = IndexOf(compare);
  if (!index.built) BuildSeriesIndex(*compare.Inputs().current, index);
  std::string key;
  if (!StartKey(r, &key)) return false;
  auto found = index.changedOccurrences.find(key);
  if (found == index.changedOccurrences.end()) return false;
  CPsRecord& x = *found->second;
  Visit(x);
  // The store writes a changed series afresh from the exceptions sent with it: a changed
  // occurrence of a series that goes to the store travels with it, or the store loses it.
  const CPsFile::RecordList& records = compare.Inputs().current->Records();
  for (auto at = std::find_if(records.begin(), records.end(), [&x](const auto& y) { return y.get() == &x; });
       at != records.begin();) {
    --at;
    ExceptionBlock link;
    if (LinkOf(**at, &link)) continue;
    if (HasRepeat(**at) && (*at)->m_header.status == kRecModified && x.m_header.status == 0)
      x.m_header.status = kRecModified;
    break;
  }
  int32_t id = 0;
  if (r.GetFieldLong(kFidKey, &id) && id != 0 && !x.SetFieldLong(kFidKey, id)) {
    x.RemoveField(kFidKey);
    PsFieldDesc desc;
    desc.id = kFidKey;
    desc.type = kFieldLong;
    desc.length = 4;
    x.AddField(desc, reinterpret_cast<const uint8_t*>(&id));
  }
  return true;
}

void TakeFolderFromSeries(CRecordCompare& compare, CPsRecord& r) {
  SeriesIndex& index = IndexOf(compare);
  if (!index.built) BuildSeriesIndex(*compare.Inputs().current, index);
  PsDate start;
  if (!r.FindField(kFidDbDescription) || !ReadDateField(r, kFidDbStartDate, &start)) return;
  auto found = index.folderSeries.find(r.GetFieldText(kFidDbDescription));
  if (found == index.folderSeries.end()) return;
  const RepeatDate date{int16_t(start.year), int16_t(start.month), int16_t(start.day)};
  OccurrenceWindow window;
  window.earliest = RepeatDate{1601, 1, 1};
  window.latest = RepeatDate{4500, 12, 31};
  for (SeriesIndex::Series& s : found->second) {
    if (s.deleted.empty() || CompareDates(s.block.start, date) > 0) continue;
    RepeatBlock run = s.block;
    ResetOccurrences(run);
    bool yielded = false;
    while ((yielded = ComputeNextOccurrence(run, window)) && CompareDates(run.current, date) < 0) {
    }
    if (!yielded) continue;
    for (const RepeatDate& deleted : s.deleted)
      if (deleted == run.current) {
        TakeRecordFields(*s.record, r, {kFidFolderType, kFidFolderName, kFidFolderId});
        return;
      }
  }
}

Status DetachException(CRecordCompare& compare, CPsRecord& r, CPsRecord& t) {
  ExceptionBlock link;
  if (!LinkOf(t, &link) || link.kind != kExceptionChanged) return kOk;
  if (Status s = DeleteChangedOccurrence(t, link)) return s;
  return AppendCopy(compare, r);
}

void WarnPastSeriesAlarm(CRecordCompare& compare, const CPsRecord& record) {
  const CompareInputs& in = compare.Inputs();
  if (in.syncMethod == kSyncDesktopToHandheld || in.storeCode != kStoreOutlook) return;
  bool alarm = false;
  RepeatBlock block;
  if (!ReadRepeat(record, &block) || block.kind == kRepeatNone ||
      !ReadFlagField(record, kFidDbAlarmOn, &alarm) || !alarm)
    return;
  CDDateTime now;
  now.SetSpecial(kDateNow);
  PsTime time;
  CDDateTime first;
  first.Set(block.start.year, block.start.month, block.start.day);
  if (ReadTimeField(record, kFidDbStartTime, &time) && time.hour != 0xFFFF)
    first.m_time.Set(time.hour, time.minute, time.third);
  else
    first.m_time.Set(0, 0, 0);
  if (first.Compare(now) >= 0) return;
  CDDateTime last;
  if (IsValidRepeatDate(block.end))
    last.Set(block.end.year, block.end.month, block.end.day);
  else
    last.Set(2031, 12, 31);
  last.m_time.Set(23, 59, 59);
  if (last.Compare(now) >= 0) return;
  LinkDateBookStrings();
  AddHotSyncLogStrings(3124, 3125, kLogPlain);
  AddHotSyncLogEntry("    " + record.GetFieldText(kFidDbDescription), kLogPlain);
}

bool DatePassOverField(const CRecordCompare& compare, const CPsField& field, const CPsRecord& t) {
  if (field.Id() != kFidDbEndDate || !(t.m_dateFixes & kDateFixMultiDay)) return false;
  if (compare.Inputs().syncMethod == kSyncResyncOnce) return true;
  PsDate start;
  const uint8_t* d = field.Data();
  if (!ReadDateField(t, kFidDbStartDate, &start) || field.Type() != kFieldDate || field.Length() != 6 || !d)
    return false;
  // The end the handheld sent back is the day after the start the store's span was cut to.
  auto word = [d](int at) { return int32_t(d[at] | d[at + 1] << 8); };
  CDDate dayBefore;
  dayBefore.Set(word(0), word(2), word(4));
  if (!dayBefore.IsValid()) return false;
  dayBefore.AddDays(-1);
  CDDate startDay;
  startDay.Set(start.year, start.month, start.day);
  return startDay.Compare(dayBefore) == 0;
}

namespace {

// Where a record of the reference file is, once the examine pass has added what it adds (the
// deleted-record pass changes no places).
bool PlaceOf(CRecordCompare& compare, const CPsRecord& t, CPsFile::RecordList::const_iterator* place) {
  SeriesIndex& index = IndexOf(compare);
  const CPsFile::RecordList& records = compare.Inputs().current->Records();
  if (!index.placed) {
    index.placed = true;
    for (auto at = records.begin(); at != records.end(); ++at) index.places.emplace(at->get(), at);
  }
  auto at = index.places.find(&t);
  if (at == index.places.end()) return false;
  *place = at->second;
  return true;
}

// The series an exception record of the reference file belongs to: the record its list follows.
CPsRecord* SeriesOf(CRecordCompare& compare, const CPsRecord& x) {
  CPsFile::RecordList::const_iterator at;
  const CPsFile::RecordList& records = compare.Inputs().current->Records();
  if (!PlaceOf(compare, x, &at)) return nullptr;
  while (at != records.begin()) {
    --at;
    ExceptionBlock link;
    if (!LinkOf(**at, &link)) return HasRepeat(**at) ? at->get() : nullptr;
    if (link.kind == kExceptionEnd) return nullptr;
  }
  return nullptr;
}

// An exception of the desktop's series that the series written to the store goes without: the
// store writes the series afresh from the exceptions sent with it, so this one is not sent (a
// deleted exception record would delete its occurrence again) and leaves the record file as a
// deleted record does, so that the next HotSync does not take its absence for a deletion on the
// desktop.
void DropException(CRecordCompare& compare, CPsRecord& x) {
  x.m_header.status = 0;
  x.m_disposition = kDispDeleted;
  IndexOf(compare).dropped.insert(&x);
}

// The series then goes to the store afresh, and every exception it keeps travels with it.
void RewriteSeries(CRecordCompare& compare, CPsRecord& t) {
  const CPsFile::RecordList& records = compare.Inputs().current->Records();
  auto at = std::find_if(records.begin(), records.end(), [&t](const auto& x) { return x.get() == &t; });
  if (at == records.end()) return;
  if (t.m_header.status == 0) t.m_header.status = kRecModified;
  for (auto next = std::next(at); next != records.end(); ++next) {
    CPsRecord& x = **next;
    ExceptionBlock link;
    if (!LinkOf(x, &link)) break;
    if (Visited(x) && x.m_header.status == 0) x.m_header.status = kRecModified;
    if (link.kind == kExceptionEnd) break;
  }
}

// The exception records that follow a series in the new file, passed over with it.
void VisitNewExceptions(CRecordCompare& compare, const CPsRecord& r) {
  const CPsFile::RecordList& records = compare.Inputs().newFile->Records();
  auto at = std::find_if(records.begin(), records.end(), [&r](const auto& x) { return x.get() == &r; });
  if (at == records.end()) return;
  for (auto next = std::next(at); next != records.end(); ++next) {
    ExceptionBlock link;
    if (!LinkOf(**next, &link)) break;
    Visit(**next);
    if (link.kind == kExceptionEnd) break;
  }
}

}  // namespace

void MarkSeriesDeleted(CRecordCompare& compare, CPsRecord& t) {
  const CPsFile::RecordList& records = compare.Inputs().current->Records();
  t.m_header.status = kRecDeleted;
  Visit(t);
  CPsFile::RecordList::const_iterator at;
  if (!PlaceOf(compare, t, &at)) return;
  for (auto next = std::next(at); next != records.end(); ++next) {
    CPsRecord& x = **next;
    ExceptionBlock link;
    if (!LinkOf(x, &link)) break;
    x.m_header.status = kRecDeleted;
    Visit(x);
    if (link.kind == kExceptionEnd) break;
  }
}

bool DateUnclaimedRecord(CRecordCompare& compare, CPsRecord& t, Status* status) {
  *status = kOk;
  if (IndexOf(compare).dropped.count(&t)) return true;
  ExceptionBlock link;
  if (compare.Inputs().syncMethod == kSyncHandheldToDesktop) {
    // The handheld's records replace the desktop's, but an appointment the handheld can never hold
    // (its dates outside the handheld's) was never there: it stays, with its exceptions.
    const CPsRecord* owner = LinkOf(t, &link) ? SeriesOf(compare, t) : &t;
    if (owner && IsOutsideHandheldDates(*owner)) {
      if (owner == &t) LogKeptOutsideHandheldDates(t);
      return true;
    }
  }
  if (IsSeriesWithExceptions(t)) {
    MarkSeriesDeleted(compare, t);
    return true;
  }
  if (!LinkOf(t, &link)) return false;
  if (t.m_disposition == kDispDeleted) {
    // An exception the unload found gone from the store (its series came without it, set up
    // afresh with a new pattern perhaps): there is nothing left to delete, and deleting it would
    // take that day out of the series again.
    DropException(compare, t);
    return true;
  }
  CPsRecord* series = SeriesOf(compare, t);
  const bool claimed = series && Visited(*series) && series->m_header.status != kRecDeleted;
  if (claimed && !IsSeriesWithExceptions(*series)) {
    // The series took the new file's repeat, which has no exceptions (the handheld's, or what the
    // merge made of both): the store writes it afresh without any, and the desktop's stay behind.
    DropException(compare, t);
    if (series->m_header.status == 0) series->m_header.status = kRecModified;
    return true;
  }
  if (compare.Inputs().syncMethod == kSyncHandheldToDesktop) {
    // A changed occurrence nothing claimed goes as the deleted one it now is: a series written
    // afresh takes it so, and an unchanged one loses that occurrence alone. Either way the record
    // file keeps the deleted occurrence the store now holds, or the next HotSync finds the series
    // without it and gives the day back.
    if (!claimed || link.kind != kExceptionChanged) return false;
  } else if (link.kind != kExceptionChanged) {
    return false;
  }
  // Nothing claimed the changed occurrence: it is gone from the series.
  *status = DeleteChangedOccurrence(t, link);
  return true;
}

void ClearNewAlarm(CPsRecord& record) {
  CPsMapFile* map = Session().fieldMap.get();
  if (!map || !map->OptionWord(kMapOptKeepAlarms) || map->OptionWord(kMapOptKeepAlarmsNew)) return;
  if (record.FindField(kFidDbAlarmOn)) record.SetFieldByte(kFidDbAlarmOn, 0);
}

Status AddNewRepeatSeries(CRecordCompare& compare, CPsRecord& record) {
  CPsFile& current = *compare.Inputs().current;
  CPsRecord* copy = nullptr;
  if (Status s = current.AddRecordCopy(record, &copy)) return TraceError(s, kCompareSource, kLineAddSeries);
  FinishCopy(compare, *copy);
  size_t place = 0;
  const std::vector<CPsRecord*>& list = g_order.Of(*compare.Inputs().newFile, &place, record);
  for (size_t i = place + 1; i < list.size(); ++i) {
    CPsRecord& next = *list[i];
    Visit(next);
    ExceptionBlock link;
    if (!LinkOf(next, &link)) break;
    if (Status s = current.AddRecordCopy(next, &copy)) return TraceError(s, kCompareSource, kLineAddSeries);
    copy->m_header.status = kRecAdded;
    Visit(*copy);
    ClearNewAlarm(*copy);
    if (link.kind == kExceptionEnd) break;
  }
  return kOk;
}

namespace {

// The store's version of a series that both sides changed alike, kept as an archived copy: the new
// series that the handheld made of it is that copy, which goes to the store as a new event with its
// own exceptions (copied along with it). The new series' exception records are the same ones.
Status AddArchivedSeries(CRecordCompare& compare, CPsRecord& r, CPsRecord& t) {
  const CPsFile::RecordList& records = compare.Inputs().current->Records();
  auto at = std::find_if(records.begin(), records.end(), [&t](const auto& x) { return x.get() == &t; });
  if (at == records.end()) return kSeriesWalkFailed;
  t.m_header.status = kRecAdded;
  Visit(t);
  compare.SetNewRecordFolder(t);
  for (auto next = std::next(at); next != records.end(); ++next) {
    CPsRecord& x = **next;
    ExceptionBlock link;
    if (!LinkOf(x, &link)) break;
    x.m_header.status = kRecAdded;
    Visit(x);
    if (link.kind == kExceptionEnd) break;
  }
  size_t place = 0;
  const std::vector<CPsRecord*>& list = g_order.Of(*compare.Inputs().newFile, &place, r);
  for (size_t i = place + 1; i < list.size(); ++i) {
    ExceptionBlock link;
    if (!LinkOf(*list[i], &link)) break;
    Visit(*list[i]);
    if (link.kind == kExceptionEnd) break;
  }
  return kOk;
}

}  // namespace

Status MergeRepeatExceptions(CRecordCompare& compare, CPsRecord& r, CPsRecord& t, bool byContent) {
  (void)byContent;
  if (!HasRepeat(r)) {
    TraceMsg("New - Not a Repeat record", 3);
    return kOk;
  }
  if (!HasRepeat(t)) return AddNewRepeatSeries(compare, r);
  CPsFile& current = *compare.Inputs().current;
  const bool tSeries = IsSeriesWithExceptions(t);
  if (!Visited(t)) {
    Visit(t);
    Status status = kOk;
    const int32_t changed = compare.CompareRecordFields(r, t, &status);
    if (status) return TraceError(status, kCompareSource, kLineSeriesWalk);
    if (changed) t.m_header.status = kRecModified;
  }
  // The reference file's walk starts at T; its exceptions follow it. Series come mostly in file
  // order, so the search goes on from where the last walk ended and starts over once.
  CPsRecord* x = current.NextRecord();
  while (x && x != &t) x = current.NextRecord();
  if (!x) {
    current.BeginRecords();
    for (x = current.NextRecord(); x && x != &t; x = current.NextRecord()) {
    }
  }
  size_t place = 0;
  const std::vector<CPsRecord*>& list = g_order.Of(*compare.Inputs().newFile, &place, r);
  size_t next = place + 1;

  CPsRecord* n = nullptr;
  CPsRecord* e = nullptr;
  ExceptionBlock nLink, eLink;
  auto nextN = [&]() {
    if (next >= list.size()) {
      TraceMsg("New - Unexpected end of records", 3);
      return false;
    }
    n = list[next++];
    if (!LinkOf(*n, &nLink)) {
      TraceMsg("New - Unexpected end of exceptions", 3);
      return false;
    }
    return true;
  };
  auto nextE = [&]() {
    if (!tSeries) {
      e = nullptr;
      eLink = ExceptionBlock{RepeatDate{}, kExceptionEnd};
      return true;
    }
    e = current.NextRecord();
    if (!e) {
      TraceMsg("Sync - Unexpected end of records", 3);
      return false;
    }
    if (!LinkOf(*e, &eLink)) {
      TraceMsg("Sync - Unexpected end of exceptions", 3);
      return false;
    }
    return true;
  };
  // A copy of N enters the reference file: before E, or after the series (and the copies before
  // it) when T has no exceptions.
  auto addN = [&]() -> Status {
    CPsRecord* copy = nullptr;
    current.SaveBookmark();
    current.ReturnToBookmark();
    const Status s = e ? current.InsertRecordCopyBefore(*n, &copy) : current.InsertRecordCopyAfter(*n, &copy);
    if (s) return s;
    if (!copy) return kOutOfMemory;
    // The walk goes on after E, which the insertion made the next record again.
    if (e) current.NextRecord();
    // An exception's copy takes its series' fields 2, 121 and 122.
    TakeRecordFields(t, *copy, {kFidIdentity, kFidFolderType, kFidFolderName});
    copy->m_header.status = kRecAdded;
    Visit(*copy);
    ClearNewAlarm(*copy);
    return kOk;
  };

  // An exception both sides hold stays. The update pass hands the store only changed records, and
  // the store writes a changed series afresh from the exceptions that follow it: the exceptions
  // of a changed series travel with it.
  auto keep = [&](CPsRecord& kept) {
    Visit(kept);
    if (t.m_header.status != 0 && kept.m_header.status == 0) kept.m_header.status = kRecModified;
  };
  if (!nextN() || !nextE()) return TraceError(kSeriesWalkFailed, kCompareSource, kLineSeriesWalk);
  const bool overwrite = compare.Inputs().syncMethod == kSyncHandheldToDesktop;
  bool dropped = false;
  Status status = kOk;
  for (;;) {
    Visit(*n);
    if (nLink.kind == kExceptionEnd && !tSeries) {
      status = addN();
      break;
    }
    if (eLink.kind == kExceptionEnd && nLink.kind == kExceptionEnd) {
      if (e) keep(*e);
      break;
    }
    const int32_t difference = DayDifference(eLink.date, nLink.date);
    if (eLink.kind == kExceptionEnd || (nLink.kind != kExceptionEnd && difference < 0)) {
      // Only R has this exception.
      if ((status = addN())) break;
      if (!nextN()) {
        status = kSeriesWalkFailed;
        break;
      }
    } else if (nLink.kind == kExceptionEnd || difference > 0) {
      // Only T has this one: it stays unmarked unless T's list holds it, and goes when the handheld
      // overwrites the desktop. A deleted occurrence also goes when the store writes the series
      // afresh anyway (T changed and is not conflict-marked, which the update would leave alone),
      // as when the handheld's version of a series both sides changed apart takes its key: unsent,
      // it is gone from the store, and the record file must not keep it either, or the next
      // HotSync's prior holds a series the handheld does not, and a slow sync takes the handheld's
      // unchanged series for a change (one that overrules a deletion on the desktop).
      if (e && overwrite) {
        DropException(compare, *e);
        dropped = true;
      } else if (e && t.m_header.status != 0 && !t.IsLocked() && eLink.kind == kExceptionDeleted) {
        DropException(compare, *e);
      } else if (e) {
        Visit(*e);
      }
      if (!nextE()) {
        status = kSeriesWalkFailed;
        break;
      }
    } else {
      // The same occurrence on both sides. A changed occurrence is left unmarked, so that the
      // deleted-record pass turns it into a deleted one unless a new record claims it; one a new
      // record claimed already travels with its series.
      if (e && (eLink.kind != kExceptionChanged || Visited(*e))) keep(*e);
      if (!nextN() || !nextE()) {
        status = kSeriesWalkFailed;
        break;
      }
    }
  }
  if (!status && dropped) RewriteSeries(compare, t);
  return TraceError(status, kCompareSource, kLineSeriesWalk);
}

namespace {

// A new event whose key belongs to an event deleted on the desktop goes to the store as a new item
// (a change on the handheld wins over the deletion). The deleted event, and its exceptions, give up
// the key: the key's record is the new event's copy then, which the archive gives the new item's
// identity by that key (a series is found by its first record of a key, which was the deleted one).
void ReleaseDeletedKey(CRecordCompare& compare, int32_t key) {
  CPsFile& current = *compare.Inputs().current;
  CPsRecord* gone = current.FindRecord(key);
  if (!gone || gone->m_disposition != kDispDeleted) return;
  const CPsFile::RecordList& records = current.Records();
  auto at = std::find_if(records.begin(), records.end(), [gone](const auto& x) { return x.get() == gone; });
  for (; at != records.end(); ++at) {
    CPsRecord& x = **at;
    ExceptionBlock link;
    const bool exception = LinkOf(x, &link);
    if (&x != gone && !exception) break;
    if (x.m_key == key) {
      x.RemoveField(kFidKey);
      x.m_key = 0;
    }
    if (exception && link.kind == kExceptionEnd) break;
  }
  current.RebuildIndex();
}

}  // namespace

bool DateExamineRecord(CRecordCompare& compare, CPsRecord& r, CPsRecord* t, bool byContent, Status* status) {
  *status = kOk;
  ExceptionBlock link;
  if (LinkOf(r, &link)) {
    // An exception record its series did not take: handled as an ordinary record.
    TraceMsg("Should never get a repeat exception here", 3);
    return false;
  }
  int32_t key = 0;
  if (!r.GetFieldLong(kFidKey, &key) || key == 0) return true;  // an event without key is passed over
  const bool series = IsSeriesWithExceptions(r);
  // Under Handheld Overwrites Desktop the desktop's table may not have been read (with private
  // records kept apart), so no date check marked the desktop's record: one the handheld cannot
  // hold is found here, and named in the log (the date check named one it marked).
  const bool keptOutside = t && compare.Inputs().syncMethod == kSyncHandheldToDesktop && !LinkOf(*t, &link) &&
                           IsOutsideHandheldDates(*t);
  if (keptOutside && t->m_disposition != kDispInvalid) LogKeptOutsideHandheldDates(*t);
  if (t && (t->m_disposition == kDispInvalid || keptOutside)) {
    // The desktop moved the appointment where the handheld cannot hold it (the log named it): the
    // handheld's earlier copy, with its exceptions, does not change it.
    Visit(*t);
    if (series) VisitNewExceptions(compare, r);
    return true;
  }
  if (!t) ReleaseDeletedKey(compare, key);
  if (t && t->m_archived == 1 && IsSeriesWithExceptions(*t)) {
    if (!Visited(*t))
      *status = TraceError(AddArchivedSeries(compare, r, *t), kCompareSource, kLineSeriesWalk);
    return true;
  }
  if (t && series) {
    *status = MergeRepeatExceptions(compare, r, *t, byContent);
    return true;
  }
  if (!t && series) {
    *status = AddNewRepeatSeries(compare, r);
    return true;
  }
  if (t && !HasRepeat(r) && HasRepeat(*t)) {
    if (!byContent && !Visited(*t) && t->m_archived != 1 && !LinkOf(*t, &link)) {
      // The handheld ended the series of its key: the desktop's item stays, no longer repeating,
      // and takes the handheld's changes as any event does (all of them where the handheld
      // overwrites the desktop). Written anew from the handheld's
      // copy, it would lose what the handheld holds of it only in part (a long note); its
      // exceptions go as those of any series that took a repeat without them.
      Visit(*t);
      compare.CompareRecordFields(r, *t, status);
      if (*status) return true;
      t->RemoveField(kFidRepeatRule);
      t->m_header.status = kRecModified;
      return true;
    }
    // A plain appointment whose key belongs to a series is otherwise an appointment of its own.
    *status = AppendCopy(compare, r);
    return true;
  }
  if (t && byContent && !Visited(*t) && t->m_archived != 1 && HasRepeat(r) == HasRepeat(*t) &&
      !IsSeriesWithExceptions(*t) && compare.Inputs().syncMethod == kSyncResyncOnce && !LinkOf(*t, &link)) {
    // A Re-Synchronize pairs by content, leaving the alarm aside: the alarm the HotSync decided on
    // goes to the desktop's appointment, or series (one with exceptions meets its series walk).
    Visit(*t);
    const int32_t changed = compare.CompareRecordFields(r, *t, status);
    if (!*status && changed > 0 && t->m_header.status == 0) t->m_header.status = kRecModified;
    return true;
  }
  if (t && LinkOf(*t, &link) && link.kind == kExceptionChanged) {
    // An appointment that was a changed occurrence: when it changed, it stands alone now and the
    // series loses that occurrence.
    if (Visited(*t)) return true;
    Visit(*t);
    const int32_t changed = compare.CompareRecordFields(r, *t, status);
    if (!*status && changed > 0) {
      *status = DetachException(compare, r, *t);
    } else if (!*status && t->m_header.status == 0) {
      // Unchanged, it still travels with a series the store writes afresh, or the store loses it.
      const CPsRecord* owner = SeriesOf(compare, *t);
      if (owner && Visited(*owner) && owner->m_header.status == kRecModified)
        t->m_header.status = kRecModified;
    }
    return true;
  }
  if (!t) {
    // A new event may be a changed occurrence the store already holds, or one taken out of a
    // series in a desktop folder, whose folder it then keeps.
    if (AdoptExceptionKey(compare, r)) return true;
    TakeFolderFromSeries(compare, r);
    *status = AppendCopy(compare, r);
    return true;
  }
  return false;
}

}  // namespace qm
