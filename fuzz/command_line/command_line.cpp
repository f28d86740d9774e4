// The class library's command-line splitter, which every program's reader goes through, and the
// quoting that programs use to pass values to each other: any tail splits; each value split from
// it, quoted alone or after a switch letter, arrives unchanged.
#include "platform/classlib/command_line.h"

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string tail(reinterpret_cast<const char*>(data), size);
  const std::vector<qm::CommandLineParam> params = qm::SplitCommandLine(tail);
  std::string rebuilt;
  std::vector<qm::CommandLineParam> expected;
  for (const qm::CommandLineParam& p : params) {
    // A value that holds a NUL cannot travel in a C string; the splitter may pass it on, the
    // quoting need not carry it.
    if (p.param.find('\0') != std::string::npos) continue;
    rebuilt += (p.isFlag ? " /X" : " ") + qm::QuoteArgument(p.param);
    expected.push_back({p.isFlag ? "X" + p.param : p.param, p.isFlag});
  }
  qm::fuzz::Require(qm::SplitCommandLine(rebuilt) == expected, "a quoted value arrives changed");
  return 0;
}
