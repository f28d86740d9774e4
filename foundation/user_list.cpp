// The handheld user list, the conduit registrations and the control-file backups. Registry
// failures are silent here: a value that cannot be read keeps the control's value and a key that
// cannot be opened or made is left alone; boxes belong to the callers.
#include "foundation/user_list.h"

#include <cctype>
#include <cstring>

#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"
#include "foundation/user_data_lib.h"
#include "platform/win32/win32.h"

// The registration texts of the four conduits, by string-table base (Date Book 230, Address
// Book 240, To Do List 250, Memo Pad 260).
QM_STRING_TABLE({231, "Calmoth.DLL"}, {233, "DatebookDB"}, {234, "datebook"}, {235, "datebook.dat"},
                {237, "Calmoth.DLL"}, {241, "Pellory.DLL"}, {243, "AddressDB"}, {244, "address"},
                {245, "address.dat"}, {247, "Pellory.DLL"}, {251, "Nimbrel.DLL"}, {253, "ToDoDB"},
                {254, "todo"}, {255, "todo.dat"}, {257, "Nimbrel.DLL"}, {261, "Scrivane.DLL"},
                {263, "MemoDB"}, {264, "memopad"}, {265, "memopad.dat"}, {267, "Scrivane.DLL"})

namespace qm::config {
namespace {

// Holds the handheld users, with a working and a saved set of conduit controls for each, and moves
// settings between those controls, the registry and the control files. Load builds the list from
// the vendor's library, reads the control files, looks at the registered conduits and then copies
// the working controls to the saved ones. Conduit registrations sit under the numbered keys
// Application0 to Application99, where the value "Morlith" marks those of this product. The
// position of a row in this table is also the index into m_switchedOff, so both must keep the same
// order.
constexpr std::array<ConduitRow, 4> kConduitRows = {{
    {2, 1, 240, 1001, 10},
    {1, 2, 230, 1002, 9},
    {4, 3, 250, 1003, 13},
    {8, 4, 260, 1004, 12},
}};

// A string that is missing comes back empty; RegisterConduit then leaves the conduit path of the
// entry unset.
std::string ProgramText(UINT id) {
  char buffer[1024];
  return LoadString(nullptr, id, buffer, sizeof buffer) > 0 ? std::string(buffer) : std::string();
}

// The text is written only after a successful read and is cut to kMaxPathLength characters.
bool ReadText(const std::string& key, const char* name, std::string* text) {
  std::string value;
  if (ReadRegistryString(HKEY_CURRENT_USER, key, name, &value) != ERROR_SUCCESS) return false;
  *text = value.substr(0, kMaxPathLength);
  return true;
}

bool KeyExists(HKEY root, const std::string& key) {
  HKEY handle = nullptr;
  // Any failure to open counts as absent, not just a missing key.
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

int IndexOfKind(int32_t dataKind) {
  for (size_t i = 0; i < kConduitRows.size(); ++i)
    if (kConduitRows[i].dataKind == dataKind) return int(i);
  return -1;
}

}  // namespace

const std::array<ConduitRow, 4>& ConduitRows() { return kConduitRows; }

int32_t DataKindOfSheetNumber(int32_t number) {
  for (const ConduitRow& row : kConduitRows)
    if (row.sheetNumber == number) return row.dataKind;
  return 0;
}

int32_t SheetNumberOfDataKind(int32_t dataKind) {
  const ConduitRow* row = FindConduitRow(dataKind);
  return row ? row->sheetNumber : 0;
}

const ConduitRow* FindConduitRow(int32_t dataKind) {
  const int i = IndexOfKind(dataKind);
  // The pointer leads into the constant table, so it stays valid and callers must not free it. An
  // unknown kind gives null, and SheetNumberOfDataKind turns that into 0.
  return i < 0 ? nullptr : &kConduitRows[size_t(i)];
}

// ---- registry routines ----

LONG ReadRegistryInt(HKEY root, const std::string& key, const std::string& name, int32_t* value) {
  // The value is written only after all checks have passed, so callers can put a default in it
  // beforehand and ignore the result.
  HKEY handle = nullptr;
  LONG r = RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle);
  if (r != ERROR_SUCCESS) return r;
  DWORD type = 0, size = 4;
  // The four bytes are put together with the lowest first: 01 01 00 00 reads as 257.
  BYTE data[4] = {};
  r = RegQueryValueEx(handle, name.c_str(), nullptr, &type, data, &size);
  RegCloseKey(handle);
  if (r != ERROR_SUCCESS) return r;
  if (type != REG_DWORD || size != 4) return ERROR_FILE_NOT_FOUND;  // a wrong-typed value counts as missing
  *value =
      int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24);
  return ERROR_SUCCESS;
}

LONG DeleteRegistryKey(HKEY root, const std::string& key, const std::string& subKey) {
  // An empty key means that subKey lies directly under root.
  const std::string path = key.empty() ? subKey : key + "\\" + subKey;
  HKEY handle = nullptr;
  LONG r = RegOpenKeyEx(root, path.c_str(), 0, KEY_ALL_ACCESS, &handle);
  if (r != ERROR_SUCCESS) return r;
  // The names are collected before anything is deleted, because deleting a subkey during the
  // enumeration would shift the indexes and skip others.
  std::vector<std::string> children;
  char name[600];
  for (DWORD i = 0;; ++i) {
    // RegEnumKeyEx replaces the size with the length of the name, so it has to be set again for
    // the next round.
    DWORD size = sizeof name;
    if (RegEnumKeyEx(handle, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    children.emplace_back(name, size);
  }
  RegCloseKey(handle);
  // RegDeleteKey refuses a key that still has subkeys, so the children go first. Their results are
  // not looked at: a child that stays makes the delete of this key fail, and that result is
  // returned.
  for (const std::string& child : children) DeleteRegistryKey(root, path, child);
  HKEY parent = nullptr;
  // With an empty key no parent is opened; the handle stays null and the delete works on root.
  r = key.empty() ? ERROR_SUCCESS : RegOpenKeyEx(root, key.c_str(), 0, KEY_ALL_ACCESS, &parent);
  if (r != ERROR_SUCCESS) return r;
  r = RegDeleteKey(key.empty() ? root : parent, subKey.c_str());
  if (parent) RegCloseKey(parent);
  return r;
}

int32_t CountRegistryEntries(HKEY root, const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return -1;
  // Subkeys and values are added together. A key that exists but is empty gives 0, which keeps it
  // apart from the -1 of one that cannot be read.
  DWORD subKeys = 0, values = 0;
  const LONG r = RegQueryInfoKey(handle, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                 nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(handle);
  return r == ERROR_SUCCESS ? int32_t(subKeys + values) : -1;
}

int32_t ReadPilotVer() {
  int32_t value = 0;
  ReadRegistryInt(HKEY_LOCAL_MACHINE, kProductKey, "PilotVer", &value);
  // The user's key is asked when the machine's value is missing or is 0 itself.
  if (value == 0) ReadRegistryInt(HKEY_CURRENT_USER, kProductKey, "PilotVer", &value);
  return value;
}

bool GetHotSyncFolder(std::string* folder) {
  std::string path = RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "HotSyncPath");
  // The value names a file, and its folder is wanted: C:\Palm\Hotsync.exe gives C:\Palm. A value
  // without a backslash has no folder, so the result is empty and false.
  const size_t cut = path.find_last_of('\\');
  *folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
  return !folder->empty();
}

bool GetLastHotSyncUser(std::string* user) {
  *user =
      RegReadString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Preferences", "LastUserName");
  return !user->empty();
}

// ---- conduit registrations ----

bool FindFreeConduitKey(CPsCtrl& ctrl) {
  // The number is added straight to this text, giving Application0, Application1 and so on.
  const std::string root = ctrl.GetHotSyncRootKey() + "\\Application";
  for (int n = 0; n < 100; ++n) {
    const std::string key = root + std::to_string(n);
    if (!KeyExists(HKEY_CURRENT_USER, key)) {
      // The key is only chosen here, not made; until the entry is written a second search would
      // find the same number. When all 100 are taken, the control keeps the key it had.
      ctrl.m_conduitKey = key;
      return true;
    }
  }
  return false;
}

namespace {

// The "Morlith" marker of a key; 0 when the key or the value is missing.
uint32_t ConduitMarker(const std::string& key) {
  int32_t marker = 0;
  ReadRegistryInt(HKEY_CURRENT_USER, key, "Morlith", &marker);
  return uint32_t(marker);
}

// Where the control's entry goes: the key it names while that key is this conduit's own or does
// not exist, unless the conduit is registered under another key already; then that entry. A key
// that holds another conduit is never written over, and no conduit ever gets a second entry.
bool ChooseConduitKey(CPsCtrl& ctrl) {
  // Kept aside so that the name can be put back after FindConduitKey has worked on the control.
  const std::string named = ctrl.m_conduitKey;
  // The named key wins only if its marker equals this conduit's id. A missing marker reads as 0,
  // so an entry without one is not taken over.
  if (!named.empty() && ConduitMarker(named) == ctrl.m_conduitId) return true;
  if (ctrl.FindConduitKey()) return true;
  // This has to come after FindConduitKey: taking the unused name first could leave the conduit
  // registered twice.
  if (!named.empty() && !KeyExists(HKEY_CURRENT_USER, named)) {
    ctrl.m_conduitKey = named;
    return true;
  }
  return FindFreeConduitKey(ctrl);
}

}  // namespace

void RegisterConduit(const CPsUserList& list, CPsCtrl& ctrl) {
  // This fails only when no entry of the conduit was found and no number is free.
  if (!ChooseConduitKey(ctrl)) {
    TracePrintf(1, "RegisterConduit: no free conduit key for %s", CPsCtrl::TypeTag(ctrl.m_conduitType));
    return;
  }
  const ConduitRow* row = FindConduitRow(ctrl.m_conduitType);
  if (!row) return;
  ConduitEntry entry;
  // The string ids count from the row's base. For the base 240, +1 is 241 "Pellory.DLL", +3 is 243
  // "AddressDB" and +5 is 245 "address.dat".
  const std::string library =
      list.m_palmEdit ? std::string(kPalmEditModule) : ProgramText(row->stringBase + 1);
  if (!library.empty()) entry.conduit = JoinPath(ctrl.m_programFolder, library);
  // A creator of 0 is how a switched-off conduit is stored; DetectHotSyncState reads it back as
  // such. The conduitId below keeps the real id even then.
  entry.creator = ctrl.m_storeCode == kStorePsDT ? 0 : ctrl.m_conduitId;
  entry.remote = ProgramText(row->stringBase + 3);
  entry.directory = ProgramText(row->stringBase + 4);
  entry.file = ProgramText(row->stringBase + 5);
  entry.module = list.m_palmEdit ? std::string(kPalmEditModule) : ProgramText(row->stringBase + 7);
  entry.conduitId = ctrl.m_conduitId;
  WriteConduitEntry(ctrl.m_conduitKey, entry);
}

void RegisterAllConduits(CPsUserList& list) {
  // The first user's controls stand for all users, since there is one registry entry per conduit
  // and not per user. Without users nothing is registered.
  CPsUserCtrl* first = list.GetUserCtrl(0);
  if (!first) return;
  for (const ConduitRow& row : ConduitRows())
    if (CPsCtrl* ctrl = first->GetCtrl(row.dataKind)) RegisterConduit(list, *ctrl);
}

int32_t RemoveAllConduitKeys() {
  const std::string root = GetHotSyncRegistryRoot();
  for (int n = 0; n < 100; ++n) {
    const std::string name = "Application" + std::to_string(n);
    HKEY handle = nullptr;
    // Numbers may have gaps, so a key that does not open is passed over and the search goes on to
    // 99.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, (root + "\\" + name).c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
      continue;
    // The presence of the marker is enough here, whatever id it holds, so entries of all this
    // product's conduits are found.
    const bool ours = RegQueryValueEx(handle, "Morlith", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    // Closed before the delete, which opens the key again by its path.
    RegCloseKey(handle);
    if (ours) DeleteRegistryKey(HKEY_CURRENT_USER, root, name);
  }
  return 1;
}

std::vector<SavedConduitEntry> ReadProductConduitEntries() {
  std::vector<SavedConduitEntry> entries;
  const std::string root = GetHotSyncRegistryRoot();
  for (int n = 0; n < 100; ++n) {
    const std::string key = root + "\\Application" + std::to_string(n);
    HKEY handle = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) continue;
    SavedConduitEntry entry;
    // The full path is kept, number included, so that PutBackProductConduitEntries can write the
    // entry to the same place.
    entry.key = key;
    bool ours = false;
    for (DWORD i = 0;; ++i) {
      char name[600];
      BYTE data[2048];
      // RegEnumValue overwrites both sizes with the lengths it found, so they start afresh in each
      // round.
      DWORD nameSize = sizeof name, dataSize = sizeof data, type = 0;
      if (RegEnumValue(handle, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
      // The data is kept as raw bytes with its length and type. Zero bytes inside binary values
      // and at the end of strings survive, and the value can be written back unchanged.
      SavedConduitEntry::Value value{std::string(name, nameSize), type,
                                     std::string(reinterpret_cast<const char*>(data), dataSize)};
      // The marker may turn up at any position, so all values are collected first and the entry is
      // kept or dropped after the loop.
      ours = ours || value.name == "Morlith";
      entry.values.push_back(std::move(value));
    }
    RegCloseKey(handle);
    if (ours) entries.push_back(std::move(entry));
  }
  return entries;
}

void PutBackProductConduitEntries(const std::vector<SavedConduitEntry>& entries) {
  const std::string root = GetHotSyncRegistryRoot();
  // The product's present entries are removed first. Those made since the saving therefore
  // disappear, and a saved key that the product still uses is free again for the loop below.
  for (int n = 0; n < 100; ++n) {
    const std::string name = "Application" + std::to_string(n);
    const std::string key = root + "\\" + name;
    HKEY handle = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) continue;
    const bool ours = RegQueryValueEx(handle, "Morlith", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(handle);
    if (ours) DeleteRegistryKey(HKEY_CURRENT_USER, root, name);
  }
  for (const SavedConduitEntry& entry : entries) {
    if (KeyExists(HKEY_CURRENT_USER, entry.key)) continue;  // another conduit's now: left alone
    HKEY handle = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, entry.key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                       nullptr) != ERROR_SUCCESS)
      continue;
    for (const SavedConduitEntry::Value& v : entry.values)
      RegSetValueEx(handle, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                    DWORD(v.data.size()));
    RegCloseKey(handle);
  }
}

int32_t ReadConduitRegistry(CPsCtrl& ctrl) {
  // The user root and the program folder are filled in before the marker check, so they are set
  // even when the result is 0.
  ctrl.m_hotSyncUserRoot = LoadHotSyncUserRoot();
  GetProgramPath(&ctrl.m_programFolder);
  const std::string& key = ctrl.m_conduitKey;
  int32_t marker = 0;
  // The key must carry this very conduit's id. Otherwise nothing is read from it and the control
  // keeps its values.
  if (key.empty() || ReadRegistryInt(HKEY_CURRENT_USER, key, "Morlith", &marker) != ERROR_SUCCESS ||
      uint32_t(marker) != ctrl.m_conduitId)
    return 0;
  auto word = [&](const char* name, int32_t* member) {
    ReadRegistryInt(HKEY_CURRENT_USER, key, name, member);
  };
  // Turns any number other than 0 into 1; a missing value leaves the member alone.
  auto flag = [&](const char* name, int32_t* member) {
    int32_t v = 0;
    if (ReadRegistryInt(HKEY_CURRENT_USER, key, name, &v) == ERROR_SUCCESS) *member = v != 0;
  };
  // The helper takes a signed number, so the unsigned code goes through a copy. It begins with the
  // present code, which a missing value thus leaves as it is.
  int32_t code = int32_t(ctrl.m_storeCode);
  word("DesktopKIND", &code);
  ctrl.m_storeCode = uint32_t(code);
  word("DataStoreKIND", &ctrl.m_dataStoreKind);
  // At most two stores are read. The first uses the plain names, the second adds a 1, as in
  // DataStoreUse and DataStoreUse1.
  for (int32_t i = 0; i < 2 && i < ctrl.GetStoreCount(); ++i) {
    CPsDataStore* store = ctrl.GetDataStore(i);
    const std::string suffix = i ? "1" : "";
    word(("DataStoreUse" + suffix).c_str(), &store->m_enabled);
    ReadText(key, ("DataStore" + suffix).c_str(), &store->m_name);
    ReadText(key, ("DataStoreREF" + suffix).c_str(), &store->m_ref);
  }
  word("SyncMethod", &ctrl.m_syncMethod);
  flag("DoSyncOnce", &ctrl.m_syncOnce);
  word("ConflictRes", &ctrl.m_conflictRule);
  word("PubConfRes", &ctrl.m_pubConfRes);
  word("PubFoldPerms", &ctrl.m_pubFoldPerms);
  word("PubQMRPerms", &ctrl.m_pubQmrPerms);
  word("LastError", &ctrl.m_lastError);
  word("OneTime", &ctrl.m_oneTimeFlags);
  word("HistLevel", &ctrl.m_histLevel);
  word("TraceLevel", &ctrl.m_traceLevel);
  word("Trap", &ctrl.m_diagnostic);
  // Only 2 switches the member on; another stored number switches it off and a missing value
  // leaves it unchanged.
  int32_t archive = 0;
  if (ReadRegistryInt(HKEY_CURRENT_USER, key, "PDTArchive", &archive) == ERROR_SUCCESS)
    ctrl.m_pdtArchive = archive == 2;
  ReadText(key, "QMRCondTitle", &ctrl.m_condTitle);
  ReadText(key, "UserName", &ctrl.m_userName);
  // The plain bias sets both biases of its direction; the "DST" value then overrides summer time.
  int32_t bias = 0;
  if (ReadRegistryInt(HKEY_CURRENT_USER, key, "TZBiasToPilot", &bias) == ERROR_SUCCESS)
    ctrl.m_tzBiasToPilot = ctrl.m_tzBiasToPilotDST = bias;
  // Must come after the plain value. A plain 60 alone sets both biases to 60; with a DST value of
  // 120 they end as 60 and 120.
  word("TZBiasToPilotDST", &ctrl.m_tzBiasToPilotDST);
  if (ReadRegistryInt(HKEY_CURRENT_USER, key, "TZBiasToPIM", &bias) == ERROR_SUCCESS)
    ctrl.m_tzBiasToPIM = ctrl.m_tzBiasToPIMDST = bias;
  word("TZBiasToPIMDST", &ctrl.m_tzBiasToPIMDST);
  flag("TZVariable", &ctrl.m_tzVariable);
  return 1;
}

// ---- the user list ----

void CPsUserList::AddUser(uint32_t id, const std::string& name, const std::string& folder) {
  User user;
  user.id = id;
  user.name = name;
  user.folder = folder;
  user.working = std::make_unique<CPsUserCtrl>();
  user.saved = std::make_unique<CPsUserCtrl>();
  // Both controls get the same identity, so the saved one belongs to the same user before
  // CopyToSaved fills it.
  for (CPsUserCtrl* ctrl : {user.working.get(), user.saved.get()}) {
    ctrl->m_userId = int32_t(id);
    ctrl->m_userName = name;
    ctrl->m_userFolder = folder;
    ctrl->CopyUserToCtrls();
  }
  // The controls are held by pointer and do not move when the vector grows, whereas a User* from
  // GetUser can become invalid here.
  m_users.push_back(std::move(user));
}

int32_t CPsUserList::Load(const std::string& hotSyncFolder, bool alsoHotSyncFolder) {
  // This is the only failure. If the library cannot be bound, the list just stays empty and the
  // result is 0.
  if (hotSyncFolder.empty()) return -1;
  std::string programFolder;
  RegGetProgramPath(&programFolder);
  CPsUserDataLib library;
  // The product's program folder first, then (when asked) the HotSync folder: installations
  // differ in where the vendor's library lies.
  bool bound = library.BindUserDataLibrary(programFolder);
  if (!bound && alsoHotSyncFolder) {
    // A bind that failed halfway can leave the library loaded with some entry points set.
    library.Unload();
    bound = library.BindUserDataLibrary(hotSyncFolder);
  }
  if (bound) {
    const int32_t count = library.GetUserCount();
    for (int32_t i = 0; i < count; ++i) {
      uint32_t id = 0;
      std::string name, folder;
      // A user without an id is left out. A failed name or folder does not drop the user.
      if (library.GetUserID(i, &id) != 0) continue;
      library.GetUserName(id, &name);
      library.GetUserDirectory(id, &folder);
      AddUser(id, name, folder);
    }
    library.Unload();
  }
  // The order matters: LoadControls looks up the conduit keys that DetectHotSyncState reads.
  // CopyToSaved comes last, so the saved controls hold the state as loaded, before
  // ApplyHotSyncState changes the working ones.
  LoadControls();
  DetectHotSyncState();
  CopyToSaved();
  return 0;
}

void CPsUserList::LoadControls() {
  const std::string root = LoadHotSyncUserRoot();
  for (User& user : m_users) {
    CPsUserCtrl& ctrl = *user.working;
    // Runs before and after the control file is loaded. The second run makes the library's id,
    // name and folder stand, whatever the file brought.
    auto setUser = [&] {
      ctrl.m_userId = int32_t(user.id);
      ctrl.m_userName = user.name;
      ctrl.m_userFolder = user.folder;
      ctrl.m_hotSyncRootPath = root;
      ctrl.CopyUserToCtrls();
    };
    setUser();
    const Status status = ctrl.LoadExisting();
    // A user who has no control file yet is not damaged; only a file that is there and fails to
    // load counts.
    user.damaged = status != kOk && FileExists(ctrl.m_controlPath);
    setUser();
    for (const ConduitRow& row : ConduitRows()) {
      CPsCtrl* c = ctrl.GetCtrl(row.dataKind);
      c->m_hotSyncUserRoot = root;
      // A conduit that is not found is no error here; DetectHotSyncState skips controls with an
      // empty key.
      c->FindConduitKey();
    }
  }
}

void CPsUserList::DetectHotSyncState() {
  if (m_users.empty()) return;
  // The entries are shared by all users, so the first user's controls are enough to read them.
  CPsUserCtrl& first = *m_users.front().working;
  for (size_t i = 0; i < kConduitRows.size(); ++i) {
    const CPsCtrl* ctrl = first.GetCtrl(kConduitRows[i].dataKind);
    if (!ctrl || ctrl->m_conduitKey.empty()) continue;
    std::string module;
    // One conduit with this module is enough to set the flag for the whole list.
    if (ReadRegistryString(HKEY_CURRENT_USER, ctrl->m_conduitKey, "Module", &module) == ERROR_SUCCESS &&
        CompareNoCase(module, kPalmEditModule) == 0)
      m_palmEdit = true;
    int32_t creator = -1;
    // Only a stored 0 means switched off. A missing Creator value does not.
    if (ReadRegistryInt(HKEY_CURRENT_USER, ctrl->m_conduitKey, "Creator", &creator) == ERROR_SUCCESS &&
        creator == 0)
      m_switchedOff[i] = true;
  }
}

void CPsUserList::ApplyHotSyncState() {
  for (User& user : m_users)
    for (size_t i = 0; i < kConduitRows.size(); ++i) {
      CPsCtrl* ctrl = user.working->GetCtrl(kConduitRows[i].dataKind);
      if (!ctrl) continue;
      if (m_switchedOff[i]) {
        // Skipping a control that is already off makes a second run harmless; otherwise kStorePsDT
        // itself could be remembered as the previous store.
        if (ctrl->m_storeCode != kStorePsDT) {
          // A store remembered earlier is not replaced.
          if (!ctrl->m_prevStoreCode) ctrl->m_prevStoreCode = ctrl->m_storeCode;
          ctrl->m_storeCode = kStorePsDT;
          ctrl->m_creator = 0;
        }
      } else {
        // Switching on brings back the remembered store, or kStoreNone if there is none. The
        // memory is then cleared, so the next switching off records the store in use at that time.
        if (ctrl->m_storeCode == kStorePsDT)
          ctrl->m_storeCode = ctrl->m_prevStoreCode ? ctrl->m_prevStoreCode : kStoreNone;
        ctrl->m_creator = ctrl->m_conduitId;
        ctrl->m_prevStoreCode = 0;
      }
    }
}

void CPsUserList::CopyToSaved() {
  for (User& user : m_users) {
    // The loaded flag belongs to the user's control, outside the four conduit controls copied
    // below.
    user.saved->m_loaded = user.working->m_loaded;
    for (const ConduitRow& row : ConduitRows()) {
      CPsCtrl* from = user.working->GetCtrl(row.dataKind);
      CPsCtrl* to = user.saved->GetCtrl(row.dataKind);
      to->CopyFrom(*from);
    }
  }
}

void CPsUserList::CheckUserFolders() {
  // Done first, for all users, so that the controls handled below already carry the on or off
  // state.
  ApplyHotSyncState();
  for (User& user : m_users) {
    if (!user.chosen) continue;
    CPsUserCtrl& ctrl = *user.working;
    ctrl.StampTime();
    const std::string folder = JoinPath(LoadHotSyncUserRoot(), user.folder);
    const DWORD attributes = GetFileAttributes(folder.c_str());
    // A file of that name counts as a missing folder too. The box only reports it; the user is
    // still worked on afterwards.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (m_missingFolderBox) m_missingFolderBox(user.name, folder);
    }
    // The damaged file was reported at start and its backup keeps it: write a sound one.
    if (user.damaged) ctrl.m_loaded = true;
    ctrl.LoadOrCreate();
  }
}

void CPsUserList::WriteSyncPreferences() {
  std::string programFolder;
  RegGetProgramPath(&programFolder);
  CPsUserDataLib library;
  // Only the program folder is tried here, and without the library no preference is written.
  if (!library.BindUserDataLibrary(programFolder)) return;
  for (User& user : m_users)
    for (const ConduitRow& row : ConduitRows()) {
      int32_t permanent = 3, temporary = 3;
      GetSyncPreferences(user.working->GetCtrl(row.dataKind), &permanent, &temporary);
      // The library files preferences under the conduit's id, so that is the tag for both pairs of
      // calls.
      const uint32_t tag = ConduitIdForType(row.dataKind);
      int32_t stored = 0;
      // A failed read counts as 0, so any other permanent preference gets written. A preference
      // that already matches is not written again.
      if (library.GetUserPermSyncPreferences(user.id, tag, &stored) != 0) stored = 0;
      if (stored != permanent) library.SetUserPermSyncPreferences(user.id, tag, permanent);
      // A temporary preference that cannot be read counts as equal to the permanent one. With
      // permanent 3, a temporary 3 is then not written but a 1 is.
      stored = permanent;
      if (library.GetUserTempSyncPreferences(user.id, tag, &stored) != 0) stored = permanent;
      if (stored != temporary) library.SetUserTempSyncPreferences(user.id, tag, temporary);
    }
  library.Unload();
}

std::vector<std::string> CPsUserList::BackupFolders() {
  std::vector<std::string> folders;
  // One folder per user, taken from the control of kind 2.
  for (User& user : m_users)
    if (const CPsCtrl* ctrl = user.working->GetCtrl(2)) folders.push_back(ctrl->GetMapFilesFolder());
  return folders;
}

void CPsUserList::BackupControlFiles() {
  // The remembered user and folder are part of the backup; RestoreControlFileBackups writes them
  // back to the registry.
  RegGetCurrentUser(&m_rememberedUser);
  RegGetCurrentFolder(&m_rememberedFolder);
  m_backups.clear();
  // Leftovers of an earlier run are removed first, so they cannot be taken for backups of this
  // one.
  for (const std::string& folder : BackupFolders())
    DeleteMatchingFiles(folder, std::string("*") + kBackupSuffix);
  for (User& user : m_users) {
    CPsUserCtrl& ctrl = *user.working;
    std::vector<std::string> files;
    // Without a control path only the map files of the conduits are backed up.
    if (ctrl.MakeControlPath(false) == kOk) files.push_back(ctrl.m_controlPath);
    for (const ConduitRow& row : ConduitRows()) files.push_back(ctrl.GetCtrl(row.dataKind)->GetMapFilePath());
    for (const std::string& path : files) {
      BackupFile file;
      file.path = path;
      const std::string backup = path + kBackupSuffix;
      DeleteFileIfExists(backup);
      // The two flags keep three cases apart for the restore: copied files are put back, files
      // that did not exist are deleted, and files that could not be copied are left as they are.
      file.existed = FileExists(path);
      file.backedUp = file.existed && CopyFile(path.c_str(), backup.c_str(), FALSE);
      if (file.existed && !file.backedUp)
        TracePrintf(1, "BackupControlFiles: cannot back up %s", path.c_str());
      m_backups.push_back(file);
    }
  }
}

void CPsUserList::RestoreControlFileBackups(bool restore) {
  // Without restore the current files and registry values stay, and just the backups are cleared
  // away.
  if (restore) {
    RegSetCurrentUser(m_rememberedUser);
    RegSetCurrentFolder(m_rememberedFolder);
  }
  for (const BackupFile& file : m_backups) {
    const std::string backup = file.path + kBackupSuffix;
    if (restore) {
      if (file.backedUp) {
        if (!CopyFile(backup.c_str(), file.path.c_str(), FALSE)) {
          // The backup stays for the user to recover by hand.
          TracePrintf(1, "RestoreControlFiles: cannot restore %s", file.path.c_str());
          continue;
        }
      } else if (!file.existed) {
        // The file was not there at backup time, so undoing means removing it. One that existed
        // but could not be copied reaches neither branch, as deleting it would lose the only copy.
        DeleteFileIfExists(file.path);
      }
    }
    DeleteFileIfExists(backup);
  }
  m_backups.clear();
  for (const std::string& folder : BackupFolders())
    DeleteMatchingFiles(folder, std::string("*") + kBackupSuffix);
}

void CPsUserList::AdoptBackups(CPsUserList& other) {
  // Only the records move; the backup files stay where they are. The other list is emptied so that
  // it cannot restore or delete the same files a second time. Records this list held before are
  // replaced.
  m_backups = std::move(other.m_backups);
  other.m_backups.clear();
  m_rememberedUser = other.m_rememberedUser;
  m_rememberedFolder = other.m_rememberedFolder;
}

// ---- accessors ----

CPsUserList::User* CPsUserList::GetUser(int32_t i) {
  // -1 stands for the current user. The range check comes after the exchange, so a current index
  // that is itself -1 or too large also gives null.
  if (i == -1) i = m_current;
  return i >= 0 && i < Count() ? &m_users[size_t(i)] : nullptr;
}

CPsUserCtrl* CPsUserList::GetUserCtrl(int32_t i) {
  User* user = GetUser(i);
  // The list keeps ownership of the control; callers only borrow the pointer.
  return user ? user->working.get() : nullptr;
}

CPsUserCtrl* CPsUserList::GetSavedCtrl(int32_t i) {
  User* user = GetUser(i);
  return user ? user->saved.get() : nullptr;
}

bool CPsUserList::GetUserName(int32_t i, std::string* name) const {
  // Cleared first, so a bad index leaves an empty name. Unlike GetUser, this and GetUserFolder do
  // not take -1 for the current user.
  name->clear();
  if (i < 0 || i >= Count()) return false;
  *name = m_users[size_t(i)].name;
  return true;
}

bool CPsUserList::GetUserFolder(int32_t i, std::string* folder) const {
  folder->clear();
  if (i < 0 || i >= Count()) return false;
  *folder = m_users[size_t(i)].folder;
  return true;
}

int32_t CPsUserList::FindUserByName(const std::string& name) const {
  // The comparison is exact, upper and lower case included, and of several equal names the first
  // wins.
  for (size_t i = 0; i < m_users.size(); ++i)
    if (m_users[i].name == name) return int32_t(i);
  return -1;
}

int32_t CPsUserList::FindUserByFolder(const std::string& folder) const {
  for (size_t i = 0; i < m_users.size(); ++i)
    if (m_users[i].folder == folder) return int32_t(i);
  return -1;
}

void CPsUserList::SetCurrentUser(int32_t i) {
  // The index is stored unchecked. If it is out of range, SaveCurrentUser finds no user and leaves
  // the registry as it was.
  m_current = i;
  SaveCurrentUser();
}

void CPsUserList::SaveCurrentUser() {
  const User* user = GetUser(-1);
  if (!user) return;
  // Name and folder are written as a pair, the same two values that BackupControlFiles remembers.
  RegSetCurrentUser(user->name);
  RegSetCurrentFolder(user->folder);
}

}  // namespace qm::config
