// Keys file reading and writing, and the key records.
#include "foundation/key_list.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/trace.h"

using namespace qm;

// Keeps records of up to three keys and a name, finds them by identity bytes or by 32-bit key, and
// stores them in a keys file. A record copies the bytes it is given and points its descriptors at
// those copies. The list owns the records, while its two indexes hold bare pointers to them, so
// records must leave through RemoveKey or RemoveAllKeys. Adding and reading just append; the next
// search indexes what is new. Writing and reading share one stream member, so one list handles one
// file at a time.
void CPsKeyRecord::SetFixedKey(const PsFieldDesc& desc, const uint8_t* data) {
  m_keyDesc = desc;
  // At most four bytes are kept, and null data makes the key absent whatever length the descriptor
  // claims.
  m_keyDesc.length = data ? std::min<uint32_t>(desc.length, 4) : 0;
  // GetKeyValue reads all four bytes whatever the length, so a shorter key needs zeros behind it:
  // the two bytes 34 12 give 0x1234.
  std::memset(m_key, 0, sizeof m_key);
  if (m_keyDesc.length) std::memcpy(m_key, data, m_keyDesc.length);
  m_keyDesc.data = m_key;
}

Status CPsKeyRecord::SetVariableKey(const PsFieldDesc& desc, const uint8_t* data) {
  try {
    // Null data gives an empty range, hence an absent identity. The descriptor is changed after
    // the copy has succeeded.
    m_identity.assign(data, data ? data + desc.length : data);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  m_identityDesc = desc;
  m_identityDesc.length = uint32_t(m_identity.size());
  m_identityDesc.data = m_identity.data();
  return 0;
}

void CPsKeyRecord::SetStampKey(const PsFieldDesc& desc, const uint8_t* data) {
  m_linkDesc = desc;
  // Up to eight bytes are kept, of which FindByVariableKey compares the first six.
  m_linkDesc.length = data ? std::min<uint32_t>(desc.length, 8) : 0;
  std::memset(m_link, 0, sizeof m_link);
  if (m_linkDesc.length) std::memcpy(m_link, data, m_linkDesc.length);
  m_linkDesc.data = m_link;
}

bool CPsKeyRecord::GetFixedKey(PsFieldDesc* desc) const {
  *desc = m_keyDesc;
  // Set again on each call, because the pointer in a copied record's descriptor would still lead
  // to the original's buffer. The result is good until the record goes or its key is set again.
  desc->data = m_key;
  return m_keyDesc.length != 0;
}

bool CPsKeyRecord::GetVariableKey(PsFieldDesc* desc) const {
  *desc = m_identityDesc;
  desc->data = m_identity.data();
  return m_identityDesc.length != 0;
}

bool CPsKeyRecord::GetStampKey(PsFieldDesc* desc) const {
  *desc = m_linkDesc;
  desc->data = m_link;
  return m_linkDesc.length != 0;
}

// Gives 0 for an absent key as well as for a key of value 0; the list therefore treats 0 as no
// key.
int32_t CPsKeyRecord::GetKeyValue() const { return int32_t(LoadLE32(m_key)); }

void CPsKeyRecord::SetName(const std::string& name) {
  // Cuts at the first null; without one, find gives npos and the whole name is taken.
  m_name.assign(name, 0, name.find('\0'));
  m_nameDesc = PsFieldDesc{};
  m_nameDesc.slot = kKeyNameSlot;
  m_nameDesc.id = kFidKeyName;
  m_nameDesc.type = 1;
  // The length includes the terminating null: "Jo" counts 3 and an empty name 1.
  m_nameDesc.length = uint32_t(m_name.size() + 1);
  m_nameDesc.data = reinterpret_cast<const uint8_t*>(m_name.c_str());
}

PsFieldDesc CPsKeyRecord::GetNameDesc() const {
  PsFieldDesc d = m_nameDesc;
  d.data = reinterpret_cast<const uint8_t*>(m_name.c_str());
  return d;
}

Status CPsKeyList::AddKey(const PsFieldDesc* identity, const PsFieldDesc* key, const std::string& name,
                          const PsFieldDesc* link) {
  const bool hasIdentity = identity && identity->length && identity->data;
  const bool hasKey = key && key->length && key->data;
  // A record that could not be found by either key is left out without an error. A link or a name
  // alone does not count.
  if (!hasIdentity && !hasKey) return 0;
  std::unique_ptr<CPsKeyRecord> rec(new (std::nothrow) CPsKeyRecord);
  if (!rec) return kOutOfMemory;
  if (hasKey) rec->SetFixedKey(*key, key->data);
  if (hasIdentity) {
    if (Status s = rec->SetVariableKey(*identity, identity->data)) return s;
  }
  if (link && link->length && link->data) rec->SetStampKey(*link, link->data);
  rec->SetName(name);
  try {
    // Duplicates are not looked for. The indexes stay as they are until the next search calls
    // IndexNewKeys.
    m_keys.push_back(std::move(rec));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return 0;
}

void CPsKeyList::RemoveAllKeys() {
  // The indexes must be emptied along with the records, or their pointers would lead to freed
  // memory.
  m_keys.clear();
  m_byIdentity.clear();
  m_byKey.clear();
  m_indexed = 0;
}

namespace {
// A view of the descriptor's bytes, not a copy, so it must not outlive them.
std::string_view IdentityText(const PsFieldDesc& d) {
  return d.length && d.data ? std::string_view(reinterpret_cast<const char*>(d.data), d.length)
                            : std::string_view();
}
}  // namespace

// The first record sits in the bucket itself, so a value that one record holds needs no vector
// storage. Later ones follow in list order.
void CPsKeyList::KeyBucket::Add(CPsKeyRecord* key) {
  if (!first) {
    first = key;
  } else {
    more.push_back(key);
  }
}

void CPsKeyList::KeyBucket::Drop(const CPsKeyRecord* key) {
  more.erase(std::remove(more.begin(), more.end(), key), more.end());
  if (first != key) return;
  first = nullptr;
  if (more.empty()) return;
  // The next oldest record moves up: with A first and B, C behind it, dropping A leaves B first
  // and C behind. An emptied bucket stays in the map with a null first.
  first = more.front();
  more.erase(more.begin());
}

// Relies on new records standing at the end of the list, the first m_indexed being indexed
// already. It changes the indexes although it is const, so searches from several threads need a
// lock around them.
void CPsKeyList::IndexNewKeys() const {
  if (m_indexed > m_keys.size()) m_indexed = 0;  // never happens; rebuild rather than trust it
  if (m_indexed == 0) {
    m_byIdentity.clear();
    m_byKey.clear();
    m_byIdentity.reserve(m_keys.size());
    m_byKey.reserve(m_keys.size());
  }
  auto it = m_keys.end();
  // Steps back from the end by the number of new records: with five records and three indexed, the
  // walk starts at the fourth.
  std::advance(it, -ptrdiff_t(m_keys.size() - m_indexed));
  for (; it != m_keys.end(); ++it) {
    CPsKeyRecord* k = it->get();
    PsFieldDesc d;
    if (k->GetVariableKey(&d)) {
      const std::string_view text = IdentityText(d);
      auto found = m_byIdentity.find(text);
      // The map gets its own copy of the bytes, since the view points into a record that may be
      // removed before the entry.
      if (found == m_byIdentity.end()) found = m_byIdentity.emplace(std::string(text), KeyBucket()).first;
      found->second.Add(k);
    }
    if (k->GetKeyValue() != 0) m_byKey[k->GetKeyValue()].Add(k);
  }
  m_indexed = m_keys.size();
}

// Without a link the earliest record with the identity is returned. With one, both stamps need at
// least six bytes and must agree in the first six; there is no falling back to a record that
// matches by identity alone.
CPsKeyRecord* CPsKeyList::FindByVariableKey(const PsFieldDesc& identity, const PsFieldDesc* link) const {
  if (!identity.length || !identity.data) return nullptr;
  IndexNewKeys();
  auto found = m_byIdentity.find(IdentityText(identity));
  // The bucket may be there but empty, after RemoveKey took its last record.
  if (found == m_byIdentity.end() || !found->second.first) return nullptr;
  auto matches = [link](CPsKeyRecord* k) {
    if (!link) return true;
    PsFieldDesc kd;
    return link->data && link->length >= 6 && k->GetStampKey(&kd) && kd.length >= 6 &&
           std::memcmp(kd.data, link->data, 6) == 0;
  };
  if (matches(found->second.first)) return found->second.first;
  for (CPsKeyRecord* k : found->second.more)
    if (matches(k)) return k;
  return nullptr;
}

// Of several records with the same key, the one earliest in the list is returned.
CPsKeyRecord* CPsKeyList::FindByFixedKey(int32_t key) const {
  if (key == 0) return nullptr;
  IndexNewKeys();
  auto found = m_byKey.find(key);
  return found == m_byKey.end() ? nullptr : found->second.first;
}

// Finds the record by its address and ignores one that is not in the list. The record is
// destroyed, so pointers to it from earlier searches end here.
void CPsKeyList::RemoveKey(const CPsKeyRecord* key) {
  auto it = std::find_if(m_keys.begin(), m_keys.end(), [key](const auto& k) { return k.get() == key; });
  if (it == m_keys.end()) return;
  size_t position = size_t(std::distance(m_keys.begin(), it));
  // A record past the indexed part is in no bucket yet.
  if (position < m_indexed) {
    PsFieldDesc d;
    if (key->GetVariableKey(&d)) {
      // The bucket is found by the record's present bytes. Changing a key after indexing would
      // leave the old bucket pointing at a destroyed record.
      auto found = m_byIdentity.find(IdentityText(d));
      if (found != m_byIdentity.end()) found->second.Drop(key);
    }
    if (key->GetKeyValue() != 0) {
      auto found = m_byKey.find(key->GetKeyValue());
      if (found != m_byKey.end()) found->second.Drop(key);
    }
    // Keeps the count equal to the indexed records at the front: five indexed, one removed, four
    // left. Otherwise the next new record would be skipped.
    --m_indexed;
  }
  // Erased last, because the steps above still read the keys through the pointer.
  m_keys.erase(it);
}

Status CPsKeyList::WriteKeysFile(const std::string& path, uint32_t value1, uint32_t value2, uint32_t type) {
  m_io.Clear();
  Status s = PsFileOpenStream(path, &m_io);
  if (s) return TraceError(s, "CPsKeyList", __LINE__);
  PsFileHeader header;
  PsFileInitHeader(&header, kKeysFileMagic, value1, value2, type);
  s = PsFileWriteHeader(&m_io, &header);
  // Once a step fails, the status in s skips all later writes and the first error is the one
  // returned.
  for (auto it = m_keys.begin(); !s && it != m_keys.end(); ++it) {
    const CPsKeyRecord& k = **it;
    PsFieldDesc d;
    s = PsFileWriteRecordHeader(&m_io, nullptr);
    if (!s && k.GetVariableKey(&d)) s = PsFileWriteFieldChunk(&m_io, d, d.data);
    // A key of value 0 is not written even when it has a length, so it reads back as absent.
    if (!s && k.GetFixedKey(&d) && k.GetKeyValue() != 0) s = PsFileWriteFieldChunk(&m_io, d, d.data);
    if (!s && k.GetStampKey(&d)) s = PsFileWriteFieldChunk(&m_io, d, d.data);
    if (!s) {
      d = k.GetNameDesc();
      s = PsFileWriteFieldChunk(&m_io, d, d.data);
    }
    if (!s) s = PsFileWriteEndRecord(&m_io);
  }
  if (!s) s = PsFileWriteEndFile(&m_io);
  // Closed after a failed write too; the status of closing counts when nothing failed before.
  Status c = ClosePsFile(&m_io);
  if (!s) s = c;
  return TraceError(s, "CPsKeyList", __LINE__);
}

// Does not return 0: the loop ends with a status, and ReadKeysFile decides which of them mean a
// normal end. A record joins the list once its fields are complete, so a broken one is dropped
// while those before it stay.
Status CPsKeyList::ReadKeys() {
  for (;;) {
    PsRecordHeader rh;
    Status s = ReadPsRecordHeader(&m_io, &rh);
    if (s) return s;
    std::unique_ptr<CPsKeyRecord> rec(new (std::nothrow) CPsKeyRecord);
    if (!rec) return kOutOfMemory;
    PsFieldDesc d;
    while ((s = ReadPsField(&m_io, &d)) == 0) {
      switch (d.id) {
        case kFidIdentityKey:
          s = rec->SetVariableKey(d, d.data);
          break;
        case kFidRecordKey:
          rec->SetFixedKey(d, d.data);
          break;
        case kFidKeyName:
          // The stored name may lack its null, so the search for one stops at the field's length.
          rec->SetName(std::string(reinterpret_cast<const char*>(d.data),
                                   strnlen(reinterpret_cast<const char*>(d.data), d.length)));
          break;
        case kFidLinkKey:
          rec->SetStampKey(d, d.data);
          break;
        // Fields with other ids are passed over, and the rest of the record is still read.
        default:
          break;
      }
      if (s) return s;
    }
    if (s != kEndOfFields) return s;
    try {
      m_keys.push_back(std::move(rec));
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
  }
}

// Appends to the records already held; a caller that wants the file's content alone calls
// RemoveAllKeys first.
Status CPsKeyList::ReadKeysFile(const std::string& path) {
  m_io.Clear();
  Status s = OpenPsFileForRead(path, &m_io);
  if (s) return s;
  PsFileHeader header;  // not examined: a keys file is known by its place, not its magic
  s = ReadPsFileHeader(&m_io, &header);
  if (!s) s = ReadKeys();
  // These two statuses mark the end of the records, so they count as success.
  if (s == kRecordNotFound || s == kEndOfFields) s = 0;
  Status c = ClosePsFile(&m_io);
  if (!s) s = c;
  return TraceError(s, "CPsKeyList", __LINE__);
}
