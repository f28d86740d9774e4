// The one clock of the simulated machine: system and local time, the tick count and Sleep.
// It runs on the host's clock by default; tests switch it to a virtual clock on which Sleep moves
// time forward at once. Local time asks a provider for the zone offset; the machine's time-zone
// record plugs in there (the default asks the host's zone).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/win_types.h"

QM_PLATFORM_API void GetSystemTime(SYSTEMTIME* st);
QM_PLATFORM_API void GetLocalTime(SYSTEMTIME* st);
QM_PLATFORM_API void GetSystemTimeAsFileTime(FILETIME* ft);
// Milliseconds since the clock started, wrapping at 2^32; take differences unsigned.
QM_PLATFORM_API DWORD GetTickCount();
QM_PLATFORM_API void Sleep(DWORD milliseconds);

namespace qm {
// Waits on another process's progress. Its work takes real time, which a virtual clock does not
// count: on the virtual clock such a wait therefore lasts in host time until what it waits for has
// happened, or at most for its bound but never less than kLeastRealWaitMs, which only guards
// against a hang and is far beyond what load makes of a wait that is to end. The machine's clock
// does not move for what happened, and moves by the whole bound for a wait that ran out. Load may
// lengthen such a wait in host time, but changes neither its outcome nor the machine's time. On
// the real clock each lasts at most its bound, as on Windows. The waits on a process
// (WaitForSingleObject, WaitForInputIdle) follow the same rule.
inline constexpr DWORD kLeastRealWaitMs = 120000;

// Waits until `done` holds, at most `milliseconds` of the machine's time, looking every 20 ms;
// true when it held.
QM_PLATFORM_API bool SleepUntil(DWORD milliseconds, const std::function<bool()>& done);

// The host time a wait of `milliseconds` of the machine's time on another process's progress may
// last: the bound itself on the real clock, at least the guard on the virtual one. A bound of 0
// (one look) and INFINITE stay as they are.
QM_PLATFORM_API DWORD RealWaitBound(DWORD milliseconds);
// Charges the machine's clock for such a wait once it is over: on the virtual clock one that ran
// out moves the clock by its bound; one that saw its event leaves it.
QM_PLATFORM_API void ChargeClockForWait(DWORD milliseconds, bool happened);
// For tests that let such a wait run out on the virtual clock on purpose: caps the host time of
// every such wait of this process (0: no cap, as at start); returns the cap before.
QM_PLATFORM_API DWORD CapRealWaits(DWORD milliseconds);
}  // namespace qm

namespace qm {

// Environment variable that starts a process on the virtual clock: UTC seconds since 1970 (a
// fraction in milliseconds may follow a '.'). The virtual clock keeps it up to date, so a child
// started from a process on the virtual clock continues from the parent's "now".
inline constexpr const char* kVirtualClockVariable = "QM_VIRTUAL_CLOCK";

QM_PLATFORM_API void UseVirtualClock(int64_t startUtcSeconds);
QM_PLATFORM_API void UseRealClock();
QM_PLATFORM_API bool IsVirtualClock();
// Moves the virtual clock forward (no effect on the real clock).
QM_PLATFORM_API void AdvanceClock(int64_t milliseconds);
// Milliseconds since 1970-01-01 00:00 UTC.
QM_PLATFORM_API int64_t NowUtcMillis();

// Minutes east of UTC in force at a UTC instant (local = UTC + offset). The default provider asks
// the host's zone; an empty function puts the default back.
using LocalOffsetProvider = std::function<int32_t(int64_t utcSeconds)>;
QM_PLATFORM_API void SetLocalOffsetProvider(LocalOffsetProvider minutesEastOfUtc);
QM_PLATFORM_API int32_t LocalOffsetMinutes(int64_t utcSeconds);

// Calendar arithmetic of the proleptic Gregorian calendar, shared by the clock and the time code.
QM_PLATFORM_API int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
QM_PLATFORM_API void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day);
// SYSTEMTIME (with weekday) of milliseconds since 1970, and back (weekday ignored).
QM_PLATFORM_API SYSTEMTIME SystemTimeFromMillis(int64_t millisSince1970);
QM_PLATFORM_API int64_t MillisFromSystemTime(const SYSTEMTIME& st);

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr int64_t kFileTimeEpochOffset = 116444736000000000LL;

}  // namespace qm
