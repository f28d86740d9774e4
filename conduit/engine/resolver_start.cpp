// The resolver start. The program is started through the argument-vector start, so a user name
// holding a quote stays one argument, and an empty install folder starts nothing.
#include "conduit/engine/resolver_start.h"

#include "foundation/control_file.h"
#include "foundation/error_report.h"
#include "foundation/ps_path.h"
#include "foundation/resolve_email.h"
#include "foundation/trace.h"

namespace qm {

void StartEmailResolver(const CConduitProfile&, const CPsCtrl& ctrl, const char* userName) {
  if (FindWindow(nullptr, kResolverTitle)) return;
  if (!FileExists(ctrl.GetEmailResolveFilePath())) return;
  std::string user = userName ? userName : "";
  CResolveOptions options;
  options.LoadForUser(user);
  if (!options.StartsResolverAfterSync()) return;
  std::string folder;
  GetInstallPath(&folder, "", true);
  if (folder.empty()) {
    TraceMsg("E-mail resolver not started: no install folder", 1);
    return;
  }
  StartProgram(
      BuildCommandLine(JoinPath(folder, kResolverProgram), {"/C1", SwitchArgument("/U", user)}, true),
      SW_SHOW);
  Sleep(kResolverStartPause);
}

}  // namespace qm
