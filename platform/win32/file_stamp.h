// File time stamps as the machine sees them. The host's file system keeps the stamps, and on the
// real clock they are the machine's own. On a virtual clock the machine's "now" is not the host's:
// a stamp is then moved by how far the virtual clock's start lay from the host's time at that
// start, so that a file written during the run carries a time near the machine's clock. Child
// processes inherit the shift with the clock, so every process of a run sees the same stamp.
#pragma once

#include <cstdint>

#include "platform/win32/win_types.h"

namespace qm {

// Seconds added to a host stamp to give the machine's (0 on the real clock).
QM_PLATFORM_API int64_t FileStampShiftSeconds();
// A host stamp (seconds and nanoseconds since 1970, UTC) as the machine's FILETIME; 0 stays 0.
QM_PLATFORM_API FILETIME MachineFileTime(int64_t hostSeconds, int64_t nanoseconds);
// A machine time (seconds since 1970, UTC) as the host stamp that gives it back.
QM_PLATFORM_API int64_t HostStampSeconds(int64_t machineSeconds);

}  // namespace qm
