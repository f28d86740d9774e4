// The field-map file reader: any bytes give a status; a file that reads writes to bytes that read
// again and write to the same bytes.
#include "foundation/map_file.h"

#include <cstdint>

#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr const char* kInput = "C:\\fuzz\\input.adr";
constexpr const char* kFirst = "C:\\fuzz\\a\\saved.adr";
constexpr const char* kSecond = "C:\\fuzz\\b\\saved.adr";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::PutFuzzFile(kInput, data, size);
  {
    qm::CPsMapFile map;
    if (map.ReadMapFile(kInput) != qm::kOk) return 0;
    qm::fuzz::Require(map.WriteMapFile(kFirst) == qm::kOk, "a map file that reads does not write");
  }
  qm::CPsMapFile again;
  qm::fuzz::Require(again.ReadMapFile(kFirst) == qm::kOk, "a written map file does not read");
  qm::fuzz::Require(again.WriteMapFile(kSecond) == qm::kOk, "a reread map file does not write");
  qm::fuzz::Require(qm::fuzz::FuzzFileText(kFirst) == qm::fuzz::FuzzFileText(kSecond),
                    "a written map file reads to another map");
  return 0;
}
