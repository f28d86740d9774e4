// The machine maker: makes a simulated machine folder by running a table of named installer
// steps in order (drives and folders, registry defaults, the installed deliverables, and the steps
// other parts of the platform add), then describes what the machine holds.
//
// Adding a step: put install_<name>.cpp in this folder with
//     static bool InstallMail(qm::machine::MachineBuild& build) { ...; return true; }
//     QM_INSTALLER_STEP("mail", 600, InstallMail);
// and, when the step needs libraries, install_<name>.cmake beside it with
//     target_link_libraries(qm_machine PUBLIC <library>)
// Orders in use: "folders" 100, "registry" 200, "deliverables" 300. Steps for the time zone, the
// system files, the HotSync Manager, the handheld and the mail client come after those (210, 220,
// 400, 500, 600).
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win_modules.h"

namespace qm::machine {

struct MakeOptions {
  std::string binFolder;   // built deliverables to install; empty: the build's own bin folder
  bool demo = false;       // steps add sample users, records and items
  bool product = true;     // false: no product files and no product folder value, as before a setup
  bool configured = true;  // false: a demo user left for the configuration program's set-up wizard
};

// What a step works with while a machine is being made. The process already points at the
// machine (qm::MachineRoot() is its root), so registry and file calls reach it.
struct MachineBuild {
  std::string root;       // host path of the machine root
  std::string binFolder;  // host path of the build's bin folder
  bool demo = false;
  bool product = true;
  bool configured = true;
  std::string programFolder = "C:\\Program Files\\Quillmere";
  std::string hotSyncFolder = "C:\\Palm";
  std::vector<std::string> installed;  // Windows paths of the files steps installed
  std::string error;                   // set by a step that fails

  // Host path of a Windows path on the machine ("C:\\Palm" -> <root>/drive_c/Palm).
  std::string Host(const std::string& windowsPath) const;
  // Copies a host file to a Windows path (its folder is made) and records it; false with error set.
  bool InstallFile(const std::string& hostSource, const std::string& windowsTarget);
  // Makes a folder and its parents; false with error set.
  bool MakeFolder(const std::string& windowsPath);
  // Puts a stand-in of another vendor's file at a Windows path (its folder is made; an existing
  // file keeps its contents) carrying the given version block; false with error set.
  bool PlaceStandIn(const std::string& windowsPath, const VersionBlock& block);
};

using InstallerFunction = bool (*)(MachineBuild& build);

struct InstallerStep {
  std::string name;
  int order = 0;
  InstallerFunction run = nullptr;
};

// Adds a step to the table; the result only serves the registration macro.
bool RegisterInstallerStep(const char* name, int order, InstallerFunction run);
// The table, by order (then name).
std::vector<InstallerStep> InstallerSteps();

#define QM_INSTALLER_STEP(name, order, function)               \
  [[maybe_unused]] static const bool qm_installer_##function = \
      ::qm::machine::RegisterInstallerStep(name, order, function)

// Makes (or brings up to date) the machine in rootFolder and points this process at it
// (qm::SetMachineRoot and QUILLMERE_MACHINE). False, with the failing step's message in error.
bool MakeMachine(const std::string& rootFolder, const MakeOptions& options, std::string* error);

// The handheld user of a demo machine.
inline constexpr const char* kDemoUser = "Demo User";
// The step that configures the demo user's four conduits against the mail client's default
// folders, as the configuration program would: the product's side adds it (the maker stands on
// nothing of the product), and a demo machine with the product gets it while it is made.
inline constexpr const char* kDemoUserStep = "address book";
// Runs that step for a machine whose product the setup host installed, with the conduit modules
// in `programFolder`. False, with the reason in error (also when no linked step configures users).
bool ConfigureDemoUser(const std::string& programFolder, std::string* error);

// A person's view of the current machine: its folders, registry keys and values, and the files
// in the program folder.
std::string DescribeMachine();

}  // namespace qm::machine
