// Record files at scale: saving and loading a file of N address-sized records, and matching every
// record of one such file against another holding the same records in a different order. And the
// cost of one log line as the trace (level 5: closed after every line) and the store's text log
// (opened, sought to the end, written and closed) append it, a few folders deep in the machine, and
// of the open and close of an existing file alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "foundation/record_model.h"
#include "foundation/trace.h"
#include "platform/classlib/stdio_file.h"
#include "platform/win32/win32.h"

namespace {

// The static flag makes the wipe and setup run once per process, so the benchmarks share one
// scratch machine and a later call leaves files already written there alone. A benchmark has to
// come through here before it touches a C:\bench path.
void UseScratchMachine() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string root = std::filesystem::temp_directory_path().string() + "/qm-foundation-bench";
  // Leftovers of an earlier run go first; drive_c/bench then has to exist, as the benchmarks write
  // under C:\bench.
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c/bench");
  setenv("QUILLMERE_MACHINE", root.c_str(), 1);
  qm::SetMachineRoot(root);
}

void AddText(qm::CPsRecord* r, int16_t slot, int16_t id, const std::string& text) {
  qm::PsFieldDesc d;
  d.slot = slot;
  d.id = id;
  d.type = qm::kFieldText;
  // The length counts the closing NUL that c_str() supplies: "Lastname7" has 9 characters and is
  // stored with length 10.
  d.length = uint32_t(text.size() + 1);
  r->AddField(d, reinterpret_cast<const uint8_t*>(text.c_str()));
}

// An address record: names, company, phones, address lines and a note, ~300 bytes of data.
std::unique_ptr<qm::CPsRecord> AddressRecord(int i) {
  auto r = std::make_unique<qm::CPsRecord>();
  std::string n = std::to_string(i);
  AddText(r.get(), 0, 1102, "Lastname" + n);
  AddText(r.get(), 1, 1103, "First" + n);
  // Only 97 company names exist, so records 5 and 102 both carry "Company 5" and the company alone
  // does not tell records apart.
  AddText(r.get(), 2, 1002, "Company " + std::to_string(i % 97));
  AddText(r.get(), 3, 1104, "Title");
  // The five phones take slots 4 to 8 and ids 1110 to 1114, which is why the street line goes on
  // at slot 9.
  for (int p = 0; p < 5; ++p) AddText(r.get(), int16_t(4 + p), int16_t(1110 + p), "+44 20 7946 " + n);
  AddText(r.get(), 9, 1205, n + " High Street");
  AddText(r.get(), 10, 1206, "London");
  AddText(r.get(), 11, 1207, "SW1A 1AA");
  AddText(r.get(), 12, 1208, "United Kingdom");
  AddText(r.get(), 13, 1005, "A note about contact " + n + " that runs to a few words.");
  return r;
}

// Appends n address records to f, which should come in empty as nothing is cleared here. Seed 0
// keeps them in ascending order; another seed shuffles them, and the same seed repeats the same
// order from run to run.
void Fill(qm::CPsFile* f, int n, unsigned shuffleSeed) {
  std::vector<int> order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) order[size_t(i)] = i;
  if (shuffleSeed) std::shuffle(order.begin(), order.end(), std::mt19937(shuffleSeed));
  f->Header().type = qm::TypeWord(qm::DataKind::kAddressBook);
  for (int i : order) f->AddRecord(AddressRecord(i));
  // The index is rebuilt once, after the last record is in, rather than per record.
  f->RebuildIndex();
}

void BM_SaveRecordFile(benchmark::State& state) {
  UseScratchMachine();
  qm::CPsFile f;
  Fill(&f, int(state.range(0)), 0);
  for (auto _ : state) {
    if (f.Save("C:\\bench\\Ps_Save.PSD", 0) != 0) state.SkipWithError("save failed");
  }
  state.SetComplexityN(state.range(0));
}

void BM_LoadRecordFile(benchmark::State& state) {
  UseScratchMachine();
  {
    // The inner scope destroys the source file before the timing starts, so the loop works from
    // the saved file alone.
    qm::CPsFile f;
    Fill(&f, int(state.range(0)), 0);
    f.Save("C:\\bench\\Ps_Load.PSD", 0);
  }
  for (auto _ : state) {
    // A new object per pass keeps records from piling up between loads; its construction and
    // destruction are part of the measured time.
    qm::CPsFile f;
    if (f.Load("C:\\bench\\Ps_Load.PSD", 0) != 0) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(f.GetCount());
  }
  state.SetComplexityN(state.range(0));
}

void BM_MatchRecordFiles(benchmark::State& state) {
  const int n = int(state.range(0));
  qm::CPsFile a, b;
  Fill(&a, n, 0);
  Fill(&b, n, 12345);
  for (auto _ : state) {
    int matched = 0;
    // Rewinds the walk over a; without it the second pass would begin where the first one ended.
    a.BeginRecords();
    while (qm::CPsRecord* r = a.NextRecord())
      matched += qm::CPsFile::FindMatchingRecord(b, *r, nullptr, 0) != nullptr;
    // Both files hold the same n records, so a lower count means the search missed some and the
    // time would be misleading.
    if (matched != n) state.SkipWithError("not every record matched");
    state.PauseTiming();
    // Each pass has to start with b's change states reset; the paused timer keeps that work out of
    // the figure.
    b.ResetChangeStates();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

const char kLogFolder[] = "C:\\bench\\Palm\\Users\\Bench User\\Logs";

void MakeLogFolder() {
  UseScratchMachine();
  std::string folder;
  // CreateDirectory makes one level at a time, so folder grows by a part per pass: \Palm, then
  // \Palm\Users. The comma operator appends before the path is built. The result is ignored
  // because the folders already exist on later calls.
  for (const char* part : {"\\Palm", "\\Users", "\\Bench User", "\\Logs"})
    CreateDirectory((folder += part, "C:\\bench" + folder).c_str(), nullptr);
}

void BM_TraceLine(benchmark::State& state) {
  MakeLogFolder();
  // The module's state is global, so it is reset here and again at the end to keep level and file
  // from carrying over between benchmarks.
  qm::ResetTraceModule();
  qm::SetTraceLevel(5);
  if (!qm::OpenTraceFile(std::string(kLogFolder) + "\\Trace.txt", "Bench"))
    return state.SkipWithError("no trace");
  for (auto _ : state) qm::WriteTraceLine("<--->:Log:  Record 1234 of 10000 written to the handheld", 3);
  qm::CloseTraceFile(0);
  qm::ResetTraceModule();
}

void BM_TextLogLine(benchmark::State& state) {
  MakeLogFolder();
  const std::string path = std::string(kLogFolder) + "\\OLLog.txt";
  {
    // Creates or empties the log once; leaving the scope closes it. The timed opens lack
    // modeCreate and so need the file to exist.
    CStdioFile file;
    if (!file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText))
      return state.SkipWithError("no log");
  }
  for (auto _ : state) {
    CStdioFile file;
    if (!file.Open(path.c_str(), CFile::modeWrite | CFile::typeText))
      return state.SkipWithError("open failed");
    // The file opens positioned at its start, so without this seek each line would overwrite the
    // first one instead of lengthening the log.
    file.SeekToEnd();
    file.WriteString("SaveChanges: contact Lastname1234, First1234 - 0x00000000\n");
    file.Close();
  }
}

// One open and close of an existing file a few folders deep, as a log writer opens it.
void BM_OpenExistingFile(benchmark::State& state) {
  MakeLogFolder();
  const std::string path = std::string(kLogFolder) + "\\Existing.txt";
  HANDLE made =
      CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) return state.SkipWithError("no file");
  // The handle was opened with share mode 0, so it must be closed before the loop or the opens
  // there would fail with a sharing violation.
  CloseHandle(made);
  for (auto _ : state) {
    HANDLE h = CreateFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return state.SkipWithError("open failed");
    CloseHandle(h);
  }
  // Adds a rate of open and close pairs per second to the report.
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_OpenExistingFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TraceLine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextLogLine)->Unit(benchmark::kMicrosecond);
// Runs at 1,000, 10,000 and 100,000 records; the count each run passes to SetComplexityN feeds the
// N log N fit.
BENCHMARK(BM_SaveRecordFile)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_LoadRecordFile)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_MatchRecordFiles)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

BENCHMARK_MAIN();
