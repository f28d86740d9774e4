// The mail client's recurrence blob (named property 0x8216 of an appointment): the repeat rule,
// the deleted and modified occurrence dates and one exception-info record per changed occurrence,
// as bytes and as parsed fields. Here are the byte format, the sorted lists and the lookups that
// pair a deleted date with its change; holding the blob in MAPI memory and the item's property
// list are the appointment item's. Every time in the blob is a local wall-clock count of minutes
// since 1 January 1601, never shifted between zones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/repeat_block.h"

namespace qm {

// 1 January 4501 00:00: no date.
constexpr uint32_t kNoBlobDate = 0x5AE980E0;
// The dates accepted from callers (1 April 1601 00:30 .. 31 August 4500 23:30); the last one is
// also the end date of a rule without end.
constexpr uint32_t kFirstBlobDate = 129630;
constexpr uint32_t kLastBlobDate = 1525076610;
constexpr uint32_t kMinutesPerDay = 1440;

constexpr uint16_t kRecurVersion = 0x3004;
constexpr uint32_t kRecurVersion2 = 0x3006;

enum RecurFrequency : uint16_t {
  kRecurDaily = 0x200A,
  kRecurWeekly = 0x200B,
  kRecurMonthly = 0x200C,
  kRecurYearly = 0x200D,
};
enum RecurPatternType : uint32_t {
  kPatternDays = 0,      // every period days
  kPatternWeek = 1,      // on the days of the mask
  kPatternMonth = 2,     // on a day of the month
  kPatternMonthNth = 3,  // on the n-th day of the mask in the month
  kPatternMonthEnd = 4,  // on a day counted from the month's end
};
enum RecurEndType : uint32_t {
  kRecurEndsOnDate = 0x2021,
  kRecurEndsAfterCount = 0x2022,
  kRecurNeverEnds = 0x2023,
};

// The fields of an exception-info record beyond its three dates, in flag order.
enum ExceptionOverride : uint32_t {
  kOverrideSubject = 0x0001,
  kOverrideMeetingType = 0x0002,
  kOverrideReminderMinutes = 0x0004,
  kOverrideReminderSet = 0x0008,
  kOverrideLocation = 0x0010,
  kOverrideBusyStatus = 0x0020,
  kOverrideAttachment = 0x0040,
  kOverrideSubType = 0x0080,
};

// True for a value inside kFirstBlobDate .. kLastBlobDate.
bool IsBlobDateInRange(uint32_t minutes);
// Minutes of a date at 00:00, and the date of a minute count.
uint32_t BlobMinutesOfDate(const RepeatDate& date);
RepeatDate DateOfBlobMinutes(uint32_t minutes);
inline uint32_t BlobDayStart(uint32_t minutes) { return minutes - minutes % kMinutesPerDay; }

// One changed occurrence. Only the flags 0x0001 .. 0x0080 carry fields; higher bits are kept in
// |flags| and have none.
struct ExceptionInfo {
  uint32_t startDateTime = kNoBlobDate;
  uint32_t endDateTime = kNoBlobDate;
  uint32_t originalDate = kNoBlobDate;  // the date of the occurrence it replaces
  uint32_t flags = 0;
  std::optional<std::string> subject;
  uint32_t meetingType = 0;
  uint32_t reminderMinutes = 0;
  uint32_t reminderSet = 0;
  std::optional<std::string> location;
  uint32_t busyStatus = 0;
  uint32_t attachment = 0;
  uint32_t subType = 0;

  // The three dates accept only kFirstBlobDate .. kLastBlobDate; false leaves the record as it was.
  bool SetStartDateTime(uint32_t minutes);
  bool SetEndDateTime(uint32_t minutes);
  bool SetOriginalDate(uint32_t minutes);
  // Each setter also sets its override flag. Reminder minutes must not be negative.
  bool SetSubject(const std::string& text);
  bool SetLocation(const std::string& text);
  bool SetReminderMinutes(int32_t minutes);
  void SetReminderSet(uint32_t set);
  void SetBusyStatus(uint32_t status);
  void SetSubType(uint32_t allDay);

  // The record as the blob holds it: 14 bytes and each present field (a text: 4 + its length).
  std::vector<uint8_t> Serialize() const;
  friend bool operator==(const ExceptionInfo&, const ExceptionInfo&) = default;
};

// The parsed blob, field for field in the blob's order.
struct RecurrenceFields {
  uint16_t readerVersion = 0;
  uint16_t writerVersion = 0;
  uint16_t frequency = 0;
  uint32_t patternType = 0;
  uint32_t firstDateTime = kNoBlobDate;
  uint32_t period = 0;
  uint32_t slidingFlag = 0;
  uint32_t dayMask = 0;      // types 1 and 3
  uint32_t dayOfMonth = 0;   // type 2
  uint32_t weekNumber = 0;   // type 3: 1..4, 5 the last
  uint32_t monthEndDay = 0;  // type 4
  uint32_t endType = 0;
  uint32_t occurrenceCount = 0;
  uint32_t firstDayOfWeek = 0;
  std::vector<uint32_t> deleted;   // ascending dates at 00:00
  std::vector<uint32_t> modified;  // ascending dates at 00:00
  uint32_t startDate = kNoBlobDate;
  uint32_t endDate = kNoBlobDate;
  uint32_t readerVersion2 = 0;
  uint32_t writerVersion2 = 0;
  uint32_t startTimeOffset = kNoBlobDate;
  uint32_t endTimeOffset = kNoBlobDate;
  std::vector<ExceptionInfo> exceptions;  // ascending by original date
  // The position of NextException in |deleted|: -1 before the first.
  int32_t deletedCursor = -1;

  // Start offset = minutes after midnight of |start|; end offset = start offset + the length.
  void SetTimes(uint32_t start, uint32_t end);
  // Sorted inserts without duplicates; dates are taken at 00:00. False for a value out of range.
  bool AddDeletedInstance(uint32_t minutes);
  bool AddModifiedInstance(uint32_t minutes);
  bool RemoveModifiedInstance(uint32_t minutes);
  bool IsDeletedInstance(uint32_t minutes) const;
  // Records are matched by the day of their original date (which carries the occurrence's start
  // time): a series has at most one occurrence a day.
  // Inserted before the first record with a later original date; a record for the same original
  // day already present stays and the new one is dropped.
  void AddExceptionInfo(const ExceptionInfo& record);
  bool RemoveExceptionInfo(uint32_t originalDate, ExceptionInfo* removed);
  // A change exception is a deleted date, the record that replaces it and the modified date of
  // that record's start day; all three must be present.
  bool FindChangeException(uint32_t date, size_t* deletedIndex, size_t* recordIndex,
                           size_t* modifiedIndex) const;
  bool RemoveChangeException(uint32_t date);
  // The next deleted date as an exception block: kind 2 when a record replaces that occurrence,
  // else 1. False when the list is exhausted.
  bool NextException(ExceptionBlock* block);
  // The exception-info record replacing the occurrence of |date| (any time of that day), or null.
  const ExceptionInfo* FindExceptionInfo(uint32_t date) const;
};

// Parses a blob; 0 (and a trace line) for a blob that ends before its fields or whose pattern
// type is unknown, nothing being read past its end. Anything after the exception-info records
// (the two reserved block sizes of the client's format, or other data) is ignored.
int ReadRecurrenceBlob(const uint8_t* data, size_t size, RecurrenceFields* out);
// The blob of the fields, ending with the two reserved block sizes (both 0).
std::vector<uint8_t> BuildRecurrenceBlob(const RecurrenceFields& fields);

}  // namespace qm
