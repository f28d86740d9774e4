// The Date Book's fields of a record-file record (ids in record_model.h): the field numbers of new
// field headers, and the accessors that read and write dates, times, alarms, flags and the repeat fields by
// id. A missing field, or one of another data type or size, counts as absent.
#pragma once

#include <cstdint>

#include "foundation/record_model.h"
#include "foundation/repeat_block.h"

namespace qm {

// The field number a new field header carries for a field id (99 for an id not in the table).
int16_t DateBookFieldNumber(int16_t id);
// Replaces (or adds) a field: a new header holds the field number, the id, the type, 0xFFFC and
// change state 0.
Status SetDateBookField(CPsRecord* record, int16_t id, uint16_t type, const void* data, uint32_t length);

// Store a date (time) value into field id, adding the field when the record lacks it.
Status PutDateField(CPsRecord* record, int16_t id, const PsDate& date);
Status PutTimeField(CPsRecord* record, int16_t id, const PsTime& time);

bool ReadDateField(const CPsRecord& record, int16_t id, PsDate* date);
bool ReadTimeField(const CPsRecord& record, int16_t id, PsTime* time);
// Both fields present: the handheld time of the desktop date and time.
bool ReadDateTimeFields(const CPsRecord& record, int16_t dateId, int16_t timeId, int32_t* handheldTime);
Status WriteDateTimeFields(CPsRecord* record, int16_t dateId, int16_t timeId, int32_t handheldTime);
// Minutes from the alarm (2201, 2202) to the start (2004, 2005), when all four are present.
bool ReadAlarmAdvance(const CPsRecord& record, int32_t* minutes);
// Alarm date and time = start - amount (unit 1 hours, 2 days, otherwise minutes).
Status WriteAlarmFromAdvance(CPsRecord* record, int32_t amount, int32_t unit);
// Type 4 (sign-extended), 5 or 8 (the low byte); the flag is set when the value is not 0.
bool ReadFlagField(const CPsRecord& record, int16_t id, bool* flag);
// The 162-byte repeat block (8-byte exception block); a field of another type or size is absent.
bool ReadRepeatBlockField(const CPsRecord& record, int16_t id, uint8_t* buffer);
bool ReadExceptionField(const CPsRecord& record, int16_t id, uint8_t* buffer);
bool HasRepeatBlock(const CPsRecord& record);

}  // namespace qm
