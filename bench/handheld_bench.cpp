// The simulated handheld through the sync library: open a Memo database of N records, read every
// record by index, write 1,000 changed records and close it (the close writes the file). The cost
// should grow about linearly with N.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/handheld/sync_api.h"
#include "platform/handheld/sync_host.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win_machine.h"

namespace {

using namespace qm::handheld;

// A machine with one handheld whose MemoDB holds `records` memos.
std::string MakeHandheld(int records) {
  char tmpl[] = "/tmp/qm-handheld-bench-XXXXXX";
  std::string root = mkdtemp(tmpl);
  qm::SetMachineRoot(root);
  std::string error;
  CreateHandheld("Palm", "Bench", 1, &error);
  HandheldDatabase db = NewDatabase("MemoDB", qm::FourCC("memo"), qm::FourCC("DATA"));
  for (int i = 0; i < records; ++i) {
    db.records.push_back({db.AssignId(), 0, uint8_t(i % 4),
                          PackMemo("Memo number " + std::to_string(i) + "\nwith a second line of text")});
  }
  SaveHandheldDatabase(DatabaseFile(HandheldFolder("Palm"), "MemoDB"), db);
  SyncHostConnect();
  return root;
}

void BM_OpenReadAllWriteThousand(benchmark::State& state) {
  const int records = int(state.range(0));
  std::string root = MakeHandheld(records);
  BYTE buffer[4480];
  std::vector<uint8_t> changed = PackMemo("A changed memo");
  for (auto _ : state) {
    BYTE db = 0;
    if (SyncOpenDB("MemoDB", 0, &db, 0xE0) != 0) state.SkipWithError("open failed");
    std::vector<DWORD> ids;
    ids.reserve(records);
    for (WORD i = 0;; ++i) {
      SyncRawRecord rec;
      rec.dbHandle = db;
      rec.recordIndex = i;
      rec.bufferSize = sizeof buffer;
      rec.data = buffer;
      if (SyncReadRecordByIndex(&rec) != 0) break;
      ids.push_back(rec.recordId);
    }
    for (int i = 0; i < 1000; ++i) {
      SyncRawRecord rec;
      rec.dbHandle = db;
      rec.recordId = ids[size_t(i) * ids.size() / 1000];
      rec.attributes = kSyncRecDirty;
      rec.recordSize = DWORD(changed.size());
      rec.data = changed.data();
      SyncWriteRec(&rec);
    }
    if (SyncCloseDB(db) != 0) state.SkipWithError("close failed");
  }
  state.SetComplexityN(records);
  SyncHostDisconnect(false);
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_OpenReadAllWriteThousand)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
