// Drives and volumes: free space (from the host's file system, or a test's provider), volume
// facts, drive types from the machine profile, and the temporary folder.
#include <sys/statvfs.h>

#include <cstdlib>
#include <mutex>

#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_system.h"

namespace {
// Guards g_diskSpaceProvider. It is held just long enough to copy or replace the function, not
// while the function runs.
std::mutex g_volumeMutex;
std::function<bool(const std::string&, qm::DiskSpace*)> g_diskSpaceProvider;

// Saturates instead of wrapping: a count of 0x100000000 becomes 0xFFFFFFFF, where a plain cast
// would give 0.
DWORD Cap(uint64_t value) { return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value); }

// The drive letter a root or path names; null or "" mean the current folder's drive.
char DriveOf(LPCSTR path) {
  std::string absolute = qm::AbsoluteWindowsPath(path && *path ? path : ".");
  // Yields '\0' when the absolute path has no "X:" prefix. Callers pass that on to DriveFolder and
  // treat an empty folder as a missing drive.
  return absolute.size() >= 2 && absolute[1] == ':' ? absolute[0] : '\0';
}

// On failure the last error is already set, so callers just return FALSE. On success clusterBytes
// must be nonzero, because GetDiskFreeSpace divides by it.
bool Space(LPCSTR path, qm::DiskSpace* space) {
  const std::string folder = qm::DriveFolder(DriveOf(path));
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::function<bool(const std::string&, qm::DiskSpace*)> provider;
  {
    std::lock_guard<std::mutex> lock(g_volumeMutex);
    // Calling a copy outside the lock lets a provider call SetDiskSpaceProvider without deadlock,
    // and a concurrent replacement cannot destroy the function while it runs.
    provider = g_diskSpaceProvider;
  }
  if (provider) {
    if (provider(folder, space) && space->clusterBytes) return true;
    SetLastError(ERROR_NOT_READY);
    return false;
  }
  struct statvfs vfs;
  if (statvfs(folder.c_str(), &vfs) != 0) {
    SetLastError(qm::Win32ErrorFromErrno(errno));
    return false;
  }
  space->clusterBytes = vfs.f_bsize ? static_cast<uint32_t>(vfs.f_bsize) : 4096;
  // Block counts are in units of f_frsize, not f_bsize, so 1000 blocks of 4096 give 4096000 bytes.
  // Widening first keeps the product in 64 bits.
  space->totalBytes = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  space->freeBytes = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  // f_bavail leaves out blocks reserved for privileged users, so this can be smaller than
  // freeBytes.
  space->availableBytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  return true;
}
}  // namespace

namespace qm {
// Passing an empty function brings back the host's statvfs figures.
void SetDiskSpaceProvider(std::function<bool(const std::string&, DiskSpace*)> provider) {
  std::lock_guard<std::mutex> lock(g_volumeMutex);
  g_diskSpaceProvider = std::move(provider);
}
}  // namespace qm

BOOL GetDiskFreeSpace(LPCSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector, DWORD* freeClusters,
                      DWORD* totalClusters) {
  qm::DiskSpace space;
  if (!Space(rootPath, &space)) return FALSE;
  const uint32_t cluster = space.clusterBytes;
  // A 4096-byte cluster is reported as 8 sectors of 512. One below 512 bytes becomes a single
  // sector of its own size, so the sector count is never 0.
  if (bytesPerSector) *bytesPerSector = cluster >= 512 ? 512 : cluster;
  if (sectorsPerCluster) *sectorsPerCluster = cluster >= 512 ? cluster / 512 : 1;
  if (freeClusters) *freeClusters = Cap(space.availableBytes / cluster);
  if (totalClusters) *totalClusters = Cap(space.totalBytes / cluster);
  return TRUE;
}

BOOL GetDiskFreeSpaceEx(LPCSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* totalBytes,
                        ULARGE_INTEGER* totalFreeBytes) {
  qm::DiskSpace space;
  if (!Space(directory, &space)) return FALSE;
  if (freeToCaller) freeToCaller->QuadPart = space.availableBytes;
  if (totalBytes) totalBytes->QuadPart = space.totalBytes;
  if (totalFreeBytes) totalFreeBytes->QuadPart = space.freeBytes;
  return TRUE;
}

UINT GetDriveType(LPCSTR rootPath) {
  const char drive = DriveOf(rootPath);
  if (qm::DriveFolder(drive).empty()) return DRIVE_NO_ROOT_DIR;
  const std::string type =
      qm::MachineSetting("Drives", std::string(1, static_cast<char>(std::toupper(drive))));
  // The setting is read as a decimal drive type; text that is not a number gives 0, DRIVE_UNKNOWN.
  return type.empty() ? DRIVE_FIXED : static_cast<UINT>(std::strtoul(type.c_str(), nullptr, 10));
}

BOOL GetVolumeInformation(LPCSTR rootPath, LPSTR volumeName, DWORD volumeNameSize, DWORD* serialNumber,
                          DWORD* maxComponentLength, DWORD* fileSystemFlags, LPSTR fileSystemName,
                          DWORD fileSystemNameSize) {
  const char drive = static_cast<char>(std::toupper(DriveOf(rootPath)));
  const std::string folder = qm::DriveFolder(drive);
  if (folder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const std::string label = qm::MachineSetting("Drives", std::string(1, drive) + "Label");
  const std::string fileSystem = qm::IsWin9xFamily() ? "FAT32" : "NTFS";
  // Any result other than the full length counts as a buffer that is too small. Returning here
  // leaves the later outputs unwritten.
  if (volumeName && volumeNameSize && qm::CopyStringOut(label, volumeName, volumeNameSize) != label.size())
    return SetLastError(ERROR_MORE_DATA), FALSE;
  if (fileSystemName && fileSystemNameSize &&
      qm::CopyStringOut(fileSystem, fileSystemName, fileSystemNameSize) != fileSystem.size())
    return SetLastError(ERROR_MORE_DATA), FALSE;
  const std::string serial = qm::MachineSetting("Drives", std::string(1, drive) + "Serial");
  // Base 0 accepts "0x1F" as hex and "31" as decimal, but a leading zero means octal, so "010" is
  // 8.
  if (serialNumber && !serial.empty()) {
    *serialNumber = static_cast<DWORD>(std::strtoul(serial.c_str(), nullptr, 0));
  } else if (serialNumber) {
    struct statvfs vfs;
    // Without a configured serial, the host's file system id is folded to 32 bits:
    // 0x0000000100000002 gives 3. If statvfs fails the serial is 0 and the call still succeeds.
    const uint64_t id = statvfs(folder.c_str(), &vfs) == 0 ? vfs.f_fsid : 0;
    *serialNumber = static_cast<DWORD>(id ^ (id >> 32));
  }
  if (maxComponentLength) *maxComponentLength = 255;
  if (fileSystemFlags) *fileSystemFlags = 0x2;  // case preserved, not case-sensitive
  return TRUE;
}

DWORD GetTempPath(DWORD bufferLength, LPSTR buffer) {
  std::string folder;
  for (const char* name : {"TMP", "TEMP", "USERPROFILE"}) {
    char value[MAX_PATH];
    const DWORD n = GetEnvironmentVariable(name, value, sizeof value);
    // Zero means unset or empty, and a result of MAX_PATH or more means the value did not fit;
    // both move on to the next name.
    if (n > 0 && n < sizeof value) {
      folder = value;
      break;
    }
  }
  if (folder.empty()) {
    char windows[MAX_PATH];
    GetWindowsDirectory(windows, sizeof windows);
    folder = windows;
  }
  if (folder.back() != '\\') folder.push_back('\\');
  return qm::CopyStringOut(folder, buffer, bufferLength);
}
