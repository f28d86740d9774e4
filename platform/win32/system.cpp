// The machine profile: version word, Windows folders, computer and user names, the environment
// the system sees, memory and processor facts (truthful host facts, capped to the 32-bit fields)
// and the shell's special folders. Settings come from <root>/machine.ini when it has them.
#include <pwd.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_system.h"

namespace {

// Packed the way GetVersion returns it: major version in the low byte (5), minor in the next (0),
// build in the high word (0x0893 = 2195). Bit 31 is clear, and that is what IsWin9xFamily tests.
constexpr DWORD kDefaultVersion = 0x08930005;  // 5.0, build 2195: the NT family
const char kWindowsFolder[] = "C:\\WINDOWS";
const char kSystemFolder[] = "C:\\WINDOWS\\SYSTEM32";

std::string ProfileFile() { return qm::MachineRoot() + "/machine.ini"; }

// Saturates instead of truncating: a plain cast would turn exactly 4 GiB (0x100000000) into 0,
// while this gives 0xFFFFFFFF.
DWORD Cap(uint64_t value) { return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(value); }

// A configured name is returned exactly as written; only the host's own name is cut at the first
// dot and upper-cased, so "box.lan" becomes "BOX".
std::string ComputerName() {
  std::string name = qm::MachineSetting("System", "ComputerName");
  if (!name.empty()) return name;
  char host[256] = {};
  // The last byte of the zeroed buffer is held back, so the name stays terminated even if
  // gethostname truncates it.
  if (gethostname(host, sizeof host - 1) != 0 || !host[0]) return "QUILLMERE";
  name = host;
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Tries the profile setting, then the account of the effective user id, then USER, then a fixed
// name, so the result is not empty for want of a source. Host names are converted to code page
// 1252; the setting is passed through as it stands.
std::string UserName() {
  std::string name = qm::MachineSetting("System", "UserName");
  if (!name.empty()) return name;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name && *pw->pw_name)
    return qm::Utf8ToCp1252(pw->pw_name);
  const char* env = std::getenv("USER");
  return env && *env ? qm::Utf8ToCp1252(env) : "User";
}

// Folder of the user's shell folders: the profile on the NT family, the Windows folder on 95/98.
std::string ShellBase() {
  if (qm::IsWin9xFamily()) return kWindowsFolder;
  return std::string(kWindowsFolder) + "\\Profiles\\" + UserName();
}

// Only maps the id to a Windows path and touches no disk; EnsureFolder does that. An id not listed
// here leaves *path alone and returns false.
bool SpecialFolder(int csidl, std::string* path) {
  switch (csidl) {
    case CSIDL_DESKTOPDIRECTORY:
      *path = ShellBase() + "\\Desktop";
      return true;
    case CSIDL_PROGRAMS:
      *path = ShellBase() + "\\Start Menu\\Programs";
      return true;
    case CSIDL_COMMON_PROGRAMS:
      *path = std::string(kWindowsFolder) + (qm::IsWin9xFamily() ? "" : "\\Profiles\\All Users") +
              "\\Start Menu\\Programs";
      return true;
    default:
      return false;
  }
}

// The folder exists (made when `create`); false leaves the last error set.
bool EnsureFolder(const std::string& windowsPath, bool create) {
  std::string host;
  if (!qm::HostPath(windowsPath, &host)) return false;
  // With an error_code the filesystem calls do not throw for a disk error; it falls through to
  // ERROR_PATH_NOT_FOUND.
  std::error_code ec;
  if (std::filesystem::is_directory(host, ec)) return true;
  if (create && std::filesystem::create_directories(host, ec)) return true;
  SetLastError(ERROR_PATH_NOT_FOUND);
  return false;
}

// Values keep the raw text after the colon, blanks and unit included, for Bytes to parse. If the
// file cannot be opened the map is empty and each size reads as 0.
std::map<std::string, std::string> MeminfoKb() {
  std::map<std::string, std::string> values;
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 1);
  }
  return values;
}

// strtoull skips the leading blanks and stops at the unit, so "   16384 kB" gives 16384 * 1024 =
// 16777216. A missing name counts as 0.
uint64_t Bytes(const std::map<std::string, std::string>& kb, const char* name) {
  auto it = kb.find(name);
  return it == kb.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10) * 1024;
}
}  // namespace

namespace qm {
// A missing setting and an empty one look the same to callers, which then use their own default.
std::string MachineSetting(const std::string& section, const std::string& key) {
  std::string value;
  return ProfileValue(ProfileFile(), section, key, &value) ? value : std::string();
}

bool IsWin9xFamily() { return (GetVersion() & 0x80000000u) != 0; }
}  // namespace qm

DWORD GetVersion() {
  const std::string setting = qm::MachineSetting("System", "Version");
  if (setting.empty()) return kDefaultVersion;
  // Base 0 accepts hex with 0x as well as decimal. For example 0xC0000A04 reads as version 4.10
  // with bit 31 set, which switches the folders and environment to the 95/98 family.
  return static_cast<DWORD>(std::strtoul(setting.c_str(), nullptr, 0));
}

UINT GetWindowsDirectory(LPSTR buffer, UINT size) { return qm::CopyStringOut(kWindowsFolder, buffer, size); }
UINT GetSystemDirectory(LPSTR buffer, UINT size) { return qm::CopyStringOut(kSystemFolder, buffer, size); }

BOOL GetComputerName(LPSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string name = ComputerName();
  const DWORD n = qm::CopyStringOut(name, buffer, *size);
  // A count other than the name's length means the name did not fit; that count is then handed
  // back through *size.
  if (n != name.size()) {
    *size = n;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  *size = n;
  return TRUE;
}

// *size comes back counting the terminator on success and failure alike, so "User" gives 5.
// GetComputerName differs: on success it reports the length alone.
BOOL GetUserName(LPSTR buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string name = UserName();
  const DWORD n = qm::CopyStringOut(name, buffer, *size);
  *size = static_cast<DWORD>(name.size() + 1);
  if (n != name.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  return TRUE;
}

// Answers from a list built on each call, not from the host's environment; TZ is the one variable
// copied across by name. The order of insertion matters because the search runs backwards:
// built-in entries first, then TZ, then the profile's Environment section, which can override
// both.
DWORD GetEnvironmentVariable(LPCSTR name, LPSTR buffer, DWORD size) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const bool nineX = qm::IsWin9xFamily();
  const std::string windows = kWindowsFolder;
  std::vector<std::pair<std::string, std::string>> vars = {
      {"PATH", nineX ? windows + ";" + windows + "\\COMMAND" : std::string(kSystemFolder) + ";" + windows},
      {"COMSPEC", nineX ? windows + "\\COMMAND.COM" : std::string(kSystemFolder) + "\\cmd.exe"},
      {"windir", windows},
      {"TMP", "C:\\TEMP"},
      {"TEMP", "C:\\TEMP"},
  };
  if (nineX) {
    vars.push_back({"winbootdir", windows});
  } else {
    vars.push_back({"USERPROFILE", windows + "\\Profiles\\" + UserName()});
    vars.push_back({"SystemRoot", windows});
    vars.push_back({"COMPUTERNAME", ComputerName()});
    vars.push_back({"USERNAME", UserName()});
  }
  if (const char* tz = std::getenv("TZ")) vars.push_back({"TZ", tz});
  for (const std::string& key : qm::ProfileKeys(ProfileFile(), "Environment"))
    vars.push_back({key, qm::MachineSetting("Environment", key)});
  // Later entries (the profile's) win.
  for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
    // Names match without regard to case, so "path" finds PATH.
    if (qm::CompareNoCaseCp1252(it->first, name) == 0) return qm::CopyStringOut(it->second, buffer, size);
  }
  SetLastError(ERROR_ENVVAR_NOT_FOUND);
  return 0;
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  const auto kb = MeminfoKb();
  const uint64_t total = Bytes(kb, "MemTotal");
  // Older kernels do not report MemAvailable, so free memory stands in for it.
  const uint64_t avail = kb.count("MemAvailable") ? Bytes(kb, "MemAvailable") : Bytes(kb, "MemFree");
  std::memset(status, 0, sizeof *status);
  status->dwLength = sizeof(MEMORYSTATUS);
  // Worked out from the 64-bit figures, before Cap. With 16 GiB total and 8 GiB available this
  // gives 100 - 50 = 50; the capped fields would both be 0xFFFFFFFF and give 0. The test on total
  // avoids a division by zero.
  status->dwMemoryLoad = total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
  status->dwTotalPhys = Cap(total);
  status->dwAvailPhys = Cap(avail);
  // Physical memory and swap are added before capping, so the sum cannot wrap.
  status->dwTotalPageFile = Cap(total + Bytes(kb, "SwapTotal"));
  status->dwAvailPageFile = Cap(avail + Bytes(kb, "SwapFree"));
  // A 32-bit process's user address space.
  status->dwTotalVirtual = 0x7FFE0000u;
  // An estimate: one 64th of the memory committed system-wide is taken as used, so 8 GiB committed
  // takes off 128 MiB. The min keeps the unsigned subtraction from wrapping below zero.
  status->dwAvailVirtual = 0x7FFE0000u - std::min<DWORD>(0x7FFE0000u, Cap(Bytes(kb, "Committed_AS") / 64));
}

void GetSystemInfo(LPSYSTEM_INFO info) {
  if (!info) return;
  std::memset(info, 0, sizeof *info);
  const long page = sysconf(_SC_PAGESIZE);
  info->dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
  info->dwAllocationGranularity = info->dwPageSize;
  info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x10000});
#if defined(__x86_64__)
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
  info->dwProcessorType = PROCESSOR_AMD_X8664;
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x00007FFFFFFEFFFFull});
#else
  info->wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
  info->dwProcessorType = PROCESSOR_INTEL_PENTIUM;
  info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x7FFEFFFF});
#endif
  cpu_set_t set;
  CPU_ZERO(&set);
  // Counts the processors this process may run on, not all those installed. The mask has room only
  // for the first 32 or 64, so the count can exceed the bits set in it.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (unsigned i = 0; i < sizeof(DWORD_PTR) * 8; ++i)
      if (CPU_ISSET(i, &set)) info->dwActiveProcessorMask |= DWORD_PTR{1} << i;
    info->dwNumberOfProcessors = static_cast<DWORD>(CPU_COUNT(&set));
  }
  // Still zero from the memset if the affinity call failed; the online count is used then, and the
  // mask stays 0.
  if (!info->dwNumberOfProcessors)
    info->dwNumberOfProcessors = static_cast<DWORD>(sysconf(_SC_NPROCESSORS_ONLN));
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  int family = -1, model = -1, stepping = -1;
  // Stops once all three numbers are found, and the tests below keep the first value of each, so
  // later processors do not overwrite it.
  while (std::getline(in, line) && (family < 0 || model < 0 || stepping < 0)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    // Strips the padding before the colon so the names can be compared exactly; this also keeps
    // "model name" from being taken for "model".
    key.erase(key.find_last_not_of(" \t") + 1);
    const int value = std::atoi(line.c_str() + colon + 1);
    if (key == "cpu family" && family < 0) family = value;
    if (key == "model" && model < 0) model = value;
    if (key == "stepping" && stepping < 0) stepping = value;
  }
  if (family >= 0) info->wProcessorLevel = static_cast<WORD>(family);
  // Model in the high byte, stepping in the low: model 158 and stepping 10 give 0x9E0A. Without
  // both, the field stays 0.
  if (model >= 0 && stepping >= 0)
    info->wProcessorRevision = static_cast<WORD>((model << 8) | (stepping & 0xFF));
}

// No size is passed in, so the caller's buffer must hold MAX_PATH characters. The folder must
// exist, or be made when `create` is set, before its path is copied out.
BOOL SHGetSpecialFolderPath(void*, LPSTR path, int csidl, BOOL create) {
  std::string folder;
  if (!path || !SpecialFolder(csidl, &folder)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!EnsureFolder(folder, create)) return FALSE;
  qm::CopyStringOut(folder, path, MAX_PATH);
  return TRUE;
}

// Holds just the Windows path, not a chain of shell items, so callers must treat it as opaque and
// read it through SHGetPathFromIDList.
struct ITEMIDLIST {
  std::string path;
};

// Does not create the folder: a missing one is a failure. *list is cleared first, so it is null on
// each later failure; on success the caller owns the list and releases it with ILFree.
HRESULT SHGetSpecialFolderLocation(void*, int csidl, LPITEMIDLIST* list) {
  constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
  if (!list) return kFail;
  *list = nullptr;
  std::string folder;
  if (!SpecialFolder(csidl, &folder) || !EnsureFolder(folder, false)) return kFail;
  *list = new ITEMIDLIST{folder};
  return 0;
}

BOOL SHGetPathFromIDList(const ITEMIDLIST* list, LPSTR path) {
  if (!list || !path) return FALSE;
  // True only if the whole path fitted in MAX_PATH.
  return qm::CopyStringOut(list->path, path, MAX_PATH) == list->path.size();
}

// Lists come from new and hold a std::string, so they must be released here and not with a plain
// free. Null is allowed.
void ILFree(LPITEMIDLIST list) { delete list; }
