// File history. Listings skip "." and ".." by name, sizes are summed in 64 bits, the dated copy
// is taken per UTC day, and a communication error while copying is logged without stopping the
// copies.
#include "conduit/engine/file_history.h"

#include <algorithm>

#include "conduit/engine/engine_context.h"
#include "conduit/engine/keep_alive_thread.h"
#include "conduit/engine/profile.h"
#include "foundation/control_file.h"
#include "foundation/data_kind.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"

namespace qm {
namespace {

constexpr int32_t kHistoryStepLine = 132;

const char* HistorySource() {
  const CConduitProfile* p = Session().profile;
  return p && p->sources.fileHistory ? p->sources.fileHistory : "FileHistory";
}

std::string Join(const std::string& folder, const std::string& name) { return JoinPath(folder, name); }

void MakeFolder(const std::string& path) { CreateDirectory(path.c_str(), nullptr); }

// A folder with all its contents.
void DeleteTree(const std::string& path) {
  // RemoveDirectory succeeds only on an empty folder, so the contents go first.
  CPsPath(path).RemoveDirectoryTree(3);
  RemoveDirectory(path.c_str());
}

// Generation number after the last "_" of a name, -1 when it is not all digits.
int64_t GenerationOf(const std::string& name) {
  // Without a "_" rfind gives npos, and adding 1 wraps to 0, so the whole name is tested.
  std::string suffix = name.substr(name.rfind('_') + 1);
  // Nine digits at most keep stoll from throwing on a number out of range.
  if (suffix.empty() || !IsAllDigits(suffix) || suffix.size() > 9) return -1;
  return std::stoll(suffix);
}

std::string TypeName(int32_t type) {
  const DataKindRow* row = FindDataKind(type);
  return row ? row->historyName : "error";
}

bool SyncMethodCopies(const CPsCtrl& ctrl) { return ctrl.m_syncMethod >= 1 && ctrl.m_syncMethod <= 4; }

}  // namespace

void SplitFolderAndName(const std::string& path, std::string* folder, std::string* name) {
  std::string p = path;
  if (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
  // A slash counts only when there is no backslash at all: "a\b/c" splits into "a" and "b/c".
  size_t at = p.rfind('\\');
  if (at == std::string::npos) at = p.rfind('/');
  if (at == std::string::npos) {
    *folder = p;
    name->clear();
    return;
  }
  *folder = p.substr(0, at);
  *name = p.substr(at + 1);
}

bool IsFolder(const std::string& path) {
  DWORD attributes = GetFileAttributes(path.c_str());
  // The failure value has all bits set, the directory bit included, so it must be ruled out first.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<WIN32_FIND_DATA> ListFolder(const std::string& folder) {
  std::vector<WIN32_FIND_DATA> entries;
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile(Join(folder, "*").c_str(), &data);
  // A missing or unreadable folder gives an empty list, the same as an empty folder.
  if (find == INVALID_HANDLE_VALUE) return entries;
  do {
    std::string name = data.cFileName;
    if (name != "." && name != "..") entries.push_back(data);
  } while (FindNextFile(find, &data));
  FindClose(find);
  return entries;
}

int64_t GetFolderSize(const std::string& folder, bool withSubfolders) {
  if (!IsFolder(folder)) return 0;
  int64_t total = 0;
  for (const WIN32_FIND_DATA& e : ListFolder(folder)) {
    if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (withSubfolders) total += GetFolderSize(Join(folder, e.cFileName), true);
    } else {
      // The high half is widened before the shift, which would otherwise lose it: high 1 and low 5
      // give 4294967301.
      total += int64_t(uint64_t(e.nFileSizeHigh) << 32 | e.nFileSizeLow);
    }
  }
  return total;
}

// Makes room for a new generation 0 inside the source folder. With 3 generations, number 2 and
// above are deleted, 1 becomes 2, 0 becomes 1, and an empty 0 is created. With 1, the old 0 is
// deleted and nothing is moved.
int RotateHistory(const std::string& source, const std::string& historyName, int generations) {
  std::string parent, last;
  SplitFolderAndName(source, &parent, &last);
  if (last.empty()) return kHistoryNameEmpty;
  std::string base = source;
  if (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
  std::string root = Join(base, historyName);
  for (const WIN32_FIND_DATA& e : ListFolder(root)) {
    std::string name = e.cFileName;
    if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (name.size() <= last.size() || CompareNoCase(name.substr(0, last.size() + 1), last + "_") != 0)
      continue;
    if (GenerationOf(name) >= int64_t(generations) - 1) DeleteTree(Join(root, name));
  }
  // Runs from the oldest down, because MoveFile fails when the target exists; each move frees the
  // name that the next one needs.
  for (int k = generations - 2; k >= 0; --k)
    MoveFile(Join(root, last + "_" + std::to_string(k)).c_str(),
             Join(root, last + "_" + std::to_string(k + 1)).c_str());
  // CreateDirectory makes one level at a time, so the root comes before its generation folder.
  MakeFolder(root);
  MakeFolder(Join(root, last + "_0"));
  return 0;
}

int CopyToHistory(const std::string& file, const std::string& targetFolder) {
  if (file.size() >= kMaxPathLength || targetFolder.size() >= kMaxPathLength) return -1;
  std::string folder, name;
  SplitFolderAndName(file, &folder, &name);
  if (name.empty()) return -2;
  std::string target = targetFolder + "\\" + name;
  // Both parts can be short enough while the joined path is not, so the length is tested again.
  if (target.size() >= kMaxPathLength) return -1;
  MakeFolder(targetFolder);
  return CopyFile(file.c_str(), target.c_str(), FALSE) ? 0 : -3;
}

// Passing false asks for a ping without waiting for the ping interval. The error is only logged,
// so the copy loops carry on.
void WriteHistoricalFilesStep() {
  int32_t error = CheckHandheldCommTimed(false, HistorySource(), kHistoryStepLine);
  TraceError(error, HistorySource(), kHistoryStepLine);
  if (error) {
    SetTraceLevel(5);
    TraceMsg("Communication Error while saving historical files", 3);
  }
}

// Rotation comes first, so that the copies land in a fresh generation 0 and the older ones have
// already moved up.
int32_t SaveHistoricalFiles(const std::string& source, const std::string& historyName, int generations,
                            const std::vector<std::string>& furtherFiles) {
  DWORD start = GetTickCount();
  if (int status = RotateHistory(source, historyName, generations)) return status;
  if (generations <= 0) return 0;
  if (!IsFolder(source)) return -2;
  std::string base = source, parent, last;
  SplitFolderAndName(source, &parent, &last);
  // The string cannot be empty here, since RotateHistory has already turned down a path without a
  // last name.
  if (base.back() == '\\' || base.back() == '/') base.pop_back();
  std::string target = Join(Join(base, historyName), last + "_0");
  for (const WIN32_FIND_DATA& e : ListFolder(base)) {
    // Skipping folders also leaves out the history folder, which lies inside the source and would
    // otherwise be listed with it.
    if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    // The result is ignored, so one file that fails to copy does not stop the rest.
    CopyToHistory(Join(base, e.cFileName), target);
    WriteHistoricalFilesStep();
  }
  for (const std::string& file : furtherFiles) {
    if (file.empty()) continue;
    CopyToHistory(file, target);
    WriteHistoricalFilesStep();
  }
  // Adding 500 rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2. The unsigned
  // subtraction stays right across one wrap of the tick counter.
  return int32_t((GetTickCount() - start + 500) / 1000);
}

void SaveStoreLogFile(const CPsCtrl& ctrl) {
  if (!SyncMethodCopies(ctrl)) return;
  const char* name = ctrl.m_storeCode == kStoreOutlook     ? "OLLog.txt"
                     : ctrl.m_storeCode == kStoreSchedPlus ? "SPLog.txt"
                                                           : nullptr;
  if (!name) return;
  CopyFile(Join(ctrl.GetUserDataFolder(), name).c_str(), Join(ctrl.GetConduitFolder(), name).c_str(), FALSE);
}

void SaveControlFileBackup(const CPsCtrl& ctrl) {
  if (!SyncMethodCopies(ctrl)) return;
  std::string folder = ctrl.GetConduitFolder();
  CopyFile(Join(ctrl.GetMapFilesFolder(), kControlFileName).c_str(), Join(folder, kControlFileName).c_str(),
           FALSE);
  std::string map = ctrl.GetMapFilePath(), mapFolder, mapName;
  SplitFolderAndName(map, &mapFolder, &mapName);
  // Without a name the join would point at the folder itself, so the map copy is skipped.
  if (!mapName.empty()) CopyFile(map.c_str(), Join(folder, mapName).c_str(), FALSE);
}

namespace {
// Makes <backup folder>\<middle>\<type name> folder by folder; the type name goes to *type.
std::string MakeBackupTypeFolder(const CPsCtrl& ctrl, const std::string& middle, std::string* type) {
  std::string folder = Join(ctrl.GetUserDataFolder(), ctrl.m_backupFolder);
  *type = TypeName(ctrl.m_conduitType);
  // Each pass creates the level reached so far and then appends the next; the call after the loop
  // creates the last one.
  for (const std::string& part : {middle, *type}) {
    MakeFolder(folder);
    folder = Join(folder, part);
  }
  MakeFolder(folder);
  return folder;
}
}  // namespace

void SaveDatedPalmFile(const CPsCtrl& ctrl) {
  if (ctrl.m_backupLevel < 1) return;
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char day[32];
  // Zero padding makes name order equal date order, which PruneDatedPalmFiles relies on when it
  // sorts.
  snprintf(day, sizeof day, "Palm_%04d_%02d_%02d", now.wYear, now.wMonth, now.wDay);
  std::string type;
  std::string folder = MakeBackupTypeFolder(ctrl, day, &type);
  std::string dated = Join(folder, type + ".dat");
  // The first copy of a day is kept: later calls on that day find the file and leave it alone.
  if (GetFileAttributes(dated.c_str()) == INVALID_FILE_ATTRIBUTES)
    CopyFile(ctrl.GetPilotArchiveFilePath().c_str(), dated.c_str(), TRUE);
}

void SaveDesktopOriginals(const CPsCtrl& ctrl, const std::string& vendorDataFolder) {
  if (ctrl.m_backupLevel < 1) return;
  std::string type;
  std::string folder = MakeBackupTypeFolder(ctrl, kDesktopOriginalsFolder, &type);
  // The ".dat" copy marks the job as done, so once it exists neither file is copied again.
  if (GetFileAttributes(Join(folder, type + ".dat").c_str()) != INVALID_FILE_ATTRIBUTES) return;
  for (const char* extension : {".dat", ".bak"})
    CopyFile(Join(vendorDataFolder, type + extension).c_str(), Join(folder, type + extension).c_str(), TRUE);
}

// Keeps the newest m_backupLevel dated folders. With level 3, four dated folders and one other
// make 5, so the sorted list is cut from index 3 and the oldest dated folder goes. Folders without
// the "Palm_" prefix are counted but not deleted.
void PruneDatedPalmFiles(const CPsCtrl& ctrl) {
  std::string folder = Join(ctrl.GetUserDataFolder(), ctrl.m_backupFolder);
  std::vector<WIN32_FIND_DATA> entries = ListFolder(folder);
  int32_t folders = 0;
  std::vector<std::string> dated;
  for (const WIN32_FIND_DATA& e : entries) {
    if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    ++folders;
    std::string name = e.cFileName;
    if (name.size() >= 5 && CompareNoCase(name.substr(0, 5), "Palm_") == 0) dated.push_back(name);
  }
  if (folders <= ctrl.m_backupLevel) return;
  // Descending order puts the newest day first, so the entries past the level are the oldest.
  std::sort(dated.begin(), dated.end(),
            [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) > 0; });
  // A negative level is raised to 0 before the cast, which would otherwise make a huge index; at 0
  // every dated folder is deleted.
  for (size_t i = size_t(std::max(ctrl.m_backupLevel, 0)); i < dated.size(); ++i)
    DeleteTree(Join(folder, dated[i]));
}

HWND FindHotSyncProgressWindow() {
  // The null entry ends the list, so a further title belongs before it.
  static const char* const kTitles[] = {"HotSync Progress", "Progression de la HotSync", "HotSync-Status",
                                        "Evoluci\xF3n de HotSync", nullptr};
  return FindWindowByTitles(kTitles);
}

}  // namespace qm
