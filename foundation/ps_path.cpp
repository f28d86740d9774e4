// Paths, file and disk helpers, registry helpers.
#include "foundation/ps_path.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/win32.h"

namespace {
// Edits path strings in memory and asks Windows about the files, folders, drives and registry
// values they name. CPsPath holds one string: joining and cutting work on that text without
// touching the disk, while the attribute query in GetStatus feeds the folder, file and writability
// checks and, through them, counting and deletion. Folder walks share one find loop that leaves
// out the dot entries. The registry helpers open a key, do one job, close it and hand back the
// registry's error code; the install path lookup is built on the string reader.
bool IsSep(char c) { return c == '\\' || c == '/'; }
bool IsDotEntry(const char* name) { return !std::strcmp(name, ".") || !std::strcmp(name, ".."); }

// Calls `visit` for each entry of the folder, "." and ".." left out (by name: a listing need not
// start with them).
template <typename Visit>
void ForEachEntry(const std::string& folder, Visit visit, const char* wildcard = "*.*") {
  // Append adds a backslash where one is lacking, so "C:\Q" and "C:\Q\" both search "C:\Q\*.*".
  CPsPath pattern(folder);
  pattern.Append(wildcard);
  WIN32_FIND_DATA fd;
  HANDLE h = FindFirstFile(pattern.Text().c_str(), &fd);
  // A missing folder or a pattern without a match ends here without a visit, so the counting
  // callers return 0 rather than an error.
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!IsDotEntry(fd.cFileName)) visit(fd);
  } while (FindNextFile(h, &fd));
  FindClose(h);
}
}  // namespace

bool CPsPath::GetStatus(uint32_t* attributes) const {
  // A copy is trimmed, so the stored text keeps its separator. One separator is cut: "C:\Q\" is
  // queried as "C:\Q".
  std::string p = m_path;
  if (!p.empty() && IsSep(p.back())) p.pop_back();
  DWORD a = GetFileAttributes(p.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes) *attributes = a;
  return true;
}

bool CPsPath::IsDirectory() const {
  uint32_t a = 0;
  return GetStatus(&a) && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool CPsPath::IsFile() const {
  uint32_t a = 0;
  // A missing path gives false here and in IsDirectory too, so a false from one does not imply a
  // true from the other.
  return GetStatus(&a) && !(a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_VOLUME));
}

int32_t CPsPath::CountEntries(int32_t* files, int32_t* folders) const {
  int32_t nf = 0, nd = 0;
  // A path that is no folder skips the walk, and the outputs still receive 0. Subfolders count as
  // one entry each; their contents are not visited.
  if (IsDirectory())
    ForEachEntry(m_path, [&](const WIN32_FIND_DATA& fd) {
      (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? ++nd : ++nf;
    });
  if (files) *files = nf;
  if (folders) *folders = nd;
  return nf + nd;
}

bool CPsPath::Append(const std::string& part) {
  if (m_path.empty() || m_path.back() != '\\') m_path += '\\';
  m_path += part;
  // The text is joined even when the result is false: "C:\" plus 300 characters is kept with its
  // 303, and the result reports that this exceeds MAX_PATH (260).
  return !m_path.empty() && m_path.size() <= MAX_PATH;
}

bool CPsPath::HasTrailingSlash() const { return !m_path.empty() && IsSep(m_path.back()); }

// Changes at most one character a call, which is why Split calls it twice to drop a doubled
// separator.
void CPsPath::SetTrailingSlash(bool on) {
  if (on && !HasTrailingSlash()) m_path += '\\';
  if (!on && HasTrailingSlash()) m_path.pop_back();
}

// A backslash wins over a later slash: "C:\a/b" gives 2, not 4. SplitName cuts at whichever comes
// last, so the two divide a mixed path at different places.
int32_t CPsPath::FindLastSlash() const {
  size_t i = m_path.rfind('\\');
  if (i == std::string::npos) i = m_path.rfind('/');
  return i == std::string::npos ? -1 : int32_t(i);
}

bool CPsPath::Split(std::string* folder, std::string* name) const {
  // Both outputs stay as the caller passed them when the path is empty; GetFileName then returns
  // its own, still empty, string.
  if (m_path.empty()) return false;
  CPsPath p(m_path);
  p.SetTrailingSlash(false);
  p.SetTrailingSlash(false);
  int32_t i = p.FindLastSlash();
  if (i < 0) {
    folder->clear();
    *name = p.m_path;
  } else {
    *folder = p.m_path.substr(0, size_t(i));
    *name = p.m_path.substr(size_t(i) + 1);
  }
  return true;
}

std::string CPsPath::GetFileName() const {
  std::string folder, name;
  Split(&folder, &name);
  return name;
}

bool CPsPath::GetFolder(std::string* folder) const {
  // Unlike Split, this trims no trailing separator first: "C:\a\" gives "C:\a", not "C:".
  const int32_t i = FindLastSlash();
  *folder = i < 0 ? std::string() : m_path.substr(0, size_t(i));
  return !folder->empty();
}

bool CPsPath::RemoveFileName() {
  const int32_t i = FindLastSlash();
  // The separator goes as well, so repeated calls climb: "C:\a\b.txt", "C:\a", "C:", then empty
  // with false.
  m_path.resize(i < 0 ? 0 : size_t(i));
  return !m_path.empty();
}

std::string CPsPath::GetDrive() const {
  if (m_path.size() >= 2 && m_path[1] == ':' &&
      ((m_path[0] >= 'A' && m_path[0] <= 'Z') || (m_path[0] >= 'a' && m_path[0] <= 'z')))
    return m_path.substr(0, 2);
  return std::string();
}

void CPsPath::SplitName(std::string* folder, std::string* baseName, std::string* extension) const {
  const size_t slash = m_path.find_last_of("\\/");
  const std::string file = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  if (folder) *folder = slash == std::string::npos ? std::string() : m_path.substr(0, slash);
  // The dot is searched in the file part alone, so the one in "c:\a.b\file" does not start an
  // extension.
  const size_t dot = file.rfind('.');
  if (baseName) *baseName = dot == std::string::npos ? std::string() : file.substr(0, dot);
  if (extension) *extension = dot == std::string::npos ? std::string() : GetExtension(file);
}

std::string CPsPath::GetFolderPart() const {
  std::string folder;
  SplitName(&folder, nullptr, nullptr);
  return folder;
}

std::string CPsPath::GetBaseName() const {
  const size_t slash = m_path.find_last_of("\\/");
  const std::string file = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  const size_t dot = file.rfind('.');
  return dot == std::string::npos ? file : file.substr(0, dot);
}

std::string CPsPath::GetExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string();
  const std::string extension = path.substr(dot + 1);
  // Without a blank, find gives npos and substr keeps the whole rest.
  return extension.substr(0, extension.find(' '));
}

void CPsPath::StripArguments() {
  std::string folder, baseName, extension;
  SplitName(&folder, &baseName, &extension);
  m_path = folder + "\\" + baseName + "." + extension;
}

bool CPsPath::GetCurrentDirectory() {
  char buffer[MAX_PATH] = {};
  const DWORD n = ::GetCurrentDirectory(sizeof buffer, buffer);
  // A buffer that is too small makes the call return the size it needs, which fails the upper
  // test; that case and the error value 0 both give an empty path.
  m_path = n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
  return !m_path.empty();
}

bool CPsPath::SetToSystemDirectory() {
  char buf[MAX_PATH + 1] = {};
  UINT n = GetSystemDirectory(buf, sizeof buf);
  m_path = n > 0 && n < sizeof buf ? std::string(buf, n) : std::string();
  return !m_path.empty();
}

bool CPsPath::MakeWritable(bool clearReadOnly) {
  uint32_t a = 0;
  if (!GetStatus(&a)) return false;
  if (clearReadOnly && (a & FILE_ATTRIBUTE_READONLY)) {
    if (!SetFileAttributes(m_path.c_str(), a & ~FILE_ATTRIBUTE_READONLY)) return false;
    a &= ~FILE_ATTRIBUTE_READONLY;
  }
  // Hidden, system and folder entries give false even after the read-only bit was cleared, and
  // DeleteFile then leaves them in place.
  return !(a & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                FILE_ATTRIBUTE_VOLUME | FILE_ATTRIBUTE_DIRECTORY));
}

void CPsPath::DeleteFile() {
  if (MakeWritable(true)) ::DeleteFile(m_path.c_str());
}

// Empties the folder but leaves the folder itself; the two bits of the mode are tested separately.
void CPsPath::RemoveDirectoryTree(int mode) {
  ForEachEntry(m_path, [&](const WIN32_FIND_DATA& fd) {
    CPsPath child(m_path);
    child.Append(fd.cFileName);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The contents go first because Windows refuses to remove a folder that still holds
      // something. With mode 2 a subfolder containing a file therefore stays.
      child.RemoveDirectoryTree(mode);
      if (mode & 2) RemoveDirectory(child.Text().c_str());
    } else if (mode & 1) {
      child.DeleteFile();
    }
  });
}

namespace qm {

bool FileExists(const std::string& path) { return CPsPath(path).Exists(); }

void ForEachMatchingEntry(const std::string& folder, const std::string& pattern,
                          const std::function<void(const WIN32_FIND_DATA&)>& visit) {
  ForEachEntry(folder, visit, pattern.c_str());
}

int32_t DeleteMatchingFiles(const std::string& folder, const std::string& pattern) {
  int32_t deleted = 0;
  ForEachEntry(
      folder,
      [&](const WIN32_FIND_DATA& fd) {
        if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return;
        CPsPath file(folder);
        file.Append(fd.cFileName);
        // The result is ignored on purpose of the flow: a hidden file yields false, yet its
        // read-only bit is gone and the deletion below is still tried.
        file.MakeWritable(true);
        if (::DeleteFile(file.Text().c_str())) ++deleted;
      },
      pattern.c_str());
  return deleted;
}

int32_t CountMatchingEntries(const std::string& folder, const std::string& pattern) {
  int32_t count = 0;
  ForEachEntry(
      folder, [&](const WIN32_FIND_DATA&) { ++count; }, pattern.c_str());
  return count;
}

int DeleteFileIfExists(const std::string& path) {
  if (!FileExists(path)) return 1;
  return ::DeleteFile(path.c_str()) ? 1 : 0;
}

double GetDiskSpace(const char* path, bool total) {
  std::string root;
  if (path) {
    root = path;
    size_t i = root.rfind('\\');
    // The backslash is kept: "C:\qm\x" becomes "C:\qm\". Text without a backslash is passed on
    // whole.
    if (i != std::string::npos) root.resize(i + 1);
  }
  DWORD spc = 0, bps = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpace(path ? root.c_str() : nullptr, &spc, &bps, &freeClusters, &totalClusters)) return -1;
  // Multiplied as doubles because the product can pass 32 bits: 512 bytes * 8 sectors * 2,000,000
  // clusters is 8,192,000,000.
  return double(bps) * double(spc) * double(total ? totalClusters : freeClusters);
}

LONG ReadRegistryDword(HKEY root, const std::string& subKey, const std::string& name, int32_t* value) {
  *value = 0;
  HKEY key = nullptr;
  LONG r = RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key);
  if (r) return r;
  DWORD size = 4, type = 0;
  BYTE data[4] = {};
  // A value longer than four bytes makes the query fail, and the output keeps the 0 set at the
  // start.
  r = RegQueryValueEx(key, name.c_str(), nullptr, &type, data, &size);
  if (!r)
    *value = int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                     uint32_t(data[3]) << 24);
  RegCloseKey(key);
  return r;
}

LONG WriteRegistryDword(HKEY root, const std::string& subKey, const std::string& name, int32_t value) {
  HKEY key = nullptr;
  // Opening does not create: a missing key returns its error here, before anything is written.
  LONG r = RegOpenKeyEx(root, subKey.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (r) return r;
  // Lowest byte first, the order ReadRegistryDword puts together again: -2 is stored as FE FF FF
  // FF.
  BYTE data[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(uint32_t(value) >> 24)};
  r = RegSetValueEx(key, name.c_str(), 0, REG_DWORD, data, 4);
  RegCloseKey(key);
  return r;
}

LONG WriteRegistryString(HKEY root, const std::string& subKey, const std::string& name,
                         const std::string& text) {
  HKEY key = nullptr;
  LONG r = RegOpenKeyEx(root, subKey.c_str(), 0, KEY_ALL_ACCESS, &key);
  if (r) return r;
  // The size of a REG_SZ value includes its terminator, so "C:\Q" is written as 5 bytes.
  r = RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                    DWORD(text.size() + 1));
  RegCloseKey(key);
  return r;
}

LONG ReadRegistryString(HKEY root, const std::string& subKey, const std::string& name, std::string* text) {
  text->clear();
  HKEY key = nullptr;
  LONG r = RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key);
  if (r) return r;
  // One query serves the usual short text; a longer one is asked again with its size.
  const char* valueName = name.empty() ? nullptr : name.c_str();
  DWORD type = 0;
  std::string buf(512, '\0');
  DWORD size = DWORD(buf.size());
  r = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  if (r == ERROR_MORE_DATA) {
    // The failed query left the needed byte count in `size`: 512 characters with their terminator
    // take 513, one more than the first buffer holds.
    buf.assign(size, '\0');
    r = RegQueryValueEx(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size);
  }
  // Registry text may be stored without a terminator, so the length is bounded by the bytes
  // returned as well as by the first zero.
  if (!r && size > 0)
    *text = std::string(buf.c_str(), strnlen(buf.c_str(), std::min<size_t>(size, buf.size())));
  RegCloseKey(key);
  return r;
}

void GetInstallPath(std::string* out, const std::string& moduleName, bool folderOnly) {
  // The older key is asked when the current one gives an error or an empty "Path". The reader
  // clears the text first, so a second failure leaves it empty.
  if (ReadRegistryString(HKEY_CURRENT_USER, kProductKey, "Path", out) || out->empty())
    ReadRegistryString(HKEY_CURRENT_USER, kProductKeyOld, "Path", out);
  // With no folder found nothing is appended; "\" plus the module name would otherwise point at
  // the root of the current drive.
  if (!folderOnly && !out->empty()) {
    if (out->back() != '\\') *out += '\\';
    *out += moduleName;
  }
}

}  // namespace qm
