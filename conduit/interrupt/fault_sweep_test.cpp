// Every interruption point of one HotSync per conduit: the link dropped at each sync-library call
// in turn, then each mail-store message save failing in turn; after each, the user's recovery and
// the check of both sides (interrupt_fixture.h). Nothing made before the interrupted HotSync may
// be lost or doubled, and a deleted record may come back only where a Re-Synchronize was asked.
//
// The link sweep makes two HotSyncs for each of some two hundred sync calls per conduit, far more
// than an ordinary run affords: it is disabled here and run by scripts/sweep.sh. Every run checks
// a few points of each phase, a sample drawn from a seed (sample_test.cpp) and every save failing.
#include <cstdio>
#include <filesystem>
#include <string>

#include "conduit/interrupt/interrupt_fixture.h"

namespace qm::testing {
namespace {

// Far more calls than one scenario's HotSync makes: a sweep that reaches it never ended.
constexpr int64_t kCallLimit = 5000;

class FaultSweepTest : public InterruptTest, public ::testing::WithParamInterface<InterruptRow> {
 protected:
  void Report(const char* fault, int64_t points) {
    std::printf("[ figures ] %s, %s: %lld interruption points, %s\n", GetParam().name, fault,
                static_cast<long long>(points), tally_.Figures().c_str());
    std::fflush(stdout);
  }
};

// A few points of each phase of the HotSync: before the handheld is written (5, 20, 40); after the
// handheld lost its deleted records and before the desktop learnt it (99); after a desktop record
// reached the handheld and before its id came back (106); after the handheld's flags were reset
// and before the desktop was written (162). None asks for a Re-Synchronize.
TEST_P(FaultSweepTest, LinkDroppedInEachPhaseLosesNothing) {
  PrepareScenario(GetParam());
  if (HasFatalFailure()) return;
  for (int64_t call : {5, 20, 40, 99, 106, 162}) {
    const std::string where = "link dropped at call " + std::to_string(call);
    EXPECT_EQ(InterruptedAt(GetParam(), Interruption::kLinkDropped, call, where).resyncs, 0) << where;
  }
}

// The link drops at the last ping before the conduit reads its own map, archive and keys files to
// set aside any that is damaged; the keep-alive check inside the archive's read then reports the
// lost link. The archive is sound: it stays where it is, the HotSync log calls nothing damaged,
// and the next HotSync runs as usual instead of asking for a Re-Synchronize, which could no
// longer tell which side changed a record and kept both versions of each record edited since.
TEST_P(FaultSweepTest, LinkDroppedWhileOwnFilesAreCheckedSetsNothingAside) {
  PrepareScenario(GetParam());
  if (HasFatalFailure()) return;
  Restore();
  DropAtCall(27);
  EXPECT_FALSE(HotSyncSucceeded());
  ClearFaults();
  std::string setAside;
  for (const auto& e : std::filesystem::recursive_directory_iterator(Host("C:\\Palm\\DemoUser\\Quillmere")))
    if (e.path().extension() == ".damaged") setAside += e.path().filename().string() + " ";
  EXPECT_EQ(setAside, "");
  EXPECT_EQ(FileText("C:\\Palm\\DemoUser\\HotSync.Log").find("damaged"), std::string::npos);
  const TrialOutcome t = RecoverAndCheck(GetParam());
  Account(GetParam(), t, "link dropped at call 27");
  EXPECT_EQ(t.resyncs, 0);
  EXPECT_EQ(t.hotSyncs, 1);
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
    Account(GetParam(), RecoverAndCheck(GetParam()), "link dropped at call " + std::to_string(call));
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
    Account(GetParam(), RecoverAndCheck(GetParam()), "save " + std::to_string(save) + " failed");
  }
  Report("save failed", saves);
}

INSTANTIATE_TEST_SUITE_P(Conduits, FaultSweepTest, ::testing::ValuesIn(InterruptRows()), RowTestName);

}  // namespace
}  // namespace qm::testing
