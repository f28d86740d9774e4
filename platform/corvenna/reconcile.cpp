// The record loop of RECONCILETM. Two SAMs of different modules run side by side, so that an id a
// target hands back reaches the source while its record is the last one read; when both sides are
// served by one module (which keeps one open file at a time) the source is read whole first and
// closed before the target is opened.
#include "platform/corvenna/reconcile.h"

#include <deque>
#include <new>
#include <vector>

#include "platform/corvenna/field_map.h"
#include "platform/corvenna/sam_binding.h"

namespace qm::corvenna {
namespace {

struct HeldRecord {
  int16_t status = 0;
  std::vector<HeldValue> values;
};

struct Side {
  const char* role = "";
  fileObject* file = nullptr;
  SamModule* sam = nullptr;
  samINSTDef* instance = nullptr;
  bool live = false;  // initialised and not yet terminated
  SamInitialize init = nullptr;
  SamFileHandle open = nullptr;
  SamFileHandle close = nullptr;
  SamPlain terminate = nullptr;
  SamPlain abort = nullptr;
};

// What the SAM callbacks of the run in progress work on (they carry no context of their own).
struct RunState {
  HeldRecord reading;
  std::deque<HeldValue> giving;  // stable addresses while the target holds them
  std::vector<bool> given;
  std::vector<HeldValue> newIds;
};
RunState* g_run = nullptr;

// A copy of a value the SAM owns only while its callback runs.
HeldValue Hold(const faeFieldValue& value) {
  HeldValue held{value, {}};
  if (value.data && value.length) {
    auto* bytes = static_cast<const uint8_t*>(value.data);
    held.data.assign(bytes, bytes + value.length);
  }
  held.value.data = nullptr;
  return held;
}

Status TakeValue(faeFieldValue* value) {
  if (value && g_run) g_run->reading.values.push_back(Hold(*value));
  return kOk;
}

// The target asks for (field number, sub-index); (0, 0) asks for any value not handed out yet.
Status GiveValue(faeFieldValue** out, int16_t number, int16_t sub, int16_t /*reserved*/) {
  if (!out || !g_run) return kEndOfFields;
  bool any = number == 0 && sub == 0;
  // A value asked for by its position is answered every time it is asked for (a target may read a
  // field twice, say its text and then its flag); (0, 0) hands out each value once.
  for (size_t i = 0; i < g_run->giving.size(); ++i) {
    HeldValue& held = g_run->giving[i];
    if (any ? g_run->given[i] : (held.value.fieldNumber != number || held.value.subIndex != sub)) continue;
    g_run->given[i] = true;
    held.value.data = held.data.empty() ? nullptr : held.data.data();
    held.value.length = uint32_t(held.data.size());
    *out = &held.value;
    return kOk;
  }
  return kEndOfFields;
}

Status TakeNewId(faeFieldValue* value) {
  if (value && g_run) g_run->newIds.push_back(Hold(*value));
  return kOk;
}

Status BindSide(Side* side, const char* role, fileObject* file) {
  side->role = role;
  side->file = file;
  SamConnection* connection = file ? FindConnection(file->connection) : nullptr;
  if (!connection) return kTmInvalidSamReference;
  side->sam = connection->sam;
  side->instance = connection->instance.get();
  side->init = Entry<SamInitialize>(*side->sam, "INITIALIZESAM");
  side->open = Entry<SamFileHandle>(*side->sam, "OPENFILESAM");
  side->close = Entry<SamFileHandle>(*side->sam, "CLOSEFILESAM");
  side->terminate = Entry<SamPlain>(*side->sam, "TERMINATESAM");
  side->abort = Entry<SamPlain>(*side->sam, "ABORTSAM");
  bool bound = side->init && side->open && side->close && side->terminate && side->abort;
  return bound ? kOk : kEntryPointNotFound;
}

// A handheld-side target file is moved aside before the run and put back when the run fails; a
// target that did not exist is removed again.
class TargetGuard {
 public:
  Status Arm(const fileObject* target) {
    if (target->samKind != kPilotFormat || !target->path || !*target->path) return kOk;
    path_ = target->path;
    DWORD attributes = GetFileAttributes(path_.c_str());
    existed_ = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (existed_) {
      backup_ = path_ + ".tm~";
      // The handheld-side module makes its target anew, so the old file can simply step aside.
      if (!MoveFileEx(path_.c_str(), backup_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        LogLine(std::to_string(kIoError) + " step=moving aside " + path_);
        return kIoError;
      }
    }
    armed_ = true;
    return kOk;
  }
  void Restore() {
    if (!armed_) return;
    if (existed_)
      MoveFileEx(backup_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
    else
      DeleteFile(path_.c_str());
    armed_ = false;
  }
  void Commit() {
    if (armed_ && existed_) DeleteFile(backup_.c_str());
    armed_ = false;
  }
  ~TargetGuard() { Restore(); }

 private:
  std::string path_, backup_;
  bool existed_ = false;
  bool armed_ = false;
};

class Run {
 public:
  Run(int32_t mode, const FieldMap& map, TmStatusCallback callback)
      : mode_(mode), map_(map), callback_(callback) {}

  Status Execute(Side* source, Side* target) {
    source_ = source;
    target_ = target;
    getRecord_ = Entry<SamGetRecord>(*source->sam, "GETRECORDSAM");
    putRecord_ = Entry<SamPutRecord>(*target->sam, "PUTRECORDSAM");
    // Only the handheld-side module pairs new ids; its absence elsewhere is not a fault.
    newUniqueId_ = reinterpret_cast<SamNewUniqueId>(GetProcAddress(source->sam->module, "newUniqueIDSAM"));
    if (!getRecord_ || !putRecord_) return kEntryPointNotFound;
    sameModule_ = source->sam == target->sam;
    Status status = kOk;
    try {
      status = sameModule_ ? OneAfterTheOther() : SideBySide();
    } catch (const std::bad_alloc&) {
      status = Step(kOutOfMemory, *source, "hold the records");
    }
    if (status) AbortAll();
    return status;
  }

 private:
  Status Step(Status status, const Side& side, const char* what) {
    if (status)
      LogLine(std::to_string(status) + " step=" + what + " on the " + side.role + " " + side.sam->fileName);
    return status;
  }

  Status Start(Side* side, int16_t access, bool open) {
    side->live = true;
    if (Status status =
            Step(side->init(side->instance, side->file, int16_t(mode_), access), *side, "initialize"))
      return status;
    return open ? Step(side->open(side->instance, side->file, nullptr), *side, "open") : kOk;
  }

  Status Finish(Side* side) {
    if (Status status = Step(side->close(side->instance, side->file, nullptr), *side, "close")) return status;
    side->live = false;
    return Step(side->terminate(side->instance), *side, "terminate");
  }

  void AbortAll() {
    for (Side* side : {source_, target_})
      if (side->live) {
        side->abort(side->instance);
        side->live = false;
      }
  }

  bool Stopped() {
    if (callback_ && callback_(0, 0) == kTmStop) {
      LogLine(std::to_string(kTmCanceled) + " step=stopped by the status callback");
      return true;
    }
    return false;
  }

  // Reads the next source record into run.reading. 0 with a record, 501 at the end.
  Status ReadRecord() {
    for (;;) {
      run_.reading = HeldRecord{};
      getRecordDef request;
      request.callback = &TakeValue;
      request.request = firstRead_ ? kRequestFirst : kRequestNext;
      firstRead_ = false;
      Status status = getRecord_(source_->instance, &request);
      // A record the source could not open is skipped; any other 501 is the end.
      if (status == kRecordNotFound && request.progress == 100) continue;
      if (status == kRecordNotFound) return status;
      if (status) return Step(status, *source_, "read a record");
      run_.reading.status = request.recordStatus;
      return kOk;
    }
  }

  // The Update pass hands over only changed records; an unchanged one is left where it is.
  bool Wanted(const HeldRecord& record) const { return mode_ != kTmUpdate || record.status != 0; }

  Status WriteRecord(const HeldRecord& record) {
    run_.giving.clear();
    run_.newIds.clear();
    for (const HeldValue& held : record.values) {
      HeldValue value = held;
      if (value.value.recordStatus == 0) value.value.recordStatus = record.status;
      if (const faeFieldDef* def = map_.TargetFor(value.value))
        run_.giving.push_back(ConvertValue(value, *def));
      else if (source_->sam->kind == target_->sam->kind)
        run_.giving.push_back(std::move(value));  // one store kind on both sides: carried as it is
    }
    run_.given.assign(run_.giving.size(), false);
    _putRecordDef request;
    request.source = &GiveValue;
    request.newId = &TakeNewId;
    request.action = record.status >= 1 && record.status <= 3 ? record.status : 1;
    return Step(putRecord_(target_->instance, &request), *target_, "write a record");
  }

  // A new id goes back in the form of the source field it is paired with, as the target's own
  // records come across in an unload: an identity of the target's type would never be found again.
  Status PairNewIds() {
    for (HeldValue& id : run_.newIds) {
      if (!newUniqueId_) break;
      if (const faeFieldDef* def = map_.SourceFor(id.value)) id = ConvertValue(id, *def);
      id.value.data = id.data.empty() ? nullptr : id.data.data();
      if (Status status = Step(newUniqueId_(source_->instance, &id.value), *source_, "pair a new id"))
        return status;
    }
    return kOk;
  }

  Status SideBySide() {
    if (Status status = Start(source_, kSamRead, false)) return status;
    if (Status status = Start(target_, kSamWrite, false)) return status;
    if (Status status = Step(source_->open(source_->instance, source_->file, nullptr), *source_, "open"))
      return status;
    if (Status status = Step(target_->open(target_->instance, target_->file, nullptr), *target_, "open"))
      return status;
    for (;;) {
      Status status = ReadRecord();
      if (status == kRecordNotFound) break;
      if (status) return status;
      if (Wanted(run_.reading)) {
        if ((status = WriteRecord(run_.reading))) return status;
        if ((status = PairNewIds())) return status;
      }
      if (Stopped()) return kTmCanceled;
    }
    if (Status status = Finish(target_)) return status;
    return Finish(source_);
  }

  Status OneAfterTheOther() {
    std::vector<HeldRecord> records;
    if (Status status = Start(source_, kSamRead, true)) return status;
    for (;;) {
      Status status = ReadRecord();
      if (status == kRecordNotFound) break;
      if (status) return status;
      if (Wanted(run_.reading)) records.push_back(std::move(run_.reading));
      if (Stopped()) return kTmCanceled;
    }
    if (Status status = Finish(source_)) return status;
    if (Status status = Start(target_, kSamWrite, true)) return status;
    for (const HeldRecord& record : records) {
      if (Status status = WriteRecord(record)) return status;
      if (Stopped()) return kTmCanceled;
    }
    return Finish(target_);
  }

  int32_t mode_;
  const FieldMap& map_;
  TmStatusCallback callback_;
  Side* source_ = nullptr;
  Side* target_ = nullptr;
  SamGetRecord getRecord_ = nullptr;
  SamPutRecord putRecord_ = nullptr;
  SamNewUniqueId newUniqueId_ = nullptr;
  bool sameModule_ = false;
  bool firstRead_ = true;
  RunState run_;

 public:
  RunState* State() { return &run_; }
};

}  // namespace

Status Reconcile(int32_t mode, fileObject* source, fileObject* target, TmFieldMapDef* record,
                 TmStatusCallback callback) {
  if (!source || !target) return kTmInvalidParameters;
  if (mode != kTmLong && mode != kTmFast && mode != kTmUpdate) return kInvalidMode;
  Side sourceSide, targetSide;
  if (Status status = BindSide(&sourceSide, "source", source)) return status;
  if (Status status = BindSide(&targetSide, "target", target)) return status;

  TmFieldMapDef own;
  if (!record) {
    own.source = source;
    own.target = target;
    record = &own;
  }
  Status status = kOk;
  const FieldMap* map = CurrentFieldMap(record, &status);
  if (!map) return status;

  TargetGuard guard;
  if ((status = guard.Arm(target))) return status;
  Run run(mode, *map, callback);
  RunState* previous = g_run;
  g_run = run.State();
  status = run.Execute(&sourceSide, &targetSide);
  g_run = previous;
  if (status == kOk) guard.Commit();
  return status;
}

}  // namespace qm::corvenna
