// The analyzer's command line, read as the program reads it: the tail after its own name, the
// switches, and the report path derived from them on a machine.
#include <cstdint>
#include <string>

#include "analyzer/program.h"
#include "fuzz/support/fuzz_machine.h"
#include "platform/classlib/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::FuzzMachine();
  const std::string line(reinterpret_cast<const char*>(data), size);
  qm::CQMRAnalyzerCmdLine commandLine;
  qm::ParseCommandLine(qm::CommandTail(line), commandLine);
  qm::fuzz::Require(commandLine.m_runMode >= qm::kRunDefault && commandLine.m_runMode <= qm::kRunSupport,
                    "an unknown run mode");
  const CPsPath path = qm::DeriveFileName(commandLine);
  qm::fuzz::Require(commandLine.m_reportPathSwitch.empty() ? !path.Text().empty()
                                                           : path.Text() == commandLine.m_reportPathSwitch,
                    "the report path is not the one named, or none");
  return 0;
}
