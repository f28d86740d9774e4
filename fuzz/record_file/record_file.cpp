// The record and keys file loader. The first byte picks the reader (bit 2: keys file) and the
// load flags (bits 0-1: exception grouping, public-record dropping); the rest is the file. Any
// bytes give a status; a file that loads saves to bytes that load again and save to the same bytes.
#include <cstdint>
#include <string>

#include "foundation/key_list.h"
#include "foundation/record_model.h"
#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr const char* kInput = "C:\\fuzz\\input.psd";
constexpr const char* kFirst = "C:\\fuzz\\a\\saved.psd";
constexpr const char* kSecond = "C:\\fuzz\\b\\saved.psd";

void CheckRecordFile(uint32_t flags) {
  {
    qm::CPsFile file;
    if (file.Load(kInput, flags) != qm::kOk) return;
    qm::fuzz::Require(file.Save(kFirst, 0) == qm::kOk, "a loaded record file does not save");
  }
  qm::CPsFile again;
  qm::fuzz::Require(again.Load(kFirst, flags) == qm::kOk, "a saved record file does not load");
  qm::fuzz::Require(again.Save(kSecond, 0) == qm::kOk, "a reloaded record file does not save");
  qm::fuzz::Require(qm::fuzz::FuzzFileText(kFirst) == qm::fuzz::FuzzFileText(kSecond),
                    "a saved record file loads to other records");
}

void CheckKeysFile() {
  {
    CPsKeyList keys;
    if (keys.ReadKeysFile(kInput) != qm::kOk) return;
    qm::fuzz::Require(keys.WriteKeysFile(kFirst, 0, 0, 0) == qm::kOk, "a loaded keys file does not save");
  }
  CPsKeyList again;
  qm::fuzz::Require(again.ReadKeysFile(kFirst) == qm::kOk, "a saved keys file does not load");
  qm::fuzz::Require(again.WriteKeysFile(kSecond, 0, 0, 0) == qm::kOk, "a reloaded keys file does not save");
  qm::fuzz::Require(qm::fuzz::FuzzFileText(kFirst) == qm::fuzz::FuzzFileText(kSecond),
                    "a saved keys file loads to other keys");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const qm::fuzz::Selected in = qm::fuzz::Select(data, size);
  qm::fuzz::PutFuzzFile(kInput, in.data, in.size);
  if (in.selector & 4)
    CheckKeysFile();
  else
    CheckRecordFile(in.selector & (qm::kLoadGroupExceptions | qm::kLoadDropPublic));
  return 0;
}
