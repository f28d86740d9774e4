// The install library's operations. Every failure of a file, folder or registry call is skipped;
// the exports answer only with their listed results. The clean-ups refuse an empty, relative or
// drive-root folder, since their generic names ("ReadMe.txt", "QMR*.*") would otherwise reach the
// working folder or a drive root.
#include "setup/setterly.h"

#include <cstring>

#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/version_info.h"
#include "platform/support/byte_io.h"
#include "platform/win32/win32.h"
#include "setup/setup_files.h"

namespace qm::setterly {

namespace {

const char* const kCompanionClasses[] = {"Ravelin", "Tamsel Toolbar", "Tamsel Central"};
constexpr const char* kPrivateRuntimeVersion = "4.20 - OS use only. DO NOT DISTRIBUTE";

std::string SystemFolder() {
  char buffer[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectory(buffer, sizeof buffer);
  // GetSystemDirectory returns the length without the terminator when the text fits, the needed
  // size when it does not, and 0 on failure. A count of sizeof buffer or more therefore means
  // there is no usable text, and the result is empty.
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string TempFolder() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPath(sizeof buffer, buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string EnvironmentValue(const char* name) {
  char buffer[4096] = {};
  const DWORD n = GetEnvironmentVariable(name, buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

}  // namespace

int32_t GetNewPath(char* path) {
  if (!path) return 0;
  if (char* semicolon = std::strchr(path, ';')) *semicolon = '\0';
  return 0;
}

// ---- workspace file ----------------------------------------------------------------------

std::string WorkspaceDriveRoot(const std::string& location) {
  const std::string drive = CPsPath(location).GetDrive();
  if (drive.empty()) return {};
  return drive + "\\";
}

int32_t WorkspaceDriveKind(uint32_t driveType) {
  switch (driveType) {
    case DRIVE_NO_ROOT_DIR:
      return 1;
    case DRIVE_REMOVABLE:
      return 2;
    case DRIVE_FIXED:
      return 3;
    case DRIVE_REMOTE:
      return 5;  // the web product numbers remote and CD-ROM the other way round
    case DRIVE_CDROM:
      return 4;
    case DRIVE_RAMDISK:
      return 6;
    default:
      return 0;
  }
}

// The order of the writes is the file layout: the tag at byte 0, two 16-bit numbers at 6 and 8,
// the name at 10, the location at 74, five numbers at 412, zeros at 432, the label at 452, the
// serial at 484, the drive kind at 488, and zeros from 492 up to 616. Changing one field's size
// moves everything behind it.
std::vector<uint8_t> WorkspaceRecord(const std::string& location, const std::string& name) {
  const std::string root = WorkspaceDriveRoot(location);
  // A null root makes both platform calls below use the drive of the current folder, so a location
  // without a drive letter can still get a label, serial and kind.
  const char* rootArg = root.empty() ? nullptr : root.c_str();
  char label[32] = {};
  DWORD serial = 0;
  if (!GetVolumeInformation(rootArg, label, sizeof label, &serial, nullptr, nullptr, nullptr, 0)) {
    label[0] = '\0';
    serial = 0;
  }
  label[sizeof label - 1] = '\0';

  std::vector<uint8_t> bytes;
  ByteWriter out(bytes);
  out.FixedString("KRZDH", 6);
  out.U16(100);
  out.U16(1);
  out.FixedString(name, kWorkspaceNameField);
  out.FixedString(location, kWorkspaceLocationField);
  for (int i = 0; i < 5; ++i) out.U32(220);
  out.Zeros(20);
  out.FixedString(label, 32);
  out.U32(serial);
  out.I32(WorkspaceDriveKind(GetDriveType(rootArg)));
  out.Zeros(kWorkspaceSize - out.size());
  return bytes;
}

int32_t CreateWorkspace(const char* location, const char* name, const char* copyFolder, int32_t* copyError) {
  if (!location || !name || !copyFolder || !copyError) return -4;
  const CPsPath where(location);
  std::string folder;
  where.GetFolder(&folder);
  // The folder part keeps its separator; a location without one names a file beside the drive.
  const int32_t slash = where.FindLastSlash();
  // The file takes its folder from `location` and its name from `name`: "C:\Work\Sites\team.rvc"
  // with "Team Site" makes "C:\Work\Sites\Team Site.RVC". "C:ws.rvc" has no slash and makes "C:"
  // plus the name, which lands in that drive's current folder.
  const std::string file = (slash < 0 ? where.GetDrive() : folder + "\\") + name + ".RVC";

  const std::vector<uint8_t> bytes = WorkspaceRecord(location, name);
  HANDLE handle =
      CreateFile(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -4;
  DWORD written = 0;
  const BOOL ok = WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  // The handle closes before the result is looked at, so the failing path releases it too. It must
  // also close before CopyFile, because share mode 0 keeps the file from being opened a second
  // time.
  CloseHandle(handle);
  if (!ok || written != bytes.size()) return -6;

  const std::string copy = std::string(copyFolder) + name + ".RVC";
  // FALSE lets the copy replace an earlier one. A failed copy leaves the result at 0 and sets
  // `*copyError`; a good one does not touch it, so the caller must preset the value.
  if (!CopyFile(file.c_str(), copy.c_str(), FALSE)) *copyError = int32_t(GetLastError());
  return 0;
}

// ---- companion programs ------------------------------------------------------------------

int32_t ExitApps() {
  // PostMessage queues WM_CLOSE and returns at once, so the windows may still be open when this
  // function returns.
  for (const char* windowClass : kCompanionClasses)
    if (HWND window = FindWindow(windowClass, nullptr)) PostMessage(window, WM_CLOSE, 0, 0);
  return 0;
}

// ---- installation folder -----------------------------------------------------------------

int32_t DirectoryWarning(const char* folderText) {
  if (!folderText) return 5;
  const std::string folder = folderText;
  const std::string windows = setup::WindowsFolder();
  if (!windows.empty() && setup::SameOrInside(folder, windows)) return 1;
  const std::string temp = TempFolder();
  if (!temp.empty() && setup::SameOrInside(folder, temp)) return 2;
  const std::string programFiles =
      RegReadString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir");
  // This is SameFolder, not SameOrInside: Program Files itself is warned about, but a folder below
  // it goes on to the later rules.
  if (!programFiles.empty() && setup::SameFolder(folder, programFiles)) return 3;
  for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS}) {
    const std::string special = setup::SpecialFolder(csidl);
    if (!special.empty() && setup::SameOrInside(folder, special)) return 1;
  }
  // Four characters are the shortest path below a drive root: "C:" and "C:\" have two and three
  // and give 4, while "C:\x" gives 0. A network path has no colon in second place and gives 5.
  if (folder.size() >= 2 && folder[1] == ':') return folder.size() >= 4 ? 0 : 4;
  return 5;
}

// ---- C runtime check ---------------------------------------------------------------------

int32_t OsKind(uint32_t version) {
  const bool nt = !(version & 0x80000000u);
  // GetVersion keeps the major version in the lowest byte and the minor one above it, so
  // 0x80000A04 is 4.10 outside the NT family and gives 3.
  const uint32_t major = version & 0xFF, minor = (version >> 8) & 0xFF;
  if (!nt) {
    if (major <= 3) return 1;
    return minor == 0 ? 2 : 3;
  }
  return major == 5 ? 4 : 5;
}

std::vector<std::string> RuntimeSearchList() {
  std::vector<std::string> list;
  auto add = [&list](const std::string& entry) {
    if (!entry.empty()) list.push_back(entry);
  };
  std::string hotSync = RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "HotSyncPath");
  CPsPath(hotSync).GetFolder(&hotSync);
  add(hotSync);
  add(SystemFolder());
  add(setup::WindowsFolder());
  add(RegReadString(HKEY_LOCAL_MACHINE,
                    "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HotSync.exe", "Path"));
  // The environment's Path is a list of its own.
  const std::string path = EnvironmentValue("Path");
  size_t start = 0;
  // With `<=` the piece after the last semicolon is handled even when it is empty.
  // "C:\Tools;;C:\Last" gives the starts 0, 9 and 10; `add` drops the empty middle piece, and
  // start 18 passes the length 17 and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    add(path.substr(start, end - start));
    start = end + 1;
  }
  return list;
}

int32_t IsMsvcrt40Error() {
  const int32_t kind = OsKind(GetVersion());
  if (kind != 2 && kind != 3) return 0;
  for (const std::string& folder : RuntimeSearchList()) {
    std::vector<char> block;
    DWORD lastError = 0;
    // A copy without a version block says nothing about its build: the next folder decides.
    if (!LoadVersionBlock(JoinPath(folder, "MSVCRT40.DLL"), &block, &lastError)) continue;
    VersionTexts texts;
    if (!ReadVersionValues(block.data(), &texts)) continue;
    // The first copy with readable version values settles the answer, even if a later folder holds
    // the private build.
    return setup::EqualsNoCase(texts.m_fileVersion, kPrivateRuntimeVersion) ? 1 : 0;
  }
  return 0;
}

// ---- earlier installation ----------------------------------------------------------------

void RemoveOldFiles(const char* folder) {
  if (!folder || !setup::IsCleanableFolder(folder)) return;
  setup::DeleteNames(folder, setup::kLooseFiles.data(), setup::kLooseFiles.size());
}

namespace {
// RemoveDirectory deletes only an empty folder, so anything left inside keeps `folder` itself in
// place without a check here.
void RemoveEmptyFolders(const std::string& folder) {
  CPsPath(folder).RemoveDirectoryTree(2);
  RemoveDirectory(folder.c_str());
}
}  // namespace

void RemoveOldInstallation(const char* folderText) {
  if (!folderText || !setup::IsCleanableFolder(folderText)) return;
  const std::string folder = folderText;
  setup::DeleteNames(folder, setup::kLooseFiles.data(), setup::kLooseFiles.size());
  setup::DeleteNames(folder, setup::kRemovalList.data(), setup::kRemovalList.size());
  for (const char* tree : {"Errors", "SavedMaps"}) {
    const std::string sub = JoinPath(folder, tree);
    CPsPath(sub).RemoveDirectoryTree(3);
    RemoveDirectory(sub.c_str());
  }

  std::string parent, last;
  CPsPath(folder).Split(&parent, &last);
  constexpr const char* kSetupLogs = "DeIsL*.isu";
  // The counts must be taken after the deletions above, or files due for removal would still be
  // counted. Two logs alone count 2 and 2 and are deleted; one user file beside them makes 3
  // against 2, and the logs stay.
  if (!setup::EqualsNoCase(last, "PalmPilot")) {
    // The setup logs go only when they are all that is left.
    if (CountMatchingEntries(folder, "*.*") == CountMatchingEntries(folder, kSetupLogs))
      DeleteMatchingFiles(folder, kSetupLogs);
    RemoveEmptyFolders(folder);
    return;
  }
  DeleteMatchingFiles(folder, kSetupLogs);
  RemoveEmptyFolders(folder);
  std::string grandParent, parentName;
  CPsPath(parent).Split(&grandParent, &parentName);
  // The parent comes after its PalmPilot folder, since it cannot be empty before that. The climb
  // ends here: a folder above Quillmere is not touched.
  if (setup::EqualsNoCase(parentName, "Quillmere") && setup::IsCleanableFolder(parent))
    RemoveEmptyFolders(parent);
}

}  // namespace qm::setterly
