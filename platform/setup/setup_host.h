// The setup host: what the setup program does with the install and uninstall libraries. It loads
// a library from a Windows path, binds its exports by name and calls them with the typed
// arguments the setup program passes; it installs the product's files (the machine maker's table)
// over a fresh machine or an earlier installation, in its own order of the libraries' calls; and
// it uninstalls as the setup program's uninstaller does, as a program of the machine started with
// a raw command line that names the product folder. Every call and its result is journaled.
#pragma once

#include <string>
#include <vector>

namespace qm::setup_host {

constexpr const char* kInstallLog = "DeIsL1.isu";
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmere";
constexpr const char* kAppPathsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Brenlow.exe";
// The uninstaller's copy of the host in the Windows folder.
constexpr const char* kUninstallerName = "QmUninst.exe";

struct HostContext {
  std::string binFolder;    // host path of the build's bin folder (the product's files)
  std::string hostProgram;  // host path of the host's own program (copied as the uninstaller)
  std::string output;       // what the host prints
};

// `qm-setup call <library> <export> [arguments]`: 0 when the export was called.
int CallExport(HostContext& host, const std::string& library, const std::string& exportName,
               const std::vector<std::string>& arguments);

struct InstallOptions {
  std::string folder;
  bool overWarning = false;
  bool workspace = false;
  std::string workspaceLocation, workspaceName, workspaceCopyFolder;
};
// 0 installed, 1 refused (the folder warning), 2 failed.
int Install(HostContext& host, const InstallOptions& options);

// Starts the uninstall string of the product's uninstall entry as a program of the machine and
// waits for it: 0 done, 2 failed.
int Uninstall(HostContext& host);
// The uninstaller itself, run with the raw command line `-f"<install log>" -c"<folder>\Quenton.dll"`.
int RunUninstaller(HostContext& host, const std::string& commandLine);

// The install log: what the host made ("file", "key" and "value" lines), and the handheld users'
// sync preferences of the four databases as the first installation found them ("syncpref" lines).
struct LogEntry {
  // "file", "key" (root and sub-key), "value" (root, sub-key and name) or "syncpref" (user name,
  // application tag in decimal, "<permanent>/<temporary>" with "-" for none)
  std::string kind;
  std::string root, path, name;
};
bool ReadInstallLog(const std::string& windowsPath, std::vector<LogEntry>* entries);

}  // namespace qm::setup_host
