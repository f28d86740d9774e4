// The conduit's own files checked before a HotSync decides how to run: a folder replaced by a
// file, and a field-map, archive or keys file that exists but cannot be read, are named in the
// HotSync log and renamed out of the way, so that the recovery for a missing file takes over
// instead of the conduit failing on every HotSync. What the files hold is read elsewhere.
#pragma once

#include "foundation/control_file.h"

namespace qm {

// A file where the conduit's folder belongs is logged, renamed to its name + ".damaged" (an older
// such copy is replaced) and the folder made. True when there was one. Runs before anything is
// written into the folder.
bool SetAsideFolderFile(const CPsCtrl& ctrl);

// The same for each of the conduit's map, archive and keys files that exists but does not read.
// A read that fails once the link to the handheld is lost judges nothing: the check stops there.
// Returns how many were set aside.
int SetAsideDamagedFiles(const CPsCtrl& ctrl);

}  // namespace qm
