// One HotSync as the HotSync Manager runs it: the connected handheld and its user, the sync type
// of every registered conduit, loading each conduit by its registered path, the sync properties,
// OpenConduit, unloading, the HotSync log and the handheld's "last PC" marker. HotSync.exe calls
// RunHotSync; the windows and the message loop are hotsync_main.cpp's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win_types.h"

namespace qm::hotsync {

struct ConduitRegistration {
  int slot = 0;           // n of "Application<n>"
  std::string key;        // the registration key below HKEY_CURRENT_USER
  std::string conduit;    // "Conduit": the library's path
  DWORD creator = 0;      // 0: switched off
  std::string remote;     // "Remote0"
  std::string directory;  // "Directory"
  std::string file;       // "File0"
  std::string module;     // "Module"
};
// Every registration under the HotSync root, Application0 to Application99 (gaps skipped). A
// registry error other than a missing key is returned, with the registrations read before it.
LONG ReadRegistrations(std::vector<ConduitRegistration>* list);

// This desktop's id (HotSync root\Core "PCID"), made on first use; the registry's error when it
// can be neither read nor made.
LONG ThisPcId(DWORD* id);

// The sync type for a conduit: fast or slow by the handheld's history, then the user's
// preference (0 keeps it, 1 desktop overwrites, 2 handheld overwrites, 3 do nothing).
int32_t ChooseSyncType(bool fast, int32_t preference);

struct ConduitOutcome {
  std::string name;
  int32_t syncType = 0;
  LONG result = 0;
  std::string error;  // load or binding failure; empty when OpenConduit ran
  // The short text of a failing result from the message library beside the conduit; empty when
  // it has none.
  std::string text;
};

// A file of the user's install folder, installed on the handheld after the conduits.
struct InstallOutcome {
  std::string file;
  std::string database;  // the handheld database it became
  std::string error;     // empty when installed (and taken out of the queue)
};

struct HotSyncReport {
  bool ok = false;
  std::string user;
  int32_t firstSync = 0;
  std::vector<ConduitOutcome> conduits;
  std::vector<InstallOutcome> installs;
  std::string error;  // a failure before any conduit ran
  // The user's HotSync log could not be written (its path); the HotSync then did not complete.
  std::string unwrittenLog;
};

// Runs one HotSync. `parent` is passed to the conduits as their first argument. `userName`
// chooses the user for a handheld that has none (a new or reset handheld) when the list holds
// more than one.
// A HotSync that ran its conduits is journaled ("hotsync": user, ok, sync-calls). After the
// conduits, the files queued in the user's folder "Install" are installed on the handheld.
HotSyncReport RunHotSync(HWND parent, const std::string& userName);
// The manager's "HotSync Progress" window, open while a HotSync runs (the conduits place their
// own progress windows above it); the caller destroys it.
HWND OpenProgressWindow();
// The summary HotSync.exe prints: a line per conduit, a failing one with its result and the
// result's short text ("failed (253: Missing Archive File)").
std::string SummaryText(const HotSyncReport& report);

}  // namespace qm::hotsync
