// The configuration program's start-up and run. Every step of the run is traced with its name,
// "ctrldemo" and its line while tracing is on.
#include "config/ctrl_demo_app.h"

#include <cctype>

#include "config/config_context.h"
#include "config/config_hooks.h"
#include "config/hotsync_control.h"
#include "config/prop_sheet.h"
#include "config/settings_model.h"
#include "config/store_modules.h"
#include "foundation/crash_report.h"
#include "foundation/error_box.h"
#include "foundation/error_report.h"
#include "foundation/ps_path.h"
#include "foundation/single_instance.h"
#include "foundation/trace.h"
#include "foundation/user_list.h"

namespace qm::config {
namespace {

constexpr const char* kProductTitle = "Quillmere Brenlow";
constexpr const char* kTraceFileName = "Trace_Brenlow.txt";
constexpr const char* kAnalyzerProgram = "Probwick.exe";

#define QM_STEP(name) TraceStep(name, kStartupSource, __LINE__)

std::function<void()>& RunSetupProbe() {
  static std::function<void()> probe;
  return probe;
}

// The analyzer, hidden and not waited for, with "/I0" or "/I1" and "/S".
void StartAnalyzer(const char* phase) {
  std::string folder;
  GetInstallPath(&folder, "", true);
  if (folder.empty()) {
    TracePrintf(1, "No install folder: %s not started", kAnalyzerProgram);
    return;
  }
  StartProgram(BuildCommandLine(JoinPath(folder, kAnalyzerProgram), {phase, "/S"}, true), SW_HIDE);
}

// The sheet (a test may stand in for it).
int RunSheet(bool wizard) {
  ConfigContext& ctx = Ctx();
  return ctx.runSheet ? ctx.runSheet(wizard) : RunControlsSheet();
}

}  // namespace

void SetRunSetupProbe(std::function<void()> probe) { RunSetupProbe() = std::move(probe); }

void CCtrlDemoCommandLine::ParseParam(const char* param, BOOL isFlag, BOOL) {
  if (!isFlag || !param || !*param) return;
  ConfigContext& ctx = Ctx();
  SheetFlags& flags = ctx.flags;
  const char* argument = param + 1;
  switch (std::toupper(static_cast<unsigned char>(param[0]))) {
    case 'C':
      flags.SingleConduit = 1;
      // Exactly one digit picks the page; the user text starts after it.
      if (std::isdigit(static_cast<unsigned char>(*argument))) {
        flags.SingleConduitKind = *argument - '0';
        ++argument;
      } else {
        flags.SingleConduitKind = 0;
      }
      ctx.userText = argument;
      break;
    case 'D':
      ctx.debugRequest = *argument == '1' ? 2 : 1;
      break;
    case 'E':
      flags.ExpertMode = 1;
      break;
    case 'I':
      flags.InstallMode = 1;
      break;
    case 'R':
      ctx.removeSettings = true;
      break;
    case 'S':
      flags.SilentMode = 1;
      break;
    case 'T':
      flags.TraceMode = 1;
      break;
    case 'W':
      flags.ProcessMode = 1;
      break;
    case 'Z':
      ctx.installZorbrite = true;
      break;
    default:
      break;
  }
}

void ParseConfigCommandLine(const std::string& tail) {
  CCtrlDemoCommandLine info;
  ParseCommandLine(tail, info);
}

BOOL CCtrlDemoApp::InitInstance() {
  ConfigContext& ctx = Ctx();
  ctx.flags.ProcessMode = 0;
  CCtrlDemoCommandLine info;
  ParseCommandLine(info);

  if (ctx.debugRequest == 1) WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, "QMROpt", 1);
  if (ctx.debugRequest == 2) WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, "QMROpt", 0);
  int32_t options = 0;
  ReadRegistryInt(HKEY_CURRENT_USER, kProductKey, "QMROpt", &options);
  ctx.crashFrame = (options & 1) == 0;

  if (!ctx.crashFrame) {
    RunSetup();
    return FALSE;
  }
  volatile char frame[64] = {};
  InstallSeTranslator(reinterpret_cast<uintptr_t>(&frame[63]));
  HMODULE module = QM_THIS_MODULE();
  const char* folder = ctx.productFolder.c_str();
  try {
    RunGuarded([this] { RunSetup(); }, GetCrashStackBase());
  } catch (CSEException* e) {
    e->ShowReport(nullptr, kProductTitle);
    e->WriteCrashReport(module, kProductTitle, Ctx().productFolder.c_str(), kBuildText);
    delete e;
  } catch (COleDispatchException* e) {
    ReportOleDispatchException(e, module, kProductTitle, folder, kBuildText);
    e->Delete();
  } catch (COleException* e) {
    ReportOleException(e, module, kProductTitle, folder, kBuildText);
    e->Delete();
  } catch (CResourceException* e) {
    ReportResourceException(e, module, kProductTitle, folder, kBuildText);
    e->Delete();
  } catch (CFileException* e) {
    ReportFileException(e, module, kProductTitle, folder, kBuildText);
    e->Delete();
  } catch (CMemoryException* e) {
    ReportMemoryException(e, module, kProductTitle, folder, kBuildText);
    e->Delete();
  }
  RestoreSeTranslator();
  return FALSE;
}

int CCtrlDemoApp::ExitInstance() {
  if (m_registeredClass) UnregisterClass(kWindowClass, m_hInstance);
  return CWinApp::ExitInstance();
}

int CCtrlDemoApp::RunSetup() {
  ConfigContext& ctx = Ctx();
  SheetFlags& flags = ctx.flags;
  if (!FindRunningInstance(kWindowClass, kWindowTitle, true)) return 0;
  m_registeredClass = RegisterMainWindowClass(kWindowClass, m_hInstance);
  if (ctx.removeSettings) {
    RemoveAllConduitKeys();
    return 0;
  }
  Enable3dControls();
  if (!CheckHotSyncVersion() || !WaitForHotSyncCustomDialog()) return 0;
  if (flags.InstallMode) StartAnalyzer("/I0");

  // What a cancelled run puts back: the registrations are written from the start on.
  std::vector<SavedConduitEntry> registrationsAtStart = ReadProductConduitEntries();
  ctx.startingUp = true;
  ReloadUserSettings();
  ctx.startingUp = false;
  if (ctx.current[0]) {
    ctx.productFolder = ctx.current[0]->GetUserDataFolder();
    if (flags.TraceMode) {
      SetTraceLevelClamped(ctx.current[0]->m_traceLevel);
      OpenTraceFile(JoinPath(ctx.productFolder, kTraceFileName), kProductTitle);
    }
  }

  if (RunSetupProbe()) RunSetupProbe()();
  QM_STEP("CheckModuleVersions");
  CheckModuleVersions();
  if ((ctx.userList && ctx.userList->m_palmEdit) || (ctx.current[0] && ctx.current[0]->m_diagnostic != 0))
    flags.ExpertMode = flags.TestMode = 1;
  QM_STEP("SaveControlFiles");
  SaveControlFiles();
  flags.UpgradePageNeeded = AnyConduitFailed();
  flags.RecoveryApplied = RunRecoveryChecks();

  if (flags.ProcessMode == 1) {
    flags.UserPageNeeded = ctx.userList && ctx.userList->Count() > 1 && !IsConfigured();
    const bool fromFile = ctx.currentUser && ctx.currentUser->m_loaded;
    if (fromFile || (ctx.current[0] && ctx.current[0]->m_storeCode != kStoreNotConfigured))
      flags.ProcessMode = 2;
    if (flags.UpgradePageNeeded) flags.ProcessMode = 1;
  }

  int result = IDCANCEL;
  bool wizardSaved = false;  // "Review settings now": the wizard's answers are saved before the sheet
  if (flags.SilentMode) {
    ResetTraceSettings();
    SaveAllSettings();
    result = kWizardFinish;
  } else {
    if (flags.ProcessMode != 0) {
      result = RunSheet(true);
      PumpMessages();
      if (result != IDCANCEL) {
        if (flags.InstallMode) ResetTraceSettings();
        if (GetEndError() == 0) {
          SaveAllSettings();
          if (flags.ProcessMode == 0) {
            // What the sheet's Cancel goes back to is now the wizard's answers, as saved.
            wizardSaved = true;
            RestoreControlFiles(false);
            SaveControlFiles();
            registrationsAtStart = ReadProductConduitEntries();
            for (size_t i = 0; i < ctx.current.size(); ++i)
              if (ctx.current[i] && ctx.saved[i]) ctx.saved[i]->CopyFrom(*ctx.current[i]);
          }
        } else if (flags.ProcessMode == 0) {
          RestoreSavedControls();
          ShowEndMessage(result);
          RecordEndError(0, nullptr, nullptr);
        }
      }
    }
    if (flags.ProcessMode == 0) {
      QM_STEP("SetupPropSheet");
      QM_STEP("SetupPropSheet.DoModal");
      result = RunSheet(false);
      TracePrintf(2, "Return from SetupPropSheet.DoModal rc = %d", result);
      PumpMessages();
    }
  }

  // A sheet cancelled after the wizard saved its answers leaves the wizard's run finished.
  const int setupResult = wizardSaved && result == IDCANCEL ? kWizardFinish : result;
  if (flags.InstallMode && (setupResult == kWizardFinish || setupResult == IDOK)) {
    RemoveOldSettings();
    RemoveStrayModules();
    if (ctx.installZorbrite) InstallZorbrite();
    if (!flags.SilentMode) RestartHotSyncIfNeeded();
  }
  QM_STEP("RestoreControlFiles");
  const bool cancelled = result == IDCANCEL;
  RestoreControlFiles(cancelled);
  if (cancelled && ctx.userList) {
    // The files are back; so are the registrations as they were before the run, and the HotSync
    // preferences follow the restored settings again.
    for (int32_t u = 0; u < ctx.userList->Count(); ++u)
      for (const ConduitRow& row : ConduitRows())
        ctx.userList->GetUserCtrl(u)
            ->GetCtrl(row.dataKind)
            ->CopyFrom(*ctx.userList->GetSavedCtrl(u)->GetCtrl(row.dataKind));
    PutBackProductConduitEntries(registrationsAtStart);
    ctx.userList->WriteSyncPreferences();
  }
  if (setupResult == IDCANCEL) {
    // Nothing of the run is kept, so neither is an error met on the way (the choice that met it
    // was not kept); settings that were there before go on synchronising.
    RecordEndError(0, nullptr, nullptr);
    ctx.previousSetupKept = IsConfigured();
  }
  ReleaseStoreModules();
  ReleaseUserList();
  if (flags.InstallMode) {
    StartAnalyzer("/I1");
    if (!flags.SilentMode) ShowEndMessage(setupResult);
  }
  CloseTraceFile(0);
  return 0;
}

}  // namespace qm::config
