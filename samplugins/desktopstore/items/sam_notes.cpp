// Notes' converters, the whole road of one record in small, and the steps every item kind's
// converters share: the put and get around an item of the current folder.
#include <cctype>
#include <string>
#include <utility>

#include "foundation/text_utils.h"
#include "platform/interfaces/sam_status.h"
#include "samplugins/desktopstore/items/ol_converters.h"
#include "samplugins/desktopstore/items/ol_notes.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/conduit_link.h"
#include "samplugins/desktopstore/store/key_archive.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_log.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {
namespace {

// Catalogue keys of the note fields.
constexpr uint16_t kBodyKey = 3, kColorKey = 4, kCategoriesKey = 5, kNoteIdKey = 6, kNoteStampKey = 304;
constexpr uint16_t kCreatorKey = 414;

}  // namespace

// ---- shared by the converters ----

void SendLastModStatus(COLSamItems& sam, uint16_t key) {
  // A zero high word counts as no stamp, and then nothing is sent. The eight bytes of the FILETIME
  // are the value SendStatus takes.
  FILETIME stamp{};
  GetCurrentModStamp(&stamp);
  if (stamp.dwHighDateTime) sam.SendStatus(&stamp, key);
}

// A null text gives an empty string.
std::string TrimmedText(const char* text) {
  std::string out = text ? text : "";
  TrimTrailingNewlines(&out, 0);
  return out;
}

// ---- the converters ----

void BeginItemPut(COLSamItems& sam, _putRecordDef* request, uint32_t itemType, uint16_t idKey,
                  const char* name, int16_t noItemStatus, COLItem** item, int16_t* status, bool* made) {
  *item = nullptr;
  *status = -1;
  // Set to true only once a new item exists, so that a failed save later takes out just what this
  // put created.
  if (made) *made = false;
  COLFolder* folder = sam.CurrentFolder();
  if (!request || !folder) return;
  const std::string converter = std::string("Put") + name + "Record()";
  SBinary id{};
  // The id decides the road: a known one opens the existing item, an unknown one makes a new item.
  const bool known = sam.GetUniqueIdField(idKey, &id) != 0;
  *status = 0;
  // A delete ends with a null item and status 0, so the caller returns at once without writing
  // fields.
  if (request->action == 3) {
    if (!known) {
      TraceLog(("Couldn't get Unique ID to delete item in " + converter + "\n").c_str());
      return;
    }
    TraceStep("DeleteItem");
    // An item the store keeps stays in the archive, so that it comes back at the next unload.
    if (folder->DeleteItem(&id) == 0 && sam.m_keyArchive) sam.m_keyArchive->RemoveRecord(&id);
    return;
  }
  // An id that no longer opens gives kItemNotFound; it does not fall through to making a new item.
  if (known) {
    if (folder->GetItem(&id, item) != 0 || !*item) {
      TraceLog(("Couldn't get existing item to write in " + converter).c_str());
      *status = kItemNotFound;
      return;
    }
    TraceStep("GetItem");
    return;
  }
  folder->MakeNewItem(itemType, item, 0);
  TraceStep("MakeNewItem");
  // The item pointer, not the result of MakeNewItem, tells whether there is something to write to.
  if (!*item) {
    std::string lower = name;
    lower[0] = char(std::tolower(static_cast<unsigned char>(lower[0])));
    TraceLog(("Couldn't get a " + lower + " object\n").c_str());
    *status = noItemStatus;
    return;
  }
  if (made) *made = true;
  // The new id is handed over before the caller has written or saved any field.
  sam.PutNewUniqueId(*(*item)->EntryID(), idKey);
}

// Cleans up after a refused save and picks the status for the converter to return: kDiskFull for a
// full disk, otherwise -1. The entry id must still be valid here, so the item is deleted only
// after this call.
int16_t ItemSaveFailed(COLSamItems& sam, const SBinary* entryId, bool made, const char* name) {
  TraceLog((std::string("Couldn't save the item in Put") + name + "Record()\n").c_str());
  // Taking the fault also clears it, so a later failure cannot report this one's cause.
  const ItemSaveFault fault = std::exchange(LastItemSaveFault(), ItemSaveFault{});
  COLFolder* folder = sam.CurrentFolder();
  IMAPIFolder* mapi = folder ? folder->GetMAPIFolder() : nullptr;
  // An item that existed before the put is left in the folder; only a newly made one is taken out.
  if (made && entryId && mapi) {
    // ENTRYLIST wants a non-const SBinary, so the structure is copied; the id bytes themselves are
    // still the caller's.
    SBinary one = *entryId;
    ENTRYLIST list = {1, &one};
    // A partial completion leaves the item in the folder too.
    if (mapi->DeleteMessages(&list, 0, nullptr, 0) != S_OK) {
      TraceLog((std::string("Couldn't take the new item out again in Put") + name + "Record()\n").c_str());
      sam.KeepUnmadeItem(*entryId);
    }
  }
  // A store whose disk is full is sound: the conduit tells the user the disk, and the mail
  // client's words name the store's file.
  if (fault.hr == MAPI_E_DISK_ERROR) {
    if (!fault.text.empty()) PostConduitProgress(fault.text.c_str(), 1);
    return int16_t(kDiskFull);
  }
  return -1;
}

// Opens the item and sends the fields common to every kind. A null result means the caller returns
// the status as it stands: 0 when the record is already complete, kItemNotFound when it could not
// be read. A returned item belongs to the caller, which deletes it.
COLItem* BeginItemGet(COLSamItems& sam, getRecordDef* request, const SBinary* entryId, uint16_t idKey,
                      int16_t* status) {
  *status = kItemNotFound;
  if (!request || !entryId) return nullptr;
  // A deleted record consists of its id alone, so neither the folder nor the item is needed.
  if (sam.m_changeStatus == 3) {
    *status = 0;
    sam.SendUniqueId(*entryId, idKey);
    return nullptr;
  }
  COLFolder* folder = sam.CurrentFolder();
  if (!folder) return nullptr;
  COLItem* item = nullptr;
  const Status opened = folder->GetTypedItem(0, entryId, &item);
  TraceStep("GetTypedItem");
  if (opened != 0 || !item) {
    request->progress = 100;
    return nullptr;
  }
  *status = 0;
  const bool conflict = item->InConflict();
  sam.SendFolderFields(conflict);
  // The id comes from the opened item, not from the entryId argument.
  sam.SendUniqueId(*item->EntryID(), idKey);
  if (conflict) TraceLog("Crossed Swords Item!/n");
  return item;
}

// Runs one note from record to store: BeginItemPut finds or makes the item, the fields present are
// set, and the save decides between the archive update and ItemSaveFailed.
int16_t COLSamItems::PutNoteRecord(_putRecordDef* request) {
  COLItem* item = nullptr;
  int16_t status = 0;
  bool made = false;
  BeginItemPut(*this, request, kItemNote, kNoteIdKey, "Note", -1, &item, &status, &made);
  // Covers a finished delete (status 0) as well as every failure.
  if (!item) return status;
  auto* note = static_cast<COLNote*>(item);
  std::string body;
  // A field the record does not carry is skipped, so an existing note keeps its own body, color or
  // categories.
  if (GetStringField(kBodyKey, &body)) {
    note->SetBody(body.c_str());
    TraceLogRecID("Note", body.substr(0, 60).c_str(), nullptr);
  }
  int32_t color = 0;
  if (GetLongField(kColorKey, &color)) note->SetColor(color);
  const uint8_t* list = nullptr;
  uint32_t length = 0;
  if (GetBinaryField(kCategoriesKey, &list, &length)) note->SetCategories(list, length);
  if (!note->Save()) {
    status = ItemSaveFailed(*this, note->EntryID(), made, "Note");
    delete note;
    return status;
  }
  // Only a saved note reaches the archive. CurrentFolder is not null here, since BeginItemPut
  // gives no item without a folder. The note is deleted afterwards because its entry id is still
  // needed.
  if (m_keyArchive) m_keyArchive->UpdateRecord(CurrentFolder()->GetMAPIFolder(), note->EntryID());
  delete note;
  return 0;
}

// Sends the note's own fields after BeginItemGet has sent the folder fields and the id.
int16_t COLSamItems::GetNoteRecord(getRecordDef* request, const SBinary* entryId) {
  int16_t status = 0;
  auto* note = static_cast<COLNote*>(BeginItemGet(*this, request, entryId, kNoteIdKey, &status));
  if (!note) return status;
  std::string body;
  // Each field goes out only when the note has it; the trace keeps at most the first 60 characters
  // of the body.
  if (note->GetBody(&body)) {
    SendString(body.c_str(), kBodyKey);
    TraceLogRecID("Note", body.substr(0, 60).c_str(), nullptr);
  }
  int32_t color = 0;
  if (note->GetColor(&color)) SendLong(color, kColorKey);
  char* list = nullptr;
  uint32_t length = 0;
  if (note->GetCategories(&list, &length) && list) SendBinary(list, length, kCategoriesKey);
  SendLastModStatus(*this, kNoteStampKey);
  const SBinary* creator = nullptr;
  // The creator's id goes out as it is, while the note's own id may get a folder tag from
  // SendUniqueId.
  if (note->GetCreatorID(&creator)) SendUniqueIdRaw(*creator, kCreatorKey);
  const SBinary* recordKey = nullptr;
  // Ties the archive record filed under the note's record key to its entry id, once the fields
  // have been handed to the callback.
  if (note->GetRecordKey(&recordKey) && m_keyArchive)
    m_keyArchive->MarkRecordSent(recordKey, note->EntryID());
  delete note;
  return 0;
}

}  // namespace qm
