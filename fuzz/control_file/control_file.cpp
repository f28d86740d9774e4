// The per-user control file reader: any bytes give a status; a file that loads saves to bytes that
// load again and save to the same bytes.
#include "foundation/control_file.h"

#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr const char* kInput = "C:\\fuzz\\input.ctl";
  qm::fuzz::PutFuzzFile(kInput, data, size);
  qm::fuzz::CheckSavesBack<qm::CPsUserCtrl>(
      kInput, "saved.ctl",
      [](qm::CPsUserCtrl& user, const std::string& path) { return user.LoadFile(path) == qm::kOk; },
      [](qm::CPsUserCtrl& user, const std::string& path) { return user.SaveFile(path) == qm::kOk; });
  return 0;
}
