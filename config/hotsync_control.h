// The actions around the settings themselves: finding, stopping and starting the HotSync
// Manager, the checks of the HotSync installation and of the product's modules, the control-file
// backups while the sheet runs, the removal of version 2.0's settings and of stray modules, the
// companion handheld application, and the message template's placeholders for a control.
#pragma once

#include <string>

#include "foundation/control_file.h"
#include "foundation/hotsync_registry.h"
#include "platform/win32/win32.h"

namespace qm::config {

// Finding the HotSync Manager and asking it to exit are the foundation's (hotsync_registry.h).
HWND FindHotSyncCustomDialog();
bool IsHotSyncRunning();
bool IsHotSyncCustomOpen();
// Starts the HotSync Manager hidden unless it runs or cannot be found.
void StartHotSyncManager();
// The HotSync program's file version text; false when it cannot be read.
bool GetHotSyncVersionText(std::string* version);
// 1 when the HotSync version is 2.0 or later (dotted numbers); else the installation box and 0.
int32_t CheckHotSyncVersion();
// 1 when no HotSync custom dialog is (or remains) open; 0 when the user cancels.
int32_t WaitForHotSyncCustomDialog();
// One box listing missing modules and modules of another version than "Brenlow.exe".
void CheckModuleVersions();
void SaveControlFiles();
void RestoreControlFiles(bool restore);
// Removes the old per-conduit values and the product key of version 2.0 (HKCU and HKLM).
void RemoveOldSettings();
// Deletes the product's modules from the HotSync folder when that is not the program folder.
void RemoveStrayModules();
// Queues "MorlithZorbrite.prc" for the current user's next HotSync; 1 on success, else a box and 0.
int32_t InstallZorbrite();
// The translation manager's field-map set-up for the control's conduit (its Advanced Options):
// the user's folders are made and the driver runs its field-map mode; the map file it leaves is
// the translation manager's. The driver's status.
Status EditFieldMapOptions(CPsCtrl& ctrl);
// The warning that "Handheld Overwrites" drops what the Date Book or To Do List map filters out.
void CheckFilterOverwrite(const CPsCtrl& ctrl);
// "^PIM" from the control's store code and "^TITLE" from its data kind.
void SetTemplateForControl(const CPsCtrl* ctrl);

}  // namespace qm::config
