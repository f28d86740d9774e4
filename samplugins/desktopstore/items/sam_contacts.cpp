// The contact converters at their smallest: contacts move their names, unique id, stamp and parent
// folder. Notes, tasks and appointments have files of their own.
#include <string>

#include "foundation/text_utils.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/key_archive.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/ol_folder.h"

namespace qm {
namespace {

constexpr int16_t kNoMoreRecords = 501;
constexpr uint16_t kFirstNameKey = 8;
constexpr uint16_t kLastNameKey = 10;
constexpr uint16_t kContactUniqueIdKey = 84;
constexpr uint16_t kContactLastModKey = 301;

}  // namespace

int16_t COLSamItems::GetContactRecord(getRecordDef* request, const SBinary* entryId) {
  if (!request || !entryId) return kNoMoreRecords;
  if (m_changeStatus == 3) return int16_t(SendUniqueId(*entryId, kContactUniqueIdKey));
  COLFolder* folder = CurrentFolder();
  if (!folder || !folder->GetMAPIFolder()) return kNoMoreRecords;
  ULONG type = 0;
  IUnknown* object = nullptr;
  if (FAILED(folder->GetMAPIFolder()->OpenEntry(entryId->cb, entryId->lpb, nullptr, 0, &type, &object)) ||
      !object || type != MAPI_MESSAGE) {
    if (object) object->Release();
    request->progress = 100;
    return kNoMoreRecords;
  }
  auto* message = static_cast<IMessage*>(object);
  SizedSPropTagArray<2> tags{2, {0x3A06001E, 0x3A11001E}};
  ULONG count = 0;
  SPropValue* props = nullptr;
  std::string names[2];
  if (SUCCEEDED(message->GetProps(tags, 0, &count, &props)) && props)
    for (ULONG i = 0; i < count && i < 2; ++i)
      if (PROP_TYPE(props[i].ulPropTag) == PT_STRING8 && props[i].Value.lpszA)
        names[i] = props[i].Value.lpszA;
  if (props) MAPIFreeBuffer(props);
  message->Release();

  SendUniqueId(*entryId, kContactUniqueIdKey);
  FILETIME stamp{};
  GetCurrentModStamp(&stamp);
  SendStatus(&stamp, kContactLastModKey);
  const uint16_t keys[2] = {kFirstNameKey, kLastNameKey};
  for (int i = 0; i < 2; ++i) {
    TrimTrailingNewlines(&names[i], 0);
    if (!names[i].empty()) SendString(names[i].c_str(), keys[i]);
  }
  std::string folderId;
  if (folder->GetFolderID(&folderId)) SendString(folderId.c_str(), kParentFolderKey);
  return 0;
}

int16_t COLSamItems::PutContactRecord(_putRecordDef* request) {
  COLFolder* folder = CurrentFolder();
  if (!request || !folder) return -1;
  SBinary bin{};
  const bool known = GetUniqueIdField(kContactUniqueIdKey, &bin) != 0;
  if (request->action == 3) {
    if (!known) return -1;
    // The archive forgets the item only when it is really gone from the store.
    if (folder->DeleteItem(&bin) != 0) return -1;
    if (m_keyArchive) m_keyArchive->RemoveRecord(&bin);
    return 0;
  }
  COLItem* item = nullptr;
  bool made = false;
  if (known) {
    if (folder->GetTypedItem(1, &bin, &item) != 0 || !item) return kNoMoreRecords;
  } else {
    if (folder->MakeNewItem(2, &item, 0) != 0 || !item) return -1;
    made = true;
  }
  auto* contact = static_cast<COLContact*>(item);
  int16_t status = 0;
  try {
    _DContactItem* auto_ = contact->AutoItem();
    if (!auto_) throw -1;
    std::string first, last;
    GetStringField(kFirstNameKey, &first);
    GetStringField(kLastNameKey, &last);
    auto_->SetFirstName(first.c_str());
    auto_->SetLastName(last.c_str());
    auto_->Save();
    const std::string saved = auto_->GetEntryID();
    SBinary* savedBin = nullptr;
    if (EntryIDFromStr(&savedBin, saved.c_str()) && savedBin) {
      if (m_keyArchive) m_keyArchive->UpdateRecord(folder->GetMAPIFolder(), savedBin);
      if (made) PutNewUniqueId(*savedBin, kContactUniqueIdKey);
      MAPIFreeBuffer(savedBin);
    }
  } catch (COleDispatchException* e) {
    e->Delete();
    status = -1;
  } catch (int) {
    status = -1;
  }
  contact->Release();
  delete item;
  return status;
}

}  // namespace qm
