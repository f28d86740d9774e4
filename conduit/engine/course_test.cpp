// The whole course of one HotSync through a conduit built from the engine: the real translation
// manager, data-file module and comparer against the recording fake desktop store. What a HotSync
// leaves behind (trace, history, dated copy, computed archive, restored control, pushed
// preferences), the decision outcomes, the early ends with their release chain, the latched
// communication error across two HotSyncs, and the host-facing exports.
#include <gtest/gtest.h>

#include "conduit/engine/conduit_entry.h"
#include "conduit/engine/testdata/engine_fixture.h"
#include "foundation/archive.h"
#include "platform/handheld/sync_host.h"
#include "platform/hotsync/conduit_api.h"
#include "platform/hotsync/hotsync_manager.h"

namespace qm::testing {
namespace {

// Drives the built module as a host would: it is loaded with LoadLibrary and called through its
// exported functions, so each test sees results as return codes, trace text, the hook record and
// files on disk.
class CourseTest : public EngineTest {
 protected:
  // The base set-up runs first, because loading the module depends on the environment it prepares.
  // If the load fails, googletest skips the test body but still runs TearDown, which is why
  // TearDown checks conduit_ for null.
  void SetUp() override {
    EngineTest::SetUp();
    conduit_ = LoadLibrary("C:\\Quill\\EngineConduit.dll");
    ASSERT_NE(conduit_, nullptr);
  }
  void TearDown() override {
    if (conduit_) FreeLibrary(conduit_);
    // FreeLibrary drops one reference at a time, so the inner loop repeats until the module is
    // gone. References left behind by a failed test therefore do not reach the next one. The break
    // prevents an endless loop when a release fails.
    for (const char* m : {"Vantry.SAM", "CORVENNA.DLL"})
      while (HMODULE h = GetModuleHandle(m))
        if (!FreeLibrary(h)) break;
    EngineTest::TearDown();
  }
  template <typename Fn>
  Fn Export(const char* name) {
    // GetProcAddress returns null for an unknown name and the result is called unchecked, so pass
    // a name the module exports. Fn must match the export's real signature, since the cast hides
    // any mismatch.
    return reinterpret_cast<Fn>(GetProcAddress(conduit_, name));
  }
  // The properties come in by value, so whatever the conduit writes into them stays out of the
  // caller's copy. The address of the local host variable merely serves as a non-null host; a null
  // one is refused with -1.
  LONG Open(CSyncProperties props) {
    int host = 0;
    return Export<OpenConduitFn>("OpenConduit")(&host, &props);
  }
  // Static so that a lambda without a captured this can call it, as the one in
  // MissingArchiveWithASyncFileEndsWith253 does.
  static void PutFileStatic(const std::string& path) { ReplaceFileAtomically(path, "sync"); }
  // The record is a list of step names in the order they ran, each closed by a semicolon, so an
  // exact comparison also proves that no further step took place.
  std::string Record() { return Export<const char* (*)()>("EngineConduitRecord")(); }
  std::string Trace() { return FileText(std::string(kConduitFolder) + "\\Trace_Engine.TXT"); }

  HMODULE conduit_ = nullptr;

 public:
  // Public because the case lambdas reach it through a CourseTest pointer, which protected access
  // from a derived test class does not permit.
  HMODULE held_ = nullptr;  // a module the test holds during one HotSync
};

// Positions of the lines in order; -1 for a missing one.
std::vector<size_t> Order(const std::string& text, const std::vector<std::string>& lines) {
  std::vector<size_t> at;
  size_t from = 0;
  for (const std::string& line : lines) {
    // The search resumes behind the last match, so repeated lines such as "Returned" match
    // successive occurrences. In "a b a" the lines a, b, a give 0, 2, 4. A missing line leaves the
    // start where it was: a, x, b give 0, npos, 2.
    size_t found = text.find(line, from);
    at.push_back(found);
    if (found != std::string::npos) from = found + line.size();
  }
  return at;
}

TEST_F(CourseTest, WholeHotSyncLeavesTraceHistoryDatedCopyArchiveAndRestoredControl) {
  ConfigureAddressBook([](CPsCtrl& c) { c.m_oneTimeFlags = 0x2; });
  // The content is what the dated copy further down must hold, which proves that this file was the
  // one copied.
  PutFile(std::string(kConduitFolder) + "\\Ps_Pilot_Addr_Archive.dat", "handheld archive");
  const int64_t started = NowUtcMillis();
  ASSERT_EQ(Open(Properties()), 0) << Trace();
  // The machine's clock moves by what the HotSync waits for, not by a background thread's steps
  // nor by the host's time: this one only waits for events, so it does not move at all.
  EXPECT_EQ(NowUtcMillis(), started);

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
  // Each step is checked separately so that a failure names the missing line; the steps after it
  // are still searched from the last one found.
  for (size_t i = 0, n = steps.size(); i < n; ++i)
    EXPECT_NE(Order(trace, steps)[i], std::string::npos) << steps[i] << "\n" << trace;
  // The monitor is created before the engagement and deleted after it, and the tables are cleared
  // before the session-end hook.
  EXPECT_EQ(Record(), "start;create;engage;delete;tables;end;");

  EXPECT_TRUE(Exists(std::string(kConduitFolder) + "\\History\\AddrBook_0"));
  // The copy of the day the HotSync ran.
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

// Above the HotSync Manager's progress window the conduit shows its own, from the start of the
// sync to its end, whether the sync succeeds or fails.
TEST_F(CourseTest, ProgressDialogIsShownAboveTheHotSyncWindowAndClosedAtEveryEnd) {
  HWND hotSync = hotsync::OpenProgressWindow();
  ASSERT_NE(hotSync, nullptr);
  // Answers the error box of the failing pass at once, so that no pass waits for a user.
  SetMessageBoxHandler([](const MessageBoxRequest&) { return IDOK; });
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "exception in the monitor" : "whole HotSync");
    // The second pass must start from a fresh engine instead of the state the first one left.
    ResetEngineForTests();
    if (fail) Export<void (*)(int16_t)>("EngineConduitFailEngage")(9999);
    // The journal keeps growing over both passes. Remembering its length limits the counts below
    // to this pass; otherwise the second pass would find two openings and two closings.
    const size_t before = ReadJournal().size();
    EXPECT_EQ(Open(Properties()), fail ? -1 : 0);
    std::vector<JournalEntry> opened, closed;
    std::vector<JournalEntry> journal = ReadJournal();
    for (size_t i = before; i < journal.size(); ++i) {
      if (journal[i].Get("id") != "204") continue;
      if (journal[i].kind == "dialog-open") opened.push_back(journal[i]);
      if (journal[i].kind == "dialog-close") closed.push_back(journal[i]);
    }
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(opened[0].Get("caption"), "Quillmere\xAE Progress");
    // rfind with position 0 tries the start of the text alone, so this is a "begins with" test.
    // The close entry carries the dialog's texts, here those of controls 1000 and 1002.
    EXPECT_EQ(closed[0].Get("1000").rfind("Synchronizing Handheld ", 0), 0u) << closed[0].Get("1000");
    EXPECT_EQ(closed[0].Get("1002"), kTraceBuildText);
    EXPECT_EQ(ui::FindDialog(204), nullptr);
  }
  SetMessageBoxHandler({});
  DestroyWindow(hotSync);
}

TEST_F(CourseTest, EarlyEndsReleaseEverythingAndCloseTheTraceWithTheResult) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and receive the fixture as an
    // argument.
    void (*prepare)(CourseTest*);
    LONG status;  // what OpenConduit returns: the failure's own status
  } const cases[] = {
      // The field map the unload saved is gone when the course loads it: the unload's second close
      // (after its field-map read and its records) deletes it.
      {"field map missing",
       [](CourseTest* t) {
         // Loading the module ahead of the course keeps it in memory, so the deletion ordered here
         // is still in force when the course loads the same module. The 2 selects the second close
         // of the map file.
         t->held_ = LoadLibrary("C:\\Quill\\Vantry.SAM");
         reinterpret_cast<void (*)(const char*, int32_t)>(GetProcAddress(t->held_, "FakeSamDeleteOnClose"))(
             t->LoadUser()->GetCtrl(2)->GetMapFilePath().c_str(), 2);
       },
       kHistoryNameEmpty},
      {"disk short",
       [](CourseTest*) {
         // Reports 1000 free bytes out of 1000000; returning true tells the caller that the
         // figures were supplied.
         SetDiskSpaceProvider([](const std::string&, DiskSpace* space) {
           space->freeBytes = space->availableBytes = 1000;
           space->totalBytes = 1000000;
           return true;
         });
       },
       kDiskFull},
      {"user refused",
       [](CourseTest* t) { t->ConfigureAddressBook([](CPsCtrl& c) { c.m_userName = "Someone Else"; }); },
       kUserNameChanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEngineForTests();
    c.prepare(this);
    EXPECT_EQ(Open(Properties()), c.status);
    // Set by the first case alone. The test's own reference has to go before the check below,
    // since it would keep the module loaded even if the conduit had released its own.
    if (held_) {
      EXPECT_NE(Trace().find("Can not find Function Map"), std::string::npos) << Trace();
      FreeLibrary(held_);
      held_ = nullptr;
    }
    EXPECT_EQ(GetModuleHandle("Vantry.SAM"), nullptr);
    // The cases end at different points, so the record is searched for its first and last hooks
    // instead of being compared whole.
    EXPECT_NE(Record().find("start;"), std::string::npos);
    EXPECT_NE(Record().find("end;"), std::string::npos) << "the session-end hook ran";
    // Removes the short disk before the next case, whose status must come from the user name.
    SetDiskSpaceProvider(nullptr);
  }
}

TEST_F(CourseTest, ExceptionInsideTheCourseIsReportedAndEverythingIsReleased) {
  // Makes the engagement throw. The 9999 does not become the result: OpenConduit returns -1 for an
  // exception.
  Export<void (*)(int16_t)>("EngineConduitFailEngage")(9999);
  std::string box;
  SetMessageBoxHandler([&](const MessageBoxRequest& request) {
    box = request.caption;
    return IDOK;
  });
  EXPECT_EQ(Open(Properties()), -1);
  // The handler refers to the local variable box, so it is removed before that variable goes out
  // of scope.
  SetMessageBoxHandler({});
  // Unlike the early ends with a status, which record "tables;" before "end;", an exception skips
  // the clearing of the tables.
  EXPECT_EQ(Record(), "start;create;engage;delete;end;") << "monitor deleted, session-end hook run";
  EXPECT_FALSE(box.empty());
  EXPECT_EQ(GetModuleHandle("Vantry.SAM"), nullptr);
  EXPECT_NE(Trace().find("Closing value = -1"), std::string::npos) << Trace();
}

TEST_F(CourseTest, NullHostAndDoNothingEndAtOnce) {
  CSyncProperties props = Properties();
  EXPECT_EQ(Export<OpenConduitFn>("OpenConduit")(nullptr, &props), -1);
  props.m_SyncType = kSyncTypeDoNothing;
  EXPECT_EQ(Open(props), 0);
  // Checked after both calls, so it covers the null host as well as the do-nothing type.
  EXPECT_EQ(Record(), "") << "nothing ran";
  EXPECT_FALSE(Exists(std::string(kConduitFolder) + "\\Trace_Engine.TXT"));
}

TEST_F(CourseTest, MissingArchiveWithASyncFileEndsWith253) {
  // Changes nothing in the control; the callback merely serves to learn the sync file's path and
  // create that file. A sync file without its archive is what ends the course.
  ConfigureAddressBook([](CPsCtrl& c) { PutFileStatic(c.GetSyncFilePath()); });
  EXPECT_EQ(Open(Properties()), kMissingArchiveFile);
  EXPECT_NE(Trace().find("LastError: 253"), std::string::npos) << Trace();
  EXPECT_EQ(Record(), "start;create;delete;tables;end;") << "the monitor is deleted unengaged";
  EXPECT_NE(Trace().find("The archive or keys file of the Address Book conduit is missing."),
            std::string::npos)
      << Trace();
}

TEST_F(CourseTest, PublicFolderConflictEndsWithTheMonitorDeletedUnengaged) {
  ConfigureAddressBook([](CPsCtrl& c) {
    c.m_syncMethod = kSyncHandheldToDesktop;
    c.m_oneTimeFlags = 0x8;
  });
  // Both files exist, so a missing archive or keys file cannot be what ends this HotSync.
  PutFile(std::string(kConduitFolder) + "\\Ps_Outlook_Addr_Archive.PSA", "a");
  PutFile(std::string(kConduitFolder) + "\\Ps_Outlook_Addr_Keys.PKA", "k");
  EXPECT_EQ(Open(Properties()), kPublicFolderConflict);
  EXPECT_EQ(Record(), "start;create;delete;tables;end;");
}

TEST_F(CourseTest, LatchedCommunicationErrorDoesNotOutliveTheHotSync) {
  std::string folder = handheld::HandheldFolder("hh");
  handheld::DeviceSettings settings;
  ASSERT_TRUE(handheld::LoadDeviceSettings(folder, &settings));
  // The fault is saved to the device settings so that the conduit's ping meets it; saving {0, 0}
  // below switches it off again.
  settings.faults["Ping"] = {-1, handheld::kDefaultCommError};
  ASSERT_TRUE(handheld::SaveDeviceSettings(folder, settings));
  EXPECT_EQ(Open(Properties()), LONG(handheld::kDefaultCommError)) << "the first check point fails";
  settings.faults["Ping"] = {0, 0};
  ASSERT_TRUE(handheld::SaveDeviceSettings(folder, settings));
  ASSERT_EQ(handheld::SyncHostConnect(""), 0);
  // The engine is deliberately not reset between the two calls: an error kept in the module's own
  // state would make this second HotSync fail.
  EXPECT_EQ(Open(Properties()), 0) << "the same loaded conduit pings again and synchronises";
}

TEST_F(CourseTest, ConduitInfoAndNameFollowTheirSizeRules) {
  auto info = Export<LONG (*)(int32_t, void*, void*, DWORD*)>("GetConduitInfo");
  DWORD request[2] = {1, 80};
  char out[16];
  struct Case {
    DWORD size;
    const char* text;
  } const sizes[] = {{0, "x"}, {1, ""}, {2, ""}, {10, "QMR Engi"}};
  for (const Case& c : sizes) {
    SCOPED_TRACE(c.size);
    // Prefills the buffer so that it reads "x" when untouched, which tells "nothing written" apart
    // from "empty text written".
    memset(out, 'x', sizeof out);
    out[1] = '\0';
    DWORD size = c.size;
    EXPECT_EQ(info(0, request, out, &size), 0);
    EXPECT_STREQ(out, c.text);
  }
  DWORD size = 4, value = 0;
  EXPECT_EQ(info(1, nullptr, &value, &size), 0);
  EXPECT_EQ(value, 1040u);
  // value still holds 1040 from the call before, so reading 0 proves that this call wrote it.
  EXPECT_EQ(info(2, nullptr, &value, &size), 0);
  EXPECT_EQ(value, 0u);
  // One byte too few for a DWORD. With the same size an unknown item gives 4208 instead of 4211,
  // so the item is judged before the size.
  size = 3;
  EXPECT_EQ(info(1, nullptr, &value, &size), 4211);
  EXPECT_EQ(info(7, nullptr, &value, &size), 4208);
  EXPECT_EQ(info(0, nullptr, out, &size), 4213);
  EXPECT_EQ(info(0, request, nullptr, &size), 4209);
  EXPECT_EQ(info(0, request, out, nullptr), 4215);
  EXPECT_EQ(Export<DWORD (*)()>("GetConduitVersion")(), 0x101u);
}

TEST_F(CourseTest, ExportListOfTheBuiltModule) {
  for (const char* name : {"OpenConduit", "GetConduitName", "GetConduitVersion", "TicklePilot",
                           "KrConduitMsg", "ConfigureConduit", "CfgConduit", "GetConduitInfo"})
    EXPECT_NE(GetProcAddress(conduit_, name), nullptr) << name;
}

TEST_F(CourseTest, ConfigurationChecksRunInTheirOrder) {
  auto cfg = Export<LONG (*)(int32_t, void*, DWORD*)>("CfgConduit");
  CCfgConduitInfo info;
  // Type 1 is refused in both of the last calls, but with size 300 the answer is 4218 and with 352
  // it is 4217: the size is checked before the type.
  DWORD size = 352, bad = 300;
  EXPECT_EQ(cfg(0, nullptr, &size), 4209);
  EXPECT_EQ(cfg(0, &info, nullptr), 4216);
  EXPECT_EQ(cfg(1, &info, &bad), 4218);
  EXPECT_EQ(cfg(1, &info, &size), 4217);
}

// Adds what the configuration exports need: a program file to start, and a handler that collects
// the message boxes and confirms each with OK.
class ConfigureTest : public CourseTest {
 protected:
  void SetUp() override {
    CourseTest::SetUp();
    setenv("QM_JOURNAL_ONLY", "1", 1);
    PutFile("C:\\Quill\\Brenlow.exe", "#!/bin/sh\n");
    SetMessageBoxHandler([this](const MessageBoxRequest& request) {
      boxes_.push_back(request);
      return IDOK;
    });
  }
  void TearDown() override {
    // The handler captures this fixture, and the environment variable belongs to the whole
    // process, so both are withdrawn before the fixture goes away.
    SetMessageBoxHandler({});
    unsetenv("QM_JOURNAL_ONLY");
    CourseTest::TearDown();
  }
  LONG Configure(const std::string& folder, CSyncPreference* preference) {
    // snprintf cuts a path that is too long and still terminates it, so the preference holds a
    // valid string.
    snprintf(preference->m_PathName, sizeof preference->m_PathName, "%s", folder.c_str());
    return Export<LONG (*)(CSyncPreference*)>("ConfigureConduit")(preference);
  }
  // Picks the program starts out of the whole journal, in the order they were recorded.
  static std::vector<JournalEntry> Starts() {
    std::vector<JournalEntry> out;
    for (const JournalEntry& e : ReadJournal())
      if (e.kind == "start") out.push_back(e);
    return out;
  }
  std::vector<MessageBoxRequest> boxes_;
};

TEST_F(ConfigureTest, NotConfiguredStartsTheConfigurationProgramWithOneArgument) {
  CSyncPreference preference;
  // An arbitrary mark that shows whether the call wrote to the preference.
  preference.m_Preference = 7;
  EXPECT_EQ(Configure("C:\\Palm\\No \"body\"", &preference), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Quillmere");
  EXPECT_EQ(boxes_[0].text.rfind("This synchronizer has not been configured.", 0), 0u) << boxes_[0].text;
  EXPECT_EQ(boxes_[0].type & MB_ICONMASK, MB_ICONSTOP);
  std::vector<JournalEntry> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  // The quotes inside the folder name are escaped with backslashes, so the started program
  // receives the switch and the whole path, spaces included, as one argument.
  EXPECT_EQ(starts[0].Get("cmd"), "\"C:\\Quill\\Brenlow.exe\" /C0\"C:\\Palm\\No \\\"body\\\"\"");
  EXPECT_EQ(preference.m_Preference, 7u) << "nothing written back";
}

TEST_F(ConfigureTest, RunningConfigurationProgramIsBroughtToTheFront) {
  WNDCLASS windowClass{};
  windowClass.lpfnWndProc = DefWindowProc;
  windowClass.lpszClassName = "ConfigClass";
  ASSERT_NE(RegisterClass(&windowClass), 0);
  // Stands in for the running program: the conduit must notice this window and start nothing.
  HWND program = CreateWindow("ConfigClass", "Quillmere\xAE ", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(program, nullptr);
  CSyncPreference preference;
  EXPECT_EQ(Configure("C:\\Palm\\Jo", &preference), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text.rfind("Quillmere\xAE is already active.", 0), 0u) << boxes_[0].text;
  EXPECT_EQ(boxes_[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
  EXPECT_TRUE(Starts().empty());
  // The window goes first, because a class cannot be unregistered while a window of it exists.
  DestroyWindow(program);
  UnregisterClass("ConfigClass", nullptr);
}

TEST_F(ConfigureTest, UnterminatedHostTextIsBounded) {
  CCfgConduitInfo info;
  // Reading must stop after 256 characters instead of running into the next fields in search of a
  // terminator; the command line below holds exactly 256.
  memset(info.m_PathName, 'A', sizeof info.m_PathName);  // no terminator
  info.m_PermanentSyncType = 9;
  DWORD size = sizeof info;
  EXPECT_EQ(Export<LONG (*)(int32_t, void*, DWORD*)>("CfgConduit")(0, &info, &size), 0);
  std::vector<JournalEntry> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].Get("cmd"), "\"C:\\Quill\\Brenlow.exe\" /C0\"" + std::string(256, 'A') + "\"");
  EXPECT_EQ(info.m_PermanentSyncType, 9u) << "not configured: nothing written back";
}

TEST_F(ConfigureTest, EmptyInstallFolderStartsNothing) {
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "");
  CSyncPreference preference;
  EXPECT_EQ(Configure("C:\\Palm\\Nobody", &preference), 0);
  EXPECT_TRUE(Starts().empty());
  // The message still appears and the call still returns 0; the missing folder suppresses just the
  // start of the program.
  EXPECT_EQ(boxes_.size(), 1u);
}

}  // namespace
}  // namespace qm::testing
