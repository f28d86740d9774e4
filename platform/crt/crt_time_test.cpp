// The runtime's time functions: the machine's zone when TZ is unset or empty, a zone string
// otherwise, and the platform clock underneath.
#include "platform/crt/crt_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/crt/crt_env.h"
#include "platform/crt/test_zones.h"
#include "platform/crt/win_timezone.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_machine.h"

namespace qm::crt {
namespace {

using testzones::Record;

const TIME_ZONE_INFORMATION kEastern = testzones::Eastern();
const TIME_ZONE_INFORMATION kSydney = testzones::Sydney();

time32_t At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return static_cast<time32_t>(testzones::At(y, mo, d, h, mi, s));
}

struct tm Tm(int y, int mo, int d, int h, int mi, int s, int isdst) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  t.tm_isdst = isdst;
  return t;
}

class CrtTimeTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    saved_ = std::getenv("TZ") ? std::getenv("TZ") : "";
    hadTz_ = std::getenv("TZ") != nullptr;
    unsetenv("TZ");
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    MachineTest::TearDown();
  }
  void Zone(const TIME_ZONE_INFORMATION& info) { ASSERT_TRUE(SetTimeZoneInformation(&info)); }
  void Tz(const char* value) {
    if (value)
      setenv("TZ", value, 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string saved_;
  bool hadTz_ = false;
};

TEST_F(CrtTimeTest, UnsetOrEmptyTzMeansTheMachineZone) {
  Zone(kEastern);
  for (const char* tz : {static_cast<const char*>(nullptr), ""}) {
    Tz(tz);
    const time32_t summer = At(2006, 7, 15, 12);
    const struct tm* t = localtime(&summer);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->tm_hour, 8);
    EXPECT_EQ(t->tm_isdst, 1);
    EXPECT_EQ(get_timezone(), 18000);
    EXPECT_EQ(get_daylight(), 1);
    EXPECT_EQ(get_dstbias(), -3600);
    EXPECT_STREQ(get_tzname(0), "EST");
    EXPECT_STREQ(get_tzname(1), "EDT");
  }
  // A zone string takes over; a value that is no zone string does not.
  Tz("PST8PDT");
  EXPECT_EQ(get_timezone(), 28800);
  EXPECT_STREQ(get_tzname(1), "PDT");
  Tz("Europe/Berlin");
  EXPECT_EQ(get_timezone(), 18000);
  // Until tzset, the runtime keeps the zone it read.
  setenv("TZ", "CET-1", 1);
  EXPECT_EQ(get_timezone(), 18000);
  tzset();
  EXPECT_EQ(get_timezone(), -3600);
  EXPECT_EQ(get_daylight(), 0);
  EXPECT_EQ(get_dstbias(), 0);
}

// "EST5EDT" and a registry zone with the same rules agree from 2007 to 2031; another zone string
// differs from the registry zone, which is the mismatch TZ can cause.
TEST_F(CrtTimeTest, TzStringAgainstTheRegistryZone) {
  Zone(kEastern);
  std::vector<struct tm> machine;
  Tz(nullptr);
  for (time32_t t = At(2007, 1, 1); t < At(2032, 1, 1); t += 3 * 3600 + 17) machine.push_back(*localtime(&t));
  Tz("EST5EDT");
  size_t i = 0;
  for (time32_t t = At(2007, 1, 1); t < At(2032, 1, 1); t += 3 * 3600 + 17, ++i) {
    const struct tm east = *localtime(&t);
    ASSERT_EQ(std::memcmp(&machine[i], &east, offsetof(struct tm, tm_isdst) + sizeof(int)), 0) << t;
  }
  Tz("PST8PDT");
  const time32_t summer = At(2010, 7, 1, 12);
  EXPECT_EQ(localtime(&summer)->tm_hour, 5);
  Tz("");
  EXPECT_EQ(localtime(&summer)->tm_hour, 8);
}

TEST_F(CrtTimeTest, MktimeLetsTheRuntimeChooseDaylightTime) {
  struct {
    const char* what;
    TIME_ZONE_INFORMATION zone;
    struct tm in;
    time32_t utc;  // -1: out of range
    int hour, isdst;
  } const kCases[] = {
      {"summer", kEastern, Tm(2024, 7, 1, 12, 0, 0, -1), At(2024, 7, 1, 16), 12, 1},
      {"winter", kEastern, Tm(2024, 1, 1, 12, 0, 0, -1), At(2024, 1, 1, 17), 12, 0},
      {"skipped hour", kEastern, Tm(2024, 3, 10, 2, 30, 0, -1), At(2024, 3, 10, 7, 30), 3, 1},
      {"repeated hour", kEastern, Tm(2024, 11, 3, 1, 30, 0, -1), At(2024, 11, 3, 5, 30), 1, 1},
      {"repeated, standard asked", kEastern, Tm(2024, 11, 3, 1, 30, 0, 0), At(2024, 11, 3, 6, 30), 1, 0},
      {"daylight asked in winter", kEastern, Tm(2024, 1, 1, 12, 0, 0, 1), At(2024, 1, 1, 16), 11, 0},
      {"southern summer", kSydney, Tm(2024, 1, 15, 12, 0, 0, -1), At(2024, 1, 15, 1), 12, 1},
      {"southern winter", kSydney, Tm(2024, 7, 15, 12, 0, 0, -1), At(2024, 7, 15, 2), 12, 0},
      {"month 13 and day 0", kEastern, Tm(2023, 13, 0, 12, 0, 0, -1), At(2023, 12, 31, 17), 12, 0},
      {"into a leap day", kEastern, Tm(2000, 2, 28, 23, 90, 0, -1), At(2000, 2, 29, 5, 30), 0, 0},
      {"latest long date", kEastern, Tm(2031, 12, 30, 12, 0, 0, -1), At(2031, 12, 30, 17), 12, 0},
      {"earliest long date", kEastern, Tm(1970, 1, 2, 12, 0, 0, -1), At(1970, 1, 2, 17), 12, 0},
      {"before 1970", Record(0, "UTC", {}, "UTC", {}), Tm(1969, 12, 31, 23, 0, 0, -1), -1, 23, -1},
      {"past 2038", kEastern, Tm(2038, 1, 20, 0, 0, 0, -1), -1, 0, -1},
  };
  for (const auto& c : kCases) {
    Zone(c.zone);
    struct tm t = c.in;
    EXPECT_EQ(crt::mktime(&t), c.utc) << c.what;
    EXPECT_EQ(t.tm_hour, c.hour) << c.what;
    EXPECT_EQ(t.tm_isdst, c.isdst) << c.what;
  }
}

// Every seven hours from 1970 to 2031 in both hemispheres: localtime and mktime invert each other
// (but for the repeated hour) and weekday and day of the year match the calendar.
TEST_F(CrtTimeTest, LocalTimeRoundTrips1970To2031) {
  for (const TIME_ZONE_INFORMATION& zone : {kEastern, kSydney}) {
    Zone(zone);
    for (time32_t t = At(1970, 1, 1, 12); t < At(2031, 12, 31); t += 7 * 3600) {
      struct tm local = *localtime(&t);
      const int64_t days = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
      ASSERT_EQ(local.tm_wday, DayOfWeek(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
      ASSERT_EQ(local.tm_yday, days - DaysFromCivil(local.tm_year + 1900, 1, 1));
      const time32_t hourEarlier = t - 3600;
      const bool repeated = !local.tm_isdst && localtime(&hourEarlier)->tm_isdst;
      local.tm_isdst = -1;
      if (!repeated) {
        ASSERT_EQ(crt::mktime(&local), t);
      }
    }
  }
}

TEST_F(CrtTimeTest, ClockAndTextForms) {
  Zone(kEastern);
  UseVirtualClock(At(2006, 7, 4, 16, 5, 9));
  time32_t now = 0;
  EXPECT_EQ(time(&now), At(2006, 7, 4, 16, 5, 9));
  EXPECT_EQ(now, At(2006, 7, 4, 16, 5, 9));
  EXPECT_STREQ(ctime(&now), "Tue Jul 04 12:05:09 2006\n");
  EXPECT_STREQ(crt::asctime(gmtime(&now)), "Tue Jul 04 16:05:09 2006\n");
  AdvanceClock(90 * 1000);
  EXPECT_EQ(time(nullptr), now + 90);

  const time32_t negative = -1;
  EXPECT_EQ(localtime(&negative), nullptr);
  EXPECT_EQ(gmtime(&negative), nullptr);
  EXPECT_EQ(ctime(&negative), nullptr);

  const struct tm t = *localtime(&now);
  struct {
    const char* format;
    const char* text;
  } const kFormats[] = {
      {"%Y-%m-%d %H:%M:%S", "2006-07-04 12:05:09"},
      {"%a %A %b %B", "Tue Tuesday Jul July"},
      {"%I %p %j %w %y", "12 PM 185 2 06"},
      {"%c|%x|%X", "07/04/06 12:05:09|07/04/06|12:05:09"},
      {"%U %W", "27 27"},
      {"%Z 100%%", "EDT 100%"},
      {"%Q", "%Q"},
  };
  for (const auto& f : kFormats) {
    char out[64];
    EXPECT_EQ(crt::strftime(out, sizeof out, f.format, &t), std::strlen(f.text)) << f.format;
    EXPECT_STREQ(out, f.text);
  }
  char small[5];
  EXPECT_EQ(crt::strftime(small, sizeof small, "%Y-%m", &t), 0u);
}

// A HotSync sets TZ aside the runtime's way ("TZ=" then _tzset) and puts it back ("TZ=%s"):
// meanwhile the machine's zone applies, not universal time.
TEST_F(CrtTimeTest, PutenvSetsTzAsideAndBack) {
  Zone(kEastern);
  const time32_t summer = At(2010, 7, 1, 12);
  ASSERT_EQ(_putenv("tz=PST8PDT"), 0);  // names ignore case
  _tzset();
  ASSERT_STREQ(getenv("TZ"), "PST8PDT");
  EXPECT_STREQ(std::getenv("TZ"), "PST8PDT");  // programs started now inherit it
  EXPECT_EQ(localtime(&summer)->tm_hour, 5);

  const std::string saved = getenv("TZ");
  ASSERT_EQ(_putenv("TZ="), 0);
  EXPECT_EQ(getenv("TZ"), nullptr);
  EXPECT_EQ(localtime(&summer)->tm_hour, 5) << "the zone is read again only at _tzset";
  _tzset();
  EXPECT_EQ(localtime(&summer)->tm_hour, 8);
  EXPECT_STREQ(get_tzname(1), "EDT");

  ASSERT_EQ(_putenv(("TZ=" + saved).c_str()), 0);
  _tzset();
  EXPECT_EQ(localtime(&summer)->tm_hour, 5);

  // Other variables: the machine's environment until this process puts its own.
  ASSERT_NE(getenv("Path"), nullptr);
  EXPECT_EQ(getenv("QM_NOT_SET"), nullptr);
  ASSERT_EQ(_putenv("Qm_Flag=1"), 0);
  EXPECT_STREQ(getenv("QM_FLAG"), "1");
  ASSERT_EQ(_putenv("PATH="), 0);
  EXPECT_EQ(getenv("path"), nullptr);
  for (const char* bad : {static_cast<const char*>(nullptr), "TZ", "=EST5EDT"}) EXPECT_EQ(_putenv(bad), -1);
}

TEST_F(CrtTimeTest, ANewMachineOrZoneIsReadAgain) {
  Zone(kEastern);
  EXPECT_EQ(get_timezone(), 18000);
  Zone(kSydney);  // the runtime of the process that sets the zone follows it at once
  EXPECT_EQ(get_timezone(), -36000);
  qm::SetMachineRoot(Root() + "/elsewhere");  // an empty machine: universal time
  EXPECT_EQ(get_timezone(), 0);
  EXPECT_EQ(get_daylight(), 0);
}

}  // namespace
}  // namespace qm::crt
