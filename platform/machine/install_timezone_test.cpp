// The "timezone" step: a new machine gets the host's zone as its record, in both hemispheres.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/crt/win_timezone.h"
#include "platform/machine/machine_maker.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_registry.h"

namespace {

// Each case changes TZ for the whole process, so the fixture saves the variable before a test and
// puts it back afterwards; later tests would otherwise inherit the last zone.
class TimeZoneStepTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    const char* tz = std::getenv("TZ");
    // Unset and empty are kept apart because glibc reads an unset TZ as /etc/localtime and an
    // empty one as UTC.
    hadTz_ = tz != nullptr;
    savedTz_ = tz ? tz : "";
    options_.binFolder = Root() + "-emptybin";
    std::filesystem::create_directories(options_.binFolder);
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", savedTz_.c_str(), 1);
    else
      unsetenv("TZ");
    std::filesystem::remove_all(options_.binFolder);
    MachineTest::TearDown();
  }
  // The new TZ takes effect because the step calls tzset before it samples the zone.
  TIME_ZONE_INFORMATION MakeWithHostZone(const char* hostTz) {
    setenv("TZ", hostTz, 1);
    std::string error;
    EXPECT_TRUE(qm::machine::MakeMachine(Root(), options_, &error)) << error;
    TIME_ZONE_INFORMATION info{};
    GetTimeZoneInformation(&info);
    return info;
  }
  qm::machine::MakeOptions options_;
  bool hadTz_ = false;
  std::string savedTz_;
};

TEST_F(TimeZoneStepTest, HostZoneBecomesTheMachineRecord) {
  // TZ offsets count hours west of UTC, as Bias counts minutes: EST5 gives 300 and AEST-10 gives
  // -600.
  struct {
    const char* hostTz;
    LONG bias, daylightBias;
    WORD daylightMonth, daylightWeek, daylightHour, standardMonth, standardWeek, standardHour;
    const char* standardName;
  } const kCases[] = {
      {"EST5EDT,M3.2.0,M11.1.0", 300, -60, 3, 2, 2, 11, 1, 2, "EST"},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", -600, -60, 10, 1, 2, 4, 1, 3, "AEST"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", -60, -60, 3, 5, 2, 10, 5, 3, "CET"},
      {"IST-5:30", -330, 0, 0, 0, 0, 0, 0, 0, "IST"},
  };
  for (const auto& c : kCases) {
    // The step keeps a zone it finds, so without this the second case would still read EST.
    std::filesystem::remove_all(Root() + "/registry");
    const TIME_ZONE_INFORMATION info = MakeWithHostZone(c.hostTz);
    EXPECT_EQ(info.Bias, c.bias) << c.hostTz;
    EXPECT_EQ(info.DaylightBias, c.daylightBias) << c.hostTz;
    // Month, week and hour are packed into one number, so March, week 2, 2:00 compares as 30202.
    // Week 5 means the last one in the month.
    EXPECT_EQ(info.DaylightDate.wMonth * 10000 + info.DaylightDate.wDay * 100 + info.DaylightDate.wHour,
              c.daylightMonth * 10000 + c.daylightWeek * 100 + c.daylightHour)
        << c.hostTz;
    EXPECT_EQ(info.StandardDate.wMonth * 10000 + info.StandardDate.wDay * 100 + info.StandardDate.wHour,
              c.standardMonth * 10000 + c.standardWeek * 100 + c.standardHour)
        << c.hostTz;
    EXPECT_EQ(qm::ZoneNameText(info.StandardName), c.standardName) << c.hostTz;
    // Starts at 1 so that an untouched variable cannot pass for the expected 0.
    DWORD disabled = 1;
    EXPECT_EQ(
        qm::RegReadDword(HKEY_LOCAL_MACHINE, qm::kTimeZoneKey, qm::kDisableAutoDaylightValue, &disabled),
        ERROR_SUCCESS);
    EXPECT_EQ(disabled, 0u) << c.hostTz;
  }
}

TEST_F(TimeZoneStepTest, RemakingKeepsTheMachineZone) {
  MakeWithHostZone("EST5EDT,M3.2.0,M11.1.0");
  // The second make finds the zone key already there, so Bias stays 300 instead of becoming -600.
  EXPECT_EQ(MakeWithHostZone("AEST-10AEDT,M10.1.0,M4.1.0/3").Bias, 300);
}

}  // namespace
