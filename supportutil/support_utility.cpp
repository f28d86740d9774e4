// The support utility's steps outside its dialog. Texts are Windows-1252 and exactly those the
// user sees; sizes are reported in K of 1024 bytes, rounded down.
#include "supportutil/support_utility.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/ps_path.h"
#include "platform/win32/win32.h"

namespace qm::support {
namespace {

// Carries out the start steps and the save behind the dialog. The core folder read from the
// registry feeds LocateFolders, whose result is passed to the analyzer start, the report copy and
// Save. Save collects the file sets through the zip control into a temporary file, moves that over
// the archive, and lets ReportSaved word the result. Failures come back as texts or flags, and no
// box is shown from here. The zip control has to be registered and created before Save can
// succeed.
constexpr const char* kCoreKeyText = "HKCU\\Software\\U.S. Robotics\\Pilot Desktop\\Core";
constexpr const char* kFallbackArchiveName = "Morlith.zip";
// A user name longer than this many bytes counts as unreadable.
constexpr size_t kMaxUserName = 31;
constexpr int32_t kWarnAboveK = 900;
constexpr DWORD kRegistrationPause = 1000;

// The format must contain one unsigned conversion; a text beyond 299 characters is cut. Code 2
// with %08x gives 00000002.
std::string Format(const char* format, DWORD code) {
  char text[300];
  std::snprintf(text, sizeof text, format, unsigned(code));
  return text;
}

std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributes(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Starts a command line with a show command; the process handle (thread handle closed) or null.
HANDLE Start(const std::string& commandLine, WORD show, DWORD flags) {
  STARTUPINFO startup = {};
  startup.cb = sizeof startup;
  // Without this flag Windows ignores wShowWindow.
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = show;
  PROCESS_INFORMATION process = {};
  // CreateProcess may write into its command line, so it is given a copy that can be changed.
  std::string line = commandLine;
  if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup,
                     &process))
    return nullptr;
  CloseHandle(process.hThread);
  // The caller owns this handle and has to close it.
  return process.hProcess;
}

// The archive's name: the Windows user's, or the fallback when it cannot be read.
std::string ArchiveName() {
  char user[MAX_PATH + 1] = {};
  DWORD size = sizeof user;
  // A name of 31 bytes is used and one of 32 gives the fallback. An empty name would produce just
  // ".zip", so it falls back too.
  if (!GetUserName(user, &size) || std::strlen(user) == 0 || std::strlen(user) > kMaxUserName)
    return kFallbackArchiveName;
  return std::string(user) + ".zip";
}

// Leaves the output untouched on failure. The item list belongs to the caller of the shell
// function, so it is freed whether or not a path came out of it.
bool DesktopFolder(HWND window, std::string* folder) {
  LPITEMIDLIST list = nullptr;
  if (SHGetSpecialFolderLocation(window, CSIDL_DESKTOPDIRECTORY, &list) != 0 || !list) return false;
  char path[MAX_PATH + 1] = {};
  const bool ok = SHGetPathFromIDList(list, path) && path[0];
  ILFree(list);
  if (ok) *folder = path;
  return ok;
}

// Names the final archive and not the temporary file, since the former is what the user knows. The
// written flag keeps its default, false.
SaveOutcome Failed(const SupportFolders& folders) {
  SaveOutcome outcome;
  outcome.failure = "The support file could not be written:\r\n" + folders.archivePath;
  return outcome;
}

}  // namespace

bool ReadCoreFolder(std::string* folder, std::string* boxText) {
  // Cleared first, so that each failure below leaves an empty folder and no older value.
  folder->clear();
  HKEY key = nullptr;
  LONG rc = RegOpenKeyEx(HKEY_CURRENT_USER, kCoreKey, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    *boxText = Format("Error (%08x). Unable to locate HOTSYNC.EXE, is the Palm Desktop software installed?",
                      DWORD(rc));
    return false;
  }
  DWORD type = 0, size = 0;
  // Asks for the type and size alone; the data is read once both are known to be usable.
  rc = RegQueryValueEx(key, "Path", nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) {
    RegCloseKey(key);
    *boxText = Format("Error (%08x). ", DWORD(rc)) + kCoreKeyText + " <Path> value is missing";
    return false;
  }
  // A stored empty string has size 1, its terminator, so a size of 1 or less holds no path.
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size <= 1) {
    RegCloseKey(key);
    *boxText = std::string(kCoreKeyText) + " <Path> value is invalid";
    return false;
  }
  // Registry strings need not be stored with a terminator. The extra zero byte ends the text in
  // any case.
  std::vector<char> value(size + 1, '\0');
  rc = RegQueryValueEx(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    *boxText = Format("Error (%08x). ", DWORD(rc)) + kCoreKeyText + " <Path> value is missing";
    return false;
  }
  *folder = value.data();
  // Catches data longer than one byte that begins with a zero byte, which passes the size check
  // above.
  if (folder->empty()) {
    *boxText = std::string(kCoreKeyText) + " <Path> value is invalid";
    return false;
  }
  return true;
}

SupportFolders LocateFolders(const std::string& coreFolder, HWND window) {
  SupportFolders f;
  f.coreFolder = coreFolder;
  ReadRegistryString(HKEY_CURRENT_USER, kProductKey, "Path", &f.programFolder);
  std::string userFolder;
  ReadRegistryString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", &userFolder);
  CPsPath data(coreFolder);
  data.Append(userFolder);
  data.Append("Quillmere");
  // Later steps append file names straight to the data folder, so it must end in a backslash:
  // "C:\Palm" and "JoAnn" give "C:\Palm\JoAnn\Quillmere\". The program folder has none and is
  // joined with one.
  data.SetTrailingSlash(true);
  f.dataFolder = data.Text();

  std::string folder;
  f.onDesktop = DesktopFolder(window, &folder);
  if (!f.onDesktop) folder = coreFolder;
  f.archiveName = ArchiveName();
  f.archivePath = folder + "\\" + f.archiveName;
  return f;
}

// The path beside the program is returned without a check that the file exists; registration then
// reports the failure. The result depends on the working folder at the time of the call, so a
// caller that unregisters later should keep the path it registered.
std::string ZipControlPath() {
  char current[MAX_PATH + 1] = {};
  if (GetCurrentDirectory(sizeof current, current) > 0) {
    CPsPath inWorkingFolder(current);
    inWorkingFolder.Append(kZipControlFile);
    if (IsFile(inWorkingFolder.Text())) return inWorkingFolder.Text();
  }
  char program[MAX_PATH + 1] = {};
  GetModuleFileName(nullptr, program, sizeof program);
  CPsPath besideProgram(FolderOf(program));
  besideProgram.Append(kZipControlFile);
  return besideProgram.Text();
}

// The path is quoted because it may hold spaces, as "C:\Program Files" does. The call blocks until
// regsvr32 ends, so the control's registration is settled on return.
bool RunRegsvr32(const std::string& controlPath, bool unregister) {
  const std::string command =
      std::string("regsvr32 ") + (unregister ? "-u -s " : "-s ") + "\"" + controlPath + "\"";
  HANDLE process = Start(command, SW_SHOWMINNOACTIVE, CREATE_DEFAULT_ERROR_MODE);
  if (!process) return false;
  Sleep(kRegistrationPause);
  WaitForSingleObject(process, INFINITE);
  // Starts as a failure, so an exit code that cannot be read does not count as success.
  DWORD code = 1;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code == 0;
}

HANDLE StartAnalyzer(const SupportFolders& folders) {
  // A report left by an earlier run would pass for the fresh one.
  DeleteFile((folders.dataFolder + "QMRInfo_Util.txt").c_str());
  const std::string switches = " /U /S";
  HANDLE process = Start("Probwick.exe" + switches, SW_SHOWNORMAL, 0);
  // The second try is made just when the bare name was not found. Any other error would be about a
  // program that was found, and gives null at once.
  if (!process && GetLastError() == ERROR_FILE_NOT_FOUND)
    process = Start(folders.programFolder + "\\Probwick.exe" + switches, SW_SHOWNORMAL, 0);
  return process;
}

void CopyInstallReports(const SupportFolders& folders) {
  WIN32_FIND_DATA data;
  HANDLE find = FindFirstFile((folders.programFolder + "\\QMRInfo_Install*.txt").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    // In a do-while loop, continue goes to the condition, so the search still moves on to the next
    // entry.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    CopyFile((folders.programFolder + "\\" + data.cFileName).c_str(),
             (folders.dataFolder + data.cFileName).c_str(), FALSE);
  } while (FindNextFile(find, &data));
  FindClose(find);
}

SaveOutcome Save(CXceedZip& zip, const SupportFolders& folders, const SaveChoices& choices, HANDLE analyzer,
                 DWORD analyzerWait) {
  // The result is ignored on purpose of the bound: a timeout lets the save go ahead with the files
  // that are there. A null handle skips the wait.
  if (analyzer) WaitForSingleObject(analyzer, analyzerWait);
  if (!zip.IsCreated()) return Failed(folders);

  // The collection goes to a file of its own; the archive is replaced only once it is complete.
  const std::string collecting = folders.archivePath + ".new";
  // Removes what an interrupted save may have left, so the collection starts without a file there.
  DeleteFile(collecting.c_str());
  if (FAILED(zip.SetArchivePath(collecting))) return Failed(folders);
  // The runs add to one archive, and the first failing call drops the whole collection.
  for (const FileSet& set : CollectionSets(folders.dataFolder, folders.coreFolder, choices)) {
    if (FAILED(zip.SetFilesToProcess(set.pattern)) || FAILED(zip.SetIncludeSubFolders(set.subFolders)) ||
        FAILED(zip.Run())) {
      DeleteFile(collecting.c_str());
      return Failed(folders);
    }
  }
  int16_t files = 0;
  if (FAILED(zip.GetFileCount(&files))) {
    DeleteFile(collecting.c_str());
    return Failed(folders);
  }

  SaveOutcome outcome;
  outcome.written = true;
  if (files < 1) {
    // Nothing to pack: no archive of an earlier save stays to be taken for this one.
    DeleteFile(collecting.c_str());
    DeleteFile(folders.archivePath.c_str());
    outcome.results = "Sorry, the Quillmere directory could not be found in:\r\n " + folders.coreFolder + ".";
    return outcome;
  }
  // The temporary file lies in the same folder as the archive, so this is a rename and no archive
  // is ever half written under the final name.
  if (!MoveFileEx(collecting.c_str(), folders.archivePath.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFile(collecting.c_str());
    return Failed(folders);
  }
  // The archive is already in place here. If its size cannot be read, the save still succeeds and
  // reports 0 K.
  DWORD size = 0;
  HANDLE archive = CreateFile(folders.archivePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (archive != INVALID_HANDLE_VALUE) {
    size = GetFileSize(archive, nullptr);
    CloseHandle(archive);
  }
  ReportSaved(folders, size == INVALID_FILE_SIZE ? 0 : size, &outcome);
  return outcome;
}

void ReportSaved(const SupportFolders& folders, DWORD archiveBytes, SaveOutcome* outcome) {
  // Rounded down before the comparison with 900: 922623 bytes give 900 K and no warning, 922624
  // bytes give 901 K and the warning.
  const int32_t kilobytes = int32_t(archiveBytes / 1024);
  outcome->results =
      folders.onDesktop
          ? "Morlith Quillmere files were saved on your desktop in:\r\n" + folders.archiveName + "."
          : "Morlith Quillmere files were saved in this file:\r\n" + folders.archivePath + ".";
  char size[64];
  std::snprintf(size, sizeof size, "Zip file size = %ld K", long(kilobytes));
  outcome->results += std::string("\r\n") + size;
  outcome->warning = kilobytes > kWarnAboveK
                         ? "The Zip file exceeds 900 K and may be too large for some e-mail systems."
                         : "";
}

}  // namespace qm::support
