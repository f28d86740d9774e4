// The custom-action dialog that ConfigureConduit shows for a configured user: its texts, its
// rules, the choice written back and its help.
#include <gtest/gtest.h>

#include "conduit/engine/testdata/engine_fixture.h"
#include "platform/hotsync/conduit_api.h"

namespace qm::testing {
namespace {

// Drives dialog 111 through the conduit's exported ConfigureConduit and checks what comes out at
// each end. A handler installed with SetDialogHandler plays the user: it reads the controls,
// clicks and closes the dialog while Configure is still waiting. Afterwards the tests compare the
// returned preference, the control loaded again from the user's file and, for help, the journal
// entries that Entries filters by kind.
std::vector<JournalEntry> Entries(const std::string& kind) {
  std::vector<JournalEntry> out;
  for (const JournalEntry& e : ReadJournal())
    if (e.kind == kind) out.push_back(e);
  return out;
}

class CustomDialogTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    conduit_ = LoadLibrary("C:\\Quill\\EngineConduit.dll");
    ASSERT_NE(conduit_, nullptr);
  }
  void TearDown() override {
    // The handlers capture locals of the test body by reference, and those are gone by now, so the
    // handler is removed first.
    ui::SetDialogHandler({});
    FreeLibrary(conduit_);
    EngineTest::TearDown();
  }
  // Goes through the DLL's export rather than a direct call, so the module's own copy of the
  // engine does the work.
  LONG Configure(CSyncPreference* preference) {
    snprintf(preference->m_PathName, sizeof preference->m_PathName, "C:\\Palm\\Jo");
    return reinterpret_cast<LONG (*)(CSyncPreference*)>(GetProcAddress(conduit_, "ConfigureConduit"))(
        preference);
  }
  HMODULE conduit_ = nullptr;
};

TEST_F(CustomDialogTest, ChoiceIsStoredAndHandedBackAsATemporarySyncType) {
  std::string warning, name, overwrite;
  // Starts as true so that the later check fails if the handler never ran.
  bool onceEnabledOnSynchronize = true;
  ui::SetDialogHandler([&](ui::Driver& d) {
    if (d.TemplateId() != 111) return false;
    EXPECT_EQ(d.Caption(), "Quillmere\xAE Custom");
    name = d.Text(1013);
    overwrite = d.Text(1007);
    EXPECT_EQ(d.Check(1006), BST_CHECKED);
    onceEnabledOnSynchronize = d.IsEnabled(1011);
    d.Click(1008);
    EXPECT_EQ(d.Check(1011), BST_CHECKED) << "an overwrite checks the once box";
    warning = d.Text(1015);
    d.Key("F1");
    d.Click(IDOK);
    return true;
  });
  CSyncPreference preference;
  EXPECT_EQ(Configure(&preference), 0);
  EXPECT_EQ(name, "Address Book");
  EXPECT_EQ(overwrite, "Outlook &Overwrites Handheld");
  EXPECT_FALSE(onceEnabledOnSynchronize);
  EXPECT_EQ(warning, "") << "opened with Synchronize: no warning";
  EXPECT_EQ(preference.m_Preference, 2u);
  // Button 1008 is method 3 with once set, so the type is handed back as temporary (word 2).
  EXPECT_EQ(preference.m_SyncType, uint32_t(kSyncTypeHandheldToPc));
  auto user = LoadUser();
  EXPECT_EQ(user->GetCtrl(2)->m_syncMethod, kSyncHandheldToDesktop);
  EXPECT_EQ(user->GetCtrl(2)->m_syncOnce, 1);
  std::vector<JournalEntry> help = Entries("help");
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].Get("file"), "C:\\Quill\\Brenlow.HLP");
  EXPECT_EQ(help[0].Get("data"), "621");
}

TEST_F(CustomDialogTest, CancelKeepsTheControlAndMapsTheUnchangedMethod) {
  ConfigureAddressBook([](CPsCtrl& c) {
    c.m_syncMethod = kSyncOff;
    c.m_syncOnce = 1;
  });
  std::string warning;
  ui::SetDialogHandler([&](ui::Driver& d) {
    if (d.TemplateId() != 111) return false;
    EXPECT_EQ(d.Check(1010), BST_CHECKED);
    // Read before any click, so this is the warning that opening the dialog alone produces.
    warning = d.Text(1015);
    d.Click(IDCANCEL);
    return true;
  });
  CSyncPreference preference;
  EXPECT_EQ(Configure(&preference), 0);
  EXPECT_EQ(warning.rfind("Do Nothing Once", 0), 0u) << warning;
  // Method 5 with once turns into the fast type and keeps word 1, although the control itself
  // still says kSyncOff.
  EXPECT_EQ(preference.m_Preference, 1u);
  EXPECT_EQ(preference.m_SyncType, uint32_t(kSyncTypeFast)) << "do nothing once shows Synchronize";
  EXPECT_EQ(LoadUser()->GetCtrl(2)->m_syncMethod, kSyncOff);
}

}  // namespace
}  // namespace qm::testing
