// The base sync monitor against the simulated handheld through a small test monitor: the mode
// mapping and step order of a HotSync, the per-record decision, sending changes, the record-count
// repair, the archive files by category and the converter's helpers.
#include "conduit/engine/base_monitor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "conduit/engine/session.h"
#include "conduit/engine/testdata/engine_fixture.h"
#include "conduit/engine/testdata/test_monitor.h"
#include "foundation/record_model.h"
#include "platform/handheld/device.h"
#include "platform/handheld/memo_table.h"
#include "platform/handheld/sync_host.h"
#include "platform/handheld/todo_table.h"
#include "platform/win32/win_files.h"

namespace qm::testing {
namespace {

// Holds the activity codes in the order they were logged. The fixture clears it in SetUp, and
// tests that loop over cases clear it again before each one.
std::vector<int32_t> g_activities;
// Stands in for the HotSync log: it drops the text and keeps the activity code, so the tests can
// check which kind of line was written without depending on wording.
LONG CaptureActivity(const char*, LONG activity, BYTE) {
  g_activities.push_back(int32_t(activity));
  return 0;
}

// Lives at namespace scope because the session keeps a plain pointer to it for the length of a
// test. The extension "ABA" and the folder of the test user together give the archive paths that
// ArchivedRecordsAreFiledByCategory opens.
const CConduitProfile kTestProfile = [] {
  CConduitProfile p;
  p.kind = &GetDataKind(DataKind::kAddressBook);
  p.sources = {"CtlTMgr",  "OlAttach", "ThreadCalls", "FileHistory",
               "PilotCtl", "KrCats",   "krCompar",    "krBasMon"};
  p.archiveExtension = "ABA";
  p.categoryField = 1006;
  return p;
}();

// Fixture that gives each test a connected session, a user's control block and sync properties for
// one remote database, AddressDB, backed by the local file address.dat. Its helpers fill and read
// either side, so a test can set up a difference, run one step and compare both ends.
class MonitorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::create_directories(Host(kConduitFolder));
    user_ = LoadUser();
    Session().profile = &kTestProfile;
    // The control block comes from user_, so user_ has to stay alive while the session points at
    // it; TearDown clears the pointer before the fixture's members are destroyed.
    Session().ctrl = user_->GetCtrl(2);
    props_ = Properties();
    props_.m_nRemoteCount = 1;
    std::snprintf(props_.m_RemoteName[0], 32, "AddressDB");
    std::snprintf(props_.m_LocalName, 64, "address.dat");
    // Emptied before the writer is installed, so lines left by an earlier test cannot count for
    // this one.
    g_activities.clear();
    SetHotSyncLogWriter(CaptureActivity);
  }
  // The log writer goes first, so the lines that unregistering and disconnecting may log no longer
  // reach g_activities. The base class's TearDown runs last, after the session has let go of the
  // control block.
  void TearDown() override {
    SetHotSyncLogWriter(nullptr);
    RunSyncUnregistration();
    handheld::SyncHostDisconnect(false);
    Session().ctrl = nullptr;
    EngineTest::TearDown();
  }
  // Writes records to the handheld's AddressDB: `clean` ones, then (after the sync flags are
  // reset) `dirty` ones, which a fast sync sees as modified. Returns their ids.
  std::vector<DWORD> PutHandheld(const std::vector<std::string>& clean,
                                 const std::vector<std::string>& dirty = {}) {
    BYTE db = 0;
    EXPECT_EQ(SyncOpenDB("AddressDB", 0, &db, 0xE0), 0);
    std::vector<DWORD> ids;
    auto write = [&](const std::string& name) {
      SyncRawRecord raw;
      raw.dbHandle = db;
      raw.data = reinterpret_cast<BYTE*>(const_cast<char*>(name.c_str()));
      // The extra byte stores the terminator with the name, which is what lets HandheldNames read
      // the record back as a C string.
      raw.recordSize = DWORD(name.size() + 1);
      EXPECT_EQ(SyncWriteRec(&raw), 0);
      // The id is read back from the request after the write, because the handheld assigns it
      // there; tests use it to give local records the matching id.
      ids.push_back(raw.recordId);
    };
    for (const auto& n : clean) write(n);
    // Splits the two groups: records written before this call lose their modified mark, those
    // written after it keep theirs. Moving it would change what a fast sync sees.
    EXPECT_EQ(SyncResetSyncFlags(db), 0);
    for (const auto& n : dirty) write(n);
    EXPECT_EQ(SyncCloseDB(db), 0);
    return ids;
  }
  // Reads the database by index until a read fails, so the names come in the handheld's own order.
  // A record still present but flagged deleted shows as "-", which lets a test tell a purged
  // record from one merely marked.
  std::vector<std::string> HandheldNames() {
    BYTE db = 0;
    EXPECT_EQ(SyncOpenDB("AddressDB", 0, &db, 0x80), 0);
    std::vector<std::string> names;
    for (WORD i = 0;; ++i) {
      BYTE buffer[256];
      SyncRawRecord raw;
      raw.dbHandle = db;
      raw.recordIndex = i;
      raw.data = buffer;
      raw.bufferSize = sizeof buffer;
      if (SyncReadRecordByIndex(&raw) != 0) break;
      names.push_back(raw.attributes & kSyncRecDeleted ? "-" : reinterpret_cast<char*>(buffer));
    }
    SyncCloseDB(db);
    return names;
  }
  // Makes chosen handheld calls fail. The file is written before the connect so that the new
  // connection starts with these faults; an empty string leaves the section empty and the calls
  // work normally again.
  void SetFaults(const std::string& lines) {
    ASSERT_TRUE(ReplaceHostFileAtomically(handheld::HandheldFolder("hh") + "/device.ini",
                                          "[Device]\r\nUserName=Jo\r\n[Faults]\r\n" + lines));
    ASSERT_EQ(handheld::SyncHostConnect(), 0);
  }
  // Appends an address record with a given id and status. The table keeps the record and the
  // returned pointer is for further set-up, such as an archive bit or a category. The cast holds
  // because the callers pass address tables.
  static CAddressRecord* Add(CBaseTable& table, const std::string& name, DWORD id, int status) {
    CBaseRecord* r = nullptr;
    table.AppendBlankRecord(&r);
    auto* a = static_cast<CAddressRecord*>(r);
    a->SetName(name);
    a->SetRecordId(id);
    a->SetStatus(status);
    return a;
  }
  static std::string Name(const CBaseRecord& r) {
    std::string n;
    static_cast<const CAddressRecord&>(r).GetName(n);
    return n;
  }

  std::unique_ptr<CPsUserCtrl> user_;
  CSyncProperties props_;
};

// The user's method decides first: the one-way methods and the single resync pick their step even
// though the mode says fast. With plain synchronizing the mode decides, and the desktop-overwrites
// mode still runs the fast step. The steps before and after the sync are the same for each case.
TEST_F(MonitorTest, EngageMapsTheMethodOntoTheModeAndRunsItsSteps) {
  struct Case {
    int32_t method;
    int32_t mode;
    std::vector<std::string> steps;
  };
  const std::vector<std::string> start = {"remote", "local", "flush", "categories"};
  const std::vector<std::string> end = {"positions", "archive", "save"};
  const Case cases[] = {
      {kSyncSynchronize, kModeFast, {"fast"}},
      {kSyncSynchronize, kModeSlow, {"slow"}},
      {kSyncSynchronize, kModeDesktopOverwrites, {"fast"}},
      {kSyncDesktopToHandheld, kModeFast, {"PCtoHH"}},
      {kSyncHandheldToDesktop, kModeFast, {"HHtoPC"}},
      {kSyncResyncOnce, kModeFast, {"slow"}},
  };
  for (const Case& c : cases) {
    Session().ctrl->m_syncMethod = c.method;
    props_.m_SyncType = c.mode;
    TestMonitor monitor(&props_);
    EXPECT_EQ(monitor.Engage(), 0) << c.method << "/" << c.mode;
    std::vector<std::string> expected = start;
    expected.insert(expected.end(), c.steps.begin(), c.steps.end());
    expected.insert(expected.end(), end.begin(), end.end());
    EXPECT_EQ(monitor.calls, expected) << c.method << "/" << c.mode;
    // Undoes the registration that Engage made, so the next case starts from the same state as the
    // first.
    RunSyncUnregistration();
  }
  Session().ctrl->m_syncMethod = kSyncOff;
  // No known mode has this value. The empty call list checks that the mode is refused before even
  // the remote tables are fetched, so nothing has been touched on either side.
  props_.m_SyncType = 9;
  TestMonitor unknown(&props_);
  EXPECT_EQ(unknown.Engage(), Status(kMonErrUnknownMode));
  EXPECT_TRUE(unknown.calls.empty());
}

// The fault hits the opening of the database, which belongs to the first step. Engage must hand
// back that same status and skip the remaining steps, saving included, so a failed HotSync does
// not write half-filled tables.
TEST_F(MonitorTest, AFailingStepEndsTheHotSyncWithItsStatus) {
  SetFaults("Open=1,0x4009\r\n");
  TestMonitor monitor(&props_);
  EXPECT_EQ(monitor.Engage(), Status(0x4009));
  EXPECT_EQ(monitor.calls, (std::vector<std::string>{"remote"}));
  EXPECT_EQ(g_activities.back(), 21);  // the heading closes the conduit's lines as failed
}

// The control block's slow flag must win over the normal fast choice. The test then reads the
// saved file into a new table, which proves that the result reached the disk and not just the
// monitor's memory.
TEST_F(MonitorTest, FastSyncSavesTheTableAndTheSlowFlagTurnsItSlow) {
  PutHandheld({"Ann"}, {"Bo"});
  Session().ctrl->m_syncRateSlow = 1;
  TestMonitor monitor(&props_);
  ASSERT_EQ(monitor.Engage(), 0);
  EXPECT_NE(std::find(monitor.calls.begin(), monitor.calls.end(), "slow"), monitor.calls.end());
  CAddressTable saved;
  ASSERT_EQ(saved.OpenFrom(Session().ctrl->GetPilotArchiveFilePath().c_str(), 0), 0);
  ASSERT_EQ(saved.GetRecordCount(), 2);
  std::vector<std::string> names = {Name(*saved.GetRecord(0)), Name(*saved.GetRecord(1))};
  // Sorted because the order of the saved records is not what this test checks.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bo"}));
}

// The local table starts empty against four handheld records, of which Di alone is marked
// modified. A fast pass over modified records would bring over one record; the count of 4 shows
// that the whole database was copied.
TEST_F(MonitorTest, AHandheldWithMoreRecordsRebuildsTheLocalTable) {
  PutHandheld({"Ann", "Bo", "Cy"}, {"Di"});
  TestMonitor monitor(&props_);
  ASSERT_EQ(monitor.Engage(), 0);
  EXPECT_NE(std::find(monitor.calls.begin(), monitor.calls.end(), "HHtoPC"), monitor.calls.end());
  EXPECT_EQ(monitor.m_pLocalTable->GetRecordCount(), 4);
}

TEST_F(MonitorTest, ADesktopWithMoreRecordsRebuildsTheHandheldUnderTheSameIds) {
  const std::vector<DWORD> ids = PutHandheld({"Ann"});
  TestMonitor monitor(&props_);
  // The tables are obtained ahead of Engage so that the two records are already there when it
  // compares the counts, 2 on the desktop against 1 on the handheld.
  monitor.ObtainLocalTables();
  Add(*monitor.m_pLocalTable, "Ann", ids[0], kRecStatusNone);
  Add(*monitor.m_pLocalTable, "Bo", 0x00ABCDEF,
      kRecStatusNone);  // known to the desktop, gone from the handheld
  ASSERT_EQ(monitor.Engage(), 0);
  EXPECT_NE(std::find(monitor.calls.begin(), monitor.calls.end(), "PCtoHH"), monitor.calls.end());
  BYTE db = 0;
  ASSERT_EQ(SyncOpenDB("AddressDB", 0, &db, 0x80), 0);
  // Reading by id, not by position, is the point: both records must exist under the ids the
  // desktop knew, or later syncs could no longer pair them.
  for (DWORD id : {ids[0], DWORD(0x00ABCDEF)}) {
    BYTE buffer[64];
    SyncRawRecord raw;
    raw.dbHandle = db;
    raw.recordId = id;
    raw.data = buffer;
    raw.bufferSize = sizeof buffer;
    EXPECT_EQ(SyncReadRecordById(&raw), 0) << id;
  }
  SyncCloseDB(db);
}

// With a reset handheld the old ids mean nothing, so a live record gets id 0 and the add status,
// which makes the next send create it again. With a first sync of this desktop, id 7 and the
// status stay. The deleted record keeps its status in both cases, because turning it into an add
// would bring it back.
TEST_F(MonitorTest, FirstSyncWithAResetHandheldFlushesTheIdsOnly) {
  for (int32_t firstSync : {kFirstSyncThisDesktop, kFirstSyncHandheldReset}) {
    props_.m_FirstSync = firstSync;
    TestMonitor monitor(&props_);
    monitor.ObtainLocalTables();
    Add(*monitor.m_pLocalTable, "Ann", 7, kRecStatusNone);
    Add(*monitor.m_pLocalTable, "Bo", 8, kRecStatusDelete);
    monitor.FlushPCRecordIDs();
    DWORD id = 0;
    int status = 0;
    monitor.m_pLocalTable->GetRecord(0)->GetRecordId(id);
    monitor.m_pLocalTable->GetRecord(0)->GetStatus(status);
    const bool reset = firstSync == kFirstSyncHandheldReset;
    EXPECT_EQ(id, reset ? 0u : 7u);
    EXPECT_EQ(status, reset ? kRecStatusAdd : kRecStatusNone);
    monitor.m_pLocalTable->GetRecord(1)->GetStatus(status);
    EXPECT_EQ(status, kRecStatusDelete);
  }
}

// ---- the per-record decision ----------------------------------------------------------------

TEST_F(MonitorTest, PerRecordDecisionTable) {
  // Short names keep the table readable: N unchanged, M modified, X deleted, P pending, meaning
  // the local record is due to be dropped without being sent, as SendRemoteChanges shows with Dee.
  constexpr int N = kRecStatusNone, M = kRecStatusUpdate, X = kRecStatusDelete, P = kRecStatusPending;
  constexpr int kNoD = -1;
  // One row gives the state of the handheld record H, the desktop record D and the prior copy,
  // followed by what DecideRecord must leave behind.
  struct Row {
    const char* what;
    int h;
    bool hArchived;
    int d;  // kNoD: no local record
    bool dArchived;
    bool same;  // H and D hold the same contents
    bool slow;
    int prior;  // 0 none, 1 equal to H
    // Rows without a desktop record hold -1 here, and the check is skipped for them.
    int dAfter;
    int archived;  // records in the archive table
    int local;     // records in the local table
    // Seen through the record file's count, which goes from 1 to 2 when the mark is added.
    bool marked;   // D's old id marked archived in the record file
    // The activities expected in order, with plain lines left out; an empty list means the
    // decision must stay silent.
    std::vector<int32_t> log;
  };
  // Take "both modified, different": D turns into an add and the handheld's version joins it, so
  // the local table holds 2 records, the old id is marked and one conflict line with activity 0 is
  // logged. Neither side's edit is lost. When the contents are equal, D just becomes unchanged,
  // the table stays at 1 and nothing is logged.
  const Row rows[] = {
      {"archived, no D", N, true, kNoD, false, false, false, 0, -1, 1, 0, false, {}},
      {"archived, D modified, equal", M, true, M, false, true, false, 0, P, 1, 1, false, {}},
      {"archived, D modified, different", M, true, M, false, false, false, 0, kRecStatusAdd, 0, 2, true, {1}},
      {"archived unchanged, D modified", N, true, M, false, false, false, 0, M, 0, 1, false, {2}},
      {"archived, D unchanged", N, true, N, false, false, false, 0, P, 1, 1, false, {}},
      {"deleted, D archived", X, false, N, true, false, false, 0, P, 1, 1, false, {}},
      {"deleted, D modified", X, false, M, false, false, false, 0, M, 0, 1, false, {2}},
      {"deleted, D unchanged", X, false, N, false, false, false, 0, P, 0, 1, false, {}},
      {"modified, no D", M, false, kNoD, false, false, false, 0, -1, 0, 1, false, {}},
      {"both modified, equal", M, false, M, false, true, false, 0, N, 0, 1, false, {}},
      {"both modified, equal, D archived", M, false, M, true, true, false, 0, X, 1, 1, false, {}},
      {"both modified, different", M, false, M, false, false, false, 0, kRecStatusAdd, 0, 2, true, {0}},
      {"modified, D deleted", M, false, X, false, false, false, 0, N, 0, 1, false, {2}},
      {"modified, D unchanged", M, false, N, false, false, false, 0, N, 0, 1, false, {}},
      {"unchanged, D archived", N, false, N, true, false, false, 0, X, 1, 1, false, {}},
      {"unchanged, D pending", N, false, P, false, false, false, 0, N, 0, 1, false, {}},
      {"slow: no prior makes H modified", N, false, M, false, false, true, 0, kRecStatusAdd, 0, 2, true, {0}},
      {"slow: H equal to its prior", N, false, P, false, false, true, 1, N, 0, 1, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    g_activities.clear();
    TestMonitor monitor(&props_);
    monitor.ObtainLocalTables();
    CPsFile file;
    {
      auto record = std::make_unique<CPsRecord>();
      // The same number as the id of H and D below, so the decision can find this record when it
      // has to mark the old id.
      const int32_t key = 5;
      PsFieldDesc desc;
      desc.id = kFidKey;
      desc.type = kFieldLong;
      desc.length = 4;
      record->AddField(desc, reinterpret_cast<const uint8_t*>(&key));
      file.AddRecord(std::move(record));
      // Rebuilt after the record is added, so a look-up by key finds it.
      file.RebuildIndex();
    }
    Session().recordFile = &file;
    CAddressTable remote;
    CAddressRecord* h = Add(remote, "Handheld", 5, row.h);
    if (row.hArchived) h->SetArchiveBit();
    CAddressRecord* d = nullptr;
    if (row.d != kNoD) {
      // H is named "Handheld" in each row, so this choice of name alone makes the two contents
      // equal or different.
      d = Add(*monitor.m_pLocalTable, row.same ? "Handheld" : "Desktop", 5, row.d);
      if (row.dArchived) d->SetArchiveBit();
    }
    // Equal to H by content. A slow sync cannot rely on the handheld's modified flags and compares
    // with this copy instead: equal means H is unchanged, while no prior copy makes it count as
    // modified, as the last two rows show.
    CAddressRecord prior;
    prior.SetName("Handheld");
    ASSERT_EQ(monitor.DecideRecord(h, d, row.prior ? &prior : nullptr, row.slow), 0);
    if (d) {
      int status = 0;
      d->GetStatus(status);
      EXPECT_EQ(status, row.dAfter);
    }
    EXPECT_EQ(monitor.m_pArchiveTable->GetRecordCount(), row.archived);
    EXPECT_EQ(monitor.m_pLocalTable->GetRecordCount(), row.local);
    EXPECT_EQ(file.GetCount(), row.marked ? 2 : 1);
    // Heading line (plain) first, then the entry's lines, the last with the entry's activity.
    std::vector<int32_t> last;
    for (int32_t a : g_activities)
      if (a != kLogPlain) last.push_back(a);
    EXPECT_EQ(last, row.log);
    // The file is local to this pass of the loop, so the session must let go of it before it is
    // destroyed.
    Session().recordFile = nullptr;
  }
}

// ---- SendRemoteChanges --------------------------------------------------------------------

TEST_F(MonitorTest, SendRemoteChangesWritesNewRecordsAndPurgesDeletes) {
  const std::vector<DWORD> ids = PutHandheld({"Bo", "Cy", "Ed"});
  TestMonitor monitor(&props_);
  monitor.ObtainLocalTables();
  ASSERT_EQ(monitor.ObtainRemoteTables(), 0);
  CBaseTable& local = *monitor.m_pLocalTable;
  Add(local, "Ann", 0, kRecStatusAdd);
  Add(local, "Bob", ids[0], kRecStatusUpdate);
  Add(local, "Cy", ids[1], kRecStatusDelete);
  Add(local, "Dee", 0, kRecStatusPending);
  Add(local, "Ed", ids[2], kRecStatusNone)->SetArchiveBit();
  ASSERT_EQ(monitor.SendRemoteChanges(&local), 0);
  // ObtainRemoteTables left the database open for the pass; it is closed here before HandheldNames
  // opens it again.
  ASSERT_EQ(SyncCloseDB(monitor.DbHandle()), 0);

  ASSERT_EQ(local.GetRecordCount(), 2);
  std::vector<std::string> names;
  for (LONG i = 0; i < local.GetRecordCount(); ++i) {
    DWORD id = 0;
    int status = -1;
    local.GetRecord(i)->GetRecordId(id);
    local.GetRecord(i)->GetStatus(status);
    // Ann started with id 0, so a nonzero id here shows that the id given by the handheld was
    // stored back in the local record. Without it the next sync would not recognize her.
    EXPECT_NE(id, 0u);
    EXPECT_EQ(status, kRecStatusNone);
    names.push_back(Name(*local.GetRecord(i)));
  }
  // Ann was appended first locally but comes after Bob once the pass is done, in the same order as
  // on the handheld.
  EXPECT_EQ(names, (std::vector<std::string>{"Bob", "Ann"}));
  ASSERT_EQ(monitor.m_pArchiveTable->GetRecordCount(), 1);
  EXPECT_EQ(Name(*monitor.m_pArchiveTable->GetRecord(0)), "Ed");
  EXPECT_EQ(HandheldNames(), (std::vector<std::string>{"Bob", "Ann"}));
}

// Each fault breaks a different call of the same job, one delete and one add. The pass must return
// the status it got from the handheld and log the matching activity exactly once.
TEST_F(MonitorTest, AFailingHandheldCallStopsThePass) {
  struct Case {
    const char* fault;
    LONG status;
    int32_t activity;
    int purged;  // the handheld's deleted record is gone (1) or still there (0)
  };
  // In the write case Old is still removed from the handheld although New could not be stored. The
  // -1 in the purge case skips the check of what remains there.
  const Case cases[] = {
      {"Write=1,0x4002\r\n", 0x4002, 9, 1},
      {"Delete=1,0x2004\r\n", 0x2004, 12, 0},  // a communication error ends the handheld work
      {"Purge=1,0x4002\r\n", 0x4002, 10, -1},  // the handheld itself may drop it later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    g_activities.clear();
    const std::vector<DWORD> ids = PutHandheld({"Old"});
    SetFaults(c.fault);
    TestMonitor monitor(&props_);
    monitor.ObtainLocalTables();
    ASSERT_EQ(monitor.ObtainRemoteTables(), 0);
    CBaseTable& local = *monitor.m_pLocalTable;
    Add(local, "Old", ids[0], kRecStatusDelete);
    CAddressRecord* added = Add(local, "New", 0, kRecStatusAdd);
    EXPECT_EQ(monitor.SendRemoteChanges(&local), c.status);
    EXPECT_EQ(std::count(g_activities.begin(), g_activities.end(), c.activity), 1);
    if (c.activity == 9) {
      int status = 0;
      added->GetStatus(status);
      EXPECT_EQ(status, kRecStatusAdd);  // restored for the next HotSync
    }
    SyncCloseDB(monitor.DbHandle());
    // The faulty connection is dropped and a fault-free one opened, so that the names read next
    // show what is really on the handheld.
    handheld::SyncHostDisconnect(true);
    SetFaults("");
    const std::vector<std::string> names = HandheldNames();
    if (c.purged >= 0) {
      // Old counts as still there under its own name and also as "-", since a record marked
      // deleted but not purged still takes up a place. The sum must be zero exactly when the case
      // expects a purge.
      EXPECT_EQ(
          std::count(names.begin(), names.end(), "Old") + std::count(names.begin(), names.end(), "-") == 0,
          c.purged == 1);
    }
    // Start over for the next case.
    BYTE db = 0;
    // The simulated handheld keeps its records between cases, so a leftover Old would spoil the
    // counts of the next one.
    ASSERT_EQ(SyncOpenDB("AddressDB", 0, &db, 0xE0), 0);
    SyncDeleteAllRecords(db);
    SyncCloseDB(db);
  }
}

// The tolerable statuses are two neighbouring values, and 16405 checks the upper edge. The value
// -1 has all its bits set, so a test for single bits alone would take it for a communication
// error; it must be refused.
TEST_F(MonitorTest, TolerableStatusesAndCommunicationErrors) {
  EXPECT_TRUE(CKrBaseMonitor::IsTolerableSyncError(16403));
  EXPECT_TRUE(CKrBaseMonitor::IsTolerableSyncError(16404));
  EXPECT_FALSE(CKrBaseMonitor::IsTolerableSyncError(16405));
  EXPECT_TRUE(CKrBaseMonitor::IsCommsError(0x10002402));
  EXPECT_FALSE(CKrBaseMonitor::IsCommsError(-1));
  EXPECT_FALSE(CKrBaseMonitor::IsCommsError(0x4002));
}

// ---- archive by category ------------------------------------------------------------------

TEST_F(MonitorTest, ArchivedRecordsAreFiledByCategory) {
  TestMonitor monitor(&props_);
  monitor.ObtainLocalTables();
  // Set by hand because no categories step runs here; filing needs it to turn a record's category
  // index into a file name.
  monitor.m_LocCategory = std::make_unique<CCategoryMgr>();
  monitor.m_LocCategory->Add(CCategory(3, 3, "Work"));
  // An earlier archive of Unfiled with a deleted record, which is purged.
  CAddressTable earlier;
  Add(earlier, "Gone", 0, kRecStatusDelete);
  Add(earlier, "Kept", 0, kRecStatusNone);
  // Written to the path the monitor will use for Unfiled, so that it has to add to an existing
  // archive instead of starting a new one.
  ASSERT_EQ(earlier.SaveTo("C:\\Palm\\Jo\\Unfiled.ABA"), 0);

  CBaseTable& archive = *monitor.m_pArchiveTable;
  Add(archive, "Work one", 1, kRecStatusNone)->SetCategoryId(3);
  Add(archive, "Plain", 2, kRecStatusNone);
  Add(archive, "Work two", 3, kRecStatusNone)->SetCategoryId(3);
  Add(archive, "Unknown index", 4, kRecStatusNone)->SetCategoryId(9);  // no such category: its index's name
  ASSERT_EQ(monitor.ArchiveByCategory(), 0);

  auto names = [&](const char* path) {
    CAddressTable t;
    EXPECT_EQ(t.OpenFrom(path, 0), 0) << path;
    std::vector<std::string> out;
    for (LONG i = 0; i < t.GetRecordCount(); ++i) {
      // Preset to -1 so that a call that sets nothing cannot pass the check. Archived records must
      // carry category 0, since the file they are in already tells the category.
      int category = -1;
      t.GetRecord(i)->GetCategoryId(category);
      EXPECT_EQ(category, 0);
      out.push_back(Name(*t.GetRecord(i)));
    }
    return out;
  };
  EXPECT_EQ(names("C:\\Palm\\Jo\\Work.ABA"), (std::vector<std::string>{"Work one", "Work two"}));
  // Kept comes first because new records go behind those of the earlier archive, in the order of
  // the archive table. Gone has been purged, and the record with the unknown index 9 ends up here
  // too.
  EXPECT_EQ(names("C:\\Palm\\Jo\\Unfiled.ABA"), (std::vector<std::string>{"Kept", "Plain", "Unknown index"}));
}

// ---- converter helpers -------------------------------------------------------------------

TEST(ConverterTest, StripCarriageReturnsReturnsTheLengthAfterTheTerminator) {
  struct Case {
    const char* text;
    LONG result;
    const char* out;
  };
  // The result counts the terminator: "a\r\nb" becomes the three characters "a\nb" and returns 4.
  // A lone carriage return turns into a line feed, so "a\rb\r" keeps its length and returns 5. The
  // byte 0x90 has no character in code page 1252 and becomes a question mark.
  for (const Case& c : {Case{"abc", 4, "abc"}, Case{"a\r\nb", 4, "a\nb"}, Case{"", 1, ""},
                        Case{"a\rb\r", 5, "a\nb\n"}, Case{"x\x90y", 4, "x?y"}}) {
    char out[16];
    EXPECT_EQ(CKrRecordConverter::StripCarriageReturns(out, c.text, LONG(std::strlen(c.text))), c.result);
    EXPECT_STREQ(out, c.out);
  }
}

TEST(ConverterTest, AddCarriageReturnsGrowsPastTheWorkBuffer) {
  CKrRecordConverter converter;
  // Each line feed gains a carriage return, so 4096 characters become 8192, enough to force the
  // work buffer to grow.
  const std::string lineFeeds(4096, '\n');
  ASSERT_EQ(converter.AddCarriageReturns(lineFeeds.c_str()), 0);
  // Copied into a string because the next conversion reuses the converter's work text.
  const std::string out = converter.WorkText();
  EXPECT_EQ(out.size(), 8192u);
  EXPECT_EQ(out.substr(0, 4), "\r\n\r\n");
  // A line feed that already has its carriage return must not get a second one, or text would grow
  // with each round trip.
  ASSERT_EQ(converter.AddCarriageReturns("a\r\nb\nc"), 0);
  EXPECT_STREQ(converter.WorkText(), "a\r\nb\r\nc");
}

TEST(ConverterTest, CategoryBlockRoundTripAndAShortBlock) {
  CCategoryMgr categories;
  categories.Add(CCategory(0, 0, "Unfiled"));
  categories.Add(CCategory(17, 1, "Business"));
  // Exactly 15 characters, the longest name that fits a 16-byte slot with its terminator.
  categories.Add(CCategory(18, 15, "Fifteen chars!!"));
  categories.SetLastUniqueID(18);
  std::vector<BYTE> block;
  CKrRecordConverter::PackCategoryBlock(categories, block);
  // The first two bytes are the renamed flags with the high byte first, so bit 1 of the second
  // byte belongs to index 1. Unpacking must turn it into that category's dirty mark and leave
  // index 15 unmarked.
  block[1] = 0x02;  // the handheld renamed category 1
  CCategoryMgr back;
  size_t used = 0;
  ASSERT_EQ(CKrRecordConverter::UnpackCategoryBlock(block.data(), block.size(), back, &used), 0);
  EXPECT_EQ(used, block.size());
  ASSERT_EQ(back.GetCount(), 3);
  EXPECT_EQ(back.FindIndex(1)->GetName(), "Business");
  EXPECT_EQ(back.FindIndex(1)->GetID(), 17);
  EXPECT_TRUE(back.FindIndex(1)->GetNameDirty());
  EXPECT_FALSE(back.FindIndex(15)->GetNameDirty());
  EXPECT_EQ(back.FindIndex(15)->GetName(), "Fifteen chars!!");
  EXPECT_EQ(back.GetLastUniqueID(), 18);

  // Repeated ids: the first holder keeps each id; a repeat takes the next id no category holds,
  // not one a later category brings (index 4's 3), and the converter names it.
  std::vector<BYTE> repeats(block.size(), 0);
  const char* names[] = {"Unfiled", "Business", "Personal", "Ideas", "Work", "Trips"};
  // Index 3 repeats id 0 and index 5 repeats id 1. Ids 1, 2 and 3 are held by other categories, so
  // Ideas gets 4 and Trips gets 5, while Work keeps its 3.
  const BYTE ids[] = {0, 1, 2, 0, 3, 1};
  for (size_t i = 0; i < 6; ++i) {
    // Names start after the two flag bytes, 16 bytes apart, and the ids follow the 16 names at
    // offset 258. The buffer began as zeros, so the names are terminated and the ten unused slots
    // stay empty, which is why 6 categories come back.
    std::memcpy(&repeats[2 + i * 16], names[i], std::strlen(names[i]));
    repeats[2 + 16 * 16 + i] = ids[i];
  }
  repeats[2 + 16 * 16 + 16] = 3;  // the last id handed out
  CKrRecordConverter converter;
  SyncDbInfoBlock info;
  info.buffer = repeats.data();
  info.bytesRead = WORD(repeats.size());
  ASSERT_EQ(converter.ConvertFromAppInfo(info, back), 0);
  ASSERT_EQ(back.GetCount(), 6);
  const LONG want[] = {0, 1, 2, 4, 3, 5};
  for (LONG i = 0; i < 6; ++i) {
    EXPECT_EQ(back.FindIndex(i)->GetName(), names[i]);
    EXPECT_EQ(back.FindIndex(i)->GetID(), want[i]) << i;
  }
  EXPECT_EQ(converter.RenumberedCategories(), (std::vector<std::string>{"Ideas", "Trips"}));

  info.buffer = block.data();
  // One byte short of a complete block must be refused as a handheld error, and so must a block
  // without a buffer.
  info.bytesRead = WORD(block.size() - 1);
  EXPECT_EQ(converter.ConvertFromAppInfo(info, back), kMonErrFromHandheld);
  info.buffer = nullptr;
  EXPECT_EQ(converter.ConvertFromAppInfo(info, back), kMonErrFromHandheld);
  EXPECT_EQ(CKrRecordConverter::SwapWord(0x1234), 0x3412);
  EXPECT_EQ(CKrRecordConverter::SwapLong(0x12345678u), 0x78563412u);
  RawRecordBuffer raw;
  ASSERT_EQ(CKrRecordConverter::AllocateRawRecord(raw, 4106), 0);
  EXPECT_EQ(raw.size, 4106);
  // The last byte must be zero, so a record that is filled only partly does not carry leftover
  // memory to the handheld.
  EXPECT_EQ(raw.data[4105], 0);
}

}  // namespace
}  // namespace qm::testing

namespace qm::testing {
namespace {

// Look-ups by id inside a pass keep up with the table: appended records, a sort, a purge and an id
// a record took afterwards.
TEST(RecordIdIndexTest, LookUpsFollowTheTable) {
  CToDoTable table;
  auto add = [&](DWORD id) {
    CBaseRecord* r = nullptr;
    table.AppendBlankRecord(&r);
    r->SetRecordId(id);
    return r;
  };
  // The index lives as long as this object; the look-ups below run inside one such pass.
  RecordIdIndexScope scope;
  CBaseRecord* one = add(1);
  EXPECT_EQ(FindRecordById(&table, 1), one);
  // A miss must not be remembered: id 2 is appended right after this and has to be found.
  EXPECT_EQ(FindRecordById(&table, 2), nullptr);
  CBaseRecord* two = add(2);
  CBaseRecord* three = add(3);
  EXPECT_EQ(FindRecordById(&table, 2), two);
  EXPECT_EQ(FindRecordById(&table, 3), three);
  one->SetStatus(kRecStatusDelete);
  table.PurgeDeletedRecords();
  add(4);  // a purge and an append: the generation moved by two, the count by none
  EXPECT_EQ(FindRecordById(&table, 1), nullptr);
  EXPECT_EQ(FindRecordById(&table, 3), three);
  CBaseRecord* fresh = add(0);
  EXPECT_EQ(FindRecordById(&table, 9), nullptr);
  fresh->SetRecordId(9);
  // Giving an id to a record already in the table changes neither its count nor its order, so the
  // index has to be told. The look-up of 9 just before made sure that the index was built without
  // it.
  IndexRecordId(&table, fresh);
  EXPECT_EQ(FindRecordById(&table, 9), fresh);
  // No notice is given when an id is taken away, so the look-up has to check the id the record has
  // now and not trust what it indexed.
  two->SetRecordId(0);
  EXPECT_EQ(FindRecordById(&table, 2), nullptr);
}

// Pairing by content finds, in and out of a pass alike, the first record in table order without
// id whose key matches and that the conduit's test accepts; a record that took an id is no
// candidate any more, and one appended later is.
TEST(RecordIdIndexTest, PairingByContentFollowsTheTable) {
  auto keyOf = [](const CBaseRecord& r) {
    std::string body;
    static_cast<const CMemoRecord&>(r).GetMemo(body);
    return body;
  };
  for (bool inPass : {false, true}) {
    SCOPED_TRACE(inPass ? "in a pass" : "outside one");
    // Outside a pass the pointer stays null, so the same checks run without an index and both ways
    // must give the same answers.
    std::unique_ptr<RecordIdIndexScope> scope(inPass ? new RecordIdIndexScope : nullptr);
    CMemoTable table;
    auto add = [&](const std::string& body, DWORD id, int category = 0) {
      CBaseRecord* r = nullptr;
      table.AppendBlankRecord(&r);
      static_cast<CMemoRecord*>(r)->SetMemo(body);
      r->SetRecordId(id);
      r->SetCategoryId(category);
      return r;
    };
    const auto any = [](const CBaseRecord&) { return true; };
    const auto filed = [](const CBaseRecord& r) { return RecordCategoryOf(r) == 1; };
    // Has the right content but already an id, so it must be passed over although it comes first
    // in the table.
    add("twin", 5);
    CBaseRecord* first = add("twin", 0);
    CBaseRecord* second = add("twin", 0, 1);
    EXPECT_EQ(FindNewRecordByContent(&table, "twin", keyOf, any), first);
    // The first twin has category 0 and fails the test, so the search must go on to the next match
    // instead of giving up.
    EXPECT_EQ(FindNewRecordByContent(&table, "twin", keyOf, filed), second);
    EXPECT_EQ(FindNewRecordByContent(&table, "other", keyOf, any), nullptr);
    // The id is set without a call to IndexRecordId, so the search has to look at the record's
    // present id before offering it.
    first->SetRecordId(6);
    EXPECT_EQ(FindNewRecordByContent(&table, "twin", keyOf, any), second);
    second->SetRecordId(7);
    EXPECT_EQ(FindNewRecordByContent(&table, "twin", keyOf, any), nullptr);
    CBaseRecord* later = add("twin", 0);
    EXPECT_EQ(FindNewRecordByContent(&table, "twin", keyOf, any), later);
  }
}

}  // namespace
}  // namespace qm::testing
