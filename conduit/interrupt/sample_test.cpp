// A sample of the whole interruption sweep for every run: a few sync calls per conduit where the
// link drops and a few where HotSync.exe is killed, drawn from a seed. CI passes a seed that
// changes with each commit (QM_INTERRUPT_SEED), so that over many commits the sample walks the
// points the whole sweep (scripts/sweep.sh) tries at once; the points and the command that
// replays them are printed.
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "conduit/interrupt/interrupt_fixture.h"

namespace qm::testing {
namespace {

constexpr int kDropsPerConduit = 2;
constexpr int kKillsPerConduit = 2;
constexpr uint32_t kDefaultSeed = 20261214;

uint32_t SampleSeed() {
  const char* text = std::getenv("QM_INTERRUPT_SEED");
  return text && *text ? uint32_t(std::strtoul(text, nullptr, 0)) : kDefaultSeed;
}

std::string Joined(const std::vector<int64_t>& calls) {
  std::string out;
  for (int64_t c : calls) out += (out.empty() ? "" : ", ") + std::to_string(c);
  return out;
}

class SampleTest : public InterruptTest, public ::testing::WithParamInterface<InterruptRow> {};

TEST_P(SampleTest, LinkDroppedAndHotSyncKilledAtSeededCalls) {
  const InterruptRow& row = GetParam();
  PrepareScenario(row);
  if (HasFatalFailure()) return;
  const int64_t calls = SyncCallsOfOneHotSync();
  if (HasFailure()) return;
  const uint32_t seed = SampleSeed();
  std::mt19937 random(seed + row.creator);
  std::uniform_int_distribution<int64_t> point(1, calls);
  std::vector<int64_t> drops, kills;
  for (int n = 0; n < kDropsPerConduit; ++n) drops.push_back(point(random));
  for (int n = 0; n < kKillsPerConduit; ++n) kills.push_back(point(random));
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::printf(
      "[ sample ] %s, seed %u: link dropped at calls %s, killed at calls %s of %lld\n"
      "[ sample ] replay: QM_INTERRUPT_SEED=%u %s --gtest_filter='%s.%s'\n",
      row.name, seed, Joined(drops).c_str(), Joined(kills).c_str(), static_cast<long long>(calls), seed,
      program_invocation_name, test->test_suite_name(), test->name());
  std::fflush(stdout);

  const std::string at = "seed " + std::to_string(seed) + ", ";
  for (int64_t call : drops)
    InterruptedAt(row, Interruption::kLinkDropped, call, at + "link dropped at call " + std::to_string(call));
  for (int64_t call : kills)
    InterruptedAt(row, Interruption::kKilled, call, at + "killed at call " + std::to_string(call));
}

INSTANTIATE_TEST_SUITE_P(Conduits, SampleTest, ::testing::ValuesIn(InterruptRows()), RowTestName);

}  // namespace
}  // namespace qm::testing
