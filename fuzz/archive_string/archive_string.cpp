// The class library's archive string form (a 1-, 3- or 7-byte length prefix and the characters):
// the input is read as a run of strings until the archive throws at its end; a bad prefix or a
// length past the data is an archive exception, never a read outside it. Each string read writes
// to bytes that read back to the same string.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_machine.h"
#include "platform/classlib/archive.h"
#include "platform/classlib/exceptions.h"

namespace {

std::vector<BYTE> Stored(const std::string& text) {
  CMemFile file;
  CArchive ar(&file, CArchive::store);
  ar << text;
  ar.Close();
  return file.GetData();
}

std::string Loaded(std::vector<BYTE> bytes) {
  CMemFile file(std::move(bytes));
  CArchive ar(&file, CArchive::load);
  std::string text;
  ar >> text;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CMemFile file(std::vector<BYTE>(data, data + size));
  CArchive ar(&file, CArchive::load);
  std::vector<std::string> texts;
  try {
    for (;;) {
      std::string text;
      ar >> text;
      texts.push_back(std::move(text));
    }
  } catch (CArchiveException* e) {
    qm::fuzz::Require(e->m_cause == CArchiveException::endOfFile,
                      "a short string is not the end of the file");
    e->Delete();
  }
  for (const std::string& text : texts)
    qm::fuzz::Require(Loaded(Stored(text)) == text, "a stored string reads back to another string");
  return 0;
}
