// The C runtime's time functions as the system calls them, on the platform clock and the machine's
// time-zone record, never the host's: the runtime's zone is the "TZ" variable when it holds a zone
// string ("EST5EDT": name, hours west, optional daylight name) and the machine's record when TZ is
// unset or empty (getenv and _putenv of crt_env.h). Time values are the runtime's signed 32-bit
// seconds since 1970-01-01 00:00 UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>  // the layout of struct tm only

#include "platform/win32/win_types.h"

namespace qm::crt {

using time32_t = int32_t;

// Now, on the platform clock; -1 past 2038-01-19 03:14:07.
QM_PLATFORM_API time32_t time(time32_t* out);

// Broken-down local or universal time, in one per-thread buffer that both share (the next call
// overwrites it); nullptr for a null or negative value.
QM_PLATFORM_API struct tm* localtime(const time32_t* t);
QM_PLATFORM_API struct tm* gmtime(const time32_t* t);

// The time value of a local time. Fields may lie outside their ranges and are normalised;
// tm_isdst > 0 reads the time as daylight time, 0 as standard time, < 0 lets the runtime decide
// (an hour that occurs twice counts as daylight time, an hour skipped as standard time).
// Rewrites *tm as localtime would; -1 (and *tm unchanged) outside the 32-bit range.
QM_PLATFORM_API time32_t mktime(struct tm* tm);

// Reads the zone again (TZ, else the machine's record). The other functions read it on first use.
QM_PLATFORM_API void tzset();
// The zone read last: seconds west of UTC in standard time, whether it has daylight time, the
// seconds daylight time adds to the bias (-3600 as a rule), and the two names (0 standard,
// 1 daylight; "" when absent).
QM_PLATFORM_API int32_t get_timezone();
QM_PLATFORM_API int get_daylight();
QM_PLATFORM_API int32_t get_dstbias();
QM_PLATFORM_API const char* get_tzname(int index);

// "Wed Jan 02 02:03:55 1980\n", in a per-thread buffer; ctime is asctime of localtime (nullptr
// when localtime gives none).
QM_PLATFORM_API char* asctime(const struct tm* tm);
QM_PLATFORM_API char* ctime(const time32_t* t);

// The runtime's formatting of a broken-down time in its "C" locale: %a %A %b %B %c %d %H %I %j %m
// %M %p %S %U %w %W %x %X %y %Y %Z (also %z) %%; any other sequence is copied as it stands.
// Returns the length written, or 0 when it does not fit with its NUL.
QM_PLATFORM_API size_t strftime(char* out, size_t size, const char* format, const struct tm* tm);

}  // namespace qm::crt
