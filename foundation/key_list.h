// The keys file and its in-memory form: for every record synced, the identities it is known by
// (record key, record identity, exception link, name). CPsKeyList reads and writes the file in
// the record-file format with the keys magic; the folder table's entry type is in folder_rules.h.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/record_file.h"
#include "foundation/status.h"
#include "platform/classlib/object.h"

namespace qm {
constexpr int16_t kFidIdentityKey = 2;
constexpr int16_t kFidRecordKey = 101;
constexpr int16_t kFidLinkKey = 2102;
constexpr int16_t kFidKeyName = 2003;
constexpr int16_t kKeyNameSlot = 103;
}  // namespace qm

class CPsKeyRecord : public CObject {
 public:
  CPsKeyRecord() { SetName(""); }
  CPsKeyRecord(const CPsKeyRecord&) = delete;
  CPsKeyRecord& operator=(const CPsKeyRecord&) = delete;

  // Record key: at most 4 data bytes.
  void SetFixedKey(const qm::PsFieldDesc& desc, const uint8_t* data);
  // Record identity: a private copy of any length; -108 when out of memory.
  qm::Status SetVariableKey(const qm::PsFieldDesc& desc, const uint8_t* data);
  // Exception link: at most 8 data bytes.
  void SetStampKey(const qm::PsFieldDesc& desc, const uint8_t* data);

  // Copy out the descriptor with its data location pointing at the data; true when present.
  bool GetFixedKey(qm::PsFieldDesc* desc) const;
  bool GetVariableKey(qm::PsFieldDesc* desc) const;
  bool GetStampKey(qm::PsFieldDesc* desc) const;
  int32_t GetKeyValue() const;

  const std::string& GetName() const { return m_name; }
  void SetName(const std::string& name);
  // The name's descriptor: slot 103, id 2003, type 1, length = text length + 1.
  qm::PsFieldDesc GetNameDesc() const;

 private:
  qm::PsFieldDesc m_keyDesc;
  uint8_t m_key[4] = {};
  qm::PsFieldDesc m_identityDesc;
  std::vector<uint8_t> m_identity;
  qm::PsFieldDesc m_linkDesc;
  uint8_t m_link[8] = {};
  qm::PsFieldDesc m_nameDesc;
  std::string m_name;
};

class CPsKeyList : public CObject {
 public:
  CPsKeyList() = default;
  CPsKeyList(const CPsKeyList&) = delete;
  CPsKeyList& operator=(const CPsKeyList&) = delete;

  // Null or zero-length parts are missing. Nothing is added (result 0) when both identity and key
  // are missing; -108 when out of memory.
  qm::Status AddKey(const qm::PsFieldDesc* identity, const qm::PsFieldDesc* key, const std::string& name,
                    const qm::PsFieldDesc* link);
  void RemoveAllKeys();
  qm::Status WriteKeysFile(const std::string& path, uint32_t value1, uint32_t value2, uint32_t type);
  qm::Status ReadKeysFile(const std::string& path);

  const std::list<std::unique_ptr<CPsKeyRecord>>& Keys() const { return m_keys; }
  int32_t GetCount() const { return int32_t(m_keys.size()); }

  // The first key in list order whose record identity has the identity's length and bytes and,
  // when a link is given, whose exception link has the link's three date words; or none.
  CPsKeyRecord* FindByVariableKey(const qm::PsFieldDesc& identity,
                                  const qm::PsFieldDesc* link = nullptr) const;
  // The first key whose record key has that value (0 finds nothing).
  CPsKeyRecord* FindByFixedKey(int32_t key) const;
  // Deletes that key record from the list.
  void RemoveKey(const CPsKeyRecord* key);

 private:
  qm::Status ReadKeys();
  void IndexNewKeys() const;
  std::list<std::unique_ptr<CPsKeyRecord>> m_keys;
  qm::PsIoBlock m_io;
  // The keys that share one identity or one record key, in list order. Nearly always there is one,
  // which needs no allocation of its own.
  struct KeyBucket {
    CPsKeyRecord* first = nullptr;
    std::vector<CPsKeyRecord*> more;
    void Add(CPsKeyRecord* key);
    void Drop(const CPsKeyRecord* key);
  };
  // Identities are looked up as they stand in a field, without a copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Lookup index, built on the first search and extended by the keys appended since.
  mutable std::unordered_map<std::string, KeyBucket, TextHash, std::equal_to<>> m_byIdentity;
  mutable std::unordered_map<int32_t, KeyBucket> m_byKey;
  mutable size_t m_indexed = 0;
};
