// The data-file module's operations apart from record transfer: format discovery, connection,
// recognition, instance state, open and close, field mapping and the new-id pairing kept in the
// keys file. Failures are reported to the translation manager and unwound to the operation's
// entry, which answers with the status; nothing unwinds past it.
#include "samplugins/datafile/datafile_sam.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/win32/win32.h"
#include "samplugins/datafile/datafile_state.h"
#include "samplugins/datafile/field_tables.h"

namespace qm::datafile {

// One context serves every instance in the module: the live states, the current one, the key list,
// the control object and the kept record. Being a function-local static, it is built on first use,
// and work done for one instance can change what another one finds here.
DataFileContext& Context() {
  static DataFileContext context;
  return context;
}

// Success passes through unreported, so callers can end with `return Report(s, ...)` whatever the
// outcome. The system error is read before the reporting call, which could overwrite it; plain
// reports concern no system call and carry 0.
Status Report(Status status, int32_t kind, const char* path, const char* source, int32_t line) {
  if (status == kOk) return status;
  const uint32_t systemError = kind == kReportPlain ? 0 : GetLastError();
  return ReportToTranslationManager(status, kind, systemError, path, source, line);
}

// Control never returns to the caller: the throw unwinds to the `Guard` around the operation. Call
// it only from inside a `Guard` body, or the exception leaves the module.
void FailStep(Status status, int32_t kind, const char* path, const char* source, int32_t line) {
  Report(status, kind, path, source, line);
  throw StepFailure{status};
}

namespace {

// Turns exceptions into statuses at the operation's entry. A `StepFailure` was already reported by
// `FailStep`, so only its status is handed on; the other two cases are reported here for the first
// time.
template <typename Body>
Status Guard(Body&& body) {
  try {
    return body();
  } catch (const StepFailure& failure) {
    return failure.status;
  } catch (const std::bad_alloc&) {
    return Report(kOutOfMemory, kReportStep, nullptr, "psentry", __LINE__);
  } catch (...) {
    return Report(kIoError, kReportStep, nullptr, "psentry", __LINE__);
  }
}

// A call that needs an initialised instance.
PsSamState& RequireState(samINSTDef* inst, int32_t line) {
  PsSamState* state = StateOf(inst);
  if (!state) FailStep(kSamFileNotOpen, kReportPlain, nullptr, "PsFAE", line);
  return *state;
}

// A call that opens or describes the instance's file: only after a successful initializeSAM.
PsSamState& RequireReadyState(samINSTDef* inst, int32_t line) {
  PsSamState& state = RequireState(inst, line);
  // The failure that `Initialize` stored is repeated to later calls, so they answer with the
  // original cause. If the status is good but there is no control object, the missing control file
  // is the answer.
  if (state.initStatus || !state.ctrl)
    FailStep(state.initStatus ? state.initStatus : kMissingControlFile, kReportPlain, nullptr, "PsFAE", line);
  return state;
}

bool FileOpen(const PsSamState& state) { return state.io.mode == kIoReading || state.io.mode == kIoWriting; }

void ReleaseKeys() { Context().keys.reset(); }

// Shared by the normal open and the open for mapping. The file's kind, type and path are taken
// anew from this call's file object, replacing those stored by `Initialize`. On failure the stream
// is closed again, so the instance does not count as open.
Status OpenForReading(PsSamState& state, const fileObject* file) {
  state.recordsRead = 0;
  state.recordCount = 0;
  state.samKind = file->samKind;
  state.fileDataType = file->dataType;
  state.path = file->path ? file->path : "";
  Status s = OpenPsFileForRead(state.path, &state.io);
  if (!s) s = ReadPsFileHeader(&state.io, &state.header);
  if (s) {
    ClosePsFile(&state.io);
    Report(s, kReportFile, state.path.c_str(), "PsFAE", __LINE__);
  }
  return s;
}

// The state lives inside the global block it names, so the handle is copied out before the
// destructor runs. The destructor is called by hand because the object was made with placement
// new. Leaving the live list comes first, so `StateOf` can no longer find the state.
void DestroyState(PsSamState* state) {
  DataFileContext& c = Context();
  c.live.erase(std::remove(c.live.begin(), c.live.end(), state), c.live.end());
  if (c.current == state) c.current = nullptr;
  HGLOBAL block = state->block;
  state->~PsSamState();
  GlobalUnlock(block);
  GlobalFree(block);
}

// Ends an instance: the file is closed as it stands (a file being written is discarded and the
// previous one stays), the key list and the control object are released.
void EndInstance(samINSTDef* inst, PsSamState* state) {
  DataFileContext& c = Context();
  if (state) {
    // The stream is closed before the deletion, since Windows would otherwise keep the open file.
    // After a completed `CloseFile` the write path is empty, so a finished file is not touched
    // here.
    ClosePsFile(&state->io);
    if (!state->writePath.empty()) DeleteFile(state->writePath.c_str());
    DestroyState(state);
  }
  ReleaseKeys();
  c.userCtrl.reset();
  inst->samState = nullptr;
}

}  // namespace

// The caller's pointer is only compared with the live list and is not followed until it matches. A
// stale or foreign value in `samState` therefore gives null instead of a read of freed memory.
PsSamState* StateOf(samINSTDef* inst) {
  if (!inst || !inst->samState) return nullptr;
  const auto& live = Context().live;
  auto* state = static_cast<PsSamState*>(inst->samState);
  return std::find(live.begin(), live.end(), state) != live.end() ? state : nullptr;
}

// Answers the data type from the header, or 0 if the file can't be read or has neither magic. Keys
// files are accepted as well, so a caller that needs records must also check `*magic`, which stays
// 0 unless the file is recognised.
uint32_t RecognizePsFile(const char* path, uint32_t* magic) {
  if (magic) *magic = 0;
  if (!path || !*path) return 0;
  PsIoBlock io;
  PsFileHeader header;
  Status s = OpenPsFileForRead(path, &io);
  if (!s) s = ReadPsFileHeader(&io, &header);
  ClosePsFile(&io);
  if (s || (header.magic != kDataFileMagic && header.magic != kKeysFileMagic)) return 0;
  if (magic) *magic = header.magic;
  return header.type;
}

Status GetFormatList(samINSTDef* inst, uint32_t, HGLOBAL* block) {
  return Guard([&]() -> Status {
    if (!inst || !block) FailStep(kSamBadValue, kReportPlain, nullptr, "psentry", __LINE__);
    inst->formatCode = kPilotFormat;
    inst->word3 = 0;
    if (!StateOf(inst)) inst->samState = nullptr;  // a live state stays reachable for its terminate
    inst->text[0] = '\0';

    SamFormatDef def;
    std::memset(&def, 0, sizeof def);
    def.tag = kFormatRecordTag;
    def.formatCode = def.formatCode2 = def.samKind = kPilotFormat;
    def.word16 = 15;
    def.capabilities = 35;
    if (LoadString(ModuleInstance(), kStrFileFilter, def.filter, sizeof def.filter) <= 0) def.filter[0] = 0;
    if (LoadString(ModuleInstance(), kStrFormatName, def.name, sizeof def.name) <= 0) def.name[0] = 0;
    if (!AppendFormatRecord(block, def)) FailStep(kOutOfMemory, kReportStep, nullptr, "psentry", 146);
    return kOk;
  });
}

Status GetFormatDesc(samINSTDef*, uint32_t, char* text, uint32_t size) {
  if (!text || size == 0) return kOk;
  // `LoadString` takes a signed size, so a larger unsigned one is capped before the cast;
  // otherwise 0xFFFFFFFF would turn into -1.
  if (LoadString(ModuleInstance(), kStrFormatDesc, text, int(std::min<uint32_t>(size, 0x7FFFFFFF))) <= 0)
    text[0] = '\0';
  return kOk;
}

Status GetDefaultFile(samINSTDef*, uint32_t, char* path, uint32_t pathSize, char* text, uint32_t textSize) {
  // There is no default file.
  if (path && pathSize) path[0] = '\0';
  if (text && textSize) text[0] = '\0';
  return kOk;
}

Status Connect(samINSTDef*) {
  ++Context().connections;
  return kOk;
}

Status Disconnect(samINSTDef*) {
  DataFileContext& c = Context();
  // A surplus disconnect leaves the count at 0 instead of making it negative.
  if (c.connections > 0) --c.connections;
  return kOk;
}

Status RecognizeFile(samINSTDef*, recognizeFileDef* request) {
  return Guard([&]() -> Status {
    // A missing request, file or path all end as a null path, which `RecognizePsFile` answers with
    // 0. The result is then "not recognized", without a report.
    const char* path = request && request->file ? request->file->path : nullptr;
    return RecognizePsFile(path) != 0 ? kOk : kFileNotRecognized;
  });
}

Status GetContent(samINSTDef* inst, _getContentDef* request) {
  return Guard([&]() -> Status {
    if (!request) FailStep(kSamBadValue, kReportPlain, nullptr, "psentry", __LINE__);
    DataFileContext& c = Context();
    // Both answers are cleared before the file is examined, so a failed call leaves the caller no
    // result from an earlier one.
    request->recognized = 0;
    if (request->content) *request->content = nullptr;
    const char* path = request->file ? request->file->path : nullptr;
    const uint32_t type = RecognizePsFile(path);
    if (type == 0) FailStep(kFileNotRecognized, kReportFile, path, "psentry", 553);

    // The answer is kept in the shared context because the caller receives a pointer to it, and it
    // in turn points to the two text buffers there. The next successful recognition here
    // overwrites all of them, so a caller must copy what it wants to keep.
    c.content = SamContentDef{};
    c.content.recordId = 101;
    c.content.one = inst ? inst->formatCode : 0;
    c.content.formatCode = inst ? inst->formatCode : 0;
    c.content.connection = inst ? inst->word2 : 0;
    c.content.unused16 = 0;
    c.content.samKind = kPilotFormat;
    c.content.dataType = type;
    c.content.capabilities = 419;
    c.content.unused32 = type;
    // This text stands unless the type has a name string that loads; then the name replaces it.
    CopyText(c.contentDesc, sizeof c.contentDesc, "INVALID PILOT RESID");
    char name[260];
    if (UINT id = DataTypeNameString(int32_t(type));
        id && LoadString(ModuleInstance(), id, name, sizeof name) > 0)
      CopyText(c.contentDesc, sizeof c.contentDesc, name);
    CopyText(c.contentPath, sizeof c.contentPath, path);
    c.content.userName = c.contentDesc;
    c.content.path = c.contentPath;
    request->recognized = 1;
    if (request->content) *request->content = &c.content;
    return kOk;
  });
}

// Sets up the state that the later calls depend on, without leaving the file open. A failure after
// the state is registered still leaves it attached to the instance, so `Terminate` or `Abort` is
// needed before the same instance can be initialised again.
Status Initialize(samINSTDef* inst, fileObject* file, int16_t mode, int16_t access) {
  return Guard([&]() -> Status {
    DataFileContext& c = Context();
    if (!inst || !file) FailStep(kSamBadValue, kReportPlain, nullptr, "PsFAE", __LINE__);
    // One file at a time: an instance that is still set up, or another one's open file, stays
    // untouched.
    if (StateOf(inst) || (c.current && FileOpen(*c.current)))
      FailStep(kSamFileAlreadyOpen, kReportPlain, file->path, "PsFAE", __LINE__);

    // The test switch is cleared straight after use, so it makes just one allocation fail.
    HGLOBAL block = c.failNextAllocation ? nullptr : GlobalAlloc(GHND, kStateBlockSize);
    c.failNextAllocation = false;
    auto* bytes = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    if (!bytes) {
      // Reached when the block was allocated but could not be locked; it has no state yet, so it
      // is freed directly.
      if (block) GlobalFree(block);
      FailStep(kOutOfMemory, kReportStep, nullptr, "PsFAE", 656);
    }
    static_assert(sizeof(PsSamState) + 16 <= kStateBlockSize);
    std::memcpy(bytes, &block, sizeof block);  // the block's first word holds its own handle
    // The state starts 16 bytes in, behind the stored handle, which is why the size check above
    // adds 16. The block stays locked until `DestroyState`, because the live list and the instance
    // hold plain pointers into it.
    auto* state = new (bytes + 16) PsSamState;
    state->block = block;
    c.live.push_back(state);
    c.current = state;
    inst->samState = state;
    ForgetParent();
    // A pessimistic status is set before the control file is touched. If a step below throws, the
    // assignments at the end are skipped and later opens still see a failure.
    state->initStatus = kMissingControlFile;

    state->mode = mode;
    state->access = access;
    state->samKind = file->samKind;
    state->fileDataType = file->dataType;
    state->path = file->path ? file->path : "";

    c.userCtrl.reset(new (std::nothrow) CPsUserCtrl);
    if (!c.userCtrl) FailStep(kMissingControlFile, kReportPlain, nullptr, "PsFAE", __LINE__);
    // The load status is held back instead of returned at once, so the control object's codes are
    // filled in first. It becomes the answer only when the access and file checks find nothing
    // wrong.
    const Status loadStatus = c.userCtrl->LoadForCurrentUser();
    state->ctrl = c.userCtrl->GetCtrl(int32_t(file->dataType));
    if (!state->ctrl) FailStep(kMissingControlFile, kReportPlain, nullptr, "PsFAE", __LINE__);
    state->pimCode = state->ctrl->GetPimCode();
    state->ctrlWord = state->ctrl->m_handheldCode;
    state->dataType = file->dataType;

    state->initStatus = kMissingControlFile;
    // For writing, the target file is not examined, as it need not exist yet.
    if (access == kAccessWrite) return state->initStatus = loadStatus;
    if (access != kAccessRead)
      return state->initStatus = Report(kInvalidMode, kReportPlain, nullptr, "PsFAE", 136);
    // Only a record file is read as records; a keys file is recognised but never a source.
    uint32_t magic = 0;
    const uint32_t type = RecognizePsFile(file->path, &magic);
    // The header must carry the very type asked for: a file of type 2 opened as type 3 is refused,
    // even though it is a valid record file.
    if (type == 0 || type != file->dataType || magic != kDataFileMagic)
      return state->initStatus = Report(kFileNotRecognized, kReportFile, file->path, "PsFAE", 130);
    return state->initStatus = loadStatus;
  });
}

Status OpenFile(samINSTDef* inst, fileObject* file, void*) {
  return Guard([&]() -> Status {
    DataFileContext& c = Context();
    PsSamState& state = RequireReadyState(inst, __LINE__);
    if (!file) FailStep(kSamBadValue, kReportPlain, nullptr, "PsFAE", __LINE__);
    // Refuses both a second open of this instance and an open while the current instance has a
    // file in use. A file opened by `OpenFileForMap` counts too, so it must be closed before this
    // call.
    if (FileOpen(state) || (c.current && c.current != &state && FileOpen(*c.current)))
      FailStep(kSamFileAlreadyOpen, kReportPlain, file->path, "PsFAE", __LINE__);
    c.current = &state;
    ForgetParent();
    ClearKeptRecord();

    if (state.access == kAccessRead) {
      if (Status s = OpenForReading(state, file)) return s;
      ReleaseKeys();
      c.keys.reset(new (std::nothrow) CPsKeyList);
      if (!c.keys) FailStep(kOutOfMemory, kReportStep, nullptr, "PsFAE", __LINE__);
      const std::string keysPath = state.ctrl->GetKeysFilePath();
      if (keysPath.size() > MAX_PATH)
        FailStep(kSamBadValue, kReportFile, keysPath.c_str(), "PsFAE", __LINE__);
      Status s = c.keys->ReadKeysFile(keysPath);
      // No keys file simply means that no pairs are stored yet, so the list starts empty. Any
      // other error fails the open, and the record file is closed again to avoid reading records
      // without their pairs.
      if (s == kFileNotFound) s = kOk;
      if (s) {
        ReleaseKeys();
        ClosePsFile(&state.io);
        return Report(s, kReportFile, keysPath.c_str(), "PsFAE", __LINE__);
      }
      return kOk;
    }
    if (state.access != kAccessWrite) return Report(kInvalidMode, kReportPlain, nullptr, "PsFAE", __LINE__);

    // The new file is written beside the old one and replaces it only once complete, so a write
    // that fails or is abandoned leaves the previous file as it was.
    state.path = file->path ? file->path : "";
    // For "C:\Data\a.dat" the new file is "C:\Data\a.dat.~dm". Staying in the same folder keeps
    // the final `MoveFileEx` on one volume; without the copy flag it could not move across
    // volumes.
    state.writePath = state.path + ".~dm";
    state.recordsRead = 0;
    state.recordCount = 0;
    Status s = PsFileOpenStream(state.writePath, &state.io);
    if (!s) {
      PsFileInitHeader(&state.header, kDataFileMagic, state.pimCode, state.ctrlWord, state.dataType);
      s = PsFileWriteHeader(&state.io, &state.header);
    }
    if (s) {
      ClosePsFile(&state.io);
      // With the path cleared, ending the instance will not try to delete this file again.
      state.writePath.clear();
      return Report(s, kReportFile, state.path.c_str(), "PsFAE", __LINE__);
    }
    return kOk;
  });
}

// Opens the file just to have its header read, and loads no key list. For write access it succeeds
// without opening anything.
Status OpenFileForMap(samINSTDef* inst, fileObject* file) {
  return Guard([&]() -> Status {
    DataFileContext& c = Context();
    PsSamState& state = RequireReadyState(inst, __LINE__);
    if (!file) FailStep(kSamBadValue, kReportPlain, nullptr, "PsFAE", __LINE__);
    if (state.access != kAccessRead) return kOk;
    if (FileOpen(state) || (c.current && c.current != &state && FileOpen(*c.current)))
      FailStep(kSamFileAlreadyOpen, kReportPlain, file->path, "PsFAE", __LINE__);
    c.current = &state;
    return OpenForReading(state, file);
  });
}

namespace {
Status OwnMapCallback(uint32_t, uint32_t) { return kOk; }
}  // namespace

Status GetMapInfo(samINSTDef* inst, FieldDefCallback callback, mapInfoDef* info) {
  return Guard([&]() -> Status {
    PsSamState& state = RequireReadyState(inst, __LINE__);
    if (!info) FailStep(kSamBadValue, kReportPlain, nullptr, "PsFAE", __LINE__);
    for (size_t off : {2, 4, 8, 12, 16, 18}) info->SetWord(off, 0);
    info->SetWord(6, 64);
    info->SetWord(14, 7);
    info->SetCallback(&OwnMapCallback);
    std::memset(info->bytes + 52, 0, 514);
    // Rows are numbered from 0 until `MakeFieldDef` has no more. The callback may stop early with
    // `kEndOfFields`, which counts as success; any other nonzero status is returned at once, and
    // the instance's stored map then keeps its previous value.
    for (int32_t row = 0;; ++row) {
      faeFieldDef def;
      if (MakeFieldDef(int32_t(state.dataType), row, state.pimCode, &def) != kOk) break;
      if (!callback) continue;
      const Status s = callback(&def);
      if (s == kEndOfFields) break;
      if (s) return s;
    }
    state.mapInfo = *info;
    return kOk;
  });
}

// Needs only a live state, not a successful `Initialize`. A null map is accepted and leaves the
// stored one as it is.
Status PutMapInfo(samINSTDef* inst, PutMapCallback, mapInfoDef* info) {
  return Guard([&]() -> Status {
    PsSamState& state = RequireState(inst, __LINE__);
    if (info) state.mapInfo = *info;
    return kOk;
  });
}

Status GetRecord(samINSTDef* inst, getRecordDef* request) {
  return Guard([&]() -> Status {
    PsSamState& state = RequireState(inst, __LINE__);
    if (!request) FailStep(kSamBadValue, kReportPlain, nullptr, "PsFAE", __LINE__);
    // An instance set up for writing gets success here, with no field delivered and the request
    // unchanged.
    if (state.access == kAccessWrite) return kOk;
    if (state.io.mode != kIoReading) FailStep(kSamFileNotOpen, kReportPlain, nullptr, "PsFAE", __LINE__);
    return GetRecordFrom(state, request);
  });
}

Status PutRecord(samINSTDef* inst, _putRecordDef* request) {
  return Guard([&]() -> Status {
    PsSamState& state = RequireState(inst, __LINE__);
    if (!request || !request->source) FailStep(kSamBadValue, kReportPlain, nullptr, "PsFAE", __LINE__);
    // Both tests matter: the access says what the instance was set up for, the stream mode whether
    // `OpenFile` has really opened it.
    if (state.access != kAccessWrite || state.io.mode != kIoWriting)
      FailStep(kSamFileNotOpen, kReportPlain, nullptr, "PsFAE", __LINE__);
    return PutRecordInto(state, request);
  });
}

Status CloseFile(samINSTDef* inst, fileObject*, void*) {
  return Guard([&]() -> Status {
    DataFileContext& c = Context();
    PsSamState& state = RequireState(inst, __LINE__);
    if (state.access == kAccessWrite) {
      // Nothing is open for writing, for instance after a failed open, so there is no file to
      // complete or put in place.
      if (state.io.mode != kIoWriting) return kOk;
      // The order is fixed: the end is written while the stream is open, and the stream is closed
      // before the move. The first error is the one kept, and the move runs only if both steps
      // succeeded, so an incomplete file can't replace the old one.
      Status s = PsFileWriteEndFile(&state.io);
      const Status closed = ClosePsFile(&state.io);
      if (!s) s = closed;
      if (!s && !MoveFileEx(state.writePath.c_str(), state.path.c_str(), MOVEFILE_REPLACE_EXISTING))
        s = LastFileError();
      if (s) DeleteFile(state.writePath.c_str());
      state.writePath.clear();
      return Report(s, kReportFile, state.path.c_str(), "PsFAE", __LINE__);
    }
    // Reading: close, then write back the pairs of desktop and handheld ids; a failure of either
    // reaches the caller, since lost pairs would make duplicates at the next sync.
    Status s = ClosePsFile(&state.io);
    // There is no key list after an open for mapping, so that close writes no pairs. After a
    // normal open the pairs are written even if closing the record file failed, and the record
    // file's error takes precedence in the answer.
    if (c.keys) {
      const std::string keysPath = state.ctrl ? state.ctrl->GetKeysFilePath() : std::string();
      const Status w = c.keys->WriteKeysFile(keysPath, state.pimCode, state.ctrlWord, state.dataType);
      if (!s) s = w;
      c.keys->RemoveAllKeys();
      ReleaseKeys();
      if (w) Report(w, kReportFile, keysPath.c_str(), "PsFAE", __LINE__);
    }
    return s;
  });
}

Status Terminate(samINSTDef* inst) {
  return Guard([&]() -> Status {
    if (!inst) return kOk;
    EndInstance(inst, StateOf(inst));
    return kOk;
  });
}

// Aborting needs no path of its own: ending an instance already discards an unfinished write and
// leaves a completed one alone.
Status Abort(samINSTDef* inst) { return Terminate(inst); }

Status SendMessage(samINSTDef*, uint32_t, uint32_t, int32_t, int32_t, uint32_t) { return kInvalidMessage; }

// Pairs the id in `value` with the record last kept in the context. It needs the key list, which
// `OpenFile` creates for read access and `CloseFile` writes out, so it must be called between the
// two.
Status NewUniqueId(samINSTDef* inst, faeFieldValue* value) {
  return Guard([&]() -> Status {
    DataFileContext& c = Context();
    RequireState(inst, __LINE__);
    // An empty value may come without data, but a nonzero length needs a pointer.
    if (!value || !IsKnownSamDataType(value->dataType) || (value->length && !value->data))
      FailStep(kSamBadValue, kReportPlain, nullptr, "PsFAE", __LINE__);
    if (!c.keys) FailStep(kSamFileNotOpen, kReportPlain, nullptr, "PsFAE", __LINE__);
    // Declared at this level so that any bytes the conversion places in it outlive `identity`,
    // which is used until `AddKey` returns.
    std::vector<uint8_t> storage;
    PsFieldDesc identity = FieldValueToChunk(*value, &storage);
    if (c.keys->FindByVariableKey(identity)) return kOk;  // the pair is known
    identity.changeState = kRecAdded;
    if (c.haveKeptId) {
      // If the kept id already has a pair, that pair is replaced and not joined by a second one.
      // Say the kept id was paired with A and now comes B: A's entry is removed and B is added as
      // modified. With no earlier pair, B is added as new.
      if (CPsKeyRecord* old = c.keys->FindByFixedKey(c.keptId)) {
        c.keys->RemoveKey(old);
        identity.changeState = kRecModified;
      }
    }
    PsFieldDesc kept = c.keptDesc;
    // The copied descriptor is pointed at the context's own data buffer, so the pointer it was
    // copied with is not used.
    kept.data = c.keptData;
    const Status s = c.keys->AddKey(&identity, c.haveKeptId ? &kept : nullptr, c.keyText, nullptr);
    return Report(s, kReportStep, nullptr, "PsFAE", __LINE__);
  });
}

int16_t ConnectionCount() { return Context().connections; }
int32_t LiveStateCount() { return int32_t(Context().live.size()); }
// Takes effect in the next `Initialize` that gets as far as allocating, which then answers out of
// memory; the one after it allocates normally.
void FailNextStateAllocation() { Context().failNextAllocation = true; }

void ResetModuleState() {
  DataFileContext& c = Context();
  // `DestroyState` removes the state from the live list, which is what ends this loop. Unfinished
  // output files are deleted on the way, as when an instance is ended.
  while (!c.live.empty()) {
    PsSamState* state = c.live.back();
    ClosePsFile(&state->io);
    if (!state->writePath.empty()) DeleteFile(state->writePath.c_str());
    DestroyState(state);
  }
  c.keys.reset();
  c.userCtrl.reset();
  c.connections = 0;
  c.current = nullptr;
  ClearKeptRecord();
  ForgetParent();
  c.failNextAllocation = false;
  ResetTranslationManagerBinding();
}

}  // namespace qm::datafile
