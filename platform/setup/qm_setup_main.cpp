// qm-setup: the setup program's host on a simulated machine (QUILLMERE_MACHINE names its root).
//   qm-setup call <library> <export> [arguments]
//   qm-setup install <folder> [--over-warning] [--workspace <location> <name> <copy folder>]
//                    [--bin <build bin folder>]
//   qm-setup uninstall
// Started by the product's uninstall entry with -f"<install log>" -c"<folder>\Quenton.dll", it is
// the uninstaller itself.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/setup/setup_host.h"
#include "platform/win32/win32.h"

namespace {

int Usage() {
  std::fprintf(
      stderr,
      "usage: qm-setup call <library> <export> [arguments]\n"
      "       qm-setup install <folder> [--over-warning] [--workspace <location> <name> <copy folder>] "
      "[--bin <folder>]\n"
      "       qm-setup uninstall\n");
  return 2;
}

int Finish(qm::setup_host::HostContext& host, int code) {
  std::fputs(host.output.c_str(), stdout);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  namespace sh = qm::setup_host;
  sh::HostContext host;
  std::error_code ec;
  host.hostProgram = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  host.binFolder = std::filesystem::path(host.hostProgram).parent_path().string();

  const std::string line = GetCommandLine();
  if (line.find(" -f\"") != std::string::npos && line.find(" -c") != std::string::npos)
    return Finish(host, sh::RunUninstaller(host, line));
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "call" && argc >= 4) {
    std::vector<std::string> args(argv + 4, argv + argc);
    return Finish(host, sh::CallExport(host, argv[2], argv[3], args));
  }
  if (command == "install" && argc >= 3) {
    sh::InstallOptions options;
    options.folder = argv[2];
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--over-warning") == 0) {
        options.overWarning = true;
      } else if (std::strcmp(argv[i], "--workspace") == 0 && i + 3 < argc) {
        options.workspace = true;
        options.workspaceLocation = argv[++i];
        options.workspaceName = argv[++i];
        options.workspaceCopyFolder = argv[++i];
      } else if (std::strcmp(argv[i], "--bin") == 0 && i + 1 < argc) {
        host.binFolder = argv[++i];
      } else {
        return Usage();
      }
    }
    return Finish(host, sh::Install(host, options));
  }
  if (command == "uninstall" && argc == 2) return Finish(host, sh::Uninstall(host));
  return Usage();
}
