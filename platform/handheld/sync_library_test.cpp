// The sync library against a simulated handheld: round trips, statuses, fault injection, the
// journal that keeps every acknowledged change, the atomic fold at close and calls from two
// threads.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/handheld/db_journal.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/handheld/sync_api.h"
#include "platform/handheld/sync_host.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_files.h"

namespace qm::handheld {
namespace {

// Far more passes than any test database holds records.
constexpr int kMaxModifiedWalk = 1000;

class SyncLibraryTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::string error;
    ASSERT_TRUE(CreateHandheld("Palm", "Jo", 7, &error)) << error;
    folder_ = HandheldFolder("Palm");
  }
  void TearDown() override {
    SyncHostDisconnect(false);
    MachineTest::TearDown();
  }
  void SetFaults(const std::string& lines) {
    std::string text = "[Device]\r\nUserName=Jo\r\n[Faults]\r\n" + lines;
    ASSERT_TRUE(ReplaceHostFileAtomically(folder_ + "/device.ini", text));
    ASSERT_EQ(SyncHostConnect(), 0);
  }
  BYTE Open(const char* name, BYTE mode = 0xE0) {
    BYTE handle = 0;
    EXPECT_EQ(SyncOpenDB(name, 0, &handle, mode), 0);
    return handle;
  }
  LONG Write(BYTE db, DWORD* id, BYTE attributes, SHORT category, const std::vector<uint8_t>& data) {
    SyncRawRecord rec;
    rec.dbHandle = db;
    rec.recordId = *id;
    rec.attributes = attributes;
    rec.category = category;
    rec.recordSize = DWORD(data.size());
    rec.data = const_cast<BYTE*>(data.data());
    LONG status = SyncWriteRec(&rec);
    *id = rec.recordId;
    return status;
  }
  HandheldDatabase OnDisk(const char* name) {
    HandheldDatabase db;
    EXPECT_EQ(LoadHandheldDatabase(DatabaseFile(folder_, name), &db), PdbStatus::kOk);
    return db;
  }
  std::string folder_;
};

TEST_F(SyncLibraryTest, RecordsRoundTripAndReachTheFileAtCloseThroughTheJournal) {
  BYTE db = Open("AddressDB");
  DWORD id = 0;
  ASSERT_EQ(Write(db, &id, kSyncRecDirty | kSyncRecPrivate, 3, {1, 2, 3}), 0);
  EXPECT_NE(id, 0u);
  DWORD archived = 0;
  ASSERT_EQ(Write(db, &archived, kSyncRecDeleted | kSyncRecArchived, 9, {4, 5}), 0);
  // Before the close the changes are in the journal: the file itself is untouched, every reader
  // of the database sees them.
  PdbDatabase raw;
  ASSERT_EQ(LoadPdbFile(DatabaseFile(folder_, "AddressDB"), &raw), PdbStatus::kOk);
  EXPECT_TRUE(raw.records.empty());
  EXPECT_EQ(OnDisk("AddressDB").records.size(), 2u);

  BYTE buffer[16];
  SyncRawRecord rec;
  rec.dbHandle = db;
  rec.recordId = archived;
  rec.bufferSize = sizeof buffer;
  rec.data = buffer;
  ASSERT_EQ(SyncReadRecordById(&rec), 0);
  EXPECT_EQ(rec.attributes, kSyncRecDeleted | kSyncRecArchived);
  EXPECT_EQ(rec.category, 9);
  EXPECT_EQ(rec.recordSize, 2u);

  // Replacing under the same id keeps the attributes as given.
  ASSERT_EQ(Write(db, &id, kSyncRecDirty, 4, {9, 9}), 0);
  ASSERT_EQ(SyncCloseDB(db), 0);
  EXPECT_FALSE(std::filesystem::exists(JournalFile(DatabaseFile(folder_, "AddressDB")))) << "folded at close";
  ASSERT_EQ(LoadPdbFile(DatabaseFile(folder_, "AddressDB"), &raw), PdbStatus::kOk);
  EXPECT_EQ(raw.records.size(), 2u);

  HandheldDatabase disk = OnDisk("AddressDB");
  ASSERT_EQ(disk.records.size(), 2u);
  EXPECT_EQ(disk.records[0].id, id);
  EXPECT_EQ(disk.records[0].attributes, kSyncRecDirty);
  EXPECT_EQ(disk.records[0].category, 4);
  EXPECT_EQ(disk.records[0].data, (std::vector<uint8_t>{9, 9}));
  EXPECT_EQ(disk.records[1].category, 9);
  EXPECT_EQ(disk.records[1].attributes, kSyncRecDeleted | kSyncRecArchived);

  // Reopened, the records read back by index in order, then "not found".
  db = Open("AddressDB");
  for (WORD i = 0; i < 3; ++i) {
    rec = SyncRawRecord{};
    rec.dbHandle = db;
    rec.recordIndex = i;
    rec.bufferSize = sizeof buffer;
    rec.data = buffer;
    EXPECT_EQ(SyncReadRecordByIndex(&rec), i < 2 ? 0 : kSyncErrNotFound);
  }
  WORD count = 0;
  EXPECT_EQ(SyncGetDBRecordCount(db, &count), 0);
  EXPECT_EQ(count, 2);
}

TEST_F(SyncLibraryTest, ModifiedRecordsFlagsAndPurge) {
  BYTE db = Open("MemoDB");
  DWORD a = 0, b = 0, c = 0, d = 0;
  Write(db, &a, 0, 0, PackMemo("clean"));
  Write(db, &b, kSyncRecDirty, 0, PackMemo("dirty"));
  Write(db, &c, kSyncRecDeleted, 0, {});
  Write(db, &d, kSyncRecDeleted | kSyncRecArchived, 0, PackMemo("kept"));
  std::vector<DWORD> seen;
  BYTE buffer[64];
  for (int pass = 0;; ++pass) {
    // A walk that never reports the end must fail the test, not hang it.
    if (pass == kMaxModifiedWalk) FAIL() << "modified-record walk never ended";
    SyncRawRecord rec;
    rec.dbHandle = db;
    rec.bufferSize = sizeof buffer;
    rec.data = buffer;
    LONG status = SyncReadNextModifiedRec(&rec);
    if (status == kSyncErrNotFound) break;
    ASSERT_EQ(status, 0);
    seen.push_back(rec.recordId);
    if (rec.recordId == c) {
      EXPECT_EQ(rec.recordSize, 0u);  // a deleted record carries no data
    }
  }
  EXPECT_EQ(seen, (std::vector<DWORD>{b, c, d}));

  ASSERT_EQ(SyncPurgeDeletedRecs(db), 0);
  ASSERT_EQ(SyncResetSyncFlags(db), 0);
  ASSERT_EQ(SyncCloseDB(db), 0);
  HandheldDatabase disk = OnDisk("MemoDB");
  ASSERT_EQ(disk.records.size(), 2u);
  EXPECT_EQ(disk.records[1].id, b);
  EXPECT_EQ(disk.records[1].attributes, 0);

  db = Open("MemoDB");
  SyncRawRecord rec;
  rec.dbHandle = db;
  rec.bufferSize = sizeof buffer;
  rec.data = buffer;
  EXPECT_EQ(SyncReadNextModifiedRec(&rec), kSyncErrNotFound);
  ASSERT_EQ(SyncDeleteAllRecords(db), 0);
  WORD count = 1;
  SyncGetDBRecordCount(db, &count);
  EXPECT_EQ(count, 0);
}

// A conduit defers a record by reading it back after the flags were reset and writing it again:
// the next HotSync must see it as modified, whatever attributes the write carries.
TEST_F(SyncLibraryTest, RecordWrittenAfterTheResetStaysModified) {
  BYTE db = Open("ToDoDB");
  DWORD deferred = 0, other = 0;
  Write(db, &deferred, kSyncRecDirty, 2, PackToDo({}));
  Write(db, &other, kSyncRecDirty, 0, PackToDo({}));
  ASSERT_EQ(SyncResetSyncFlags(db), 0);
  BYTE buffer[64];
  SyncRawRecord rec;
  rec.dbHandle = db;
  rec.recordId = deferred;
  rec.bufferSize = sizeof buffer;
  rec.data = buffer;
  ASSERT_EQ(SyncReadRecordById(&rec), 0);
  EXPECT_EQ(rec.attributes, 0);
  ASSERT_EQ(SyncWriteRec(&rec), 0);  // written back as read
  ASSERT_EQ(SyncCloseDB(db), 0);

  db = Open("ToDoDB");
  std::vector<DWORD> modified;
  for (int pass = 0;; ++pass) {
    if (pass == kMaxModifiedWalk) FAIL() << "modified-record walk never ended";
    rec = SyncRawRecord{};
    rec.dbHandle = db;
    rec.bufferSize = sizeof buffer;
    rec.data = buffer;
    if (SyncReadNextModifiedRec(&rec) != 0) break;
    modified.push_back(rec.recordId);
    EXPECT_EQ(rec.category, 2);
  }
  EXPECT_EQ(modified, std::vector<DWORD>{deferred});
}

TEST_F(SyncLibraryTest, ShortBuffersAndBadArgumentsGiveStatuses) {
  BYTE db = Open("MemoDB");
  DWORD id = 0;
  Write(db, &id, 0, 0, std::vector<uint8_t>(100, 'x'));
  // A guard byte after a short buffer stays untouched (and the sanitizer sees no overwrite).
  std::vector<BYTE> buffer(11, 0xEE);
  SyncRawRecord rec;
  rec.dbHandle = db;
  rec.recordId = id;
  rec.bufferSize = 10;
  rec.data = buffer.data();
  EXPECT_EQ(SyncReadRecordById(&rec), kSyncErrBufferTooSmall);
  EXPECT_EQ(rec.recordSize, 100u);
  EXPECT_EQ(buffer[0], 0xEE);

  SyncDbInfoBlock info;
  BYTE small[8];
  info.buffer = small;
  info.totalBytes = sizeof small;
  EXPECT_EQ(SyncReadDBAppInfoBlock(db, &info), kSyncErrBufferTooSmall);

  rec = SyncRawRecord{};
  rec.dbHandle = db;
  rec.category = 16;
  EXPECT_EQ(SyncWriteRec(&rec), kSyncErrBadArgument);
  rec.category = 0;
  rec.recordSize = kSyncMaxRecordSize + 1;
  std::vector<BYTE> big(rec.recordSize);
  rec.data = big.data();
  EXPECT_EQ(SyncWriteRec(&rec), kSyncErrRecordTooBig);
  EXPECT_EQ(SyncCloseDB(BYTE(200)), kSyncErrNotOpen);
  BYTE other = 0;
  EXPECT_EQ(SyncOpenDB("MemoDB", 0, &other, 0xE0), kSyncErrAlreadyOpen);
  EXPECT_EQ(SyncOpenDB("NoSuchDB", 0, &other, 0xE0), kSyncErrNotFound);

  BYTE readOnly = Open("ToDoDB", kSyncOpenRead);
  EXPECT_EQ(SyncDeleteAllRecords(readOnly), kSyncErrReadOnly);
}

// The record count is 16-bit: the 65,536th record is refused, nothing is lost or wrapped, and a
// database that cannot be counted is never written.
TEST_F(SyncLibraryTest, AFullDatabaseRefusesTheNextRecordAndKeepsEveryOther) {
  HandheldDatabase full = OnDisk("MemoDB");
  for (uint32_t i = 1; i <= kPdbMaxRecords; ++i) full.records.push_back({i, 0, 0, {'m', 0}});
  full.nextId = uint32_t(kPdbMaxRecords + 1);
  ASSERT_EQ(SaveHandheldDatabase(DatabaseFile(folder_, "MemoDB"), full), PdbStatus::kOk);

  BYTE db = Open("MemoDB");
  WORD count = 0;
  ASSERT_EQ(SyncGetDBRecordCount(db, &count), 0);
  EXPECT_EQ(count, 65535);
  DWORD id = 0;
  EXPECT_EQ(Write(db, &id, 0, 0, {'n', 0}), kSyncErrDatabaseFull);
  id = 70000;  // a new record with an id of the caller's choosing is refused the same way
  EXPECT_EQ(Write(db, &id, 0, 0, {'n', 0}), kSyncErrDatabaseFull);
  id = 5;  // replacing a record still works
  EXPECT_EQ(Write(db, &id, 0, 0, {'r', 0}), 0);
  ASSERT_EQ(SyncGetDBRecordCount(db, &count), 0);
  EXPECT_EQ(count, 65535);
  ASSERT_EQ(SyncCloseDB(db), 0);
  HandheldDatabase back = OnDisk("MemoDB");
  ASSERT_EQ(back.records.size(), kPdbMaxRecords);
  EXPECT_EQ(back.records[4].data, (std::vector<uint8_t>{'r', 0}));

  back.records.push_back({70000, 0, 0, {'x', 0}});
  EXPECT_EQ(SaveHandheldDatabase(DatabaseFile(folder_, "MemoDB"), back), PdbStatus::kTooLarge);
  EXPECT_EQ(OnDisk("MemoDB").records.size(), kPdbMaxRecords);
}

// Every writable open holds the database's lock until its close, across processes: writers that
// open, add and close at the same time lose nothing.
TEST_F(SyncLibraryTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
  auto writer = [](char tag) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    bool ok = SyncHostConnect() == 0;
    for (int i = 0; ok && i < 200; ++i) {
      BYTE db = 0;
      ok = SyncOpenDB("MemoDB", 0, &db, 0xE0) == 0;
      std::vector<uint8_t> data = {uint8_t(tag), 0};
      SyncRawRecord rec;
      rec.dbHandle = db;
      rec.recordSize = DWORD(data.size());
      rec.data = data.data();
      ok = ok && SyncWriteRec(&rec) == 0;
      ok = ok && SyncCloseDB(db) == 0;
    }
    _exit(ok ? 0 : 1);
  };
  pid_t a = writer('a'), b = writer('b');
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(OnDisk("MemoDB").records.size(), 400u);
}

// A lock whose holder died is free at once; a held one makes a writable open wait, then fail.
TEST_F(SyncLibraryTest, DatabaseLockOfADeadHolderIsFreeAndALiveOneRefuses) {
  const std::string lockFile = DatabaseLockFile(DatabaseFile(folder_, "MemoDB"));
  const int holder = qm::testing::HoldInChild([&] {
    static HandheldLock held;  // the child's, until it is killed
    return held.Acquire(lockFile, 0);
  });
  ASSERT_GT(holder, 0);
  // The fixture's virtual clock: the bounded wait ends without its full real time.
  BYTE db = 0;
  EXPECT_EQ(SyncOpenDB("MemoDB", 0, &db, 0xE0), kSyncErrDatabaseLocked);
  EXPECT_EQ(SyncOpenDB("MemoDB", 0, &db, kSyncOpenRead), 0);  // reading needs no lock
  EXPECT_EQ(SyncCloseDB(db), 0);
  qm::testing::KillChild(holder);
  EXPECT_EQ(SyncOpenDB("MemoDB", 0, &db, 0xE0), 0);
}

TEST_F(SyncLibraryTest, CorruptDatabaseFileIsAStatus) {
  std::string path = DatabaseFile(folder_, "ToDoDB");
  ASSERT_TRUE(ReplaceHostFileAtomically(path, std::string(40, 'z')));
  BYTE handle = 0;
  EXPECT_EQ(SyncOpenDB("ToDoDB", 0, &handle, 0xE0), kSyncErrCorrupt);
}

TEST_F(SyncLibraryTest, CreateAppInfoCategoriesAndPositionMap) {
  BYTE handle = 0;
  EXPECT_EQ(SyncOpenDB("DatebookDB", 0, &handle, 0xE0), 0);
  ASSERT_EQ(SyncCloseDB(handle), 0);
  ASSERT_EQ(std::remove(DatabaseFile(folder_, "DatebookDB").c_str()), 0);
  EXPECT_EQ(SyncOpenDB("DatebookDB", 0, &handle, 0xE0), kSyncErrNotFound);

  SyncCreateDbInfo create;
  create.creator = FourCC("date");
  create.type = FourCC("DATA");
  std::strcpy(create.name, "DatebookDB");
  ASSERT_EQ(SyncCreateDB(&create, &handle), 0);
  EXPECT_EQ(SyncCreateDB(&create, &handle), kSyncErrAlreadyOpen);

  // The application-info block: read whole; a shorter write keeps the stored tail.
  BYTE block[800];
  SyncDbInfoBlock info;
  info.buffer = block;
  info.totalBytes = sizeof block;
  ASSERT_EQ(SyncReadDBAppInfoBlock(handle, &info), 0);
  EXPECT_STREQ(info.dbName, "DatebookDB");
  AppInfoBlock parsed;
  ASSERT_TRUE(UnpackAppInfo(std::vector<uint8_t>(block, block + info.bytesRead), &parsed));
  parsed.categories.names[2] = "Work";
  std::vector<uint8_t> categories = PackAppInfo(parsed);
  categories.resize(kCategoryBlockSize);
  categories.back() = 0;
  ASSERT_EQ(SyncWriteDBAppInfoBlock(handle, categories.data(), WORD(categories.size())), 0);
  ASSERT_EQ(SyncReadDBAppInfoBlock(handle, &info), 0);
  EXPECT_EQ(info.bytesRead, kCategoryBlockSize + 2);  // the Date Book's tail survived

  DWORD ids[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) Write(handle, &ids[i], 0, SHORT(i == 1 ? 2 : 0), {0});
  ASSERT_EQ(SyncChangeCategory(handle, 2, 0), 0);
  DWORD map[3];
  WORD read = 0;
  ASSERT_EQ(SyncReadPositionXMap(handle, 3, map, &read), 0);
  ASSERT_EQ(read, 3);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(map);
  EXPECT_EQ(bytes[3], ids[0]);  // big-endian in memory
  EXPECT_EQ(bytes[7], ids[1]);
  ASSERT_EQ(SyncCloseDB(handle), 0);
  HandheldDatabase disk = OnDisk("DatebookDB");
  EXPECT_EQ(disk.creator, FourCC("date"));
  EXPECT_EQ(disk.records[1].category, 0);
  ASSERT_TRUE(UnpackAppInfo(disk.appInfo, &parsed));
  EXPECT_EQ(parsed.categories.names[2], "Work");
}

TEST_F(SyncLibraryTest, InjectedFaultsReachTheCaller) {
  SetFaults("Ping=3\r\nWrite=1,0x4013\r\nPurge=-1,0x2222\r\n");
  SyncSystemInfo info;
  BYTE product[160];
  info.productId = product;
  info.productIdSize = 160;
  EXPECT_EQ(SyncReadSystemInfo(&info), kSyncErrCommTimeout);
  EXPECT_EQ(SyncReadSystemInfo(&info), kSyncErrCommTimeout);
  EXPECT_EQ(SyncReadSystemInfo(&info), kSyncErrCommTimeout);
  info.productIdSize = 160;
  EXPECT_EQ(SyncReadSystemInfo(&info), 0);  // the handheld answers again
  EXPECT_GT(info.productIdSize, 0);

  BYTE db = Open("MemoDB");
  DWORD id = 0;
  EXPECT_EQ(Write(db, &id, 0, 0, PackMemo("a")), kSyncErrRecordBusy);
  EXPECT_EQ(Write(db, &id, 0, 0, PackMemo("a")), 0);
  EXPECT_EQ(SyncPurgeDeletedRecs(db), 0x2222);
  EXPECT_EQ(SyncPurgeDeletedRecs(db), 0x2222);
}

TEST_F(SyncLibraryTest, DroppedLinkFailsEveryCallAndKeepsWhatWasAcknowledged) {
  SetFaults("DisconnectAfter=3\r\n");
  BYTE db = Open("MemoDB");  // call 1
  DWORD id = 0;
  EXPECT_EQ(Write(db, &id, kSyncRecDirty, 0, PackMemo("kept")), 0);  // call 2
  EXPECT_EQ(SyncYieldCycles(1), 0);                                  // call 3
  DWORD refused = 0;
  EXPECT_EQ(Write(db, &refused, kSyncRecDirty, 0, PackMemo("never acknowledged")), kDefaultCommError);
  EXPECT_EQ(SyncCloseDB(db), kDefaultCommError);
  EXPECT_TRUE(SyncHostLinkDropped());
  SyncHostDisconnect(true);
  HandheldDatabase after = OnDisk("MemoDB");
  ASSERT_EQ(after.records.size(), 1u);
  EXPECT_EQ(after.records[0].id, id);
  EXPECT_EQ(after.records[0].data, PackMemo("kept"));
}

// A drop whose status is 0 would let every call through: device.ini's 0 is refused and the drop
// answers the usual communication error.
TEST_F(SyncLibraryTest, ADisconnectStatusOfZeroIsNoDrop) {
  SetFaults("DisconnectAfter=1\r\nDisconnectStatus=0\r\n");
  EXPECT_EQ(SyncYieldCycles(1), 0);
  EXPECT_EQ(SyncYieldCycles(1), kDefaultCommError);
  BYTE db = 0;
  EXPECT_EQ(SyncOpenDB("MemoDB", 0, &db, 0xE0), kDefaultCommError);
}

TEST_F(SyncLibraryTest, HostEndsAConduitsTurnSavingWhatItLeftOpen) {
  // A disconnect without saving leaves the changes in the journal; they are the handheld's still.
  for (bool save : {false, true}) {
    ASSERT_EQ(SyncHostConnect(), 0);
    BYTE db = Open("ToDoDB");
    DWORD id = 0;
    Write(db, &id, 0, 0, PackToDo(ToDoRecord{}));
    SyncHostDisconnect(save);
    EXPECT_EQ(OnDisk("ToDoDB").records.size(), save ? 2u : 1u);
    EXPECT_EQ(std::filesystem::exists(JournalFile(DatabaseFile(folder_, "ToDoDB"))), !save);
  }
  BYTE db = Open("ToDoDB");
  DWORD id = 0;
  Write(db, &id, 0, 0, PackToDo(ToDoRecord{}));
  SyncHostEndConduit();
  EXPECT_EQ(OnDisk("ToDoDB").records.size(), 3u);
  EXPECT_EQ(SyncCloseDB(db), kSyncErrNotOpen);
}

TEST_F(SyncLibraryTest, ClockFollowsTheMachineClockWithTheDeviceOffset) {
  UseVirtualClock(1000000000);
  DeviceSettings settings;
  ASSERT_TRUE(LoadDeviceSettings(folder_, &settings));
  settings.clockOffset = -90;
  ASSERT_TRUE(SaveDeviceSettings(folder_, settings));
  ASSERT_EQ(SyncHostConnect(), 0);
  LONG t = 0;
  ASSERT_EQ(SyncReadSysDateTime(&t), 0);
  EXPECT_EQ(t, 1000000000 - 90);
}

TEST_F(SyncLibraryTest, NoConnectedHandheldIsACommunicationError) {
  std::string error;
  ASSERT_TRUE(CreateHandheld("Second", "Al", 8, &error));
  ASSERT_EQ(std::remove((HandheldRootFolder() + "/current").c_str()), 0);  // two handhelds, none chosen
  SyncHostDisconnect(false);
  HANDLE reg = nullptr;
  LONG status = SyncRegisterConduit(&reg);
  EXPECT_EQ(status, kSyncErrNoHandheld);
  EXPECT_TRUE(status & kSyncErrCommMask);
}

TEST_F(SyncLibraryTest, KeepAlivePingsWhileAnotherThreadWrites) {
  HANDLE reg = nullptr;
  ASSERT_EQ(SyncRegisterConduit(&reg), 0);
  ASSERT_NE(reg, nullptr);
  BYTE db = Open("MemoDB");
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread keepAlive([&] {
    BYTE product[160];
    while (!stop) {
      SyncSystemInfo info;
      info.productId = product;
      info.productIdSize = 160;
      if (SyncYieldCycles(1) != 0 || SyncReadSystemInfo(&info) != 0) ++failures;
    }
  });
  // A failed ASSERT below returns early; the thread must still be stopped and joined, or its
  // destructor terminates the whole test binary.
  struct StopAndJoin {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~StopAndJoin() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } guard{stop, keepAlive};
  for (int i = 0; i < 2000; ++i) {
    DWORD id = 0;
    ASSERT_EQ(Write(db, &id, kSyncRecDirty, 0, PackMemo("m" + std::to_string(i))), 0);
  }
  stop = true;
  keepAlive.join();
  EXPECT_EQ(failures, 0);
  ASSERT_EQ(SyncCloseDB(db), 0);
  EXPECT_EQ(OnDisk("MemoDB").records.size(), 2000u);
  EXPECT_EQ(SyncUnRegisterConduit(reg), 0);
  EXPECT_EQ(SyncUnRegisterConduit(reg), kSyncErrNotRegistered);
}

}  // namespace
}  // namespace qm::handheld
