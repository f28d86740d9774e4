// Installer step of the COM layer: "regsvr32.exe" in the system folder, where a bare
// "regsvr32" on a command line is found. (The zip control it registers is a deliverable of the
// program folder.)
#include <unistd.h>

#include <string>

#include "platform/machine/machine_maker.h"

namespace {

bool InstallRegsvr32(qm::machine::MachineBuild& build) {
  const std::string source = build.binFolder + "/regsvr32.exe";
  // A bin folder without it (a partial build) gives a machine without it.
  if (::access(source.c_str(), R_OK) != 0) return true;
  return build.InstallFile(source, "C:\\WINDOWS\\SYSTEM32\\regsvr32.exe");
}

}  // namespace

QM_INSTALLER_STEP("com", 310, InstallRegsvr32);
