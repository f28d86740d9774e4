// The HotSync Manager around a change of the conduit registrations: a real HotSync.exe runs in
// its own process; the configuration program asks it to exit, confirms its exit window, and
// starts it again hidden (the new start journaled only). Without a change, a manager that does
// not run is offered to be started, except in install runs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/config_context.h"
#include "config/config_test_support.h"
#include "config/hotsync_control.h"
#include "config/settings_model.h"
#include "foundation/hotsync_registry.h"
#include "foundation/user_list.h"
#include "platform/hotsync/user_list.h"
#include "platform/win32/win32.h"

namespace qm::config {
namespace {

constexpr const char* kHotSync = "C:\\Palm\\HotSync.exe";

class HotSyncRestartTest : public ConfigMachineTest {
 protected:
  void TearDown() override {
    if (manager_.hProcess) {
      if (WaitForSingleObject(manager_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(manager_.hProcess, 1);
      CloseHandle(manager_.hProcess);
      CloseHandle(manager_.hThread);
    }
    ConfigMachineTest::TearDown();
  }
  // A HotSync Manager running for real (the fixture journals starts only), up and idle.
  bool StartManager() {
    unsetenv("QM_JOURNAL_ONLY");
    std::string line = kHotSync;
    const bool started =
        CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &manager_);
    setenv("QM_JOURNAL_ONLY", "1", 1);
    return started && WaitForInputIdle(manager_.hProcess, 60000) == 0 && IsHotSyncRunning();
  }
  std::vector<std::string> HotSyncStarts() const {
    std::vector<std::string> shows;
    for (const JournalEntry& e : JournalOf("start"))
      if (e.Get("cmd").find("HotSync.exe") != std::string::npos && e.Get("journal-only") == "1")
        shows.push_back(e.Get("show"));
    return shows;
  }

  PROCESS_INFORMATION manager_{};
};

TEST_F(HotSyncRestartTest, ChangedRegistrationsCloseTheRunningManagerAndStartItAgainHidden) {
  RegWriteDword(HKEY_CURRENT_USER, std::string(hotsync::kHotSyncRootKey) + "\\Core", "ConfirmExit", 1);
  ASSERT_TRUE(LoadUserList());
  ReadConduitRegistrations();
  RegisterAllConduits(*Ctx().userList);  // what the HotSync Manager loaded is out of date now
  ASSERT_TRUE(StartManager());
  const size_t startsBefore = HotSyncStarts().size();

  Ctx().flags.InstallMode = 1;
  RestartHotSyncIfNeeded();
  // Asked to exit, the manager showed its exit window, which was confirmed: the process ends.
  EXPECT_EQ(WaitForSingleObject(manager_.hProcess, 60000), WAIT_OBJECT_0);
  const std::vector<std::string> starts = HotSyncStarts();
  ASSERT_EQ(starts.size(), startsBefore + 1);
  EXPECT_EQ(starts.back(), "0") << "started hidden";
  EXPECT_TRUE(boxes.empty());
  // The new registrations are kept: nothing has changed since.
  EXPECT_FALSE(ConduitRegistrationsChanged());
}

TEST_F(HotSyncRestartTest, AManagerThatDoesNotRunIsOfferedOutsideInstallRuns) {
  ASSERT_TRUE(LoadUserList());
  ReadConduitRegistrations();
  struct Case {
    int32_t installMode;
    int answer;
    size_t boxes, starts;
  };
  for (const Case& c : {Case{1, IDYES, 0, 0}, Case{0, IDNO, 1, 0}, Case{0, IDYES, 1, 1}}) {
    SCOPED_TRACE(c.installMode * 10 + c.answer);
    boxes.clear();
    const size_t before = HotSyncStarts().size();
    Ctx().flags.InstallMode = c.installMode;
    answer = c.answer;
    RestartHotSyncIfNeeded();
    EXPECT_EQ(boxes.size(), c.boxes);
    EXPECT_EQ(HotSyncStarts().size() - before, c.starts);
  }
  // Nothing runs: nothing to exit.
  EXPECT_FALSE(ExitHotSyncManager());
}

}  // namespace
}  // namespace qm::config
