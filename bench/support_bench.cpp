// The support utility's save at scale: a full-history save of a user whose data folder holds N
// trace-sized files (about 16 KB of trace lines each), through the registered zip control, as the
// Save button runs it (every set of the mode, then the archive put in place). Reports the time per
// save and the archive's size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/trace_text.h"
#include "foundation/ps_path.h"
#include "platform/win32/win32.h"
#include "supportutil/support_utility.h"

namespace {

namespace fs = std::filesystem;

std::string g_root;
qm::support::CXceedZip g_zip;

// A scratch machine with the product's keys, a desktop and the zip control registered and made.
bool UseScratchMachine() {
  if (!g_root.empty()) return g_zip.IsCreated();
  g_root = fs::temp_directory_path().string() + "/qm-support-bench";
  fs::remove_all(g_root);
  fs::create_directories(g_root + "/drive_c/Program Files/Quillmere");
  fs::create_directories(g_root + "/drive_c/Palm");
  setenv("QUILLMERE_MACHINE", g_root.c_str(), 1);
  qm::SetMachineRoot(g_root);
  fs::copy_file(std::string(QM_BIN_DIR) + "/xcdzip35.ocx",
                g_root + "/drive_c/Program Files/Quillmere/xcdzip35.ocx");
  qm::RegWriteString(HKEY_CURRENT_USER, qm::support::kCoreKey, "Path", "C:\\Palm");
  qm::RegWriteString(HKEY_CURRENT_USER, qm::kProductKey, "Path", "C:\\Program Files\\Quillmere");
  char desktop[MAX_PATH + 1];
  SHGetSpecialFolderPath(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, TRUE);
  HMODULE control = LoadLibrary("C:\\Program Files\\Quillmere\\xcdzip35.ocx");
  auto registerServer =
      reinterpret_cast<DllRegisterServerFunction>(GetProcAddress(control, "DllRegisterServer"));
  if (!registerServer || FAILED(registerServer())) return false;
  CoInitialize(nullptr);
  return SUCCEEDED(g_zip.Create());
}

void FullHistorySave(benchmark::State& state) {
  if (!UseScratchMachine()) {
    state.SkipWithError("the zip control could not be made");
    return;
  }
  const int n = int(state.range(0));
  const std::string user = "User" + std::to_string(n);
  qm::RegWriteString(HKEY_CURRENT_USER, qm::kProductKey, "CurrentFolder", user);
  const std::string data = g_root + "/drive_c/Palm/" + user + "/Quillmere";
  if (!fs::exists(data)) {
    fs::create_directories(data + "/MapFiles");
    for (int i = 0; i < n; ++i) std::ofstream(data + "/Trace_" + std::to_string(i) + ".txt") << TraceText(i);
    std::ofstream(g_root + "/drive_c/Palm/" + user + "/HOTSYNC.LOG") << "HotSync started\r\n";
  }
  const qm::support::SupportFolders folders = qm::support::LocateFolders("C:\\Palm", nullptr);
  qm::support::SaveChoices choices;
  choices.mode = qm::support::kFullHistory;
  for (auto _ : state) {
    qm::support::SaveOutcome outcome = qm::support::Save(g_zip, folders, choices, nullptr);
    if (!outcome.written) state.SkipWithError("the save failed");
  }
  WIN32_FIND_DATA found;
  HANDLE find = FindFirstFile(folders.archivePath.c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    state.counters["archive_KB"] = double(found.nFileSizeLow) / 1024;
    FindClose(find);
  }
}
BENCHMARK(FullHistorySave)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
