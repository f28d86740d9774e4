// The mail stores' file layer: the default one, with the log's writes of a commit gathered into
// one (see store_vfs.h for when they reach the file).
#include "platform/mailclient/store_vfs.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qm::mail {
namespace {

constexpr const char* kVfsName = "qm-store";
// A log frame's header; its second word is the database size after the commit for the frame that
// ends a transaction, 0 for every other frame.
constexpr int kFrameHeader = 24;
// Appends are gathered up to this many bytes: the default layer writes at most 128 KiB less one
// byte a call (it never expects more than a page). A transaction larger than that reaches the file
// in pieces of about this size, as SQLite's own writes would have put it there, in fewer calls.
constexpr size_t kGatherLimit = (1 << 17) - 1;

sqlite3_vfs* g_base = nullptr;  // the default layer everything is passed to
sqlite3_vfs g_vfs;

struct WalFile;

// The database file: its shared-memory calls are where SQLite publishes a commit and changes the
// index locks, so the log's gathered frames are written first.
struct MainFile {
  sqlite3_file base;
  WalFile* wal;
  // SQLite's mapping of the index's first region while it has one.
  void* volatile index;
};

struct WalFile {
  sqlite3_file base;
  MainFile* main;
  char* data;
  size_t size;  // gathered bytes (of kGatherLimit), to be written at |start|
  sqlite3_int64 start;
  bool commitPending;  // the last write was the header of a transaction's final frame
};

// The default layer's file sits after ours, aligned as its own allocation would be.
constexpr size_t kRealAt =
    ((sizeof(MainFile) > sizeof(WalFile) ? sizeof(MainFile) : sizeof(WalFile)) + 15) & ~size_t{15};

sqlite3_file* Real(void* file) { return reinterpret_cast<sqlite3_file*>(static_cast<char*>(file) + kRealAt); }
MainFile* AsMain(sqlite3_file* f) { return reinterpret_cast<MainFile*>(f); }
WalFile* AsWal(sqlite3_file* f) { return reinterpret_cast<WalFile*>(f); }

// Writes the gathered bytes with one call. On a failure they are dropped: SQLite then treats the
// transaction that wrote them as failed and rolls it back, and frames past the last published
// commit are never read.
int Flush(WalFile* w) {
  w->commitPending = false;
  if (w->size == 0) return SQLITE_OK;
  sqlite3_file* real = Real(w);
  const int rc = real->pMethods->xWrite(real, w->data, static_cast<int>(w->size), w->start);
  w->size = 0;
  return rc;
}

int FlushWal(MainFile* m) { return m->wal ? Flush(m->wal) : SQLITE_OK; }

// A call passed to the default layer's file: as it is (To), after the log's gathered bytes are
// written (AfterWalFlush, on the log file itself) or after those of the database's log
// (AfterMainFlush, on the database file).
template <auto Method>
struct Pass;
template <typename R, typename... A, R (*sqlite3_io_methods::*Method)(sqlite3_file*, A...)>
struct Pass<Method> {
  static R To(sqlite3_file* f, A... a) {
    sqlite3_file* real = Real(f);
    return (real->pMethods->*Method)(real, a...);
  }
  static R AfterWalFlush(sqlite3_file* f, A... a) {
    const int rc = Flush(AsWal(f));
    return rc != SQLITE_OK ? rc : To(f, a...);
  }
  // Another connection may read the log, recover it or write to it once a lock is released.
  static R AfterMainFlush(sqlite3_file* f, A... a) {
    const int rc = FlushWal(AsMain(f));
    return rc != SQLITE_OK ? rc : To(f, a...);
  }
};
using M = sqlite3_io_methods;

// ---- the log file ----
int WalClose(sqlite3_file* f) {
  WalFile* w = AsWal(f);
  const int flushed = Flush(w);
  if (w->main) w->main->wal = nullptr;
  std::free(w->data);
  w->data = nullptr;
  sqlite3_file* real = Real(w);
  const int rc = real->pMethods->xClose(real);
  return flushed != SQLITE_OK ? flushed : rc;
}

int WalWrite(sqlite3_file* f, const void* buf, int amt, sqlite3_int64 offset) {
  WalFile* w = AsWal(f);
  sqlite3_file* real = Real(f);
  const bool endsCommit = w->commitPending;
  w->commitPending = false;
  const size_t n = static_cast<size_t>(amt);
  // Without its database file's calls nothing would write the gathered bytes before another
  // connection takes the write lock: such a log is written as it comes.
  if (!w->main) {
    const int rc = Flush(w);
    return rc != SQLITE_OK ? rc : real->pMethods->xWrite(real, buf, amt, offset);
  }
  // Only an append to what is gathered joins it; anything else (SQLite rewriting a frame of the
  // open transaction in place) goes after it, in order.
  if (w->size && (offset != w->start + static_cast<sqlite3_int64>(w->size) || w->size + n > kGatherLimit)) {
    const int rc = Flush(w);
    if (rc != SQLITE_OK) return rc;
  }
  if (n > kGatherLimit) return real->pMethods->xWrite(real, buf, amt, offset);
  if (!w->data) {
    w->data = static_cast<char*>(std::malloc(kGatherLimit));
    if (!w->data) return real->pMethods->xWrite(real, buf, amt, offset);
  }
  if (w->size == 0) w->start = offset;
  std::memcpy(w->data + w->size, buf, n);
  w->size += n;
  // The page after a final frame's header ends the transaction: it is written here, where a
  // failure is still reported to the commit, not later at the publication that cannot fail.
  if (endsCommit) return Flush(w);
  if (amt == kFrameHeader) {
    const unsigned char* h = static_cast<const unsigned char*>(buf);
    w->commitPending = (h[4] | h[5] | h[6] | h[7]) != 0;
  }
  return SQLITE_OK;
}

int WalFetch(sqlite3_file* f, sqlite3_int64 offset, int amt, void** p) {
  *p = nullptr;
  return Pass<&M::xFetch>::AfterWalFlush(f, offset, amt, p);
}

// ---- the database file ----
int MainClose(sqlite3_file* f) {
  MainFile* m = AsMain(f);
  if (m->wal) m->wal->main = nullptr;
  m->wal = nullptr;
  sqlite3_file* real = Real(f);
  return real->pMethods->xClose(real);
}

int MainShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
  const int rc = Pass<&M::xShmMap>::To(f, region, size, extend, p);
  if (rc == SQLITE_OK && region == 0 && *p) AsMain(f)->index = const_cast<void*>(*p);
  return rc;
}

int MainShmUnmap(sqlite3_file* f, int deleteFlag) {
  AsMain(f)->index = nullptr;
  return Pass<&M::xShmUnmap>::AfterMainFlush(f, deleteFlag);
}

void MainShmBarrier(sqlite3_file* f) {
  // SQLite publishes a commit (the index header other connections read) right after a barrier.
  // The final frame of every commit was already written by the write that ended it, so nothing
  // is normally left here; whatever is, goes first.
  FlushWal(AsMain(f));
  Pass<&M::xShmBarrier>::To(f);
}

const sqlite3_io_methods kWalMethods = {3,
                                        WalClose,
                                        Pass<&M::xRead>::AfterWalFlush,
                                        WalWrite,
                                        Pass<&M::xTruncate>::AfterWalFlush,
                                        Pass<&M::xSync>::AfterWalFlush,
                                        Pass<&M::xFileSize>::AfterWalFlush,
                                        Pass<&M::xLock>::To,
                                        Pass<&M::xUnlock>::To,
                                        Pass<&M::xCheckReservedLock>::To,
                                        Pass<&M::xFileControl>::AfterWalFlush,
                                        Pass<&M::xSectorSize>::To,
                                        Pass<&M::xDeviceCharacteristics>::To,
                                        Pass<&M::xShmMap>::To,
                                        Pass<&M::xShmLock>::To,
                                        Pass<&M::xShmBarrier>::To,
                                        Pass<&M::xShmUnmap>::To,
                                        WalFetch,
                                        Pass<&M::xUnfetch>::To};

const sqlite3_io_methods kMainMethods = {3,
                                         MainClose,
                                         Pass<&M::xRead>::To,
                                         Pass<&M::xWrite>::To,
                                         Pass<&M::xTruncate>::To,
                                         Pass<&M::xSync>::To,
                                         Pass<&M::xFileSize>::To,
                                         Pass<&M::xLock>::To,
                                         Pass<&M::xUnlock>::To,
                                         Pass<&M::xCheckReservedLock>::To,
                                         Pass<&M::xFileControl>::To,
                                         Pass<&M::xSectorSize>::To,
                                         Pass<&M::xDeviceCharacteristics>::To,
                                         MainShmMap,
                                         Pass<&M::xShmLock>::AfterMainFlush,
                                         MainShmBarrier,
                                         MainShmUnmap,
                                         Pass<&M::xFetch>::To,
                                         Pass<&M::xUnfetch>::To};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  const bool main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const bool wal = (flags & SQLITE_OPEN_WAL) != 0;
  // Every other file is the default layer's own, in place.
  if (!main && !wal) return g_base->xOpen(g_base, name, file, flags, outFlags);
  std::memset(file, 0, kRealAt);
  sqlite3_file* real = Real(file);
  const int rc = g_base->xOpen(g_base, name, real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (real->pMethods) real->pMethods->xClose(real);
    file->pMethods = nullptr;
    return rc;
  }
  if (real->pMethods->iVersion < 3) {
    // A layer without shared memory or memory mapping: nothing to gain, so no wrapping (the file
    // is opened again in place).
    real->pMethods->xClose(real);
    return g_base->xOpen(g_base, name, file, flags, outFlags);
  }
  if (main) {
    file->pMethods = &kMainMethods;
    return SQLITE_OK;
  }
  WalFile* w = AsWal(file);
  sqlite3_file* db = sqlite3_database_file_object(name);
  if (db && db->pMethods == &kMainMethods) {
    w->main = AsMain(db);
    w->main->wal = w;
  }
  file->pMethods = &kWalMethods;
  return SQLITE_OK;
}

// ---- the rest of the layer: the default one's ----
int Delete(sqlite3_vfs*, const char* name, int syncDir) { return g_base->xDelete(g_base, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_base->xAccess(g_base, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_base->xFullPathname(g_base, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void DlError(sqlite3_vfs*, int n, char* out) { g_base->xDlError(g_base, n, out); }
void (*DlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_base->xDlSym(g_base, h, sym); }
void DlClose(sqlite3_vfs*, void* h) { g_base->xDlClose(g_base, h); }
int Randomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int Sleep(sqlite3_vfs*, int us) { return g_base->xSleep(g_base, us); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int GetLastError(sqlite3_vfs*, int n, char* out) {
  return g_base->xGetLastError ? g_base->xGetLastError(g_base, n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_base->xCurrentTimeInt64(g_base, out); }
int SetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
  return g_base->xSetSystemCall(g_base, name, p);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs*, const char* name) {
  return g_base->xGetSystemCall(g_base, name);
}
const char* NextSystemCall(sqlite3_vfs*, const char* name) { return g_base->xNextSystemCall(g_base, name); }

}  // namespace

const char* StoreVfsName() {
  static std::once_flag once;
  static bool registered = false;
  std::call_once(once, [] {
    g_base = sqlite3_vfs_find(nullptr);
    if (!g_base || g_base->iVersion < 3) return;
    g_vfs = sqlite3_vfs{};
    g_vfs.iVersion = 3;
    g_vfs.szOsFile = static_cast<int>(kRealAt) + g_base->szOsFile;
    g_vfs.mxPathname = g_base->mxPathname;
    g_vfs.zName = kVfsName;
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPathname;
    g_vfs.xDlOpen = DlOpen;
    g_vfs.xDlError = DlError;
    g_vfs.xDlSym = DlSym;
    g_vfs.xDlClose = DlClose;
    g_vfs.xRandomness = Randomness;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = CurrentTime;
    g_vfs.xGetLastError = GetLastError;
    g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    g_vfs.xSetSystemCall = SetSystemCall;
    g_vfs.xGetSystemCall = GetSystemCall;
    g_vfs.xNextSystemCall = NextSystemCall;
    registered = sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK;
  });
  return registered ? kVfsName : nullptr;
}

const volatile unsigned char* StoreIndexOf(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (!db || sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
      file->pMethods != &kMainMethods)
    return nullptr;
  return static_cast<const volatile unsigned char*>(AsMain(file)->index);
}

}  // namespace qm::mail
