// The "Browse For Folder" dialog: the message stores of the session as root nodes, each folder's
// children read on its first expansion, and only a folder of the wanted kind with the needed
// rights may be confirmed. COLNoPublicFoldersDlg tells the user why public folders cannot be
// browsed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/classlib/dialogs.h"
#include "platform/mailclient/mapi.h"

namespace qm {

// Dialog templates and strings of the browser.
constexpr UINT IDD_STORE_BROWSER = 105;
constexpr UINT IDD_NO_PUBLIC_FOLDERS = 106;
constexpr int IDC_STORE_TREE = 1001;
constexpr int IDC_BROWSE_STATUS = 1003;
constexpr int IDC_BROWSE_PROMPT = 1006;
constexpr int IDC_NO_PUBLIC_TEXT = 1007;

// The map from store ID text to the open store that the root keeps; the browser adds to it.
using MessageStoreMap = std::map<std::string, IMsgStore*>;

// What every node of the browser's tree carries; owned by the tree, freed at teardown.
struct StoreBrowserNode {
  int32_t folderType = 0;  // 9, 10, 12, 13, -1 any other class, 0 a store
  uint32_t access = 0;     // PR_ACCESS of the folder
  uint32_t offline = 0;
  uint32_t offlineMark = 0;
  uint32_t defaultStore = 0;
  uint32_t favorites = 0;
  std::string storeId;   // hexadecimal PR_ENTRYID of the store
  std::string folderId;  // hexadecimal long-term entry ID of the folder; empty for a store
};

class COLStoreBrowser : public CDialog {
 public:
  COLStoreBrowser(MessageStoreMap* stores, const std::string& currentId, CWnd* parent, IMAPISession* session,
                  int publicFlag, int folderType);
  ~COLStoreBrowser() override;

  bool StoresToBrowse();
  int IsPublicStoreOffline();

  std::string m_cstrFolderPath;
  std::string m_cstrFolderID;

  BOOL OnInitDialog() override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void OnOK() override;
  void OnDestroy() override;

 private:
  HRESULT OpenStoresTable();
  HRESULT RestrictStoreForPrivateData();
  HRESULT RestrictStoreForPublicData();
  HRESULT HRGetMessageStore(const SBinary* entryId, IMsgStore** store);
  IMsgStore* LookupMessageStoresMap(const std::string& text);
  HRESULT BuildRootLevel(bool insert);
  void ExpandInitialSelection();
  HRESULT HRExpandFolder(const std::string& id);
  HRESULT HRBuildParentList(const std::string& storeText, const std::string& folderText,
                            std::vector<std::string>* list);
  bool OnItemExpanding(HTREEITEM item);
  void OnSelChanged(HTREEITEM item);
  IMAPIFolder* GetFolderFromItem(const StoreBrowserNode& node);
  HRESULT GetTable(IMAPIFolder* folder, SRowSet** rows);
  void TrackStores(const char* label);
  bool HasSyncPermissions(uint32_t access) const;
  std::string NodePath(HTREEITEM item) const;
  void DestroyNodes(HTREEITEM first);
  StoreBrowserNode* Node(HTREEITEM item) const;

  CTreeCtrl m_tree;
  CImageList m_images;
  int m_okAllowed = 0;
  HINSTANCE m_instance = nullptr;
  IMAPISession* m_lpMapiSession = nullptr;
  IMAPITable* m_pStoresTable = nullptr;
  ULONG m_storeCount = 0;
  SRowSet* m_storeRows = nullptr;
  int m_public = 0;
  int m_folderType = 0;
  int m_depth = 0;
  int m_offline = 0;
  int m_rootBuilt = 0;
  std::string m_permissionText;
  std::string m_wrongTypeText;
  std::string m_typeName;
  std::string m_currentId;
  MessageStoreMap* m_stores = nullptr;
};

class COLNoPublicFoldersDlg : public CDialog {
 public:
  COLNoPublicFoldersDlg(CWnd* parent, int folderType, int offline);
  BOOL OnInitDialog() override;

 private:
  int m_folderType;
  int m_offline;
};

// The image of a folder class (the selected image is the next one) and its folder type; the class
// is compared exactly. The whole tree shows "IPF.Note" with the generic image.
int FolderClassImage(const SPropValue* cls, int32_t* folderType, bool wholeTree = false);
// The name of a folder type (strings 431-434), empty for an unknown type.
std::string FolderTypeName(int folderType);
// A string of this module's table.
std::string ModuleString(UINT id);

}  // namespace qm
