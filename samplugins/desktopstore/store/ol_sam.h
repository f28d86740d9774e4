// COLSam, the store module's one object: the state of one translation (item type, access mode, the
// folder states with their key archives, the handheld user's control and field map, the shared
// mail-client root) and the SAM operations and root entries that the exports forward to. The item
// half it derives from holds what the converters read and follows the current folder state; COLDLL
// makes and removes the object when the module is loaded and unloaded.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/resolve_email.h"
#include "platform/classlib/ole_date_time.h"
#include "platform/crt/win_timezone.h"
#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/folder_state.h"
#include "samplugins/desktopstore/store/root_object.h"
#include "samplugins/ol_root.h"
#include "samplugins/sam_records.h"

namespace qm {

class COLKeyArchive;
class COLRoot;
class CPsCtrl;
class CPsMapFile;
class CPsUserCtrl;

// Access modes of initializeSAM.
constexpr int16_t kModeUnload = 1;
constexpr int16_t kModeFastUnload = 2;
constexpr int16_t kModeUpdate = 3;
constexpr int16_t kModeFieldMap = 99;

// Statuses of the module.
constexpr Status kStatusFolderOpenFailed = 353;
constexpr Status kStatusNoPermissions = 354;
constexpr Status kStatusNotRecognized = 405;
constexpr Status kStatusNoDescription = 423;
constexpr Status kStatusNoMoreRecords = 501;
constexpr Status kStatusControlMissing = 633;
constexpr Status kStatusOpenFailed = 717;
constexpr Status kStatusCloseFailed = 722;
constexpr uint32_t kLocateOnlyMessage = 301;

class COLSam : public COLSamItems, public IOLModuleSettings {
 public:
  COLSam();
  ~COLSam() override;

  // ---- set-up ----
  Status InitInstance();
  Status UninitInstance();
  Status GetCPsCtrl();
  Status GetCFieldMap();

  // ---- SAM operations ----
  Status getFormatListSAM(samINSTDef* inst, uint32_t reserved, HGLOBAL* block);
  Status getFormatDescSAM(samINSTDef* inst, uint32_t reserved, char* text, uint32_t size);
  Status getDefaultFileSAM(samINSTDef* inst, uint32_t reserved, char* path, uint32_t pathSize, char* text,
                           uint32_t textSize);
  Status connectSAM(samINSTDef* inst);
  Status disconnectSAM(samINSTDef* inst);
  Status recognizeFileSAM(samINSTDef* inst, recognizeFileDef* request);
  Status initializeSAM(samINSTDef* inst, fileObject* file, int16_t mode, int16_t access);
  Status openFileSAM(samINSTDef* inst, fileObject* file, void* handle);
  Status openFileForMapSAM(samINSTDef* inst, fileObject* file);
  Status getMapInfoSAM(samINSTDef* inst, FieldDefCallback callback, mapInfoDef* info);
  Status putMapInfoSAM(samINSTDef* inst, PutMapCallback callback, mapInfoDef* info);
  Status getRecordSAM(samINSTDef* inst, getRecordDef* request);
  Status putRecordSAM(samINSTDef* inst, _putRecordDef* request);
  Status closeFileSAM(samINSTDef* inst, fileObject* file, void* handle);
  Status terminateSAM(samINSTDef* inst);
  Status abortSAM(samINSTDef* inst);
  Status sendMessageSAM(samINSTDef* inst, uint32_t a, uint32_t message, int32_t b, int32_t c, uint32_t d);
  Status getContentSAM(samINSTDef* inst, _getContentDef* request);

  // ---- the shared root ----
  int32_t getRoot(IOLRoot** root, int32_t* allReceived, tagSyncTypeArray* types, int32_t dataType);
  int32_t releaseRoot(int32_t force);
  void ReceiveThisType(int32_t dataType);
  void ReadResolveOption();

  // The contact put's settings: resolve options, the client's age, the field map's option words.
  ContactOptions GetContactOptions() const override;
  uint32_t ClientVersion() const override { return m_lpoOutlookRoot ? m_lpoOutlookRoot->Version() : 0; }

  // ---- folder states ----
  void LoadStates(const fileObject* file);
  void ResetFolderStates() { m_states.Rewind(); }
  bool NextFolderState();
  bool SwitchToFirstFolderState() { return SwitchToFolderStateIndex(0); }
  bool SwitchToFolderStateIndex(int32_t index);
  bool SwitchToFolderState(const std::string& folderId);
  bool SwitchToParentFolderState();
  void ApplyFolderState(const COLFolderState& state);
  void SetStateFolder(COLFolder* folder);

  // ---- IOLModuleSettings ----
  void RefreshSettings() override { ReadResolveOption(); }
  const CPsCtrl* GetControlObject() override { return m_ctrl; }
  uint32_t GetEmailRegistryValue() override { return m_emailRegistryValue; }
  // MAPI when addresses are resolved later or the mail client is older than the 98 release.
  bool IsMapiEmailMethod() override;
  // Word 59 of the field map's options, as the item half's converters read it.
  uint32_t MapOptionWord() const override;

  void KeepUnmadeItem(const SBinary& entryId) override;

  // What tests and the item half read.
  int16_t AccessMode() const { return m_accessMode; }
  bool HasRoot() const { return m_lpoOutlookRoot != nullptr; }
  int32_t ClientCount() const { return m_clientCount; }
  const COLFolderStateList& States() const { return m_states; }
  uint32_t LocateOnly() const { return m_locateOnly; }
  uint32_t AddressResolve() const { return m_addressResolve; }
  const TIME_ZONE_INFORMATION& CapturedZone() const { return Zone(); }

  // The current folder state (first folder index 0; flag bit 0 on every later folder). The item
  // half's m_folderIndex, m_folder and m_keyArchive follow it too.
  std::string m_cstrFolderID;
  uint32_t m_flags = 0;
  COLKeyArchive* m_currentKeys = nullptr;
  COLKeyArchive* m_archiveKeys = nullptr;
  std::string m_currRefPath;
  std::string m_archRefPath;
  COLRoot* m_lpoOutlookRoot = nullptr;
  CPsMapFile* m_CFieldMap = nullptr;

 private:
  // Drops a root whose start-up failed, or the root at release.
  void DeleteRoot(const char* line);
  Status MakeRoot(bool locateOnly);
  Status OpenStateFolder();
  // The file beside the current folder's CurrRef file that lists (in hex, one a line) the entry ids
  // of the items KeepUnmadeItem noted; and taking those items out of the open folder.
  std::string UnmadeItemsPath() const;
  void RemoveUnmadeItems(IMAPIFolder* folder);
  // Deletes the folders a translation that never closed left in the states.
  void ReleaseStateFolders();
  // The current folder's archives; the converters see the current one as m_keyArchive.
  void SetCurrentKeys(COLKeyArchive* current, COLKeyArchive* archive);

  COLFolderStateList m_states;
  uint32_t m_mapInfo[5] = {};
  uint32_t m_mapOnly = 0;
  uint32_t m_rootOwned = 0;
  tagSyncTypeArray m_syncTypes{};
  tagSyncTypeArray m_receivedTypes{};
  int32_t m_clientCount = 0;
  int16_t m_accessMode = 0;
  int16_t m_accessWord = 0;
  uint32_t m_oldClient = 0;
  std::unique_ptr<CPsUserCtrl> m_CPsCtrl;
  std::unique_ptr<CPsMapFile> m_fieldMap;
  uint32_t m_locateOnly = 0;
  uint32_t m_addressResolve = 0;
  uint32_t m_emailRegistryValue = 0;
  CPsCtrl* m_ctrl = nullptr;  // the item type's control inside m_CPsCtrl
};

// The module's start-up object: one per loaded file.
class COLDLL {
 public:
  // Starts the log, makes the object and runs its start-up; always succeeds.
  BOOL InitInstance(HINSTANCE instance);
  int ExitInstance();
};

// The module's one object; null before start-up and after shut-down.
extern COLSam* g_lpoOLSam;

}  // namespace qm
