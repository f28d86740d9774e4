// The resolver after a real HotSync: a demo machine (the product installed, the Address Book
// configured against the mail client's contacts folder), handheld addresses that carry e-mail
// addresses, HotSync.exe run to its end, then the Gorsel.exe the sync started, or a person starts,
// run to its end too. One case per resolve-options word; each ends with a further HotSync that
// must leave the handheld's records as they were.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>

#include "foundation/ps_path.h"
#include "foundation/resolve_email.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/win32/win32.h"
#include "resolver/gorsel.h"
#include "resolver/testdata/resolver_machine.h"

namespace qm::gorsel {
namespace {

constexpr const char* kUser = "Demo User";
constexpr const char* kList = "C:\\Palm\\DemoUser\\Quillmere\\AddrBook\\QMR_Email.dat";
constexpr const char* kGorsel = "C:\\Program Files\\Quillmere\\Gorsel.exe";
constexpr const char* kByHand = "\"C:\\Program Files\\Quillmere\\Gorsel.exe\" /C2 /U\"Demo User\"";

// What follows the first HotSync and its resolver.
enum class Then {
  kNothing,
  kNextSync,       // new handheld addresses, and another HotSync
  kResolveByHand,  // "Gorsel.exe /C2 /U<user>", "Resolve Addresses"
  kResolveAll,     // the same, "Resolve All"
  kWithoutModule,  // the same with the desktop store module removed
  kCheckFails,     // the same while closing a contact's inspector cannot save it, then again
};

struct ResolveCase {
  const char* name;
  DWORD options;
  std::vector<std::string> script;   // answers to Gorsel's dialogs, queued before the HotSync
  bool started;                      // the sync starts Gorsel
  std::vector<std::string> dialogs;  // the dialogs Gorsel opens
  bool resolvedAfterSync;            // the queued contacts are checked once Gorsel ended
  DWORD optionsAfter;
  Then then;
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

// A handheld record as the handheld keeps it: id, attributes, category and every field.
using HandheldRow = std::tuple<uint32_t, int, int, std::array<int, 5>, int,
                               std::array<std::string, handheld::kAddrFieldCount>>;

class ResolverHotSyncTest : public testing::DemoMachineTest,
                            public ::testing::WithParamInterface<ResolveCase> {
 protected:
  static std::string AddressDb() {
    return handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), "AddressDB");
  }
  // New handheld addresses with an e-mail address each, dirty as if entered on the handheld.
  static void AddAddresses(const std::vector<std::array<std::string, 3>>& people) {
    handheld::HandheldDatabase db;
    ASSERT_EQ(handheld::LoadHandheldDatabase(AddressDb(), &db), handheld::PdbStatus::kOk);
    for (const auto& [last, first, email] : people) {
      handheld::AddressRecord a;
      a.fields[handheld::kAddrName] = last;
      a.fields[handheld::kAddrFirstName] = first;
      a.fields[handheld::kAddrPhone1] = "555-0150";
      a.fields[handheld::kAddrPhone2] = email;
      a.phoneLabels[1] = 4;  // e-mail
      db.records.push_back({db.AssignId(), handheld::kAttrDirty, 1, handheld::PackAddress(a)});
    }
    ASSERT_EQ(handheld::SaveHandheldDatabase(AddressDb(), db), handheld::PdbStatus::kOk);
  }
  static std::vector<HandheldRow> HandheldRows() {
    handheld::HandheldDatabase db;
    std::vector<HandheldRow> rows;
    EXPECT_EQ(handheld::LoadHandheldDatabase(AddressDb(), &db), handheld::PdbStatus::kOk);
    for (const auto& rec : db.records) {
      handheld::AddressRecord a;
      EXPECT_TRUE(handheld::UnpackAddress(rec.data, &a)) << rec.id;
      rows.emplace_back(rec.id, rec.attributes, rec.category, a.phoneLabels, a.displayPhone, a.fields);
    }
    return rows;
  }
  // Whether each of these contacts of the contacts folder has its first e-mail address resolved
  // (an address-book entry id filled in); a contact without the address counts as unresolved.
  static std::map<std::string, bool> Resolved(const std::vector<std::string>& names) {
    std::map<std::string, bool> resolved;
    {
      testdata::MailContacts mail;
      const ULONG address = mail.Named(0x8083, PT_STRING8);
      for (const mail::ObjRow& row : mail.store->Children(mail.contacts, mail::kMessage)) {
        mail::PropMap props = mail.store->LoadProps(row.id);
        const std::string name = props[PROP_ID(PR_DISPLAY_NAME)].s;
        if (std::find(names.begin(), names.end(), name) == names.end()) continue;
        EXPECT_NE(props[PROP_ID(address)].s.find('@'), std::string::npos) << name;
        resolved[name] = !mail.AddressEntryId(row.id).empty();
      }
    }
    mail::CloseStores();
    return resolved;
  }
  static std::map<std::string, bool> All(const std::vector<std::string>& names, bool value) {
    std::map<std::string, bool> all;
    for (const std::string& name : names) all[name] = value;
    return all;
  }
  static int64_t CheckNamesCount() { return mail::SettingInt("client.checknames_count", 0); }
  static int64_t ContactCount() {
    int64_t count = 0;
    {
      testdata::MailContacts mail;
      count = mail.store->CountChildren(mail.contacts, mail::kMessage);
    }
    mail::CloseStores();
    return count;
  }
  // The number of contacts the resolve list holds (-1: no list).
  int32_t Queued() const {
    if (!std::filesystem::exists(Host(kList))) return -1;
    CResolveEmailFile list;
    EXPECT_EQ(list.ReadFromFile(kList), 0);
    return list.GetCount();
  }
  static void SetOptions(DWORD word) {
    CResolveOptions options;
    options.LoadForUser(kUser);
    options.m_setting1 = word & 0xF;
    options.m_setting2 = (word >> 4) & 0xF;
    options.m_setting3 = (word >> 8) & 0xF;
    ASSERT_EQ(options.Save(), ERROR_SUCCESS);
  }
  static DWORD Options() {
    DWORD word = 0;
    RegReadDword(HKEY_CURRENT_USER, std::string(kProductKey) + "\\" + kUser, "EmailResolve", &word);
    return word;
  }
  // What Gorsel did since the journal held `from` entries of the kind.
  std::vector<JournalEntry> GorselJournal(const std::string& kind, size_t from = 0) const {
    std::vector<JournalEntry> entries = JournalOf(kind);
    entries.erase(entries.begin(), entries.begin() + std::min(from, entries.size()));
    std::vector<JournalEntry> mine;
    for (JournalEntry& e : entries)
      if (e.Get("caller") == "Gorsel.exe" || (kind == "start" && e.Get("program") == kGorsel))
        mine.push_back(std::move(e));
    return mine;
  }
  std::vector<std::string> GorselDialogs(size_t from = 0) const {
    std::vector<std::string> ids;
    for (const JournalEntry& e : GorselJournal("dialog-open", from)) ids.push_back(e.Get("id"));
    return ids;
  }
  void RunCourse();
  // A HotSync, then the resolver it started, if any, to its end.
  void SyncAndResolve() {
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;
    ASSERT_TRUE(testing::WaitForStartedPrograms(kResolverProgram));
  }
};

// The first HotSync, the resolver it starts, and what the case does then.
void ResolverHotSyncTest::RunCourse() {
  const ResolveCase& c = GetParam();
  const std::vector<std::string> first = {"Ida Hale", "Tom Moss"};
  const bool deferred = (c.options >> 8 & 0xF) == 2;
  // A second handheld user, so that the options dialog has more than one to list.
  ASSERT_TRUE(hotsync::UpdateUsers([](std::vector<hotsync::HotSyncUser>& users) {
    users.push_back({7, "Max", "Max", {}, {}, true});
    return true;
  }));
  SetOptions(c.options);
  AddAddresses({{"Hale", "Ida", "ida@hale.test"}, {"Moss", "Tom", "tom@moss.test"}});
  for (const std::string& line : c.script) ui::QueueDialogScript(line);

  SyncAndResolve();
  const std::vector<JournalEntry> starts = GorselJournal("start");
  if (c.started) {
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].Get("cmd"), std::string("\"") + kGorsel + "\" /C1 /U\"Demo User\"");
    EXPECT_EQ(starts[0].Get("caller"), "HotSync.exe");
  } else {
    EXPECT_TRUE(starts.empty());
  }
  EXPECT_EQ(GorselDialogs(), c.dialogs);
  EXPECT_TRUE(JournalOf("dialog-script-error").empty());
  EXPECT_TRUE(GorselJournal("msgbox").empty());
  // Without the security update the sync hands the addresses to the client itself and checks no
  // names; with it, only the resolver checks them, each once.
  EXPECT_EQ(Resolved(first), All(first, c.resolvedAfterSync));
  EXPECT_EQ(CheckNamesCount(), c.resolvedAfterSync ? 2 : 0);
  EXPECT_EQ(Queued(), deferred && !c.resolvedAfterSync ? 2 : -1);
  EXPECT_EQ(Options(), c.optionsAfter);

  const size_t dialogs = JournalOf("dialog-open").size(), boxes = JournalOf("msgbox").size();
  const std::vector<std::string> later = {"Ann Kerr", "Bo Lind"};
  switch (c.then) {
    case Then::kNothing:
      break;
    case Then::kNextSync:
      // The next HotSync queues its new contacts behind the old ones and the resolver checks all.
      AddAddresses({{"Kerr", "Ann", "ann@kerr.test"}, {"Lind", "Bo", "bo@lind.test"}});
      SyncAndResolve();
      EXPECT_EQ(GorselJournal("start").size(), 2u);
      EXPECT_EQ(GorselDialogs(dialogs), (std::vector<std::string>{"130"}));
      EXPECT_EQ(Resolved(first), All(first, true));
      EXPECT_EQ(Resolved(later), All(later, true));
      EXPECT_EQ(CheckNamesCount(), 4);
      EXPECT_EQ(Queued(), -1);
      break;
    case Then::kCheckFails: {
      // The resolving run says it failed and keeps the list; the next run resolves the contacts
      // and clears it.
      mail::SetSetting("fault.member.Inspector.Close", "0x80004005");
      ui::QueueDialogScript("102 click 1");
      ASSERT_TRUE(testing::RunProgramToEnd(kByHand));
      mail::RemoveSetting("fault.member.Inspector.Close");
      const std::vector<JournalEntry> shown = GorselJournal("msgbox", boxes);
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_NE(shown[0].Get("text").find("Resolve Addresses returned -2147467259 (0x80004005)"),
                std::string::npos)
          << shown[0].Get("text");
      EXPECT_EQ(Queued(), 2);
      ui::QueueDialogScript("102 click 1");
      ASSERT_TRUE(testing::RunProgramToEnd(kByHand));
      EXPECT_EQ(GorselJournal("msgbox", boxes).size(), 1u);
      EXPECT_EQ(Resolved(first), All(first, true));
      EXPECT_EQ(Queued(), -1);
      break;
    }
    case Then::kResolveByHand:
    case Then::kResolveAll:
    case Then::kWithoutModule: {
      // Every user is listed: Max is chosen and the queue's user again before the button.
      ui::QueueDialogScript("102 select 1081 Max");
      ui::QueueDialogScript("102 select 1081 \"Demo User\"");
      ui::QueueDialogScript(c.then == Then::kResolveAll ? "102 click 1008" : "102 click 1");
      if (c.then == Then::kWithoutModule) {
        ASSERT_TRUE(DeleteFile("C:\\Program Files\\Quillmere\\Vantry.SAM"));
      }
      ASSERT_TRUE(testing::RunProgramToEnd(kByHand));
      EXPECT_EQ(GorselDialogs(dialogs), (std::vector<std::string>{"102"}));
      EXPECT_TRUE(JournalOf("dialog-script-error").empty());
      const std::vector<JournalEntry> closes = GorselJournal("dialog-close");
      ASSERT_FALSE(closes.empty());
      EXPECT_EQ(closes.back().Get("1081"), kUser);
      EXPECT_EQ(closes.back().Get("1006"), "2");
      const std::vector<JournalEntry> shown = GorselJournal("msgbox", boxes);
      if (c.then == Then::kWithoutModule) {
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(
            shown[0].Get("text").find("The module is missing, or its version information cannot be read."),
            std::string::npos)
            << shown[0].Get("text");
        EXPECT_NE(shown[0].Get("text").find("Error Code = 541"), std::string::npos);
        EXPECT_EQ(Resolved(first), All(first, false));
        EXPECT_EQ(CheckNamesCount(), 0);
        EXPECT_EQ(Queued(), 2);
        // The next HotSync needs the module back.
        std::filesystem::copy_file(testing::BuiltFile("Vantry.SAM"),
                                   Host("C:\\Program Files\\Quillmere\\Vantry.SAM"));
      } else {
        EXPECT_TRUE(shown.empty());
        EXPECT_EQ(Resolved(first), All(first, true));
        EXPECT_EQ(CheckNamesCount(), c.then == Then::kResolveAll ? ContactCount() : 2);
        EXPECT_EQ(Queued(), -1);
      }
      break;
    }
  }
}

// Then a further HotSync leaves the handheld's records as they were, field by field: a contact
// the resolver changed on the desktop stays paired with its handheld record.
TEST_P(ResolverHotSyncTest, ResolvesAsTheOptionsSay) {
  RunCourse();
  if (HasFailure()) return;
  const std::vector<HandheldRow> rows = HandheldRows();
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_TRUE(testing::WaitForStartedPrograms(kResolverProgram));
  EXPECT_EQ(HandheldRows(), rows);
}

const ResolveCase kCases[] = {
    {"Automatic", 0x201, {}, true, {"130"}, true, 0x201, Then::kNothing},
    {"PromptResolveNow", 0x200, {"129 click 1"}, true, {"130", "129"}, true, 0x200, Then::kNothing},
    {"PromptResolveOnNextSync",
     0x200,
     {"129 check 1023 1", "129 click 1022"},
     true,
     {"130", "129"},
     false,
     0x201,
     Then::kNextSync},
    {"ManualResolveByHand", 0x202, {}, false, {}, false, 0x202, Then::kResolveByHand},
    {"ManualResolveAll", 0x202, {}, false, {}, false, 0x202, Then::kResolveAll},
    {"ManualWithoutModule", 0x202, {}, false, {}, false, 0x202, Then::kWithoutModule},
    {"ManualCheckNamesFailing", 0x202, {}, false, {}, false, 0x202, Then::kCheckFails},
    {"NotInstalled", 0x100, {}, false, {}, false, 0x100, Then::kNothing},
};

INSTANTIATE_TEST_SUITE_P(EmailResolve, ResolverHotSyncTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ResolveCase>& test) {
                           return std::string(test.param.name);
                         });

// Resolvers started by hand at one terminal, as a person does with QM_TERMINAL.
class ResolverAtTerminalTest : public testing::DemoMachineTest {
 protected:
  void TearDown() override {
    for (pid_t& pid : programs_) testing::KillStarted(&pid);
    DemoMachineTest::TearDown();
  }
  // "Gorsel.exe /C2 /U<user>" on the terminal; its index in programs_.
  size_t StartByHand() {
    setenv("QM_TERMINAL", terminal_.SlaveName().c_str(), 1);
    programs_.push_back(terminal_.Run(Host(kGorsel), {"/C2", std::string("/U") + kUser}, true));
    unsetenv("QM_TERMINAL");
    return programs_.size() - 1;
  }
  // The program's exit status once it ends (a minute at most), -1 when it does not.
  int Ended(size_t program) { return testing::WaitForExit(&programs_[program]); }

  testing::PseudoTerminal terminal_;
  std::vector<pid_t> programs_;
};

// A second start while the first shows its options dialog says in a box that a resolver is
// running and ends; the first has the terminal meanwhile without drawing or taking a key, then
// draws its dialog again and is closed by Escape.
TEST_F(ResolverAtTerminalTest, ASecondStartSaysAResolverIsRunningAndTheFirstGoesOn) {
  ASSERT_TRUE(terminal_.IsOpen());
  const size_t first = StartByHand();
  ASSERT_GT(programs_[first], 0);
  ASSERT_TRUE(terminal_.WaitFor("== Quillmere\xC2\xAE -- Outlook E-Mail Resolver Options =="))
      << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();

  const size_t second = StartByHand();
  ASSERT_GT(programs_[second], 0);
  ASSERT_TRUE(terminal_.WaitFor("== Quillmere\xC2\xAE -- Outlook E-Mail Resolver ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<OK>")) << terminal_.Screen();
  EXPECT_NE(terminal_.Drawn().find("Quillmere\xC2\xAE E-Mail Address Resolver is already active."),
            std::string::npos)
      << terminal_.Drawn();
  ASSERT_TRUE(terminal_.Type("\r"));
  EXPECT_EQ(Ended(second), 0);

  ASSERT_TRUE(terminal_.WaitFor("== Quillmere\xC2\xAE -- Outlook E-Mail Resolver Options =="))
      << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\x1b"));
  EXPECT_EQ(Ended(first), 0);

  const std::vector<JournalEntry> boxes = JournalOf("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Get("caption"), kResolverTitle);
  EXPECT_EQ(boxes[0].Get("text"), kAlreadyRunningText);
  EXPECT_EQ(boxes[0].Get("caller"), "Gorsel.exe");
  EXPECT_EQ(boxes[0].Get("by"), "terminal");
  const std::vector<JournalEntry> closed = JournalOf("dialog-close");
  ASSERT_EQ(closed.size(), 1u) << "the first one's options dialog";
  EXPECT_EQ(closed[0].Get("id"), "102");
  EXPECT_EQ(closed[0].Get("result"), "2");
  EXPECT_EQ(closed[0].Get("by"), "terminal");
}

}  // namespace
}  // namespace qm::gorsel
