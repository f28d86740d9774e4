// The configuration program's process-wide state in one object: the sheet flags and the
// command line's requests, the user list with the current and saved controls, the recorded end
// error and the error box's support-line switch, the store modules held, the message template
// and the registrations read at start. Also the program's error box, end error and end message,
// and its trace steps. ResetConfigContext gives tests a fresh program.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/user_list.h"
#include "foundation/error_box.h"
#include "foundation/message_template.h"

class IOLRoot;

namespace qm::config {

constexpr const char* kWindowClass = "BrenlowClass";
constexpr const char* kWindowTitle = "Quillmere\xAE ";
constexpr const char* kBuildText = "2.507 (172)";
constexpr const char* kStartupSource = "ctrldemo";
constexpr int kWizardFinish = 12325;  // the wizard's "Finish" result

// The sheet flags every page reads.
struct SheetFlags {
  int32_t ProcessMode = 0;  // 0 property sheet, 1 set-up wizard, 2 wizard for a configured user
  int32_t SilentMode = 0;
  int32_t InstallMode = 0;
  int32_t ExpertMode = 0;
  int32_t TestMode = 0;
  int32_t UpgradePageNeeded = 0;
  int32_t RecoveryApplied = 0;
  int32_t TraceMode = 0;
  int32_t UserPageNeeded = 0;
  int32_t SingleConduit = 0;
  int32_t SingleConduitKind = 0;  // sheet number 1..4 (Address Book .. Memo Pad); else the full sheet
};

struct EndError {
  int32_t code = 0;
  uint32_t storeCode = 0;
  int32_t dataKind = 0;
  std::string text;
};

// Shows the sheet (wizard when `wizard`); returns its result (1 OK, 2 Cancel, 12325 Finish).
using SheetRunner = std::function<int(bool wizard)>;

struct ConfigContext {
  SheetFlags flags;
  // Requests of the command line.
  std::string userText;  // /C
  bool removeSettings = false;
  int32_t debugRequest = 0;  // /D 1, /D1 2
  bool installZorbrite = false;
  bool crashFrame = true;
  bool startingUp = true;  // a failed user list ends the process only while this is set

  EndError endError;
  bool previousSetupKept = false;  // a cancelled run left settings that were configured before
  bool supportLine = true;

  std::unique_ptr<CPsUserList> userList;
  CPsUserCtrl* currentUser = nullptr;
  std::array<CPsCtrl*, 4> current{};  // Address Book, Date Book, To Do List, Memo Pad
  std::array<CPsCtrl*, 4> saved{};
  bool settingsReset = false;
  bool storeChangeChecked = false;
  bool publicWarningShown = false;
  // The sheet's process-wide state: kept from the wizard to the property sheet of one run.
  int32_t currentPage = 0;  // template id of the page last activated
  int32_t previousPage = 0;
  int32_t applyGatePage = 0;  // template id of the first page that applied; 0 none yet
  bool helpShown = false;
  // The set-up wizard's state, kept across its pages.
  bool wizCustomize = false;           // general wizard page: customize by conduit
  bool wizNoProgram = false;           // some conduit has no program yet
  bool wizQuestionsCustomize = false;  // sync questions: customize by conduit
  bool wizAnswered = false;            // the user has answered the sync questions
  // "Creator" and "Conduit" of each conduit's registration, as read at start.
  std::array<std::pair<int32_t, std::string>, 4> registrations{};

  // Store modules held.
  HMODULE outlookModule = nullptr;
  IOLRoot* outlookRoot = nullptr;
  int32_t outlookHandle = 0;
  HMODULE schedModule = nullptr;
  IOLRoot* schedRoot = nullptr;
  int32_t schedHandle = 0;
  int32_t schedResult = 0;

  CPsMessageTemplate messageTemplate;
  SheetRunner runSheet;
  std::string productFolder;  // the user's data folder, once known
};

ConfigContext& Ctx();
// Calls `action` with each conduit's current control the user has.
void ForEachCurrent(const std::function<void(CPsCtrl&)>& action);
void ResetConfigContext();

// The program's error box: title and texts as string ids (BoxText) or texts; the support line
// is added unless a caller switched it off for this one box.
int ShowErrorBox(int32_t code, const char* title, const char* text1, const char* text2 = nullptr,
                 const char* text3 = nullptr, const char* text4 = nullptr, UINT icon = MB_ICONSTOP,
                 UINT buttons = MB_OK);
// A string of the program's table ("" when missing).
std::string LoadText(UINT id);

void RecordEndError(int32_t code, const CPsCtrl* ctrl, const char* text);
int32_t GetEndError();
void ReportEndError();
void ShowEndMessage(int sheetResult);

// "%s {%s, %ld}" at trace level 2: the step, the source file name without its folder, the line.
void TraceStep(const char* name, const char* sourceFile, int32_t line);
// The program's keep-alive for the translation-manager driver: nothing to keep alive.
int32_t CheckCommunication(const char* step, int32_t line);

}  // namespace qm::config
