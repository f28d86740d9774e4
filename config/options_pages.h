// The Options page (settings that are not per conduit) and the Expert page (trace and test
// settings and the maintenance tools: removing history, map and control files, rebuilding the
// registrations, starting the support utility, the analyzer and the resolver, installing the
// companion handheld application), with the actions they run.
#pragma once

#include <cstdint>
#include <string>

#include "config/prop_sheet.h"

namespace qm::config {

constexpr const char* kSupportUtilityProgram = "Marlet.exe";
constexpr const char* kResolverProgram = "Gorsel.exe";
constexpr const char* kResolverTitle = "Quillmere\xAE -- Outlook E-Mail Resolver";

// The starts of the Expert page. A program folder without a final "\" gets one; the program and
// its arguments go as an argument vector; nothing starts when the folder is empty.
void StartSupportUtility();
void StartAnalyzer();
// Only while no resolver window is open.
void StartResolver();
// The "Unable to execute" box for codes 0 to 31 (none for others); null title and path take
// their defaults.
void ShowWinExecError(const char* title, UINT code, const char* path);

// Maintenance: each asks first (Yes/No) and then reloads the user's settings.
void RemoveControlFile();
void RebuildRegistrations();
void RemoveControlFileAndRegistrations();
// When the path is still there, waits a second on the machine's clock and looks again; still
// there: "Remove Folder Failed" or "Remove File Failed". True when the path is gone.
bool VerifyRemoved(const std::string& path);
// The "Install Zorbrite?" question and the install; true when installed.
bool ConfirmCompanionInstall();

// Dialog 216: removes one conduit's history folder and, when asked, its map file.
class CRemoveHistoryDlg : public CDialog {
 public:
  static constexpr UINT kTemplate = 216;
  enum : int { kFolderBox = 1251, kMapBox = 1252, kExplain = 1253, kQuestion = 1255 };
  CRemoveHistoryDlg(CPsCtrl& ctrl, CWnd* parent = nullptr) : CDialog(kTemplate, parent), m_ctrl(ctrl) {}
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  CPsCtrl& m_ctrl;
};

class COptionsPropPage : public CSheetPage {
 public:
  enum : int {
    kUserText = 1082,
    kHistoryCombo = 1162,
    kBackupCombo = 1169,
    kClockCombo = 1223,
    kArchiveBox = 1130,
    kProgressBox = 1239,
    kOffAddress = 1214,
    kOffDate = 1215,
    kOffTask = 1217,
    kOffMemo = 1216,
    kDefaults = 1222,
    kResolverButton = 1270,
  };
  COptionsPropPage() : CSheetPage(kOptionsPage) {}
  BOOL OnSetActive() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

 private:
  void SetSwitchedOff(size_t conduit, bool off);
};

class CExpertPropPage : public CSheetPage {
 public:
  enum : int {
    kTraceCombo = 1168,
    kTrapCombo = 1213,
    kPalmEditBox = 1212,
    kDiskSpaceBox = 1245,
    kClockBox = 1247,
    kBuildText = 1220,
    kDefaults = 1203,
    kTest = 1232,
    kRemoveAddress = 1215,
    kRemoveDate = 1216,
    kRemoveTask = 1218,
    kRemoveMemo = 1217,
    kTimeAdjust = 1224,
    kRemoveControl = 1243,
    kRebuildKeys = 1244,
    kRemoveBoth = 1246,
    kSupportUtility = 1210,
    kAnalyzer = 1211,
    kResolver = 1221,
    kZorbrite = 1271,
  };
  CExpertPropPage() : CSheetPage(kExpertPage) {}
  BOOL OnSetActive() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void RefreshExpert();

 private:
  bool Handle(int id, int code);
  bool m_zorbriteInstalled = false;
};

}  // namespace qm::config
