// Where the handheld vendor's HotSync installation and the product live: the HotSync registry
// root by flavour, the HotSync user root folder, the HotSync Manager program and its flavour, the
// product's program folder and current user, and the store tags used in data-file names.
// The per-conduit file names and folders are members of CPsCtrl (control_file.h).
#pragma once

#include <cstdint>
#include <string>

#include "foundation/ps_path.h"
#include "platform/interfaces/store_codes.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"

namespace qm {

// Conduit ids ("Morlith" registry value and HotSync application tags).
constexpr uint32_t kConduitIdDate = FourCC("date");
constexpr uint32_t kConduitIdAddr = FourCC("addr");
constexpr uint32_t kConduitIdToDo = FourCC("todo");
constexpr uint32_t kConduitIdMemo = FourCC("memo");
// By data kind (1, 2, 4, 8); 0 for any other.
uint32_t ConduitIdForType(int32_t conduitType);

constexpr const char* kPalmComputingRoot = "Software\\Palm Computing\\Pilot Desktop";
constexpr const char* kUSRoboticsRoot = "Software\\U.S. Robotics\\Pilot Desktop";
constexpr const char* kUSRoboticsCore = "Software\\U.S. Robotics\\Pilot Desktop\\Core";
constexpr const char* kPalmComputingCore = "Software\\Palm Computing\\Pilot Desktop\\Core";

// "Pest", "Outlook", "Halbrook" or "ERRPIM".
std::string GetPimFileTag(uint32_t storeCode);

// The registry value as text; empty on any failure.
std::string RegReadString(HKEY root, const std::string& key, const std::string& value);

// The HotSync registry root of a flavour (1: the newer vendor root, else the older one), and of
// the process's flavour.
std::string HotSyncRootForFlavour(int32_t flavour);
std::string GetHotSyncRegistryRoot();
// "Path" of the flavour's "\Core" key (the process's flavour, or the one given); empty when
// missing.
std::string LoadHotSyncUserRoot();
std::string LoadHotSyncUserRoot(int32_t flavour);
bool GetHotSyncUserRootFolder(char* buffer, size_t size);
// The HotSync Manager program: "HotSyncPath" unchanged, else "Path" of the first "\Core" key that
// has one + "\HotSync.exe". False with an empty path when neither exists.
bool GetHotSyncPath(std::string* path);
// 1, 2 or 3 from the first character of the program's file version; 0 (tried again next time)
// when the program or its version cannot be read. Kept for the process once non-zero; where the
// registry names no program, 0 is kept while HKEY_CURRENT_USER's hive is unchanged.
int32_t GetHotSyncVersion();
void ResetHotSyncVersion();  // tests
// The first top-level window with one of the titles (a null-ended list); null when none shows.
HWND FindWindowByTitles(const char* const* titles);
// The message that asks the HotSync Manager to exit; wParam 1 asks it to confirm.
constexpr UINT kHotSyncExitMessage = 0xBEC5;
// The running HotSync Manager's window: by its class, else by its title; null when none runs.
HWND FindHotSyncManager();
// The HotSync Manager's exit confirmation, in any of its languages; null when none shows.
HWND FindHotSyncExitConfirm();
// Asks a running HotSync Manager to exit and answers its exit confirmation, waiting (a second
// each) for the confirmation to show and the manager to end; false when none ran.
bool ExitHotSyncManager();

// The product's program folder: "Path" of the product key, HKLM first, then HKCU.
bool GetProgramPath(std::string* path);

// HKCU product key values.
bool RegGetCurrentUser(std::string* user);
bool RegGetCurrentFolder(std::string* folder);
bool RegGetProgramPath(std::string* path);
bool RegSetCurrentUser(const std::string& user);
bool RegSetCurrentFolder(const std::string& folder);

// The seven values of a conduit's HotSync entry, through which the HotSync Manager loads it.
struct ConduitEntry {
  std::string conduit;     // "Conduit": the library's full path
  uint32_t creator = 0;    // "Creator": 0 while the database is switched off
  std::string remote;      // "Remote0": the handheld database
  std::string directory;   // "Directory"
  std::string file;        // "File0": the vendor desktop's data file
  std::string module;      // "Module": the library's file name
  uint32_t conduitId = 0;  // "Morlith": the product's marker
};
// Opens HKCU `key` with full access, else creates it, and writes "Conduit", "Creator", "Remote0",
// "Directory", "File0", "Module" and "Morlith" in that order; an empty text is not written.
// The registry's error of the first failure, 0 when all were written.
LONG WriteConduitEntry(const std::string& key, const ConduitEntry& entry);

// folder + "\" (unless it ends in one) + name.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace qm
