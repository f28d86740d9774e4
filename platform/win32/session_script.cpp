// The answer scripts and switches of the session folder, shared by message boxes and dialogs:
// several processes take lines from one script, each line once.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/win32/dialog_internal.h"

namespace qm::detail {

bool TakeScriptLine(const std::string& path, const std::function<bool(const std::string&)>& skip,
                    const std::function<bool(const std::string&)>& wanted, std::string* line) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  flock(fd, LOCK_EX);  // other processes take lines from the same script
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  size_t start = 0;
  bool found = false;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string candidate = text.substr(start, end - start);
    if (skip(candidate)) {
      start = end + 1;
      continue;
    }
    if (wanted(candidate)) {
      *line = candidate;
      start = end + 1;
      found = true;
    }
    break;
  }
  if (start > 0) {
    std::string rest = start < text.size() ? text.substr(start) : std::string();
    if (ftruncate(fd, 0) == 0) {
      ssize_t written = pwrite(fd, rest.data(), rest.size(), 0);
      (void)written;
    }
  }
  close(fd);
  return found;
}

bool SessionSwitchOn(const char* variable, const char* fileName) {
  const char* env = getenv(variable);
  if (env && strcmp(env, "1") == 0) return true;
  struct stat st {};
  return stat((qm::SessionFolder() + "/" + fileName).c_str(), &st) == 0;
}

}  // namespace qm::detail
