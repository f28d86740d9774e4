// Fields a conduit writes into a record-file record: the field number a new field header carries
// (a conduit's own rows, then the rows every conduit shares, else 99), the data length a type
// stores, and the one writer that replaces or adds a field with the header of a created field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/record_model.h"

namespace qm {

struct FieldNumberRow {
  int16_t id;
  int16_t number;
};

// The number of `id` from `rows` (`count` of them), else from the shared rows (entry id, record
// id, 3, 4 and the folder fields), else 99.
int16_t FieldNumberFromRows(const FieldNumberRow* rows, size_t count, int16_t id);

// The bytes a field of `type` stores: a text its length + 1, dates and times 6, a 16-bit number 2,
// 32-bit numbers 4, 64-bit values 8, a byte 1, the repeat block 162; any other type 0.
uint32_t PsFieldLength(uint16_t type, size_t textLength = 0);

// Replaces (or adds) field `id`: an existing field of the same type and length is overwritten in
// place; otherwise a new header holds `number`, the id, the type, 0xFFFC and change state 0.
Status SetPsField(CPsRecord* record, int16_t id, int16_t number, uint16_t type, const void* data,
                  uint32_t length);

// The value of a 16-bit (sign-extended), 32-bit or, with `withByte`, byte field; false when the
// field is absent or of another type.
bool ReadPsNumber(const CPsRecord& record, int16_t id, bool withByte, int32_t* value);

}  // namespace qm
