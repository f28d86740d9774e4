// The start-of-sync dumps: a conduit's settings, host facts and data files as trace lines. Every
// line is level 2 unless said; each dump holds the trace module so its lines stay together and
// carry no elapsed-time prefix. Numbers are the system's 32-bit values, printed as such.
#include "foundation/trace_dumps.h"

#include <cstdint>
#include <string>

#include "foundation/control_file.h"
#include "foundation/ps_path.h"
#include "foundation/trace.h"
#include "platform/win32/win32.h"

namespace qm {
namespace {

// Writes a conduit control's settings, host facts and file list as trace lines. DumpControls runs
// the whole sequence: it prints the settings itself, then hands over to DumpLastError,
// DumpEnvironment, DumpSystemInfo and DumpDataFiles in that order. DumpLastError, DumpSystemInfo
// and DumpDataFiles open a TraceDumpScope of their own, so they also work when called alone and
// nest inside the outer scope. The name functions turn a stored number into text and fall back to
// a fixed word for a value they don't list.
const char* DesktopKindName(uint32_t code) {
  switch (code) {
    case kStoreCustom:
      return "Multiple";
    case kStoreNone:
      return "None";
    case kStoreNotConfigured:
      return "Not Configured";
    case kStoreOutlook:
      return "Outlook";
    case kStoreSchedPlus:
      return "Schedule+";
    // kStorePsDT has no case here, so a control already switched to that store shows as Unknown
    // beside its code.
    default:
      return "Unknown";
  }
}

const char* SyncMethodName(int32_t method) {
  switch (method) {
    case kSyncSynchronize:
      return "Synchronize";
    case kSyncDesktopToHandheld:
      return "Desktop Updates Handheld";
    case kSyncHandheldToDesktop:
      return "Handheld Updates Desktop";
    case kSyncResyncOnce:
      return "Re-Synchronize once";
    case kSyncOff:
      return "Off";
    default:
      return "Invalid Value";
  }
}

const char* ConflictRuleName(int32_t rule) {
  switch (rule) {
    case kConflictAddBoth:
      return "Add records to both sides";
    case kConflictUseDesktop:
      return "Use Desktop Data";
    case kConflictUseHandheld:
      return "Use Handheld Data";
    default:
      return "Invalid Value";
  }
}

const char* LastErrorName(int32_t error) {
  switch (error) {
    case 0:
      return "No Error";
    case 101:
      return "OutlookProfileError";
    case 201:
      return "SchedPlusProfileError";
    case 251:
      return "SetupInitialSync";
    case 253:
      return "MissingArchiveFileError";
    default:
      return "Unknown Error";
  }
}

// A data store's name and reference, when it takes part; its reference can be longer than a line.
void DumpDataStore(const CPsCtrl& ctrl, int32_t index) {
  std::string name, ref;
  ctrl.GetStoreName(index, &name);
  // The cut comes before the length is printed, so a name of 150 bytes is reported as (120).
  if (name.size() > 120) name.resize(120);
  ctrl.GetStoreRef(index, &ref);
  // Set before the empty check on purpose of layout: a store that prints nothing still leaves one
  // blank line before whatever comes next.
  SetTraceBlankBefore();
  if (name.empty() && ref.empty()) return;
  TracePrintf(2, "Data Store[%d] (%d): %s", index, int32_t(name.size()), name.c_str());
  // Joined as a string because TracePrintf stops at 511 bytes; TraceLongMsg spreads a long
  // reference over several lines.
  const std::string line =
      "Data Store[" + std::to_string(index) + "] REF (" + std::to_string(ref.size()) + "): " + ref;
  TraceLongMsg(line.c_str(), 3);
}

std::string CurrentDirectory() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = GetCurrentDirectory(sizeof buffer, buffer);
  // GetCurrentDirectory returns 0 on failure and the needed size when the buffer is too small, so
  // both ends are checked; either case gives an empty string.
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

}  // namespace

void DumpControls(CPsCtrl& ctrl) {
  TraceDumpScope dump;
  TraceMsg("*** Morlith Controls ***\n", 2);
  TracePrintf(2, "HotSync Version: %d", ctrl.m_hotSyncFlavour);
  SetTraceBlankBefore();
  TracePrintf(2, "Palm Directory (%d): %s", int32_t(ctrl.m_hotSyncUserRoot.size()),
              ctrl.m_hotSyncUserRoot.c_str());
  // Read once into a local, because the call can switch the control's store code; the number and
  // the name printed below then agree.
  const uint32_t kind = ctrl.GetPimCode();
  TracePrintf(2, "Desktop KIND (0x%08x): %s", kind, DesktopKindName(kind));
  DumpDataStore(ctrl, 0);
  DumpDataStore(ctrl, 1);
  TracePrintf(2, "Synchronization Method: %d - %s", ctrl.m_syncMethod, SyncMethodName(ctrl.m_syncMethod));
  TracePrintf(2, "Conflict Resolution: %d - %s", ctrl.m_conflictRule, ConflictRuleName(ctrl.m_conflictRule));
  DumpLastError(ctrl);
  // The width of 8 in %#08x includes the 0x, so 0x41 prints as 0x000041, while 0x80000001 still
  // prints in full.
  if (ctrl.m_expertFlags != 0) TracePrintf(2, "\nExpert Flags = %#08x", uint32_t(ctrl.m_expertFlags));
  if (ctrl.m_longUnload) TraceMsg("IsLongUnload set", 2);
  // Tests for exactly 1, unlike the flags around it: a value of 2 prints nothing.
  if (ctrl.m_syncRateSlow == 1) TraceMsg("IsSyncRateSlow set", 2);
  if (ctrl.m_pdtArchive) TraceMsg("BackupToPilotDesktop set", 2);
  DumpEnvironment();
  DumpSystemInfo(ctrl);
  DumpDataFiles(ctrl);
  TraceMsg("\n*** End Controls ***\n", 2);
}

void DumpLastError(const CPsCtrl& ctrl) {
  TraceDumpScope dump;
  TracePrintf(2, "\nLastError: %d - %s\n", ctrl.m_lastError, LastErrorName(ctrl.m_lastError));
}

void DumpSystemInfo(const CPsCtrl& ctrl) {
  TraceDumpScope dump;
  TraceMsg("\nSystem Info:", 2);
  MEMORYSTATUS memory{};
  memory.dwLength = sizeof memory;
  GlobalMemoryStatus(&memory);
  // The shift happens before the cast. With 0xC0000000 bytes available the byte figure prints as
  // -1073741824, but the megabytes still read 3072.
  TracePrintf(2, "  Available Memory : %d ( %d M) Physical + %d ( %d M) PageFile",
              int32_t(memory.dwAvailPhys), int32_t(memory.dwAvailPhys >> 20), int32_t(memory.dwAvailPageFile),
              int32_t(memory.dwAvailPageFile >> 20));
  TracePrintf(2, "  Current Directory: %s", CurrentDirectory().c_str());
  const std::string working = ctrl.GetConduitFolder();
  TracePrintf(2, "  Working Directory: %s", working.c_str());
  std::string drive = working;
  const size_t slash = drive.rfind('\\');
  // Drops the last folder only, so C:\Palm\JoAnn\Quillmere\AddrBook is queried and printed as
  // C:\Palm\JoAnn\Quillmere, not as C:. A path without a backslash stays whole.
  if (slash != std::string::npos) drive.resize(slash);
  // -1 when the drive cannot be read: the disk checks let that pass, and the dump shows it.
  const double free = GetDiskSpace(drive.c_str(), false);
  const double total = GetDiskSpace(drive.c_str(), true);
  TracePrintf(2, "  Avail Disk Space : %s %.0f ( %.0f M), Drive Size : %.0f ( %.0f M)", drive.c_str(), free,
              free / 1048576, total, total / 1048576);
}

void DumpDataFiles(const CPsCtrl& ctrl) {
  TraceDumpScope dump;
  TraceMsg("\nMorlith Palm Files:", 2);
  TraceMsg(("  Morlith Directory: " + ctrl.GetUserDataFolder()).c_str(), 2);
  TraceMsg(("  Working Directory: " + ctrl.GetConduitFolder() + "\n").c_str(), 2);
  const std::string files[] = {
      ctrl.GetCurrentFilePath(),      ctrl.GetSyncFilePath(),     ctrl.GetUpdateFilePath(),
      ctrl.GetArchiveFilePath(),      ctrl.GetKeysFilePath(),     ctrl.GetMapFilePath(),
      ctrl.GetPilotArchiveFilePath(), ctrl.GetCurrRefFilePath(0), ctrl.GetArchRefFilePath(0)};
  for (const std::string& path : files) {
    // Existence is checked on the full path, but the file name alone is printed, so files from
    // different folders look alike in the list.
    const std::string line = "  " + CPsPath(path).GetFileName() + (FileExists(path) ? "" : "  MISSING");
    TraceMsg(line.c_str(), 2);
  }
}

}  // namespace qm
