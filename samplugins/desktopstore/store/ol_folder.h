// COLFolder: one synchronised folder of the mail client, held both as a MAPI folder (properties,
// deletion, message status) and as an automation folder with its Items (making and opening
// items). It makes the item objects of its type, deletes items, and runs the two address-resolving
// passes over a contacts folder. The root creates and binds it; the caller of the root destroys it.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/status.h"
#include "platform/classlib/object.h"
#include "platform/mailclient/mapi.h"
#include "samplugins/desktopstore/items/ol_fields.h"
#include "samplugins/desktopstore/store/disp_mgr.h"

namespace qm {

class CMAPIPropList;
class COLItem;
class CResolveEmailFile;

// DeleteApptItem: the store has no item of that entry id (it was deleted before).
constexpr Status kFolderItemGone = 1;

class COLFolder : public CObject {
 public:
  COLFolder();
  ~COLFolder() override;

  Status InitInstance(const char* entryIdText, IMAPIFolder* folder, NameSpace* nameSpace, IMAPIFolder* trash,
                      const SBinary* storeId, uint32_t mode);
  Status UninitInstance();
  Status GetAutoItems(const char* entryIdText);
  Status MakeContactProps();
  Status MakeNewItem(uint32_t type, COLItem** item, int32_t busyStatus);
  Status GetItem(const SBinary* entryId, COLItem** item);
  Status GetTypedItem(int readWrite, const SBinary* entryId, COLItem** item);
  Status DeleteItem(const SBinary* entryId);
  // 0 deleted; kFolderItemGone when the store has no such item; -1 when the item stays.
  Status DeleteApptItem(const SBinary* entryId);
  // The last GetItem/GetTypedItem failed because the store has no item of that entry id.
  bool LastItemGone() const { return m_lastOpenError == MAPI_E_NOT_FOUND; }
  IMAPIFolder* GetMAPIFolder() const { return m_mapiFolder; }
  int GetFolderID(std::string* out) const;
  HRESULT ResolveAddresses();
  // Check Names on each listed contact of this folder's key; S_OK, or the last Check Names that
  // failed (a contact that cannot be opened is only traced).
  HRESULT ResolveAddressList(CResolveEmailFile* list, uint32_t folderKey);

  uint32_t ItemType() const { return m_itemType; }
  int32_t ItemCount() const { return m_itemCount; }
  uint32_t Mode() const { return m_mode; }

 private:
  int32_t LoadItemType();
  // The item lies in the deleted-items folder already: an earlier delete moved it there.
  bool InTrash(const SBinary* entryId) const;
  Status MakeNewAutoItem(int32_t kind, IDispatch** dispatch);
  Status MakeNewNoteItem(COLItem** item);
  Status MakeNewContactItem(COLItem** item);
  Status MakeNewTaskItem(COLItem** item);
  Status MakeNewApptItem(COLItem** item, int32_t busyStatus);
  template <class Wrapper, class Item>
  Status MakeNew(int32_t kind, const char* maker, const char* wrapperName, COLItem** item,
                 void (*steps)(Wrapper&, int32_t), int32_t busyStatus);
  template <class Wrapper, class Item>
  Status MakeObject(IDispatch* dispatch, const SBinary* entryId, const char* maker, const char* wrapperName,
                    COLItem** item);

  IMAPIFolder* m_mapiFolder = nullptr;
  IMAPIFolder* m_trashFolder = nullptr;
  std::string m_folderId;
  NameSpace* m_nameSpace = nullptr;
  MAPIFolder* m_lpoAutoFolder = nullptr;
  Items* m_lpoAutoItems = nullptr;
  VARIANT m_storeId;
  uint32_t m_itemType = 0;
  uint32_t m_mode = 0;
  int32_t m_itemCount = 0;
  CMAPIPropList* m_lpoMAPIPropList = nullptr;
  SCODE m_lastOpenError = S_OK;  // of the last read/write open by entry id
};

}  // namespace qm
