/*
 * Gives the Date Book typed access to a record's fields by id, on top of the record class's own
 * getters and setters. Reads report absence through their bool result, and writes return a Status
 * that tests true on an error, which callers pass straight up. Combined date and time values and
 * alarms are built from the single date and time accessors, so they share one path for adding a
 * field that is not there yet. Nothing is kept between calls; all state lives in the record.
 */
#include "conduit/datebook/date_fields.h"

#include <algorithm>
#include <cstring>

#include "conduit/engine/ps_fields.h"
#include "conduit/engine/tz_conversion.h"
#include "foundation/tz_date_time.h"
#include "platform/support/byte_io.h"

namespace qm {
namespace {

// Stores a date or time into field id, made first when the record lacks it or holds another shape.
template <typename Value>
Status Put(CPsRecord* record, int16_t id, uint16_t type, const Value& value,
           int32_t (CPsRecord::*set)(int16_t, const Value&)) {
  // The setter succeeds only on a field that already has the right shape, so an existing field
  // keeps its header and is rewritten in place.
  if ((record->*set)(id, value)) return Status(0);
  const uint8_t zero[6] = {};
  // Six zero bytes give the setter a field of the wanted type and size; the second call then fills
  // in the real value.
  if (Status s = SetDateBookField(record, id, type, zero, 6)) return s;
  (record->*set)(id, value);
  return Status(0);
}

}  // namespace

int16_t DateBookFieldNumber(int16_t id) {
  // Each pair is field id, then field number, so 2004 gives 5. The numbers do not follow the order
  // of the ids.
  static constexpr FieldNumberRow kNumbers[] = {{2003, 3},  {2010, 4},  {2004, 5},  {2005, 6},  {2014, 7},
                                                {2006, 8},  {2007, 9},  {2207, 10}, {2201, 11}, {2202, 12},
                                                {2015, 13}, {2021, 14}, {2022, 15}, {2101, 21}, {2102, 22}};
  return FieldNumberFromRows(kNumbers, std::size(kNumbers), id);
}

Status SetDateBookField(CPsRecord* record, int16_t id, uint16_t type, const void* data, uint32_t length) {
  return SetPsField(record, id, DateBookFieldNumber(id), type, data, length);
}

Status PutDateField(CPsRecord* record, int16_t id, const PsDate& date) {
  return Put(record, id, kFieldDate, date, &CPsRecord::SetFieldDate);
}

Status PutTimeField(CPsRecord* record, int16_t id, const PsTime& time) {
  return Put(record, id, kFieldTime, time, &CPsRecord::SetFieldTime);
}

// Id 0 stands for no field and is turned away before the record is searched.
bool ReadDateField(const CPsRecord& record, int16_t id, PsDate* date) {
  return id != 0 && record.GetFieldDate(id, date);
}

bool ReadTimeField(const CPsRecord& record, int16_t id, PsTime* time) {
  return id != 0 && record.GetFieldTime(id, time);
}

bool ReadDateTimeFields(const CPsRecord& record, int16_t dateId, int16_t timeId, int32_t* handheldTime) {
  PsDate date;
  PsTime time;
  if (!ReadDateField(record, dateId, &date) || !ReadTimeField(record, timeId, &time)) return false;
  DesktopTimeToHandheld(date, time, handheldTime);
  return true;
}

// The date is stored first, so an error from the time leaves the new date in the record.
Status WriteDateTimeFields(CPsRecord* record, int16_t dateId, int16_t timeId, int32_t handheldTime) {
  PsDate date;
  PsTime time;
  HandheldTimeToDesktop(&date, &time, handheldTime);
  if (!record) return Status(-1);
  if (Status s = PutDateField(record, dateId, date)) return s;
  return PutTimeField(record, timeId, time);
}

bool ReadAlarmAdvance(const CPsRecord& record, int32_t* minutes) {
  PsDate alarmDate, startDate;
  PsTime alarmTime, startTime;
  if (!ReadDateField(record, kFidDbAlarmDate, &alarmDate) ||
      !ReadTimeField(record, kFidDbAlarmTime, &alarmTime) ||
      !ReadDateField(record, kFidDbStartDate, &startDate) ||
      !ReadTimeField(record, kFidDbStartTime, &startTime))
    return false;
  *minutes = MinutesBetween(alarmDate, alarmTime, startDate, startTime);
  return true;
}

Status WriteAlarmFromAdvance(CPsRecord* record, int32_t amount, int32_t unit) {
  PsDate date;
  PsTime time;
  if (!record || !ReadDateField(*record, kFidDbStartDate, &date) ||
      !ReadTimeField(*record, kFidDbStartTime, &time))
    return Status(-1);
  // Widened to 64 bits because a large amount times 1440 would overflow 32.
  const int64_t minutes = int64_t(amount) * (unit == 1 ? 60 : unit == 2 ? 1440 : 1);
  PsDate alarmDate;
  PsTime alarmTime;
  // Negated because the alarm precedes the start: 2 with unit 1 adds -120, so 12:00 becomes 10:00.
  // The clamp to 35791394 either way keeps the minutes within 32 bits even when counted in
  // seconds.
  AddMinutesToDateTime(date, time, int32_t(std::clamp<int64_t>(-minutes, INT32_MIN / 60, INT32_MAX / 60)),
                       &alarmDate, &alarmTime);
  if (Status s = PutDateField(record, kFidDbAlarmDate, alarmDate)) return s;
  return PutTimeField(record, kFidDbAlarmTime, alarmTime);
}

bool ReadFlagField(const CPsRecord& record, int16_t id, bool* flag) {
  int32_t value = 0;
  if (!ReadPsNumber(record, id, true, &value)) return false;
  *flag = value != 0;
  return true;
}

bool ReadRepeatBlockField(const CPsRecord& record, int16_t id, uint8_t* buffer) {
  const CPsField* f = record.FindField(id);
  return f && f->GetRepeatBlock(buffer);
}

bool ReadExceptionField(const CPsRecord& record, int16_t id, uint8_t* buffer) {
  const CPsField* f = record.FindField(id);
  // The exact length check comes before the copy, which always takes kExceptionBlockSize bytes;
  // the caller's buffer must hold that many.
  if (!f || f->Type() != kFieldExceptionLink || f->Length() != kExceptionBlockSize || !f->Data())
    return false;
  std::memcpy(buffer, f->Data(), kExceptionBlockSize);
  return true;
}

bool HasRepeatBlock(const CPsRecord& record) {
  // Scratch space only: the block is fetched to learn whether it is there, then dropped.
  uint8_t block[kPsRepeatBlockSize];
  return record.GetRepeatBlock(block) != 0;
}

}  // namespace qm
