// The zip control at scale. PackFolder: one run over a user data folder of N trace-sized files
// (about 16 KB of trace lines each) into a fresh archive, as a full-history save packs the data
// folder; the archive's size is reported. RunAgainstArchive: one run that adds a single small
// file to an archive already holding N such entries, the cost each later run of a save pays
// because libzip copies the earlier entries when it closes the archive.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/trace_text.h"
#include "platform/win32/win32.h"
#include "platform/zipcontrol/zip_archive.h"

namespace {

namespace fs = std::filesystem;

std::string g_root;

void UseScratchMachine() {
  if (!g_root.empty()) return;
  g_root = fs::temp_directory_path().string() + "/qm-zip-bench";
  fs::remove_all(g_root);
  fs::create_directories(g_root + "/drive_c");
  setenv("QUILLMERE_MACHINE", g_root.c_str(), 1);
  qm::SetMachineRoot(g_root);
}

// "C:\<name>" holding n trace files, made once per size.
std::string DataFolder(const std::string& name, int n) {
  UseScratchMachine();
  const std::string host = g_root + "/drive_c/" + name;
  if (!fs::exists(host)) {
    fs::create_directories(host);
    for (int i = 0; i < n; ++i) std::ofstream(host + "/Trace_" + std::to_string(i) + ".txt") << TraceText(i);
  }
  return "C:\\" + name;
}

void PackFolder(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string folder = DataFolder("Data" + std::to_string(n), n);
  const std::string archive = "C:\\Out\\pack" + std::to_string(n) + ".zip";
  fs::create_directories(g_root + "/drive_c/Out");
  for (auto _ : state) {
    state.PauseTiming();
    DeleteFile(archive.c_str());
    state.ResumeTiming();
    qm::zip::AddResult result = qm::zip::AddFiles(archive, folder + "\\*", true);
    if (result.error || result.entries != n) state.SkipWithError("the run failed");
  }
  WIN32_FIND_DATA data;
  HANDLE find = FindFirstFile(archive.c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    state.counters["archive_KB"] = double(data.nFileSizeLow) / 1024;
    FindClose(find);
  }
  state.counters["files"] = n;
}
BENCHMARK(PackFolder)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

void RunAgainstArchive(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::string folder = DataFolder("Data" + std::to_string(n), n);
  const std::string archive = "C:\\Out\\grown" + std::to_string(n) + ".zip";
  fs::create_directories(g_root + "/drive_c/Out");
  std::ofstream(g_root + "/drive_c/Out/HOTSYNC.LOG") << "HotSync started 12/12/06 10:10:10\r\n";
  DeleteFile(archive.c_str());
  if (qm::zip::AddFiles(archive, folder + "\\*", false).error) state.SkipWithError("the first run failed");
  for (auto _ : state) {
    qm::zip::AddResult result = qm::zip::AddFiles(archive, "C:\\Out\\HOTSYNC.LOG", false);
    if (result.error || result.entries != n + 1) state.SkipWithError("the run failed");
  }
  state.counters["entries"] = n;
}
BENCHMARK(RunAgainstArchive)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
