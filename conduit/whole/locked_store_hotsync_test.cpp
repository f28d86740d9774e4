// The mail store held by another program, as a running mail client holds the store it has open
// exclusively: every conduit of the store says the store is in use, and once the program lets go
// the next HotSync carries what waited.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/mail_store.h"
#include "platform/testing/pseudo_terminal.h"

namespace qm::testing {
namespace {

class LockedStoreTest : public DemoMachineTest {
 protected:
  static std::string DefaultStoreFile() {
    std::string file;
    for (const mail::StoreInfo& info : mail::ListStores(mail::DefaultProfile()))
      if (info.isDefault) file = mail::MailFolder() + "/" + info.file;
    mail::CloseStores();
    return file;
  }
  // What the last HotSync's log holds from a conduit's banner up to its " - failed" ("" when the
  // banner is not there).
  std::string LastFailure(const char* banner) {
    const std::string log = Log();
    const std::string last = log.substr(log.rfind("HotSync started"));
    const size_t at = last.find(banner);
    return at == std::string::npos ? std::string() : last.substr(at, last.find(" - failed", at) - at);
  }
  // Another process opens the store and keeps it to itself until it is killed.
  static int HoldStore(const std::string& file) {
    return HoldInChild([&] {
      static sqlite3* db = nullptr;  // the child's, until it is killed
      if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
      return sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT COUNT(*) FROM meta;",
                          nullptr, nullptr, nullptr) == SQLITE_OK;
    });
  }
};

TEST_F(LockedStoreTest, AStoreHeldByAnotherProgramIsNamedInUseUntilItIsLetGo) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  StopStartedMailClients();
  const std::string file = DefaultStoreFile();
  ASSERT_FALSE(file.empty());
  handheld::AddressRecord a;
  a.fields[handheld::kAddrName] = "Waiting";
  a.fields[handheld::kAddrFirstName] = "Pat";
  {
    handheld::HandheldDatabase db;
    const std::string path =
        handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), "AddressDB");
    ASSERT_EQ(handheld::LoadHandheldDatabase(path, &db), handheld::PdbStatus::kOk);
    handheld::HandheldRecord rec;
    rec.id = db.AssignId();
    rec.attributes = handheld::kAttrDirty;
    rec.data = handheld::PackAddress(a);
    db.records.push_back(rec);
    ASSERT_EQ(handheld::SaveHandheldDatabase(path, db), handheld::PdbStatus::kOk);
  }

  const int holder = HoldStore(file);
  ASSERT_GT(holder, 0);
  // At a terminal, each conduit's wait for the store says what it waits for.
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  pid_t child = terminal.Run(Host("C:\\Palm\\HotSync.exe"), {"/S"}, false);
  ASSERT_GE(child, 0);
  bool ended = false;
  for (int minute = 0; minute < 4 && !ended; ++minute)
    ended = terminal.WaitFor("HotSync completed with errors");
  ASSERT_TRUE(ended) << terminal.Screen();
  const std::string screen = terminal.Drawn();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0);
  const std::string waiting = "Waiting for the store file " + file + ", which another program holds";
  size_t waits = 0;
  for (size_t at = screen.find(waiting); at != std::string::npos; at = screen.find(waiting, at + 1)) ++waits;
  EXPECT_GE(waits, 4u) << screen;
  // A locked file's text is a whole explanation to be filled in: the console says what the log says.
  for (const char* conduit :
       {"QMR Address Book: ", "QMR Date Book: ", "QMR To Do List: ", "QMR Memo Pad: "}) {
    const size_t at = screen.find(conduit);
    ASSERT_NE(at, std::string::npos) << screen;
    const std::string line = screen.substr(at, screen.find('\n', at) - at);
    EXPECT_NE(line.find(": failed (-45: A file is in use.)"), std::string::npos) << line;
  }
  const std::string log = Log();
  const std::string locked = log.substr(log.rfind("HotSync started"));
  for (const char* banner : {"Morlith Address Book conduit:", "Morlith Date Book conduit:",
                             "Morlith To Do List conduit:", "Morlith Memo Pad conduit:"}) {
    const size_t at = locked.find(banner);
    ASSERT_NE(at, std::string::npos) << locked;
    const std::string part = locked.substr(at, locked.find(" - failed", at) - at);
    EXPECT_NE(part.find("The desktop store could not be opened. (-45)\r\nA file is in use. (-45)\r\n"),
              std::string::npos)
        << part;
    EXPECT_EQ(part.find("(531)"), std::string::npos) << part;
    EXPECT_EQ(part.find("(535)"), std::string::npos) << part;
    // Which store it is: the user knows what program to close.
    EXPECT_NE(part.find("The store file " + file + " is in use by another program.\r\n"), std::string::npos)
        << part;
  }

  KillChild(holder);  // the program lets go of the store
  EXPECT_EQ(HotSync(), 0) << summary_;
  for (const char* conduit : {"QMR Address Book", "QMR Date Book", "QMR To Do List", "QMR Memo Pad"})
    EXPECT_NE(ConduitOutcome(conduit).find("OK (0)"), std::string::npos) << summary_;
  EXPECT_TRUE(Contacts().count("Pat Waiting"));
}

// A store file cut short while the mail client was off: the HotSync fails, and the log says the
// store file is damaged and which file it is.
TEST_F(LockedStoreTest, ADamagedStoreFileIsNamed) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  StopStartedMailClients();
  const std::string file = DefaultStoreFile();
  ASSERT_FALSE(file.empty());
  std::filesystem::resize_file(file, 512);
  std::filesystem::remove(file + "-wal");
  std::filesystem::remove(file + "-shm");

  EXPECT_NE(HotSync(), 0);
  for (const char* banner : {"Morlith Address Book conduit:", "Morlith Memo Pad conduit:"}) {
    const std::string part = LastFailure(banner);
    EXPECT_NE(part.find("The store file " + file + " is damaged.\r\n"), std::string::npos) << part;
  }
}

// A disk that takes no more (a file size limit stands in for it): the store is sound, so the log
// and the console say the disk of the store file is full, and the next HotSync with room works.
TEST_F(LockedStoreTest, AFullDiskIsNamedAndNotTakenForABrokenStore) {
  ASSERT_EQ(HotSync(), 0) << summary_;  // the mail client it started stays running
  const std::string file = DefaultStoreFile();
  ASSERT_FALSE(file.empty());

  const std::string command =
      "(trap '' XFSZ; ulimit -f 16; exec '" + Host("C:\\Palm\\HotSync.exe") + "' /S) 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  summary_.clear();
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, out)) summary_.append(buffer, n);
  EXPECT_NE(pclose(out), 0);
  for (const char* banner : {"Morlith Address Book conduit:", "Morlith Memo Pad conduit:"}) {
    const std::string part = LastFailure(banner);
    EXPECT_NE(part.find("The disk of the store file " + file + " is full: free space on it.\r\n"),
              std::string::npos)
        << part;
    EXPECT_NE(part.find("The disk is full. (-34)\r\n"), std::string::npos) << part;
    EXPECT_EQ(part.find("(531)"), std::string::npos) << part;
  }
  EXPECT_EQ(ConduitOutcome("QMR Memo Pad"), "fast sync: failed (-34: The disk is full.)") << summary_;

  EXPECT_EQ(HotSync(), 0) << summary_;
}

}  // namespace
}  // namespace qm::testing
