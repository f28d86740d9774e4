// Whole HotSyncs at the sizes real users have: HotSync.exe run on a demo machine whose handheld
// holds N records of one conduit, as a first (slow) HotSync, and as a fast HotSync after 1% of the
// records changed on each side. Beside each, its floor on the same machine: every record read once
// and written once on both sides, through the same simulated handheld (the sync library) and mail
// store (the client's automation), which is what any HotSync of those records must at least do.
// Each HotSync runs on a fresh copy of a machine prepared once per conduit and size.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/handheld/sync_api.h"
#include "platform/handheld/sync_host.h"
#include "platform/machine/machine_maker.h"
#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/win32/win32.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::handheld;

// The conduits measured: their handheld database, a record of it, and their desktop folder with
// the member the 1% desktop change writes.
struct BenchConduit {
  const char* name;
  const char* database;
  int folder;
  std::vector<uint8_t> (*record)(int i);
};

std::vector<uint8_t> Contact(int i) {
  AddressRecord a;
  a.fields[kAddrName] = "Name" + std::to_string(i);
  a.fields[kAddrFirstName] = "First" + std::to_string(i % 97);
  a.fields[kAddrCompany] = "Company " + std::to_string(i % 13);
  a.fields[kAddrPhone1] = "555-" + std::to_string(1000 + i % 9000);
  a.fields[kAddrNote] = "note of record " + std::to_string(i);
  return PackAddress(a);
}
std::vector<uint8_t> Task(int i) {
  ToDoRecord t;
  t.description = "Task " + std::to_string(i);
  t.priority = 1 + i % 5;
  if (i % 3) t.due = PackDate({2024, 1 + i % 12, 1 + i % 28});
  t.note = "note of task " + std::to_string(i);
  return PackToDo(t);
}

const BenchConduit kConduits[] = {
    {"Address Book", "AddressDB", qm::mail::kFolderContacts, Contact},
    {"To Do List", "ToDoDB", qm::mail::kFolderTasks, Task},
};

std::string Scratch() { return fs::temp_directory_path().string() + "/qm-hotsync-bench"; }

void PointAt(const std::string& root) {
  setenv("QUILLMERE_MACHINE", root.c_str(), 1);
  qm::SetMachineRoot(root);
}

// Ends the mail clients the desktop store module started on a machine (they stay running).
void StopMailClients() {
  for (const qm::JournalEntry& e : qm::ReadJournal())
    if (e.kind == "start" && e.Get("program").find("OUTLOOK.EXE") != std::string::npos &&
        !e.Get("child").empty())
      kill(pid_t(std::stol(e.Get("child"))), SIGKILL);
}

bool HotSync(const std::string& root) {
  PointAt(root);
  const std::string command = "'" + root + "/drive_c/Palm/HotSync.exe' /S > /dev/null 2>&1";
  const bool ok = std::system(command.c_str()) == 0;
  StopMailClients();
  qm::mail::CloseStores();
  return ok;
}

std::string HandheldFile(const BenchConduit& c) {
  return DatabaseFile(HandheldFolder(ConnectedHandheld()), c.database);
}

// The items of a conduit's default folder, through the client's automation.
ComPtr<IDispatch> Member(IDispatch* object, const std::string& member, std::vector<VARIANT> args = {}) {
  VARIANT r;
  VariantInit(&r);
  qm::mail::DispatchCall(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &r);
  return r.vt == VT_DISPATCH ? ComPtr<IDispatch>(r.pdispVal) : ComPtr<IDispatch>();
}
ComPtr<IDispatch> Items(const BenchConduit& c) {
  ComPtr<IDispatch> app;
  qm::mail::CreateApplication(app.Out());
  ComPtr<IDispatch> ns = Member(app.Get(), "GetNamespace", {qm::mail::VarText("MAPI")});
  return Member(Member(ns.Get(), "GetDefaultFolder", {qm::mail::VarLong(c.folder)}).Get(), "Items");
}
int32_t Count(IDispatch* items) {
  VARIANT count;
  VariantInit(&count);
  qm::mail::DispatchCall(items, "Count", DISPATCH_PROPERTYGET, {}, &count);
  return count.lVal;
}
void PutBody(IDispatch* item, const std::string& text) {
  VARIANT body = qm::mail::VarText(text);
  qm::mail::DispatchCall(item, "Body", DISPATCH_PROPERTYPUT, {body}, nullptr);
  qm::mail::DispatchCall(item, "Save", DISPATCH_METHOD, {}, nullptr);
}

// The prepared machines of a conduit and size: "slow" with the N records on the handheld only,
// "synced" after its first HotSync, "fast" with 1% changed on each side since.
struct Prepared {
  std::string slow, synced, fast;
  bool ok = false;
};

Prepared& Prepare(int conduit, int n) {
  static std::map<std::pair<int, int>, Prepared> made;
  Prepared& p = made[{conduit, n}];
  if (p.ok || !p.slow.empty()) return p;
  const BenchConduit& c = kConduits[conduit];
  const std::string base = Scratch() + "/" + c.database + "-" + std::to_string(n);
  p.slow = base + "-slow";
  p.synced = base + "-synced";
  p.fast = base + "-fast";
  fs::remove_all(p.slow);
  fs::create_directories(p.slow);
  PointAt(p.slow);
  qm::machine::MakeOptions options;
  options.demo = true;
  std::string error;
  if (!qm::machine::MakeMachine(p.slow, options, &error)) return p;
  qm::mail::CloseStores();
  // The measured conduit's records alone: the demo's samples go from both sides.
  for (const BenchConduit& other : kConduits) {
    HandheldDatabase db;
    LoadHandheldDatabase(HandheldFile(other), &db);
    db.records.clear();
    if (&other == &c)
      for (int i = 0; i < n; ++i)
        db.records.push_back({db.AssignId(), kAttrDirty, uint8_t(i % 4), other.record(i)});
    SaveHandheldDatabase(HandheldFile(other), db);
    ComPtr<IDispatch> items = Items(other);
    for (int32_t i = Count(items.Get()); i >= 1; --i)
      qm::mail::DispatchCall(Member(items.Get(), "Item", {qm::mail::VarLong(i)}).Get(), "Delete",
                             DISPATCH_METHOD, {}, nullptr);
  }
  qm::mail::CloseStores();

  fs::remove_all(p.synced);
  fs::copy(p.slow, p.synced, fs::copy_options::recursive);
  if (!HotSync(p.synced)) return p;
  fs::remove_all(p.fast);
  fs::copy(p.synced, p.fast, fs::copy_options::recursive);
  PointAt(p.fast);
  HandheldDatabase db;
  LoadHandheldDatabase(HandheldFile(c), &db);
  for (size_t i = 0; i < db.records.size(); i += 100) {
    db.records[i].data = c.record(int(i) + 1000000);
    db.records[i].attributes |= kAttrDirty;
  }
  SaveHandheldDatabase(HandheldFile(c), db);
  {
    ComPtr<IDispatch> items = Items(c);
    for (int32_t i = 50; i <= Count(items.Get()); i += 100)
      PutBody(Member(items.Get(), "Item", {qm::mail::VarLong(i)}).Get(), "changed on the desktop");
  }
  qm::mail::CloseStores();
  p.ok = true;
  return p;
}

// A fresh copy of a prepared machine, made while the timer is paused.
std::string Copy(benchmark::State& state, const std::string& from) {
  state.PauseTiming();
  const std::string to = Scratch() + "/run";
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
  state.ResumeTiming();
  return to;
}

void BM_SlowSync(benchmark::State& state) {
  Prepared& p = Prepare(int(state.range(0)), int(state.range(1)));
  if (!p.ok) return state.SkipWithError("cannot prepare the machine");
  for (auto _ : state)
    if (!HotSync(Copy(state, p.slow))) state.SkipWithError("the HotSync failed");
  state.SetLabel(kConduits[state.range(0)].name);
}

void BM_FastSync(benchmark::State& state) {
  Prepared& p = Prepare(int(state.range(0)), int(state.range(1)));
  if (!p.ok) return state.SkipWithError("cannot prepare the machine");
  for (auto _ : state)
    if (!HotSync(Copy(state, p.fast))) state.SkipWithError("the HotSync failed");
  state.SetLabel(kConduits[state.range(0)].name);
}

// The floor: every record read once and written once on the handheld through the sync library,
// then every item read once (its body) and written once (saved) through the client's automation.
void BM_Floor(benchmark::State& state) {
  const BenchConduit& c = kConduits[state.range(0)];
  Prepared& p = Prepare(int(state.range(0)), int(state.range(1)));
  if (!p.ok) return state.SkipWithError("cannot prepare the machine");
  std::vector<BYTE> buffer(kSyncMaxRecordSize);
  for (auto _ : state) {
    PointAt(Copy(state, p.synced));
    SyncHostConnect();
    BYTE db = 0;
    if (SyncOpenDB(c.database, 0, &db, 0xE0) != 0) state.SkipWithError("open failed");
    std::vector<SyncRawRecord> read;
    std::vector<std::vector<BYTE>> data;
    for (WORD i = 0;; ++i) {
      SyncRawRecord rec;
      rec.dbHandle = db;
      rec.recordIndex = i;
      rec.bufferSize = DWORD(buffer.size());
      rec.data = buffer.data();
      if (SyncReadRecordByIndex(&rec) != 0) break;
      data.emplace_back(buffer.begin(), buffer.begin() + rec.recordSize);
      read.push_back(rec);
    }
    for (size_t i = 0; i < read.size(); ++i) {
      read[i].data = data[i].data();
      SyncWriteRec(&read[i]);
    }
    SyncCloseDB(db);
    SyncHostDisconnect(true);
    {
      ComPtr<IDispatch> items = Items(c);
      const int32_t count = Count(items.Get());
      for (int32_t i = 1; i <= count; ++i) {
        ComPtr<IDispatch> item = Member(items.Get(), "Item", {qm::mail::VarLong(i)});
        VARIANT body;
        VariantInit(&body);
        qm::mail::DispatchCall(item.Get(), "Body", DISPATCH_PROPERTYGET, {}, &body);
        PutBody(item.Get(), AnsiFromBstr(body.bstrVal) + ".");
        VariantClear(&body);
      }
    }
    qm::mail::CloseStores();
  }
  state.SetLabel(c.name);
}

void Sizes(benchmark::internal::Benchmark* b) {
  const char* big = std::getenv("QM_BENCH_50K");
  for (int conduit = 0; conduit < int(std::size(kConduits)); ++conduit) {
    b->Args({conduit, 1000});
    b->Args({conduit, 10000});
    if (big && *big == '1') b->Args({conduit, 50000});
  }
  b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Floor)->Apply(Sizes);
BENCHMARK(BM_SlowSync)->Apply(Sizes);
BENCHMARK(BM_FastSync)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(Scratch());
  return 0;
}
