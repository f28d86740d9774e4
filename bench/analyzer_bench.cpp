// The analyzer at scale. The key dump: a branch holding N values spread over N/100 sub-keys,
// dumped the way the Registry checker dumps the product's keys; a registry that re-read its hive
// on every enumeration call would show here as quadratic. The full analysis: the demo machine
// whose user folder holds N files in history folders (100 to a folder), analysed into its report.
// Both should grow about linearly.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "analyzer/analyze.h"
#include "analyzer/analyzer_context.h"
#include "analyzer/registry_checker.h"
#include "foundation/ps_path.h"
#include "platform/machine/machine_maker.h"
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

// The demo machine, its user folder holding `files` files in history folders.
bool UseDemoMachine(int64_t files, std::string* reportPath) {
  namespace fs = std::filesystem;
  const std::string root = fs::temp_directory_path().string() + "/qm-analyzer-demo-" + std::to_string(files);
  fs::remove_all(root);
  std::string error;
  if (!qm::machine::MakeMachine(root, {QM_BIN_DIR, true}, &error)) return false;
  std::string core;
  qm::ReadRegistryString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path", &core);
  std::string folder;
  // The demo user's folder is the one folder in the HotSync folder.
  qm::ForEachMatchingEntry(core, "*.*", [&](const WIN32_FIND_DATA& entry) {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folder = entry.cFileName;
  });
  if (folder.empty()) return false;
  qm::RegWriteString(HKEY_CURRENT_USER, qm::kProductKey, "CurrentUser", "Demo User");
  qm::RegWriteString(HKEY_CURRENT_USER, qm::kProductKey, "CurrentFolder", folder);
  const std::string history = root + "/drive_c/Palm/" + folder + "/Quillmere/History";
  for (int64_t i = 0; i < files; ++i) {
    const std::string sub = history + "/H" + std::to_string(i / 100);
    if (i % 100 == 0) fs::create_directories(sub);
    std::ofstream(sub + "/Trace_" + std::to_string(i) + ".txt") << "HotSync trace line " << i << "\r\n";
  }
  *reportPath = "C:\\Palm\\" + folder + "\\Quillmere\\QMRInfo.txt";
  return true;
}

void BM_FullAnalysis(benchmark::State& state) {
  std::string reportPath;
  if (!UseDemoMachine(state.range(0), &reportPath)) {
    state.SkipWithError("the demo machine could not be made");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    qm::ResetAnalyzerContext();
    qm::CQMRAnalyze analysis;
    analysis.m_reportPath = reportPath;
    analysis.Analyze();
    std::string report;
    qm::ReadWholeFile(reportPath, &report);
    bytes = report.size();
  }
  state.counters["report_bytes"] = double(bytes);
}
BENCHMARK(BM_FullAnalysis)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
