// The desktop store module's key archive ("aklo" files): any bytes load or are refused; an archive
// that loads gives bytes that load again to the same bytes. The file form is read as the module
// reads it, from a file of the machine.
#include "samplugins/desktopstore/store/key_archive.h"

#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr const char* kInput = "C:\\fuzz\\CurrRef.dat";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::PutFuzzFile(kInput, data, size);
  qm::COLKeyArchive archive;
  if (archive.LoadFrom(kInput) != S_OK) return 0;
  const std::string bytes = archive.ToBytes();
  qm::COLKeyArchive again;
  qm::fuzz::Require(again.FromBytes(bytes), "an archive's bytes do not load");
  qm::fuzz::Require(again.ToBytes() == bytes, "an archive's bytes load to another archive");
  return 0;
}
