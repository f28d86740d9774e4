// Windows scalar types, handles and common constants of the simulated machine.
// Widths are the 32-bit Windows ones whatever the host: a Windows long or DWORD is 32 bits here.
#pragma once

#include <cstddef>
#include <cstdint>

#ifndef QM_PLATFORM_API
// The guard lets a build supply its own definition before this header is included; default
// visibility keeps the symbols exported even under -fvisibility=hidden.
#define QM_PLATFORM_API __attribute__((visibility("default")))
#endif

// Marks a deliverable's exported entry point: C linkage, visible, exact name.
#define QM_EXPORT extern "C" __attribute__((visibility("default")))

using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
// Pointer-sized message parameters and results (a pointer travels in them).
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HRESULT = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;

using HANDLE = void*;
// Left incomplete so that module and window handles are distinct pointer types: the compiler
// rejects an HWND where an HMODULE is expected, though either converts silently to HANDLE.
struct QmModule;
struct QmWindow;
using HMODULE = QmModule*;
using HINSTANCE = QmModule*;
using HWND = QmWindow*;
using HGLOBAL = void*;
using HKEY = struct QmKey*;

#ifndef TRUE
// BOOL is a plain integer and GetMessage can return -1, so test results against zero rather than
// comparing them with TRUE.
#define TRUE 1
#define FALSE 0
#endif

// All bits set at the host's pointer width, hence not null: a null test does not catch it.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(intptr_t{-1});
// Counts the terminating NUL, so a buffer of this size holds 259 characters of path.
constexpr DWORD MAX_PATH = 260;

// Win32 error numbers the system maps or prints.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
// WinExec returns this same number for success, so its result must not be read as an error code.
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DRIVE_LOCKED = 108;
constexpr DWORD ERROR_OPEN_FAILED = 110;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;
constexpr DWORD ERROR_MORE_DATA = 234;
// Same number as STILL_ACTIVE; only the call that produced it tells them apart.
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr DWORD ERROR_BADDB = 1009;
constexpr DWORD ERROR_BADKEY = 1010;
constexpr DWORD ERROR_CANTOPEN = 1011;
constexpr DWORD ERROR_CANTREAD = 1012;
constexpr DWORD ERROR_CANTWRITE = 1013;
constexpr DWORD ERROR_KEY_DELETED = 1018;

// One 64-bit count of 100 ns ticks in two halves. Widen the high half before shifting: high 1, low
// 0 is 4294967296 ticks, about 429.5 seconds.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  // Sits between month and day, which matters to positional initialisers; 0 is Sunday, so 29
  // February 2000 starts {2000, 2, 2, 29}.
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
