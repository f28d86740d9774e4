// The sync library over the simulated handheld. One link per process: the connected handheld's
// folder, its device settings and fault plan, the open databases (loaded whole, saved whole at
// close) and the registrations. One mutex serialises every call. Every change is in the database's
// journal before the call answers, so whatever the library acknowledged survives a dropped link
// or a desktop that dies; the journal is folded into the file at close.
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <unordered_map>

#include "platform/handheld/db_journal.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/sync_api.h"
#include "platform/handheld/sync_host.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_machine.h"

namespace qm::handheld {
namespace {

// Size of the fixed slot table in the link. Handle h lives in slot h - 1, so 0 is free to mean "no
// handle" and is refused by the lookup.
constexpr size_t kMaxOpen = 8;  // handles 1..8
static_assert(kSyncMaxRecordSize == kPdbMaxRecordSize);

// One slot of the handle table: a database loaded whole into memory, with what is needed to
// journal changes and write it back. A slot is released by assigning a fresh OpenDatabase, so a
// field added here needs a default value that suits an unused slot.
struct OpenDatabase {
  bool used = false;
  std::string path;
  HandheldDatabase db;
  // The open mode as given, or read when the caller passed 0. The write bit is what the changing
  // calls test.
  BYTE mode = 0;
  // Set when a change has entered the journal. While it is false, closing leaves the database file
  // alone and its modification number unchanged.
  bool dirty = false;
  // Held from a writable open to the close: no other process writes the file in between.
  HandheldLock lock;
  JournalWriter journal;  // writable opens: the changes since the file was last written
  // Set once the sync flags were reset: whatever is written after that is a change the next
  // HotSync must see, so those writes leave the record marked dirty.
  bool flagsReset = false;
  // Index of the next record SyncReadNextModifiedRec will examine. Calls that remove records must
  // adjust it, because the records behind the removed one move down.
  size_t modifiedCursor = 0;
  // Record id -> index, so that a pass over a large database stays linear.
  std::unordered_map<uint32_t, size_t> byId;

  // Rebuilds the id index from scratch. Needed after anything that shifts record positions; an
  // append adds its own entry instead. If two records carried the same id, the later one would
  // win.
  void Reindex() {
    byId.clear();
    for (size_t i = 0; i < db.records.size(); ++i) byId[db.records[i].id] = i;
  }
  // Returns the record's position, or -1 when the id is unknown, so callers must test for a
  // negative value before indexing.
  int Find(uint32_t id) const {
    auto it = byId.find(id);
    return it == byId.end() ? -1 : int(it->second);
  }
  // Takes the next unused 24-bit id, skipping 0, which means "add a record" in a write. The
  // counter wraps from 0xFFFFFF to 1, so ids still in use can come round again and are stepped
  // over. The loop ends because the writer checks the record limit first, and that limit is far
  // below the number of ids.
  uint32_t NewId() {
    for (;;) {
      uint32_t id = db.nextId & 0xFFFFFF;
      db.nextId = id + 1 > 0xFFFFFF ? 1 : id + 1;
      if (id != 0 && !byId.count(id)) return id;
    }
  }
};

// The state shared by all calls in the process. Everything in it is read and changed under the
// mutex, including the open databases, so no slot needs a lock of its own.
struct Link {
  // Recursive, so that a thread already inside a call can run the machine-change callback, which
  // takes the same mutex.
  std::recursive_mutex mutex;
  bool connected = false;
  bool dropped = false;
  std::string folder;
  DeviceSettings device;
  // Calls since the link was opened. The kill and disconnect limits of the fault plan are measured
  // against it.
  int64_t calls = 0;
  std::array<OpenDatabase, kMaxOpen> open;
  std::set<uintptr_t> registrations;
  // Starts at 1, so a registration is never a null handle. Connecting again does not reset it, so
  // a handle from an earlier link cannot match a new registration.
  uintptr_t nextRegistration = 1;
  std::string openProblem;  // why the last open could not read its file
};

Link& TheLink() {
  static Link* link = new Link;  // lives for the process: keep-alive threads may outlive main
  return *link;
}

int64_t NowSeconds() { return NowUtcMillis() / 1000; }
// The clock in the form the database header stores: Unix seconds shifted by the epoch offset and
// cut to 32 unsigned bits.
uint32_t Now1904() { return uint32_t(NowSeconds() + kPdbEpochOffset); }

// Folds a changed database into its file (one atomic replace, which retires the journal).
bool SaveChanges(OpenDatabase& o) {
  // The journal is closed first, even when nothing changed and the function returns on the next
  // line.
  o.journal.Close();
  if (!o.dirty) return true;
  o.db.modificationNumber++;
  o.db.modificationTime = Now1904();
  return SaveHandheldDatabase(o.path, o.db) == PdbStatus::kOk;
}

JournalEntry Change(JournalEntry::Kind kind) {
  JournalEntry entry;
  entry.kind = kind;
  return entry;
}

// Makes a change durable before it is made and answered: false when the journal cannot take it.
bool Journal(OpenDatabase& o, const JournalEntry& entry) {
  // Callers change the records in memory after this succeeds. On false they return a storage error
  // with the records as they were, so memory never holds a change the journal lacks.
  if (!o.journal.Append(entry)) return false;
  o.dirty = true;
  return true;
}

// Empties every slot. Changes are folded into the files only when asked for and the link is still
// up; a failed save is not reported, and the slot is released regardless.
void CloseAll(Link& link, bool save) {
  for (OpenDatabase& o : link.open) {
    if (o.used && save && !link.dropped) SaveChanges(o);
    o = OpenDatabase{};
  }
}

// Starts a fresh link: whatever was open is discarded and the counters and registrations are reset
// before the folder is looked up. A failure therefore leaves the link unconnected rather than on
// the previous handheld. Call it with the mutex held.
LONG Connect(Link& link, const std::string& folderOrEmpty) {
  static std::once_flag registered;
  // The callback is installed once per process, however often the link is reopened. When the
  // machine changes it drops the open databases unsaved and marks the link unconnected, so the
  // next library call looks up the connected handheld again.
  std::call_once(registered, [] {
    OnMachineChanged([] {
      Link& l = TheLink();
      std::lock_guard<std::recursive_mutex> lock(l.mutex);
      CloseAll(l, false);
      l.connected = false;
      l.registrations.clear();
    });
  });
  CloseAll(link, false);
  link.connected = false;
  link.dropped = false;
  link.calls = 0;
  link.registrations.clear();
  std::string folder = folderOrEmpty;
  if (folder.empty()) {
    std::string name = ConnectedHandheld();
    if (name.empty()) return kSyncErrNoHandheld;
    folder = HandheldFolder(name);
  }
  struct stat st;
  // A path that is missing, or that names something other than a directory, counts as no handheld.
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kSyncErrNoHandheld;
  link.folder = folder;
  LoadDeviceSettings(folder, &link.device);  // no device.ini: a blank handheld
  link.connected = true;
  return 0;
}

// Every entry point starts here: connects on first use, counts the call, and answers an injected
// fault of its kind or of a dropped link.
LONG Enter(Link& link, const char* kind) {
  if (!link.connected) {
    // A failed connection is returned before the call is counted, and the next call tries again.
    if (LONG status = Connect(link, "")) return status;
  }
  ++link.calls;
  // The limit is the number of calls allowed through: with killAfter 3, calls 1 to 3 run and the
  // fourth ends the process. A negative value turns it off. SIGKILL cannot be caught, so no
  // destructor or save runs, as if the desktop had died.
  if (link.device.killAfter >= 0 && link.calls > link.device.killAfter) ::raise(SIGKILL);
  // Once dropped, the link gives this answer to every call until it is connected anew. That
  // includes SyncCloseDB, so databases left open are then discarded by the host's cleanup instead
  // of saved.
  if (link.dropped) return link.device.disconnectStatus;
  if (link.device.disconnectAfter >= 0 && link.calls > link.device.disconnectAfter) {
    link.dropped = true;
    return link.device.disconnectStatus;
  }
  // The first fault whose name matches the call's kind, ignoring case, is answered. A count of 2
  // fails two calls and then stops at 0; a negative count is never reduced and fails each matching
  // call.
  for (auto& [name, fault] : link.device.faults) {
    if (fault.count == 0 || strcasecmp(name.c_str(), kind) != 0) continue;
    if (fault.count > 0) --fault.count;
    return fault.status;
  }
  return 0;
}

// Turns a caller's handle into its slot, or null when it is 0, above 8 or names a free slot. The
// pointer is good while the mutex is held.
OpenDatabase* Find(Link& link, BYTE handle) {
  if (handle == 0 || handle > kMaxOpen) return nullptr;
  OpenDatabase& o = link.open[handle - 1];
  return o.used ? &o : nullptr;
}

// Accepts the null that the handle lookup gives, so changing calls can pass its result straight in
// and need no check of their own before using the slot.
LONG Writable(OpenDatabase* o) {
  if (!o) return kSyncErrNotOpen;
  return (o->mode & kSyncOpenWrite) ? 0 : kSyncErrReadOnly;
}

// Picks the lowest free slot without reserving it; the caller marks it used once the database is
// ready, which is sound because the mutex is held throughout. The whole table is searched for the
// path first, so a database that is already open is reported as such even when the table is full.
LONG FreeHandle(Link& link, const std::string& path, BYTE* handle) {
  for (const OpenDatabase& o : link.open) {
    if (o.used && o.path == path) return kSyncErrAlreadyOpen;
  }
  for (size_t i = 0; i < kMaxOpen; ++i) {
    if (!link.open[i].used) {
      *handle = BYTE(i + 1);
      return 0;
    }
  }
  return kSyncErrTooManyOpen;
}

// Fills a caller's record from a stored one. The id, index, attributes, category and size are set
// before the capacity check, so a caller whose buffer is too small learns the size to allocate.
LONG CopyOut(const HandheldRecord& rec, size_t index, SyncRawRecord* out) {
  out->recordId = rec.id;
  out->recordIndex = WORD(index);
  out->attributes = rec.attributes;
  out->category = SHORT(rec.category);
  // A record that is deleted but not archived reports size 0 even if bytes are still stored; an
  // archived one hands over its data.
  bool noData = (rec.attributes & kAttrDeleted) && !(rec.attributes & kAttrArchived);
  size_t n = noData ? 0 : rec.data.size();
  out->recordSize = DWORD(n);
  // An empty record succeeds with a null buffer and a capacity of 0.
  if (n > out->bufferSize || (n > 0 && !out->data)) return kSyncErrBufferTooSmall;
  if (n > 0) std::memcpy(out->data, rec.data.data(), n);
  return 0;
}

// Deleted and archived records count as modified even without the dirty mark, so they still turn
// up after the sync flags are reset.
bool IsModified(const HandheldRecord& rec) {
  return rec.attributes & (kAttrDirty | kAttrDeleted | kAttrArchived);
}

}  // namespace

LONG SyncHostConnect(const std::string& folder) {
  Link& link = TheLink();
  std::lock_guard<std::recursive_mutex> lock(link.mutex);
  return Connect(link, folder);
}

// The dropped state stays readable afterwards; it is cleared by the next connect. A later library
// call connects again by itself.
void SyncHostDisconnect(bool save) {
  Link& link = TheLink();
  std::lock_guard<std::recursive_mutex> lock(link.mutex);
  CloseAll(link, save);
  link.connected = false;
  link.registrations.clear();
}

// Save failures are not reported here. A conduit that needs to know whether its changes were
// stored must close its databases itself.
void SyncHostEndConduit() {
  Link& link = TheLink();
  std::lock_guard<std::recursive_mutex> lock(link.mutex);
  CloseAll(link, true);
  link.registrations.clear();
}

std::string SyncHostFolder() {
  Link& link = TheLink();
  std::lock_guard<std::recursive_mutex> lock(link.mutex);
  return link.connected ? link.folder : std::string();
}

bool SyncHostLinkDropped() {
  Link& link = TheLink();
  std::lock_guard<std::recursive_mutex> lock(link.mutex);
  return link.dropped;
}

int64_t SyncHostCallCount() {
  Link& link = TheLink();
  std::lock_guard<std::recursive_mutex> lock(link.mutex);
  return link.calls;
}

}  // namespace qm::handheld

using namespace qm::handheld;

// Declares `link` and `lock` in the calling function, so the mutex is held until that function
// returns. It belongs at the top, before arguments are checked: a call with bad arguments is thus
// counted too, and an injected fault takes precedence over an argument error.
#define SYNC_ENTER(kind)                                  \
  Link& link = TheLink();                                 \
  std::lock_guard<std::recursive_mutex> lock(link.mutex); \
  if (LONG injected = Enter(link, kind)) return injected

LONG SyncRegisterConduit(HANDLE* registration) {
  SYNC_ENTER("Register");
  if (!registration) return kSyncErrBadArgument;
  uintptr_t id = link.nextRegistration++;
  link.registrations.insert(id);
  *registration = reinterpret_cast<HANDLE>(id);
  return 0;
}

LONG SyncUnRegisterConduit(HANDLE registration) {
  // Shares its fault kind with registering, so a single fault for "Register" hits whichever of the
  // two comes first.
  SYNC_ENTER("Register");
  return link.registrations.erase(reinterpret_cast<uintptr_t>(registration)) ? 0 : kSyncErrNotRegistered;
}

// Prepares everything in local variables and fills the slot at the end, so an early return leaves
// the table untouched. The order is handle, file lock, load, then journal.
LONG SyncOpenDB(const char* name, int cardNo, BYTE* dbHandle, BYTE openMode) {
  SYNC_ENTER("Open");
  if (!name || !*name || !dbHandle || cardNo != 0) return kSyncErrBadArgument;
  std::string path = DatabaseFile(link.folder, name);
  BYTE handle = 0;
  if (LONG status = FreeHandle(link, path, &handle)) return status;
  HandheldLock fileLock;
  // Taken before the file is read, so that what is loaded is still what the file holds when
  // changes begin. A read-only open takes no lock.
  if ((openMode & kSyncOpenWrite) && !fileLock.Acquire(DatabaseLockFile(path), kDatabaseLockWaitMs))
    return kSyncErrDatabaseLocked;
  HandheldDatabase db;
  uint64_t fileHash = 0;
  bool replayed = false;
  const PdbStatus loaded = LoadHandheldDatabase(path, &db, &fileHash, &replayed);
  // A missing database clears the text, since there was no file that failed to read.
  link.openProblem = loaded == PdbStatus::kOk || loaded == PdbStatus::kNotFound ? "" : PdbStatusText(loaded);
  switch (loaded) {
    case PdbStatus::kOk:
      break;
    case PdbStatus::kNotFound:
      return kSyncErrNotFound;
    case PdbStatus::kIoError:
      return kSyncErrStorage;
    default:
      return kSyncErrCorrupt;
  }
  if (openMode & kSyncOpenWrite) {
    // Changes an interrupted writer left pending go into the file before new ones start a journal.
    if (replayed) {
      db.modificationNumber++;
      db.modificationTime = Now1904();
      // Saving also refreshes the hash, so the journal begun below belongs to the file as just
      // written. A read-only open skips this and just shows the replayed records.
      if (SaveHandheldDatabase(path, db, &fileHash) != PdbStatus::kOk) return kSyncErrStorage;
    }
  }
  OpenDatabase& o = link.open[handle - 1];
  o = OpenDatabase{};
  o.used = true;
  o.path = path;
  o.db = std::move(db);
  o.lock = std::move(fileLock);
  o.mode = openMode ? openMode : kSyncOpenRead;
  if (openMode & kSyncOpenWrite) o.journal.Begin(path, fileHash);
  o.Reindex();
  *dbHandle = handle;
  return 0;
}

LONG SyncCreateDB(const SyncCreateDbInfo* info, BYTE* dbHandle) {
  SYNC_ENTER("Create");
  // Only record databases: the handheld keeps no resource databases for the desktop.
  if (!info || !dbHandle || info->cardNo != 0 || (info->dbFlags & kPdbResourceDatabase))
    return kSyncErrBadArgument;
  // The name field may fill all 32 bytes without a NUL, so the length is bounded by the field.
  std::string name(info->name, strnlen(info->name, sizeof info->name));
  if (name.empty() || name.find('/') != std::string::npos) return kSyncErrBadArgument;
  std::string path = DatabaseFile(link.folder, name);
  BYTE handle = 0;
  if (LONG status = FreeHandle(link, path, &handle)) return status;
  HandheldLock fileLock;
  // The lock comes before the existence check, so two programs honouring it cannot both find the
  // name free and create the database.
  if (!fileLock.Acquire(DatabaseLockFile(path), kDatabaseLockWaitMs)) return kSyncErrDatabaseLocked;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return kSyncErrExists;
  HandheldDatabase db = NewDatabase(name, info->creator, info->type);
  // Flags of 0 mean "not given" and keep the defaults of a new database.
  db.dbAttributes = info->dbFlags ? info->dbFlags : db.dbAttributes;
  db.version = info->version;
  // The new database exists once the call answers; its records follow through the journal.
  uint64_t fileHash = 0;
  if (SaveHandheldDatabase(path, db, &fileHash) != PdbStatus::kOk) return kSyncErrStorage;
  OpenDatabase& o = link.open[handle - 1];
  o = OpenDatabase{};
  o.used = true;
  o.path = path;
  o.db = std::move(db);
  o.lock = std::move(fileLock);
  o.mode = BYTE(kSyncOpenRead | kSyncOpenWrite);
  o.journal.Begin(path, fileHash);
  *dbHandle = handle;
  return 0;
}

// The handle is freed even when saving fails, so a storage error cannot be retried through it.
LONG SyncCloseDB(BYTE dbHandle) {
  SYNC_ENTER("Close");
  OpenDatabase* o = Find(link, dbHandle);
  if (!o) return kSyncErrNotOpen;
  LONG status = SaveChanges(*o) ? 0 : kSyncErrStorage;
  *o = OpenDatabase{};
  return status;
}

LONG SyncReadOpenProblem(char* text, WORD size) {
  SYNC_ENTER("OpenProblem");
  if (!text || size == 0) return kSyncErrBadArgument;
  std::snprintf(text, size, "%s", link.openProblem.c_str());
  return 0;
}

LONG SyncGetDBRecordCount(BYTE dbHandle, WORD* count) {
  SYNC_ENTER("Count");
  OpenDatabase* o = Find(link, dbHandle);
  if (!o) return kSyncErrNotOpen;
  if (!count) return kSyncErrBadArgument;
  if (o->db.records.size() > kPdbMaxRecords) return kSyncErrDatabaseFull;  // never a wrapped count
  *count = WORD(o->db.records.size());
  return 0;
}

LONG SyncReadRecordById(SyncRawRecord* record) {
  SYNC_ENTER("Read");
  if (!record) return kSyncErrBadArgument;
  OpenDatabase* o = Find(link, record->dbHandle);
  if (!o) return kSyncErrNotOpen;
  int index = o->Find(record->recordId);
  if (index < 0) return kSyncErrNotFound;
  return CopyOut(o->db.records[index], size_t(index), record);
}

LONG SyncReadRecordByIndex(SyncRawRecord* record) {
  SYNC_ENTER("Read");
  if (!record) return kSyncErrBadArgument;
  OpenDatabase* o = Find(link, record->dbHandle);
  if (!o) return kSyncErrNotOpen;
  size_t index = record->recordIndex;
  if (index >= o->db.records.size()) return kSyncErrNotFound;
  return CopyOut(o->db.records[index], index, record);
}

LONG SyncReadNextModifiedRec(SyncRawRecord* record) {
  SYNC_ENTER("Read");
  if (!record) return kSyncErrBadArgument;
  OpenDatabase* o = Find(link, record->dbHandle);
  if (!o) return kSyncErrNotOpen;
  auto& records = o->db.records;
  while (o->modifiedCursor < records.size() && !IsModified(records[o->modifiedCursor])) ++o->modifiedCursor;
  if (o->modifiedCursor >= records.size()) return kSyncErrNotFound;
  LONG status = CopyOut(records[o->modifiedCursor], o->modifiedCursor, record);
  // The cursor moves past a record only after it was delivered. With a short buffer the same
  // record comes back on the next call.
  if (status == 0) ++o->modifiedCursor;  // a caller with a short buffer may retry
  return status;
}

// Replaces a record in place or appends a new one. An unknown nonzero id is not an error: the
// record is added under that id. All checks precede any change, and the journal entry precedes the
// change in memory.
LONG SyncWriteRec(SyncRawRecord* record) {
  SYNC_ENTER("Write");
  if (!record) return kSyncErrBadArgument;
  OpenDatabase* o = Find(link, record->dbHandle);
  if (LONG status = Writable(o)) return status;
  if (record->category < 0 || record->category > 15) return kSyncErrBadArgument;
  if (record->recordSize > 0 && !record->data) return kSyncErrBadArgument;
  if (record->recordSize > kSyncMaxRecordSize) return kSyncErrRecordTooBig;
  if (record->recordId > 0xFFFFFF) return kSyncErrBadArgument;
  HandheldRecord rec;
  rec.attributes = o->flagsReset ? BYTE(record->attributes | kAttrDirty) : record->attributes;
  rec.category = uint8_t(record->category);
  rec.data.assign(record->data, record->data + record->recordSize);
  int index = record->recordId ? o->Find(record->recordId) : -1;
  // Replacing a record is still allowed when the database is full. This test also has to come
  // before a new id is sought.
  if (index < 0 && o->db.records.size() >= kPdbMaxRecords) return kSyncErrDatabaseFull;
  // Remembered because choosing an id advances the counter before the journal has accepted the
  // record.
  const uint32_t nextIdBefore = o->db.nextId;
  if (index >= 0) {
    rec.id = record->recordId;
  } else {
    rec.id = record->recordId ? record->recordId : o->NewId();
    // Keeps the counter ahead of ids the caller chose: writing id 500 while the counter is at 100
    // moves it to 501. An id of 0xFFFFFF wraps it to 1.
    if (rec.id >= o->db.nextId) o->db.nextId = rec.id + 1 > 0xFFFFFF ? 1 : rec.id + 1;
  }
  JournalEntry entry = Change(JournalEntry::kWrite);
  entry.record = rec;
  // The entry carries the counter along with the record, already advanced past the id just used.
  entry.value = o->db.nextId;
  if (!Journal(*o, entry)) {
    o->db.nextId = nextIdBefore;
    return kSyncErrStorage;
  }
  if (index >= 0) {
    o->db.records[index] = std::move(rec);
  } else {
    record->recordId = rec.id;
    // The index entry must be made before the append, while the current size is still the new
    // record's position.
    o->byId[rec.id] = o->db.records.size();
    o->db.records.push_back(std::move(rec));
  }
  return 0;
}

LONG SyncDeleteRec(const SyncRawRecord* record) {
  SYNC_ENTER("Delete");
  if (!record) return kSyncErrBadArgument;
  OpenDatabase* o = Find(link, record->dbHandle);
  if (LONG status = Writable(o)) return status;
  int index = o->Find(record->recordId);
  if (index < 0) return kSyncErrNotFound;
  JournalEntry entry = Change(JournalEntry::kDelete);
  entry.record.id = record->recordId;
  if (!Journal(*o, entry)) return kSyncErrStorage;
  o->db.records.erase(o->db.records.begin() + index);
  // With the cursor at 5, deleting record 2 moves it to 4, the same record as before. Deleting
  // record 5 itself leaves it at 5, where the following record now stands.
  if (o->modifiedCursor > size_t(index)) --o->modifiedCursor;
  o->Reindex();
  return 0;
}

LONG SyncDeleteAllRecords(BYTE dbHandle) {
  SYNC_ENTER("DeleteAll");
  OpenDatabase* o = Find(link, dbHandle);
  if (LONG status = Writable(o)) return status;
  if (!Journal(*o, Change(JournalEntry::kDeleteAll))) return kSyncErrStorage;
  o->db.records.clear();
  o->byId.clear();
  o->modifiedCursor = 0;
  return 0;
}

LONG SyncPurgeDeletedRecs(BYTE dbHandle) {
  SYNC_ENTER("Purge");
  OpenDatabase* o = Find(link, dbHandle);
  if (LONG status = Writable(o)) return status;
  auto& records = o->db.records;
  const bool any = std::any_of(records.begin(), records.end(), [](const HandheldRecord& r) {
    return (r.attributes & (kAttrDeleted | kAttrArchived)) != 0;
  });
  // With nothing to remove, the call succeeds without a journal entry and does not cause the file
  // to be rewritten.
  if (!any) return 0;
  if (!Journal(*o, Change(JournalEntry::kPurge))) return kSyncErrStorage;
  size_t kept = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].attributes & (kAttrDeleted | kAttrArchived)) {
      if (i < o->modifiedCursor) --o->modifiedCursor;  // keep the cursor on the same record
      continue;
    }
    // Kept records slide down over the removed ones in their original order. The test avoids
    // moving a record onto itself.
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.resize(kept);
  o->Reindex();
  return 0;
}

LONG SyncResetSyncFlags(BYTE dbHandle) {
  SYNC_ENTER("ResetFlags");
  OpenDatabase* o = Find(link, dbHandle);
  if (LONG status = Writable(o)) return status;
  // Read once, so the journal entry and the database in memory carry the same time.
  const uint32_t backupTime = Now1904();
  JournalEntry entry = Change(JournalEntry::kResetFlags);
  entry.value = backupTime;
  if (!Journal(*o, entry)) return kSyncErrStorage;
  // Clears the dirty bit alone; deleted and archived marks stay until a purge.
  for (HandheldRecord& rec : o->db.records) rec.attributes &= BYTE(~kAttrDirty);
  o->flagsReset = true;
  o->db.backupTime = backupTime;
  return 0;
}

LONG SyncReadDBAppInfoBlock(BYTE dbHandle, SyncDbInfoBlock* info) {
  SYNC_ENTER("AppInfo");
  OpenDatabase* o = Find(link, dbHandle);
  if (!o) return kSyncErrNotOpen;
  if (!info) return kSyncErrBadArgument;
  // Set first, so every failure below leaves a count of 0. The name is filled in even when there
  // is no block or the buffer is too small.
  info->bytesRead = 0;
  std::strncpy(info->dbName, o->db.name.c_str(), sizeof info->dbName - 1);
  const auto& block = o->db.appInfo;
  if (block.empty()) return kSyncErrNotFound;
  // The whole block or nothing is copied. Passing this test also means the size fits the 16-bit
  // count.
  if (block.size() > info->totalBytes || !info->buffer) return kSyncErrBufferTooSmall;
  std::memcpy(info->buffer, block.data(), block.size());
  info->bytesRead = WORD(block.size());
  return 0;
}

LONG SyncWriteDBAppInfoBlock(BYTE dbHandle, const BYTE* data, WORD size) {
  SYNC_ENTER("AppInfo");
  OpenDatabase* o = Find(link, dbHandle);
  if (LONG status = Writable(o)) return status;
  if (size > 0 && !data) return kSyncErrBadArgument;
  std::vector<uint8_t> block(data, data + size);
  const auto& old = o->db.appInfo;
  // Writing 276 bytes over a stored block of 300 keeps the last 24. A size of 0 therefore leaves
  // the block as it was; it does not erase it.
  if (old.size() > size) block.insert(block.end(), old.begin() + size, old.end());
  JournalEntry entry = Change(JournalEntry::kAppInfo);
  entry.data = block;
  if (!Journal(*o, entry)) return kSyncErrStorage;
  o->db.appInfo = std::move(block);
  return 0;
}

LONG SyncReadPositionXMap(BYTE dbHandle, WORD maxCount, DWORD* ids, WORD* idsRead) {
  SYNC_ENTER("PositionMap");
  OpenDatabase* o = Find(link, dbHandle);
  if (!o) return kSyncErrNotOpen;
  if (!idsRead || (maxCount > 0 && !ids)) return kSyncErrBadArgument;
  WORD n = 0;
  for (const HandheldRecord& rec : o->db.records) {
    // A short array is not an error: the first maxCount ids are returned, and there is no way to
    // ask for the rest from an offset.
    if (n >= maxCount) break;
    // Written byte by byte so the layout does not depend on the host: id 0x00A1B2C3 becomes 00 A1
    // B2 C3. On a little-endian machine the DWORD must be swapped before it is used as an id.
    uint8_t* p = reinterpret_cast<uint8_t*>(&ids[n++]);
    p[0] = uint8_t(rec.id >> 24);
    p[1] = uint8_t(rec.id >> 16);
    p[2] = uint8_t(rec.id >> 8);
    p[3] = uint8_t(rec.id);
  }
  *idsRead = n;
  return 0;
}

LONG SyncChangeCategory(BYTE dbHandle, BYTE fromIndex, BYTE toIndex) {
  SYNC_ENTER("Category");
  OpenDatabase* o = Find(link, dbHandle);
  if (LONG status = Writable(o)) return status;
  if (fromIndex > 15 || toIndex > 15) return kSyncErrBadArgument;
  JournalEntry entry = Change(JournalEntry::kCategory);
  entry.from = fromIndex;
  entry.to = toIndex;
  if (!Journal(*o, entry)) return kSyncErrStorage;
  for (HandheldRecord& rec : o->db.records) {
    if (rec.category == fromIndex) rec.category = toIndex;
  }
  return 0;
}

LONG SyncReadSystemInfo(SyncSystemInfo* info) {
  SYNC_ENTER("Ping");
  if (!info) return kSyncErrBadArgument;
  static const char kProductId[] = "QM-HANDHELD";
  info->romVersion = 0x03503000;
  info->locale = 0x0409;
  // The identifier is cut to the caller's buffer and carries no NUL: a 4-byte buffer receives
  // "QM-H" and a size of 4. The size that comes back is the text's length, so it must be set again
  // before the structure is reused.
  size_t n = std::min<size_t>(info->productIdSize, sizeof kProductId - 1);
  if (info->productId && n) std::memcpy(info->productId, kProductId, n);
  info->productIdSize = BYTE(info->productId ? n : 0);
  return 0;
}

// Does no work of its own, but it is counted like other calls and can meet a fault or a dropped
// link, which is how a keep-alive ping notices one.
LONG SyncYieldCycles(WORD) {
  SYNC_ENTER("Yield");
  return 0;
}

LONG SyncReadSysDateTime(LONG* handheldTime) {
  SYNC_ENTER("Clock");
  if (!handheldTime) return kSyncErrBadArgument;
  *handheldTime = LONG(NowSeconds() + link.device.clockOffset);
  return 0;
}
