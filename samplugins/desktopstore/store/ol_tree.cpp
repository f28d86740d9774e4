// The whole folder tree. A store or folder whose step fails ends that branch only; a child that
// cannot be opened still gets its node (without an ID text or children).
#include "samplugins/desktopstore/store/ol_tree.h"

#include <cstring>
#include <string>

#include "samplugins/desktopstore/store/mapi_guards.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/store_browser.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {

namespace {

// BuildTreeCtrl sets these two flags for each store, and BuildRootLevel turns them into the root
// node's state.
constexpr uint32_t kNoDefaultFlag = 1;  // the store cannot be a default store: no folders below it
constexpr uint32_t kDefaultFlag = 4;
// Bit of a store row's PR_RESOURCE_FLAGS that BuildTreeCtrl turns into kNoDefaultFlag.
constexpr ULONG kResourceNoDefault = 0x40;

// Positions of the columns in the tag arrays passed to QueryAll, so the order here and there must
// stay the same. BuildChild asks for the first four only; kColDefault and kColResourceFlags must
// not be used on its rows.
enum StoreColumn { kColEntryId, kColName, kColSubfolders, kColClass, kColDefault, kColResourceFlags };

struct HrFailure {
  HRESULT hr;
};
// Warnings such as MAPI_W_ERRORS_RETURNED are success codes and pass through, so callers still
// have to compare the tag of each value before using it.
void Check(HRESULT hr) {
  if (FAILED(hr)) throw HrFailure{hr};
}

// The result becomes a node's item data and must be freed with delete[], as DestroyChildren does.
char* NewText(const std::string& text) {
  char* out = new char[text.size() + 1];
  memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

// Throws HrFailure on a failing step and never returns a failure, so it must be called inside a
// try block.
HRESULT QueryAll(IMAPITable* table, LPSPropTagArray columns, SRowSet** rows) {
  Check(table->SetColumns(columns, 0));
  ULONG count = 0;
  Check(table->GetRowCount(0, &count));
  Check(table->SeekRow(BOOKMARK_BEGINNING, 0, nullptr));
  // Callers loop over the cRows of the result, not over this count, because QueryRows may return
  // fewer rows than asked for.
  Check(table->QueryRows(LONG(count), 0, rows));
  return S_OK;
}

}  // namespace

// Keeps the session pointer without adding a reference, so the caller must keep the session alive
// while the tree is built.
bool COLTree::Init(IMAPISession* session) {
  m_session = session;
  m_tree = nullptr;
  m_depth = 0;
  return session != nullptr;
}

// Reads the ID from the opened folder itself and not from a table row, since MAPI tables may hand
// out short-term entry IDs. On success the caller frees *entryId with MAPIFreeBuffer.
bool COLTree::LongTermIDFromFolder(IMAPIFolder* folder, SBinary** entryId) {
  *entryId = nullptr;
  MapiBuffer<SPropValue> value;
  if (FAILED(HrGetOneProp(folder, PR_ENTRYID, &value.p)) || !value.p || value.p->ulPropTag != PR_ENTRYID)
    return false;
  if (!CopyBinary(entryId, &value.p->Value.bin)) return false;
  TraceLogPointer("MAPIAllocateBuffer: 0x%08x  (*lppsEntryID) in COLTree::LongTermIDFromFolder()\n",
                  *entryId);
  return true;
}

// Returns 1 on each path, so the result does not tell whether the tree was filled. A failure
// before the loop leaves the control without new nodes.
int COLTree::BuildTreeCtrl(CTreeCtrl* tree) {
  TraceLog("Building Tree Control\n");
  m_tree = tree;
  if (!m_session || !tree) return 1;
  Released<IMAPITable> table;
  RowsGuard rows;
  try {
    Check(m_session->GetMsgStoresTable(0, &table.p));
    SizedSPropTagArray<6> columns = {6,
                                     {PR_ENTRYID, PR_DISPLAY_NAME, PR_SUBFOLDERS, PR_CONTAINER_CLASS,
                                      PR_DEFAULT_STORE, PR_RESOURCE_FLAGS}};
    QueryAll(table.p, columns, &rows.rows);
  } catch (const HrFailure& failure) {
    TraceLogFormat("Caught HRESULT: 0x%08x  in COLTree::BuildTreeCtrl()\n", uint32_t(failure.hr));
    return 1;
  }
  for (ULONG r = 0; rows.rows && r < rows.rows->cRows; ++r) {
    const SPropValue* row = rows.rows->aRow[r].lpProps;
    // MAPI marks a column it could not deliver with another tag, and then the union holds no entry
    // ID to read.
    if (row[kColEntryId].ulPropTag != PR_ENTRYID) continue;
    const SBinary& storeId = row[kColEntryId].Value.bin;
    Released<IMsgStore> store;
    Released<IMAPIFolder> top;
    // The try block sits inside the loop so that a store that fails is logged and the next one
    // still gets its turn.
    try {
      // With MAPI_DEFERRED_ERRORS an open may report success and show its error only at a later
      // call, such as the GetProps below.
      Check(m_session->OpenMsgStore(0, storeId.cb, storeId.lpb, nullptr,
                                    MDB_NO_DIALOG | MDB_WRITE | MAPI_DEFERRED_ERRORS, &store.p));
      SizedSPropTagArray<2> tags = {2, {PR_IPM_SUBTREE_ENTRYID, PR_ENTRYID}};
      ULONG count = 0;
      MapiBuffer<SPropValue> values;
      Check(store.p->GetProps(tags, 0, &count, &values.p));
      // Throws into the catch below, so a store without the ID of its mail folder subtree gets no
      // root node.
      if (!values.p || values.p[0].ulPropTag != PR_IPM_SUBTREE_ENTRYID) Check(MAPI_E_NOT_FOUND);
      Check(OpenFolder(store.p, values.p[0].Value.bin, &top.p));
      uint32_t flags = 0;
      if (row[kColResourceFlags].ulPropTag == PR_RESOURCE_FLAGS &&
          (row[kColResourceFlags].Value.l & kResourceNoDefault))
        flags |= kNoDefaultFlag;
      if (row[kColDefault].ulPropTag == PR_DEFAULT_STORE && row[kColDefault].Value.b) flags |= kDefaultFlag;
      // storeId points into rows, which stays alive for the whole loop, so the recursion below can
      // use it without a copy.
      BuildRootLevel(row, store.p, top.p, &storeId, flags);
    } catch (const HrFailure& failure) {
      TraceLogFormat("Caught HRESULT: 0x%08x  in COLTree::BuildTreeCtrl()\n", uint32_t(failure.hr));
    }
    if (store.p)
      TraceLogPointer("Release(): 0x%08x  (lpoMessageStore) in COLTree::BuildTreeCtrl()\n", store.p);
    if (top.p) TraceLogPointer("Release(): 0x%08x  (lpoRootFolder) in COLTree::BuildTreeCtrl()\n", top.p);
  }
  TraceLogPointer("Release(): 0x%08x  (lpoStoresTable) in COLTree::BuildTreeCtrl()\n", table.p);
  return 1;
}

void COLTree::BuildRootLevel(const SPropValue* row, IMsgStore*, IMAPIFolder* top, const SBinary* storeId,
                             uint32_t flags) {
  TraceLog("Building Root Level\n");
  std::string idText;
  EntryIDToHex(&idText, storeId);
  // The same value serves as state and as mask, so only the bits set here are applied. Flags 4
  // give expanded, selected and focused (0x20 + 0x2 + 0x1 = 0x23); flags 1 give 0, a closed root
  // without children.
  UINT stateMask = 0;
  if (!(flags & kNoDefaultFlag)) stateMask |= TVIS_EXPANDED;
  if (flags & kDefaultFlag) stateMask |= TVIS_SELECTED | 0x0001 /* focused */;
  char* text = NewText(idText);
  const char* name = row[kColName].ulPropTag == PR_DISPLAY_NAME ? row[kColName].Value.lpszA : "";
  HTREEITEM node =
      m_tree->InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_STATE, name, 16, 17,
                         stateMask, stateMask, reinterpret_cast<LPARAM>(text), TVI_ROOT, TVI_SORT);
  // Without a node nobody else holds the text, so it is freed here.
  if (!node) {
    delete[] text;
    return;
  }
  // A store that can hold the default folders has every folder listed below it.
  if (!(flags & kNoDefaultFlag)) BuildChild(node, top, storeId);
}

// Works depth first: each level lists its folder's subfolders, adds a node for each and calls
// itself for those it could open. The try block at each level keeps a failure from reaching the
// parent's loop.
void COLTree::BuildChild(HTREEITEM parent, IMAPIFolder* folder, const SBinary* storeId) {
  TraceLog("Building Child\n");
  ++m_depth;
  Released<IMAPITable> table;
  RowsGuard rows;
  try {
    Check(folder->GetHierarchyTable(MAPI_DEFERRED_ERRORS, &table.p));
    SizedSPropTagArray<4> columns = {4, {PR_ENTRYID, PR_DISPLAY_NAME, PR_SUBFOLDERS, PR_CONTAINER_CLASS}};
    QueryAll(table.p, columns, &rows.rows);
    for (ULONG r = 0; rows.rows && r < rows.rows->cRows; ++r) {
      const SPropValue* row = rows.rows->aRow[r].lpProps;
      Released<IMAPIFolder> child;
      SBinary* childId = nullptr;
      char* text = nullptr;
      if (row[kColEntryId].ulPropTag == PR_ENTRYID) {
        // The result is not checked; a failed open shows as a null child.p, which the tests below
        // handle.
        OpenFolder(folder, row[kColEntryId].Value.bin, &child.p, 0);  // read-only
      }
      if (child.p && LongTermIDFromFolder(child.p, &childId)) {
        std::string idText;
        MakeFolderIDText(&idText, storeId, childId);
        text = NewText(idText);
      }
      int32_t folderType = 0;
      // The image after the folder's own one is its selected form, as with 16 and 17 at the root.
      const int image = FolderClassImage(&row[kColClass], &folderType, true);
      const char* name = row[kColName].ulPropTag == PR_DISPLAY_NAME ? row[kColName].Value.lpszA : "";
      HTREEITEM node =
          m_tree->InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM, name, image, image + 1,
                             0, 0, reinterpret_cast<LPARAM>(text), parent, TVI_SORT);
      // text is null for a child without an ID, which delete[] accepts.
      if (!node) delete[] text;
      if (child.p) {
        if (node) BuildChild(node, child.p, storeId);
        TraceLogPointer("Release(): 0x%08x  (lpoChildFolder) in COLTree::BuildChild()\n", child.p);
      }
      // The nested BuildChild catches its own HrFailure, so control comes back here and the ID is
      // freed even when the branch below failed.
      if (childId) {
        TraceLogPointer("MAPIFreeBuffer(): 0x%08x lpsChildID in CCOLTree::BuildChild()\n", childId);
        MAPIFreeBuffer(childId);
      }
    }
  } catch (const HrFailure& failure) {
    TraceLogFormat("Caught HRESULT: 0x%08x  in COLTree::BuildChild()\n", uint32_t(failure.hr));
  }
  if (table.p) TraceLogPointer("Release(): 0x%08x  (lpoParentTable) in COLTree::BuildLevel()\n", table.p);
  --m_depth;
}

int COLTree::DestroyTreeCtrl(CTreeCtrl* tree) {
  TraceLog("Destroying Tree Control\n");
  m_tree = tree;
  if (tree) {
    DestroyChildren(tree->GetRootItem());
  }
  return 1;
}

// Removes the children of an item before the item itself, so each text is freed while its node
// still exists. The item data must be null or come from NewText.
void COLTree::DestroyChildren(HTREEITEM first) {
  ++m_depth;
  HTREEITEM item = first;
  while (item) {
    TraceLog("Destroying Tree Children\n");
    DestroyChildren(m_tree->GetChildItem(item));
    // Fetched before DeleteItem, after which the item's handle can no longer lead to its sibling.
    HTREEITEM next = m_tree->GetNextSiblingItem(item);
    TraceLog("Destroying Tree Item\n");
    delete[] reinterpret_cast<char*>(m_tree->GetItemData(item));
    m_tree->DeleteItem(item);
    item = next;
  }
  --m_depth;
}

}  // namespace qm
