// The field-level comparer at scale: N fresh address records against N previous ones with 1% of
// them changed (a text and the modification stamp), keys for all, full compare pass, the sync file
// written. Figures are for the whole call: three files loaded, compared and one saved.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "comparer/field_compare.h"
#include "foundation/key_list.h"
#include "foundation/map_file.h"
#include "foundation/record_model.h"
#include "platform/win32/win32.h"

namespace {

// Builds a disposable machine root, writes a fresh file, a previous file, a key file and a
// one-entry map into a folder for the size under test, then times the compare call over them. The
// files are prepared before the timed loop, so their cost stays out of the figures. The root is
// wiped on the first call only, so preparing a later size leaves earlier folders in place. Record
// builder and key loop must spell the identity bytes alike, as both records of a pair and their
// key entry carry them.
void UseScratchMachine() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string root = std::filesystem::temp_directory_path().string() + "/qm-comparer-bench";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c/bench");
  setenv("QUILLMERE_MACHINE", root.c_str(), 1);
  qm::SetMachineRoot(root);
}

void Add(qm::CPsRecord* r, int16_t id, uint16_t type, const void* data, uint32_t length) {
  qm::PsFieldDesc d;
  d.slot = 1;
  d.id = id;
  d.type = type;
  d.length = length;
  r->AddField(d, static_cast<const uint8_t*>(data));
}
// The length counts the terminating NUL, so "Leeds" goes in as 6 bytes. The identity in field 2
// goes through Add directly and has no terminator.
void AddText(qm::CPsRecord* r, int16_t id, const std::string& text) {
  Add(r, id, qm::kFieldText, text.c_str(), uint32_t(text.size() + 1));
}

std::unique_ptr<qm::CPsRecord> AddressRecord(int i, bool changed) {
  auto r = std::make_unique<qm::CPsRecord>();
  const std::string n = std::to_string(i);
  const std::string id = "desktop-entry-" + n;
  Add(r.get(), 2, 12, id.data(), uint32_t(id.size()));
  AddText(r.get(), 1102, (changed ? "Changed" : "Lastname") + n);
  AddText(r.get(), 1103, "First" + n);
  AddText(r.get(), 1002, "Company " + n);
  AddText(r.get(), 1301, "555-01" + n);
  AddText(r.get(), 1311, "555-02" + n);
  AddText(r.get(), 1229, n + " High Street");
  AddText(r.get(), 1232, "Leeds");
  AddText(r.get(), 1234, "LS1 " + n);
  AddText(r.get(), 1005, "A note about record " + n);
  // A changed record differs from its previous copy in field 1102 and in this stamp, which is
  // 10000000 higher; the identity stays the same.
  const uint64_t stamp = 133000000000000000ull + (changed ? 10000000ull : 0);
  Add(r.get(), 3, 17, &stamp, 8);
  return r;
}

struct Files {
  std::string fresh, previous, keys, result, map;
};

Files Prepare(int n) {
  UseScratchMachine();
  const std::string dir = "C:\\bench\\" + std::to_string(n);
  // CreateDirectory makes one level only, so C:\bench must exist by now; UseScratchMachine made it
  // as drive_c/bench. An existing size folder is no error here, as the result is ignored.
  CreateDirectory(dir.c_str(), nullptr);
  Files f{dir + "\\Ps_Outlook_Addr_Current.PSA", dir + "\\Ps_Outlook_Addr_Archive.PSA", dir + "\\Ps_Keys.PKA",
          dir + "\\Ps_Outlook_Addr_SYNC.PSA", dir + "\\Ps_Map.ADR"};
  qm::CPsFile fresh, previous;
  CPsKeyList keys;
  for (int i = 0; i < n; ++i) {
    // For n = 1000 the changed records are 0, 100 and so on to 900, 10 in all.
    fresh.AddRecord(AddressRecord(i, i % 100 == 0));
    previous.AddRecord(AddressRecord(i, false));
    const std::string id = "desktop-entry-" + std::to_string(i);
    // Keys run from 65536, so record 999 gets 66535 and no two records share one.
    const int32_t key = 0x10000 + i;
    qm::PsFieldDesc identity, fixed;
    identity.id = 2;
    identity.type = 12;
    identity.length = uint32_t(id.size());
    identity.data = reinterpret_cast<const uint8_t*>(id.data());
    fixed.id = 101;
    fixed.type = 5;
    fixed.length = 4;
    fixed.data = reinterpret_cast<const uint8_t*>(&key);
    keys.AddKey(&identity, &fixed, "", nullptr);
  }
  fresh.Header().type = 2;
  previous.Header().type = 2;
  fresh.Save(f.fresh, 0);
  previous.Save(f.previous, 0);
  keys.WriteKeysFile(f.keys, 0, 0, 2);
  qm::CPsMapFile map;
  map.m_target[0].Set(1, 0, 1102, "Last Name");
  map.WriteMapFile(f.map);
  return f;
}

void BM_CompareFullPass(benchmark::State& state) {
  const Files f = Prepare(int(state.range(0)));
  qm::CompareParamDef block;
  block.dataType = 2;
  // The block holds bare pointers into the strings of f, so f must outlive the loop.
  block.freshPath = const_cast<char*>(f.fresh.c_str());
  block.previousPath = const_cast<char*>(f.previous.c_str());
  block.keysPath = const_cast<char*>(f.keys.c_str());
  block.resultPath = const_cast<char*>(f.result.c_str());
  block.mapPath = const_cast<char*>(f.map.c_str());
  for (auto _ : state) {
    if (qm::comparer::CompareUnloadedFiles(&block) != 0) state.SkipWithError("compare failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CompareFullPass)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
