// The engine's units on their own: the keep-alive check on the virtual clock with device.ini
// faults, the store attach against the recording fake (sync-type array, folder map, permissions,
// mapped-folder check, release), the file history on the machine's files, and the conversion of
// a sync choice into HotSync sync types.
#include <gtest/gtest.h>

#include "conduit/engine/compare_rules.h"
#include "conduit/engine/custom_config.h"
#include "conduit/engine/file_history.h"
#include "conduit/engine/keep_alive_thread.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/progress_state.h"
#include "conduit/engine/resolver_start.h"
#include "conduit/engine/store_attach.h"
#include "conduit/engine/testdata/engine_fixture.h"
#include "foundation/hotsync_log.h"
#include "platform/handheld/sync_host.h"
#include "platform/hotsync/hotsync_manager.h"

namespace qm::testing {
namespace {

// Runs the engine's units against an emulated handheld, a fake store module and the test machine's
// files, registry and clock. It judges them by what they return and leave behind: host call
// counts, trace text, HotSync log lines and journal entries. Faults and answers are set before the
// unit is called, since the unit reads them while it runs. ThreadsTest and AttachTest build on
// this fixture, so they share its open trace file and its teardown. A trace is read through
// TraceText, which closes it, so that call belongs after the work whose lines are wanted.
class UnitsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Level and file are set before the test body, so the lines that the tests later count or
    // search for are written from the first call on.
    SetTraceLevel(5);
    OpenTraceFile("C:\\qm\\trace.txt", "Units");
  }
  // The keep-alive thread is stopped before the handheld is disconnected, as it could otherwise
  // ping a connection that is going away. Tests without a thread pass through here too;
  // EndProgressWait then returns 0 and does nothing.
  void TearDown() override {
    EndProgressWait();
    handheld::SyncHostDisconnect(false);
    EngineTest::TearDown();
  }
  // Every ping of the connected handheld answers `status` for `count` calls (-1: all).
  void FailPings(int32_t count, int32_t status) {
    std::string folder = handheld::HandheldFolder("hh");
    handheld::DeviceSettings settings;
    // A failed ASSERT leaves this helper, not the test that called it, so the test goes on and
    // reports later failures as well.
    ASSERT_TRUE(handheld::LoadDeviceSettings(folder, &settings));
    settings.faults["Ping"] = {count, status};
    ASSERT_TRUE(handheld::SaveDeviceSettings(folder, settings));
    // The connect follows the save so that the session starts with the new faults. The keep-alive
    // test comes here with a connection already open, and the second connect has to succeed too.
    ASSERT_EQ(handheld::SyncHostConnect(""), 0);
  }
  // The search resumes one character after each hit, so overlapping hits count: "aa" is found
  // twice in "aaa". The text sought must not be empty, as it would match at every position.
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Closing first puts the last lines on disk before the file is read. Lines traced after this
  // call are not in the returned text.
  std::string TraceText() {
    CloseTraceFile(0);
    return FileText("C:\\qm\\trace.txt");
  }
};

// The host's call counter is the measure here: a check that only yields adds one call, and one
// that also pings adds two.
TEST_F(UnitsTest, KeepAliveCheckFollowsItsTimingAndRetryRules) {
  ASSERT_EQ(handheld::SyncHostConnect(""), 0);
  // Ten seconds of virtual time make the first timed check due for a ping; the three seconds added
  // below are too few for the next.
  AdvanceClock(10000);
  int64_t before = handheld::SyncHostCallCount();
  EXPECT_EQ(CheckHandheldCommTimed(true, "T", 1), 0);
  AdvanceClock(3000);
  EXPECT_EQ(CheckHandheldCommTimed(true, "T", 2), 0);
  EXPECT_EQ(handheld::SyncHostCallCount() - before, 3)
      << "yield, ping, yield: the second timed check pings nothing";
  // An untimed check ignores the time since the last ping and adds a yield and a ping, which takes
  // the count from 3 to 5.
  EXPECT_EQ(CheckHandheldCommTimed(false, "T", 3), 0);
  EXPECT_EQ(handheld::SyncHostCallCount() - before, 5) << "an untimed check always pings";

  // Two pings fail and the next one succeeds, so the trace holds two retry lines and no error
  // stays latched.
  FailPings(2, handheld::kDefaultCommError);
  EXPECT_EQ(CheckHandheldCommTimed(false, "T", 4), 0) << "the handheld answers on the third retry";
  EXPECT_EQ(GetLatchedCommError(), 0);
  EXPECT_EQ(Count(TraceText(), "Retrying 0x10002402"), 2u);
}

// Walks through the latch: the first check uses up its retries and returns the error, the second
// returns the latched error, and the third returns 0. The call counter is read after the first
// check, which proves that the other two stay off the line.
TEST_F(UnitsTest, HandheldThatNeverAnswersIsReportedOnceThenLeftAlone) {
  FailPings(-1, handheld::kDefaultCommError);
  EXPECT_EQ(CheckHandheldCommTimed(false, "Caller", 7), int32_t(handheld::kDefaultCommError));
  int64_t calls = handheld::SyncHostCallCount();
  EXPECT_EQ(CheckHandheldCommTimed(false, "Caller", 8), int32_t(handheld::kDefaultCommError)) << "latched";
  EXPECT_EQ(CheckHandheldCommTimed(false, "Caller", 9), 0) << "then silence";
  EXPECT_EQ(handheld::SyncHostCallCount(), calls) << "no call into the sync library";
  std::string trace = TraceText();
  // Ten retry lines but a single error report: giving up is logged once, not once per later check.
  EXPECT_EQ(Count(trace, "Retrying 0x10002402"), 10u) << trace;
  EXPECT_EQ(Count(trace, "Palm Communications Error 0x10002402"), 1u);
  EXPECT_EQ(Count(trace, "reported in C File: Caller"), 1u) << trace;

  ResetSessionState();  // the next HotSync
  // A count of 0 replaces the endless fault, so the handheld answers again. The latch was reset
  // just before, otherwise the check would not ping at all.
  FailPings(0, 0);
  EXPECT_EQ(CheckHandheldCommTimed(false, "Caller", 10), 0) << "a new HotSync pings again";
}

// The tests of the engine's threads (also run under ThreadSanitizer).
class ThreadsTest : public UnitsTest {};

TEST_F(ThreadsTest, KeepAliveThreadPingsWhileTheCallerSleepsAndStopsCleanly) {
  CConduitProfile profile;
  EXPECT_EQ(EndProgressWait(), 0) << "no thread, nothing written";
  ASSERT_EQ(handheld::SyncHostConnect(""), 0);
  ASSERT_EQ(StartProgressWait(profile), 0);
  EXPECT_EQ(StartProgressWait(profile), 0) << "one thread";
  // The count is taken after the start, as the thread may already have pinged; the loop waits for
  // two pings beyond it.
  int64_t before = Engine().keepAlive.pingCount;
  // The caller sleeps on the virtual clock; a short real wait lets the thread run (bounded).
  for (int i = 0; i < 3000 && Engine().keepAlive.pingCount < before + 2; ++i) {
    // Each pass moves the virtual clock by a second, which makes pings fall due, while the wait
    // below gives the thread up to 5 ms of real time. With 3000 passes the loop ends after about
    // 15 seconds at the latest.
    Sleep(1000);
    WaitForSingleObject(Engine().keepAlive.thread, 5);
  }
  // The thread may get in more pings before the count is read again, so the test asks for at least
  // two and not for an exact number.
  EXPECT_GE(Engine().keepAlive.pingCount, before + 2);
  EXPECT_EQ(EndProgressWait(), 0);
  EXPECT_FALSE(IsKeepAliveThreadRunning());
}

// Puts both threads on the shared session state at once: this one checks the line, sets progress
// text and writes trace lines while the keep-alive thread runs. Even passes make a timed check and
// odd ones an untimed check, 1000 of each.
TEST_F(ThreadsTest, ConduitThreadChecksAndWritesLinesBesideTheKeepAliveThread) {
  CConduitProfile profile;
  ASSERT_EQ(handheld::SyncHostConnect(""), 0);
  ProgressDialogAttach(&profile);
  ASSERT_EQ(StartProgressWait(profile), 0);
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(CheckHandheldCommTimed(i % 2 == 0, "Loop", i), 0);
    SetProgressStepText(&profile, "Step " + std::to_string(i));
    TracePrintf(3, "Record %d", i);
    Sleep(100);
    // Passes 0, 50, 100 and so on give the other thread real time, 40 short waits in all; waiting
    // in each pass would slow the test without adding a case.
    if (i % 50 == 0) WaitForSingleObject(Engine().keepAlive.thread, 1);
  }
  EXPECT_EQ(EndProgressWait(), 0);
  // The text of the last pass, i = 1999, must survive the end of the thread: stopping the wait
  // does not clear the lines.
  EXPECT_EQ(GetProgressLine(kLineStep), "Step 1999");
  CloseProgressDialog(&profile);
}

TEST_F(ThreadsTest, ProgressDialogShowsTheLinesOnItsOwnThreadAndStopsOnTheClock) {
  CConduitProfile owner;
  // The return value tells whether the owner is bound, not whether a dialog was stopped: 0 before
  // the attach, 1 after it even with nothing open, and 0 again once CloseProgressDialog has
  // unbound it.
  EXPECT_EQ(StopProgressDialog(&owner), 0) << "not bound";
  ProgressDialogAttach(&owner);
  EXPECT_EQ(StopProgressDialog(&owner), 1) << "never opened: nothing to wait for";
  // The HotSync window has to exist first, because the dialog does not open without it. It is put
  // in front so that the later check can show that the new dialog did not take its place.
  HWND hotSync = hotsync::OpenProgressWindow();
  ASSERT_NE(hotSync, nullptr);
  SetForegroundWindow(hotSync);
  // Both lines are set before the dialog exists, to show that it starts with the current texts and
  // not just with later changes.
  SetProgressStepText(&owner, "Initializing User: Jo");
  SetProgressVersion(&owner, "2.507 (172)");

  ASSERT_TRUE(OpenProgressDialog(&owner, QM_THIS_MODULE()));
  EXPECT_TRUE(OpenProgressDialog(&owner, nullptr)) << "opening twice starts one thread";
  EXPECT_TRUE(IsProgressDialogOpen());
  HWND window = ui::FindDialog(kProgressDialogId, {}, 10000);  // up once its set-up has returned
  ASSERT_NE(window, nullptr);
  ui::Driver dialog(window);
  EXPECT_EQ(dialog.Caption(), "Quillmere\xAE Progress");
  EXPECT_EQ(dialog.Text(1003), "Initializing User: Jo") << "the lines are copied when the dialog comes up";
  EXPECT_EQ(dialog.Text(1002), "2.507 (172)");
  EXPECT_EQ(GetForegroundWindow(), hotSync) << "the HotSync window keeps the front";
  dialog.Close();
  EXPECT_TRUE(dialog.IsOpen()) << "the user cannot close it";

  // Later lines reach the controls on the dialog's timer. An update that meets the busy flag is
  // dropped by design, so the text is set again until the timer has copied it (bounded: up to 15 s
  // of host time for the dialog's thread to be scheduled on a loaded machine).
  for (int i = 0; i < 300 && dialog.Text(1001) != "Contact 12"; ++i) {
    SetProgressDetailText(&owner, "Contact 12\r\nSmith");
    Sleep(100);
    WaitForSingleObject(Progress().thread, 50);
  }
  // Only the first line of the detail reaches the control; "Smith", after the line break, is cut
  // off.
  EXPECT_EQ(dialog.Text(1001), "Contact 12");

  EXPECT_EQ(StopProgressDialog(&owner), 1);
  EXPECT_FALSE(IsProgressDialogOpen());
  EXPECT_FALSE(dialog.IsOpen());
  EXPECT_EQ(StopProgressDialog(&owner), 1) << "a second stop finds no thread";
  CloseProgressDialog(&owner);
  EXPECT_EQ(StopProgressDialog(&owner), 0) << "unbound";
  DestroyWindow(hotSync);

  // The journal confirms what the handles suggested: in spite of two open calls and several stops
  // there was one dialog, and its closing entry still holds the last detail text.
  int opened = 0, closed = 0;
  for (const JournalEntry& e : ReadJournal()) {
    // The journal also records other events, so entries without the id of the progress dialog are
    // passed over before any are counted.
    if (e.Get("id") != "204") continue;
    if (e.kind == "dialog-open") ++opened;
    if (e.kind != "dialog-close") continue;
    ++closed;
    EXPECT_EQ(e.Get("result"), "0");
    EXPECT_EQ(e.Get("1001"), "Contact 12");
  }
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(closed, 1);
}

// The rows show which input decides. Rights 0x01 give 15 for types 0 and 2 but 1 for type 1, so
// the rights matter for type 1. With rights 0x1B, allowing deletes turns 0x20003 into 0x60003,
// which adds the bit 0x40000.
TEST_F(UnitsTest, ConduitPermissionsFromFolderTypeAndRights) {
  struct Case {
    uint32_t type, rights;
    bool deletes;
    uint32_t expected;
  } const cases[] = {
      {1, 0x1B, true, 0x60003}, {1, 0x1B, false, 0x20003}, {2, 0x01, false, 15}, {0, 0x01, false, 15},
      {1, 0x7B, true, 15},      {1, 0x00, true, 0},        {1, 0x01, true, 1},   {1, 0x61, true, 13},
  };
  for (const Case& c : cases) {
    // The message prints the rights in decimal, so a failure in a row with 0x1B is reported as 27.
    SCOPED_TRACE(::testing::Message() << c.type << " " << c.rights << " " << c.deletes);
    EXPECT_EQ(ConduitPermissions(c.type, c.rights, c.deletes), c.expected);
  }
}

// The log writer is a plain function pointer and cannot carry state, so the lines go to a global.
// Each test that reads them has to clear them first.
std::vector<std::string> g_logLines;
// Puts the activity number before the text, so one string comparison covers both: an expected line
// reads "22 Contacts".
LONG CaptureLog(const char* text, LONG activity, BYTE) {
  g_logLines.push_back(std::to_string(activity) + " " + text);
  return 0;
}

// Fixture for the store attach. It holds its own load of the fake module, which keeps the fake's
// exports reachable while the engine loads and releases the same file. Tests that check unloading
// give this load up first.
class AttachTest : public UnitsTest {
 protected:
  // Both conduits are configured and saved before LoadUser reads them back; a later change to the
  // file would not be in user_. The hooks then point at members of this fixture, which have to
  // stay alive until the release in TearDown.
  void SetUp() override {
    UnitsTest::SetUp();
    ConfigureAddressBook([](CPsCtrl&) {});
    ConfigureToDo();
    user_ = LoadUser();
    // This is the file the attach loads too. LoadLibrary returns the same module for a file that
    // is already loaded, so what a test sets through fake_ is what the engine sees.
    fake_ = LoadLibrary("C:\\Quill\\Vantry.SAM");
    ASSERT_NE(fake_, nullptr);
    hooks_.ctrl = user_->GetCtrl(2);
    hooks_.userCtrl = user_.get();
    hooks_.dataType = 2;
    hooks_.folderMap = &map_;
    hooks_.storeUserName = &userName_;
    hooks_.storeUserId = &userId_;
  }
  // The release with -1 unloads the module even where a test set the release value to 0. The
  // handle is then compared before it is freed, because a test or the release may already have
  // ended that load.
  void TearDown() override {
    ReleaseOutlookSAM(hooks_, -1);
    if (fake_ && GetModuleHandle("Vantry.SAM") == fake_) FreeLibrary(fake_);
    UnitsTest::TearDown();
  }
  // Gives conduit 4 an Outlook store as well, so that an attach for conduit 2 has a second conduit
  // to report to the root.
  void ConfigureToDo() {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    CPsCtrl& c = *user.GetCtrl(4);
    CPsDataStore* store = c.GetDataStore(0);
    store->m_name = "Tasks";
    store->m_ref = "C:\\Data\\tasks.txt";
    c.m_storesCode = kStoreOutlook;
    ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
  }
  // GetProcAddress returns an untyped address, so the compiler cannot check this cast. It has to
  // match the export's signature, as do the other casts to the fake's functions.
  std::string Journal() {
    return reinterpret_cast<const char* (*)()>(GetProcAddress(fake_, "FakeSamJournal"))();
  }
  // Sets what the fake root reports for one folder. The order changes on the way: the export takes
  // a fixed folder path as its fourth argument, before the answer.
  void Folder(const char* ref, uint32_t rights, int32_t type, int32_t answer) {
    reinterpret_cast<void (*)(const char*, uint32_t, int32_t, const char*, int32_t)>(
        GetProcAddress(fake_, "FakeSamRootFolder"))(ref, rights, type, "\\Public\\Folder", answer);
  }

  HMODULE fake_ = nullptr;
  std::unique_ptr<CPsUserCtrl> user_;
  AttachHooks hooks_;
  // Filled by the attach through hooks_.folderMap and emptied by the release; the key is the store
  // reference, not the folder name.
  CPsFolderTable map_;
  std::string userName_, userId_;
};

TEST_F(AttachTest, RootReceivesEveryConduitOnTheStoreAndTheFolderMapIsKeyedByReference) {
  ASSERT_EQ(LoadOutlookSAM(hooks_), 0);
  // The root receives types 2 and 4, the two conduits set up by the fixture, with 0 in the unused
  // places. The number after the list is the type that attaches, here 2.
  EXPECT_NE(Journal().find("OLGETROOT 20,2,0,4,0 2;"), std::string::npos) << Journal();
  ASSERT_EQ(map_.count(kStoreFile), 1u);
  EXPECT_EQ(map_[kStoreFile].m_access, 15u);
  EXPECT_EQ(userName_, "Store User");
  std::string trace = TraceText();
  EXPECT_NE(trace.find("FolderMap:"), std::string::npos);
  EXPECT_NE(trace.find("Folder [0]: Contacts"), std::string::npos) << trace;
  // Type 0 gets full conduit rights, 0xf, as in the permissions table above.
  EXPECT_NE(trace.find("Type 0, OutlPerms 0x0000007b, CondPerms 0x0000000f"), std::string::npos) << trace;
  EXPECT_EQ(CheckMappedFolders(hooks_), 0);
  EXPECT_EQ(ReleaseOutlookSAM(hooks_, 0), 0);
  EXPECT_TRUE(map_.empty());
}

TEST_F(AttachTest, FolderTheRootCannotReportSetsTheErrorFlagAndNothingIsUsable) {
  Folder(kStoreFile, 0, 0, 0);
  // The attach itself succeeds with a folder that was not reported. The problem sits in the map
  // entry and turns into a status when CheckMappedFolders runs, so callers need both steps.
  ASSERT_EQ(LoadOutlookSAM(hooks_), 0);
  EXPECT_EQ(map_[kStoreFile].m_notReported, 1u);
  EXPECT_EQ(CheckMappedFolders(hooks_), kNoFoldersAvailable);
}

TEST_F(AttachTest, FolderWithoutRightsDisablesTheSecondStoreAndAsksForALongUnload) {
  // Type 1 with no rights at all comes out as conduit permission 0, which leaves no usable folder.
  Folder(kStoreFile, 0x0, 1, 1);
  ASSERT_EQ(LoadOutlookSAM(hooks_), 0);
  EXPECT_EQ(CheckMappedFolders(hooks_), kNoFoldersAvailable);
  CPsCtrl& c = *hooks_.ctrl;
  EXPECT_EQ(c.m_longUnload, 1);
  // The mask asks for bits 0 and 3 together and leaves the other flags open.
  EXPECT_EQ(c.m_oneTimeFlags & 0x9, 0x9);
  EXPECT_EQ(c.GetStoreEnabled(1), 0);
}

TEST_F(AttachTest, ReleaseValueDecidesWhetherTheModuleStaysLoaded) {
  // While the fixture keeps its load, GetModuleHandle would find the module whatever the release
  // did, and the checks below would prove nothing.
  FreeLibrary(fake_);  // the attach's own load is the only one
  fake_ = nullptr;
  ASSERT_EQ(LoadOutlookSAM(hooks_), 0);
  ASSERT_NE(GetModuleHandle("Vantry.SAM"), nullptr);
  EXPECT_EQ(ReleaseOutlookSAM(hooks_, 0), 0);
  EXPECT_EQ(GetModuleHandle("Vantry.SAM"), nullptr) << "release value 1: freed";

  ASSERT_EQ(LoadOutlookSAM(hooks_), 0);
  Engine().kept.desktopStore.releaseValue = 0;
  EXPECT_EQ(ReleaseOutlookSAM(hooks_, 0), 0);
  EXPECT_NE(GetModuleHandle("Vantry.SAM"), nullptr) << "release value 0: kept";
  // The release value is still 0 here, so it is the -1 of a failed session that unloads the
  // module.
  EXPECT_EQ(ReleaseOutlookSAM(hooks_, -1), 0);
  EXPECT_EQ(GetModuleHandle("Vantry.SAM"), nullptr) << "a failed session releases it anyway";
}

TEST_F(AttachTest, RootStatusesAreLoggedWithTheirLines) {
  struct Case {
    int32_t status;
    std::vector<std::string> lines;  // after the banner
  } const cases[] = {
      {541,
       {"22 The Quillmere module C:\\Quill\\Vantry.SAM is missing. (541)", "22 Reinstall Quillmere\xAE."}},
      {545,
       {"22 The System module C:\\Quill\\Vantry.SAM is invalid. \r\nIt's the NetScape version. (545)",
        "22 Reinstall the mail system of Outlook."}},
      {547, {"22 The System module C:\\Quill\\Vantry.SAM is in conflict with another program. (547)"}},
      {-1, {"22 The desktop store could not be opened. (-1)"}},
  };
  auto status = reinterpret_cast<void (*)(int32_t, int32_t)>(GetProcAddress(fake_, "FakeSamRootStatus"));
  SetHotSyncLogWriter(CaptureLog);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ResetHotSyncLog();
    g_logLines.clear();
    status(c.status, 1);
    EXPECT_EQ(LoadOutlookSAM(hooks_), Status(c.status));
    // The size is checked first because the iterators below would run past the end of a shorter
    // log; the extra one is the banner.
    ASSERT_GE(g_logLines.size(), c.lines.size() + 1);
    EXPECT_EQ(std::vector<std::string>(g_logLines.begin() + 1, g_logLines.begin() + 1 + long(c.lines.size())),
              c.lines);
    EXPECT_TRUE(map_.empty());
    ReleaseOutlookSAM(hooks_, -1);
    fake_ = LoadLibrary("C:\\Quill\\Vantry.SAM");
    // An address from GetProcAddress holds only as long as its module stays loaded, so it is
    // fetched again after the release and the new load.
    status = reinterpret_cast<void (*)(int32_t, int32_t)>(GetProcAddress(fake_, "FakeSamRootStatus"));
  }
  // The fake goes back to status 0 and the log writer is removed, so neither reaches into teardown
  // or later tests.
  status(0, 1);
  SetHotSyncLogWriter(nullptr);
}

TEST_F(AttachTest, OfflineFolderIsLoggedAndCountsAsUnusable) {
  // The rights are the usual 0x7B with the extra bit 0x1000000, and that bit is what marks the
  // folder offline. The attach still returns 0 and sets the flag in the map.
  Folder(kStoreFile, 0x100007B, 0, 1);
  ASSERT_EQ(LoadOutlookSAM(hooks_), 0);
  EXPECT_EQ(map_[kStoreFile].m_folderFlag, 1u);
  SetHotSyncLogWriter(CaptureLog);
  ResetHotSyncLog();
  g_logLines.clear();
  // The placeholders have to be set before the check writes its lines, as "^PIM" becomes "Outlook"
  // from them.
  InitLogPlaceholders(kStoreOutlook, 2);
  EXPECT_EQ(CheckMappedFolders(hooks_), kNoFoldersAvailable);
  SetHotSyncLogWriter(nullptr);
  const std::vector<std::string> expected = {
      "22 This Outlook folder is offline and was not synchronized:", "22 Contacts",
      "22 Its records stay on the handheld until the folder is online again.",
      "22 No Outlook folder is available to synchronize."};
  ASSERT_GE(g_logLines.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(g_logLines.begin() + 1, g_logLines.begin() + 5), expected);
}

TEST_F(AttachTest, UnknownStoreUserGivesEmptyTexts) {
  reinterpret_cast<void (*)(const char*, const char*)>(GetProcAddress(fake_, "FakeSamRootUser"))(nullptr,
                                                                                                 nullptr);
  // The old value shows that the attach clears the text; an empty string at the start would pass
  // even if the attach left it alone.
  userName_ = "old";
  ASSERT_EQ(LoadOutlookSAM(hooks_), 0);
  EXPECT_EQ(userName_, "");
  EXPECT_EQ(userId_, "");
}

TEST_F(AttachTest, SecondStoreIsHeldAndReleasedOnlyOnceTheRequestIsLatched) {
  // The fake is copied under the second store's file name. It loads as a module of its own with
  // its own journal, apart from the one in fake_.
  std::filesystem::copy_file(BuiltFile("FakeSam.SAM"), Host("C:\\Quill\\Halbrook.SAM"),
                             std::filesystem::copy_options::overwrite_existing);
  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  CPsCtrl& c = *user.GetCtrl(1);
  c.m_storeCode = c.m_storesCode = kStoreSchedPlus;
  c.GetDataStore(0)->m_name = "Calendar";
  c.GetDataStore(0)->m_ref = "C:\\Data\\calendar.txt";
  // These hooks have no folder map and no user texts, so the attach has to work without them.
  AttachHooks h;
  h.ctrl = &c;
  h.userCtrl = &user;
  h.dataType = 1;
  ASSERT_EQ(LoadSchedulePlusSAM(h), 0);
  HMODULE held = GetModuleHandle("Halbrook.SAM");
  ASSERT_NE(held, nullptr);
  std::string journal = reinterpret_cast<const char* (*)()>(GetProcAddress(held, "FakeSamJournal"))();
  // Here the attaching type is 1, and it fills another place in the list than type 2 did in the
  // Outlook test.
  EXPECT_NE(journal.find("SPGETROOT 20,0,1,0,0 1;"), std::string::npos) << journal;
  Engine().kept.secondStore.releaseValue = 0;
  // Unlike the Outlook module, this one stays loaded after a normal release with value 0 until a
  // request to free it has been latched. The release with -1 sets that latch.
  EXPECT_EQ(ReleaseSchedulePlusSAM(h, 0), 0);
  EXPECT_NE(GetModuleHandle("Halbrook.SAM"), nullptr) << "no request latched: held";
  EXPECT_EQ(ReleaseSchedulePlusSAM(h, -1), 0);
  EXPECT_EQ(GetModuleHandle("Halbrook.SAM"), nullptr) << "a failed session latches the request";
  EXPECT_TRUE(Engine().kept.secondStore.releaseLatched) << "never cleared";
}

TEST_F(AttachTest, ModuleWithoutTheRootEntryIs408) {
  // The fixture's load has to end first, or the attach would get the fake that is already in
  // memory and not the file put in its place. Setting fake_ to null keeps TearDown from freeing it
  // again.
  FreeLibrary(fake_);
  fake_ = nullptr;
  DeleteFile("C:\\Quill\\Vantry.SAM");
  std::filesystem::copy_file(BuiltFile("Dunmere.SAM"), Host("C:\\Quill\\Vantry.SAM"));
  EXPECT_EQ(LoadOutlookSAM(hooks_), kEntryPointNotFound);
  EXPECT_EQ(ReleaseOutlookSAM(hooks_, -1), -1) << "no root to release";
}

TEST_F(AttachTest, MissingModuleIsStatus421WithItsTraceLines) {
  DeleteFile("C:\\Quill\\Vantry.SAM");
  // Deleting the file is not enough, since a module that is still loaded would be found by name;
  // the last load has to go as well.
  FreeLibrary(fake_);
  fake_ = nullptr;
  EXPECT_EQ(LoadOutlookSAM(hooks_), kSamNotLoaded);
  std::string trace = TraceText();
  EXPECT_NE(trace.find("LoadOutlookSAM: LoadLibrary failed for C:\\Quill\\Vantry.SAM"), std::string::npos)
      << trace;
  EXPECT_NE(trace.find("GetLastError"), std::string::npos);
}

// Fixture for the e-mail resolver start. The starts are read from the journal, and a small file at
// the resolver's path makes the program exist.
class ResolverTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    setenv("QM_JOURNAL_ONLY", "1", 1);
    PutFile("C:\\Quill\\Gorsel.exe", "#!/bin/sh\n");
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the variable is removed again before other
    // tests run.
    unsetenv("QM_JOURNAL_ONLY");
    EngineTest::TearDown();
  }
  // Returns the command lines of all starts so far, oldest first. The journal keeps growing over
  // the cases of a test, so callers compare counts before and after.
  static std::vector<std::string> Starts() {
    std::vector<std::string> out;
    for (const JournalEntry& e : ReadJournal())
      if (e.kind == "start") out.push_back(e.Get("cmd"));
    return out;
  }
};

TEST_F(ResolverTest, StartsOnlyWithAListAndOptionsThatAskForIt) {
  struct Case {
    const char* name;
    bool list;
    int32_t options;  // -1: no value
    size_t starts;
  } const cases[] = {{"no list", false, 0, 0},
                     {"no options value", true, -1, 0},
                     {"manual", true, 2, 0},
                     {"not installed", true, 0x100, 0},
                     {"after each sync", true, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto user = LoadUser();
    CPsCtrl& ctrl = *user->GetCtrl(2);
    // The list file and the registry key are removed at the start of each case, so that nothing
    // from the case before can decide this one.
    DeleteFile(ctrl.GetEmailResolveFilePath().c_str());
    if (c.list) PutFile(ctrl.GetEmailResolveFilePath(), "list");
    // Without the key there is no options value, which is the case marked -1. The other cases
    // create the key again and write their value.
    RegDeleteKey(HKEY_CURRENT_USER, (std::string(kProductKey) + "\\Jo \"Q\"").c_str());
    if (c.options >= 0) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, (std::string(kProductKey) + "\\Jo \"Q\"").c_str(), &key), 0);
      RegCloseKey(key);
      WriteRegistryDword(HKEY_CURRENT_USER, std::string(kProductKey) + "\\Jo \"Q\"", "EmailResolve",
                         c.options);
    }
    size_t before = Starts().size();
    StartEmailResolver(CConduitProfile{}, ctrl, "Jo \"Q\"");
    ASSERT_EQ(Starts().size() - before, c.starts);
    if (c.starts) {
      // The quotes inside the user name are escaped with backslashes, so Jo "Q" arrives as one /U
      // argument and does not end at its first inner quote.
      EXPECT_EQ(Starts().back(), "\"C:\\Quill\\Gorsel.exe\" /C1 /U\"Jo \\\"Q\\\"\"");
    }
  }
}

TEST_F(UnitsTest, ProgressLinesAreExpandedCutAndKeptToTheirFirstLine) {
  CConduitProfile owner;
  // An owner that was not attached has no effect on the lines; the same call works after the
  // attach below.
  SetProgressStepText(&owner, "ignored: not bound");
  EXPECT_EQ(GetProgressLine(kLineStep), "");
  ProgressDialogAttach(&owner);
  InitLogPlaceholders(kStoreOutlook, 2);
  // A line holds 79 characters: of the 100 passed in, the last 21 are dropped without an error.
  SetProgressStepText(&owner, std::string(100, 's'));
  EXPECT_EQ(GetProgressLine(kLineStep), std::string(79, 's'));
  SetProgressDetailText(&owner, "First line\r\nSecond line");
  EXPECT_EQ(GetProgressLine(kLineDetail), "First line");
  // Setting a step expands the placeholders it knows and also clears the detail, so a caller sets
  // the step first and the detail after it.
  SetProgressStepText(&owner, "Updating ^PIM for ^UNKNOWN");
  EXPECT_EQ(GetProgressLine(kLineStep), "Updating Outlook for ^UNKNOWN") << "unknown placeholders stay";
  EXPECT_EQ(GetProgressLine(kLineDetail), "") << "a new step empties the detail";
  SetProgressVersion(&owner, "2.507 (172)");
  EXPECT_EQ(GetProgressLine(kLineVersion), "2.507 (172)");
  EXPECT_FALSE(OpenProgressDialog(&owner, nullptr)) << "no HotSync progress window: no dialog";
  CloseProgressDialog(&owner);
}

// A CR right before an LF is a line end's part; a lone CR ends its line as well (the handheld holds
// it as a line feed).
TEST(TextCompareTest, TextsCompareWhateverTheFormOfTheirLineEnds) {
  // A worked case: "a\r\r\nb" becomes "a\n\nb", with the lone CR as one line end and the CR LF
  // pair as another, while "a\r\nb" becomes "a\nb", so the two differ. For the same reason a
  // trailing CR counts as a line end and is not ignored.
  const struct {
    const char* a;
    const char* b;
    bool ignoreCase;
    bool same;
  } cases[] = {
      {"two\r\nlines\r\n", "two\nlines\n", false, true},
      {"Two\r\nLines", "two\nlines", true, true},
      {"Two\r\nLines", "two\nlines", false, false},
      {"two\rlines", "two\nlines", false, true},
      {"trailing\r", "trailing", false, false},
      {"a\r\r\nb", "a\r\nb", false, false},
      {"odd \x81\x9D", "odd ??", false, true},  // the "?" the handheld shows for undefined bytes
      {"odd \x81", "odd \x8D", false, true},
      {"", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SameTextWhateverLineEnds(c.a, c.b, c.ignoreCase), c.same);
    // Each pair is also compared the other way round, so that neither side gets a treatment the
    // other lacks.
    EXPECT_EQ(SameTextWhateverLineEnds(c.b, c.a, c.ignoreCase), c.same);
  }
  EXPECT_EQ(LineEndsAsLf("a\r\r\nb\r"), "a\n\nb\n");
}

// The once flag keeps the temporary type but sets the permanent one back to 0: method 2 gives 3
// and 3 without it, and 0 and 3 with it, and the word changes from 1 to 2. Method 5 is the
// exception: with the flag all its types are 0 and the word stays 1.
TEST(SyncChoiceTest, MethodAndOnceFlagMapToHotSyncSyncTypes) {
  struct Case {
    int32_t method;
    bool once;
    int32_t permanent, temporary, word;
  } const cases[] = {{1, false, 0, 0, 1}, {2, false, 3, 3, 1}, {3, false, 2, 2, 1},
                     {4, false, 0, 0, 1}, {5, false, 6, 6, 1}, {5, true, 0, 0, 1},
                     {2, true, 0, 3, 2},  {3, true, 0, 2, 2},  {1, true, 0, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.method << " " << c.once);
    SyncChoice choice = SyncChoiceFor(c.method, c.once);
    EXPECT_EQ(choice.permanent, c.permanent);
    EXPECT_EQ(choice.temporary, c.temporary);
    EXPECT_EQ(choice.word, c.word);
  }
}

class HistoryTest : public EngineTest {};

// With three generations the oldest, _2, is dropped, _1 becomes _2, _0 becomes _1, and a new _0
// takes the current files. Each old folder holds a file named after its first number, which shows
// where it went.
TEST_F(HistoryTest, GenerationsRotateAndTheNewestReceivesTheCopies) {
  const std::string source = "C:\\Work\\AddrBook";
  PutFile(source + "\\a.PSA", "a");
  PutFile(source + "\\History\\AddrBook_0\\old0", "0");
  PutFile(source + "\\History\\AddrBook_1\\old1", "1");
  PutFile(source + "\\History\\AddrBook_2\\old2", "2");
  PutFile(source + "\\History\\AddrBook_x\\keep", "x");
  PutFile("C:\\Work\\HotSync.Log", "log");
  // The second extra file does not exist, yet the call returns 0 and the log file is still copied.
  // The source may end in a backslash.
  EXPECT_EQ(SaveHistoricalFiles(source + "\\", "History", 3, {"C:\\Work\\HotSync.Log", "C:\\Work\\missing"}),
            0);
  EXPECT_EQ(FileText(source + "\\History\\AddrBook_2\\old1"), "1");
  EXPECT_EQ(FileText(source + "\\History\\AddrBook_1\\old0"), "0");
  EXPECT_FALSE(Exists(source + "\\History\\AddrBook_2\\old2"));
  EXPECT_EQ(FileText(source + "\\History\\AddrBook_0\\a.PSA"), "a");
  EXPECT_EQ(FileText(source + "\\History\\AddrBook_0\\HotSync.Log"), "log")
      << "one failed copy stops nothing";
  EXPECT_TRUE(Exists(source + "\\History\\AddrBook_x\\keep")) << "a non-numeric suffix stays";
}

TEST_F(HistoryTest, EdgeCasesOfTheHistoryCalls) {
  PutFile("C:\\Work\\file.txt", "f");
  // The source has to be a folder: a plain file gives -2, and an empty path has a status of its
  // own.
  EXPECT_EQ(SaveHistoricalFiles("C:\\Work\\file.txt", "History", 3, {}), -2);
  EXPECT_EQ(SaveHistoricalFiles("", "History", 3, {}), kHistoryNameEmpty);
  // Each failure has its own value: -1 for a name of 260 characters, -2 for a name without a
  // folder, and -3 for a file that does not exist.
  EXPECT_EQ(CopyToHistory(std::string(260, 'a'), "C:\\Work"), -1);
  EXPECT_EQ(CopyToHistory("file", "C:\\Work\\H"), -2);
  EXPECT_EQ(CopyToHistory("C:\\Work\\none", "C:\\Work\\H"), -3);
  PutFile("C:\\Work\\Sizes\\one", std::string(1000, 'x'));
  PutFile("C:\\Work\\Sizes\\sub\\two", std::string(500, 'x'));
  // The file in the subfolder counts only when asked for, 1000 against 1000 + 500 bytes. A path
  // that names a file gives 0, not the size of that file.
  EXPECT_EQ(GetFolderSize("C:\\Work\\Sizes", false), 1000);
  EXPECT_EQ(GetFolderSize("C:\\Work\\Sizes", true), 1500);
  EXPECT_EQ(GetFolderSize("C:\\Work\\Sizes\\one", true), 0);
}

TEST_F(HistoryTest, DatedCopiesAreKeptPerUtcDayAndPrunedNewestFirst) {
  auto user = LoadUser();
  CPsCtrl& c = *user->GetCtrl(2);
  PutFile(c.GetPilotArchiveFilePath(), "first");
  SaveDatedPalmFile(c);
  PutFile(c.GetPilotArchiveFilePath(), "second");
  // The second save on the same day must leave the first copy as it is, which the text "first"
  // below shows.
  SaveDatedPalmFile(c);
  const std::string backup = "C:\\Palm\\Jo\\Quillmere\\PalmBackup\\";
  EXPECT_EQ(FileText(backup + "Palm_2024_03_05\\address\\address.dat"), "first")
      << "the day's first copy stays";
  // With the folder of 5 March there are now seven dated folders. Pruning leaves the newest five,
  // so 1 and 2 February go and 3 February is the oldest to stay. The lower-case name shows that
  // case does not exempt a folder.
  for (const char* day : {"Palm_2024_02_01", "palm_2024_02_02", "Palm_2024_02_03", "Palm_2024_02_04",
                          "Palm_2024_02_05", "Palm_2024_02_06"})
    CreateDirectory((backup + day).c_str(), nullptr);
  // This folder has no dated name, so it is neither counted nor removed.
  CreateDirectory((backup + kDesktopOriginalsFolder).c_str(), nullptr);
  PruneDatedPalmFiles(c);
  EXPECT_TRUE(Exists(backup + "Palm_2024_03_05"));
  EXPECT_TRUE(Exists(backup + "Palm_2024_02_03"));
  EXPECT_FALSE(Exists(backup + "palm_2024_02_02"));
  EXPECT_FALSE(Exists(backup + "Palm_2024_02_01"));
  EXPECT_TRUE(Exists(backup + kDesktopOriginalsFolder));
}

}  // namespace
}  // namespace qm::testing
