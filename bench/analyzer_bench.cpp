// The analyzer's key dump at scale: a branch holding N values spread over N/100 sub-keys, dumped
// the way the Registry checker dumps the product's keys. The time should grow about linearly; a
// registry that re-read its hive on every enumeration call would show here as quadratic.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "analyzer/analyzer_context.h"
#include "analyzer/registry_checker.h"
#include "platform/win32/win32.h"

namespace {

void UseScratchMachine(int64_t values) {
  const std::string root =
      std::filesystem::temp_directory_path().string() + "/qm-analyzer-bench-" + std::to_string(values);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c");
  setenv("QUILLMERE_MACHINE", root.c_str(), 1);
  qm::SetMachineRoot(root);
  // The branch is written as the user hive's text in one go: a value at a time, every write would
  // store the whole hive again, and making the branch would cost far more than dumping it.
  std::string hive =
      "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Morlith]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Morlith\\Bench]\r\n\r\n";
  for (int64_t k = 0; k < values / 100; ++k) {
    hive += "[HKEY_CURRENT_USER\\Software\\Morlith\\Bench\\Key" + std::to_string(k) + "]\r\n";
    for (int v = 0; v < 100; ++v)
      hive += "\"Name" + std::to_string(v) + "\"=\"Value number " + std::to_string(k * 100 + v) + "\"\r\n";
    hive += "\r\n";
  }
  std::filesystem::create_directories(root + "/registry");
  std::ofstream(root + "/registry/HKEY_CURRENT_USER.reg", std::ios::binary) << hive;
}

void BM_DumpKey(benchmark::State& state) {
  UseScratchMachine(state.range(0));
  size_t bytes = 0;
  for (auto _ : state) {
    qm::ResetAnalyzerContext();
    std::string text;
    qm::CQMRAnalyzeRegistry::DumpKey(HKEY_CURRENT_USER, "Software\\Morlith\\Bench", &text);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["report_bytes"] = double(bytes);
}
BENCHMARK(BM_DumpKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
