// The per-user control file reader: any bytes give a status; a file that loads saves to bytes that
// load again and save to the same bytes.
#include "foundation/control_file.h"

#include <cstdint>

#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr const char* kInput = "C:\\fuzz\\input.ctl";
constexpr const char* kFirst = "C:\\fuzz\\a\\saved.ctl";
constexpr const char* kSecond = "C:\\fuzz\\b\\saved.ctl";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::PutFuzzFile(kInput, data, size);
  {
    qm::CPsUserCtrl user;
    if (user.LoadFile(kInput) != qm::kOk) return 0;
    qm::fuzz::Require(user.SaveFile(kFirst) == qm::kOk, "a control file that loads does not save");
  }
  qm::CPsUserCtrl again;
  qm::fuzz::Require(again.LoadFile(kFirst) == qm::kOk, "a saved control file does not load");
  qm::fuzz::Require(again.SaveFile(kSecond) == qm::kOk, "a reloaded control file does not save");
  qm::fuzz::Require(qm::fuzz::FuzzFileText(kFirst) == qm::fuzz::FuzzFileText(kSecond),
                    "a saved control file loads to other settings");
  return 0;
}
