// The desktop store modules as the configuration program reaches them: the desktop store module
// "Vantry.SAM" for the mail client's folders and "Halbrook.SAM" for the second calendar store's
// locations, each loaded from the program folder at the first operation that needs it, bound by
// name and kept until released. A module that fails to load stays unloaded, so the next
// operation tries again. The conduits' own store loading is the engine's.
#pragma once

#include <cstdint>

#include "foundation/control_file.h"

namespace qm::config {

constexpr const char* kOutlookModuleFile = "Vantry.SAM";
constexpr const char* kSchedModuleFile = "Halbrook.SAM";

// 1 when the desktop store module and its root are present, else 0 (after its box).
int32_t LoadOutlookStore(CPsCtrl& ctrl);
int32_t GetOLRoot();
int32_t ReleaseOLRoot();
void ReleaseOutlookStore();
// Data store 0 := the default folder of the control's kind; non-zero when found.
int32_t DoGetOutlookFolder(CPsCtrl& ctrl);
// 1 chosen, 5 reset (the store emptied and switched off), 2 module not available, else the module's answer.
int32_t OLSAMOutlookBrowse(int32_t store, CPsCtrl& ctrl);
// The folder's permission bits: 0 without a root or reference, and 0 for a folder the module
// reports as not usable.
uint32_t GetOutlookPermissions(int32_t store, CPsCtrl& ctrl);
bool IsDisplayOLErrorDlg(int32_t code);

int32_t LoadSchedulePlusStore(CPsCtrl& ctrl);
int32_t GetSPRoot(CPsCtrl& ctrl);
int32_t ReleaseSPRoot();
int32_t ReleaseSchedulePlusStore();
// Data store 0 := the second store's default location (Schedule+ controls only); non-zero when set.
int32_t GetSPDefaultLocation(CPsCtrl& ctrl);

// OLSAMOutlookBrowse for a page; the personal form passes store 0.
int32_t BrowseFolder(int32_t store, CPsCtrl& ctrl);
// The OK/Cancel question naming the conduits of `flags` (1 Address Book, 0x10 Date Book, 0x1000
// To Do List); true on OK.
bool ConfirmSchedulePlusReset(uint32_t flags);
// The default location for each Schedule+ conduit of the current user (after the question when
// `ask`); the last result, 0 when declined or none applied.
int32_t ResetSchedulePlusLocations(bool ask);

// Both modules, at the end of the run or when the user or the program changes.
void ReleaseStoreModules();

}  // namespace qm::config
