// "NotePad.exe", the machine's text editor as far as the system uses it: it takes the rest of its
// command line as one path. Started at a terminal it shows that file's text (Windows-1252, shown
// as UTF-8) a screenful at a time, each page until a key is pressed; otherwise it ends at once.
// Its start is journaled like every start, which is what tests look at.
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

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

// The file's lines, without their CR; a line longer than the screen is as many screen rows as it
// takes (the file's code page has one byte a character).
std::vector<std::string> ScreenRows(const std::string& text, int columns) {
  std::vector<std::string> rows;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    do {
      rows.push_back(line.substr(0, size_t(columns)));
      line.erase(0, size_t(columns));
    } while (!line.empty());
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!rows.empty() && rows.back().empty()) rows.pop_back();  // the file's last line break
  return rows;
}

// Reads one key (all the bytes of its sequence), unbuffered and unechoed for the moment: the
// terminal's modes are put back as they were found.
int ReadKey() {
  termios saved{};
  const bool tty = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (tty) {
    termios keys = saved;
    keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &keys);
  }
  unsigned char key[16] = {};
  const ssize_t n = read(STDIN_FILENO, key, sizeof key);
  if (tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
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
  LinesOut lines;
  qm::PrintCp1252AsUtf8();
  const std::string path = PathArgument(GetCommandLine());
  std::string text;
  if (path.empty() || !qm::ReadWholeFile(path, &text)) {
    std::printf("Cannot open %s\n", path.c_str());
  } else {
    int rows = 0, columns = 0;
    ScreenSize(&rows, &columns);
    const std::vector<std::string> lines = ScreenRows(text, columns);
    const size_t page = size_t(rows - 1);  // the last row tells how to go on
    for (size_t at = 0; at < lines.size(); at += page) {
      for (size_t i = at; i < lines.size() && i < at + page; ++i) std::printf("%s\n", lines[i].c_str());
      if (at + page >= lines.size()) break;
      std::printf("-- %s -- lines %zu-%zu of %zu -- any key: next page, q: close --", path.c_str(), at + 1,
                  at + page, lines.size());
      std::fflush(stdout);
      const int key = ReadKey();
      std::printf("\r\x1b[K");
      if (key == EOF || key == 'q' || key == 'Q') return 0;
    }
  }
  std::printf("-- %s -- press a key to close --", path.c_str());
  std::fflush(stdout);
  ReadKey();
  std::printf("\n");
  return 0;
}
