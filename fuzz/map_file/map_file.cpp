// The field-map file reader: any bytes give a status; a file that reads writes to bytes that read
// again and write to the same bytes.
#include "foundation/map_file.h"

#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr const char* kInput = "C:\\fuzz\\input.adr";
  qm::fuzz::PutFuzzFile(kInput, data, size);
  qm::fuzz::CheckSavesBack<qm::CPsMapFile>(
      kInput, "saved.adr",
      [](qm::CPsMapFile& map, const std::string& path) { return map.ReadMapFile(path) == qm::kOk; },
      [](qm::CPsMapFile& map, const std::string& path) { return map.WriteMapFile(path) == qm::kOk; });
  return 0;
}
