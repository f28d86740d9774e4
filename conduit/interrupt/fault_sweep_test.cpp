// Every interruption point of one HotSync per conduit: the link dropped at each sync-library call
// in turn, then each mail-store message save failing in turn; after each, the user's recovery and
// the check of both sides (interrupt_fixture.h). Nothing made before the interrupted HotSync may
// be lost or doubled, and a deleted record may come back only where a Re-Synchronize was asked.
//
// The link sweep makes two HotSyncs for each of some two hundred sync calls per conduit, far more
// than an ordinary run affords: it runs in a build configured with QM_INTERRUPT_FULL (ctest label
// "interrupt", one ctest test per conduit); every run checks a few points of each phase. The save
// sweep has a handful of points per conduit and runs every time.
#include <cstdio>
#include <string>

#include "conduit/interrupt/interrupt_fixture.h"

namespace qm::testing {
namespace {

// Far more calls than one scenario's HotSync makes: a sweep that reaches it never ended.
constexpr int64_t kCallLimit = 5000;

class FaultSweepTest : public InterruptTest, public ::testing::WithParamInterface<InterruptRow> {
 protected:
  // Adds a trial's findings to the sweep's and fails the test for each problem.
  void Account(const TrialOutcome& t, const std::string& where) {
    ++trials_;
    resyncs_ += t.resyncs;
    deletionsBack_ += t.deletionsBack;
    lost_ += t.lost;
    duplicated_ += t.duplicated;
    for (const std::string& p : t.problems) ADD_FAILURE() << GetParam().name << ", " << where << ": " << p;
  }
  void Report(const char* fault, int64_t points) {
    std::printf(
        "[ figures ] %s, %s: %lld interruption points, %d trials, %d lost, %d duplicated, %d deletions back, "
        "%d Re-Synchronize\n",
        GetParam().name, fault, static_cast<long long>(points), trials_, lost_, duplicated_, deletionsBack_,
        resyncs_);
    std::fflush(stdout);
  }
  int trials_ = 0, resyncs_ = 0, deletionsBack_ = 0, lost_ = 0, duplicated_ = 0;
};

// A few points of each phase of the HotSync: before the handheld is written (5, 20, 40); after the
// handheld lost its deleted records and before the desktop learnt it (99); after a desktop record
// reached the handheld and before its id came back (106); after the handheld's flags were reset
// and before the desktop was written (162). None asks for a Re-Synchronize.
TEST_P(FaultSweepTest, LinkDroppedInEachPhaseLosesNothing) {
  PrepareScenario(GetParam());
  if (HasFatalFailure()) return;
  for (int64_t call : {5, 20, 40, 99, 106, 162}) {
    Restore();
    DropAtCall(call);
    EXPECT_FALSE(HotSyncSucceeded()) << "link dropped at call " << call;
    ClearFaults();
    const TrialOutcome t = RecoverAndCheck(GetParam());
    EXPECT_EQ(t.resyncs, 0) << "link dropped at call " << call;
    Account(t, "link dropped at call " + std::to_string(call));
  }
}

TEST_P(FaultSweepTest, DISABLED_LinkDroppedAtEverySyncCall) {
  PrepareScenario(GetParam());
  if (HasFatalFailure()) return;
  int64_t call = 1;
  for (; call < kCallLimit; ++call) {
    Restore();
    DropAtCall(call);
    const bool completed = HotSyncSucceeded();
    ClearFaults();
    if (completed) break;  // the HotSync made fewer calls: every point is tried
    Account(RecoverAndCheck(GetParam()), "link dropped at call " + std::to_string(call));
  }
  EXPECT_LT(call, kCallLimit);
  EXPECT_GT(call, 1) << "the scenario's HotSync makes sync calls";
  Report("link dropped", call - 1);
}

TEST_P(FaultSweepTest, EveryMailStoreSaveFailing) {
  PrepareScenario(GetParam());
  if (HasFatalFailure()) return;
  Restore();
  CountSaves();
  ASSERT_TRUE(HotSyncSucceeded()) << summary_;
  const int64_t saves = SavesCounted();
  EXPECT_GT(saves, 0) << "the scenario writes to the mail store";
  for (int64_t save = 1; save <= saves; ++save) {
    Restore();
    FailSave(save);
    HotSyncSucceeded();
    ClearFaults();
    Account(RecoverAndCheck(GetParam()), "save " + std::to_string(save) + " failed");
  }
  Report("save failed", saves);
}

INSTANTIATE_TEST_SUITE_P(Conduits, FaultSweepTest, ::testing::ValuesIn(InterruptRows()), RowTestName);

}  // namespace
}  // namespace qm::testing
