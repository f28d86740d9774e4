// The machine maker's table of installer steps, its three own steps (folders, registry defaults,
// installed deliverables) and the description of a machine. The steps of the HotSync Manager,
// the handheld, the mail client and the time zone live in their own install_*.cpp files.

#include "platform/machine/machine_maker.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/machine/product_files.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_registry.h"
#include "platform/win32/win_system.h"

namespace fs = std::filesystem;

namespace qm::machine {
namespace {

// Steps register from static initialisers in several source files, whose relative order is not
// fixed. A function-local static is built on first use, so the mutex exists whichever file
// registers first.
std::mutex& TableMutex() {
  static std::mutex mutex;
  return mutex;
}

// Built on first use for the same reason as the mutex. Callers hold TableMutex while they touch
// the returned reference.
std::vector<InstallerStep>& Table() {
  static std::vector<InstallerStep> table;
  return table;
}

// The registry step writes Path and PilotVer here, and DescribeMachine reads Path back to find the
// program folder, so writer and reader must keep the same key.
constexpr const char* kProductKey = "Software\\Morlith\\Quillmere\\2.5\\PalmPilot";
constexpr const char* kHotSyncCoreKey = "Software\\U.S. Robotics\\Pilot Desktop\\Core";
constexpr const char* kPalmCoreKey = "Software\\Palm Computing\\Pilot Desktop\\Core";
// HotSync flavour recorded at install: the flavour every real version text gives, whose root
// is the U.S. Robotics key.
constexpr uint32_t kPilotVersion = 3;

// Folders every machine has, beside drive_c.
const char* const kMachineFolders[] = {"registry", "handheld", "mail", "session"};

// Runs first because later steps write into these folders. A folder that already exists is no
// error, so making the same machine again passes through here unchanged.
bool MakeFolders(MachineBuild& build) {
  for (const char* folder : kMachineFolders) {
    std::error_code ec;
    fs::create_directories(build.root + "/" + folder, ec);
    if (ec) {
      build.error = "cannot make " + build.root + "/" + folder + ": " + ec.message();
      return false;
    }
  }
  for (const std::string& folder : {std::string("C:\\WINDOWS"), std::string("C:\\WINDOWS\\SYSTEM32"),
                                    std::string("C:\\TEMP"), build.hotSyncFolder})
    if (!build.MakeFolder(folder)) return false;
  // Without the product its folder is left out too, so the machine looks as it does before a setup
  // has run.
  if (build.product && !build.MakeFolder(build.programFolder)) return false;
  // The user's desktop (shell folder 16), where programs put files for the user to find, and the
  // Start menu's programs folder for all users, where a setup puts its group.
  char desktop[MAX_PATH + 1] = {};
  // The final TRUE asks the shell call to create the folder when it is missing; the returned path
  // itself is not used.
  if (!SHGetSpecialFolderPath(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, TRUE)) {
    build.error = "cannot make the desktop folder (" + std::to_string(GetLastError()) + ")";
    return false;
  }
  char programs[MAX_PATH + 1] = {};
  if (!SHGetSpecialFolderPath(nullptr, programs, CSIDL_COMMON_PROGRAMS, TRUE)) {
    build.error = "cannot make the Start menu's programs folder (" + std::to_string(GetLastError()) + ")";
    return false;
  }
  return true;
}

// These values are written on each make, so a remake puts the default paths back over any that
// were changed. The first failure ends the step and leaves the values already written in place.
bool WriteRegistryDefaults(MachineBuild& build) {
  struct Text {
    HKEY root;
    const char* key;
    const char* name;
    std::string value;
  } texts[] = {
      {HKEY_CURRENT_USER, kHotSyncCoreKey, "Path", build.hotSyncFolder},
      {HKEY_CURRENT_USER, kHotSyncCoreKey, "HotSyncPath", build.hotSyncFolder + "\\HotSync.exe"},
      {HKEY_CURRENT_USER, kPalmCoreKey, "Path", build.hotSyncFolder},
      {HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
       "C:\\Program Files"},
  };
  // The list of installed programs, which every system has, whether a program is listed or not.
  HKEY uninstall = nullptr;
  // Creating a key that exists just opens it, so programs already listed survive a remake.
  // Registry calls return 0 for success, which is why a non-zero rc enters the error branch.
  if (LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                               0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &uninstall, nullptr)) {
    build.error = "cannot make the list of installed programs (" + std::to_string(rc) + ")";
    return false;
  }
  RegCloseKey(uninstall);
  if (build.product)
    if (LONG rc = RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", build.programFolder)) {
      build.error = "cannot write the product's folder (" + std::to_string(rc) + ")";
      return false;
    }
  for (const auto& t : texts) {
    if (LONG rc = RegWriteString(t.root, t.key, t.name, t.value)) {
      build.error = std::string("cannot write registry value ") + t.key + "\\" + t.name + " (" +
                    std::to_string(rc) + ")";
      return false;
    }
  }
  // The HotSync version the product's installation recorded; a machine without the product has
  // no record of it (the setup host writes its own).
  if (!build.product) return true;
  if (LONG rc = RegWriteDword(HKEY_CURRENT_USER, kProductKey, "PilotVer", kPilotVersion)) {
    build.error = "cannot write registry value PilotVer (" + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

// Copies the product's files that the build has made into the program folder. The platform's
// shared libraries stay where they are; the programs and modules find them through their run path.
bool InstallDeliverables(MachineBuild& build) {
  std::error_code ec;
  // Checked before the product flag, so even a machine without the product needs a bin folder that
  // exists. An empty one is enough, which is how the tests make machines without built files.
  if (!fs::is_directory(build.binFolder, ec)) {
    build.error = "cannot list the build's bin folder " + build.binFolder;
    return false;
  }
  if (!build.product) return true;
  for (const ProductFile& file : ProductFiles()) {
    const std::string built = BuiltProductFile(build.binFolder, file);
    // An empty path means there is no built file to copy; it is skipped, not treated as a failure,
    // so a partial build still gives a machine.
    if (!built.empty() && !build.InstallFile(built, build.programFolder + "\\" + file.name)) return false;
  }
  return true;
}

// The numbers decide the running order, not the place of these lines, since registrations from
// other source files mix with them. The gaps leave room for steps such as 210 and 220 between
// registry and deliverables.
QM_INSTALLER_STEP("folders", 100, MakeFolders);
QM_INSTALLER_STEP("registry", 200, WriteRegistryDefaults);
QM_INSTALLER_STEP("deliverables", 300, InstallDeliverables);

// ---- Description ----

std::string ValueText(DWORD type, const std::string& data) {
  char buf[64];
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // Stored strings usually carry their terminating NUL, so the text is cut at the first one:
      // the 8 bytes of C:\Palm print as 7 characters. Without a NUL, find gives npos and the whole
      // data is shown.
      return "\"" + data.substr(0, data.find('\0')) + "\"";
    case REG_DWORD:
      // A value marked as a dword but not 4 bytes long falls through to the general type and size
      // line below.
      if (data.size() == 4) {
        const auto* b = reinterpret_cast<const uint8_t*>(data.data());
        // Registry dwords are stored low byte first. Joining the bytes by hand avoids an unaligned
        // read and any dependence on the host's byte order: 03 00 00 00 becomes 0x00000003.
        const uint32_t v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        std::snprintf(buf, sizeof buf, "dword 0x%08x (%" PRIu32 ")", v, v);
        return buf;
      }
      break;
    default:
      break;
  }
  std::snprintf(buf, sizeof buf, "type %u, %zu bytes", unsigned(type), data.size());
  return buf;
}

// Appends this key's values and then, depth first, its subkeys. The caller owns the key handle;
// the function closes only the child handles it opens itself.
void DescribeKey(HKEY key, const std::string& path, std::string* out) {
  std::string values;
  char name[600];
  for (DWORD i = 0;; ++i) {
    // The sizes are both input and output: a call replaces nameSize with the length of the name
    // found, so it must be set back to the full buffer before the next one.
    DWORD nameSize = sizeof name, type = 0, dataSize = 0;
    if (RegEnumValue(key, i, name, &nameSize, nullptr, &type, nullptr, &dataSize) != ERROR_SUCCESS) break;
    std::string valueName(name, nameSize);
    // The enumeration above passed no data buffer and so returned only the size; the data is
    // fetched by a second call into a string of that length.
    std::string data(dataSize, '\0');
    if (RegQueryValueEx(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                        &dataSize))
      continue;
    // The query reports how many bytes it really delivered, which may be fewer than were reserved.
    data.resize(dataSize);
    // The key's default value has an empty name and is shown as @, as in registry export files.
    values += "    " + (valueName.empty() ? std::string("@") : "\"" + valueName + "\"") + " = " +
              ValueText(type, data) + "\n";
  }
  std::vector<std::string> subKeys;
  // Subkey names are gathered before any is opened because whether this key gets a heading depends
  // on whether it has subkeys.
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = sizeof name;
    if (RegEnumKeyEx(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subKeys.emplace_back(name, nameSize);
  }
  // Keys that only lead to others are left out; their paths show in the keys below them.
  if (!values.empty() || subKeys.empty()) *out += "  [" + path + "]\n" + values;
  for (const auto& sub : subKeys) {
    HKEY child = nullptr;
    if (RegOpenKeyEx(key, sub.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    DescribeKey(child, path + "\\" + sub, out);
    RegCloseKey(child);
  }
}

// Host path of a Windows path on a machine: the path layer's mapping, or, before the path layer
// knows the machine, the plain mapping of a drive-C path.
std::string HostOnMachine(const std::string& root, const std::string& windowsPath) {
  std::string host;
  if (qm::HostPath(windowsPath, &host)) return host;
  // For C:\Palm the drive part is dropped, leaving \Palm, and the result is <root>/drive_c/Palm. A
  // path without a leading backslash gets the missing slash added in the return line.
  std::string rest = windowsPath.size() > 2 && windowsPath[1] == ':' ? windowsPath.substr(2) : windowsPath;
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return root + "/drive_c" + (rest.empty() || rest[0] != '/' ? "/" : "") + rest;
}

// Works on the path text alone: drive_c/Program Files/Quillmere becomes C:\Program
// Files\Quillmere. The drive folder itself comes out as a single dot and is turned into C:\.
std::string WindowsPathOf(const fs::path& driveC, const fs::path& hostPath) {
  std::string relative = hostPath.lexically_relative(driveC).generic_string();
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return relative == "." ? "C:\\" : "C:\\" + relative;
}

}  // namespace

std::string MachineBuild::Host(const std::string& windowsPath) const {
  return HostOnMachine(root, windowsPath);
}

bool MachineBuild::MakeFolder(const std::string& windowsPath) {
  std::error_code ec;
  fs::create_directories(Host(windowsPath), ec);
  if (ec) error = "cannot make " + windowsPath + ": " + ec.message();
  return !ec;
}

bool MachineBuild::PlaceStandIn(const std::string& windowsPath, const VersionBlock& block) {
  const size_t slash = windowsPath.find_last_of('\\');
  if (slash != std::string::npos && !MakeFolder(windowsPath.substr(0, slash))) return false;
  // Append mode creates a missing file without emptying an existing one. The stream is a
  // temporary, so the file is closed again before the version block is written.
  std::ofstream(Host(windowsPath), std::ios::binary | std::ios::app);
  if (WriteVersionBlock(Host(windowsPath), block)) return true;
  error = "cannot write the version block of " + windowsPath;
  return false;
}

bool MachineBuild::InstallFile(const std::string& hostSource, const std::string& windowsTarget) {
  const size_t slash = windowsTarget.find_last_of('\\');
  if (slash != std::string::npos && !MakeFolder(windowsTarget.substr(0, slash))) return false;
  std::error_code ec;
  fs::copy_file(hostSource, Host(windowsTarget), fs::copy_options::overwrite_existing, ec);
  if (ec) {
    error = "cannot install " + hostSource + " as " + windowsTarget + ": " + ec.message();
    return false;
  }
  installed.push_back(windowsTarget);
  return true;
}

// Names are not checked for duplicates: a name registered twice runs twice in MakeMachine, while
// ConfigureDemoUser stops at the first match.
bool RegisterInstallerStep(const char* name, int order, InstallerFunction run) {
  std::lock_guard<std::mutex> lock(TableMutex());
  Table().push_back(InstallerStep{name, order, run});
  return true;
}

std::vector<InstallerStep> InstallerSteps() {
  std::vector<InstallerStep> steps;
  {
    // The table is copied under the lock and sorted outside it, so callers run the steps without
    // holding the mutex.
    std::lock_guard<std::mutex> lock(TableMutex());
    steps = Table();
  }
  std::stable_sort(steps.begin(), steps.end(), [](const InstallerStep& a, const InstallerStep& b) {
    return a.order != b.order ? a.order < b.order : a.name < b.name;
  });
  return steps;
}

// One MachineBuild is passed by reference through the steps, so a field changed by one is seen by
// those after it. The first failure stops the run; nothing is rolled back, and the process stays
// pointed at this machine.
bool MakeMachine(const std::string& rootFolder, const MakeOptions& options, std::string* error) {
  MachineBuild build;
  std::error_code ec;
  fs::create_directories(fs::path(rootFolder) / "drive_c", ec);
  build.root = fs::absolute(rootFolder, ec).lexically_normal().string();
  // Normalising keeps a trailing slash, so /tmp/m/ is cut to /tmp/m before paths are built by
  // adding "/" and a name. The size test leaves a bare "/" alone.
  if (!build.root.empty() && build.root.size() > 1 && build.root.back() == '/') build.root.pop_back();
  // The absolute call reuses ec and can clear an error from create_directories, so the folder
  // itself is tested to learn whether it was made.
  if (ec || !fs::is_directory(build.root + "/drive_c", ec)) {
    if (error) *error = "cannot make the machine folder " + rootFolder + (ec ? ": " + ec.message() : "");
    return false;
  }
  build.binFolder = options.binFolder.empty() ? QM_BIN_DIR : options.binFolder;
  build.demo = options.demo;
  build.product = options.product;
  build.configured = options.configured;

  // The variable passes the root on to child processes, and SetMachineRoot sets it for this one.
  // Both come before the first step because steps use registry and path calls that work on the
  // current machine.
  setenv("QUILLMERE_MACHINE", build.root.c_str(), 1);
  qm::SetMachineRoot(build.root);
  for (const auto& step : InstallerSteps()) {
    if (!step.run(build)) {
      if (error)
        *error =
            "step \"" + step.name + "\" failed: " + (build.error.empty() ? "no reason given" : build.error);
      return false;
    }
  }
  return true;
}

// Works on the machine the process already points at, so MakeMachine or SetMachineRoot has to come
// first. Only the root, demo flag and program folder are filled in; binFolder stays empty and the
// other fields keep their defaults.
bool ConfigureDemoUser(const std::string& programFolder, std::string* error) {
  MachineBuild build;
  build.root = qm::MachineRoot();
  build.demo = true;
  build.programFolder = programFolder;
  for (const auto& step : InstallerSteps()) {
    if (step.name != kDemoUserStep) continue;
    if (step.run(build)) return true;
    if (error) *error = build.error;
    return false;
  }
  if (error) *error = std::string("no step \"") + kDemoUserStep + "\" is linked";
  return false;
}

// Lists are sorted because directory iteration has no fixed order; the same machine then gives the
// same text.
std::string DescribeMachine() {
  const fs::path root = qm::MachineRoot();
  const fs::path driveC = root / "drive_c";
  std::string out = "Machine " + root.string() + "\n\nFolders:\n";
  std::vector<std::string> folders{"C:\\"};
  std::error_code ec;
  // With an error code in place of exceptions, a folder that cannot be read ends the loop and the
  // report goes on with what was found.
  for (auto it = fs::recursive_directory_iterator(driveC, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory() && !it->is_symlink()) folders.push_back(WindowsPathOf(driveC, it->path()));
  std::sort(folders.begin(), folders.end());
  for (const auto& f : folders) out += "  " + f + "\n";
  // The simulated handheld, mail store and session: every file, so a person sees what they hold.
  for (const char* folder : {"handheld", "mail", "session"}) {
    std::vector<std::string> files;
    // A missing folder yields the end iterator at once, so it is reported as (empty).
    for (auto it = fs::recursive_directory_iterator(root / folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file()) files.push_back(it->path().lexically_relative(root).generic_string());
    std::sort(files.begin(), files.end());
    out += "  " + std::string(folder) + "/" + (files.empty() ? " (empty)" : "") + "\n";
    for (const auto& f : files) out += "    " + f + "\n";
  }

  out += "\nRegistry:\n";
  for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS}) {
    std::string keys;
    DescribeKey(hive, RegRootName(hive), &keys);
    // A hive without values or subkeys yields just its own heading, and that exact text is
    // recognised here and dropped.
    if (keys != "  [" + RegRootName(hive) + "]\n") out += keys;
  }

  std::string programFolder;
  // The result code is not looked at: an empty string covers a machine made without the product,
  // and the file list below is then skipped.
  RegReadString(HKEY_CURRENT_USER, kProductKey, "Path", &programFolder);
  out += "\nInstalled in " + (programFolder.empty() ? std::string("(no program folder)") : programFolder) +
         ":\n";
  if (!programFolder.empty()) {
    const std::string host = HostOnMachine(root.string(), programFolder);
    std::vector<std::pair<std::string, uintmax_t>> files;
    // Only files directly in the program folder are listed, not those in subfolders.
    for (const auto& entry : fs::directory_iterator(host, ec))
      if (entry.is_regular_file()) files.emplace_back(entry.path().filename().string(), entry.file_size());
    std::sort(files.begin(), files.end());
    for (const auto& [name, size] : files) {
      char line[400];
      // Names are padded to 24 characters and sizes right-aligned to 10; a longer name pushes its
      // size to the right.
      std::snprintf(line, sizeof line, "  %-24s %10ju bytes\n", name.c_str(), size);
      out += line;
    }
    if (files.empty()) out += "  (nothing)\n";
  }
  return out;
}

}  // namespace qm::machine
