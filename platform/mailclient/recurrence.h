// The simulated client's own recurrence blob (named property 0x8216 of an appointment): what it
// writes when a series is set up through automation, and what it reads back to show a series and
// its occurrences. Written from the client's published format, apart from the desktop store
// module's reader and writer, so that each checks the other. Times in the blob are local
// wall-clock minutes since 1 January 1601.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::mail {

constexpr uint32_t kBlobNoEnd = 1525076610;   // end date of a series without end
constexpr uint32_t kBlobNoDate = 0x5AE980E0;  // 1 January 4501
constexpr uint32_t kDayMinutes = 1440;

// One changed occurrence as the blob lists it.
struct OccurrenceChange {
  uint32_t start = 0, end = 0;  // the occurrence as it is now
  uint32_t original = 0;        // start of the occurrence it replaces
  uint16_t flags = 0;           // which of the fields below are overridden
  std::optional<std::string> subject, location;
  uint32_t meetingType = 0, reminderMinutes = 0, reminderSet = 0, busyStatus = 0, attachment = 0, allDay = 0;
};

enum ChangeFlag : uint16_t {
  kChangeSubject = 0x0001,
  kChangeMeetingType = 0x0002,
  kChangeReminderMinutes = 0x0004,
  kChangeReminderSet = 0x0008,
  kChangeLocation = 0x0010,
  kChangeBusyStatus = 0x0020,
  kChangeAttachment = 0x0040,
  kChangeAllDay = 0x0080,
};

struct SeriesBlob {
  uint16_t readerVersion = 0x3004, writerVersion = 0x3004;
  uint16_t frequency = 0;      // 0x200A daily .. 0x200D yearly
  uint32_t patternType = 0;    // 0 days, 1 week days, 2 day of month, 3 n-th day, 4 month end
  uint32_t firstDateTime = 0;  // the series' alignment, see MakeSeriesBlob
  uint32_t period = 0;
  uint32_t sliding = 0;
  uint32_t dayMask = 0, dayOfMonth = 0, instance = 0;
  uint32_t endType = 0x2023, occurrences = 10, firstDayOfWeek = 0;
  std::vector<uint32_t> deleted, modified;  // days at 00:00, ascending
  uint32_t startDate = 0, endDate = kBlobNoEnd;
  uint32_t readerVersion2 = 0x3006, writerVersion2 = 0x3006;
  uint32_t startOffset = 0, endOffset = 0;  // minutes after the occurrence day's midnight
  std::vector<OccurrenceChange> changes;    // ascending by original start
};

// The automation RecurrencePattern's values and the appointment's own times.
struct PatternValues {
  int32_t recurrenceType = 0;  // 0 daily, 1 weekly, 2 monthly, 3 monthly n-th, 5 yearly, 6 yearly n-th
  int32_t dayOfWeekMask = 0, dayOfMonth = 0, instance = 0, interval = 1, monthOfYear = 0, occurrences = 0;
  bool noEndDate = true;
  int64_t patternStartDay = 0;  // days since 1601
  int64_t patternEndDay = -1;   // -1: none
  uint32_t startMinutes = 0;    // the appointment's local start and end, minutes since 1601
  uint32_t endMinutes = 0;
};

std::string EncodeSeriesBlob(const SeriesBlob& blob);
// False for bytes that end before their fields or an unknown pattern type.
bool DecodeSeriesBlob(const std::string& bytes, SeriesBlob* blob);

// The blob of a pattern set through automation; false when the pattern has no occurrence.
bool MakeSeriesBlob(const PatternValues& pattern, SeriesBlob* blob);
// The pattern values a blob shows through automation.
PatternValues PatternOfSeries(const SeriesBlob& blob);

// Whether a day (days since 1601) holds an occurrence of the rule, deleted ones included.
bool IsSeriesDay(const SeriesBlob& blob, int64_t day);
// The change whose original occurrence or current start falls on |day|, or null.
const OccurrenceChange* FindChange(const SeriesBlob& blob, int64_t day);

// Editing one occurrence (the day of its original start): a deletion lists the day as deleted and
// drops a change of that day; a change also lists its new day as modified and records |change|.
void DeleteOccurrence(SeriesBlob& blob, int64_t day);
void ChangeOccurrence(SeriesBlob& blob, int64_t day, const OccurrenceChange& change);

}  // namespace qm::mail
