// Minimal item bodies: each type's table holds the few properties the store side and the first
// converter need; the full tables, readers and writers are the item side's own work.
#include "samplugins/desktopstore/items/ol_items.h"

#include <cstring>
#include <memory>
#include <vector>

#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/store_log.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {

namespace {

struct TableRow {
  int index;
  ULONG tag;  // fixed tag, or the type of a named property
  uint16_t lid;
  const char* name;
};

// index, tag or type, LID, name
const std::vector<TableRow>& TableOf(uint32_t itemType) {
  static const std::vector<TableRow> kNotes = {
      {0, PR_SUBJECT, 0, nullptr},       {1, PR_BODY, 0, nullptr},    {2, PT_LONG, 0x8B00, nullptr},
      {5, PT_MV_STRING8, 0, "Keywords"}, {6, PR_ENTRYID, 0, nullptr}, {8, PR_MESSAGE_CLASS, 0, nullptr}};
  static const std::vector<TableRow> kTasks = {
      {0, PR_SUBJECT, 0, nullptr}, {1, PT_SYSTIME, 0x8104, nullptr}, {2, PT_SYSTIME, 0x8105, nullptr},
      {7, PR_BODY, 0, nullptr},    {9, PT_LONG, 0x8101, nullptr},    {10, PT_MV_STRING8, 0, "Keywords"},
      {25, PR_ENTRYID, 0, nullptr}};
  static const std::vector<TableRow> kAppointments = {
      {0, PR_SUBJECT, 0, nullptr},      {2, PR_BODY, 0, nullptr},           {3, PT_SYSTIME, 0x820D, nullptr},
      {4, PT_SYSTIME, 0x820E, nullptr}, {15, PT_MV_STRING8, 0, "Keywords"}, {39, PR_ENTRYID, 0, nullptr}};
  static const std::vector<TableRow> kContacts = {
      {1, 0x3A06001E, 0, nullptr},  {3, 0x3A11001E, 0, nullptr}, {39, PT_STRING8, 0x8084, nullptr},
      {51, 0x3A16001E, 0, nullptr}, {53, PR_BODY, 0, nullptr},   {75, PT_MV_STRING8, 0, "Keywords"},
      {81, PR_ENTRYID, 0, nullptr}};
  static const std::vector<TableRow> kNone;
  switch (itemType) {
    case 1:
      return kAppointments;
    case 2:
      return kContacts;
    case 4:
      return kTasks;
    case 8:
      return kNotes;
    default:
      return kNone;
  }
}

}  // namespace

// ---- property list ----

int CMAPIPropList::InitInstance(IMAPIFolder* folder, uint32_t itemType) {
  TraceLog("CMAPIPropList::InitInstance()\n");
  m_folder = folder;
  m_itemType = itemType;
  m_message = nullptr;
  m_allocation = nullptr;
  m_entries.clear();
  const auto& table = TableOf(itemType);
  if (table.empty() || !folder) return 0;
  std::vector<GUID> sets;
  std::vector<std::u16string> names;
  std::vector<MAPINAMEID> ids;
  std::vector<int> named;
  sets.reserve(table.size());
  names.reserve(table.size());
  for (const TableRow& row : table) {
    MAPIPropEntry entry;
    entry.name = row.name ? row.name : "";
    entry.lid = row.lid;
    entry.tag = row.tag;
    entry.resolved = !row.lid && !row.name;
    m_entries[row.index] = entry;
    if (entry.resolved) continue;
    MAPINAMEID id{};
    if (row.name) {
      sets.push_back(PS_PUBLIC_STRINGS);
      names.push_back(WideFromAnsi(row.name));
      id.ulKind = MNID_STRING;
      id.Kind.lpwstrName = names.back().data();
    } else {
      sets.push_back(GetPropertySetForID(row.lid));
      id.ulKind = MNID_ID;
      id.Kind.lID = row.lid;
    }
    id.lpguid = &sets.back();
    ids.push_back(id);
    named.push_back(row.index);
  }
  if (ids.empty()) return 1;
  std::vector<LPMAPINAMEID> pointers;
  for (auto& id : ids) pointers.push_back(&id);
  SPropTagArray* tags = nullptr;
  const HRESULT hr = folder->GetIDsFromNames(ULONG(pointers.size()), pointers.data(), MAPI_CREATE, &tags);
  if (FAILED(hr) || !tags || tags->cValues != pointers.size()) {
    TraceLogFormat("GetIDsFromNames() failed in CMAPIPropList::GetPropTags() w/ MAPIRESULT = 0x%08x \n",
                   uint32_t(hr));
    if (tags) MAPIFreeBuffer(tags);
    m_entries.clear();
    return 0;
  }
  for (size_t i = 0; i < named.size(); ++i) {
    MAPIPropEntry& entry = m_entries[named[i]];
    entry.tag = (tags->aulPropTag[i] & 0xFFFF0000u) | PROP_TYPE(entry.tag);
    entry.resolved = 1;
  }
  MAPIFreeBuffer(tags);
  return 1;
}

void CMAPIPropList::UninitInstance() {
  if (m_allocation) MAPIFreeBuffer(m_allocation);
  m_allocation = nullptr;
  for (auto& [index, entry] : m_entries) {
    entry.value = nullptr;
    entry.present = 0;
  }
  if (m_message && m_ownsMessage) m_message->Release();
  m_message = nullptr;
  m_ownsMessage = false;
}

void CMAPIPropList::CopyFrom(const CMAPIPropList& master) {
  m_folder = master.m_folder;
  m_itemType = master.m_itemType;
  m_entries = master.m_entries;
  for (auto& [index, entry] : m_entries) {
    entry.value = nullptr;
    entry.present = 0;
  }
  m_message = nullptr;
  m_allocation = nullptr;
  m_ownsMessage = false;
}

int CMAPIPropList::OpenAndRead(const SBinary* entryId) {
  if (!m_folder || !entryId) return 0;
  UninitInstance();
  ULONG type = 0;
  IUnknown* object = nullptr;
  if (FAILED(m_folder->OpenEntry(entryId->cb, entryId->lpb, nullptr, MAPI_BEST_ACCESS, &type, &object)) ||
      !object)
    return 0;
  if (type != MAPI_MESSAGE) {
    object->Release();
    return 0;
  }
  m_message = static_cast<IMessage*>(object);
  m_ownsMessage = true;
  std::vector<ULONG> tags(m_entries.size() + 1);
  tags[0] = ULONG(m_entries.size());
  size_t k = 1;
  for (auto& [index, entry] : m_entries) tags[k++] = entry.tag;
  ULONG count = 0;
  if (FAILED(m_message->GetProps(reinterpret_cast<SPropTagArray*>(tags.data()), 0, &count, &m_allocation)) ||
      !m_allocation)
    return 0;
  k = 0;
  for (auto& [index, entry] : m_entries) {
    if (k >= count) break;
    SPropValue& v = m_allocation[k++];
    entry.value = &v;
    entry.present = PROP_TYPE(v.ulPropTag) != PT_ERROR && v.ulPropTag == entry.tag;
  }
  return 1;
}

int CMAPIPropList::GetString(int index, const char** out) const {
  if (!out) return 0;
  *out = nullptr;
  auto it = m_entries.find(index);
  if (it == m_entries.end() || !it->second.present || PROP_TYPE(it->second.tag) != PT_STRING8) return 0;
  *out = it->second.value->Value.lpszA;
  return 1;
}

int CMAPIPropList::GetLong(int index, int32_t* out) const {
  if (!out) return 0;
  *out = 0;
  auto it = m_entries.find(index);
  if (it == m_entries.end() || !it->second.present || PROP_TYPE(it->second.tag) != PT_LONG) return 0;
  *out = it->second.value->Value.l;
  return 1;
}

int CMAPIPropList::GetBinary(int index, const SBinary** out) const {
  if (!out) return 0;
  *out = nullptr;
  auto it = m_entries.find(index);
  if (it == m_entries.end() || !it->second.present || PROP_TYPE(it->second.tag) != PT_BINARY) return 0;
  *out = &it->second.value->Value.bin;
  return 1;
}

ULONG CMAPIPropList::TagAt(int index) const {
  auto it = m_entries.find(index);
  return it == m_entries.end() ? 0 : it->second.tag;
}

// ---- item base ----

COLItem::~COLItem() {
  m_propList.UninitInstance();
  if (m_attachTable) m_attachTable->Release();
  FreeEntryID();
}

void COLItem::FreeEntryID() {
  if (m_entryId) MAPIFreeBuffer(m_entryId);
  m_entryId = nullptr;
}

int COLItem::GetEntryID(SBinary** out) const {
  if (!out || !m_entryId) return 0;
  return CopyBinary(out, m_entryId) ? 1 : 0;
}

int32_t COLItem::InitFrom(CMAPIPropList* list, const SBinary* entryId, const char* failLine) {
  FreeEntryID();
  m_loaded = 0;
  if (!list || !entryId || !CopyBinary(&m_entryId, entryId)) {
    TraceLog(failLine);
    return -1;
  }
  m_propList.CopyFrom(*list);
  return 0;
}

int COLItem::LoadEntryIDFromProps() {
  const SBinary* id = nullptr;
  const int index = [this] {
    for (const auto& [i, entry] : m_propList.m_entries)
      if (entry.tag == PR_ENTRYID) return i;
    return -1;
  }();
  if (index < 0 || !m_propList.OpenAndRead(m_entryId) || !m_propList.GetBinary(index, &id)) return 0;
  SBinary* copy = nullptr;
  if (!CopyBinary(&copy, id)) return 0;
  FreeEntryID();
  m_entryId = copy;
  m_loaded = 1;
  return 1;
}

HRESULT COLItem::HRPutMsgStatus(IMAPIFolder* folder) {
  m_msgStatus = 0;
  if (!m_entryId || !folder) return E_FAIL;
  ULONG status = 0;
  const HRESULT hr = folder->GetMessageStatus(m_entryId->cb, m_entryId->lpb, 0, &status);
  if (FAILED(hr)) {
    TraceLogFormat("GetMessageStatus() failed in COLItem::HRPutMsgStatus() w/ hr = 0x%08x", uint32_t(hr));
    return hr;
  }
  m_msgStatus = status;
  return hr;
}

// ---- the four items ----

int32_t COLNote::InitInstance(CMAPIPropList* list, const SBinary* entryId, _DNoteItem* autoItem) {
  m_autoItem = autoItem;
  return InitFrom(list, entryId, "COLNote::InitInstance() failed\n");
}

void COLNote::Release() {
  delete m_autoItem;
  m_autoItem = nullptr;
  FreeEntryID();
}

int32_t COLContact::InitInstance(CMAPIPropList* list, const SBinary* entryId, _DContactItem* autoItem) {
  m_autoItem = autoItem;
  return InitFrom(list, entryId, "COLContact::InitInstance() failed\n");
}

void COLContact::Release() {
  delete m_autoItem;
  m_autoItem = nullptr;
  FreeEntryID();
}

HRESULT COLContact::CheckNames() {
  if (!m_autoItem) return E_FAIL;
  try {
    Inspector inspector(m_autoItem->GetGetInspector());
    COLCommandBarDriver bars(inspector.GetCommandBars());
    COLCommandBarDriver menu(bars.Item("Menu Bar"));
    COLCommandBarDriver tools(menu.Controls("&Tools"));
    COLCommandBarDriver toolsBar(tools.CommandBar());
    COLCommandBarDriver check(toolsBar.Controls("Chec&k Names"));
    check.Execute();
  } catch (CException* e) {
    e->Delete();
    return E_FAIL;
  }
  return S_OK;
}

int32_t COLTask::InitInstance(CMAPIPropList* list, const SBinary* entryId, _DTaskItem* autoItem) {
  m_autoItem = autoItem;
  return InitFrom(list, entryId, "COLTask::InitInstance() failed\n");
}

void COLTask::Release() {
  delete m_autoItem;
  m_autoItem = nullptr;
  FreeEntryID();
}

int32_t COLAppointment::InitInstance(CMAPIPropList* list, const SBinary* entryId,
                                     _DAppointmentItem* autoItem) {
  m_autoItem = autoItem;
  return InitFrom(list, entryId, "COLAppointment::InitInstance() failed\n");
}

void COLAppointment::Release() {
  delete m_autoItem;
  m_autoItem = nullptr;
  FreeEntryID();
}

int COLAppointment::Delete() {
  if (!m_autoItem) return 0;
  try {
    m_autoItem->Delete();
  } catch (COleDispatchException* e) {
    e->Delete();
    return 0;
  }
  return 1;
}

// ---- resolving ----

HRESULT CAddressResolver::ResolveFolderItems(Items* items) {
  if (!items) return E_FAIL;
  HRESULT result = S_OK;
  try {
    for (int32_t i = 1; i <= items->GetCount(); ++i) {
      const VARIANT index = LongVariant(i);
      COLContact contact;
      auto* autoItem = new _DContactItem(items->Item(index));
      SBinary none{0, nullptr};
      if (contact.InitInstance(&contact.PropList(), &none, autoItem) != 0) continue;
      if (FAILED(contact.CheckNames())) result = E_FAIL;
    }
  } catch (CException* e) {
    e->Delete();
    return E_FAIL;
  }
  return result;
}

int SystemTimeToOleDate(COleDateTime* date, const SYSTEMTIME& st) {
  if (!date) return 0;
  return date->SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond) == 0 ? 1 : 0;
}

}  // namespace qm
