#include "conduit/datebook/date_compare.h"

#include <unordered_map>
#include <vector>

#include "conduit/datebook/date_tables.h"
#include "conduit/engine/engine_context.h"
#include "foundation/map_file.h"
#include "foundation/trace.h"
#include "samplugins/desktopstore/items/repeat_block.h"
#include "samplugins/desktopstore/items/repeat_engine.h"

namespace qm {

namespace {

constexpr const char* kSource = "dvDtCompar.cpp";
constexpr int32_t kLineSeriesWalk = 780;
constexpr int32_t kLineAddSeries = 842;
constexpr Status kSeriesWalkFailed = -1;

bool HasRepeat(const CPsRecord& r) { return r.FindField(kFidRepeatRule) != nullptr; }

bool IsSeriesWithExceptions(const CPsRecord& r) {
  const CPsField* f = r.FindField(kFidRepeatRule);
  RepeatBlock block;
  return f && f->Data() && DecodeRepeatBlock(f->Data(), f->Length(), &block) && block.hasExceptions;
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
// keep-alarm option, and for a new event its desktop folder.
void FinishCopy(CRecordCompare& compare, CPsRecord& copy) {
  copy.m_header.status = kRecAdded;
  Visit(copy);
  ClearNewAlarm(copy);
  compare.SetNewRecordFolder(copy);
}

// An exception's copy takes its series' fields 2, 121 and 122.
void TakeSeriesFields(const CPsRecord& series, CPsRecord& copy) {
  for (int16_t id : {kFidIdentity, kFidFolderType, kFidFolderName}) {
    const CPsField* f = series.FindField(id);
    if (!f) continue;
    copy.RemoveField(id);
    copy.AddField(f->Desc(), f->Data());
  }
}

}  // namespace

void ClearNewAlarm(CPsRecord& record) {
  CPsMapFile* map = Session().fieldMap.get();
  if (!map || !map->OptionWord(kMapOptKeepAlarms) || map->OptionWord(kMapOptKeepAlarmsNew)) return;
  if (record.FindField(kFidDbAlarmOn)) record.SetFieldByte(kFidDbAlarmOn, 0);
}

Status AddNewRepeatSeries(CRecordCompare& compare, CPsRecord& record) {
  CPsFile& current = *compare.Inputs().current;
  CPsRecord* copy = nullptr;
  if (Status s = current.AddRecordCopy(record, &copy)) return TraceError(s, kSource, kLineAddSeries);
  FinishCopy(compare, *copy);
  size_t place = 0;
  const std::vector<CPsRecord*>& list = g_order.Of(*compare.Inputs().newFile, &place, record);
  for (size_t i = place + 1; i < list.size(); ++i) {
    CPsRecord& next = *list[i];
    Visit(next);
    ExceptionBlock link;
    if (!LinkOf(next, &link)) break;
    if (Status s = current.AddRecordCopy(next, &copy)) return TraceError(s, kSource, kLineAddSeries);
    copy->m_header.status = kRecAdded;
    Visit(*copy);
    ClearNewAlarm(*copy);
    if (link.kind == kExceptionEnd) break;
  }
  return kOk;
}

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
    if (status) return TraceError(status, kSource, kLineSeriesWalk);
    if (changed) t.m_header.status = kRecModified;
  }
  // The reference file's walk starts at T; its exceptions follow it.
  current.BeginRecords();
  for (CPsRecord* x = current.NextRecord(); x && x != &t; x = current.NextRecord()) {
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
    TakeSeriesFields(t, *copy);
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
  if (!nextN() || !nextE()) return TraceError(kSeriesWalkFailed, kSource, kLineSeriesWalk);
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
      // Only T has this one: it stays unmarked unless T's list holds it.
      if (e) Visit(*e);
      if (!nextE()) {
        status = kSeriesWalkFailed;
        break;
      }
    } else {
      // The same occurrence on both sides. A changed occurrence is left unmarked, so that the
      // deleted-record pass turns it into a deleted one unless a new record claims it.
      if (e && eLink.kind != kExceptionChanged) keep(*e);
      if (!nextN() || !nextE()) {
        status = kSeriesWalkFailed;
        break;
      }
    }
  }
  return TraceError(status, kSource, kLineSeriesWalk);
}

bool DateExamineRecord(CRecordCompare& compare, CPsRecord& r, CPsRecord* t, bool byContent, Status* status) {
  *status = kOk;
  ExceptionBlock link;
  if (LinkOf(r, &link)) {
    // An exception record its series did not take: handled as an ordinary record.
    TraceMsg("Should never get a repeat exception here", 3);
    return false;
  }
  const bool series = IsSeriesWithExceptions(r);
  if (t && series) {
    *status = MergeRepeatExceptions(compare, r, *t, byContent);
    return true;
  }
  if (!t && series) {
    *status = AddNewRepeatSeries(compare, r);
    return true;
  }
  if (t && !HasRepeat(r) && HasRepeat(*t)) {
    // A plain appointment whose key belongs to a series is an appointment of its own.
    CPsRecord* copy = nullptr;
    if ((*status = compare.Inputs().current->AddRecordCopy(r, &copy))) return true;
    FinishCopy(compare, *copy);
    return true;
  }
  return false;
}

}  // namespace qm
