// "NotePad.exe", the machine's text editor as far as the system uses it: it takes the rest of its
// command line as one path. Started at a terminal it shows that file's text (Windows-1252, shown
// as UTF-8) until a key is pressed; otherwise it ends at once. Its start is journaled like every
// start, which is what tests look at.
#include <unistd.h>

#include <cstdio>
#include <string>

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

}  // namespace

int main() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return 0;
  qm::PrintCp1252AsUtf8();
  const std::string path = PathArgument(GetCommandLine());
  std::string text;
  if (path.empty() || !qm::ReadWholeFile(path, &text)) {
    std::printf("Cannot open %s\n", path.c_str());
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::printf("\n");
  }
  std::printf("-- %s -- press Enter to close --\n", path.c_str());
  std::fflush(stdout);
  std::getchar();
  return 0;
}
