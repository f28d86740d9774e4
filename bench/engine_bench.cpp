// The keep-alive check in the record loops: the timed check inside its 4000 ms window (no ping
// due), and a 10,000-record file load with the conduit's check installed against the no-op hook.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "conduit/engine/keep_alive_thread.h"
#include "foundation/keep_alive.h"
#include "foundation/record_model.h"
#include "platform/handheld/device.h"
#include "platform/handheld/sync_host.h"
#include "platform/win32/win32.h"

namespace {

void UseScratchMachine() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string root = std::filesystem::temp_directory_path().string() + "/qm-engine-bench";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c/bench");
  setenv("QUILLMERE_MACHINE", root.c_str(), 1);
  qm::SetMachineRoot(root);
  qm::UseVirtualClock(1700000000);  // ticks move only when the benchmark moves them
  std::string error;
  qm::handheld::CreateHandheld("hh", "Bench", 1, &error);
  qm::handheld::SyncHostConnect("");
}

void WriteFile(int n) {
  qm::CPsFile f;
  f.Header().type = qm::TypeWord(qm::DataKind::kAddressBook);
  for (int i = 0; i < n; ++i) {
    auto r = std::make_unique<qm::CPsRecord>();
    std::string text = "Name " + std::to_string(i);
    qm::PsFieldDesc d;
    d.id = 1102;
    d.type = qm::kFieldText;
    d.length = uint32_t(text.size() + 1);
    r->AddField(d, reinterpret_cast<const uint8_t*>(text.c_str()));
    f.AddRecord(std::move(r));
  }
  f.Save("C:\\bench\\Ps_Load.PSA", 0);
}

void BM_TimedCheckInsideWindow(benchmark::State& state) {
  UseScratchMachine();
  qm::AdvanceClock(10000);
  qm::CheckHandheldCommTimed(false, "Bench", 1);  // the ping that opens the window
  for (auto _ : state) benchmark::DoNotOptimize(qm::CheckHandheldCommTimed(true, "Bench", 2));
}

void BM_LoadWithCheck(benchmark::State& state) {
  UseScratchMachine();
  WriteFile(10000);
  if (state.range(0))
    qm::InstallKeepAliveHook();
  else
    qm::UninstallKeepAliveHook();
  for (auto _ : state) {
    qm::CPsFile f;
    if (f.Load("C:\\bench\\Ps_Load.PSA", 0) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(f.GetCount());
  }
  qm::UninstallKeepAliveHook();
  state.SetLabel(state.range(0) ? "conduit check" : "no-op hook");
}

}  // namespace

BENCHMARK(BM_TimedCheckInsideWindow);
BENCHMARK(BM_LoadWithCheck)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
