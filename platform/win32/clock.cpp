// The machine clock: real or virtual time, the tick count, Sleep and the local-offset hook.
// The zone rules themselves live with the time-zone record; this file only asks the provider.

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/win32/file_stamp.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_process.h"

namespace qm {
namespace {

// A Windows tick count on a virtual clock starts here rather than at 0, so code that treats 0 as
// "never" behaves as on a machine that has been up a while.
constexpr int64_t kVirtualTickBase = 60000;

std::atomic<bool> g_virtual{false};
std::atomic<int64_t> g_virtualNowMs{0};
std::atomic<int64_t> g_virtualStartMs{0};
std::once_flag g_envOnce;

// Host file stamps plus this give the machine's (see file_stamp.h); children read it from the
// variable, so that all processes of a run agree.
constexpr const char* kFileShiftVariable = "QM_VIRTUAL_FILE_SHIFT";
std::atomic<int64_t> g_fileShiftSeconds{0};

std::mutex g_providerMutex;
LocalOffsetProvider g_provider;

int64_t RealUtcMillis() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int64_t MonotonicMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Keeps the variable equal to the virtual "now" so that children carry on from it. Every Sleep
// publishes, so the entry is written in place: two static buffers taken in turn and handed to
// putenv, which stores the pointer and allocates nothing (setenv would keep every old value).
std::mutex g_envMutex;
char g_envEntries[2][64];
int g_envNext = 0;

void PublishVirtualNow(int64_t ms) {
  std::lock_guard<std::mutex> lock(g_envMutex);
  char* entry = g_envEntries[g_envNext];
  g_envNext ^= 1;
  const uint64_t magnitude = ms < 0 ? uint64_t(0) - uint64_t(ms) : uint64_t(ms);
  std::snprintf(entry, sizeof g_envEntries[0], "%s=%s%" PRIu64 ".%03u", kVirtualClockVariable,
                ms < 0 ? "-" : "", magnitude / 1000, unsigned(magnitude % 1000));
  putenv(entry);
}

void StartVirtual(int64_t startMs) {
  g_virtualStartMs = startMs;
  g_virtualNowMs = startMs;
  g_virtual = true;
  PublishVirtualNow(startMs);
}

// "[-]seconds[.fraction]" to milliseconds.
bool ParseSeconds(const char* text, int64_t* ms) {
  const bool negative = *text == '-';
  if (negative) ++text;
  if (*text < '0' || *text > '9') return false;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  value *= 1000;
  if (*text == '.') {
    int64_t scale = 100;
    for (++text; *text >= '0' && *text <= '9'; ++text, scale /= 10) value += (*text - '0') * scale;
  }
  if (*text != '\0') return false;
  *ms = negative ? -value : value;
  return true;
}

// A process started with the variable set begins on the virtual clock.
void ReadEnvironmentOnce() {
  std::call_once(g_envOnce, [] {
    const char* text = std::getenv(kVirtualClockVariable);
    int64_t ms = 0;
    if (!text || !ParseSeconds(text, &ms)) return;
    StartVirtual(ms);
    const char* shift = std::getenv(kFileShiftVariable);
    int64_t shiftMs = 0;
    g_fileShiftSeconds =
        shift && ParseSeconds(shift, &shiftMs) ? shiftMs / 1000 : (ms - RealUtcMillis()) / 1000;
  });
}

int32_t HostOffsetMinutes(int64_t utcSeconds) {
  time_t t = time_t(utcSeconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  return int32_t(local.tm_gmtoff / 60);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

void UseVirtualClock(int64_t startUtcSeconds) {
  ReadEnvironmentOnce();
  StartVirtual(startUtcSeconds * 1000);
  g_fileShiftSeconds = startUtcSeconds - RealUtcMillis() / 1000;
  std::lock_guard<std::mutex> lock(g_envMutex);
  setenv(kFileShiftVariable, std::to_string(g_fileShiftSeconds.load()).c_str(), 1);
}

void UseRealClock() {
  ReadEnvironmentOnce();
  g_virtual = false;
  g_fileShiftSeconds = 0;
  std::lock_guard<std::mutex> lock(g_envMutex);
  unsetenv(kVirtualClockVariable);
  unsetenv(kFileShiftVariable);
}

int64_t FileStampShiftSeconds() {
  ReadEnvironmentOnce();
  return g_virtual ? g_fileShiftSeconds.load() : 0;
}

FILETIME MachineFileTime(int64_t hostSeconds, int64_t nanoseconds) {
  if (hostSeconds == 0 && nanoseconds == 0) return FILETIME{0, 0};
  return FileTimeFromUnix(hostSeconds + FileStampShiftSeconds(), nanoseconds);
}

int64_t HostStampSeconds(int64_t machineSeconds) { return machineSeconds - FileStampShiftSeconds(); }

bool IsVirtualClock() {
  ReadEnvironmentOnce();
  return g_virtual;
}

void AdvanceClock(int64_t milliseconds) {
  ReadEnvironmentOnce();
  if (!g_virtual || milliseconds <= 0) return;
  PublishVirtualNow(g_virtualNowMs.fetch_add(milliseconds) + milliseconds);
}

int64_t NowUtcMillis() {
  ReadEnvironmentOnce();
  return g_virtual ? g_virtualNowMs.load() : RealUtcMillis();
}

void SetLocalOffsetProvider(LocalOffsetProvider minutesEastOfUtc) {
  std::lock_guard<std::mutex> lock(g_providerMutex);
  g_provider = std::move(minutesEastOfUtc);
}

int32_t LocalOffsetMinutes(int64_t utcSeconds) {
  LocalOffsetProvider provider;
  {
    std::lock_guard<std::mutex> lock(g_providerMutex);
    provider = g_provider;
  }
  return provider ? provider(utcSeconds) : HostOffsetMinutes(utcSeconds);
}

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = int64_t(yoe) + era * 400 + (m <= 2);
  *month = m;
  *day = d;
}

SYSTEMTIME SystemTimeFromMillis(int64_t ms) {
  const int64_t days = FloorDiv(ms, 86400000);
  const int64_t msOfDay = ms - days * 86400000;
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  SYSTEMTIME st{};
  st.wYear = WORD(year);
  st.wMonth = WORD(month);
  st.wDay = WORD(day);
  // 1970-01-01 was a Thursday (4).
  st.wDayOfWeek = WORD(((days % 7) + 11) % 7);
  st.wHour = WORD(msOfDay / 3600000);
  st.wMinute = WORD(msOfDay / 60000 % 60);
  st.wSecond = WORD(msOfDay / 1000 % 60);
  st.wMilliseconds = WORD(msOfDay % 1000);
  return st;
}

int64_t MillisFromSystemTime(const SYSTEMTIME& st) {
  const int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  return ((days * 24 + st.wHour) * 60 + st.wMinute) * 60000 + int64_t(st.wSecond) * 1000 + st.wMilliseconds;
}

}  // namespace qm

void GetSystemTime(SYSTEMTIME* st) {
  if (st) *st = qm::SystemTimeFromMillis(qm::NowUtcMillis());
}

void GetLocalTime(SYSTEMTIME* st) {
  if (!st) return;
  const int64_t now = qm::NowUtcMillis();
  const int64_t offsetMs = int64_t(qm::LocalOffsetMinutes(now / 1000)) * 60000;
  *st = qm::SystemTimeFromMillis(now + offsetMs);
}

void GetSystemTimeAsFileTime(FILETIME* ft) {
  if (!ft) return;
  const uint64_t value = uint64_t(qm::NowUtcMillis() * 10000 + qm::kFileTimeEpochOffset);
  ft->dwLowDateTime = DWORD(value);
  ft->dwHighDateTime = DWORD(value >> 32);
}

DWORD GetTickCount() {
  if (qm::IsVirtualClock()) {
    return DWORD(uint64_t(qm::NowUtcMillis() - qm::g_virtualStartMs.load() + qm::kVirtualTickBase));
  }
  return DWORD(uint64_t(qm::MonotonicMillis()));
}

void Sleep(DWORD milliseconds) {
  if (qm::IsVirtualClock()) {
    qm::AdvanceClock(milliseconds);
    sched_yield();  // lets a thread that waits on this one's progress run
    return;
  }
  timespec ts{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

namespace qm {

namespace {
std::atomic<DWORD> g_realWaitCapMs{0};
}  // namespace

DWORD CapRealWaits(DWORD milliseconds) { return g_realWaitCapMs.exchange(milliseconds); }

DWORD RealWaitBound(DWORD milliseconds) {
  if (milliseconds == 0 || milliseconds == INFINITE || !IsVirtualClock()) return milliseconds;
  const DWORD cap = g_realWaitCapMs.load();
  const DWORD real = std::max(milliseconds, kLeastRealWaitMs);
  return cap ? std::min(real, cap) : real;
}

void ChargeClockForWait(DWORD milliseconds, bool happened) {
  if (!happened && milliseconds != INFINITE) AdvanceClock(milliseconds);
}

bool SleepUntil(DWORD milliseconds, const std::function<bool()>& done) {
  constexpr DWORD kStepMs = 20;
  if (!IsVirtualClock()) {
    const DWORD start = GetTickCount();
    for (;;) {
      if (done()) return true;
      const DWORD waited = GetTickCount() - start;
      if (waited >= milliseconds) return false;
      Sleep(std::min(kStepMs, milliseconds - waited));
    }
  }
  // Host time: the machine's Sleep would not let the other process run.
  const int64_t start = MonotonicMillis();
  const int64_t limit = RealWaitBound(milliseconds);
  for (;;) {
    if (done()) return true;
    if (MonotonicMillis() - start >= limit) {
      ChargeClockForWait(milliseconds, false);
      return false;
    }
    timespec pause{0, long(kStepMs) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
}

}  // namespace qm
