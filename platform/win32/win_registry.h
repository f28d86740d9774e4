// The registry of the simulated machine: the Win32 calls (ANSI, 32-bit) over one REGEDIT4 text
// file per hive under <machine root>/registry/, shared by every process through a lock file.
// HKEY_CLASSES_ROOT is a view of HKLM\Software\Classes and HKEY_CURRENT_CONFIG one of
// HKLM\System\CurrentControlSet\Hardware Profiles\Current; HKEY_USERS is a hive of its own.
// Key and value names are case-insensitive and keep the case they were created with; sub-keys
// enumerate sorted without regard to case, values in the order they were created.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/win32/win_types.h"

using REGSAM = DWORD;
using PHKEY = HKEY*;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(intptr_t{int32_t(0x80000000)});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(intptr_t{int32_t(0x80000001)});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(intptr_t{int32_t(0x80000002)});
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(intptr_t{int32_t(0x80000003)});
inline HKEY const HKEY_CURRENT_CONFIG = reinterpret_cast<HKEY>(intptr_t{int32_t(0x80000005)});

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_RESOURCE_LIST = 8;
constexpr DWORD REG_QWORD = 11;

// Access rights. A handle opened for reading cannot write, as on Windows.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = 0x20019;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Every call returns the registry's own error code (ERROR_SUCCESS, ERROR_FILE_NOT_FOUND for a
// missing key or value, ERROR_ACCESS_DENIED, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS,
// ERROR_KEY_DELETED for a handle whose key was deleted, ERROR_INVALID_HANDLE, ...). The security
// attributes argument is accepted and ignored.
QM_PLATFORM_API LONG RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
QM_PLATFORM_API LONG RegOpenKey(HKEY key, LPCSTR subKey, PHKEY result);
QM_PLATFORM_API LONG RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                    REGSAM desired, const void* securityAttributes, PHKEY result,
                                    DWORD* disposition);
QM_PLATFORM_API LONG RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result);
QM_PLATFORM_API LONG RegCloseKey(HKEY key);
QM_PLATFORM_API LONG RegFlushKey(HKEY key);

QM_PLATFORM_API LONG RegQueryValueEx(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                                     DWORD* dataSize);
// The default value of a sub-key as text; an unset default reads as "".
QM_PLATFORM_API LONG RegQueryValue(HKEY key, LPCSTR subKey, LPSTR data, LONG* dataSize);
QM_PLATFORM_API LONG RegSetValueEx(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                   DWORD dataSize);
// Sets the default value (REG_SZ only) of a sub-key, creating the sub-key when missing.
QM_PLATFORM_API LONG RegSetValue(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD dataSize);
QM_PLATFORM_API LONG RegDeleteValue(HKEY key, LPCSTR valueName);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED otherwise); an empty name deletes the
// key the handle refers to.
QM_PLATFORM_API LONG RegDeleteKey(HKEY key, LPCSTR subKey);
// Deletes a sub-key with everything below it; a null or empty name clears the handle's own key
// of its values and sub-keys.
QM_PLATFORM_API LONG RegDeleteTree(HKEY key, LPCSTR subKey);

QM_PLATFORM_API LONG RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved,
                                  LPSTR keyClass, DWORD* classSize, FILETIME* lastWriteTime);
QM_PLATFORM_API LONG RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
QM_PLATFORM_API LONG RegEnumValue(HKEY key, DWORD index, LPSTR valueName, DWORD* valueNameSize,
                                  DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
QM_PLATFORM_API LONG RegQueryInfoKey(HKEY key, LPSTR keyClass, DWORD* classSize, DWORD* reserved,
                                     DWORD* subKeys, DWORD* maxSubKeyLen, DWORD* maxClassLen, DWORD* values,
                                     DWORD* maxValueNameLen, DWORD* maxValueLen, DWORD* securityDescriptor,
                                     FILETIME* lastWriteTime);

namespace qm {

// Platform-side conveniences for installers and tools (the system's code uses the calls above).
// The write helpers create the key when missing.
QM_PLATFORM_API LONG RegWriteString(HKEY root, const std::string& subKey, const std::string& name,
                                    const std::string& value);
QM_PLATFORM_API LONG RegWriteDword(HKEY root, const std::string& subKey, const std::string& name,
                                   DWORD value);
QM_PLATFORM_API LONG RegReadString(HKEY root, const std::string& subKey, const std::string& name,
                                   std::string* value);
QM_PLATFORM_API LONG RegReadDword(HKEY root, const std::string& subKey, const std::string& name,
                                  DWORD* value);

// "HKEY_CURRENT_USER" and so on for a predefined root; empty for any other handle.
QM_PLATFORM_API std::string RegRootName(HKEY root);

// Whether the hive behind a predefined root could not be read whole: "<hive file>:<line>: <why>"
// (or "<hive file>: cannot be read") for a damaged hive, whose reads answer only from what could be
// read and whose writes fail; empty for a sound or missing one. A program that must not act on a
// part of its settings asks first.
QM_PLATFORM_API std::string RegistryHiveDamage(HKEY root);

// Test hook for failures the real registry can give: consulted by every call once its key is
// known, with the call's name ("RegOpenKeyEx", "RegEnumValue", ...), the key's full path in its
// hive ("HKEY_LOCAL_MACHINE\\Software\\Classes\\CLSID" for HKEY_CLASSES_ROOT\\CLSID) and the access
// it asks for; a non-zero result fails the call with that code. The hook runs inside the
// registry's lock and must not call the registry. Empty: no failures. This process only.
using RegistryFaultHook = std::function<LONG(const char* call, const std::string& keyPath, REGSAM access)>;
QM_PLATFORM_API void SetRegistryFaultHook(RegistryFaultHook hook);

// What a hive's file is now. Every write, by any process, replaces the file, so the stamp changes
// with each write and with the machine; a reader may keep what it derived from a hive while the
// stamp of its root is the same. Not `valid` while a fault hook is installed (every call must then
// reach the hook) or when the file cannot be looked at.
struct HiveStamp {
  bool valid = false;
  std::string machine;
  uint64_t device = 0, inode = 0, size = 0;
  int64_t seconds = 0, nanoseconds = 0;
  bool exists = false;

  bool operator==(const HiveStamp&) const = default;
};
QM_PLATFORM_API HiveStamp RegistryHiveStamp(HKEY root);

// A run of reads by this thread that looks at each hive's file once: inside the outermost scope,
// a hive found to be the file its model was read from (or read afresh), or found to have no file,
// is taken as current for the rest of the scope. A change any process made before the scope
// opened is seen; one made while it is open may be seen only from the next scope on, as if every
// read of the scope had been made when it opened. For sequences that only read, such as building
// an object from many values; this process's own writes are seen at once. A fault hook still sees
// every call. A hive's stamp (RegistryHiveStamp) is taken the same way.
class QM_PLATFORM_API RegistryReadScope {
 public:
  RegistryReadScope();
  ~RegistryReadScope();
  RegistryReadScope(const RegistryReadScope&) = delete;
  RegistryReadScope& operator=(const RegistryReadScope&) = delete;
};

// Host path of the registry folder of the current machine.
QM_PLATFORM_API std::string RegistryFolder();

}  // namespace qm
