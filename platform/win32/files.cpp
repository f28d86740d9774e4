// File handles and operations on files and folders by name. Share modes are advisory OFD locks on
// single bytes far beyond any real data of the file itself, so they hold between handles of one
// process and across processes alike. A newcomer takes its bytes and then looks for conflicts;
// only when it meets one does it let go and decide again under a whole-file lock (flock). A log
// writer settles it all in one call (see TakeShare).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/win32/file_stamp.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"

namespace {

const char kFileKind[] = "file";

struct FileObject {
  FileObject(int f, bool r, bool w, int64_t knownSize) : fd(f), canRead(r), canWrite(w), size(knownSize) {}
  const int fd;
  const bool canRead;
  const bool canWrite;
  // Reads, writes and moves through one handle happen one at a time, as for any handle opened
  // without overlapped I/O; each reads or writes at the handle's own pointer.
  std::mutex io;
  int64_t pointer = 0;
  // The file's length while no other handle can write to it (this one refuses to share writing),
  // kept by this handle's own writes, so that a move to the end, the way every log line is
  // appended, needs no look at the file; -1 while others may write.
  int64_t size;
};

// Lock bytes: a handle holds a read lock on the byte of each access it has and of each sharing
// it refuses; a newcomer asks whether a conflicting byte is held by anyone. Besides, every handle
// that writes or refuses to share writing holds kTouchesWrite, and every one that reads as well
// holds kTouches: these are what a log writer takes alone (see TakeShare). The order makes what
// the usual handles hold one run of bytes, taken in one lock call: a reader (or reader and
// writer) sharing only reading, a reader sharing reading and writing, a reader sharing all.
constexpr off_t kLockBase = 0x7FFFFFFF00000000LL;
enum LockSlot { kTouchesWrite, kTouches, kHoldsRead, kDeniesDelete, kDeniesWrite, kHoldsWrite, kDeniesRead };

constexpr unsigned Slot(LockSlot slot) { return 1u << slot; }

// Runs `each(start, length)` over the runs of consecutive slots in `slots`, so that neighbouring
// slots cost one lock call between them; stops early when `each` answers false.
template <typename Each>
bool ForSlotRuns(unsigned slots, Each&& each) {
  for (int first = 0; first < 32;) {
    if (!(slots & (1u << first))) {
      ++first;
      continue;
    }
    int end = first;
    while (end < 32 && (slots & (1u << end))) ++end;
    if (!each(kLockBase + first, off_t(end - first))) return false;
    first = end;
  }
  return true;
}

// A lock of `type` on bytes [start, start + length).
struct flock Range(short type, off_t start, off_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fl;
}

// Sets (or lets go of, with F_UNLCK) a lock for `fd`; false when another handle's lock is in the way.
bool SetLock(int fd, short type, off_t start, off_t length) {
  struct flock fl = Range(type, start, length);
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// The first lock another handle holds on bytes [start, start + length); F_UNLCK when none (or
// when the question fails).
struct flock LockOn(int fd, off_t start, off_t length) {
  struct flock fl = Range(F_WRLCK, start, length);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) fl.l_type = F_UNLCK;
  return fl;
}

// Whether another handle holds any of the slots. Usually nobody holds anything between the first
// and the last of them, which one question over that whole span shows; only a lock found there
// that may lie on a slot outside the set needs the slots asked about run by run.
bool HeldAny(int fd, unsigned slots) {
  if (!slots) return false;
  const int first = __builtin_ctz(slots), last = 31 - __builtin_clz(slots);
  const struct flock found = LockOn(fd, kLockBase + first, last - first + 1);
  if (found.l_type == F_UNLCK) return false;
  // The lock found lies on the span: when it covers one of the slots, that slot is held.
  const off_t from = std::max<off_t>(found.l_start, kLockBase + first);
  const off_t to = found.l_len > 0 ? std::min<off_t>(found.l_start + found.l_len, kLockBase + last + 1)
                                   : kLockBase + last + 1;
  for (off_t b = from; b < to; ++b)
    if (slots & (1u << (b - kLockBase))) return true;
  return !ForSlotRuns(
      slots, [fd](off_t start, off_t length) { return LockOn(fd, start, length).l_type == F_UNLCK; });
}

// Takes every one of the slots for `fd`; false when any could not be taken.
bool HoldAll(int fd, unsigned slots) {
  bool all = true;
  ForSlotRuns(slots, [fd, &all](off_t start, off_t length) {
    all = SetLock(fd, F_RDLCK, start, length) && all;
    return true;
  });
  return all;
}

// Lets go of every one of the slots `fd` holds.
void ReleaseAll(int fd, unsigned slots) {
  ForSlotRuns(slots, [fd](off_t start, off_t length) {
    SetLock(fd, F_UNLCK, start, length);
    return true;
  });
}

// Runs `decide` (which takes bytes for `fd` and answers whether the file may be had) once, and
// when it fails, lets go (`undo`) and runs it again under the file lock, where newcomers that met
// each other take turns: so two that refuse each other cannot both be turned away.
template <typename Decide, typename Undo>
bool DecideUnderLockOnConflict(int fd, Decide&& decide, Undo&& undo) {
  if (decide()) return true;
  undo();
  flock(fd, LOCK_EX);
  const bool ok = decide();
  if (!ok) undo();
  flock(fd, LOCK_UN);
  return ok;
}

// Checks the wanted access and sharing against every open handle of the file and, when they
// agree, records them on `fd`. False means a sharing violation.
bool TakeShare(int fd, bool read, bool write, DWORD share) {
  // A writer that reads nothing and shares at most reading, as every log line is written, is in
  // conflict with exactly the handles that hold kTouchesWrite (when it shares reading) or
  // kTouches as well (when it shares nothing): those that write, refuse to share the writing, or
  // read where it refuses reading. It takes those bytes for itself, which settles the question
  // in one call; a newcomer then meets its lock when taking its own bytes.
  if (write && !read && !(share & ~FILE_SHARE_READ)) {
    static_assert(kTouches == kTouchesWrite + 1, "a log writer takes both bytes in one call");
    const LockSlot last = (share & FILE_SHARE_READ) ? kTouchesWrite : kTouches;
    // A refused take holds nothing to let go of.
    return DecideUnderLockOnConflict(
        fd, [&] { return SetLock(fd, F_WRLCK, kLockBase + kTouchesWrite, last - kTouchesWrite + 1); }, [] {});
  }
  unsigned conflicts = 0, holds = 0;
  if (read || write || !(share & FILE_SHARE_WRITE)) holds |= Slot(kTouches);
  if (write || !(share & FILE_SHARE_WRITE)) holds |= Slot(kTouchesWrite);
  if (read) conflicts |= Slot(kDeniesRead), holds |= Slot(kHoldsRead);
  if (write) conflicts |= Slot(kDeniesWrite), holds |= Slot(kHoldsWrite);
  if (!(share & FILE_SHARE_READ)) conflicts |= Slot(kHoldsRead), holds |= Slot(kDeniesRead);
  if (!(share & FILE_SHARE_WRITE)) conflicts |= Slot(kHoldsWrite), holds |= Slot(kDeniesWrite);
  if (!(share & FILE_SHARE_DELETE)) holds |= Slot(kDeniesDelete);
  // Every newcomer takes its bytes before it looks for conflicts, so of two that refuse each
  // other the one that looks last always sees the first. Usually nobody is in the way and that
  // is all. Otherwise what it met may be another newcomer about to let go as well.
  return DecideUnderLockOnConflict(
      fd, [&] { return HoldAll(fd, holds) && !HeldAny(fd, conflicts); }, [&] { ReleaseAll(fd, holds); });
}

// Whether an open handle refuses the given kind of sharing (delete/rename, or writing) of a file.
// A log writer refuses both, and is the only handle that holds kTouchesWrite alone.
bool SharingDenied(const std::string& host, LockSlot slot) {
  const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  flock(fd, LOCK_EX);
  const bool denied = HeldAny(fd, Slot(slot)) || LockOn(fd, kLockBase + kTouchesWrite, 1).l_type == F_WRLCK;
  flock(fd, LOCK_UN);
  close(fd);
  return denied;
}

bool ReadOnlyFile(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

bool FolderMissing(const std::string& host) {
  const std::string parent = host.substr(0, host.find_last_of('/'));
  struct stat st;
  return stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

DWORD ErrorFor(int err, const std::string& host) {
  return qm::Win32ErrorFromErrno(err, err == ENOENT && FolderMissing(host));
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// Maps a caller's name (relative to the current folder or absolute) onto the machine.
bool Map(LPCSTR name, std::string* host, bool followLast = true) {
  if (!name || !*name) return Fail(ERROR_PATH_NOT_FOUND);
  const std::string absolute = qm::AbsoluteWindowsPath(name);
  return followLast ? qm::HostPath(absolute, host) : qm::HostPathNoFollow(absolute, host);
}

// Map for an open: *fd is the file already opened with `flags` when the mapping could do that in
// the same look, else -1 and *host is to be opened.
bool MapOrOpen(LPCSTR name, int flags, int* fd, std::string* host) {
  *fd = -1;
  if (!name || !*name) return Fail(ERROR_PATH_NOT_FOUND);
  return qm::OpenOrMapHostPath(qm::AbsoluteWindowsPath(name), flags, fd, host);
}

FileObject* AsFile(HANDLE handle) {
  if (qm::HandleKind(handle) != kFileKind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return static_cast<FileObject*>(handle);
}

BOOL CloseFileObject(HANDLE handle) {
  auto* file = static_cast<FileObject*>(handle);
  const int rc = close(file->fd);
  delete file;
  return rc == 0 ? TRUE : (SetLastError(ERROR_INVALID_HANDLE), FALSE);
}

DWORD AttributesOf(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return FILE_ATTRIBUTE_REPARSE_POINT;
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return ReadOnlyFile(st) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
}  // namespace

HANDLE CreateFile(LPCSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD disposition,
                  DWORD flagsAndAttributes, HANDLE) {
  const bool write = access & (GENERIC_WRITE | GENERIC_ALL);
  const bool read = access & (GENERIC_READ | GENERIC_ALL);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !write)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool truncating = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  const int base = O_CLOEXEC | (write ? O_RDWR : O_RDONLY);
  int fd = -1;
  std::string host;
  // Any disposition but CREATE_NEW opens a file that is there; most are named as they are spelt
  // on the host, and are then opened by the mapping itself.
  if (disposition == CREATE_NEW ? !Map(fileName, &host) : !MapOrOpen(fileName, base, &fd, &host))
    return INVALID_HANDLE_VALUE;

  // A folder, or a read-only file asked for writing (refused even where the host would allow it),
  // is refused before anything else. Opening never changes a file, so an existing one is judged
  // by what the open handle shows; only a refused creation has to look at what is in the way.
  struct stat st;
  const auto refused = [&](const struct stat& found) {
    return S_ISDIR(found.st_mode) || ((write || truncating) && ReadOnlyFile(found));
  };
  bool existed = true;
  if (fd < 0 && (disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) {
    fd = open(host.c_str(), base | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) existed = false;
    if (fd < 0 && errno == EEXIST && disposition == CREATE_NEW) {
      SetLastError(stat(host.c_str(), &st) == 0 && refused(st) ? ERROR_ACCESS_DENIED : ERROR_FILE_EXISTS);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (fd < 0 && (existed || errno == EEXIST)) {
    existed = true;
    fd = open(host.c_str(), base);
  }
  if (fd < 0) {
    const int err = errno;
    SetLastError(stat(host.c_str(), &st) == 0 && refused(st) ? DWORD(ERROR_ACCESS_DENIED)
                                                             : ErrorFor(err, host));
    return INVALID_HANDLE_VALUE;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (existed && refused(st))) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (!TakeShare(fd, read, write, shareMode)) {
    close(fd);
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && truncating && ftruncate(fd, 0) != 0) {
    const int err = errno;
    close(fd);
    SetLastError(qm::Win32ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }
  if (!existed && (flagsAndAttributes & FILE_ATTRIBUTE_READONLY)) fchmod(fd, st.st_mode & 0555);

  auto* file = new FileObject(fd, read, write,
                              (shareMode & FILE_SHARE_WRITE) ? -1
                              : truncating                   ? 0
                                                             : int64_t(st.st_size));
  qm::RegisterHandle(file, kFileKind, CloseFileObject);
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return file;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD toRead, DWORD* read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  FileObject* file = AsFile(handle);
  if (!file) return FALSE;
  if (overlapped || (!buffer && toRead)) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->canRead) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(file->io);
  DWORD done = 0;
  while (done < toRead) {
    const ssize_t n =
        ::pread(file->fd, static_cast<char*>(buffer) + done, toRead - done, file->pointer + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file->pointer += done;
      if (read) *read = done;
      return Fail(errno == EIO ? ERROR_READ_FAULT : qm::Win32ErrorFromErrno(errno));
    }
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  file->pointer += done;
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD toWrite, DWORD* written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  FileObject* file = AsFile(handle);
  if (!file) return FALSE;
  if (overlapped || (!buffer && toWrite)) return Fail(ERROR_INVALID_PARAMETER);
  if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(file->io);
  DWORD done = 0;
  BOOL ok = TRUE;
  while (done < toWrite) {
    const ssize_t n =
        ::pwrite(file->fd, static_cast<const char*>(buffer) + done, toWrite - done, file->pointer + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = Fail(n == 0 ? ERROR_DISK_FULL : qm::Win32ErrorFromErrno(errno));
      break;
    }
    done += static_cast<DWORD>(n);
  }
  file->pointer += done;
  if (file->size >= 0) file->size = std::max(file->size, file->pointer);
  if (written) *written = done;
  return ok;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  FileObject* file = AsFile(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  int64_t move = distance;
  if (distanceHigh)
    move = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                static_cast<uint32_t>(distance));
  std::lock_guard<std::mutex> guard(file->io);
  int64_t origin = 0;
  if (moveMethod == FILE_CURRENT) {
    origin = file->pointer;
  } else if (moveMethod == FILE_END) {
    // The length this handle keeps when nobody else can write; else the file's length now.
    struct stat st;
    if (file->size >= 0) {
      origin = file->size;
    } else if (fstat(file->fd, &st) == 0) {
      origin = st.st_size;
    } else {
      SetLastError(qm::Win32ErrorFromErrno(errno));
      return INVALID_SET_FILE_POINTER;
    }
  } else if (moveMethod != FILE_BEGIN) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t target = 0;
  if (__builtin_add_overflow(origin, move, &target)) {
    SetLastError(ERROR_INVALID_PARAMETER);  // beyond any file the host can hold
    return INVALID_SET_FILE_POINTER;
  }
  if (target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  if (!distanceHigh && target > 0xFFFFFFFELL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Only a place beyond 4 GiB can lie past the largest file the host holds; the host says.
  if (target > 0xFFFFFFFFLL && lseek(file->fd, target, SEEK_SET) < 0) {
    SetLastError(qm::Win32ErrorFromErrno(errno));
    return INVALID_SET_FILE_POINTER;
  }
  file->pointer = target;
  if (distanceHigh) *distanceHigh = static_cast<LONG>(target >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(target & 0xFFFFFFFF);
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
  FileObject* file = AsFile(handle);
  if (!file) return INVALID_FILE_SIZE;
  int64_t size = 0;
  {
    std::lock_guard<std::mutex> guard(file->io);
    size = file->size;
  }
  struct stat st;
  if (size < 0) {
    if (fstat(file->fd, &st) != 0) {
      SetLastError(qm::Win32ErrorFromErrno(errno));
      return INVALID_FILE_SIZE;
    }
    size = st.st_size;
  }
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size & 0xFFFFFFFF);
}

BOOL SetEndOfFile(HANDLE handle) {
  FileObject* file = AsFile(handle);
  if (!file) return FALSE;
  if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard<std::mutex> guard(file->io);
  if (ftruncate(file->fd, file->pointer) != 0) return Fail(qm::Win32ErrorFromErrno(errno));
  if (file->size >= 0) file->size = file->pointer;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  FileObject* file = AsFile(handle);
  if (!file) return FALSE;
  if (!file->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (fsync(file->fd) != 0) return Fail(qm::Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  FileObject* file = AsFile(handle);
  if (!file) return FALSE;
  struct statx sx;
  if (statx(file->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return Fail(qm::Win32ErrorFromErrno(errno));
  if (creation)
    *creation = (sx.stx_mask & STATX_BTIME) ? qm::MachineFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec)
                                            : FILETIME{0, 0};
  if (lastAccess) *lastAccess = qm::MachineFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  if (lastWrite) *lastWrite = qm::MachineFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return TRUE;
}

BOOL DeleteFile(LPCSTR fileName) {
  std::string host;
  if (!Map(fileName, &host, false)) return FALSE;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return Fail(ErrorFor(errno, host));
  if (S_ISDIR(st.st_mode) || ReadOnlyFile(st)) return Fail(ERROR_ACCESS_DENIED);
  if (S_ISREG(st.st_mode) && SharingDenied(host, kDeniesDelete)) return Fail(ERROR_SHARING_VIOLATION);
  if (unlink(host.c_str()) != 0) return Fail(ErrorFor(errno, host));
  return TRUE;
}

BOOL CopyFile(LPCSTR existingFile, LPCSTR newFile, BOOL failIfExists) {
  HANDLE from = CreateFile(existingFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (from == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE to =
      CreateFile(newFile, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr);
  if (to == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    CloseHandle(from);
    return Fail(error);
  }
  const int inFd = static_cast<FileObject*>(from)->fd;
  const int outFd = static_cast<FileObject*>(to)->fd;
  char buf[65536];
  bool ok = true;
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    const ssize_t n = read(inFd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      error = ERROR_READ_FAULT;
      break;
    }
    if (n == 0) break;
    if (!WriteAll(outFd, buf, static_cast<size_t>(n))) {
      ok = false;
      error = errno == ENOSPC ? ERROR_DISK_FULL : qm::Win32ErrorFromErrno(errno);
      break;
    }
  }
  struct stat st;
  if (ok && fstat(inFd, &st) == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(outFd, times);  // a copy keeps the last-write time, as on Windows
    if (ReadOnlyFile(st)) fchmod(outFd, st.st_mode & 0555);
  }
  CloseHandle(from);
  CloseHandle(to);
  if (!ok) {
    std::string host;
    if (Map(newFile, &host)) unlink(host.c_str());
    return Fail(error);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL MoveFileEx(LPCSTR existingFile, LPCSTR newFile, DWORD flags) {
  std::string from, to;
  if (!newFile) return Fail(ERROR_INVALID_PARAMETER);
  if (!Map(existingFile, &from, false) || !Map(newFile, &to, false)) return FALSE;
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return Fail(ErrorFor(errno, from));
  if (S_ISREG(st.st_mode) && SharingDenied(from, kDeniesDelete)) return Fail(ERROR_SHARING_VIOLATION);
  if (to == from) {
    // The same entry under another spelling: a change of case of the last component.
    const std::string given = qm::AbsoluteWindowsPath(newFile);
    const std::string name = qm::Cp1252ToUtf8(given.substr(given.find_last_of("\\/") + 1));
    to = from.substr(0, from.find_last_of('/') + 1) + name;
    if (to == from || name.empty()) return TRUE;
    return rename(from.c_str(), to.c_str()) == 0 ? TRUE : Fail(ErrorFor(errno, to));
  }
  struct stat target;
  if (lstat(to.c_str(), &target) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st_mode) || ReadOnlyFile(target)) return Fail(ERROR_ACCESS_DENIED);
    if (S_ISREG(target.st_mode) && SharingDenied(to, kDeniesDelete)) return Fail(ERROR_SHARING_VIOLATION);
    if (rename(from.c_str(), to.c_str()) != 0) return Fail(ErrorFor(errno, to));
    return TRUE;
  }
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    return Fail(ErrorFor(errno, to));
  }
  return TRUE;
}

BOOL MoveFile(LPCSTR existingFile, LPCSTR newFile) { return MoveFileEx(existingFile, newFile, 0); }

BOOL CreateDirectory(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
  std::string host;
  if (!Map(pathName, &host)) return FALSE;
  if (mkdir(host.c_str(), 0777) != 0)
    return Fail(errno == EEXIST   ? ERROR_ALREADY_EXISTS
                : errno == ENOENT ? ERROR_PATH_NOT_FOUND
                                  : qm::Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL RemoveDirectory(LPCSTR pathName) {
  std::string host;
  if (!Map(pathName, &host, false)) return FALSE;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return Fail(ErrorFor(errno, host));
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (host.find('/', qm::MachineRoot().size() + 1) == std::string::npos) return Fail(ERROR_ACCESS_DENIED);
  if (rmdir(host.c_str()) != 0) return Fail(qm::Win32ErrorFromErrno(errno == EEXIST ? ENOTEMPTY : errno));
  return TRUE;
}

DWORD GetFileAttributes(LPCSTR fileName) {
  std::string host;
  if (!Map(fileName, &host, false)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) {
    SetLastError(ErrorFor(errno, host));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}

BOOL SetFileAttributes(LPCSTR fileName, DWORD attributes) {
  std::string host;
  if (!Map(fileName, &host, false)) return FALSE;
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return Fail(ErrorFor(errno, host));
  if (!S_ISREG(st.st_mode)) return TRUE;
  const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (st.st_mode & 07555) : (st.st_mode | S_IWUSR);
  if (chmod(host.c_str(), mode) != 0) return Fail(qm::Win32ErrorFromErrno(errno));
  return TRUE;
}

namespace qm {

FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  if (seconds == 0 && nanoseconds == 0) return FILETIME{0, 0};
  const uint64_t ticks =
      static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL + static_cast<uint64_t>(nanoseconds / 100);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

int64_t UnixFromFileTime(const FILETIME& time) {
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  if (ticks == 0) return 0;
  return static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
}

bool ReplaceHostFileAtomically(const std::string& hostPath, const std::string& bytes) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = hostPath.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : hostPath.substr(0, slash);
  const std::string name = hostPath.substr(slash == std::string::npos ? 0 : slash + 1);
  mode_t mode = 0666 & ~0022;
  struct stat st;
  if (lstat(hostPath.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || ReadOnlyFile(st)) return Fail(ERROR_ACCESS_DENIED);
    if (S_ISREG(st.st_mode) && SharingDenied(hostPath, kDeniesWrite)) return Fail(ERROR_SHARING_VIOLATION);
    if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }
  const std::string temp =
      folder + "/." + name + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1));
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Fail(ErrorFor(errno, temp));
  fchmod(fd, mode);
  bool ok = WriteAll(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
  const int err = errno;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temp.c_str(), hostPath.c_str()) != 0) {
    const int failure = ok ? errno : err;
    unlink(temp.c_str());
    return Fail(failure == ENOSPC ? ERROR_DISK_FULL : Win32ErrorFromErrno(failure));
  }
  const int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

bool ReplaceFileAtomically(const std::string& windowsPath, const std::string& bytes) {
  std::string host;
  if (!Map(windowsPath.c_str(), &host)) return false;
  return ReplaceHostFileAtomically(host, bytes);
}

bool ReadWholeFile(const std::string& windowsPath, std::string* bytes) {
  HANDLE h =
      CreateFile(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char buf[65536];
  DWORD n = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buf, sizeof buf, &n, nullptr)) && n > 0) bytes->append(buf, n);
  const DWORD error = GetLastError();
  CloseHandle(h);
  if (!ok) return Fail(error);
  return true;
}

}  // namespace qm
