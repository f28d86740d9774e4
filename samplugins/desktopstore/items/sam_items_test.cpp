// The module object's item half: the zone shift against the platform's own conversions at every
// hour of a year, in a northern zone, a southern zone and a zone without daylight time.
#include "samplugins/desktopstore/items/sam_items.h"

#include <gtest/gtest.h>

#include "platform/crt/test_zones.h"
#include "platform/crt/zone_rules.h"
#include "platform/testing/machine_fixture.h"

namespace qm::testing {
namespace {

using ItemHalfTest = MachineTest;

COleDateTime FromSeconds(int64_t seconds) {
  const SYSTEMTIME st = tz::SystemTimeFromSeconds(seconds);
  return COleDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

int64_t Seconds(const COleDateTime& value) {
  SYSTEMTIME st{};
  EXPECT_TRUE(value.GetAsSystemTime(&st));
  return tz::SecondsFromSystemTime(st);
}

// The platform's conversion in the machine's zone record, in seconds since 1970 (the record
// as read back, so that FileTimeToLocalFileTime would give the same).
int64_t PlatformLocal(const TIME_ZONE_INFORMATION& machine, int64_t utc) {
  const SYSTEMTIME st = tz::SystemTimeFromSeconds(utc);
  SYSTEMTIME local{};
  EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(&machine, &st, &local));
  return tz::SecondsFromSystemTime(local);
}

TEST_F(ItemHalfTest, ShiftAgreesWithThePlatformAtEveryHour) {
  const TIME_ZONE_INFORMATION kZones[] = {testzones::Eastern(), testzones::Sydney(),
                                          testzones::Record(-330, "IST", SYSTEMTIME{}, "", SYSTEMTIME{})};
  for (const TIME_ZONE_INFORMATION& zone : kZones) {
    SCOPED_TRACE(zone.Bias);
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
    COLSamItems sam;
    TIME_ZONE_INFORMATION machine{};
    GetTimeZoneInformation(&machine);
    sam.CaptureZone(machine, false);
    // The machine's own conversion agrees with the record's at a summer and a winter instant.
    for (int64_t utc : {testzones::At(2026, 1, 15, 12), testzones::At(2026, 7, 15, 12)}) {
      SYSTEMTIME st = tz::SystemTimeFromSeconds(utc);
      FILETIME ft{}, local{};
      ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
      ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &local));
      ASSERT_TRUE(FileTimeToSystemTime(&local, &st));
      EXPECT_EQ(tz::SecondsFromSystemTime(st), PlatformLocal(machine, utc));
    }
    for (int64_t utc = testzones::At(2026, 1, 1); utc < testzones::At(2027, 1, 1); utc += 3600) {
      const int64_t want = PlatformLocal(machine, utc);
      COleDateTime value = FromSeconds(utc);
      ASSERT_TRUE(sam.UtcToLocal(&value));
      ASSERT_EQ(Seconds(value), want) << utc;
      // Every local time goes back to an instant with that local time: its own, or for the
      // repeated hour before the change to standard time, the daylight one.
      ASSERT_TRUE(sam.LocalToUtc(&value));
      if (Seconds(value) != utc) {
        ASSERT_EQ(PlatformLocal(machine, Seconds(value)), want) << utc;
      }
    }
  }
}

TEST_F(ItemHalfTest, FixedOffsets) {
  COLSamItems sam;
  // "DisableAutoDaylightTimeSet": a July time shifts by the standard offset.
  sam.CaptureZone(testzones::Eastern(), true);
  COleDateTime july(2026, 7, 15, 12, 0, 0);
  ASSERT_TRUE(sam.LocalToUtc(&july));
  EXPECT_EQ(Seconds(july), testzones::At(2026, 7, 15, 17));
  sam.CaptureZone(testzones::Eastern(), false);
  july = COleDateTime(2026, 7, 15, 12, 0, 0);
  ASSERT_TRUE(sam.LocalToUtc(&july));
  EXPECT_EQ(Seconds(july), testzones::At(2026, 7, 15, 16));
  // The skipped hour counts as standard time.
  COleDateTime skipped(2026, 3, 8, 2, 30, 0);
  ASSERT_TRUE(sam.LocalToUtc(&skipped));
  EXPECT_EQ(Seconds(skipped), testzones::At(2026, 3, 8, 7, 30));

  // Bias 300 without daylight time: 09:00 local is 14:00 UTC, and back.
  sam.CaptureZone(testzones::Record(300, "X", SYSTEMTIME{}, "", SYSTEMTIME{}), false);
  COleDateTime nine(2026, 1, 10, 9, 0, 0);
  ASSERT_TRUE(sam.LocalToUtc(&nine));
  EXPECT_EQ(Seconds(nine), testzones::At(2026, 1, 10, 14));
  ASSERT_TRUE(sam.UtcToLocal(&nine));
  EXPECT_EQ(Seconds(nine), testzones::At(2026, 1, 10, 9));
  SYSTEMTIME daylight{}, standard{};
  EXPECT_FALSE(sam.GetZoneChangeDates(2026, &daylight, &standard));

  // Values that are not valid stay as they are.
  COleDateTime bad;
  bad.SetStatus(COleDateTime::invalid);
  EXPECT_FALSE(sam.UtcToLocal(&bad));
  EXPECT_EQ(bad.GetStatus(), COleDateTime::invalid);
  COleDateTime none;
  none.SetStatus(COleDateTime::null);
  EXPECT_FALSE(sam.LocalToUtc(&none));

  sam.CaptureZone(testzones::Sydney(), false);
  ASSERT_TRUE(sam.GetZoneChangeDates(2026, &daylight, &standard));
  EXPECT_EQ(daylight.wMonth, 10);
  EXPECT_EQ(daylight.wDay, 4);
  EXPECT_EQ(standard.wMonth, 4);
  EXPECT_EQ(standard.wDay, 5);
}

}  // namespace
}  // namespace qm::testing
