// The record path of a table conduit for n records, with the conduit as a parameter (its profile,
// record layer, table and monitor, and makers of its records): the record file to the table and
// back with the table compare, and a first HotSync's slow-sync pass of n handheld records against
// n desktop records without ids (the content match). The To Do List runs it with short tasks, the
// Memo Pad with 4,000-character memos whose content match compares bodies ignoring case; a
// conduit adds its row to kConduits.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/scratch_machine.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/profile.h"
#include "conduit/engine/record_compare.h"
#include "conduit/engine/record_layer.h"
#include "conduit/memo_pad/memo_monitor.h"
#include "conduit/to_do_list/todo_monitor.h"
#include "foundation/hotsync_log.h"
#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/handheld/sync_host.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"

namespace {

using namespace qm;

// A table conduit as the benchmark drives it.
struct BenchConduit {
  const char* name;
  const char* database;  // the handheld database
  uint32_t creator, type;
  const CConduitProfile& (*profile)();
  const RecordLayerRows& (*rows)();
  RecordFiles& (*files)();
  std::unique_ptr<CBaseTable> (*newTable)();
  std::unique_ptr<CKrBaseMonitor> (*newMonitor)(const CSyncProperties* properties);
  // The table's record-file members (the load with its checks, the copy into the output file).
  LONG (*openFromPsFile)(CBaseTable& table, CCategoryMgr* categories);
  LONG (*copyToPsFile)(CBaseTable& table, CCategoryMgr* categories);
  // Record i as a table record (no id) and as packed handheld bytes with the same contents.
  void (*fillRecord)(CBaseRecord& record, int i);
  std::vector<uint8_t> (*handheldRecord)(int i);
};

// ---- the To Do List ----

std::string TaskName(int i) { return "Task " + std::to_string(i) + " of the plan"; }
constexpr LONG kDay = 86400;

void FillTask(CBaseRecord& record, int i) {
  auto& t = static_cast<CToDoRecord&>(record);
  t.SetDescription(TaskName(i));
  t.SetNote(i % 3 ? "" : "first line\r\nsecond line");
  t.SetPriority(1 + i % 5);
  t.SetCompleted(i % 7 == 0);
  t.SetDueDate(i % 4 ? LONG(1700006400 + (i % 365) * kDay) : maxDate);
}

std::vector<uint8_t> HandheldTask(int i) {
  CToDoRecord r;
  FillTask(r, i);
  handheld::ToDoRecord t;
  std::string text;
  r.GetDescription(text);
  t.description = text;
  r.GetNote(text);
  std::string note;
  for (char c : text)
    if (c != '\r') note += c;
  t.note = note;
  int priority = 0;
  r.GetPriority(priority);
  t.priority = uint8_t(priority);
  bool completed = false;
  r.IsCompleted(completed);
  t.completed = completed;
  LONG due = maxDate;
  r.GetDueDate(due);
  if (due == maxDate) {
    t.due = handheld::kNoDate;
  } else {
    const time_t when = time_t(due);
    struct tm utc {};
    gmtime_r(&when, &utc);
    t.due = handheld::PackDate({utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday});
  }
  return handheld::PackToDo(t);
}

// ---- the Memo Pad ----

// A memo of 4,000 characters on the handheld: its own first line, then lines of text. The desktop
// holds the same text with CR LF line ends.
std::string MemoBody(int i) {
  std::string body = "Memo " + std::to_string(i) + " of the pad";
  for (int line = 0; body.size() < 4000; ++line) body += "\n" + std::string(60, char('a' + (i + line) % 26));
  body.resize(4000);
  return body;
}

void FillMemo(CBaseRecord& record, int i) {
  std::string body;
  for (char c : MemoBody(i)) body += c == '\n' ? std::string("\r\n") : std::string(1, c);
  static_cast<CMemoRecord&>(record).SetMemo(body);
}

std::vector<uint8_t> HandheldMemo(int i) { return handheld::PackMemo(MemoBody(i)); }

const BenchConduit kConduits[] = {
    {"ToDo", "ToDoDB", FourCC("todo"), FourCC("DATA"), todo::ToDoProfile, todo::ToDoRecordLayer,
     []() -> RecordFiles& { return todo::State(); },
     [] { return std::unique_ptr<CBaseTable>(new CToDoTable); },
     [](const CSyncProperties* p) {
       return std::unique_ptr<CKrBaseMonitor>(new todo::CKrToDoMonitor(nullptr, p, nullptr));
     },
     [](CBaseTable& t, CCategoryMgr* c) { return static_cast<CToDoTable&>(t).OpenFromPsFile(c); },
     [](CBaseTable& t, CCategoryMgr* c) { return static_cast<CToDoTable&>(t).CopyToPsFile(c); }, FillTask,
     HandheldTask},
    {"Memo", "MemoDB", FourCC("memo"), FourCC("DATA"), memo::MemoProfile, memo::MemoRecordLayer,
     []() -> RecordFiles& { return memo::State(); },
     [] { return std::unique_ptr<CBaseTable>(new CMemoTable); },
     [](const CSyncProperties* p) {
       return std::unique_ptr<CKrBaseMonitor>(new memo::CKrMemoMonitor(nullptr, p, nullptr));
     },
     [](CBaseTable& t, CCategoryMgr* c) { return static_cast<CMemoTable&>(t).OpenFromPsFile(c); },
     [](CBaseTable& t, CCategoryMgr* c) { return static_cast<CMemoTable&>(t).CopyToPsFile(c); }, FillMemo,
     HandheldMemo},
};

// ---- the machine ----

void UseScratchMachine() { bench::UseScratchMachine("qm-table-conduit-bench"); }

const BenchConduit& Conduit(const benchmark::State& state) { return kConduits[state.range(1)]; }

// n table records with ids 1..n, or without ids and new (as the desktop's records come to a first
// HotSync).
std::unique_ptr<CBaseTable> MakeTable(const BenchConduit& c, int n, bool withoutIds) {
  std::unique_ptr<CBaseTable> table = c.newTable();
  for (int i = 1; i <= n; ++i) {
    CBaseRecord* r = nullptr;
    table->AppendBlankRecord(&r);
    c.fillRecord(*r, i);
    r->SetRecordId(withoutIds ? 0 : DWORD(i));
    if (withoutIds) r->SetStatus(kRecStatusAdd);
  }
  return table;
}

// The desktop's record file of n records: the table copied out by the conduit's own loop.
void PutRecordFile(const BenchConduit& c, int n) {
  RecordFiles& files = c.files();
  std::unique_ptr<CBaseTable> table = MakeTable(c, n, false);
  files.current.reset(new CPsFile);
  c.copyToPsFile(*table, table->GetCategoryMgr());
  files.current = std::move(files.newFile);
  files.current->RebuildIndex();
}

void BM_RecordFileRoundTrip(benchmark::State& state) {
  UseScratchMachine();
  const BenchConduit& c = Conduit(state);
  const int n = int(state.range(0));
  Session().profile = &c.profile();
  for (auto _ : state) {
    state.PauseTiming();
    PutRecordFile(c, n);
    std::unique_ptr<CBaseTable> table = c.newTable();
    state.ResumeTiming();
    RecordFiles& files = c.files();
    if (c.openFromPsFile(*table, table->GetCategoryMgr()) || c.copyToPsFile(*table, table->GetCategoryMgr()))
      return state.SkipWithError("the record layer failed");
    CRecordCompare compare(SessionCompareInputs(files.newFile.get(), files.current.get(), nullptr));
    if (compare.RunTableCompare(c.rows().nameField, false)) return state.SkipWithError("compare failed");
    state.PauseTiming();
    if (c.profile().releaseTables) c.profile().releaseTables();
    table.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}

// The handheld's database with n clean records under ids 1..n.
void PutHandheld(const BenchConduit& c, int n) {
  handheld::HandheldDatabase db = handheld::NewDatabase(c.database, c.creator, c.type);
  for (int i = 1; i <= n; ++i) db.records.push_back({uint32_t(i), 0, 0, c.handheldRecord(i)});
  db.nextId = uint32_t(n + 1);
  handheld::SaveHandheldDatabase(handheld::DatabaseFile(handheld::HandheldFolder("hh"), c.database), db);
}

void BM_FirstSlowSync(benchmark::State& state) {
  UseScratchMachine();
  const BenchConduit& c = Conduit(state);
  const int n = int(state.range(0));
  Session().profile = &c.profile();
  CSyncProperties props;
  props.m_nRemoteCount = 1;
  std::snprintf(props.m_RemoteName[0], 32, "%s", c.database);
  for (auto _ : state) {
    state.PauseTiming();
    PutHandheld(c, n);
    std::unique_ptr<CKrBaseMonitor> monitor = c.newMonitor(&props);
    if (monitor->ObtainRemoteTables() != 0) return state.SkipWithError("no handheld database");
    // The first HotSync's previous handheld table: none on disk, so an empty one.
    if (c.profile().monitor.getRemPriorTable) c.profile().monitor.getRemPriorTable(*monitor);
    monitor->m_pLocalTable = MakeTable(c, n, true);
    monitor->m_pArchiveTable = c.newTable();
    state.ResumeTiming();
    const LONG status = monitor->SlowSyncRecords();
    state.PauseTiming();
    state.counters["handheld"] = double(monitor->m_pLocalTable->GetRecordCount());
    SyncCloseDB(monitor->DbHandle());
    if (c.profile().releaseTables) c.profile().releaseTables();
    if (status) return state.SkipWithError("slow sync failed");
    state.ResumeTiming();
  }
  state.SetComplexityN(n);
}

void ConduitArgs(benchmark::internal::Benchmark* b) {
  for (int64_t conduit = 0; conduit < int64_t(std::size(kConduits)); ++conduit)
    for (int64_t n : {1000, 10000, 50000}) b->Args({n, conduit});
}

}  // namespace

BENCHMARK(BM_RecordFileRoundTrip)->Apply(ConduitArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstSlowSync)->Apply(ConduitArgs)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
