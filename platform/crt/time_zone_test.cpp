// The machine's zone record in the registry, the calls over it, and the file-time conversions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "platform/crt/test_zones.h"
#include "platform/crt/win_timezone.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_registry.h"

namespace qm {
namespace {

using testzones::At;
using testzones::Record;
using testzones::Rule;

// The names of real records, to show that long names survive.
TIME_ZONE_INFORMATION Eastern() {
  return Record(300, "Eastern Standard Time", Rule(11, 1, 2), "Eastern Daylight Time", Rule(3, 2, 2));
}
TIME_ZONE_INFORMATION Sydney() {
  return Record(-600, "AUS Eastern Standard Time", Rule(4, 1, 3), "AUS Eastern Daylight Time",
                Rule(10, 1, 2));
}

// wDayOfWeek stays 0 whatever the date. The conversions accept that, and a weekday checked below
// was worked out by the code under test.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

int64_t Ticks(const FILETIME& ft) {
  return static_cast<int64_t>(uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

// The first test relies on the fixture for a registry without the zone key and a clock in January
// 2006.
class TimeZoneTest : public testing::MachineTest {};

TEST_F(TimeZoneTest, RecordLivesInTheRegistry) {
  TIME_ZONE_INFORMATION info{};
  // A machine without the key keeps universal time.
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(info.Bias, 0);
  EXPECT_EQ(info.DaylightDate.wMonth, 0);

  TIME_ZONE_INFORMATION set = Eastern();
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // Est is one.
  SetZoneName(set.StandardName,
              "Heure normale d\x92"
              "Est");  // a right quote, 0x92 in the code page
  ASSERT_TRUE(SetTimeZoneInformation(&set));
  // Fifteen characters come before the quote, so it sits at index 15, already converted from its
  // byte.
  EXPECT_EQ(set.StandardName[15], u'\u2019');
  ASSERT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_STANDARD);  // the clock says January 2006
  // A byte comparison works because SetZoneName zeroes the rest of each name and the structure has
  // no padding.
  EXPECT_EQ(std::memcmp(&info, &set, sizeof info), 0);
  EXPECT_EQ(ZoneNameText(info.StandardName),
            "Heure normale d\x92"
            "Est");

  DWORD bias = 0;
  std::string name;
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kTimeZoneKey, "Bias", &bias), ERROR_SUCCESS);
  EXPECT_EQ(bias, 300u);
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kTimeZoneKey, "DaylightBias", &bias), ERROR_SUCCESS);
  // This is -60 as an unsigned 32-bit number.
  EXPECT_EQ(bias, 0xFFFFFFC4u);
  EXPECT_EQ(RegReadDword(HKEY_LOCAL_MACHINE, kTimeZoneKey, "ActiveTimeBias", &bias), ERROR_SUCCESS);
  // The clock is in winter, so the active bias is the standard one, 300 + 0.
  EXPECT_EQ(bias, 300u);
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kTimeZoneKey, "DaylightName", &name), ERROR_SUCCESS);
  EXPECT_EQ(name, "Eastern Daylight Time");
  BYTE start[16] = {};
  DWORD type = 0, size = sizeof start;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTimeZoneKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(key, "DaylightStart", nullptr, &type, start, &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 16u);
  // The month is the second 16-bit word, so its low byte is at index 2. The weekday takes bytes 4
  // and 5, which puts the day at index 6.
  EXPECT_EQ(start[2], 3);  // wMonth
  EXPECT_EQ(start[6], 2);  // wDay: the second week

  EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}

TEST_F(TimeZoneTest, CurrentTimeAndLocalClockFollowTheRecord) {
  // It is 12:00 universal time in each case, so the local hour is 12 less the bias: 12 - 5 = 7 and
  // 12 - 4 = 8 in the east, 12 + 11 = 23 and 12 + 10 = 22 in Sydney. India's 17:30 shows as 17.
  struct {
    const char* what;
    TIME_ZONE_INFORMATION zone;
    int64_t now;
    DWORD id;
    WORD localHour;
  } const kCases[] = {
      {"east winter", Eastern(), At(2006, 1, 15, 12), TIME_ZONE_ID_STANDARD, 7},
      {"east summer", Eastern(), At(2006, 7, 15, 12), TIME_ZONE_ID_DAYLIGHT, 8},
      {"sydney summer", Sydney(), At(2006, 1, 15, 12), TIME_ZONE_ID_DAYLIGHT, 23},
      {"sydney winter", Sydney(), At(2006, 7, 15, 12), TIME_ZONE_ID_STANDARD, 22},
      {"no daylight", Record(-330, "India", {}, "India", {}), At(2006, 7, 15, 12), TIME_ZONE_ID_UNKNOWN, 17},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(SetTimeZoneInformation(&c.zone));
    // The clock moves after the record is written, so the state must be worked out at the time of
    // the call and not taken from the ActiveTimeBias stored before.
    UseVirtualClock(c.now);
    TIME_ZONE_INFORMATION info{};
    EXPECT_EQ(GetTimeZoneInformation(&info), c.id) << c.what;
    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, c.localHour) << c.what;
  }
  // Automatic daylight time switched off: standard time all year, the record unchanged.
  const TIME_ZONE_INFORMATION east = Eastern();
  ASSERT_TRUE(SetTimeZoneInformation(&east));
  // Written directly, because SetTimeZoneInformation leaves this value alone. The write changes
  // the hive, so the next call must drop the record it kept.
  ASSERT_EQ(RegWriteDword(HKEY_LOCAL_MACHINE, kTimeZoneKey, kDisableAutoDaylightValue, 1), ERROR_SUCCESS);
  UseVirtualClock(At(2006, 7, 15, 12));
  TIME_ZONE_INFORMATION info{};
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(info.DaylightDate.wMonth, 3);
  SYSTEMTIME local{};
  GetLocalTime(&local);
  // 12 - 5, where the same July noon gave 8 with the switch on.
  EXPECT_EQ(local.wHour, 7);
}

// The record is kept between calls; a change by another process, and a failing registry, are
// seen by the very next call.
TEST_F(TimeZoneTest, EveryCallSeesTheRecordAsTheRegistryHasItNow) {
  const TIME_ZONE_INFORMATION east = Eastern();
  ASSERT_TRUE(SetTimeZoneInformation(&east));
  UseVirtualClock(At(2006, 1, 15, 12));
  SYSTEMTIME local{};
  // This call also makes the process keep the Eastern record, which the later steps must see
  // replaced.
  GetLocalTime(&local);
  EXPECT_EQ(local.wHour, 7);

  // The child starts with a copy of the parent's memory, so its change can reach the parent only
  // through the registry.
  const pid_t child = fork();
  if (child == 0) {
    const TIME_ZONE_INFORMATION sydney = Sydney();
    // _exit leaves at once, without running the parent's exit handlers or the rest of the tests in
    // the child. The exit status carries the result.
    _exit(SetTimeZoneInformation(&sydney) ? 0 : 1);
  }
  int status = -1;
  // Waiting makes sure the child's write is complete before the parent asks again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  GetLocalTime(&local);
  EXPECT_EQ(local.wHour, 23);

  // Only opening the zone key fails; other registry calls go through. The Sydney record kept from
  // the last call must not hide the failure.
  SetRegistryFaultHook([](const char* call, const std::string& path, REGSAM) -> LONG {
    return std::string(call) == "RegOpenKeyEx" && path.find("TimeZoneInformation") != std::string::npos
               ? ERROR_ACCESS_DENIED
               : ERROR_SUCCESS;
  });
  TIME_ZONE_INFORMATION info{};
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(info.Bias, 0);
  // Once the fault is gone, the empty record read during it must not be served again: Sydney has
  // to come back, in daylight time in January.
  SetRegistryFaultHook(nullptr);
  EXPECT_EQ(GetTimeZoneInformation(&info), TIME_ZONE_ID_DAYLIGHT);
  EXPECT_EQ(info.Bias, -600);
}

TEST_F(TimeZoneTest, SystemAndFileTimes) {
  FILETIME ft{};
  // The first instant a file time can express, tick 0.
  SYSTEMTIME st = St(1601, 1, 1);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  EXPECT_EQ(Ticks(ft), 0);
  st = St(1970, 1, 1);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  // The ticks from 1601 to 1970, the offset that both conversions add or take away.
  EXPECT_EQ(Ticks(ft), 116444736000000000LL);

  // A leap day round trip with its weekday, and one day on in file-time units.
  st = St(2000, 2, 28, 12, 34, 56, 789);
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  // One day on from 28 February must be the 29th, since 2000 is divisible by 400 and so a leap
  // year. The time of day, down to the milliseconds, must stay the same.
  const int64_t nextDay = Ticks(ft) + 86400LL * 10000000;
  ft.dwLowDateTime = DWORD(nextDay);
  ft.dwHighDateTime = DWORD(uint64_t(nextDay) >> 32);
  SYSTEMTIME back{};
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear * 10000 + back.wMonth * 100 + back.wDay, 20000229);
  EXPECT_EQ(back.wDayOfWeek, 2);  // Tuesday
  EXPECT_EQ(back.wMilliseconds, 789);
  EXPECT_EQ(DayOfWeek(2031, 12, 30), 2);
  EXPECT_EQ(DayOfWeek(1970, 1, 1), 4);

  // Each entry breaks one rule: a 29 February outside a leap year, month 13, a year before 1601,
  // hour 24, millisecond 1000 and a 31 April.
  const SYSTEMTIME kBad[] = {
      St(2001, 2, 29), St(2000, 13, 1), St(1600, 12, 31), St(2000, 1, 1, 24), St(2000, 1, 1, 0, 0, 0, 1000),
      St(2000, 4, 31)};
  for (const SYSTEMTIME& bad : kBad) {
    // Cleared each time, so an error left by the case before can't pass for this one.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft)) << bad.wYear << "-" << bad.wMonth << "-" << bad.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The low word comes first; the top bit of the high word makes the count negative.
  FILETIME negative{0, 0x80000000u};
  EXPECT_FALSE(FileTimeToSystemTime(&negative, &back));
}

TEST_F(TimeZoneTest, DosDateAndTimeHaveTwoSecondStepsFrom1980To2107) {
  // The date is year - 1980, month and day in 7, 4 and 5 bits: 1 January 1980 is 1 << 5 | 1 =
  // 0x21. The time is hour, minute and half the seconds in 5, 6 and 5 bits: 9:30:59 is 9 << 11 |
  // 30 << 5 | 29 = 0x4BDD.
  struct {
    SYSTEMTIME st;
    bool ok;
    WORD date, time;
  } const kCases[] = {
      {St(1980, 1, 1), true, 0x0021, 0x0000},
      {St(2024, 5, 1, 9, 30, 59, 999), true, 0x58A1, 0x4BDD},  // 59 s rounds down to 58
      {St(2107, 12, 31, 23, 59, 58), true, 0xFF9F, 0xBF7D},
      {St(1979, 12, 31, 23, 59, 59), false, 0, 0},
      {St(2108, 1, 1), false, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.st.wYear);
    FILETIME ft{};
    // The years outside the range are still valid file times, so the failure can only come from
    // the DOS conversion.
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft));
    WORD date = 0, time = 0;
    EXPECT_EQ(FileTimeToDosDateTime(&ft, &date, &time) != FALSE, c.ok);
    if (c.ok) {
      EXPECT_EQ(date, c.date);
      EXPECT_EQ(time, c.time);
    }
  }
}

TEST_F(TimeZoneTest, LocalFileTimesUseTheBiasOfTheirInstant) {
  const TIME_ZONE_INFORMATION east = Eastern();
  ASSERT_TRUE(SetTimeZoneInformation(&east));
  // In 2024 the clocks change at 7:00 universal time on 10 March and 6:00 on 3 November, and the
  // cases lie on both sides of each. 6:00 in November is 1:00 standard time; read back as daylight
  // time it gives 5:00, hence the -1.
  struct {
    SYSTEMTIME utc;
    int hoursBehind;
    int64_t backHours;  // local to universal again: the repeated hour reads as the daylight one
  } const kCases[] = {{St(2006, 1, 15, 12), 5, 0},    {St(2006, 7, 15, 12), 4, 0},
                      {St(2024, 3, 10, 7), 4, 0},     {St(2024, 3, 10, 6, 59), 5, 0},
                      {St(2024, 11, 3, 5, 59), 4, 0}, {St(2024, 11, 3, 6), 5, -1}};
  for (const auto& c : kCases) {
    FILETIME utc{}, local{}, again{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.utc, &utc));
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    // An hour is 3600 * 10000000 = 36000000000 ticks.
    EXPECT_EQ(Ticks(utc) - Ticks(local), c.hoursBehind * 36000000000LL) << c.utc.wMonth;
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &again));
    EXPECT_EQ(Ticks(again), Ticks(utc) + c.backHours * 36000000000LL) << c.utc.wMonth;
  }
  // A given zone, or the machine's.
  const TIME_ZONE_INFORMATION sydney = Sydney();
  const SYSTEMTIME utc = St(2024, 1, 1, 13, 30);
  SYSTEMTIME local{};
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&sydney, &utc, &local));
  EXPECT_EQ(local.wYear * 100 + local.wHour, 202400);  // 00:30 on New Year's Day
  ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
  // Day 1 and hour 8 in one number: without a zone the machine's Eastern record applies, 13 - 5 =
  // 8.
  EXPECT_EQ(local.wDay * 100 + local.wHour, 108);
}

// Records derived from what a host's zone shows during a year, in both hemispheres.
TEST_F(TimeZoneTest, HostZoneBecomesARecord) {
  // The southern years begin in daylight time and the last zone has none, so both starting states
  // and the case without rules are covered.
  struct {
    const char* what;
    TIME_ZONE_INFORMATION truth;
    int year;
  } const kCases[] = {
      {"north", Record(-60, "CET", Rule(10, 5, 3), "CEST", Rule(3, 5, 2)), 2024},
      {"south", Sydney(), 2024},
      {"half hour", Record(-570, "ACST", Rule(4, 1, 3), "ACDT", Rule(10, 1, 2)), 2021},
      {"none", Record(-330, "IST", {}, "IST", {}), 2024},
  };
  for (const auto& c : kCases) {
    const tz::Zone zone = ZoneFromRecord(c.truth);
    // Plays the host: the known record is turned into samples, and ZoneFromHost must find the same
    // record from them alone.
    auto sample = [&](int64_t utc) {
      HostZoneSample s;
      // This call also sets s.daylight, so it has to come before the name is chosen.
      const int32_t bias = tz::BiasAtUtc(zone, utc, &s.daylight);
      // Minutes behind universal time become seconds ahead of it: -570 gives 34200.
      s.offsetSeconds = -bias * 60;
      s.name = s.daylight ? zone.daylightName : zone.standardName;
      return s;
    };
    const TIME_ZONE_INFORMATION got = ZoneFromHost(c.year, sample);
    EXPECT_EQ(got.Bias, c.truth.Bias) << c.what;
    EXPECT_EQ(got.DaylightBias, c.truth.DaylightBias) << c.what;
    for (auto [g, t] :
         {std::pair{got.StandardDate, c.truth.StandardDate}, {got.DaylightDate, c.truth.DaylightDate}}) {
      EXPECT_EQ(g.wMonth, t.wMonth) << c.what;
      EXPECT_EQ(g.wDay, t.wDay) << c.what;
      EXPECT_EQ(g.wDayOfWeek, t.wDayOfWeek) << c.what;
      EXPECT_EQ(g.wHour, t.wHour) << c.what;
      // Year 0 makes the rule repeat every year; the sampled year must not remain in it.
      EXPECT_EQ(g.wYear, 0) << c.what;
    }
    EXPECT_EQ(ZoneNameText(got.StandardName), ZoneNameText(c.truth.StandardName)) << c.what;
    EXPECT_EQ(ZoneNameText(got.DaylightName), ZoneNameText(c.truth.DaylightName)) << c.what;
  }
}

}  // namespace
}  // namespace qm
