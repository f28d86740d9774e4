// The handheld keeps exactly what the sync library acknowledged: a HotSync process killed after
// N changes, or a link dropped after N calls, leaves the database as a clean run of the same N
// changes does; a torn or stale journal changes nothing; the fold leaves a standard file.
#include "platform/handheld/db_journal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/handheld/sync_api.h"
#include "platform/handheld/sync_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win_files.h"

namespace qm::handheld {
namespace {

class JournalTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::string error;
    ASSERT_TRUE(CreateHandheld("Palm", "Jo", 7, &error)) << error;
    ASSERT_TRUE(CreateHandheld("Reference", "Jo", 7, &error)) << error;
    Prepare();
  }
  // Both handhelds' MemoDB with three memos (ids 1, 2, 3; categories 1, 2, 3), no journal, no fault.
  void Prepare() {
    for (const char* name : {"Palm", "Reference"}) {
      HandheldDatabase db = NewDatabase("MemoDB", FourCC("memo"), FourCC("DATA"));
      for (uint8_t category : {1, 2, 3})
        db.records.push_back({db.AssignId(), 0, category, PackMemo("memo " + std::to_string(category))});
      ASSERT_EQ(SaveHandheldDatabase(File(name), db), PdbStatus::kOk);
      ASSERT_TRUE(
          ReplaceHostFileAtomically(HandheldFolder(name) + "/device.ini", "[Device]\r\nUserName=Jo\r\n"));
    }
  }
  void TearDown() override {
    SyncHostDisconnect(false);
    MachineTest::TearDown();
  }
  static std::string File(const char* handheld) { return DatabaseFile(HandheldFolder(handheld), "MemoDB"); }

  static LONG Write(BYTE db, DWORD id, BYTE attributes, SHORT category, const std::vector<uint8_t>& data) {
    SyncRawRecord rec;
    rec.dbHandle = db;
    rec.recordId = id;
    rec.attributes = attributes;
    rec.category = category;
    rec.recordSize = DWORD(data.size());
    rec.data = const_cast<BYTE*>(data.data());
    return SyncWriteRec(&rec);
  }
  // One HotSync's worth of every kind of change, one sync-library call each; the first three
  // records have ids 1, 2, 3.
  static constexpr int kSteps = 11;
  static LONG Step(BYTE db, int step) {
    static const std::vector<uint8_t> info = {0, 0, 'W', 'o', 'r', 'k', 0};
    SyncRawRecord gone;
    gone.dbHandle = db;
    gone.recordId = 2;
    switch (step) {
      case 0:
        return Write(db, 0, kSyncRecDirty, 0, PackMemo("new"));
      case 1:
        return Write(db, 1, kSyncRecDirty, 1, PackMemo("changed"));
      case 2:
        return SyncDeleteRec(&gone);
      case 3:
        return SyncResetSyncFlags(db);
      case 4:
        return Write(db, 0, 0, 4, PackMemo("after the reset"));
      case 5:
        return SyncChangeCategory(db, 1, 5);  // with 6 and 7 a rotation: applied twice, it shows
      case 6:
        return SyncChangeCategory(db, 3, 1);
      case 7:
        return SyncChangeCategory(db, 5, 3);
      case 8:
        return Write(db, 3, kSyncRecDeleted | kSyncRecArchived, 1, PackMemo("archived"));
      case 9:
        return SyncPurgeDeletedRecs(db);
      default:
        return SyncWriteDBAppInfoBlock(db, info.data(), WORD(info.size()));
    }
  }
  // The reference: the first `steps` changes on the other handheld, closed normally.
  static HandheldDatabase Reference(int steps) {
    EXPECT_EQ(SyncHostConnect(HandheldFolder("Reference")), 0);
    BYTE db = 0;
    EXPECT_EQ(SyncOpenDB("MemoDB", 0, &db, 0xE0), 0);
    for (int i = 0; i < steps; ++i) EXPECT_EQ(Step(db, i), 0) << i;
    EXPECT_EQ(SyncCloseDB(db), 0);
    SyncHostDisconnect(true);
    HandheldDatabase out;
    EXPECT_EQ(LoadHandheldDatabase(File("Reference"), &out), PdbStatus::kOk);
    return out;
  }
  static void ExpectSame(const HandheldDatabase& got, const HandheldDatabase& want, int steps) {
    ASSERT_EQ(got.records.size(), want.records.size()) << steps << " steps";
    for (size_t i = 0; i < got.records.size(); ++i) {
      EXPECT_EQ(got.records[i].id, want.records[i].id) << steps << " steps, record " << i;
      EXPECT_EQ(got.records[i].attributes, want.records[i].attributes) << steps << " steps, record " << i;
      EXPECT_EQ(got.records[i].category, want.records[i].category) << steps << " steps, record " << i;
      EXPECT_EQ(got.records[i].data, want.records[i].data) << steps << " steps, record " << i;
    }
    EXPECT_EQ(got.appInfo, want.appInfo) << steps << " steps";
    EXPECT_EQ(got.nextId, want.nextId) << steps << " steps";
  }
  // After a reader's check, a writable open folds the journal: a standard file, no journal.
  static void ExpectFoldedOnNextOpen(const HandheldDatabase& want, int steps) {
    ASSERT_EQ(SyncHostConnect(HandheldFolder("Palm")), 0);
    BYTE db = 0;
    ASSERT_EQ(SyncOpenDB("MemoDB", 0, &db, 0xE0), 0);
    EXPECT_FALSE(std::filesystem::exists(JournalFile(File("Palm"))));
    PdbDatabase raw;
    ASSERT_EQ(LoadPdbFile(File("Palm"), &raw), PdbStatus::kOk);
    ExpectSame(FromPdb(raw), want, steps);
    EXPECT_EQ(SyncCloseDB(db), 0);
    SyncHostDisconnect(true);
  }
};

TEST_F(JournalTest, AProcessKilledAfterNChangesKeepsExactlyThoseN) {
  for (int steps : {0, 1, 3, 4, 7, 9, kSteps}) {
    Prepare();
    pid_t pid = fork();
    if (pid == 0) {
      BYTE db = 0;
      bool ok = SyncHostConnect(HandheldFolder("Palm")) == 0 && SyncOpenDB("MemoDB", 0, &db, 0xE0) == 0;
      for (int i = 0; ok && i < steps; ++i) ok = Step(db, i) == 0;
      if (!ok) _exit(1);
      raise(SIGKILL);  // dies holding the database open, as a killed HotSync.exe does
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed a step: " << status;
    HandheldDatabase got;
    ASSERT_EQ(LoadHandheldDatabase(File("Palm"), &got), PdbStatus::kOk);
    const HandheldDatabase want = Reference(steps);
    ExpectSame(got, want, steps);
    ExpectFoldedOnNextOpen(want, steps);
  }
}

TEST_F(JournalTest, ALinkDroppedAfterNCallsKeepsTheChangesItAnswered) {
  for (int steps : {0, 2, 5, 10}) {
    Prepare();
    const std::string text =
        "[Device]\r\nUserName=Jo\r\n[Faults]\r\nDisconnectAfter=" + std::to_string(steps + 1) + "\r\n";
    ASSERT_TRUE(ReplaceHostFileAtomically(HandheldFolder("Palm") + "/device.ini", text));
    ASSERT_EQ(SyncHostConnect(HandheldFolder("Palm")), 0);
    BYTE db = 0;
    ASSERT_EQ(SyncOpenDB("MemoDB", 0, &db, 0xE0), 0);  // call 1
    for (int i = 0; i < kSteps; ++i) EXPECT_EQ(Step(db, i) == 0, i < steps) << i;
    EXPECT_NE(SyncCloseDB(db), 0);
    SyncHostDisconnect(true);
    HandheldDatabase got;
    ASSERT_EQ(LoadHandheldDatabase(File("Palm"), &got), PdbStatus::kOk);
    const HandheldDatabase want = Reference(steps);
    ExpectSame(got, want, steps);
    ASSERT_TRUE(
        ReplaceHostFileAtomically(HandheldFolder("Palm") + "/device.ini", "[Device]\r\nUserName=Jo\r\n"));
    ExpectFoldedOnNextOpen(want, steps);
  }
}

// A journal whose last entry was torn by a death mid-append keeps the entries before it; one
// left behind by a fold that died before removing it is not applied a second time.
TEST_F(JournalTest, TornAndStaleJournalsChangeNothingTwice) {
  ASSERT_EQ(SyncHostConnect(HandheldFolder("Palm")), 0);
  BYTE db = 0;
  ASSERT_EQ(SyncOpenDB("MemoDB", 0, &db, 0xE0), 0);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(Step(db, i), 0) << i;
  SyncHostDisconnect(false);  // the journal stays pending
  const std::string journal = JournalFile(File("Palm"));
  const std::string kept = Root() + "/journal-copy";
  std::filesystem::copy_file(journal, kept);
  {
    std::ofstream torn(journal, std::ios::app | std::ios::binary);
    torn.write("\0\0\0\x20WX", 6);  // an entry cut short
  }
  const HandheldDatabase want = Reference(8);
  HandheldDatabase got;
  ASSERT_EQ(LoadHandheldDatabase(File("Palm"), &got), PdbStatus::kOk);
  ExpectSame(got, want, 8);

  ExpectFoldedOnNextOpen(want, 8);
  std::filesystem::copy_file(kept, journal);  // as if the fold died between its two steps
  ASSERT_EQ(LoadHandheldDatabase(File("Palm"), &got), PdbStatus::kOk);
  ExpectSame(got, want, 8);
}

}  // namespace
}  // namespace qm::handheld
