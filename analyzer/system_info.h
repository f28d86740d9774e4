// The probe of the machine the System checker describes: a thin layer over the platform's
// system calls (version and family, processor, memory, names, folders, disk space and
// environment). The machine profile gives the family, service level and folders; the host gives
// the real processor, memory and disk.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

namespace qm {

// Operating-system kinds.
constexpr int32_t kOsUnknown = 0;
constexpr int32_t kOsWin32s = 1;
constexpr int32_t kOsWin95 = 2;
constexpr int32_t kOsWin98 = 3;
constexpr int32_t kOsWin2000 = 4;
constexpr int32_t kOsWinNT = 5;

class CPsSystemInfo {
 public:
  bool GetComputerName(std::string* name) const;
  bool GetUserName(std::string* name) const;
  DWORD GetVersionNumbers(int32_t* major, int32_t* minor) const;
  int32_t GetBuildNumber() const;
  int32_t GetOsKind() const;
  static const char* OsKindName(int32_t kind);
  // "%s %ld.%ld (0x%08X %ld)".
  bool GetOsName(std::string* name) const;
  // "CSDVersion" of the NT key on the NT family (Windows 2000 included), else "SubVersionNumber".
  bool GetServiceLevel(std::string* level) const;
  void GetSystemInfo(SYSTEM_INFO* info) const;
  int32_t GetProcessorCount() const;
  // Class 0 for a non-Intel architecture, 3..7 by level, 6 for other Intel levels; its name.
  static int32_t ProcessorClass(const SYSTEM_INFO& info, std::string* name);
  // "%ld %s, Rev 0x%04X".
  bool GetProcessorName(std::string* name) const;
  void GetMemoryStatus(MEMORYSTATUS* status) const;
  // Free and total bytes of the drive of the path (null: the current folder); false and 0 when
  // the drive cannot be asked.
  bool GetDiskSpace(const char* path, double* freeBytes, double* totalBytes) const;
  bool GetEnvironment(const char* name, std::string* value) const;
  bool GetCurrentFolder(std::string* folder) const;
  bool GetSystemFolder(std::string* folder) const;
  bool GetWindowsFolder(std::string* folder) const;
  bool GetTempFolder(std::string* folder) const;
  bool GetNtSystemFolder(std::string* folder) const;
};

}  // namespace qm
