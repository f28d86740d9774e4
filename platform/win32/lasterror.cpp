// The per-thread last error, errno translation, and the handle table every closable handle of the
// platform is registered in (CloseHandle dispatches on it).
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/win32/win_files.h"

namespace {
// Keeps one error code per thread and one handle table per process. RegisterHandle stores a kind
// and a closer for a handle, HandleKind lets other code check the kind before casting, and
// CloseHandle removes the entry and runs its closer. Access to the table goes through
// g_handleMutex.
thread_local DWORD t_lastError = ERROR_SUCCESS;

struct HandleEntry {
  // Only the pointer is stored, so the text must outlive the entry.
  const char* kind;
  qm::HandleCloser closer;
};
std::mutex g_handleMutex;
// Callers hold g_handleMutex. The table is never destroyed, so handles can still be closed while
// static objects are being torn down.
std::unordered_map<HANDLE, HandleEntry>& Handles() {
  static auto* table = new std::unordered_map<HANDLE, HandleEntry>;
  return *table;
}
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

BOOL CloseHandle(HANDLE handle) {
  qm::HandleCloser closer = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_handleMutex);
    auto it = Handles().find(handle);
    if (it != Handles().end()) {
      closer = it->second.closer;
      // Erasing under the lock gives the closer to a single caller; a second close finds nothing
      // and fails. The closer itself runs after the lock is released, so it may use the table.
      Handles().erase(it);
    }
  }
  if (!closer) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return closer(handle);
}

namespace qm {

void RegisterHandle(HANDLE handle, const char* kind, HandleCloser closer) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  Handles()[handle] = HandleEntry{kind, closer};
}

const char* HandleKind(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  auto it = Handles().find(handle);
  return it == Handles().end() ? nullptr : it->second.kind;
}

// Forgets the handle without running its closer, so releasing the object is left to others.
bool UnregisterHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(g_handleMutex);
  return Handles().erase(handle) > 0;
}

DWORD Win32ErrorFromErrno(int err, bool folderMissing) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      // ENOENT does not say which part of the path is missing; the caller supplies that through
      // folderMissing.
      return folderMissing ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EIO:
      return ERROR_WRITE_FAULT;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EAGAIN:
    case EDEADLK:
      return ERROR_LOCK_VIOLATION;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// On success returns the length without the terminator, otherwise the size needed with it, leaving
// the buffer untouched. For "C:\TEMP" (7 characters), a buffer of 7 returns 8 and a buffer of 8
// returns 7.
DWORD CopyStringOut(const std::string& text, LPSTR buffer, DWORD bufferLength) {
  const DWORD length = static_cast<DWORD>(text.size());
  if (!buffer || bufferLength <= length) return length + 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length;
}

}  // namespace qm
