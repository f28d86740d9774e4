// The e-mail resolve list ("QMR_Email.dat") as the resolver and the desktop store module read it
// from a file: any bytes load or are refused with a status; a list that loads saves, loads again
// and saves to the same bytes, and lists each contact once.
#include <cstdint>
#include <set>
#include <string>
#include <utility>

#include "foundation/resolve_email.h"
#include "fuzz/support/fuzz_machine.h"

namespace {

constexpr const char* kInput = "C:\\fuzz\\QMR_Email.dat";

bool Load(qm::CResolveEmailFile& list, const std::string& path) {
  const qm::Status status = list.ReadFromFile(path);
  qm::fuzz::Require(status == qm::kOk || status == qm::kNotRecognized || status == qm::kOutOfMemory,
                    "a resolve list read gives an unknown status");
  if (status != qm::kOk) return false;
  std::set<std::pair<uint32_t, std::string>> contacts;
  list.BeginEntries();
  for (qm::CResolveEmail* entry = list.NextEntry(); entry; entry = list.NextEntry())
    qm::fuzz::Require(contacts.emplace(entry->m_numberA, entry->m_textA).second, "a contact is listed twice");
  qm::fuzz::Require(int32_t(contacts.size()) == list.GetCount(), "the walk misses entries");
  return true;
}

bool Save(qm::CResolveEmailFile& list, const std::string& path) { return list.WriteToFile(path) == qm::kOk; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::PutFuzzFile(kInput, data, size);
  qm::fuzz::CheckSavesBack<qm::CResolveEmailFile>(kInput, "QMR_Email.dat", Load, Save);
  return 0;
}
