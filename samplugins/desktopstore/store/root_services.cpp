// COLRoot's services: folders by ID and by path, the message-store cache, store kinds and folder
// rights, the user, address resolving and the IOLRoot slots. MAPI failures travel as HRESULTs up
// to the operation that answers for them; every table, row set and buffer is freed on every path.
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/control_file.h"
#include "foundation/error_report.h"
#include "foundation/hotsync_registry.h"
#include "foundation/resolve_email.h"
#include "samplugins/desktopstore/store/env_check.h"
#include "samplugins/desktopstore/store/mapi_guards.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/ol_tree.h"
#include "samplugins/desktopstore/store/root_object.h"
#include "samplugins/desktopstore/store/store_browser.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {

namespace {

// GetFolderFromID compares a failed folder opening with this code and answers 355 instead of 353
// for it, but only while ResolveAddresses has m_resolving set.
constexpr HRESULT kResolveRetry = MakeHr(0x80040605);
// Counted in characters without the closing zero: a path of 256 is still looked up, one of 257
// gives no folder.
constexpr size_t kMaxFolderPath = 256;
// Reported for personal stores without reading the folder, and for stores of an unknown provider
// too, since GetStoreInfo classes those as personal.
constexpr uint32_t kAllRights = 0x1FB;
// Reported in place of PR_RIGHTS when the store is offline and the folder's own rights are not
// read or not used.
constexpr uint32_t kOfflineRights = 0x1000000;
constexpr Status kOpenFolderFailed = 353;
constexpr Status kOpenFolderRetry = 355;

// Packs one byte per character into the BSTR without widening to UTF-16, so a reader has to take
// the length from SysStringByteLen and treat the data as char. The caller owns the result and
// frees it with SysFreeString.
BSTR ByteBstr(const std::string& text) { return SysAllocStringByteLen(text.c_str(), UINT(text.size())); }

// The first row of |table| whose PR_DISPLAY_NAME is |name|, with its PR_ENTRYID copied out.
HRESULT FindByDisplayName(IMAPITable* table, const std::string& name, SBinary** entryId) {
  *entryId = nullptr;
  // Rows come back in the order of these tags, so lpProps[0] is the entry ID below. A row that
  // lacks it carries an error-type tag in that slot, which is why the tag is tested before
  // Value.bin is read.
  SizedSPropTagArray<2> columns = {2, {PR_ENTRYID, PR_DISPLAY_NAME}};
  HRESULT hr = table->SetColumns(columns, 0);
  if (FAILED(hr)) return hr;
  // PropertyEquals is given a writable char pointer, which the const name cannot supply. The copy
  // has to stay alive until FindRow has used the restriction.
  std::string text = name;
  PropertyEquals named(PR_DISPLAY_NAME, text.data());
  // FindRow leaves the table's cursor on the row it found, so the one-row QueryRows after it reads
  // that match. No match arrives as the failure MAPI_E_NOT_FOUND.
  hr = table->FindRow(named.get(), BOOKMARK_BEGINNING, 0);
  if (FAILED(hr)) return hr;
  RowsGuard rows;
  hr = table->QueryRows(1, 0, &rows.rows);
  if (FAILED(hr)) return hr;
  if (!rows.rows || rows.rows->cRows != 1 || rows.rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID)
    return MAPI_E_NOT_FOUND;
  // The row set is freed on leaving, so the caller gets its own copy and must release it with
  // MAPIFreeBuffer.
  return CopyBinary(entryId, &rows.rows->aRow[0].lpProps[0].Value.bin) ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

// ---- store access ----

void COLRoot::SetStoreId(SBinary* storeId) {
  // Takes ownership of storeId, which must be a MAPI buffer that nobody else frees. Passing the
  // pointer already held would free it and then keep it, so a caller that only borrows an ID hands
  // in a copy.
  if (m_lpsStoreID) MAPIFreeBuffer(m_lpsStoreID);
  m_lpsStoreID = storeId;
}

// Returns the open store for an entry ID, reusing an earlier opening if there is one: the hex text
// of the ID is the key in m_storeCache. The pointer is lent without AddRef and the cache keeps the
// reference, so the callers here use the store and do not release it.
HRESULT COLRoot::HRGetMessageStore(const SBinary* storeId, IMsgStore** store) {
  if (!m_lpoMAPISession) {
    TraceLog("m_lpoMAPISession not set in COLRoot::HRGetMessageStore()\n");
    return E_FAIL;
  }
  if (!store) {
    TraceLog("Bad LPMDB in COLRoot::HRGetMessageStore()\n");
    return E_FAIL;
  }
  *store = nullptr;
  if (!storeId) {
    TraceLog("Bad SBinary in COLRoot::HRGetMessageStore()\n");
    return E_FAIL;
  }
  std::string text;
  EntryIDToHex(&text, storeId);
  if (text.empty()) {
    TraceLog("StrFromEntryID failed in COLRoot::HRGetMessageStore()\n");
    return E_FAIL;
  }
  // A hit skips both the profile check and OpenMsgStore, so a cached store is returned even if it
  // has since left the profile.
  auto cached = m_storeCache.find(text);
  if (cached != m_storeCache.end()) {
    *store = cached->second;
    return S_OK;
  }
  // The check comes before the opening, so a store outside the profile ends as MAPI_E_NOT_FOUND
  // and reaches neither OpenMsgStore nor the error viewer.
  if (!StoreExistsInProfile(storeId)) {
    TraceLogFormat("Store not in profile in COLRoot::HRGetMessageStore!: 0x%08x \n",
                   uint32_t(MAPI_E_NOT_FOUND));
    return MAPI_E_NOT_FOUND;
  }
  IMsgStore* opened = nullptr;
  // MAPI_DEFERRED_ERRORS lets the call succeed before the provider has finished opening, so a
  // failure may first show up in a later call on the store.
  const HRESULT hr = m_lpoMAPISession->OpenMsgStore(0, storeId->cb, storeId->lpb, nullptr,
                                                    MDB_WRITE | MAPI_DEFERRED_ERRORS, &opened);
  if (FAILED(hr) || !opened) {
    MAPIERROR* error = nullptr;
    // The session may have no extended error to give. Then mapped stays 0 and nothing goes to the
    // viewer; the log alone records the failure. The context is read before the buffer is freed.
    m_lpoMAPISession->GetLastError(hr, 0, &error);
    LogMAPIError(hr, error);
    const int32_t mapped = error ? MapMAPIErrorContext(error->ulContext) : 0;
    if (error) MAPIFreeBuffer(error);
    if (mapped) ReportToErrorViewer(mapped, kStoreOutlook, 0, nullptr, nullptr, 0);
    TraceLogFormat("OpenMsgStore() failed in COLRoot::HRGetMessageStore!: 0x%08x \n", uint32_t(hr));
    // A success code without a store pointer would look like success to the caller, so it becomes
    // E_FAIL.
    return FAILED(hr) ? hr : E_FAIL;
  }
  // Only a store that opened is cached, so a failed opening is tried again on the next request.
  m_storeCache[text] = opened;
  *store = opened;
  return S_OK;
}

// Walks the session's store table and stops at the first match. A failure on the way also answers
// 0, which HRGetMessageStore passes on as MAPI_E_NOT_FOUND.
int COLRoot::StoreExistsInProfile(const SBinary* storeId) {
  if (!m_lpoMAPISession || !storeId) return 0;
  Released<IMAPITable> table;
  if (FAILED(m_lpoMAPISession->GetMsgStoresTable(0, &table.p)) || !table.p) return 0;
  SizedSPropTagArray<2> columns = {2, {PR_ENTRYID, PR_DISPLAY_NAME}};
  ULONG count = 0;
  RowsGuard rows;
  int exists = 0;
  if (SUCCEEDED(table.p->SetColumns(columns, 0)) && SUCCEEDED(table.p->GetRowCount(0, &count)) &&
      SUCCEEDED(table.p->QueryRows(LONG(count), 0, &rows.rows)) && rows.rows) {
    for (ULONG r = 0; r < rows.rows->cRows && !exists; ++r) {
      const SRow& row = rows.rows->aRow[r];
      if (row.cValues < 2 || row.lpProps[0].ulPropTag != PR_ENTRYID) continue;
      // Two entry IDs with different bytes can name the same object, so MAPI is asked to compare
      // them; a plain byte comparison could miss a match.
      ULONG same = 0;
      if (SUCCEEDED(m_lpoMAPISession->CompareEntryIDs(row.lpProps[0].Value.bin.cb,
                                                      row.lpProps[0].Value.bin.lpb, storeId->cb, storeId->lpb,
                                                      0, &same)) &&
          same) {
        const char* name = row.lpProps[1].ulPropTag == PR_DISPLAY_NAME ? row.lpProps[1].Value.lpszA : "";
        TraceLog(std::string("Store: ") + name + " Exists in Profile.\n");
        exists = 1;
      }
    }
  }
  TraceLogPointer("Release(): 0x%08x  (lpoStoresTable) in COLRoot::StoreExistsInProfile()\n", table.p);
  return exists;
}

// Opens the folder and also makes its store the current one in m_lpsStoreID, which BindFolder and
// GetStoreInfo read afterwards. The store is recorded as soon as it opens, so it changes even if
// the folder itself then fails to open.
HRESULT COLRoot::OpenMAPIFolderHr(const SBinary* entryId, const SBinary* storeId, IMAPIFolder** folder) {
  *folder = nullptr;
  IMsgStore* store = nullptr;
  HRESULT hr = HRGetMessageStore(storeId, &store);
  if (FAILED(hr)) return hr;
  SBinary* copy = nullptr;
  // The caller frees its storeId when done, so the member gets a copy, made before SetStoreId
  // frees the old one. If copying fails, the earlier store ID stays.
  if (CopyBinary(&copy, storeId)) SetStoreId(copy);
  return OpenFolder(store, *entryId, folder);
}

bool COLRoot::OpenMAPIFolder(const SBinary* entryId, const SBinary* storeId, IMAPIFolder** folder) {
  return SUCCEEDED(OpenMAPIFolderHr(entryId, storeId, folder)) && *folder;
}

// Gives the kind of the store in m_lpsStoreID, or 0 when there is no session, no store ID or no
// matching row in the store table. A provider it does not recognise counts as personal folders.
int32_t COLRoot::GetStoreInfo() {
  if (!m_lpoMAPISession || !m_lpsStoreID) return 0;
  Released<IMAPITable> table;
  HRESULT hr = m_lpoMAPISession->GetMsgStoresTable(0, &table.p);
  if (FAILED(hr) || !table.p) {
    TraceLogFormat("Caught HRESULT: 0x%08x  in COLRoot::GetStoreInfo() - couldn't get stores table\n",
                   uint32_t(hr));
    return 0;
  }
  SizedSPropTagArray<3> columns = {3, {PR_DISPLAY_NAME, PR_ENTRYID, PR_MDB_PROVIDER}};
  PropertyEquals thisStore(PR_ENTRYID, *m_lpsStoreID);
  RowsGuard rows;
  if (FAILED(table.p->SetColumns(columns, 0)) || FAILED(table.p->Restrict(thisStore.get(), 0)) ||
      FAILED(table.p->QueryRows(1, 0, &rows.rows)) || !rows.rows || rows.rows->cRows != 1)
    return 0;
  const SPropValue& provider = rows.rows->aRow[0].lpProps[2];
  // A GUID takes 16 bytes, so the tag and the size are checked before the bytes are read as one.
  if (provider.ulPropTag != PR_MDB_PROVIDER || provider.Value.bin.cb != 16) {
    TraceLog("Unknown  guidStore in COLRoot::GetStoreInfo() - assuming storePST\n");
    return kStorePst;
  }
  const GUID guid = GuidFromBytes(provider.Value.bin.lpb);
  const GUID* kinds[] = {&kProviderPersonalFolders, &kProviderPrivateMailbox, &kProviderPublicFolders,
                         &kProviderDelegate};
  // The position in kinds gives the result, so the array order has to agree with the kStore
  // constants: public folders sit at index 2 and return 3, which GetStoreAccessKind then matches
  // against kStorePublic.
  for (int k = 0; k < 4; ++k)
    if (guid == *kinds[k]) return k + 1;
  TraceLog("Unknown  guidStore in COLRoot::GetStoreInfo() - assuming storePST\n");
  return kStorePst;
}

// Has to stay in step with the numbers GetFolderInfo reports: 1 for a public store, 2 for a
// delegate's, 0 otherwise, which includes the case where GetStoreInfo finds no store.
int32_t COLRoot::GetStoreAccessKind() {
  switch (GetStoreInfo()) {
    case kStorePublic:
      return 1;
    case kStoreDelegate:
      return 2;
    default:
      return 0;
  }
}

// Keeps m_lpoMAPITrashFolder matched to the store in m_lpsStoreID, so that member has to be set
// first. After a failure the remembered text stays empty, so the next call for a store tries
// again.
void COLRoot::GetTrashFolder() {
  std::string storeText;
  EntryIDToHex(&storeText, m_lpsStoreID);
  // The deleted-items folder belongs to one store: a folder of another store gets its own.
  if (m_lpoMAPITrashFolder && storeText == m_trashStoreText) return;
  // The old folder and its text are dropped together before the new lookup, so a failure below
  // cannot leave another store's folder in use.
  if (m_lpoMAPITrashFolder) m_lpoMAPITrashFolder->Release();
  m_lpoMAPITrashFolder = nullptr;
  m_trashStoreText.clear();
  IMsgStore* store = nullptr;
  if (FAILED(HRGetMessageStore(m_lpsStoreID, &store))) return;
  SPropValue* trash = nullptr;
  if (SUCCEEDED(HrGetOneProp(store, PR_IPM_WASTEBASKET_ENTRYID, &trash)) && trash &&
      trash->ulPropTag == PR_IPM_WASTEBASKET_ENTRYID &&
      SUCCEEDED(OpenFolder(store, trash->Value.bin, &m_lpoMAPITrashFolder)))
    m_trashStoreText = storeText;
  if (trash) {
    TraceLogPointer("MAPIFreeBuffer: 0x%08x  (lpPropTrash) in COLRoot::GetTrashFolder()\n", trash);
    MAPIFreeBuffer(trash);
  }
}

bool COLRoot::EntryIDFromFolder(IMAPIFolder* folder, SBinary** entryId) {
  *entryId = nullptr;
  // The property buffer is freed before returning, so the ID is copied out of it; on success the
  // caller frees the copy with MAPIFreeBuffer. A null folder simply gives false.
  SPropValue* value = nullptr;
  bool ok = folder && SUCCEEDED(HrGetOneProp(folder, PR_ENTRYID, &value)) && value &&
            value->ulPropTag == PR_ENTRYID && CopyBinary(entryId, &value->Value.bin);
  if (ok)
    TraceLogPointer("MAPIAllocateBuffer: 0x%08x  (*lppsEntryID) in COLRoot::EntryIDFromFolder()\n", *entryId);
  if (value) MAPIFreeBuffer(value);
  return ok;
}

// ---- folders ----

Status COLRoot::BindFolder(const std::string& folderIdText, IMAPIFolder* mapiFolder, COLFolder** out,
                           const char* where) {
  // The trash folder and the access kind both come from m_lpsStoreID, so the folder's store must
  // be current before binding. GetFolderFromID and GetFolderFromPath both set it while opening.
  GetTrashFolder();
  auto* folder = new COLFolder();
  TraceLogPointer((std::string("0x%08x lpoFolder = new COLFolder in ") + where + "\n").c_str(), folder);
  const Status status =
      folder->InitInstance(folderIdText.c_str(), mapiFolder, m_lpoAutoNameSpace, m_lpoMAPITrashFolder,
                           m_lpsStoreID, uint32_t(GetStoreAccessKind()));
  // From InitInstance on, mapiFolder belongs to the COLFolder. Neither caller releases it after
  // this call, whatever the status.
  if (status != 0) {
    folder->UninitInstance();  // never half-bound
    delete folder;
    return status;
  }
  *out = folder;
  return 0;
}

// Turns "<store hex>,<folder hex>" into a bound COLFolder that the caller deletes. Returns -1 for
// missing arguments, text that does not parse or a missing name space, 353 for a failed opening,
// 355 for one to retry, and otherwise the status of BindFolder.
Status COLRoot::GetFolderFromID(const char* folderId, COLFolder** out) {
  TraceLog("Getting folder from ID\n");
  if (!m_lpoMAPISession || !folderId || !out) return -1;
  *out = nullptr;
  SBinary* storeId = nullptr;
  SBinary* entryId = nullptr;
  if (!ParseFolderIDText(&storeId, &entryId, folderId)) return -1;
  IMAPIFolder* mapiFolder = nullptr;
  const HRESULT hr = OpenMAPIFolderHr(entryId, storeId, &mapiFolder);
  // Only the folder half is kept as text, since the store half travels in m_lpsStoreID. It has to
  // be built before entryId is freed.
  std::string entryText;
  EntryIDToHex(&entryText, entryId);
  MAPIFreeBuffer(storeId);
  MAPIFreeBuffer(entryId);
  if (FAILED(hr)) {
    TraceLogFormat("Caught HRESULT: 0x%08x  in COLRoot::GetFolderFromID()\n", uint32_t(hr));
    // A failure of 0x80040605 gives 355 inside ResolveAddresses and 353 elsewhere; other failures
    // give 353 in both places.
    return hr == kResolveRetry && m_resolving ? kOpenFolderRetry : kOpenFolderFailed;
  }
  if (!mapiFolder || !m_lpoAutoNameSpace) {
    // BindFolder is not reached on this way out, so the opened folder has to be released here.
    if (mapiFolder) mapiFolder->Release();
    return -1;
  }
  return BindFolder(entryText, mapiFolder, out, "COLRoot::GetFolderFromID()");
}

// Walks down from the top: the first part names a store by its display name, the rest name folders
// below that store's IPM subtree. "\Personal Folders\Contacts" opens the subtree of Personal
// Folders and then its child Contacts. Success also makes that store current, and the caller
// releases the folder.
IMAPIFolder* COLRoot::MAPIFolderFromPath(const char* path) {
  if (!path || !m_lpoMAPISession) return nullptr;
  if (std::strlen(path) > kMaxFolderPath) return nullptr;  // a longer path names no folder, never a cut one
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = path;; ++p) {
    // Empty parts are dropped, so a leading, trailing or doubled backslash changes nothing:
    // "\Mail\\Old\" gives Mail and Old.
    if (*p == '\\' || !*p) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
      if (!*p) break;
      continue;
    }
    part += *p;
  }
  if (parts.empty()) return nullptr;
  HRESULT hr = S_OK;
  IMAPIFolder* folder = nullptr;
  SBinary* storeId = nullptr;
  {
    Released<IMAPITable> stores;
    hr = m_lpoMAPISession->GetMsgStoresTable(0, &stores.p);
    if (SUCCEEDED(hr)) hr = FindByDisplayName(stores.p, parts[0], &storeId);
    TraceLogPointer("Release(): 0x%08x  (lpoStoresTable) in COLRoot::MAPIFolderFromPath()\n", stores.p);
  }
  IMsgStore* store = nullptr;
  if (SUCCEEDED(hr)) hr = HRGetMessageStore(storeId, &store);
  if (SUCCEEDED(hr)) {
    SPropValue* subtree = nullptr;
    // Paths start at the IPM subtree, the top of the folders a user sees, not at the store's root
    // folder.
    hr = HrGetOneProp(store, PR_IPM_SUBTREE_ENTRYID, &subtree);
    if (SUCCEEDED(hr) && subtree && subtree->ulPropTag == PR_IPM_SUBTREE_ENTRYID)
      hr = OpenFolder(store, subtree->Value.bin, &folder);
    else if (SUCCEEDED(hr))
      hr = MAPI_E_NOT_FOUND;
    if (subtree) MAPIFreeBuffer(subtree);
  }
  // One folder is held at a time: the child is opened through its parent, then the parent is
  // released and the child takes its place. If the name is not found, child is still null, so the
  // clean-up after the loop does not release the parent a second time.
  for (size_t i = 1; i < parts.size() && SUCCEEDED(hr); ++i) {
    Released<IMAPITable> children;
    SBinary* childId = nullptr;
    hr = folder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, &children.p);
    if (SUCCEEDED(hr)) hr = FindByDisplayName(children.p, parts[i], &childId);
    IMAPIFolder* child = nullptr;
    if (SUCCEEDED(hr)) hr = OpenFolder(folder, *childId, &child);
    if (childId) MAPIFreeBuffer(childId);
    TraceLogPointer("Release(): 0x%08x  (lpoParentTable) in COLRoot::MAPIFolderFromPath()\n", children.p);
    folder->Release();
    folder = child;
  }
  if (FAILED(hr)) {
    TraceLogFormat("Caught HRESULT: 0x%08x  in COLRoot::MAPIFolderFromPath()\n", uint32_t(hr));
    MAPIERROR* error = nullptr;
    m_lpoMAPISession->GetLastError(hr, 0, &error);
    LogMAPIError(hr, error);
    if (error) MAPIFreeBuffer(error);
    if (folder) folder->Release();
    folder = nullptr;
    if (storeId) MAPIFreeBuffer(storeId);
    return nullptr;
  }
  // Ownership of storeId passes to the member only now, so a path that fails part-way leaves the
  // earlier store current.
  SetStoreId(storeId);
  return folder;
}

Status COLRoot::GetFolderFromPath(const char* path, COLFolder** out) {
  TraceLog("Getting Folder From Path\n");
  TraceLog("Getting COLFolder object.\n");
  if (!path || !out) return -1;
  *out = nullptr;
  if (!m_lpoAutoFoldersCollection || !m_lpoMAPISession) return -1;
  IMAPIFolder* mapiFolder = MAPIFolderFromPath(path);
  if (!mapiFolder) return -1;
  SBinary* entryId = nullptr;
  Status status = -1;
  // The entry ID is read back from the opened folder, so a folder reached by path is bound with
  // the same ID text as one reached by ID.
  if (EntryIDFromFolder(mapiFolder, &entryId)) {
    std::string text;
    EntryIDToHex(&text, entryId);
    if (m_lpoAutoNameSpace) {
      status = BindFolder(text, mapiFolder, out, "COLRoot::GetFolderFromPath()");
      mapiFolder = nullptr;  // the binding owns it now, bound or released
    }
    TraceLogPointer("MAPIFreeBuffer: 0x%08x  (lpsEntryID) in COLRoot::EntryIDFromFolder\n()", entryId);
    MAPIFreeBuffer(entryId);
  }
  // Still set only if BindFolder was not reached, for want of an entry ID or a name space.
  if (mapiFolder) mapiFolder->Release();
  return status;
}

bool COLRoot::ParseFolderID(const char* text, SBinary** entryId, SBinary** storeId) {
  *entryId = *storeId = nullptr;
  // A leading backslash marks a path; other text is read as the two hex IDs. On success the caller
  // owns both binaries.
  if (!text) return false;
  if (text[0] == '\\') {
    IMAPIFolder* folder = MAPIFolderFromPath(text);
    if (!folder) return false;
    // MAPIFolderFromPath has just made the path's store current, so its ID comes from
    // m_lpsStoreID. It has to be a copy: GetFolderStoreInfo passes it to SetStoreId, which frees
    // the old member first.
    const bool ok = EntryIDFromFolder(folder, entryId) && CopyBinary(storeId, m_lpsStoreID);
    folder->Release();
    if (!ok && *entryId) {
      MAPIFreeBuffer(*entryId);
      *entryId = nullptr;
    }
    return ok;
  }
  return ParseFolderIDText(storeId, entryId, text);
}

// ---- paths ----

bool COLRoot::GetFolderPath(MAPIFolder* folder, std::string* path) {
  // The path grows from the bottom up: a folder Close inside Friends starts as "\Close", becomes
  // "\Friends\Close" and ends as "\Personal Folders\Contacts\Friends\Close".
  if (!folder || !path) return false;
  *path = "\\" + folder->GetName();
  IDispatch* parent = folder->GetParent();
  while (parent) {
    // A folder answers for a member that only folders have; the name space above the top does not.
    std::u16string member = u"DefaultItemType";
    LPOLESTR names = member.data();
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(parent->GetIDsOfNames(IID_NULL, &names, 1, 2048, &id))) {
      // No MAPIFolder has been made around parent at this point, so its reference is released by
      // hand.
      parent->Release();
      break;
    }
    MAPIFolder above(parent);
    *path = "\\" + above.GetName() + *path;
    parent = above.GetParent();
  }
  return true;
}

// ---- IOLRoot ----

int32_t COLRoot::GetDefaultFolder(int32_t folderType, BSTR* path, BSTR* folderId) {
  TraceLog("Getting Default Folder\n");
  if (!path || !folderId || !m_lpoAutoNameSpace) return 0;
  // The automation calls report failure by throwing MFC exceptions by pointer. The two kinds
  // caught here are logged and deleted, and the caller sees 0 with both outputs untouched.
  try {
    IDispatch* dispatch = m_lpoAutoNameSpace->GetDefaultFolder(folderType);
    if (!dispatch) return 0;
    MAPIFolder folder(dispatch);
    // This is the "<store>,<folder>" form that ParseFolderIDText splits, so the ID can go straight
    // back into GetFolderFromID.
    const std::string id = folder.GetStoreID() + "," + folder.GetEntryID();
    std::string text;
    if (!GetFolderPath(&folder, &text)) return 0;
    *path = ByteBstr(text);
    *folderId = ByteBstr(id);
    return 1;
  } catch (COleDispatchException* e) {
    TraceLogFormat("Caught COleDispatchException SCODE = 0x%08lX in COLRoot::GetDefaultFolder()\n",
                   uint32_t(e->m_scError));
    e->Delete();
  } catch (COleException* e) {
    LogCOleException(e, "COLRoot::GetDefaultFolder()");
    e->Delete();
  }
  return 0;
}

int32_t COLRoot::BrowseForFolder(int32_t folderType, int32_t publicFlag, const char* currentId, BSTR* path,
                                 BSTR* folderId) {
  TraceLog("COLRoot::BrowseForFolder()\n");
  TraceLog(std::string("Input: lpszCurrentID: ") + (currentId ? currentId : "") + "\n\n");
  COLStoreBrowser browser(&m_storeCache, currentId ? currentId : "", nullptr, m_lpoMAPISession, publicFlag,
                          folderType);
  // Both public-folder cases are settled before the browser is shown: no store to browse gives
  // kBrowseNoPublicFolders, an offline one kBrowseCancelled, each after its own dialog.
  if (publicFlag == 1) {
    if (!browser.StoresToBrowse()) {
      COLNoPublicFoldersDlg(nullptr, folderType, 0).DoModal();
      return kBrowseNoPublicFolders;
    }
    if (browser.IsPublicStoreOffline()) {
      COLNoPublicFoldersDlg(nullptr, folderType, 1).DoModal();
      return kBrowseCancelled;
    }
  }
  const INT_PTR result = browser.DoModal();
  // A result other than a choice goes back as the dialog returned it, with path and folderId
  // untouched.
  if (result != kBrowseChosen) return int32_t(result);
  TraceLog("Output:\n");
  TraceLog("m_cstrFolderPath: " + browser.m_cstrFolderPath + "\n");
  TraceLog("m_cstrFolderID: " + browser.m_cstrFolderID + "\n");
  if (path) *path = ByteBstr(browser.m_cstrFolderPath);
  if (folderId) *folderId = ByteBstr(browser.m_cstrFolderID);
  return kBrowseChosen;
}

int32_t COLRoot::BrowseForFolderByType(int32_t folderType, int32_t publicFlag, BSTR* path, BSTR* folderId,
                                       int32_t) {
  // Starts without a current folder and reduces the outcome to 1 for a chosen folder and 0 for the
  // rest, so the caller cannot tell a cancelled dialog from a profile without public folders.
  COLStoreBrowser browser(&m_storeCache, "", nullptr, m_lpoMAPISession, publicFlag, folderType);
  if (publicFlag == 1 && !browser.StoresToBrowse()) {
    COLNoPublicFoldersDlg(nullptr, folderType, 0).DoModal();
    return 0;
  }
  if (browser.DoModal() != kBrowseChosen) return 0;
  if (path) *path = ByteBstr(browser.m_cstrFolderPath);
  if (folderId) *folderId = ByteBstr(browser.m_cstrFolderID);
  return 1;
}

bool COLRoot::GetFolderStoreInfo(const char* folderId, int32_t* kind, bool* offline, std::string* path) {
  SBinary* entryId = nullptr;
  SBinary* storeId = nullptr;
  if (!ParseFolderID(folderId, &entryId, &storeId)) return false;
  // The member now owns storeId, so only entryId is freed at the end. GetStoreInfo reads the
  // member, so this has to come first.
  SetStoreId(storeId);
  *kind = GetStoreInfo();
  *offline = false;
  IMsgStore* store = nullptr;
  bool ok = true;
  if (SUCCEEDED(HRGetMessageStore(m_lpsStoreID, &store)) && store) {
    SPropValue* value = nullptr;
    if (SUCCEEDED(HrGetOneProp(store, PR_STORE_OFFLINE, &value)) && value &&
        value->ulPropTag == PR_STORE_OFFLINE)
      *offline = value->Value.b != 0;
    if (value) MAPIFreeBuffer(value);
  } else if (*kind == kStoreDelegate) {
    *offline = true;  // a delegate store that cannot be opened counts as offline
  } else {
    ok = false;
  }
  if (ok && m_lpoAutoNameSpace) {
    std::string entryText, storeText;
    EntryIDToHex(&entryText, entryId);
    EntryIDToHex(&storeText, m_lpsStoreID);
    try {
      VARIANT storeArg;
      VariantInit(&storeArg);
      storeArg.vt = VT_BSTR;
      storeArg.bstrVal = SysAllocStringFromCStr(storeText.c_str());
      IDispatch* dispatch = nullptr;
      try {
        dispatch = m_lpoAutoNameSpace->GetFolderFromID(entryText.c_str(), storeArg);
      } catch (...) {
        // The store text is an allocated BSTR, so the VARIANT is cleared on both ways out: here
        // before the exception travels on, and below after a normal return.
        VariantClear(&storeArg);
        throw;
      }
      VariantClear(&storeArg);
      if (dispatch) {
        MAPIFolder folder(dispatch);
        GetFolderPath(&folder, path);
      }
    } catch (CException* e) {
      // A failed automation call does not change ok: the store's kind and offline state are still
      // reported.
      e->Delete();
    }
  }
  MAPIFreeBuffer(entryId);
  return ok;
}

int COLRoot::GetFolderPermissions(const char* folderId, bool offline, uint32_t* rights) {
  SBinary* entryId = nullptr;
  SBinary* storeId = nullptr;
  if (!ParseFolderID(folderId, &entryId, &storeId)) return 0;
  IMAPIFolder* folder = nullptr;
  const HRESULT hr = OpenMAPIFolderHr(entryId, storeId, &folder);
  MAPIFreeBuffer(entryId);
  MAPIFreeBuffer(storeId);
  if (FAILED(hr) || !folder) return 0;
  // PR_OFFLINE_FLAGS stands last, so a count of 1 leaves it out of the request for a store that is
  // online.
  SizedSPropTagArray<2> tags = {offline ? 2u : 1u, {PR_RIGHTS, PR_OFFLINE_FLAGS}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  int result = 0;
  if (SUCCEEDED(folder->GetProps(tags, 0, &count, &values)) && values) {
    // GetProps can succeed while a single property fails, so the tags are checked first. With bit
    // 0 of the flags clear the offline rights are reported: flags of 2 give kOfflineRights, flags
    // of 3 go on to PR_RIGHTS.
    if (offline && count > 1 && values[1].ulPropTag == PR_OFFLINE_FLAGS && !(values[1].Value.l & 1)) {
      *rights = kOfflineRights;
      result = 1;
    } else if (count > 0 && values[0].ulPropTag == PR_RIGHTS) {
      *rights = uint32_t(values[0].Value.l);
      result = 1;
    }
  }
  if (values) MAPIFreeBuffer(values);
  folder->Release();
  TraceLogFormat("Folder Permissions lPerms = 0x%08x\n", *rights);
  return result;
}

int32_t COLRoot::GetFolderInfo(const char* folderId, const char* folderPath, uint32_t* rights,
                               int32_t* accessKind, BSTR* path) {
  if (!folderId || !folderPath) return 0;
  TraceLog("\n\nBegin COLRoot::GetFolderInfo()");
  TraceLog(std::string("Input: lpszFolderID: ") + folderId);
  // Results are collected in locals because each output pointer may be null. Outputs that are
  // given are cleared first, so a failure does not leave the caller's old values in them.
  uint32_t ownRights = 0;
  int32_t ownAccess = 0;
  if (rights) *rights = 0;
  if (accessKind) *accessKind = 0;
  if (path) *path = nullptr;
  int32_t kind = 0;
  bool offline = false;
  std::string text;
  int32_t result = 0;
  if (GetFolderStoreInfo(folderId, &kind, &offline, &text)) {
    if (path) *path = ByteBstr(text);
    switch (kind) {
      case kStorePst:
        ownRights = kAllRights;
        result = 1;
        break;
      case kStoreMailbox:
        result = GetFolderPermissions(folderId, offline, &ownRights);
        break;
      case kStorePublic:
        ownAccess = 1;
        // The prefix has 11 characters with both backslashes. It is tested on the caller's
        // folderPath, not on the path just read: "\Favorites\Contacts" matches, "\Favorites" does
        // not.
        if (offline && std::strncmp(folderPath, "\\Favorites\\", 11) == 0) {
          ownRights = kOfflineRights;
          result = 1;
        } else {
          result = GetFolderPermissions(folderId, offline, &ownRights);
        }
        break;
      case kStoreDelegate:
        ownAccess = 2;
        if (offline) {
          ownRights = kOfflineRights;
          result = 1;
        } else {
          result = GetFolderPermissions(folderId, offline, &ownRights);
        }
        break;
      // Kind 0, a store with no row in the table, leaves result at 0 and so ends in the
      // environment dump below.
      default:
        break;
    }
  }
  if (rights) *rights = ownRights;
  if (accessKind) *accessKind = ownAccess;
  if (!result) {
    COLEnvCheck check(m_lpoMAPISession);
    CheckOutlookEnvironment(&check, 0, m_lpoMAPISession, 0);
    TraceLog(check.GetDumpText());
  }
  TraceLog("End COLRoot::GetFolderInfo()\n\n");
  return result;
}

// Fills the user's ID and name from the first private mailbox store of the profile. The store is
// opened through HRGetMessageStore and so stays in the cache.
int COLRoot::StoreUserInfo() {
  if (!m_lpoMAPISession) {
    TraceLog("m_lpoMAPISession not set in COLRoot::StoreUserInfo()");
    return 0;
  }
  Released<IMAPITable> table;
  if (FAILED(m_lpoMAPISession->GetMsgStoresTable(0, &table.p)) || !table.p) return 0;
  SBinary* provider = nullptr;
  if (!BinaryFromGUID(kProviderPrivateMailbox, &provider)) return 0;
  SizedSPropTagArray<3> columns = {3, {PR_ENTRYID, PR_DISPLAY_NAME, PR_PROVIDER_DISPLAY}};
  PropertyEquals mailbox(PR_MDB_PROVIDER, *provider);
  RowsGuard rows;
  int result = 0;
  if (SUCCEEDED(table.p->SetColumns(columns, 0)) && SUCCEEDED(table.p->Restrict(mailbox.get(), 0)) &&
      SUCCEEDED(table.p->QueryRows(1, 0, &rows.rows)) && rows.rows && rows.rows->cRows == 1 &&
      rows.rows->aRow[0].lpProps[0].ulPropTag == PR_ENTRYID) {
    IMsgStore* store = nullptr;
    if (SUCCEEDED(HRGetMessageStore(&rows.rows->aRow[0].lpProps[0].Value.bin, &store)) && store) {
      SizedSPropTagArray<2> userTags = {2, {PR_USER_ENTRYID, PR_USER_NAME}};
      ULONG count = 0;
      SPropValue* values = nullptr;
      // A missing property still takes its slot, so the count is 2 either way; the tag of each
      // slot tells whether its value may be read.
      if (SUCCEEDED(store->GetProps(userTags, 0, &count, &values)) && values && count == 2) {
        if (values[0].ulPropTag == PR_USER_ENTRYID) EntryIDToHex(&m_cstrUserID, &values[0].Value.bin);
        if (values[1].ulPropTag == PR_USER_NAME && values[1].Value.lpszA)
          m_cstrUserName = values[1].Value.lpszA;
        result = !m_cstrUserID.empty() && !m_cstrUserName.empty();
      }
      if (values) MAPIFreeBuffer(values);
    }
  }
  MAPIFreeBuffer(provider);
  TraceLogString("m_cstrUserID = %s\n", m_cstrUserID.c_str());
  TraceLogString("m_cstrUserName = %s\n", m_cstrUserName.c_str());
  return result;
}

int32_t COLRoot::GetUser(BSTR* userName, BSTR* userId) {
  if (!userName || !userId) {
    TraceLog("Bad params in COLRoot::GetUser()");
    return 0;
  }
  TraceLog("\n\nBegin COLRoot::GetUser()");
  // The profile is searched only while both strings are empty. A mailbox added after a failed call
  // is therefore found by the next one.
  if (m_cstrUserID.empty() && m_cstrUserName.empty()) StoreUserInfo();
  int32_t result = 0;
  if (!m_cstrUserID.empty() && !m_cstrUserName.empty()) {
    *userName = ByteBstr(m_cstrUserName);
    *userId = ByteBstr(m_cstrUserID);
    result = 1;
  } else {
    *userName = *userId = nullptr;
  }
  TraceLog("End COLRoot::GetUser()\n\n");
  return result;
}

// Works through data stores 0 and 1 of the control. The result is that of the last folder
// resolved, or E_FAIL if none was; a control of another store code or conduit type returns 0 at
// once.
HRESULT COLRoot::ResolveAddresses(CPsCtrl* control, int32_t resolveAll) {
  if (!control || control->m_storeCode != kStoreOutlook || control->m_conduitType != 2) return 0;
  // Has to be set before the first GetFolderFromID, which answers 355 for a retry only while it is
  // set. Both ways out below clear it.
  m_resolving = 1;
  CResolveEmailFile list;
  bool listCounts = false;
  if (!resolveAll) {
    const std::string file = control->GetEmailResolveFilePath();
    if (!file.empty()) {
      list.RemoveAll();
      list.ReadFromFile(file, kFileNotFound);
      listCounts = list.GetCount() > 0;
    }
  }
  HRESULT result = E_FAIL;
  for (int32_t i = 0; i < 2; ++i) {
    const CPsDataStore* store = control->GetDataStore(i);
    if (!store || !control->IsDataStoreEnabled(i) || store->m_name.empty() || store->m_ref.empty()) continue;
    COLFolder* folder = nullptr;
    const Status status = GetFolderFromID(store->m_ref.c_str(), &folder);
    if (status != 0) {
      // The cast keeps the low 16 bits for the log, so a status of -1 shows as 0x0000ffff. The
      // returned status is not converted: 353 and 355 go out as they are, not as HRESULT failure
      // codes.
      TraceLogFormat("GetFolderFromID failed in COLRoot::ResolveAddresses!: 0x%08x \n",
                     uint32_t(uint16_t(status)));
      m_resolving = 0;  // later folder openings report 353 again
      return status;
    }
    if (resolveAll) {
      result = folder->ResolveAddresses();
      if (FAILED(result))
        TraceLogFormat("COLFolder::ResolveAddresses() failed in COLRoot::ResolveAddresses!: 0x%08x \n",
                       uint32_t(result));
    } else if (listCounts) {
      // The index goes along so that only the list entries of this data store are taken.
      result = folder->ResolveAddressList(&list, uint32_t(i));
      if (FAILED(result))
        TraceLogFormat("COLFolder::ResolveAddressList() failed in COLRoot::ResolveAddresses!: 0x%08x \n",
                       uint32_t(result));
    }
    folder->UninitInstance();
    delete folder;
  }
  m_resolving = 0;
  return result;
}

int32_t COLRoot::BuildFolderTree(CTreeCtrl* tree) {
  COLTree builder;
  if (!builder.Init(m_lpoMAPISession)) return 0;
  return builder.BuildTreeCtrl(tree);
}

int32_t COLRoot::DestroyTreeControl(CTreeCtrl* tree) {
  TraceLog("Destroying Tree Control\n");
  COLTree builder;
  // Taking the tree down needs no session, so Init gets null and its result is not looked at.
  builder.Init(nullptr);
  return builder.DestroyTreeCtrl(tree);
}

}  // namespace qm
