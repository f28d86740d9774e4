// The process's current folder and the text-only path calls (GetFullPathName): Windows paths are
// resolved here against the current folder before qm::HostPath maps them onto the machine.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <mutex>

#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"

namespace {
// Guards g_current and is not recursive: code holding it must not call CurrentFolder or, through
// it, AbsoluteWindowsPath.
std::mutex g_pathsMutex;
std::string g_current;  // empty until first asked for

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool HasDrive(const std::string& p) {
  // The cast matters because isalpha is undefined for negative char values, which code-page
  // letters above 0x7F can be.
  return p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]));
}

std::string CurrentFolder() {
  std::lock_guard<std::mutex> lock(g_pathsMutex);
  if (g_current.empty()) {
    // Registers the callback once per process. It empties the cache when the machine changes, so
    // the next call works the folder out again. The callback takes the mutex held here, so it must
    // not run during registration.
    static bool registered = [] {
      qm::OnMachineChanged([] {
        std::lock_guard<std::mutex> inner(g_pathsMutex);
        g_current.clear();
      });
      return true;
    }();
    (void)registered;
    char buf[PATH_MAX];
    std::string fromHost = getcwd(buf, sizeof buf) ? qm::WindowsPath(buf) : std::string();
    // "C:\" also stands in when the host folder has no Windows path.
    g_current = fromHost.empty() ? "C:\\" : fromHost;
  }
  return g_current;
}

// Separators made "\", doubled ones collapsed, "." dropped and ".." resolved, never above the root.
std::string Normalize(const std::string& absolute) {
  std::string out;
  out.reserve(absolute.size() + 1);
  // Expects a path that begins with a drive letter and colon; both are copied as written, so the
  // letter keeps its case. With the backslash the root is three characters long.
  out.append(absolute, 0, 2);
  out.push_back('\\');
  const size_t rootLength = out.size();
  size_t pos = 2;
  bool trailing = false;
  while (pos < absolute.size()) {
    while (pos < absolute.size() && IsSeparator(absolute[pos])) ++pos;
    size_t end = pos;
    while (end < absolute.size() && !IsSeparator(absolute[end])) ++end;
    if (end == pos) break;
    const size_t partStart = pos, partLength = end - pos;
    // Remembers whether a separator followed the last part, so "C:\a\b\" keeps its final backslash
    // and "C:\a\b" gets none.
    trailing = end < absolute.size();
    pos = end;
    if (partLength == 1 && absolute[partStart] == '.') continue;
    if (partLength == 2 && absolute[partStart] == '.' && absolute[partStart + 1] == '.') {
      // Each part in out ends with a backslash, so ".." turns "C:\a\b\" into "C:\a\". At the root
      // it is dropped: "C:\a\..\..\b" gives "C:\b".
      if (out.size() > rootLength) {
        out.pop_back();  // the separator after the last component
        out.erase(out.find_last_of('\\') + 1);
      }
      continue;
    }
    out.append(absolute, partStart, partLength);
    out.push_back('\\');
  }
  if (out.size() > rootLength && !trailing) out.pop_back();
  return out;
}
}  // namespace

namespace qm {
// Only adds the missing drive or folder; "." and ".." stay in the result for Normalize or HostPath
// to deal with.
std::string AbsoluteWindowsPath(const std::string& path) {
  if (HasDrive(path)) {
    if (path.size() == 2 || !IsSeparator(path[2])) {
      // "C:name" is relative to the drive's current folder; only the current drive keeps one.
      const std::string current = CurrentFolder();
      if (std::toupper(static_cast<unsigned char>(current[0])) ==
          std::toupper(static_cast<unsigned char>(path[0])))
        return current + (current.back() == '\\' ? "" : "\\") + path.substr(2);
      // For a drive other than the current one the name is taken from the root: "D:x" becomes
      // "D:\x".
      return path.substr(0, 2) + "\\" + path.substr(2);
    }
    return path;
  }
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))
    return path;  // UNC: HostPath refuses it
  const std::string current = CurrentFolder();
  // A single leading separator means the root of the current drive: "\Top" under "c:\work" becomes
  // "c:\Top".
  if (!path.empty() && IsSeparator(path[0])) return current.substr(0, 2) + path;
  return current + (current.back() == '\\' ? "" : "\\") + path;
}
}  // namespace qm

DWORD GetFullPathName(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  // Cleared first, so it stays null on failure, on a short buffer and for a path that ends in a
  // backslash.
  if (filePart) *filePart = nullptr;
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::string absolute = qm::AbsoluteWindowsPath(fileName);
  // Paths starting with two separators come back unchanged, without a drive, and are refused here.
  if (!HasDrive(absolute)) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  const std::string full = Normalize(absolute);
  const DWORD n = qm::CopyStringOut(full, buffer, bufferLength);
  // The count equals the length only when the text fitted; a short buffer yields the size needed,
  // one more for the null. Only then may filePart point into the buffer.
  if (n == full.size() && filePart && full.back() != '\\') *filePart = buffer + full.find_last_of('\\') + 1;
  return n;
}

DWORD GetCurrentDirectory(DWORD bufferLength, LPSTR buffer) {
  return qm::CopyStringOut(CurrentFolder(), buffer, bufferLength);
}

BOOL SetCurrentDirectory(LPCSTR pathName) {
  if (!pathName || !*pathName) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  const std::string absolute = qm::AbsoluteWindowsPath(pathName);
  std::string host;
  if (!qm::HostPath(absolute, &host)) return FALSE;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) {
    const std::string parent = host.substr(0, host.find_last_of('/'));
    SetLastError(qm::Win32ErrorFromErrno(errno, access(parent.c_str(), F_OK) != 0));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  std::string normal = Normalize(absolute);
  // "c:\work\" is kept as "c:\work", but a root such as "C:\" is three characters long and keeps
  // its backslash.
  if (normal.size() > 3 && normal.back() == '\\') normal.pop_back();
  // Locked only now, because AbsoluteWindowsPath above may take the same mutex. Only the stored
  // string changes, in the caller's spelling; the host's working directory stays as it was.
  std::lock_guard<std::mutex> lock(g_pathsMutex);
  g_current = normal;
  return TRUE;
}
