// The change journal beside a handheld database ("<database file>.journal"): every change the
// sync library acknowledges is appended here before it is answered, so a dropped link or a desktop
// that dies mid-HotSync leaves the handheld as far along as the calls it answered, as a device
// does. The database file stays a standard one: the journal is folded into it, in one atomic
// replace, when the database is closed or next opened for writing, and every reader of the file
// replays a pending journal. This unit owns the journal's format, its writer and its replay;
// when to fold is the sync library's business.
//
// A journal names the exact file it applies to (a hash of its bytes): a journal left behind by a
// fold that replaced the file but died before removing the journal no longer matches and is
// ignored, so no change is ever applied twice. An entry torn by a death mid-append fails its
// check and ends the replay; it was never acknowledged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/handheld/handheld_db.h"

namespace qm::handheld {

std::string JournalFile(const std::string& databaseFile);  // "<database file>.journal"

// The hash that ties a journal to the file bytes it applies to.
uint64_t DatabaseFileHash(const std::vector<uint8_t>& fileBytes);

// One acknowledged change, as the sync library made it.
struct JournalEntry {
  enum Kind : uint8_t {
    kWrite = 'W',       // record (id, attributes, category, data) added or replaced; nextId after it
    kDelete = 'D',      // record id removed
    kDeleteAll = 'A',   // every record removed
    kPurge = 'P',       // records marked deleted or archived removed
    kResetFlags = 'R',  // dirty bits cleared; backupTime set
    kAppInfo = 'I',     // the application-info block replaced by `data`
    kCategory = 'C',    // records of category `from` moved to `to`
  };
  Kind kind = kWrite;
  HandheldRecord record;  // kWrite: the record; kDelete: its id
  uint32_t value = 0;     // kWrite: nextId; kResetFlags: backupTime
  uint8_t from = 0, to = 0;
  std::vector<uint8_t> data;  // kAppInfo
};

// Applies a run of entries to a database in order, in time linear in the records and entries.
void ApplyJournal(const std::vector<JournalEntry>& entries, HandheldDatabase* db);

// Reads the journal beside a database file: the entries that belong to the file whose bytes
// hash to `baseHash` (none when the journal is absent, stale or empty), up to the first torn one.
std::vector<JournalEntry> ReadJournal(const std::string& databaseFile, uint64_t baseHash);

// The appending side, held by whoever holds the database's write lock.
class JournalWriter {
 public:
  JournalWriter() = default;
  ~JournalWriter() { Close(); }
  JournalWriter(JournalWriter&& other) noexcept;
  JournalWriter& operator=(JournalWriter&& other) noexcept;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Starts a fresh journal for the file with hash `baseHash` on the first Append.
  void Begin(const std::string& databaseFile, uint64_t baseHash);
  // Appends one entry in a single write; false (nothing to acknowledge) when it cannot.
  bool Append(const JournalEntry& entry);
  // Closes the journal, keeping the file: its changes stay pending for the next reader.
  void Close();
  // Removes the journal once its changes are in the database file.
  void Discard();

 private:
  std::string path_;
  uint64_t baseHash_ = 0;
  int fd_ = -1;
  size_t size_ = 0;  // bytes of whole entries written
};

}  // namespace qm::handheld
