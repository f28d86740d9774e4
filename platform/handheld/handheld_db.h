// One handheld database as the sync library sees it: records with a unique id, the sync
// attribute bits and a category index kept apart, the application-info block and the next id to
// assign; loaded from and saved to a PDB file. The file's attribute byte cannot hold a category
// and the archive mark at once, so a small extension in the sort-info block keeps what the
// standard byte loses (categories of deleted records, archive marks on live records).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/handheld/pdb_file.h"

namespace qm::handheld {

// Record attribute bits as the sync library reports them.
constexpr uint8_t kAttrDeleted = 0x80;
constexpr uint8_t kAttrDirty = 0x40;
constexpr uint8_t kAttrBusy = 0x20;
constexpr uint8_t kAttrPrivate = 0x10;
constexpr uint8_t kAttrArchived = 0x08;

struct HandheldRecord {
  uint32_t id = 0;  // unique, non-zero, 24 bits
  uint8_t attributes = 0;
  uint8_t category = 0;  // 0-15
  std::vector<uint8_t> data;
};

struct HandheldDatabase {
  std::string name;
  uint32_t creator = 0;
  uint32_t type = 0;
  uint16_t dbAttributes = 0;
  uint16_t version = 0;
  uint32_t creationTime = 0;  // seconds since 1904, as in the file
  uint32_t modificationTime = 0;
  uint32_t backupTime = 0;
  uint32_t modificationNumber = 0;
  uint32_t nextId = 1;  // the next unique id to try
  std::vector<uint8_t> appInfo;
  std::vector<uint8_t> sortInfo;  // a foreign sort-info block, kept as found
  std::vector<HandheldRecord> records;

  int FindIndex(uint32_t id) const;  // -1 when absent
  uint32_t AssignId();               // a fresh unique id
};

PdbDatabase ToPdb(const HandheldDatabase& db);
HandheldDatabase FromPdb(const PdbDatabase& pdb);

// Loads a database file with the changes of a pending journal (db_journal.h) applied, so every
// reader sees what the handheld acknowledged. `fileHash` receives the hash of the file's bytes,
// `replayed` whether a journal had changes.
PdbStatus LoadHandheldDatabase(const std::string& hostPath, HandheldDatabase* db,
                               uint64_t* fileHash = nullptr, bool* replayed = nullptr);
// Replaces the file atomically, then removes a pending journal: what was loaded with it is in the
// file now. `fileHash` receives the hash of the bytes written.
PdbStatus SaveHandheldDatabase(const std::string& hostPath, const HandheldDatabase& db,
                               uint64_t* fileHash = nullptr);

// An empty database as a handheld makes it: creator, type 'DATA', default application info for
// the four built-in databases.
HandheldDatabase NewDatabase(const std::string& name, uint32_t creator, uint32_t type);

}  // namespace qm::handheld
