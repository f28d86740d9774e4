// "NotePad.exe", the machine's text editor as far as the system uses it: it takes the rest of its
// command line as one path. Started at a terminal it shows that file's text (Windows-1252, shown
// as UTF-8) a screenful at a time, each page until a key is pressed; otherwise it ends at once.
// Its start is journaled like every start, which is what tests look at.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/console_text.h"
#include "platform/win32/win32.h"

namespace {

// The command line after the program's own (possibly quoted) name, without leading blanks.
std::string PathArgument(const std::string& line) {
  size_t i = line.find_first_not_of(" \t");
  if (i == std::string::npos) return std::string();
  if (line[i] == '"') {
    const size_t close = line.find('"', i + 1);
    i = close == std::string::npos ? line.size() : close + 1;
  } else {
    i = line.find_first_of(" \t", i);
    if (i == std::string::npos) return std::string();
  }
  const size_t start = line.find_first_not_of(" \t", i);
  return start == std::string::npos ? std::string() : line.substr(start);
}

// The terminal's size (24 x 80 when it does not say).
void ScreenSize(int* rows, int* columns) {
  winsize size{};
  const bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 2 && size.ws_col > 0;
  *rows = known ? size.ws_row : 24;
  *columns = known ? size.ws_col : 80;
}

// A screen row: its text, the file's line it belongs to and where in that line it starts.
struct Row {
  size_t line = 0;
  size_t offset = 0;
  std::string text;
};

// The file's lines, without their CR; a line longer than the screen is as many screen rows as it
// takes (the file's code page has one byte a character).
std::vector<Row> ScreenRows(const std::string& text, int columns) {
  std::vector<Row> rows;
  size_t start = 0;
  for (size_t number = 0; start <= text.size(); ++number) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t offset = 0;
    do {
      rows.push_back({number, offset, line.substr(offset, size_t(columns))});
      offset += size_t(columns);
    } while (offset < line.size());
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!rows.empty() && rows.back().text.empty()) rows.pop_back();  // the file's last line break
  return rows;
}

// The terminal's modes while a key is awaited: unbuffered and unechoed. A stop (Ctrl+Z) puts back
// the modes found, since the shell then has the terminal; a continue (fg) takes the key modes again,
// whatever the shell left, so that single keys are read and none of a typed line is left over.
struct KeyModes {
  termios found{};
  termios keys{};
};
KeyModes g_modes;
volatile sig_atomic_t g_awaitingKey = 0;
volatile sig_atomic_t g_resized = 0;

void OnContinue(int);

void OnStop(int) {
  const int saved = errno;
  if (g_awaitingKey) tcsetattr(STDIN_FILENO, TCSANOW, &g_modes.found);
  // Stop as the default action would; the continue handler takes over from there.
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // The kernel drops the stop of a process that no job control could continue: then no continue
  // came, and the editor takes its keys and its handler back itself (again, when one came).
  OnContinue(0);
  errno = saved;
}

void OnContinue(int) {
  const int saved = errno;
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGTSTP, &stop, nullptr);
  if (g_awaitingKey) tcsetattr(STDIN_FILENO, TCSANOW, &g_modes.keys);
  errno = saved;
}

void OnResize(int) { g_resized = 1; }

// Catches stop, continue and resize; a handler the starter chose for a stop (ignored) is kept.
void CatchTerminalSignals() {
  struct sigaction now {};
  struct sigaction handler {};
  sigemptyset(&handler.sa_mask);
  if (sigaction(SIGTSTP, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) {
    handler.sa_handler = OnStop;
    sigaction(SIGTSTP, &handler, nullptr);
    handler.sa_handler = OnContinue;
    sigaction(SIGCONT, &handler, nullptr);
  }
  handler.sa_handler = OnResize;  // no restart: a waiting read ends, and the page is drawn again
  sigaction(SIGWINCH, &handler, nullptr);
}

constexpr int kResized = -2;

// Reads one key (all the bytes of its sequence) with the key modes; the terminal's modes are put
// back as they were found. kResized when the window's size changed while waiting.
int ReadKey() {
  const bool tty = tcgetattr(STDIN_FILENO, &g_modes.found) == 0;
  if (tty) {
    g_modes.keys = g_modes.found;
    g_modes.keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    g_modes.keys.c_cc[VMIN] = 1;
    g_modes.keys.c_cc[VTIME] = 0;
    g_awaitingKey = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_modes.keys);
  }
  unsigned char key[16] = {};
  ssize_t n = -1;
  while (!g_resized) {
    // A resize that comes just before the wait is seen at the next look.
    pollfd wait{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&wait, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    n = read(STDIN_FILENO, key, sizeof key);
    if (n >= 0 || errno != EINTR) break;
  }
  if (tty) {
    g_awaitingKey = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_modes.found);
  }
  if (g_resized && n < 0) return kResized;
  return n >= 1 ? key[0] : EOF;
}

// The text goes out as lines whatever output modes the starter left: a program that draws its
// dialogs at the terminal has it raw. The modes found are put back at the end.
class LinesOut {
 public:
  LinesOut() : tty_(tcgetattr(STDOUT_FILENO, &found_) == 0) {
    if (!tty_) return;
    termios lines = found_;
    lines.c_oflag |= OPOST | ONLCR;
    tcsetattr(STDOUT_FILENO, TCSANOW, &lines);
  }
  ~LinesOut() {
    std::fflush(stdout);
    if (tty_) tcsetattr(STDOUT_FILENO, TCSANOW, &found_);
  }
  LinesOut(const LinesOut&) = delete;
  LinesOut& operator=(const LinesOut&) = delete;

 private:
  termios found_{};
  bool tty_;
};

}  // namespace

int main() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return 0;
  LinesOut out;
  qm::PrintCp1252AsUtf8();
  CatchTerminalSignals();
  const std::string path = PathArgument(GetCommandLine());
  std::string text;
  if (path.empty() || !qm::ReadWholeFile(path, &text)) text = "Cannot open " + path + "\n";
  // The page size follows the window: it is measured for every page, and a page on screen when
  // the window changes is drawn again from its first line.
  size_t line = 0, offset = 0;  // where in the file the page starts
  for (;;) {
    g_resized = 0;  // measured now
    int rows = 0, columns = 0;
    ScreenSize(&rows, &columns);
    const std::vector<Row> lines = ScreenRows(text, columns);
    size_t at = 0;
    while (at + 1 < lines.size() &&
           (lines[at + 1].line < line || (lines[at + 1].line == line && lines[at + 1].offset <= offset)))
      ++at;
    const size_t page = size_t(rows - 1);  // the last row tells how to go on
    const size_t end = std::min(lines.size(), at + page);
    for (size_t i = at; i < end; ++i) std::printf("%s\n", lines[i].text.c_str());
    const bool last = end >= lines.size();
    if (last) {
      std::printf("-- %s -- press a key to close --", path.c_str());
    } else {
      std::printf("-- %s -- lines %zu-%zu of %zu -- any key: next page, q: close --", path.c_str(), at + 1,
                  end, lines.size());
    }
    std::fflush(stdout);
    const int key = ReadKey();
    if (key == kResized) {
      std::printf("\x1b[2J\x1b[H");
      continue;
    }
    if (last) {
      std::printf("\n");
      break;
    }
    std::printf("\r\x1b[K");
    if (key == EOF || key == 'q' || key == 'Q') break;
    line = lines[end].line;
    offset = lines[end].offset;
  }
  // Keys typed for the pages and not read are the editor's, not the next program's.
  tcflush(STDIN_FILENO, TCIFLUSH);
  return 0;
}
