// The machine root and the mapping of Windows paths onto it: drive letters are folders
// <root>/drive_<letter>, components match case-insensitively what exists, and nothing may climb
// or link out of its drive. File operations themselves live in files.cpp; this file only names.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"

namespace qm {
namespace {
std::mutex g_machineMutex;
std::string g_root;
std::vector<std::function<void()>> g_resets;

// Unicode code points of Windows-1252 bytes 0x80..0x9F; 0 where the code page leaves a hole.
constexpr uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendCp1252AsUtf8(std::string* out, const std::string& text) {
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out->push_back(ch);
    } else if (c < 0xA0) {
      const uint16_t cp = kHigh[c - 0x80];
      AppendUtf8(out, cp ? cp : c);
    } else {
      AppendUtf8(out, c);
    }
  }
}

char Cp1252FromCodePoint(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == cp || (kHigh[i] == 0 && cp == 0x80u + i)) return static_cast<char>(0x80 + i);
  }
  return '?';
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsForbiddenInName(unsigned char c) {
  return c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

// Real location of a host path, or empty when it cannot be resolved (dangling link, loop).
std::string RealPath(const std::string& host) {
  char buf[PATH_MAX];
  if (!realpath(host.c_str(), buf)) return {};
  return buf;
}

bool IsWithin(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// The entry of `folder` whose name equals `name` ignoring case (an exact match wins), or empty;
// `st` gets the entry's own status (a link is not followed).
std::string MatchEntry(const std::string& folder, const std::string& name, struct stat* st) {
  if (lstat((folder + "/" + name).c_str(), st) == 0) return name;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return {};
  const std::string wanted = ToUpperCp1252(Utf8ToCp1252(name));
  std::string best;
  while (dirent* entry = readdir(dir)) {
    std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (ToUpperCp1252(Utf8ToCp1252(candidate)) != wanted) continue;
    // Two host entries differing only in case: take the first in byte order, every time.
    if (best.empty() || candidate < best) best = candidate;
  }
  closedir(dir);
  if (!best.empty() && lstat((folder + "/" + best).c_str(), st) != 0) *st = {};  // gone meanwhile
  return best;
}
}  // namespace

std::string MachineRoot() {
  std::lock_guard<std::mutex> lock(g_machineMutex);
  if (g_root.empty()) {
    const char* env = std::getenv("QUILLMERE_MACHINE");
    g_root = std::filesystem::absolute(env && *env ? env : "./machine").lexically_normal().string();
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
  }
  return g_root;
}

void SetMachineRoot(const std::string& hostFolder) {
  std::vector<std::function<void()>> resets;
  {
    std::lock_guard<std::mutex> lock(g_machineMutex);
    g_root = std::filesystem::absolute(hostFolder).lexically_normal().string();
    while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
    resets = g_resets;
  }
  for (auto& reset : resets) reset();
}

void OnMachineChanged(std::function<void()> reset) {
  std::lock_guard<std::mutex> lock(g_machineMutex);
  g_resets.push_back(std::move(reset));
}

std::string DriveFolder(char driveLetter) {
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(driveLetter)));
  if (letter < 'a' || letter > 'z') return {};
  std::string folder = MachineRoot() + "/drive_" + letter;
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return folder;
}

namespace {
std::atomic<bool> g_noOpenat2{false};

// Opens the host path with `flags` only when it exists exactly as written with no symbolic link
// anywhere on the way (the last part may be one when O_NOFOLLOW | O_PATH names it): one lookup by
// the kernel instead of one per part. -1 with errno when it does not, when the open itself fails,
// or when the kernel cannot tell.
int OpenWithoutLinks(int folder, const char* path, int flags, uint64_t resolve = RESOLVE_NO_SYMLINKS) {
  if (g_noOpenat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = resolve;
  const int fd = static_cast<int>(syscall(SYS_openat2, folder, path, &how, sizeof how));
  // EPERM is what a sandbox refusing the call answers, but also what an open of an immutable file
  // gets: only a path-only open, which never meets the latter, may conclude the former.
  if (fd < 0 && (errno == ENOSYS || errno == E2BIG || (errno == EPERM && (flags & O_PATH))))
    g_noOpenat2.store(true, std::memory_order_relaxed);
  return fd;
}

bool ExistsWithoutLinks(const std::string& hostPath, bool followLast) {
  const int fd =
      OpenWithoutLinks(AT_FDCWD, hostPath.c_str(), O_PATH | O_CLOEXEC | (followLast ? 0 : O_NOFOLLOW));
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Splits the part after "X:" into names, resolving "." and ".." on the text first as Windows does
// and refusing any climb above the drive; 0, or the error.
DWORD SplitWindowsPath(const std::string& windowsPath, std::vector<std::string>* parts) {
  parts->reserve(8);
  size_t pos = 2;
  while (pos < windowsPath.size()) {
    while (pos < windowsPath.size() && IsSeparator(windowsPath[pos])) ++pos;
    size_t end = pos;
    while (end < windowsPath.size() && !IsSeparator(windowsPath[end])) ++end;
    if (end == pos) break;
    const char* part = windowsPath.data() + pos;
    const size_t length = end - pos;
    pos = end;
    if (length == 1 && part[0] == '.') continue;
    if (length == 2 && part[0] == '.' && part[1] == '.') {
      if (parts->empty()) return ERROR_ACCESS_DENIED;
      parts->pop_back();
      continue;
    }
    for (size_t i = 0; i < length; ++i) {
      if (IsForbiddenInName(static_cast<unsigned char>(part[i]))) return ERROR_INVALID_NAME;
    }
    parts->emplace_back(part, length);
  }
  return 0;
}

// Whether a path is short enough and starts with a drive letter, as every mapped path must.
bool MappablePath(const std::string& windowsPath) {
  return windowsPath.size() <= MAX_PATH && windowsPath.size() >= 2 && windowsPath[1] == ':' &&
         std::isalpha(static_cast<unsigned char>(windowsPath[0]));
}

// The host path of a drive's parts spelt exactly as given.
std::string ExactHostPath(char driveLetter, const std::vector<std::string>& parts) {
  std::string exact = MachineRoot();
  size_t length = exact.size() + 8;
  for (const std::string& part : parts) length += part.size() + 1;
  exact.reserve(length + 16);
  exact += "/drive_";
  exact += static_cast<char>(std::tolower(static_cast<unsigned char>(driveLetter)));
  for (const std::string& part : parts) {
    exact += '/';
    AppendCp1252AsUtf8(&exact, part);
  }
  return exact;
}

// `probe`: first ask whether the exact path exists without links, which spares the walk for most
// paths; a caller that has just been told it does not skips the question.
bool MapWindowsPath(const std::string& windowsPath, std::string* hostPath, bool followLast,
                    bool probe = true) {
  if (!MappablePath(windowsPath)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::vector<std::string> parts;
  const DWORD splitError = SplitWindowsPath(windowsPath, &parts);

  // Most paths name what exists, spelt as it is on the host and without links: the walk below
  // would find each part by its exact name and meet no link, so the exact path is the answer.
  if (probe && splitError == 0 && !parts.empty()) {
    std::string exact = ExactHostPath(windowsPath[0], parts);
    if (ExistsWithoutLinks(exact, followLast)) {
      *hostPath = std::move(exact);
      return true;
    }
  }

  const std::string drive = DriveFolder(windowsPath[0]);
  if (drive.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  if (splitError != 0) {
    SetLastError(splitError);
    return false;
  }

  // Where the drive really lies is needed only to judge a link, and most paths meet none.
  std::string driveReal;
  bool driveResolved = false;
  std::string current = drive;
  bool existing = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string name = Cp1252ToUtf8(parts[i]);
    if (existing) {
      struct stat st;
      std::string found = MatchEntry(current, name, &st);
      if (found.empty()) {
        existing = false;
      } else {
        name = found;
        const std::string candidate = current + "/" + name;
        const bool last = i + 1 == parts.size();
        if ((!last || followLast) && S_ISLNK(st.st_mode)) {
          if (!driveResolved) {
            driveReal = RealPath(drive);
            driveResolved = true;
          }
          const std::string target = RealPath(candidate);
          if (target.empty() || driveReal.empty() || !IsWithin(target, driveReal)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
          }
        }
      }
    }
    current += "/" + name;
  }
  *hostPath = current;
  return true;
}

// The machine root kept open, so that a file is opened by its path below the root alone: no copy
// of the root's name per call, and no walk of the folders above the machine. A new root (or a
// changed one) forgets it; a root removed and made again under the same name is noticed at the
// first miss, which then asks again with the new one.
struct KeptRoot {
  std::shared_mutex lock;
  int fd = -1;
  std::string root;
  dev_t dev = 0;
  ino_t ino = 0;
  bool registered = false;
};
KeptRoot g_kept;

void ForgetRoot() {
  std::unique_lock<std::shared_mutex> lock(g_kept.lock);
  if (g_kept.fd >= 0) close(g_kept.fd);
  g_kept.fd = -1;
  g_kept.root.clear();
}

bool KeepRoot() {
  const std::string root = MachineRoot();
  std::unique_lock<std::shared_mutex> lock(g_kept.lock);
  if (!g_kept.registered) {
    g_kept.registered = true;
    lock.unlock();
    OnMachineChanged(ForgetRoot);
    lock.lock();
  }
  if (g_kept.fd >= 0) return true;
  const int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd < 0) return false;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  g_kept.fd = fd;
  g_kept.root = root;
  g_kept.dev = st.st_dev;
  g_kept.ino = st.st_ino;
  return true;
}

// Whether the kept root is no longer the folder the machine root names: removed (a new folder
// may well get the old one's number), or another one in its place; under the lock.
bool KeptRootStaleLocked() {
  struct stat st;
  if (fstat(g_kept.fd, &st) != 0 || st.st_nlink == 0) return true;
  return stat(g_kept.root.c_str(), &st) != 0 || st.st_dev != g_kept.dev || st.st_ino != g_kept.ino;
}

// Opens `relative` below the kept root without meeting a link (see OpenWithoutLinks), setting
// *hostPath when it does; else -1 with errno, ENOSYS when no root could be kept or the kernel
// cannot tell.
int OpenBelowKeptRoot(const char* relative, int flags, std::string* hostPath) {
  for (bool renewed = false;;) {
    {
      std::shared_lock<std::shared_mutex> lock(g_kept.lock);
      if (g_kept.fd >= 0) {
        const int fd = OpenWithoutLinks(g_kept.fd, relative, flags, RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS);
        if (fd >= 0) {
          hostPath->reserve(g_kept.root.size() + 1 + std::strlen(relative));
          hostPath->assign(g_kept.root).append(1, '/').append(relative);
          return fd;
        }
        const int err = errno;
        if (renewed || err == ENOSYS || !KeptRootStaleLocked()) {
          errno = err;
          return -1;
        }
      }
    }
    ForgetRoot();
    if (renewed || !KeepRoot()) {
      errno = ENOSYS;
      return -1;
    }
    renewed = true;
  }
}

// Room for a path below the root: "drive_x", and every byte of the name as up to three of UTF-8.
constexpr size_t kRelativeMax = 16 + 3 * (MAX_PATH + 1);

// The host path below the root of a mappable path spelt plainly ("drive_c/Palm/Jo"), without
// the parts list the general mapping builds: false for a path with "." or ".." parts, a name
// with a character Windows refuses, or no name at all, which take the general way.
bool PlainRelativePath(const std::string& windowsPath, char* out) {
  size_t n = 0;
  std::memcpy(out, "drive_", 6);
  n = 6;
  out[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(windowsPath[0])));
  bool any = false;
  size_t pos = 2;
  const size_t size = windowsPath.size();
  while (pos < size) {
    while (pos < size && IsSeparator(windowsPath[pos])) ++pos;
    if (pos == size) break;
    size_t end = pos;
    while (end < size && !IsSeparator(windowsPath[end])) ++end;
    const char* part = windowsPath.data() + pos;
    const size_t length = end - pos;
    if (part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.'))) return false;
    out[n++] = '/';
    for (size_t i = 0; i < length; ++i) {
      const unsigned char c = static_cast<unsigned char>(part[i]);
      if (IsForbiddenInName(c)) return false;
      if (c < 0x80) {
        out[n++] = static_cast<char>(c);
      } else {
        const uint32_t cp = c < 0xA0 && kHigh[c - 0x80] ? kHigh[c - 0x80] : c;
        if (cp < 0x800) {
          out[n++] = static_cast<char>(0xC0 | (cp >> 6));
          out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out[n++] = static_cast<char>(0xE0 | (cp >> 12));
          out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
      }
    }
    any = true;
    pos = end;
  }
  out[n] = '\0';
  return any;
}

}  // namespace

bool HostPath(const std::string& windowsPath, std::string* hostPath) {
  return MapWindowsPath(windowsPath, hostPath, true);
}

bool HostPathNoFollow(const std::string& windowsPath, std::string* hostPath) {
  return MapWindowsPath(windowsPath, hostPath, false);
}

bool OpenOrMapHostPath(const std::string& windowsPath, int flags, int* fd, std::string* hostPath) {
  *fd = -1;
  char relative[kRelativeMax];
  if (MappablePath(windowsPath) && PlainRelativePath(windowsPath, relative)) {
    *fd = OpenBelowKeptRoot(relative, flags, hostPath);
    if (*fd >= 0) return true;
    // Not there as spelt, or a link on the way: a look at the exact path would see the same, so
    // the mapping walks the path at once. Any other failure (a folder, no permission) may be of
    // the open alone, and the exact path may still be the answer.
    if (errno != ENOSYS) {
      const bool missed = errno == ENOENT || errno == ELOOP || errno == ENOTDIR || errno == EXDEV;
      return MapWindowsPath(windowsPath, hostPath, true, !missed);
    }
  }
  std::vector<std::string> parts;
  if (!MappablePath(windowsPath) || SplitWindowsPath(windowsPath, &parts) != 0 || parts.empty())
    return MapWindowsPath(windowsPath, hostPath, true);
  std::string exact = ExactHostPath(windowsPath[0], parts);
  *fd = OpenWithoutLinks(AT_FDCWD, exact.c_str(), flags);
  if (*fd >= 0) {
    *hostPath = std::move(exact);
    return true;
  }
  // Not there as spelt, or a link on the way: the mapping's own look at the exact path would see
  // the same, so it walks the path at once. Any other failure (a folder, no permission) may be of
  // the open alone, and the exact path may still be the answer.
  const bool missed = errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
  return MapWindowsPath(windowsPath, hostPath, true, !missed);
}

std::string WindowsPath(const std::string& hostPath) {
  std::string path = std::filesystem::path(hostPath).lexically_normal().string();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::string prefix = MachineRoot() + "/drive_";
  if (path.size() < prefix.size() + 1 || path.compare(0, prefix.size(), prefix) != 0) return {};
  const char letter = path[prefix.size()];
  if (letter < 'a' || letter > 'z') return {};
  const std::string rest = path.substr(prefix.size() + 1);
  if (!rest.empty() && rest[0] != '/') return {};
  std::string result(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
  result += ":";
  if (rest.empty()) return result + "\\";
  for (char c : Utf8ToCp1252(rest)) result.push_back(c == '/' ? '\\' : c);
  return result;
}

std::string Cp1252ToUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendCp1252AsUtf8(&out, text);
  return out;
}

namespace {

// Walks UTF-8 text, converting each character to its Windows-1252 byte. A character outside the
// code page, or a byte that is not valid UTF-8, goes to `refuse` (its bytes, its code point, and
// whether it was well-formed), which stops the walk by answering false; when the walk goes on,
// they become '?' and the byte itself.
template <typename Refuse>
bool WalkUtf8(const std::string& text, std::string* out, Refuse&& refuse) {
  out->reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    bool valid = len > 0 && i + len <= text.size();
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; valid && k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!valid) {
      if (!refuse(text.substr(i, 1), 0, false)) return false;
      out->push_back(text[i]);
      ++i;
      continue;
    }
    const char byte = Cp1252FromCodePoint(cp);
    if (byte == '?' && cp != '?' && !refuse(text.substr(i, len), cp, true)) return false;
    out->push_back(byte);
    i += len;
  }
  return true;
}

}  // namespace

std::string Utf8ToCp1252(const std::string& text) {
  std::string out;
  WalkUtf8(text, &out, [](const std::string&, uint32_t, bool) { return true; });
  return out;
}

bool Utf8ToCp1252Exact(const std::string& text, std::string* out, std::string* refused) {
  std::string converted;
  bool ok = WalkUtf8(text, &converted, [&](const std::string& bytes, uint32_t cp, bool wellFormed) {
    if (refused) {
      char buf[64];
      if (wellFormed)
        std::snprintf(buf, sizeof buf, "the character U+%04X has no Windows-1252 form",
                      static_cast<unsigned>(cp));
      else
        std::snprintf(buf, sizeof buf, "the byte 0x%02X is not UTF-8", static_cast<unsigned char>(bytes[0]));
      *refused = buf;
    }
    return false;
  });
  if (ok && out) *out = std::move(converted);
  return ok;
}

char FoldUpper(char ch) {
  const unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char>(c - 32);
  switch (c) {
    case 0x9A:
      return static_cast<char>(0x8A);
    case 0x9C:
      return static_cast<char>(0x8C);
    case 0x9E:
      return static_cast<char>(0x8E);
    case 0xFF:
      return static_cast<char>(0x9F);
    default:
      return ch;
  }
}

std::string ToUpperCp1252(const std::string& text) {
  std::string out(text);
  for (char& c : out) c = FoldUpper(c);
  return out;
}

int CompareNoCaseCp1252(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(FoldUpper(a[i]));
    const unsigned char y = static_cast<unsigned char>(FoldUpper(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace qm
