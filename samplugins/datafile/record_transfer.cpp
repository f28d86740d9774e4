// Moving records between a record file and the translation manager: reading one record as a
// series of field-value callbacks (with the record requests first, next, previous and last), and
// writing one record from the caller's field source in the data type's fixed field order. A
// record is gathered in full before any of it is written, so a refused value never leaves half a
// record in the file.
#include <algorithm>
#include <cstring>

#include "foundation/record_model.h"
#include "platform/support/byte_io.h"
#include "platform/win32/win32.h"
#include "samplugins/datafile/datafile_state.h"
#include "samplugins/datafile/field_tables.h"

namespace qm::datafile {

namespace {

constexpr uint32_t kSourceCut = 4180;
// Bounds the remaining-fields loop against a source that never says "no more".
constexpr int kMaxFieldsPerRecord = 4096;

bool IsKeyTextField(int16_t id) { return id == 1102 || id == 2003 || id == 3003 || id == 4002; }

uint32_t TextLimit(int16_t id) {
  switch (id) {
    case 2:
    case 122:
    case 123:
      return 10000;
    case 1005:
    case 2010:
    case 3013:
    case 4002:
      return 4180;
    default:
      return 256;
  }
}

// Rewind: the file is read again from its start.
Status Rewind(PsSamState& state) {
  Status s = OpenPsFileForRead(state.path, &state.io);
  if (!s) s = ReadPsFileHeader(&state.io, &state.header);
  state.recordsRead = 0;
  return s;
}

Status ReadOne(PsSamState& state, getRecordDef* request) {
  DataFileContext& c = Context();
  Status s = ReadPsRecordHeader(&state.io, &state.recordHeader);
  if (s) return s;
  if (request) request->recordStatus = state.recordHeader.status;
  if (request) ClearKeptRecord();
  PsFieldDesc desc;
  while ((s = ReadPsField(&state.io, &desc)) == kOk) {
    if (!request) continue;
    faeFieldValue value = ChunkToFieldValue(desc);
    LookupFieldPosition(int32_t(state.dataType), desc.id, &value.fieldNumber, &value.subIndex);
    if (IsKeyTextField(desc.id) && desc.length && desc.data)
      c.keyText.assign(reinterpret_cast<const char*>(desc.data),
                       strnlen(reinterpret_cast<const char*>(desc.data), desc.length));
    if (desc.id == kFidRecordKey) {
      // The handheld id: at most its 4 bytes are kept, whatever the field's length.
      c.haveKeptId = true;
      c.keptDesc = desc;
      c.keptDesc.length = std::min<uint32_t>(desc.length, 4);
      std::memset(c.keptData, 0, sizeof c.keptData);
      if (desc.data) std::memcpy(c.keptData, desc.data, c.keptDesc.length);
      c.keptDesc.data = c.keptData;
      c.keptId = int32_t(LoadLE32(c.keptData));
      continue;
    }
    if (request->callback) request->callback(&value);
  }
  if (s != kEndOfFields) return s;
  ++state.recordsRead;
  return kOk;
}

Status SkipRecords(PsSamState& state, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (Status s = ReadOne(state, nullptr)) return s;
  return kOk;
}

Status First(PsSamState& state, getRecordDef* request) {
  if (Status s = Rewind(state)) return s;
  return ReadOne(state, request);
}

Status Last(PsSamState& state, getRecordDef* request) {
  if (state.recordCount == 0) {
    if (Status s = Rewind(state)) return s;
    while (ReadOne(state, nullptr) == kOk) {
    }
    state.recordCount = state.recordsRead;
    if (Status s = Rewind(state)) return s;
  }
  if (state.recordCount < 1) return kRecordNotFound;
  if (Status s = Rewind(state)) return s;
  if (Status s = SkipRecords(state, state.recordCount - 1)) return s;
  return ReadOne(state, request);
}

// One field of the record being written, with its own copy of the data.
struct PendingField {
  PsFieldDesc desc;
  std::vector<uint8_t> data;
};

struct RecordWriter {
  PsSamState& state;
  _putRecordDef* request;
  std::vector<PendingField> fields;

  // Asks the source for a field id at its table position. False when the record has none (or
  // the table does not list the id); a refused value or another status of the source fails.
  bool Ask(int16_t id, const faeFieldValue** out) {
    int16_t number = 0, sub = 0;
    if (LookupFieldPosition(int32_t(state.dataType), id, &number, &sub) != kOk) return false;
    return Call(number, sub, out);
  }

  bool Call(int16_t number, int16_t sub, const faeFieldValue** out) {
    faeFieldValue* value = nullptr;
    const Status s = request->source(&value, number, sub, state.reserved);
    if (s == kEndOfFields) return false;
    if (s) throw StepFailure{s};
    if (!value) FailStep(kSamBadValue, kReportPlain, nullptr, "psrecord", __LINE__);
    *out = value;
    return true;
  }

  // Copies a value in (cut to `cut` bytes when given), checked against what a record file holds.
  void Add(const faeFieldValue& value, bool sourceCut) {
    if (!IsKnownSamDataType(value.dataType) || (value.length && !value.data))
      FailStep(kSamBadValue, kReportPlain, nullptr, "psrecord", __LINE__);
    faeFieldValue v = value;
    std::vector<uint8_t> cutCopy;
    if (sourceCut && v.length > kSourceCut) {
      cutCopy.assign(static_cast<const uint8_t*>(v.data), static_cast<const uint8_t*>(v.data) + kSourceCut);
      cutCopy.back() = 0;
      v.length = kSourceCut;
      v.data = cutCopy.data();
      v.flags |= kValueCut;
    }
    PendingField f;
    f.desc = FieldValueToChunk(v, &f.data);
    if (f.desc.slot < 0 || f.desc.slot > kMaxSlot)
      FailStep(kIoError, kReportPlain, nullptr, "psrecord", __LINE__);
    if (f.desc.length > kMaxFieldData) FailStep(kSamBadValue, kReportPlain, nullptr, "psrecord", __LINE__);
    if (f.data.empty() && f.desc.length) f.data.assign(f.desc.data, f.desc.data + f.desc.length);
    f.desc.data = nullptr;
    fields.push_back(std::move(f));
  }

  bool AskAndAdd(int16_t id) {
    const faeFieldValue* value = nullptr;
    if (!Ask(id, &value)) return false;
    Add(*value, true);
    return true;
  }
};

void RememberParent(const faeFieldValue& value) {
  DataFileContext& c = Context();
  c.haveParent = true;
  c.parent = value;
  c.parentData.assign(static_cast<const uint8_t*>(value.data),
                      static_cast<const uint8_t*>(value.data) + (value.data ? value.length : 0));
  c.parent.data = c.parentData.data();
}

}  // namespace

void ForgetParent() {
  DataFileContext& c = Context();
  c.haveParent = false;
  c.parent = faeFieldValue{};
  c.parentData.clear();
}

void ClearKeptRecord() {
  DataFileContext& c = Context();
  c.haveKeptId = false;
  c.keptDesc = PsFieldDesc{};
  std::memset(c.keptData, 0, sizeof c.keptData);
  c.keptId = 0;
  c.keyText.clear();
}

faeFieldValue ChunkToFieldValue(const PsFieldDesc& desc) {
  faeFieldValue v;
  v.fieldNumber = desc.slot;
  v.subIndex = int16_t(desc.word2);
  v.fieldId = desc.id;
  v.dataType = int16_t(desc.type);
  v.descWord = int16_t(desc.word8);
  v.fieldStatus = int16_t(desc.changeState);
  v.length = desc.length;
  v.data = desc.data;
  return v;
}

PsFieldDesc FieldValueToChunk(const faeFieldValue& value, std::vector<uint8_t>* storage) {
  PsFieldDesc d;
  d.slot = value.fieldNumber;
  d.word2 = uint16_t(value.subIndex);
  d.id = value.fieldId;
  d.type = uint16_t(value.dataType);
  d.word8 = uint16_t(value.descWord);
  d.changeState = uint16_t(value.fieldStatus);
  d.length = value.length;
  d.flags = (value.flags & kValueCut) ? kValueCut : 0;
  d.data = static_cast<const uint8_t*>(value.data);
  // Long texts are cut to the id's limit, on a copy: the caller's value stays as it was.
  if (value.dataType == kSamText && value.length > 256) {
    const uint32_t limit = TextLimit(value.fieldId);
    if (value.length > limit && value.data) {
      storage->assign(d.data, d.data + limit);
      storage->back() = 0;
      d.data = storage->data();
      d.length = limit;
      d.flags |= kValueCut;
    }
  }
  return d;
}

Status GetRecordFrom(PsSamState& state, getRecordDef* request) {
  switch (request->request) {
    case kRequestFirst:
      return First(state, request);
    case kRequestNext: {
      Status s = ReadOne(state, request);
      if (s == kRecordNotFound && state.mode == kModeWrap) {
        if (state.recordCount == 0) state.recordCount = state.recordsRead;
        s = First(state, request);
      }
      return s;
    }
    case kRequestPrevious: {
      const int32_t n = state.recordsRead - 2;
      Status s = kRecordNotFound;
      if (n >= 0 && n <= 32766) {
        s = Rewind(state);
        if (!s) s = SkipRecords(state, n);
        if (!s) s = ReadOne(state, request);
      }
      if (s == kRecordNotFound && state.mode == kModeWrap) s = Last(state, request);
      return s;
    }
    case kRequestLast:
      return Last(state, request);
    default:
      return kOk;
  }
}

Status PutRecordInto(PsSamState& state, _putRecordDef* request) {
  DataFileContext& c = Context();
  RecordWriter w{state, request, {}};
  PsRecordHeader header;

  const faeFieldValue* id = nullptr;
  if (w.Ask(kFidIdentity, &id)) {
    if (state.mode == kModeCallerStatus && id->recordStatus >= kRecAdded && id->recordStatus <= kRecDeleted)
      header.status = id->recordStatus;
    w.Add(*id, false);
  }

  // Fields ids of each type in their fixed order; the Date Book's repeat fields come first.
  static const int16_t kDateBookOrder[] = {2003, 2010, 2004, 2005, 2006, 2007, 0};
  static const int16_t kAddressOrder[] = {1102, 1103, 1229, 1232, 1233, 1234, 1235, 0};
  static const int16_t kToDoOrder[] = {3003, 3013, 3004, 0};
  static const int16_t kMemoOrder[] = {4002, 0};
  const int16_t* order = nullptr;
  bool newParent = false;
  faeFieldValue parentValue;
  std::vector<uint8_t> parentData;
  switch (state.dataType) {
    case TypeWord(DataKind::kDateBook): {
      order = kDateBookOrder;
      const faeFieldValue* v = nullptr;
      if (w.Ask(kFidIdentity, &v)) {
        const faeFieldValue* repeat = nullptr;
        if (w.Ask(kFidRepeatRule, &repeat)) {
          w.Add(*repeat, true);
          // The whole field 2 is remembered, copied now: the source's value lives only until
          // its next answer.
          if (w.Ask(kFidIdentity, &v)) {
            newParent = true;
            parentValue = *v;
            if (v->data)
              parentData.assign(static_cast<const uint8_t*>(v->data),
                                static_cast<const uint8_t*>(v->data) + v->length);
          }
        } else if (!w.AskAndAdd(kFidExceptionLink)) {
          ForgetParent();
        }
      } else {
        const faeFieldValue* link = nullptr;
        if (w.Ask(kFidExceptionLink, &link)) {
          // An exception without an id of its own belongs to the repeating event written before.
          if (c.haveParent) {
            w.Add(c.parent, false);
            if (!w.Ask(kFidExceptionLink, &link)) link = nullptr;
          }
          if (link) w.Add(*link, true);
        }
      }
      break;
    }
    case TypeWord(DataKind::kAddressBook):
      order = kAddressOrder;
      break;
    case TypeWord(DataKind::kToDoList):
      order = kToDoOrder;
      break;
    case TypeWord(DataKind::kMemoPad):
      order = kMemoOrder;
      break;
    default:
      break;
  }
  if (order) {
    for (const int16_t* f = order; *f; ++f) w.AskAndAdd(*f);
    for (int i = 0;; ++i) {
      if (i >= kMaxFieldsPerRecord) FailStep(kSamBadValue, kReportPlain, nullptr, "psrecord", __LINE__);
      const faeFieldValue* v = nullptr;
      if (!w.Call(0, 0, &v)) break;
      w.Add(*v, true);
    }
  }

  Status s = PsFileWriteRecordHeader(&state.io, &header);
  for (const PendingField& f : w.fields) {
    if (s) break;
    s = PsFileWriteFieldChunk(&state.io, f.desc, f.data.data());
  }
  if (!s) s = PsFileWriteEndRecord(&state.io);
  if (!s && newParent) {
    parentValue.data = parentData.data();
    RememberParent(parentValue);
  }
  return Report(s, kReportFile, state.path.c_str(), "psrecord", __LINE__);
}

}  // namespace qm::datafile
