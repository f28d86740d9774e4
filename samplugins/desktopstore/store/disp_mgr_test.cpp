// The dispatch-ID cache: one lookup per name and interface per module load, failed names cached
// as -1 (and raising at invocation without a new lookup), wrappers without a dispatch answering
// empty values without a call, the command-bar driver's own ids, and the class library's
// exceptions carrying the server's SCODE.
#include "samplugins/desktopstore/store/disp_mgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "samplugins/desktopstore/store/store_context.h"
#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {
namespace {

// An IDispatch that knows the names of one member list (except those refused), counts the
// lookups per name and answers every property get with its DISPID.
class CountingDispatch : public CRefCounted<IDispatch> {
 public:
  CountingDispatch(const std::vector<std::string>& names, std::set<std::string> refused = {})
      : names_(names), refused_(std::move(refused)) {}
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID lcid, DISPID* ids) override {
    const std::string name = AnsiFromWide(names[0]);
    ++lookups[name];
    lastLocale = lcid;
    *ids = DISPID_UNKNOWN;
    if (refused_.count(name)) return DISP_E_UNKNOWNNAME;
    for (size_t i = 0; i < names_.size(); ++i)
      if (names_[i] == name) *ids = DISPID(100 + i);
    return *ids == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    ++invokes;
    if (id < 100) return DISP_E_MEMBERNOTFOUND;
    if (result) {
      VariantInit(result);
      result->vt = VT_I4;
      result->lVal = id;
    }
    return S_OK;
  }
  int Lookups() const {
    int n = 0;
    for (auto& [name, count] : lookups) n += count;
    return n;
  }

  std::map<std::string, int> lookups;
  int invokes = 0;
  LCID lastLocale = 0;

 protected:
  bool Supports(REFIID iid) const override { return iid == IID_IDispatch; }

 private:
  std::vector<std::string> names_;
  std::set<std::string> refused_;
};

class DispMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetStoreModule(); }
  void TearDown() override { ResetStoreModule(); }
  static IDispatch* Ref(CountingDispatch* d) {
    d->AddRef();
    return d;
  }
};

TEST_F(DispMgrTest, TablesHoldTheElevenBlocksInOrder) {
  const char* order[] = {"Application", "MAPIFolder", "AppointmentItem",  "ContactItem",
                         "NoteItem",    "TaskItem",   "Folders",          "Inspector",
                         "Items",       "NameSpace",  "RecurrencePattern"};
  size_t total = 0;
  for (int i = 0; i < kDispIfaceCount; ++i) {
    EXPECT_STREQ(DispIfaceName(DispIface(i)), order[i]);
    total += DispIfaceMembers(DispIface(i)).size();
  }
  EXPECT_EQ(total, 439u);
  EXPECT_EQ(DispIfaceMembers(DispIface::kContactItem).size(), 145u);
  EXPECT_EQ(DispIfaceMembers(DispIface::kApplication).front(), "GetNamespace");
}

// The invokers find a member's slot by its exact spelling; a name a table holds twice answers its
// first slot, as a walk down the table would.
TEST_F(DispMgrTest, MemberIndexIsTheFirstSlotOfTheExactName) {
  for (int i = 0; i < kDispIfaceCount; ++i) {
    SCOPED_TRACE(DispIfaceName(DispIface(i)));
    const auto& names = DispIfaceMembers(DispIface(i));
    for (const std::string& name : names)
      EXPECT_EQ(DispIfaceMemberIndex(DispIface(i), name),
                std::find(names.begin(), names.end(), name) - names.begin())
          << name;
  }
  EXPECT_EQ(DispIfaceMemberIndex(DispIface::kItems, "Count"), 2);
  EXPECT_EQ(DispIfaceMemberIndex(DispIface::kItems, "count"), -1);
  EXPECT_EQ(DispIfaceMemberIndex(DispIface::kItems, "Coun"), -1);
  EXPECT_EQ(DispIfaceMemberIndex(DispIface::kItems, ""), -1);
  EXPECT_EQ(DispIfaceMemberIndex(DispIface::kApplication, "Count"), -1);
}

TEST_F(DispMgrTest, FirstUseLooksUpTheWholeBlockAndLaterWrappersMakeNoLookup) {
  const auto& names = DispIfaceMembers(DispIface::kItems);
  ComPtr<CountingDispatch> first(new CountingDispatch(names));
  Items a(Ref(first.Get()));
  EXPECT_EQ(a.GetCount(), 100 + 2);  // "Count" is the third name
  EXPECT_EQ(first->Lookups(), 16);
  EXPECT_EQ(first->lastLocale, 2048u);
  EXPECT_EQ(a.GetCount(), 102);
  EXPECT_EQ(first->Lookups(), 16);

  ComPtr<CountingDispatch> second(new CountingDispatch(names));
  Items b(Ref(second.Get()));
  EXPECT_EQ(b.GetCount(), 102);
  EXPECT_EQ(second->Lookups(), 0);
  EXPECT_EQ(second->invokes, 1);
}

TEST_F(DispMgrTest, UnknownNameIsCachedAsMinusOneAndRaisesWhenInvoked) {
  ComPtr<CountingDispatch> d(new CountingDispatch(DispIfaceMembers(DispIface::kFolders), {"Count"}));
  Folders folders(Ref(d.Get()));
  SCODE raised = 0;
  try {
    folders.GetCount();
  } catch (COleDispatchException* e) {
    raised = e->m_scError;
    e->Delete();
  }
  EXPECT_EQ(raised, DISP_E_MEMBERNOTFOUND);
  EXPECT_TRUE(StoreModule().dispMgr.IsLoaded(DispIface::kFolders));
  try {
    folders.GetCount();
  } catch (COleDispatchException* e) {
    e->Delete();
  }
  EXPECT_EQ(d->lookups["Count"], 1);  // no new lookup
}

TEST_F(DispMgrTest, WrapperWithoutDispatchAnswersEmptyAndTheBlockIsTriedAgain) {
  MAPIFolder none;
  EXPECT_EQ(none.GetDefaultItemType(), 0);
  EXPECT_EQ(none.GetName(), "");
  EXPECT_EQ(none.GetParent(), nullptr);
  EXPECT_FALSE(StoreModule().dispMgr.IsLoaded(DispIface::kMAPIFolder));
  ComPtr<CountingDispatch> d(new CountingDispatch(DispIfaceMembers(DispIface::kMAPIFolder)));
  MAPIFolder folder(Ref(d.Get()));
  EXPECT_EQ(folder.GetDefaultItemType(), 103);
  EXPECT_EQ(d->Lookups(), 23);
}

TEST_F(DispMgrTest, CommandBarIdsAreProcessWideAndAFailedLookupIsRepeated) {
  ComPtr<CountingDispatch> bars(new CountingDispatch({"Item", "Count"}));
  COLCommandBarDriver driver(Ref(bars.Get()));
  for (int i = 0; i < 2; ++i) {
    try {
      driver.Item("Menu Bar");  // the stand-in answers a number, not a bar
    } catch (CException* e) {
      e->Delete();
    }
  }
  EXPECT_EQ(bars->lookups["Item"], 1);
  EXPECT_EQ(bars->invokes, 2);
  ComPtr<CountingDispatch> control(new CountingDispatch({"Caption"}));
  COLCommandBarDriver failing(Ref(control.Get()));
  for (int i = 0; i < 2; ++i) {
    try {
      failing.Execute();
    } catch (COleDispatchException* e) {
      e->Delete();
    }
  }
  EXPECT_EQ(control->lookups["Execute"], 2);
}

// On the simulated client: a member's failure reaches the caller with the server's SCODE.
using DispatchOnClientTest = StoreTest;

TEST_F(DispatchOnClientTest, MemberFailureCarriesTheServersScode) {
  WriteSoundMailEnvironment();
  COLRoot* root = StartedRoot();
  MAPIFolder folder(root->AutoNameSpace()->GetDefaultFolder(10));
  EXPECT_EQ(folder.GetName(), "Contacts");
  EXPECT_EQ(folder.GetDefaultItemType(), 2);
  mail::SetSetting("fault.member.MAPIFolder.Name", "0x80070005");
  SCODE raised = 0;
  try {
    folder.GetName();
  } catch (COleDispatchException* e) {
    raised = e->m_scError;
    e->Delete();
  }
  EXPECT_EQ(raised, SCODE(0x80070005));
  COleDispatchDriver empty;
  bool noCall = false;
  try {
    empty.InvokeHelper(1, DISPATCH_PROPERTYGET, VT_I4, nullptr);
  } catch (COleException* e) {
    noCall = true;
    e->Delete();
  }
  EXPECT_TRUE(noCall);
}

}  // namespace
}  // namespace qm::testing
