// HotSync.exe killed (SIGKILL) at random sync calls, a fixed seed, over every conduit's scenario;
// after each death the user's recovery and the check of both sides (interrupt_fixture.h). Runs
// under its own ctest label in a build configured with QM_INTERRUPT_FULL (fault_sweep_test.cpp).
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "conduit/interrupt/interrupt_fixture.h"

namespace qm::testing {
namespace {

// Four conduits: a hundred trials.
constexpr int kTrialsPerConduit = 25;
constexpr uint32_t kSeed = 20261213;

class KillTest : public InterruptTest, public ::testing::WithParamInterface<InterruptRow> {};

TEST_P(KillTest, DISABLED_HotSyncKilledAtRandomPoints) {
  const InterruptRow& row = GetParam();
  PrepareScenario(row);
  if (HasFatalFailure()) return;
  // The length of the scenario's HotSync in sync calls, as HotSync.exe journals it: a kill
  // point is drawn from every call it makes.
  Restore();
  ASSERT_TRUE(HotSyncSucceeded()) << summary_;
  const std::vector<JournalEntry> runs = JournalOf("hotsync");
  ASSERT_FALSE(runs.empty()) << "HotSync.exe journals its sync calls";
  const int64_t calls = std::stoll(runs.back().Get("sync-calls"));
  ASSERT_GT(calls, 0);
  std::mt19937 random(kSeed + row.creator);
  std::uniform_int_distribution<int64_t> point(1, calls);
  int resyncs = 0, deletionsBack = 0, lost = 0, duplicated = 0;
  for (int trial = 0; trial < kTrialsPerConduit; ++trial) {
    const int64_t call = point(random);
    Restore();
    KillAtCall(call);
    EXPECT_FALSE(HotSyncSucceeded()) << "killed at call " << call;
    ClearFaults();
    const TrialOutcome t = RecoverAndCheck(row);
    resyncs += t.resyncs;
    deletionsBack += t.deletionsBack;
    lost += t.lost;
    duplicated += t.duplicated;
    for (const std::string& p : t.problems)
      ADD_FAILURE() << row.name << ", killed at call " << call << ": " << p;
  }
  std::printf(
      "[ figures ] %s, killed: %lld calls, %d trials, %d lost, %d duplicated, %d deletions back, "
      "%d Re-Synchronize\n",
      row.name, static_cast<long long>(calls), kTrialsPerConduit, lost, duplicated, deletionsBack, resyncs);
  std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Conduits, KillTest, ::testing::ValuesIn(InterruptRows()), RowTestName);

}  // namespace
}  // namespace qm::testing
