// Installer steps of the HotSync Manager and the handheld: the HotSync root and application-path
// keys, HotSync.exe and UserData.dll in the HotSync folder, a user list with one demo user, and an
// empty handheld for that user (with a few sample records on a demo machine).
#include <unistd.h>

#include <string>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/machine_maker.h"
#include "platform/win32/win_registry.h"

namespace {

using qm::machine::kDemoUser;

constexpr uint32_t kDemoUserId = 1001;

bool InstallHotSync(qm::machine::MachineBuild& build) {
  using qm::RegWriteString;
  const std::string root = qm::hotsync::kHotSyncRootKey;
  const std::string exe = build.hotSyncFolder + "\\HotSync.exe";
  if (RegWriteString(HKEY_CURRENT_USER, root + "\\HotSync Manager", "Path", exe) ||
      RegWriteString(HKEY_LOCAL_MACHINE,
                     "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HotSync.exe", "Path",
                     build.hotSyncFolder) ||
      RegWriteString(HKEY_LOCAL_MACHINE,
                     "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HotSync.exe", "", exe)) {
    build.error = "cannot write the HotSync Manager's registry keys";
    return false;
  }
  // A bin folder without them (a partial build) gives a machine without them, as an install
  // whose HotSync Manager was removed.
  for (const char* file : {"HotSync.exe", "UserData.dll"}) {
    std::string source = build.binFolder + "/" + file;
    if (::access(source.c_str(), R_OK) != 0) continue;
    if (!build.InstallFile(source, build.hotSyncFolder + "\\" + file)) return false;
  }
  bool ok = qm::hotsync::UpdateUsers([](std::vector<qm::hotsync::HotSyncUser>& users) {
    if (!users.empty()) return false;  // a machine brought up to date keeps its users
    qm::hotsync::HotSyncUser demo;
    demo.id = kDemoUserId;
    demo.name = kDemoUser;
    demo.folder = qm::hotsync::FolderForUser(kDemoUser, users);
    users.push_back(demo);
    return true;
  });
  std::vector<qm::hotsync::HotSyncUser> users;
  if (!ok && (!qm::hotsync::LoadUsers(&users) || users.empty())) {
    build.error = "cannot write the HotSync user list";
    return false;
  }
  return build.MakeFolder(qm::hotsync::CoreFolder() + "\\" + qm::hotsync::FolderForUser(kDemoUser, {}));
}

// Sample records of a demo machine, dirty as if entered on the handheld.
void AddDemoRecords(const std::string& folder) {
  using namespace qm::handheld;
  auto addAll = [&](const char* dbName, std::vector<std::pair<uint8_t, std::vector<uint8_t>>> records) {
    HandheldDatabase db;
    std::string path = DatabaseFile(folder, dbName);
    if (LoadHandheldDatabase(path, &db) != PdbStatus::kOk || !db.records.empty()) return;
    for (auto& [category, data] : records)
      db.records.push_back({db.AssignId(), kAttrDirty, category, std::move(data)});
    SaveHandheldDatabase(path, db);
  };
  auto add = [&](const char* dbName, uint8_t category, std::vector<uint8_t> data) {
    addAll(dbName, {{category, std::move(data)}});
  };
  AddressRecord a;
  a.fields[kAddrName] = "Smith";
  a.fields[kAddrFirstName] = "Jo";
  a.fields[kAddrCompany] = "Acme";
  a.fields[kAddrPhone1] = "555-0100";
  add("AddressDB", 1, PackAddress(a));
  DatebookRecord d;
  d.date = {2024, 5, 1};
  d.startHour = 9;
  d.endHour = 10;
  d.description = "Team meeting";
  // Every other Monday and Friday through June, two of them skipped.
  DatebookRecord run;
  run.date = {2024, 5, 6};
  run.startHour = 7;
  run.endHour = 8;
  run.repeats = true;
  run.repeatType = 2;
  run.repeatFrequency = 2;
  run.repeatOn = 0x22;
  run.repeatEnd = PackDate({2024, 6, 28});
  run.exceptions = {PackDate({2024, 5, 10}), PackDate({2024, 5, 20})};
  run.description = "Morning run";
  DatebookRecord holiday;
  holiday.untimed = true;
  holiday.date = {2024, 5, 27};
  holiday.description = "Bank holiday";
  addAll("DatebookDB", {{0, PackDatebook(d)}, {0, PackDatebook(run)}, {0, PackDatebook(holiday)}});
  ToDoRecord t;
  t.due = PackDate({2024, 5, 3});
  t.priority = 2;
  t.description = "Buy milk";
  add("ToDoDB", 2, PackToDo(t));
  add("MemoDB", 0, PackMemo("Shopping\nmilk, bread"));
}

bool InstallHandheld(qm::machine::MachineBuild& build) {
  using namespace qm::handheld;
  if (ListHandhelds().empty() && !CreateHandheld("Palm", kDemoUser, kDemoUserId, &build.error)) return false;
  if (build.demo) AddDemoRecords(HandheldFolder(ConnectedHandheld()));
  return true;
}

}  // namespace

QM_INSTALLER_STEP("hotsync", 400, InstallHotSync);
QM_INSTALLER_STEP("handheld", 500, InstallHandheld);
