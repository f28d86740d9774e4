// A HotSync that fails, or meets a damaged desktop file, tells what it did, run by HotSync.exe on a
// demo machine: a failure names the file it met and never calls records unchanged that may have
// changed; a damaged registry hive or user list is refused with its file named, and the
// handheld's user name is never taken from the desktop's list; a log or trace that cannot be
// written is said, not passed over.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/control_file.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/mail_store.h"
#include "platform/win32/win_registry.h"

namespace qm::testing {
namespace {

class FailedHotSyncTest : public DemoMachineTest {
 protected:
  static std::string HandheldFolder() { return handheld::HandheldFolder(handheld::ConnectedHandheld()); }
  static std::string HandheldUser() {
    handheld::DeviceSettings device;
    handheld::LoadDeviceSettings(HandheldFolder(), &device);
    return device.userName;
  }
  static void AddMemo(const std::string& text) {
    const std::string file = handheld::DatabaseFile(HandheldFolder(), "MemoDB");
    handheld::HandheldDatabase db;
    ASSERT_EQ(handheld::LoadHandheldDatabase(file, &db), handheld::PdbStatus::kOk);
    handheld::HandheldRecord rec;
    rec.id = db.AssignId();
    rec.attributes = handheld::kAttrDirty;
    rec.data = handheld::PackMemo(text);
    db.records.push_back(rec);
    ASSERT_EQ(handheld::SaveHandheldDatabase(file, db), handheld::PdbStatus::kOk);
  }
  // A note added in the mail client, as the mail tool adds one.
  static void AddNote(const std::string& body) {
    const std::string command = "'" + BuiltFile("qm-mail") + "' add note 'Body=" + body + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static std::set<std::string> HandheldMemos() {
    handheld::HandheldDatabase db;
    std::set<std::string> memos;
    handheld::LoadHandheldDatabase(handheld::DatabaseFile(HandheldFolder(), "MemoDB"), &db);
    for (const auto& rec : db.records) {
      std::string text;
      if (!(rec.attributes & handheld::kAttrDeleted) && handheld::UnpackMemo(rec.data, &text))
        memos.insert(text);
    }
    return memos;
  }
  // The Memo Pad's conduit folder and last error, as its control file has them.
  static std::pair<std::string, int32_t> Memo() {
    CPsUserCtrl user;
    EXPECT_EQ(user.LoadForCurrentUser(), 0);
    const CPsCtrl* ctrl = user.GetCtrl(8);
    return ctrl ? std::pair{ctrl->GetConduitFolder(), ctrl->m_lastError} : std::pair{std::string(), 0};
  }
  // The last HotSync's part of the log.
  std::string LastLog() {
    const std::string log = Log();
    const size_t at = log.rfind("HotSync started");
    return at == std::string::npos ? log : log.substr(at);
  }
  // HotSync.exe with every file it and the programs it starts write capped at `kib` KiB, as on a
  // full disk: a write past it fails (no signal).
  int HotSyncOnAFullDisk(int kib) {
    const std::string out = Root() + "-hotsync.txt";
    const std::string command = "(trap '' XFSZ; ulimit -f " + std::to_string(kib) + "; exec '" +
                                Host("C:\\Palm\\HotSync.exe") + "' /S) > '" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    summary_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    // The mail client it started keeps the cap: it goes with this HotSync.
    StopStartedMailClients();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// The disk fills while the conduits write: whatever failed names a file or folder, and no line
// says that the data is unchanged while records were already written; the trace calls it no
// profile error. The next HotSync completes the work and loses nothing.
TEST_F(FailedHotSyncTest, AFullDiskIsNamedAndNotCalledUnchanged) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  for (int i = 0; i < 6; ++i) {
    AddMemo("Handheld memo " + std::to_string(i));
    AddNote("Desktop note " + std::to_string(i));
  }
  // Room for the files as they are and a few records more: the disk fills while records are
  // written, not at the start.
  uintmax_t largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Root() + "/mail"))
    largest = std::max(largest, entry.is_regular_file() ? entry.file_size() : 0);
  EXPECT_NE(HotSyncOnAFullDisk(int(largest / 1024) + 24), 0) << summary_;
  const std::string log = LastLog();
  EXPECT_NE(log.find("completed with errors"), std::string::npos) << log;
  EXPECT_EQ(log.find("unchanged"), std::string::npos) << log;
  EXPECT_EQ(log.find("No records were changed"), std::string::npos) << log;
  // The mail client's words name the store's file; the conduit's lines say what the user does.
  EXPECT_NE(log.find("The disk of the store file " + Root() + "/mail/"), std::string::npos) << log;
  EXPECT_NE(log.find("The disk is full. (-34)"), std::string::npos) << log;
  EXPECT_NE(Memo().second, kOutlookProfileError);

  EXPECT_EQ(HotSync(), 0) << summary_;
  const std::set<std::string> memos = HandheldMemos(), notes = DefaultNoteBodies();
  for (int i = 0; i < 6; ++i) {
    for (const std::string& text :
         {"Handheld memo " + std::to_string(i), "Desktop note " + std::to_string(i)}) {
      EXPECT_TRUE(memos.count(text)) << text;
      EXPECT_TRUE(notes.count(text)) << text;
    }
  }
}

// A hive without its header (empty, or only blank and comment lines) is what is left of one: the
// HotSync refuses it, names it and runs no conduit.
TEST_F(FailedHotSyncTest, AnEmptyRegistryHiveIsRefusedAndNamed) {
  const std::string hive = RegistryFolder() + "/HKEY_CURRENT_USER.reg";
  for (const char* text : {"", "\r\n\r\n", "; REGEDIT4\r\n"}) {
    SCOPED_TRACE(text);
    { std::ofstream(hive, std::ios::binary | std::ios::trunc) << text; }
    EXPECT_EQ(HotSync(), 1) << summary_;
    EXPECT_NE(summary_.find("HKEY_CURRENT_USER.reg"), std::string::npos) << summary_;
    EXPECT_NE(summary_.find("cannot be used (" + hive + ":1: no REGEDIT4 header"), std::string::npos)
        << summary_;
    EXPECT_EQ(summary_.find("HotSync complete\n"), std::string::npos) << summary_;
    EXPECT_EQ(summary_.find("QMR Memo Pad"), std::string::npos) << summary_;
    std::ifstream in(hive, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << "the hive is left as it is";
  }
}

// A user list that cannot say who the handheld's user is: the HotSync is refused with the list
// named, no conduit runs, and the handheld keeps its user's name.
TEST_F(FailedHotSyncTest, ADamagedUserListIsRefusedAndTheHandheldKeepsItsName) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  struct Case {
    const char* what;
    std::function<void(std::vector<hotsync::HotSyncUser>&)> damage;
    const char* says;
  };
  const Case cases[] = {
      {"an entry without a name", [](auto& users) { users[0].name.clear(); }, "has no name"},
      {"two entries with one id",
       [](auto& users) {
         hotsync::HotSyncUser other = users[0];
         other.name = "Other User";
         other.folder = "OtherUser";
         users.insert(users.begin(), other);
       },
       "have one id"},
      {"two entries with one name",
       [](auto& users) {
         hotsync::HotSyncUser other = users[0];
         other.id += 100;
         other.folder = "OtherUser";
         users.push_back(other);
       },
       "two entries are named"},
      {"the handheld's id under another name", [](auto& users) { users[0].name = "Renamed User"; },
       "gives to \"Renamed User\""},
  };
  std::vector<hotsync::HotSyncUser> sound;
  ASSERT_TRUE(hotsync::LoadUsers(&sound));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(hotsync::UpdateUsers([&](std::vector<hotsync::HotSyncUser>& users) {
      users = sound;
      c.damage(users);
      return true;
    }));
    EXPECT_EQ(HotSync(), 1) << summary_;
    EXPECT_NE(summary_.find("HotSync failed: "), std::string::npos) << summary_;
    EXPECT_NE(summary_.find("the user list C:\\Palm\\Users.dat "), std::string::npos) << summary_;
    EXPECT_NE(summary_.find(c.says), std::string::npos) << summary_;
    EXPECT_EQ(summary_.find("QMR Memo Pad"), std::string::npos) << summary_;
    EXPECT_EQ(HandheldUser(), "Demo User");
  }
  ASSERT_TRUE(hotsync::UpdateUsers([&](std::vector<hotsync::HotSyncUser>& users) {
    users = sound;
    return true;
  }));
  EXPECT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(HandheldUser(), "Demo User");
}

// A folder where the HotSync log belongs: the conduits run, but the HotSync does not call itself
// complete, and says which log it could not write.
TEST_F(FailedHotSyncTest, AHotSyncLogThatCannotBeWrittenIsSaid) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string log = Host("C:\\Palm\\DemoUser\\HotSync.Log");
  std::filesystem::remove(log);
  ASSERT_TRUE(std::filesystem::create_directory(log));
  AddMemo("Still carried");
  EXPECT_EQ(HotSync(), 1) << summary_;
  EXPECT_NE(summary_.find("HotSync log C:\\Palm\\DemoUser\\HotSync.Log: cannot be written"),
            std::string::npos)
      << summary_;
  EXPECT_NE(summary_.find("HotSync completed with errors"), std::string::npos) << summary_;
  EXPECT_TRUE(ConduitOutcome("QMR Memo Pad").ends_with(": OK (0)")) << summary_;
  EXPECT_TRUE(DefaultNoteBodies().count("Still carried"));
}

// A folder where a conduit's trace belongs: the conduit synchronises as ever, and the HotSync log
// names the trace it could not write.
TEST_F(FailedHotSyncTest, ATraceThatCannotBeWrittenIsNamedInTheLog) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::string trace = Memo().first + "\\Trace_Scrivane.TXT";
  std::filesystem::remove(Host(trace));
  ASSERT_TRUE(std::filesystem::create_directory(Host(trace)));
  AddMemo("Traced nowhere");
  EXPECT_EQ(HotSync(), 0) << summary_;
  const std::string log = LastLog();
  EXPECT_NE(
      log.find("Morlith Memo Pad conduit:\r\nThe trace file of the Memo Pad conduit could not be written:\r\n"
               "   " +
               trace + "\r\nThe HotSync went on without it; make sure the file can be written.\r\n"),
      std::string::npos)
      << log;
  EXPECT_TRUE(DefaultNoteBodies().count("Traced nowhere"));
}

}  // namespace
}  // namespace qm::testing
