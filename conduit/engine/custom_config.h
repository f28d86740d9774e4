// The custom-action configuration that ConfigureConduit and CfgConduit run: when the product is
// configured for the user and the configuration program is not running, the conduit's own dialog
// (template 111) picks the sync method; otherwise a box tells the user what to do and the
// configuration program is started when the product has not been set up. The choice is handed
// back as HotSync sync types through one conversion table.
#pragma once

#include <cstdint>
#include <string>

#include "conduit/engine/profile.h"

namespace qm {

constexpr const char* kConfigProgram = "Brenlow.exe";
constexpr const char* kConfigProgramTitle = "Quillmere\xAE ";  // with its trailing blank
constexpr const char* kConfigHelpFile = "Brenlow.HLP";
constexpr DWORD kConfigHelpContext = 621;
constexpr UINT kCustomDialogId = 111;

// The HotSync Manager's view of a choice: permanent and temporary sync type and the
// permanent (1) / temporary (2) word.
struct SyncChoice {
  int32_t permanent = 0;
  int32_t temporary = 0;
  int32_t word = 1;
};

// The control's method and once flag as HotSync sync types (method 2 -> 3, 3 -> 2, 5 -> 6, 1 and
// 4 -> 0; with the once flag a "do nothing" becomes 0 and stays permanent, anything else is
// temporary).
SyncChoice SyncChoiceFor(int32_t method, bool once);

// 0 with the choice, -1 when nothing changed (the configuration program runs or was started).
int RunCustomConfiguration(const CConduitProfile& profile, const std::string& userFolderPath,
                           SyncChoice* choice);

// The dialog step: shows dialog 111 over the method and once flag and returns IDOK with the new
// values, or IDCANCEL. Replaceable for tests and until a dialog is available.
using CustomSyncDialogFn = int (*)(const CConduitProfile& profile, uint32_t desktopKind, int32_t* method,
                                   int32_t* once);
void SetCustomSyncDialog(CustomSyncDialogFn dialog);

}  // namespace qm
