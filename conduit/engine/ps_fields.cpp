/*
 * Builds, replaces and reads single typed fields of a record. The number and length that go into a
 * new field's header are passed to the writer by its caller, and the lookup and length functions
 * here supply such values. The reader accepts a field only when both its type and its stored
 * length fit.
 */
#include "conduit/engine/ps_fields.h"

#include "platform/support/byte_io.h"

namespace qm {

namespace {
constexpr uint16_t kNewFieldWord = 0xFFFC;  // -4 in the header's carried word
constexpr FieldNumberRow kSharedRows[] = {{2, 1},     {101, 101}, {3, 102},  {4, 103},
                                          {121, 121}, {122, 122}, {123, 123}};
}  // namespace

int16_t FieldNumberFromRows(const FieldNumberRow* rows, size_t count, int16_t id) {
  for (size_t i = 0; i < count; ++i)
    if (rows[i].id == id) return rows[i].number;
  // Reached only when the caller's rows lack the id, so a conduit's own row overrides a shared
  // one. With no own row, id 3 gives 102.
  for (const FieldNumberRow& row : kSharedRows)
    if (row.id == id) return row.number;
  return 99;
}

uint32_t PsFieldLength(uint16_t type, size_t textLength) {
  switch (type) {
    case kFieldText:
      return uint32_t(textLength + 1);
    case kFieldDate:
    case kFieldTime:
      return 6;
    case kFieldShort:
      return 2;
    case kFieldLong:
    case kFieldLong2:
      return 4;
    case kFieldDouble:
    case kFieldExceptionLink:
      return 8;
    case kFieldByte:
      return 1;
    case kFieldRepeat:
      return 162;
    default:
      return 0;
  }
}

Status SetPsField(CPsRecord* record, int16_t id, int16_t number, uint16_t type, const void* data,
                  uint32_t length) {
  if (!record) return Status(-1);
  // Overwriting in place leaves the existing header alone, so number is ignored here. A zero
  // length takes the replace path below.
  if (CPsField* f = record->FindField(id); f && f->Type() == type && f->Length() == length && length) {
    f->OverwriteData(0, data, length);
    return Status(0);
  }
  record->RemoveField(id);
  PsFieldDesc d;
  d.slot = number;
  d.id = id;
  d.type = type;
  d.word8 = kNewFieldWord;
  d.length = length;
  return record->AddField(d, static_cast<const uint8_t*>(data));
}

// On false, value is left untouched. A kFieldLong2 field is refused, although it also stores 4
// bytes.
bool ReadPsNumber(const CPsRecord& record, int16_t id, bool withByte, int32_t* value) {
  const CPsField* f = record.FindField(id);
  if (!f || !f->Data()) return false;
  // The cast extends the sign: stored 0xFFFE reads as -2, while a byte 0xFE reads as 254.
  if (f->Type() == kFieldShort && f->Length() >= 2)
    *value = int16_t(LoadLE16(f->Data()));
  else if (f->Type() == kFieldLong && f->Length() >= 4)
    *value = int32_t(LoadLE32(f->Data()));
  else if (withByte && f->Type() == kFieldByte && f->Length() >= 1)
    *value = f->Data()[0];
  else
    return false;
  return true;
}

}  // namespace qm
