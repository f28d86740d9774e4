// The configuration program's command line, as the program reads its tail into its run's context:
// any tail parses; the single-page switch that the HotSync's custom dialog sends ("/C0" and the
// user folder, quoted) gives back the page and the folder unchanged, whatever the folder holds.
#include <cstdint>
#include <string>

#include "config/config_context.h"
#include "config/ctrl_demo_app.h"
#include "foundation/error_report.h"
#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr const char* kProgram = "C:\\Program Files\\Quillmere\\Brenlow.exe";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::FuzzMachine();
  namespace config = qm::config;
  const std::string tail(reinterpret_cast<const char*>(data), size);
  config::ResetConfigContext();
  config::ParseConfigCommandLine(tail);
  const config::ConfigContext& ctx = config::Ctx();
  qm::fuzz::Require(ctx.flags.SingleConduitKind >= 0 && ctx.flags.SingleConduitKind <= 9,
                    "a page number that is not one digit");
  qm::fuzz::Require(ctx.debugRequest >= 0 && ctx.debugRequest <= 2, "an unknown debug request");
  qm::fuzz::Require(ctx.userText.empty() || ctx.flags.SingleConduit == 1, "a user text without /C");

  // A text holding a NUL cannot travel in a command line.
  const std::string folder = ctx.userText;
  if (folder.find('\0') != std::string::npos) return 0;
  const std::string line = qm::BuildCommandLine(kProgram, {qm::SwitchArgument("/C0", folder)}, true);
  const std::string quoted = std::string("\"") + kProgram + "\"";
  qm::fuzz::Require(line.compare(0, quoted.size(), quoted) == 0, "the program's path is not first");
  config::ResetConfigContext();
  config::ParseConfigCommandLine(line.substr(quoted.size()));
  qm::fuzz::Require(config::Ctx().flags.SingleConduit == 1 && config::Ctx().flags.SingleConduitKind == 0,
                    "the single-page switch is lost");
  qm::fuzz::Require(config::Ctx().userText == folder, "the user folder arrives changed");
  return 0;
}
