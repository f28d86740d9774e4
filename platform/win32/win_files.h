// Files of the simulated machine: the Win32 file calls (ANSI, 32-bit widths), the per-thread last
// error, the generic handle table behind CloseHandle, listings, profile (.ini) files, and the
// atomic whole-file replace the system uses for the files it owns. Paths are Windows paths
// mapped by qm::HostPath (win_machine.h); nothing here reaches outside the machine root.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/win_types.h"

// ---- constants ----------------------------------------------------------------------------

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_VOLUME = 0x08;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD FILE_ATTRIBUTE_COMPRESSED = 0x800;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

// Error numbers of the file layer not among the common ones in win_types.h.
constexpr DWORD ERROR_INVALID_DRIVE = 15;
constexpr DWORD ERROR_NOT_SAME_DEVICE = 17;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
constexpr DWORD ERROR_DIRECTORY = 267;

// ---- structures ---------------------------------------------------------------------------

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// Overlapped I/O is not supported: pass null.
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATA = WIN32_FIND_DATA*;

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  };
  ULONGLONG QuadPart;
};

// ---- last error (per thread) --------------------------------------------------------------

QM_PLATFORM_API DWORD GetLastError();
QM_PLATFORM_API void SetLastError(DWORD error);

// ---- handles and file I/O -----------------------------------------------------------------

// Access GENERIC_READ / GENERIC_WRITE; share FILE_SHARE_*; disposition CREATE_NEW .. TRUNCATE_EXISTING;
// flags: FILE_ATTRIBUTE_READONLY makes a created file read-only. Share modes hold across processes;
// a conflict fails with ERROR_SHARING_VIOLATION. CREATE_ALWAYS / OPEN_ALWAYS on an existing file
// succeed with the last error ERROR_ALREADY_EXISTS.
QM_PLATFORM_API HANDLE CreateFile(LPCSTR fileName, DWORD access, DWORD shareMode,
                                  LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                                  DWORD flagsAndAttributes, HANDLE templateFile);
QM_PLATFORM_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* read, LPOVERLAPPED overlapped);
QM_PLATFORM_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written,
                               LPOVERLAPPED overlapped);
QM_PLATFORM_API DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
QM_PLATFORM_API DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
QM_PLATFORM_API BOOL SetEndOfFile(HANDLE file);
QM_PLATFORM_API BOOL FlushFileBuffers(HANDLE file);
QM_PLATFORM_API BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// Closes any handle registered in the handle table (files, listings, and the kinds other parts of
// the platform register). An unknown handle gives ERROR_INVALID_HANDLE.
QM_PLATFORM_API BOOL CloseHandle(HANDLE handle);

// ---- files and folders by name ------------------------------------------------------------

QM_PLATFORM_API BOOL DeleteFile(LPCSTR fileName);
QM_PLATFORM_API BOOL CopyFile(LPCSTR existingFile, LPCSTR newFile, BOOL failIfExists);
QM_PLATFORM_API BOOL MoveFile(LPCSTR existingFile, LPCSTR newFile);
// MOVEFILE_REPLACE_EXISTING replaces the target atomically (one rename).
QM_PLATFORM_API BOOL MoveFileEx(LPCSTR existingFile, LPCSTR newFile, DWORD flags);
QM_PLATFORM_API BOOL CreateDirectory(LPCSTR pathName, LPSECURITY_ATTRIBUTES security);
QM_PLATFORM_API BOOL RemoveDirectory(LPCSTR pathName);
// 0x10 for a folder (nothing else), 0x01 for a file that is not writable, 0x80 for any other file.
QM_PLATFORM_API DWORD GetFileAttributes(LPCSTR fileName);
// Only FILE_ATTRIBUTE_READONLY has an effect (on files).
QM_PLATFORM_API BOOL SetFileAttributes(LPCSTR fileName, DWORD attributes);

// Listing: entries sorted case-insensitively, "." and ".." first, symbolic links reported as
// FILE_ATTRIBUTE_REPARSE_POINT and never as folders. Windows wildcards: "*", "?", "*.*" matches
// every name, "Name.*" also matches "Name".
QM_PLATFORM_API HANDLE FindFirstFile(LPCSTR fileName, LPWIN32_FIND_DATA findData);
QM_PLATFORM_API BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATA findData);
QM_PLATFORM_API BOOL FindClose(HANDLE find);

// ---- drives, volumes and folders of the process -------------------------------------------

// rootPath "X:\\", a path on the drive, or null / "" for the current folder's drive.
QM_PLATFORM_API BOOL GetDiskFreeSpace(LPCSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                                      DWORD* freeClusters, DWORD* totalClusters);
QM_PLATFORM_API BOOL GetDiskFreeSpaceEx(LPCSTR directory, ULARGE_INTEGER* freeToCaller,
                                        ULARGE_INTEGER* totalBytes, ULARGE_INTEGER* totalFreeBytes);
QM_PLATFORM_API BOOL GetVolumeInformation(LPCSTR rootPath, LPSTR volumeName, DWORD volumeNameSize,
                                          DWORD* serialNumber, DWORD* maxComponentLength,
                                          DWORD* fileSystemFlags, LPSTR fileSystemName,
                                          DWORD fileSystemNameSize);
QM_PLATFORM_API UINT GetDriveType(LPCSTR rootPath);
// Pure text: relative names are joined to the current folder, "." and ".." resolved (clamped at
// the drive root), separators made "\\". Returns the length, or the size needed with its NUL.
QM_PLATFORM_API DWORD GetFullPathName(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
QM_PLATFORM_API DWORD GetTempPath(DWORD bufferLength, LPSTR buffer);
// The process's current folder is a Windows path; at start it is the host working folder when that
// lies inside the machine, else "C:\\".
QM_PLATFORM_API DWORD GetCurrentDirectory(DWORD bufferLength, LPSTR buffer);
QM_PLATFORM_API BOOL SetCurrentDirectory(LPCSTR pathName);

// ---- profile (.ini) files -----------------------------------------------------------------

// A file name without a folder is looked up in the Windows folder. Section and key names are
// case-insensitive. A null section lists the sections, a null key the keys (NUL-separated, ending
// in a double NUL). Writing a null value deletes the key, a null key the section.
QM_PLATFORM_API DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                                              DWORD size, LPCSTR fileName);
QM_PLATFORM_API UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
QM_PLATFORM_API BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);

namespace qm {

// ---- profile files by host path -----------------------------------------------------------

// The same .ini rules for files the machine keeps outside its drives (machine.ini, device.ini):
// a value (trimmed, one pair of enclosing quotes removed), false when the file, section or key is
// absent; and the key names of a section in file order.
QM_PLATFORM_API bool ProfileValue(const std::string& hostFile, const std::string& section,
                                  const std::string& key, std::string* value);
QM_PLATFORM_API std::vector<std::string> ProfileKeys(const std::string& hostFile, const std::string& section);
// Sets (null value: deletes) a key in a host .ini file, replacing the file atomically.
QM_PLATFORM_API bool WriteProfileValue(const std::string& hostFile, const std::string& section,
                                       const std::string& key, const std::string* value);

// ---- handle table -------------------------------------------------------------------------

// Every handle CloseHandle can close is registered here with its kind (a static name such as
// "file", "find", "thread", "process") and the function that frees it. CloseHandle removes the
// entry and then calls the closer.
using HandleCloser = BOOL (*)(HANDLE);
QM_PLATFORM_API void RegisterHandle(HANDLE handle, const char* kind, HandleCloser closer);
// The kind a handle was registered with (the same pointer), or null for an unknown handle.
QM_PLATFORM_API const char* HandleKind(HANDLE handle);
// Drops a handle from the table without closing it; false when it was not there.
QM_PLATFORM_API bool UnregisterHandle(HANDLE handle);

// ---- errors -------------------------------------------------------------------------------

// The Win32 number for an errno value. ENOENT gives ERROR_FILE_NOT_FOUND, or ERROR_PATH_NOT_FOUND
// when `folderMissing` says the containing folder is absent.
QM_PLATFORM_API DWORD Win32ErrorFromErrno(int err, bool folderMissing = false);

// ---- whole-file writes --------------------------------------------------------------------

// Replaces (or creates) a file with `bytes` so that no reader ever sees half a file: a temporary
// file in the same folder, flushed, then renamed over the old one. Fails with ERROR_ACCESS_DENIED
// when the old file is read-only and ERROR_SHARING_VIOLATION while a handle denies writing it.
QM_PLATFORM_API bool ReplaceFileAtomically(const std::string& windowsPath, const std::string& bytes);
// The same for a host path under the machine root (registry hives, session files, handheld files).
QM_PLATFORM_API bool ReplaceHostFileAtomically(const std::string& hostPath, const std::string& bytes);
// Reads a whole file by Windows path; false (with the last error) when it cannot be read.
QM_PLATFORM_API bool ReadWholeFile(const std::string& windowsPath, std::string* bytes);

// ---- helpers shared by the Win32 calls ----------------------------------------------------

// Copies `text` into a caller's buffer the Win32 way: the length without the NUL when it fits,
// otherwise the size needed including the NUL (and nothing written).
QM_PLATFORM_API DWORD CopyStringOut(const std::string& text, LPSTR buffer, DWORD bufferLength);
// Host time (seconds and nanoseconds since 1970, UTC) as a FILETIME, and back; 0 stays 0.
QM_PLATFORM_API FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
QM_PLATFORM_API int64_t UnixFromFileTime(const FILETIME& time);
// Case-insensitive Windows wildcard match ("*", "?", "*.*", "Name.*" matching "Name").
QM_PLATFORM_API bool MatchesWildcard(const std::string& pattern, const std::string& name);
// A Windows path made absolute against the current folder, without resolving ".." (so that
// HostPath can refuse a climb out of the drive).
QM_PLATFORM_API std::string AbsoluteWindowsPath(const std::string& path);

// Free-space source for GetDiskFreeSpace(Ex): by default statvfs of the drive folder. Tests may
// install their own; an empty function restores the host's. Return false when unknown.
struct DiskSpace {
  uint64_t totalBytes = 0;
  uint64_t freeBytes = 0;       // free on the volume
  uint64_t availableBytes = 0;  // free to this user
  uint32_t clusterBytes = 4096;
};
QM_PLATFORM_API void SetDiskSpaceProvider(
    std::function<bool(const std::string& hostFolder, DiskSpace*)> provider);

}  // namespace qm
