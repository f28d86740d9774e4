// Session control of one HotSync: opening the user's control objects, the sync-method decision,
// the two translation passes through the driver, the field map, the compare step through the
// comparer library, the session file lookup, and what is written back to the control at the end.
#pragma once

#include <cstdint>
#include <string>

#include "conduit/engine/profile.h"
#include "foundation/status.h"

namespace qm {

constexpr const char* kComparerFile = "Tollick.dll";
constexpr int32_t kCompareLogLine = 765;
constexpr Status kPilotGeneralError = 299;
constexpr Status kUnknownFileType = 404;

// Session file types of GetSessionFileName.
enum SessionFile : int32_t {
  kFileCurrent = 1,
  kFileUpdate = 2,
  kFileArchive = 3,
  kFileKeys = 4,
  kFileMap = 5,
  kFileSync = 6,
  kFileConduitFolder = 8,
  kFileHandheldArchive = 9,
};

// 0, or 633 when the control file cannot be loaded, holds no control for the type, or the
// desktop kind is 'NotC'. Writes the current HotSync user and folder to the registry first.
Status OpenSession(const CConduitProfile& profile, HINSTANCE instance, const std::string& localPath,
                   const std::string& userName);
// 0, 251 (setup initial sync), 252 (public folder conflict) or 253 (missing archive file).
Status DecideSyncMethod();
void RestoreSyncMethod(bool force);
void MarkSessionIncomplete(int32_t status);
// Before data moves: the control file says the session is incomplete (one-time long unload and
// slow sync) until a success clears it, so a HotSync that dies or loses the link anywhere is
// followed by one that compares everything.
void MarkSessionUnderway();
void ReleaseUserControl();

Status UnloadToPilot();
Status UpdatePilotToDesktop();
// The driver's hooks over the session (the control, the status block, the keep-alive check).
struct DriverHooks MakeDriverHooks();

Status LoadFieldMap();  // 602 when out of memory
int32_t SaveAndReleaseFieldMap(int32_t passThrough);
void RemoveTemporaryFiles();
// 408 when the comparer library or its entry point is missing.
Status CompareUnloadedFiles();

// The path of a session file into the caller's buffer (bounded); 404 and "ERROR" for an
// unknown type.
Status GetSessionFileName(int32_t type, char* buffer, size_t size);

// The folder part of a Windows path (before its last backslash); empty for a bare name.
std::string FolderOf(const std::string& path);

}  // namespace qm
