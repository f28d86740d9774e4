// The machine profile: version, Windows folders, names, environment, memory and processor facts,
// and the shell's special folders. Names and the version come from the machine's "machine.ini"
// (<root>/machine.ini, section [System]) when it sets them, else from the host, truthfully.
//
//   [System]
//   Version=0xC0000A04        ; the GetVersion word (default Windows 2000, 5.0 build 2195)
//   ComputerName=DESK         ; default: the host name in capitals
//   UserName=Jo               ; default: the login name
//   [Environment]
//   Name=value                ; adds or overrides an environment variable
//   [Drives]
//   D=2                       ; drive type of <root>/drive_d (default 3, fixed)
//   CLabel=SYSTEM             ; volume label of drive C (default empty)
//   CSerial=0x1234ABCD        ; volume serial number of drive C (default from the host volume)
#pragma once

#include <string>

#include "platform/win32/win_types.h"

using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;

struct SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
using LPSYSTEM_INFO = SYSTEM_INFO*;

// The 32-bit record: every size is a DWORD, capped at 0xFFFFFFFF; dwLength is 32.
struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORD dwTotalPhys;
  DWORD dwAvailPhys;
  DWORD dwTotalPageFile;
  DWORD dwAvailPageFile;
  DWORD dwTotalVirtual;
  DWORD dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;

constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
constexpr DWORD PROCESSOR_INTEL_PENTIUM = 586;
constexpr DWORD PROCESSOR_AMD_X8664 = 8664;

constexpr int CSIDL_PROGRAMS = 0x0002;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;

// Low byte major version, next byte minor, high word build; top bit set for the 95/98 family.
QM_PLATFORM_API DWORD GetVersion();
// "C:\\WINDOWS" and "C:\\WINDOWS\\SYSTEM32": the length, or the size needed with its NUL.
QM_PLATFORM_API UINT GetWindowsDirectory(LPSTR buffer, UINT size);
QM_PLATFORM_API UINT GetSystemDirectory(LPSTR buffer, UINT size);
// *size in: the buffer size; out: the length (ERROR_BUFFER_OVERFLOW and the size needed when short).
QM_PLATFORM_API BOOL GetComputerName(LPSTR buffer, DWORD* size);
// *size in: the buffer size; out: the length with its NUL (ERROR_INSUFFICIENT_BUFFER when short).
QM_PLATFORM_API BOOL GetUserName(LPSTR buffer, DWORD* size);
// Case-insensitive. The Windows variables (PATH, COMSPEC, USERPROFILE, windir, winbootdir on the
// 95/98 family, TMP, TEMP) come from the machine; TZ passes through from the process environment.
// Returns the length, the size needed with its NUL, or 0 with ERROR_ENVVAR_NOT_FOUND.
QM_PLATFORM_API DWORD GetEnvironmentVariable(LPCSTR name, LPSTR buffer, DWORD size);
QM_PLATFORM_API void GlobalMemoryStatus(LPMEMORYSTATUS status);
QM_PLATFORM_API void GetSystemInfo(LPSYSTEM_INFO info);

// Special folders: CSIDL_DESKTOPDIRECTORY and CSIDL_PROGRAMS of the machine's user (under the
// Windows folder's "Profiles\\<user>" on the NT family, directly under it on the 95/98 family),
// and CSIDL_COMMON_PROGRAMS, every user's menu ("Profiles\\All Users" on the NT family; the
// user's own on the 95/98 family, which has no common menu).
QM_PLATFORM_API BOOL SHGetSpecialFolderPath(void* owner, LPSTR path, int csidl, BOOL create);
// The item-list form: an opaque list holding the folder, read by SHGetPathFromIDList and freed
// with ILFree. Returns 0 (S_OK) or 0x80004005 (E_FAIL).
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
QM_PLATFORM_API HRESULT SHGetSpecialFolderLocation(void* owner, int csidl, LPITEMIDLIST* list);
QM_PLATFORM_API BOOL SHGetPathFromIDList(const ITEMIDLIST* list, LPSTR path);
QM_PLATFORM_API void ILFree(LPITEMIDLIST list);

namespace qm {
// A [System] or [Environment] setting of the machine profile ("" when absent).
QM_PLATFORM_API std::string MachineSetting(const std::string& section, const std::string& key);
// Whether the machine emulates the 95/98 family (top bit of the version word).
QM_PLATFORM_API bool IsWin9xFamily();
}  // namespace qm
