// The per-user control file "QMR_Control.Ctl": CPsUserCtrl (the file), one CPsCtrl per conduit
// and the CPsDataStore list of each, their archive layout (one table of rows, shared by every
// deliverable that reads or writes the file), the HotSync registry entry of each conduit and the
// file names and folders of its working files. How the conduits act on the settings is theirs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/hotsync_registry.h"
#include "foundation/status.h"
#include "platform/classlib/archive.h"

namespace qm {

constexpr uint32_t kControlVersion = 172;
constexpr const char* kControlFileName = "QMR_Control.Ctl";
constexpr const char* kEmailResolveFileName = "QMR_Email.dat";
constexpr size_t kMaxPathLength = 260;

// Sync methods, conflict rules and last errors of a control.
constexpr int32_t kSyncSynchronize = 1;
constexpr int32_t kSyncDesktopToHandheld = 2;
constexpr int32_t kSyncHandheldToDesktop = 3;
constexpr int32_t kSyncResyncOnce = 4;
constexpr int32_t kSyncOff = 5;
constexpr int32_t kConflictAddBoth = 1;
constexpr int32_t kConflictUseDesktop = 2;
constexpr int32_t kConflictUseHandheld = 3;
// Values of the diagnostic setting (0 in normal use) that act on the record decision.
constexpr int32_t kDiagnosticFoldersOffline = 19;  // every folder counts as offline
constexpr int32_t kDiagnosticNoPermissions = 20;   // every folder grants no permission

// A date and time block of 16 bytes (SYSTEMTIME order).
using TimeBlock = std::array<uint16_t, 8>;

// The class library's archive exceptions and file exceptions as statuses.
Status FileExceptionToStatus(int cause);
Status ArchiveExceptionToStatus(int cause);
// Serialises an object through an archive (4096-byte buffer) and replaces the file at `path`
// with the result in one step (temporary file, then renamed), so no reader sees half a file and a
// failed write leaves the old file in place.
Status StoreObjectToFile(CObject& object, const std::string& path);

class CPsDataStore : public CObject {
  DECLARE_SERIAL(CPsDataStore)
 public:
  CPsDataStore() = default;
  ~CPsDataStore() override = default;
  void Serialize(CArchive& ar) override;

  int32_t m_id = 0;
  int32_t m_kind = 0;     // 0 the first store, 1 the second (read back as 16 bits)
  int32_t m_enabled = 0;  // takes part in the sync
  std::string m_name;     // display name of the desktop folder
  std::string m_ref;      // the store module's folder id
  int32_t m_setting1 = 1;
  int32_t m_setting2 = 0;
  int32_t m_setting3 = 0;
  std::string m_textSetting;
  int32_t m_setting4 = 0;
  int32_t m_setting5 = 0;
};

class CPsCtrl : public CObject {
  DECLARE_SERIAL(CPsCtrl)
 public:
  explicit CPsCtrl(int32_t conduitType = 0, uint32_t storeCode = 0);
  ~CPsCtrl() override;
  void Serialize(CArchive& ar) override;

  // ---- archived rows (one table in control_file.cpp gives their order, defaults and names) ----
  int32_t m_version = int32_t(kControlVersion);  // written as 172 always
  int32_t m_conduitType = 0;                     // 1 Date Book, 2 Address Book, 4 To Do, 8 Memo
  uint32_t m_storeCode = kStoreNotConfigured;    // "DesktopKIND"
  uint32_t m_prevStoreCode = 0;                  // remembered earlier store code
  uint32_t m_handheldCode = kHandheldPilot;
  uint32_t m_creator = 0;                     // HotSync "Creator"
  uint32_t m_conduitId = 0;                   // recomputed from the type
  int32_t m_syncMethod = kSyncSynchronize;    // "SyncMethod"
  int32_t m_syncOnce = 0;                     // "DoSyncOnce"
  int32_t m_conflictRule = kConflictAddBoth;  // "ConflictRes"
  int32_t m_oneTimeFlags = 0;                 // "OneTime": bit 0 long unload, bit 3
  int32_t m_lastError = 0;                    // "LastError"
  int32_t m_dataStoreKind = 0;                // "DataStoreKIND": kind of the last store change
  int32_t m_configOwned = 0;                  // the configuration program owns the control
  int32_t m_addNewToPublic = 0;               // "AddNewToPublic": new records go to the public folder
  std::string m_condTitle;                    // "QMRCondTitle"
  std::string m_conduitKey;                   // full HotSync registry key of the conduit
  int32_t m_userId = 0;
  std::string m_userName;  // "UserName"
  std::string m_userFolder;
  uint32_t m_storesCode = 0;  // store code the data stores were chosen for
  std::string m_textSetting2;
  int32_t m_nextStoreId = 2;
  int32_t m_currentStore = 0;
  int32_t m_pubConfRes = kConflictAddBoth;  // "PubConfRes"
  int32_t m_pubFoldPerms = 0;               // "PubFoldPerms"
  int32_t m_pubQmrPerms = 0;                // "PubQMRPerms": bit 0 public deletes allowed
  int32_t m_histLevel = 3;                  // "HistLevel": history generations
  std::string m_historyFolder = "History";
  std::string m_logFile = "HotSync.Log";
  int32_t m_backupLevel = 5;  // dated copies of the vendor's data file
  std::string m_backupFolder = "PalmBackup";
  int32_t m_pdtArchive = 0;        // "PDTArchive"
  int32_t m_tzBiasToPilot = 0;     // "TZBiasToPilot" (traced BiasPIMToPilot)
  int32_t m_tzBiasToPilotDST = 0;  // "TZBiasToPilotDST" (BiasPIMToPilotDST)
  int32_t m_tzBiasToPIM = 0;       // "TZBiasToPIM" (BiasPilotToPIM)
  int32_t m_tzBiasToPIMDST = 0;    // "TZBiasToPIMDST" (BiasPilotToPIMDST)
  int32_t m_tzVariable = 1;        // "TZVariable": set TZ aside for the HotSync
  int32_t m_clockSetting = 1;      // 0..4; non-zero checks the handheld's clock
  int32_t m_expertFlags = 0;       // bit 0 skips the disk-space check
  int32_t m_traceLevel = 5;        // "TraceLevel" 0..5
  int32_t m_diagnostic = 0;        // "Trap": diagnostic setting, 0 in normal use
  int32_t m_showProgress = 1;
  int32_t m_setting18 = 0;
  int32_t m_setting19 = 0;
  int32_t m_setting20 = 0;
  std::string m_textSetting3;
  std::string m_conduitPath;      // "Conduit" of the HotSync entry
  std::string m_hotSyncUserRoot;  // replaced from the registry after a load
  std::string m_programFolder;    // replaced from the registry after a load
  TimeBlock m_created{};
  TimeBlock m_timeBlock2{};
  std::array<std::string, 5> m_textSettings48{};  // text settings 4-8
  std::array<int32_t, 5> m_settings2125{};        // settings 21-25

  // ---- working flags of one HotSync (never written) ----
  int32_t m_syncRateSlow = 0;
  int32_t m_longUnload = 0;
  int32_t m_userChanged = 0;
  int32_t m_handheldReset = 0;
  int32_t m_allStores = 0;  // all-stores override
  int32_t m_hotSyncFlavour = 0;

  // ---- data stores ----
  int32_t GetStoreCount() const { return int32_t(m_stores.size()); }
  CPsDataStore* GetDataStore(int32_t i) const;
  // Appends a store with the next id; returns it.
  CPsDataStore* AddDataStore(int32_t kind, int32_t enabled);
  bool IsDataStoreEnabled(int32_t i) const;
  int32_t GetStoreName(int32_t i, std::string* name) const;
  int32_t GetStoreRef(int32_t i, std::string* ref) const;
  int32_t GetStoreNameLength(int32_t i) const;
  bool IsStoreNameEmpty(int32_t i) const;
  int32_t GetStoreEnabled(int32_t i) const;
  void SetStoreEnabled(int32_t i, int32_t enabled);
  // The current store when it exists and is enabled, else store 0 (and the index reads 0).
  CPsDataStore* GetCurrentStore();
  int32_t GetCurrentStoreIndex();
  int32_t GetCurrentStoreKind();

  // Name and reference of data store i (ignored outside the list). Both record the store kind as
  // the kind of the last data-store change; for store 0 they also record it as the kind the
  // folder was chosen for ("StoresKIND"), which the conduits' store check compares.
  void SetStoreName(int32_t i, const std::string& name);
  void SetStoreNameAndRef(int32_t i, const std::string& name, const std::string& ref);
  void SetStoreRef(int32_t i, const std::string& ref);
  void ClearStoreName(int32_t i);
  void ClearStoreRef(int32_t i);
  bool IsStoreRefEmpty(int32_t i) const;  // true out of range
  void ClearAllStores();
  // Kept (0) when the kind is 'None', 'NotC' or 'PsDT', or 'Ren ' / 'Sch+' with a named store 0;
  // otherwise the control becomes 'NotC' with its stores cleared (1).
  int32_t ResetIfUnconfigured();

  // ---- settings ----
  uint32_t GetPimCode();
  // The store kind and the creator that goes with it (0 for 'PsDT'); 'Cust' is ignored.
  void SetPimCode(uint32_t code);
  int32_t SetLastError(int32_t code) {
    m_lastError = code;
    return 1;
  }
  // Sets the desktop store code, remembering the earlier one; "Cust" (several stores) is ignored.
  void SetStoreCode(uint32_t code);
  bool CheckStoreSettings();
  int32_t SetErrorCode(int32_t code) {
    m_lastError = code;
    return 1;
  }
  bool CheckHandheldUser(const std::string& name);
  // Takes every setting, text and data store of another control (missing stores are made).
  void CopyFrom(const CPsCtrl& other);
  bool NeedsFullSync();
  void DeleteDataFiles();

  // ---- HotSync registry entry ----
  std::string GetHotSyncRootKey() const { return HotSyncRootForFlavour(m_hotSyncFlavour); }
  bool FindConduitKey();
  bool ReadConduitKey();

  // ---- folders and files ----
  std::string GetUserDataFolder() const;
  std::string GetConduitFolder() const;
  std::string GetMapFilesFolder() const;
  std::string GetCurrentFilePath() const;
  std::string GetSyncFilePath() const;
  std::string GetUpdateFilePath() const;
  std::string GetArchiveFilePath() const;
  std::string GetKeysFilePath() const;
  std::string GetMapFilePath() const;
  std::string GetCurrRefFilePath(int32_t n) const;
  std::string GetArchRefFilePath(int32_t n) const;
  std::string GetPilotArchiveFilePath() const;
  std::string GetEmailResolveFilePath() const;
  void CopyCurrentFilePath(char* buffer, size_t size) const;
  void CopySyncFilePath(char* buffer, size_t size) const;
  void CopyUpdateFilePath(char* buffer, size_t size) const;
  void CopyArchiveFilePath(char* buffer, size_t size) const;
  void CopyKeysFilePath(char* buffer, size_t size) const;
  void CopyMapFilePath(char* buffer, size_t size) const;

  // Type tag and extensions of the conduit type ("Date", "PSD", "PKD", "CAL" ...).
  static const char* TypeTag(int32_t conduitType);
  static const char* DataExtension(int32_t conduitType);
  static const char* KeysExtension(int32_t conduitType);
  static const char* MapExtension(int32_t conduitType);
  static const char* ConduitFolderName(int32_t conduitType);

  // The HotSync preference of this control (0 synchronize ... 3 do nothing), permanent and for
  // the next HotSync only.
  void GetSyncPreferences(int32_t* permanent, int32_t* temporary) const;

 private:
  friend class CPsUserCtrl;
  // The registry values every control takes alike: a user's four controls read them once.
  struct SharedRegistryValues {
    int32_t flavour = 0;        // GetHotSyncVersion()
    std::string userRoot;       // LoadHotSyncUserRoot() of that flavour
    std::string programFolder;  // GetProgramPath()
  };
  static SharedRegistryValues ReadSharedRegistryValues();
  CPsCtrl(int32_t conduitType, uint32_t storeCode, const SharedRegistryValues& shared);
  std::string DataFileName(const char* role, const char* extension) const;
  void RefreshFromRegistry();
  void TakeRegistryValues(const SharedRegistryValues& shared);
  // Whether the flavour's HotSync root key, under which every conduit registration lies, exists.
  static bool HotSyncRootExists(int32_t flavour);
  bool FindConduitKeyUnder(const std::string& userRoot, bool hotSyncRootExists);
  bool ReadConduitEntry();

  std::vector<std::unique_ptr<CPsDataStore>> m_stores;
};

// A control-less preference: 3 (do nothing) for no control.
void GetSyncPreferences(const CPsCtrl* ctrl, int32_t* permanent, int32_t* temporary);

class CPsUserDataLib;

class CPsUserCtrl : public CObject {
  DECLARE_SERIAL(CPsUserCtrl)
 public:
  CPsUserCtrl();
  ~CPsUserCtrl() override;
  void Serialize(CArchive& ar) override;

  // The control of type 1, 2, 4 or 8; none for another type.
  CPsCtrl* GetCtrl(int32_t conduitType) const;
  CPsCtrl* GetCtrlAt(int index) const { return m_ctrls[size_t(index)].get(); }

  // Reads "CurrentUser", "CurrentFolder" and the HotSync "Core" "Path" (632 when one is missing),
  // builds the path without making folders and loads the file.
  Status LoadForCurrentUser();
  // Loads the file of the user set on the object (m_userFolder), making no folders, and marks the
  // object as read from an existing file on success (0, 632, -43 or the load's status).
  Status LoadExisting();
  // HotSync root \ user folder \ Quillmere \ MapFiles \ QMR_Control.Ctl; with create the folders
  // are made on the way. 632 when the root is empty or the path passes 260 characters.
  Status MakeControlPath(bool create);
  // -43 when the file does not exist; a file cut inside a value gives -39 and keeps what was read.
  Status LoadFile(const std::string& path);
  // Writes a temporary file beside the target and renames it over the old one.
  Status SaveFile(const std::string& path);
  // Copies the user into the controls, builds the path (making folders) and writes the file,
  // unless no file exists yet and all four controls are still unconfigured. A file that exists
  // but could not be loaded is never overwritten (its load status is returned).
  Status LoadOrCreate();
  void CopyUserToCtrls();
  void ClearTimeStamp() { m_timeStamp = TimeBlock{}; }
  void StampTime();  // the local time now
  // Writes each control's HotSync preferences when they differ from what the library holds.
  void PushSyncPreferences(CPsUserDataLib* library, int32_t userId, int32_t conduitType);

  int32_t m_version = int32_t(kControlVersion);
  int32_t m_userId = 0;
  std::string m_userName;
  std::string m_userFolder;
  std::string m_controlPath;
  TimeBlock m_timeStamp{};
  int32_t m_userSetting = 0;
  TimeBlock m_dataBlock1{};
  TimeBlock m_dataBlock2{};
  std::array<std::string, 5> m_texts{};
  std::array<int32_t, 5> m_values{};

  // Built by MakeControlPath.
  std::string m_hotSyncRootPath;
  std::string m_userFolderPath;
  std::string m_mapFilesPath;
  int32_t m_hotSyncFlavour = 0;
  bool m_loaded = false;    // read from an existing control file
  Status m_loadStatus = 0;  // status of the last LoadFile

 private:
  std::array<std::unique_ptr<CPsCtrl>, 4> m_ctrls;
};

// Name, archive row and kind of every archived field of a control, in archive order: the one
// description the configuration program, the conduits and the analyzer share.
enum class CtrlRowKind { kWord, kText, kTime, kStores };
struct CtrlRowInfo {
  int row;
  const char* name;
  CtrlRowKind kind;
};
const std::vector<CtrlRowInfo>& ControlRows();
// The value of a 32-bit row of a control by its name ("SyncMethod", "TZBiasToPIM" ...); false for
// an unknown name or a row of another kind.
bool GetCtrlWord(const CPsCtrl& ctrl, const std::string& name, int32_t* value);
bool SetCtrlWord(CPsCtrl& ctrl, const std::string& name, int32_t value);
bool GetCtrlText(const CPsCtrl& ctrl, const std::string& name, std::string* value);
bool SetCtrlText(CPsCtrl& ctrl, const std::string& name, const std::string& value);

}  // namespace qm
