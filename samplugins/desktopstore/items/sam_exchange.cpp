// The typed field exchange of the module object's item half: one value record per field sent to
// the get request's callback, one field asked of the put request's source, the unique-id folder
// tag and the code tables. Values the translation manager hands over are read within their length
// and never freed.
#include <cstring>
#include <iterator>
#include <vector>

#include "foundation/key_archive_file.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/items/ol_datetime.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_log.h"

namespace qm {
namespace {

// Moves item fields one at a time between a COLSamItems and the callbacks of the two requests. The
// typed senders funnel into Send, which resolves the key in the field catalogue, checks the type
// and hands a filled record to m_getContext. The readers go through Receive, which asks
// m_putContext and lets a record through only if its type, data pointer and length fit; the status
// 502 below means the source has no such field. Records only point at their bytes, in both
// directions, so lifetimes matter. The label methods at the end map codes to string resources and
// back.
constexpr Status kNoSuchField = 502;

// The tagged form of an entry id: "#", the folder index, the bytes.
std::vector<uint8_t> TaggedId(const SBinary& entryId, int32_t folderIndex) {
  // A null pointer goes in with length 0, so a stale cb is never read against it. Only indexes 1
  // to 100 add the two-byte tag: an 8-byte id becomes 10 bytes for index 7 and stays 8 for index 0
  // or 101.
  return TagDesktopId(entryId.lpb, entryId.lpb ? entryId.cb : 0, folderIndex);
}

// Calendar parts of a value that has them (an invalid or null value has none).

}  // namespace

// Returns 0 without calling the callback when the catalogue or callback is missing, the key is
// unknown or its catalogued type differs; otherwise the callback's status is returned. A result of
// 0 is therefore no proof that a record went out. The record borrows data, often the address of a
// caller's local, so the callback must copy whatever it wants to keep.
Status COLSamItems::Send(uint16_t key, int16_t type, const void* data, uint32_t length, int16_t word12) {
  if (!m_lpoFields || !m_getContext) return 0;
  const faeFieldDef* def = m_lpoFields->Find(key);
  if (!def || def->dataType != type) return 0;
  faeFieldValue value;
  COLFields::MakeFieldValue(*def, &value);
  // Set after MakeFieldValue, so that nothing it fills in from the definition can replace these
  // three.
  value.recordStatus = word12;
  value.length = length;
  value.data = data;
  return m_getContext(&value);
}

// The terminating NUL counts in the length: "Smith" goes out as 6 bytes and "" as 1. An empty text
// is thus still a record, while a null one sends nothing.
Status COLSamItems::SendString(const char* text, uint16_t key) {
  if (!text) return 0;
  return Send(key, kSamText, text, uint32_t(std::strlen(text) + 1));
}

Status COLSamItems::SendBinary(const void* data, uint32_t length, uint16_t key) {
  if (!data) return 0;
  return Send(key, kSamBinary, data, length);
}

Status COLSamItems::SendLong(int32_t value, uint16_t key) { return Send(key, kSamLong, &value, 4); }

// The low word comes first, so on little-endian Windows the 8 bytes read as one 64-bit number: low
// 0x11 and high 0x22 give 0x2200000011.
Status COLSamItems::Send8Byte(uint32_t low, uint32_t high, uint16_t key) {
  const uint32_t words[2] = {low, high};
  return Send(key, kSamDouble, words, 8);
}

Status COLSamItems::SendShort(int16_t value, uint16_t key) { return Send(key, kSamShort, &value, 2); }

Status COLSamItems::SendByte(uint8_t value, uint16_t key) { return Send(key, kSamFlag, &value, 1); }

// Goes out as three 16-bit words, year, month, day, with the time of day dropped. A value without
// calendar parts sends nothing.
Status COLSamItems::SendDate(const COleDateTime& value, uint16_t key) {
  SYSTEMTIME st{};
  if (!DateTimeParts(value, &st)) return 0;
  const uint16_t date[3] = {st.wYear, st.wMonth, st.wDay};
  return Send(key, kSamDate, date, 6);
}

Status COLSamItems::SendTime(const COleDateTime& value, uint16_t key) {
  SYSTEMTIME st{};
  if (!DateTimeParts(value, &st)) return 0;
  const uint16_t time[3] = {st.wHour, st.wMinute, st.wSecond};
  return Send(key, kSamTime, time, 6);
}

// The length is fixed at 8, so the caller must have that many bytes behind the pointer.
Status COLSamItems::SendStatus(const void* eightBytes, uint16_t key) {
  if (!eightBytes) return 0;
  return Send(key, kSamTimeStamp, eightBytes, 8);
}

// Two catalogue types are allowed here, so the record takes the key's own type instead of a fixed
// one. It also carries m_changeStatus as its record status, where the other senders leave the
// default.
Status COLSamItems::SendUniqueIdRaw(const SBinary& id, uint16_t key) {
  if (!m_lpoFields) return 0;
  const faeFieldDef* def = m_lpoFields->Find(key);
  if (!def) return 0;
  if (def->dataType != kSamUniqueId && def->dataType != kSamEntryIdList) return 0;
  return Send(key, def->dataType, id.lpb, id.cb, m_changeStatus);
}

Status COLSamItems::SendUniqueId(const SBinary& entryId, uint16_t key) {
  // The SBinary only points into this vector, which has to stay alive until the send returns.
  std::vector<uint8_t> bytes = TaggedId(entryId, CurrentFolderIndex());
  SBinary id{ULONG(bytes.size()), bytes.data()};
  return SendUniqueIdRaw(id, key);
}

// The returned record stays the source's property; callers copy from it or point into it. The type
// is compared with the delivered record, not with the catalogue, and minLength guards the
// fixed-size copies the callers make afterwards.
const faeFieldValue* COLSamItems::Receive(uint16_t key, int16_t type, uint32_t minLength) {
  if (!m_lpoFields || !m_putContext) return nullptr;
  const faeFieldDef* def = m_lpoFields->Find(key);
  if (!def) return nullptr;
  faeFieldValue* value = nullptr;
  // Only 502 is refused by status; after any other reply the record itself decides. The pointer
  // starts as null, so a callback that leaves it alone counts as no value.
  if (m_putContext(&value, def->fieldNumber, def->subIndex, 0) == kNoSuchField) return nullptr;
  if (!value || value->dataType != type || !value->data || value->length < minLength) return nullptr;
  return value;
}

int32_t COLSamItems::GetStringField(uint16_t key, std::string* out) {
  if (out) out->clear();
  const faeFieldValue* value = Receive(key, kSamText, 0);
  if (!value || !out) return 0;
  // A text without its NUL inside its length ends at the length.
  const char* text = static_cast<const char*>(value->data);
  // Stops at the first NUL or at the length: J, o, NUL, X gives "Jo", and four bytes without a NUL
  // give "Anna".
  out->assign(text, strnlen(text, value->length));
  return 1;
}

// Hands out a pointer into the source's record, not a copy, so it is good only as long as that
// record is. Zero bytes behind a non-null pointer still count as success.
int32_t COLSamItems::GetBinaryField(uint16_t key, const uint8_t** data, uint32_t* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  const faeFieldValue* value = Receive(key, kSamBinary, 0);
  if (!value || !data || !length) return 0;
  *data = static_cast<const uint8_t*>(value->data);
  *length = value->length;
  return 1;
}

int32_t COLSamItems::GetLongField(uint16_t key, int32_t* out) {
  if (out) *out = 0;
  const faeFieldValue* value = Receive(key, kSamLong, 4);
  if (!value || !out) return 0;
  // Copied bytewise because the data pointer need not be aligned for a 32-bit read.
  std::memcpy(out, value->data, 4);
  return 1;
}

int32_t COLSamItems::GetShortField(uint16_t key, int16_t* out) {
  if (out) *out = 0;
  const faeFieldValue* value = Receive(key, kSamShort, 2);
  if (!value || !out) return 0;
  std::memcpy(out, value->data, 2);
  return 1;
}

int32_t COLSamItems::Get8ByteField(uint16_t key, uint32_t* low, uint32_t* high) {
  if (low) *low = 0;
  if (high) *high = 0;
  const faeFieldValue* value = Receive(key, kSamDouble, 8);
  if (!value || !low || !high) return 0;
  uint32_t words[2];
  std::memcpy(words, value->data, 8);
  *low = words[0];
  *high = words[1];
  return 1;
}

int32_t COLSamItems::GetByteField(uint16_t key, uint8_t* out) {
  if (out) *out = 0;
  const faeFieldValue* value = Receive(key, kSamFlag, 1);
  if (!value || !out) return 0;
  *out = *static_cast<const uint8_t*>(value->data);
  return 1;
}

// The value is both input and output: its date is replaced and its time of day kept. On failure it
// stays as it was, unlike the number readers, which zero their output first.
int32_t COLSamItems::GetDateField(uint16_t key, COleDateTime* value) {
  if (!value) return 0;
  const faeFieldValue* field = Receive(key, kSamDate, 6);
  if (!field) return 0;
  uint16_t date[3];
  std::memcpy(date, field->data, 6);
  SYSTEMTIME st{};
  // A value without usable parts contributes midnight, so a date can be read into an empty value.
  if (!DateTimeParts(*value, &st)) st = SYSTEMTIME{};
  // Built separately, so a date that SetDateTime refuses, such as 31 April, leaves the caller's
  // value untouched.
  COleDateTime result;
  if (result.SetDateTime(date[0], date[1], date[2], st.wHour, st.wMinute, st.wSecond) != 0) return 0;
  *value = result;
  return 1;
}

// Needs a valid date in the value already, since there is no default day to attach the time to;
// without one it returns 0.
int32_t COLSamItems::GetTimeField(uint16_t key, COleDateTime* value) {
  if (!value) return 0;
  const faeFieldValue* field = Receive(key, kSamTime, 6);
  if (!field) return 0;
  uint16_t time[3];
  std::memcpy(time, field->data, 6);
  SYSTEMTIME st{};
  if (!DateTimeParts(*value, &st)) return 0;
  COleDateTime result;
  if (result.SetDateTime(st.wYear, st.wMonth, st.wDay, time[0], time[1], time[2]) != 0) return 0;
  *value = result;
  return 1;
}

// The date must come first because GetTimeField refuses a value without one. The time's result is
// ignored: 1 January 2000 09:30 with only the date 30 April 2026 received becomes 30 April 2026
// 09:30.
int32_t COLSamItems::GetDateTimeFields(uint16_t dateKey, uint16_t timeKey, COleDateTime* value) {
  if (!GetDateField(dateKey, value)) return 0;
  GetTimeField(timeKey, value);
  return 1;
}

// Skips Receive and its checks, so a record with null data or another type can still report its
// flag. A result of 0 means either a clear flag or no record.
int32_t COLSamItems::FieldFlag(uint16_t key) {
  if (!m_lpoFields || !m_putContext) return 0;
  const faeFieldDef* def = m_lpoFields->Find(key);
  if (!def) return 0;
  faeFieldValue* value = nullptr;
  if (m_putContext(&value, def->fieldNumber, def->subIndex, 0) == kNoSuchField || !value) return 0;
  return value->fieldStatus != 0 ? 1 : 0;
}

// The id points into the received record past the tag, and the cast only satisfies SBinary's
// non-const pointer, so it must be neither freed nor written. "#", 7 and eight bytes give index 7
// and length 8; "#", 0 and eight bytes stay a 10-byte id with index 0.
int32_t COLSamItems::GetUniqueIdField(uint16_t key, SBinary* entryId, int32_t* folderIndex) {
  if (entryId) *entryId = SBinary{0, nullptr};
  if (folderIndex) *folderIndex = 0;
  const faeFieldValue* value = Receive(key, kSamUniqueId, 1);
  if (!value || !entryId) return 0;
  const auto* bytes = static_cast<const uint8_t*>(value->data);
  int32_t index = 0;
  size_t offset = 0;
  // A tag with nothing after it names no item.
  if (!SplitDesktopId(bytes, value->length, &index, &offset)) return 0;
  if (folderIndex) *folderIndex = index;
  *entryId = SBinary{ULONG(value->length - offset), const_cast<uint8_t*>(bytes + offset)};
  return 1;
}

int32_t COLSamItems::GetParentFolderField(std::string* out) { return GetStringField(kParentFolderKey, out); }

void COLSamItems::SendFolderFields(bool inConflict) {
  COLFolder* folder = CurrentFolder();
  if (!folder) return;
  std::string id;
  if (folder->GetFolderID(&id)) SendString(id.c_str(), kParentFolderKey);
  SendLong(int32_t(folder->ItemType()), kFolderTypeKey);
  // 271 is 15 plus 256, so a conflict adds the single bit 0x100 to the usual value.
  const int32_t permissions = inConflict ? 271 : 15;
  TraceLogFormat("lPerms =  0x%08x\n", uint32_t(permissions));
  SendLong(permissions, kPermissionsKey);
}

// Accepts only keys catalogued as kSamUniqueId, not the list type SendUniqueIdRaw also takes, and
// reports through m_newIdCallback instead of the get callback.
Status COLSamItems::PutNewUniqueId(const SBinary& entryId, uint16_t key) {
  if (!m_lpoFields || !m_newIdCallback) return 0;
  faeFieldValue value;
  if (!m_lpoFields->MakeFieldValue(key, &value) || value.dataType != kSamUniqueId) return 0;
  std::vector<uint8_t> bytes = TaggedId(entryId, CurrentFolderIndex());
  value.length = uint32_t(bytes.size());
  value.data = bytes.data();
  return m_newIdCallback(&value);
}

// A missing string gives an empty result; one longer than 255 characters is cut by LoadString to
// fit the buffer.
std::string COLSamItems::LoadFieldLabel(uint32_t id) const {
  char text[256];
  if (LoadString(m_hInstance, id, text, int(sizeof text)) <= 0) return std::string();
  return text;
}

namespace {

// Code and string id of each label; the last entry's id is the label of every other code.
constexpr std::pair<int32_t, uint32_t> kGender[] = {{1, 142}, {2, 141}};
constexpr std::pair<int32_t, uint32_t> kTaskStatusLabels[] = {{1, 137}, {2, 138}, {3, 136}, {4, 139}};
constexpr std::pair<int32_t, uint32_t> kBusyStatus[] = {{1, 143}, {2, 145}, {3, 146}};
constexpr std::pair<int32_t, uint32_t> kPriority[] = {{-1, 135}, {1, 123}};
// Passed to LabelOf as the label for codes outside the tables: task status 9 shows string 140.
constexpr uint32_t kUnspecified = 187, kNotStarted = 140, kFree = 144, kNormal = 125;

}  // namespace

std::string COLSamItems::LabelOf(const std::pair<int32_t, uint32_t>* table, size_t count, int32_t code,
                                 uint32_t otherId) const {
  for (size_t i = 0; i < count; ++i)
    if (table[i].first == code) return LoadFieldLabel(table[i].second);
  return LoadFieldLabel(otherId);
}

std::string COLSamItems::GenderLabel(int32_t code) const {
  return LabelOf(kGender, std::size(kGender), code, kUnspecified);
}

int32_t COLSamItems::GenderCode(const std::string& label) const {
  if (label == LoadFieldLabel(141)) return 2;
  if (label == LoadFieldLabel(142)) return 1;
  return 0;
}

std::string COLSamItems::TaskStatusLabel(int32_t code) const {
  return LabelOf(kTaskStatusLabels, std::size(kTaskStatusLabels), code, kNotStarted);
}

// All labels are loaded before any comparison, and one that fails to load ends in 0, so an empty
// label can't match a missing string. The kNotStarted text is not in the table and also comes out
// as 0.
int32_t COLSamItems::TaskStatusCode(const std::string& label) const {
  std::string labels[std::size(kTaskStatusLabels)];
  for (size_t i = 0; i < std::size(kTaskStatusLabels); ++i) {
    labels[i] = LoadFieldLabel(kTaskStatusLabels[i].second);
    if (labels[i].empty()) return 0;
  }
  for (size_t i = 0; i < std::size(kTaskStatusLabels); ++i)
    if (label == labels[i]) return kTaskStatusLabels[i].first;
  return 0;
}

std::string COLSamItems::BusyStatusLabel(int32_t code) const {
  return LabelOf(kBusyStatus, std::size(kBusyStatus), code, kFree);
}

std::string COLSamItems::PriorityLabel(int32_t code) const {
  return LabelOf(kPriority, std::size(kPriority), code, kNormal);
}

int32_t COLSamItems::PriorityCode(const std::string& label) const {
  if (label == LoadFieldLabel(135)) return -1;
  if (label == LoadFieldLabel(123)) return 1;
  return 0;
}

// Uses the same two strings as PriorityCode on a scale shifted by one: 0, 1, 2 instead of -1, 0,
// 1. Unknown labels land in the middle.
int32_t COLSamItems::ImportanceCode(const std::string& label) const {
  if (label == LoadFieldLabel(135)) return 0;
  if (label == LoadFieldLabel(123)) return 2;
  return 1;
}

}  // namespace qm
