// Installer step "notepad": the text editor "NotePad.exe" in the machine's Windows folder, where
// programs that start it by its bare name find it. A bin folder without it (a partial build)
// gives a machine without it.
#include <unistd.h>

#include "platform/machine/machine_maker.h"

namespace qm::machine {
namespace {

bool InstallNotepad(MachineBuild& build) {
  const std::string source = build.binFolder + "/NotePad.exe";
  if (::access(source.c_str(), R_OK) != 0) return true;
  return build.InstallFile(source, "C:\\WINDOWS\\NotePad.exe");
}

}  // namespace

QM_INSTALLER_STEP("notepad", 250, InstallNotepad);

}  // namespace qm::machine
