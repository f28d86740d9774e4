// The e-mail resolver's command line (call mode "/C<n>", user "/U<name>"): any tail parses; the line
// the HotSync starts the resolver with after a sync ("/C1" and the user, quoted) gives back call
// mode 1 and the user unchanged, whatever the name holds.
#include <cstdint>
#include <string>

#include "foundation/error_report.h"
#include "fuzz/support/fuzz_machine.h"
#include "resolver/gorsel.h"

namespace {

constexpr const char* kProgram = "C:\\Program Files\\Quillmere\\Gorsel.exe";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::FuzzMachine();
  const std::string tail(reinterpret_cast<const char*>(data), size);
  qm::gorsel::CGorselCommandLine parsed;
  qm::ParseCommandLine(tail, parsed);

  // A name holding a NUL cannot travel in a command line.
  const std::string user = parsed.m_userName;
  if (user.find('\0') != std::string::npos) return 0;
  const std::string line = qm::BuildCommandLine(kProgram, {"/C1", qm::SwitchArgument("/U", user)}, true);
  const std::string quoted = std::string("\"") + kProgram + "\"";
  qm::fuzz::Require(line.compare(0, quoted.size(), quoted) == 0, "the program's path is not first");
  qm::gorsel::CGorselCommandLine sent;
  qm::ParseCommandLine(line.substr(quoted.size()), sent);
  qm::fuzz::Require(sent.m_callMode == 1, "the call mode is lost");
  qm::fuzz::Require(sent.m_userName == user, "the user name arrives changed");
  return 0;
}
