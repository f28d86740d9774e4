// The machine clock: virtual time, Sleep, the tick count, waits on another process's progress,
// local time through the offset hook and the hand-over of virtual time to a child process.

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_process.h"
#include "platform/win32/win_registry.h"

namespace {

class ClockTest : public qm::testing::MachineTest {
 protected:
  void TearDown() override {
    qm::SetLocalOffsetProvider({});
    MachineTest::TearDown();
  }
};

// 2001-09-09 01:46:40 UTC, a Sunday.
constexpr int64_t kStart = 1000000000;

TEST_F(ClockTest, VirtualSleepAdvancesTimeAtOnce) {
  qm::UseVirtualClock(kStart);
  const DWORD tick = GetTickCount();
  for (int i = 0; i < 10; ++i) Sleep(2000);  // a retry loop
  EXPECT_EQ(GetTickCount() - tick, 20000u);
  EXPECT_EQ(qm::NowUtcMillis(), kStart * 1000 + 20000);

  SYSTEMTIME st{};
  GetSystemTime(&st);
  EXPECT_EQ(st.wYear, 2001);
  EXPECT_EQ(st.wMonth, 9);
  EXPECT_EQ(st.wDay, 9);
  EXPECT_EQ(st.wDayOfWeek, 0);
  EXPECT_EQ(st.wHour, 1);
  EXPECT_EQ(st.wMinute, 47);
  EXPECT_EQ(st.wSecond, 0);

  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  const int64_t hundredNs = int64_t(uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
  EXPECT_EQ(hundredNs, (kStart * 1000 + 20000) * 10000 + qm::kFileTimeEpochOffset);
}

// A wait on another process's progress: on the virtual clock the other side may take far longer
// in host time than the wait's bound (as on a loaded machine) and the wait still sees it happen,
// leaving the machine's clock where it was; only a wait that runs out moves the clock, by exactly
// its bound. On the real clock the bound is host time, as on Windows.
TEST_F(ClockTest, AWaitOnProgressEndsWithTheEventAndOnlyOneThatRunsOutMovesTheClock) {
  qm::UseVirtualClock(kStart);
  std::atomic<bool> happened{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    happened = true;
  });
  EXPECT_TRUE(qm::SleepUntil(20, [&] { return happened.load(); }));
  other.join();
  EXPECT_EQ(qm::NowUtcMillis(), kStart * 1000);

  const DWORD cap = qm::CapRealWaits(50);
  EXPECT_FALSE(qm::SleepUntil(30000, [] { return false; }));
  qm::CapRealWaits(cap);
  EXPECT_EQ(qm::NowUtcMillis(), kStart * 1000 + 30000);

  struct {
    bool virtualClock;
    DWORD bound, real;
  } const kCases[] = {
      {true, 0, 0},
      {true, 20, qm::kLeastRealWaitMs},
      {true, 2 * qm::kLeastRealWaitMs, 2 * qm::kLeastRealWaitMs},
      {true, INFINITE, INFINITE},
      {false, 0, 0},
      {false, 20, 20},
      {false, 2 * qm::kLeastRealWaitMs, 2 * qm::kLeastRealWaitMs},
      {false, INFINITE, INFINITE},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.bound) + (c.virtualClock ? " virtual" : " real"));
    if (c.virtualClock)
      qm::UseVirtualClock(kStart);
    else
      qm::UseRealClock();
    EXPECT_EQ(qm::RealWaitBound(c.bound), c.real);
  }
  const DWORD tick = GetTickCount();
  EXPECT_FALSE(qm::SleepUntil(30, [] { return false; }));
  EXPECT_GE(GetTickCount() - tick, 30u);
}

TEST_F(ClockTest, LocalTimeUsesTheOffsetProvider) {
  qm::UseVirtualClock(kStart);
  int64_t askedAbout = 0;
  qm::SetLocalOffsetProvider([&](int64_t utc) {
    askedAbout = utc;
    return int32_t(-5 * 60);
  });
  SYSTEMTIME st{};
  GetLocalTime(&st);
  EXPECT_EQ(askedAbout, kStart);
  // 01:46:40 UTC five hours west is the evening before, a Saturday.
  EXPECT_EQ(st.wDay, 8);
  EXPECT_EQ(st.wDayOfWeek, 6);
  EXPECT_EQ(st.wHour, 20);
  EXPECT_EQ(st.wMinute, 46);
}

TEST_F(ClockTest, CalendarConversionsRoundTrip) {
  struct Case {
    int64_t ms;
    WORD year, month, day, weekday;
  } cases[] = {
      {0, 1970, 1, 1, 4},
      {-1, 1969, 12, 31, 3},
      {951782400000, 2000, 2, 29, 2},               // leap day of a century leap year
      {int64_t(INT32_MAX) * 1000, 2038, 1, 19, 2},  // the end of signed 32-bit seconds
      {-11644473600000, 1601, 1, 1, 1},             // the FILETIME epoch
  };
  for (const auto& c : cases) {
    const SYSTEMTIME st = qm::SystemTimeFromMillis(c.ms);
    EXPECT_EQ(st.wYear, c.year) << c.ms;
    EXPECT_EQ(st.wMonth, c.month) << c.ms;
    EXPECT_EQ(st.wDay, c.day) << c.ms;
    EXPECT_EQ(st.wDayOfWeek, c.weekday) << c.ms;
    EXPECT_EQ(qm::MillisFromSystemTime(st), c.ms);
  }
}

TEST_F(ClockTest, ChildProcessContinuesFromTheParentsVirtualTime) {
  qm::UseVirtualClock(kStart);
  Sleep(90000);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A fresh process reads the variable at start: run this binary's child check.
    setenv("QM_CLOCK_CHILD", "1", 1);
    if (FILE* quiet = std::freopen("/dev/null", "w", stdout)) (void)quiet;  // failures still reach stderr
    execl("/proc/self/exe", "clock-child", "--gtest_filter=ClockChild.*", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  qm::UseRealClock();
  EXPECT_FALSE(qm::IsVirtualClock());
  EXPECT_EQ(std::getenv(qm::kVirtualClockVariable), nullptr);
  EXPECT_GT(qm::NowUtcMillis(), int64_t(1600000000) * 1000);
}

// Runs only in the child started above.
TEST(ClockChild, StartsOnTheVirtualClockOfItsParent) {
  if (!std::getenv("QM_CLOCK_CHILD"))
    GTEST_SKIP() << "runs as a child of ChildProcessContinuesFromTheParentsVirtualTime";
  EXPECT_TRUE(qm::IsVirtualClock());
  EXPECT_EQ(qm::NowUtcMillis(), (kStart + 90) * 1000);
  Sleep(500);
  EXPECT_EQ(qm::NowUtcMillis(), (kStart + 90) * 1000 + 500);
}

}  // namespace
