// The HotSync log library: one process-wide log, serialised by a mutex; each entry is appended
// to the named file (opened, appended, closed) so another process reading the log sees whole lines.
#include "platform/hotsync/hotsync_log.h"

#include <mutex>

#include "platform/win32/win_files.h"

namespace qm::hotsync {
namespace {
struct LogState {
  std::mutex mutex;
  std::string file;
  bool failed = false;  // an entry did not reach `file`
  std::vector<HotSyncLogEntry> entries;
};
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}
}  // namespace

void SetHotSyncLogFile(const std::string& windowsPath) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().file = windowsPath;
  State().failed = false;
}

bool HotSyncLogFileFailed() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().failed;
}

std::vector<HotSyncLogEntry> HotSyncLogEntries() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().entries;
}

void ClearHotSyncLogEntries() {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().entries.clear();
}

}  // namespace qm::hotsync

LONG LogAddEntry(const char* text, LONG activity, BYTE) {
  using namespace qm::hotsync;
  std::string line = text ? text : "";
  std::lock_guard<std::mutex> lock(State().mutex);
  State().entries.push_back({activity, line});
  if (State().file.empty()) return 0;
  if (line.empty() || line.back() != '\n') line += "\r\n";
  HANDLE file = CreateFile(State().file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    State().failed = true;  // the caller ignores the result; the entry is kept
    return 0;
  }
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  if (!WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr) || written != line.size())
    State().failed = true;
  CloseHandle(file);
  return 0;
}
