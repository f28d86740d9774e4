// The serialisable calendar values: CDDate (a Gregorian date of 1601..4500 with its valid and
// leap flags), CDTime (a time of day) and CDDateTime (both). They compare, move by days, take
// "now" or a time value in local time, and format themselves. Day numbers, the record file's
// 6-byte dates and the time-zone value live in record_match.h and tz_date_time.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/archive.h"
#include "platform/classlib/object.h"

namespace qm {

// Time values are seconds since 1970-01-01 00:00 UTC; the date classes take 1..2082758400
// (up to 2036-01-01 00:00:00) and treat any other value as no date.
constexpr int64_t kMaxDateTimeValue = 2082758400;
bool IsValidTimeValue(int64_t value);

// Kinds of SetSpecial.
constexpr int32_t kDateNow = 1;
constexpr int32_t kDateToday = 2;
constexpr int32_t kDateFirst = 3;  // 1601-01-01, 00:00:00
constexpr int32_t kDateLast = 4;   // 4500-12-31, 23:59:59

// Styles of CDDate::Format.
constexpr int32_t kDateStyleMdy2 = 2;  // 03/07/00
constexpr int32_t kDateStyleYmd = 3;   // 2000/03/07 (also 10)
constexpr int32_t kDateStyleDmy = 4;   // 07/03/2000
constexpr int32_t kDateStyleDmy2 = 5;  // 07/03/00
constexpr int32_t kDateStyleYmd10 = 10;

}  // namespace qm

class CDDate : public CObject {
  DECLARE_SERIAL(CDDate)
 public:
  CDDate() = default;
  CDDate(const CDDate& other) = default;
  CDDate& operator=(const CDDate& other) = default;
  // From three 16-bit words: year, month, day.
  explicit CDDate(const uint16_t* words) { SetFromWords(words); }
  // From a time value (see qm::IsValidTimeValue), in local time.
  explicit CDDate(int64_t timeValue) { SetFromTime(timeValue); }
  ~CDDate() override = default;

  void Serialize(CArchive& ar) override;

  void Clear();
  int32_t CopyFrom(const CDDate& other);
  int32_t SetFromWords(const uint16_t* words);
  int32_t Set(int32_t year, int32_t month, int32_t day);
  int32_t SetSpecial(int32_t kind);
  int32_t SetFromTime(int64_t timeValue);
  // The valid flag; a flag of 0 is worked out again first.
  int32_t IsValid();
  // 1, 0 or -1; an invalid date is smaller than any valid one, two invalid dates are equal.
  int32_t Compare(const CDDate& other) const;
  // Only on a valid date: moves it and validates; the valid flag.
  int32_t AddDays(int32_t count);
  CDDate MinusDays(int32_t count) const;
  int32_t DaysInMonth(int32_t month) const;
  int32_t DaysInCurrentMonth() const { return DaysInMonth(m_month); }
  // "%02ld/%02ld/%04ld" and the other styles (qm::kDateStyle...), two-digit years modulo 100.
  void Format(std::string* out, int32_t style) const;

  int32_t m_year = 0;
  int32_t m_month = 0;
  int32_t m_day = 0;
  int32_t m_valid = 0;
  int32_t m_leap = 0;

 protected:
  void UpdateLeap();
  void Validate();
  void NormaliseMonth();
};

// A time of day: hours 0..23, minutes and seconds 0..60.
class CDTime {
 public:
  void Clear() { *this = CDTime(); }
  int32_t SetFromWords(const uint16_t* words);
  int32_t Set(int32_t hour, int32_t minute, int32_t second);
  void SetAll(int32_t hour, int32_t minute, int32_t second, int32_t valid);
  void GetAll(int32_t* hour, int32_t* minute, int32_t* second, int32_t* valid) const;
  int32_t SetSpecial(int32_t kind);
  int32_t SetFromTime(int64_t timeValue);
  int32_t IsValid();
  int32_t Compare(const CDTime& other) const;

  int32_t m_hour = 0;
  int32_t m_minute = 0;
  int32_t m_second = 0;
  int32_t m_valid = 0;

 private:
  void Validate();
};

// A date and a time. Its run-time class names the base object class as its base, not CDDate.
class CDDateTime : public CDDate {
  DECLARE_SERIAL(CDDateTime)
 public:
  CDDateTime() = default;
  explicit CDDateTime(int64_t timeValue) { SetFromTime(timeValue); }
  ~CDDateTime() override = default;

  void Serialize(CArchive& ar) override;

  void Clear();
  int32_t SetSpecial(int32_t kind);
  // Both parts from a valid time value, else both cleared; true only when both are valid.
  int32_t SetFromTime(int64_t timeValue);
  int32_t IsValid();
  int32_t Compare(const CDDateTime& other) const;

  CDTime m_time;
};
