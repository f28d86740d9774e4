// The translation-manager driver: loads "CORVENNA.DLL" from the install folder once per process,
// fills the translation block with the two sides of a pass, binds every entry point by name at
// each call and runs the manager's steps in their fixed order. It knows no session: the caller
// hands it the control, the status block, the keep-alive check and the progress setter, so the
// conduits and the configuration program share it.
#pragma once

#include <cstdint>
#include <string>

#include "conduit/engine/engine_context.h"
#include "foundation/status.h"

namespace qm {

class CPsCtrl;
class CPsMapFile;

constexpr const char* kTranslationManagerFile = "CORVENNA.DLL";
constexpr const char* kDriverPrefix = "CtlTMgr:    ";

struct DriverHooks {
  CPsCtrl* ctrl = nullptr;                    // data store references and the long-unload flag
  const TranslationStatus* status = nullptr;  // phase, field-map mode, skip-reconcile
  const CPsFolderTable* folderMap = nullptr;  // offline folders are left out of the folder list
  const CPsMapFile* fieldMap = nullptr;       // loaded field map: the date range (none: 1970-2031)
  int32_t (*check)(const char* source, int32_t line) = nullptr;  // keep-alive; non-zero aborts
  void (*setProgressStep)(UINT stringId) = nullptr;
  const char* source = "CtlTMgr";  // the error logger's source name
  std::string installFolder;       // empty: the product's registered folder
  int32_t* modeUsed = nullptr;     // phase 1: the reconcile mode actually used
};

// One pass. The first failing step's status, 0 when the records moved.
Status RunTranslation(const DriverHooks& hooks, uint32_t sourceKind, uint32_t targetKind, int32_t dataType,
                      const std::string& from, const std::string& to, const std::string& mapFile);

// The status callback given to RECONCILETM: 0 goes on, -1 stops the manager.
int32_t StatusCB(int32_t, int32_t);

// The folder list of the last fill (tests).
const FolderListDef& DriverFolderList();

}  // namespace qm
