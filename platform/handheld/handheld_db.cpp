// Handheld databases on PDB files: attribute mapping, the sort-info extension, id assignment, and
// loading with a pending change journal replayed.
#include "platform/handheld/handheld_db.h"

#include <unistd.h>

#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "platform/handheld/db_journal.h"
#include "platform/handheld/packed_records.h"
#include "platform/support/byte_io.h"
#include "platform/win32/win_clock.h"

namespace qm::handheld {

namespace {
// Tag of our sort-info extension: per record (24-bit id, category, archived flag).
constexpr uint32_t kExtensionTag = 0x516D5831;  // "QmX1"

// The low four bits of the file's attribute byte hold the category of a live record but the
// archive mark of a deleted one. So a deleted record loses its category, and a live one its
// archive mark.
bool NeedsExtension(const HandheldRecord& rec) {
  bool deleted = rec.attributes & kAttrDeleted;
  bool archived = rec.attributes & kAttrArchived;
  return deleted ? rec.category != 0 : archived;
}

uint32_t NowSince1904() { return uint32_t(NowUtcMillis() / 1000 + kPdbEpochOffset); }
}  // namespace

// A linear search, so AssignId costs one pass over the records for each id it tries.
int HandheldDatabase::FindIndex(uint32_t id) const {
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].id == id) return int(i);
  }
  return -1;
}

// Counts through the 24-bit ids, skipping 0 and ids in use, and wraps: with nextId 0xFFFFFF it
// tries that id and continues at 1. It ends only if some id is free.
uint32_t HandheldDatabase::AssignId() {
  for (;;) {
    uint32_t id = nextId & 0xFFFFFF;
    nextId = id + 1 > 0xFFFFFF ? 1 : id + 1;
    if (id != 0 && FindIndex(id) < 0) return id;
  }
}

PdbDatabase ToPdb(const HandheldDatabase& db) {
  PdbDatabase pdb;
  pdb.name = db.name;
  pdb.attributes = db.dbAttributes;
  pdb.version = db.version;
  pdb.creationTime = db.creationTime;
  pdb.modificationTime = db.modificationTime;
  pdb.backupTime = db.backupTime;
  pdb.modificationNumber = db.modificationNumber;
  pdb.type = db.type;
  pdb.creator = db.creator;
  pdb.uniqueIdSeed = db.nextId;
  pdb.appInfo = db.appInfo;
  pdb.sortInfo = db.sortInfo;
  // Pointers into db.records, which stay valid because db is not changed here.
  std::vector<const HandheldRecord*> extended;
  for (const HandheldRecord& rec : db.records) {
    PdbRecord out;
    out.uniqueId = rec.id;
    // Keeps the deleted, dirty, busy and private bits. A dirty live record of category 3 is
    // written as 0x43, a dirty record deleted with the archive mark as 0xC8.
    uint8_t flags = rec.attributes & 0xF0;
    if (rec.attributes & kAttrDeleted) {
      out.attributes = flags | (rec.attributes & kAttrArchived);
    } else {
      out.attributes = flags | (rec.category & 0x0F);
    }
    out.data = rec.data;
    if (NeedsExtension(rec)) extended.push_back(&rec);
    pdb.records.push_back(std::move(out));
  }
  // The extension goes where no foreign sort-info block lives.
  if (!extended.empty() && db.sortInfo.empty()) {
    // Six bytes of tag and count, then five for each record, so one record makes 11 bytes. When a
    // foreign block is present, these extras are not written at all.
    BigEndianWriter w(pdb.sortInfo);
    w.U32(kExtensionTag);
    w.U16(uint16_t(extended.size()));
    for (const HandheldRecord* rec : extended) {
      w.U24(rec->id);
      w.U8(rec->category & 0x0F);
      w.U8((rec->attributes & kAttrArchived) ? 1 : 0);
    }
  }
  return pdb;
}

HandheldDatabase FromPdb(const PdbDatabase& pdb) {
  HandheldDatabase db;
  db.name = pdb.name;
  db.dbAttributes = pdb.attributes;
  db.version = pdb.version;
  db.creationTime = pdb.creationTime;
  db.modificationTime = pdb.modificationTime;
  db.backupTime = pdb.backupTime;
  db.modificationNumber = pdb.modificationNumber;
  db.type = pdb.type;
  db.creator = pdb.creator;
  db.nextId = pdb.uniqueIdSeed == 0 ? 1 : pdb.uniqueIdSeed;
  // Files of earlier versions held a shorter Address Book block; it is saved in the handheld's layout.
  db.appInfo = StandardAppInfo(pdb.name, pdb.appInfo);

  std::unordered_map<uint32_t, std::pair<uint8_t, bool>> extension;
  BigEndianReader r(pdb.sortInfo);
  // The size test comes first so that the tag and count can be read; reading the tag also moves
  // the reader on to the count. Our own block is not copied to db.sortInfo, which leaves ToPdb
  // free to build it afresh.
  if (pdb.sortInfo.size() >= 6 && r.U32() == kExtensionTag) {
    uint16_t count = r.U16();
    for (uint16_t i = 0; i < count && r.ok(); ++i) {
      uint32_t id = r.U24();
      uint8_t category = r.U8();
      bool archived = r.U8() != 0;
      // An entry cut off by the end of the block is dropped, and the loop then ends.
      if (r.ok()) extension[id] = {category, archived};
    }
  } else {
    db.sortInfo = pdb.sortInfo;
  }

  uint32_t highest = 0;
  std::unordered_set<uint32_t> seen;
  for (const PdbRecord& in : pdb.records) {
    HandheldRecord rec;
    rec.id = in.uniqueId;
    rec.data = in.data;
    rec.attributes = in.attributes & 0xF0;
    if (in.attributes & kAttrDeleted) {
      rec.attributes |= in.attributes & kAttrArchived;
    } else {
      rec.category = in.attributes & 0x0F;
    }
    // Must run before the id can be reset below, because the extension is keyed by the id in the
    // file.
    auto ext = extension.find(rec.id);
    if (ext != extension.end()) {
      rec.category = ext->second.first;
      if (ext->second.second) rec.attributes |= kAttrArchived;
    }
    // A file from elsewhere may carry id 0 or a repeated id: give such records a fresh one.
    if (rec.id == 0 || !seen.insert(rec.id).second) rec.id = 0;
    if (rec.id > highest) highest = rec.id;
    db.records.push_back(std::move(rec));
  }
  // Moves the next id past the highest one in use; when that is 0xFFFFFF it restarts at 1 and
  // AssignId looks for a gap.
  if (db.nextId <= highest) db.nextId = highest + 1 > 0xFFFFFF ? 1 : highest + 1;
  // A second pass, so that a fresh id cannot collide with that of a record further down the file.
  for (HandheldRecord& rec : db.records) {
    if (rec.id == 0) rec.id = db.AssignId();
  }
  return db;
}

// db is left untouched unless the file is read and parsed. fileHash and replayed may be null.
PdbStatus LoadHandheldDatabase(const std::string& hostPath, HandheldDatabase* db, uint64_t* fileHash,
                               bool* replayed) {
  if (replayed) *replayed = false;
  std::vector<uint8_t> bytes;
  // errno must be read straight after the failed read, before another call can change it.
  if (!ReadHostFile(hostPath, &bytes)) return errno == ENOENT ? PdbStatus::kNotFound : PdbStatus::kIoError;
  PdbDatabase pdb;
  PdbStatus status = ParsePdb(bytes, &pdb);
  if (status != PdbStatus::kOk) return status;
  *db = FromPdb(pdb);
  // Taken over the bytes as read, not the converted database, because the journal is matched to
  // that exact file.
  const uint64_t hash = DatabaseFileHash(bytes);
  if (fileHash) *fileHash = hash;
  std::vector<JournalEntry> pending = ReadJournal(hostPath, hash);
  ApplyJournal(pending, db);
  if (replayed) *replayed = !pending.empty();
  return PdbStatus::kOk;
}

// The file is written before the journal is removed; the other way round, a death in between would
// lose the journal's changes. On failure the journal stays and fileHash is not set.
PdbStatus SaveHandheldDatabase(const std::string& hostPath, const HandheldDatabase& db, uint64_t* fileHash) {
  std::vector<uint8_t> bytes;
  if (PdbStatus status = SavePdbFile(hostPath, ToPdb(db), &bytes); status != PdbStatus::kOk) return status;
  if (fileHash) *fileHash = DatabaseFileHash(bytes);
  // A journal outliving this (a death right here) no longer matches the file and is ignored.
  ::unlink(JournalFile(hostPath).c_str());
  return PdbStatus::kOk;
}

// Builds the database in memory only; the caller saves it. The application info is chosen by name,
// not by creator.
HandheldDatabase NewDatabase(const std::string& name, uint32_t creator, uint32_t type) {
  HandheldDatabase db;
  db.name = name;
  db.creator = creator;
  db.type = type;
  db.dbAttributes = 0x0008;  // backup
  db.creationTime = db.modificationTime = NowSince1904();
  db.appInfo = PackAppInfo(DefaultAppInfo(name));
  return db;
}

}  // namespace qm::handheld
