// The resolver driven in process: its command line, what each start shows and whether it
// resolves and keeps the list, the prompt and options loop, the options word, one running copy,
// the HotSync wait on the virtual clock, and the boxes of a resolving that fails; then resolving
// for real through the desktop store module in the simulated mail client, in process and as the
// installed program.
#include "resolver/gorsel.h"

#include <algorithm>
#include <filesystem>
#include <thread>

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
    HRESULT hr = S_OK;
    info_ = mail::ListStores(mail::DefaultProfile()).front();
    store_ = mail::OpenStore(info_, &hr);
    ASSERT_TRUE(store_) << hr;
    contacts_ = store_->MetaInt("default.10");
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
    store_.reset();
    mail::StopClient();
    mail::CloseStores();
    MachineTest::TearDown();
  }

  void MakeUser(const std::string& name, uint32_t storeCode) {
    CPsUserCtrl user;
    user.m_userName = name;
    user.m_userFolder = name;
    CPsCtrl* book = user.GetCtrl(2);
    book->m_storeCode = storeCode;
    CPsDataStore* store = book->AddDataStore(0, 1);
    store->m_name = "Contacts";
    store->m_ref = mail::HexText(mail::MakeEntryId(info_.uid, 0, 0)) + "," +
                   mail::HexText(mail::MakeEntryId(info_.uid, mail::kFolder, contacts_));
    ASSERT_EQ(user.LoadOrCreate(), 0);
    for (const char* folder : {"AddrBook"})
      CreateDirectory(("C:\\Palm\\" + name + "\\Quillmere\\" + folder).c_str(), nullptr);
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
    DWORD word = 0xFFFF;
    RegReadDword(HKEY_CURRENT_USER, std::string(kProductKey) + "\\" + user, "EmailResolve", &word);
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

  mail::StoreInfo info_;
  std::shared_ptr<mail::CStore> store_;
  int64_t contacts_ = 0;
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

}  // namespace
}  // namespace qm::gorsel
