// The handheld database file reader: any bytes give a status; a file it accepts writes back to
// bytes that read again to the same database, and those bytes are stable.
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_machine.h"
#include "platform/handheld/pdb_file.h"

namespace hh = qm::handheld;

namespace {

bool SameDatabase(const hh::PdbDatabase& a, const hh::PdbDatabase& b) {
  if (a.name != b.name || a.attributes != b.attributes || a.version != b.version ||
      a.creationTime != b.creationTime || a.modificationTime != b.modificationTime ||
      a.backupTime != b.backupTime || a.modificationNumber != b.modificationNumber || a.type != b.type ||
      a.creator != b.creator || a.uniqueIdSeed != b.uniqueIdSeed || a.appInfo != b.appInfo ||
      a.sortInfo != b.sortInfo || a.records.size() != b.records.size())
    return false;
  for (size_t i = 0; i < a.records.size(); ++i) {
    const hh::PdbRecord& x = a.records[i];
    const hh::PdbRecord& y = b.records[i];
    if (x.attributes != y.attributes || x.uniqueId != y.uniqueId || x.data != y.data) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  hh::PdbDatabase db;
  if (hh::ParsePdb(bytes, &db) != hh::PdbStatus::kOk) return 0;
  const std::vector<uint8_t> saved = hh::SerializePdb(db);
  hh::PdbDatabase again;
  qm::fuzz::Require(hh::ParsePdb(saved, &again) == hh::PdbStatus::kOk, "a saved database does not load");
  qm::fuzz::Require(SameDatabase(db, again), "a saved database loads to other contents");
  qm::fuzz::Require(hh::SerializePdb(again) == saved, "saving a reloaded database gives other bytes");
  return 0;
}
