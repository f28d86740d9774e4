// The whole course of one HotSync through a conduit built from the engine: the real translation
// manager, data-file module and comparer against the recording fake desktop store. What a HotSync
// leaves behind (trace, history, dated copy, computed archive, restored control, pushed
// preferences), the decision outcomes, the early ends with their release chain, the latched
// communication error across two HotSyncs, and the host-facing exports.
#include <gtest/gtest.h>

#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/testdata/engine_fixture.h"
#include "foundation/archive.h"
#include "platform/hotsync/conduit_api.h"

namespace qm::testing {
namespace {

class CourseTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    conduit_ = LoadLibrary("C:\\Quill\\EngineConduit.dll");
    ASSERT_NE(conduit_, nullptr);
  }
  void TearDown() override {
    if (conduit_) FreeLibrary(conduit_);
    for (const char* m : {"Vantry.SAM", "CORVENNA.DLL"})
      while (HMODULE h = GetModuleHandle(m))
        if (!FreeLibrary(h)) break;
    EngineTest::TearDown();
  }
  template <typename Fn>
  Fn Export(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(conduit_, name));
  }
  LONG Open(CSyncProperties props) {
    int host = 0;
    return Export<OpenConduitFn>("OpenConduit")(&host, &props);
  }
  std::string Record() { return Export<const char* (*)()>("EngineConduitRecord")(); }
  std::string Trace() { return FileText(std::string(kConduitFolder) + "\\Trace_Engine.TXT"); }

  HMODULE conduit_ = nullptr;
};

// Positions of the lines in order; -1 for a missing one.
std::vector<size_t> Order(const std::string& text, const std::vector<std::string>& lines) {
  std::vector<size_t> at;
  size_t from = 0;
  for (const std::string& line : lines) {
    size_t found = text.find(line, from);
    at.push_back(found);
    if (found != std::string::npos) from = found + line.size();
  }
  return at;
}

TEST_F(CourseTest, WholeHotSyncLeavesTraceHistoryDatedCopyArchiveAndRestoredControl) {
  ConfigureAddressBook([](CPsCtrl& c) { c.m_oneTimeFlags = 0x2; });
  PutFile(std::string(kConduitFolder) + "\\Ps_Pilot_Addr_Archive.dat", "handheld archive");
  ASSERT_EQ(Open(Properties()), 0) << Trace();

  std::string trace = Trace();
  std::vector<std::string> steps = {"Morlith Engine Test Conduit",
                                    "LoadOutlookSAM",
                                    "Returned",
                                    "UnloadToPilot",
                                    "Returned",
                                    "CompareUnloadedFiles",
                                    "Returned",
                                    "Engage Synchronize",
                                    "End Synchronize",
                                    "UpdatePilotToDesktop",
                                    "Returned",
                                    "WriteComputedArchiveFile",
                                    "Returned",
                                    "ReleaseOutlookSAM",
                                    "Returned",
                                    "ClearMorlithTables",
                                    "End of try loop"};
  for (size_t i = 0, n = steps.size(); i < n; ++i)
    EXPECT_NE(Order(trace, steps)[i], std::string::npos) << steps[i] << "\n" << trace;
  EXPECT_EQ(Record(), "start;create;engage;delete;tables;end;");

  EXPECT_TRUE(Exists(std::string(kConduitFolder) + "\\History\\AddrBook_0"));
  EXPECT_EQ(FileText("C:\\Palm\\Jo\\Quillmere\\PalmBackup\\Palm_2024_03_05\\address\\address.dat"),
            "handheld archive");
  EXPECT_TRUE(Exists(std::string(kConduitFolder) + "\\Ps_Outlook_Addr_Archive.PSA"))
      << "the computed archive";
  auto user = LoadUser();
  EXPECT_EQ(user->GetCtrl(2)->m_syncMethod, kSyncSynchronize)
      << "the first HotSync's resynchronisation is done";
  EXPECT_EQ(user->GetCtrl(2)->m_oneTimeFlags, 0);
  EXPECT_EQ(user->GetCtrl(2)->m_lastError, 0);
  std::vector<hotsync::HotSyncUser> users;
  ASSERT_TRUE(hotsync::LoadUsers(&users));
  EXPECT_EQ(users.at(0).permanent[FourCC("addr")], 0) << "Synchronize pushed to the HotSync user data";
  EXPECT_EQ(GetModuleHandle("Vantry.SAM"), nullptr) << "released with the root's release value";
}

}  // namespace
}  // namespace qm::testing
