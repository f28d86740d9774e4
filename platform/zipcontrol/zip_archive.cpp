// Adding files to a zip archive: the walk over the pattern's folder (and its sub-folders), reading
// each file through the platform, and libzip for the archive itself. libzip's own time conversion
// is never used: it would date entries in the host's zone, not the machine's.
#include "platform/zipcontrol/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "platform/crt/win_timezone.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"

namespace qm::zip {
namespace {

constexpr DWORD kErrorBadFormat = 11;  // ERROR_BAD_FORMAT: the archive is no zip archive
constexpr int32_t kMaxEntries = 0x7FFFFFFF;

struct FoundFile {
  std::string path;  // Windows path, as the file system spells it
  FILETIME modified;
};

bool IsDots(const char* name) { return !std::strcmp(name, ".") || !std::strcmp(name, ".."); }

// The Windows path as the file system spells it (case, no doubled separators); empty when the
// path does not map onto the machine (the last error is set).
std::string Canonical(const std::string& windowsPath) {
  std::string host;
  if (!HostPath(windowsPath, &host)) return {};
  std::string canonical = WindowsPath(host);
  return canonical.empty() ? windowsPath : canonical;
}

// Files matching `namePattern` in `folder`, then (with subFolders) in each real sub-folder, in
// listing order. Symbolic links are reported as reparse points and skipped, files and folders alike.
void Walk(const std::string& folder, const std::string& namePattern, bool subFolders,
          std::vector<FoundFile>* found) {
  WIN32_FIND_DATA data;
  HANDLE find = FindFirstFile((folder + "\\" + namePattern).c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
      found->push_back({folder + "\\" + data.cFileName, data.ftLastWriteTime});
    } while (FindNextFile(find, &data));
    FindClose(find);
  }
  if (!subFolders) return;
  std::vector<std::string> children;
  find = FindFirstFile((folder + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && !IsDots(data.cFileName))
        children.push_back(folder + "\\" + data.cFileName);
    } while (FindNextFile(find, &data));
    FindClose(find);
  }
  for (const std::string& child : children) Walk(child, namePattern, true, found);
}

// The whole file, read through the platform so that another process's share mode holds.
DWORD ReadAll(const std::string& path, std::string* bytes) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  bytes->clear();
  char buffer[65536];
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
      error = GetLastError();
      break;
    }
    if (got == 0) break;
    bytes->append(buffer, got);
  }
  CloseHandle(file);
  return error;
}

// The entry's MS-DOS date and time: the modification time in the machine's local time, held to
// the range the format can say.
void DosStamp(const FILETIME& modified, WORD* date, WORD* time) {
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&modified, &local) || !FileTimeToSystemTime(&local, &st) || st.wYear < 1980) {
    *date = WORD(1 << 5 | 1);  // 1980-01-01 00:00:00
    *time = 0;
  } else if (st.wYear > 2107) {
    *date = WORD(127 << 9 | 12 << 5 | 31);  // 2107-12-31 23:59:58
    *time = WORD(23 << 11 | 59 << 5 | 29);
  } else {
    FileTimeToDosDateTime(&local, date, time);
  }
}

DWORD Win32ErrorOf(const zip_error_t* error) {
  switch (zip_error_code_zip(error)) {
    case ZIP_ER_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
      return kErrorBadFormat;
    case ZIP_ER_RDONLY:
      return ERROR_ACCESS_DENIED;
    case ZIP_ER_TMPOPEN:
      // The temporary file beside the archive: a missing folder is a missing path.
      if (zip_error_code_system(error) == ENOENT) return ERROR_PATH_NOT_FOUND;
      break;
    default:
      break;
  }
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
    return Win32ErrorFromErrno(zip_error_code_system(error));
  return ERROR_WRITE_FAULT;
}

// An entry name folded for the case-insensitive match of names (ASCII letters; the UTF-8 bytes of
// other characters stay as they are).
std::string Folded(const char* name) {
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return folded;
}

// Files in an existing archive, 0 when there is none or it cannot be read.
int32_t CountEntries(const std::string& archiveHost) {
  int code = 0;
  zip_t* archive = zip_open(archiveHost.c_str(), ZIP_RDONLY, &code);
  if (!archive) return 0;
  const zip_int64_t n = zip_get_num_entries(archive, 0);
  zip_discard(archive);
  return int32_t(std::clamp<zip_int64_t>(n, 0, kMaxEntries));
}

}  // namespace

std::string EntryName(const std::string& windowsPath) {
  size_t start = windowsPath.size() >= 2 && windowsPath[1] == ':' ? 2 : 0;
  while (start < windowsPath.size() && (windowsPath[start] == '\\' || windowsPath[start] == '/')) ++start;
  std::string name = windowsPath.substr(start);
  std::replace(name.begin(), name.end(), '\\', '/');
  return Cp1252ToUtf8(name);
}

AddResult AddFiles(const std::string& archivePath, const std::string& pattern, bool subFolders) {
  AddResult result;
  const std::string archive = Canonical(AbsoluteWindowsPath(archivePath));
  std::string archiveHost;
  if (archive.empty() || !HostPath(archive, &archiveHost)) {
    result.error = GetLastError();
    return result;
  }

  const std::string absolute = AbsoluteWindowsPath(pattern);
  const size_t cut = absolute.find_last_of("\\/");
  std::vector<FoundFile> found;
  if (cut != std::string::npos && cut + 1 < absolute.size())
    Walk(absolute.substr(0, cut), absolute.substr(cut + 1), subFolders, &found);
  for (FoundFile& f : found) f.path = Canonical(f.path);
  found.erase(std::remove_if(found.begin(), found.end(),
                             [&](const FoundFile& f) {
                               return f.path.empty() || CompareNoCaseCp1252(f.path, archive) == 0;
                             }),
              found.end());
  if (found.empty()) {
    result.entries = CountEntries(archiveHost);
    return result;
  }

  // An existing archive must be writable by us now: not read-only, not held against writing.
  if (GetFileAttributes(archive.c_str()) != INVALID_FILE_ATTRIBUTES) {
    HANDLE probe = CreateFile(archive.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      result.error = GetLastError();
      return result;
    }
    CloseHandle(probe);
  }

  int code = 0;
  zip_t* zip = zip_open(archiveHost.c_str(), ZIP_CREATE, &code);
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    result.error = Win32ErrorOf(&error);
    zip_error_fini(&error);
    return result;
  }
  // The file contents stay here until libzip has written them at close.
  std::deque<std::string> contents;
  std::unordered_map<std::string, zip_uint64_t> byName;
  const zip_int64_t existing = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < existing; ++i)
    if (const char* name = zip_get_name(zip, zip_uint64_t(i), 0))
      byName.emplace(Folded(name), zip_uint64_t(i));
  auto fail = [&](DWORD error) {
    zip_discard(zip);
    result = AddResult{};
    result.error = error;
    return result;
  };
  for (const FoundFile& f : found) {
    contents.emplace_back();
    if (DWORD error = ReadAll(f.path, &contents.back())) return fail(error);
    zip_source_t* source = zip_source_buffer(zip, contents.back().data(), contents.back().size(), 0);
    if (!source) return fail(Win32ErrorOf(zip_get_error(zip)));
    const std::string name = EntryName(f.path);
    const auto known = byName.find(Folded(name.c_str()));
    zip_int64_t index = known == byName.end() ? -1 : zip_int64_t(known->second);
    if (index >= 0) {
      if (zip_file_replace(zip, zip_uint64_t(index), source, 0) < 0) {
        zip_source_free(source);
        return fail(Win32ErrorOf(zip_get_error(zip)));
      }
      // The same name in another case takes the file system's spelling.
      const char* old = zip_get_name(zip, zip_uint64_t(index), 0);
      if ((!old || name != old) &&
          zip_file_rename(zip, zip_uint64_t(index), name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
        return fail(Win32ErrorOf(zip_get_error(zip)));
    } else {
      index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (index < 0) {
        zip_source_free(source);
        return fail(Win32ErrorOf(zip_get_error(zip)));
      }
      byName.emplace(Folded(name.c_str()), zip_uint64_t(index));
    }
    WORD date = 0, time = 0;
    DosStamp(f.modified, &date, &time);
    if (zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_DEFLATE, 0) < 0 ||
        zip_file_set_dostime(zip, zip_uint64_t(index), time, date, 0) < 0)
      return fail(Win32ErrorOf(zip_get_error(zip)));
    ++result.added;
  }
  const zip_int64_t entries = zip_get_num_entries(zip, 0);
  if (zip_close(zip) < 0) return fail(Win32ErrorOf(zip_get_error(zip)));
  result.entries = int32_t(std::clamp<zip_int64_t>(entries, 0, kMaxEntries));
  return result;
}

}  // namespace qm::zip
