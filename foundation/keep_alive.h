// The keep-alive check that the record and archive loops call before each record. Each
// deliverable supplies its own (a conduit pings the handheld, the comparer does nothing); without
// one the check succeeds at once.
#pragma once

#include <cstdint>

#include "foundation/status.h"

namespace qm {

using HandheldCommCheck = Status (*)(const char* source, int32_t line);

// Installs the deliverable's check; null puts the no-op back.
void SetHandheldCommCheck(HandheldCommCheck check);

// Runs the installed check with the caller's source name and line; its non-zero status ends the
// caller's loop.
Status CheckHandheldComm(const char* source, int32_t line);

}  // namespace qm
