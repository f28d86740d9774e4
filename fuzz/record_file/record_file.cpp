// The record and keys file loader. The first byte picks the reader (bit 2: keys file) and the
// load flags (bits 0-1: exception grouping, public-record dropping); the rest is the file. Any
// bytes give a status; a file that loads saves to bytes that load again and save to the same bytes.
#include <cstdint>
#include <string>

#include "foundation/key_list.h"
#include "foundation/record_model.h"
#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr const char* kInput = "C:\\fuzz\\input.psd";
  const qm::fuzz::Selected in = qm::fuzz::Select(data, size);
  qm::fuzz::PutFuzzFile(kInput, in.data, in.size);
  if (in.selector & 4) {
    qm::fuzz::CheckSavesBack<CPsKeyList>(
        kInput, "saved.psk",
        [](CPsKeyList& keys, const std::string& path) { return keys.ReadKeysFile(path) == qm::kOk; },
        [](CPsKeyList& keys, const std::string& path) {
          return keys.WriteKeysFile(path, 0, 0, 0) == qm::kOk;
        });
  } else {
    const uint32_t flags = in.selector & (qm::kLoadGroupExceptions | qm::kLoadDropPublic);
    qm::fuzz::CheckSavesBack<qm::CPsFile>(
        kInput, "saved.psd",
        [flags](qm::CPsFile& file, const std::string& path) { return file.Load(path, flags) == qm::kOk; },
        [](qm::CPsFile& file, const std::string& path) { return file.Save(path, 0) == qm::kOk; });
  }
  return 0;
}
