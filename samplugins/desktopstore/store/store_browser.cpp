// The store browser. The root level lists the stores of the restricted stores table; a folder's
// children are read when it is first expanded. Stores are opened through the root's map, so a
// store opened here stays open for later browses and for folder opening.
#include "samplugins/desktopstore/store/store_browser.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "foundation/error_report.h"
#include "foundation/hotsync_registry.h"
#include "platform/win32/win_modules.h"
#include "samplugins/desktopstore/store/mapi_guards.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {

namespace {

// The MAPI null property tag: it reserves a column position without asking for a value. GetTable
// uses it to hold the fifth place, so PR_ACCESS stays in the sixth.
constexpr ULONG kNullColumn = 0x00000001;
// Limits the item name quoted in the status line; the stored folder path is built from the full
// names.
constexpr size_t kMaxNodeText = 128;
// Index into kIcons, not a resource number: a store shows entry 16 (icon 153) and, when selected,
// entry 17 (icon 154). Images come in such pairs throughout, which is why the selected image is
// the plain index plus one.
constexpr int kStoreImage = 16;

// Icon resources in image-index order.
constexpr UINT kIcons[] = {135, 136, 139, 140, 131, 132, 133, 134, 155, 156, 147, 148, 143, 144,
                           145, 146, 153, 154, 137, 138, 141, 142, 149, 150, 151, 152, 157, 158};

// Positions in a stores table row. The order must match the column list in OpenStoresTable,
// because rows are read by these indexes and not searched by tag.
enum BrowserColumn {
  kBrowserColEntryId,
  kBrowserColName,
  kBrowserColDefault,
  kBrowserColResourceFlags,
  kBrowserColOffline,
  kBrowserColProvider
};

// MAPI returns a property it could not supply with an error type in its tag, so the tag is
// compared before the union is read. A missing value therefore counts as false.
bool IsBool(const SPropValue& v, ULONG tag) { return v.ulPropTag == tag && v.Value.b; }

// The format may hold up to three %s and no other conversion; arguments beyond its placeholders
// are ignored. The buffer is the sum of all lengths plus 16, which covers the terminator: "Browse
// for %s Folder" (20) with "Contacts" (8) gets 44 bytes for 26 characters of output.
std::string Format(const std::string& format, const std::string& a, const std::string& b = {},
                   const std::string& c = {}) {
  std::vector<char> buffer(format.size() + a.size() + b.size() + c.size() + 16);
  snprintf(buffer.data(), buffer.size(), format.c_str(), a.c_str(), b.c_str(), c.c_str());
  return buffer.data();
}

}  // namespace

// Gives the plain image index for a container class and sets folderType, with -1 meaning that no
// type matches. The comparison is exact and case-sensitive, so "IPF.Contact" gives image 4 and
// type 10, while "IPF.Contact.Custom" falls through to image 0 and type -1.
int FolderClassImage(const SPropValue* cls, int32_t* folderType, bool wholeTree) {
  *folderType = -1;
  // A folder without a readable class string gets image 14, the one for IPF.Note, whereas a class
  // that is present but unknown gets image 0.
  if (!cls || PROP_TYPE(cls->ulPropTag) != PT_STRING8 || !cls->Value.lpszA) return 14;
  struct Kind {
    const char* name;
    int image;
    int32_t type;
  };
  static const Kind kKinds[] = {{"IPF.Contact", 4, 10},     {"IPF.Appointment", 6, 9}, {"IPF.Task", 8, 13},
                                {"IPF.StickyNote", 10, 12}, {"IPF.Journal", 12, -1},   {"IPF.Note", 14, -1}};
  for (const Kind& k : kKinds)
    if (strcmp(cls->Value.lpszA, k.name) == 0) {
      *folderType = k.type;
      // The condition groups as (wholeTree and image 14), so wholeTree turns just the IPF.Note
      // image into 0 and leaves the other kinds alone.
      return wholeTree && k.image == 14 ? 0 : k.image;
    }
  return 0;
}

// Answers an empty string when the resource is missing, so callers need no error path. Text that
// does not fit the 1024-byte buffer is cut by LoadString.
std::string ModuleString(UINT id) {
  char buffer[1024] = {};
  const int n = LoadString(QM_THIS_MODULE(), id, buffer, int(sizeof buffer));
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// Takes the type numbers that FolderClassImage hands out. The string ids do not follow the numeric
// order of the types: 9 is string 432, 10 is 431, 12 is 434 and 13 is 433. Other types give an
// empty name.
std::string FolderTypeName(int folderType) {
  switch (folderType) {
    case 9:
      return ModuleString(432);
    case 10:
      return ModuleString(431);
    case 12:
      return ModuleString(434);
    case 13:
      return ModuleString(433);
    default:
      return {};
  }
}

// The session and the store map are borrowed and are not released by this class. The two message
// texts set here are defaults that OnInitDialog replaces from the string table.
COLStoreBrowser::COLStoreBrowser(MessageStoreMap* stores, const std::string& currentId, CWnd* parent,
                                 IMAPISession* session, int publicFlag, int folderType)
    : CDialog(IDD_STORE_BROWSER, parent),
      m_instance(QM_THIS_MODULE()),
      m_lpMapiSession(session),
      m_public(publicFlag),
      m_folderType(folderType),
      m_permissionText("Not Enough Permissions"),
      m_wrongTypeText("Incorrect Folder Type"),
      m_currentId(currentId),
      m_stores(stores) {}

// OnDestroy already frees and clears both members when the dialog was shown. This covers an object
// used just for StoresToBrowse or IsPublicStoreOffline, which loads the table without creating a
// window.
COLStoreBrowser::~COLStoreBrowser() {
  if (m_storeRows) FreeProws(m_storeRows);
  if (m_pStoresTable) m_pStoresTable->Release();
}

// ---- stores table ----

HRESULT COLStoreBrowser::OpenStoresTable() {
  // A kept table means its rows were loaded too, because the failure path below clears both
  // together. Callers can repeat this call freely, and BuildRootLevel relies on it when it reads
  // m_storeRows without a null check.
  if (m_pStoresTable) return S_OK;
  if (!m_lpMapiSession) return E_FAIL;
  HRESULT hr = m_lpMapiSession->GetMsgStoresTable(0, &m_pStoresTable);
  if (FAILED(hr) || !m_pStoresTable) {
    m_pStoresTable = nullptr;
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Same order as BrowserColumn; change the two together.
  SizedSPropTagArray<6> columns = {
      6,
      {PR_ENTRYID, PR_DISPLAY_NAME, PR_DEFAULT_STORE, PR_RESOURCE_FLAGS, PR_STORE_OFFLINE, PR_MDB_PROVIDER}};
  hr = m_pStoresTable->SetColumns(columns, 0);
  // The restriction comes before the count and the query so that m_storeCount and m_storeRows
  // cover just the stores that pass it.
  if (SUCCEEDED(hr)) hr = m_public ? RestrictStoreForPublicData() : RestrictStoreForPrivateData();
  if (SUCCEEDED(hr)) hr = m_pStoresTable->GetRowCount(0, &m_storeCount);
  if (SUCCEEDED(hr)) hr = m_pStoresTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  if (SUCCEEDED(hr)) hr = m_pStoresTable->QueryRows(LONG(m_storeCount), 0, &m_storeRows);
  // Any failed step undoes everything. Keeping the table pointer here would make the next call
  // answer S_OK with no rows behind it.
  if (FAILED(hr)) {
    if (m_storeRows) FreeProws(m_storeRows);
    m_storeRows = nullptr;
    m_pStoresTable->Release();
    m_pStoresTable = nullptr;
    m_storeCount = 0;
  }
  return hr;
}

// Keeps a store when three terms hold together: its provider is not the public one, not the
// delegate one, and bit 0x1 of its resource flags is clear.
HRESULT COLStoreBrowser::RestrictStoreForPrivateData() {
  if (!m_pStoresTable) {
    TraceLog("Bad psStoreTable in COLStoreBrowser::RestrictStoreForPrivateData()\n");
    return E_FAIL;
  }
  MapiBuffer<SBinary> publicGuid, delegateGuid;
  if (!BinaryFromGUID(pbExchangeProviderPublicGuid, &publicGuid.p)) {
    TraceLog("BinaryFromGUID() (guidPublicStore) failed in COLStoreBrowser::RestrictStoreForPrivateData()\n");
    return E_FAIL;
  }
  if (!BinaryFromGUID(pbExchangeProviderDelegateGuid, &delegateGuid.p)) {
    TraceLog(
        "BinaryFromGUID() (guidDelegateStore) failed in COLStoreBrowser::RestrictStoreForPrivateData()\n");
    return E_FAIL;
  }
  SPropValue values[2] = {};
  values[0].ulPropTag = values[1].ulPropTag = PR_MDB_PROVIDER;
  // These are shallow copies: values points into the buffers owned by publicGuid and delegateGuid,
  // and the terms point at values, so all of them must outlive the Restrict call.
  values[0].Value.bin = *publicGuid.p;
  values[1].Value.bin = *delegateGuid.p;
  SRestriction terms[3] = {};
  terms[0].rt = terms[1].rt = RES_PROPERTY;
  terms[0].res.resProperty = {RELOP_NE, PR_MDB_PROVIDER, &values[0]};
  terms[1].res.resProperty = {RELOP_NE, PR_MDB_PROVIDER, &values[1]};
  terms[2].rt = RES_BITMASK;
  // BMR_EQZ passes a row when the masked bits are all zero, so a store with the bit set is
  // dropped.
  terms[2].res.resBitMask = {BMR_EQZ, PR_RESOURCE_FLAGS, 0x00000001};
  SRestriction all = {};
  all.rt = RES_AND;
  all.res.resAnd = {3, terms};
  const HRESULT hr = m_pStoresTable->Restrict(&all, 0);
  if (FAILED(hr))
    TraceLogFormat("Restrict() failed in COLStoreBrowser::RestrictStoreForPrivateData(): 0x%08x\n",
                   uint32_t(hr));
  return hr;
}

// The counterpart for public data needs a single equality on the provider id, with no test of the
// resource flags.
HRESULT COLStoreBrowser::RestrictStoreForPublicData() {
  if (!m_pStoresTable) {
    TraceLog("Bad psStoreTable in COLStoreBrowser::RestrictStoreForPublicData()\n");
    return E_FAIL;
  }
  MapiBuffer<SBinary> publicGuid;
  if (!BinaryFromGUID(pbExchangeProviderPublicGuid, &publicGuid.p)) {
    TraceLog("BinaryFromGUID() (guidPublicStore) failed in COLStoreBrowser::RestrictStoreForPublicData()\n");
    return E_FAIL;
  }
  PropertyEquals isPublic(PR_MDB_PROVIDER, *publicGuid.p);
  return m_pStoresTable->Restrict(isPublic.get(), 0);
}

// Loads the table and looks at the row count without opening any store, so a store that is listed
// but offline still counts as something to browse.
bool COLStoreBrowser::StoresToBrowse() {
  if (FAILED(OpenStoresTable())) return false;
  TrackStores("StoresToBrowse");
  return m_storeRows && m_storeRows->cRows > 0;
}

// Runs the root-level walk without inserting items, since opening the stores is what reveals an
// offline one. That walk leaves m_rootBuilt unset, so the dialog can still fill its tree later. A
// failed walk is not reported; the answer is whatever m_offline holds by then.
int COLStoreBrowser::IsPublicStoreOffline() {
  if (!m_public) return 0;
  BuildRootLevel(false);
  return m_offline;
}

// ---- stores ----

IMsgStore* COLStoreBrowser::LookupMessageStoresMap(const std::string& text) {
  TraceLog("LookupMessageStoresMap\n");
  if (!m_stores || m_stores->empty()) {
    TraceLog("Map is Empty\n");
    return nullptr;
  }
  for (const auto& [key, store] : *m_stores)
    if (strcasecmp(key.c_str(), text.c_str()) == 0) {
      TraceLog("Message Store Found\n");
      return store;
    }
  TraceLog("Message Store NOT FOUND\n");
  return nullptr;
}

// Looks in the shared map first, then opens the store, but just when its id belongs to a row of
// the restricted table. An id that is neither cached nor listed gives E_FAIL, so the table has to
// be loaded before a store can be opened for the first time.
HRESULT COLStoreBrowser::HRGetMessageStore(const SBinary* entryId, IMsgStore** store) {
  if (!m_lpMapiSession) {
    TraceLog("m_lpMapiSession not set in COLStoreBrowser::HRGetMessageStore()\n");
    return E_FAIL;
  }
  if (!entryId) {
    TraceLog("Bad SBinary in COLStoreBrowser::HRGetMessageStore()\n");
    return E_FAIL;
  }
  if (!store) {
    TraceLog("Bad LPMDB in COLStoreBrowser::HRGetMessageStore()\n");
    return E_FAIL;
  }
  *store = nullptr;
  std::string text;
  EntryIDToHex(&text, entryId);
  if (m_stores) {
    auto found = m_stores->find(text);
    if (found != m_stores->end()) {
      *store = found->second;
      return S_OK;
    }
  }
  // Entry ids can differ in their bytes and still name the same store, so the session compares
  // them. A row whose id column holds an error is passed over, as is one whose comparison fails.
  bool known = false;
  for (ULONG r = 0; m_storeRows && r < m_storeRows->cRows && !known; ++r) {
    const SPropValue& id = m_storeRows->aRow[r].lpProps[kBrowserColEntryId];
    ULONG equal = 0;
    known = id.ulPropTag == PR_ENTRYID &&
            SUCCEEDED(m_lpMapiSession->CompareEntryIDs(id.Value.bin.cb, id.Value.bin.lpb, entryId->cb,
                                                       entryId->lpb, 0, &equal)) &&
            equal;
  }
  if (!known) return E_FAIL;
  IMsgStore* opened = nullptr;
  // With MAPI_DEFERRED_ERRORS the open may succeed before the store has really been reached, so a
  // later call on the store can be the first to fail.
  const HRESULT hr = m_lpMapiSession->OpenMsgStore(0, entryId->cb, entryId->lpb, nullptr,
                                                   MDB_WRITE | MAPI_DEFERRED_ERRORS, &opened);
  if (FAILED(hr) || !opened) {
    // Details are fetched from the session that made the failing call, before anything else is
    // asked of it. They may be absent, and when present they must be freed with MAPIFreeBuffer.
    // The error viewer is told just when the context maps to a nonzero code.
    MAPIERROR* error = nullptr;
    m_lpMapiSession->GetLastError(hr, 0, &error);
    LogMAPIError(hr, error);
    const int32_t mapped = error ? MapMAPIErrorContext(error->ulContext) : 0;
    if (error) MAPIFreeBuffer(error);
    if (mapped) ReportToErrorViewer(mapped, kStoreOutlook, 0, nullptr, nullptr, 0);
    TraceLogFormat("OpenMsgStore() failed in COLStoreBrowser::HRGetMessageStore!: 0x%08x \n", uint32_t(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  // The reference gained by opening goes to the map under the hex text of the id, and the caller
  // gets the same pointer to borrow. Later lookups with the same text then take the short way out
  // above.
  if (m_stores) (*m_stores)[text] = opened;
  *store = opened;
  return S_OK;
}

// ---- root level ----

HRESULT COLStoreBrowser::BuildRootLevel(bool insert) {
  if (m_rootBuilt) return 0;
  TraceLog("Begin BuildRootLevel()");
  HRESULT hr = OpenStoresTable();
  if (FAILED(hr)) return hr;
  TrackStores("BuildRootLevel");
  for (ULONG r = 0; r < m_storeRows->cRows; ++r) {
    const SPropValue* row = m_storeRows->aRow[r].lpProps;
    // A row without an entry id ends the whole build, as does any open error other than the one
    // handled below, so items already inserted may remain when this fails.
    if (row[kBrowserColEntryId].ulPropTag != PR_ENTRYID) return MAPI_E_NOT_FOUND;
    uint32_t offline = IsBool(row[kBrowserColOffline], PR_STORE_OFFLINE) ? 1 : 0;
    IMsgStore* store = nullptr;
    hr = HRGetMessageStore(&row[kBrowserColEntryId].Value.bin, &store);
    // One provider failing is taken to mean that its store is offline: the store is still listed
    // and the walk goes on to the next row.
    if (hr == MAPI_E_FAILONEPROVIDER) {
      m_offline = 1;
      offline = 1;
    } else if (FAILED(hr)) {
      return hr;
    } else {
      // The opened store is asked again because its own offline state counts as well as the
      // table's. PR_STORE_OFFLINE is the third tag, hence index 2, and the count is checked before
      // indexing.
      SizedSPropTagArray<3> tags = {3, {PR_IPM_SUBTREE_ENTRYID, PR_ENTRYID, PR_STORE_OFFLINE}};
      ULONG count = 0;
      MapiBuffer<SPropValue> values;
      if (SUCCEEDED(store->GetProps(tags, 0, &count, &values.p)) && values.p && count == 3 &&
          IsBool(values.p[2], PR_STORE_OFFLINE)) {
        m_offline = 1;
        offline = 1;
      }
    }
    // A probe stops here for this store; everything after this creates the tree item.
    if (!insert) continue;
    TraceLog("Adding Message Store\n");
    // The node travels in the item's lParam and belongs to the tree from then on; DestroyNodes
    // deletes it. If the insert fails nothing refers to it, so it is deleted on the spot. A
    // store's node gets no folder id, which is how GetFolderFromItem recognises it.
    auto* node = new StoreBrowserNode;
    EntryIDToHex(&node->storeId, &row[kBrowserColEntryId].Value.bin);
    node->offline = node->offlineMark = offline;
    node->defaultStore = IsBool(row[kBrowserColDefault], PR_DEFAULT_STORE) ? 1 : 0;
    const char* name =
        row[kBrowserColName].ulPropTag == PR_DISPLAY_NAME ? row[kBrowserColName].Value.lpszA : "";
    TVINSERTSTRUCT in{};
    in.hParent = TVI_ROOT;
    in.hInsertAfter = TVI_SORT;
    in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
    in.item.pszText = const_cast<char*>(name);
    in.item.iImage = kStoreImage;
    in.item.iSelectedImage = kStoreImage + 1;
    // Claims children without having read them, so the expand button appears and the first
    // expansion reaches OnItemExpanding.
    in.item.cChildren = 1;
    in.item.lParam = reinterpret_cast<LPARAM>(node);
    if (!m_tree.InsertItem(&in)) delete node;
  }
  TraceLog("End BuildRootLevel()");
  // An empty store list is reported as a failure, which makes OnInitDialog show the browse error
  // and close.
  if (m_storeRows->cRows == 0) return MAPI_E_NOT_FOUND;
  if (insert) m_rootBuilt = 1;
  return 0;
}

// Writes the loaded rows to the log and changes no state. A null label is allowed, and rows may be
// absent, in which case just the begin and end lines appear.
void COLStoreBrowser::TrackStores(const char* label) {
  if (label)
    TraceLogString("\nBegin TrackStores( %s )", label);
  else
    TraceLog("\nBegin TrackStores()");
  for (ULONG r = 0; m_storeRows && r < m_storeRows->cRows; ++r) {
    const SPropValue* row = m_storeRows->aRow[r].lpProps;
    // The row must hold all six columns before the fixed indexes are used; a short row or one
    // without an id is logged and skipped.
    if (m_storeRows->aRow[r].cValues < 6 || row[kBrowserColEntryId].ulPropTag != PR_ENTRYID) {
      TraceLogFormat("   Can not GetProps, result = 0x%08X\n", uint32_t(MAPI_E_NOT_FOUND));
      continue;
    }
    std::string id;
    EntryIDToHex(&id, &row[kBrowserColEntryId].Value.bin);
    TraceLogString("\nStore Name = %s\n",
                   row[kBrowserColName].ulPropTag == PR_DISPLAY_NAME ? row[kBrowserColName].Value.lpszA : "");
    TraceLogString("   ID = %s\n", id.c_str());
    TraceLog("   ");
    if (IsBool(row[kBrowserColDefault], PR_DEFAULT_STORE)) TraceLog("DEFAULT STORE ");
    TraceLogFormat("ResourceFlags = 0x%08X ", row[kBrowserColResourceFlags].ulPropTag == PR_RESOURCE_FLAGS
                                                  ? uint32_t(row[kBrowserColResourceFlags].Value.l)
                                                  : 0);
    if (IsBool(row[kBrowserColOffline], PR_STORE_OFFLINE)) TraceLog("OFFLINE");
    TraceLog("\n   ");
    GUID provider{};
    std::string providerText;
    const bool hasProvider = row[kBrowserColProvider].ulPropTag == PR_MDB_PROVIDER &&
                             GUIDFromBinary(&row[kBrowserColProvider].Value.bin, &provider);
    if (hasProvider) EntryIDToHex(&providerText, &row[kBrowserColProvider].Value.bin);
    bool any = false;
    // The provider id is compared byte for byte with the four known kinds; a row with no readable
    // provider id matches none and is logged as unknown.
    const std::pair<const GUID*, const char*> kinds[] = {{&MSPST_UID_PROVIDER, "PST "},
                                                         {&pbExchangeProviderPrimaryUserGuid, "Mailbox "},
                                                         {&pbExchangeProviderPublicGuid, "Public "},
                                                         {&pbExchangeProviderDelegateGuid, "Delegate "}};
    for (const auto& [guid, text] : kinds)
      if (hasProvider && memcmp(&provider, guid, sizeof(GUID)) == 0) {
        TraceLog(text);
        any = true;
      }
    if (!any) TraceLog("UNKNOWN PROVIDER GUID");
    TraceLogString(" -- MDBProvider = { %s }", providerText.c_str());
  }
  TraceLog("\nEnd TrackStores()\n\n");
}

// ---- dialog ----

BOOL COLStoreBrowser::OnInitDialog() {
  CDialog::OnInitDialog();
  TraceLog("Begin OnInitDialog()");
  // Cleared so that a value found after the dialog closes is not left over from earlier work; the
  // failure path below stores its HRESULT in the same place.
  SetLastError(0);
  [[maybe_unused]] CWaitCursor wait;
  // The tree wrapper is pointed at the control by handle, which must happen before the image list
  // and the items are added. OnDestroy clears the handle again.
  m_tree.m_hWnd = ::GetDlgItem(m_hWnd, IDC_STORE_TREE);
  m_cstrFolderPath.clear();
  m_cstrFolderID.clear();
  m_typeName = FolderTypeName(m_folderType);
  m_wrongTypeText = ModuleString(436);
  m_permissionText = ModuleString(307);
  // String 305 is the title for public folders and 435 the one for private folders; both take the
  // type name as their single argument.
  SetWindowText(Format(ModuleString(m_public ? 305 : 435), m_typeName).c_str());
  SetDlgItemText(IDC_BROWSE_PROMPT, Format(ModuleString(426), m_typeName).c_str());
  // Room for 28 images, the length of kIcons. Icons are added in array order, so an icon's
  // position there is its image index, and inserting one in the middle would shift every index
  // used in this file.
  m_images.Create(16, 16, ILC_MASK, 28, 4);
  for (UINT icon : kIcons) m_images.Add(LoadIcon(m_instance, MAKEINTRESOURCE(icon)));
  m_tree.SetImageList(&m_images, TVSIL_NORMAL);
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), FALSE);
  const HRESULT hr = BuildRootLevel(true);
  if (SUCCEEDED(hr)) {
    ExpandInitialSelection();
  } else {
    std::string caption = ModuleString(439);
    if (caption.empty()) caption = "Browse Error";
    // The slack of 16 is enough because the text has one number in it: %08x is four characters and
    // becomes eight digits, so the result grows by four plus the terminator.
    std::vector<char> text(ModuleString(440).size() + 16);
    snprintf(text.data(), text.size(), ModuleString(440).c_str(), uint32_t(hr));
    ::MessageBox(m_hWnd, text.data(), caption.c_str(), MB_OK);
    TraceLogFormat("BuildRootLevel() failed hr =0x%08x\n", uint32_t(hr));
    // Result 3 marks a browser that could not be filled, as distinct from OK or Cancel, and the
    // HRESULT goes into the thread's last error.
    EndDialog(3);
    SetLastError(DWORD(hr));
  }
  TraceLog("End OnInitDialog()");
  return TRUE;
}

// Tries to reopen the tree at the current folder. If there is none or it cannot be reached, it
// expands the first store, and for public data also that store's Favorites folder.
void COLStoreBrowser::ExpandInitialSelection() {
  TraceLog("Expanding Initial Selection");
  if (m_currentId.empty() || FAILED(HRExpandFolder(m_currentId))) {
    HTREEITEM first = m_tree.GetRootItem();
    if (m_public) {
      TraceLog("Expanding Favorites Folder\n");
      if (first) {
        // The children exist just after this expansion, because OnItemExpanding reads them at that
        // moment; the loop below would find nothing if it ran earlier.
        m_tree.Expand(first, TVE_EXPAND);
        for (HTREEITEM child = m_tree.GetChildItem(first); child; child = m_tree.GetNextSiblingItem(child)) {
          StoreBrowserNode* node = Node(child);
          if (node && node->favorites) {
            m_tree.Expand(child, TVE_EXPAND);
            break;
          }
        }
      }
      TraceLog("Done Expanding Favorites Folder");
    } else {
      TraceLog("Expanding Default Store");
      if (first) m_tree.Expand(first, TVE_EXPAND);
      TraceLog("Done Expanding Default Store");
    }
  }
  TraceLog("Done Expanding Initial Selection");
}

// Builds the chain from a folder up to its store by following parent ids. For folder C inside B,
// directly under subtree S of store T, the list becomes C, B, S, T. HRExpandFolder depends on that
// order and on the last two entries being subtree and store.
HRESULT COLStoreBrowser::HRBuildParentList(const std::string& storeText, const std::string& folderText,
                                           std::vector<std::string>* list) {
  TraceLog("COLStoreBrowser::HRBuildParentList\n");
  MapiBuffer<SBinary> storeId;
  if (!EntryIDFromStr(&storeId.p, storeText.c_str())) return E_FAIL;
  IMsgStore* store = nullptr;
  HRESULT hr = HRGetMessageStore(storeId.p, &store);
  if (FAILED(hr)) return hr;
  // The subtree's id marks where the climb ends, since the tree shows the subtree's children
  // directly beneath the store.
  MapiBuffer<SPropValue> subtree;
  hr = HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtree.p);
  if (FAILED(hr) || !subtree.p) return FAILED(hr) ? hr : E_FAIL;
  std::string subtreeText;
  EntryIDToHex(&subtreeText, &subtree.p->Value.bin);
  list->push_back(folderText);
  std::string current = folderText;
  // The bound matters for a folder outside the subtree: a MAPI root folder names itself as its
  // parent, so the climb would otherwise never end. After 256 steps the result is E_FAIL.
  for (int guard = 0; guard < 256; ++guard) {
    MapiBuffer<SBinary> id;
    if (!EntryIDFromStr(&id.p, current.c_str())) return E_FAIL;
    // Opened and released anew on each step, so no more than one folder of the chain is held at a
    // time.
    Released<IMAPIFolder> folder;
    hr = OpenFolder(store, *id.p, &folder.p);
    if (FAILED(hr)) return hr;
    MapiBuffer<SPropValue> parent;
    hr = HrGetOneProp(folder.p, PR_PARENT_ENTRYID, &parent.p);
    if (FAILED(hr) || !parent.p) return FAILED(hr) ? hr : E_FAIL;
    EntryIDToHex(&current, &parent.p->Value.bin);
    list->push_back(current);
    if (strcasecmp(current.c_str(), subtreeText.c_str()) == 0) {
      list->push_back(storeText);
      TraceLog("Done COLStoreBrowser::HRBuildParentList\n");
      return S_OK;
    }
  }
  return E_FAIL;
}

// Expects the form OnSelChanged produces, store id, comma, folder id, both in hex; without a comma
// it fails. It then walks the parent list downwards, expanding one level at a time.
HRESULT COLStoreBrowser::HRExpandFolder(const std::string& id) {
  TraceLog("COLStoreBrowser::HRExpandFolder\n");
  const size_t comma = id.find(',');
  if (comma == std::string::npos) return E_FAIL;
  const std::string storeText = id.substr(0, comma);
  std::vector<std::string> list;
  HRESULT hr = HRBuildParentList(storeText, id.substr(comma + 1), &list);
  if (FAILED(hr)) return hr;
  MapiBuffer<SBinary> storeId;
  if (!EntryIDFromStr(&storeId.p, storeText.c_str())) return E_FAIL;
  HTREEITEM found = nullptr;
  for (HTREEITEM item = m_tree.GetRootItem(); item && !found; item = m_tree.GetNextSiblingItem(item)) {
    StoreBrowserNode* node = Node(item);
    MapiBuffer<SBinary> nodeId;
    ULONG equal = 0;
    // Store items are matched through the session's comparison rather than by text, so a saved id
    // in a different form of the same store id still finds its item.
    if (node && EntryIDFromStr(&nodeId.p, node->storeId.c_str()) &&
        SUCCEEDED(m_lpMapiSession->CompareEntryIDs(nodeId.p->cb, nodeId.p->lpb, storeId.p->cb, storeId.p->lpb,
                                                   0, &equal)) &&
        equal)
      found = item;
  }
  if (!found) return E_FAIL;
  m_tree.Expand(found, TVE_EXPAND);
  // The list ends with the store and the subtree; the folders run from there down.
  HTREEITEM last = nullptr;
  // A successful list has at least three entries, so the subtraction cannot wrap. For C, B, S, T
  // the size is 4 and the loop visits index 1 (B) and then 0 (C), skipping the subtree and the
  // store, which was expanded above.
  for (size_t i = list.size() - 2; i-- > 0;) {
    HTREEITEM match = nullptr;
    for (HTREEITEM child = m_tree.GetChildItem(found); child && !match;
         child = m_tree.GetNextSiblingItem(child)) {
      StoreBrowserNode* node = Node(child);
      if (node && strcasecmp(node->folderId.c_str(), list[i].c_str()) == 0) match = child;
    }
    // A level that is missing, for instance because a folder could not be opened, ends the
    // descent. The deepest folder reached is still selected and counts as success; E_FAIL is left
    // for the case where not even the first level matched.
    if (!match) break;
    m_tree.Expand(match, TVE_EXPAND);
    found = last = match;
  }
  // Selecting the item sends TVN_SELCHANGED, so OnSelChanged sets the status line, the OK button
  // and the stored result as it would for a click.
  if (last) m_tree.SelectItem(last);
  TraceLog("Done COLStoreBrowser::HRExpandFolder\n");
  return last ? S_OK : E_FAIL;
}

// Works just with stores already in the map and does not open one, so an item whose store could
// not be opened gives null. The caller owns the returned folder and must release it.
IMAPIFolder* COLStoreBrowser::GetFolderFromItem(const StoreBrowserNode& node) {
  IMsgStore* store = nullptr;
  if (m_stores) {
    auto found = m_stores->find(node.storeId);
    if (found != m_stores->end()) store = found->second;
  }
  if (!store) store = LookupMessageStoresMap(node.storeId);
  if (!store) return nullptr;
  MapiBuffer<SPropValue> subtree;
  MapiBuffer<SBinary> id;
  const SBinary* entry = nullptr;
  // An empty folder id means the item is the store itself, and its children are those of the
  // subtree folder.
  if (node.folderId.empty()) {
    if (FAILED(HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtree.p)) || !subtree.p) return nullptr;
    entry = &subtree.p->Value.bin;
  } else {
    if (!EntryIDFromStr(&id.p, node.folderId.c_str())) return nullptr;
    entry = id.p;
  }
  IMAPIFolder* folder = nullptr;
  return SUCCEEDED(OpenFolder(store, *entry, &folder)) ? folder : nullptr;
}

// Reads the whole list of direct subfolders in one query. On success the rows belong to the
// caller, who must free them. The hierarchy table is opened with deferred errors, so a problem
// with it may first show in one of the later calls; each is checked and logged by name.
HRESULT COLStoreBrowser::GetTable(IMAPIFolder* folder, SRowSet** rows) {
  Released<IMAPITable> table;
  HRESULT hr = folder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, &table.p);
  if (FAILED(hr) || !table.p) {
    TraceLogFormat("GetHierarchyTable() returned: 0x%08x  in COLStoreBrowser::GetTable()\n", uint32_t(hr));
    return FAILED(hr) ? hr : E_FAIL;
  }
  // OnItemExpanding reads the first three columns by position: id, name and subfolder flag. The
  // class and the access rights it takes from the opened folder instead.
  SizedSPropTagArray<6> columns = {
      6, {PR_ENTRYID, PR_DISPLAY_NAME, PR_SUBFOLDERS, PR_CONTAINER_CLASS, kNullColumn, PR_ACCESS}};
  if (FAILED(hr = table.p->SetColumns(columns, 0))) {
    TraceLogFormat("SetColumns() returned: 0x%08x  in COLStoreBrowser::GetTable()\n", uint32_t(hr));
    return hr;
  }
  ULONG count = 0;
  if (FAILED(hr = table.p->GetRowCount(0, &count))) {
    TraceLogFormat("GetRowCount() returned: 0x%08x  in COLStoreBrowser::GetTable()\n", uint32_t(hr));
    return hr;
  }
  if (FAILED(hr = table.p->SeekRow(BOOKMARK_BEGINNING, 0, nullptr))) {
    TraceLogFormat("SeekRow() returned: 0x%08x  in COLStoreBrowser::GetTable()\n", uint32_t(hr));
    return hr;
  }
  if (FAILED(hr = table.p->QueryRows(LONG(count), 0, rows))) {
    TraceLogFormat("QueryRows() returned: 0x%08x  in COLStoreBrowser::GetTable()\n", uint32_t(hr));
    return hr;
  }
  return S_OK;
}

// Fills an item the first time it is expanded. False makes OnNotify refuse the expansion, which
// happens when the item's folder cannot be opened; a folder table that cannot be read still
// answers true and just leaves the item without children.
bool COLStoreBrowser::OnItemExpanding(HTREEITEM item) {
  TraceLog("OnStoreTreeItemExpanding\n");
  // Existing children mean the level was read before. Reading again would add every folder a
  // second time, and it also means that folders created since then do not appear.
  if (m_tree.GetChildItem(item)) return true;
  StoreBrowserNode* parent = Node(item);
  if (!parent) return true;
  [[maybe_unused]] CWaitCursor wait;
  TraceLog("Expanding Item\n");
  Released<IMAPIFolder> folder;
  folder.p = GetFolderFromItem(*parent);
  if (!folder.p) return false;  // refuses the expansion
  RowsGuard rows;
  if (SUCCEEDED(GetTable(folder.p, &rows.rows)) && rows.rows) {
    for (ULONG r = 0; r < rows.rows->cRows; ++r) {
      const SPropValue* row = rows.rows->aRow[r].lpProps;
      if (row[0].ulPropTag != PR_ENTRYID) continue;
      Released<IMAPIFolder> child;
      // MAPI_BEST_ACCESS asks for whatever rights the user has instead of failing when full rights
      // are lacking, so read-only folders are listed too. A child that cannot be opened at all is
      // left out without stopping the others.
      const HRESULT hr = OpenFolder(folder.p, row[0].Value.bin, &child.p, MAPI_BEST_ACCESS);
      if (FAILED(hr)) {
        TraceLogFormat("Failed OpenEntry mapiResult = 0x%08X\n", uint32_t(hr));
        continue;
      }
      auto* node = new StoreBrowserNode;
      node->storeId = parent->storeId;
      MapiBuffer<SPropValue> entry;  // the long-term ID of the opened folder
      if (SUCCEEDED(HrGetOneProp(child.p, PR_ENTRYID, &entry.p)) && entry.p &&
          entry.p->ulPropTag == PR_ENTRYID)
        EntryIDToHex(&node->folderId, &entry.p->Value.bin);
      MapiBuffer<SPropValue> cls;
      HrGetOneProp(child.p, PR_CONTAINER_CLASS, &cls.p);
      // A class property with an error tag is passed as null, which gives the folder image 14 and
      // type -1.
      const int image = FolderClassImage(cls.p && cls.p->ulPropTag == PR_CONTAINER_CLASS ? cls.p : nullptr,
                                         &node->folderType);
      MapiBuffer<SPropValue> access;
      const HRESULT accessHr = HrGetOneProp(child.p, PR_ACCESS, &access.p);
      if (FAILED(accessHr))
        TraceLogFormat("Could not get PR_ACCESS in GetAccess(): 0x%08x", uint32_t(accessHr));
      // Unreadable rights count as none, so HasSyncPermissions refuses the folder rather than
      // letting it be chosen.
      node->access = access.p && access.p->ulPropTag == PR_ACCESS ? uint32_t(access.p->Value.l) : 0;
      const char* name = row[1].ulPropTag == PR_DISPLAY_NAME && row[1].Value.lpszA ? row[1].Value.lpszA : "";
      // An exact comparison with the display name; ExpandInitialSelection looks for this mark
      // under the first public store.
      node->favorites = strcmp(name, "Favorites") == 0 ? 1 : 0;
      TraceLogString("Child: %s\n", name);
      TVINSERTSTRUCT in{};
      in.hParent = item;
      in.hInsertAfter = TVI_SORT;
      in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
      in.item.pszText = const_cast<char*>(name);
      in.item.iImage = image;
      in.item.iSelectedImage = image + 1;
      // Unlike a store, a folder shows an expand button just when the table says it has
      // subfolders.
      in.item.cChildren = IsBool(row[2], PR_SUBFOLDERS) ? 1 : 0;
      in.item.lParam = reinterpret_cast<LPARAM>(node);
      if (!m_tree.InsertItem(&in)) delete node;
    }
  }
  TraceLog("Done Expanding Item\n");
  return true;
}

// All needed rights must be present, not just some. Public folders need read alone; private ones
// need modify, read and delete, so a private folder with read and modify but no delete is refused.
bool COLStoreBrowser::HasSyncPermissions(uint32_t access) const {
  const uint32_t needed =
      m_public ? MAPI_ACCESS_READ : MAPI_ACCESS_MODIFY | MAPI_ACCESS_READ | MAPI_ACCESS_DELETE;
  return (access & needed) == needed;
}

// Climbs from the item to the root and puts each name in front, so a folder Contacts under a store
// Mailbox gives "\Mailbox\Contacts". A null item gives an empty path.
std::string COLStoreBrowser::NodePath(HTREEITEM item) const {
  std::string path;
  for (; item; item = m_tree.GetParentItem(item)) path = "\\" + m_tree.GetItemText(item) + path;
  return path;
}

// Decides whether the selected item may be chosen and keeps the message, the OK button and the
// result members in step. An item without a node changes nothing.
void COLStoreBrowser::OnSelChanged(HTREEITEM item) {
  StoreBrowserNode* node = Node(item);
  if (!node) return;
  std::string text = m_tree.GetItemText(item);
  if (text.size() > kMaxNodeText) text.resize(kMaxNodeText);
  const bool permitted = HasSyncPermissions(node->access);
  const bool typeOk = node->folderType == m_folderType;
  // A wrong type is reported ahead of missing rights, so one message appears even when both apply;
  // an acceptable folder clears the line.
  std::string status;
  if (!typeOk)
    status = Format(m_wrongTypeText, text, m_typeName, m_typeName);
  else if (!permitted)
    status = Format(m_permissionText, text);
  SetDlgItemText(IDC_BROWSE_STATUS, status.c_str());
  m_okAllowed = typeOk && permitted ? 1 : 0;
  ::EnableWindow(::GetDlgItem(m_hWnd, IDOK), m_okAllowed);
  // The result is filled just for an acceptable folder and emptied otherwise, so an earlier valid
  // choice does not survive a move to an unsuitable item. The id is joined with a comma, which is
  // where HRExpandFolder splits it.
  if (m_okAllowed) {
    m_cstrFolderID = node->storeId + "," + node->folderId;
    m_cstrFolderPath = NodePath(item);
  } else {
    m_cstrFolderID.clear();
    m_cstrFolderPath.clear();
  }
}

BOOL COLStoreBrowser::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
  // The header is checked before the cast to the tree structure, since notifications from other
  // controls carry different data; those go to the base class.
  if (!hdr || hdr->idFrom != UINT_PTR(IDC_STORE_TREE)) return CDialog::OnNotify(wParam, lParam, result);
  const auto* tv = reinterpret_cast<const NMTREEVIEW*>(lParam);
  switch (hdr->code) {
    // A result of TRUE forbids the change. OnItemExpanding is asked just when the expand bit is
    // set, so collapsing an item always goes through.
    case TVN_ITEMEXPANDING:
      *result = (tv->action & TVE_EXPAND) && !OnItemExpanding(tv->itemNew.hItem) ? TRUE : FALSE;
      return TRUE;
    case TVN_SELCHANGED:
      OnSelChanged(tv->itemNew.hItem);
      *result = 0;
      return TRUE;
    case NM_DBLCLK:
      // A double click accepts the current choice, so it has to respect the same condition as the
      // button; otherwise it just falls back to selecting or expanding.
      if (m_okAllowed) OnOK();
      *result = 0;
      return TRUE;
    default:
      return CDialog::OnNotify(wParam, lParam, result);
  }
}

// Repeats the check that disables the button, so a request that arrives by another way, such as a
// direct call, cannot close the dialog without a valid folder.
void COLStoreBrowser::OnOK() {
  if (m_okAllowed) CDialog::OnOK();
}

// Answers null for a null item and for one whose data was cleared by DestroyNodes, so callers test
// the result before using it.
StoreBrowserNode* COLStoreBrowser::Node(HTREEITEM item) const {
  return item ? reinterpret_cast<StoreBrowserNode*>(m_tree.GetItemData(item)) : nullptr;
}

// Goes through an item's siblings and, for each, frees the nodes below it before its own. The tree
// items themselves stay; m_depth counts the nesting and is back at its former value on return.
void COLStoreBrowser::DestroyNodes(HTREEITEM first) {
  ++m_depth;
  for (HTREEITEM item = first; item; item = m_tree.GetNextSiblingItem(item)) {
    DestroyNodes(m_tree.GetChildItem(item));
    delete Node(item);
    // Cleared so that a notification arriving while the tree is torn down gets null from Node and
    // not a deleted pointer.
    m_tree.SetItemData(item, 0);
  }
  --m_depth;
}

// The order matters: the image list is detached before it is deleted, and the nodes are freed
// while the tree's handle still works, because they can be reached just through the items. Stores
// opened while browsing are left alone, since they live in the shared map.
void COLStoreBrowser::OnDestroy() {
  m_tree.SetImageList(nullptr, TVSIL_NORMAL);
  m_images.DeleteImageList();
  TraceLog("Destroying Tree Control\n");
  if (m_tree.m_hWnd) DestroyNodes(m_tree.GetRootItem());
  m_tree.m_hWnd = nullptr;
  if (m_storeRows) FreeProws(m_storeRows);
  m_storeRows = nullptr;
  if (m_pStoresTable) {
    // Lifts the filter set by OpenStoresTable before the table is let go; the pointers are nulled
    // so the destructor does not free them again.
    m_pStoresTable->Restrict(nullptr, 0);
    m_pStoresTable->Release();
    m_pStoresTable = nullptr;
  }
  CDialog::OnDestroy();
}

// ---- the notice ----

COLNoPublicFoldersDlg::COLNoPublicFoldersDlg(CWnd* parent, int folderType, int offline)
    : CDialog(IDD_NO_PUBLIC_FOLDERS, parent), m_folderType(folderType), m_offline(offline) {}

// Chooses between two explanations: 438 when the server is offline, 437 when no Exchange access is
// configured. The title is the public browser's, with the type name filled in.
BOOL COLNoPublicFoldersDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(Format(ModuleString(305), FolderTypeName(m_folderType)).c_str());
  SetDlgItemText(IDC_NO_PUBLIC_TEXT, ModuleString(m_offline ? 438 : 437).c_str());
  return TRUE;
}

}  // namespace qm

// ---- resources: the dialogs and strings of the browser ----

namespace {

// The prompt and status texts are empty because OnInitDialog and OnSelChanged set them. The ids
// must stay those the code passes to GetDlgItem and SetDlgItemText.
const qm::ControlTemplate kBrowserControls[] = {{qm::IDC_BROWSE_PROMPT, qm::ControlKind::kStatic, ""},
                                                {qm::IDC_STORE_TREE, qm::ControlKind::kTree, ""},
                                                {qm::IDC_BROWSE_STATUS, qm::ControlKind::kStatic, ""},
                                                {IDOK, qm::ControlKind::kDefPushButton, "OK"},
                                                {IDCANCEL, qm::ControlKind::kPushButton, "Cancel"}};

// This sentence is a placeholder that OnInitDialog overwrites with string 437 or 438.
const qm::ControlTemplate kNoPublicControls[] = {
    {qm::IDC_NO_PUBLIC_TEXT, qm::ControlKind::kStatic, "There are no Public Folders available to select."},
    {IDOK, qm::ControlKind::kDefPushButton, "OK"}};

}  // namespace

// Ties the dialog ids given to the CDialog constructors to their controls. The captions here are
// replaced when each dialog starts.
QM_DIALOG_TABLE({qm::IDD_STORE_BROWSER, "Browse For Folder", nullptr, 0, QM_CONTROLS(kBrowserControls)},
                {qm::IDD_NO_PUBLIC_FOLDERS, "Public Folders", nullptr, 0, QM_CONTROLS(kNoPublicControls)});

// Placeholders must agree with the calls that fill them: 436 takes the item name and then the type
// name twice, 305, 307, 426 and 435 take one string, and 440 takes the HRESULT as a 32-bit number.
// A translation that adds or reorders them would print the wrong argument. ModuleString's buffer
// limits each text to 1023 characters.
QM_STRING_TABLE(
    {305, "Browse For Public %s Folder"},
    {307,
     "You do not have enough permissions to synchronize with \"%s\".  Please see your Systems "
     "Administrator."},
    {426, "Please select a %s folder to synchronize with from the list below."}, {431, "Contacts"},
    {432, "Calendar"}, {433, "Tasks"}, {434, "Notes"}, {435, "Browse for %s Folder"},
    {436, "\"%s\" is not a %s folder. Please select a %s folder from the list."},
    {437,
     "Public Folders are a feature of Microsoft Exchange Server.  Outlook is currently not configured "
     "to access a Microsoft Exchange Server.  Therefore, you do not have access to Public Folders."},
    {438,
     "Outlook is currently not connected to Microsoft Exchange Server (offline).  Public Folders are "
     "not accessible while offline.  In order to sync with Public Folders, restart Outlook and connect "
     "to Exchange Server."},
    {439, "Quillmere Browse Error"},
    {440,
     "Quillmere encountered error 0x%08x while attempting to browse.  \nPlease contact technical "
     "support."});
