// The item property lists (the four tables, one name resolution per folder, one GetProps per item
// and one SetProps per save), the item base with its attachment cursor, and the four item wrappers.
// What each item type reads and writes is its converter's; the contact's accessors are here too.
#include "samplugins/desktopstore/items/ol_items.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <vector>

#include "samplugins/desktopstore/items/ol_datetime.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/store_log.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {

namespace {

// Moves item values between MAPI messages and their callers through property lists addressed by
// table position. A master list resolves its named properties against a folder once, and item
// lists copy the resolved tags with CopyFrom and open their own message by entry id.
// LoadProperties then fills a list from one GetProps or with blank slots for writing; setters mark
// the slots they fill, and a save sends the marked ones. The values live in one MAPI allocation,
// so pointers given out by the getters end when FreeValues releases it. COLItem adds the entry id,
// the attachment cursor and a save that joins the automation object's save with the list's, and
// COLContact guards the automation calls. The Check Names run at the end drives the inspector's
// menu to resolve addresses.
struct TableRow {
  ULONG tag;  // fixed tag, or the type of a named property
  uint16_t lid;
  const char* name;
};

// A zero lid together with a null name is what marks a row as fixed; InitInstance tests exactly
// that to decide which rows need resolving.
constexpr TableRow Fixed(ULONG tag) { return {tag, 0, nullptr}; }
// Only the property type goes into the tag here. The identifier differs between stores, so
// InitInstance supplies the upper 16 bits once the folder has answered.
constexpr TableRow Named(uint16_t lid, ULONG type) { return {type, lid, nullptr}; }
// The one kind of row identified by a string name; it is looked up in the public strings set,
// while numbered rows get their set from the lid.
constexpr TableRow Keywords() { return {PT_MV_STRING8, 0, "Keywords"}; }

// The four tables, the row's position its index.
constexpr TableRow kNotes[] = {Fixed(PR_SUBJECT),        Fixed(PR_BODY),       Named(0x8B00, PT_LONG),
                               Named(0x8512, PT_LONG),   Fixed(PR_ICON_INDEX), Keywords(),
                               Fixed(PR_ENTRYID),        Fixed(PR_RECORD_KEY), Fixed(PR_MESSAGE_CLASS),
                               Fixed(PR_CREATOR_ENTRYID)};

// Rows 0, 7, 11, 12, 19 and 25 to 28 are fixed; the other 20 go into the folder's name resolution.
constexpr TableRow kTasks[] = {Fixed(PR_SUBJECT),
                               Named(0x8104, PT_SYSTIME),
                               Named(0x8105, PT_SYSTIME),
                               Named(0x810F, PT_SYSTIME),
                               Named(0x8502, PT_SYSTIME),
                               Named(0x8503, PT_BOOLEAN),
                               Named(0x8501, PT_SYSTIME),
                               Fixed(PR_BODY),
                               Named(0x8535, PT_STRING8),
                               Named(0x8101, PT_LONG),
                               Keywords(),
                               Fixed(PR_PRIORITY),
                               Fixed(PR_IMPORTANCE),
                               Named(0x853A, PT_MV_STRING8),
                               Named(0x8539, PT_MV_STRING8),
                               Named(0x8111, PT_LONG),
                               Named(0x8110, PT_LONG),
                               Named(0x8102, PT_DOUBLE),
                               Named(0x8534, PT_STRING8),
                               Fixed(PR_SENSITIVITY),
                               Named(0x811F, PT_STRING8),
                               Named(0x812B, PT_STRING8),
                               Named(0x8127, PT_STRING8),
                               Named(0x8116, PT_BINARY),
                               Named(0x8233, PT_BINARY),
                               Fixed(PR_ENTRYID),
                               Fixed(PR_RECORD_KEY),
                               Fixed(PR_MESSAGE_CLASS),
                               Fixed(PR_CREATOR_ENTRYID)};

// Positions 34 and 35 carry the same tag and therefore read the same property. Both count as
// positions: dropping one would move the index of each row after it.
constexpr TableRow kAppointments[] = {Fixed(PR_SUBJECT),
                                      Named(0x8208, PT_STRING8),
                                      Fixed(PR_BODY),
                                      Named(0x820D, PT_SYSTIME),
                                      Named(0x820E, PT_SYSTIME),
                                      Named(0x8215, PT_BOOLEAN),
                                      Fixed(PR_PRIORITY),
                                      Fixed(PR_IMPORTANCE),
                                      Named(0x8502, PT_SYSTIME),
                                      Named(0x8503, PT_BOOLEAN),
                                      Named(0x8501, PT_LONG),
                                      Named(0x8205, PT_LONG),
                                      Fixed(PR_SENSITIVITY),
                                      Named(0x8535, PT_STRING8),
                                      Named(0x8534, PT_STRING8),
                                      Keywords(),
                                      Named(0x8539, PT_MV_STRING8),
                                      Named(0x8217, PT_LONG),
                                      Fixed(PR_RESPONSE_REQUESTED),
                                      Named(0x8229, PT_BOOLEAN),
                                      Fixed(PR_SENT_REPRESENTING_NAME),
                                      Fixed(PR_SENT_REPRESENTING_ENTRYID),
                                      Fixed(PR_SENT_REPRESENTING_ADDRTYPE),
                                      Fixed(PR_SENT_REPRESENTING_EMAIL_ADDRESS),
                                      Fixed(PR_SENT_REPRESENTING_SEARCH_KEY),
                                      Named(0x8216, PT_BINARY),
                                      Named(0x8223, PT_BOOLEAN),
                                      Named(0x8233, PT_BINARY),
                                      Named(0x8231, PT_LONG),
                                      Named(0x8232, PT_STRING8),
                                      Named(0x8235, PT_SYSTIME),
                                      Named(0x8236, PT_SYSTIME),
                                      Named(0x8516, PT_SYSTIME),
                                      Named(0x8517, PT_SYSTIME),
                                      Fixed(PR_EXCEPTION_STARTTIME),
                                      Fixed(PR_EXCEPTION_STARTTIME),
                                      Fixed(PR_START_DATE),
                                      Fixed(PR_END_DATE),
                                      Named(0x8228, PT_SYSTIME),
                                      Fixed(PR_ENTRYID),
                                      Fixed(PR_RECORD_KEY),
                                      Fixed(PR_MESSAGE_CLASS),
                                      Fixed(PR_CREATOR_ENTRYID)};

// Entry 91 carries the business address PO box, which the mail client keeps apart from the
// mailing PO box (76); reading both from one property would hand the mailing box out twice.
constexpr TableRow kContacts[] = {Fixed(0x3A45001E),
                                  Fixed(0x3A06001E),
                                  Fixed(0x3A44001E),
                                  Fixed(0x3A11001E),
                                  Fixed(0x3A05001E),
                                  Fixed(0x3A5D001E),
                                  Fixed(0x3A59001E),
                                  Fixed(0x3A5C001E),
                                  Fixed(0x3A5B001E),
                                  Fixed(0x3A5A001E),
                                  Named(0x8045, PT_STRING8),
                                  Named(0x8046, PT_STRING8),
                                  Named(0x8047, PT_STRING8),
                                  Named(0x8048, PT_STRING8),
                                  Named(0x8049, PT_STRING8),
                                  Fixed(0x3A63001E),
                                  Fixed(0x3A5F001E),
                                  Fixed(0x3A62001E),
                                  Fixed(0x3A61001E),
                                  Fixed(0x3A60001E),
                                  Fixed(0x3A2E001E),
                                  Fixed(0x3A09001E),
                                  Fixed(0x3A08001E),
                                  Fixed(0x3A21001E),
                                  Fixed(0x3A24001E),
                                  Fixed(0x3A1B001E),
                                  Fixed(0x3A02001E),
                                  Fixed(0x3A1E001E),
                                  Fixed(0x3A25001E),
                                  Fixed(0x3A2F001E),
                                  Fixed(0x3A2D001E),
                                  Fixed(0x3A1C001E),
                                  Fixed(0x3A23001E),
                                  Fixed(0x3A1A001E),
                                  Fixed(0x3A1D001E),
                                  Fixed(0x3A2C001E),
                                  Fixed(0x3A4B001E),
                                  Fixed(0x3A57001E),
                                  Fixed(0x3A1F001E),
                                  Named(0x8084, PT_STRING8),
                                  Named(0x8085, PT_BINARY),
                                  Named(0x8082, PT_STRING8),
                                  Named(0x8083, PT_STRING8),
                                  Named(0x8094, PT_STRING8),
                                  Named(0x8095, PT_BINARY),
                                  Named(0x8092, PT_STRING8),
                                  Named(0x8093, PT_STRING8),
                                  Named(0x80A4, PT_STRING8),
                                  Named(0x80A5, PT_BINARY),
                                  Named(0x80A2, PT_STRING8),
                                  Named(0x80A3, PT_STRING8),
                                  Fixed(0x3A16001E),
                                  Fixed(0x3A17001E),
                                  Fixed(PR_BODY),
                                  Fixed(0x3A18001E),
                                  Fixed(0x3A0D001E),
                                  Fixed(0x3A19001E),
                                  Fixed(0x3A30001E),
                                  Fixed(0x3A00001E),
                                  Fixed(0x3A07001E),
                                  Fixed(0x3A10001E),
                                  Fixed(0x3A0A001E),
                                  Fixed(PR_KEYWORD),
                                  Fixed(0x3A0C001E),
                                  Fixed(0x3A46001E),
                                  Fixed(PR_BIRTHDAY),
                                  Fixed(PR_WEDDING_ANNIVERSARY),
                                  Fixed(0x3A48001E),
                                  Named(0x802B, PT_STRING8),
                                  Named(0x8535, PT_STRING8),
                                  Fixed(PR_CHILDRENS_NAMES),
                                  Fixed(0x3A43001E),
                                  Fixed(0x3A47001E),
                                  Named(0x8534, PT_STRING8),
                                  Fixed(PR_GENDER),
                                  Keywords(),
                                  Fixed(0x3A2B001E),
                                  Named(0x804F, PT_STRING8),
                                  Named(0x8050, PT_STRING8),
                                  Named(0x8051, PT_STRING8),
                                  Named(0x8052, PT_STRING8),
                                  Fixed(PR_ENTRYID),
                                  Fixed(PR_SENSITIVITY),
                                  Named(0x8022, PT_LONG),
                                  Fixed(0x3A49001E),
                                  Fixed(0x3A4A001E),
                                  Fixed(0x3A4C001E),
                                  Fixed(0x3A4E001E),
                                  Fixed(0x3A4F001E),
                                  Fixed(0x3A50001E),
                                  Fixed(0x3A5E001E),
                                  Named(0x804A, PT_STRING8),
                                  Fixed(0x3A64001E),
                                  Named(0x8006, PT_LONG),
                                  Fixed(PR_RECORD_KEY),
                                  Fixed(PR_MESSAGE_CLASS),
                                  Fixed(PR_ACCESS),
                                  Fixed(PR_CREATOR_ENTRYID)};

// Takes the table by reference so that its length is deduced from the type and cannot drift from
// the data.
template <size_t N>
constexpr std::pair<const TableRow*, size_t> Rows(const TableRow (&table)[N]) {
  return {table, N};
}

// The item type must be exactly one of 1, 2, 4 or 8. Another value, a sum such as 3 included,
// gives a null table, which InitInstance turns into a failure.
std::pair<const TableRow*, size_t> TableOf(uint32_t itemType) {
  switch (itemType) {
    case 1:
      return Rows(kAppointments);
    case 2:
      return Rows(kContacts);
    case 4:
      return Rows(kTasks);
    case 8:
      return Rows(kNotes);
    default:
      return {nullptr, 0};
  }
}

// Guards the row counts, since callers address rows by number. It notices an added or lost row but
// not two rows exchanged, so a change of order needs the index users checked by hand.
static_assert(std::size(kNotes) == 10 && std::size(kTasks) == 29 && std::size(kAppointments) == 43 &&
              std::size(kContacts) == 98);

// The bound is exclusive: 254 entries pass and 255 do not. The longest table here has 98 rows; the
// limit matters for whole-message images, which are written in batches.
constexpr size_t kMaxProps = 255;   // GetProps and SetProps take fewer entries than this
constexpr size_t kTextKeep = 6001;  // characters a text read keeps

// Allocates a block chained to |base|, so freeing |base| with MAPIFreeBuffer frees it too and it
// must not be freed by itself. Null comes back for a null base or a failed allocation, which is
// why callers test just the result.
void* More(ULONG size, void* base) {
  void* block = nullptr;
  if (!base || MAPIAllocateMore(size, base, &block) != S_OK) return nullptr;
  return block;
}

}  // namespace

// ---- property list: tables ----

CMAPIPropList::~CMAPIPropList() { UninitInstance(); }

// Builds the entries from the item type's table and replaces the named rows' tags with the ones
// this folder uses. It returns 0 with an empty entry list when the type has no table, the folder
// is null or the resolution fails; the getters and setters then refuse each index.
int CMAPIPropList::InitInstance(IMAPIFolder* folder, uint32_t itemType) {
  TraceLog("CMAPIPropList::InitInstance()\n");
  m_folder = folder;
  m_itemType = itemType;
  m_message = nullptr;
  m_allocation = nullptr;
  m_ownsMessage = false;
  m_entries.clear();
  const auto [table, count] = TableOf(itemType);
  if (!table || !folder) return 0;
  // These three vectors are given their full size at once because the identifiers hold addresses
  // inside them: |lpguid| points into |sets|, |lpwstrName| into |names|, and |pointers| into
  // |ids|. Growing one of them later would leave those addresses dangling.
  std::vector<GUID> sets(count);
  std::vector<std::u16string> names(count);
  std::vector<MAPINAMEID> ids(count);
  std::vector<LPMAPINAMEID> pointers;
  // Maps a place in the folder's answer back to its table row. For the notes it holds 2, 3 and 5,
  // so answer 0 belongs to row 2, answer 1 to row 3 and answer 2 to row 5.
  std::vector<int> named;
  for (size_t i = 0; i < count; ++i) {
    const TableRow& row = table[i];
    MAPIPropEntry entry;
    entry.name = row.name ? row.name : "";
    entry.lid = row.lid;
    entry.tag = row.tag;
    entry.resolved = !row.lid && !row.name;
    m_entries.emplace_back(int(i), entry);
    // Fixed tags are usable as they stand and take no slot in the request.
    if (entry.resolved) continue;
    MAPINAMEID& id = ids[i];
    if (row.name) {
      sets[i] = PS_PUBLIC_STRINGS;
      names[i] = WideFromAnsi(row.name);
      id.ulKind = MNID_STRING;
      id.Kind.lpwstrName = names[i].data();
    } else {
      // A numbered identifier means nothing without its property set, so the set is derived from
      // the lid.
      sets[i] = GetPropertySetForID(row.lid);
      id.ulKind = MNID_ID;
      id.Kind.lID = row.lid;
    }
    id.lpguid = &sets[i];
    pointers.push_back(&id);
    named.push_back(int(i));
  }
  // A table made of fixed rows alone would be complete here without asking the folder.
  if (pointers.empty()) return 1;
  SPropTagArray* tags = nullptr;
  // MAPI_CREATE lets the folder assign identifiers to names it has not met before, so a property
  // can be written to a store in which no item carries it yet.
  const HRESULT hr = folder->GetIDsFromNames(ULONG(pointers.size()), pointers.data(), MAPI_CREATE, &tags);
  // The count has to match the request, because the loop below pairs answers with rows purely by
  // position.
  if (FAILED(hr) || !tags || tags->cValues != pointers.size()) {
    TraceLogFormat("GetIDsFromNames() failed in CMAPIPropList::GetPropTags() w/ MAPIRESULT = 0x%08x \n",
                   uint32_t(hr));
    if (tags) MAPIFreeBuffer(tags);
    // A half-resolved table would leave tags with a type but no identifier, so the list is emptied
    // rather than kept.
    m_entries.clear();
    return 0;
  }
  // The mail client answers the identifiers with type 0; the entry's own type is or-ed in.
  for (size_t i = 0; i < named.size(); ++i) {
    MAPIPropEntry& entry = m_entries[size_t(named[i])].second;
    // If the folder answers 0x85010000 for a row of type PT_LONG (3), the tag becomes 0x85010003.
    // Reading later compares complete tags, so the type bits have to be there.
    entry.tag = (tags->aulPropTag[i] & 0xFFFF0000u) | PROP_TYPE(entry.tag);
    entry.resolved = 1;
  }
  TraceLogPointer("MAPIFreeBuffer: 0x%08x  (lpaPropTag) in CMAPIPropList::GetPropTags()\n", tags);
  MAPIFreeBuffer(tags);
  return 1;
}

// Gives up the message and drops a reference only when this list owns one; a message attached as
// borrowed remains its owner's to release. Calling it with no message does nothing.
void CMAPIPropList::ReleaseMessage() {
  if (m_message && m_ownsMessage) m_message->Release();
  m_message = nullptr;
  m_ownsMessage = false;
}

// Releases values and message but keeps the entries, so the resolved tags survive and the list can
// open another message. Repeated calls are harmless because both pointers are null after the
// first.
void CMAPIPropList::UninitInstance() {
  if (!m_allocation && !m_message && m_entries.empty()) return;
  TraceLog("CMAPIPropList::UninitInstance().\n");
  FreeValues();
  ReleaseMessage();
}

// One MAPIFreeBuffer releases the value array and the texts, binaries and lists chained to it. The
// entries' pointers are cleared in the same step, since they point into that block. Pointers
// obtained earlier from GetString, GetBinary or GetStringList are invalid from here on.
void CMAPIPropList::FreeValues() {
  if (m_allocation) MAPIFreeBuffer(m_allocation);
  m_allocation = nullptr;
  ClearValues();
}

// Resets the per-item state of the entries and leaves tags, names and lids alone. It frees
// nothing, which is what allows CopyFrom to use it on pointers that belong to another list.
void CMAPIPropList::ClearValues() {
  for (auto& [index, entry] : m_entries) {
    entry.value = nullptr;
    entry.present = 0;
    entry.changed = 0;
  }
}

// An item's list shares the master's table, never its values or message.
void CMAPIPropList::CopyFrom(const CMAPIPropList& master) {
  // The old allocation has to go while m_entries still describes it and before the assignment
  // below replaces the entries.
  FreeValues();
  ReleaseMessage();
  m_folder = master.m_folder;
  m_itemType = master.m_itemType;
  m_entries = master.m_entries;
  // The copied entries still carry the master's value pointers. They are dropped, not freed,
  // because the master owns that allocation.
  ClearValues();
}

// The bounds check for reading: a negative index, one past the end or an empty list gives null.
// The position is used directly, as InitInstance adds rows in table order.
const MAPIPropEntry* CMAPIPropList::Entry(int index) const {
  return index >= 0 && size_t(index) < m_entries.size() ? &m_entries[size_t(index)].second : nullptr;
}

// Gives 0 when the index has no entry, so callers can tell a missing row without a second query.
ULONG CMAPIPropList::TagAt(int index) const {
  const MAPIPropEntry* entry = Entry(index);
  return entry ? entry->tag : 0;
}

// ---- property list: reading ----

int CMAPIPropList::OpenMessage(const SBinary* entryId) {
  // An open or attached message is kept and |entryId| is not looked at. To move to another item,
  // release the message first, as OpenAndRead does.
  if (m_message) return 1;
  if (!m_folder || !entryId || !entryId->lpb) return 0;
  ULONG type = 0;
  IUnknown* object = nullptr;
  // MAPI_BEST_ACCESS asks for write access and settles for read-only where the store grants no
  // more, so success here does not promise that a later save will be accepted.
  if (FAILED(m_folder->OpenEntry(entryId->cb, entryId->lpb, nullptr, MAPI_BEST_ACCESS, &type, &object)) ||
      !object)
    return 0;
  // The id may name something other than a message, such as a folder. The cast below is valid only
  // for MAPI_MESSAGE, and the reference just received must be given back.
  if (type != MAPI_MESSAGE) {
    object->Release();
    return 0;
  }
  m_message = static_cast<IMessage*>(object);
  m_ownsMessage = true;
  return 1;
}

// With |owned| set the list takes over the caller's reference and will release it; otherwise the
// caller has to keep the message alive while the list uses it. A null message detaches the current
// one and is not recorded as owned.
void CMAPIPropList::AttachMessage(IMessage* message, bool owned) {
  ReleaseMessage();
  m_message = message;
  m_ownsMessage = message && owned;
}

// Closes what was open and reads again from the store, so changes made elsewhere since the last
// read are seen. LoadProps returns nothing; whether it left an allocation is what tells success
// from failure.
int CMAPIPropList::OpenAndRead(const SBinary* entryId) {
  FreeValues();
  ReleaseMessage();
  if (!OpenMessage(entryId)) return 0;
  LoadProps(m_message);
  return m_allocation ? 1 : 0;
}

void CMAPIPropList::LoadProps(IMessage* message) {
  FreeValues();
  if (!message) return;
  std::vector<ULONG> tags;
  // Tags are requested in entry order, and GetProps answers in request order. That is what allows
  // the second loop to pair values with entries by counting.
  for (auto& [index, entry] : m_entries) tags.push_back(entry.tag);
  SPropValue* values = nullptr;
  ULONG got = 0;
  ReadPropValues(ULONG(tags.size()), tags.data(), &values, &got);
  // Ownership passes to the list before anything else is done, so the next FreeValues releases the
  // block.
  m_allocation = values;
  if (!values) return;
  size_t k = 0;
  for (auto& [index, entry] : m_entries) {
    if (k >= got) break;
    SPropValue& v = values[k++];
    entry.value = &v;
    // A property the message lacks comes back in its slot as PT_ERROR: the entry keeps the slot
    // but is not present. Comparing the complete tag also turns away a value that arrived with a
    // type other than the requested one.
    entry.present = PROP_TYPE(v.ulPropTag) != PT_ERROR && v.ulPropTag == entry.tag;
  }
}

namespace {
// A text or binary value too large for one GetProps (an error value in |v|) read through a stream
// into the allocation of |base|; other values are left as they are.
void ReadTooLarge(IMessage* message, ULONG tag, SPropValue* v, void* base) {
  const ULONG type = PROP_TYPE(tag);
  if (PROP_TYPE(v->ulPropTag) != PT_ERROR || uint32_t(v->Value.err) != uint32_t(MAPI_E_NOT_ENOUGH_MEMORY) ||
      (type != PT_STRING8 && type != PT_BINARY))
    return;
  IUnknown* object = nullptr;
  if (FAILED(message->OpenProperty(tag, &IID_IStream, 0, 0, &object)) || !object) return;
  auto* stream = static_cast<IStream*>(object);
  LARGE_INTEGER zero{};
  ULARGE_INTEGER size{};
  // Seeking to the end yields the length and the second seek returns to the start for reading. The
  // upper bound keeps bytes + 1 from overflowing and the size within 32 bits.
  if (SUCCEEDED(stream->Seek(zero, STREAM_SEEK_END, &size)) &&
      SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)) && size.QuadPart < 0x7FFFFFFF) {
    const ULONG bytes = ULONG(size.QuadPart);
    auto* data = static_cast<char*>(More(bytes + 1, base));
    ULONG done = 0;
    if (data) {
      // The zeroed extra byte terminates a text, including one that the stream delivers shorter
      // than its announced size.
      std::memset(data, 0, bytes + 1);
      if (SUCCEEDED(stream->Read(data, bytes, &done))) {
        v->ulPropTag = tag;
        if (type == PT_STRING8) {
          v->Value.lpszA = data;
        } else {
          // The count actually read is stored, so a short read does not present the zero filling
          // as data.
          v->Value.bin.cb = done;
          v->Value.bin.lpb = reinterpret_cast<BYTE*>(data);
        }
      }
    }
  }
  stream->Release();
}
}  // namespace

// Asks for the given tags in one GetProps call and returns an array the caller must free with
// MAPIFreeBuffer. Failure shows as a null array with a count of 0: no message, 255 or more tags,
// or a refused call.
void CMAPIPropList::ReadPropValues(ULONG count, const ULONG* tags, SPropValue** values, ULONG* got) {
  *values = nullptr;
  *got = 0;
  if (!m_message || count >= kMaxProps) return;
  // A tag array is a count followed by the tags, so a plain vector of count + 1 numbers has the
  // right layout: two tags give {2, tag, tag}.
  std::vector<ULONG> array(count + 1);
  array[0] = count;
  std::copy(tags, tags + count, array.begin() + 1);
  SPropValue* read = nullptr;
  ULONG n = 0;
  const HRESULT hr = m_message->GetProps(reinterpret_cast<SPropTagArray*>(array.data()), 0, &n, &read);
  // A missing property does not land here: GetProps then returns a warning, which is a success
  // code, and marks the slot itself.
  if (FAILED(hr) || !read) {
    TraceLogPointer("GetProps(): 0x%08x  (lppsMasterPropValue) in CMAPIPropList::ReadPropValues()\n", read);
    return;
  }
  for (ULONG i = 0; i < n && i < count; ++i) {
    SPropValue& v = read[i];
    ReadTooLarge(m_message, tags[i], &v, read);
    // Runs after the stream read so that long texts fetched that way are shortened too. A text of
    // 7000 characters is cut to 6001; at exactly 6001 the write falls on the existing terminator.
    if (PROP_TYPE(v.ulPropTag) == PT_STRING8 && v.Value.lpszA && std::strlen(v.Value.lpszA) > kTextKeep - 1)
      v.Value.lpszA[kTextKeep] = '\0';
  }
  *values = read;
  *got = n;
}

// The gate for the typed getters. Value is a union, so the member read must match the entry's
// type; asking for a text at a numeric row gives null instead of a number taken for a pointer.
const MAPIPropEntry* CMAPIPropList::Readable(int index, ULONG type) const {
  const MAPIPropEntry* entry = Entry(index);
  if (!entry || !entry->present || !entry->value || PROP_TYPE(entry->tag) != type) return nullptr;
  return entry;
}

// Clears |out| before looking up the entry, so a caller that ignores the result finds zero or
// null. |take| picks the union member and runs only once the type has been confirmed.
template <typename T, typename Take>
int CMAPIPropList::ReadAs(int index, ULONG type, T* out, Take take) const {
  if (!out) return 0;
  *out = T{};
  const MAPIPropEntry* entry = Readable(index, type);
  if (!entry) return 0;
  *out = take(entry->value->Value);
  return 1;
}

// Hands out the list's own text, not a copy; it lasts until the values are freed or loaded again.
int CMAPIPropList::GetString(int index, const char** out) const {
  return ReadAs(index, PT_STRING8, out, [](const _PV& v) -> const char* { return v.lpszA; });
}
int CMAPIPropList::GetLong(int index, int32_t* out) const {
  return ReadAs(index, PT_LONG, out, [](const _PV& v) { return v.l; });
}
int CMAPIPropList::GetBool(int index, int16_t* out) const {
  return ReadAs(index, PT_BOOLEAN, out, [](const _PV& v) { return int16_t(v.b); });
}
int CMAPIPropList::GetShort(int index, int16_t* out) const {
  return ReadAs(index, PT_I2, out, [](const _PV& v) { return v.i; });
}
// The result points at the SBinary inside the list's value array, so it must be copied if it is to
// outlive the values.
int CMAPIPropList::GetBinary(int index, const SBinary** out) const {
  return ReadAs(index, PT_BINARY, out, [](const _PV& v) { return &v.bin; });
}

// Unlike the getters built on ReadAs, this leaves |out| untouched when the row is absent or of
// another type. A present value can still give 0 if its file time does not convert.
int CMAPIPropList::GetTime(int index, COleDateTime* out) const {
  if (!out) return 0;
  const MAPIPropEntry* entry = Readable(index, PT_SYSTIME);
  if (!entry) return 0;
  return DateTimeFromFileTime(out, entry->value->Value.ft);
}

int CMAPIPropList::GetDouble(int index, uint32_t* low, uint32_t* high) const {
  if (!low || !high) return 0;
  *low = *high = 0;
  const MAPIPropEntry* entry = Readable(index, PT_DOUBLE);
  if (!entry) return 0;
  uint32_t words[2];
  std::memcpy(words, &entry->value->Value.dbl, 8);
  *low = words[0];
  *high = words[1];
  return 1;
}

// Packs the strings one after another, each with its terminator, and closes with one more zero:
// "ab" and "c" need 1 + 3 + 2 = 6 bytes. The buffer is chained to the list's allocation, so the
// caller must not free it. SetStringList accepts the same form.
int CMAPIPropList::GetStringList(int index, char** buffer, uint32_t* length) {
  if (!buffer || !length) return 0;
  *buffer = nullptr;
  *length = 0;
  const MAPIPropEntry* entry = Readable(index, PT_MV_STRING8);
  if (!entry) return 0;
  const SLPSTRArray& list = entry->value->Value.MVszA;
  // A present but empty list is a success with a null buffer and length 0, which differs from an
  // absent one only in the return value.
  if (list.cValues == 0 || !list.lppszA) return 1;
  size_t total = 1;
  // Null strings count as empty here and in the copy loop; the two must agree or the buffer size
  // would not fit.
  for (ULONG i = 0; i < list.cValues; ++i) total += std::strlen(list.lppszA[i] ? list.lppszA[i] : "") + 1;
  auto* out = static_cast<char*>(More(ULONG(total), m_allocation));
  if (!out) return 0;
  char* p = out;
  for (ULONG i = 0; i < list.cValues; ++i) {
    const char* s = list.lppszA[i] ? list.lppszA[i] : "";
    const size_t n = std::strlen(s) + 1;
    std::memcpy(p, s, n);
    p += n;
  }
  *p = '\0';
  *buffer = out;
  *length = uint32_t(total);
  return 1;
}

// ---- property list: writing ----

int CMAPIPropList::PrepareWrite() {
  FreeValues();
  if (m_entries.empty()) return 0;
  void* base = nullptr;
  if (MAPIAllocateBuffer(ULONG(sizeof(SPropValue) * m_entries.size()), &base) != S_OK || !base) return 0;
  m_allocation = static_cast<SPropValue*>(base);
  size_t k = 0;
  for (auto& [index, entry] : m_entries) {
    SPropValue& v = m_allocation[k++];
    v = SPropValue{};
    v.ulPropTag = entry.tag;
    entry.value = &v;
    entry.present = 0;
    entry.changed = 0;
  }
  return 1;
}

// Setters need a slot, so PrepareWrite or a completed read has to come first; until then this
// returns null and they answer 0. The type check protects the union just as Readable does.
MAPIPropEntry* CMAPIPropList::Writable(int index, ULONG type) {
  if (index < 0 || size_t(index) >= m_entries.size()) return nullptr;
  MAPIPropEntry& entry = m_entries[size_t(index)].second;
  if (!entry.value || !m_allocation || PROP_TYPE(entry.tag) != type) return nullptr;
  return &entry;
}

namespace {
// Called last by the setters, once the value is complete, so a failed copy leaves the entry
// unmarked. The tag is written again because a slot left by a read may hold PT_ERROR in its place.
void Mark(MAPIPropEntry* entry) {
  entry->value->ulPropTag = entry->tag;
  entry->present = 1;
  entry->changed = 1;
}
}  // namespace

// Copies the text, so the caller's buffer may go away at once. An empty text is a value and gets
// written; null is refused and changes nothing. Setting the row twice keeps the earlier copy in
// the allocation until the values are freed.
int CMAPIPropList::SetString(int index, const char* text) {
  MAPIPropEntry* entry = Writable(index, PT_STRING8);
  if (!entry || !text) return 0;
  const size_t n = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(More(ULONG(n), m_allocation));
  if (!copy) return 0;
  std::memcpy(copy, text, n);
  entry->value->Value.lpszA = copy;
  Mark(entry);
  return 1;
}

int CMAPIPropList::SetLong(int index, int32_t value) {
  MAPIPropEntry* entry = Writable(index, PT_LONG);
  if (!entry) return 0;
  entry->value->Value.l = value;
  Mark(entry);
  return 1;
}

int CMAPIPropList::SetBool(int index, int16_t value) {
  MAPIPropEntry* entry = Writable(index, PT_BOOLEAN);
  if (!entry) return 0;
  entry->value->Value.b = uint16_t(value);
  Mark(entry);
  return 1;
}

int CMAPIPropList::SetShort(int index, int16_t value) {
  MAPIPropEntry* entry = Writable(index, PT_I2);
  if (!entry) return 0;
  entry->value->Value.i = value;
  Mark(entry);
  return 1;
}

// Length 0 is accepted with or without data and writes an empty binary with a null pointer. A null
// pointer with a length is refused.
int CMAPIPropList::SetBinary(int index, const void* data, uint32_t length) {
  MAPIPropEntry* entry = Writable(index, PT_BINARY);
  if (!entry || (!data && length)) return 0;
  BYTE* copy = nullptr;
  if (length) {
    copy = static_cast<BYTE*>(More(length, m_allocation));
    if (!copy) return 0;
    std::memcpy(copy, data, length);
  }
  entry->value->Value.bin.cb = length;
  entry->value->Value.bin.lpb = copy;
  Mark(entry);
  return 1;
}

// The conversion comes before the slot is touched, so a date that has no file time leaves the
// earlier value and its marks intact.
int CMAPIPropList::SetTime(int index, const COleDateTime& value) {
  MAPIPropEntry* entry = Writable(index, PT_SYSTIME);
  FILETIME ft{};
  if (!entry || !DateTimeToFileTime(value, &ft)) return 0;
  entry->value->Value.ft = ft;
  Mark(entry);
  return 1;
}

int CMAPIPropList::SetDouble(int index, uint32_t low, uint32_t high) {
  MAPIPropEntry* entry = Writable(index, PT_DOUBLE);
  if (!entry) return 0;
  const uint32_t words[2] = {low, high};
  std::memcpy(&entry->value->Value.dbl, words, 8);
  Mark(entry);
  return 1;
}

int CMAPIPropList::SetStringList(int index, const char* list, uint32_t length) {
  MAPIPropEntry* entry = Writable(index, PT_MV_STRING8);
  if (!entry || (!list && length)) return 0;
  // The strings up to the closing empty one, never past |length|.
  std::vector<std::string> strings;
  uint32_t at = 0;
  // For "ab", "c" and a closing zero in 6 bytes, |at| goes 0, 3, 5 and stops at the empty string.
  // If the last string has no terminator, it takes the remaining bytes and |at| ends one past
  // |length|, which ends the loop.
  while (at < length && list[at] != '\0') {
    const char* start = list + at;
    const void* nul = std::memchr(start, 0, length - at);
    const uint32_t n = nul ? uint32_t(static_cast<const char*>(nul) - start) : length - at;
    strings.emplace_back(start, n);
    at += n + 1;
  }
  // Room for one pointer is requested even for an empty list, so the array is not null and the
  // list is written with a count of 0.
  auto** array =
      static_cast<char**>(More(ULONG(sizeof(char*) * (strings.empty() ? 1 : strings.size())), m_allocation));
  if (!array) return 0;
  for (size_t i = 0; i < strings.size(); ++i) {
    array[i] = static_cast<char*>(More(ULONG(strings[i].size() + 1), m_allocation));
    // Giving up here leaves the slot as it was, because the count and array are stored only after
    // the last string has been copied.
    if (!array[i]) return 0;
    std::memcpy(array[i], strings[i].c_str(), strings[i].size() + 1);
  }
  entry->value->Value.MVszA.cValues = ULONG(strings.size());
  entry->value->Value.MVszA.lppszA = array;
  Mark(entry);
  return 1;
}

// Collects the marked values and sends them in one SetProps without saving the message. With
// nothing marked it reports success and makes no call. The marks stay set afterwards, which lets
// SaveItem send the same values to a reopened message.
HRESULT CMAPIPropList::WriteProps(IMessage* message) {
  if (!message) return E_FAIL;
  std::vector<SPropValue> values;
  // The copies are shallow: texts and binaries still point into the list's allocation, which
  // therefore has to live until SetProps returns.
  for (auto& [index, entry] : m_entries)
    if (entry.changed && entry.present && entry.value) values.push_back(*entry.value);
  if (values.empty()) return S_OK;
  if (values.size() >= kMaxProps) values.resize(kMaxProps - 1);
  SPropProblemArray* problems = nullptr;
  const HRESULT hr = message->SetProps(ULONG(values.size()), values.data(), &problems);
  if (problems) MAPIFreeBuffer(problems);
  return hr;
}

// For a message that is already open or attached; it does not open one. SaveChanges with 0 gives
// up the right to use the message further, so releasing it is what should follow.
HRESULT CMAPIPropList::WriteAndCommit() {
  if (!m_message) return E_FAIL;
  const HRESULT hr = WriteProps(m_message);
  if (FAILED(hr)) return hr;
  return m_message->SaveChanges(0);
}

// Kept per thread, so saves on different threads do not overwrite each other's details. A second
// try that succeeds leaves the first try's fault here, so the content is meaningful only after a
// save has reported failure.
ItemSaveFault& LastItemSaveFault() {
  thread_local ItemSaveFault fault;
  return fault;
}

namespace {
// A failed message save as the store gives it: its answer and its words.
void NoteMessageSaveFault(IMessage* message, HRESULT hr) {
  ItemSaveFault& fault = LastItemSaveFault();
  fault.hr = hr;
  // The old text goes first, so a message that offers no wording leaves an empty text beside the
  // new code and not the words of an earlier fault.
  fault.text.clear();
  LPMAPIERROR error = nullptr;
  if (message && message->GetLastError(hr, 0, &error) == S_OK && error) {
    if (error->lpszError) fault.text = error->lpszError;
    MAPIFreeBuffer(error);
  }
}
}  // namespace

// Writes the marked values and saves, with a second attempt on a freshly opened message, because a
// stale copy can be refused where a new one is accepted. An already open message is used for the
// first attempt. After two failures the message is released, so the next call starts from the
// store.
HRESULT CMAPIPropList::SaveItem(const SBinary* entryId, int force, uint32_t clientVersion) {
  if (!OpenMessage(entryId)) return E_FAIL;
  // FORCE_SAVE needs both |force| and this one client version, and the second attempt below does
  // without it. KEEP_OPEN_READWRITE leaves the message usable after the save, for its attachments
  // for example.
  const ULONG flags =
      force && clientVersion == 0x90000 ? KEEP_OPEN_READWRITE | FORCE_SAVE : KEEP_OPEN_READWRITE;
  // Values that did not reach the message are not saved: the save would give the item a new
  // stamp without them.
  HRESULT hr = WriteProps(m_message);
  if (SUCCEEDED(hr)) hr = m_message->SaveChanges(flags);
  if (SUCCEEDED(hr)) return hr;
  NoteMessageSaveFault(m_message, hr);
  // Open the message afresh and try once more.
  ReleaseMessage();
  // If the item cannot be reopened, the caller gets the first attempt's error, which is also the
  // fault on record.
  if (!OpenMessage(entryId)) return hr;
  // Releasing the message did not free the values or their marks, so the new message receives the
  // complete set again.
  hr = WriteProps(m_message);
  if (SUCCEEDED(hr)) hr = m_message->SaveChanges(KEEP_OPEN_READWRITE);
  if (SUCCEEDED(hr)) return hr;
  NoteMessageSaveFault(m_message, hr);
  ReleaseMessage();
  return hr;
}

// Works on the open message, so the item must have been loaded or saved first. The caller owns the
// returned table.
HRESULT CMAPIPropList::GetAttachmentTable(ULONG flags, IMAPITable** table) {
  if (!table) return E_INVALIDARG;
  *table = nullptr;
  if (!m_message) return E_FAIL;
  return m_message->GetAttachmentTable(flags, table);
}

// ---- item base ----

COLItem::~COLItem() {
  ReleaseAttachmentTable();
  m_propList.UninitInstance();
  FreeEntryID();
}

void COLItem::InitInstance() {
  FreeEntryID();
  m_loaded = 0;
  ReleaseAttachmentTable();
}

// The id is this item's own copy, made by CopyBinary, so it is freed here whatever list or caller
// it came from.
void COLItem::FreeEntryID() {
  if (m_entryId) MAPIFreeBuffer(m_entryId);
  m_entryId = nullptr;
}

// Gives the caller a separate copy to free with MAPIFreeBuffer; 0 means there is no id or the copy
// failed.
int COLItem::GetEntryID(SBinary** out) const {
  if (!out || !m_entryId) return 0;
  return CopyBinary(out, m_entryId) ? 1 : 0;
}

// Binds the wrapper to one item: it copies the id and takes the master's resolved tags, and
// nothing is read from the store until LoadProperties. Failure is -1, with |failLine| traced.
int32_t COLItem::InitFrom(CMAPIPropList* list, const SBinary* entryId, const char* failLine) {
  InitInstance();
  if (!list || !entryId || !CopyBinary(&m_entryId, entryId)) {
    TraceLog(failLine);
    return -1;
  }
  // Passing the item's own list is allowed. CopyFrom would only throw away its values and message
  // in that case, so it is skipped.
  if (list != &m_propList) m_propList.CopyFrom(*list);
  return 0;
}

// The first successful call fixes the mode: 0 reads the message and another value prepares blank
// slots, and later calls return at once whatever they ask for. An item first prepared for writing
// therefore shows a reader just the values set on it. A failed load is not remembered, so the next
// call tries again.
int COLItem::LoadProperties(int mode) {
  if (m_loaded) return m_loaded;
  const int done = mode == 0 ? m_propList.OpenAndRead(m_entryId) : m_propList.PrepareWrite();
  if (done) m_loaded = 1;
  return m_loaded;
}

HRESULT COLItem::SaveProperties(int force, uint32_t clientVersion) {
  return m_propList.SaveItem(m_entryId, force, clientVersion);
}

namespace {

// Opens a separate message object for the image, apart from the one the property list may hold.
// Null stands for a missing id, a failed open or an object that is not a message; otherwise the
// caller releases the result.
IMessage* OpenItemMessage(IMAPIFolder* folder, const SBinary* entryId, ULONG flags) {
  if (!folder || !entryId || !entryId->lpb) return nullptr;
  ULONG type = 0;
  IUnknown* object = nullptr;
  if (FAILED(folder->OpenEntry(entryId->cb, entryId->lpb, nullptr, flags, &type, &object)) || !object)
    return nullptr;
  if (type != MAPI_MESSAGE) {
    object->Release();
    return nullptr;
  }
  return static_cast<IMessage*>(object);
}

// Every property a message holds, read whole (a too-large text or binary through a stream), so
// that the message can be put back as it was.
class CMessageImage {
 public:
  CMessageImage() = default;
  CMessageImage(const CMessageImage&) = delete;
  CMessageImage& operator=(const CMessageImage&) = delete;
  ~CMessageImage() {
    if (m_values) MAPIFreeBuffer(m_values);
  }

  bool Read(IMAPIFolder* folder, const SBinary* entryId) {
    IMessage* message = OpenItemMessage(folder, entryId, 0);
    if (!message) return false;
    SPropTagArray* tags = nullptr;
    if (SUCCEEDED(message->GetPropList(0, &tags)) && tags) {
      if (SUCCEEDED(message->GetProps(tags, 0, &m_count, &m_values)) && m_values) {
        // GetProps answers in the order of |tags|, so the value at i belongs to the tag at i. That
        // tag is needed because an oversized value's own tag has lost its type to PT_ERROR.
        for (ULONG i = 0; i < m_count && i < tags->cValues; ++i)
          ReadTooLarge(message, tags->aulPropTag[i], &m_values[i], m_values);
      } else {
        m_values = nullptr;
        m_count = 0;
      }
      MAPIFreeBuffer(tags);
    }
    message->Release();
    return m_values != nullptr;
  }

  // Deletes what the message gained since it was read and sets the rest back; properties the store
  // computes (entry id, stamp ...) are refused by the message and stay its own.
  HRESULT PutBack(IMAPIFolder* folder, const SBinary* entryId) const {
    IMessage* message = OpenItemMessage(folder, entryId, MAPI_MODIFY);
    if (!message) return E_FAIL;
    // The steps run as delete, set, save, and each depends on the success of the one before. If
    // one fails, the message is released without SaveChanges and its pending changes are dropped,
    // so the restoration is not left half done.
    HRESULT hr = S_OK;
    SPropTagArray* now = nullptr;
    if (SUCCEEDED(message->GetPropList(0, &now)) && now) {
      // Slot 0 is reserved for the count that a tag array starts with. Two gained properties make
      // three elements, with gained[0] = 2; with none gained it is 0 and DeleteProps is not
      // called.
      std::vector<ULONG> gained(1, 0);
      for (ULONG i = 0; i < now->cValues; ++i)
        if (!Holds(PROP_ID(now->aulPropTag[i]))) gained.push_back(now->aulPropTag[i]);
      gained[0] = ULONG(gained.size() - 1);
      MAPIFreeBuffer(now);
      SPropProblemArray* problems = nullptr;
      if (gained[0]) hr = message->DeleteProps(reinterpret_cast<SPropTagArray*>(gained.data()), &problems);
      if (problems) MAPIFreeBuffer(problems);
    } else {
      hr = E_FAIL;
    }
    std::vector<SPropValue> values;
    // Slots still holding an error have no value to restore and are left out. Holds knows their
    // identifiers, so they are not deleted as gained either.
    for (ULONG i = 0; i < m_count; ++i)
      if (PROP_TYPE(m_values[i].ulPropTag) != PT_ERROR) values.push_back(m_values[i]);
    // SetProps is fed at most 254 values at a time: an image of 300 goes in as 254 and then 46.
    // Without the batches a large contact could exceed the limit set at the top.
    for (size_t at = 0; SUCCEEDED(hr) && at < values.size(); at += kMaxProps - 1) {
      SPropProblemArray* problems = nullptr;
      hr = message->SetProps(ULONG(std::min(values.size() - at, kMaxProps - 1)), values.data() + at,
                             &problems);
      if (problems) MAPIFreeBuffer(problems);
    }
    if (SUCCEEDED(hr)) hr = message->SaveChanges(0);
    message->Release();
    return hr;
  }

 private:
  // Compares identifiers and not complete tags, since an unreadable property keeps its identifier
  // while its type has become PT_ERROR. Comparing tags would take it for a new property and delete
  // it.
  bool Holds(ULONG id) const {
    for (ULONG i = 0; i < m_count; ++i)
      if (PROP_ID(m_values[i].ulPropTag) == id) return true;
    return false;
  }

  SPropValue* m_values = nullptr;
  ULONG m_count = 0;
};

}  // namespace

// Saves the automation object first and the list second, returning 1 when the needed saves
// succeed. |listAlways| runs the list's save even with no marked values. When the automation save
// is refused, the list is not saved at all.
int COLItem::SaveInTwoParts(const std::function<bool()>& saveAutomation, bool listAlways, int force,
                            uint32_t clientVersion) {
  // Clears this thread's fault so that a failure of the automation save is not reported with the
  // words of an earlier item.
  LastItemSaveFault() = ItemSaveFault{};
  bool changed = false;
  // Marks are examined only on a loaded list. One that was merely read has none, so it counts as
  // unchanged.
  if (m_loaded)
    for (const auto& [index, entry] : m_propList.m_entries) changed = changed || entry.changed;
  if (!changed && !listAlways) return saveAutomation() ? 1 : 0;
  // The automation save stands before the list's values are saved. Should these fail, the item
  // would hold half of the record under a new stamp, which the next HotSync takes for a change
  // made on the desktop: it is put back as it was, and the caller hears of the failure.
  CMessageImage before;
  // The image must be taken before |saveAutomation| runs, or it would already contain half of the
  // new record. It costs a complete read of the message, so it is skipped when no list value is to
  // be written.
  const bool read = changed && before.Read(m_propList.m_folder, m_entryId);
  if (!saveAutomation()) return 0;
  if (SUCCEEDED(SaveProperties(force, clientVersion))) return 1;
  // The trace covers both an image that could not be read and one that could not be written back;
  // the result is 0 in either case.
  if (changed && (!read || FAILED(before.PutBack(m_propList.m_folder, m_entryId))))
    TraceLog("Couldn't put the item back as it was after a failed save\n");
  return 0;
}

// Replaces the item's id with the one stored in its own properties. The row is found by tag
// because its position differs between the tables: 6 for notes, 25 for tasks and 39 for
// appointments.
int COLItem::LoadEntryIDFromProps() {
  int index = -1;
  for (const auto& [i, entry] : m_propList.m_entries)
    if (entry.tag == PR_ENTRYID) index = i;
  const SBinary* id = nullptr;
  if (index < 0 || !LoadProperties(0) || !m_propList.GetBinary(index, &id)) return 0;
  // Copied before the old id is freed, so a failed copy leaves the item with a usable id. The
  // source belongs to the property list and is not freed here.
  SBinary* copy = nullptr;
  if (!CopyBinary(&copy, id)) return 0;
  FreeEntryID();
  m_entryId = copy;
  return 1;
}

// Fetches the status from the folder, which needs no open message. m_msgStatus is zeroed first, so
// after a failure it does not show an older status.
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

// Prepares a fresh walk over the attachments: it needs the item's message to be open, takes the
// row count, and orders the rows by exception start time so that exceptions come out in time
// order. The cursor restarts at 0.
HRESULT COLItem::OpenAttachmentTable() {
  ReleaseAttachmentTable();
  HRESULT hr = m_propList.GetAttachmentTable(0, &m_attachTable);
  if (FAILED(hr) || !m_attachTable) {
    m_attachTable = nullptr;
    return FAILED(hr) ? hr : E_FAIL;
  }
  ULONG rows = 0;
  hr = m_attachTable->GetRowCount(0, &rows);
  if (FAILED(hr)) {
    ReleaseAttachmentTable();
    return hr;
  }
  m_attachCount = rows;
  // The number is needed to open the attachment, and the start time is the column the sort uses.
  SizedSPropTagArray<2> columns = {2, {PR_ATTACH_NUM, PR_EXCEPTION_STARTTIME}};
  hr = m_attachTable->SetColumns(columns, 0);
  if (SUCCEEDED(hr)) {
    SSortOrderSet order{1, 0, 0, {{PR_EXCEPTION_STARTTIME, TABLE_SORT_ASCEND}}};
    hr = m_attachTable->SortTable(&order, 0);
  }
  // Sorting does not leave the position to be relied on, so the walk is set explicitly to the
  // first row.
  if (SUCCEEDED(hr)) hr = m_attachTable->SeekRow(BOOKMARK_BEGINNING, 0, nullptr);
  m_attachCursor = 0;
  return hr;
}

// Opens the table on first use and then returns one attachment per call, which the caller must
// release. Null means the end of the list, but also a row that could not be fetched or opened.
// ReleaseAttachmentTable makes the next call start over.
IAttach* COLItem::NextAttachment() {
  if (!m_attachTable && FAILED(OpenAttachmentTable())) return nullptr;
  if (m_attachCount == 0 || m_attachCursor >= m_attachCount) return nullptr;
  SRowSet* rows = nullptr;
  if (FAILED(m_attachTable->QueryRows(1, 0, &rows)) || !rows) return nullptr;
  IAttach* attach = nullptr;
  if (rows->cRows == 1) {
    const SRow& row = rows->aRow[0];
    const SPropValue* num = PpropFindProp(row.lpProps, row.cValues, PR_ATTACH_NUM);
    IMessage* message = m_propList.Message();
    // |num| lies inside the row set, so the attachment is opened before FreeProws below. The
    // cursor counts opened attachments, while QueryRows moves the table's own position in any
    // case.
    if (num && message && SUCCEEDED(message->OpenAttach(ULONG(num->Value.l), nullptr, 0, &attach)) && attach)
      ++m_attachCursor;
  }
  FreeProws(rows);
  return attach;
}

void COLItem::ReleaseAttachmentTable() {
  if (m_attachTable) m_attachTable->Release();
  m_attachTable = nullptr;
  m_attachCount = 0;
  m_attachCursor = 0;
}

// ---- the four items ----

int32_t COLContact::InitInstance(CMAPIPropList* list, const SBinary* entryId, _DContactItem* autoItem) {
  m_autoItem = autoItem;
  return InitFrom(list, entryId, "COLContact::InitInstance() failed\n");
}

// Ends the work on one contact so that the wrapper can be initialised for the next. The list's
// values and the entry id go, while its table and open message stay until the list is reused or
// destroyed.
int COLContact::Release() {
  m_propList.FreeValues();
  m_loaded = 0;
  if (m_autoItem) {
    // Deleting the wrapper releases the automation object, and a dispatch error raised there must
    // not leave this cleanup half done.
    try {
      delete m_autoItem;
    } catch (COleDispatchException* e) {
      e->Delete();
    }
  }
  m_autoItem = nullptr;
  FreeEntryID();
  return 0;
}

// Runs one automation call and turns a dispatch exception into 0, so the accessors below need no
// handlers. It also answers 0 without calling when there is no automation object. Other exception
// types pass through to the caller.
template <typename Call>
int COLContact::Guarded(Call call) {
  if (!m_autoItem) return 0;
  try {
    call(*m_autoItem);
  } catch (COleDispatchException* e) {
    TraceLogFormat("Caught COleDispatchException SCODE = 0x%08lX in COLContact\n", uint32_t(e->m_scError));
    // MFC throws these by pointer, so the handler has to dispose of them with Delete.
    e->Delete();
    return 0;
  }
  return 1;
}

// One method serves the text properties: |setter| is a pointer to the member function to call.
// Null is refused, so clearing a field takes an empty string.
int COLContact::SetText(TextSetter setter, const char* value) {
  if (!value) return 0;
  return Guarded([&](_DContactItem& item) { (item.*setter)(value); });
}
int COLContact::SetJournal(BOOL value) {
  return Guarded([&](_DContactItem& item) { item.SetJournal(value); });
}
int COLContact::SetSensitivity(int32_t value) {
  return Guarded([&](_DContactItem& item) { item.SetSensitivity(value); });
}
int COLContact::SetSelectedMailingAddress(int32_t value) {
  return Guarded([&](_DContactItem& item) { item.SetSelectedMailingAddress(value); });
}
int COLContact::SetBirthday(DATE value) {
  return Guarded([&](_DContactItem& item) { item.SetBirthday(value); });
}
int COLContact::SetAnniversary(DATE value) {
  return Guarded([&](_DContactItem& item) { item.SetAnniversary(value); });
}

// A failed call gives 0 as well, so the result alone does not tell a failure from a stored 0.
int32_t COLContact::GetSelectedMailingAddressItem() {
  int32_t value = 0;
  if (!Guarded([&](_DContactItem& item) { value = item.GetSelectedMailingAddress(); })) return 0;
  return value;
}

std::string COLContact::GetFileAsItem() {
  std::string value;
  if (!Guarded([&](_DContactItem& item) { value = item.GetFileAs(); })) return {};
  return value;
}

// The list checks and clears the outputs; the contact only loads it first.
int COLContact::GetText(int index, const char** out) {
  return LoadProperties(0), m_propList.GetString(index, out);
}
int COLContact::GetLongValue(int index, int32_t* out) {
  return LoadProperties(0), m_propList.GetLong(index, out);
}
int COLContact::GetShortValue(int index, int16_t* out) {
  return LoadProperties(0), m_propList.GetShort(index, out);
}
int COLContact::GetBinaryValue(int index, const SBinary** out) {
  return LoadProperties(0), m_propList.GetBinary(index, out);
}
int COLContact::GetTimeValue(int index, COleDateTime* out) {
  return LoadProperties(0), m_propList.GetTime(index, out);
}
int COLContact::GetListValue(int index, char** buffer, uint32_t* length) {
  return LoadProperties(0), m_propList.GetStringList(index, buffer, length);
}

// Mode 1 prepares blank slots, so setting a value does not read the message first. If the contact
// was read earlier, the slot from that read is overwritten and marked instead.
int COLContact::SetMapiText(int index, const char* value) {
  return LoadProperties(1) ? m_propList.SetString(index, value) : 0;
}
int COLContact::SetMapiLong(int index, int32_t value) {
  return LoadProperties(1) ? m_propList.SetLong(index, value) : 0;
}
int COLContact::SetMapiShort(int index, int16_t value) {
  return LoadProperties(1) ? m_propList.SetShort(index, value) : 0;
}
int COLContact::SetMapiBinary(int index, const void* data, uint32_t length) {
  return LoadProperties(1) ? m_propList.SetBinary(index, data, length) : 0;
}
int COLContact::SetMapiList(int index, const char* list, uint32_t length) {
  return LoadProperties(1) ? m_propList.SetStringList(index, list, length) : 0;
}

int COLContact::Save() {
  // A refused automation save leaves the contact as it was: the list's values alone would give it
  // a new stamp, and the next HotSync would take it for one changed on the desktop. Values set
  // through the list go in after the automation save, which would otherwise keep its own copy of
  // the message.
  return SaveInTwoParts([&] { return Guarded([](_DContactItem& item) { item.Save(); }) != 0; }, false);
}

HRESULT COLContact::CheckNames() { return RunCheckNames(m_autoItem, "COLContact::CheckNames"); }

// Opens the contact's inspector, finds the Check Names command in its menus and executes it.
// Failing to reach the command, or a null item, still returns S_OK because nothing has been
// altered by then; after the inspector is shown, a failure is returned as an error.
HRESULT RunCheckNames(_DContactItem* item, const char* who) {
  TraceLog(std::string("Starting ") + who + "()\n");
  // Each step that yields nothing (or raises) ends the run with its trace; what was obtained is
  // released on the way out.
  auto step = [](auto get) -> IDispatch* {
    try {
      return get();
    } catch (CException* e) {
      e->Delete();
      return nullptr;
    }
  };
  bool shown = false;
  auto run = [&]() {
    if (!item) return;
    // Each wrapper owns the dispatch pointer it is given and releases it when |run| ends, on an
    // early return as well as after an exception. They go in reverse order, the command before the
    // inspector.
    Inspector inspector(step([&] { return item->GetGetInspector(); }));
    if (!inspector.m_lpDispatch) return TraceLog("GetGetInspector() failed\n");
    COLCommandBarDriver bars(step([&] { return inspector.GetCommandBars(); }));
    if (!bars.m_lpDispatch) return TraceLog("GetCommandBars() failed\n");
    // Menus are found by caption, with "&" marking the access key, so the texts must match the
    // mail client's own exactly.
    COLCommandBarDriver menu(step([&] { return bars.Item("Menu Bar"); }));
    if (!menu.m_lpDispatch) return TraceLog("Item() failed\n");
    COLCommandBarDriver tools(step([&] { return menu.Controls("&Tools"); }));
    if (!tools.m_lpDispatch) return TraceLog("Controls() failed\n");
    COLCommandBarDriver toolsBar(step([&] { return tools.CommandBar(); }));
    if (!toolsBar.m_lpDispatch) return TraceLog("CommandBar() failed\n");
    COLCommandBarDriver check(step([&] { return toolsBar.Controls("Chec&k Names"); }));
    if (!check.m_lpDispatch) return TraceLog("Controls() failed\n");
    // From here on the command runs: the check saves the contact and closing the inspector saves
    // it again, so a failure leaves the addresses unresolved or unsaved and goes to the caller.
    shown = true;
    TraceLog("About to display inspector\n");
    VARIANT modal;
    VariantInit(&modal);
    modal.vt = VT_BOOL;
    // Shown non-modally: a modal display would not return until the window was closed, and Execute
    // could not run.
    modal.boolVal = 0;
    inspector.Display(modal);
    check.Execute();
    inspector.Close(0);
    TraceLog("Done displaying inspector\n");
  };
  HRESULT result = S_OK;
  try {
    run();
  } catch (COleDispatchException* e) {
    TraceLogFormat("Caught COleDispatchException SCODE = 0x%08lX during Check Names\n",
                   uint32_t(e->m_scError));
    // If the exception carries a success code, E_FAIL takes its place so that the caller still
    // sees a failure.
    if (shown) result = FAILED(e->m_scError) ? HRESULT(e->m_scError) : E_FAIL;
    e->Delete();
  } catch (CException* e) {
    TraceLog("Caught an exception during Check Names\n");
    if (shown) result = E_FAIL;
    e->Delete();
  }
  TraceLog(std::string("Finished ") + who + "()\n");
  return result;
}

// ---- resolving ----

HRESULT CAddressResolver::HRResolveItem(_DContactItem* item) {
  // RunCheckNames answers S_OK for a null item, so the missing object is turned into an error
  // here, before the call.
  if (!item || !item->m_lpDispatch) {
    TraceLog("Bad _DContactItem in CAddressResolver::HRResolveItem()\n");
    return E_FAIL;
  }
  return RunCheckNames(item, "CAddressResolver::HRResolveItem");
}

// Resolves the contacts one by one and goes on after a failure. An empty collection gives E_FAIL,
// since |result| starts that way and no item changes it.
HRESULT CAddressResolver::ResolveFolderItems(Items* items) {
  if (!items) return E_FAIL;
  HRESULT result = E_FAIL;
  try {
    // The count is read again after every item: resolving may change the collection.
    for (int32_t i = 1; i <= items->GetCount(); ++i) {
      _DContactItem contact(items->Item(LongVariant(i)));
      // A contact that could not be resolved is reported even when later ones could.
      const HRESULT hr = HRResolveItem(&contact);
      // The first item replaces the initial E_FAIL, and after that a success cannot cover a
      // failure: results of S_OK, E_FAIL, S_OK end as E_FAIL. With several failures the last one
      // is returned.
      if (FAILED(hr) || SUCCEEDED(result) || i == 1) result = hr;
    }
  } catch (CException* e) {
    e->Delete();
    return E_FAIL;
  }
  return result;
}

}  // namespace qm
