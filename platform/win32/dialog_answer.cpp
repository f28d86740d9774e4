// Answering a dialog that waits for the user: the handler, the script "session/dialog-script",
// the terminal, then Cancel (or the strict exit). WinHelp and the file-open dialog are answered
// and recorded here too, and the dialogs that never wait are followed on a program's terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/win32/dialog_model.h"

using namespace qm::gui;

namespace {

std::mutex g_answerMutex;
qm::ui::DialogHandler g_dialogHandler;
qm::ui::FileDialogHandler g_fileDialogHandler;

bool DialogEnded(HWND dialog) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(FromHwnd(dialog));
  return !d || d->ended;
}

void MarkEndedBy(HWND dialog, const char* by) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(FromHwnd(dialog));
  if (d && d->ended && d->endedBy == "code") d->endedBy = by;
}

// Handles what the driver's actions left in the thread's queue (a posted button press), so that
// a dialog they end counts as ended before anyone decides it still waits.
void PumpPending(HWND dialog) {
  MSG m;
  for (int i = 0; i < 1000 && !DialogEnded(dialog) && PeekMessage(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    if (m.message == WM_QUIT) {
      PostQuitMessage(int(m.wParam));  // for the modal loop, which ends the dialog
      break;
    }
    DispatchMessage(&m);
  }
}

bool IsStrict() { return qm::detail::SessionSwitchOn("QM_DIALOG_STRICT", "dialog-strict"); }

// ---- the script ----

std::string ScriptPath() { return qm::SessionFolder() + "/dialog-script"; }

// Splits a line into words; "..." is one word (a doubled quote inside stands for one).
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    std::string word;
    if (line[i] == '"') {
      ++i;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            word.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        word.push_back(line[i++]);
      }
      if (!closed) return false;
      words->push_back("\"" + word);  // marks a quoted word
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
        word.push_back(line[i++]);
      words->push_back(word);
    }
  }
  return true;
}

bool IsQuoted(const std::string& word) { return !word.empty() && word[0] == '"'; }
std::string Unquote(const std::string& word) { return IsQuoted(word) ? word.substr(1) : word; }

// Takes the first line of the script when `wanted` accepts its words (blank lines and # comments
// are dropped on the way); a line whose quotes do not close comes back marked with \x01.
bool TakeScriptLine(const std::function<bool(const std::vector<std::string>&, const std::string&)>& wanted,
                    std::string* taken) {
  bool parsed = true;
  bool found = qm::detail::TakeScriptLine(
      ScriptPath(),
      [](const std::string& line) {
        size_t first = line.find_first_not_of(" \t\r");
        return first == std::string::npos || line[first] == '#';
      },
      [&](const std::string& line) {
        std::vector<std::string> words;
        parsed = SplitWords(line, &words);
        return !parsed || wanted(words, line);
      },
      taken);
  if (found && !parsed) *taken = "\x01" + *taken;
  return found;
}

void ScriptError(const std::string& line, const std::string& why) {
  qm::AppendJournal("dialog-script-error", {{"line", line}, {"why", why}});
}

bool SelectorMatches(HWND dialog, const std::string& selector) {
  if (selector == "*") return true;
  if (IsQuoted(selector)) {
    char text[1024] = {};
    GetWindowText(dialog, text, sizeof text);
    return Unquote(selector) == text;
  }
  char* end = nullptr;
  unsigned long id = strtoul(selector.c_str(), &end, 10);
  if (selector.empty() || *end) return false;
  qm::ui::Driver driver(dialog);
  return id == driver.TemplateId() || (driver.ActivePageId() && id == driver.ActivePageId());
}

bool ParseNumber(const std::string& word, long long* value) {
  if (word.empty() || IsQuoted(word)) return false;
  char* end = nullptr;
  *value = strtoll(word.c_str(), &end, 0);
  return *end == '\0';
}

// Runs one script line on a dialog; false (journaled) when it cannot.
void RunScriptLine(HWND dialog, const std::vector<std::string>& w, const std::string& line) {
  qm::ui::Driver d(dialog);
  const std::string action = w.size() > 1 ? w[1] : "";
  long long id = 0, number = 0;
  auto need = [&](size_t count) {
    if (w.size() != count) {
      ScriptError(line, "wrong number of words");
      return false;
    }
    return true;
  };
  auto control = [&]() {
    if (!ParseNumber(w[2], &id)) {
      ScriptError(line, "not a control id");
      return false;
    }
    if (!d.Exists(int(id))) {
      ScriptError(line, "no such control");
      return false;
    }
    return true;
  };
  bool ok = true;
  if (action == "click") {
    if (!need(3) || !control()) return;
    ok = d.Click(int(id));
  } else if (action == "type" || action == "select" || action == "expand" || action == "dblclick") {
    if (!need(4) || !control()) return;
    std::string text = Unquote(w[3]);
    ok = action == "type"     ? d.Type(int(id), text)
         : action == "select" ? d.Select(int(id), text)
         : action == "expand" ? d.Expand(int(id), text)
                              : d.DoubleClick(int(id), text);
  } else if (action == "select-data" || action == "check") {
    if (!need(4) || !control()) return;
    if (!ParseNumber(w[3], &number)) return ScriptError(line, "not a number");
    ok = action == "check" ? d.SetCheck(int(id), int(number)) : d.SelectData(int(id), LPARAM(number));
  } else if (action == "key") {
    if (!need(3)) return;
    ok = d.Key(Unquote(w[2]));
  } else if (action == "page") {
    if (!need(3)) return;
    if (ParseNumber(w[2], &number)) {
      ok = d.Page(int(number));
    } else {
      ScriptError(line, "not a page index");
      return;
    }
  } else if (action == "close") {
    if (!need(2)) return;
    ok = d.Close();
  } else if (action == "syscommand") {
    if (!need(3) || !ParseNumber(w[2], &number)) return ScriptError(line, "not a command id");
    ok = d.SysCommand(UINT(number));
  } else {
    return ScriptError(line, "unknown action");
  }
  if (!ok) ScriptError(line, "action refused");
}

// Runs the script's lines that name this dialog; true when there was at least one.
bool AnswerFromScript(HWND dialog) {
  bool any = false;
  while (!DialogEnded(dialog)) {
    std::string line;
    bool bad = false;
    bool taken = TakeScriptLine(
        [&](const std::vector<std::string>& words, const std::string&) {
          if (words.empty()) return false;
          if (words.size() < 2) {
            bad = true;
            return true;  // consumed as an error
          }
          return SelectorMatches(dialog, words[0]);
        },
        &line);
    if (!taken) break;
    if (!line.empty() && line[0] == '\x01') {
      ScriptError(line.substr(1), "unbalanced quotes");
      continue;
    }
    if (bad) {
      ScriptError(line, "no action");
      continue;
    }
    std::vector<std::string> words;
    SplitWords(line, &words);
    any = true;
    RunScriptLine(dialog, words, line);
    PumpPending(dialog);
  }
  return any;
}

// ---- the terminal ----

struct TerminalState {
  std::mutex mutex;
  int in = -1;
  int out = -1;
  bool checkedEnvironment = false;
  std::string drawn;
};

TerminalState& Term() {
  static auto* state = new TerminalState;
  return *state;
}

void CheckTerminalEnvironment() {
  std::lock_guard<std::mutex> lock(Term().mutex);
  if (Term().checkedEnvironment) return;
  Term().checkedEnvironment = true;
  const char* device = getenv("QM_TERMINAL");
  if (!device || !*device || Term().in >= 0) return;
  int fd = open(device, O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  Term().in = Term().out = fd;
  // Keys one by one, unechoed, until the program ends.
  static termios saved{};
  static int savedFd = -1;
  if (tcgetattr(fd, &saved) == 0) {
    savedFd = fd;
    termios raw = saved;
    cfmakeraw(&raw);
    tcsetattr(fd, TCSANOW, &raw);
    atexit([] { tcsetattr(savedFd, TCSANOW, &saved); });
  }
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

}  // namespace

namespace qm::gui {

bool TerminalAttached() {
  CheckTerminalEnvironment();
  std::lock_guard<std::mutex> lock(Term().mutex);
  return Term().in >= 0;
}

void AnswerWaitingDialog(HWND dialog) {
  qm::ui::DialogHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_answerMutex);
    handler = g_dialogHandler;
  }
  if (handler) {
    const char* saved = SetActingDriver("handler");
    qm::ui::Driver driver(dialog);
    bool mine = handler(driver);
    PumpPending(dialog);
    SetActingDriver(saved);
    if (DialogEnded(dialog)) return MarkEndedBy(dialog, "handler");
    if (mine) {
      saved = SetActingDriver("default");
      qm::ui::Driver(dialog).Key("Escape");
      SetActingDriver(saved);
      if (!DialogEnded(dialog)) EndDialog(dialog, IDCANCEL);
      return MarkEndedBy(dialog, "default");
    }
  }
  {
    const char* saved = SetActingDriver("script");
    AnswerFromScript(dialog);
    SetActingDriver(saved);
    if (DialogEnded(dialog)) return MarkEndedBy(dialog, "script");
  }
  if (TerminalAttached()) {
    std::lock_guard<std::mutex> lock(M().mutex);
    if (Dialog* d = M().FindDialog(FromHwnd(dialog))) d->terminal = true;
    Term().drawn.clear();
    return;
  }
  if (IsStrict()) {
    std::vector<std::pair<std::string, std::string>> fields = {
        {"id", std::to_string(qm::DialogTemplateId(dialog))}, {"caption", qm::ui::Driver(dialog).Caption()}};
    for (auto& f : ControlStateFields(FromHwnd(dialog))) fields.push_back(f);
    qm::AppendJournal("dialog-unexpected", fields);
    std::_Exit(qm::kUnexpectedDialogExitCode);
  }
  const char* saved = SetActingDriver("default");
  qm::ui::Driver(dialog).Key("Escape");
  SetActingDriver(saved);
  if (!DialogEnded(dialog)) EndDialog(dialog, IDCANCEL);
  MarkEndedBy(dialog, "default");
}

}  // namespace qm::gui

namespace qm::ui {

void SetDialogHandler(DialogHandler handler) {
  std::lock_guard<std::mutex> lock(g_answerMutex);
  g_dialogHandler = std::move(handler);
}

void SetFileDialogHandler(FileDialogHandler handler) {
  std::lock_guard<std::mutex> lock(g_answerMutex);
  g_fileDialogHandler = std::move(handler);
}

void QueueDialogScript(const std::string& line) {
  std::ofstream out(ScriptPath(), std::ios::binary | std::ios::app);
  out << line << "\n";
}

}  // namespace qm::ui

// ---- help and the file-open dialog ---------------------------------------------------------------

BOOL WinHelp(HWND window, LPCSTR helpFile, UINT command, ULONG_PTR data) {
  std::string name = command == HELP_CONTEXT    ? "context"
                     : command == HELP_CONTENTS ? "contents"
                     : command == HELP_QUIT     ? "quit"
                     : command == HELP_FINDER   ? "finder"
                                                : std::to_string(command);
  qm::AppendJournal("help", {{"owner", std::to_string(reinterpret_cast<uintptr_t>(window))},
                             {"file", helpFile ? helpFile : ""},
                             {"command", name},
                             {"data", std::to_string(data)}});
  return TRUE;
}

BOOL GetOpenFileName(OPENFILENAME* ofn) {
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  qm::ui::FileDialogRequest request;
  request.title = ofn->lpstrTitle ? ofn->lpstrTitle : "Open";
  request.initialFile = ofn->lpstrFile;
  request.flags = ofn->Flags;
  std::string filterText;
  for (const char* f = ofn->lpstrFilter; f && *f;) {
    std::string description = f;
    f += description.size() + 1;
    std::string pattern = f;
    f += pattern.size() + 1;
    request.filters.push_back({description, pattern});
    filterText += (filterText.empty() ? "" : "|") + description + "|" + pattern;
    if (pattern.empty()) break;
  }
  std::string path, by;
  bool answered = false;
  qm::ui::FileDialogHandler handler;
  {
    std::lock_guard<std::mutex> lock(g_answerMutex);
    handler = g_fileDialogHandler;
  }
  if (handler && handler(request, &path)) {
    answered = true;
    by = "handler";
  } else {
    std::string line;
    if (TakeScriptLine([](const std::vector<std::string>& w,
                          const std::string&) { return !w.empty() && w[0] == "file-open"; },
                       &line)) {
      std::vector<std::string> words;
      if (line[0] != '\x01' && SplitWords(line, &words) && words.size() == 2) {
        path = words[1] == "cancel" ? "" : Unquote(words[1]);
        answered = true;
        by = "script";
      } else {
        ScriptError(line, "file-open needs a quoted path or cancel");
      }
    }
  }
  if (!answered && IsStrict()) {
    qm::AppendJournal("dialog-unexpected", {{"kind", "file-open"}, {"title", request.title}});
    std::_Exit(qm::kUnexpectedDialogExitCode);
  }
  if (!answered) by = "default";
  std::vector<std::pair<std::string, std::string>> fields = {
      {"title", request.title}, {"filter", filterText}, {"flags", std::to_string(ofn->Flags)}};
  if (path.size() + 1 > ofn->nMaxFile) {
    fields.push_back({"refused", path});
    path.clear();
  }
  fields.push_back({"answer", path.empty() ? "Cancel" : "OK"});
  fields.push_back({"path", path});
  fields.push_back({"by", by});
  qm::AppendJournal("file-open", fields);
  if (path.empty()) return FALSE;
  memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  size_t slash = path.find_last_of("\\/");
  size_t name = slash == std::string::npos ? 0 : slash + 1;
  ofn->nFileOffset = WORD(name);
  size_t dot = path.find_last_of('.');
  ofn->nFileExtension = WORD(dot == std::string::npos || dot < name ? path.size() : dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    std::string title = path.substr(name);
    size_t n = std::min(title.size(), size_t(ofn->nMaxFileTitle - 1));
    memcpy(ofn->lpstrFileTitle, title.data(), n);
    ofn->lpstrFileTitle[n] = '\0';
  }
  return TRUE;
}

// ---- terminal rendering -------------------------------------------------------------------------

namespace {

std::string ControlLine(const Control& c, bool focused) {
  std::string label = StripMnemonics(c.text);
  std::string line = focused ? "> " : "  ";
  switch (c.kind) {
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton:
      line += "<" + label + ">";
      break;
    case ControlKind::kCheckBox:
    case ControlKind::kThreeState:
      line += std::string(c.check == BST_CHECKED         ? "[x] "
                          : c.check == BST_INDETERMINATE ? "[-] "
                                                         : "[ ] ") +
              label;
      break;
    case ControlKind::kAutoRadio:
      line += std::string(c.check ? "(*) " : "( ) ") + label;
      break;
    case ControlKind::kEdit:
    case ControlKind::kMultiLineEdit:
      line += "[" + c.text + "]";
      break;
    case ControlKind::kDropDownList:
    case ControlKind::kDropDown:
    case ControlKind::kSimpleCombo:
      line += "{" + c.text + " v}";
      break;
    case ControlKind::kListBox: {
      line += "list:";
      for (size_t i = 0; i < c.items.size(); ++i)
        line += (int(i) == c.selection ? " *" : " ") + c.items[i].first + (int(i) == c.selection ? "*" : "");
      break;
    }
    case ControlKind::kTree: {
      line += "tree:";
      std::vector<std::pair<uintptr_t, int>> stack;
      for (auto it = c.roots.rbegin(); it != c.roots.rend(); ++it) stack.push_back({*it, 0});
      while (!stack.empty()) {
        auto [n, depth] = stack.back();
        stack.pop_back();
        const TreeNode& node = c.nodes.at(n);
        line += "\n      " + std::string(size_t(depth) * 2, ' ') + (n == c.caret ? "*" : "") + node.text;
        if (node.state & TVIS_EXPANDED)
          for (auto it = node.kids.rbegin(); it != node.kids.rend(); ++it) stack.push_back({*it, depth + 1});
      }
      break;
    }
    case ControlKind::kActiveX:
      line += "[control " + c.text + "]";
      break;
    default:
      line += label;
      break;
  }
  if (!c.enabled) line += " (disabled)";
  return line;
}

}  // namespace

namespace qm::ui {

std::string RenderDialog(HWND dialog) {
  std::string caption = Driver(dialog).Caption();
  std::string out = "== " + caption + " ==\n";
  std::lock_guard<std::mutex> lock(M().mutex);
  uintptr_t top = FromHwnd(dialog);
  std::vector<uintptr_t> owners;
  if (uintptr_t page = M().ActivePage(top)) {
    owners.push_back(page);
    out += "-- " + M().FindDialog(page)->caption + " --\n";
  }
  owners.push_back(top);
  Dialog* d = M().FindDialog(top);
  uintptr_t focus = d ? d->focus : 0;
  for (uintptr_t owner : owners) {
    Dialog* od = M().FindDialog(owner);
    if (!od) continue;
    for (uintptr_t h : od->controls) {
      Control& c = M().controls[h];
      if (!c.visible || c.kind == ControlKind::kIcon) continue;
      out += ControlLine(c, h == focus) + "\n";
    }
  }
  return out;
}

void AttachTerminal(int inFd, int outFd) {
  std::lock_guard<std::mutex> lock(Term().mutex);
  Term().checkedEnvironment = true;
  Term().in = inFd;
  Term().out = outFd;
  Term().drawn.clear();
}

}  // namespace qm::ui

namespace {

bool FocusIsButton(HWND dialog) {
  int id = qm::ui::Driver(dialog).FocusId();
  std::lock_guard<std::mutex> lock(M().mutex);
  Control* c = M().Find(FromHwnd(dialog), id);
  return c && IsButton(c->kind);
}

}  // namespace

namespace qm::gui {

bool PollTerminal(HWND dialog) {
  int in, out;
  {
    std::lock_guard<std::mutex> lock(Term().mutex);
    in = Term().in;
    out = Term().out;
  }
  if (in < 0) {
    // The terminal went away: the dialog takes Cancel like any other nobody answers.
    std::lock_guard<std::mutex> lock(M().mutex);
    if (Dialog* d = M().FindDialog(FromHwnd(dialog))) d->terminal = false;
    EndDialog(dialog, IDCANCEL);
    return false;
  }
  std::string screen = qm::ui::RenderDialog(dialog);
  {
    std::lock_guard<std::mutex> lock(Term().mutex);
    if (screen != Term().drawn) {
      Term().drawn = screen;
      std::string text = qm::Cp1252ToUtf8(screen);
      std::string crlf;
      for (char ch : text) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
      }
      WriteAll(out, "\x1b[2J\x1b[H" + crlf);
    }
  }
  pollfd p{in, POLLIN, 0};
  if (poll(&p, 1, 10) <= 0) return true;
  char buffer[256];
  ssize_t n = read(in, buffer, sizeof buffer);
  if (n <= 0) {
    std::lock_guard<std::mutex> lock(Term().mutex);
    Term().in = -1;
    return true;
  }
  const char* saved = SetActingDriver("terminal");
  qm::ui::Driver d(dialog);
  std::string keys(buffer, size_t(n));
  for (size_t i = 0; i < keys.size() && !DialogEnded(dialog);) {
    char ch = keys[i];
    auto starts = [&](const char* seq) { return keys.compare(i, strlen(seq), seq) == 0; };
    int focus = d.FocusId();
    if (starts("\x1bOP") || starts("\x1b[11~")) {
      d.Key("F1");
      i += starts("\x1bOP") ? 3 : 5;
    } else if (starts("\x1b[Z")) {
      d.Key("Shift+Tab");
      i += 3;
    } else if (starts("\x1b[A") || starts("\x1b[B")) {
      // Arrows move a list's or combo's selection as the user does.
      int step = keys[i + 2] == 'A' ? -1 : 1;
      std::vector<std::string> items = d.Items(focus);
      int next = d.Selection(focus) + step;
      if (next >= 0 && size_t(next) < items.size()) d.Select(focus, items[size_t(next)]);
      i += 3;
    } else if (ch == '\x1b' && i + 1 < keys.size() && keys[i + 1] != '[' && keys[i + 1] != 'O') {
      d.Key(std::string("Alt+") + keys[i + 1]);
      i += 2;
    } else if (ch == '\x1b') {
      d.Key("Escape");
      i += 1;
    } else if (ch == '\t') {
      d.Key("Tab");
      ++i;
    } else if (ch == '\r' || ch == '\n') {
      d.Key("Enter");
      ++i;
    } else if (ch == 0x7F || ch == 0x08) {
      std::string text = d.Text(focus);
      if (!text.empty()) d.Type(focus, text.substr(0, text.size() - 1));
      ++i;
    } else if (ch == ' ' && FocusIsButton(dialog)) {
      d.Key("Space");
      ++i;
    } else {
      // Typing: one UTF-8 character converted to the machine's code page.
      size_t len = (ch & 0x80) == 0 ? 1 : (ch & 0xE0) == 0xC0 ? 2 : (ch & 0xF0) == 0xE0 ? 3 : 4;
      std::string typed = qm::Utf8ToCp1252(keys.substr(i, len));
      d.Type(focus, d.Text(focus) + typed);
      i += len;
    }
  }
  SetActingDriver(saved);
  if (DialogEnded(dialog)) MarkEndedBy(dialog, "terminal");
  return true;
}

}  // namespace qm::gui

// ---- following the dialogs that never wait ----------------------------------------------------

namespace {

// Where the dialogs that never wait for the user (progress windows) are followed, and the texts
// already shown of each such dialog that runs.
struct FollowState {
  std::mutex mutex;
  int out = -1;
  std::map<uintptr_t, std::map<uintptr_t, std::string>> shown;
};

FollowState& Followed() {
  static auto* state = new FollowState;
  return *state;
}

}  // namespace

namespace qm::ui {

void FollowDialogsOn(int outFd) {
  std::lock_guard<std::mutex> lock(Followed().mutex);
  Followed().out = outFd;
  Followed().shown.clear();
}

}  // namespace qm::ui

namespace qm::gui {

void FollowDialog(HWND dialog, bool closing) {
  const uintptr_t handle = FromHwnd(dialog);
  {
    std::lock_guard<std::mutex> lock(Followed().mutex);
    if (Followed().out < 0) return;
    if (closing) {
      Followed().shown.erase(handle);
      return;
    }
  }
  // The texts of the dialog's visible labels, in template order (buttons say nothing here).
  std::vector<std::pair<uintptr_t, std::string>> texts;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Dialog* d = M().FindDialog(handle);
    if (!d || !(d->flags & qm::kEndedByOwner) || !d->initialized) return;
    for (uintptr_t h : d->controls) {
      const Control* c = M().FindControl(h);
      if (c && c->visible && !IsButton(c->kind) && c->kind != ControlKind::kIcon)
        texts.push_back({h, c->text});
    }
  }
  std::string caption = qm::ui::Driver(dialog).Caption();
  std::lock_guard<std::mutex> lock(Followed().mutex);
  if (Followed().out < 0) return;
  std::string lines;
  auto [shown, opened] = Followed().shown.try_emplace(handle);
  if (opened) lines += "== " + caption + " ==\n";
  for (const auto& [control, text] : texts) {
    std::string& before = shown->second[control];
    if (text == before) continue;
    before = text;
    if (!text.empty()) lines += "  " + text + "\n";
  }
  if (!lines.empty()) WriteAll(Followed().out, qm::Cp1252ToUtf8(lines));
}

}  // namespace qm::gui

namespace qm::detail {

int TerminalMessageBox(const std::string& caption, const std::string& text, const std::vector<int>& buttons,
                       int defaultButton) {
  if (!TerminalAttached()) return 0;
  int in, out;
  {
    std::lock_guard<std::mutex> lock(Term().mutex);
    in = Term().in;
    out = Term().out;
    Term().drawn.clear();  // the dialog below is drawn again afterwards
  }
  // Lines break at "\r\n", a lone "\r" and "\n".
  std::string screen = "== " + caption + " ==\r\n";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    screen += text[i] == '\r' || text[i] == '\n' ? std::string("\r\n") : std::string(1, text[i]);
  }
  screen += "\r\n";
  for (int b : buttons) {
    std::string name = qm::MessageBoxAnswerName(b);
    screen += (b == defaultButton ? " >" : "  ") + std::string("<") + name + ">";
  }
  WriteAll(out, "\x1b[2J\x1b[H" + qm::Cp1252ToUtf8(screen) + "\r\n");
  bool hasCancel = std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end();
  while (true) {
    pollfd p{in, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[64];
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n <= 0) return 0;
    std::string keys(buffer, size_t(n));
    if (keys == "\r" || keys == "\n") return defaultButton;
    if (keys == "\x1b") {
      if (hasCancel) return IDCANCEL;
      if (buttons.size() == 1) return buttons[0];
      continue;
    }
    // The first letter of a button's name, Alt or not.
    char letter = qm::FoldUpper(keys.size() == 2 && keys[0] == '\x1b' ? keys[1] : keys[0]);
    for (int b : buttons)
      if (qm::FoldUpper(qm::MessageBoxAnswerName(b)[0]) == letter) return b;
  }
}

}  // namespace qm::detail
