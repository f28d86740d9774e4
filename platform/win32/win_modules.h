// Modules of the simulated machine: loading and binding (LoadLibrary over dlopen with reference
// counts, one instance per file), per-module export tables, string tables and version blocks.
// Paths are Windows paths; the mapping onto the host is win_machine.h's business.
#pragma once

#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/win_types.h"

using FARPROC = void (*)();

// Small integers passed where a name is expected: an ordinal for GetProcAddress.
#define MAKEINTRESOURCE(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<uintptr_t>(p) >> 16) == 0)

// A bare name ("CORVENNA.DLL") is first matched against the loaded modules by file name, then
// searched in the main program's folder, the current folder, the system folder, the Windows
// folder and PATH; ".dll" is appended when the name has no extension. Failures set
// ERROR_MOD_NOT_FOUND (no such file) or ERROR_BAD_EXE_FORMAT (not a loadable module).
QM_PLATFORM_API HMODULE LoadLibrary(LPCSTR fileName);
QM_PLATFORM_API HMODULE LoadLibraryEx(LPCSTR fileName, HANDLE reserved, DWORD flags);
// Drops one reference; the module is unloaded at zero. FALSE (ERROR_INVALID_HANDLE) for a handle
// that is not a loaded module, so "free until freeing fails" terminates.
QM_PLATFORM_API BOOL FreeLibrary(HMODULE module);
// By name, or by ordinal through MAKEINTRESOURCE. ERROR_PROC_NOT_FOUND when missing.
QM_PLATFORM_API FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
// NULL = the main program. A name is matched case-insensitively against the file names of the
// loaded modules (a full path must name the same file); ".dll" is appended without extension.
QM_PLATFORM_API HMODULE GetModuleHandle(LPCSTR moduleName);
// The module's Windows path (the host path when the file lies outside the machine).
QM_PLATFORM_API DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size);

// String tables: the length copied, 0 when the id is missing (ERROR_RESOURCE_NAME_NOT_FOUND);
// the text is cut to size - 1 bytes and always terminated. NULL = the main program's table.
QM_PLATFORM_API int LoadString(HINSTANCE instance, UINT id, LPSTR buffer, int size);

// Version blocks (see qm::VersionBlock). Size 0 and ERROR_RESOURCE_TYPE_NOT_FOUND for a file
// without a block, ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND for a missing file.
QM_PLATFORM_API DWORD GetFileVersionInfoSize(LPCSTR fileName, DWORD* handle);
QM_PLATFORM_API BOOL GetFileVersionInfo(LPCSTR fileName, DWORD handle, DWORD size, LPVOID data);
// The fixed part of a version block: the version numbers as 16-bit fields in two 32-bit words
// each (most significant word = major << 16 | minor, least = build << 16 | revision).
struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
// "\\": the VS_FIXEDFILEINFO, its numbers read from the first "FileVersion" and "ProductVersion"
// texts ("9.0.0.4201", "2,5,0,172"); *length in bytes.
// "\\VarFileInfo\\Translation": pairs of 16-bit words (language, code page), *length in bytes.
// "\\StringFileInfo\\<block>\\<name>": the text, *length in characters including the NUL.
// Block and value names match case-insensitively.
QM_PLATFORM_API BOOL VerQueryValue(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);

namespace qm {

// One entry of a module's export table: a name (may be a decorated one that is not a C
// identifier), an ordinal (0 = none) and the address.
struct ExportEntry {
  const char* name;
  WORD ordinal;
  FARPROC address;
};

// One entry of a module's string table (Windows-1252 bytes).
struct StringEntry {
  UINT id;
  const char* text;
};

// Registration behind the QM_EXPORT_TABLE / QM_STRING_TABLE macros: the tables are keyed by the
// file the table itself lives in, so every module (and the main program) has its own.
QM_PLATFORM_API void RegisterExportTable(const ExportEntry* entries, size_t count);
QM_PLATFORM_API void UnregisterExportTable(const ExportEntry* entries);
QM_PLATFORM_API void RegisterStringTable(const StringEntry* entries, size_t count);
QM_PLATFORM_API void UnregisterStringTable(const StringEntry* entries);

// The module handle of the file that contains an address (its own handle, for a module's code).
QM_PLATFORM_API HMODULE ModuleFromAddress(const void* address);

// Tests: the Windows file name under which the main program counts as loaded ("C:\\...\\Brenlow.exe").
// Empty puts back the real one.
QM_PLATFORM_API void SetMainModuleFileName(const std::string& windowsPath);

// A version block: translations (language, code page) and text values per block name
// ("040904B0"). A module declares its own with QM_VERSION_BLOCK; WriteVersionBlock puts one into
// any file (the stand-ins for other vendors' programs).
struct VersionValue {
  std::string block;  // "040904B0"
  std::string name;   // "FileVersion"
  std::string value;
};
struct VersionBlock {
  std::vector<std::pair<WORD, WORD>> translations;
  std::vector<VersionValue> values;
};

// The usual block: translation 0x0409/0x04B0 and the eight values under "040904B0".
QM_PLATFORM_API VersionBlock StandardVersionBlock(
    const std::string& fileVersion, const std::string& productVersion, const std::string& companyName,
    const std::string& fileDescription, const std::string& internalName, const std::string& legalCopyright,
    const std::string& originalFilename, const std::string& productName);

// Writes (or replaces) the block carried by a host file, appended as a trailer that leaves the
// file's own contents intact. False when the file cannot be written.
QM_PLATFORM_API bool WriteVersionBlock(const std::string& hostPath, const VersionBlock& block);
// Reads the block a host file carries (trailer first, then the ELF section). False without one.
QM_PLATFORM_API bool ReadVersionBlock(const std::string& hostPath, VersionBlock* block);

}  // namespace qm

// The calling module's own handle (what Win32 hands a DLL as its instance).
#define QM_THIS_MODULE() ::qm::ModuleFromAddress(reinterpret_cast<const void*>(+[] {}))

#define QM_DETAIL_CAT2(a, b) a##b
#define QM_DETAIL_CAT(a, b) QM_DETAIL_CAT2(a, b)

// Declares the module's export table, once per module, at namespace scope:
//   QM_EXPORT_TABLE({"LOADERRMSG", 1, QM_PROC(LoadErrMsg)}, {"_LCLoadErrorMsg@12", 3, QM_PROC(LoadErrMsg)});
// Names missing from the table are still looked up among the module's C exports; ordinals only
// through the table.
#define QM_PROC(function) reinterpret_cast<FARPROC>(&(function))
#define QM_EXPORT_TABLE(...) QM_EXPORT_TABLE_(__COUNTER__, __VA_ARGS__)
#define QM_EXPORT_TABLE_(n, ...) QM_EXPORT_TABLE_N(n, __VA_ARGS__)
#define QM_EXPORT_TABLE_N(n, ...)                                                      \
  namespace {                                                                          \
  const ::qm::ExportEntry qm_export_table_##n[] = {__VA_ARGS__};                       \
  struct QmExportTableRegistrar##n {                                                   \
    QmExportTableRegistrar##n() {                                                      \
      ::qm::RegisterExportTable(qm_export_table_##n, std::size(qm_export_table_##n));  \
    }                                                                                  \
    ~QmExportTableRegistrar##n() { ::qm::UnregisterExportTable(qm_export_table_##n); } \
  } const qm_export_table_registrar_##n;                                               \
  }

// Declares a string table of the module at namespace scope (several files, or one, may declare
// tables; each expansion has names of its own):
//   QM_STRING_TABLE({601, "QMR Address Book"}, {602, "..."});
#define QM_STRING_TABLE(...) QM_STRING_TABLE_(__COUNTER__, __VA_ARGS__)
#define QM_STRING_TABLE_(n, ...) QM_STRING_TABLE_N(n, __VA_ARGS__)
#define QM_STRING_TABLE_N(n, ...)                                                      \
  namespace {                                                                          \
  const ::qm::StringEntry qm_string_table_##n[] = {__VA_ARGS__};                       \
  struct QmStringTableRegistrar##n {                                                   \
    QmStringTableRegistrar##n() {                                                      \
      ::qm::RegisterStringTable(qm_string_table_##n, std::size(qm_string_table_##n));  \
    }                                                                                  \
    ~QmStringTableRegistrar##n() { ::qm::UnregisterStringTable(qm_string_table_##n); } \
  } const qm_string_table_registrar_##n;                                               \
  }

// Declares the module's version block in the file's ".qm_version" section, once per file, at
// namespace scope. Texts are string literals (Windows-1252 bytes, no NUL); translation 0409/04B0.
#define QM_VERSION_BLOCK(fileVersion, productVersion, companyName, fileDescription, internalName, \
                         legalCopyright, originalFilename, productName)                           \
  __attribute__((section(".qm_version"), used)) static const char qm_version_block[] =            \
      "QMVB1\0"                                                                                   \
      "Translation\0"                                                                             \
      "040904B0\0"                                                                                \
      "040904B0\\FileVersion\0" fileVersion                                                       \
      "\0"                                                                                        \
      "040904B0\\ProductVersion\0" productVersion                                                 \
      "\0"                                                                                        \
      "040904B0\\CompanyName\0" companyName                                                       \
      "\0"                                                                                        \
      "040904B0\\FileDescription\0" fileDescription                                               \
      "\0"                                                                                        \
      "040904B0\\InternalName\0" internalName                                                     \
      "\0"                                                                                        \
      "040904B0\\LegalCopyright\0" legalCopyright                                                 \
      "\0"                                                                                        \
      "040904B0\\OriginalFilename\0" originalFilename                                             \
      "\0"                                                                                        \
      "040904B0\\ProductName\0" productName "\0";
