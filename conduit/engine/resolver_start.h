// Starting the e-mail address resolver after a successful session (the Address Book profile's
// after-success hook): only when no resolver window is open, the user's resolve list exists in
// the conduit folder and the user's resolve options ask for it; then 200 ms pass.
#pragma once

#include "conduit/engine/profile.h"
#include "foundation/resolve_email.h"

namespace qm {

constexpr DWORD kResolverStartPause = 200;

void StartEmailResolver(const CConduitProfile& profile, const CPsCtrl& ctrl, const char* userName);

}  // namespace qm
