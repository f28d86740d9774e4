// The settings model every page edits: the handheld user list with the current user's four
// controls and the saved ones, the registrations read at start, the store-change rule, the
// preparation and the save of the settings, the recovery checks run at start and the shared
// text helpers. The pages themselves are the sheet's.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/control_file.h"
#include "platform/classlib/dialogs.h"

namespace qm::config {

// Loads the user list and chooses the user; a user list without a valid user shows the box and
// ends the process during start-up (later: false, the previous list kept).
bool LoadUserList();
void SelectUser(int32_t index);
void FillMissingPrograms();
// LoadUserList, the /C user, the registrations read and written, the user's folders.
bool ReloadUserSettings();
void RestoreSavedControls();
void ReleaseUserList();

void ReadConduitRegistrations();
bool ConduitRegistrationsChanged();
// Restarts the HotSync Manager when the registrations changed; with `askToStart`, outside an
// install run, offers to start it when it does not run.
void RestartHotSyncIfNeeded(bool askToStart = true);

bool IsMailOrCalendarStore(uint32_t code);
bool IsHandheldSideStore(uint32_t code);
bool UsesPublicFolder(const CPsCtrl& ctrl);
int32_t ConduitFailure(const CPsCtrl& ctrl);
bool AnyConduitFailed();
bool IsConfigured();
int32_t CountPublicFolderConduits();
bool IsConduitSynchronized(const CPsCtrl& ctrl);
int32_t CountDisabledConduits();
bool HasSyncHistory(const CPsCtrl& ctrl);
// The public conflict rule the folder's permissions allow, stored back (public-folder conduits only).
int32_t NormalizePublicConflict(CPsCtrl& ctrl, uint32_t permissions);
// The "Configuration Warning" box when the mail store and the second calendar store would be mixed.
int32_t WarnStoreMix(uint32_t code, CPsCtrl& ctrl);
// The "Public Folder Switching Error" box for a change of the public folder under "Handheld Overwrites".
// True when the box was shown: the switch is refused, and the caller puts the saved public folder back.
bool CheckPublicFolderSwitch(const CPsCtrl& ctrl, const CPsCtrl& saved);
// After a HotSync upgrade from version 1: the suggestion to install again, and the keys found anew.
void CheckHotSyncUpgrade();

// The one store-change rule. `fromConduitPage`: data store 1 counts too unless the method is 2,
// and the notice's Change button clears *methodSetMark instead of the proceed flag.
bool CheckStoreChange(CPsCtrl& ctrl, const CPsCtrl& saved, bool setMethod, bool showNotice,
                      bool* proceed = nullptr, bool fromConduitPage = false,
                      int32_t* methodSetMark = nullptr);
bool CheckStoreChanges();
void PrepareControlsForSave();
void SaveAllSettings();
void SaveAndReloadUserControls();
void CreateUserFolders(bool allConduits);
void MoveOldDataFolder();

// The control's conduit title from its program and kind, e.g. "Outlook Contacts".
void SetConduitTitle(CPsCtrl& ctrl);

// Gives the control a desktop program and, for a mail or calendar store, its default folder;
// 1 done, 0 when no folder could be had.
int32_t ApplyProgram(CPsCtrl& ctrl, const CPsCtrl* saved, uint32_t code);

bool RunRecoveryChecks();
bool CheckProfileChange();
bool CheckScheduleLocationChange();
bool CheckMissingFiles();
void ResetTraceSettings();

// The public folder path as the pages show it (mail store only; "\" in front, shortened to 36
// characters with "\Pub..." when asked).
void FormatFolderPath(std::string* path, const CPsCtrl& ctrl, bool shorten);
// The file-open dialog for a second-calendar-store file: on OK for a "Sch+" conduit the chosen
// path becomes data store 0 (no reference). 1 when a file was chosen.
int32_t BrowseScheduleFile(CPsCtrl& ctrl);
bool EndsWithSlash(const std::string& text);
void SetTrailingBackslash(std::string* text, bool on);
int32_t CountBackslashes(const std::string& text);
void LoadStringRange(std::string* text, UINT firstId, UINT lastId);

// The "Change of Desktop Data Requires Resynchronization" notice (dialog 186): OK goes on, Change
// ends it with kChangeButton (the caller stays on the sheet), Help opens topic 13.
class CResyncNoticeDlg : public CDialog {
 public:
  static constexpr UINT kTemplate = 186;
  static constexpr int kChangeButton = 1186;
  static constexpr UINT kHelpTopic = 13;
  explicit CResyncNoticeDlg(CWnd* parent = nullptr) : CDialog(kTemplate, parent) {}
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
};

}  // namespace qm::config
