// Test maps for the setup tests: a handheld-to-mail-client map per data kind with every handheld
// field mapped to a desktop field of the same type (the standard map), and the edits that make
// it non-standard.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/hotsync_registry.h"
#include "foundation/map_file.h"
#include "platform/support/byte_io.h"

namespace qm::setup_testing {

struct MapField {
  int16_t type;
  const char* handheldName;
  const char* desktopName;
};

// The fields of each kind's standard map; the change field and the folder fields come first.
inline std::vector<MapField> StandardFields(uint32_t kind) {
  std::vector<MapField> fields = {{3, "Status", "Status"},
                                  {121, "Folder", "FolderType"},
                                  {122, "Parent", "ParentFolder"},
                                  {123, "Creator", "CreatorID"},
                                  {4, "Private", "Sensitivity"}};
  switch (kind) {
    case 2:
      fields.insert(fields.end(), {{1102, "Last name", "LastName"},
                                   {1103, "First name", "FirstName"},
                                   {1006, "Category", "Categories"},
                                   {1051, "Custom 1", "User1"}});
      break;
    case 1:
      fields.insert(fields.end(), {{2003, "Description", "Subject"}, {2004, "Start date", "Start"}});
      break;
    case 4:
      fields.insert(fields.end(), {{3003, "Description", "Subject"}, {3004, "Due date", "DueDate"}});
      break;
    default:
      fields.insert(fields.end(), {{4002, "Memo", "Body"}});
      break;
  }
  return fields;
}

inline void SetDataKind(MapStoreDesc& store, uint32_t kind) { StoreLE32(store.words.data() + 24, kind); }

// Handheld on the source side (slot keys 1-n, 0), the mail client on the target side (keys 2-n, 0).
inline std::unique_ptr<CPsMapFile> StandardMap(uint32_t kind) {
  auto map = std::make_unique<CPsMapFile>();
  map->InitOptions(kStoreOutlook);
  map->m_stores[0].SetStoreCode(kHandheldPilot);
  map->m_stores[1].SetStoreCode(kStoreOutlook);
  SetDataKind(map->m_stores[0], kind);
  SetDataKind(map->m_stores[1], kind);
  map->m_stores[0].name = "Jo Palm";
  map->m_stores[1].name = "Outlook";
  map->m_description = "Standard map";
  const auto fields = StandardFields(kind);
  for (size_t i = 0; i < fields.size(); ++i) {
    const uint16_t key = uint16_t(i + 1);
    map->m_source[i].Set(key, 0, fields[i].type, fields[i].handheldName);
    map->m_target[i].Set(key + 100, 0, fields[i].type, fields[i].desktopName);
    map->m_pairs[i] = {key, 0, uint16_t(key + 100), 0, 0};
  }
  return map;
}

// The target slot whose type is `type`.
inline MapFieldDef& TargetOf(CPsMapFile& map, int16_t type) {
  const int slot = map.FindTargetField(type);
  EXPECT_GE(slot, 0) << type;
  return map.m_target[size_t(slot < 0 ? 0 : slot)];
}

inline void Retype(MapFieldDef& slot, int16_t type) { slot.Set(slot.Key1(), slot.Key2(), type, slot.Name()); }

}  // namespace qm::setup_testing

#include "foundation/control_file.h"
#include "foundation/ps_path.h"
#include "platform/win32/win32.h"

namespace qm::setup_testing {

// The handheld user "Jo" (folder "JoP") under the HotSync folder "C:\Palm", with a control file
// that chose the mail client for all four kinds. Returns the user's controls.
inline std::unique_ptr<CPsUserCtrl> PlantUser(
    const std::string& programFolder = "C:\\Program Files\\Quillmere") {
  CreateDirectory("C:\\Palm", nullptr);
  RegWriteString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path", "C:\\Palm");
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentUser", "Jo");
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "JoP");
  if (!programFolder.empty()) RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", programFolder);
  auto user = std::make_unique<CPsUserCtrl>();
  user->m_userName = "Jo";
  user->m_userFolder = "JoP";
  for (int32_t kind : {1, 2, 4, 8}) user->GetCtrl(kind)->SetStoreCode(kStoreOutlook);
  user->CopyUserToCtrls();
  EXPECT_EQ(user->MakeControlPath(true), 0);
  EXPECT_EQ(user->SaveFile(user->m_controlPath), 0);
  return user;
}

// Writes a map where the user's control looks for it (its map-files folder).
inline std::string WriteUserMap(const CPsUserCtrl& user, int32_t kind, CPsMapFile& map) {
  const std::string path = user.GetCtrl(kind)->GetMapFilePath();
  CPsPath folder(path);
  folder.RemoveFileName();
  CreateDirectory(folder.Text().c_str(), nullptr);
  EXPECT_EQ(map.WriteMapFile(path), 0) << path;
  return path;
}

// The user's maps of the upgrade: the Address Book map standard, the To Do map with handheld user
// field 1 mapped to the desktop department field (level 2), the Date Book map standard with
// header version 2.
inline void WriteUpgradeMaps(const CPsUserCtrl& user) {
  auto address = StandardMap(2);
  auto todo = StandardMap(4);
  todo->m_source[10].Set(30, 0, 1051, "Custom 1");
  todo->m_target[10].Set(130, 0, 1003, "Department");
  todo->m_pairs[10] = {30, 0, 130, 0, 0};
  auto date = StandardMap(1);
  date->m_version = 2;
  WriteUserMap(user, 2, *address);
  WriteUserMap(user, 4, *todo);
  WriteUserMap(user, 1, *date);
}

}  // namespace qm::setup_testing
