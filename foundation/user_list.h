// The handheld users as the configuration program and the resolver see them (namespace config):
// the user list of the vendor's user library with each user's working and saved control file, the
// HotSync conduit registrations of the product, the users' HotSync preferences and the ".CFG"
// backups of the control files while a run may still be cancelled. The settings pages and what
// they change are the configuration program's (config/settings_model.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/control_file.h"

namespace qm::config {

// The four conduits in the program's fixed order (Address Book, Date Book, To Do List, Memo Pad):
// the one place where the data kind (2, 1, 4, 8), the sheet's conduit number (1 to 4) and the
// string-table base of the conduit's registration texts meet.
struct ConduitRow {
  int32_t dataKind;
  int32_t sheetNumber;
  UINT stringBase;     // +1 and +7 the library's file name, +3 "Remote0", +4 "Directory", +5 "File0"
  UINT titleString;    // "^TITLE"
  int32_t folderType;  // the store modules' folder type (9 calendar, 10 contacts, 13 tasks, 12 notes)
};
const std::array<ConduitRow, 4>& ConduitRows();
// Data kind of a sheet number (1..4), 0 for any other; the sheet number of a data kind, 0 for any other.
int32_t DataKindOfSheetNumber(int32_t number);
int32_t SheetNumberOfDataKind(int32_t dataKind);
const ConduitRow* FindConduitRow(int32_t dataKind);

constexpr const char* kPalmEditModule = "PilotEdit.dll";
constexpr const char* kBackupSuffix = ".CFG";

class CPsUserList {
 public:
  struct User {
    uint32_t id = 0;
    std::string name;
    std::string folder;
    std::unique_ptr<CPsUserCtrl> working;
    std::unique_ptr<CPsUserCtrl> saved;  // the settings as loaded: the reference for changes
    bool chosen = false;                 // became the current user during this run
    bool damaged = false;                // its control file exists but could not be read
  };

  CPsUserList() = default;
  CPsUserList(const CPsUserList&) = delete;
  CPsUserList& operator=(const CPsUserList&) = delete;

  // Binds "UserData.dll" from the program folder, else (alsoHotSyncFolder) from the HotSync folder,
  // and reads every user (a missing library gives an empty list), then loads the controls, detects the
  // HotSync state and copies the working controls into the saved ones. 0, or -1 for an empty HotSync folder.
  int32_t Load(const std::string& hotSyncFolder, bool alsoHotSyncFolder = false);
  // Appends a user without the library (the list's own tests and Load).
  void AddUser(uint32_t id, const std::string& name, const std::string& folder);
  void LoadControls();
  void DetectHotSyncState();
  void ApplyHotSyncState();
  void CopyToSaved();
  // On save: applies the HotSync state, then for every user chosen in this run warns about a
  // missing user folder and loads or creates its control file. A damaged file is replaced by a
  // sound one here, its backup still holding the damaged copy for a Cancel.
  void CheckUserFolders();
  // Writes each user's HotSync preferences where they differ from the library's.
  void WriteSyncPreferences();
  // Backs up every user's control file and four map files as "<file>.CFG", remembering for
  // each file whether it existed and whether its copy succeeded.
  void BackupControlFiles();
  // Restore: copies the backups back; a file whose backup failed is kept, and a file is deleted
  // only when it did not exist at backup time. Then the backups are removed either way.
  void RestoreControlFileBackups(bool restore);
  // Takes over the backups another list made (a list loaded again during the run).
  void AdoptBackups(CPsUserList& other);

  int32_t Count() const { return int32_t(m_users.size()); }
  int32_t CurrentIndex() const { return m_current; }
  User* GetUser(int32_t i);  // -1 = current; null out of range
  CPsUserCtrl* GetUserCtrl(int32_t i = -1);
  CPsUserCtrl* GetSavedCtrl(int32_t i = -1);
  bool GetUserName(int32_t i, std::string* name) const;
  bool GetUserFolder(int32_t i, std::string* folder) const;
  int32_t FindUserByName(const std::string& name) const;
  int32_t FindUserByFolder(const std::string& folder) const;
  void SetCurrentUser(int32_t i);
  // Writes the current user's name and folder as the product's current user.
  void SaveCurrentUser();

  // Shows the missing-user-folder warning (user name, folder); none in the list's own tests.
  std::function<void(const std::string&, const std::string&)> m_missingFolderBox;

  bool m_palmEdit = false;              // the vendor's editor module replaces the conduits
  std::array<bool, 4> m_switchedOff{};  // per ConduitRows() entry: HotSync reports creator 0
  std::string m_rememberedUser, m_rememberedFolder;

 private:
  struct BackupFile {
    std::string path;
    bool existed = false;
    bool backedUp = false;
  };
  std::vector<std::string> BackupFolders();

  std::vector<User> m_users;
  int32_t m_current = -1;
  std::vector<BackupFile> m_backups;
};

// ---- HotSync conduit registrations ----

// A free "Application<n>" key for the control (the first that cannot be opened); false when all
// 100 exist.
bool FindFreeConduitKey(CPsCtrl& ctrl);
// Writes the control's entry: "Conduit", "Creator", "Remote0", "Directory", "File0", "Module",
// "Morlith". With Palm Edit use on, the vendor's editor module takes the library's place.
void RegisterConduit(const CPsUserList& list, CPsCtrl& ctrl);
// The first user's working control of each kind, in the fixed order.
void RegisterAllConduits(CPsUserList& list);
// Deletes every "Application<n>" key (n = 0..99) that carries the product's marker. Returns 1.
int32_t RemoveAllConduitKeys();
// The product's conduit entries as they stand (each "Application<n>" key that carries the
// product's marker, with its values), and putting them back: entries made since go, and each
// saved entry holds exactly its saved values again. A run the user cancels leaves the HotSync
// Manager's registrations as they were before it started.
struct SavedConduitEntry {
  struct Value {
    std::string name;
    DWORD type = 0;
    std::string data;
  };
  std::string key;
  std::vector<Value> values;
};
std::vector<SavedConduitEntry> ReadProductConduitEntries();
void PutBackProductConduitEntries(const std::vector<SavedConduitEntry>& entries);
// Seeds a control from its registration: every value present in the entry replaces the
// control's; absent or wrong-typed values keep it. 1 when the entry is the conduit's, else 0.
int32_t ReadConduitRegistry(CPsCtrl& ctrl);

// ---- the program's registry routines ----

// Keeps *value when the value is missing or not a DWORD; the registry's status.
LONG ReadRegistryInt(HKEY root, const std::string& key, const std::string& name, int32_t* value);
// Deletes root\key\subKey with everything below it, depth first.
LONG DeleteRegistryKey(HKEY root, const std::string& key, const std::string& subKey);
// Sub-keys plus values; -1 when the key cannot be opened.
int32_t CountRegistryEntries(HKEY root, const std::string& key);
// "PilotVer" of the product key, HKLM first, else HKCU; 0 when absent in both.
int32_t ReadPilotVer();
// "HotSyncPath" of the Core key without its file name; false when empty.
bool GetHotSyncFolder(std::string* folder);
// "LastUserName" of the HotSync preferences; false when empty.
bool GetLastHotSyncUser(std::string* user);

}  // namespace qm::config
