// Attaching the desktop store module ("Vantry.SAM") beside the translation manager, to reach its
// root: the store user, the folder map of the configured folders with their permissions, the
// check of the mapped folders, and the release. The second calendar store's module
// ("Halbrook.SAM") is attached the same way, only to hold its root for the session. Like the
// driver it knows no session: the caller hands it the controls and where to put the results.
#pragma once

#include <cstdint>
#include <string>

#include "conduit/engine/engine_context.h"
#include "foundation/status.h"

namespace qm {

class CPsCtrl;
class CPsUserCtrl;

constexpr const char* kDesktopStoreFile = "Vantry.SAM";
constexpr const char* kSecondStoreFile = "Halbrook.SAM";
constexpr int32_t kDiagnosticPublicOffline = 18;  // setting 16: public folders count as offline

struct AttachHooks {
  CPsCtrl* ctrl = nullptr;                // the conduit's control
  const CPsUserCtrl* userCtrl = nullptr;  // all four controls fill the sync-type array
  int32_t dataType = 0;
  const char* source = "OlAttach";      // the error logger's source name
  std::string installFolder;            // empty: the product's registered folder
  CPsFolderTable* folderMap = nullptr;  // rebuilt on load, emptied on release
  std::string* storeUserName = nullptr;
  std::string* storeUserId = nullptr;
};

// 0, 421 (module not loadable), 408 (no root entry) or the root call's status (each non-zero root
// status logged with its lines). A module still loaded from an earlier session is reused.
Status LoadOutlookSAM(const AttachHooks& hooks);
// Empties the folder map; releases the root and frees the module when the release value (forced
// to 1 by a failed session) asks for it.
Status ReleaseOutlookSAM(const AttachHooks& hooks, Status sessionStatus);
Status LoadSchedulePlusSAM(const AttachHooks& hooks);
Status ReleaseSchedulePlusSAM(const AttachHooks& hooks, Status sessionStatus);

// 0, or 103 when no mapped folder is usable (its log lines and control changes on the way).
Status CheckMappedFolders(const AttachHooks& hooks);

// The conduit's permissions of a folder from its type and the rights the store reports.
uint32_t ConduitPermissions(uint32_t folderType, uint32_t storeRights, bool publicDeletes);

}  // namespace qm
