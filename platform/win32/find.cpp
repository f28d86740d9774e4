// Listings (FindFirstFile / FindNextFile) and Windows wildcard matching. A listing is read whole
// at FindFirstFile and sorted case-insensitively, so every process sees one stable order; symbolic
// links are described, never followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/win32/file_stamp.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"

namespace {

// Serves Windows directory searches from a snapshot held behind a handle. FindFirstFile maps the
// folder to the host, filters its entries through MatchesWildcard and registers the resulting
// FindObject; FindNextFile then copies out stored entries without touching the disk. FindClose
// goes through CloseHandle, which runs CloseFind to free the snapshot. The address of kFindKind,
// not its text, marks these handles, so the later calls compare pointers before they cast.
const char kFindKind[] = "find";

struct FindObject {
  std::vector<WIN32_FIND_DATA> entries;
  size_t next = 0;
};

// Matches in one pass, remembering only the latest star: on a mismatch that star swallows one more
// byte and matching resumes behind it. With "*.txt" and "a.b.txt", the first dot matches but 't'
// fails against 'b', so the star grows until it covers "a.b". Each '?' takes exactly one byte.
bool Glob(const char* p, const char* n) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '?' || (*p && *p != '*' && qm::FoldUpper(*p) == qm::FoldUpper(*n))) {
      ++p;
      ++n;
    } else if (*p == '*') {
      star = p++;
      // The star starts out matching nothing; resume marks where its swallowed text ends.
      resume = n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

// The name must be shorter than MAX_PATH: it is copied without a terminator and relies on the
// zeroed structure for one. If statx fails, the entry is still returned, with its name and zeros
// elsewhere.
WIN32_FIND_DATA Describe(const std::string& name, const std::string& host) {
  WIN32_FIND_DATA data = {};
  struct statx sx;
  if (statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) == 0) {
    if (S_ISLNK(sx.stx_mode)) {
      data.dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
    } else if (S_ISDIR(sx.stx_mode)) {
      data.dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
      // Read-only reflects the owner's write bit, not whether this process may write the file.
      data.dwFileAttributes = (sx.stx_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
      // The 64-bit size is split in two words: 5 GiB (0x140000000) gives high 1 and low
      // 0x40000000.
      data.nFileSizeHigh = static_cast<DWORD>(sx.stx_size >> 32);
      data.nFileSizeLow = static_cast<DWORD>(sx.stx_size & 0xFFFFFFFF);
    }
    // Not every file system records a birth time; without one the creation time stays zero.
    if (sx.stx_mask & STATX_BTIME)
      data.ftCreationTime = qm::MachineFileTime(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    data.ftLastAccessTime = qm::MachineFileTime(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
    data.ftLastWriteTime = qm::MachineFileTime(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  }
  std::memcpy(data.cFileName, name.data(), name.size());
  return data;
}

bool DotName(const char* name) { return !std::strcmp(name, ".") || !std::strcmp(name, ".."); }

BOOL CloseFind(HANDLE handle) {
  delete static_cast<FindObject*>(handle);
  return TRUE;
}
}  // namespace

namespace qm {
bool MatchesWildcard(const std::string& pattern, const std::string& name) {
  if (Glob(pattern.c_str(), name.c_str())) return true;
  // "Name.*" also matches "Name" (and so "*.*" matches names without an extension).
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      Glob(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str()))
    return true;
  // "Name." and "*." match only names without an extension.
  if (!pattern.empty() && pattern.back() == '.' && name.find('.') == std::string::npos) {
    // "README." becomes "README" and "*." becomes "*", which can then match a name that has no
    // dot.
    std::string stem = pattern;
    while (!stem.empty() && stem.back() == '.') stem.pop_back();
    return Glob(stem.c_str(), name.c_str());
  }
  return false;
}
}  // namespace qm

HANDLE FindFirstFile(LPCSTR fileName, LPWIN32_FIND_DATA findData) {
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::string absolute = qm::AbsoluteWindowsPath(fileName);
  const size_t cut = absolute.find_last_of("\\/");
  // The separator stays with the folder, so a drive root remains "C:\" rather than "C:".
  const std::string folder = absolute.substr(0, cut + 1);
  const std::string pattern = absolute.substr(cut + 1);
  std::string host;
  if (pattern.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // HostPath has already set the last error when it fails.
  if (!qm::HostPath(folder, &host)) return INVALID_HANDLE_VALUE;
  DIR* dir = opendir(host.c_str());
  if (!dir) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::vector<WIN32_FIND_DATA> found;
  for (const char* dot : {".", ".."}) {
    if (qm::MatchesWildcard(pattern, dot)) found.push_back(Describe(dot, host + "/" + dot));
  }
  // Sorting starts after the dot entries, which keeps "." and ".." in front.
  const size_t dots = found.size();
  while (dirent* entry = readdir(dir)) {
    if (DotName(entry->d_name)) continue;
    const std::string name = qm::Utf8ToCp1252(entry->d_name);
    if (name.size() >= MAX_PATH || !qm::MatchesWildcard(pattern, name)) continue;
    // The host path uses the raw directory entry, because the Windows-1252 name may have lost
    // characters to '?' and would not find the file.
    found.push_back(Describe(name, host + "/" + entry->d_name));
  }
  closedir(dir);
  std::sort(found.begin() + static_cast<std::ptrdiff_t>(dots), found.end(),
            [](const WIN32_FIND_DATA& a, const WIN32_FIND_DATA& b) {
              const int c = qm::CompareNoCaseCp1252(a.cFileName, b.cFileName);
              // Names equal but for case fall back to byte order, so the result does not depend on
              // the order readdir gave.
              return c != 0 ? c < 0 : std::strcmp(a.cFileName, b.cFileName) < 0;
            });
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // The first entry is handed out right here, so FindNextFile continues from index 1.
  auto* find = new FindObject{std::move(found), 1};
  *findData = find->entries[0];
  qm::RegisterHandle(find, kFindKind, CloseFind);
  SetLastError(ERROR_SUCCESS);
  return find;
}

BOOL FindNextFile(HANDLE handle, LPWIN32_FIND_DATA findData) {
  if (qm::HandleKind(handle) != kFindKind || !findData) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* find = static_cast<FindObject*>(handle);
  if (find->next >= find->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *findData = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  // Checking the kind first keeps this call from closing a handle of another sort.
  if (qm::HandleKind(handle) != kFindKind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(handle);
}
