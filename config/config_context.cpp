// The configuration program's context, error box, end error and end message.
#include "config/config_context.h"

#include "foundation/error_report.h"
#include "foundation/trace.h"

namespace qm::config {

void LinkConfigStrings();

namespace {

// The context is built at first use, so it does not depend on the order of static initialisation.
// The holder is returned by reference so that a reset can replace the object in it.
std::unique_ptr<ConfigContext>& Holder() {
  static std::unique_ptr<ConfigContext> context = std::make_unique<ConfigContext>();
  return context;
}

}  // namespace

ConfigContext& Ctx() {
  LinkConfigStrings();
  return *Holder();
}

void ForEachCurrent(const std::function<void(CPsCtrl&)>& action) {
  for (CPsCtrl* ctrl : Ctx().current)
    if (ctrl) action(*ctrl);
}

// Destroys the old context, so references obtained from Ctx() before this call must not be used
// after it.
void ResetConfigContext() { Holder() = std::make_unique<ConfigContext>(); }

std::string LoadText(UINT id) { return BoxTextOf(BoxText(id), nullptr); }

int ShowErrorBox(int32_t code, const char* title, const char* text1, const char* text2, const char* text3,
                 const char* text4, UINT icon, UINT buttons) {
  ConfigContext& ctx = Ctx();
  ErrorBoxStyle style;
  style.defaultTitleId = 2001;
  style.supportLineId = 2140;
  style.messageTemplate = &ctx.messageTemplate;
  const int answer =
      qm::ShowErrorBox(style, ctx.supportLine, code, title, text1, text2, text3, text4, icon, buttons);
  // The switch works for one box only: a caller sets it to false just before the call, and it is
  // back on here.
  ctx.supportLine = true;
  return answer;
}

// A non-zero code is kept only if none is recorded yet: 5 followed by 7 leaves 5. Code 0 clears
// the record, ignores the text and notes the control's program and kind, so a later error without
// a control still carries them.
void RecordEndError(int32_t code, const CPsCtrl* ctrl, const char* text) {
  EndError& error = Ctx().endError;
  if (code != 0) {
    if (error.code != 0) return;  // the first error wins
    error.code = code;
    if (ctrl) {
      error.storeCode = ctrl->m_storeCode;
      error.dataKind = ctrl->m_conduitType;
    }
    if (text)
      error.text = text;
    else
      error.text.clear();
    return;
  }
  error = EndError();
  if (ctrl) {
    error.storeCode = ctrl->m_storeCode;
    error.dataKind = ctrl->m_conduitType;
  }
}

int32_t GetEndError() { return Ctx().endError.code; }

void ReportEndError() {
  const EndError& error = Ctx().endError;
  if (error.code == 0) return;
  ReportToErrorViewer(error.code, error.storeCode, error.dataKind, error.text.c_str(), nullptr, 0);
}

void ShowEndMessage(int sheetResult) {
  ConfigContext& ctx = Ctx();
  if (!ctx.flags.InstallMode) return;
  struct Row {
    UINT title;
    UINT icon;
  };
  // A recorded error takes precedence over Cancel. The message id is the title id plus 1, so 2300
  // goes with 2301; only a cancelled run with an earlier set-up departs from this, using 2308
  // instead of 2307.
  Row row{2300, MB_ICONINFORMATION};
  UINT text = 0;
  if (ctx.endError.code != 0)
    row = ctx.flags.ProcessMode != 0 ? Row{2302, MB_ICONSTOP} : Row{2304, MB_ICONEXCLAMATION};
  else if (sheetResult == IDCANCEL)
    row = Row{2306, MB_ICONSTOP};
  // A user who was set up before keeps synchronising with those settings: no "Do not run HotSync".
  if (row.title == 2306 && ctx.previousSetupKept) text = 2308;
  // The box is called with code 0, so the error code is handed to the message template here,
  // before the text is built.
  ctx.messageTemplate.SetErrorCode(ctx.endError.code);
  ctx.supportLine = false;
  ShowErrorBox(0, BoxText(row.title), BoxText(text ? text : row.title + 1), nullptr, nullptr, nullptr,
               row.icon);
  // The error viewer gets its report only after the user has closed the box, and not at all when
  // no error is recorded.
  ReportEndError();
}

void TraceStep(const char* name, const char* sourceFile, int32_t line) {
  std::string file = sourceFile ? sourceFile : "";
  // Cuts at the last slash of either kind, so "config/a.cpp" becomes "a.cpp"; a name without a
  // folder stays whole.
  const size_t cut = file.find_last_of("\\/");
  if (cut != std::string::npos) file = file.substr(cut + 1);
  TracePrintf(2, "%s {%s, %ld}", name, file.c_str(), long(line));
}

int32_t CheckCommunication(const char*, int32_t) { return 0; }

}  // namespace qm::config
