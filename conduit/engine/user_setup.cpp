#include "conduit/engine/user_setup.h"

#include "foundation/data_kind.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/user_data_lib.h"

namespace qm {

namespace {

constexpr ConduitSetupRow kRows[] = {
    {1, "DatebookDB", "datebook", "datebook.dat"},
    {2, "AddressDB", "address", "address.dat"},
    {4, "ToDoDB", "todo", "todo.dat"},
    {8, "MemoDB", "memopad", "memopad.dat"},
};

// The conduit's registration key: the one that already names it, else the first free one.
std::string RegistrationKey(uint32_t conduitId, int* slot) {
  const std::string root = GetHotSyncRegistryRoot() + "\\Application";
  int free = -1;
  for (int n = 0; n < 100; ++n) {
    const std::string key = root + std::to_string(n);
    int32_t id = 0;
    if (ReadRegistryDword(HKEY_CURRENT_USER, key, "Morlith", &id) == ERROR_SUCCESS &&
        uint32_t(id) == conduitId) {
      *slot = n;
      return key;
    }
    HKEY handle = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS)
      RegCloseKey(handle);
    else if (free < 0)
      free = n;
  }
  *slot = free;
  return free < 0 ? std::string() : root + std::to_string(free);
}

// The HotSync Manager's sync preferences of the user for the conduit follow the control, as the
// configuration program leaves them when it saves (through the user library of the program
// folder, as it binds it): else a HotSync runs the conduit with the preferences set before, "do
// nothing" after a setup's install run left the conduit unconfigured.
void PushHotSyncPreferences(CPsUserCtrl& user, int32_t conduitType, const std::string& programFolder) {
  CPsUserDataLib library;
  if (!library.BindUserDataLibrary(programFolder)) return;
  const int32_t count = library.GetUserCount();
  for (int32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    std::string name;
    if (library.GetUserID(i, &id) == 0 && library.GetUserName(id, &name) == 0 && name == user.m_userName) {
      user.PushSyncPreferences(&library, int32_t(id), conduitType);
      break;
    }
  }
  library.Unload();
}

}  // namespace

const ConduitSetupRow* FindConduitSetupRow(int32_t conduitType) {
  for (const ConduitSetupRow& row : kRows)
    if (row.conduitType == conduitType) return &row;
  return nullptr;
}

Status ConfigureUserConduit(int32_t conduitType, const UserSetup& setup, int* slotOut) {
  const ConduitSetupRow* row = FindConduitSetupRow(conduitType);
  const DataKindRow* kind = FindDataKind(conduitType);
  if (!row || !kind) return kParamError;

  CPsUserCtrl user;
  Status status = user.LoadForCurrentUser();
  if (status && status != kFileNotFound) return status;
  if ((status = user.MakeControlPath(true))) return status;
  CPsCtrl* ctrl = user.GetCtrl(conduitType);
  if (!ctrl) return kParamError;
  ctrl->m_storeCode = setup.storeCode;
  ctrl->m_storesCode = setup.storeCode;  // "StoresKIND": the store the folders were chosen for
  CPsDataStore* store = ctrl->GetStoreCount() ? ctrl->GetDataStore(0) : ctrl->AddDataStore(0, 1);
  store->m_name = setup.storeName;
  store->m_ref = setup.storeRef;
  store->m_enabled = 1;
  ctrl->m_syncMethod = setup.syncMethod;
  if (setup.settings) setup.settings(*ctrl);
  user.CopyUserToCtrls();
  if ((status = user.SaveFile(user.m_controlPath))) return status;
  PushHotSyncPreferences(user, conduitType, setup.programFolder);

  const uint32_t conduitId = ConduitIdForType(conduitType);
  int slot = -1;
  const std::string key = RegistrationKey(conduitId, &slot);
  if (key.empty()) return kParamError;
  ConduitEntry entry;
  entry.conduit = JoinPath(setup.programFolder, kind->moduleFile);
  entry.creator = setup.storeCode == kStorePsDT ? 0 : kind->tag;
  entry.remote = row->remote;
  entry.directory = row->directory;
  entry.file = row->file;
  entry.module = kind->moduleFile;
  entry.conduitId = conduitId;
  const LONG r = WriteConduitEntry(key, entry);
  if (slotOut) *slotOut = slot;
  return Status(r);
}

}  // namespace qm
