// Field equality (with the special rules of a few field ids), record descriptions for the trace
// and the calendar functions they use. Matching a record against a file's candidates is
// CPsFile::FindMatchingRecord (record_model.h), implemented here.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/record_model.h"

namespace qm {

// Repeat rule layout (data of a type-10 field).
constexpr uint32_t kRepeatRuleMinSize = 122;
constexpr uint32_t kRepeatRuleSize = 162;

bool PsFieldsEqual(const CPsField& a, const CPsField& b);
// How many fields of `a` the record `b` holds equal (PsFieldsEqual).
size_t PsFieldsAlike(const CPsRecord& a, const CPsRecord& b);

// Calendar of 1601..4500; day 1 is 1601-01-01.
bool IsLeapYear(int32_t year);
bool IsValidDate(const PsDate& date);
int32_t DateToDayNumber(const PsDate& date);
PsDate DayNumberToDate(int32_t dayNumber);
PsDate AddDaysToDate(const PsDate& date, int32_t days);
PsDate MakeDate(int32_t year, int32_t month, int32_t day);
void ClearPsDate(PsDate* date);
void ClearPsTime(PsTime* time);

}  // namespace qm
