// Paths with the system's rules (separator "\", "/" accepted where a separator is searched, at
// most 260 characters), file and disk helpers, and the registry and install-folder helpers that
// return the registry's own error. Everything goes through the platform's Win32 calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/win_files.h"
#include "platform/win32/win_types.h"

class CPsPath {
 public:
  CPsPath() = default;
  CPsPath(const std::string& path) : m_path(path) {}       // NOLINT: a path is a text
  CPsPath(const char* path) : m_path(path ? path : "") {}  // NOLINT

  const std::string& Text() const { return m_path; }
  operator const std::string&() const { return m_path; }  // NOLINT

  // Status query of the path without its trailing separator; the attributes on success.
  bool GetStatus(uint32_t* attributes = nullptr) const;
  bool Exists() const { return GetStatus(); }
  bool IsDirectory() const;
  // An existing file that is neither a folder nor a volume label.
  bool IsFile() const;
  // Entries of the folder ("." and ".." are not entries); all 0 when not a folder.
  int32_t CountEntries(int32_t* files = nullptr, int32_t* folders = nullptr) const;
  bool Append(const std::string& part);
  bool HasTrailingSlash() const;
  void SetTrailingSlash(bool on);
  int32_t FindLastSlash() const;
  bool Split(std::string* folder, std::string* name) const;
  std::string GetFileName() const;
  // The part before the last separator; true when it is not empty.
  bool GetFolder(std::string* folder) const;
  // Cuts the last part (and its separator) off in place; true while a folder part remains.
  bool RemoveFileName();
  bool SetToSystemDirectory();
  // "X:" when the path starts with a letter and a colon, else empty.
  std::string GetDrive() const;
  // At the last backslash or slash: the folder, the file part's base name (before its last dot,
  // empty without a dot) and its extension (after that dot, cut at the first blank).
  void SplitName(std::string* folder, std::string* baseName, std::string* extension) const;
  std::string GetFolderPart() const;
  // The file part before its last dot; the whole file part when it has no dot.
  std::string GetBaseName() const;
  // The text after the last dot of the whole path, cut at its first blank.
  static std::string GetExtension(const std::string& path);
  // Folder + "\" + base name + "." + extension: what follows a program's extension drops away.
  void StripArguments();
  // The process's current folder; false and empty when it cannot be had.
  bool GetCurrentDirectory();
  bool MakeWritable(bool clearReadOnly);
  void DeleteFile();
  // Mode 1 deletes files, 2 removes folders (only empty ones go), 3 both; errors are swallowed.
  void RemoveDirectoryTree(int mode);

 private:
  std::string m_path;
};

namespace qm {

bool FileExists(const std::string& path);
// Every entry of `folder` matching the wildcard `pattern` (without regard to case), "." and ".."
// left out.
void ForEachMatchingEntry(const std::string& folder, const std::string& pattern,
                          const std::function<void(const WIN32_FIND_DATA&)>& visit);
// Deletes the files of `folder` matching `pattern`, read-only attributes cleared first; folders
// and links to folders are left alone. The number deleted.
int32_t DeleteMatchingFiles(const std::string& folder, const std::string& pattern);
// Entries of `folder` matching `pattern` (0 when the folder does not exist).
int32_t CountMatchingEntries(const std::string& folder, const std::string& pattern);
// 1 when the file is absent or removed, 0 when removing failed.
int DeleteFileIfExists(const std::string& path);
// Free (total = false) or total bytes of the drive of `path` (cut after its last backslash; null
// for the current folder); -1 when the drive cannot be queried, which the disk checks let pass.
double GetDiskSpace(const char* path, bool total);

// Registry helpers: open, work, close; the result is the registry's error (0 = success).
LONG ReadRegistryDword(HKEY root, const std::string& subKey, const std::string& name, int32_t* value);
LONG WriteRegistryDword(HKEY root, const std::string& subKey, const std::string& name, int32_t value);
// A REG_SZ value in an existing key (opened with all access, not created).
LONG WriteRegistryString(HKEY root, const std::string& subKey, const std::string& name,
                         const std::string& text);
// An empty value name reads the key's default value.
LONG ReadRegistryString(HKEY root, const std::string& subKey, const std::string& name, std::string* text);

constexpr const char* kProductKey = "Software\\Morlith\\Quillmere\\2.5\\PalmPilot";
constexpr const char* kProductKeyOld = "Software\\Morlith\\Quillmere\\2.0\\PalmPilot";
// The install folder (the product key's "Path"); unless `folderOnly`, "\" and the module name are
// appended. Empty when neither product key names a folder.
void GetInstallPath(std::string* out, const std::string& moduleName, bool folderOnly);

}  // namespace qm
