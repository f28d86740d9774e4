// The module object's item half at its smallest: the contact rows of the catalogue and a contact
// converter that moves names, ids, stamps and the folder; the other item types answer that they
// have nothing. The item-side issues replace these bodies.
#include <cstring>
#include <vector>

#include "foundation/text_utils.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/items/ol_items.h"
#include "samplugins/desktopstore/store/key_archive.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {

namespace {

struct FieldRow {
  uint16_t key;
  int16_t number, sub, code, type, group;
  int16_t flags[5];
  int32_t plus16;
  int16_t internal;
};

// Contacts: the name rows, the unique id, the stamp and the four rows every catalogue ends with.
const FieldRow kContactRows[] = {
    {kFieldFirstName, 1, 2, 1103, 1, 1, {1, 0, 1, 1, 1}, 0, 0},
    {kFieldLastName, 1, 4, 1102, 1, 0, {1, 0, 1, 1, 1}, 1, 0},
    {kFieldContactUniqueId, 58, 0, 2, 15, 0, {1, 0, 0, 0, 1}, 0, 1},
    {kFieldContactLastMod, 70, 0, 3, 17, 0, {1, 0, 0, 0, 0}, 0, 1},
    {kFieldCreatorId, 71, 0, 123, 15, 0, {1, 0, 0, 0, 0}, 0, 1},
    {kFieldParentFolder, 72, 0, 122, 1, 0, {1, 0, 0, 0, 0}, 0, 1},
    {kFieldFolderType, 73, 0, 121, 5, 0, {1, 0, 0, 0, 0}, 0, 1},
    {kFieldPermissions, 74, 0, 4, 5, 0, {1, 0, 0, 0, 0}, 0, 1},
};

constexpr int16_t kNoMoreRecords = 501;
constexpr int16_t kFieldAbsent = 502;
constexpr uint8_t kFolderTag = '#';

std::string Bytes(const SBinary* bin) {
  return bin && bin->lpb ? std::string(reinterpret_cast<const char*>(bin->lpb), bin->cb) : std::string();
}

// The entry id of a received unique id: a "#" tag with a folder index of 1 to 100 is cut off.
std::string EntryIdOfUniqueId(const faeFieldValue* value) {
  if (!value || !value->data || value->length == 0) return {};
  if (value->dataType != 12 && value->dataType != 13 && value->dataType != 15) return {};
  std::string bytes(static_cast<const char*>(value->data), value->length);
  if (bytes.size() > 2 && uint8_t(bytes[0]) == kFolderTag && uint8_t(bytes[1]) >= 1 &&
      uint8_t(bytes[1]) <= 100)
    bytes.erase(0, 2);
  return bytes;
}

std::string TextOf(const faeFieldValue* value) {
  if (!value || !value->data || value->dataType != 1) return {};
  const char* text = static_cast<const char*>(value->data);
  return std::string(text, strnlen(text, value->length));
}

}  // namespace

int COLFields::InitInstance(uint32_t itemType, HINSTANCE instance) {
  TraceLog("COLFields::InitInstance()\n");
  m_itemType = itemType;
  m_instance = instance;
  m_fields.clear();
  if (itemType != 2) return 0;
  TraceLog("Initializing COLFields object as Contacts.\n");
  for (const FieldRow& row : kContactRows) {
    faeFieldDef def;
    std::memset(&def, 0, sizeof def);
    def.fieldNumber = row.number;
    def.subIndex = row.sub;
    def.fieldId = row.code;
    def.dataType = row.type;
    def.group = row.group;
    def.minus4a = -4;
    def.minus4b = -4;
    def.maxLength = row.plus16;
    def.attr1 = row.flags[0];
    def.attr2 = row.flags[1];
    def.attr3 = row.flags[2];
    def.groupHead = row.flags[3];
    std::memcpy(def.zero32, &row.flags[4], sizeof(int16_t));
    def.attr4 = row.internal;
    if (LoadString(instance, row.key, def.label, sizeof def.label) <= 0) def.label[0] = 0;
    m_fields[row.key] = def;
  }
  m_cursor = m_fields.end();
  return 0;
}

int COLFields::UninitInstance() {
  TraceLog("COLFields::UninitInstance().\n");
  m_fields.clear();
  m_cursor = m_fields.end();
  return 0;
}

int COLFields::GetStartPosition() {
  m_cursor = m_fields.begin();
  return 0;
}

int COLFields::GetNextField(faeFieldDef* out) {
  if (!out || m_cursor == m_fields.end()) return 0;
  *out = m_cursor->second;
  ++m_cursor;
  return 1;
}

int COLFields::Lookup(uint16_t key, faeFieldDef* out) const {
  auto it = m_fields.find(key);
  if (it == m_fields.end()) return 0;
  if (out) *out = it->second;
  return 1;
}

int COLFields::MakeFieldValue(uint16_t key, faeFieldValue* out) const {
  if (!out) return 0;
  *out = faeFieldValue{};
  auto it = m_fields.find(key);
  if (it == m_fields.end()) return 0;
  const faeFieldDef& d = it->second;
  out->fieldNumber = d.fieldNumber;
  out->subIndex = d.subIndex;
  out->fieldId = d.fieldId;
  out->dataType = d.dataType;
  out->group = d.group;
  out->descWord = d.minus4a;
  out->recordStatus = 1;
  return 1;
}

COLSamItems::COLSamItems() { ClearRecurrencePattern(); }

COLSamItems::~COLSamItems() = default;

int COLSamItems::ClearRecurrencePattern() { return 1; }

void COLSamItems::FinishAppointmentSeries() {}

bool COLSamItems::LoadFieldLabel(char* buffer, uint32_t id) {
  if (!buffer) return false;
  buffer[0] = 0;
  return LoadString(m_hInstance, id, buffer, 255) > 0;
}

void COLSamItems::FlushResolveEmailList() {
  if (m_resolvePending && m_resolveList.GetCount() > 0 && !m_resolveList.m_path.empty())
    m_resolveList.WriteToFile(m_resolveList.m_path);
  m_resolveList.RemoveAll();
  m_resolvePending = false;
}

faeFieldValue* COLSamItems::AskField(uint16_t key) {
  faeFieldDef def;
  if (!m_putContext || !m_lpoFields || !m_lpoFields->Lookup(key, &def)) return nullptr;
  faeFieldValue* value = nullptr;
  const Status status = m_putContext(&value, def.fieldNumber, def.subIndex, -4);
  return status == kFieldAbsent || status != 0 ? nullptr : value;
}

bool COLSamItems::GetParentFolderField(std::string* out) {
  faeFieldValue* value = AskField(kFieldParentFolder);
  if (!value || !value->data) return false;
  if (out) *out = TextOf(value);
  return true;
}

std::string COLSamItems::UniqueIdBytes(const SBinary* entryId) const {
  std::string bytes = Bytes(entryId);
  if (m_index >= 1 && m_index <= 100) bytes = std::string{char(kFolderTag), char(m_index)} + bytes;
  return bytes;
}

int16_t COLSamItems::SendField(uint16_t key, int16_t dataType, const void* data, uint32_t length,
                               int16_t recordStatus) {
  faeFieldValue value;
  if (!m_getContext || !m_lpoFields || !m_lpoFields->MakeFieldValue(key, &value)) return 0;
  if (value.dataType != dataType) return 0;  // a value of another type is not sent
  value.recordStatus = recordStatus;
  value.length = length;
  value.data = data;
  return int16_t(m_getContext(&value));
}

int16_t COLSamItems::GetContactRecord(getRecordDef* request, const SBinary* entryId) {
  if (!request || !entryId) return kNoMoreRecords;
  const std::string id = UniqueIdBytes(entryId);
  if (m_recordKind == 3) return SendField(kFieldContactUniqueId, 15, id.data(), uint32_t(id.size()), 3);
  if (!m_lpoFolder || !m_lpoFolder->GetMAPIFolder()) return kNoMoreRecords;
  ULONG type = 0;
  IUnknown* object = nullptr;
  if (FAILED(
          m_lpoFolder->GetMAPIFolder()->OpenEntry(entryId->cb, entryId->lpb, nullptr, 0, &type, &object)) ||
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

  SendField(kFieldContactUniqueId, 15, id.data(), uint32_t(id.size()), m_recordKind);
  FILETIME stamp{};
  GetCurrentModStamp(&stamp);
  SendField(kFieldContactLastMod, 17, &stamp, sizeof stamp);
  const uint16_t keys[2] = {kFieldFirstName, kFieldLastName};
  for (int i = 0; i < 2; ++i) {
    TrimTrailingNewlines(&names[i], 0);
    if (!names[i].empty()) SendField(keys[i], 1, names[i].c_str(), uint32_t(names[i].size() + 1));
  }
  std::string folderId;
  if (m_lpoFolder->GetFolderID(&folderId))
    SendField(kFieldParentFolder, 1, folderId.c_str(), uint32_t(folderId.size() + 1));
  return 0;
}

int16_t COLSamItems::PutContactRecord(_putRecordDef* request) {
  if (!request || !m_lpoFolder) return -1;
  const std::string eid = EntryIdOfUniqueId(AskField(kFieldContactUniqueId));
  SBinary bin{ULONG(eid.size()), reinterpret_cast<BYTE*>(const_cast<char*>(eid.data()))};
  if (request->action == 3) {
    if (eid.empty()) return -1;
    // The archive forgets the item only when it is really gone from the store.
    if (m_lpoFolder->DeleteItem(&bin) != 0) return -1;
    if (m_current_keys) m_current_keys->RemoveRecord(&bin);
    return 0;
  }
  COLItem* item = nullptr;
  bool made = false;
  if (!eid.empty()) {
    if (m_lpoFolder->GetTypedItem(1, &bin, &item) != 0 || !item) return kNoMoreRecords;
  } else {
    if (m_lpoFolder->MakeNewItem(2, &item, 0) != 0 || !item) return -1;
    made = true;
  }
  auto* contact = static_cast<COLContact*>(item);
  int16_t status = 0;
  try {
    _DContactItem* auto_ = contact->AutoItem();
    if (!auto_) throw -1;
    const std::string first = TextOf(AskField(kFieldFirstName));
    const std::string last = TextOf(AskField(kFieldLastName));
    auto_->SetFirstName(first.c_str());
    auto_->SetLastName(last.c_str());
    auto_->Save();
    SBinary eidOut{};
    std::string saved = auto_->GetEntryID();
    std::string bytes;
    SBinary* savedBin = nullptr;
    if (EntryIDFromStr(&savedBin, saved.c_str()) && savedBin) {
      bytes = Bytes(savedBin);
      eidOut = *savedBin;
      if (m_current_keys) m_current_keys->UpdateRecord(m_lpoFolder->GetMAPIFolder(), &eidOut);
      if (made && request->newId && m_lpoFields) {
        const std::string id = UniqueIdBytes(savedBin);
        faeFieldValue value;
        if (m_lpoFields->MakeFieldValue(kFieldContactUniqueId, &value)) {
          value.length = uint32_t(id.size());
          value.data = id.data();
          request->newId(&value);
        }
      }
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

int16_t COLSamItems::GetAppointmentRecord(getRecordDef*, const SBinary*) { return kNoMoreRecords; }
int16_t COLSamItems::GetTaskRecord(getRecordDef*, const SBinary*) { return kNoMoreRecords; }
int16_t COLSamItems::GetNoteRecord(getRecordDef*, const SBinary*) { return kNoMoreRecords; }
int16_t COLSamItems::PutAppointmentRecord(_putRecordDef*) { return -1; }
int16_t COLSamItems::PutTaskRecord(_putRecordDef*) { return -1; }
int16_t COLSamItems::PutNoteRecord(_putRecordDef*) { return -1; }

}  // namespace qm
