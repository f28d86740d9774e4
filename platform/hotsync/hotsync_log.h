// The HotSync log library ("qm_hslog"): conduits add entries with an activity code; the host
// names the user's log file ("HotSync.Log" in the user folder) before each HotSync. Entries are
// also kept in memory with their activity so that tests can read them.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win_types.h"

// Appends `text` as one line of the current HotSync log (a CR LF is added unless the text ends
// with a line break). Returns 0; with no log file named the entry is only kept in memory.
extern "C" QM_PLATFORM_API LONG LogAddEntry(const char* text, LONG activity, BYTE flag);

namespace qm::hotsync {

struct HotSyncLogEntry {
  LONG activity;
  std::string text;
};

// The log file (a Windows path) later entries go to; empty: memory only.
QM_PLATFORM_API void SetHotSyncLogFile(const std::string& windowsPath);
// Whether an entry could not be written to the log file since it was named (a folder stands where
// the file belongs, the disk is full ...): the entries are then only in memory.
QM_PLATFORM_API bool HotSyncLogFileFailed();
QM_PLATFORM_API std::vector<HotSyncLogEntry> HotSyncLogEntries();
QM_PLATFORM_API void ClearHotSyncLogEntries();

}  // namespace qm::hotsync
