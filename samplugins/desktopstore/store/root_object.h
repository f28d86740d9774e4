// COLRoot, the store module's one connection to the mail client: it finds and, when needed,
// starts the client, attaches through automation and MAPI, lists the stores, and answers the
// folder services and the eight IOLRoot slots. The connection (start-up, tear-down) lives in
// root_connection.cpp, the services in root_services.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/status.h"
#include "platform/interfaces/ol_root.h"
#include "platform/mailclient/mapi.h"
#include "samplugins/desktopstore/store/disp_mgr.h"

namespace qm {

class COLFolder;
class CResolveEmailFile;

// What the root needs of the module object, and nothing more: the module refreshes its settings
// and tells its control object, the e-mail registry value and the e-mail method.
class IOLModuleSettings {
 public:
  virtual void RefreshSettings() = 0;
  virtual const CPsCtrl* GetControlObject() = 0;
  virtual uint32_t GetEmailRegistryValue() = 0;
  virtual bool IsMapiEmailMethod() = 0;

 protected:
  ~IOLModuleSettings() = default;
};

// Store kinds by provider and the access kinds folders receive.
enum OLStoreKind : int32_t { kStorePst = 1, kStoreMailbox = 2, kStorePublic = 3, kStoreDelegate = 4 };

struct OLStoreRecord {
  std::unique_ptr<MAPIFolder> lpoStoreObject;
  std::string entryId;
};

class COLRoot : public IOLRoot {
 public:
  explicit COLRoot(IOLModuleSettings* module = nullptr);
  // ---- IOLRoot, in slot order ----
  int32_t GetDefaultFolder(int32_t folderType, BSTR* path, BSTR* folderId) override;
  int32_t BrowseForFolder(int32_t folderType, int32_t publicFlag, const char* currentId, BSTR* path,
                          BSTR* folderId) override;
  int32_t BrowseForFolderByType(int32_t folderType, int32_t publicFlag, BSTR* path, BSTR* folderId,
                                int32_t unused) override;
  int32_t GetFolderInfo(const char* folderId, const char* folderPath, uint32_t* rights, int32_t* accessKind,
                        BSTR* path) override;
  int32_t GetUser(BSTR* userName, BSTR* userId) override;
  HRESULT ResolveAddresses(CPsCtrl* control, int32_t resolveAll) override;
  int32_t BuildFolderTree(CTreeCtrl* tree) override;
  int32_t DestroyTreeControl(CTreeCtrl* tree) override;
  virtual ~COLRoot();

  // ---- start-up and tear-down ----
  Status InitInstance();
  Status CheckEnvironment(Status status);
  Status UninitInstance();
  void SetLocateOnly(bool on) { m_locateOnly = on ? 1 : 0; }

  // ---- folder services ----
  Status GetFolderFromID(const char* folderId, COLFolder** folder);
  Status GetFolderFromPath(const char* path, COLFolder** folder);
  HRESULT HRGetMessageStore(const SBinary* storeId, IMsgStore** store);
  int StoreUserInfo();

  // ---- what start-up learnt ----
  const std::string& ServerPath() const { return m_serverPath; }
  uint32_t Version() const { return m_version; }
  uint32_t Build() const { return m_build; }
  uint32_t IsOmi() const { return m_omi; }
  uint32_t EPatch() const { return m_ePatch; }
  const std::string& ObjectVersion() const { return m_objectVersion; }
  const std::vector<OLStoreRecord>& Stores() const { return m_oStoresArray; }
  IMAPISession* Session() const { return m_lpoMAPISession; }
  NameSpace* AutoNameSpace() const { return m_lpoAutoNameSpace; }

  static bool GetServerPath(const char* progId, std::string* path, bool log = true);

 private:
  // connection
  Status AutoInit();
  Status GetAutoApp(_DApplication** app);
  int LaunchOutlook();
  HRESULT GetDispatchFromMoniker(IDispatch** dispatch);
  HRESULT GetOutlookMoniker(IEnumMoniker* monikers, IMoniker** moniker);
  Status GetAutoNameSpace(NameSpace** nameSpace);
  void GetObjectVersion();
  void GetEPatchVersion();
  void GetOutlookVersion(const std::string& path);
  Status DetermineLogonMode();
  uint32_t DetermineOMI();
  bool PickLogonProfile();
  Status Logon(bool prompt);
  void LogOutlookSummary();
  Status GetFoldersCollection(Folders** folders);
  Status EnumStores(Folders* folders);
  Status MAPIInit();
  void MAPIUninit();
  void AutoUninit();
  void DeleteStores();
  bool MapiEmailMethod();

  // services
  bool OpenMAPIFolder(const SBinary* entryId, const SBinary* storeId, IMAPIFolder** folder);
  HRESULT OpenMAPIFolderHr(const SBinary* entryId, const SBinary* storeId, IMAPIFolder** folder);
  int StoreExistsInProfile(const SBinary* storeId);
  IMAPIFolder* MAPIFolderFromPath(const char* path);
  bool EntryIDFromFolder(IMAPIFolder* folder, SBinary** entryId);
  void GetTrashFolder();
  int32_t GetStoreInfo();
  int32_t GetStoreAccessKind();
  Status BindFolder(const std::string& folderIdText, IMAPIFolder* mapiFolder, COLFolder** folder,
                    const char* where);
  bool GetFolderStoreInfo(const char* folderId, int32_t* kind, bool* offline, std::string* path);
  bool ParseFolderID(const char* text, SBinary** entryId, SBinary** storeId);
  int GetFolderPermissions(const char* folderId, bool offline, uint32_t* rights);
  bool GetFolderPath(MAPIFolder* folder, std::string* path);
  void SetStoreId(SBinary* storeId);

  IOLModuleSettings* m_module;
  _DApplication* m_lpoAutoApplication = nullptr;
  NameSpace* m_lpoAutoNameSpace = nullptr;
  Folders* m_lpoAutoFoldersCollection = nullptr;
  uint32_t m_loggedOn = 0;
  uint32_t m_unused1 = 0;
  std::map<std::string, IMsgStore*> m_storeCache;
  IMAPISession* m_lpoMAPISession = nullptr;
  IMAPIFolder* m_lpoMAPITrashFolder = nullptr;
  std::string m_trashStoreText;  // the store the deleted-items folder belongs to
  SBinary* m_lpsStoreID = nullptr;
  uint32_t m_unused2 = 0;
  std::vector<OLStoreRecord> m_oStoresArray;
  std::string m_serverPath;
  uint32_t m_version = 0;
  uint32_t m_build = 0;
  uint32_t m_omi = 0;
  std::string m_objectVersion;
  uint32_t m_ePatch = 0;
  uint32_t m_resolving = 0;
  std::string m_cstrUserID;
  std::string m_cstrUserName;
  uint32_t m_locateOnly = 0;
  // Bookkeeping of this platform: what start-up must undo.
  bool m_coInitialized = false;
  bool m_mapiInitialized = false;
};

// The source name the root reports under.
constexpr const char* kRootSource = "colroot";

}  // namespace qm
