// The To Do List conduit end to end: a demo machine (the product installed, the mail client's
// default store with a task, the handheld with a To Do item, the demo user's To Do List
// configured and Nimbrel registered), more tasks on both sides, then HotSync.exe; both sides
// read back. The desktop tasks are written and read as a user's scripts do, through the mail
// client's automation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/control_file.h"
#include "foundation/map_file.h"
#include "platform/crt/win_timezone.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mail_test_util.h"
#include "platform/mailclient/mail_time.h"

namespace qm::testing {
namespace {

using handheld::PackDate;
using handheld::ToDoRecord;
using mail::testing::MakeDate;

constexpr int kFolderTasks = 13;
constexpr int kTaskItem = 3;
constexpr int32_t kTaskInProgress = 1, kTaskComplete = 2;
constexpr int32_t kPrivate = 2;

// A desktop task as the mail client's automation shows it.
struct DesktopTask {
  std::string entryId, subject, body, categories;
  int32_t status = 0, sensitivity = 0, importance = 1;
  DATE due = mail::kNoDate, start = mail::kNoDate, reminderTime = mail::kNoDate;
  bool reminder = false;
};
using TaskValues = std::vector<std::pair<const char*, VARIANT>>;

struct HandheldTask {
  ToDoRecord record;
  uint8_t attributes = 0;
  uint8_t category = 0;
  uint32_t id = 0;
};

bool SameDay(DATE a, DATE b) { return std::floor(a) == std::floor(b); }

class ToDoHotSyncTest : public DemoMachineTest {
 protected:
  // ---- the handheld ----
  static std::string HandheldFile() {
    return handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), "ToDoDB");
  }
  static handheld::HandheldDatabase LoadHandheld() {
    handheld::HandheldDatabase db;
    EXPECT_EQ(handheld::LoadHandheldDatabase(HandheldFile(), &db), handheld::PdbStatus::kOk);
    return db;
  }
  static void SaveHandheld(const handheld::HandheldDatabase& db) {
    ASSERT_EQ(handheld::SaveHandheldDatabase(HandheldFile(), db), handheld::PdbStatus::kOk);
  }
  static void AddHandheldTask(const ToDoRecord& t, uint8_t attributes = handheld::kAttrDirty,
                              uint8_t category = 0) {
    handheld::HandheldDatabase db = LoadHandheld();
    db.records.push_back({db.AssignId(), attributes, category, handheld::PackToDo(t)});
    SaveHandheld(db);
  }
  // Adds a category to the handheld's To Do List (marked renamed, as the handheld's application
  // marks one it adds, with `marked`); its index.
  static uint8_t AddHandheldCategory(const std::string& name, bool marked = false) {
    handheld::HandheldDatabase db = LoadHandheld();
    handheld::AppInfoBlock info;
    EXPECT_TRUE(handheld::UnpackAppInfo(db.appInfo, &info));
    uint8_t index = 0;
    while (index < handheld::kCategoryCount && !info.categories.names[index].empty()) ++index;
    info.categories.names[index] = name;
    info.categories.ids[index] = ++info.categories.lastUniqueId;
    if (marked) info.categories.renamed |= uint16_t(1u << index);
    db.appInfo = handheld::PackAppInfo(info);
    SaveHandheld(db);
    return index;
  }
  static std::string HandheldCategoryName(uint8_t index) {
    handheld::AppInfoBlock info;
    if (!handheld::UnpackAppInfo(LoadHandheld().appInfo, &info) || index >= handheld::kCategoryCount)
      return "";
    return info.categories.names[index];
  }
  // The handheld's tasks that are not deleted, by description.
  static std::map<std::string, HandheldTask> HandheldTasks() {
    std::map<std::string, HandheldTask> tasks;
    for (const auto& rec : LoadHandheld().records) {
      ToDoRecord t;
      if (!(rec.attributes & handheld::kAttrDeleted) && handheld::UnpackToDo(rec.data, &t)) {
        EXPECT_FALSE(tasks.count(t.description)) << "twice on the handheld: " << t.description;
        tasks[t.description] = {t, rec.attributes, rec.category, rec.id};
      }
    }
    return tasks;
  }
  // Changes a handheld task as the user does on the handheld (it becomes dirty), or deletes it.
  static void EditHandheld(const std::string& description, const std::function<void(ToDoRecord&)>& edit) {
    handheld::HandheldDatabase db = LoadHandheld();
    for (auto& rec : db.records) {
      ToDoRecord t;
      if (!handheld::UnpackToDo(rec.data, &t) || t.description != description) continue;
      edit(t);
      rec.data = handheld::PackToDo(t);
      rec.attributes |= handheld::kAttrDirty;
    }
    SaveHandheld(db);
  }
  static void DeleteHandheld(const std::string& description) {
    handheld::HandheldDatabase db = LoadHandheld();
    for (auto& rec : db.records) {
      ToDoRecord t;
      if (handheld::UnpackToDo(rec.data, &t) && t.description == description)
        rec.attributes |= handheld::kAttrDeleted | handheld::kAttrDirty;
    }
    SaveHandheld(db);
  }

  // ---- the desktop ----
  // Runs `use` on the default tasks folder's Items collection, then lets the store go.
  static void WithTaskItems(const std::function<void(IDispatch* items)>& use) {
    {
      ComPtr<IDispatch> app;
      ASSERT_EQ(mail::CreateApplication(app.Out()), S_OK);
      ComPtr<IDispatch> ns = Obj(app.Get(), "GetNamespace", {mail::VarText("MAPI")});
      ComPtr<IDispatch> folder = Obj(ns.Get(), "GetDefaultFolder", {mail::VarLong(kFolderTasks)});
      ComPtr<IDispatch> items = Obj(folder.Get(), "Items");
      ASSERT_TRUE(items);
      use(items.Get());
    }
    mail::CloseStores();
  }
  static ComPtr<IDispatch> Obj(IDispatch* object, const std::string& member, std::vector<VARIANT> args = {}) {
    VARIANT r;
    VariantInit(&r);
    if (!object ||
        FAILED(mail::DispatchCall(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args),
                                  &r)) ||
        r.vt != VT_DISPATCH) {
      VariantClear(&r);
      return ComPtr<IDispatch>();
    }
    return ComPtr<IDispatch>(r.pdispVal);
  }
  static VARIANT Get(IDispatch* object, const std::string& member) {
    VARIANT r;
    VariantInit(&r);
    mail::DispatchCall(object, member, DISPATCH_PROPERTYGET, {}, &r);
    return r;
  }
  static std::string GetText(IDispatch* object, const std::string& member) {
    VARIANT v = Get(object, member);
    std::string text = v.vt == VT_BSTR && v.bstrVal ? AnsiFromBstr(v.bstrVal) : "";
    VariantClear(&v);
    return text;
  }
  static void Put(IDispatch* item, const TaskValues& values) {
    for (const auto& [member, value] : values)
      EXPECT_EQ(mail::DispatchCall(item, member, DISPATCH_PROPERTYPUT, {value}, nullptr), S_OK) << member;
    EXPECT_EQ(mail::DispatchCall(item, "Save", DISPATCH_METHOD, {}, nullptr), S_OK);
  }
  static void AddDesktopTask(const TaskValues& values) {
    WithTaskItems(
        [&](IDispatch* items) { Put(Obj(items, "Add", {mail::VarLong(kTaskItem)}).Get(), values); });
  }
  // Runs `use` on the desktop task of a subject (deleting it, or putting values).
  static void OnDesktopTask(const std::string& subject, const std::function<void(IDispatch*)>& use) {
    WithTaskItems([&](IDispatch* items) {
      VARIANT count = Get(items, "Count");
      for (int32_t i = 1; i <= count.lVal; ++i) {
        ComPtr<IDispatch> item = Obj(items, "Item", {mail::VarLong(i)});
        if (GetText(item.Get(), "Subject") == subject) return use(item.Get());
      }
      ADD_FAILURE() << "no desktop task " << subject;
    });
  }
  static void EditDesktopTask(const std::string& subject, const TaskValues& values) {
    OnDesktopTask(subject, [&](IDispatch* item) { Put(item, values); });
  }
  static void DeleteDesktopTask(const std::string& subject) {
    OnDesktopTask(subject, [](IDispatch* item) {
      EXPECT_EQ(mail::DispatchCall(item, "Delete", DISPATCH_METHOD, {}, nullptr), S_OK);
    });
  }
  // The default tasks folder's tasks by subject.
  static std::map<std::string, DesktopTask> DesktopTasks() {
    std::map<std::string, DesktopTask> tasks;
    WithTaskItems([&](IDispatch* items) {
      VARIANT count = Get(items, "Count");
      for (int32_t i = 1; i <= count.lVal; ++i) {
        ComPtr<IDispatch> item = Obj(items, "Item", {mail::VarLong(i)});
        DesktopTask t;
        t.entryId = GetText(item.Get(), "EntryID");
        t.subject = GetText(item.Get(), "Subject");
        t.body = GetText(item.Get(), "Body");
        t.categories = GetText(item.Get(), "Categories");
        auto number = [&](const char* member) {
          VARIANT v = Get(item.Get(), member);
          return v.vt == VT_I4 ? v.lVal : v.vt == VT_BOOL ? int32_t(v.boolVal != 0) : 0;
        };
        auto date = [&](const char* member) {
          VARIANT v = Get(item.Get(), member);
          return v.vt == VT_DATE ? v.date : mail::kNoDate;
        };
        t.status = number("Status");
        t.sensitivity = number("Sensitivity");
        t.importance = number("Importance");
        t.reminder = number("ReminderSet") != 0;
        t.due = date("DueDate");
        t.start = date("StartDate");
        t.reminderTime = date("ReminderTime");
        EXPECT_FALSE(tasks.count(t.subject)) << "twice on the desktop: " << t.subject;
        tasks[t.subject] = t;
      }
    });
    return tasks;
  }

  // The notes of every task of a description on each side (a conflict kept both).
  static std::vector<std::string> HandheldNotes(const std::string& description) {
    std::vector<std::string> notes;
    for (const auto& rec : LoadHandheld().records) {
      ToDoRecord t;
      if (!(rec.attributes & handheld::kAttrDeleted) && handheld::UnpackToDo(rec.data, &t) &&
          t.description == description)
        notes.push_back(t.note);
    }
    std::sort(notes.begin(), notes.end());
    return notes;
  }
  static std::vector<std::string> DesktopNotes(const std::string& subject) {
    std::vector<std::string> notes;
    WithTaskItems([&](IDispatch* items) {
      VARIANT count = Get(items, "Count");
      for (int32_t i = 1; i <= count.lVal; ++i) {
        ComPtr<IDispatch> item = Obj(items, "Item", {mail::VarLong(i)});
        if (GetText(item.Get(), "Subject") == subject) notes.push_back(GetText(item.Get(), "Body"));
      }
    });
    std::sort(notes.begin(), notes.end());
    return notes;
  }
  // The records the last HotSync wrote back to the desktop store.
  size_t RecordsWrittenBack() {
    const std::string bytes = FileText(UserFolder() + "\\Quillmere\\ToDoList\\Ps_Outlook_ToDo_Update.PSK");
    size_t count = 0;
    for (size_t at = bytes.find(std::string("REC\0", 4)); at != std::string::npos;
         at = bytes.find(std::string("REC\0", 4), at + 1))
      ++count;
    return count;
  }
  // The handheld synchronised with another desktop since: the next HotSync is a slow one.
  static void SynchroniseElsewhere() {
    const std::string folder = handheld::HandheldFolder(handheld::ConnectedHandheld());
    handheld::DeviceSettings settings;
    ASSERT_TRUE(handheld::LoadDeviceSettings(folder, &settings));
    settings.lastPcId ^= 0x5A5A;
    ASSERT_TRUE(handheld::SaveDeviceSettings(folder, settings));
  }

  // ---- settings ----
  // Changes the demo user's To Do List control.
  static void Configure(const std::function<void(CPsCtrl&)>& change) {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    CPsCtrl* ctrl = user.GetCtrl(4);
    ASSERT_NE(ctrl, nullptr);
    change(*ctrl);
    user.CopyUserToCtrls();
    ASSERT_EQ(user.SaveFile(user.m_controlPath), 0);
  }
  // Sets option words of the field map the first HotSync made.
  static void SetMapOptions(const std::vector<std::pair<int, uint32_t>>& words) {
    CPsUserCtrl user;
    ASSERT_EQ(user.LoadForCurrentUser(), 0);
    const std::string path = user.GetCtrl(4)->GetMapFilePath();
    CPsMapFile map;
    ASSERT_EQ(map.ReadMapFile(path), 0) << path;
    for (const auto& [word, value] : words) map.SetOptionWord(word, value);
    ASSERT_EQ(map.WriteMapFile(path), 0);
  }

  std::string UserFolder() { return hotsync::CoreFolder() + "\\DemoUser"; }
  std::string Log() { return FileText(UserFolder() + "\\HotSync.Log"); }
  std::string Trace() { return FileText(UserFolder() + "\\Quillmere\\ToDoList\\Trace_Nimbrel.TXT"); }
  // A HotSync that must succeed: exit 0, the conduit's trace closed with the result 0.
  void SyncOk() {
    ASSERT_EQ(HotSync(), 0) << summary_;
    EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;
    const std::string trace = Trace();
    EXPECT_EQ(trace.find("* Morlith To Do List Conduit Trace"), 0u) << trace;
    EXPECT_NE(trace.find("End of try loop"), std::string::npos) << trace;
  }

  // The tasks of the first HotSync's scenario on both sides.
  void PutFirstTasks() {
    ToDoRecord report;
    report.due = PackDate({2001, 3, 7});
    report.completed = true;
    report.priority = 2;
    report.description = "Report";
    AddHandheldTask(report);
    ToDoRecord rent;
    rent.priority = 3;
    rent.description = "Pay rent";
    rent.note = "line one\nline two";
    AddHandheldTask(rent);
    ToDoRecord secret;
    secret.priority = 4;
    secret.due = PackDate({2024, 7, 1});
    secret.description = "Surprise party";
    AddHandheldTask(secret, handheld::kAttrDirty | handheld::kAttrPrivate);
    ToDoRecord budget;
    budget.priority = 1;
    budget.description = "Budget";
    AddHandheldTask(budget, handheld::kAttrDirty, AddHandheldCategory("Work"));

    AddDesktopTask({{"Subject", mail::VarText("File taxes")},
                    {"DueDate", mail::VarDate(MakeDate(2024, 4, 15))},
                    {"Status", mail::VarLong(kTaskComplete)}});
    AddDesktopTask({{"Subject", mail::VarText("Diary")}, {"Sensitivity", mail::VarLong(kPrivate)}});
    AddDesktopTask({{"Subject", mail::VarText("Garden")}, {"Categories", mail::VarText("Home")}});
    AddDesktopTask({{"Subject", mail::VarText("Write book")},
                    {"Status", mail::VarLong(kTaskInProgress)},
                    {"StartDate", mail::VarDate(MakeDate(2024, 5, 1))},
                    {"DueDate", mail::VarDate(MakeDate(2024, 6, 1))},
                    {"ReminderSet", mail::VarBool(true)},
                    {"ReminderTime", mail::VarDate(MakeDate(2024, 5, 10, 9, 0))}});
  }
  // What the first HotSync must leave on both sides (every task on each, with its values).
  void ExpectFirstTasks(const std::map<std::string, DesktopTask>& desktopBefore) {
    const std::map<std::string, HandheldTask> hh = HandheldTasks();
    const std::map<std::string, DesktopTask> pc = DesktopTasks();
    for (const char* name : {"Buy milk", "Report", "Pay rent", "Surprise party", "Budget", "Call the bank",
                             "File taxes", "Diary", "Garden", "Write book"}) {
      EXPECT_TRUE(hh.count(name)) << name;
      EXPECT_TRUE(pc.count(name)) << name;
    }
    EXPECT_EQ(hh.size(), 10u);
    EXPECT_EQ(pc.size(), 10u);
    if (hh.size() != 10u || pc.size() != 10u) return;
    // Due dates keep their calendar day both ways; no due date stays none.
    EXPECT_EQ(hh.at("Call the bank").record.due, PackDate({2024, 5, 2}));
    EXPECT_EQ(hh.at("File taxes").record.due, PackDate({2024, 4, 15}));
    EXPECT_EQ(hh.at("Report").record.due, PackDate({2001, 3, 7}));
    EXPECT_EQ(hh.at("Pay rent").record.due, handheld::kNoDate);
    EXPECT_EQ(hh.at("Diary").record.due, handheld::kNoDate);
    EXPECT_TRUE(SameDay(pc.at("Report").due, MakeDate(2001, 3, 7)));
    EXPECT_TRUE(SameDay(pc.at("Surprise party").due, MakeDate(2024, 7, 1)));
    EXPECT_TRUE(SameDay(pc.at("Buy milk").due, MakeDate(2024, 5, 3)));
    EXPECT_EQ(pc.at("Pay rent").due, mail::kNoDate);
    // Completion both ways.
    EXPECT_EQ(pc.at("Report").status, kTaskComplete);
    EXPECT_TRUE(hh.at("File taxes").record.completed);
    EXPECT_FALSE(hh.at("Write book").record.completed);
    // Priority: the handheld's 2 reaches the mail store as High and stays 2 on the handheld.
    EXPECT_EQ(pc.at("Report").importance, 2);
    EXPECT_EQ(pc.at("Surprise party").importance, 0);
    EXPECT_EQ(hh.at("Report").record.priority, 2);
    EXPECT_EQ(hh.at("Surprise party").record.priority, 4);
    // Privacy and categories both ways.
    EXPECT_EQ(pc.at("Surprise party").sensitivity, kPrivate);
    EXPECT_TRUE(hh.at("Diary").attributes & handheld::kAttrPrivate);
    EXPECT_FALSE(hh.at("Garden").attributes & handheld::kAttrPrivate);
    EXPECT_EQ(pc.at("Budget").categories, "Work");
    EXPECT_EQ(HandheldCategoryName(hh.at("Garden").category), "Home");
    // Notes: LF on the handheld, CR LF on the desktop.
    EXPECT_EQ(pc.at("Pay rent").body, "line one\r\nline two");
    EXPECT_EQ(hh.at("Pay rent").record.note, "line one\nline two");
    // Desktop tasks keep their entries and their desktop-only fields.
    for (const auto& [name, before] : desktopBefore) EXPECT_EQ(pc.at(name).entryId, before.entryId) << name;
    const DesktopTask& book = pc.at("Write book");
    EXPECT_EQ(book.status, kTaskInProgress);
    EXPECT_TRUE(SameDay(book.start, MakeDate(2024, 5, 1)));
    EXPECT_TRUE(book.reminder);
    EXPECT_NEAR(book.reminderTime, MakeDate(2024, 5, 10, 9, 0), 1e-6);
    // Nothing left dirty on the handheld.
    for (const auto& [name, task] : hh) EXPECT_FALSE(task.attributes & handheld::kAttrDirty) << name;
  }
};

// Scenarios 1 and 6: the first HotSync makes the union of both sides, with every value carried; a
// handheld date before 1970 moves to 1970 and is logged; an idle HotSync then changes nothing.
TEST_F(ToDoHotSyncTest, FirstHotSyncMakesTheUnionAndAnIdleOneChangesNothing) {
  PutFirstTasks();
  ToDoRecord old;
  old.due = uint16_t((61 << 9) | (5 << 5) | 4);  // 1965-05-04
  old.priority = 1;
  old.description = "Old plan";
  AddHandheldTask(old);
  const std::map<std::string, DesktopTask> desktopBefore = DesktopTasks();
  ASSERT_EQ(desktopBefore.size(), 5u);

  SyncOk();
  EXPECT_TRUE(SameDay(DesktopTasks().at("Old plan").due, MakeDate(1970, 5, 4)));
  EXPECT_EQ(HandheldTasks().at("Old plan").record.due, PackDate({1970, 5, 4}));
  DeleteHandheld("Old plan");
  DeleteDesktopTask("Old plan");
  ExpectFirstTasks(desktopBefore);

  const std::string log = Log();
  EXPECT_NE(log.find("Morlith To Do List conduit:"), std::string::npos) << log;
  EXPECT_NE(log.find("Palm Desktop does not support To Do items before 1970."), std::string::npos) << log;
  EXPECT_NE(log.find("following To Do item was moved to 1970:"), std::string::npos) << log;
  EXPECT_NE(log.find("Old plan"), std::string::npos) << log;
  const std::string trace = Trace();
  size_t at = 0;
  for (const char* step : {"LoadOutlookSAM", "UnloadToPilot", "CompareUnloadedFiles", "Engage Synchronize",
                           "UpdatePilotToDesktop", "ClearMorlithTables"}) {
    const size_t next = trace.find(step, at);
    EXPECT_NE(next, std::string::npos) << step;
    if (next != std::string::npos) at = next;
  }

  // The deletes of both sides go through; then nothing changes any more.
  SyncOk();
  const std::map<std::string, DesktopTask> desktop = DesktopTasks();
  const std::map<std::string, HandheldTask> handheld = HandheldTasks();
  EXPECT_FALSE(desktop.count("Old plan"));
  EXPECT_FALSE(handheld.count("Old plan"));
  SyncOk();
  // The desktop marked nothing changed (a category's records included) and nothing went anywhere.
  EXPECT_EQ(Trace().find(" UPDATE ="), std::string::npos) << Trace();
  EXPECT_EQ(Trace().find(" ADD ="), std::string::npos) << Trace();
  const std::map<std::string, DesktopTask> desktopAfter = DesktopTasks();
  ASSERT_EQ(desktopAfter.size(), desktop.size());
  for (const auto& [name, task] : desktopAfter) {
    EXPECT_EQ(task.entryId, desktop.at(name).entryId) << name;
    EXPECT_EQ(task.status, desktop.at(name).status) << name;
  }
  const std::map<std::string, HandheldTask> again = HandheldTasks();
  EXPECT_EQ(again.size(), handheld.size());
  for (const auto& [name, task] : again) {
    EXPECT_FALSE(task.attributes & handheld::kAttrDirty) << name;
    EXPECT_EQ(task.id, handheld.at(name).id) << name;
    EXPECT_EQ(task.record.due, handheld.at(name).record.due) << name;
  }
}

// Scenario 2: a fast HotSync after edits on both sides, for each conflict setting; an idle HotSync
// after it changes nothing, and a slow one (the handheld synchronised elsewhere) makes no
// duplicate.
class ToDoEditsTest : public ToDoHotSyncTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(ToDoEditsTest, EditsOnBothSidesMeet) {
  const int32_t rule = GetParam();
  PutFirstTasks();
  SyncOk();
  Configure([rule](CPsCtrl& ctrl) { ctrl.m_conflictRule = rule; });
  const std::map<std::string, DesktopTask> desktopBefore = DesktopTasks();

  EditHandheld("Pay rent", [](ToDoRecord& t) { t.completed = true; });
  EditHandheld("Report", [](ToDoRecord& t) { t.due = PackDate({2001, 4, 1}); });
  DeleteHandheld("Budget");
  EditDesktopTask("Garden", {{"Subject", mail::VarText("Garden beds")}});
  DeleteDesktopTask("Diary");
  EditHandheld("Write book", [](ToDoRecord& t) { t.note = "handheld note"; });
  EditDesktopTask("Write book", {{"Body", mail::VarText("desktop note")}});
  SyncOk();

  const std::vector<std::string> hhNotes = HandheldNotes("Write book"), pcNotes = DesktopNotes("Write book");
  const std::string log = Log();
  if (rule == kConflictAddBoth) {
    EXPECT_EQ(hhNotes, (std::vector<std::string>{"desktop note", "handheld note"}));
    EXPECT_EQ(pcNotes, (std::vector<std::string>{"desktop note", "handheld note"}));
    EXPECT_NE(log.find("A record was changed on both the handheld and the desktop:"), std::string::npos)
        << log;
    DeleteHandheld("Write book");  // the user keeps neither, so the maps below stay unique
    DeleteDesktopTask("Write book");
    DeleteDesktopTask("Write book");
    SyncOk();
  } else {
    const std::string kept = rule == kConflictUseDesktop ? "desktop note" : "handheld note";
    EXPECT_EQ(hhNotes, std::vector<std::string>{kept});
    EXPECT_EQ(pcNotes, std::vector<std::string>{kept});
    EXPECT_EQ(log.find("A record was changed on both the handheld and the desktop:"), std::string::npos)
        << log;
  }
  std::map<std::string, HandheldTask> hh = HandheldTasks();
  std::map<std::string, DesktopTask> pc = DesktopTasks();
  EXPECT_EQ(pc.at("Pay rent").status, kTaskComplete);
  EXPECT_TRUE(SameDay(pc.at("Report").due, MakeDate(2001, 4, 1)));
  EXPECT_FALSE(pc.count("Budget"));
  EXPECT_FALSE(hh.count("Garden"));
  EXPECT_TRUE(hh.count("Garden beds"));
  EXPECT_FALSE(hh.count("Diary"));
  // Edited desktop tasks were changed in place.
  EXPECT_EQ(pc.at("Garden beds").entryId, desktopBefore.at("Garden").entryId);
  EXPECT_EQ(pc.at("Pay rent").entryId, desktopBefore.at("Pay rent").entryId);
  if (rule != kConflictAddBoth) {
    EXPECT_EQ(pc.at("Write book").entryId, desktopBefore.at("Write book").entryId);
    EXPECT_EQ(pc.at("Write book").status, kTaskInProgress);
  }

  // An idle HotSync: nothing written back, nothing dirty, nothing moved.
  SyncOk();
  EXPECT_EQ(RecordsWrittenBack(), 0u);
  const std::map<std::string, HandheldTask> hhIdle = HandheldTasks();
  const std::map<std::string, DesktopTask> pcIdle = DesktopTasks();
  EXPECT_EQ(hhIdle.size(), hh.size());
  EXPECT_EQ(pcIdle.size(), pc.size());
  for (const auto& [name, task] : hhIdle) {
    EXPECT_FALSE(task.attributes & handheld::kAttrDirty) << name;
    EXPECT_TRUE(hh.count(name) && hh.at(name).id == task.id) << name;
  }
  for (const auto& [name, task] : pcIdle)
    EXPECT_TRUE(pc.count(name) && pc.at(name).entryId == task.entryId) << name;

  // A slow HotSync makes no duplicate on either side.
  SynchroniseElsewhere();
  SyncOk();
  EXPECT_NE(summary_.find("slow sync"), std::string::npos) << summary_;
  EXPECT_EQ(HandheldTasks().size(), hh.size());
  EXPECT_EQ(DesktopTasks().size(), pc.size());
}

INSTANTIATE_TEST_SUITE_P(ConflictRules, ToDoEditsTest,
                         ::testing::Values(kConflictAddBoth, kConflictUseDesktop, kConflictUseHandheld),
                         [](const ::testing::TestParamInfo<int32_t>& test) {
                           return test.param == kConflictAddBoth      ? std::string("BothKept")
                                  : test.param == kConflictUseDesktop ? std::string("DesktopWins")
                                                                      : std::string("HandheldWins");
                         });

// Scenario 3: the first HotSync in other zones, and with a TZ variable that the user has the
// conduit ignore: calendar days and "no due date" survive both ways.
struct ZoneCase {
  const char* name;
  LONG bias;
  bool usRules;
  const char* tzVariable;  // in HotSync.exe's environment (null: none), with ignore-TZ on
};

class ToDoZoneTest : public ToDoHotSyncTest, public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ToDoZoneTest, DueDatesKeepTheirDay) {
  const ZoneCase& c = GetParam();
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = c.bias;
  if (c.usRules) {
    zone.DaylightBias = -60;
    zone.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};  // first Sunday of November, 02:00
    zone.DaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};   // second Sunday of March, 02:00
  }
  ASSERT_TRUE(SetTimeZoneInformation(&zone));
  if (c.tzVariable) {
    SetMachineSetting("Environment", "TZ", c.tzVariable);
    Configure([](CPsCtrl& ctrl) { ctrl.m_tzVariable = 1; });
  }
  PutFirstTasks();
  // Due dates on both sides of the daylight changes.
  ToDoRecord spring;
  spring.due = PackDate({2024, 3, 10});
  spring.description = "Spring";
  AddHandheldTask(spring);
  AddDesktopTask({{"Subject", mail::VarText("Autumn")}, {"DueDate", mail::VarDate(MakeDate(2024, 11, 3))}});
  const std::map<std::string, DesktopTask> desktopBefore = DesktopTasks();

  SyncOk();
  EXPECT_TRUE(SameDay(DesktopTasks().at("Spring").due, MakeDate(2024, 3, 10)));
  EXPECT_EQ(HandheldTasks().at("Autumn").record.due, PackDate({2024, 11, 3}));
  DeleteHandheld("Spring");
  DeleteDesktopTask("Spring");
  DeleteHandheld("Autumn");
  DeleteDesktopTask("Autumn");
  SyncOk();
  std::map<std::string, DesktopTask> before = desktopBefore;
  before.erase("Autumn");
  ExpectFirstTasks(before);
  if (c.tzVariable) {
    EXPECT_NE(Trace().find(std::string("{TZ = ") + c.tzVariable + " was ignored}"), std::string::npos)
        << Trace();
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, ToDoZoneTest,
                         ::testing::Values(ZoneCase{"UsEastern", 300, true, nullptr},
                                           ZoneCase{"UtcPlus10", -600, false, nullptr},
                                           ZoneCase{"TzIgnored", 0, false, "XST-13"}),
                         [](const ::testing::TestParamInfo<ZoneCase>& test) { return test.param.name; });

// Scenario 4: with private handling on, handheld private tasks never reach the desktop and survive a
// Desktop Updates Handheld HotSync; a desktop private task is skipped and stays on the desktop.
// The handheld's category block stays in step with what the HotSyncs wrote: the categories the
// desktop brings keep the block's last unique id at or above their ids, so that one the handheld's
// application adds afterwards gets an id of its own; and "Handheld Overwrites Desktop" clears the
// handheld's renamed marks as a synchronize does, so that the HotSync after it changes nothing.
TEST_F(ToDoHotSyncTest, CategoryBlockStaysInStepUnderHandheldOverwritesDesktop) {
  AddDesktopTask({{"Subject", mail::VarText("Dig")}, {"Categories", mail::VarText("Garden")}});
  AddDesktopTask({{"Subject", mail::VarText("Shop")}, {"Categories", mail::VarText("Errands")}});
  SyncOk();
  auto block = [] {
    handheld::AppInfoBlock info;
    EXPECT_TRUE(handheld::UnpackAppInfo(LoadHandheld().appInfo, &info));
    return info.categories;
  };
  auto expectUniqueIds = [](const handheld::CategoryBlock& c) {
    std::set<uint8_t> ids;
    for (size_t i = 0; i < handheld::kCategoryCount; ++i) {
      if (c.names[i].empty()) continue;
      EXPECT_TRUE(ids.insert(c.ids[i]).second) << c.names[i] << " repeats id " << int(c.ids[i]);
      EXPECT_LE(c.ids[i], c.lastUniqueId) << c.names[i];
    }
  };
  expectUniqueIds(block());

  ToDoRecord trip;
  trip.description = "Book the train";
  AddHandheldTask(trip, handheld::kAttrDirty, AddHandheldCategory("Travel", true));
  expectUniqueIds(block());
  Configure([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncHandheldToDesktop; });
  SyncOk();
  EXPECT_EQ(DesktopTasks().at("Book the train").categories, "Travel");
  EXPECT_EQ(block().renamed, 0) << Trace();
  expectUniqueIds(block());

  Configure([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncSynchronize; });
  const std::vector<uint8_t> before = LoadHandheld().appInfo;
  SyncOk();
  EXPECT_EQ(LoadHandheld().appInfo, before);
  EXPECT_EQ(HandheldCategoryName(HandheldTasks().at("Book the train").category), "Travel");
}

TEST_F(ToDoHotSyncTest, PrivateTasksStayOnTheirSide) {
  SyncOk();  // the first HotSync makes the field map
  SetMapOptions({{2, 1}});
  ToDoRecord secret;
  secret.description = "Surprise party";
  AddHandheldTask(secret, handheld::kAttrDirty | handheld::kAttrPrivate);
  AddDesktopTask({{"Subject", mail::VarText("Diary")}, {"Sensitivity", mail::VarLong(kPrivate)}});

  SyncOk();
  EXPECT_FALSE(DesktopTasks().count("Surprise party"));
  EXPECT_TRUE(HandheldTasks().count("Surprise party"));
  EXPECT_TRUE(DesktopTasks().count("Diary"));
  EXPECT_FALSE(HandheldTasks().count("Diary"));
  EXPECT_NE(Trace().find("Private record Skipped"), std::string::npos);

  Configure([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncDesktopToHandheld; });
  SyncOk();
  const std::map<std::string, HandheldTask> hh = HandheldTasks();
  EXPECT_TRUE(hh.count("Surprise party"));
  EXPECT_TRUE(hh.count("Call the bank"));
  EXPECT_FALSE(hh.count("Diary"));
  EXPECT_FALSE(DesktopTasks().count("Surprise party"));
  if (hh.count("Surprise party")) {
    EXPECT_TRUE(hh.at("Surprise party").attributes & handheld::kAttrPrivate);
  }
}

// Scenario 5: with the completed-task option on, completed tasks leave or never reach the handheld
// over three HotSyncs, while no desktop task is duplicated or re-created; with private handling also
// on, a private task edited on the handheld exists once and a completed private one stays.
TEST_F(ToDoHotSyncTest, CompletedTasksStayOffTheHandheld) {
  PutFirstTasks();
  SyncOk();
  SetMapOptions({{64, 1}, {2, 1}});
  const std::map<std::string, DesktopTask> desktopBefore = DesktopTasks();

  // Second HotSync: the completed tasks leave the handheld, but for a private one the desktop
  // never saw.
  ToDoRecord kept;
  kept.completed = true;
  kept.description = "Old secret";
  AddHandheldTask(kept, handheld::kAttrDirty | handheld::kAttrPrivate);
  EditHandheld("Surprise party", [](ToDoRecord& t) { t.note = "balloons"; });
  SyncOk();
  std::map<std::string, HandheldTask> hh = HandheldTasks();
  EXPECT_FALSE(hh.count("Report"));
  EXPECT_FALSE(hh.count("File taxes"));
  EXPECT_TRUE(hh.count("Write book"));
  EXPECT_TRUE(hh.count("Old secret"));
  ASSERT_TRUE(hh.count("Surprise party"));
  EXPECT_EQ(hh.at("Surprise party").record.note, "balloons");
  EXPECT_NE(Trace().find("Records Ignored"), std::string::npos);

  // Third HotSync: a task completed on the handheld leaves it; a completed task deleted on the
  // desktop, which the handheld no longer has, is deleted without a word.
  EditHandheld("Buy milk", [](ToDoRecord& t) { t.completed = true; });
  DeleteDesktopTask("File taxes");
  SyncOk();
  hh = HandheldTasks();
  EXPECT_FALSE(hh.count("Buy milk"));
  EXPECT_TRUE(hh.count("Surprise party"));
  EXPECT_TRUE(hh.count("Old secret"));
  const std::map<std::string, DesktopTask> pc = DesktopTasks();
  EXPECT_EQ(pc.at("Buy milk").status, kTaskComplete);
  EXPECT_FALSE(pc.count("File taxes"));
  EXPECT_EQ(Log().find("Unable to delete a record on the handheld"), std::string::npos) << Log();

  // Desktop tasks were neither duplicated nor re-created: same entries, same desktop-only fields.
  for (const auto& [name, before] : desktopBefore) {
    if (name == "File taxes") continue;
    ASSERT_TRUE(pc.count(name)) << name;
    EXPECT_EQ(pc.at(name).entryId, before.entryId) << name;
  }
  EXPECT_EQ(pc.size(), desktopBefore.size() - 1);
  EXPECT_EQ(pc.at("Write book").status, kTaskInProgress);
  EXPECT_TRUE(pc.at("Write book").reminder);
  EXPECT_TRUE(SameDay(pc.at("Write book").start, MakeDate(2024, 5, 1)));
}

// A priority the user changes on the desktop is the task's importance there: it reaches the
// handheld as the priority the conduit writes for that importance (high 1, normal 3, low 5).
TEST_F(ToDoHotSyncTest, APriorityChangedOnTheDesktopReachesTheHandheld) {
  SyncOk();
  ASSERT_EQ(HandheldTasks().at("Buy milk").record.priority, 2);
  EditDesktopTask("Buy milk", {{"Importance", mail::VarLong(0)}});
  EditDesktopTask("Call the bank", {{"Importance", mail::VarLong(2)}});
  AddDesktopTask({{"Subject", mail::VarText("Water plants")}, {"Importance", mail::VarLong(0)}});
  SyncOk();
  const std::map<std::string, HandheldTask> hh = HandheldTasks();
  EXPECT_EQ(hh.at("Buy milk").record.priority, 5);
  EXPECT_EQ(hh.at("Call the bank").record.priority, 1);
  EXPECT_EQ(hh.at("Water plants").record.priority, 5);
  const std::map<std::string, DesktopTask> pc = DesktopTasks();
  EXPECT_EQ(pc.at("Buy milk").importance, 0);
  EXPECT_EQ(pc.at("Call the bank").importance, 2);
  // Carried once: the next HotSync moves nothing.
  SyncOk();
  EXPECT_EQ(Trace().find(" UPDATE ="), std::string::npos) << Trace();
  EXPECT_EQ(HandheldTasks().at("Buy milk").record.priority, 5);
}

// Re-Synchronize Once writes every desktop task back; a task nobody touched keeps its priority
// on the handheld, whichever it is (2 and 4 are High and Low on the desktop, as 1 and 5 are).
TEST_F(ToDoHotSyncTest, ResynchronizeOnceLeavesThePriorityOfUntouchedTasks) {
  for (int priority = 1; priority <= 5; ++priority) {
    ToDoRecord t;
    t.priority = uint8_t(priority);
    t.description = "Priority " + std::to_string(priority);
    AddHandheldTask(t);
  }
  SyncOk();
  std::map<std::string, int> before;
  for (const auto& [name, task] : HandheldTasks()) before[name] = task.record.priority;
  ASSERT_EQ(before.at("Buy milk"), 2);
  const std::map<std::string, DesktopTask> desktop = DesktopTasks();

  Configure([](CPsCtrl& ctrl) { ctrl.m_syncMethod = kSyncResyncOnce; });
  SyncOk();
  for (const auto& [name, task] : HandheldTasks()) EXPECT_EQ(task.record.priority, before[name]) << name;
  for (const auto& [name, task] : DesktopTasks())
    EXPECT_EQ(task.importance, desktop.at(name).importance) << name;
}

// A handheld whose settings were lost (a reset, garbage in its device file) slow-syncs without the
// last HotSync's copy: a task nobody touched is one task whatever its priority, though the mail
// store holds 2 as 1 and 4 as 5.
TEST_F(ToDoHotSyncTest, AResetHandheldKeepsUntouchedTasksOnce) {
  for (int priority = 1; priority <= 5; ++priority) {
    ToDoRecord t;
    t.priority = uint8_t(priority);
    t.description = "Priority " + std::to_string(priority);
    t.note = "Some Note";
    AddHandheldTask(t);
  }
  SyncOk();
  const std::map<std::string, HandheldTask> before = HandheldTasks();
  ASSERT_EQ(before.at("Buy milk").record.priority, 2);
  {
    std::string garbage(300, '\0');
    uint32_t x = 12345;
    for (char& c : garbage) c = char((x = x * 1103515245u + 12345u) >> 24);
    std::ofstream(handheld::HandheldFolder(handheld::ConnectedHandheld()) + "/device.ini", std::ios::binary)
        << garbage;
  }
  SyncOk();
  EXPECT_NE(summary_.find("(new or reset handheld)"), std::string::npos) << summary_;
  EXPECT_EQ(Log().find("changed on both"), std::string::npos) << Log();
  const std::map<std::string, HandheldTask> hh = HandheldTasks();
  const std::map<std::string, DesktopTask> pc = DesktopTasks();
  EXPECT_EQ(hh.size(), before.size());
  EXPECT_EQ(pc.size(), before.size());
  for (const auto& [name, task] : before) {
    ASSERT_TRUE(hh.count(name)) << name;
    EXPECT_EQ(hh.at(name).record.priority, task.record.priority) << name;
    EXPECT_EQ(hh.at(name).record.note, task.record.note) << name;
  }
  // The last copy keeps the handheld's priority too: a desktop edit of another field, carried by
  // a slow sync, leaves it.
  EditDesktopTask("Priority 2", {{"Subject", mail::VarText("Priority two")}});
  SynchroniseElsewhere();
  SyncOk();
  ASSERT_TRUE(HandheldTasks().count("Priority two"));
  EXPECT_EQ(HandheldTasks().at("Priority two").record.priority, 2);
}

// The same task added on both sides with notes that differ in letter case alone is one task: the
// match pairs it and the comparison after takes the notes as the match does.
TEST_F(ToDoHotSyncTest, ATaskAddedOnBothSidesWithNotesDifferingInCaseIsOne) {
  SyncOk();
  ToDoRecord twin;
  twin.description = "TwinTask";
  twin.due = PackDate({2024, 9, 1});
  twin.priority = 3;
  twin.note = "Alpha Beta";
  AddHandheldTask(twin);
  AddDesktopTask({{"Subject", mail::VarText("TwinTask")},
                  {"DueDate", mail::VarDate(MakeDate(2024, 9, 1))},
                  {"Body", mail::VarText("alpha beta")}});
  SyncOk();
  EXPECT_EQ(Log().find("changed on both"), std::string::npos) << Log();
  EXPECT_EQ(HandheldNotes("TwinTask").size(), 1u);
  EXPECT_EQ(DesktopNotes("TwinTask").size(), 1u);
  SyncOk();
  EXPECT_EQ(HandheldNotes("TwinTask").size(), 1u);
  EXPECT_EQ(DesktopNotes("TwinTask").size(), 1u);
}

// Private tasks edited while "Do not synchronize private records" was on meet again once it goes
// off: the handheld's edit reaches the desktop and the desktop's the handheld; one edited on both
// sides is a conflict, settled by the rule (here: both kept).
TEST_F(ToDoHotSyncTest, PrivateTasksEditedWhileHeldBackMeetAgain) {
  Configure([](CPsCtrl& ctrl) { ctrl.m_conflictRule = kConflictAddBoth; });
  ToDoRecord mine;
  mine.description = "Handheld secret";
  mine.note = "p0";
  AddHandheldTask(mine, handheld::kAttrDirty | handheld::kAttrPrivate);
  mine.description = "Both secret";
  mine.note = "b0";
  AddHandheldTask(mine, handheld::kAttrDirty | handheld::kAttrPrivate);
  AddDesktopTask({{"Subject", mail::VarText("Desktop secret")},
                  {"Body", mail::VarText("q0")},
                  {"Sensitivity", mail::VarLong(kPrivate)}});
  SyncOk();
  ASSERT_EQ(DesktopTasks().at("Handheld secret").body, "p0");
  ASSERT_EQ(HandheldTasks().at("Desktop secret").record.note, "q0");
  SetMapOptions({{2, 1}});
  SyncOk();
  EditHandheld("Handheld secret", [](ToDoRecord& t) { t.note = "p1"; });
  EditDesktopTask("Desktop secret", {{"Body", mail::VarText("q1")}});
  EditHandheld("Both secret", [](ToDoRecord& t) { t.note = "b1"; });
  EditDesktopTask("Both secret", {{"Body", mail::VarText("b2")}});
  SyncOk();
  SetMapOptions({{2, 0}});
  SyncOk();
  EXPECT_EQ(HandheldNotes("Both secret"), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(DesktopNotes("Both secret"), (std::vector<std::string>{"b1", "b2"}));
  DeleteHandheld("Both secret");
  SyncOk();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::map<std::string, HandheldTask> hh = HandheldTasks();
    const std::map<std::string, DesktopTask> pc = DesktopTasks();
    ASSERT_TRUE(hh.count("Handheld secret") && hh.count("Desktop secret"));
    ASSERT_TRUE(pc.count("Handheld secret") && pc.count("Desktop secret"));
    EXPECT_EQ(hh.at("Handheld secret").record.note, "p1");
    EXPECT_EQ(pc.at("Handheld secret").body, "p1");
    EXPECT_EQ(hh.at("Desktop secret").record.note, "q1");
    EXPECT_EQ(pc.at("Desktop secret").body, "q1");
    SyncOk();
  }
}
}  // namespace
}  // namespace qm::testing
