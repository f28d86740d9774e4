// The translation manager at scale: a Long unload of N address records from one record file to
// another, with the handheld-side module on both sides, the way a conduit's driver runs a pass
// (connect, field map, save the map, reconcile, disconnect).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/record_model.h"
#include "platform/corvenna/testdata/pass_driver.h"
#include "platform/win32/win32.h"
#include "samplugins/datafile/testdata/handheld_user.h"

namespace {

namespace fs = std::filesystem;

HMODULE g_tm = nullptr;

// A scratch machine with a handheld user whose conduits use the desktop store, and the manager,
// the message library and the handheld-side module installed in one folder.
bool UseScratchMachine() {
  if (g_tm) return true;
  std::string root = fs::temp_directory_path().string() + "/qm-corvenna-bench";
  fs::remove_all(root);
  fs::create_directories(root + "/drive_c/Quill");
  fs::create_directories(root + "/drive_c/bench");
  setenv("QUILLMERE_MACHINE", root.c_str(), 1);
  qm::SetMachineRoot(root);
  fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
  for (const char* name : {"CORVENNA.DLL", "Fennick.dll", "Dunmere.SAM"})
    fs::copy_file(bin / name, root + "/drive_c/Quill/" + name, fs::copy_options::overwrite_existing);
  if (!qm::testing::MakeHandheldUser()) return false;
  g_tm = LoadLibrary("C:\\Quill\\CORVENNA.DLL");
  return g_tm != nullptr;
}

void AddText(qm::CPsRecord* r, int16_t id, const std::string& text) {
  qm::PsFieldDesc d;
  d.id = id;
  d.type = qm::kFieldText;
  d.length = uint32_t(text.size() + 1);
  r->AddField(d, reinterpret_cast<const uint8_t*>(text.c_str()));
}

// N address records of about 200 bytes of data each.
bool WriteSource(const char* path, int n) {
  qm::CPsFile f;
  f.Header().type = qm::TypeWord(qm::DataKind::kAddressBook);
  for (int i = 0; i < n; ++i) {
    auto r = std::make_unique<qm::CPsRecord>();
    std::string k = std::to_string(i);
    AddText(r.get(), 1102, "Lastname" + k);
    AddText(r.get(), 1103, "First" + k);
    AddText(r.get(), 1229, "+44 20 7946 " + k);
    AddText(r.get(), 1232, k + " High Street");
    AddText(r.get(), 1005, "A note about contact " + k + " that runs to a few words.");
    f.AddRecord(std::move(r));
  }
  return f.Save(path, 0) == 0;
}

qm::Status Pass(const char* from, const char* to) {
  return qm::corvenna_testing::RunPass(
      g_tm, {qm::kPilotFormat, qm::kPilotFormat, from, to, qm::kTmLong, "C:\\bench\\pass.map"});
}

void BM_LongUnloadRecordFileToRecordFile(benchmark::State& state) {
  if (!UseScratchMachine()) return state.SkipWithError("no machine");
  if (!WriteSource("C:\\bench\\source.psa", int(state.range(0))))
    return state.SkipWithError("no source file");
  for (auto _ : state)
    if (qm::Status s = Pass("C:\\bench\\source.psa", "C:\\bench\\target.psa"))
      return state.SkipWithError(("pass failed with " + std::to_string(s)).c_str());
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_LongUnloadRecordFileToRecordFile)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
