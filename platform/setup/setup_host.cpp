// The setup host's calls, install and uninstall. The libraries are bound only at run time, by
// export name, as the setup program binds them; nothing of theirs is linked in.
#include "platform/setup/setup_host.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "platform/hotsync/user_list.h"
#include "platform/machine/product_files.h"
#include "platform/win32/win32.h"

namespace qm::setup_host {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProductKey25 = "Software\\Morlith\\Quillmere\\2.5\\PalmPilot";
constexpr const char* kProductKey20 = "Software\\Morlith\\Quillmere\\2.0\\PalmPilot";

// The exports' shapes, from the libraries' interface.
enum class Shape { kNone, kText, kEditText, kTextNoResult, kWorkspace, kThreeWords, kWindow };
struct ExportRow {
  const char* name;
  Shape shape;
};
constexpr ExportRow kExports[] = {
    {"GetNewPath", Shape::kEditText},
    {"SETTERLY_CreateWorkspace", Shape::kWorkspace},
    {"Exit_Apps", Shape::kNone},
    {"GetFieldMapCondition", Shape::kNone},
    {"RemoveOldFiles", Shape::kTextNoResult},
    {"RemoveOldInstallation", Shape::kTextNoResult},
    {"DirectoryWarning", Shape::kText},
    {"IsMSVCRT40Error", Shape::kNone},
    {"UninstInitialize", Shape::kThreeWords},
    {"UninstUnInitialize", Shape::kThreeWords},
    {"Redraw", Shape::kWindow},
};

void Print(HostContext& host, const std::string& line) { host.output += line + "\n"; }

void Journal(const std::string& library, const std::string& exportName, const std::string& arguments,
             const std::string& result) {
  AppendJournal("setup-call",
                {{"library", library}, {"export", exportName}, {"arguments", arguments}, {"result", result}});
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

std::string WithSlash(const std::string& folder) {
  return !folder.empty() && folder.back() == '\\' ? folder : folder + "\\";
}

std::string TempFolder() {
  char buffer[MAX_PATH + 1] = {};
  const DWORD n = GetTempPath(sizeof buffer, buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string("C:\\TEMP\\");
}

std::string WindowsFolder() {
  char buffer[MAX_PATH + 1] = {};
  const UINT n = GetWindowsDirectory(buffer, sizeof buffer);
  return std::string(buffer, n);
}

// Copies a host file onto the machine (its folder made on the way).
bool PutHostFile(const std::string& hostSource, const std::string& windowsTarget) {
  std::string target;
  if (!HostPath(windowsTarget, &target)) return false;
  std::error_code ec;
  fs::create_directories(fs::path(target).parent_path(), ec);
  // A new file in the old one's place: a program of the old installation may still be running.
  fs::remove(target, ec);
  return fs::copy_file(hostSource, target, fs::copy_options::overwrite_existing, ec) && !ec;
}

bool MakeFolders(const std::string& windowsFolder) {
  std::string host;
  if (!HostPath(windowsFolder, &host)) return false;
  std::error_code ec;
  fs::create_directories(host, ec);
  return !ec;
}

HKEY RootNamed(const std::string& name) {
  if (name == "HKEY_LOCAL_MACHINE") return HKEY_LOCAL_MACHINE;
  if (name == "HKEY_CURRENT_USER") return HKEY_CURRENT_USER;
  return nullptr;
}

// A loaded library, freed when it goes.
class Library {
 public:
  explicit Library(const std::string& path) : m_module(LoadLibrary(path.c_str())) {}
  ~Library() {
    if (m_module) FreeLibrary(m_module);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  explicit operator bool() const { return m_module != nullptr; }
  FARPROC Bind(const char* name) const { return m_module ? GetProcAddress(m_module, name) : nullptr; }

 private:
  HMODULE m_module;
};

// Calls one export of a loaded library; false when it is not there or the arguments do not fit.
bool Call(HostContext& host, const Library& library, const std::string& libraryName,
          const std::string& exportName, const std::vector<std::string>& args, int32_t* resultOut = nullptr) {
  const ExportRow* row = nullptr;
  for (const ExportRow& r : kExports)
    if (exportName == r.name) row = &r;
  FARPROC proc = library.Bind(exportName.c_str());
  if (!row || !proc) {
    Print(host, "no export " + exportName + " in " + libraryName);
    Journal(libraryName, exportName, Join(args), "missing");
    return false;
  }
  auto need = [&](size_t n) {
    if (args.size() >= n) return true;
    Print(host, exportName + " needs " + std::to_string(n) + " argument(s)");
    return false;
  };
  int32_t result = 0;
  std::string extra;
  switch (row->shape) {
    case Shape::kNone:
      result = reinterpret_cast<int32_t (*)()>(proc)();
      break;
    case Shape::kText:
      if (!need(1)) return false;
      result = reinterpret_cast<int32_t (*)(const char*)>(proc)(args[0].c_str());
      break;
    case Shape::kTextNoResult:
      if (!need(1)) return false;
      reinterpret_cast<void (*)(const char*)>(proc)(args[0].c_str());
      break;
    case Shape::kEditText: {
      if (!need(1)) return false;
      std::vector<char> buffer(std::max<size_t>(args[0].size() + 1, MAX_PATH + 1), '\0');
      std::memcpy(buffer.data(), args[0].data(), args[0].size());
      result = reinterpret_cast<int32_t (*)(char*)>(proc)(buffer.data());
      extra = "path " + std::string(buffer.data());
      break;
    }
    case Shape::kWorkspace: {
      if (!need(3)) return false;
      int32_t copyError = 0;
      result = reinterpret_cast<int32_t (*)(const char*, const char*, const char*, int32_t*)>(proc)(
          args[0].c_str(), args[1].c_str(), args[2].c_str(), &copyError);
      extra = "copyError " + std::to_string(copyError);
      break;
    }
    case Shape::kThreeWords: {
      int32_t w[3] = {};
      for (size_t i = 0; i < 3 && i < args.size(); ++i)
        w[i] = int32_t(std::strtol(args[i].c_str(), nullptr, 0));
      result = reinterpret_cast<int32_t (*)(int32_t, int32_t, int32_t)>(proc)(w[0], w[1], w[2]);
      break;
    }
    case Shape::kWindow: {
      if (!need(1)) return false;
      HWND window = reinterpret_cast<HWND>(uintptr_t(std::strtoull(args[0].c_str(), nullptr, 0)));
      result = reinterpret_cast<int32_t (*)(HWND)>(proc)(window);
      break;
    }
  }
  const bool hasResult = row->shape != Shape::kTextNoResult;
  Print(host, exportName + (hasResult ? " result " + std::to_string(result) : " done"));
  if (!extra.empty()) Print(host, exportName + " " + extra);
  Journal(libraryName, exportName, Join(args), hasResult ? std::to_string(result) : "none");
  if (resultOut) *resultOut = result;
  return true;
}

const char* FolderWarning(int32_t code) {
  switch (code) {
    case 1:
      return "The folder is the Windows folder, a folder inside it, or a folder of the desktop or Start "
             "menu.";
    case 2:
      return "The folder is the temporary files folder or a folder inside it.";
    case 3:
      return "The folder is the Program Files folder itself; choose a folder inside it.";
    case 4:
      return "The folder is the root of a drive.";
    default:
      return "The folder has no drive letter.";
  }
}

// The earlier installation's folder: the product key's "Path", 2.5 before 2.0, HKLM before HKCU.
std::string EarlierInstallation() {
  for (const char* key : {kProductKey25, kProductKey20})
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      std::string path;
      if (RegReadString(root, key, "Path", &path) == ERROR_SUCCESS && !path.empty()) return path;
    }
  return {};
}

// The HotSync version the installation records as "PilotVer": the flavour of the installed HotSync
// Manager, which picks the vendor's registry root: 1 and 2 for the version texts that start with
// those character codes, 3 for every real version text; 0 when no HotSync Manager is installed.
DWORD InstalledHotSyncVersion() {
  std::string program;
  RegReadString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "HotSyncPath", &program);
  if (program.empty()) return 0;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSize(program.c_str(), &handle);
  if (size == 0) return 0;
  std::vector<char> block(size_t(size) * 2 + 2, '\0');
  if (!GetFileVersionInfo(program.c_str(), handle, size, block.data())) return 0;
  LPVOID value = nullptr;
  UINT length = 0;
  std::string prefix = "\\StringFileInfo\\040904b0\\";
  if (VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length) && value && length >= 4) {
    const auto* w = static_cast<const uint8_t*>(value);
    char name[64];
    std::snprintf(name, sizeof name, "\\StringFileInfo\\%04X%04X\\", unsigned(w[0] | w[1] << 8),
                  unsigned(w[2] | w[3] << 8));
    prefix = name;
  }
  value = nullptr;
  if (!VerQueryValue(block.data(), (prefix + "FileVersion").c_str(), &value, &length) || !value) return 0;
  const char first = static_cast<const char*>(value)[0];
  return first == '\x01' ? 1 : first == '\x02' ? 2 : 3;
}

// The application tags of the four databases whose conduits the product registers.
constexpr uint32_t kDatabaseTags[] = {0x61646472 /* addr */, 0x64617465 /* date */, 0x746F646F /* todo */,
                                      0x6D656D6F /* memo */};

// Whether a handheld user is left with nothing to synchronise: the configuration program's
// install run sets every database of a user it could not configure to "do nothing".
bool SomeUserDoesNothing() {
  std::vector<hotsync::HotSyncUser> users;
  if (!hotsync::LoadUsers(&users)) return false;
  const auto& kTags = kDatabaseTags;
  for (const hotsync::HotSyncUser& user : users) {
    bool nothing = true;
    for (uint32_t tag : kTags) {
      const auto p = user.permanent.find(tag);
      nothing = nothing && p != user.permanent.end() && p->second == 3;
    }
    if (nothing) return true;
  }
  return false;
}

// The handheld users' sync preferences of the four databases as log lines ("syncpref", the user,
// the tag, "<permanent>/<temporary>" with "-" for none): the configuration program's install run
// changes them, and the uninstall puts them back.
void LogSyncPreferences(std::vector<LogEntry>* log) {
  std::vector<hotsync::HotSyncUser> users;
  if (!hotsync::LoadUsers(&users)) return;
  const auto text = [](const std::map<uint32_t, int32_t>& values, uint32_t tag) {
    const auto v = values.find(tag);
    return v == values.end() ? std::string("-") : std::to_string(v->second);
  };
  for (const hotsync::HotSyncUser& user : users)
    for (uint32_t tag : kDatabaseTags)
      log->push_back({"syncpref", user.name, std::to_string(tag),
                      text(user.permanent, tag) + "/" + text(user.temporary, tag)});
}

void RestoreSyncPreferences(const std::vector<LogEntry>& log) {
  hotsync::UpdateUsers([&](std::vector<hotsync::HotSyncUser>& users) {
    bool changed = false;
    const auto put = [&](std::map<uint32_t, int32_t>& values, uint32_t tag, const std::string& text) {
      if (text == "-") {
        changed = values.erase(tag) > 0 || changed;
      } else {
        const int32_t value = int32_t(std::strtol(text.c_str(), nullptr, 10));
        changed = changed || !values.count(tag) || values[tag] != value;
        values[tag] = value;
      }
    };
    for (const LogEntry& e : log) {
      const size_t slash = e.name.find('/');
      if (e.kind != "syncpref" || slash == std::string::npos) continue;
      const uint32_t tag = uint32_t(std::strtoul(e.path.c_str(), nullptr, 10));
      for (hotsync::HotSyncUser& user : users)
        if (user.name == e.root) {
          put(user.permanent, tag, e.name.substr(0, slash));
          put(user.temporary, tag, e.name.substr(slash + 1));
        }
    }
    return changed;
  });
}

// Starts a command line on the machine and waits for its program to end: its exit code, or -1
// when it could not be started.
long RunToEnd(const std::string& command) {
  STARTUPINFO startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return -1;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 2;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return long(code);
}

bool SameFolderText(std::string a, std::string b) {
  while (a.size() > 3 && a.back() == '\\') a.pop_back();
  while (b.size() > 3 && b.back() == '\\') b.pop_back();
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
         });
}

}  // namespace

// The installation proper, with the install library in its setup folder.
int InstallWithSetterly(HostContext& host, const InstallOptions& options, const std::string& setterlyPath);

int CallExport(HostContext& host, const std::string& library, const std::string& exportName,
               const std::vector<std::string>& arguments) {
  Library loaded(library);
  if (!loaded) {
    Print(host, "cannot load " + library + " (error " + std::to_string(GetLastError()) + ")");
    Journal(library, exportName, Join(arguments), "not loaded");
    return 2;
  }
  return Call(host, loaded, library, exportName, arguments) ? 0 : 2;
}

int Install(HostContext& host, const InstallOptions& options) {
  if (options.folder.empty()) {
    Print(host, "no installation folder");
    return 2;
  }
  const std::string folder = options.folder;
  AppendJournal("setup-install", {{"folder", folder}});

  // 1. The install library runs from a setup folder of its own, never from the program folder,
  // and the folder goes with the setup: nothing of it stays once the installation has ended.
  const std::string setupFolder = TempFolder() + "QmSetup";
  const std::string setterlyPath = setupFolder + "\\Setterly.dll";
  const std::string builtSetterly = host.binFolder + "/Setterly.dll";
  const bool madeSetupFolder = GetFileAttributes(setupFolder.c_str()) == INVALID_FILE_ATTRIBUTES;
  int result = 2;
  if (PutHostFile(builtSetterly, setterlyPath))
    result = InstallWithSetterly(host, options, setterlyPath);
  else
    Print(host, "cannot copy Setterly.dll into " + setupFolder);
  SetFileAttributes(setterlyPath.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFile(setterlyPath.c_str());
  if (madeSetupFolder) RemoveDirectory(setupFolder.c_str());
  return result;
}

int InstallWithSetterly(HostContext& host, const InstallOptions& options, const std::string& setterlyPath) {
  const std::string folder = options.folder;
  Library setterly(setterlyPath);
  if (!setterly) {
    Print(host, "cannot load " + setterlyPath);
    return 2;
  }
  // 2-4. Companion programs, the folder, the C runtime.
  Call(host, setterly, setterlyPath, "Exit_Apps", {});
  int32_t warning = 0;
  if (!Call(host, setterly, setterlyPath, "DirectoryWarning", {folder}, &warning)) return 2;
  if (warning != 0) {
    Print(host, std::string("warning: ") + FolderWarning(warning));
    if (!options.overWarning) {
      Print(host, "installation stopped");
      return 1;
    }
  }
  int32_t runtime = 0;
  Call(host, setterly, setterlyPath, "IsMSVCRT40Error", {}, &runtime);
  if (runtime == 1)
    Print(host, "warning: the C runtime library on this machine is the operating system's private build");

  // 5. The earlier installation, before this one names its own folder.
  const std::string earlier = EarlierInstallation();
  if (!earlier.empty()) Print(host, "earlier installation in " + earlier);

  // 6. The product's files and folder value.
  std::vector<LogEntry> log;
  if (!MakeFolders(folder)) {
    Print(host, "cannot make " + folder);
    return 2;
  }
  for (const machine::ProductFile& file : machine::ProductFiles()) {
    const std::string built = machine::BuiltProductFile(host.binFolder, file);
    if (built.empty()) continue;
    const std::string target = WithSlash(folder) + file.name;
    if (!PutHostFile(built, target)) {
      Print(host, "cannot install " + target);
      return 2;
    }
    log.push_back({"file", "", target, ""});
  }
  // The error report viewer's texts, which the build keeps in <bin>/Errors.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(host.binFolder) / "Errors", ec)) {
    if (!entry.is_regular_file()) continue;
    const std::string target = WithSlash(folder) + "Errors\\" + entry.path().filename().string();
    if (PutHostFile(entry.path().string(), target)) log.push_back({"file", "", target, ""});
  }
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    RegWriteString(root, kProductKey25, "Path", folder);
    log.push_back({"value", RegRootName(root), kProductKey25, "Path"});
  }
  // The HotSync version this installation was made on: the configuration program tells an
  // upgraded HotSync by it, and the uninstall library finds the conduit entries to remove by it.
  if (const DWORD hotSync = InstalledHotSyncVersion()) {
    RegWriteDword(HKEY_CURRENT_USER, kProductKey25, "PilotVer", hotSync);
    log.push_back({"value", "HKEY_CURRENT_USER", kProductKey25, "PilotVer"});
  }

  // 8. The uninstaller, its entry and the program's path entry.
  const std::string uninstaller = WindowsFolder() + "\\" + kUninstallerName;
  if (!host.hostProgram.empty()) PutHostFile(host.hostProgram, uninstaller);
  const std::string logPath = WithSlash(folder) + kInstallLog;
  RegWriteString(HKEY_LOCAL_MACHINE, kAppPathsKey, "", WithSlash(folder) + "Brenlow.exe");
  RegWriteString(HKEY_LOCAL_MACHINE, kAppPathsKey, "Path", folder);
  RegWriteString(HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName", "Quillmere");
  RegWriteString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString",
                 "\"" + uninstaller + "\" -f\"" + logPath + "\" -c\"" + WithSlash(folder) + "Quenton.dll\"");
  log.push_back({"key", "HKEY_LOCAL_MACHINE", kAppPathsKey, ""});
  log.push_back({"key", "HKEY_LOCAL_MACHINE", kUninstallKey, ""});

  // 9. The Start-menu group.
  char programs[MAX_PATH] = {};
  if (SHGetSpecialFolderPath(nullptr, programs, CSIDL_COMMON_PROGRAMS, TRUE)) {
    const std::string group = std::string(programs) + "\\Quillmere";
    MakeFolders(group);
    const std::string link = group + "\\Quillmere Settings.lnk";
    ReplaceFileAtomically(link, WithSlash(folder) + "Brenlow.exe\r\n");
    log.push_back({"file", "", link, ""});
  }

  // The users' sync preferences as they were before the product first came: an installation over
  // this one's own folder keeps what the first recorded.
  std::vector<LogEntry> earlierLog;
  ReadInstallLog(logPath, &earlierLog);
  const size_t before = log.size();
  for (const LogEntry& e : earlierLog)
    if (e.kind == "syncpref") log.push_back(e);
  if (log.size() == before) LogSyncPreferences(&log);

  // 7. The install log, with everything made above.
  std::ostringstream text;
  for (const LogEntry& e : log)
    text << e.kind << "\t" << e.root << "\t" << e.path << "\t" << e.name << "\r\n";
  if (!ReplaceFileAtomically(logPath, text.str())) {
    Print(host, "cannot write " + logPath);
    return 2;
  }

  // 10. Over an earlier installation: the user's maps, the old folder, the loose files.
  if (!earlier.empty()) {
    int32_t level = 0;
    Call(host, setterly, setterlyPath, "GetFieldMapCondition", {}, &level);
    Print(host, "field map level " + std::to_string(level));
    if (!SameFolderText(earlier, folder))
      Call(host, setterly, setterlyPath, "RemoveOldInstallation", {earlier});
    Call(host, setterly, setterlyPath, "RemoveOldFiles", {folder});
  }
  // 11. The workspace.
  if (options.workspace)
    Call(host, setterly, setterlyPath, "SETTERLY_CreateWorkspace",
         {options.workspaceLocation, options.workspaceName, options.workspaceCopyFolder});

  // 12. The configuration program's install run registers the conduits; the installation ends
  // with it, so that no HotSync can run between the files and the registrations.
  const std::string brenlow = WithSlash(folder) + "Brenlow.exe";
  const long ended = RunToEnd("\"" + brenlow + "\" /I /S");
  if (ended < 0) {
    Print(host, "cannot start " + brenlow + " (error " + std::to_string(GetLastError()) + ")");
    return 2;
  }
  Print(host, brenlow + " /I /S ended with " + std::to_string(ended));
  Print(host, "installed in " + folder);
  if (SomeUserDoesNothing())
    Print(host, "next: run the set-up wizard, \"" + brenlow +
                    "\" /I /W, to choose the desktop application and the first synchronization; until "
                    "then a HotSync does nothing for the Date Book, Address Book, To Do List and Memo Pad");
  return 0;
}

bool ReadInstallLog(const std::string& windowsPath, std::vector<LogEntry>* entries) {
  std::string bytes;
  if (!ReadWholeFile(windowsPath, &bytes)) return false;
  std::istringstream in(bytes);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f;
    std::istringstream parts(line);
    std::string part;
    while (std::getline(parts, part, '\t')) f.push_back(part);
    f.resize(4);
    if (f[0] == "file" || f[0] == "key" || f[0] == "value" || f[0] == "syncpref")
      entries->push_back({f[0], f[1], f[2], f[3]});
  }
  return true;
}

int Uninstall(HostContext& host) {
  std::string command;
  if (RegReadString(HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", &command) != ERROR_SUCCESS ||
      command.empty()) {
    Print(host, "the product is not installed");
    return 2;
  }
  const long code = RunToEnd(command);
  if (code < 0) {
    Print(host, "cannot start the uninstaller (error " + std::to_string(GetLastError()) + ")");
    return 2;
  }
  Print(host, "uninstaller ended with " + std::to_string(code));
  if (code != 0) return 2;
  // The uninstaller is the product's own copy: once it has done its work nothing of the product
  // stays, itself included.
  const std::string uninstaller = WindowsFolder() + "\\" + kUninstallerName;
  SetFileAttributes(uninstaller.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFile(uninstaller.c_str());
  return 0;
}

int RunUninstaller(HostContext& host, const std::string& commandLine) {
  // The log names what the installation made; Quenton's first step deletes the setup logs.
  const size_t f = commandLine.find("-f\"");
  const size_t end = f == std::string::npos ? f : commandLine.find('"', f + 3);
  if (end == std::string::npos) {
    Print(host, "no install log on the command line");
    return 2;
  }
  const std::string logPath = commandLine.substr(f + 3, end - f - 3);
  std::vector<LogEntry> log;
  if (!ReadInstallLog(logPath, &log)) {
    Print(host, "cannot read " + logPath);
    return 2;
  }
  const size_t slash = logPath.rfind('\\');
  const std::string quenton = logPath.substr(0, slash + 1) + "Quenton.dll";
  AppendJournal("setup-uninstall", {{"log", logPath}, {"commandLine", commandLine}});

  Library library(quenton);
  if (!library) {
    Print(host, "cannot load " + quenton);
    return 2;
  }
  Call(host, library, quenton, "UninstInitialize", {});
  for (const LogEntry& e : log) {
    if (e.kind == "file") {
      SetFileAttributes(e.path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFile(e.path.c_str());
    } else if (HKEY root = RootNamed(e.root)) {
      if (e.kind == "key") {
        RegDeleteTree(root, e.path.c_str());
      } else {
        HKEY key = nullptr;
        if (RegOpenKeyEx(root, e.path.c_str(), 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
          RegDeleteValue(key, e.name.c_str());
          RegCloseKey(key);
        }
      }
    }
  }
  RestoreSyncPreferences(log);
  Call(host, library, quenton, "UninstUnInitialize", {});
  Print(host, "uninstalled");
  return 0;
}

}  // namespace qm::setup_host
