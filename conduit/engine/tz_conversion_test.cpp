// The conversion between handheld times and desktop local times, against the runtime's own
// localtime on pinned machine zones.
#include "conduit/engine/tz_conversion.h"

#include <gtest/gtest.h>

#include "conduit/engine/base_monitor.h"
#include "foundation/hotsync_log.h"
#include "foundation/record_match.h"
#include "foundation/test_support.h"
#include "foundation/trace.h"
#include "platform/crt/crt_env.h"
#include "platform/crt/crt_time.h"
#include "platform/crt/test_zones.h"
#include "platform/handheld/device.h"
#include "platform/handheld/sync_host.h"
#include "platform/win32/win_registry.h"

namespace qm {
namespace {

using testzones::At;
using testzones::Record;
using testzones::Rule;

struct Local {
  int y, mo, d, h, mi;
  bool operator==(const Local&) const = default;
};

Local ToDesktop(int64_t t) {
  PsDate date;
  PsTime time;
  HandheldTimeToDesktop(&date, &time, int32_t(t));
  return {date.year, date.month, date.day, time.hour, time.minute};
}

int32_t ToHandheld(const Local& l) {
  PsTime time;
  MakePsTime(&time, l.h, l.mi, 0);
  int32_t t = 0;
  DesktopTimeToHandheld(MakeDate(l.y, l.mo, l.d), time, &t);
  return t;
}

Local RuntimeLocal(int64_t t) {
  const crt::time32_t v = crt::time32_t(t);
  const struct tm* tm = crt::localtime(&v);
  return {tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min};
}

class TzConversionTest : public testing::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    crt::_putenv("TZ=");
    crt::_tzset();
  }
  void TearDown() override {
    crt::_putenv("TZ=");
    crt::_tzset();
    FoundationTest::TearDown();
  }
  void Zone(const TIME_ZONE_INFORMATION& info, const TzSettings& settings = {}) {
    ASSERT_TRUE(SetTimeZoneInformation(&info));
    crt::_tzset();
    BeginTimeZoneSession(settings);
  }
};

const TIME_ZONE_INFORMATION kNoDaylight = Record(-480, "CST", SYSTEMTIME{}, "", SYSTEMTIME{});

// Every hour of a year and the minutes around each change: handheld to desktop is the runtime's
// local time, and back gives the same instant unless the wall-clock time occurs twice.
TEST_F(TzConversionTest, EveryHourOfAYearMatchesTheRuntimeInThreeZones) {
  for (const TIME_ZONE_INFORMATION& zone : {testzones::Eastern(), testzones::Sydney(), kNoDaylight}) {
    Zone(zone);
    int repeated = 0;
    for (int64_t t = At(2026, 1, 1) - 12 * 3600; t <= At(2027, 1, 1) + 12 * 3600; t += 1800) {
      const Local local = ToDesktop(t);
      ASSERT_EQ(local, RuntimeLocal(t)) << ZoneNameText(zone.StandardName) << " at " << t;
      const int32_t back = ToHandheld(local);
      if (back != t) {
        // The hour that occurs twice gives its first occurrence; so does the southern change
        // minute itself (03:00 of the April change day is on the daylight side).
        ASSERT_EQ(back, t - 3600) << t;
        ++repeated;
      }
    }
    const int expected = zone.Bias == 300 ? 2 : zone.Bias == -600 ? 3 : 0;
    EXPECT_EQ(repeated, expected) << ZoneNameText(zone.StandardName);
  }
}

// Wall-clock times the changes skip or repeat have one stated answer that a second round trip
// keeps; events just before a change (within the zone's offset of it) keep their hour.
TEST_F(TzConversionTest, SkippedAndRepeatedHoursHaveOneAnswer) {
  struct Case {
    TIME_ZONE_INFORMATION zone;
    Local desktop;
    int64_t handheld;
    Local shown;
  };
  const Case cases[] = {
      // Skipped spring hour: after 02:00 it is on the daylight side, shown an hour earlier.
      {testzones::Eastern(), {2026, 3, 8, 2, 30}, At(2026, 3, 8, 6, 30), {2026, 3, 8, 1, 30}},
      {testzones::Eastern(), {2026, 3, 8, 2, 0}, At(2026, 3, 8, 7, 0), {2026, 3, 8, 3, 0}},
      {testzones::Eastern(), {2026, 3, 7, 22, 0}, At(2026, 3, 8, 3, 0), {2026, 3, 7, 22, 0}},
      // Repeated autumn hour: the daylight occurrence.
      {testzones::Eastern(), {2026, 11, 1, 1, 30}, At(2026, 11, 1, 5, 30), {2026, 11, 1, 1, 30}},
      {testzones::Eastern(), {2026, 11, 1, 2, 0}, At(2026, 11, 1, 7, 0), {2026, 11, 1, 2, 0}},
      // Southern zone: 03:00 of the April change day and 02:00 of the October one are daylight.
      {testzones::Sydney(), {2026, 4, 5, 3, 0}, At(2026, 4, 4, 16, 0), {2026, 4, 5, 2, 0}},
      {testzones::Sydney(), {2026, 4, 5, 2, 30}, At(2026, 4, 4, 15, 30), {2026, 4, 5, 2, 30}},
      {testzones::Sydney(), {2026, 10, 4, 2, 0}, At(2026, 10, 3, 15, 0), {2026, 10, 4, 1, 0}},
      {testzones::Sydney(), {2026, 10, 4, 2, 30}, At(2026, 10, 3, 15, 30), {2026, 10, 4, 1, 30}},
      {testzones::Sydney(), {2026, 10, 4, 9, 0}, At(2026, 10, 3, 22, 0), {2026, 10, 4, 9, 0}},
      // Old northern rules: 1998-07-09 16:00 universal is noon.
      {Record(300, "EST", Rule(10, 5, 2), "EDT", Rule(4, 1, 2)),
       {1998, 7, 9, 12, 0},
       900000000,
       {1998, 7, 9, 12, 0}},
      {Record(300, "EST", Rule(10, 5, 2), "EDT", Rule(4, 1, 2)),
       {1998, 1, 9, 12, 0},
       At(1998, 1, 9, 17),
       {1998, 1, 9, 12, 0}},
  };
  for (const Case& c : cases) {
    Zone(c.zone);
    const int32_t t = ToHandheld(c.desktop);
    EXPECT_EQ(t, c.handheld) << c.desktop.mo << "/" << c.desktop.d << " " << c.desktop.h;
    EXPECT_EQ(ToDesktop(t), c.shown);
    EXPECT_EQ(ToDesktop(ToHandheld(c.shown)), c.shown);
  }
}

// Each bias moves only its own direction and season (the zone without daylight time gets the
// invented April-October rule once a bias is set).
TEST_F(TzConversionTest, EachBiasMovesOnlyItsDirectionAndSeason) {
  for (const TIME_ZONE_INFORMATION& zone : {testzones::Eastern(), testzones::Sydney(), kNoDaylight}) {
    for (int32_t value : {60, -30}) {
      for (int which = 0; which < 4; ++which) {
        TzSettings s;
        int32_t* fields[] = {&s.biasPimToPilot, &s.biasPimToPilotDst, &s.biasPilotToPim,
                             &s.biasPilotToPimDst};
        *fields[which] = value;
        const bool toDesktop = which >= 2, dstBias = which % 2 == 1;
        for (bool january : {true, false}) {
          const int64_t t = january ? At(2026, 1, 15, 12) : At(2026, 7, 15, 12);
          const bool daylight = zone.Bias == -600 ? january : !january;
          const int64_t shift = daylight == dstBias ? value * 60 : 0;
          Zone(zone);
          const Local plain = ToDesktop(t), plainShifted = ToDesktop(t - shift);
          const int32_t plainBack = ToHandheld(plain);
          Zone(zone, s);
          SCOPED_TRACE(::testing::Message() << ZoneNameText(zone.StandardName) << " bias " << which << " = "
                                            << value << (january ? " January" : " July"));
          EXPECT_EQ(ToDesktop(t), toDesktop ? plainShifted : plain);
          EXPECT_EQ(ToHandheld(plain), plainBack + (toDesktop ? 0 : shift));
        }
      }
    }
  }
}

TEST_F(TzConversionTest, ZoneWithoutDaylightTimeGetsARuleOnlyWithABias) {
  Zone(kNoDaylight);
  EXPECT_EQ(SessionZone().StandardDate.wMonth, 0);
  EXPECT_EQ(ToDesktop(At(2026, 7, 1, 0)), (Local{2026, 7, 1, 8, 0}));
  TzSettings s;
  s.biasPilotToPimDst = 60;
  Zone(kNoDaylight, s);
  EXPECT_EQ(SessionZone().StandardDate.wMonth, 10);
  EXPECT_EQ(SessionZone().DaylightDate.wMonth, 4);
  EXPECT_EQ(ToDesktop(At(2026, 7, 1, 0)), (Local{2026, 7, 1, 7, 0}));
  EXPECT_EQ(ToDesktop(At(2026, 1, 1, 0)), (Local{2026, 1, 1, 8, 0}));
}

TEST_F(TzConversionTest, BadRulesAndDisabledDaylightTime) {
  for (SYSTEMTIME bad : {Rule(13, 1, 2), Rule(3, 0, 2), Rule(3, 6, 2), Rule(3, 1, 2, 7)}) {
    Zone(Record(300, "EST", Rule(11, 1, 2), "EDT", bad));
    EXPECT_EQ(SessionZone().DaylightDate.wMonth, 0);
    EXPECT_EQ(ToDesktop(At(2026, 7, 1, 17)), (Local{2026, 7, 1, 12, 0}));
  }
  ASSERT_EQ(RegWriteDword(HKEY_LOCAL_MACHINE, kTimeZoneKey, kDisableAutoDaylightValue, 1), ERROR_SUCCESS);
  Zone(testzones::Eastern());
  for (int64_t t = At(2026, 1, 1); t < At(2027, 1, 1); t += 7 * 3600) {
    ASSERT_EQ(ToDesktop(t), RuntimeLocal(t)) << t;
    ASSERT_EQ(ToHandheld(ToDesktop(t)), t - t % 60);
  }
}

TEST_F(TzConversionTest, LongDatesAndTheirRepair) {
  Zone(testzones::Eastern());
  for (int32_t t : {0, -5, kMaxLongDate}) EXPECT_EQ(IsValidLongDate(t), 0) << t;
  EXPECT_EQ(IsValidLongDate(kMaxLongDate - 1), 1);
  int32_t t = 0;
  FixLongDate(&t);
  EXPECT_EQ(ToDesktop(t), (Local{2031, 12, 30, 12, 0}));
  t = -5;
  FixLongDate(&t);
  EXPECT_EQ(ToDesktop(t), (Local{1970, 1, 2, 12, 0}));
  // Before 1970 the day carry reaches the date.
  EXPECT_EQ(ToDesktop(-1), (Local{1969, 12, 31, 18, 59}));
  // Any 32-bit bias converts without overflow.
  TzSettings s;
  s.biasPimToPilot = INT32_MAX;
  s.biasPilotToPim = INT32_MIN;
  Zone(kNoDaylight, s);
  EXPECT_EQ(ToHandheld({2026, 1, 1, 0, 0}), INT32_MAX);
  EXPECT_EQ(ToDesktop(1000).y, 4500);
}

TEST_F(TzConversionTest, GuardSetsTzAsideAndRestoresIt) {
  Zone(testzones::Eastern());
  for (const char* value : {"PST8PDT", static_cast<const char*>(nullptr)}) {
    crt::_putenv(value ? "TZ=PST8PDT" : "TZ=");
    crt::_tzset();
    TzSettings s;
    s.ignoreTzVariable = true;
    BeginTimeZoneSession(s);
    {
      CTzVariableGuard guard;
      EXPECT_EQ(crt::getenv("TZ"), nullptr);
      EXPECT_EQ(crt::get_timezone(), 18000);
      EXPECT_EQ(ToDesktop(At(2026, 7, 1, 16)), RuntimeLocal(At(2026, 7, 1, 16)));
    }
    if (value)
      EXPECT_STREQ(crt::getenv("TZ"), value);
    else
      EXPECT_EQ(crt::getenv("TZ"), nullptr);
  }
  crt::_putenv("TZ=PST8PDT");
  BeginTimeZoneSession({});
  {
    CTzVariableGuard guard;
    EXPECT_STREQ(crt::getenv("TZ"), "PST8PDT");
  }
  // Any length and content comes back byte for byte.
  const std::string odd = std::string(3000, 'x') + "=a b\t;:" + "\xE9\xFF";
  crt::_putenv(("TZ=" + odd).c_str());
  TzSettings s;
  s.ignoreTzVariable = true;
  BeginTimeZoneSession(s);
  { CTzVariableGuard guard; }
  ASSERT_NE(crt::getenv("TZ"), nullptr);
  EXPECT_EQ(std::string(crt::getenv("TZ")), odd);
}

// The zone dump of a pinned zone, once per trace file, with the user's biases and the TZ lines.
TEST_F(TzConversionTest, ZoneDumpIsExact) {
  SetTraceLevel(3);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\Trace.TXT", "Morlith Date Book Conduit"), 1);
  TzSettings s;
  s.biasPilotToPim = 60;
  s.biasPimToPilotDst = -30;
  Zone(testzones::Eastern(), s);
  EnsureTimeZoneInfo();
  EnsureTimeZoneInfo();
  CloseTraceFile(0);
  const std::string text = ReadText("C:\\qm\\Trace.TXT");
  const size_t body = text.find("*\r\n\r\n"), tail = text.find("\r\n00:00 Trace File Closed");
  ASSERT_NE(body, std::string::npos);
  ASSERT_NE(tail, std::string::npos);
  EXPECT_EQ(text.substr(body + 3, tail - body - 3),
            "\r\n\r\nGetTimeZoneInformation\r\n\r\n"
            "TIME_ZONE_INFORMATION\r\n\r\n"
            "TZ_Info Bias 300\r\n"
            "Standard Name Bias Date: EST 0, 11/1/0 2:00:00\r\n"
            "Daylight Name Bias Date: EDT -60, 3/2/0 2:00:00\r\n"
            "DS Flag is On\r\n"
            "2022 DS Dates: 3/13/2022  11/6/2022\r\n"
            "2023 DS Dates: 3/12/2023  11/5/2023\r\n"
            "2024 DS Dates: 3/10/2024  11/3/2024\r\n"
            "2025 DS Dates: 3/9/2025  11/2/2025\r\n"
            "2026 DS Dates: 3/8/2026  11/1/2026\r\n"
            "\r\n"
            "Morlith TZBias: BiasPIMToPilot    0\r\n"
            "              : BiasPIMToPilotDST -30\r\n"
            "              : BiasPilotToPIM    60\r\n"
            "              : BiasPilotToPIMDST 0\r\n"
            "Env Var: TZ = <Not Found>\r\n"
            "         TZ Variable is NOT ignored\r\n");
}

// A process serving two HotSyncs reads each one's zone and biases.
TEST_F(TzConversionTest, EachSessionUsesItsOwnZoneAndBiases) {
  TzSettings s;
  s.biasPilotToPim = 60;
  Zone(testzones::Eastern(), s);
  EXPECT_EQ(ToDesktop(At(2026, 1, 15, 17)), (Local{2026, 1, 15, 11, 0}));
  Zone(testzones::Sydney());
  EXPECT_EQ(ToDesktop(At(2026, 1, 15, 1)), (Local{2026, 1, 15, 12, 0}));
  // The zone is read once per session: a change in the middle waits for the next HotSync.
  const TIME_ZONE_INFORMATION eastern = testzones::Eastern();
  ASSERT_TRUE(SetTimeZoneInformation(&eastern));
  EXPECT_EQ(ToDesktop(At(2026, 1, 15, 1)), (Local{2026, 1, 15, 12, 0}));
  BeginTimeZoneSession({});
  EXPECT_EQ(ToDesktop(At(2026, 1, 15, 17)), (Local{2026, 1, 15, 12, 0}));
}

std::vector<std::string> g_log;
LONG CaptureLog(const char* text, LONG activity, BYTE) {
  g_log.push_back(std::to_string(activity) + " " + text);
  return 0;
}

// The clock check warns only beyond a day and a half, in either direction, and only when asked.
TEST_F(TzConversionTest, ClockCheckWarnsBeyondADayAndAHalf) {
  Zone(testzones::Eastern());
  std::string error;
  ASSERT_TRUE(handheld::CreateHandheld("hh", "Jo", 0, &error)) << error;
  const std::vector<std::string> warning = {
      "-1 The time on your handheld differs from the time on your PC by more than one day.",
      "-1 You can (and should) correct whichever clock is wrong using the Prefs application",
      "22 on your handheld or the Date/Time control panel on your PC."};
  struct Case {
    int64_t offset;
    bool check;
    bool warns;
  } const cases[] = {
      {2160 * 60, true, false}, {2160 * 60 + 59, true, false}, {2161 * 60, true, true},
      {-2161 * 60, true, true}, {-2160 * 60, true, false},     {90 * 86400, false, false},
  };
  SetHotSyncLogWriter(CaptureLog);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    handheld::DeviceSettings device;
    ASSERT_TRUE(handheld::LoadDeviceSettings(handheld::HandheldFolder("hh"), &device));
    device.clockOffset = c.offset;
    ASSERT_TRUE(handheld::SaveDeviceSettings(handheld::HandheldFolder("hh"), device));
    ASSERT_EQ(handheld::SyncHostConnect(), 0);
    TzSettings s;
    s.checkClock = c.check;
    BeginTimeZoneSession(s);
    ResetHotSyncLog();
    g_log.clear();
    EXPECT_EQ(SynchronizeClocks(), 0);
    std::vector<std::string> lines;
    for (const std::string& line : g_log)
      if (line.find("handheld") != std::string::npos || line.find("clock") != std::string::npos)
        lines.push_back(line);
    EXPECT_EQ(lines, c.warns ? warning : std::vector<std::string>{});
    handheld::SyncHostDisconnect(false);
  }
  SetHotSyncLogWriter(nullptr);
}

TEST_F(TzConversionTest, ClockCheckTracesBothClocks) {
  Zone(testzones::Eastern());
  std::string error;
  ASSERT_TRUE(handheld::CreateHandheld("hh", "Jo", 0, &error)) << error;
  handheld::DeviceSettings device;
  ASSERT_TRUE(handheld::LoadDeviceSettings(handheld::HandheldFolder("hh"), &device));
  device.clockOffset = -3 * 86400 - 60;
  ASSERT_TRUE(handheld::SaveDeviceSettings(handheld::HandheldFolder("hh"), device));
  ASSERT_EQ(handheld::SyncHostConnect(), 0);
  SetTraceLevel(3);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\Trace.TXT", "Morlith Date Book Conduit"), 1);
  TzSettings s;
  s.checkClock = true;
  BeginTimeZoneSession(s);
  EnsureTimeZoneInfo();
  SetTraceTimestamps(false);
  EXPECT_EQ(SynchronizeClocks(), 0);
  CloseTraceFile(0);
  handheld::SyncHostDisconnect(false);
  const std::string text = ReadText("C:\\qm\\Trace.TXT");
  // The machine clock is 2024-03-05 06:07:08 universal, 01:07:08 in the pinned zone.
  EXPECT_NE(text.find("SynchronizeClocks\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PC Time: Tue Mar 05 01:07:08 2024\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Handheld Time: Sat Mar 02 01:06:08 2024\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Difference in Minutes:  = 4321  (0x000010e1)\r\n"), std::string::npos) << text;
}

// Packed handheld dates: the Date Book reports every moved part, the To Do conduit's policy only
// the year; the day is held to its month under both.
TEST_F(TzConversionTest, PackedDatesUnderBothPolicies) {
  Zone(testzones::Eastern());
  auto pack = [](int y, int m, int d) { return WORD((y - 1904) << 9 | m << 5 | d); };
  const PackedDatePolicy toDo{false};
  struct Case {
    WORD date;
    int hour, minute;
    Local local;
    LONG dateBook, toDoStatus;
  } const cases[] = {
      {pack(2026, 7, 9), 12, 0, {2026, 7, 9, 12, 0}, 0, 0},
      {pack(2026, 2, 30), 0, 0, {2026, 2, 28, 0, 0}, kConvDateClamped, 0},
      {pack(2026, 6, 0), 0, 0, {2026, 6, 1, 0, 0}, kConvDateClamped, 0},
      {pack(2026, 0, 5), 0, 0, {2026, 12, 5, 0, 0}, kConvDateClamped, 0},
      {pack(1969, 7, 9), 0, 0, {1970, 7, 9, 0, 0}, kConvDateClamped, kConvDateClamped},
      {pack(2026, 3, 8), 2, 30, {2026, 3, 8, 3, 30}, 0, 0},  // the skipped hour, as the runtime has it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    LONG t = 0;
    EXPECT_EQ(CKrRecordConverter::PackedToHandheldTime(c.date, c.hour, c.minute, kDateBookDatePolicy, &t),
              c.dateBook);
    EXPECT_EQ(RuntimeLocal(t), c.local);
    EXPECT_EQ(CKrRecordConverter::PackedToHandheldTime(c.date, c.hour, c.minute, toDo, &t), c.toDoStatus);
    WORD word = 0;
    BYTE hour = 0, minute = 0;
    LongDateToRawDate(t, &hour, &minute, &word);
    EXPECT_EQ(word, pack(c.local.y, c.local.mo, c.local.d));
    EXPECT_EQ(hour * 100 + minute, c.local.h * 100 + c.local.mi);
  }
}

// Rules with an absolute date, the edge years and long-date limits in both hemispheres, and a
// machine without any zone record.
TEST_F(TzConversionTest, AbsoluteRulesEdgeYearsAndMissingZones) {
  // Daylight time from 2026-03-15 02:00 to 2026-10-25 02:00, given as dates.
  Zone(Record(300, "EST", Rule(10, 25, 2, 0, 2026), "EDT", Rule(3, 15, 2, 0, 2026)));
  CTzDateTime d, st;
  ASSERT_EQ(GetDaylightDates(2026, &d, &st), 0);
  EXPECT_EQ(d.m_month * 100 + d.m_day, 315);
  EXPECT_EQ(st.m_month * 100 + st.m_day, 1025);
  // (06:00 universal on October 25 shows the repeated 01:00, which goes back to its first occurrence.)
  for (int64_t t : {At(2026, 3, 15, 6, 59), At(2026, 3, 15, 7), At(2026, 7, 1, 12), At(2026, 10, 25, 5, 59),
                    At(2026, 10, 25, 7), At(2026, 12, 1)}) {
    EXPECT_EQ(ToDesktop(t), RuntimeLocal(t)) << t;
    EXPECT_EQ(ToHandheld(ToDesktop(t)), t);
  }

  for (const TIME_ZONE_INFORMATION& zone : {testzones::Eastern(), testzones::Sydney()}) {
    Zone(zone);
    SCOPED_TRACE(ZoneNameText(zone.StandardName));
    for (int64_t t : {At(1970, 1, 2), At(1970, 7, 1, 12), At(2000, 2, 29, 12), At(2000, 10, 29, 6),
                      At(2031, 12, 30, 12), int64_t(kMaxLongDate - 1)}) {
      EXPECT_EQ(ToDesktop(t), RuntimeLocal(t)) << t;
      EXPECT_EQ(ToHandheld(ToDesktop(t)), t - t % 60) << t;
    }
    for (int32_t limit : {0, -5, kMaxLongDate - 1, kMaxLongDate}) {
      int32_t t = limit;
      FixLongDate(&t);
      if (limit == kMaxLongDate - 1) {
        EXPECT_EQ(t, limit);
        continue;
      }
      EXPECT_EQ(ToDesktop(t), limit < 0 ? (Local{1970, 1, 2, 12, 0}) : (Local{2031, 12, 30, 12, 0})) << limit;
    }
  }

  // No zone record at all: universal time, with a trace line.
  SetTraceLevel(3);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\Trace.TXT", "Morlith Date Book Conduit"), 1);
  ASSERT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, kTimeZoneKey), ERROR_SUCCESS);
  crt::_tzset();
  BeginTimeZoneSession({});
  EXPECT_EQ(ToDesktop(At(2026, 7, 1, 12)), (Local{2026, 7, 1, 12, 0}));
  CloseTraceFile(0);
  EXPECT_NE(ReadText("C:\\qm\\Trace.TXT").find("No time zone information: bias 0"), std::string::npos);
}

}  // namespace
}  // namespace qm
