// The machine's time zone: the Win32 record kept in the registry (HKLM, key kTimeZoneKey below),
// the calls that read and set it, and the file-time conversions. Loading this library makes the
// clock's local time (GetLocalTime) follow the record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/crt/zone_rules.h"
#include "platform/win32/win_types.h"

// 172 bytes, as on Windows. Names are 16-bit characters; ZoneNameText converts them to text.
struct TIME_ZONE_INFORMATION {
  LONG Bias;  // minutes, UTC = local + Bias (+ StandardBias or DaylightBias)
  char16_t StandardName[32];
  SYSTEMTIME StandardDate;  // wMonth 0: no daylight time; wYear 0: a recurring rule
  LONG StandardBias;
  char16_t DaylightName[32];
  SYSTEMTIME DaylightDate;
  LONG DaylightBias;
};
static_assert(sizeof(TIME_ZONE_INFORMATION) == 172);
using LPTIME_ZONE_INFORMATION = TIME_ZONE_INFORMATION*;

constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;  // no daylight time (none in the zone, or switched off)
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;
constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;

// The record as stored, and which time is in force now (on the platform clock).
QM_PLATFORM_API DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info);
// Stores the record (names, rules, biases and "ActiveTimeBias"); FALSE when the registry refuses.
QM_PLATFORM_API BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION* info);

// FILETIME: 100-ns units since 1601-01-01 UTC. SystemTimeToFileTime refuses fields that are no
// date and time (ERROR_INVALID_PARAMETER); FileTimeToSystemTime fills in the day of the week.
QM_PLATFORM_API BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
QM_PLATFORM_API BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
// Universal and local file times of the machine's zone, with the bias in force at that instant.
QM_PLATFORM_API BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);
QM_PLATFORM_API BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc);
// A file time as the MS-DOS date (year - 1980 << 9 | month << 5 | day) and time (hour << 11 |
// minute << 5 | second / 2), as the file time reads, without a zone shift: seconds are rounded
// down to even. FALSE (ERROR_INVALID_PARAMETER) outside 1980 to 2107.
QM_PLATFORM_API BOOL FileTimeToDosDateTime(const FILETIME* ft, WORD* dosDate, WORD* dosTime);
// A universal time in the given zone (null: the machine's zone).
QM_PLATFORM_API BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                                     SYSTEMTIME* local);

namespace qm {

inline constexpr const char* kTimeZoneKey = "System\\CurrentControlSet\\Control\\TimeZoneInformation";
// Non-zero: the machine keeps standard time all year, whatever the record's rules say.
inline constexpr const char* kDisableAutoDaylightValue = "DisableAutoDaylightTimeSet";

// Weekday (0 = Sunday) of a date.
QM_PLATFORM_API int DayOfWeek(int year, int month, int day);

// The 16-bit name of a record as Windows-1252 text (unmappable characters become '?'), and back.
QM_PLATFORM_API std::string ZoneNameText(const char16_t (&name)[32]);
QM_PLATFORM_API void SetZoneName(char16_t (&name)[32], const std::string& text);

// A record as the conversions use it. The standard bias counts only with a standard date, as on
// Windows; daylight time needs both dates.
QM_PLATFORM_API tz::Zone ZoneFromRecord(const TIME_ZONE_INFORMATION& info);
// The zone the machine keeps now: its record, with "DisableAutoDaylightTimeSet" applied.
QM_PLATFORM_API tz::Zone MachineZone();

// One look at the host's zone at a universal instant: offset east of UTC and whether it is
// daylight time, with the zone's abbreviation.
struct HostZoneSample {
  int32_t offsetSeconds = 0;
  bool daylight = false;
  std::string name;
};
// The record of a host zone, its rules derived from the changes `sample` shows during `year`:
// each change becomes a recurring rule (the n-th, or the last, weekday of its month).
QM_PLATFORM_API TIME_ZONE_INFORMATION
ZoneFromHost(int year, const std::function<HostZoneSample(int64_t utcSeconds)>& sample);

}  // namespace qm
