// The Address Book monitor over the simulated handheld: a slow sync of n records paired by id, a
// fast sync of the same with a hundredth of them changed on the handheld, and the content pairing
// of new handheld records against new desktop records on its own (its cost is their product).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/scratch_machine.h"
#include "conduit/address/address_monitor.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/profile.h"
#include "foundation/hotsync_log.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/handheld/sync_host.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"

namespace {

using namespace qm;
using namespace qm::address;

// Both RunSync and BM_MatchNewRecords call this before touching tables or databases, so the work
// stays on a machine of this program's own. The sync benchmarks then save a handheld database,
// build the matching desktop table in memory and time the monitor over the two, while the matching
// benchmark needs only two tables in memory.
void UseScratchMachine() { bench::UseScratchMachine("qm-address-bench"); }

// Both sides take their names from here, so handheld record i and desktop record i agree in
// content as well as in id.
std::string Name(int i) { return "Name " + std::to_string(i); }

// The handheld's AddressDB with n records (every hundredth dirty) under ids 1..n.
void PutHandheld(int n) {
  handheld::HandheldDatabase db = handheld::NewDatabase("AddressDB", FourCC("addr"), FourCC("DATA"));
  for (int i = 1; i <= n; ++i) {
    handheld::AddressRecord a;
    a.fields[handheld::kAddrName] = Name(i);
    a.fields[handheld::kAddrFirstName] = "First";
    a.fields[handheld::kAddrPhone1] = "555-0100";
    handheld::HandheldRecord r;
    r.id = uint32_t(i);
    // With n = 1000 the records 100, 200 and so on to 1000 are dirty, ten in all.
    r.attributes = i % 100 == 0 ? handheld::kAttrDirty : 0;
    r.data = handheld::PackAddress(a);
    db.records.push_back(r);
  }
  // The ids 1 to n are taken, so the next free one is n + 1.
  db.nextId = uint32_t(n + 1);
  handheld::SaveHandheldDatabase(handheld::DatabaseFile(handheld::HandheldFolder("hh"), "AddressDB"), db);
}

// The session keeps a pointer to this profile, so it has to outlive every run; at namespace scope
// it does.
const CConduitProfile kProfile = [] {
  CConduitProfile p;
  p.kind = &GetDataKind(DataKind::kAddressBook);
  return p;
}();

// The database must be saved before ObtainRemoteTables opens it, and the local and archive tables
// must be in the monitor before the first pass. All of this happens outside the timed loop.
void RunSync(benchmark::State& state, bool slow) {
  UseScratchMachine();
  const int n = int(state.range(0));
  PutHandheld(n);
  Session().profile = &kProfile;
  CSyncProperties props;
  props.m_nRemoteCount = 1;
  // This must be the name PutHandheld saves under, or the monitor finds no database.
  std::snprintf(props.m_RemoteName[0], 32, "AddressDB");
  CKrAddrMonitor monitor(nullptr, &props, nullptr);
  if (monitor.ObtainRemoteTables() != 0) return state.SkipWithError("no handheld database");
  auto local = std::make_unique<CAddressTable>();
  for (int i = 1; i <= n; ++i) {
    CBaseRecord* r = nullptr;
    local->AppendBlankRecord(&r);
    auto& a = static_cast<CAddressRecord&>(*r);
    // Equal ids are what lets the slow sync pair the records.
    a.SetRecordId(DWORD(i));
    a.SetName(Name(i));
    a.SetFirstName("First");
    a.SetPhone(1, "555-0100");
  }
  monitor.m_pLocalTable = std::move(local);
  monitor.m_pArchiveTable = std::make_unique<CAddressTable>();
  for (auto _ : state) {
    // Statuses left by the previous pass are cleared so that each pass starts from unmarked
    // desktop records. The clearing is part of the measured time.
    for (LONG i = 0; i < monitor.m_pLocalTable->GetRecordCount(); ++i)
      monitor.m_pLocalTable->GetRecord(i)->SetStatus(0);
    const LONG status = slow ? monitor.SlowSyncRecords() : monitor.FastSyncRecords();
    if (status) state.SkipWithError("sync failed");
    if (!slow) {
      // The next pass reads the modified records again from the start.
      SyncCloseDB(monitor.DbHandle());
      // Closing and reopening are timed too, so a fast pass includes the cost of opening the
      // database.
      monitor.ObtainRemoteTables();
    }
  }
  SyncCloseDB(monitor.DbHandle());
  // This gives the library the n for the n log n fit requested at registration.
  state.SetComplexityN(n);
}

void BM_SlowSync(benchmark::State& state) { RunSync(state, true); }
void BM_FastSync(benchmark::State& state) { RunSync(state, false); }

// 1000 handheld records against 10000 desktop records make up to 10 million pairs. "Hand" and
// "Desk" names are never equal, so no search can end early on an equal name.
void BM_MatchNewRecords(benchmark::State& state) {
  UseScratchMachine();
  CAddressTable local, handheld;
  for (int i = 0; i < 10000; ++i) {
    CBaseRecord* r = nullptr;
    local.AppendBlankRecord(&r);
    static_cast<CAddressRecord&>(*r).SetName("Desk " + std::to_string(i));
  }
  for (int i = 0; i < 1000; ++i) {
    CBaseRecord* r = nullptr;
    handheld.AppendBlankRecord(&r);
    r->SetRecordId(DWORD(i + 1));
    static_cast<CAddressRecord&>(*r).SetName("Hand " + std::to_string(i));
  }
  for (auto _ : state) {
    int matched = 0;
    for (LONG i = 0; i < handheld.GetRecordCount(); ++i) {
      CAddressRecord* found = nullptr;
      matched += AddrMatchNewRecord(static_cast<CAddressRecord&>(*handheld.GetRecord(i)), found, &local);
    }
    // Using the count keeps the compiler from dropping the matching as dead work.
    benchmark::DoNotOptimize(matched);
  }
}

}  // namespace

BENCHMARK(BM_SlowSync)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_FastSync)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_MatchNewRecords)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
