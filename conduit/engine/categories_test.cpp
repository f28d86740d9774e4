// Category synchronisation: the desktop's category entry list, the names the handheld cannot
// hold, the merge of a handheld category into a desktop text, the master category list and the
// categories of a HotSync reaching the handheld.
#include "conduit/engine/categories.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/record_layer.h"
#include "conduit/engine/testdata/engine_fixture.h"
#include "conduit/engine/testdata/test_monitor.h"
#include "foundation/record_model.h"
#include "platform/handheld/sync_host.h"

namespace qm::testing {
namespace {

// The records and the reader must name the same field: AddCategoryRecord stores the text under
// this id, and BuildCategoryEntryList or the profile looks for it there.
constexpr int16_t kCategoryField = 1006;

// Builds a one-field record and moves it into the file, which owns it from then on.
void AddCategoryRecord(CPsFile& file, const std::string& category) {
  auto record = std::make_unique<CPsRecord>();
  PsFieldDesc desc;
  desc.id = kCategoryField;
  desc.type = kFieldText;
  // The size counts the closing NUL that c_str() guarantees, so "Home" takes 5 bytes and "" takes
  // 1. A record with the text "" thus has a category field, with nothing in it.
  desc.length = uint32_t(category.size() + 1);
  record->AddField(desc, reinterpret_cast<const uint8_t*>(category.c_str()));
  file.AddRecord(std::move(record));
}

// SetName clears the whole entry before it sets the name and a count of 1, so index and id must be
// set after it.
CCatEntry Entry(const std::string& name, int32_t index) {
  CCatEntry e;
  e.SetName(name);
  e.index = index;
  e.id = index;
  return e;
}

// "Business; Personal" gives two entries, and "business" joins the first ignoring case, for a
// count of 2. "" goes to `unfiled`. "New one" is on neither side and is to be added. "Personal" is
// known to the prior list alone, so the handheld deleted it, and its entry keeps the prior index
// 2. "Renamed" has the numbers 5, 5 on both sides under different names, which makes it changed.
TEST(CategoryTest, EntryListCountsEveryPartAndMarksItAgainstHandheldAndPrior) {
  CPsFile file;
  for (const char* text : {"Business; Personal", "business", "", "New one", "Renamed"})
    AddCategoryRecord(file, text);
  CCategoryMgr remote, prior;
  remote.Add(CCategory(1, 1, "Business"));
  remote.Add(CCategory(5, 5, "Renamed"));
  prior.Add(CCategory(1, 1, "Business"));
  prior.Add(CCategory(2, 2, "Personal"));
  prior.Add(CCategory(5, 5, "Old name"));
  CCatEntryList list;
  int32_t unfiled = 0;
  BuildCategoryEntryList(file, kCategoryField, &remote, &prior, list, &unfiled);
  // The expected rows below depend on this order: "Business" leads with its count of 2, and the
  // three entries with a count of 1 follow by name.
  list.Sort();
  EXPECT_EQ(unfiled, 1);
  struct Expected {
    const char* name;
    int32_t count, index;
    const char* flags;
  };
  const Expected expected[] = {{"Business", 2, 1, ""},
                               {"New one", 1, 0, " TO ADD"},
                               {"Personal", 1, 2, " DELETED"},
                               {"Renamed", 1, 5, " CHANGED"}};
  // An ASSERT, because the loop indexes the entries by the expected count and would run past the
  // end of a shorter list.
  ASSERT_EQ(list.Entries().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const CCatEntry& e = list.Entries()[i];
    EXPECT_EQ(e.name, expected[i].name);
    EXPECT_EQ(e.count, expected[i].count) << e.name;
    EXPECT_EQ(e.index, expected[i].index) << e.name;
    EXPECT_EQ(e.Flags(), expected[i].flags) << e.name;
  }
}

// A look-up by name finds the first entry of that name ignoring case (accented capitals too)
// while the list grows, is sorted and its entries are changed in place.
TEST(CategoryTest, EntryLookUpFollowsTheListThroughAppendsSortsAndEdits) {
  // Look-ups are mixed with changes on purpose: the index is built lazily, so a stale one shows
  // only when a look-up comes before the change and another after it.
  CCatEntryList list;
  EXPECT_EQ(list.Find("Business"), nullptr);
  list.Append(Entry("Business", 1));
  list.Append(Entry("\xC9t\xE9", 2));  // "Été"
  list.Append(Entry("BUSINESS", 3));
  ASSERT_NE(list.Find("business"), nullptr);
  EXPECT_EQ(list.Find("business")->index, 1);
  ASSERT_NE(list.Find("\xE9t\xE9"), nullptr);
  EXPECT_EQ(list.Find("\xE9t\xE9")->index, 2);
  // Three entries are indexed by now; the next look-up has to take in this fourth one without
  // losing the first three.
  list.Append(Entry("Home", 4));
  ASSERT_NE(list.Find("HOME"), nullptr);
  EXPECT_EQ(list.Find("HOME")->index, 4);

  // Entries() on a non-const list drops the index, and Sort then moves "BUSINESS" (count 5) ahead
  // of "Business" (count 1). The first entry of that name is now the one with index 3, where the
  // same look-up gave 1 before.
  list.Entries()[2].count = 5;  // the second "BUSINESS" sorts first now
  list.Sort();
  EXPECT_EQ(list.Find("Business")->index, 3);
  // Renaming in place changes the key of an entry. It is found as "work" because this call to
  // Entries() makes the next look-up build the index again.
  list.Entries()[1].name = "Work";
  EXPECT_EQ(list.Find("work")->index, list.Entries()[1].index);
  EXPECT_EQ(list.Find(list.Entries()[0].name)->index, 3);
  // The const reference selects the const overload of Find, which can still build the index
  // because its members are mutable.
  const CCatEntryList& constant = list;
  EXPECT_EQ(constant.Find("Nowhere"), nullptr);
}

// A desktop record still under a category's old name, after the handheld renamed it, belongs to
// the renamed category; a category the handheld deleted gives index 0; a name neither side has
// gives none.
TEST(CategoryTest, ADesktopTextUnderARenamedCategorysOldNameFindsTheRenamedCategory) {
  CPsFile file;
  for (const char* text : {"Travel", "Gone", "Business", "Nowhere"}) AddCategoryRecord(file, text);
  CCategoryMgr remote, prior;
  remote.Add(CCategory(1, 1, "Business"));
  remote.Add(CCategory(7, 3, "Journeys"));
  prior.Add(CCategory(1, 1, "Business"));
  // The numbers 7 and 3 match the handheld's "Journeys", so the differing name is a rename. "Gone"
  // below has no such partner on the handheld, so it counts as deleted there.
  prior.Add(CCategory(7, 3, "Travel"));
  prior.Add(CCategory(9, 4, "Gone"));
  CCatEntryList list;
  // A null `unfiled` is accepted when the caller does not want the count.
  BuildCategoryEntryList(file, kCategoryField, &remote, &prior, list, nullptr);
  CCategoryMgr local;
  CopyCategories(local, remote);
  struct Case {
    const char* text;
    bool found;
    int index;
    const char* name;
  };
  // The first part that leads to a handheld category decides. "travel; Business" gives 3 although
  // "Business" is a category too, and "Nowhere;Travel" passes over the unknown part and gives 3 as
  // well.
  const Case cases[] = {{"Travel", true, 3, "Journeys"},
                        {"travel; Business", true, 3, "Journeys"},
                        {"Nowhere;Travel", true, 3, "Journeys"},
                        {"Business", true, 1, "Business"},
                        {"Gone", false, 0, ""},
                        {"Nowhere", false, 0, ""}};
  for (const Case& c : cases) {
    // Fresh values for each case, so a result left from the case before cannot pass for this
    // one's.
    int index = 0, status = 0;
    std::string name;
    EXPECT_EQ(CategoryOfText(c.text, &local, &list, &index, &name, &status), c.found) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(status, 0) << c.text;
  }
}

TEST(CategoryTest, NamesTheHandheldCannotHoldAreDropped) {
  // The limit is tested on both sides: "Fifteen chars!!" has exactly 15 characters and passes,
  // "Sixteen chars!!!" has 16 and fails.
  for (auto [name, valid] : std::vector<std::pair<std::string, bool>>{{"Business", true},
                                                                      {"Fifteen chars!!", true},
                                                                      {"Sixteen chars!!!", false},
                                                                      {"Trailing ", false},
                                                                      {" Leading", false},
                                                                      {"A;B", false},
                                                                      {"", false},
                                                                      {"   ", false}})
    EXPECT_EQ(IsValidCategoryName(name), valid) << "'" << name << "'";

  CCategoryMgr manager;
  manager.Add(CCategory(0, 0, "Unfiled"));
  // With "Unfiled" this fills the places 0 to 14, which leaves a single free place, 15.
  for (int i = 1; i < 15; ++i) manager.Add(CCategory(i, i, "Cat" + std::to_string(i)));
  CCatEntryList list;
  // The order matters: the first two names are invalid and "cat3" is there already ignoring case,
  // so none of them may use up the free place. "Fits" then takes it, and "Too many" finds the
  // manager full.
  for (const char* name : {"Sixteen chars!!!", "Trailing ", "cat3", "Fits", "Too many"}) {
    CCatEntry e;
    e.SetName(name);
    e.toAdd = 1;
    list.Append(e);
  }
  CCatEntry notMarked;
  notMarked.SetName("Not marked");
  list.Append(notMarked);
  // Dropped names are not an error: the call still returns 0.
  ASSERT_EQ(AddListCategories(manager, list, 1), 0);
  EXPECT_EQ(manager.GetCount(), 16);
  CCategory* fits = manager.FindName("Fits");
  ASSERT_NE(fits, nullptr);
  EXPECT_EQ(fits->GetIndex(), 15);
  EXPECT_TRUE(fits->GetNameDirty());
  EXPECT_EQ(list.Find("Fits")->addedToHandheld, 1);
  // The padded name is looked up in its trimmed form, so a version that repaired it instead of
  // dropping it would fail here.
  for (const char* dropped : {"Sixteen chars!", "Trailing", "Too many", "Not marked"})
    EXPECT_EQ(manager.FindName(dropped), nullptr) << dropped;
}

TEST(CategoryTest, MergeCategoryText) {
  CCatEntryList list;
  // An index above 0 stands for a category the handheld has; "Home" and "Zoo" with 0 exist on the
  // desktop alone.
  for (auto [name, index] : std::vector<std::pair<const char*, int>>{
           {"Business", 1}, {"Personal", 2}, {"Home", 0}, {"Zoo", 0}, {"Moved", 3}})
    list.Append(Entry(name, index));
  // Find returns a pointer into the list, so this marks the stored entry itself.
  list.Find("Moved")->changed = 1;
  struct Case {
    uint32_t store;
    const char* desktop;
    const char* handheld;
    const char* result;
    bool changed;
  };
  // In the Outlook rows the handheld's category goes first, desktop-only names stay behind it and
  // other handheld categories go: "Zoo;Moved;Personal" with "Moved" becomes "Moved;Zoo". A text
  // that already starts with the handheld's category is left whole. The Schedule+ rows hold one
  // category, so "Business" replaces "Home" instead of joining it.
  const Case cases[] = {
      {kStoreOutlook, "Home;Zoo", "", "Home;Zoo", false},  // desktop-only categories stay
      {kStoreOutlook, "Home", "Business", "Business;Home", true},
      {kStoreOutlook, "Business;Personal", "Personal", "Personal", true},
      {kStoreOutlook, "Personal;Business;Zoo", "Personal", "Personal;Business;Zoo", false},  // not moved
      {kStoreOutlook, "Zoo;Moved;Personal", "Moved", "Moved;Zoo", true},
      {kStoreOutlook, "Business", "business", "Business", false},
      {kStoreOutlook, "Moved;Zoo", "Personal", "Personal;Zoo", true},
      {kStoreOutlook, "Business;Home", "", "Home", true},
      {kStoreSchedPlus, "Home", "Business", "Business", true},
      {kStoreSchedPlus, "Home", "", "Home", false},
      {kStoreSchedPlus, "Business", "", "", true},
  };
  for (const Case& c : cases) {
    std::string text = c.desktop;
    EXPECT_EQ(MergeCategoryText(text, c.handheld, list, c.store), c.changed)
        << c.desktop << " + " << c.handheld;
    EXPECT_EQ(text, c.result) << c.desktop << " + " << c.handheld;
  }
}

class MasterListTest : public EngineTest {};

// "business" is in the list already ignoring case and "Unfiled" is not carried over, so "Clients"
// alone is added. The second update finds nothing new and must leave the value as it is.
TEST_F(MasterListTest, AddsEachHandheldCategoryOnceAndRefusesSeparators) {
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, CCategoryMasterList::kKey8, "", "Alpha;Business;"), 0);
  CCategoryMgr remote;
  remote.Add(CCategory(0, 0, "Unfiled"));
  remote.Add(CCategory(1, 1, "business"));
  remote.Add(CCategory(2, 2, "Clients"));
  CCategoryMasterList list;
  ASSERT_EQ(list.UpdateFrom(remote), 0);
  std::string value;
  RegReadString(HKEY_CURRENT_USER, CCategoryMasterList::kKey8, "", &value);
  EXPECT_EQ(value, "Alpha;Business;Clients;");
  ASSERT_EQ(list.UpdateFrom(remote), 0);
  RegReadString(HKEY_CURRENT_USER, CCategoryMasterList::kKey8, "", &value);
  EXPECT_EQ(value, "Alpha;Business;Clients;");

  // "Dogs" is acceptable and comes ahead of the refused name, so its absence from the value shows
  // that additions made before the refusal are not saved either.
  remote.Add(CCategory(3, 3, "Dogs"));
  remote.Add(CCategory(4, 4, "Cats, mice"));
  EXPECT_NE(list.UpdateFrom(remote), 0);
  RegReadString(HKEY_CURRENT_USER, CCategoryMasterList::kKey8, "", &value);
  EXPECT_EQ(value, "Alpha;Business;Clients;");  // nothing of the refused update is saved
}

// The test writes the newer key alone; "Alpha" and "Beta" together in its value show that both the
// load and the save went there.
TEST_F(MasterListTest, WithoutTheOlderKeyTheNewerOneIsUsed) {
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, CCategoryMasterList::kKey9, "", "Alpha;"), 0);
  CCategoryMgr remote;
  remote.Add(CCategory(1, 1, "Beta"));
  CCategoryMasterList list;
  ASSERT_EQ(list.UpdateFrom(remote), 0);
  std::string value;
  RegReadString(HKEY_CURRENT_USER, CCategoryMasterList::kKey9, "", &value);
  EXPECT_EQ(value, "Alpha;Beta;");
}

// A new desktop category reaches the handheld's category block in one HotSync step.
class CategoryStepTest : public EngineTest {
 protected:
  // The session holds pointers to objects local to the test body, which are gone by now, so they
  // are cleared before the base class tears down. This also runs when an ASSERT has left the test
  // early.
  void TearDown() override {
    handheld::SyncHostDisconnect(false);
    Session().ctrl = nullptr;
    Session().recordFile = nullptr;
    EngineTest::TearDown();
  }
};

TEST_F(CategoryStepTest, NewDesktopCategoriesAreAddedToTheHandheld) {
  // Static, because the session keeps a pointer to the profile and TearDown does not clear it.
  static const CConduitProfile profile = [] {
    CConduitProfile p;
    p.kind = &GetDataKind(DataKind::kAddressBook);
    p.categoryField = kCategoryField;
    return p;
  }();
  auto user = LoadUser();
  Session().profile = &profile;
  Session().ctrl = user->GetCtrl(2);
  CPsFile file;
  AddCategoryRecord(file, "Clients;Business");
  AddCategoryRecord(file, "Sixteen chars!!!");
  Session().recordFile = &file;
  CSyncProperties props = Properties();
  std::snprintf(props.m_RemoteName[0], 32, "AddressDB");
  TestMonitor monitor(&props);
  // The handheld's database is opened and its categories are read before the desktop's, since the
  // desktop's are judged against them.
  ASSERT_EQ(monitor.ObtainRemoteTables(), 0);
  ASSERT_EQ(monitor.ObtainRemoteCategories(), 0);
  ASSERT_NE(monitor.m_RemCategory->FindName("Business"), nullptr);  // a standard handheld category
  ASSERT_EQ(monitor.ObtainLocalCategories(), 0);
  ASSERT_EQ(monitor.ObtainLocalTables(), 0);
  ASSERT_EQ(monitor.SynchronizeCategories(), 0);
  ASSERT_EQ(SyncCloseDB(monitor.DbHandle()), 0);

  // The database was closed above and is read again here, so the checks see what the handheld has
  // stored and not what the monitor held in memory.
  ASSERT_EQ(monitor.ObtainRemoteTables(), 0);
  ASSERT_EQ(monitor.ObtainRemoteCategories(), 0);
  EXPECT_NE(monitor.m_RemCategory->FindName("Clients"), nullptr);
  EXPECT_NE(monitor.m_RemCategory->FindName("Business"), nullptr);
  EXPECT_EQ(monitor.m_RemCategory->FindName("Sixteen chars!"), nullptr);
  SyncCloseDB(monitor.DbHandle());
}

}  // namespace
}  // namespace qm::testing
