// The resolver driven in process: its command line, what each start shows and whether it
// resolves and keeps the list, the prompt and options loop, the options word, one running copy,
// the HotSync wait on the virtual clock, and the boxes of a resolving that fails; then resolving
// for real through the desktop store module in the simulated mail client, in process and as the
// installed program.
#include "resolver/gorsel.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "conduit/engine/resolver_start.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/single_instance.h"
#include "foundation/text_utils.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/machine_maker.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/member_map.h"
#include "platform/mailclient/running.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"
#include "resolver/testdata/resolver_machine.h"

namespace qm::gorsel {
namespace {

constexpr const char* kFakeKey = "Software\\QmTest\\FakeStore";
constexpr const char* kInstall = "C:\\Program Files\\Quillmere";

// What one run showed: the dialogs opened (template ids, in order) and the boxes.
struct Box {
  std::string caption, text, icon;
};

class GorselTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    std::string error;
    ASSERT_TRUE(machine::MakeMachine(Root(), {QM_BIN_DIR, false}, &error)) << error;
    const char* apps = "Software\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps";
    for (const char* program : {"hotsync.exe", "brenlow.exe", "gorsel.exe"})
      RegWriteString(HKEY_LOCAL_MACHINE, apps, program, "Microsoft Outlook");
    ASSERT_TRUE(RegisterMainWindowClass(kWindowClass, nullptr));
    mail_ = std::make_unique<testdata::MailContacts>();
    ASSERT_TRUE(mail_->store);
    // Two handheld users: Jo syncs her Address Book with the mail client, Max with the vendor's
    // desktop program.
    ASSERT_TRUE(hotsync::UpdateUsers([](std::vector<hotsync::HotSyncUser>& users) {
      users.clear();
      users.push_back({1, "Jo", "Jo", {}, {}, true});
      users.push_back({2, "Max", "Max", {}, {}, true});
      return true;
    }));
    MakeUser("Jo", kStoreOutlook);
    MakeUser("Max", FourCC("PsDT"));
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentUser", "Max");
    SetMessageBoxHandler([this](const MessageBoxRequest& box) {
      boxes_.push_back({box.caption, box.text, MessageBoxIconName(box.type)});
      return IDOK;
    });
  }
  void TearDown() override {
    ui::SetDialogHandler({});
    SetMessageBoxHandler({});
    UnregisterClass(kWindowClass, nullptr);
    mail_.reset();
    mail::StopClient();
    // A client that a started program launched ends when its window closes.
    if (HWND client = FindWindow(mail::kMainWindowClass, nullptr)) PostMessage(client, WM_CLOSE, 0, 0);
    mail::CloseStores();
    MachineTest::TearDown();
  }

  void MakeUser(const std::string& name, uint32_t storeCode) {
    ASSERT_EQ(testdata::MakeHandheldUser(name, storeCode, mail_->FolderRef()), 0);
  }
  static std::string ListPath(const std::string& user) {
    return "C:\\Palm\\" + user + "\\Quillmere\\AddrBook\\QMR_Email.dat";
  }
  // A resolve list of `count` made-up contacts for the user.
  static void Queue(const std::string& user, int count) {
    CResolveEmailFile list;
    list.m_path = ListPath(user);
    for (int i = 0; i < count; ++i)
      list.AddEntry(new CResolveEmail(0, FormatText("00%02X", i), FormatText("Name%d,,", i), 1));
    ASSERT_EQ(list.WriteToFile(ListPath(user)), 0);
  }
  bool ListExists(const std::string& user) const { return std::filesystem::exists(Host(ListPath(user))); }
  static void SetOptions(const std::string& user, DWORD word) {
    RegWriteDword(HKEY_CURRENT_USER, std::string(kProductKey) + "\\" + user, "EmailResolve", word);
  }
  static DWORD Options(const std::string& user) {
    DWORD word = 0;
    if (RegReadDword(HKEY_CURRENT_USER, std::string(kProductKey) + "\\" + user, "EmailResolve", &word))
      return 0xFFFF;  // none
    return word;
  }
  // The stand-in module installed in place of the real one.
  void InstallFake(const std::string& variant = "FakeStore.SAM") {
    std::filesystem::copy_file(testing::BuiltFile(variant), Host(std::string(kInstall) + "\\Vantry.SAM"),
                               std::filesystem::copy_options::overwrite_existing);
  }
  static DWORD Fake(const char* name) {
    DWORD value = 0;
    RegReadDword(HKEY_CURRENT_USER, kFakeKey, name, &value);
    return value;
  }
  static std::string FakeText(const char* name) {
    std::string value;
    RegReadString(HKEY_CURRENT_USER, kFakeKey, name, &value);
    return value;
  }
  // Template ids of the dialogs opened since `from` dialogs had been opened.
  std::vector<std::string> Opened(size_t from = 0) const {
    std::vector<std::string> ids;
    for (const JournalEntry& e : JournalOf("dialog-open")) ids.push_back(e.Get("id"));
    ids.erase(ids.begin(), ids.begin() + std::min(from, ids.size()));
    return ids;
  }
  // Runs the program's course as a start with this command line would, dialogs answered by `act`
  // (by template id; false: Escape).
  void Start(
      int32_t callMode, const std::string& user,
      const std::function<bool(ui::Driver&)>& act = [](ui::Driver&) { return false; }) {
    ui::SetDialogHandler([&](ui::Driver& d) {
      if (!act(d) && d.IsOpen()) d.Key("Escape");
      return true;
    });
    CGorselApp app;
    app.Run(callMode, user);
    ui::SetDialogHandler({});
  }

  int64_t AddContact(const std::string& first, const std::string& last, const std::string& email) {
    const int64_t id = mail_->Add(first, last, email);
    EXPECT_NE(id, 0);
    return id;
  }
  std::string EntryIdText(int64_t id) const { return mail_->EntryIdText(id); }
  std::string AddressEntryId(int64_t id) { return mail_->AddressEntryId(id); }
  // The mail client runs in this process (its running-object-table entry and main window).
  static void StartClientHere() {
    CoInitialize(nullptr);
    ASSERT_TRUE(SUCCEEDED(mail::StartClient()));
    CoUninitialize();
  }
  static int64_t CheckNamesCount() { return mail::SettingInt("client.checknames_count", 0); }

  std::unique_ptr<testdata::MailContacts> mail_;
  std::vector<Box> boxes_;
};

TEST_F(GorselTest, CommandLineSwitches) {
  struct Case {
    std::vector<const char*> params;
    int32_t callMode;
    std::string user;
  } cases[] = {
      {{"C1", "UJo"}, 1, "Jo"}, {{"c2", "uJo Ann"}, 2, "Jo Ann"},    {{"C"}, 0, ""},
      {{"Cabc"}, 0, ""},        {{"C1x", "Ua\" /C2"}, 1, "a\" /C2"}, {{"X9", "Z", "UMax"}, 0, "Max"},
  };
  for (const Case& c : cases) {
    CGorselCommandLine line;
    for (const char* p : c.params) line.ParseParam(p, TRUE, FALSE);
    line.ParseParam("Cplain", FALSE, TRUE);  // not a switch
    EXPECT_EQ(line.m_callMode, c.callMode) << c.params[0];
    EXPECT_EQ(line.m_userName, c.user) << c.params[0];
  }
}

// Call modes, actions and list states: the windows shown, whether the module resolved, and
// whether the list stays.
TEST_F(GorselTest, CallModesActionsAndListStates) {
  enum ListState { kMissing, kEmpty, kTwo, kDamaged, kReadOnly };
  struct Case {
    const char* what;
    int32_t callMode;
    DWORD options;
    ListState list;
    int click;  // the button pressed in the first dialog that waits (0: Escape)
    std::vector<std::string> dialogs;
    DWORD resolves;
    bool kept;
  } cases[] = {
      {"automatic resolves", 1, 0x201, kTwo, 0, {"130"}, 1, false},
      {"automatic, no list", 1, 0x201, kMissing, 0, {"130"}, 0, false},
      {"automatic, empty list", 1, 0x201, kEmpty, 0, {"130"}, 0, true},
      {"automatic, damaged list", 1, 0x201, kDamaged, 0, {"130"}, 0, true},
      {"automatic, read-only list", 1, 0x201, kReadOnly, 0, {"130"}, 1, false},
      {"prompt, resolve now", 1, 0x200, kTwo, IDOK, {"130", "129"}, 1, false},
      {"prompt, next sync", 1, 0x200, kTwo, kResolveOnNextSync, {"130", "129"}, 0, true},
      {"manual still prompts", 1, 0x202, kTwo, kResolveOnNextSync, {"130", "129"}, 0, true},
      {"prompt closed", 1, 0x200, kTwo, 0, {"130", "129"}, 0, true},
      {"prompt, empty list", 1, 0x200, kEmpty, IDOK, {"130", "129"}, 0, false},
      {"options, save only", 2, 0x201, kTwo, kSaveOnly, {"102"}, 0, true},
      {"options, resolve", 2, 0x202, kTwo, IDOK, {"102"}, 1, false},
      {"options, resolve all, damaged", 2, 0x202, kDamaged, kResolveAll, {"102"}, 1, false},
      {"call mode 7 is 2", 7, 0x201, kTwo, IDOK, {"102"}, 1, false},
  };
  InstallFake();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTree(HKEY_CURRENT_USER, kFakeKey);
    const size_t opened = Opened().size();
    const std::string path = ListPath("Jo");
    SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFile(path.c_str());
    if (c.list == kTwo || c.list == kReadOnly) Queue("Jo", 2);
    if (c.list == kEmpty) Queue("Jo", 0);
    if (c.list == kDamaged) PutFile(path, "QMRE not a list");
    if (c.list == kReadOnly) SetFileAttributes(path.c_str(), FILE_ATTRIBUTE_READONLY);
    SetOptions("Jo", c.options);
    Start(c.callMode, "Jo", [&](ui::Driver& d) { return c.click && d.Click(c.click); });
    EXPECT_EQ(Opened(opened), c.dialogs);
    EXPECT_EQ(Fake("Resolve"), c.resolves);
    if (c.resolves) {
      EXPECT_EQ(FakeText("User"), "Jo");
      EXPECT_EQ(FakeText("List"), path);
      EXPECT_EQ(Fake("Kind"), 2u);
      EXPECT_EQ(Fake("Types"), 0u);
      EXPECT_EQ(Fake("Type"), 2u);
      EXPECT_EQ(Fake("Release"), 1u);
      EXPECT_EQ(Fake("Force"), 0u);
    }
    EXPECT_EQ(ListExists("Jo"), c.list != kMissing && c.kept);
    EXPECT_TRUE(boxes_.empty());
  }
}

// Prompt, Advanced Options, Escape: the prompt again; 1023 is taken only by a resolve button, and
// the options dialog saves nothing when closed. Help opens the configuration program's help file
// at the dialog's context.
TEST_F(GorselTest, PromptAndOptionsLoopWithHelp) {
  InstallFake();
  Queue("Jo", 2);
  SetOptions("Jo", 0x220);
  const size_t opened = Opened().size();
  int prompts = 0, options = 0;
  Start(1, "Jo", [&](ui::Driver& d) {
    if (d.TemplateId() == kPromptDialog) {
      ++prompts;
      EXPECT_EQ(d.Check(kAlwaysResolve), BST_UNCHECKED);
      EXPECT_TRUE(d.Key("F1"));
      if (prompts == 1) {
        EXPECT_TRUE(d.Click(kAlwaysResolve));  // changes nothing by itself
        return d.Click(kAdvancedOptions);
      }
      EXPECT_TRUE(d.SetCheck(kAlwaysResolve, BST_CHECKED));
      return d.Click(kResolveOnNextSync);
    }
    ++options;
    EXPECT_EQ(Options("Jo"), 0x220u) << "nothing saved yet";
    EXPECT_TRUE(d.Click(IDHELP));
    EXPECT_TRUE(d.Click(kActionManual));
    return d.Close();  // Escape and the close box: Cancel, nothing saved
  });
  EXPECT_EQ(prompts, 2);
  EXPECT_EQ(options, 1);
  EXPECT_EQ(Opened(opened), (std::vector<std::string>{"130", "129", "102", "129"}));
  EXPECT_EQ(Options("Jo"), 0x221u) << "action automatic, third field and detection kept";
  EXPECT_EQ(Fake("Resolve"), 0u);
  EXPECT_TRUE(ListExists("Jo"));
  std::vector<std::string> help;
  for (const JournalEntry& e : JournalOf("help")) {
    EXPECT_EQ(e.Get("file"), "");  // in process the test program has no help path of its own
    help.push_back(e.Get("command") + " " + e.Get("data"));
  }
  EXPECT_EQ(help, (std::vector<std::string>{"context 651", "context 652", "context 651"}));

  // Options ended with OK after a prompt: the program ends.
  SetOptions("Jo", 0x220);
  const size_t again = Opened().size();
  Start(1, "Jo", [&](ui::Driver& d) {
    return d.Click(d.TemplateId() == kPromptDialog ? kAdvancedOptions : kSaveOnly);
  });
  EXPECT_EQ(Opened(again), (std::vector<std::string>{"130", "129", "102"}));
}

// The options word 0x123 through the options dialog: detection "Not Installed" disables the
// action radio buttons, action 3 selects "Prompt", and saving keeps the third field.
TEST_F(GorselTest, OptionsDialogRoundTripAndUsers) {
  InstallFake();
  Queue("Jo", 3);
  SetOptions("Jo", 0x123);
  int shown = 0;
  Start(2, "Jo", [&](ui::Driver& d) {
    ++shown;
    EXPECT_EQ(d.Caption(), kOptionsTitle);
    EXPECT_EQ(d.Items(kUserList), (std::vector<std::string>{"Jo", "Max"}));
    EXPECT_EQ(d.ItemData(kUserList), (std::vector<LPARAM>{0, 1}));
    EXPECT_EQ(d.SelectedText(kUserList), "Jo");
    EXPECT_EQ(d.Text(kCount), "3");
    EXPECT_TRUE(d.IsVisible(kCount));
    EXPECT_FALSE(d.IsVisible(kNotice));
    EXPECT_EQ(d.Check(kDetectNotInstalled), BST_CHECKED);
    EXPECT_EQ(d.Check(kActionPrompt), BST_CHECKED);
    for (int id : {kActionPrompt, kActionAutomatic, kActionManual}) EXPECT_FALSE(d.IsEnabled(id)) << id;
    EXPECT_TRUE(d.IsEnabled(IDOK));
    EXPECT_TRUE(d.IsEnabled(kResolveAll));
    EXPECT_TRUE(d.IsEnabled(kSaveOnly));
    EXPECT_FALSE(d.Exists(IDCANCEL));

    // Max keeps his Address Book in the vendor's program: nothing to resolve for him.
    EXPECT_TRUE(d.Select(kUserList, "Max"));
    EXPECT_EQ(d.SelectedText(kUserList), "Max");
    EXPECT_FALSE(d.IsEnabled(IDOK));
    EXPECT_FALSE(d.IsEnabled(kResolveAll));
    EXPECT_FALSE(d.IsVisible(kCount));
    EXPECT_EQ(d.Text(kNotice), "This Palm User is not configured to synchronize with Outlook Contacts");
    EXPECT_EQ(d.Check(kDetectNotInstalled), BST_CHECKED) << "Max has no options: the defaults";
    EXPECT_TRUE(d.Select(kUserList, "Jo"));
    EXPECT_EQ(d.Text(kCount), "3");
    EXPECT_TRUE(d.Click(kDetectInstalled));
    EXPECT_TRUE(d.IsEnabled(kActionManual));
    return d.Click(kSaveOnly);
  });
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(Options("Jo"), 0x220u);
  EXPECT_EQ(Options("Max"), 0xFFFFu) << "never saved";
  std::string current;
  RegReadString(HKEY_CURRENT_USER, kProductKey, "CurrentUser", &current);
  EXPECT_EQ(current, "Jo") << "the chosen user becomes the product's current user";

  // Call mode 1 lists only the current user; a /U naming nobody keeps the one the product
  // remembers.
  // The about box comes from the system menu; F1 there opens the help's contents.
  std::string build;
  Start(1, "Nobody", [&](ui::Driver& d) {
    if (d.TemplateId() == kPromptDialog) return d.Click(kAdvancedOptions);
    if (d.TemplateId() == kAboutDialog) {
      build = d.Text(kNotice);
      EXPECT_TRUE(d.Key("F1"));
      return d.Click(IDOK);
    }
    EXPECT_EQ(d.Items(kUserList), (std::vector<std::string>{"Jo"})) << "the remembered current user";
    EXPECT_TRUE(d.SysCommand(kAboutCommand + 15));
    return d.Click(kSaveOnly);
  });
  EXPECT_EQ(build, "2.507 (172)");
  ASSERT_FALSE(JournalOf("help").empty());
  EXPECT_EQ(JournalOf("help").back().Get("command"), "contents");
}

// A resolver window, found by its class or by its exact title, ends a second start at once; the
// start by hand (this program's command line has no /C1) is told so.
TEST_F(GorselTest, SecondStartEndsByClassOrTitle) {
  UnregisterClass(kWindowClass, nullptr);
  SetOptions("Jo", 0x202);
  int dialogs = 0;
  ui::SetDialogHandler([&](ui::Driver& d) {
    ++dialogs;
    EXPECT_EQ(FindWindow(kWindowClass, nullptr), d.Window()) << "the dialog carries the class";
    CGorselApp second;
    EXPECT_FALSE(second.InitInstance());
    EXPECT_FALSE(second.m_registeredClass);
    return d.Close();
  });
  {
    CGorselApp first;
    EXPECT_FALSE(first.InitInstance());  // the options dialog of the test program's own start
    EXPECT_TRUE(first.m_registeredClass);
    first.ExitInstance();
  }
  EXPECT_EQ(dialogs, 1);
  ASSERT_TRUE(RegisterMainWindowClass(kWindowClass, nullptr)) << "unregistered at exit";

  WNDCLASS other{};
  other.lpfnWndProc = DefWindowProc;
  other.lpszClassName = "SomethingElse";
  RegisterClass(&other);
  HWND window =
      CreateWindow("SomethingElse", kResolverTitle, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  CGorselApp third;
  EXPECT_FALSE(third.InitInstance());
  EXPECT_NE(GetForegroundWindow(), window) << "not brought forward";
  EXPECT_EQ(dialogs, 1);
  DestroyWindow(window);
  ASSERT_EQ(boxes_.size(), 2u) << "one box for each start that found a resolver";
  for (const Box& box : boxes_) {
    EXPECT_EQ(box.caption, kResolverTitle);
    EXPECT_EQ(box.text, kAlreadyRunningText);
    EXPECT_EQ(box.icon, "information");
  }
}

// WaitForHotSync on the virtual clock: the HotSync Manager's windows go one after the other, and
// the wait ends only when the last is gone.
TEST_F(GorselTest, WaitForHotSyncOutlastsEachWindow) {
  WNDCLASS windows{};
  windows.lpfnWndProc = DefWindowProc;
  windows.lpszClassName = "HotSyncWindow";
  RegisterClass(&windows);
  struct Case {
    const char* progress;
    const char* problem;
    const char* log;
  } cases[] = {
      {"HotSync Progress", "hotsync problem - Jo", "HotSync Log"},
      {"Evoluci\xF3n de HotSync", "Probl\xE8me de HotSync", "Registro de HotSync"},
      {"HotSync-Status", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    std::vector<HWND> open;
    for (const char* title : {c.progress, c.problem, c.log})
      if (title)
        open.push_back(
            CreateWindow("HotSyncWindow", title, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      CGorselApp app;
      app.WaitForHotSync();
      done = true;
    });
    for (HWND window : open) {
      // Let virtual time pass with the window open; the wait goes on.
      const int64_t until = NowUtcMillis() + 5000;
      while (NowUtcMillis() < until && !done) std::this_thread::yield();
      EXPECT_FALSE(done);
      DestroyWindow(window);
    }
    waiter.join();
    EXPECT_TRUE(done);
  }
}

// The boxes of a resolving that fails, with their exact texts, what the run returns, and that the
// list stays and the module is unloaded every time.
TEST_F(GorselTest, FailedResolvingsShowTheirBoxesAndKeepTheList) {
  const std::string attempt = "Attempt to communicate with Outlook returned error code ";
  const std::string retry =
      "Please click E-Mail Resolver on the Options tab of Quillmere\xAE,\nand click Resolve Addresses or "
      "Resolve All.";
  const std::string support = "For more help, visit the Morlith support web site at www.morlith.com/support.";
  struct Case {
    const char* what;
    const char* module;  // null: none
    DWORD rootResult, resolveResult;
    int32_t result;
    std::vector<Box> boxes;
  } cases[] = {
      {"module missing",
       nullptr,
       0,
       0,
       541,
       {{"Quillmere\xAE Unexpected Error",
         "Quillmere\xAE was unable to find module:\r\n\r\nC:\\Program "
         "Files\\Quillmere\\Vantry.SAM\r\n\r\nThe "
         "module is missing, or its version information cannot be read. Please reinstall "
         "Quillmere\xAE.\r\n\r\n"
         "Error Code = 541\r\n\r\n" +
             support,
         "stop"}}},
      {"no OLGETROOT",
       "FakeStoreNoGETROOT.SAM",
       0,
       0,
       -1,
       {{"QMR Resolver", attempt + "-1\n\n" + retry, "stop"},
        {"Quillmere\xAE Unexpected Error",
         "Quillmere\xAE was unable to attach Outlook\r\n\r\nPlease be sure that Outlook is properly "
         "installed and "
         "that it has a valid Outlook profile.\r\n\r\nError Code = -1\r\n\r\n" +
             support,
         "stop"}}},
      {"logon failed",
       "FakeStore.SAM",
       526,
       0,
       526,
       {{"QMR Resolver", attempt + "526\n\n" + retry, "stop"},
        {"Quillmere\xAE Unexpected Error",
         "Quillmere\xAE was unable to attach Outlook\r\n\r\nOutlook did not respond, or could not open its "
         "profile (error 526).\r\n\r\nFor help with Outlook profiles, visit www.morlith.com/support.\r\n\r\n"
         "Please make sure that Outlook starts and opens its profile without asking questions, then resolve "
         "the addresses again.\r\n\r\nError Code = 526\r\n\r\n",
         "stop"}}},
      {"resolving failed",
       "FakeStore.SAM",
       0,
       0x80004005,
       -2147467259,
       {{kResolverTitle,
         "Resolve Addresses returned -2147467259 (0x80004005)\n\nOutlook failed to open the Contacts "
         "folder.\n"
         "Please retry by selecting \"Resolve Email\" from the \"Options\" tab of Quillmere\xAE.",
         "stop"}}},
      {"no OLRELEASEROOT", "FakeStoreNoRELEASEROOT.SAM", 0, 0, 0, {}},
  };
  const std::string module = std::string(kInstall) + "\\Vantry.SAM";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteTree(HKEY_CURRENT_USER, kFakeKey);
    RegWriteDword(HKEY_CURRENT_USER, kFakeKey, "RootResult", c.rootResult);
    RegWriteDword(HKEY_CURRENT_USER, kFakeKey, "ResolveResult", c.resolveResult);
    DeleteFile(module.c_str());
    if (c.module) InstallFake(c.module);
    Queue("Jo", 2);
    boxes_.clear();
    CGorselApp app;
    app.m_userName = "Jo";
    app.LoadUserList();
    app.LoadResolveList();
    EXPECT_EQ(app.ResolveAndClear(0), c.result);
    ASSERT_EQ(boxes_.size(), c.boxes.size());
    for (size_t i = 0; i < boxes_.size(); ++i) {
      EXPECT_EQ(boxes_[i].caption, c.boxes[i].caption) << i;
      EXPECT_EQ(boxes_[i].text, c.boxes[i].text) << i;
      EXPECT_EQ(boxes_[i].icon, c.boxes[i].icon) << i;
    }
    EXPECT_EQ(ListExists("Jo"), c.result != 0);
    EXPECT_EQ(app.m_storeModule, nullptr);
    EXPECT_EQ(app.m_root, nullptr);
    EXPECT_EQ(GetModuleHandle("Vantry.SAM"), nullptr) << "unloaded";
    EXPECT_TRUE(app.m_supportLine);
  }

  // Two resolvings of one run load the module twice.
  InstallFake();
  RegDeleteTree(HKEY_CURRENT_USER, kFakeKey);
  boxes_.clear();
  CGorselApp app;
  app.m_userName = "Jo";
  app.LoadUserList();
  EXPECT_EQ(app.ResolveForCurrentUser(1), 0);
  EXPECT_EQ(GetModuleHandle("Vantry.SAM"), nullptr);
  EXPECT_EQ(app.ResolveForCurrentUser(1), 0);
  EXPECT_EQ(Fake("GetRoot"), 2u);
  EXPECT_EQ(Fake("Release"), 2u);
  EXPECT_EQ(Fake("ResolveAll"), 1u);
  EXPECT_TRUE(boxes_.empty());
}

// A module file that the system cannot load: the environment check says why.
TEST_F(GorselTest, ModuleThatCannotBeLoadedIsClassifiedByTheCheck) {
  const std::string module = std::string(kInstall) + "\\Vantry.SAM";
  PutFile(module, "not a module");
  Queue("Jo", 1);
  CGorselApp app;
  app.m_userName = "Jo";
  app.LoadUserList();
  app.LoadResolveList();
  EXPECT_EQ(app.ResolveAndClear(0), 542);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_NE(boxes_[0].text.find("The module is not the version that this Quillmere\xAE installation needs."),
            std::string::npos)
      << boxes_[0].text;
  EXPECT_NE(boxes_[0].text.find("Error Code = 542"), std::string::npos);
  EXPECT_TRUE(ListExists("Jo"));
}

// Through the real desktop store module in the simulated mail client: the queued contacts are
// checked once each (namesakes too), their address-book entry ids filled and the list deleted;
// Resolve All checks every contact of the folder; a list that grew meanwhile is kept.
TEST_F(GorselTest, RealModuleResolvesTheQueuedContacts) {
  StartClientHere();
  const int64_t ann = AddContact("Ann", "Smith", "ann@example.com");
  const int64_t bo = AddContact("Bo", "Lee", "bo@example.com");
  const int64_t bo2 = AddContact("Bo", "Lee", "bo.lee@example.com");  // a namesake
  const int64_t cy = AddContact("Cy", "Young", "cy@example.com");     // not queued
  CResolveEmailFile list;
  list.m_path = ListPath("Jo");
  list.AddEntry(new CResolveEmail(0, EntryIdText(ann), "Smith,Ann,", 1));
  list.AddEntry(new CResolveEmail(0, EntryIdText(bo), "Lee,Bo,", 1));
  list.AddEntry(new CResolveEmail(0, EntryIdText(bo2), "Lee,Bo,", 1));
  ASSERT_EQ(list.WriteToFile(ListPath("Jo")), 0);

  CGorselApp app;
  app.m_userName = "Jo";
  app.LoadUserList();
  app.LoadResolveList();
  EXPECT_EQ(app.m_listCount, 3);
  EXPECT_EQ(app.ResolveAndClear(0), 0);
  EXPECT_TRUE(boxes_.empty()) << boxes_[0].text;
  EXPECT_EQ(CheckNamesCount(), 3);
  for (int64_t id : {ann, bo, bo2}) EXPECT_FALSE(AddressEntryId(id).empty()) << id;
  EXPECT_TRUE(AddressEntryId(cy).empty());
  EXPECT_FALSE(ListExists("Jo"));
  EXPECT_EQ(GetModuleHandle("Vantry.SAM"), nullptr);

  EXPECT_EQ(app.ResolveAndClear(1), 0);
  EXPECT_EQ(CheckNamesCount(), 3 + 4);
  EXPECT_FALSE(AddressEntryId(cy).empty());

  // A sync queues another contact after the list was read: the list stays for the next run.
  ASSERT_EQ(list.WriteToFile(ListPath("Jo")), 0);
  CGorselApp later;
  later.m_userName = "Jo";
  later.LoadUserList();
  later.LoadResolveList();
  list.AddEntry(new CResolveEmail(0, EntryIdText(cy), "Young,Cy,", 1));
  ASSERT_EQ(list.WriteToFile(ListPath("Jo")), 0);
  EXPECT_EQ(later.ResolveAndClear(0), 0);
  EXPECT_TRUE(ListExists("Jo"));
}

// The installed Gorsel.exe, started with the command line a finished sync starts it with, or by
// hand: it resolves the queued contacts in the simulated mail client on its own. Without the store
// module it shows one box and keeps the list.
TEST_F(GorselTest, InstalledResolverStartedAfterASyncOrByHand) {
  StartClientHere();  // the program finds the client running
  struct Case {
    const char* what;
    DWORD options;
    bool bySync;
    std::vector<std::string> script;
    bool withModule;
    std::vector<std::string> dialogs;
    int64_t checked;  // -1: every contact of the folder
  } cases[] = {
      {"automatic after a sync", 0x201, true, {}, true, {"130"}, 2},
      {"prompt answered now", 0x200, true, {"129 click 1"}, true, {"130", "129"}, 2},
      {"by hand", 0x202, false, {"102 click 1"}, true, {"102"}, 2},
      {"by hand, resolve all", 0x202, false, {"102 click 1008"}, true, {"102"}, -1},
      {"by hand, no module", 0x202, false, {"102 click 1"}, false, {"102"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mail::SetSetting("client.checknames_count", "0");
    const int64_t first = AddContact("Ann", "Smith", "ann@example.com");
    const int64_t second = AddContact("Bo", "Lee", "bo@example.com");
    AddContact("Cy", "Young", "cy@example.com");
    CResolveEmailFile list;
    list.m_path = ListPath("Jo");
    list.AddEntry(new CResolveEmail(0, EntryIdText(first), "Smith,Ann,", 1));
    list.AddEntry(new CResolveEmail(0, EntryIdText(second), "Lee,Bo,", 1));
    ASSERT_EQ(list.WriteToFile(ListPath("Jo")), 0);
    SetOptions("Jo", c.options);
    if (!c.withModule) DeleteFile((std::string(kInstall) + "\\Vantry.SAM").c_str());

    // The line a finished sync starts the resolver with (the user as one argument), or a person's.
    std::string line = std::string("\"") + kInstall + "\\Gorsel.exe\" /C2 /UJo";
    if (c.bySync) {
      setenv("QM_JOURNAL_ONLY", "1", 1);
      const size_t starts = JournalOf("start").size();
      CPsUserCtrl jo;
      jo.m_userName = "Jo";
      jo.m_userFolder = "Jo";
      ASSERT_EQ(jo.MakeControlPath(false), 0);
      ASSERT_EQ(jo.LoadFile(jo.m_controlPath), 0);
      StartEmailResolver(CConduitProfile{}, *jo.GetCtrl(2), "Jo");
      unsetenv("QM_JOURNAL_ONLY");
      const std::vector<JournalEntry> started = JournalOf("start");
      ASSERT_EQ(started.size(), starts + 1);
      line = started.back().Get("cmd");
      EXPECT_EQ(line, std::string("\"") + kInstall + "\\Gorsel.exe\" /C1 /U\"Jo\"");
    }
    for (const std::string& step : c.script) ui::QueueDialogScript(step);
    const size_t opened = Opened().size();
    const size_t shown = JournalOf("msgbox").size();
    EXPECT_TRUE(qm::testing::RunProgramToEnd(line));

    EXPECT_EQ(Opened(opened), c.dialogs);
    for (const JournalEntry& e : JournalOf("dialog-open")) EXPECT_EQ(e.Get("class"), kWindowClass);
    EXPECT_EQ(CheckNamesCount(),
              c.checked >= 0 ? c.checked : mail_->store->CountChildren(mail_->contacts, mail::kMessage));
    EXPECT_EQ(AddressEntryId(first).empty(), c.checked == 0);
    EXPECT_EQ(ListExists("Jo"), c.checked == 0);
    const std::vector<JournalEntry> boxes = JournalOf("msgbox");
    if (c.withModule) {
      EXPECT_EQ(boxes.size(), shown);
    } else {
      ASSERT_EQ(boxes.size(), shown + 1);
      EXPECT_NE(boxes.back().Get("text").find("The module is missing"), std::string::npos);
      EXPECT_NE(boxes.back().Get("text").find("Error Code = 541"), std::string::npos);
    }
    EXPECT_EQ(JournalOf("dialog-script-error").size(), 0u);
  }
}

}  // namespace
}  // namespace qm::gorsel
