// Answering a dialog that waits for the user: the handler, the script "session/dialog-script",
// the terminal, then Cancel (or the strict exit). WinHelp and the file-open dialog are answered
// and recorded here too, and the dialogs that never wait are followed on a program's terminal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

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
  std::string pending;  // the start of an escape sequence whose end has not come yet
  // The terminal QM_TERMINAL named, opened by this program: the session's resource.
  bool fromEnvironment = false;
  std::string device;
  int modesFd = -1;
  bool haveFound = false;
  termios found{};         // the modes the program found, put back when it ends
  bool keysTaken = false;  // set raw since the program last had the terminal
  bool changedModes = false;
  // The edit typed into last and its text then: typing goes on there; in any other (or in one
  // whose text changed since) the first key replaces the text, as a control entered with its text
  // selected does.
  uintptr_t typedInto = 0;
  std::string typedText;
  // A line under the dialog until the next key (what a program did that has no window).
  std::string note;
};

TerminalState& Term() {
  static auto* state = new TerminalState;
  return *state;
}

// QM_TERMINAL as the program was started with it: a test program that names a terminal only for
// the programs it starts is not at that terminal itself.
const std::string& TerminalAtStart() {
  static const std::string* device = new std::string(getenv("QM_TERMINAL") ? getenv("QM_TERMINAL") : "");
  return *device;
}

__attribute__((constructor)) void CaptureTerminalAtLoad() { TerminalAtStart(); }

void EndTerminal();

// Whether the modes of the terminal are this program's own now (set for its keys while it holds
// the terminal), for a signal handler.
volatile sig_atomic_t g_modesAreMine = 0;

// A program ended by a signal (closed terminal, kill) puts back the modes it found too, unless it
// had been told what to do with the signal.
void PutModesBackOnSignals(int fd, const termios& found) {
  static int modesFd = -1;
  static termios modes{};
  modesFd = fd;
  modes = found;
  for (int signal : {SIGHUP, SIGTERM, SIGQUIT}) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction put {};
    put.sa_handler = [](int caught) {
      if (g_modesAreMine) tcsetattr(modesFd, TCSANOW, &modes);
      ::signal(caught, SIG_DFL);
      raise(caught);
    };
    sigemptyset(&put.sa_mask);
    sigaction(signal, &put, nullptr);
  }
}

// Set when the terminal's window changed its size: the screen is drawn again at once.
volatile sig_atomic_t g_resized = 0;

void RedrawOnResize() {
  struct sigaction now {};
  if (sigaction(SIGWINCH, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;
  struct sigaction redraw {};
  redraw.sa_handler = [](int) { g_resized = 1; };
  redraw.sa_flags = SA_RESTART;
  sigemptyset(&redraw.sa_mask);
  sigaction(SIGWINCH, &redraw, nullptr);
}

// Whether the window changed since the last look.
bool TakeResize() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

void CheckTerminalEnvironment() {
  std::lock_guard<std::mutex> lock(Term().mutex);
  if (Term().checkedEnvironment) return;
  Term().checkedEnvironment = true;
  const std::string& device = TerminalAtStart();
  if (device.empty() || Term().in >= 0) return;
  int fd = open(device.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return;
  Term().in = Term().out = Term().modesFd = fd;
  Term().fromEnvironment = true;
  Term().haveFound = tcgetattr(fd, &Term().found) == 0;
  Term().device = qm::detail::TerminalDevice(fd);
  qm::detail::TakeTerminal(Term().device);
  atexit(EndTerminal);
  if (Term().haveFound) PutModesBackOnSignals(fd, Term().found);
  RedrawOnResize();
}

// Keys one by one, unechoed, while the program has the terminal. The caller holds the lock.
void TakeKeys() {
  if (Term().keysTaken || !Term().haveFound) return;
  termios raw = Term().found;
  cfmakeraw(&raw);
  tcsetattr(Term().modesFd, TCSANOW, &raw);
  Term().keysTaken = Term().changedModes = true;
  g_modesAreMine = 1;
}

// Whether the program may use its terminal now. While another program holds it (one this program
// started, or one started later at the same terminal), what was drawn is forgotten (the screen is
// the other's) and so are the modes set for the keys (the other sets its own).
bool MayUseTerminal() {
  if (qm::detail::HoldsTerminal()) return true;
  std::lock_guard<std::mutex> lock(Term().mutex);
  Term().drawn.clear();
  Term().keysTaken = false;
  g_modesAreMine = 0;
  return false;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += size_t(n);
  }
}

// The terminal's window: its rows and columns, 0 and 0 when it has no size.
void WindowSize(int fd, size_t* rows, size_t* columns) {
  winsize size{};
  const bool known = fd >= 0 && ioctl(fd, TIOCGWINSZ, &size) == 0;
  *rows = known ? size.ws_row : 0;
  *columns = known ? size.ws_col : 0;
}

// `text` with every line no wider than `width`: a longer line breaks at the last blank that fits,
// its rest indented two more than the line; only a word longer than a row is cut. Lines end as
// they did ("\r\n" or "\n"). Columns are bytes: the text is in the machine's code page.
std::string WrapLines(const std::string& text, size_t width) {
  if (width < 8) return text;
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    std::string line = text.substr(start, last ? std::string::npos : end - start);
    std::string ending = last ? "" : "\n";
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
      ending = "\r" + ending;
    }
    const size_t indent = std::min(
        line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' '), width / 2);
    const size_t more = std::min(indent + 2, width / 2);
    size_t lead = indent;  // the blanks a break may not fall into
    while (line.size() > width) {
      size_t at = line.rfind(' ', width);
      std::string rest;
      if (at == std::string::npos || at <= std::max(lead, more)) {
        at = width;
        rest = line.substr(at);
      } else {
        rest = line.substr(line.find_first_not_of(' ', at) == std::string::npos
                               ? line.size()
                               : line.find_first_not_of(' ', at));
      }
      std::string piece = line.substr(0, at);
      while (!piece.empty() && piece.back() == ' ') piece.pop_back();
      out += piece + (ending.empty() ? "\n" : ending);
      line = std::string(more, ' ') + rest;
      lead = more;
    }
    out += line + ending;
    start = last ? text.size() : end + 1;
  }
  return out;
}

// A dialog's screen fitted to a window of `rows` rows and `columns` columns (0: not known): lines
// wrapped at blanks, and when that is taller than the window, the title (and the sheet's pages and
// page caption) kept on top over the part that holds the focus, with a line telling what is above
// and below.
std::string FitScreen(const std::string& screen, size_t rows, size_t columns) {
  std::string text = columns > 1 ? WrapLines(screen, columns - 1) : screen;
  if (rows < 6) return text;
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  const size_t limit = rows - 1;  // the cursor's line stays below the last one
  if (lines.size() <= limit) return text;
  size_t header = 1;
  for (size_t i = 1; i < lines.size() && i < 8; ++i)
    if (lines[i].size() > 5 && lines[i].compare(0, 3, "-- ") == 0 &&
        lines[i].compare(lines[i].size() - 3, 3, " --") == 0)
      header = i + 1;
  if (header + 3 > limit) header = 1;
  size_t focus = header;
  for (size_t i = header; i < lines.size(); ++i)
    if (lines[i].compare(0, 2, "> ") == 0) {
      focus = i;
      break;
    }
  const size_t body = lines.size() - header;
  const size_t room = limit - header - 2;
  const size_t wanted = focus - header > room / 3 ? focus - header - room / 3 : 0;
  const size_t first = std::min(wanted, body - room);
  std::string out;
  for (size_t i = 0; i < header; ++i) out += lines[i] + "\n";
  out += first > 0 ? "  ... " + std::to_string(first) + " more line(s) above\n" : "\n";
  for (size_t i = header + first; i < header + first + room; ++i) out += lines[i] + "\n";
  const size_t below = body - first - room;
  out +=
      below > 0 ? "  ... " + std::to_string(below) + " more line(s) below\n" : "  ... nothing more below\n";
  return out;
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

namespace qm::detail {

void ShowTerminalHelp(const std::string& first) {
  if (!qm::gui::TerminalAttached()) return;
  TerminalMessageBox("Help",
                     first +
                         "\n\n"
                         "The keys of the windows at a terminal:\n"
                         "  Tab, Shift+Tab          the next, the previous control (> marks the focus)\n"
                         "  Up, Down, Home, End     choose in a list or in a group of options\n"
                         "  Space                   press the button or tick the box that has the focus\n"
                         "  Enter                   press the default button\n"
                         "  Escape                  cancel\n"
                         "  Alt+letter              the control that shows (Alt+letter)\n"
                         "  Ctrl+PgDn, Ctrl+PgUp    the next, the previous page of a property sheet\n"
                         "  F1                      this help",
                     {IDOK}, IDOK);
}

}  // namespace qm::detail

BOOL WinHelp(HWND window, LPCSTR helpFile, UINT command, ULONG_PTR data) {
  std::string name = command == HELP_CONTEXT    ? "context"
                     : command == HELP_CONTENTS ? "contents"
                     : command == HELP_QUIT     ? "quit"
                     : command == HELP_FINDER   ? "finder"
                                                : std::to_string(command);
  const std::string file = helpFile ? helpFile : "";
  qm::AppendJournal("help", {{"owner", std::to_string(reinterpret_cast<uintptr_t>(window))},
                             {"file", file},
                             {"command", name},
                             {"data", std::to_string(data)}});
  // A person at the terminal gets a page to read and leave: which help was asked for, and the
  // keys that work the windows there (a help file's topics cannot be shown at a terminal).
  if (command != HELP_QUIT) {
    const std::string what = command == HELP_CONTEXT ? "Help topic " + std::to_string(data) + " of " + file
                                                     : "The contents of " + file;
    qm::detail::ShowTerminalHelp(what + " was asked for; help files cannot be shown at a terminal.");
  }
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

// A label's text as drawn: the '&' markers gone, and its line breaks ("\r\n", a lone "\r" or
// "\n", as in message boxes) starting new lines indented by `indent` columns.
std::string LabelText(const std::string& text, size_t indent) {
  std::string plain = StripMnemonics(text);
  std::string out;
  for (size_t i = 0; i < plain.size(); ++i) {
    if (plain[i] == '\r' || plain[i] == '\n') {
      if (plain[i] == '\r' && i + 1 < plain.size() && plain[i + 1] == '\n') ++i;
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out += "\n" + std::string(indent, ' ');
      while (i + 1 < plain.size() && plain[i + 1] == ' ') ++i;
      continue;
    }
    out.push_back(plain[i]);
  }
  return out;
}

// Controls whose text is their value: what they are for comes from a label beside them.
bool ShowsValue(ControlKind kind) {
  return kind == ControlKind::kEdit || kind == ControlKind::kMultiLineEdit || IsCombo(kind) ||
         kind == ControlKind::kListBox || kind == ControlKind::kTree;
}

std::string ControlLine(const Control& c, bool focused, const std::string& label) {
  std::string line = focused ? "> " : "  ";
  if (!label.empty()) {
    std::string text = LabelText(label, 4);
    while (!text.empty() && text.back() == ' ') text.pop_back();  // "Log File:  " is "Log File:"
    line += text + (!text.empty() && text.back() == ':' ? " " : ": ");
  }
  switch (c.kind) {
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton:
      line += "<" + LabelText(c.text, 3) + ">";
      break;
    case ControlKind::kCheckBox:
    case ControlKind::kThreeState:
      line += std::string(c.check == BST_CHECKED         ? "[x] "
                          : c.check == BST_INDETERMINATE ? "[-] "
                                                         : "[ ] ") +
              LabelText(c.text, 6);
      break;
    case ControlKind::kAutoRadio:
      line += std::string(c.check ? "(*) " : "( ) ") + LabelText(c.text, 6);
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
        // "+" a closed node that has (or may have) children, "-" an open one.
        const bool open = node.state & TVIS_EXPANDED;
        const char* sign = open ? "- " : node.children || !node.kids.empty() ? "+ " : "  ";
        line +=
            "\n      " + std::string(size_t(depth) * 2, ' ') + sign + (n == c.caret ? "*" : "") + node.text;
        if (open)
          for (auto it = node.kids.rbegin(); it != node.kids.rend(); ++it) stack.push_back({*it, depth + 1});
      }
      break;
    }
    case ControlKind::kTab: {
      // The sheet's pages, the current one in brackets.
      line += "Pages:";
      for (size_t i = 0; i < c.items.size(); ++i)
        line += int(i) == c.selection ? " [" + c.items[i].first + "]" : " " + c.items[i].first + " ";
      line += "  (Ctrl+PgUp / Ctrl+PgDn)";
      break;
    }
    default:
      line += LabelText(c.text, 2);
      break;
  }
  if (!c.enabled) return line + " (disabled)";
  // The Alt+letter that reaches the control: its label's marked letter, or its own text's.
  const char letter = !label.empty()                                      ? Mnemonic(label)
                      : ShowsValue(c.kind) || c.kind == ControlKind::kTab ? 0
                                                                          : Mnemonic(c.text);
  if (letter) line += std::string("  (Alt+") + letter + ")";
  return line;
}

// A static that names the control after it: short, not a sentence (a prompt stays on its own).
bool IsLabel(const std::string& text) {
  constexpr size_t kLongest = 48;
  return !text.empty() && text.size() <= kLongest && text.back() != '.';
}

// A static whose text leaves a gap of blanks for a value another static shows over it ("You
// have        E-Mail addresses"): the value set into the gap; false when there is no such gap.
bool FillGap(const std::string& text, const std::string& value, std::string* filled) {
  constexpr size_t kGap = 4;
  size_t at = text.find(std::string(kGap, ' '));
  if (at == std::string::npos || value.empty() || value.size() > 40) return false;
  size_t end = text.find_first_not_of(' ', at);
  *filled = text.substr(0, at) + " " + value + " " + (end == std::string::npos ? "" : text.substr(end));
  return true;
}

}  // namespace

// ---- keys from the terminal ---------------------------------------------------------------------

namespace {

// "Ctrl+", "Alt+" and "Shift+" from an xterm modifier parameter (1 + bits: 1 Shift, 2 Alt, 4 Ctrl).
std::string ModifierPrefix(int parameter) {
  int bits = parameter > 1 ? parameter - 1 : 0;
  std::string prefix;
  if (bits & 4) prefix += "Ctrl+";
  if (bits & 2) prefix += "Alt+";
  if (bits & 1) prefix += "Shift+";
  return prefix;
}

// The key a character code stands for in the forms that send codes (CSI 27;m;c~ and CSI c;m u).
std::string CodeKey(int code) {
  switch (code) {
    case 9:
      return "Tab";
    case 13:
      return "Enter";
    case 27:
      return "Escape";
    case 127:
      return "Backspace";
    default:
      return code > 32 && code < 127 ? std::string(1, char(code)) : std::string();
  }
}

std::string TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return "Home";
    case 2:
      return "Insert";
    case 3:
      return "Delete";
    case 4:
    case 8:
      return "End";
    case 5:
      return "PgUp";
    case 6:
      return "PgDn";
    default:
      break;
  }
  static const int kFunction[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  for (int i = 0; i < 12; ++i)
    if (kFunction[i] == number) return "F" + std::to_string(i + 1);
  return "";
}

// The key of a final byte of CSI or SS3 (arrows, Home, End, F1-F4, keypad Enter).
std::string FinalKey(char final) {
  switch (final) {
    case 'A':
      return "Up";
    case 'B':
      return "Down";
    case 'C':
      return "Right";
    case 'D':
      return "Left";
    case 'H':
      return "Home";
    case 'F':
      return "End";
    case 'P':
      return "F1";
    case 'Q':
      return "F2";
    case 'R':
      return "F3";
    case 'S':
      return "F4";
    case 'M':
      return "Enter";
    default:
      return "";
  }
}

}  // namespace

namespace qm::ui {

size_t DecodeTerminalKey(const std::string& bytes, bool final, TerminalKey* key) {
  *key = TerminalKey{};
  if (bytes.empty()) return 0;
  const unsigned char first = static_cast<unsigned char>(bytes[0]);
  if (first != 0x1B) {
    if (first == '\t') {
      key->name = "Tab";
    } else if (first == '\r' || first == '\n') {
      key->name = "Enter";
    } else if (first == 0x7F || first == 0x08) {
      key->name = "Backspace";
    } else if (first < 0x20) {
      // Other control characters: no dialog key.
    } else {
      size_t len = (first & 0x80) == 0 ? 1 : (first & 0xE0) == 0xC0 ? 2 : (first & 0xF0) == 0xE0 ? 3 : 4;
      if (bytes.size() < len) {
        if (!final) return 0;
        len = bytes.size();
      }
      key->text = bytes.substr(0, len);
      return len;
    }
    return 1;
  }
  if (bytes.size() == 1) {
    if (!final) return 0;
    key->name = "Escape";
    return 1;
  }
  const char introducer = bytes[1];
  if (introducer == '[') {
    // The Linux console's F1-F5: ESC [ [ A..E.
    if (bytes.size() >= 3 && bytes[2] == '[') {
      if (bytes.size() < 4) return final ? 3 : 0;
      if (bytes[3] >= 'A' && bytes[3] <= 'E') key->name = "F" + std::to_string(bytes[3] - 'A' + 1);
      return 4;
    }
    // CSI: parameters, intermediates, one final byte.
    size_t i = 2;
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x3F) ++i;
    if (i >= bytes.size()) return final ? bytes.size() : 0;  // cut short: nothing a dialog uses
    const char last = bytes[i];
    std::vector<int> numbers;
    {
      int value = -1;
      for (size_t j = 2; j < i; ++j) {
        if (bytes[j] >= '0' && bytes[j] <= '9') {
          value = (value < 0 ? 0 : value * 10) + (bytes[j] - '0');
          if (value > 100000) value = 100000;
        } else if (bytes[j] == ';') {
          numbers.push_back(value);
          value = -1;
        }
      }
      numbers.push_back(value);
    }
    auto number = [&](size_t n, int missing) {
      return n < numbers.size() && numbers[n] >= 0 ? numbers[n] : missing;
    };
    std::string base;
    int modifiers = number(1, 1);
    if (last == '~') {
      if (number(0, 0) == 27) {  // xterm's modifyOtherKeys: 27;modifiers;code
        base = CodeKey(number(2, 0));
        modifiers = number(1, 1);
      } else {
        base = TildeKey(number(0, 0));
      }
    } else if (last == 'u') {  // code;modifiers
      base = CodeKey(number(0, 0));
    } else if (last == 'Z') {
      base = "Tab";
      modifiers = ((modifiers > 1 ? modifiers - 1 : 0) | 1) + 1;  // Shift is implied
    } else {
      base = FinalKey(last);
      if (last == 'M') base.clear();  // CSI M is a mouse report, not the keypad's Enter
    }
    if (!base.empty()) key->name = ModifierPrefix(modifiers) + base;
    return i + 1;
  }
  if (introducer == 'O') {
    // SS3 (application mode): ESC O, modifier digits (some terminals), one final byte.
    if (bytes.size() == 2) {
      if (!final) return 0;
      key->name = "Alt+O";
      return 2;
    }
    size_t i = 2;
    int modifiers = 0;
    while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9')
      modifiers = modifiers * 10 + (bytes[i++] - '0');
    if (i >= bytes.size()) return final ? bytes.size() : 0;
    std::string base = FinalKey(bytes[i]);
    if (!base.empty()) key->name = ModifierPrefix(modifiers) + base;
    return i + 1;
  }
  if (introducer == 0x1B) {  // ESC ESC: the first is Escape on its own
    key->name = "Escape";
    return 1;
  }
  // ESC and a character: the character with Alt.
  const unsigned char second = static_cast<unsigned char>(introducer);
  if (second == '\t') {
    key->name = "Alt+Tab";
  } else if (second == '\r') {
    key->name = "Alt+Enter";
  } else if (second >= 0x20 && second < 0x7F) {
    key->name = std::string("Alt+") + introducer;
  }
  return 2;
}

std::string RenderDialog(HWND dialog) {
  std::string caption = Driver(dialog).Caption();
  std::string out = "== " + caption + " ==\n";
  std::lock_guard<std::mutex> lock(M().mutex);
  uintptr_t top = FromHwnd(dialog);
  std::vector<uintptr_t> owners;
  // The sheet's own controls first (its row of tabs), then the active page, then the rest.
  uintptr_t page = M().ActivePage(top);
  uintptr_t focus = FocusedControl(top);
  auto drawTabs = [&]() {
    Dialog* d = M().FindDialog(top);
    if (!d) return;
    for (uintptr_t h : d->controls)
      if (Control& c = M().controls[h]; c.visible && c.kind == ControlKind::kTab)
        out += ControlLine(c, h == focus, "") + "\n";
  };
  if (page) {
    drawTabs();
    out += "-- " + M().FindDialog(page)->caption + " --\n";
    owners.push_back(page);
  }
  owners.push_back(top);
  for (uintptr_t owner : owners) {
    Dialog* od = M().FindDialog(owner);
    if (!od) continue;
    // The visible controls in template order, each drawn once: a static right before a control
    // that shows a value is that control's label, and a static with a gap takes the short static
    // after it into the gap.
    std::vector<Control*> shown;
    for (uintptr_t h : od->controls) {
      Control& c = M().controls[h];
      // An ActiveX control has no face of its own at the terminal (the zip control works unseen).
      if (!c.visible || c.kind == ControlKind::kIcon || c.kind == ControlKind::kTab ||
          c.kind == ControlKind::kActiveX)
        continue;
      shown.push_back(&c);
    }
    for (size_t i = 0; i < shown.size(); ++i) {
      Control& c = *shown[i];
      Control* next = i + 1 < shown.size() ? shown[i + 1] : nullptr;
      if (c.kind == ControlKind::kStatic && next && !c.text.empty()) {
        if (ShowsValue(next->kind) && next->label.empty() && IsLabel(c.text)) {
          out += ControlLine(*next, next->handle == focus, c.text) + "\n";
          ++i;
          continue;
        }
        std::string filled;
        if (next->kind == ControlKind::kStatic && FillGap(c.text, next->text, &filled)) {
          Control joined = c;
          joined.text = filled;
          out += ControlLine(joined, false, "") + "\n";
          ++i;
          continue;
        }
      }
      if (c.kind == ControlKind::kStatic && c.text.empty()) continue;
      out += ControlLine(c, c.handle == focus, ShowsValue(c.kind) ? c.label : "") + "\n";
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
  Term().pending.clear();
}

}  // namespace qm::ui

namespace {

// How long the rest of an escape sequence may take to come before its ESC counts on its own.
constexpr int kSequenceWaitMs = 50;
// How often a program looks whether the terminal is back while another program has it.
constexpr int kAwayPollMs = 20;

// The named keys a dialog takes from the terminal.
bool TakesTerminalKey(const std::string& name) {
  if (name.size() == 5 && name.compare(0, 4, "Alt+") == 0) return true;
  for (const char* taken :
       {"Escape", "Enter", "Tab", "Shift+Tab", "F1", "Up", "Down", "Left", "Right", "Home", "End", "PgUp",
        "PgDn", "Ctrl+PgUp", "Ctrl+PgDn", "Ctrl+Tab", "Ctrl+Shift+Tab"})
    if (name == taken) return true;
  return false;
}

bool IsEditableCombo(HWND dialog, int id) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Control* c = M().Find(FromHwnd(dialog), id);
  return c && (c->kind == ControlKind::kDropDown || c->kind == ControlKind::kSimpleCombo);
}

// Types into the focused control what `edit` makes of its text; a control the typing does not go
// on in starts from an empty text (its text was selected when the focus came to it).
void TypeAtTerminal(HWND dialog, int focus, const std::function<std::string(const std::string&)>& edit) {
  qm::ui::Driver d(dialog);
  const std::string now = d.Text(focus);
  uintptr_t control = 0;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    if (Control* c = M().Find(FromHwnd(dialog), focus)) control = c->handle;
  }
  bool goesOn = false;
  {
    std::lock_guard<std::mutex> lock(Term().mutex);
    goesOn = control && Term().typedInto == control && Term().typedText == now;
  }
  d.Type(focus, edit(goesOn ? now : std::string()));
  std::lock_guard<std::mutex> lock(Term().mutex);
  Term().typedInto = control;
  Term().typedText = d.Text(focus);
}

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
  if (!MayUseTerminal()) {
    // A program this one started has the terminal: the dialog waits, undrawn, for its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(kAwayPollMs));
    return true;
  }
  std::string screen = qm::ui::RenderDialog(dialog);
  {
    std::lock_guard<std::mutex> lock(Term().mutex);
    TakeKeys();
    size_t rows = 0, columns = 0;
    WindowSize(out, &rows, &columns);
    std::string note;
    if (!Term().note.empty())
      note = "\n" + (columns > 1 ? WrapLines(Term().note, columns - 1) : Term().note) + "\n";
    const size_t noteRows = size_t(std::count(note.begin(), note.end(), '\n'));
    screen = FitScreen(screen, rows > noteRows ? rows - noteRows : 0, columns) + note;
    if (TakeResize()) Term().drawn.clear();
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
  // Keys: what came, with what was left of an escape sequence the last time. A sequence cut short
  // waits a moment for its end; after that wait a lone ESC is the Escape key.
  std::string pending;
  {
    std::lock_guard<std::mutex> lock(Term().mutex);
    pending = Term().pending;
  }
  pollfd p{in, POLLIN, 0};
  bool arrived = poll(&p, 1, pending.empty() ? 10 : kSequenceWaitMs) > 0;
  // Keys that come while another program takes the terminal over are that program's.
  if (arrived && !MayUseTerminal()) return true;
  if (arrived) {
    char buffer[256];
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n <= 0) {
      std::lock_guard<std::mutex> lock(Term().mutex);
      Term().in = -1;
      Term().pending.clear();
      return true;
    }
    pending.append(buffer, size_t(n));
  } else if (pending.empty()) {
    return true;
  }
  const char* saved = SetActingDriver("terminal");
  qm::ui::Driver d(dialog);
  size_t i = 0;
  while (i < pending.size() && !DialogEnded(dialog)) {
    qm::ui::TerminalKey key;
    size_t used = qm::ui::DecodeTerminalKey(pending.substr(i), !arrived, &key);
    if (used == 0) break;  // the rest of a sequence may still come
    i += used;
    {
      std::lock_guard<std::mutex> lock(Term().mutex);
      Term().note.clear();
    }
    int focus = d.FocusId();
    if (!key.text.empty() && !(key.text == " " && FocusIsButton(dialog))) {
      // Typing: the character converted to the machine's code page.
      TypeAtTerminal(dialog, focus,
                     [&](const std::string& text) { return text + qm::Utf8ToCp1252(key.text); });
    } else if (!key.text.empty()) {
      d.Key("Space");
    } else if (key.name == "Backspace") {
      TypeAtTerminal(dialog, focus, [](const std::string& text) {
        return text.empty() ? text : text.substr(0, text.size() - 1);
      });
    } else if ((key.name == "Home" || key.name == "End") && IsEditableCombo(dialog, focus)) {
      // The caret is not drawn: Home and End choose the first and the last item of the list.
      std::vector<std::string> items = d.Items(focus);
      if (!items.empty()) d.Select(focus, key.name == "Home" ? items.front() : items.back());
    } else if (TakesTerminalKey(key.name)) {
      d.Key(key.name);
    }
    // Every other key (Insert, Delete, F2-F12, unknown sequences) has no use in a dialog.
  }
  {
    std::lock_guard<std::mutex> lock(Term().mutex);
    Term().pending = DialogEnded(dialog) ? std::string() : pending.substr(std::min(i, pending.size()));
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
  std::string device;  // when `out` is a terminal
  std::string heldBack;
  std::map<uintptr_t, std::map<uintptr_t, std::string>> shown;
};

FollowState& Followed() {
  static auto* state = new FollowState;
  return *state;
}

// Writes where dialogs are followed; while a program this one started has that terminal, the
// lines wait for its end. The caller holds Followed()'s lock.
void WriteFollowed(const std::string& text) {
  if (Followed().out < 0) return;
  std::string terminal;
  {
    std::lock_guard<std::mutex> lock(Term().mutex);
    terminal = Term().device;
  }
  if (!text.empty() && !terminal.empty() && Followed().device == terminal && !qm::detail::HoldsTerminal()) {
    Followed().heldBack += text;
    return;
  }
  WriteAll(Followed().out, Followed().heldBack + text);
  Followed().heldBack.clear();
}

}  // namespace

namespace qm::ui {

void TellTerminal(const std::string& line) {
  if (TerminalAttached()) {
    // Not while a program this one started has the terminal: the line would land on its screen,
    // and this program's dialog is drawn again over it anyway.
    if (!MayUseTerminal()) return;
    std::lock_guard<std::mutex> lock(Term().mutex);
    if (Term().out >= 0) {
      // Below what is drawn; the dialog is drawn again (and the line gone) at its next poll.
      WriteAll(Term().out, "\r\n" + qm::Cp1252ToUtf8(line) + "\r\n");
      Term().drawn.clear();
      return;
    }
  }
  std::lock_guard<std::mutex> lock(Followed().mutex);
  WriteFollowed(qm::Cp1252ToUtf8(line) + "\n");
}

void NoteOnTerminal(const std::string& line) {
  if (!TerminalAttached()) return;
  std::lock_guard<std::mutex> lock(Term().mutex);
  Term().note = line;
}

void FollowDialogsOn(int outFd) {
  std::lock_guard<std::mutex> lock(Followed().mutex);
  Followed().out = outFd;
  Followed().device = outFd >= 0 ? qm::detail::TerminalDevice(outFd) : std::string();
  Followed().heldBack.clear();
  Followed().shown.clear();
}

void WaitForTerminal() {
  while (qm::detail::ChildHoldsTerminal())
    std::this_thread::sleep_for(std::chrono::milliseconds(kAwayPollMs));
  std::lock_guard<std::mutex> lock(Followed().mutex);
  WriteFollowed("");
}

}  // namespace qm::ui

namespace {

// At the program's end: the programs it handed the terminal to end first, then the terminal gets
// back the modes the program found. The program's line in the session's list goes with the
// program itself, so that a starter waiting for it goes on once it has really ended.
void EndTerminal() {
  qm::ui::WaitForTerminal();
  std::lock_guard<std::mutex> lock(Term().mutex);
  if (Term().changedModes && Term().haveFound && qm::detail::HoldsTerminal())
    tcsetattr(Term().modesFd, TCSANOW, &Term().found);
}

}  // namespace

namespace qm::detail {

bool PassTerminalOn(DWORD childPid, uint64_t childStartTime) {
  CheckTerminalEnvironment();
  {
    std::lock_guard<std::mutex> lock(Term().mutex);
    if (!Term().fromEnvironment) return false;
  }
  if (!HandTerminalTo(childPid, childStartTime)) return false;
  MayUseTerminal();
  return true;
}

}  // namespace qm::detail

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
  if (!lines.empty()) WriteFollowed(qm::Cp1252ToUtf8(lines));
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
    Term().pending.clear();
  }
  // Lines break at "\r\n", a lone "\r" and "\n".
  std::string body = "== " + caption + " ==\r\n";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    body += text[i] == '\r' || text[i] == '\n' ? std::string("\r\n") : std::string(1, text[i]);
  }
  body += "\r\n";
  // The focus is on a button: the default one first; Tab and the arrows move it, Enter and Space
  // press it.
  size_t focus = 0;
  for (size_t b = 0; b < buttons.size(); ++b)
    if (buttons[b] == defaultButton) focus = b;
  // Under the buttons, the letters that press them.
  std::string letters;
  for (int b : buttons) {
    const std::string name = qm::MessageBoxAnswerName(b);
    letters += std::string(letters.empty() ? "  (" : "  ") + "Alt+" + qm::FoldUpper(name[0]) + ": " + name;
  }
  if (!letters.empty()) letters += ")\r\n";
  auto draw = [&] {
    std::string screen = body;
    for (size_t b = 0; b < buttons.size(); ++b)
      screen += (b == focus ? " >" : "  ") + std::string("<") + qm::MessageBoxAnswerName(buttons[b]) + ">";
    screen += "\r\n" + letters;
    // Long lines break between words, not wherever the window's edge falls.
    size_t rows = 0, columns = 0;
    WindowSize(out, &rows, &columns);
    if (columns > 1) screen = WrapLines(screen, columns - 1);
    WriteAll(out, "\x1b[2J\x1b[H" + qm::Cp1252ToUtf8(screen));
  };
  bool hasCancel = std::find(buttons.begin(), buttons.end(), IDCANCEL) != buttons.end();
  std::string pending;
  bool drawn = false;
  while (true) {
    // Drawn when the program has the terminal, and again each time it gets it back.
    if (!MayUseTerminal()) {
      drawn = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kAwayPollMs));
      continue;
    }
    if (TakeResize()) drawn = false;
    if (!drawn) {
      {
        std::lock_guard<std::mutex> lock(Term().mutex);
        TakeKeys();
      }
      draw();
      drawn = true;
    }
    pollfd p{in, POLLIN, 0};
    bool arrived = poll(&p, 1, pending.empty() ? 100 : kSequenceWaitMs) > 0;
    if (arrived && !MayUseTerminal()) {
      drawn = false;
      continue;
    }
    if (arrived) {
      char buffer[64];
      ssize_t n = read(in, buffer, sizeof buffer);
      if (n <= 0) return 0;
      pending.append(buffer, size_t(n));
    } else if (pending.empty()) {
      continue;
    }
    size_t i = 0;
    while (i < pending.size()) {
      qm::ui::TerminalKey key;
      size_t used = qm::ui::DecodeTerminalKey(pending.substr(i), !arrived, &key);
      if (used == 0) break;
      i += used;
      const std::string& name = key.name;
      if (name == "Enter" || key.text == " ") return buttons.empty() ? defaultButton : buttons[focus];
      if (name == "Escape") {
        if (hasCancel) return IDCANCEL;
        if (buttons.size() == 1) return buttons[0];
        continue;
      }
      if (!buttons.empty() && (name == "Tab" || name == "Right" || name == "Down" || name == "Shift+Tab" ||
                               name == "Left" || name == "Up")) {
        bool back = name == "Shift+Tab" || name == "Left" || name == "Up";
        focus = (focus + (back ? buttons.size() - 1 : 1)) % buttons.size();
        draw();
        continue;
      }
      // The first letter of a button's name, Alt or not.
      char letter = 0;
      if (key.text.size() == 1) letter = key.text[0];
      if (name.size() == 5 && name.compare(0, 4, "Alt+") == 0) letter = name[4];
      if (!letter) continue;
      letter = qm::FoldUpper(letter);
      for (int b : buttons)
        if (qm::FoldUpper(qm::MessageBoxAnswerName(b)[0]) == letter) return b;
    }
    pending.erase(0, i);
  }
}

}  // namespace qm::detail
