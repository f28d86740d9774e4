// The field check every conduit runs on a record before it goes to the handheld or after it
// comes from there: over-long texts are cut, impossible values repaired, and each bad field is
// reported to the trace and, when it matters to the user, to the HotSync log under a header line
// that names the record and the direction. The conduit checks its own fields and supplies the
// record's description; the statuses, their severities and the report rules are shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm {

// Check modes: the direction of the record in hand.
enum FieldCheckMode : int32_t { kCheckFromHandheld = 0, kCheckFromDesktop = 1, kCheckToHandheld = 2 };

// Field-check statuses.
constexpr int32_t kFieldTrimmed = 3;
constexpr int32_t kFieldTooLong = 4;
constexpr int32_t kFieldBadDate = 5;
constexpr int32_t kFieldBadTime = 6;
constexpr int32_t kFieldTimeCorrected = 7;
constexpr int32_t kFieldBadAlarmUnit = 8;
constexpr int32_t kFieldBadAlarmTime = 9;
constexpr int32_t kFieldBadInterval = 10;
constexpr int32_t kFieldNoDays = 11;
constexpr int32_t kFieldNoWeek = 12;
constexpr int32_t kFieldNoDay = 13;
constexpr int32_t kFieldBadDay = 14;
constexpr int32_t kFieldBadRepeat = 15;
constexpr int32_t kFieldExceptionRemoved = 16;
constexpr int32_t kFieldBadPhoneLabel = 17;
constexpr int32_t kFieldShowInList = 18;

// The status text and severity of a field-check status ("Unknown Invalid", 1 for any other).
const char* FieldCheckText(int32_t status, int32_t* severity);

// Starts the check of a record: the mode, and the description of the record for the header line.
using RecordDescriber = std::string (*)();
void ResetFieldCheck(int32_t mode, RecordDescriber describe = nullptr);
// The remembered status when its severity is 3, else 0.
int32_t GetFieldCheckState();

// 4 when the text was cut to `limit` characters, else 0.
int32_t TruncateFieldText(std::string& text, size_t limit);
int32_t ReportBadField(const char* fieldName, int32_t status, const std::string& value);
int32_t ReportBadFieldNumber(const char* fieldName, int32_t status, long number);
// The value as "%ld/%ld/%ld" (month, day, year) or "%ld:%02ld:%02ld".
int32_t ReportBadDate(const char* fieldName, int32_t status, int year, int month, int day);
int32_t ReportBadTime(const char* fieldName, int32_t status, int hour, int minute, int second);
// Reports "Error Accessing a Field" with status 2 and the error number; returns 2.
int32_t ReportFieldAccessError(int32_t error);

// A "Bad Field" line and the field it names.
struct BadFieldLine {
  std::string field;
  std::string line;
};
// While it lives, every "Bad Field" line that goes to the trace alone is also kept, so that the
// corrections of a record read from the handheld reach the HotSync log once the record can be
// named. Scopes do not nest.
class BadFieldCollector {
 public:
  BadFieldCollector();
  ~BadFieldCollector();
  BadFieldCollector(const BadFieldCollector&) = delete;
  BadFieldCollector& operator=(const BadFieldCollector&) = delete;
  const std::vector<BadFieldLine>& Lines() const { return m_lines; }

 private:
  friend int32_t ReportBadField(const char*, int32_t, const std::string&);
  std::vector<BadFieldLine> m_lines;
};

}  // namespace qm
