// Folder binding, the item makers and openers, deletion and the resolving passes. Automation
// failures arrive as class-library exceptions and are caught where they arise, logged with their
// SCODE and turned into statuses; every owned pointer is cleared after its release, so a second
// UninitInstance does nothing.
#include "samplugins/desktopstore/store/ol_folder.h"

#include <cstring>
#include <memory>

#include "foundation/resolve_email.h"
#include "samplugins/desktopstore/items/ol_appointments.h"
#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/items/ol_notes.h"
#include "samplugins/desktopstore/items/ol_tasks.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {

namespace {

// The Windows access-denied code. It gets a status of its own, so that a caller can tell missing
// permissions from the general failure -1.
constexpr SCODE kAccessDenied = SCODE(0x80070005);
constexpr Status kFolderNoPermissions = 354;

void LogScode(const char* format, SCODE sc) { TraceLogFormat(format, uint32_t(sc)); }

// Only logs: the exception stays with the catch block, which must still call Delete on it.
void LogOleException(COleException* e, const char* operation) {
  TraceLog(std::string("Caught COleException in \n") + operation);
  TraceLogFormat("\n m_sc = 0x%08lX\n", uint32_t(e->m_sc));
  char message[257] = "";
  if (e->GetErrorMessage(message, sizeof message)) TraceLog(message);
}

// One of the step functions that MakeNew runs on a fresh item. Save has to come last, since it
// stores the settings made before it and gives the item the entry id that MakeNew reads next.
void AddBusyAndReminder(_DAppointmentItem& item, int32_t busyStatus) {
  item.SetReminderSet(FALSE);
  item.SetBusyStatus(busyStatus);
  item.Save();
}
// The unused number keeps the signature that MakeNew expects of its step functions; only
// appointments have a busy status.
void AddTaskSteps(_DTaskItem& item, int32_t) {
  item.SetReminderSet(FALSE);
  item.Save();
}
void SaveNote(_DNoteItem& item, int32_t) { item.Save(); }
void SaveContact(_DContactItem& item, int32_t) { item.Save(); }

}  // namespace

// A VARIANT has no constructor. Without this, the VariantClear in InitInstance would act on random
// contents.
COLFolder::COLFolder() { VariantInit(&m_storeId); }

COLFolder::~COLFolder() { UninitInstance(); }

// Binds the automation side first, then reads the MAPI entry id for the folder text, even when the
// first part failed. The object takes over the reference to the folder and releases it in
// UninitInstance; the name space and the trash folder are only borrowed. Call UninitInstance
// before binding again, because the pointers are overwritten here without a release.
Status COLFolder::InitInstance(const char* entryIdText, IMAPIFolder* folder, NameSpace* nameSpace,
                               IMAPIFolder* trash, const SBinary* storeId, uint32_t mode) {
  TraceLog("COLFolder::InitInstance()\n");
  Status status = 313;
  m_mapiFolder = folder;
  m_trashFolder = trash;
  m_nameSpace = nameSpace;
  m_mode = mode;
  m_lpoAutoFolder = nullptr;
  m_lpoAutoItems = nullptr;
  m_itemType = 0;
  m_itemCount = 0;
  m_lpoMAPIPropList = nullptr;
  // The store id is therefore empty while GetAutoItems opens the folder. It is learned from the
  // opened folder further down and serves the later opens by entry id.
  VariantClear(&m_storeId);
  try {
    status = GetAutoItems(entryIdText);
    if (status == 0) status = MakeContactProps();
    // Taken once at binding; ItemCount does not follow items that are added or deleted afterwards.
    if (m_lpoAutoItems) m_itemCount = m_lpoAutoItems->GetCount();
    if (m_lpoAutoFolder) {
      const std::string store = m_lpoAutoFolder->GetStoreID();
      m_storeId.vt = VT_BSTR;
      // The variant owns this string, and VariantClear frees it.
      m_storeId.bstrVal = SysAllocStringFromCStr(store.c_str());
    }
  } catch (COleDispatchException* e) {
    LogScode("Caught COleDispatchException SCODE = 0x%08lX in COLFolder::InitInstance()\n", e->m_scError);
    status = e->m_scError == kAccessDenied ? kFolderNoPermissions : Status(-1);
    e->Delete();
  } catch (COleException* e) {
    LogOleException(e, "COLFolder::InitInstance()");
    e->Delete();
  }
  if (m_mapiFolder) {
    SizedSPropTagArray<1> tags = {1, {PR_ENTRYID}};
    ULONG count = 0;
    SPropValue* values = nullptr;
    // GetProps can succeed and still return an error entry in place of the property. Only the
    // exact tag shows that the binary member of the value is valid.
    if (SUCCEEDED(m_mapiFolder->GetProps(tags, 0, &count, &values)) && values && count == 1 &&
        values[0].ulPropTag == PR_ENTRYID)
      MakeFolderIDText(&m_folderId, storeId, &values[0].Value.bin);
    if (values) MAPIFreeBuffer(values);
  }
  return status;
}

// Opens the folder by its entry id and then its Items collection. Success means that the
// collection is held. A folder that opened without one stays in m_lpoAutoFolder for
// UninitInstance, although the result is -1.
Status COLFolder::GetAutoItems(const char* entryIdText) {
  TraceLog(std::string("cstrEntryID = ") + (entryIdText ? entryIdText : "") + "\n");
  if (!m_nameSpace) return -1;
  try {
    IDispatch* dispatch = m_nameSpace->GetFolderFromID(entryIdText ? entryIdText : "", m_storeId);
    TraceLogPointer("0x%08x lpdispFolder = \n", dispatch);
    if (dispatch) {
      m_lpoAutoFolder = new MAPIFolder(dispatch);
      TraceLogPointer("0x%08x m_lpoAutoFolder = new MAPIFolder in COLFolder::GetAutoItems()\n",
                      m_lpoAutoFolder);
    }
    if (m_lpoAutoFolder) {
      IDispatch* items = m_lpoAutoFolder->GetItems();
      if (items) {
        m_lpoAutoItems = new Items(items);
        TraceLogPointer("0x%08x m_lpoAutoItems = new Items in COLFolder::GetAutoItems()\n", m_lpoAutoItems);
      }
    }
  } catch (COleDispatchException* e) {
    LogScode(
        "Caught COleDispatchException SCODE = 0x%08lX in COLFolder::GetAutoItems(): Could not get Items "
        "object\n",
        e->m_scError);
    // Read before Delete, which frees the exception object.
    const Status status = e->m_scError == kAccessDenied ? kFolderNoPermissions : Status(-1);
    e->Delete();
    return status;
  } catch (COleException* e) {
    LogOleException(e, "COLFolder::GetAutoItems()");
    e->Delete();
  }
  return m_lpoAutoItems ? 0 : -1;
}

// Translates the mail client's default item type into the module's own type. Mail (0) and journal
// (4) folders, among others, are refused with -1, and m_itemType then keeps the 0 set by
// InitInstance.
int32_t COLFolder::LoadItemType() {
  int32_t kind = -1;
  if (m_lpoAutoFolder) {
    try {
      kind = m_lpoAutoFolder->GetDefaultItemType();
    } catch (COleDispatchException* e) {
      e->Delete();
      return -1;
    }
  }
  switch (kind) {
    case 1:
      m_itemType = kItemAppointment;
      break;
    case 2:
      m_itemType = kItemContact;
      break;
    case 3:
      m_itemType = kItemTask;
      break;
    case 5:
      m_itemType = kItemNote;
      break;
    default:
      return -1;
  }
  return int32_t(m_itemType);
}

// Serves all four item types, not just contacts. The type has to be loaded first because the
// property list is initialised with it.
Status COLFolder::MakeContactProps() {
  if (LoadItemType() < 0) return -1;
  m_lpoMAPIPropList = new CMAPIPropList;
  TraceLogPointer("0x%08x m_lpoMAPIPropList = new CMAPIPropList in COLFolder::MakeContactProps()\n",
                  m_lpoMAPIPropList);
  if (!m_lpoMAPIPropList->InitInstance(m_mapiFolder, m_itemType)) {
    m_lpoMAPIPropList->UninitInstance();
    delete m_lpoMAPIPropList;
    // Cleared so that UninitInstance does not tear the list down a second time.
    m_lpoMAPIPropList = nullptr;
    return -1;
  }
  return 0;
}

// An unknown type gives -1. A known type that is not this folder's gives 0 and leaves *item
// untouched, for example a task asked of a contacts folder. Callers should set the pointer to null
// beforehand and test it as well as the status.
Status COLFolder::MakeNewItem(uint32_t type, COLItem** item, int32_t busyStatus) {
  if (type != kItemAppointment && type != kItemContact && type != kItemTask && type != kItemNote) return -1;
  if (type != m_itemType) return 0;
  switch (type) {
    case kItemNote:
      return MakeNewNoteItem(item);
    case kItemContact:
      return MakeNewContactItem(item);
    case kItemTask:
      return MakeNewTaskItem(item);
    default:
      // Only appointments get here, since the check at the top let just four types through.
      return MakeNewApptItem(item, busyStatus);
  }
}

Status COLFolder::MakeNewAutoItem(int32_t kind, IDispatch** dispatch) {
  *dispatch = nullptr;
  if (!m_lpoAutoItems) return -1;
  const VARIANT type = LongVariant(kind);
  try {
    *dispatch = m_lpoAutoItems->Add(type);
  } catch (COleDispatchException* e) {
    LogScode(
        "Caught COleDispatchException SCODE = 0x%08lX in COLFolder::MakeNewAutoItem(): Could not make new "
        "item\n",
        e->m_scError);
    e->Delete();
    return -1;
  } catch (COleException* e) {
    LogScode(
        "Caught COleException SCODE = 0x%08lX in COLFolder::MakeNewAutoItem(): Could not make new item\n",
        e->m_sc);
    e->Delete();
    return -1;
  }
  // An Add that returns no object without throwing counts as a failure too.
  return *dispatch ? 0 : -1;
}

// Common path of the four makers: add an item in the mail client, let the steps set and save it,
// read back its entry id and bind a new Item object to both. *item is null unless the whole path
// succeeded.
template <class Wrapper, class Item>
Status COLFolder::MakeNew(int32_t kind, const char* maker, const char* wrapperName, COLItem** item,
                          void (*steps)(Wrapper&, int32_t), int32_t busyStatus) {
  if (!item) return -1;
  *item = nullptr;
  auto object = std::make_unique<Item>();
  IDispatch* dispatch = nullptr;
  if (MakeNewAutoItem(kind, &dispatch) != 0) return -1;
  auto wrapper = std::make_unique<Wrapper>(dispatch);
  const std::string context =
      std::string(" in COLFolder::") + maker + "(): Could not make " + wrapperName + " object\n";
  try {
    steps(*wrapper, busyStatus);
    SBinary* entryId = nullptr;
    if (!EntryIDFromStr(&entryId, wrapper->GetEntryID().c_str()) || !entryId) return -1;
    // The release hands the wrapper to the item object whatever the status, so it must not be used
    // here afterwards.
    const Status status = object->InitInstance(m_lpoMAPIPropList, entryId, wrapper.release());
    // The entry id lives only for the InitInstance call.
    MAPIFreeBuffer(entryId);
    if (status == 0) *item = object.release();
    return status;
  } catch (COleDispatchException* e) {
    LogScode(("Caught COleDispatchException SCODE = 0x%08lX" + context).c_str(), e->m_scError);
    e->Delete();
  } catch (COleException* e) {
    LogScode(("Caught COleException SCODE = 0x%08lX" + context).c_str(), e->m_sc);
    e->Delete();
  }
  return -1;
}

// The numbers passed by the four makers are the mail client's item types, the same ones that
// LoadItemType reads: 5 note, 2 contact, 3 task, 1 appointment.
Status COLFolder::MakeNewNoteItem(COLItem** item) {
  return MakeNew<_DNoteItem, COLNote>(5, "MakeNewNoteItem", "_DNoteItem", item, SaveNote, 0);
}
Status COLFolder::MakeNewContactItem(COLItem** item) {
  return MakeNew<_DContactItem, COLContact>(2, "MakeNewContactItem", "_DContactItem", item, SaveContact, 0);
}
Status COLFolder::MakeNewTaskItem(COLItem** item) {
  return MakeNew<_DTaskItem, COLTask>(3, "MakeNewTaskItem", "_DTaskItem", item, AddTaskSteps, 0);
}
Status COLFolder::MakeNewApptItem(COLItem** item, int32_t busyStatus) {
  return MakeNew<_DAppointmentItem, COLAppointment>(1, "MakeNewApptItem", "_DAppointmentItem", item,
                                                    AddBusyAndReminder, busyStatus);
}

// Binds an Item object to an existing entry. Without a dispatch pointer the wrapper stays null,
// and the object is initialised from the property list and the entry id alone. *item is written
// only on success, so the caller has to clear it first.
template <class Wrapper, class Item>
Status COLFolder::MakeObject(IDispatch* dispatch, const SBinary* entryId, const char* maker,
                             const char* wrapperName, COLItem** item) {
  std::unique_ptr<Wrapper> wrapper;
  if (dispatch) {
    wrapper = std::make_unique<Wrapper>(dispatch);
    TraceLogPointer(
        (std::string("0x%08x lpoAutoItem = new ") + wrapperName + " in COLFolder::" + maker + "()\n").c_str(),
        wrapper.get());
  }
  try {
    auto object = std::make_unique<Item>();
    const Status status = object->InitInstance(m_lpoMAPIPropList, entryId, wrapper.release());
    if (status == 0) *item = object.release();
    return status;
  } catch (COleDispatchException* e) {
    LogScode((std::string("Caught COleDispatchException SCODE = 0x%08lX in COLFolder::") + maker +
              "(): Could not make " + wrapperName + " object\n")
                 .c_str(),
             e->m_scError);
    e->Delete();
  }
  return -1;
}

Status COLFolder::GetItem(const SBinary* entryId, COLItem** item) {
  TraceLog("COLFolder::GetItem() - read/write\n");
  if (!entryId || !item) return -1;
  return GetTypedItem(1, entryId, item);
}

// With readWrite set, the item is opened through the name space by its hexadecimal entry id.
// Without it no automation object is made, and the new object is asked to load its entry id
// instead. The class of the object follows the folder's type, not the entry.
Status COLFolder::GetTypedItem(int readWrite, const SBinary* entryId, COLItem** item) {
  if (!entryId || !item) return -1;
  *item = nullptr;
  IDispatch* dispatch = nullptr;
  if (readWrite) {
    // Reset before each read/write open, so that LastItemGone does not answer from an earlier one.
    // A read-only call leaves the old value standing.
    m_lastOpenError = S_OK;
    std::string hex;
    EntryIDToHex(&hex, entryId);
    if (!m_nameSpace) return -1;
    try {
      dispatch = m_nameSpace->GetItemFromID(hex.c_str(), m_storeId);
    } catch (COleDispatchException* e) {
      LogScode(
          "Caught COleDispatchException SCODE = 0x%08lX in COLFolder::GetTypedItem(): Could not make Item "
          "object\n",
          e->m_scError);
      // Kept for LastItemGone, because the returned -1 does not say why the open failed.
      m_lastOpenError = e->m_scError;
      e->Delete();
      return -1;
    } catch (COleException* e) {
      LogOleException(e, "COLFolder::GetTypedItem()");
      e->Delete();
      return -1;
    }
  }
  Status status = -1;
  switch (m_itemType) {
    case kItemAppointment:
      status = MakeObject<_DAppointmentItem, COLAppointment>(dispatch, entryId, "MakeApptObject",
                                                             "_DAppointmentItem", item);
      if (*item && !readWrite) static_cast<COLAppointment*>(*item)->LoadEntryID();
      break;
    case kItemContact:
      status = MakeObject<_DContactItem, COLContact>(dispatch, entryId, "MakeContactObject", "_DContactItem",
                                                     item);
      if (*item && !readWrite) static_cast<COLContact*>(*item)->LoadEntryID();
      break;
    case kItemTask:
      status = MakeObject<_DTaskItem, COLTask>(dispatch, entryId, "MakeTaskObject", "_DTaskItem", item);
      if (*item && !readWrite) static_cast<COLTask*>(*item)->LoadEntryID();
      break;
    case kItemNote:
      status = MakeObject<_DNoteItem, COLNote>(dispatch, entryId, "MakeNoteObject", "_DNoteItem", item);
      if (*item && !readWrite) static_cast<COLNote*>(*item)->LoadEntryID();
      break;
    default:
      // No wrapper took over the pointer in this branch, so its reference is given back here.
      if (dispatch) dispatch->Release();
      break;
  }
  // Done for both kinds of open; its outcome does not change the returned status.
  if (*item) (*item)->HRPutMsgStatus(m_mapiFolder);
  return status;
}

// Opens the message and compares the entry id of its parent folder with that of the trash folder,
// byte by byte. A failure on the way answers false, so the callers go on with their delete.
bool COLFolder::InTrash(const SBinary* entryId) const {
  if (!m_trashFolder || !m_mapiFolder || !entryId || !entryId->lpb) return false;
  ULONG type = 0;
  IUnknown* object = nullptr;
  if (FAILED(m_mapiFolder->OpenEntry(entryId->cb, entryId->lpb, nullptr, 0, &type, &object)) || !object)
    return false;
  bool inTrash = false;
  LPSPropValue parent = nullptr, trash = nullptr;
  // The type is checked before the cast because OpenEntry can also return a folder or another
  // object.
  if (type == MAPI_MESSAGE &&
      SUCCEEDED(HrGetOneProp(static_cast<IMessage*>(object), PR_PARENT_ENTRYID, &parent)) && parent &&
      PROP_TYPE(parent->ulPropTag) == PT_BINARY &&
      SUCCEEDED(HrGetOneProp(m_trashFolder, PR_ENTRYID, &trash)) && trash &&
      PROP_TYPE(trash->ulPropTag) == PT_BINARY)
    inTrash = parent->Value.bin.cb == trash->Value.bin.cb &&
              std::memcmp(parent->Value.bin.lpb, trash->Value.bin.lpb, parent->Value.bin.cb) == 0;
  if (parent) MAPIFreeBuffer(parent);
  if (trash) MAPIFreeBuffer(trash);
  object->Release();
  return inTrash;
}

Status COLFolder::DeleteItem(const SBinary* entryId) {
  TraceLog("COLFolder::DeleteItem().\n");
  if (!entryId || !m_mapiFolder) return -1;
  // A delete retried after the first one moved the item: it is where a delete puts it, and the
  // user can still take it back from there.
  if (InTrash(entryId)) return 0;
  // A shallow copy, since the list needs a record that is not const; the bytes still belong to the
  // caller.
  SBinary one = *entryId;
  ENTRYLIST list = {1, &one};
  // Preset to a failure, so that without a trash folder the code goes straight on to
  // DeleteMessages.
  HRESULT hr = E_FAIL;
  if (m_trashFolder) hr = m_mapiFolder->CopyMessages(&list, nullptr, m_trashFolder, 0, nullptr, MESSAGE_MOVE);
  // Compared with S_OK rather than tested for success: MAPI reports a partly completed move with a
  // warning code, which SUCCEEDED would accept although the message may still be in place.
  if (hr == S_OK) return 0;
  // The move did not happen: delete outright; an item that survives both is reported.
  hr = m_mapiFolder->DeleteMessages(&list, 0, nullptr, 0);
  return hr == S_OK ? 0 : -1;
}

// Deletes through the appointment's automation object, unlike DeleteItem, which works on the MAPI
// folder.
Status COLFolder::DeleteApptItem(const SBinary* entryId) {
  if (!entryId) return -1;
  // The client would delete an item in the deleted-items folder for good.
  if (InTrash(entryId)) return 0;
  COLItem* item = nullptr;
  GetItem(entryId, &item);
  // The pointer decides, not the status of GetItem. If that open failed with MAPI_E_NOT_FOUND the
  // answer is kFolderItemGone; after a refusal such as access denied it is -1.
  if (!item) return LastItemGone() ? kFolderItemGone : -1;
  auto* appointment = static_cast<COLAppointment*>(item);
  const Status status = m_itemType == kItemAppointment && appointment->Delete() ? 0 : -1;
  appointment->Release();
  delete item;
  return status;
}

// Gives 0 and leaves the output alone when the binding could not read the folder's entry id.
int COLFolder::GetFolderID(std::string* out) const {
  if (!out || m_folderId.empty()) return 0;
  *out = m_folderId;
  return 1;
}

HRESULT COLFolder::ResolveAddresses() {
  CAddressResolver resolver;
  return resolver.ResolveFolderItems(m_lpoAutoItems);
}

// Walks the whole list but handles only open entries with this folder's key; the others stay
// unmarked for the folder they belong to.
HRESULT COLFolder::ResolveAddressList(CResolveEmailFile* list, uint32_t folderKey) {
  if (!list) return S_OK;
  HRESULT result = S_OK;
  list->BeginEntries();
  while (CResolveEmail* entry = list->NextEntry()) {
    if (entry->m_done || entry->m_numberA != folderKey) continue;
    // Marked before the attempt, so a contact that cannot be opened also counts as done and is
    // skipped by a later pass over the same list.
    entry->m_done = true;
    SBinary* entryId = nullptr;
    COLItem* item = nullptr;
    // An unreadable entry id skips GetItem. The item then stays null, and the entry is only traced
    // below.
    if (EntryIDFromStr(&entryId, entry->m_textA.c_str())) GetItem(entryId, &item);
    if (entryId) MAPIFreeBuffer(entryId);
    auto* contact = m_itemType == kItemContact ? static_cast<COLContact*>(item) : nullptr;
    if (contact) {
      // The caller hears of a check that failed, so that the list is kept for another run.
      const HRESULT hr = contact->CheckNames();
      // A later success does not erase a failure: S_OK, E_FAIL, S_OK gives E_FAIL.
      if (FAILED(hr)) result = hr;
      contact->Release();
    } else {
      TraceLogString("Could not Resolve Email Address for %s\n", entry->m_textB.c_str());
    }
    // Runs for both branches; deleting null does nothing.
    delete item;
  }
  return result;
}

Status COLFolder::UninitInstance() {
  // The store id is part of the test because its string needs freeing even when the pointers are
  // already null.
  if (!m_lpoMAPIPropList && !m_mapiFolder && !m_lpoAutoFolder && !m_lpoAutoItems && m_storeId.vt == VT_EMPTY)
    return 0;
  TraceLog("COLFolder::UninitInstance()\n");
  // The property list goes first, as it was initialised with the MAPI folder released next.
  if (m_lpoMAPIPropList) {
    m_lpoMAPIPropList->UninitInstance();
    TraceLogPointer("delete 0x%08x  m_lpoMAPIPropList in COLFolder::UninitInstance()\n", m_lpoMAPIPropList);
    delete m_lpoMAPIPropList;
    m_lpoMAPIPropList = nullptr;
  }
  if (m_mapiFolder) {
    m_mapiFolder->Release();
    m_mapiFolder = nullptr;
  }
  if (m_lpoAutoFolder) {
    TraceLogPointer("ReleaseDispatch(): 0x%08x  (m_lpoAutoFolder) in COLFolder::UninitInstance()\n",
                    m_lpoAutoFolder->m_lpDispatch);
    // Drops the automation reference and detaches it from the wrapper, so that the wrapper's
    // destructor does not release it again.
    m_lpoAutoFolder->ReleaseDispatch();
    TraceLogPointer("delete 0x%08x m_lpoAutoFolder in COLFolder::UninitInstance()\n", m_lpoAutoFolder);
    delete m_lpoAutoFolder;
    m_lpoAutoFolder = nullptr;
  }
  if (m_lpoAutoItems) {
    TraceLogPointer("ReleaseDispatch(): 0x%08x  (m_lpoAutoItems) in COLFolder::UninitInstance()\n",
                    m_lpoAutoItems->m_lpDispatch);
    m_lpoAutoItems->ReleaseDispatch();
    TraceLogPointer("delete 0x%08x m_lpoAutoItems in COLFolder::UninitInstance()\n", m_lpoAutoItems);
    delete m_lpoAutoItems;
    m_lpoAutoItems = nullptr;
  }
  // Frees the string and sets the type back to VT_EMPTY, which the test at the top relies on.
  VariantClear(&m_storeId);
  return 0;
}

}  // namespace qm
