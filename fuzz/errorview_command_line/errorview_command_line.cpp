// The error report viewer's command line, as the viewer reads it from its raw command line (its
// own path first, quoted or not), and the error text file name built from the values.
#include <cstdint>
#include <string>

#include "errorview/harrowby.h"
#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr const char* kProgram = "C:\\Program Files\\Quillmere\\Harrowby.exe";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::FuzzMachine();
  const std::string line(reinterpret_cast<const char*>(data), size);
  const qm::CReportValues values = qm::ParseViewerCommandLine(line, kProgram);
  const std::string name = qm::CHarrowbyDlg::MakeErrorFileName(values.m_code, values.m_numbers[0], nullptr);
  qm::fuzz::Require(!name.empty(), "no error text file name");
  // The same values again from the line with the program's path quoted.
  const std::string quoted = std::string("\"") + kProgram + "\"" + qm::CommandLineTail(line, kProgram);
  const qm::CReportValues again = qm::ParseViewerCommandLine(quoted, kProgram);
  qm::fuzz::Require(again.m_code == values.m_code && again.m_caller == values.m_caller &&
                        again.m_program == values.m_program && again.m_file == values.m_file &&
                        again.m_texts == values.m_texts && again.m_numbers == values.m_numbers,
                    "the program's quoted path changes the values");
  return 0;
}
