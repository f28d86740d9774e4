// Damaged files of the conduit's own folder. A file that exists but does not read is renamed,
// not deleted: support can still look at it, and the missing-file rules of the sync decision
// (a new field map, a long unload, the missing-archive message) then apply as for any missing
// file. A file that does not exist is left to those rules.
#include "conduit/engine/damaged_files.h"

#include "conduit/engine/keep_alive_thread.h"
#include "foundation/hotsync_log.h"
#include "foundation/key_list.h"
#include "foundation/map_file.h"
#include "foundation/ps_path.h"
#include "foundation/record_model.h"
#include "foundation/trace.h"

namespace qm {
namespace {

constexpr const char* kSetAsideSuffix = ".damaged";

// Renames `path` to its set-aside name; the name, or "" when the rename failed.
std::string SetAside(const std::string& path) {
  const std::string aside = path + kSetAsideSuffix;
  const DWORD attributes = GetFileAttributes(aside.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    DeleteFile(aside.c_str());
  if (!MoveFile(path.c_str(), aside.c_str())) {
    TracePrintf(1, "Unable to set aside %s (%u)", path.c_str(), unsigned(GetLastError()));
    return {};
  }
  return aside;
}

bool IsPlainFile(const std::string& path) {
  const DWORD attributes = GetFileAttributes(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The log lines of one damaged file: what it is, its path, where it went and, when given, what
// happens next.
void LogSetAside(UINT what, const std::string& path, const std::string& aside, UINT next) {
  AddHotSyncLogString(what, kLogWarning);
  AddHotSyncLogEntry(path, kLogWarning);
  if (aside.empty()) {
    AddHotSyncLogString(1236, kLogWarning);
    return;
  }
  SetLogPlaceholderText(1, CPsPath(aside).GetFileName());
  AddHotSyncLogString(1234, kLogWarning);
  if (next) AddHotSyncLogString(next, kLogWarning);
}

}  // namespace

bool SetAsideFolderFile(const CPsCtrl& ctrl) {
  const std::string folder = ctrl.GetConduitFolder();
  if (!IsPlainFile(folder)) return false;
  TracePrintf(1, "A file stands where the conduit folder belongs: %s", folder.c_str());
  const std::string aside = SetAside(folder);
  if (!aside.empty()) CreateDirectory(folder.c_str(), nullptr);
  LogSetAside(1237, folder, aside, 1238);
  return true;
}

int SetAsideDamagedFiles(const CPsCtrl& ctrl) {
  int count = 0;
  struct Check {
    std::string path;
    Status (*read)(const std::string&);
    UINT next;  // the line on what follows, 0 for none
  };
  const Check checks[] = {
      {ctrl.GetMapFilePath(), [](const std::string& p) { return CPsMapFile().ReadMapFile(p); }, 1235},
      {ctrl.GetArchiveFilePath(), [](const std::string& p) { return CPsFile().Load(p, kLoadCheckOnly); }, 0},
      {ctrl.GetKeysFilePath(), [](const std::string& p) { return CPsKeyList().ReadKeysFile(p); }, 0},
  };
  for (const Check& c : checks) {
    if (!IsPlainFile(c.path)) continue;
    const Status status = c.read(c.path);
    if (status == kOk) continue;
    // The read pings the handheld as it goes: when the link is lost, the read ends with the
    // communication error, which says nothing about the file. The HotSync cannot go on without
    // the handheld, so the files stay as they are and the next HotSync checks them.
    if (GetLatchedCommError()) {
      TracePrintf(1, "Link to the handheld lost while %s was read (%d): not checked", c.path.c_str(),
                  int32_t(status));
      break;
    }
    TracePrintf(1, "Damaged file %s (%d)", c.path.c_str(), int32_t(status));
    GetLogTemplate().SetErrorCode(status);
    LogSetAside(1233, c.path, SetAside(c.path), c.next);
    ++count;
  }
  return count;
}

}  // namespace qm
