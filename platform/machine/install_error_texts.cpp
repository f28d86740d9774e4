// Installer step "error-texts": the error report viewer's text files, which the build puts into
// <bin>/Errors, go into "<program folder>\Errors" (the folder the viewer searches below the install
// folder and the uninstaller empties). A build without them installs none.
#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/machine/machine_maker.h"

namespace qm::machine {
namespace {

bool InstallErrorTexts(MachineBuild& build) {
  if (!build.product) return true;  // a machine waiting for the setup host has no product files
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(build.binFolder) / "Errors", ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files)
    if (!build.InstallFile(file.string(), build.programFolder + "\\Errors\\" + file.filename().string()))
      return false;
  return true;
}

}  // namespace

QM_INSTALLER_STEP("error-texts", 310, InstallErrorTexts);

}  // namespace qm::machine
