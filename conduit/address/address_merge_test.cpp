// The Address step before the base decision: one table over the rules (statuses, permissions,
// folder state, private option, conflict rule) mapping to the flag word, the record changes and
// the HotSync log lines; and the pairing of new records by content.
#include <gtest/gtest.h>

#include <optional>

#include "conduit/address/testdata/address_fixture.h"
#include "conduit/engine/compare_rules.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/map_file.h"
#include "foundation/test_support.h"

namespace qm::testing {
namespace {

using namespace qm::address;

// The string's text up to its first placeholder.
std::string Text(UINT id) {
  char text[400] = {};
  LoadString(QM_THIS_MODULE(), id, text, sizeof text);
  std::string s = text;
  return s.substr(0, s.find('^'));
}
bool Logged(UINT id) {
  for (const std::string& line : CapturedLog())
    if (line.rfind(Text(id), 0) == 0) return true;
  return false;
}

struct Case {
  const char* what;
  int hs, ds;
  const char* hFirst;  // H's first name (P's and D's start as "Ann")
  const char* dFirst;
  bool desktopMarked;  // the record file marks the first name changed
  uint32_t access;     // field 4 of the record-file record; 15 = none written
  bool offline;        // the folder flag of the record-file record
  int folderType;      // 1: public folder
  int conflict, publicConflict, diagnostic;
  int32_t flags;       // expected flag word
  const char* hAfter;  // H's first name afterwards
  const char* dAfter;  // D's first name afterwards
  int dStatusAfter;
  UINT logged;  // a string that must be in the HotSync log (0: the log stays empty)
};

class AddressMergeTest : public AddressTest {
 protected:
  void SetUp() override {
    AddressTest::SetUp();
    Session().ctrl = &ctrl_;
  }
  void TearDown() override {
    AddressTest::TearDown();
    Session().ctrl = nullptr;
  }
  static CAddressRecord& Add(CBaseTable& table, DWORD id, const std::string& first, int status) {
    CBaseRecord* r = nullptr;
    table.AppendBlankRecord(&r);
    auto& a = static_cast<CAddressRecord&>(*r);
    a.SetRecordId(id);
    a.SetName("Lee");
    a.SetFirstName(first);
    a.SetStatus(status);
    return a;
  }
  // The desktop unload's record of id 5.
  void PutRecordFile(const Case& c) {
    State().current = std::make_unique<CPsFile>();
    auto r = std::make_unique<CPsRecord>();
    auto text = [&](int16_t id, const std::string& v, bool marked) {
      PsFieldDesc d;
      d.id = id;
      d.type = kFieldText;
      d.length = uint32_t(v.size() + 1);
      r->AddField(d, reinterpret_cast<const uint8_t*>(v.c_str()));
      if (marked) r->FindField(id)->SetChangeState(2);
    };
    text(1102, "Lee", false);
    text(1103, c.dFirst, c.desktopMarked);
    auto number = [&](int16_t id, int32_t value) {
      PsFieldDesc d;
      d.id = id;
      d.type = kFieldLong;
      d.length = 4;
      r->AddField(d, reinterpret_cast<const uint8_t*>(&value));
    };
    if (c.access != 15) number(kFidAccess, int32_t(c.access));
    if (c.folderType) number(kFidFolderType, c.folderType);
    if (c.offline) r->m_header.flags |= 1;
    number(kFidKey, 5);
    State().current->AddRecord(std::move(r));
    State().current->RebuildIndex();
  }
  CPsCtrl ctrl_{2, kStoreOutlook};
};

TEST_F(AddressMergeTest, RulesDecideTheRecord) {
  const Case cases[] = {
      {"no permissions word: nothing for the rules", 2, 0, "Bo", "Ann", false, 15, false, 0, 1, 1, 0, 0, "Bo",
       "Ann", 0, 0},
      {"modify not permitted", 2, 0, "Bo", "Ann", false, 11, false, 0, 1, 1, 0, kFlagDesktopWins, "Ann",
       "Ann", kRecStatusUpdate, 701},
      {"diagnostic 20 takes every permission", 2, 0, "Bo", "Ann", false, 15, false, 0, 1, 1, 20,
       kFlagDesktopWins, "Ann", "Ann", kRecStatusUpdate, 701},
      {"delete not permitted", kRecStatusDelete, 0, "Ann", "Ann", false, 7, false, 0, 1, 1, 0,
       kFlagDesktopWins, "Ann", "Ann", kRecStatusUpdate, 709},
      {"offline folder defers a change", 2, 0, "Bo", "Ann", false, 15, true, 0, 1, 1, 0, kFlagDeferredOffline,
       "Bo", "Ann", 0, 0},
      {"diagnostic 19 takes the offline path", 2, 0, "Bo", "Ann", false, 15, false, 0, 1, 1, 19,
       kFlagDeferredOffline, "Bo", "Ann", 0, 0},
      {"offline folder restores a delete", kRecStatusDelete, 0, "Ann", "Ann", false, 15, true, 0, 1, 1, 0,
       kFlagDesktopWins, "Ann", "Ann", 0, 710},
      {"Crossed Swords defers a change", 2, 0, "Bo", "Ann", false, 15 | 0x100, false, 0, 1, 1, 0,
       kFlagDeferredLocked, "Bo", "Ann", 0, 711},
      {"both changed, the same field, rule 1: a conflict", 2, 2, "Bo", "Cy", true, 15, false, 0, 1, 1, 0,
       kFlagConflict | kFlagToHandheld | kFlagToDesktop, "Bo", "Cy", kRecStatusUpdate, 0},
      {"both changed, rule 2: the desktop's", 2, 2, "Bo", "Cy", true, 15, false, 0, 2, 1, 0, kFlagToHandheld,
       "Cy", "Cy", 0, 0},
      {"both changed, rule 3: the handheld's", 2, 2, "Bo", "Cy", true, 15, false, 0, 3, 1, 0, kFlagToDesktop,
       "Bo", "Bo", 0, 0},
      {"a public folder takes its own rule", 2, 2, "Bo", "Cy", true, 15, false, 1, 1, 3, 0, kFlagToDesktop,
       "Bo", "Bo", 0, 0},
      {"both changed, add not permitted, conflict: revert", 2, 2, "Bo", "Cy", true, 13, false, 0, 1, 1, 0,
       kFlagDesktopWins, "Cy", "Cy", kRecStatusUpdate, 726},
      {"only the handheld changed the field", 2, 2, "Bo", "Ann", false, 15, false, 0, 1, 1, 0, kFlagToDesktop,
       "Bo", "Bo", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturedLog().clear();
    ctrl_.m_conflictRule = c.conflict;
    ctrl_.m_pubConfRes = c.publicConflict;
    ctrl_.m_diagnostic = c.diagnostic;
    PutRecordFile(c);
    ResetCompareRules();
    CAddressTable local, prior;
    CAddressRecord& d = Add(local, 5, c.dFirst, c.ds);
    Add(prior, 5, "Ann", 0);
    CAddressTable handheld;
    CAddressRecord& h = Add(handheld, 5, c.hFirst, c.hs);
    const int32_t flags = AddrProcessRecord(h, &local, &prior);
    EXPECT_EQ(flags, c.flags);
    std::string hFirst, dFirst;
    h.GetFirstName(hFirst);
    d.GetFirstName(dFirst);
    EXPECT_EQ(hFirst, c.hAfter);
    EXPECT_EQ(dFirst, c.dAfter);
    int status = -1;
    d.GetStatus(status);
    if (c.dStatusAfter || (flags & kFlagDesktopWins)) {
      EXPECT_EQ(status, c.dStatusAfter);
    }
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged)) << ::testing::PrintToString(CapturedLog());
    } else {
      EXPECT_TRUE(CapturedLog().empty()) << ::testing::PrintToString(CapturedLog());
    }
    // A deferred change marks its record-file record and the HotSync's deferral word, which the
    // re-marking after the sync flags were reset reads.
    EXPECT_EQ(CompareRules().deferral, flags & (kFlagDeferredOffline | kFlagDeferredLocked));
    if (flags & (kFlagDeferredOffline | kFlagDeferredLocked)) {
      EXPECT_TRUE(State().current->FindRecord(5)->m_header.flags & 0x10);
    }
  }
}

TEST_F(AddressMergeTest, FieldMergeComparesByFieldRules) {
  PutRecordFile({"", 2, 2, "", "Ann", false, 15, false, 0, 1, 1, 0, 0, "", "", 0, 0});
  ResetMergeContext();
  CAddressTable local, prior, handheld;
  CAddressRecord& d = Add(local, 5, "Ann", 2);
  CAddressRecord& p = Add(prior, 5, "Ann", 0);
  CAddressRecord& h = Add(handheld, 5, "Ann", 2);
  h.SetCountry("USA");
  d.SetCountry("United States Of America");
  p.SetCountry("United States Of America");
  h.SetNote("call me");
  d.SetNote("CALL ME");
  h.SetPhone(1, "555-123-4567");
  d.SetPhone(1, "(555) 123 4567");
  p.SetPhone(1, "555-123-4567");
  EXPECT_EQ(AddrMergeFields(h, d, &p, false), 0);  // equal by their rules: nothing moves

  // A phone label changed on the handheld while the texts stay, the desktop unchanged: a handheld
  // change, no conflict and nothing kept twice.
  h.SetPhoneLabel(1, kMobile);
  d.SetStatus(0);
  EXPECT_EQ(AddrProcessRecord(h, &local, &prior) & kFlagConflict, 0);
  EXPECT_EQ(RecordStatusOf(d), 0);
  EXPECT_TRUE(CapturedLog().empty());
}

TEST_F(AddressMergeTest, NewRecordsPairByContent) {
  CAddressTable local;
  CAddressRecord& other = Add(local, 0, "Bo", 1);
  CAddressRecord& same = Add(local, 0, "Ann", 1);
  same.SetCompany("Acme");
  same.SetPhone(1, "1");  // phones do not take part
  CAddressTable handheld;
  CAddressRecord& h = Add(handheld, 9, "Ann", 2);
  h.SetCompany("Acme");
  // Within a pass the table's id index is already built when the pairing gives a record its id.
  IdIndexScope scope;
  CAddressRecord* found = nullptr;
  ASSERT_FALSE(AddrFindRecordById(9, found, &local));
  ASSERT_TRUE(AddrMatchNewRecord(h, found, &local));
  EXPECT_EQ(found, &same);
  DWORD id = 0;
  same.GetRecordId(id);
  EXPECT_EQ(id, 9u);
  other.GetRecordId(id);
  EXPECT_EQ(id, 0u);
  CAddressRecord* byId = nullptr;
  EXPECT_TRUE(AddrFindRecordById(9, byId, &local));
  EXPECT_EQ(byId, &same);
  // A record that differs in its address is no match.
  CAddressRecord& h2 = Add(handheld, 10, "Bo", 2);
  h2.SetCity("Rome");
  EXPECT_FALSE(AddrMatchNewRecord(h2, found, &local));
}

// Pairing inside a pass (through the engine's indexes) and outside one (row by row) gives the
// record the table's order gives: the first one without an id that matches, none when a record
// holding the id comes first, private records passed over under the private option.
TEST_F(AddressMergeTest, NewRecordsPairInTableOrderWithAndWithoutIndexes) {
  struct Row {
    DWORD id;
    const char* first;
    const char* city;
    const char* company;
    bool isPrivate;
  };
  struct Scenario {
    const char* what;
    std::vector<Row> rows;
    Row handheld;
    bool privateOption;
    bool namesOnly;  // a map with the name fields alone (the company unmapped)
    int expected;    // the row that pairs, -1: none
  };
  const Scenario scenarios[] = {
      {"only the second of two same names has the same city",
       {{0, "Ann", "Rome", "", false}, {0, "Ann", "", "", false}},
       {9, "Ann", "", "", false},
       false,
       false,
       1},
      {"a record holding the id before the match",
       {{9, "Bo", "", "", false}, {0, "Ann", "", "", false}},
       {9, "Ann", "", "", false},
       false,
       false,
       -1},
      {"a private record passes under the private option",
       {{0, "Ann", "", "", true}, {0, "Ann", "", "", false}},
       {9, "Ann", "", "", false},
       true,
       false,
       1},
      {"a private handheld record under the private option",
       {{0, "Ann", "", "", true}},
       {9, "Ann", "", "", true},
       true,
       false,
       -1},
      {"an unmapped company does not count",
       {{0, "Ann", "", "X", false}},
       {9, "Ann", "", "Y", false},
       false,
       true,
       0},
      {"a mapped company counts", {{0, "Ann", "", "X", false}}, {9, "Ann", "", "Y", false}, false, false, -1},
  };
  auto put = [](CBaseTable& table, const Row& row) -> CAddressRecord& {
    CAddressRecord& r = Add(table, row.id, row.first, 1);
    r.SetCity(row.city);
    r.SetCompany(row.company);
    r.SetPrivate(row.isPrivate);
    return r;
  };
  for (const Scenario& s : scenarios) {
    for (bool indexed : {false, true}) {
      SCOPED_TRACE(std::string(s.what) + (indexed ? " (indexed)" : " (row by row)"));
      Session().fieldMap.reset();
      if (s.privateOption || s.namesOnly) {
        Session().fieldMap = std::make_unique<CPsMapFile>();
        Session().fieldMap->SetOptionWord(2, s.privateOption ? 1 : 0);
        std::vector<int16_t> mapped = {kFidLastName, kFidFirstName, kFidCity};
        if (!s.namesOnly) mapped.push_back(kFidCompany);
        // Slot i holds the field under key i + 1 (a key of 0 would leave the slot empty).
        for (size_t i = 0; i < mapped.size(); ++i)
          Session().fieldMap->m_source[i].Set(uint16_t(i + 1), 0, mapped[i], "f");
      }
      CAddressTable local, handheld;
      for (const Row& row : s.rows) put(local, row);
      CAddressRecord& h = put(handheld, s.handheld);
      std::optional<IdIndexScope> scope;
      if (indexed) scope.emplace();
      // Built before the pairing, as a pass's earlier records leave it.
      CAddressRecord* found = nullptr;
      AddrFindRecordById(1, found, &local);
      const bool paired = AddrMatchNewRecord(h, found, &local);
      EXPECT_EQ(paired, s.expected >= 0);
      EXPECT_EQ(found, s.expected >= 0 ? local.GetRecord(s.expected) : nullptr);
      if (paired) {
        EXPECT_EQ(RecordIdOf(*found), s.handheld.id);
      }
    }
  }
  // A map that changes within a pass: the index of the old mapping's keys does not answer.
  Session().fieldMap.reset();
  CAddressTable local, handheld;
  CAddressRecord& d = put(local, {0, "Ann", "", "X", false});
  CAddressRecord& h = put(handheld, {9, "Ann", "", "Y", false});
  IdIndexScope scope;
  CAddressRecord* found = nullptr;
  EXPECT_FALSE(AddrMatchNewRecord(h, found, &local));
  Session().fieldMap = std::make_unique<CPsMapFile>();
  Session().fieldMap->m_source[0].Set(1, 0, kFidLastName, "f");
  Session().fieldMap->m_source[1].Set(2, 0, kFidFirstName, "f");
  EXPECT_TRUE(AddrMatchNewRecord(h, found, &local));
  EXPECT_EQ(found, &d);
  Session().fieldMap.reset();
}

}  // namespace
}  // namespace qm::testing
