// The To Do List conduit end to end: a demo machine (the product installed, the mail client's
// default store with a task, the handheld with a To Do item, the demo user's To Do List
// configured and Nimbrel registered), more tasks on the handheld, then HotSync.exe; both sides
// read back.
#include <gtest/gtest.h>

#include <map>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mapi.h"

namespace qm::testing {
namespace {

using handheld::PackDate;
using handheld::ToDoRecord;

class ToDoHotSyncTest : public DemoMachineTest {
 protected:
  static std::string HandheldFile() {
    return handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), "ToDoDB");
  }
  void AddHandheldTask(const ToDoRecord& t, uint8_t attributes = handheld::kAttrDirty) {
    handheld::HandheldDatabase db;
    ASSERT_EQ(handheld::LoadHandheldDatabase(HandheldFile(), &db), handheld::PdbStatus::kOk);
    db.records.push_back({db.AssignId(), attributes, 0, handheld::PackToDo(t)});
    handheld::SaveHandheldDatabase(HandheldFile(), db);
  }
  struct HandheldTask {
    ToDoRecord record;
    uint8_t attributes;
  };
  std::map<std::string, HandheldTask> HandheldTasks() {
    handheld::HandheldDatabase db;
    std::map<std::string, HandheldTask> tasks;
    if (handheld::LoadHandheldDatabase(HandheldFile(), &db) != handheld::PdbStatus::kOk) return tasks;
    for (const auto& rec : db.records) {
      ToDoRecord t;
      if (!(rec.attributes & handheld::kAttrDeleted) && handheld::UnpackToDo(rec.data, &t))
        tasks[t.description] = {t, rec.attributes};
    }
    return tasks;
  }
  // The subjects of the default tasks folder with their entry ids.
  std::map<std::string, int64_t> DesktopTasks() {
    std::map<std::string, int64_t> tasks;
    HRESULT hr = S_OK;
    for (const mail::StoreInfo& info : mail::ListStores(mail::DefaultProfile())) {
      if (!info.isDefault) continue;
      auto store = mail::OpenStore(info, &hr);
      const int64_t folder = store ? store->MetaInt("default." + std::to_string(mail::kFolderTasks)) : 0;
      for (const mail::ObjRow& row :
           store ? store->Children(folder, mail::kMessage) : std::vector<mail::ObjRow>{}) {
        mail::PropMap props = store->LoadProps(row.id);
        auto subject = props.find(PROP_ID(PR_SUBJECT));
        if (subject != props.end()) tasks[subject->second.s] = row.id;
      }
    }
    mail::CloseStores();
    return tasks;
  }
  std::string UserFolder() { return hotsync::CoreFolder() + "\\DemoUser"; }
};

TEST_F(ToDoHotSyncTest, TasksCrossBothWaysAndAnIdleHotSyncChangesNothing) {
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
  ToDoRecord old;
  old.due = uint16_t((61 << 9) | (5 << 5) | 4);  // 1965-05-04
  old.priority = 1;
  old.description = "Old plan";
  AddHandheldTask(old);

  const std::map<std::string, int64_t> desktopBefore = DesktopTasks();
  ASSERT_TRUE(desktopBefore.count("Call the bank"));
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;

  std::map<std::string, HandheldTask> handheld = HandheldTasks();
  const std::map<std::string, int64_t> desktop = DesktopTasks();
  for (const char* name : {"Buy milk", "Report", "Pay rent", "Old plan", "Call the bank"}) {
    EXPECT_TRUE(handheld.count(name)) << name;
    EXPECT_TRUE(desktop.count(name)) << name;
  }
  // The desktop task keeps its entry; the handheld's values come back as they were.
  EXPECT_EQ(desktop.at("Call the bank"), desktopBefore.at("Call the bank"));
  EXPECT_EQ(handheld["Call the bank"].record.due, PackDate({2024, 5, 2}));
  EXPECT_EQ(handheld["Report"].record.due, PackDate({2001, 3, 7}));
  EXPECT_TRUE(handheld["Report"].record.completed);
  EXPECT_EQ(handheld["Pay rent"].record.due, handheld::kNoDate);
  EXPECT_EQ(handheld["Pay rent"].record.note, "line one\nline two");

  const std::string log = FileText(UserFolder() + "\\HotSync.Log");
  EXPECT_NE(log.find("Morlith To Do List conduit:"), std::string::npos) << log;
  EXPECT_NE(log.find("Palm Desktop does not support To Do items before 1970."), std::string::npos) << log;
  EXPECT_NE(log.find("following To Do item was moved to 1970:"), std::string::npos) << log;
  EXPECT_NE(log.find("Old plan"), std::string::npos) << log;
  const std::string trace = FileText(UserFolder() + "\\Quillmere\\ToDoList\\Trace_Nimbrel.TXT");
  EXPECT_EQ(trace.find("* Morlith To Do List Conduit Trace"), 0u) << trace;
  for (const char* step : {"LoadOutlookSAM", "UnloadToPilot", "CompareUnloadedFiles", "Engage Synchronize",
                           "UpdatePilotToDesktop", "ClearMorlithTables"})
    EXPECT_NE(trace.find(step), std::string::npos) << step;

  // A HotSync without changes changes neither side and leaves no handheld record dirty.
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(DesktopTasks(), desktop);
  const std::map<std::string, HandheldTask> again = HandheldTasks();
  EXPECT_EQ(again.size(), handheld.size());
  for (const auto& [name, task] : again) {
    EXPECT_FALSE(task.attributes & handheld::kAttrDirty) << name;
    EXPECT_EQ(task.record.due, handheld[name].record.due) << name;
  }
}

}  // namespace
}  // namespace qm::testing
