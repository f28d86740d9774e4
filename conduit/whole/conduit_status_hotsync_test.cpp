// What HotSync.exe prints for each conduit: a conduit that fails gives its own status, and the
// message library beside it the short text of that status, so the user reads why at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "foundation/control_file.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"

namespace qm::testing {
namespace {

class ConduitStatusTest : public DemoMachineTest {
 public:
  // The Address Book's control, changed and saved as the configuration program saves it.
  static void ChangeAddressBook(const std::function<void(CPsCtrl&)>& change) {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    CPsCtrl* ctrl = user.GetCtrl(2);
    ASSERT_NE(ctrl, nullptr);
    change(*ctrl);
    ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
  }
  std::string HostPublic(const std::string& path) const { return Host(path); }
};

struct StatusCase {
  const char* name;
  std::function<void(ConduitStatusTest&)> prepare;  // after a first HotSync that went well
  std::string outcome;                              // how the Address Book's line ends
};
void PrintTo(const StatusCase& k, std::ostream* os) { *os << k.name; }

class ConduitStatusCaseTest : public ConduitStatusTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ConduitStatusCaseTest, TheConsoleLineGivesTheStatusAndItsText) {
  const StatusCase& k = GetParam();
  ASSERT_EQ(HotSync(), 0) << summary_;
  k.prepare(*this);
  const bool ok = k.outcome == "OK (0)";
  EXPECT_EQ(HotSync() == 0, ok) << summary_;
  EXPECT_TRUE(ConduitOutcome("QMR Address Book").ends_with(": " + k.outcome)) << summary_;
  for (const char* other : {"QMR Date Book", "QMR To Do List", "QMR Memo Pad"})
    EXPECT_TRUE(ConduitOutcome(other).ends_with(": OK (0)")) << summary_;
  // The HotSync log keeps its own plain line.
  const std::string log = Log();
  const size_t last = log.rfind("HotSync started");
  EXPECT_NE(log.find(ok ? "QMR Address Book - OK" : "QMR Address Book - failed", last), std::string::npos)
      << log.substr(last);
}

void Nothing(ConduitStatusTest&) {}
void RemoveArchive(ConduitStatusTest& t) {
  ConduitStatusTest::ChangeAddressBook(
      [&](CPsCtrl& c) { std::filesystem::remove(t.HostPublic(c.GetArchiveFilePath())); });
}
void ClaimForAnotherUser(ConduitStatusTest&) {
  ConduitStatusTest::ChangeAddressBook([](CPsCtrl& c) { c.m_userName = "Someone Else"; });
}

INSTANTIATE_TEST_SUITE_P(Cases, ConduitStatusCaseTest,
                         ::testing::Values(StatusCase{"Synchronized", Nothing, "OK (0)"},
                                           StatusCase{"MissingArchive", RemoveArchive,
                                                      "failed (253: Missing Archive File)"},
                                           StatusCase{"HandheldOfAnotherUser", ClaimForAnotherUser,
                                                      "failed (634: User Name Changed)"}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace qm::testing
