// HotSync.exe killed (SIGKILL) at random sync calls, a fixed seed, over every conduit's scenario;
// after each death the user's recovery and the check of both sides (interrupt_fixture.h). Too long
// for an ordinary run: disabled here and run by scripts/sweep.sh.
#include <cstdio>
#include <random>
#include <string>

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
  // A kill point is drawn from every call the scenario's HotSync makes.
  const int64_t calls = SyncCallsOfOneHotSync();
  if (HasFailure()) return;
  std::mt19937 random(kSeed + row.creator);
  std::uniform_int_distribution<int64_t> point(1, calls);
  for (int trial = 0; trial < kTrialsPerConduit; ++trial) {
    const int64_t call = point(random);
    InterruptedAt(row, Interruption::kKilled, call, "killed at call " + std::to_string(call));
  }
  std::printf("[ figures ] %s, killed: %lld calls, %s\n", row.name, static_cast<long long>(calls),
              tally_.Figures().c_str());
  std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Conduits, KillTest, ::testing::ValuesIn(InterruptRows()), RowTestName);

}  // namespace
}  // namespace qm::testing
