// The C runtime's view of the environment, as the system's code asks it for "TZ": getenv and
// _putenv with the Windows runtime's rules, where "NAME=" removes a variable (so "TZ=" means the
// machine's zone again, not universal time). Reading the zone again is tzset's business.
#pragma once

#include "platform/win32/win_types.h"

namespace qm::crt {

// The value of a variable (names ignore case), or nullptr when it is not set: what _putenv set in
// this process, else the machine's environment (GetEnvironmentVariable). The text stays valid
// until the same thread asks for the same name again.
QM_PLATFORM_API const char* getenv(const char* name);

// "NAME=value" sets a variable for this process, "NAME=" removes it; TZ also reaches the programs
// this process starts. 0, or -1 (errno EINVAL) for a null text, one without '=' or an empty name.
QM_PLATFORM_API int _putenv(const char* assignment);

// The runtime's spelling of tzset (crt_time.h).
QM_PLATFORM_API void _tzset();

}  // namespace qm::crt
