// The machine root: which folder on the host is the simulated machine, and how a Windows path
// maps onto it. Every other part of the platform asks here; nothing else reads QUILLMERE_MACHINE.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/win_types.h"

namespace qm {

// The machine root folder (absolute host path): QUILLMERE_MACHINE, else "./machine" made absolute.
QM_PLATFORM_API const std::string& MachineRoot();

// Points this process at another machine (tests). Every part of the platform that caches machine
// state registers a reset with OnMachineChanged and is reset here.
QM_PLATFORM_API void SetMachineRoot(const std::string& hostFolder);
QM_PLATFORM_API void OnMachineChanged(std::function<void()> reset);

// Maps a Windows path ("C:\\Palm\\Jo\\x.txt", "c:/palm/jo") to a host path under the machine root,
// matching each existing component case-insensitively and keeping the given case for new ones.
// Returns false (and sets the last error to 3 or 5) for a path that leaves its drive, has no
// drive, names a drive the machine lacks, or is longer than MAX_PATH.
QM_PLATFORM_API bool HostPath(const std::string& windowsPath, std::string* hostPath);

// The Windows path of a host path below the machine root; empty when it is outside.
QM_PLATFORM_API std::string WindowsPath(const std::string& hostPath);

}  // namespace qm
