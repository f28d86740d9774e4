// The C runtime's time functions: see crt_time.h. The zone is read once (or at tzset) and shared
// by every thread; reading it again after the machine changes is the machine's reset.
#include "platform/crt/crt_time.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/crt/crt_env.h"
#include "platform/crt/win_timezone.h"
#include "platform/crt/zone_rules.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_machine.h"

namespace qm::crt {
namespace {

constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Guards the loaded zone and the four values derived from it, which are always replaced together
// by LoadLocked.
std::mutex g_zoneMutex;
// Null means not read yet. Sharing the pointer lets a caller go on calculating with the zone it
// fetched while another thread's tzset installs a new one.
std::shared_ptr<const tz::Zone> g_zone;
char g_tzname[2][64];
int32_t g_timezone = 0;
int g_daylight = 0;
int32_t g_dstbias = 0;

thread_local struct tm t_tm;
thread_local char t_text[64];

// The caller holds g_zoneMutex. The new zone is filled in privately and published last, after the
// derived values have been taken from it.
void LoadLocked() {
  auto zone = std::make_shared<tz::Zone>();
  const char* value = crt::getenv("TZ");
  // An unset or empty TZ means the machine's zone; so does a value that is no zone string.
  if (!value || !tz::ParseZoneString(value, zone.get())) *zone = MachineZone();
  // Biases are minutes west of UTC: Eastern's 300 + 0 gives 18000 seconds.
  g_timezone = (zone->bias + zone->standardBias) * 60;
  // A zone whose daylight bias equals its standard bias counts as having no daylight time. For
  // Eastern the difference is -60 - 0 minutes, so g_dstbias becomes -3600.
  g_daylight = zone->hasDaylight && zone->daylightBias != zone->standardBias;
  g_dstbias = g_daylight ? (zone->daylightBias - zone->standardBias) * 60 : 0;
  std::snprintf(g_tzname[0], sizeof g_tzname[0], "%s", zone->standardName.c_str());
  std::snprintf(g_tzname[1], sizeof g_tzname[1], "%s", zone->daylightName.c_str());
  g_zone = std::move(zone);
}

std::shared_ptr<const tz::Zone> Zone() {
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  if (!g_zone) LoadLocked();
  return g_zone;
}

// The initialiser runs once at start-up only to register the callback. The callback merely drops
// the zone; the derived values stay old until the next reader sees the null pointer and loads
// again, which is why every getter checks it first.
const bool g_zoneResetOnMachineChange = [] {
  OnMachineChanged([] {
    std::lock_guard<std::mutex> lock(g_zoneMutex);
    g_zone.reset();
  });
  return true;
}();

// Expects seconds already shifted to the clock wanted. The offset is not applied here, only
// recorded in tm_gmtoff where the host's struct tm has that field.
void Fill(int64_t seconds, bool daylight, int32_t offsetSeconds, struct tm* out) {
  const SYSTEMTIME st = tz::SystemTimeFromSeconds(seconds);
  std::memset(out, 0, sizeof *out);
  out->tm_year = st.wYear - 1900;
  out->tm_mon = st.wMonth - 1;
  out->tm_mday = st.wDay;
  out->tm_hour = st.wHour;
  out->tm_min = st.wMinute;
  out->tm_sec = st.wSecond;
  out->tm_wday = st.wDayOfWeek;
  // Day of the year counted from 0: 1 February gives 31.
  out->tm_yday =
      static_cast<int>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) - DaysFromCivil(st.wYear, 1, 1));
  out->tm_isdst = daylight ? 1 : 0;
#ifdef __USE_MISC
  out->tm_gmtoff = offsetSeconds;
#else
  (void)offsetSeconds;
#endif
}

void LocalTm(int64_t utc, struct tm* out) {
  bool daylight = false;
  const int32_t bias = tz::BiasAtUtc(*Zone(), utc, &daylight);
  // The bias counts west and tm_gmtoff counts east, hence the opposite sign. Eastern in July has a
  // bias of 240 minutes, so 12:00 UTC becomes 08:00 with an offset of -14400.
  Fill(utc - bias * 60, daylight, -bias * 60, out);
}

const char* Name(const char* const* names, int index, int count) {
  return index >= 0 && index < count ? names[index] : "???";
}

}  // namespace

time32_t time(time32_t* out) {
  const int64_t ms = NowUtcMillis();
  // Rounds down for times before 1970 as well: -1 ms gives second -1, where plain division would
  // give 0.
  const int64_t seconds = ms / 1000 - (ms % 1000 < 0);
  const time32_t result = seconds < 0 || seconds > INT32_MAX ? -1 : static_cast<time32_t>(seconds);
  if (out) *out = result;
  return result;
}

struct tm* localtime(const time32_t* t) {
  if (!t || *t < 0) return nullptr;
  LocalTm(*t, &t_tm);
  return &t_tm;
}

struct tm* gmtime(const time32_t* t) {
  if (!t || *t < 0) return nullptr;
  Fill(*t, false, 0, &t_tm);
  return &t_tm;
}

time32_t mktime(struct tm* tm) {
  if (!tm) return -1;
  int64_t year = int64_t{tm->tm_year} + 1900;
  int64_t month = tm->tm_mon;
  // Carries months outside 0 to 11 into the year, rounding down: month 12 becomes January of the
  // next year, month -1 December of the year before.
  year += month / 12 - (month % 12 < 0);
  month = ((month % 12) + 12) % 12;
  if (year < 1900 || year > 2100) return -1;
  // Days are added to the first of the month, so day 0 is the last day of the previous month and
  // 23:90 on 28 February 2000 becomes 00:30 on the 29th. The sum is 64-bit, so large fields do not
  // overflow.
  const int64_t local =
      (DaysFromCivil(year, static_cast<unsigned>(month + 1), 1) + tm->tm_mday - 1) * tz::kSecondsPerDay +
      int64_t{tm->tm_hour} * 3600 + int64_t{tm->tm_min} * 60 + tm->tm_sec;
  // Only a rough check, with two days to spare at either end, because the bias has not been added
  // yet. The exact check follows on the UTC value.
  if (local < -2 * tz::kSecondsPerDay || local > int64_t{INT32_MAX} + 2 * tz::kSecondsPerDay) return -1;
  const auto zone = Zone();
  // Standard time is the starting choice, and it also stands when daylight time is asked for in a
  // zone that has none.
  int32_t bias = zone->bias + zone->standardBias;
  if (tm->tm_isdst < 0)
    bias = tz::BiasAtLocal(*zone, local);
  else if (tm->tm_isdst > 0 && zone->hasDaylight)
    bias = zone->bias + zone->daylightBias;
  const int64_t utc = local + int64_t{bias} * 60;
  if (utc < 0 || utc > INT32_MAX) return -1;
  // Writes the normalised fields back, which may change the hour: noon on 1 January asked for as
  // Eastern daylight time is 16:00 UTC and comes back as 11:00 standard time.
  LocalTm(utc, tm);
  return static_cast<time32_t>(utc);
}

void tzset() {
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  LoadLocked();
}

int32_t get_timezone() {
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  // Loads directly because the lock is already held; Zone() would try to take the same mutex
  // again.
  if (!g_zone) LoadLocked();
  return g_timezone;
}

int get_daylight() {
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  if (!g_zone) LoadLocked();
  return g_daylight;
}

int32_t get_dstbias() {
  std::lock_guard<std::mutex> lock(g_zoneMutex);
  if (!g_zone) LoadLocked();
  return g_dstbias;
}

const char* get_tzname(int index) {
  // Called only so that the names are loaded. An index other than 1 gives the standard name.
  Zone();
  return index == 1 ? g_tzname[1] : g_tzname[0];
}

char* asctime(const struct tm* tm) {
  if (!tm) return nullptr;
  std::snprintf(t_text, sizeof t_text, "%.3s %.3s %02d %02d:%02d:%02d %4d\n", Name(kDays, tm->tm_wday, 7),
                Name(kMonths, tm->tm_mon, 12), tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec,
                tm->tm_year + 1900);
  return t_text;
}

char* ctime(const time32_t* t) {
  struct tm* tm = crt::localtime(t);
  return tm ? crt::asctime(tm) : nullptr;
}

size_t strftime(char* out, size_t size, const char* format, const struct tm* tm) {
  if (!out || size == 0 || !format || !tm) return 0;
  // The text is built in full first, so the caller's buffer is left untouched when the result does
  // not fit.
  std::string text;
  char field[64];
  for (const char* p = format; *p; ++p) {
    // A lone percent sign at the end of the format is copied like any other character.
    if (*p != '%' || !p[1]) {
      text += *p;
      continue;
    }
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour12 = tm->tm_hour % 12 == 0 ? 12 : tm->tm_hour % 12;
    field[0] = '\0';
    switch (*++p) {
      case 'a':
        std::snprintf(field, sizeof field, "%.3s", Name(kDays, tm->tm_wday, 7));
        break;
      case 'A':
        std::snprintf(field, sizeof field, "%s", Name(kDays, tm->tm_wday, 7));
        break;
      case 'b':
        std::snprintf(field, sizeof field, "%.3s", Name(kMonths, tm->tm_mon, 12));
        break;
      case 'B':
        std::snprintf(field, sizeof field, "%s", Name(kMonths, tm->tm_mon, 12));
        break;
      case 'c':
        // The double remainder keeps the two-digit year from going negative: 2006 is stored as 106
        // and gives 06, 1899 is stored as -1 and gives 99.
        std::snprintf(field, sizeof field, "%02d/%02d/%02d %02d:%02d:%02d", tm->tm_mon + 1, tm->tm_mday,
                      ((tm->tm_year % 100) + 100) % 100, tm->tm_hour, tm->tm_min, tm->tm_sec);
        break;
      case 'd':
        std::snprintf(field, sizeof field, "%02d", tm->tm_mday);
        break;
      case 'H':
        std::snprintf(field, sizeof field, "%02d", tm->tm_hour);
        break;
      case 'I':
        std::snprintf(field, sizeof field, "%02d", hour12);
        break;
      case 'j':
        std::snprintf(field, sizeof field, "%03d", tm->tm_yday + 1);
        break;
      case 'm':
        std::snprintf(field, sizeof field, "%02d", tm->tm_mon + 1);
        break;
      case 'M':
        std::snprintf(field, sizeof field, "%02d", tm->tm_min);
        break;
      case 'p':
        std::snprintf(field, sizeof field, "%s", tm->tm_hour < 12 ? "AM" : "PM");
        break;
      case 'S':
        std::snprintf(field, sizeof field, "%02d", tm->tm_sec);
        break;
      case 'U':
        // Weeks start on Sunday, and days before the first Sunday are week 0. Tuesday 4 July 2006
        // has day 184 and weekday 2: (184 + 7 - 2) / 7 = 27.
        std::snprintf(field, sizeof field, "%02d", (tm->tm_yday + 7 - tm->tm_wday) / 7);
        break;
      case 'w':
        std::snprintf(field, sizeof field, "%d", tm->tm_wday);
        break;
      case 'W':
        // The same count with Monday as the first day: (wday + 6) % 7 renumbers Monday to 0 and
        // Sunday to 6. For that Tuesday it is (184 + 7 - 1) / 7 = 27.
        std::snprintf(field, sizeof field, "%02d", (tm->tm_yday + 7 - (tm->tm_wday + 6) % 7) / 7);
        break;
      case 'x':
        std::snprintf(field, sizeof field, "%02d/%02d/%02d", tm->tm_mon + 1, tm->tm_mday,
                      ((tm->tm_year % 100) + 100) % 100);
        break;
      case 'X':
        std::snprintf(field, sizeof field, "%02d:%02d:%02d", tm->tm_hour, tm->tm_min, tm->tm_sec);
        break;
      case 'y':
        std::snprintf(field, sizeof field, "%02d", ((tm->tm_year % 100) + 100) % 100);
        break;
      case 'Y':
        std::snprintf(field, sizeof field, "%d", tm->tm_year + 1900);
        break;
      case 'z':
      case 'Z':
        // The name comes from the zone loaded at this moment, not from the struct, which supplies
        // only the choice between standard and daylight.
        std::snprintf(field, sizeof field, "%s", get_tzname(tm->tm_isdst > 0 ? 1 : 0));
        break;
      case '%':
        std::snprintf(field, sizeof field, "%%");
        break;
      default:
        std::snprintf(field, sizeof field, "%%%c", *p);
        break;
    }
    text += field;
  }
  // The size includes the NUL: "2006-07" needs 8 bytes, so a buffer of 5 gives 0.
  if (text.size() + 1 > size) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return text.size();
}

}  // namespace qm::crt
