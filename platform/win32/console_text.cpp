// The tools' terminal boundary: stdout and stderr re-opened over a writer that turns Windows-1252
// into UTF-8 (so every printf of a tool converts, not just some), and the strict conversion of
// command-line arguments. The character tables are win_machine.h's, shared with the file names.
#include "platform/win32/console_text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/win32/win_machine.h"

namespace qm {
namespace {

ssize_t WriteAsUtf8(void* cookie, const char* data, size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
  const std::string text = Cp1252ToUtf8(std::string(data, size));
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += size_t(n);
  }
  return ssize_t(size);
}

FILE* Utf8Stream(FILE* original, int bufferMode) {
  std::fflush(original);
  cookie_io_functions_t io = {nullptr, WriteAsUtf8, nullptr, nullptr};
  FILE* stream = fopencookie(reinterpret_cast<void*>(intptr_t(fileno(original))), "w", io);
  if (!stream) return original;
  std::setvbuf(stream, nullptr, bufferMode, bufferMode == _IONBF ? 0 : BUFSIZ);
  return stream;
}

}  // namespace

void PrintCp1252AsUtf8() {
  stdout = Utf8Stream(stdout, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF);
  stderr = Utf8Stream(stderr, _IONBF);
}

bool ArgumentsFromUtf8(int argc, char** argv, std::initializer_list<const char*> hostPathOptions,
                       std::vector<std::string>* args, std::string* error) {
  args->clear();
  bool hostPath = false;
  for (int i = 1; i < argc; ++i) {
    std::string text = argv[i], refused;
    if (!hostPath && !Utf8ToCp1252Exact(argv[i], &text, &refused)) {
      // The message goes out through the converting stderr: Windows-1252 with '?' for the refused.
      *error = "argument " + std::to_string(i) + " (" + Utf8ToCp1252(argv[i]) + "): " + refused;
      return false;
    }
    hostPath = false;
    for (const char* option : hostPathOptions)
      if (std::strcmp(argv[i], option) == 0) hostPath = true;
    args->push_back(std::move(text));
  }
  return true;
}

}  // namespace qm
