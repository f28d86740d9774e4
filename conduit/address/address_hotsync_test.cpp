// The Address Book conduit end to end: a fresh machine with the product installed, the user's
// Address Book configured as the configuration program does it and Pellory registered, records
// put on the handheld and in the desktop store, then HotSync.exe, and both sides read back. The
// desktop store here is the scriptable fake installed as "Vantry.SAM", run as a keyed store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>

#include "conduit/address/address_fields.h"
#include "conduit/engine/testdata/engine_fixture.h"
#include "conduit/engine/user_setup.h"
#include "foundation/hotsync_registry.h"
#include "foundation/key_list.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win_process.h"

namespace qm::testing {
namespace {

constexpr const char* kFields =
    "fields "
    "2:12,3:17,1102:1,1103:1,1002:1,1001:1,1229:1,1232:1,1235:1,1005:1,1006:1,1301:1,1311:1,1356:1,1602:1,"
    "1341:1";

struct Contact {
  std::map<int, std::string> fields;  // id -> text
};

class AddressHotSyncTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    std::filesystem::copy_file(BuiltFile("Pellory.dll"), Host("C:\\Quill\\Pellory.dll"));
    std::vector<hotsync::HotSyncUser> users(1);
    users[0].name = users[0].folder = "Jo";
    users[0].permanent[FourCC("addr")] = 0;
    PutFile("C:\\Palm\\Users.dat", hotsync::UsersText(users));
    PutStore({});
    Configure([](CPsCtrl&) {});
  }

  void Configure(const std::function<void(CPsCtrl&)>& settings) {
    UserSetup setup;
    setup.programFolder = kInstall;
    setup.storeName = "Contacts";
    setup.storeRef = kStoreFile;
    setup.settings = settings;
    ASSERT_EQ(ConfigureUserConduit(2, setup), 0);
  }

  // The desktop store: one line per contact after the field list.
  void PutStore(const std::vector<std::string>& lines) {
    std::string text = std::string(kFields) + "\n";
    for (const auto& l : lines) text += l + "\n";
    PutFile(kStoreFile, text);
  }
  std::vector<Contact> Store() {
    std::vector<Contact> out;
    std::string text = FileText(kStoreFile);
    size_t pos = text.find('\n') + 1;
    while (pos < text.size()) {
      const size_t eol = text.find('\n', pos);
      const std::string line = text.substr(pos, eol - pos);
      pos = eol == std::string::npos ? text.size() : eol + 1;
      Contact c;
      size_t at = line.find('|');
      while (at != std::string::npos) {
        const size_t next = line.find('|', at + 1);
        const std::string part =
            line.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        c.fields[std::stoi(part)] = part.substr(part.find('=') + 1);
        at = next;
      }
      out.push_back(c);
    }
    return out;
  }
  const Contact* StoreContact(const std::string& name) {
    static std::vector<Contact> held;
    held = Store();
    for (const Contact& c : held)
      if (c.fields.count(1102) && c.fields.at(1102) == name) return &c;
    return nullptr;
  }

  std::string DbPath() { return handheld::DatabaseFile(handheld::HandheldFolder("hh"), "AddressDB"); }
  handheld::HandheldDatabase Handheld() {
    handheld::HandheldDatabase db;
    if (handheld::LoadHandheldDatabase(DbPath(), &db) != handheld::PdbStatus::kOk)
      db = handheld::NewDatabase("AddressDB", FourCC("addr"), FourCC("DATA"));
    return db;
  }
  void SaveHandheld(const handheld::HandheldDatabase& db) {
    ASSERT_EQ(handheld::SaveHandheldDatabase(DbPath(), db), handheld::PdbStatus::kOk);
  }
  uint32_t AddHandheld(const handheld::AddressRecord& r, uint8_t category = 0,
                       uint8_t attributes = handheld::kAttrDirty) {
    auto db = Handheld();
    handheld::HandheldRecord rec;
    rec.id = db.AssignId();
    rec.attributes = attributes;
    rec.category = category;
    rec.data = handheld::PackAddress(r);
    db.records.push_back(rec);
    SaveHandheld(db);
    return rec.id;
  }
  std::map<std::string, handheld::AddressRecord> HandheldByName() {
    std::map<std::string, handheld::AddressRecord> out;
    for (const auto& rec : Handheld().records) {
      if (rec.attributes & handheld::kAttrDeleted) continue;
      handheld::AddressRecord a;
      EXPECT_TRUE(handheld::UnpackAddress(rec.data, &a));
      out[a.fields[handheld::kAddrName]] = a;
    }
    return out;
  }

  int HotSync() {
    std::string command = "'" + BuiltFile("HotSync.exe") + "' /S 2>&1";
    FILE* p = popen(command.c_str(), "r");
    summary_.clear();
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) summary_.append(buf, n);
    return WEXITSTATUS(pclose(p));
  }
  std::string Trace() { return FileText(std::string(kConduitFolder) + "\\Trace_Pellory.TXT"); }
  std::string Log() { return FileText("C:\\Palm\\Jo\\HotSync.Log"); }

  // Changes the handheld record of a name as the user does on the handheld: a change marks it
  // dirty, a delete marks it deleted.
  void EditHandheld(const std::string& name, const std::function<void(handheld::AddressRecord&)>& edit) {
    auto db = Handheld();
    for (auto& rec : db.records) {
      handheld::AddressRecord a;
      if (!handheld::UnpackAddress(rec.data, &a) || a.fields[handheld::kAddrName] != name) continue;
      edit(a);
      rec.data = handheld::PackAddress(a);
      rec.attributes |= handheld::kAttrDirty;
    }
    SaveHandheld(db);
  }
  void DeleteHandheld(const std::string& name) {
    auto db = Handheld();
    for (auto& rec : db.records) {
      handheld::AddressRecord a;
      if (handheld::UnpackAddress(rec.data, &a) && a.fields[handheld::kAddrName] == name)
        rec.attributes |= handheld::kAttrDeleted;
    }
    SaveHandheld(db);
  }
  // Rewrites the store's line of a name (empty: the contact is deleted).
  void EditStore(const std::string& name, const std::string& line) {
    std::string text = FileText(kStoreFile), out;
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t eol = text.find('\n', pos);
      std::string l = text.substr(pos, eol - pos);
      pos = eol == std::string::npos ? text.size() : eol + 1;
      const std::string mark = "|1102:1=" + name;
      const size_t at = l.find(mark);
      if (at != std::string::npos && (at + mark.size() == l.size() || l[at + mark.size()] == '|')) l = line;
      if (!l.empty()) out += l + "\n";
    }
    PutFile(kStoreFile, out);
  }
  std::string StoreId(const std::string& name) {
    const Contact* c = StoreContact(name);
    return c && c->fields.count(2) ? c->fields.at(2) : "";
  }
  // The handheld and the store as texts, to compare a HotSync's before and after.
  std::string Sides() {
    std::string text = FileText(kStoreFile) + "--\n";
    for (const auto& rec : Handheld().records)
      text += std::to_string(rec.id) + " " + std::to_string(rec.attributes) + " " +
              std::to_string(rec.category) + " " + std::string(rec.data.begin(), rec.data.end()) + "\n";
    return text;
  }
  void ExpectCleanRun() {
    EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;
    const std::string log = Log();
    EXPECT_EQ(log.find("rror"), std::string::npos) << log;
  }

  // Every live handheld record of a name.
  std::vector<handheld::AddressRecord> HandheldNamed(const std::string& name) {
    std::vector<handheld::AddressRecord> out;
    for (const auto& rec : Handheld().records) {
      handheld::AddressRecord a;
      if (!(rec.attributes & handheld::kAttrDeleted) && handheld::UnpackAddress(rec.data, &a) &&
          a.fields[handheld::kAddrName] == name)
        out.push_back(a);
    }
    return out;
  }
  std::vector<Contact> StoreNamed(const std::string& name) {
    std::vector<Contact> out;
    for (const Contact& c : Store())
      if (c.fields.count(1102) && c.fields.at(1102) == name) out.push_back(c);
    return out;
  }
  // The one record of a name on each side (a test failure when there is not exactly one).
  handheld::AddressRecord OnlyHandheld(const std::string& name) {
    auto all = HandheldNamed(name);
    EXPECT_EQ(all.size(), 1u) << name << "\n" << Trace();
    return all.empty() ? handheld::AddressRecord{} : all.front();
  }
  Contact OnlyStore(const std::string& name) {
    auto all = StoreNamed(name);
    EXPECT_EQ(all.size(), 1u) << name << "\n" << FileText(kStoreFile);
    return all.empty() ? Contact{} : all.front();
  }
  static std::string Field(const Contact& c, int id) { return c.fields.count(id) ? c.fields.at(id) : ""; }
  // The handheld phone of a label ("" when no slot holds one).
  static std::string PhoneOf(const handheld::AddressRecord& a, int label) {
    for (int slot = 0; slot < 5; ++slot)
      if (a.phoneLabels[size_t(slot)] == label && !a.fields[size_t(handheld::kAddrPhone1 + slot)].empty())
        return a.fields[size_t(handheld::kAddrPhone1 + slot)];
    return "";
  }

  std::string summary_;
};

handheld::AddressRecord MakeAddress(const std::string& name, const std::string& first) {
  handheld::AddressRecord r;
  r.fields[handheld::kAddrName] = name;
  r.fields[handheld::kAddrFirstName] = first;
  return r;
}

TEST_F(AddressHotSyncTest, RecordsCrossBothWays) {
  handheld::AddressRecord h = MakeAddress("Hale", "Ida");
  h.fields[handheld::kAddrCompany] = "Hale & Co";
  h.fields[handheld::kAddrPhone1] = "555-0101";  // work
  h.fields[handheld::kAddrPhone5] = "ida@hale.test";
  h.phoneLabels[4] = 4;
  h.fields[handheld::kAddrNote] = "call after 5";
  AddHandheld(h, 1);
  PutStore({"0|2:12=E1|1102:1=Moss|1103:1=Tom|1311:1=555 0202|1602:1=tom@moss.test"});

  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  EXPECT_NE(summary_.find("OK"), std::string::npos) << summary_;
  const Contact* hale = StoreContact("Hale");
  ASSERT_NE(hale, nullptr) << FileText(kStoreFile) << Trace();
  EXPECT_EQ(hale->fields.at(1103), "Ida");
  EXPECT_EQ(hale->fields.at(1002), "Hale & Co");
  EXPECT_EQ(hale->fields.at(1301), "555-0101");
  EXPECT_EQ(hale->fields.at(1602), "ida@hale.test");
  EXPECT_EQ(hale->fields.at(1005), "call after 5");
  EXPECT_EQ(hale->fields.at(1006), "Business");

  auto hh = HandheldByName();
  ASSERT_TRUE(hh.count("Moss")) << Trace();
  EXPECT_EQ(hh["Moss"].fields[handheld::kAddrFirstName], "Tom");
  EXPECT_EQ(hh["Moss"].fields[handheld::kAddrPhone1], "555 0202");  // slot 1, label home
  EXPECT_EQ(hh["Moss"].phoneLabels[0], 1);
  EXPECT_EQ(hh["Moss"].fields[handheld::kAddrPhone2], "tom@moss.test");
  EXPECT_EQ(hh["Moss"].phoneLabels[1], 4);
  EXPECT_EQ(hh.size(), 2u);
  EXPECT_EQ(Store().size(), 2u);
}

// A first slow HotSync pairs equal records by content; later fast HotSyncs carry an add, a change
// and a delete each way; a HotSync without changes changes nothing.
TEST_F(AddressHotSyncTest, FastSyncsCarryAddsChangesAndDeletesEachWay) {
  AddHandheld(MakeAddress("Same", "Sue"), 0, 0);
  AddHandheld(MakeAddress("Hand", "Hal"), 0, 0);
  AddHandheld(MakeAddress("Gone", "Gil"), 0, 0);
  PutStore({"0|2:12=E1|3:17=1|1102:1=Same|1103:1=Sue", "0|2:12=E2|3:17=1|1102:1=Desk|1103:1=Dot",
            "0|2:12=E3|3:17=1|1102:1=Drop|1103:1=Dan"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ASSERT_EQ(Store().size(), 5u) << FileText(kStoreFile) << Trace();
  EXPECT_EQ(StoreId("Same"), "E1");  // paired by content: no copy
  ASSERT_EQ(HandheldByName().size(), 5u);

  // Nothing changed: nothing changes.
  std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  EXPECT_EQ(Sides(), before);
  ExpectCleanRun();

  // Handheld: an add, a change, a delete.
  AddHandheld(MakeAddress("New", "Nia"));
  EditHandheld("Hand", [](handheld::AddressRecord& a) { a.fields[handheld::kAddrCompany] = "Hand Ltd"; });
  DeleteHandheld("Gone");
  // Desktop: an add, a change, a delete.
  std::string text = FileText(kStoreFile);
  PutFile(kStoreFile, text + "1|2:12=E9|1102:1=Later|1103:1=Lu\n");
  EditStore("Desk", "2|2:12=E2|3:17=2|1102:1=Desk|1103:1=Dorothy");
  EditStore("Drop", "");
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();

  ExpectCleanRun();

  auto hh = HandheldByName();
  EXPECT_TRUE(hh.count("Later"));
  EXPECT_FALSE(hh.count("Drop"));
  EXPECT_FALSE(hh.count("Gone"));
  EXPECT_EQ(hh["Desk"].fields[handheld::kAddrFirstName], "Dorothy");
  EXPECT_EQ(hh.size(), 5u);  // Same, Hand, Desk, New, Later
  ASSERT_NE(StoreContact("New"), nullptr) << FileText(kStoreFile);
  EXPECT_EQ(StoreContact("Hand")->fields.at(1002), "Hand Ltd");
  EXPECT_EQ(StoreContact("Gone"), nullptr);
  EXPECT_EQ(Store().size(), 5u) << FileText(kStoreFile);

  before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_;

  EXPECT_EQ(Sides(), before);
}

// Records in categories, unchanged on both sides: an idle fast HotSync marks none of them changed
// and writes nothing to either side (a category is new on the handheld only against the previous
// handheld table's categories).
TEST_F(AddressHotSyncTest, IdleFastSyncLeavesCategorisedRecordsAlone) {
  AddHandheld(MakeAddress("Hale", "Ida"), 1);
  PutStore({"0|2:12=E1|3:17=1|1102:1=Moss|1103:1=Tom|1006:1=Business"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ASSERT_NE(StoreContact("Hale"), nullptr) << FileText(kStoreFile);
  EXPECT_EQ(StoreContact("Hale")->fields.at(1006), "Business");
  EXPECT_EQ(HandheldByName().size(), 2u);

  const std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  const std::string trace = Trace();
  ASSERT_NE(trace.find("FastSyncRecords"), std::string::npos) << trace;
  EXPECT_EQ(trace.find(" UPDATE ="), std::string::npos) << trace;
  EXPECT_EQ(trace.find(" ADD ="), std::string::npos) << trace;
  EXPECT_EQ(Sides(), before);
  ExpectCleanRun();
}

// A field changed on both sides ends as the conflict rule says: 2 the desktop's value, 3 the
// handheld's, 1 both records on both sides.
TEST_F(AddressHotSyncTest, BothSidesChangedEndAsTheConflictRuleSays) {
  PutStore({"0|2:12=E1|3:17=1|1102:1=Two|1103:1=Ann", "0|2:12=E2|3:17=1|1102:1=Three|1103:1=Ann",
            "0|2:12=E3|3:17=1|1102:1=One|1103:1=Ann"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ASSERT_EQ(HandheldByName().size(), 3u);
  struct Rule {
    const char* name;
    int rule;
  };
  for (Rule r : {Rule{"Two", kConflictUseDesktop}, Rule{"Three", kConflictUseHandheld},
                 Rule{"One", kConflictAddBoth}}) {
    SCOPED_TRACE(r.name);
    Configure([&](CPsCtrl& c) { c.m_conflictRule = r.rule; });
    const std::string id = StoreId(r.name);
    EditHandheld(r.name, [](handheld::AddressRecord& a) { a.fields[handheld::kAddrFirstName] = "Hand"; });
    EditStore(r.name, "2|2:12=" + id + "|3:17=2|1102:1=" + r.name + "|1103:1=Desk");
    ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
    std::vector<std::string> desk, hand;
    for (const Contact& c : Store())
      if (c.fields.at(1102) == r.name) desk.push_back(c.fields.at(1103));
    for (const auto& rec : Handheld().records) {
      handheld::AddressRecord a;
      if (!(rec.attributes & handheld::kAttrDeleted) && handheld::UnpackAddress(rec.data, &a) &&
          a.fields[handheld::kAddrName] == r.name)
        hand.push_back(a.fields[handheld::kAddrFirstName]);
    }
    std::sort(desk.begin(), desk.end());
    std::sort(hand.begin(), hand.end());
    const std::vector<std::string> expected = r.rule == kConflictUseDesktop ? std::vector<std::string>{"Desk"}
                                              : r.rule == kConflictUseHandheld
                                                  ? std::vector<std::string>{"Hand"}
                                                  : std::vector<std::string>{"Desk", "Hand"};
    EXPECT_EQ(desk, expected) << FileText(kStoreFile);
    EXPECT_EQ(hand, expected);
  }
}

// A Re-Synchronize after the sides are in step creates no duplicate; the resolver starts when the
// user's resolve options ask for it.
TEST_F(AddressHotSyncTest, ResynchronizeMakesNoDuplicateAndTheResolverStarts) {
  AddHandheld(MakeAddress("Hale", "Ida"));
  PutStore({"0|2:12=E1|3:17=1|1102:1=Moss|1103:1=Tom"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  Configure([](CPsCtrl& c) { c.m_syncMethod = kSyncResyncOnce; });
  setenv("QM_JOURNAL_ONLY", "1", 1);
  PutFile("C:\\Quill\\Gorsel.exe", "#!/bin/sh\n");
  {
    auto user = LoadUser();
    PutFile(user->GetCtrl(2)->GetEmailResolveFilePath(), "list");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, (std::string(kProductKey) + "\\Jo").c_str(), &key), 0);
    RegCloseKey(key);
    WriteRegistryDword(HKEY_CURRENT_USER, std::string(kProductKey) + "\\Jo", "EmailResolve", 0);
  }
  const std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  unsetenv("QM_JOURNAL_ONLY");
  EXPECT_EQ(Store().size(), 2u) << FileText(kStoreFile);
  EXPECT_EQ(HandheldByName().size(), 2u);
  EXPECT_EQ(Handheld().records.size(), 2u);
  bool started = false;
  for (const JournalEntry& e : ReadJournal())
    if (e.kind == "start" && e.Get("cmd") == "\"C:\\Quill\\Gorsel.exe\" /C1 /U\"Jo\"") started = true;
  EXPECT_TRUE(started);
  // The trace holds the course's steps in order.
  const std::string trace = Trace();
  size_t at = 0;
  for (const char* step : {"LoadOutlookSAM", "UnloadToPilot", "CompareUnloadedFiles", "Engage Synchronize",
                           "SlowSyncRecords", "CopyToPsFile", "UpdatePilotToDesktop",
                           "WriteComputedArchiveFile", "ReleaseOutlookSAM", "ClearMorlithTables"}) {
    at = trace.find(step, at);
    EXPECT_NE(at, std::string::npos) << step;
    if (at == std::string::npos) break;
  }
}

// A cut record-file field and a malformed handheld record each show their lines; the malformed
// record stays on the handheld and the HotSync goes on without it.
TEST_F(AddressHotSyncTest, CutFieldsAndMalformedRecordsAreReported) {
  PutStore({"0|2:12=E1|3:17=1|1102:1=Long|1002:1=" + std::string(300, 'c')});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  std::string log = Log();
  const size_t cut = log.find("The Field is too long and was truncated - Max handheld field size is 256");
  ASSERT_NE(cut, std::string::npos) << log;
  EXPECT_NE(log.find("Long, , ccc", cut), std::string::npos) << log;
  const std::string company = HandheldByName()["Long"].fields[handheld::kAddrCompany];
  EXPECT_TRUE(company.size() <= 256 && company.size() > 200) << company.size();

  auto db = Handheld();
  handheld::HandheldRecord bad;
  bad.id = db.AssignId();
  bad.attributes = handheld::kAttrDirty;
  bad.data = {0, 0, 0, 0, 0, 0, 0, 1, 0, 'N', 'o'};  // a flagged name without its NUL
  db.records.push_back(bad);
  SaveHandheld(db);
  const std::string store = FileText(kStoreFile);
  EXPECT_EQ(HotSync(), 0) << summary_;
  EXPECT_NE(Trace().find("Malformed handheld record"), std::string::npos);
  EXPECT_NE(Log().find("A handheld record could not be read and was left on the handheld:"),
            std::string::npos)
      << Log();
  EXPECT_EQ(FileText(kStoreFile), store);  // the desktop is unchanged
  EXPECT_EQ(Handheld().records.back().data, bad.data);
}

// A desktop edit that fills or clears a field reaches both sides when the handheld changed the
// same contact: any change state of the desktop field (added, changed, cleared) is a desktop change.
TEST_F(AddressHotSyncTest, DesktopFillsAndClearsSurviveAHandheldEditOfTheContact) {
  PutStore({"0|2:12=E1|3:17=1|1102:1=Clear|1103:1=Jo|1002:1=Acme|1301:1=555-0101",
            "0|2:12=E2|3:17=1|1102:1=Fill|1103:1=Jo|1002:1=Acme|1301:1=555-0102",
            "0|2:12=E3|3:17=1|1102:1=ClearPhone|1103:1=Jo|1002:1=Acme|1301:1=555-0103",
            "0|2:12=E4|3:17=1|1102:1=FillPhone|1103:1=Jo|1002:1=Acme|1301:1=555-0104"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ASSERT_EQ(HandheldByName().size(), 4u);
  auto note = [](handheld::AddressRecord& a) { a.fields[handheld::kAddrNote] = "handnote"; };
  EditHandheld("Clear", note);
  EditHandheld("Fill", [](handheld::AddressRecord& a) { a.fields[handheld::kAddrCompany] = "HandCo"; });
  EditHandheld("ClearPhone", note);
  EditHandheld("FillPhone", note);
  EditStore("Clear", "2|2:12=E1|3:17=2|1102:1=Clear|1103:1=Jo|1301:1=555-0101");
  EditStore("Fill", "2|2:12=E2|3:17=2|1102:1=Fill|1103:1=Jo|1002:1=Acme|1001:1=DeskTitle|1301:1=555-0102");
  EditStore("ClearPhone", "2|2:12=E3|3:17=2|1102:1=ClearPhone|1103:1=Jo|1002:1=Acme");
  EditStore("FillPhone",
            "2|2:12=E4|3:17=2|1102:1=FillPhone|1103:1=Jo|1002:1=Acme|1301:1=555-0104|1311:1=555-0204");
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ExpectCleanRun();

  struct Expect {
    const char* name;
    int field;          // desktop field id
    int handheldField;  // or -1: a phone of `label`
    int label;
    const char* value;
  };
  for (const Expect& e :
       {Expect{"Clear", 1002, handheld::kAddrCompany, 0, ""},
        Expect{"Clear", 1005, handheld::kAddrNote, 0, "handnote"},
        Expect{"Fill", 1001, handheld::kAddrTitle, 0, "DeskTitle"},
        Expect{"Fill", 1002, handheld::kAddrCompany, 0, "HandCo"}, Expect{"ClearPhone", 1301, -1, 0, ""},
        Expect{"ClearPhone", 1005, handheld::kAddrNote, 0, "handnote"},
        Expect{"FillPhone", 1311, -1, 1, "555-0204"}, Expect{"FillPhone", 1301, -1, 0, "555-0104"},
        Expect{"FillPhone", 1005, handheld::kAddrNote, 0, "handnote"}}) {
    SCOPED_TRACE(std::string(e.name) + " " + std::to_string(e.field));
    EXPECT_EQ(Field(OnlyStore(e.name), e.field), e.value) << FileText(kStoreFile);
    const handheld::AddressRecord h = OnlyHandheld(e.name);
    EXPECT_EQ(e.handheldField < 0 ? PhoneOf(h, e.label) : h.fields[size_t(e.handheldField)], e.value);
  }
  const std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Sides(), before);
}

// The same field filled on both sides is a conflict, which ends as the conflict rule says: 1 both
// versions on both sides, 2 the desktop's value, 3 the handheld's. Neither is lost unasked.
TEST_F(AddressHotSyncTest, FieldFilledOnBothSidesEndsAsTheConflictRuleSays) {
  PutStore({"0|2:12=E1|3:17=1|1102:1=Two|1103:1=Ann", "0|2:12=E2|3:17=1|1102:1=Three|1103:1=Ann",
            "0|2:12=E3|3:17=1|1102:1=One|1103:1=Ann"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ASSERT_EQ(HandheldByName().size(), 3u);
  struct Rule {
    const char* name;
    int rule;
    std::vector<std::string> expected;
  };
  for (const Rule& r : {Rule{"Two", kConflictUseDesktop, {"desk@x.test"}},
                        Rule{"Three", kConflictUseHandheld, {"hand@x.test"}},
                        Rule{"One", kConflictAddBoth, {"desk@x.test", "hand@x.test"}}}) {
    SCOPED_TRACE(r.name);
    Configure([&](CPsCtrl& c) { c.m_conflictRule = r.rule; });
    const std::string id = StoreId(r.name);
    EditHandheld(r.name, [](handheld::AddressRecord& a) {
      a.fields[handheld::kAddrPhone2] = "hand@x.test";
      a.phoneLabels[1] = address::kEmail;
    });
    EditStore(r.name, "2|2:12=" + id + "|3:17=2|1102:1=" + r.name + "|1103:1=Ann|1602:1=desk@x.test");
    ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
    std::vector<std::string> desk, hand;
    for (const Contact& c : StoreNamed(r.name)) desk.push_back(Field(c, 1602));
    for (const auto& a : HandheldNamed(r.name)) hand.push_back(PhoneOf(a, address::kEmail));
    std::sort(desk.begin(), desk.end());
    std::sort(hand.begin(), hand.end());
    EXPECT_EQ(desk, r.expected) << FileText(kStoreFile);
    EXPECT_EQ(hand, r.expected);
  }
}

// A phone the handheld adds in an empty slot and another the desktop adds under another field are
// no conflict, though the desktop's phone would take the same slot: both reach both sides, under
// every conflict rule.
TEST_F(AddressHotSyncTest, PhonesAddedOnBothSidesUnderDifferentFieldsBothStay) {
  PutStore({"0|2:12=E1|3:17=1|1102:1=Two|1341:1=555-0313", "0|2:12=E2|3:17=1|1102:1=Three|1341:1=555-0313",
            "0|2:12=E3|3:17=1|1102:1=One|1341:1=555-0313"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ASSERT_EQ(HandheldByName().size(), 3u);
  for (const auto& [name, rule] :
       {std::pair{"Two", kConflictUseDesktop}, std::pair{"Three", kConflictUseHandheld},
        std::pair{"One", kConflictAddBoth}}) {
    SCOPED_TRACE(name);
    Configure([&](CPsCtrl& c) { c.m_conflictRule = rule; });
    const std::string id = StoreId(name);
    EditHandheld(name, [](handheld::AddressRecord& a) {
      a.fields[handheld::kAddrPhone2] = "555-0199";
      a.phoneLabels[1] = address::kWork;
    });
    EditStore(name, "2|2:12=" + id + "|3:17=2|1102:1=" + name + "|1341:1=555-0313|1311:1=555-0202");
    ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
    const handheld::AddressRecord hand = OnlyHandheld(name);
    EXPECT_EQ(PhoneOf(hand, address::kWork), "555-0199");
    EXPECT_EQ(PhoneOf(hand, address::kHome), "555-0202");
    EXPECT_EQ(PhoneOf(hand, address::kMobile), "555-0313");
    const Contact desk = OnlyStore(name);
    EXPECT_EQ(Field(desk, 1301), "555-0199") << FileText(kStoreFile);
    EXPECT_EQ(Field(desk, 1311), "555-0202");
    EXPECT_EQ(Field(desk, 1341), "555-0313");
  }
  const std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Sides(), before);
}

// A phone or e-mail cleared on the handheld clears its desktop field, also when the desktop changed
// another field of the contact; the sides then stay in step.
TEST_F(AddressHotSyncTest, PhoneClearedOnTheHandheldClearsTheDesktopField) {
  PutStore({"0|2:12=E1|3:17=1|1102:1=Work|1301:1=555-0101|1311:1=555-0201|1602:1=w@x.test",
            "0|2:12=E2|3:17=1|1102:1=Mail|1301:1=555-0102|1311:1=555-0202|1602:1=m@x.test",
            "0|2:12=E3|3:17=1|1102:1=Both|1301:1=555-0103|1311:1=555-0203|1602:1=b@x.test"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  auto clear = [](int label) {
    return [label](handheld::AddressRecord& a) {
      for (int slot = 0; slot < 5; ++slot)
        if (a.phoneLabels[size_t(slot)] == label) a.fields[size_t(handheld::kAddrPhone1 + slot)].clear();
    };
  };
  EditHandheld("Work", clear(address::kWork));
  EditHandheld("Mail", clear(address::kEmail));
  EditHandheld("Both", clear(address::kHome));
  EditStore("Both",
            "2|2:12=E3|3:17=2|1102:1=Both|1001:1=Boss|1301:1=555-0103|1311:1=555-0203|1602:1=b@x.test");
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ExpectCleanRun();
  struct Expect {
    const char* name;
    int cleared;  // desktop field
    std::vector<int> kept;
  };
  for (const Expect& e : {Expect{"Work", 1301, {1311, 1602}}, Expect{"Mail", 1602, {1301, 1311}},
                          Expect{"Both", 1311, {1301, 1602, 1001}}}) {
    SCOPED_TRACE(e.name);
    const Contact c = OnlyStore(e.name);
    EXPECT_EQ(Field(c, e.cleared), "") << FileText(kStoreFile);
    for (int id : e.kept) EXPECT_NE(Field(c, id), "") << id;
  }
  EXPECT_EQ(OnlyHandheld("Both").fields[handheld::kAddrTitle], "Boss");
  EXPECT_EQ(PhoneOf(OnlyHandheld("Both"), address::kHome), "");
  const std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Sides(), before);
}

// A phone is judged in the slot the last HotSync held it in, also when the handheld emptied that
// slot and the desktop's field would prefer another: a fax cleared on the handheld and changed on
// the desktop is one field changed on both sides, which the conflict rule settles.
TEST_F(AddressHotSyncTest, PhoneClearedOnTheHandheldAndChangedOnTheDesktopIsOneField) {
  PutStore({"0|2:12=E1|3:17=1|1102:1=Hand|1301:1=555-0101|1356:1=555-0301",
            "0|2:12=E2|3:17=1|1102:1=Desk|1301:1=555-0102|1356:1=555-0302"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ASSERT_EQ(OnlyHandheld("Hand").phoneLabels[1], address::kFax);
  for (const auto& [name, rule, fax] :
       {std::tuple{"Hand", kConflictUseHandheld, ""}, std::tuple{"Desk", kConflictUseDesktop, "555-0303"}}) {
    SCOPED_TRACE(name);
    Configure([&](CPsCtrl& c) { c.m_conflictRule = rule; });
    const std::string id = StoreId(name);
    EditHandheld(name, [](handheld::AddressRecord& a) { a.fields[handheld::kAddrPhone2].clear(); });
    EditStore(name, "2|2:12=" + id + "|3:17=2|1102:1=" + name + "|1301:1=" + Field(OnlyStore(name), 1301) +
                        "|1356:1=555-0303");
    ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
    EXPECT_EQ(Field(OnlyStore(name), 1356), fax) << FileText(kStoreFile) << Trace();
    EXPECT_EQ(PhoneOf(OnlyHandheld(name), address::kFax), fax);
    EXPECT_NE(Field(OnlyStore(name), 1301), "");
    const std::string before = Sides();
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(Sides(), before);
  }
}

// Under "add records to both sides" a contact changed on both sides in conflict is kept twice: the
// handheld's version replaces the desktop contact without the phone that only the desktop added,
// which stays with the desktop's version.
TEST_F(AddressHotSyncTest, ConflictKeepsThePhoneOnlyTheDesktopAddedWithTheDesktopVersion) {
  PutStore({"0|2:12=E1|3:17=1|1102:1=Ames|1103:1=Ann|1301:1=555-0101|1602:1=ann@x.test"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  Configure([](CPsCtrl& c) { c.m_conflictRule = kConflictAddBoth; });
  EditHandheld("Ames", [](handheld::AddressRecord& a) {
    a.fields[handheld::kAddrName] = "Amesbury";
    a.fields[handheld::kAddrFirstName] = "Zoe";
  });
  EditStore("Ames", "2|2:12=" + StoreId("Ames") +
                        "|3:17=2|1102:1=Ames|1103:1=Bob|1301:1=555-0101|1356:1=555-0313|1602:1=ann@x.test");
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  const Contact hand = OnlyStore("Amesbury");
  EXPECT_EQ(Field(hand, 1103), "Zoe") << FileText(kStoreFile);
  EXPECT_EQ(Field(hand, 1356), "") << FileText(kStoreFile) << Trace();
  EXPECT_EQ(Field(hand, 1301), "555-0101");
  const Contact desk = OnlyStore("Ames");
  EXPECT_EQ(Field(desk, 1103), "Bob");
  EXPECT_EQ(Field(desk, 1356), "555-0313");
  EXPECT_EQ(PhoneOf(OnlyHandheld("Amesbury"), address::kFax), "");
  EXPECT_EQ(PhoneOf(OnlyHandheld("Ames"), address::kFax), "555-0313");
  const std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Sides(), before);
}

// Under "Handheld Overwrites Desktop" every desktop contact becomes its handheld record: a phone the
// desktop added since the last HotSync goes, whether or not the handheld changed the contact.
TEST_F(AddressHotSyncTest, HandheldOverwritesDesktopClearsPhonesOnlyTheDesktopHolds) {
  PutStore({"0|2:12=E1|3:17=1|1102:1=Hand|1311:1=555-0201|1602:1=h@x.test",
            "0|2:12=E2|3:17=1|1102:1=Idle|1311:1=555-0202|1602:1=i@x.test"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  Configure([](CPsCtrl& c) { c.m_syncMethod = kSyncHandheldToDesktop; });
  EditHandheld("Hand", [](handheld::AddressRecord& a) {
    a.fields[handheld::kAddrPhone3] = "555-0303";
    a.phoneLabels[2] = address::kFax;
  });
  EditStore("Hand", "2|2:12=" + StoreId("Hand") +
                        "|3:17=2|1102:1=Hand|1301:1=555-0199|1311:1=555-0201|1602:1=new@y.test");
  EditStore("Idle", "2|2:12=" + StoreId("Idle") +
                        "|3:17=2|1102:1=Idle|1311:1=555-0202|1341:1=555-0313|1602:1=i@x.test");
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ExpectCleanRun();
  struct Expect {
    const char* name;
    std::map<int, std::string> phones;  // desktop field -> text
  };
  for (const Expect& e :
       {Expect{"Hand", {{1301, ""}, {1311, "555-0201"}, {1356, "555-0303"}, {1602, "h@x.test"}}},
        Expect{"Idle", {{1301, ""}, {1311, "555-0202"}, {1341, ""}, {1602, "i@x.test"}}}}) {
    SCOPED_TRACE(e.name);
    const Contact c = OnlyStore(e.name);
    for (const auto& [id, text] : e.phones)
      EXPECT_EQ(Field(c, id), text) << id << "\n" << FileText(kStoreFile);
    EXPECT_EQ(PhoneOf(OnlyHandheld(e.name), address::kWork), "");
  }
  const std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Sides(), before);
}

// The prior record of a contact describes the handheld's own slot layout: a contact whose phones
// sit in other slots than the desktop's order would give them, and one restored to the handheld
// after a handheld delete against a desktop change, take later edits without a duplicate, also a
// label that really changed.
TEST_F(AddressHotSyncTest, HandheldSlotLayoutHoldsThroughLaterEdits) {
  handheld::AddressRecord pike = MakeAddress("Pike", "Pat");
  pike.fields[handheld::kAddrPhone1] = "pat@x.test";
  pike.phoneLabels[0] = address::kEmail;
  pike.fields[handheld::kAddrPhone2] = "555-0300";
  pike.phoneLabels[1] = address::kWork;
  AddHandheld(pike);
  PutStore({"0|2:12=E1|3:17=1|1102:1=Smith|1103:1=Jo|1002:1=Acme|1301:1=555-0100"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  // Deleted on the handheld, changed on the desktop: restored with the desktop's phones.
  DeleteHandheld("Smith");
  EditStore("Smith",
            "2|2:12=E1|3:17=2|1102:1=Smith|1103:1=Jo|1002:1=Acme|1001:1=Boss|1301:1=555-0100|1311:1=555-0200|"
            "1341:1=555-0400|1602:1=jo@x.test");
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  EXPECT_EQ(OnlyHandheld("Smith").fields[handheld::kAddrTitle], "Boss");
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();  // nothing changed

  // Handheld-only edits.
  EditHandheld("Pike", [](handheld::AddressRecord& a) { a.fields[handheld::kAddrNote] = "pike note"; });
  EditHandheld("Smith", [](handheld::AddressRecord& a) { a.fields[handheld::kAddrNote] = "smith note"; });
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  EXPECT_EQ(Log().find("Phone Label change treated as duplicate"), std::string::npos) << Log();
  EXPECT_EQ(Field(OnlyStore("Pike"), 1005), "pike note");
  EXPECT_EQ(Field(OnlyStore("Pike"), 1602), "pat@x.test");
  EXPECT_EQ(Field(OnlyStore("Pike"), 1301), "555-0300");
  EXPECT_EQ(Field(OnlyStore("Smith"), 1005), "smith note");
  EXPECT_EQ(PhoneOf(OnlyHandheld("Smith"), address::kEmail), "jo@x.test");

  // One field each on both sides: both edits reach both sides.
  for (const char* name : {"Pike", "Smith"}) {
    SCOPED_TRACE(name);
    EditHandheld(name, [](handheld::AddressRecord& a) { a.fields[handheld::kAddrCompany] = "HandCo"; });
    Contact c = OnlyStore(name);
    // A time stamp of 2030, later than the last HotSync's (the handheld's contact had none).
    std::string line = "2|2:12=" + Field(c, 2) + "|3:17=135379296000000000";
    c.fields[1001] = "DeskTitle";
    for (const auto& [id, value] : c.fields)
      if (id != 2 && id != 3) line += "|" + std::to_string(id) + ":1=" + value;
    EditStore(name, line);
  }
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  for (const char* name : {"Pike", "Smith"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Field(OnlyStore(name), 1001), "DeskTitle") << FileText(kStoreFile) << Trace();
    EXPECT_EQ(Field(OnlyStore(name), 1002), "HandCo");
    EXPECT_EQ(OnlyHandheld(name).fields[handheld::kAddrTitle], "DeskTitle");
    EXPECT_EQ(OnlyHandheld(name).fields[handheld::kAddrCompany], "HandCo");
  }
  EXPECT_EQ(Log().find("Phone Label change treated as duplicate"), std::string::npos) << Log();

  // A label that really changed moves the number to the desktop field of the new label.
  EditHandheld("Pike", [](handheld::AddressRecord& a) { a.phoneLabels[1] = address::kHome; });
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  EXPECT_EQ(HandheldNamed("Pike").size(), 1u);
  EXPECT_EQ(Field(OnlyStore("Pike"), 1311), "555-0300");
  EXPECT_EQ(Field(OnlyStore("Pike"), 1301), "");
}

// A contact made on the desktop from a handheld record keeps its pair when an earlier HotSync saved
// its desktop id in the keys file under the desktop store's id type instead of the handheld side's:
// the same id bytes name the same contact, so later edits on either side reach the other, once.
TEST_F(AddressHotSyncTest, PairSavedUnderAnotherIdTypeStillMatches) {
  AddHandheld(MakeAddress("Hand", "Hal"));
  PutStore({"0|2:12=E1|3:17=1|1102:1=Desk|1103:1=Dot"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  const std::string id = StoreId("Hand");
  ASSERT_FALSE(id.empty()) << FileText(kStoreFile);
  {
    // The keys file as the earlier HotSyncs wrote it: the new id under the store's unique-id type.
    auto user = LoadUser();
    CPsCtrl& ctrl = *user->GetCtrl(2);
    CPsKeyList keys;
    ASSERT_EQ(keys.ReadKeysFile(ctrl.GetKeysFilePath()), 0);
    int changed = 0;
    for (const auto& k : keys.Keys()) {
      PsFieldDesc d;
      if (!k->GetVariableKey(&d) || d.type != 12 || !d.changeState) continue;
      const std::vector<uint8_t> bytes(d.data, d.data + d.length);
      d.type = 15;
      ASSERT_EQ(k->SetVariableKey(d, bytes.data()), 0);
      ++changed;
    }
    ASSERT_EQ(changed, 1);
    ASSERT_EQ(keys.WriteKeysFile(ctrl.GetKeysFilePath(), ctrl.GetPimCode(), ctrl.m_handheldCode, 2), 0);
  }
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();  // nothing changed
  EditHandheld("Hand", [](handheld::AddressRecord& a) { a.fields[handheld::kAddrNote] = "from hand"; });
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  EditStore("Hand",
            "2|2:12=" + id + "|3:17=135379296000000000|1102:1=Hand|1103:1=Hal|1005:1=from hand|1001:1=Boss");
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  EXPECT_EQ(Field(OnlyStore("Hand"), 1005), "from hand") << FileText(kStoreFile);
  EXPECT_EQ(OnlyHandheld("Hand").fields[handheld::kAddrTitle], "Boss");
  EXPECT_EQ(Store().size(), 2u) << FileText(kStoreFile);
  EXPECT_EQ(HandheldByName().size(), 2u);
  const std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Sides(), before);
}

// A slow HotSync (the handheld was last at another PC) judges every handheld contact against the
// copy the last HotSync kept. A contact whose display phone points at a slot without a phone (the
// handheld allows it) must keep that setting in the copy, or the slow HotSync takes the contact
// for changed on the handheld and, as the desktop changed it too, keeps it twice.
TEST_F(AddressHotSyncTest, SlowSyncKeepsOneContactTheDesktopAloneChanged) {
  handheld::AddressRecord pane = MakeAddress("Pane", "Pia");
  pane.fields[handheld::kAddrPhone2] = "555-0202";  // home; slot 1 stays empty, and shown
  AddHandheld(pane);
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();  // nothing changed
  const std::string id = StoreId("Pane");
  ASSERT_FALSE(id.empty()) << FileText(kStoreFile);
  EditStore("Pane",
            "2|2:12=" + id + "|3:17=135379296000000000|1102:1=Pane|1103:1=Pia|1001:1=Boss|1311:1=555-0202");
  const std::string folder = handheld::HandheldFolder("hh");
  handheld::DeviceSettings device;
  ASSERT_TRUE(handheld::LoadDeviceSettings(folder, &device));
  device.lastPcId = 0x5EC0;
  ASSERT_TRUE(handheld::SaveDeviceSettings(folder, device));

  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  EXPECT_NE(Trace().find("SlowSyncRecords"), std::string::npos);
  EXPECT_EQ(Log().find("changed on both"), std::string::npos) << Log();
  EXPECT_EQ(OnlyHandheld("Pane").fields[handheld::kAddrTitle], "Boss");
  EXPECT_EQ(OnlyHandheld("Pane").displayPhone, 1);
  EXPECT_EQ(Field(OnlyStore("Pane"), 1001), "Boss");
  const std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Sides(), before);
}

// A contact added alike on both sides pairs though the desktop, holding no display phone, would
// show another one: a new personal contact's home phone. The handheld's choice stays, and the
// pair is one contact that a later HotSync leaves alone.
TEST_F(AddressHotSyncTest, AContactAddedAlikeOnBothSidesPairsWhateverPhoneTheHandheldShows) {
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  handheld::AddressRecord twin = MakeAddress("Twin", "");
  twin.fields[handheld::kAddrPhone1] = "555-0101";  // work, shown
  twin.fields[handheld::kAddrPhone2] = "555-0201";  // home
  AddHandheld(twin, 2);
  PutStore({"0|2:12=E1|3:17=1|1102:1=Twin|1301:1=555-0101|1311:1=555-0201|1006:1=Personal"});
  ASSERT_EQ(HotSync(), 0) << summary_ << Trace();
  EXPECT_EQ(Log().find("changed on both"), std::string::npos) << Log();
  EXPECT_EQ(OnlyHandheld("Twin").displayPhone, 1);
  EXPECT_EQ(Field(OnlyStore("Twin"), 1311), "555-0201");
  const std::string before = Sides();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Sides(), before);
}

}  // namespace
}  // namespace qm::testing
