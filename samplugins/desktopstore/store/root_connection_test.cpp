// The root's connection: start-up against a running client and by launching it, the version and
// logon mode it learns, the statuses of broken machines (with the environment check turning them
// into the telling ones and repairing the keys), and a tear-down that releases everything.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <regex>

#include "foundation/hotsync_registry.h"
#include "platform/mailclient/mail_store.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {
namespace {

// The log with the object addresses masked and the text-mode line ends read back as LF.
std::string Masked(std::string log) {
  // The expected texts below are written with plain line feeds, so carriage returns go first; the
  // next pattern also relies on a bare line feed to find a line start.
  log = std::regex_replace(log, std::regex("\r\n"), "\n");
  // An address at a line start, such as "0x0012ab34 lpoTheApp", becomes "ADDR lpoTheApp". The
  // captured line feed is put back through $1, so lines don't run together. Numbers further along
  // a line, such as the version 0x00090000, stay as they are and can still be compared.
  log = std::regex_replace(log, std::regex("(^|\n)0x[0-9a-f]{8} "), "$1ADDR ");
  // The remaining addresses are recognised by the words before them, which $1 keeps. A new kind of
  // log line that prints an address elsewhere needs its own prefix here, or the exact comparisons
  // would change from run to run.
  return std::regex_replace(
      log, std::regex("(delete |Release(Dispatch)?\\(\\): |MAPIFreeBuffer\\(\\): )0x[0-9a-f]{8}"), "$1ADDR");
}

// Cuts from the first occurrence of one marker through the end of the next occurrence of the
// other, both included. A missing start marker gives a "<no ...>" text, which shows up in the
// failed comparison; a missing end marker gives the rest of the log.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  size_t a = text.find(from);
  if (a == std::string::npos) return "<no " + from + ">";
  size_t b = text.find(to, a);
  return b == std::string::npos ? text.substr(a) : text.substr(a, b + to.size() - a);
}

using RootConnectionTest = StoreTest;

// Checks a whole connection cycle against a client that already runs: the learnt values, the exact
// start-up log, then the exact tear-down log.
TEST_F(RootConnectionTest, StartsAgainstTheRunningClientAndLogsTheStartUpBlock) {
  WriteSoundMailEnvironment();
  mail::StoreInfo second;
  mail::StoreInfo request;
  request.profile = mail::DefaultProfile();
  request.displayName = "Archive";
  // A second store beside the default one makes the enumeration run twice, which gives the count
  // of 2 and the two Item() blocks in the log below.
  ASSERT_EQ(mail::CreateStore(request, &second), S_OK);
  COLRoot* root = StartedRoot();
  // The version packs major and minor into the high and low 16 bits: 9.0 gives 0x90000, and 8.5
  // gives 0x80005 in the older client's test.
  EXPECT_EQ(root->Version(), 0x90000u);
  EXPECT_EQ(root->Build(), 4201u);
  EXPECT_EQ(root->EPatch(), 4u);
  EXPECT_EQ(root->Stores().size(), 2u);
  std::string profile;
  ASSERT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kProductKey, "Profile", &profile), ERROR_SUCCESS);
  EXPECT_EQ(profile, mail::DefaultProfile());

  const std::string log = Masked(Log());
  // The InProcServer32 lookup fails with 2, the Win32 code for file not found, and LocalServer32
  // then supplies the path. Some log entries end without a line break, so the next one follows
  // directly within the same literal.
  EXPECT_EQ(Between(log, "Begin COLRoot::InitInstance()", "Begin COLRoot::AutoInit()"),
            "Begin COLRoot::InitInstance()RegQueryValue(InProcServer32) returned 0x00000002\n"
            "RegQueryValue(LocalServer32) returned 0x00000000\n"
            "GetServerPath svrPath = C:\\Program Files\\Mail Client\\OUTLOOK.EXE\n"
            "FileExists attr: 0x00000080 \n"
            "Initializing COLRoot\n"
            "Outlook App Path: C:\\Program Files\\Mail Client\\OUTLOOK.EXE\n"
            "MS Outlook\tVersion:\t0x00090000 \n"
            "\t\t\tBuild:\t\t4201 \n"
            "Begin COLRoot::AutoInit()");
  // The order is part of the check: application, name space, versions and mode, summary, folders
  // collection and stores, and MAPI after automation has finished.
  EXPECT_EQ(Between(log, "Begin COLRoot::AutoInit()", "End COLRoot::InitInstance()"),
            "Begin COLRoot::AutoInit()Begin GetAutoApp()\n"
            "ADDR lpoTheApp = new _DApplication in COLRoot::GetAutoApp()\n"
            "CreateDispatch - Outlook is already running\n"
            "End GetAutoApp()\n"
            "ADDR lpoTheNameSpace = new NameSpace in COLRoot::GetAutoNameSpace()\n"
            "9.0.0.4201\n"
            "OL 2000 E-Patch Version = 4201 (4)\n"
            "Outlook Mode: MAPI\n"
            "****************************\n"
            "    Outlook:  2000\n"
            "    Version:  0x00090000\n"
            "      Build:  4201\n"
            "    Obj Ver:  9.0.0.4201\n"
            "       Mode:  MAPI\n"
            "    E-Patch:  OL 2000 Patch\n"
            "****************************\n"
            "ADDR lpoFoldersCollection = new Folders in COLRoot::GetFoldersCollection()\n"
            "lStoreCount = 0x00000002 n"
            "about to call Item()\n"
            "ADDR sStore.lpoStoreObject = new MAPIFolder in COLRoot::EnumStores()\n"
            "finished Add()\n"
            "about to call Item()\n"
            "ADDR sStore.lpoStoreObject = new MAPIFolder in COLRoot::EnumStores()\n"
            "finished Add()\n"
            "finished EnumStores()\n"
            "End COLRoot::AutoInit()"
            "Begin COLRoot::MAPIInit()about to MAPIInitialize()\n"
            "about to MAPILogonEx()\n"
            "Begin COLRoot::MAPIInit()"
            "End COLRoot::InitInstance()");

  // Tear-down runs against the order of creation: the MAPI session goes before MAPIUninitialize,
  // then the stores, folders collection, name space and application. CoUninitialize comes last,
  // because COM objects must be released while the apartment still exists.
  EXPECT_EQ(root->UninitInstance(), 0);
  EXPECT_EQ(root->Session(), nullptr);
  EXPECT_TRUE(root->Stores().empty());
  // The log is read again and still holds the start-up text, so the tear-down part is cut out by
  // its own markers.
  const std::string down = Masked(Log());
  EXPECT_EQ(Between(down, "COLRoot::UninitInstance()", "Return from CoUninitialize\n"),
            "COLRoot::UninitInstance()\n"
            "Release(): ADDR  (m_lpoMAPISession) in COLRoot::MAPIUninit()\n"
            "COLRoot :: MAPIUninit Call MAPIUninitialize\n"
            "COLRoot :: MAPIUninit Return fr0m MAPIUninitialize\n"
            "COLRoot :: DeleteStores\n"
            "COLRoot :: DeleteStores Completed\n"
            "ReleaseDispatch(): ADDR  (m_lpoAutoFoldersCollection) in COLRoot::AutoUninit()\n"
            "delete ADDR m_lpoAutoFoldersCollection in COLRoot::AutoUninit()\n"
            "ReleaseDispatch(): ADDR  (m_lpoAutoNameSpace) in COLRoot::AutoUninit()\n"
            "delete ADDR m_lpoAutoNameSpace in COLRoot::AutoUninit()\n"
            "ReleaseDispatch(): ADDR  (m_lpoAutoApplication) in COLRoot::AutoUninit()\n"
            "delete ADDR m_lpoAutoApplication in COLRoot::AutoUninit()\n"
            "COLRoot :: AutoUninit Call CoUninitialize\n"
            "COLRoot :: AutoUninit Return from CoUninitialize\n");
}

constexpr const char* kProgram = "C:\\Program Files\\Mail Client\\OUTLOOK.EXE";
// Relative to HKEY_CLASSES_ROOT; its default value is the program path that the server cases below
// overwrite.
constexpr const char* kAppServerKey = "CLSID\\{0006F03A-0000-0000-C000-000000000046}\\LocalServer32";

// Puts a marker file into the session folder. While it exists, a start is expected to leave no
// client in the running object table, so start-up ends in 527. A test that wants a running client
// afterwards has to remove the file again.
void MakeStartsJournalOnly() { std::ofstream(SessionFolder() + "/journal-only").put('\n'); }
// A machine whose MSMapiApps entries went missing after the mail client's installation.
void RemoveMSMapiApps() {
  RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps");
}

// Keeps the journal's order, so the size tells how many starts were recorded and the entry fields
// tell what was started and how.
std::vector<JournalEntry> Starts() {
  std::vector<JournalEntry> out;
  for (auto& e : ReadJournal())
    if (e.kind == "start") out.push_back(e);
  return out;
}

// Really starts a client and waits for it, so this test takes at least 19 seconds.
TEST_F(RootConnectionTest, LaunchesTheClientMinimisedAndAttachesThroughItsRunningObjectTableName) {
  WriteSoundMailEnvironment();
  // A program whose output is a terminal follows its dialogs there: the wait is told there too.
  int shown[2];
  ASSERT_EQ(pipe2(shown, O_CLOEXEC | O_NONBLOCK), 0);  // the client started meanwhile holds no end
  ui::FollowDialogsOn(shown[1]);
  const int64_t before = NowUtcMillis();
  root_ = std::make_unique<COLRoot>();
  const Status status = root_->InitInstance();
  // Dialog following is switched off before the write end closes, so that later dialogs aren't
  // sent to a closed descriptor.
  ui::FollowDialogsOn(-1);
  close(shown[1]);
  std::string told;
  char buffer[256];
  // The loop ends at end of file, or with an error when the pipe is empty but a write end is still
  // open. Without O_NONBLOCK the second case would hang the test.
  for (ssize_t n; (n = read(shown[0], buffer, sizeof buffer)) > 0;) told.append(buffer, size_t(n));
  close(shown[0]);
  EXPECT_EQ(told, "Waiting for Outlook to start (about 19 seconds)...\n");
  const auto starts = Starts();
  // The client goes whatever the outcome.
  struct Reaper {
    // Zero means no client is known yet. The check in the destructor matters, since kill with pid
    // 0 would signal the test's own process group.
    pid_t pid = 0;
    ~Reaper() {
      // WNOHANG keeps the destructor from blocking if the process hasn't ended yet or isn't a
      // child of the test.
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, WNOHANG);
    }
  } reaper;
  ASSERT_EQ(starts.size(), 1u);
  // The pid is stored before the remaining checks, so the client is killed on every later way out.
  // Text that isn't a number gives 0, which the destructor skips.
  reaper.pid = pid_t(std::atoi(starts[0].Get("child").c_str()));
  EXPECT_EQ(status, 0) << Log();
  EXPECT_EQ(starts[0].Get("program"), kProgram);
  EXPECT_EQ(starts[0].Get("cmd"), kProgram);  // no arguments
  EXPECT_EQ(starts[0].Get("show"), "7");      // minimised, not activated
  // The lower bound matches the 19 seconds announced in the message: start-up must not return
  // before the announced wait is over.
  EXPECT_GE(NowUtcMillis() - before, 19000);
  const std::string log = Log();
  EXPECT_NE(log.find("Launching Outlook\r\n"), std::string::npos);
  // The name is an exclamation mark followed by the class id, the same id as in kAppServerKey.
  EXPECT_NE(log.find("ROT GUID: !{0006F03A-0000-0000-C000-000000000046}"), std::string::npos);
  EXPECT_EQ(root_->Stores().size(), 1u);
  root_->UninitInstance();
}

// Uses one version for two starts: the first fails but logs the name it looked for, the second
// connects and shows which setup key was read.
TEST_F(RootConnectionTest, OlderClientReadsItsOwnSetupKeyAndRunningObjectTableName) {
  WriteSoundMailEnvironment();
  ASSERT_TRUE(mail::SetClientVersion("8.5.0.5104"));
  // The value goes under 8.0 although the client reports 8.5. For the 9.0 client the last test
  // writes the same value under 9.0.
  ASSERT_EQ(
      RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Office\\8.0\\Outlook\\Setup", "MailSupport", 0),
      ERROR_SUCCESS);
  MakeStartsJournalOnly();
  root_ = std::make_unique<COLRoot>();
  EXPECT_EQ(root_->InitInstance(), 527);
  EXPECT_NE(Log().find("ROT GUID: !{0006F033-0000-0000-C000-000000000046}"), std::string::npos);
  root_->UninitInstance();

  // Running, the 8.0 key's MailSupport 0 makes it the no-mail mode.
  std::remove((SessionFolder() + "/journal-only").c_str());
  // With the marker gone the client can run, so the same machine now connects.
  COLRoot* root = StartedRoot();
  EXPECT_EQ(root->Version(), 0x80005u);
  EXPECT_EQ(root->IsOmi(), 1u);
  const std::string log = Log();
  EXPECT_NE(log.find("Outlook Mode: OMI\r\n"), std::string::npos);
  EXPECT_NE(log.find("    Outlook:  98\r\n"), std::string::npos);
  EXPECT_NE(log.find("    E-Patch:  None\r\n"), std::string::npos);
}

TEST_F(RootConnectionTest, PatchLevelComesFromTheLastLongPartOfTheObjectVersion) {
  WriteSoundMailEnvironment();
  StartClientHere();
  // The level follows particular builds, not a simple threshold: 7714 gives 1 while 7715 gives 0,
  // and both 7806 and 7900 give 3. Builds outside the known ones give 0, as 3821 does.
  const struct {
    const char* version;
    uint32_t ePatch;
  } cases[] = {{"8.5.0.7714", 1}, {"8.5.0.7806", 3}, {"8.5.0.7900", 3}, {"8.5.0.7715", 0},
               {"9.0.0.4105", 2}, {"9.0.0.4201", 4}, {"9.0.0.3821", 0}, {"8.0.0.4212", 0}};
  // The client keeps running while its reported version changes, so a fresh root is connected and
  // torn down for every row to read the version anew.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    ASSERT_TRUE(mail::SetClientVersion(c.version));
    COLRoot root;
    ASSERT_EQ(root.InitInstance(), 0);
    EXPECT_EQ(root.EPatch(), c.ePatch);
    root.UninitInstance();
  }
}

// ---- broken machines ----

struct BrokenCase {
  // Also becomes the test's name suffix, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  // Runs after the sound environment is written and after the client is started, so neither step
  // can undo the damage.
  std::function<void()> breakIt;
  // Whether a client is already up when start-up begins; if not, the root has to launch one.
  bool clientRuns;
  // The status after the environment check, which may differ from what start-up itself returned.
  Status expected;
};

// The fixture already derives from the googletest base class, so the parameter comes through the
// interface class and not through TestWithParam.
class BrokenMachineTest : public StoreTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenMachineTest, StartUpAndCheckGiveTheTellingStatus) {
  const BrokenCase& c = GetParam();
  // The case is picked by its name, so renaming it in the list below would change its setup.
  if (std::string(c.name) != "no_msmapiapps") WriteSoundMailEnvironment();
  if (c.clientRuns) StartClientHere();
  c.breakIt();
  root_ = std::make_unique<COLRoot>();
  Status status = root_->InitInstance();
  // The check runs on failure and may replace the status: on a machine without the MSMapiApps
  // entries, 527 becomes 535.
  if (status) status = root_->CheckEnvironment(status);
  root_->UninitInstance();
  EXPECT_EQ(status, c.expected) << Log();
}

// Two numbers are involved: start-up returns 530 for the missing name space, while the report sent
// out carries 311.
TEST_F(RootConnectionTest, AutomationFailureIsReportedAs311) {
  WriteSoundMailEnvironment();
  StartClientHere();
  mail::SetSetting("fault.member.Application.GetNamespace", "0x80004005");
  root_ = std::make_unique<COLRoot>();
  EXPECT_EQ(root_->InitInstance(), 530);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // test. The text after the colon is left open.
  EXPECT_EQ(reports[0].rfind("311 0 colroot:", 0), 0u) << reports[0];
  EXPECT_NE(
      Log().find("Caught COleDispatchException SCODE = 0x80004005 in COLRoot::GetAutoNameSpace(): Could not "
                 "make NameSpace object\r\n"),
      std::string::npos);
}

void SetFault(const std::string& name, const std::string& value) { mail::SetSetting(name, value); }

// The cases marked as running also include failures to locate the program, as the path is looked
// up before attaching. With starts only journalled, a sound machine gives 527; the later cases add
// damage to that state and expect 532 to 536, which tell the cause.
INSTANTIATE_TEST_SUITE_P(
    Statuses, BrokenMachineTest,
    ::testing::Values(
        BrokenCase{"coinitialize", [] { SetFault("fault.com.CoInitialize", "1"); }, true, 310},
        BrokenCase{"no_progid", [] { RegDeleteTree(HKEY_CLASSES_ROOT, "Outlook.Application"); }, true, 522},
        BrokenCase{"long_clsid",
                   [] {
                     // The id proper has 38 characters, so the value grows to 59. Its beginning is
                     // still valid: a reader that cut the text after the brace would find the
                     // server, but 522 is expected.
                     RegWriteString(HKEY_CLASSES_ROOT, "Outlook.Application\\CLSID", "",
                                    "{0006F03A-0000-0000-C000-000000000046}" + std::string(21, 'x'));
                   },
                   true, 522},
        BrokenCase{
            "server_is_folder",
            [] { RegWriteString(HKEY_CLASSES_ROOT, kAppServerKey, "", "C:\\Program Files /Automation"); },
            true, 522},
        BrokenCase{"server_missing",
                   [] { RegWriteString(HKEY_CLASSES_ROOT, kAppServerKey, "", "C:\\Nowhere\\OUTLOOK.EXE"); },
                   true, 522},
        BrokenCase{"not_a_program", [] { ReplaceFileAtomically(kProgram, "not a program"); }, false, 523},
        BrokenCase{"mapi_initialize", [] { SetFault("fault.mapiinitialize", "1"); }, true, 525},
        BrokenCase{"mapi_logon", [] { SetFault("fault.mapilogon", "1"); }, true, 526},
        BrokenCase{"not_in_rot", MakeStartsJournalOnly, false, 527},
        BrokenCase{"logon_cancelled",
                   [] {
                     // Two settings work together: this one asks for a profile prompt at logon,
                     // and the next one answers that prompt with a cancel.
                     RegWriteString(HKEY_CURRENT_USER, "Software\\Microsoft\\Exchange\\Client\\Options",
                                    "PickLogonProfile", "1");
                     SetFault("client.profile_prompt", "cancel");
                   },
                   true, 529},
        BrokenCase{"no_namespace", [] { SetFault("fault.member.Application.GetNamespace", "0x80004005"); },
                   true, 530},
        BrokenCase{"no_stores", [] { SetFault("fault.member.Folders.Count", "0x80004005"); }, true, 531},
        BrokenCase{"other_default_client",
                   [] {
                     // The trailing space alone makes this a different client name, so trimming
                     // the value before comparing would break the case.
                     RegWriteString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail", "", "Microsoft Outlook ");
                     MakeStartsJournalOnly();
                   },
                   false, 532},
        BrokenCase{"profile_conflict",
                   [] {
                     // The profile named on the next line counts together with this activation
                     // flag; the case sets both to get 533.
                     WritePrivateProfileString("Mail", "Activate", "1", "C:\\Palm\\Jo\\sync.ini");
                     WritePrivateProfileString("Mail", "Profile", "Another", "C:\\Palm\\Jo\\sync.ini");
                     MakeStartsJournalOnly();
                   },
                   false, 533},
        BrokenCase{"no_idispatch",
                   [] {
                     // This is the interface key of IDispatch; its subkeys go too, among them
                     // NumMethods, which the repair test reads back.
                     RegDeleteTree(HKEY_CLASSES_ROOT, "Interface\\{00020400-0000-0000-C000-000000000046}");
                     MakeStartsJournalOnly();
                   },
                   false, 534},
        BrokenCase{"no_msmapiapps",
                   [] {
                     RemoveMSMapiApps();
                     MakeStartsJournalOnly();
                   },
                   false, 535},
        BrokenCase{"no_pick_logon_profile",
                   [] {
                     HKEY key = nullptr;
                     RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Microsoft\\Exchange\\Client\\Options", 0,
                                  KEY_ALL_ACCESS, &key);
                     // The value is removed but its key stays, so the check has to notice a
                     // missing value and not merely a missing key.
                     RegDeleteValue(key, "PickLogonProfile");
                     RegCloseKey(key);
                     MakeStartsJournalOnly();
                   },
                   false, 536}),
    [](const ::testing::TestParamInfo<BrokenCase>& test) { return std::string(test.param.name); });

// The damaged program file does no harm here because the client already runs; in the not_a_program
// case it must be launched, and the status is 523.
TEST_F(RootConnectionTest, ProgramWithoutVersionBlockStartsAsVersionZero) {
  WriteSoundMailEnvironment();
  ASSERT_TRUE(ReplaceFileAtomically(kProgram, "no version block here"));
  COLRoot* root = StartedRoot();
  EXPECT_EQ(root->Version(), 0u);
  EXPECT_EQ(root->ObjectVersion(), "");  // not read below 8.5
  const std::string log = Log();
  EXPECT_NE(log.find("COLRoot::GetOutlookVersion failed!: 0x"), std::string::npos);
  EXPECT_NE(log.find("    Outlook:  97\r\n"), std::string::npos);
}

// Unlike the automation failure, the returned status and the reported one are the same number
// here.
TEST_F(RootConnectionTest, FailedApartmentIsReportedToTheTranslationManager) {
  WriteSoundMailEnvironment();
  SetFault("fault.com.CoInitialize", "1");
  root_ = std::make_unique<COLRoot>();
  EXPECT_EQ(root_->InitInstance(), 310);
  const auto reports = Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].rfind("310 0 colroot:", 0), 0u) << reports[0];
}

// No client is running, so an attempted launch would show in the journal; its absence proves that
// start-up stops before launching.
TEST_F(RootConnectionTest, NothingStartsWhenTheProgramCannotBeLocated) {
  RegDeleteTree(HKEY_CLASSES_ROOT, "Outlook.Application");
  root_ = std::make_unique<COLRoot>();
  EXPECT_EQ(root_->InitInstance(), 522);
  EXPECT_TRUE(Starts().empty());
}

// With two damages present, one check reports and repairs one of them, so it takes two checks to
// mend the machine and a third to show that nothing is left.
TEST_F(RootConnectionTest, RepairsShowInTheHivesAndTheDumpInTheLog) {
  RegDeleteTree(HKEY_CLASSES_ROOT, "Interface\\{00020400-0000-0000-C000-000000000046}");
  RemoveMSMapiApps();
  MakeStartsJournalOnly();
  root_ = std::make_unique<COLRoot>();
  EXPECT_EQ(root_->CheckEnvironment(root_->InitInstance()), 534);
  std::string value;
  EXPECT_EQ(ReadRegistryString(HKEY_CLASSES_ROOT,
                               "Interface\\{00020400-0000-0000-C000-000000000046}\\NumMethods", "", &value),
            ERROR_SUCCESS);
  // IDispatch has seven methods: three inherited from IUnknown and four of its own.
  EXPECT_EQ(value, "7");
  // The next check, on the repaired key, finds the missing MSMapiApps entries.
  EXPECT_EQ(root_->CheckEnvironment(527), 535);
  EXPECT_EQ(
      ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps",
                         "HotSync.exe", &value),
      ERROR_SUCCESS);
  EXPECT_EQ(value, "Microsoft Outlook");
  // With both keys repaired the check has nothing more telling to say and hands back the status it
  // was given.
  EXPECT_EQ(root_->CheckEnvironment(527), 527);
  EXPECT_NE(Log().find("**\tBegin Outlook Analyzer Object Dump"), std::string::npos);
}

// The module object as the root sees it.
class FakeModule : public IOLModuleSettings {
 public:
  // Counts the calls, so the test can show that one start-up refreshes the settings once.
  void RefreshSettings() override { ++refreshed; }
  const CPsCtrl* GetControlObject() override { return &ctrl; }
  // An arbitrary value that is easy to find again: the summary prints it as 0x00000102.
  uint32_t GetEmailRegistryValue() override { return 0x102; }
  bool IsMapiEmailMethod() override { return mapi; }
  CPsCtrl ctrl{2, kStoreOutlook};
  // Decides between 538 and success when the client is in the no-mail mode.
  bool mapi = false;
  int refreshed = 0;
};

TEST_F(RootConnectionTest, SummaryAsksTheModuleForItsSettings) {
  WriteSoundMailEnvironment();
  StartClientHere();
  FakeModule module;
  module.ctrl.m_userName = "Jo";
  module.ctrl.m_userFolder = "Jo";
  module.mapi = true;
  root_ = std::make_unique<COLRoot>(&module);
  ASSERT_EQ(root_->InitInstance(), 0);
  EXPECT_EQ(module.refreshed, 1);
  const std::string log = Log();
  // The E-Patch line is included to fix the place of the module's lines: they follow it directly.
  // Without a module, as in the first test, the closing stars come there instead.
  EXPECT_NE(log.find("    E-Patch:  OL 2000 Patch\r\n"
                     "  User Name:  Jo\r\n"
                     "     Folder:  Jo\r\n"
                     "  Email Reg:  0x00000102\r\n"
                     "     Method:  MAPI Email\r\n"
                     "****************************\r\n"),
            std::string::npos)
      << log;
  root_->UninitInstance();

  // The no-mail mode cannot resolve e-mail through MAPI: start-up stops before the folders.
  RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Office\\9.0\\Outlook\\Setup", "MailSupport", 0);
  // The old root has already been torn down; assignment destroys it before the new one starts up.
  root_ = std::make_unique<COLRoot>(&module);
  EXPECT_EQ(root_->InitInstance(), 538);
  EXPECT_TRUE(root_->Stores().empty());
  // The machine stays the same and the e-mail method alone changes, which shows that 538 comes
  // from the combination and not from the no-mail mode itself.
  module.mapi = false;
  root_ = std::make_unique<COLRoot>(&module);
  EXPECT_EQ(root_->InitInstance(), 0);
}

}  // namespace
}  // namespace qm::testing
