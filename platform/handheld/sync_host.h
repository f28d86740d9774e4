// The host's side of the sync library: which handheld the link talks to and the end of a
// conduit's turn. HotSync.exe connects before it loads a conduit; a conduit that calls the
// library without a host (tests, tools) is connected to the machine's connected handheld on its
// first call.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win_types.h"

namespace qm::handheld {

// Opens the link to the handheld in `folder` (a host path; empty: the connected handheld):
// reads device.ini with its fault plan and resets the call counters. 0 or kSyncErrNoHandheld.
QM_PLATFORM_API LONG SyncHostConnect(const std::string& folder = "");
// Closes every database still open: saved when `save` is true and the link has not dropped,
// discarded otherwise. Forgets registrations and the fault plan.
QM_PLATFORM_API void SyncHostDisconnect(bool save);
// The end of one conduit's turn: closes the databases it left open (saved unless the link has
// dropped) and forgets its registrations; the link, its call count and fault plan go on.
QM_PLATFORM_API void SyncHostEndConduit();
// The connected folder ("" when none) and whether an injected disconnect has dropped the link.
QM_PLATFORM_API std::string SyncHostFolder();
QM_PLATFORM_API bool SyncHostLinkDropped();
// Calls made since the link was opened (every entry point counts).
QM_PLATFORM_API int64_t SyncHostCallCount();

}  // namespace qm::handheld
