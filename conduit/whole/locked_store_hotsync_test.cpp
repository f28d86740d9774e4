// The mail store held by another program, as a running mail client holds the store it has open
// exclusively: every conduit of the store says the store is in use, and once the program lets go
// the next HotSync carries what waited.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/mail_store.h"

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
  EXPECT_NE(HotSync(), 0);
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
  }
  // A locked file's text is a whole explanation to be filled in: the console gives the number alone.
  for (const char* conduit : {"QMR Address Book", "QMR Date Book", "QMR To Do List", "QMR Memo Pad"})
    EXPECT_TRUE(ConduitOutcome(conduit).ends_with(": failed (-45)")) << summary_;

  KillChild(holder);  // the program lets go of the store
  EXPECT_EQ(HotSync(), 0) << summary_;
  for (const char* conduit : {"QMR Address Book", "QMR Date Book", "QMR To Do List", "QMR Memo Pad"})
    EXPECT_NE(ConduitOutcome(conduit).find("OK (0)"), std::string::npos) << summary_;
  EXPECT_TRUE(Contacts().count("Pat Waiting"));
}

}  // namespace
}  // namespace qm::testing
