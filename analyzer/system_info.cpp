// The system probe. Every call goes through the platform; a value the platform cannot give
// leaves an empty text and false.
#include "analyzer/system_info.h"

#include <cstdio>

#include "analyzer/call_tracker.h"
#include "foundation/ps_path.h"

namespace qm {

namespace {

using FolderCall = UINT (*)(LPSTR, UINT);

// The folder calls return the length written, 0 on failure, or the size needed when the buffer is
// too small. A result of MAX_PATH or more therefore means that the buffer holds no usable path,
// and it gives an empty text and false, just as 0 does.
bool Folder(FolderCall call, std::string* folder) {
  char buffer[MAX_PATH] = {};
  const UINT n = call(buffer, sizeof buffer);
  *folder = n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
  return !folder->empty();
}

// These two platform calls take the size before the buffer; the wrappers turn the arguments round
// to fit FolderCall, so that Folder can call them like the others.
UINT CurrentFolder(LPSTR buffer, UINT size) { return ::GetCurrentDirectory(size, buffer); }
UINT TempFolder(LPSTR buffer, UINT size) { return ::GetTempPath(size, buffer); }

}  // namespace

bool CPsSystemInfo::GetComputerName(std::string* name) const {
  QMR_TRACE("CPsSystemInfo::GetComputerName");
  char buffer[MAX_PATH] = {};
  // The size goes in as the buffer's capacity and is overwritten by the call, so it must be set
  // before each use.
  DWORD size = sizeof buffer;
  const bool ok = ::GetComputerName(buffer, &size);
  *name = ok ? buffer : "";
  return ok;
}

bool CPsSystemInfo::GetUserName(std::string* name) const {
  QMR_TRACE("CPsSystemInfo::GetUserName");
  char buffer[MAX_PATH] = {};
  DWORD size = sizeof buffer;
  const bool ok = ::GetUserName(buffer, &size);
  *name = ok ? buffer : "";
  return ok;
}

// The low byte is the major number and the next byte the minor one: 0x0A280105 gives 5 and 1.
// Either pointer may be null when the caller does not need that part; the whole value is returned
// for the family bit and build.
DWORD CPsSystemInfo::GetVersionNumbers(int32_t* major, int32_t* minor) const {
  QMR_TRACE("CPsSystemInfo::GetVersionNumbers");
  const DWORD version = ::GetVersion();
  if (major) *major = int32_t(version & 0xFF);
  if (minor) *minor = int32_t((version >> 8) & 0xFF);
  return version;
}

// On NT systems the upper word is the build, so 0x08930005 gives 0x0893, or 2195. With the high
// bit set, only versions below 4 carry a build, in the 15 bits under that flag; Windows 95 and 98
// give 0.
int32_t CPsSystemInfo::GetBuildNumber() const {
  QMR_TRACE("CPsSystemInfo::GetBuildNumber");
  int32_t major = 0;
  const DWORD version = GetVersionNumbers(&major, nullptr);
  if (!(version & 0x80000000u)) return int32_t(version >> 16);
  return major < 4 ? int32_t((version >> 16) & 0x7FFF) : 0;
}

// The high bit separates the families before the numbers are looked at, as major 4 occurs in both:
// 0xC0000004 is Windows 95, 0x05650004 is Windows NT. Major 5 counts as Windows 2000 whatever the
// minor number, so 5.1 does too, and later versions such as 6.0 fall under Windows NT.
int32_t CPsSystemInfo::GetOsKind() const {
  QMR_TRACE("CPsSystemInfo::GetOsKind");
  int32_t major = 0, minor = 0;
  const DWORD version = GetVersionNumbers(&major, &minor);
  if (version & 0x80000000u) {
    if (major < 4) return kOsWin32s;
    return minor == 0 ? kOsWin95 : kOsWin98;
  }
  return major == 5 ? kOsWin2000 : kOsWinNT;
}

const char* CPsSystemInfo::OsKindName(int32_t kind) {
  switch (kind) {
    case kOsWin32s:
      return "Windows 32";
    case kOsWin95:
      return "Windows 95";
    case kOsWin98:
      return "Windows 98";
    case kOsWin2000:
      return "Windows 2000";
    case kOsWinNT:
      return "Windows NT";
    default:
      return "Unknown OS";
  }
}

// The name comes from the kind but the numbers come from the version itself, so 0x0A280105 reads
// "Windows 2000 5.1 (0x0A280105 2600)".
bool CPsSystemInfo::GetOsName(std::string* name) const {
  QMR_TRACE("CPsSystemInfo::GetOsName");
  int32_t major = 0, minor = 0;
  const DWORD version = GetVersionNumbers(&major, &minor);
  char text[128];
  std::snprintf(text, sizeof text, "%s %d.%d (0x%08X %d)", OsKindName(GetOsKind()), major, minor, version,
                GetBuildNumber());
  *name = text;
  return true;
}

bool CPsSystemInfo::GetServiceLevel(std::string* level) const {
  QMR_TRACE("CPsSystemInfo::GetServiceLevel");
  const int32_t kind = GetOsKind();
  // Windows 2000 is an NT system and keeps its service level where NT does.
  const bool nt = kind == kOsWinNT || kind == kOsWin2000;
  const LONG rc =
      nt ? ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion",
                              "CSDVersion", level)
         : ReadRegistryString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion",
                              "SubVersionNumber", level);
  // A failed read must leave an empty text, whatever the caller's string held before.
  if (rc != ERROR_SUCCESS) level->clear();
  return rc == ERROR_SUCCESS;
}

// The leading :: on the inner call is needed: without it the name would resolve to this method,
// which would call itself.
void CPsSystemInfo::GetSystemInfo(SYSTEM_INFO* info) const {
  QMR_TRACE("CPsSystemInfo::GetSystemInfo");
  *info = SYSTEM_INFO{};
  ::GetSystemInfo(info);
}

int32_t CPsSystemInfo::GetProcessorCount() const {
  QMR_TRACE("CPsSystemInfo::GetProcessorCount");
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return int32_t(info.dwNumberOfProcessors);
}

// Levels 3 to 7 are their own class and index the name table after subtracting 3, so level 5 takes
// the third name, "Pentium". Other Intel levels keep the preset class 6 and show their number in
// hexadecimal instead of a name.
int32_t CPsSystemInfo::ProcessorClass(const SYSTEM_INFO& info, std::string* name) {
  char text[96];
  int32_t kind = 6;
  if (info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL) {
    kind = 0;
    std::snprintf(text, sizeof text, "Non-Intel %d, Level 0x%04X", info.wProcessorArchitecture,
                  info.wProcessorLevel);
  } else {
    static const char* const kNames[] = {"Intel 80386", "Intel 80486", "Pentium", "Pentium II",
                                         "Pentium III"};
    if (info.wProcessorLevel >= 3 && info.wProcessorLevel <= 7) {
      kind = info.wProcessorLevel;
      std::snprintf(text, sizeof text, "%s", kNames[info.wProcessorLevel - 3]);
    } else {
      std::snprintf(text, sizeof text, "Intel %d, Level 0x%04X", info.wProcessorArchitecture,
                    info.wProcessorLevel);
    }
  }
  // The name is optional; a caller that needs just the class may pass null.
  if (name) *name = text;
  return kind;
}

bool CPsSystemInfo::GetProcessorName(std::string* name) const {
  QMR_TRACE("CPsSystemInfo::GetProcessorName");
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  std::string kind;
  ProcessorClass(info, &kind);
  char text[160];
  std::snprintf(text, sizeof text, "%u %s, Rev 0x%04X", unsigned(info.dwNumberOfProcessors), kind.c_str(),
                info.wProcessorRevision);
  *name = text;
  return true;
}

void CPsSystemInfo::GetMemoryStatus(MEMORYSTATUS* status) const {
  QMR_TRACE("CPsSystemInfo::GetMemoryStatus");
  *status = MEMORYSTATUS{};
  status->dwLength = 32;
  ::GlobalMemoryStatus(status);
}

// Both results are zeroed first, so a failed call leaves 0. The factors are converted to double
// before multiplying because the product can pass 32 bits: 8 sectors of 512 bytes times 2,000,000
// clusters is 8,192,000,000.
bool CPsSystemInfo::GetDiskSpace(const char* path, double* freeBytes, double* totalBytes) const {
  QMR_TRACE("CPsSystemInfo::GetDiskSpace");
  *freeBytes = *totalBytes = 0;
  std::string root;
  // The platform expects a root folder with its closing backslash, not a bare drive.
  if (path) root = CPsPath(path).GetDrive() + "\\";
  DWORD sectors = 0, bytes = 0, freeClusters = 0, totalClusters = 0;
  if (!::GetDiskFreeSpace(path ? root.c_str() : nullptr, &sectors, &bytes, &freeClusters, &totalClusters))
    return false;
  *freeBytes = double(sectors) * double(bytes) * double(freeClusters);
  *totalBytes = double(sectors) * double(bytes) * double(totalClusters);
  return true;
}

bool CPsSystemInfo::GetEnvironment(const char* name, std::string* value) const {
  QMR_TRACE("CPsSystemInfo::GetEnvironment");
  value->clear();
  char small[1];
  // With size 0 the call writes nothing and returns the space needed, terminator included; the
  // second call returns the length without it. "EST5EDT" gives 8 and then 7.
  const DWORD needed = ::GetEnvironmentVariable(name, small, 0);
  if (needed == 0) return false;
  std::string buffer(needed, '\0');
  const DWORD n = ::GetEnvironmentVariable(name, buffer.data(), needed);
  // A variable that is set but empty needs 1 and yields 0, so it counts as not found. A result of
  // needed or more means the value grew between the two calls.
  if (n == 0 || n >= needed) return false;
  *value = buffer.substr(0, n);
  return true;
}

bool CPsSystemInfo::GetCurrentFolder(std::string* folder) const {
  QMR_TRACE("CPsSystemInfo::GetCurrentFolder");
  return Folder(&CurrentFolder, folder);
}

bool CPsSystemInfo::GetSystemFolder(std::string* folder) const {
  QMR_TRACE("CPsSystemInfo::GetSystemFolder");
  return Folder(&::GetSystemDirectory, folder);
}

bool CPsSystemInfo::GetWindowsFolder(std::string* folder) const {
  QMR_TRACE("CPsSystemInfo::GetWindowsFolder");
  return Folder(&::GetWindowsDirectory, folder);
}

bool CPsSystemInfo::GetTempFolder(std::string* folder) const {
  QMR_TRACE("CPsSystemInfo::GetTempFolder");
  return Folder(&TempFolder, folder);
}

// The folder is a sibling of the system directory: from C:\WINDOWS\SYSTEM32 the last part is
// dropped and SYSTEM added. Outside the NT family the text stays empty and the result is false.
bool CPsSystemInfo::GetNtSystemFolder(std::string* folder) const {
  QMR_TRACE("CPsSystemInfo::GetNtSystemFolder");
  folder->clear();
  const int32_t kind = GetOsKind();
  if (kind != kOsWinNT && kind != kOsWin2000) return false;
  CPsPath path;
  if (!path.SetToSystemDirectory()) return false;
  path.RemoveFileName();
  path.Append("SYSTEM");
  *folder = path.Text();
  return true;
}

}  // namespace qm
