// Message boxes: the answer comes from the test handler, the answer script or the default
// button; every box and its answer is journaled.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/win32/dialog_internal.h"
#include "platform/win32/win32.h"

namespace {

// Guards g_handler. MessageBox copies the handler under this lock and calls the copy after
// releasing it, so a handler may open another box or replace itself without deadlocking.
std::mutex g_boxMutex;
qm::MessageBoxHandler g_handler;

// Indexed by button ID, from IDOK (1) to IDNO (7), so the order must not change. Slot 0 is a
// filler, as 0 means "no answer" in MessageBox.
const char* const kAnswerNames[] = {"", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};

std::vector<int> Buttons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
      return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
      return {IDYES, IDNO};
    case MB_RETRYCANCEL:
      return {IDRETRY, IDCANCEL};
    default:
      return {IDOK};
  }
}

// The default-button bits sit in the second byte, so the shift turns MB_DEFBUTTON2 (0x100) into
// index 1, which is IDNO for MB_YESNO. An index past the last button falls back to the first.
int DefaultButton(UINT type) {
  std::vector<int> buttons = Buttons(type);
  size_t index = (type & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index] : buttons[0];
}

int ParseAnswer(const std::string& text) {
  std::string word = text;
  while (!word.empty() && (word.back() == '\r' || word.back() == ' ')) word.pop_back();
  word.erase(0, word.find_first_not_of(' '));
  for (int id = IDOK; id <= IDNO; ++id)
    if (qm::CompareNoCaseCp1252(word, kAnswerNames[id]) == 0) return id;
  char* end = nullptr;
  // A word that is no button name may still be a plain number: "6" gives IDYES, while "6x" leaves
  // end on the "x" and gives -1. Whether the box has that button is checked by MessageBox, not
  // here.
  long number = strtol(word.c_str(), &end, 10);
  return !word.empty() && *end == '\0' ? int(number) : -1;
}

std::string ScriptPath() { return qm::SessionFolder() + "/msgbox-answers"; }

// Takes the first line of the answer script; false when there is none.
bool TakeScriptedAnswer(std::string* answer) {
  return qm::detail::TakeScriptLine(
      ScriptPath(),
      [](const std::string& line) { return line.find_first_not_of(" \r") == std::string::npos; },
      [](const std::string&) { return true; }, answer);
}

bool IsStrict() { return qm::detail::SessionSwitchOn("QM_MSGBOX_STRICT", "msgbox-strict"); }

}  // namespace

namespace qm {

void SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(g_boxMutex);
  g_handler = std::move(handler);
}

void QueueMessageBoxAnswer(const std::string& answer) {
  // Append mode keeps the answers already queued, so repeated calls build up a script in call
  // order.
  std::ofstream out(ScriptPath(), std::ios::binary | std::ios::app);
  out << answer << "\n";
}

std::string MessageBoxIconName(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      return "stop";
    case MB_ICONQUESTION:
      return "question";
    case MB_ICONEXCLAMATION:
      return "exclamation";
    case MB_ICONASTERISK:
      return "information";
    default:
      return "none";
  }
}

std::string MessageBoxButtonsName(UINT type) {
  std::string name;
  // The names are joined without a separator, so MB_YESNO gives "YesNo".
  for (int id : Buttons(type)) name += kAnswerNames[id];
  return name;
}

std::string MessageBoxAnswerName(int answer) {
  // The range check keeps other numbers from indexing past the table; they are written in decimal.
  return answer >= IDOK && answer <= IDNO ? kAnswerNames[answer] : std::to_string(answer);
}

}  // namespace qm

// Asks the handler, the script and the terminal in turn until one answers, then checks that answer
// against the box's buttons. What is left unanswered takes the default button or, in strict mode,
// ends the process.
int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  qm::MessageBoxRequest request{owner, caption ? caption : "Error", text ? text : "", type};
  std::vector<int> buttons = Buttons(type);
  auto valid = [&](int answer) {
    for (int b : buttons)
      if (b == answer) return true;
    return false;
  };
  std::vector<std::pair<std::string, std::string>> fields = {
      {"owner", std::to_string(reinterpret_cast<uintptr_t>(owner))},
      {"caption", request.caption},
      {"text", request.text},
      {"icon", qm::MessageBoxIconName(type)},
      {"buttons", qm::MessageBoxButtonsName(type)},
      {"default", qm::MessageBoxAnswerName(DefaultButton(type))},
      {"type", [&] {
         // Holds "0x", eight digits and the terminating null.
         char hex[11];
         snprintf(hex, sizeof hex, "0x%08X", type);
         return std::string(hex);
       }()}};

  // The box is a top-level window of the machine while it waits for its answer.
  HWND box = CreateWindowEx(0, "#32770", request.caption.c_str(), WS_POPUP | WS_VISIBLE | WS_CAPTION, 0, 0,
                            CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, nullptr, nullptr);
  // Destroys the box window on return or on an exception, so it still exists while the answer is
  // sought and journaled.
  struct BoxWindow {
    HWND window;
    ~BoxWindow() {
      if (window) DestroyWindow(window);
    }
  } boxWindow{box};
  int answer = 0;
  std::string by;
  qm::MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_boxMutex);
    handler = g_handler;
  }
  // A handler that returns 0 passes the box on. With any other value the script is not touched, so
  // its next line stays for a later box.
  if (handler && (answer = handler(request)) != 0) {
    by = "handler";
  } else if (std::string scripted; TakeScriptedAnswer(&scripted)) {
    answer = ParseAnswer(scripted);
    by = "script";
    // Journals the raw script text, since the answer itself is about to be replaced by the
    // default.
    if (!valid(answer)) fields.push_back({"invalid-answer", scripted});
  } else if ((answer = qm::detail::TerminalMessageBox(request.caption, request.text, buttons,
                                                      DefaultButton(type))) != 0) {
    by = "terminal";
  }
  // An answer that is not one of the buttons counts as none, whatever its source. "Yes" on an
  // MB_OK box parses to 6, is reset to 0 here and ends as IDOK, or as an exit in strict mode.
  if (!by.empty() && !valid(answer)) {
    by = "default";
    answer = 0;
  }
  if (!answer) {
    if (IsStrict()) {
      // Must be written before _Exit, which runs no destructors or exit handlers. The usual
      // "msgbox" entry is not written in this case.
      qm::AppendJournal("msgbox-unexpected", fields);
      std::_Exit(qm::kUnexpectedMessageBoxExitCode);
    }
    answer = DefaultButton(type);
    by = "default";
  }
  fields.push_back({"answer", qm::MessageBoxAnswerName(answer)});
  fields.push_back({"by", by});
  qm::AppendJournal("msgbox", fields);
  return answer;
}
