// The Memo Pad conduit end to end: a demo machine (the product installed, the mail client's default
// store with a note, the handheld with a memo, the demo user's Memo Pad configured and Scrivane
// registered), more memos and notes on both sides, then HotSync.exe; both sides read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "foundation/control_file.h"
#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/member_map.h"

namespace qm::testing {
namespace {

namespace hh = handheld;

struct HandheldMemo {
  std::string category;  // the category's name
  uint8_t attributes = 0;
  uint32_t id = 0;
};
struct DesktopNote {
  std::string categories;
  std::string entryId;
  bool operator==(const DesktopNote&) const = default;
};

// A 4,000-character memo of 100 lines.
std::string HundredLines() {
  std::string body;
  for (int i = 0; i < 100; ++i) body += std::string(38, char('a' + i % 26)) + (i < 10 ? "0" : "") + "\n";
  body.resize(4000, 'z');
  return body;
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class MemoHotSyncTest : public DemoMachineTest {
 protected:
  static std::string HandheldFile() {
    return hh::DatabaseFile(hh::HandheldFolder(hh::ConnectedHandheld()), "MemoDB");
  }
  // Replaces the handheld's memos and categories.
  void SetHandheldMemos(const std::vector<std::pair<std::string, hh::HandheldRecord>>& memos,
                        const std::vector<std::string>& categories) {
    hh::HandheldDatabase db;
    ASSERT_EQ(hh::LoadHandheldDatabase(HandheldFile(), &db), hh::PdbStatus::kOk);
    hh::AppInfoBlock info;
    ASSERT_TRUE(hh::UnpackAppInfo(db.appInfo, &info));
    for (size_t i = 0; i < info.categories.names.size(); ++i) {
      info.categories.names[i] = i < categories.size() ? categories[i] : "";
      info.categories.ids[i] = uint8_t(i < categories.size() ? i : 0);
    }
    db.appInfo = hh::PackAppInfo(info);
    db.records.clear();
    for (const auto& [body, record] : memos) {
      hh::HandheldRecord r = record;
      r.id = db.AssignId();
      r.data = hh::PackMemo(body);
      db.records.push_back(r);
    }
    hh::SaveHandheldDatabase(HandheldFile(), db);
  }
  void EditHandheldMemo(const std::string& body, const std::string& now) {
    hh::HandheldDatabase db;
    ASSERT_EQ(hh::LoadHandheldDatabase(HandheldFile(), &db), hh::PdbStatus::kOk);
    for (auto& r : db.records) {
      std::string text;
      if (hh::UnpackMemo(r.data, &text) && text == body) {
        r.data = hh::PackMemo(now);
        r.attributes |= hh::kAttrDirty;
      }
    }
    hh::SaveHandheldDatabase(HandheldFile(), db);
  }
  std::map<std::string, HandheldMemo> HandheldMemos() {
    hh::HandheldDatabase db;
    std::map<std::string, HandheldMemo> memos;
    if (hh::LoadHandheldDatabase(HandheldFile(), &db) != hh::PdbStatus::kOk) return memos;
    hh::AppInfoBlock info;
    hh::UnpackAppInfo(db.appInfo, &info);
    for (const auto& rec : db.records) {
      std::string body;
      if (!(rec.attributes & hh::kAttrDeleted) && hh::UnpackMemo(rec.data, &body))
        memos[body] = {info.categories.names[rec.category & 15], rec.attributes, rec.id};
    }
    return memos;
  }
  std::vector<std::string> HandheldCategories() {
    hh::HandheldDatabase db;
    hh::AppInfoBlock info;
    std::vector<std::string> names;
    if (hh::LoadHandheldDatabase(HandheldFile(), &db) != hh::PdbStatus::kOk ||
        !hh::UnpackAppInfo(db.appInfo, &info))
      return names;
    for (const std::string& name : info.categories.names)
      if (!name.empty()) names.push_back(name);
    return names;
  }

  // The notes folder through the client's automation, as a user's macro would see it.
  template <typename Fn>
  void ForEachNote(Fn&& fn) {
    using namespace mail;
    ComPtr<IDispatch> app;
    ASSERT_TRUE(SUCCEEDED(CreateApplication(app.Out())));
    VARIANT ns, folder, items, count;
    for (VARIANT* v : {&ns, &folder, &items, &count}) VariantInit(v);
    ASSERT_TRUE(SUCCEEDED(DispatchCall(app.Get(), "GetNamespace", DISPATCH_METHOD, {VarText("MAPI")}, &ns)));
    ASSERT_TRUE(SUCCEEDED(
        DispatchCall(ns.pdispVal, "GetDefaultFolder", DISPATCH_METHOD, {VarLong(kFolderNotes)}, &folder)));
    ASSERT_TRUE(SUCCEEDED(DispatchCall(folder.pdispVal, "Items", DISPATCH_PROPERTYGET, {}, &items)));
    ASSERT_TRUE(SUCCEEDED(DispatchCall(items.pdispVal, "Count", DISPATCH_PROPERTYGET, {}, &count)));
    for (int32_t i = 1; i <= count.lVal; ++i) {
      VARIANT item;
      VariantInit(&item);
      if (SUCCEEDED(DispatchCall(items.pdispVal, "Item", DISPATCH_METHOD, {VarLong(i)}, &item)))
        fn(item.pdispVal);
      VariantClear(&item);
    }
    for (VARIANT* v : {&count, &items, &folder, &ns}) VariantClear(v);
    mail::CloseStores();
  }
  static std::string Text(IDispatch* item, const char* member) {
    VARIANT v;
    VariantInit(&v);
    std::string text;
    if (SUCCEEDED(mail::DispatchCall(item, member, DISPATCH_PROPERTYGET, {}, &v)) && v.vt == VT_BSTR)
      text = AnsiFromBstr(v.bstrVal);
    VariantClear(&v);
    return text;
  }
  static void Put(IDispatch* item, const char* member, const std::string& value) {
    mail::DispatchCall(item, member, DISPATCH_PROPERTYPUT, {mail::VarText(value)}, nullptr);
  }
  std::map<std::string, DesktopNote> DesktopNotes() {
    std::map<std::string, DesktopNote> notes;
    ForEachNote([&](IDispatch* item) {
      notes[Text(item, "Body")] = {Text(item, "Categories"), Text(item, "EntryID")};
    });
    return notes;
  }
  void AddDesktopNote(const std::string& body, const std::string& categories = "") {
    using namespace mail;
    ComPtr<IDispatch> app;
    ASSERT_TRUE(SUCCEEDED(CreateApplication(app.Out())));
    VARIANT ns, folder, items, item;
    for (VARIANT* v : {&ns, &folder, &items, &item}) VariantInit(v);
    ASSERT_TRUE(SUCCEEDED(DispatchCall(app.Get(), "GetNamespace", DISPATCH_METHOD, {VarText("MAPI")}, &ns)));
    ASSERT_TRUE(SUCCEEDED(
        DispatchCall(ns.pdispVal, "GetDefaultFolder", DISPATCH_METHOD, {VarLong(kFolderNotes)}, &folder)));
    ASSERT_TRUE(SUCCEEDED(DispatchCall(folder.pdispVal, "Items", DISPATCH_PROPERTYGET, {}, &items)));
    ASSERT_TRUE(SUCCEEDED(DispatchCall(items.pdispVal, "Add", DISPATCH_METHOD, {VarLong(kNoteItem)}, &item)));
    Put(item.pdispVal, "Body", body);
    if (!categories.empty()) Put(item.pdispVal, "Categories", categories);
    ASSERT_TRUE(SUCCEEDED(DispatchCall(item.pdispVal, "Save", DISPATCH_METHOD, {}, nullptr)));
    for (VARIANT* v : {&item, &items, &folder, &ns}) VariantClear(v);
    mail::CloseStores();
  }
  void EditDesktopNote(const std::string& body, const std::string& now, const std::string& categories = "") {
    ForEachNote([&](IDispatch* item) {
      if (Text(item, "Body") != body) return;
      Put(item, "Body", now);
      if (!categories.empty()) Put(item, "Categories", categories);
      mail::DispatchCall(item, "Save", DISPATCH_METHOD, {}, nullptr);
    });
  }
  // Changes the demo user's Memo Pad control, or its field map's option word.
  void ChangeControl(const std::function<void(CPsCtrl&)>& change) {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    ASSERT_EQ(user.MakeControlPath(true), 0);
    CPsCtrl* ctrl = user.GetCtrl(8);
    ASSERT_NE(ctrl, nullptr);
    change(*ctrl);
    user.CopyUserToCtrls();
    ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
  }
  // A value of the demo user's Memo Pad control.
  template <typename Fn>
  auto FromControl(Fn&& get) {
    CPsUserCtrl user;
    EXPECT_EQ(user.LoadForCurrentUser(), 0);
    CPsCtrl* ctrl = user.GetCtrl(8);
    EXPECT_NE(ctrl, nullptr);
    return get(*ctrl);
  }
  void SetMapOption(int word, int32_t value) {
    const std::string path = FromControl([](CPsCtrl& c) { return c.GetMapFilePath(); });
    CPsMapFile map;
    ASSERT_EQ(map.ReadMapFile(path), 0) << path;
    map.SetOptionWord(word, value);
    ASSERT_EQ(map.WriteMapFile(path), 0);
  }
  std::string UserFolder() { return hotsync::CoreFolder() + "\\DemoUser"; }
  std::string Log() { return FileText(UserFolder() + "\\HotSync.Log"); }
  std::string Trace() { return FileText(UserFolder() + "\\Quillmere\\Notes\\Trace_Scrivane.TXT"); }
};

hh::HandheldRecord Rec(uint8_t category, uint8_t attributes = hh::kAttrDirty) {
  hh::HandheldRecord r;
  r.category = category;
  r.attributes = attributes;
  return r;
}

TEST_F(MemoHotSyncTest, FirstHotSyncMakesTheUnionAndAnIdleOneChangesNothing) {
  const std::string hundred = HundredLines();
  // The handheld knows "Personal" but not "Business".
  SetHandheldMemos({{"Shopping\nmilk, bread", Rec(2)},
                    {hundred, Rec(0)},
                    {"Secret code 1234", Rec(0, hh::kAttrDirty | hh::kAttrPrivate)},
                    {"Call mom", Rec(0)}},
                   {"Unfiled", "", "Personal"});
  EditDesktopNote("Parking: level 3", "Parking: level 3", "Business");
  const std::string wide(6000, 'w');
  AddDesktopNote(wide);
  const std::map<std::string, DesktopNote> before = DesktopNotes();

  ASSERT_EQ(HotSync(), 0) << summary_;
  std::map<std::string, HandheldMemo> handheld = HandheldMemos();
  std::map<std::string, DesktopNote> desktop = DesktopNotes();
  for (const std::string& body :
       {std::string("Shopping\nmilk, bread"), hundred, std::string("Secret code 1234"),
        std::string("Call mom"), std::string("Parking: level 3")}) {
    EXPECT_TRUE(handheld.count(body)) << body.substr(0, 30);
    EXPECT_TRUE(desktop.count(WithCrLf(body))) << body.substr(0, 30);
  }
  // The long memo reaches the desktop with a CR before each of its 100 line feeds; the wide note
  // reaches the handheld cut, and stays whole on the desktop under its entry id.
  EXPECT_EQ(WithCrLf(hundred).size(), 4100u);
  EXPECT_TRUE(handheld.count(std::string(4179, 'w')));
  ASSERT_TRUE(desktop.count(wide));
  EXPECT_EQ(desktop[wide].entryId, before.at(wide).entryId);
  EXPECT_EQ(desktop["Shopping\r\nmilk, bread"].categories, "Personal");
  EXPECT_EQ(handheld["Shopping\nmilk, bread"].category, "Personal");
  EXPECT_EQ(handheld["Parking: level 3"].category, "Business");
  EXPECT_EQ(desktop["Parking: level 3"].categories, "Business");
  EXPECT_TRUE(handheld["Secret code 1234"].attributes & hh::kAttrPrivate);

  const std::string log = Log();
  EXPECT_NE(log.find("Morlith Memo Pad conduit:"), std::string::npos) << log;
  EXPECT_NE(log.find("The Note is too long and was truncated"), std::string::npos) << log;
  EXPECT_NE(log.find("       " + std::string(70, 'w')), std::string::npos) << log;
  const std::string trace = Trace();
  EXPECT_EQ(trace.find("* Morlith Memo Pad Conduit Trace"), 0u) << trace.substr(0, 200);
  for (const char* step : {"LoadOutlookSAM", "UnloadToPilot", "Engage Synchronize", "ObtainRemoteCategories",
                           "UpdatePilotToDesktop", "ClearMorlithTables"})
    EXPECT_NE(trace.find(step), std::string::npos) << step;

  // A HotSync without changes changes neither side: the cut note is not written back, the
  // private memo stays private, no handheld memo is left dirty.
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(DesktopNotes(), desktop);
  const std::map<std::string, HandheldMemo> again = HandheldMemos();
  ASSERT_EQ(again.size(), handheld.size());
  for (const auto& [body, memo] : again) {
    ASSERT_TRUE(handheld.count(body)) << body.substr(0, 30);
    EXPECT_EQ(memo.attributes, handheld[body].attributes & ~hh::kAttrDirty) << body.substr(0, 30);
    EXPECT_EQ(memo.category, handheld[body].category) << body.substr(0, 30);
  }
}

// Edits on both sides before a fast HotSync: a new desktop note with a new handheld memo's text in
// other letter case is paired with it; a memo changed on both sides follows the conflict rule.
TEST_F(MemoHotSyncTest, EditsOnBothSidesFollowTheConflictRule) {
  const struct {
    int32_t rule;
    const char* handheld;  // the memo's text on the handheld after the HotSync
    const char* desktop;
    bool bothKept;
  } cases[] = {
      {kConflictUseHandheld, "Plan B", "Plan B", false},
      {kConflictUseDesktop, "Plan C", "Plan C", false},
      {kConflictAddBoth, nullptr, nullptr, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    if (c.rule != cases[0].rule) {
      TearDown();
      SetUp();
    }
    SetHandheldMemos({{"Plan A", Rec(0)}}, {"Unfiled", "Business", "Personal"});
    ASSERT_EQ(HotSync(), 0) << summary_;
    ChangeControl([&](CPsCtrl& ctrl) { ctrl.m_conflictRule = c.rule; });
    EditHandheldMemo("Plan A", "Plan B");
    EditDesktopNote("Plan A", "Plan C");
    {
      hh::HandheldDatabase db;
      ASSERT_EQ(hh::LoadHandheldDatabase(HandheldFile(), &db), hh::PdbStatus::kOk);
      db.records.push_back({db.AssignId(), hh::kAttrDirty, 0, hh::PackMemo("Buy stamps")});
      hh::SaveHandheldDatabase(HandheldFile(), db);
    }
    AddDesktopNote("BUY STAMPS");
    ASSERT_EQ(HotSync(), 0) << summary_;

    const std::map<std::string, HandheldMemo> handheld = HandheldMemos();
    const std::map<std::string, DesktopNote> desktop = DesktopNotes();
    EXPECT_EQ(handheld.count("Buy stamps") + handheld.count("BUY STAMPS"), 1u) << Trace();
    EXPECT_EQ(desktop.count("Buy stamps") + desktop.count("BUY STAMPS"), 1u);
    const std::string log = Log();
    if (c.bothKept) {
      for (const char* text : {"Plan B", "Plan C"}) {
        EXPECT_TRUE(handheld.count(text)) << text;
        EXPECT_TRUE(desktop.count(text)) << text;
      }
      EXPECT_NE(log.find("A record was changed on both the handheld and the desktop:"), std::string::npos)
          << log;
    } else {
      EXPECT_TRUE(handheld.count(c.handheld));
      EXPECT_TRUE(desktop.count(c.desktop));
      EXPECT_EQ(handheld.count(c.rule == kConflictUseHandheld ? "Plan C" : "Plan B"), 0u);
      EXPECT_EQ(desktop.count(c.rule == kConflictUseHandheld ? "Plan C" : "Plan B"), 0u);
    }
    // An idle HotSync after it changes neither side.
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(DesktopNotes(), desktop);
    EXPECT_EQ(HandheldMemos().size(), handheld.size());
  }
}

// With private handling on, a private memo stays on the handheld, also through a Desktop
// Overwrites Handheld HotSync; with it off, a private memo edited on the desktop stays private.
TEST_F(MemoHotSyncTest, PrivateMemos) {
  SetHandheldMemos({{"Public memo", Rec(0)}, {"Diary", Rec(0, hh::kAttrDirty | hh::kAttrPrivate)}},
                   {"Unfiled", "Business", "Personal"});
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_TRUE(DesktopNotes().count("Diary"));
  EditDesktopNote("Diary", "Diary, edited");
  ASSERT_EQ(HotSync(), 0) << summary_;
  std::map<std::string, HandheldMemo> handheld = HandheldMemos();
  ASSERT_TRUE(handheld.count("Diary, edited"));
  EXPECT_TRUE(handheld["Diary, edited"].attributes & hh::kAttrPrivate);

  SetMapOption(2, 1);
  {
    hh::HandheldDatabase db;
    ASSERT_EQ(hh::LoadHandheldDatabase(HandheldFile(), &db), hh::PdbStatus::kOk);
    db.records.push_back({db.AssignId(), hh::kAttrDirty | hh::kAttrPrivate, 0, hh::PackMemo("PIN 9876")});
    hh::SaveHandheldDatabase(HandheldFile(), db);
  }
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_FALSE(DesktopNotes().count("PIN 9876"));
  EXPECT_TRUE(HandheldMemos().count("PIN 9876"));

  ChangeControl([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncDesktopToHandheld; });
  ASSERT_EQ(HotSync(), 0) << summary_;
  handheld = HandheldMemos();
  ASSERT_TRUE(handheld.count("PIN 9876"));
  EXPECT_TRUE(handheld["PIN 9876"].attributes & hh::kAttrPrivate);
  EXPECT_TRUE(handheld.count("Public memo"));
  EXPECT_FALSE(DesktopNotes().count("PIN 9876"));
}

// A private memo under private option 0 is an ordinary note on the desktop, whose notes carry no
// private mark; the handheld keeps the memo private whatever the HotSync brings back to it: a
// desktop overwrite (also of a note the desktop changed), a slow sync after another PC with a
// desktop edit, a reset handheld filled from the desktop, or both versions of a memo changed on
// both sides.
TEST_F(MemoHotSyncTest, APrivateMemoStaysPrivateOnTheHandheld) {
  const struct {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> memos;  // the private memos on the handheld afterwards
  } cases[] = {
      {"desktop overwrites handheld once",
       [this] {
         ChangeControl([](CPsCtrl& ctrl) {
           ctrl.m_syncMethod = kSyncDesktopToHandheld;
           ctrl.m_syncOnce = 1;
         });
       },
       {"Diary"}},
      {"edited on the desktop, then desktop overwrites handheld once",
       [this] {
         EditDesktopNote("Diary", "Diary, edited");
         ChangeControl([](CPsCtrl& ctrl) {
           ctrl.m_syncMethod = kSyncDesktopToHandheld;
           ctrl.m_syncOnce = 1;
         });
       },
       {"Diary, edited"}},
      {"slow sync after another PC, edited on the desktop",
       [this] {
         EditDesktopNote("Diary", "Diary, edited");
         const std::string folder = hh::HandheldFolder(hh::ConnectedHandheld());
         hh::DeviceSettings device;
         ASSERT_TRUE(hh::LoadDeviceSettings(folder, &device));
         device.lastPcId = 0x5EC0;
         ASSERT_TRUE(hh::SaveDeviceSettings(folder, device));
       },
       {"Diary, edited"}},
      {"reset handheld",
       [this] {
         SetHandheldMemos({}, {"Unfiled", "Business", "Personal"});
         const std::string folder = hh::HandheldFolder(hh::ConnectedHandheld());
         hh::DeviceSettings device;
         ASSERT_TRUE(hh::LoadDeviceSettings(folder, &device));
         device.userName.clear();
         device.userId = 0;
         device.lastPcId = 0;
         ASSERT_TRUE(hh::SaveDeviceSettings(folder, device));
       },
       {"Diary"}},
      {"changed on both sides, both kept",
       [this] {
         ChangeControl([](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictAddBoth; });
         EditHandheldMemo("Diary", "Diary, on the handheld");
         EditDesktopNote("Diary", "Diary, on the desktop");
       },
       {"Diary, on the desktop", "Diary, on the handheld"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != &cases[0]) {
      TearDown();
      SetUp();
    }
    SetHandheldMemos({{"Public memo", Rec(0)}, {"Diary", Rec(0, hh::kAttrDirty | hh::kAttrPrivate)}},
                     {"Unfiled", "Business", "Personal"});
    ASSERT_EQ(HotSync(), 0) << summary_;
    c.act();
    ASSERT_EQ(HotSync(), 0) << summary_;
    const std::map<std::string, HandheldMemo> handheld = HandheldMemos();
    const std::map<std::string, DesktopNote> desktop = DesktopNotes();
    std::vector<std::string> hidden;
    for (const auto& [body, memo] : handheld)
      if (memo.attributes & hh::kAttrPrivate) hidden.push_back(body);
    EXPECT_EQ(hidden, c.memos);
    for (const std::string& body : c.memos) EXPECT_TRUE(desktop.count(body)) << body;
    // The public memo and the demo's note "Parking: level 3" beside them, once each.
    EXPECT_TRUE(handheld.count("Public memo"));
    EXPECT_EQ(handheld.size(), c.memos.size() + 2);
    EXPECT_EQ(desktop.size(), c.memos.size() + 2);
  }
}

// Desktop Overwrites Handheld gives each memo the private mark of the memo the last HotSync paired
// its note with; a note that took the text a private memo had then is still not that memo.
TEST_F(MemoHotSyncTest, AMemoGivenAPrivateMemosOldTextStaysPublicWhenTheDesktopOverwrites) {
  SetHandheldMemos({{"Public memo", Rec(0)}, {"Diary", Rec(0, hh::kAttrDirty | hh::kAttrPrivate)}},
                   {"Unfiled", "Business", "Personal"});
  ASSERT_EQ(HotSync(), 0) << summary_;
  EditDesktopNote("Diary", "Diary, on the desktop");
  EditDesktopNote("Public memo", "Diary");
  ChangeControl([](CPsCtrl& ctrl) {
    ctrl.m_syncMethod = kSyncDesktopToHandheld;
    ctrl.m_syncOnce = 1;
  });
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::map<std::string, HandheldMemo> handheld = HandheldMemos();
  ASSERT_TRUE(handheld.count("Diary") && handheld.count("Diary, on the desktop")) << Trace();
  EXPECT_FALSE(handheld.at("Diary").attributes & hh::kAttrPrivate);
  EXPECT_TRUE(handheld.at("Diary, on the desktop").attributes & hh::kAttrPrivate);
  EXPECT_EQ(handheld.size(), 3u);
}

// One HotSync.exe run with the To Do List and the Memo Pad registered and TZ in its environment:
// each conduit writes its own trace and banner.
TEST_F(MemoHotSyncTest, TwoConduitsInOneRunKeepTheirOwnTracesAndTz) {
  setenv("TZ", "XST5XDT", 1);
  const int result = HotSync();
  unsetenv("TZ");
  ASSERT_EQ(result, 0) << summary_;
  const std::string log = Log();
  EXPECT_NE(log.find("Morlith To Do List conduit:"), std::string::npos) << log;
  EXPECT_NE(log.find("Morlith Memo Pad conduit:"), std::string::npos) << log;
  const std::string todo = FileText(UserFolder() + "\\Quillmere\\ToDoList\\Trace_Nimbrel.TXT");
  EXPECT_EQ(todo.find("* Morlith To Do List Conduit Trace"), 0u);
  EXPECT_NE(todo.find("XST5XDT"), std::string::npos);
  const std::string memo = Trace();
  EXPECT_EQ(memo.find("* Morlith Memo Pad Conduit Trace"), 0u);
  EXPECT_EQ(memo.find("Morlith To Do List"), std::string::npos);
  EXPECT_EQ(todo.find("Morlith Memo Pad"), std::string::npos);
}

// The Memo Pad has no second store: a control set to 'Sch+' may not run, so no store module is
// loaded and neither side changes.
TEST_F(MemoHotSyncTest, TheSecondStoreCodeLoadsNoStoreModule) {
  ChangeControl([](CPsCtrl& ctrl) { ctrl.m_storeCode = kStoreSchedPlus; });
  const std::map<std::string, HandheldMemo> handheld = HandheldMemos();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(Trace().find("LoadOutlookSAM"), std::string::npos);
  EXPECT_EQ(Log().find("Morlith Memo Pad conduit:"), std::string::npos);
  EXPECT_EQ(HandheldMemos().size(), handheld.size());
  EXPECT_FALSE(DesktopNotes().count("Shopping\r\nmilk, bread"));
}

// A memo the handheld holds without its terminating NUL cannot be read: it stays on the handheld as
// it is, and the Memo Pad carries the other memos.
TEST_F(MemoHotSyncTest, AMemoThatCannotBeReadStaysOnTheHandheld) {
  SetHandheldMemos({{"Readable", Rec(0)}}, {"Unfiled", "Business", "Personal"});
  {
    hh::HandheldDatabase db;
    ASSERT_EQ(hh::LoadHandheldDatabase(HandheldFile(), &db), hh::PdbStatus::kOk);
    db.records.push_back({db.AssignId(), hh::kAttrDirty, 0, {'N', 'o', ' ', 'N', 'U', 'L'}});
    hh::SaveHandheldDatabase(HandheldFile(), db);
  }
  HotSync();
  EXPECT_NE(summary_.find("QMR Memo Pad: slow sync: OK (0)"), std::string::npos) << summary_;
  EXPECT_EQ(DesktopNotes().count("Readable"), 1u);
  EXPECT_NE(Trace().find("Malformed handheld record"), std::string::npos);
  hh::HandheldDatabase db;
  ASSERT_EQ(hh::LoadHandheldDatabase(HandheldFile(), &db), hh::PdbStatus::kOk);
  const std::vector<uint8_t> bad = {'N', 'o', ' ', 'N', 'U', 'L'};
  EXPECT_EQ(std::count_if(db.records.begin(), db.records.end(),
                          [&](const hh::HandheldRecord& r) { return r.data == bad; }),
            1);
}

// Two memos of one text told apart only by their category: after the desktop deleted one,
// Re-Synchronize brings it back from the handheld in its own category, and the other stays as it is.
TEST_F(MemoHotSyncTest, ResynchronizeBringsBackAMemoThatDiffersFromAnotherOnlyInCategory) {
  SetHandheldMemos({{"Twin\nmilk", Rec(1)}, {"Twin\nmilk", Rec(2)}}, {"Unfiled", "Business", "Personal"});
  ASSERT_EQ(HotSync(), 0) << summary_;
  auto twins = [&] {
    std::multiset<std::string> categories;
    ForEachNote([&](IDispatch* item) {
      if (Text(item, "Body") == "Twin\r\nmilk") categories.insert(Text(item, "Categories"));
    });
    return categories;
  };
  ASSERT_EQ(twins(), (std::multiset<std::string>{"Business", "Personal"}));
  bool deleted = false;
  ForEachNote([&](IDispatch* item) {
    if (deleted || Text(item, "Body") != "Twin\r\nmilk" || Text(item, "Categories") != "Personal") return;
    deleted = mail::DispatchCall(item, "Delete", DISPATCH_METHOD, {}, nullptr) == S_OK;
  });
  ASSERT_TRUE(deleted);
  ChangeControl([](CPsCtrl& ctrl) {
    ctrl.m_syncMethod = kSyncResyncOnce;
    ctrl.m_conflictRule = kConflictUseHandheld;
  });
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(twins(), (std::multiset<std::string>{"Business", "Personal"})) << Trace();
  size_t memos = 0;
  for (const auto& [body, memo] : HandheldMemos()) memos += body == "Twin\nmilk";
  EXPECT_EQ(memos, 1u);  // the map holds one of the two
}

// A memo with trailing line breaks keeps one: one HotSync normalises it, the next changes nothing.
TEST_F(MemoHotSyncTest, TrailingLineBreaksSettleAfterOneHotSync) {
  SetHandheldMemos({{"Groceries\n\n\n", Rec(0)}}, {"Unfiled", "Business", "Personal"});
  ASSERT_EQ(HotSync(), 0) << summary_;
  ASSERT_EQ(HotSync(), 0) << summary_;
  const std::map<std::string, DesktopNote> desktop = DesktopNotes();
  const std::map<std::string, HandheldMemo> handheld = HandheldMemos();
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(DesktopNotes(), desktop);
  const std::map<std::string, HandheldMemo> again = HandheldMemos();
  ASSERT_EQ(again.size(), handheld.size());
  for (const auto& [body, memo] : again) {
    EXPECT_TRUE(handheld.count(body)) << body;
    EXPECT_FALSE(memo.attributes & hh::kAttrDirty) << body;
  }
  size_t groceries = 0;
  for (const auto& [body, note] : desktop) groceries += body.rfind("Groceries", 0) == 0;
  EXPECT_EQ(groceries, 1u);
}

}  // namespace
}  // namespace qm::testing
