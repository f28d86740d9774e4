// Whole HotSyncs at the sizes real users have: HotSync.exe run on a demo machine whose handheld
// holds N records of one conduit, as a first (slow) HotSync, and as a fast HotSync after 1% of the
// records changed on each side. Beside each, its floor on the same machine:
// - the floor of a slow sync: every record read once and written once on both sides, through the
//   same simulated handheld (the sync library) and mail store (the client's automation), which is
//   what any HotSync of those records must at least do;
// - the change floor of a fast sync: every desktop item's modification stamp read through the
//   client (a fast sync has to find what changed on the desktop since the last HotSync), and the
//   changed records read and written once on both sides.
// Each figure is the median of several repetitions (QM_BENCH_REPS, 5 by default); at the end the run prints
// each sync against its floor and the growth from 10,000 to 50,000 records. The sizes are 1,000 and 10,000
// records, with QM_BENCH_50K=1 also 50,000, or those QM_BENCH_SIZES lists ("10000,50000"). QM_BENCH_BIN
// names another bin folder whose programs the machines get (a saved copy of an earlier build, say). Each
// HotSync runs on a fresh copy of a machine prepared once per conduit and size, with the mail client
// already running, as users keep it: a HotSync that has to start the client first waits a fixed 19 seconds
// for it (the store module's launch wait), whatever the number of records, which would hide the cost of the
// records themselves. ClientLaunch measures that wait apart. The measures of one conduit and size run
// one after another, so the machines prepared for them are removed once the next ones are prepared.
// A file operation on the scratch folder that fails (a full disk, most often) ends the measuring: the
// measures left are skipped and the tables show what was measured before it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
#include "platform/mailclient/running.h"
#include "platform/win32/win32.h"

namespace {

namespace fs = std::filesystem;
using namespace qm::handheld;

// The conduits measured: their handheld database, a record of it, their desktop folder, and the
// members of a desktop item that hold what the record holds.
struct BenchConduit {
  const char* name;
  const char* database;
  int folder;
  std::vector<uint8_t> (*record)(int i);
  std::vector<const char*> fields;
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

// Days since 1970-01-01 of a civil date, and back.
int DaysOf(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
}
PackedDate DateOf(int z) {
  z += 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = z - era * 146097;
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int mp = (5 * doy + 2) / 153;
  const int m = mp + (mp < 10 ? 3 : -9);
  return {yoe + era * 400 + (m <= 2), m, doy - (153 * mp + 2) / 5 + 1};
}

// Appointments over two years; every tenth repeats weekly on its own weekday for a year, and every
// other one of those has its second and third occurrences taken out.
std::vector<uint8_t> Appointment(int i) {
  const int day = DaysOf(2024, 1, 1) + i % 730;
  DatebookRecord d;
  d.date = DateOf(day);
  d.startHour = 8 + i % 9;
  d.endHour = d.startHour + 1;
  d.description = "Appointment " + std::to_string(i);
  if (i % 7 == 0) {
    d.hasNote = true;
    d.note = "note of appointment " + std::to_string(i);
  }
  if (i % 10 == 0) {
    d.repeats = true;
    d.repeatType = 2;
    d.repeatFrequency = 1;
    d.repeatOn = 1 << ((day + 4) % 7);  // 1970-01-01 was a Thursday; bit 0 is Sunday
    d.repeatEnd = PackDate(DateOf(day + 364));
    if (i % 20 == 0) d.exceptions = {PackDate(DateOf(day + 7)), PackDate(DateOf(day + 14))};
  }
  return PackDatebook(d);
}
// A memo is named by its first line.
std::vector<uint8_t> Memo(int i) {
  return PackMemo("Memo " + std::to_string(i) + "\nbody of memo " + std::to_string(i) + "\nsecond line");
}

const BenchConduit kConduits[] = {
    {"Address Book",
     "AddressDB",
     qm::mail::kFolderContacts,
     Contact,
     {"LastName", "FirstName", "CompanyName", "BusinessTelephoneNumber", "Body", "Categories"}},
    {"Date Book",
     "DatebookDB",
     qm::mail::kFolderCalendar,
     Appointment,
     {"Subject", "Start", "End", "AllDayEvent", "ReminderSet", "Body", "Categories"}},
    {"To Do List",
     "ToDoDB",
     qm::mail::kFolderTasks,
     Task,
     {"Subject", "Importance", "DueDate", "Body", "Categories"}},
    {"Memo Pad", "MemoDB", qm::mail::kFolderNotes, Memo, {"Body", "Categories"}},
};

std::string Scratch() { return fs::temp_directory_path().string() + "/qm-hotsync-bench"; }

// The first failed file operation on the scratch folder; once set, nothing more is measured.
std::string g_diskFault;

// Notes a failed file operation on `path` (the first one counts) and says false.
bool DiskFault(const std::string& what, const std::string& path, const std::error_code& ec) {
  if (g_diskFault.empty()) g_diskFault = "cannot " + what + " " + path + ": " + ec.message();
  return false;
}

// Replaces the folder `to` with a copy of `from`; on a failure nothing of the copy is left.
bool CopyFolder(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::remove_all(to, ec);
  if (ec) return DiskFault("remove", to, ec);
  fs::copy(from, to, fs::copy_options::recursive, ec);
  if (!ec) return true;
  std::error_code ignored;
  fs::remove_all(to, ignored);
  return DiskFault("copy " + from + " to", to, ec);
}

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

// Starts the machine's mail client as the user opens it, and waits until it runs; -1 when it did
// not come up.
pid_t StartMailClient(const std::string& root) {
  PointAt(root);
  std::string program;
  if (!qm::HostPath("C:\\Program Files\\Mail Client\\OUTLOOK.EXE", &program)) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  char* argv[] = {program.data(), nullptr};
  const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  for (int i = 0; i < 3000 && !qm::mail::IsClientRunning(); ++i) usleep(10000);
  if (qm::mail::IsClientRunning()) return pid;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}
void StopMailClient(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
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
  void Remove() const {
    std::error_code ignored;
    for (const std::string* folder : {&slow, &synced, &fast})
      if (!folder->empty()) fs::remove_all(*folder, ignored);
  }
};

Prepared& Prepare(int conduit, int n) {
  static std::map<std::pair<int, int>, Prepared> made;
  static Prepared none;
  if (!g_diskFault.empty()) return none;
  // The measures of another conduit or size are done: their machines go before these are made
  // (QM_BENCH_KEEP keeps them all, to profile one HotSync of them on its own).
  for (auto it = made.begin(); !std::getenv("QM_BENCH_KEEP") && it != made.end();) {
    if (it->first == std::pair(conduit, n)) {
      ++it;
      continue;
    }
    it->second.Remove();
    it = made.erase(it);
  }
  Prepared& p = made[{conduit, n}];
  if (p.ok || !p.slow.empty()) return p;
  const BenchConduit& c = kConduits[conduit];
  const std::string base = Scratch() + "/" + c.database + "-" + std::to_string(n);
  p.slow = base + "-slow";
  p.synced = base + "-synced";
  p.fast = base + "-fast";
  std::error_code ec;
  fs::remove_all(p.slow, ec);
  if (!ec) fs::create_directories(p.slow, ec);
  if (ec) {
    DiskFault("make", p.slow, ec);
    p.Remove();
    return p;
  }
  PointAt(p.slow);
  qm::machine::MakeOptions options;
  options.demo = true;
  // Another build's programs (a copy of its bin folder), to measure it beside this one.
  if (const char* bin = std::getenv("QM_BENCH_BIN"); bin && *bin) options.binFolder = bin;
  std::string error;
  if (!qm::machine::MakeMachine(p.slow, options, &error)) {
    p.Remove();
    return p;
  }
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

  if (!CopyFolder(p.slow, p.synced)) {
    p.Remove();
    return p;
  }
  const pid_t client = StartMailClient(p.synced);
  const bool synced = HotSync(p.synced);
  StopMailClient(client);
  if (!synced || !CopyFolder(p.synced, p.fast)) {
    p.Remove();
    return p;
  }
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

// The prepared machines of a measure, or null with the measure skipped.
const Prepared* PrepareFor(benchmark::State& state, int conduit, int n) {
  const Prepared& p = Prepare(conduit, n);
  if (p.ok) return &p;
  state.SkipWithError(g_diskFault.empty() ? "cannot prepare the machine" : g_diskFault.c_str());
  return nullptr;
}

// A fresh copy of a prepared machine, made while the timer is paused; with `client`, the mail
// client is started on it too. Empty, with the measure skipped, when the copy could not be made:
// the caller leaves its loop.
std::string Copy(benchmark::State& state, const std::string& from, pid_t* client = nullptr) {
  state.PauseTiming();
  const std::string to = Scratch() + "/run";
  const bool copied = g_diskFault.empty() && CopyFolder(from, to);
  if (copied && client) *client = StartMailClient(to);
  state.ResumeTiming();
  if (copied) return to;
  state.SkipWithError(g_diskFault.c_str());
  return {};
}

// One timed HotSync of a copy of `from` with the mail client running; false with the measure
// skipped when it could not be done.
bool TimedHotSync(benchmark::State& state, const std::string& from) {
  pid_t client = -1;
  const std::string root = Copy(state, from, &client);
  if (root.empty()) return false;
  if (client < 0) {
    state.SkipWithError("the mail client did not start");
    return false;
  }
  const bool ok = HotSync(root);
  state.PauseTiming();
  StopMailClient(client);
  state.ResumeTiming();
  if (!ok) state.SkipWithError("the HotSync failed");
  return ok;
}

void SlowSync(benchmark::State& state, int conduit, int n) {
  const Prepared* p = PrepareFor(state, conduit, n);
  if (!p) return;
  for (auto _ : state)
    if (!TimedHotSync(state, p->slow)) break;
  state.SetLabel(kConduits[conduit].name);
}

void FastSync(benchmark::State& state, int conduit, int n) {
  const Prepared* p = PrepareFor(state, conduit, n);
  if (!p) return;
  for (auto _ : state)
    if (!TimedHotSync(state, p->fast)) break;
  state.SetLabel(kConduits[conduit].name);
}

// The fast HotSync of the smallest machine with the mail client not running yet: the difference to
// FastSync of the same machine is the store module's wait for the client it starts.
void ClientLaunch(benchmark::State& state) {
  const Prepared* p = PrepareFor(state, 0, 1000);
  if (!p) return;
  for (auto _ : state) {
    const std::string root = Copy(state, p->fast);
    if (root.empty()) break;
    if (!HotSync(root)) {
      state.SkipWithError("the HotSync failed");
      break;
    }
  }
  state.SetLabel(kConduits[0].name);
}

// Reads each of `fields` of a desktop item, writes it back changed (text lengthened, times a
// minute later, the rest as it was) and saves the item.
void RewriteItem(IDispatch* item, const std::vector<const char*>& fields) {
  constexpr double kNoDate = 949998;  // 4501-01-01
  std::vector<VARIANT> values(fields.size());
  for (size_t f = 0; f < fields.size(); ++f) {
    VariantInit(&values[f]);
    qm::mail::DispatchCall(item, fields[f], DISPATCH_PROPERTYGET, {}, &values[f]);
  }
  for (size_t f = 0; f < fields.size(); ++f) {
    VARIANT& v = values[f];
    // An empty text and the date that stands for none stay as they are.
    if (v.vt == VT_BSTR && SysStringLen(v.bstrVal) > 0) {
      VARIANT longer = qm::mail::VarText(AnsiFromBstr(v.bstrVal) + ".");
      VariantClear(&v);
      v = longer;
    } else if (v.vt == VT_DATE && v.date < kNoDate) {
      v.date += 1.0 / 1440;
    }
    // The call takes the value over.
    qm::mail::DispatchCall(item, fields[f], DISPATCH_PROPERTYPUT, {v}, nullptr);
  }
  qm::mail::DispatchCall(item, "Save", DISPATCH_METHOD, {}, nullptr);
}

// Reads a handheld record by index into `data` (false past the last one).
bool ReadByIndex(BYTE db, WORD index, std::vector<BYTE>& buffer, SyncRawRecord* rec,
                 std::vector<BYTE>* data) {
  rec->dbHandle = db;
  rec->recordIndex = index;
  rec->bufferSize = DWORD(buffer.size());
  rec->data = buffer.data();
  if (SyncReadRecordByIndex(rec) != 0) return false;
  data->assign(buffer.begin(), buffer.begin() + rec->recordSize);
  return true;
}

// Reads the records at index first, first + step, ... up to the last one.
void ReadEvery(BYTE db, WORD first, WORD step, std::vector<BYTE>& buffer, std::vector<SyncRawRecord>* read,
               std::vector<std::vector<BYTE>>* data) {
  for (WORD i = first;; i = WORD(i + step)) {
    SyncRawRecord rec;
    data->emplace_back();
    if (!ReadByIndex(db, i, buffer, &rec, &data->back())) break;
    read->push_back(rec);
  }
}

// Connects to the handheld and opens the conduit's database for reading and writing.
BYTE OpenOnHandheld(benchmark::State& state, const BenchConduit& c) {
  SyncHostConnect();
  BYTE db = 0;
  if (SyncOpenDB(c.database, 0, &db, 0xE0) != 0) state.SkipWithError("open failed");
  return db;
}

// Writes every record read back as it was, then closes the database and the link.
void WriteBackAndClose(BYTE db, std::vector<SyncRawRecord>* read, std::vector<std::vector<BYTE>>& data) {
  for (size_t i = 0; i < read->size(); ++i) {
    (*read)[i].data = data[i].data();
    SyncWriteRec(&(*read)[i]);
  }
  SyncCloseDB(db);
  SyncHostDisconnect(true);
}

// The floor: every record read once and written once on the handheld through the sync library,
// then every item read once and written once through the client's automation (RewriteItem).
void Floor(benchmark::State& state, int conduit, int n, const std::vector<const char*>& fields) {
  const BenchConduit& c = kConduits[conduit];
  const Prepared* p = PrepareFor(state, conduit, n);
  if (!p) return;
  std::vector<BYTE> buffer(kSyncMaxRecordSize);
  for (auto _ : state) {
    const std::string root = Copy(state, p->synced);
    if (root.empty()) break;
    PointAt(root);
    const BYTE db = OpenOnHandheld(state, c);
    std::vector<SyncRawRecord> read;
    std::vector<std::vector<BYTE>> data;
    ReadEvery(db, 0, 1, buffer, &read, &data);
    WriteBackAndClose(db, &read, data);
    {
      ComPtr<IDispatch> items = Items(c);
      const int32_t count = Count(items.Get());
      for (int32_t i = 1; i <= count; ++i)
        RewriteItem(Member(items.Get(), "Item", {qm::mail::VarLong(i)}).Get(), fields);
    }
    qm::mail::CloseStores();
  }
  state.SetLabel(c.name);
}

// The change floor of the fast machine (1% changed on each side): on the handheld the modified
// records read and written back, and as many more read and written as the desktop changed; on the
// desktop every item's modification stamp read, and the items changed on either side read and
// written (RewriteItem). Which desktop items the handheld's changes reach depends on the store's
// order, so items as many and as large stand in for them.
void ChangeFloor(benchmark::State& state, int conduit, int n) {
  const BenchConduit& c = kConduits[conduit];
  const Prepared* p = PrepareFor(state, conduit, n);
  if (!p) return;
  std::vector<BYTE> buffer(kSyncMaxRecordSize);
  for (auto _ : state) {
    const std::string root = Copy(state, p->fast);
    if (root.empty()) break;
    PointAt(root);
    const BYTE db = OpenOnHandheld(state, c);
    std::vector<SyncRawRecord> read;
    std::vector<std::vector<BYTE>> data;
    for (;;) {
      SyncRawRecord rec;
      rec.dbHandle = db;
      rec.bufferSize = DWORD(buffer.size());
      rec.data = buffer.data();
      if (SyncReadNextModifiedRec(&rec) != 0) break;
      data.emplace_back(buffer.begin(), buffer.begin() + rec.recordSize);
      read.push_back(rec);
    }
    // The records the desktop's changes go to (the desktop changed its 50th item of each hundred).
    ReadEvery(db, 49, 100, buffer, &read, &data);
    WriteBackAndClose(db, &read, data);
    {
      ComPtr<IDispatch> items = Items(c);
      const int32_t count = Count(items.Get());
      for (int32_t i = 1; i <= count; ++i) {
        ComPtr<IDispatch> item = Member(items.Get(), "Item", {qm::mail::VarLong(i)});
        VARIANT stamp;
        VariantInit(&stamp);
        qm::mail::DispatchCall(item.Get(), "LastModificationTime", DISPATCH_PROPERTYGET, {}, &stamp);
        if (i % 100 == 50 || i % 100 == 1) RewriteItem(item.Get(), c.fields);
      }
    }
    qm::mail::CloseStores();
  }
  state.SetLabel(c.name);
}

// The measures of one conduit and size, in the order they run: each sync right after its floors,
// so that a change of the machine's load between them shows as little as can be in the ratios.
const char* const kMeasures[] = {"Floor", "BodyFloor", "SlowSync", "ChangeFloor", "FastSync"};
const char* const kShort[] = {"Address", "Date", "ToDo", "Memo"};

std::string MeasureName(const char* measure, int conduit, int n) {
  return std::string(measure) + "/" + kShort[conduit] + "/" + std::to_string(n);
}

std::vector<int> Sizes() {
  std::vector<int> sizes;
  if (const char* listed = std::getenv("QM_BENCH_SIZES"); listed && *listed) {
    for (const char* at = listed; *at;) {
      char* end = nullptr;
      const long n = std::strtol(at, &end, 10);
      if (end == at) break;
      if (n > 0) sizes.push_back(int(n));
      at = *end ? end + 1 : end;
    }
    return sizes;
  }
  sizes = {1000, 10000};
  if (const char* big = std::getenv("QM_BENCH_50K"); big && *big == '1') sizes.push_back(50000);
  return sizes;
}

int Repetitions() {
  const char* reps = std::getenv("QM_BENCH_REPS");
  const int n = reps ? std::atoi(reps) : 0;
  return n > 0 ? n : 5;
}

void Register(int repetitions) {
  for (int conduit = 0; conduit < int(std::size(kConduits)); ++conduit)
    for (int n : Sizes()) {
      const std::vector<const char*>& fields = kConduits[conduit].fields;
      benchmark::internal::Benchmark* made[] = {
          benchmark::RegisterBenchmark(MeasureName("Floor", conduit, n).c_str(), Floor, conduit, n, fields),
          benchmark::RegisterBenchmark(MeasureName("BodyFloor", conduit, n).c_str(), Floor, conduit, n,
                                       std::vector<const char*>{"Body"}),
          benchmark::RegisterBenchmark(MeasureName("SlowSync", conduit, n).c_str(), SlowSync, conduit, n),
          benchmark::RegisterBenchmark(MeasureName("ChangeFloor", conduit, n).c_str(), ChangeFloor, conduit,
                                       n),
          benchmark::RegisterBenchmark(MeasureName("FastSync", conduit, n).c_str(), FastSync, conduit, n),
      };
      for (benchmark::internal::Benchmark* b : made) {
        b->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
        if (repetitions > 1) b->Repetitions(repetitions)->DisplayAggregatesOnly();
      }
    }
  benchmark::RegisterBenchmark("ClientLaunch", ClientLaunch)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// The console's report, keeping each measure's median (its one figure without repetitions).
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    benchmark::ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (median || single) medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  // The median in milliseconds, or a negative figure when the measure did not run.
  double Median(const std::string& name) const {
    const auto found = medians_.find(name);
    return found == medians_.end() ? -1 : found->second;
  }

 private:
  std::map<std::string, double> medians_;
};

std::string Figure(double value, const char* format) {
  if (value < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}
double Ratio(double a, double b) { return a < 0 || b <= 0 ? -1 : a / b; }
// A ratio against its goal: "2.41x" within it, "3.52x !" past it.
std::string Against(double ratio, double goal) {
  if (ratio < 0) return "-";
  return Figure(ratio, "%.2fx") + (ratio > goal ? " !" : "");
}

// Each sync against its floor (goal: within 3x) and each measure's growth from 10,000 to 50,000
// records (5x is linear).
void PrintRatios(const MedianReporter& medians, int repetitions) {
  std::printf("\nMedians of %d repetition(s), ms; \"!\" marks a ratio past its goal.\n", repetitions);
  std::printf("%-13s %7s %9s %9s %11s %9s %9s %11s\n", "conduit", "records", "floor", "slow", "slow/floor",
              "chfloor", "fast", "fast/chfl");
  for (int conduit = 0; conduit < int(std::size(kConduits)); ++conduit)
    for (int n : Sizes()) {
      const double floor = medians.Median(MeasureName("Floor", conduit, n));
      const double slow = medians.Median(MeasureName("SlowSync", conduit, n));
      const double changeFloor = medians.Median(MeasureName("ChangeFloor", conduit, n));
      const double fast = medians.Median(MeasureName("FastSync", conduit, n));
      if (floor < 0 && slow < 0 && changeFloor < 0 && fast < 0) continue;
      std::printf("%-13s %7d %9s %9s %11s %9s %9s %11s\n", kConduits[conduit].name, n,
                  Figure(floor, "%.0f").c_str(), Figure(slow, "%.0f").c_str(),
                  Against(Ratio(slow, floor), 3).c_str(), Figure(changeFloor, "%.0f").c_str(),
                  Figure(fast, "%.0f").c_str(), Against(Ratio(fast, changeFloor), 3).c_str());
    }
  bool header = false;
  for (int conduit = 0; conduit < int(std::size(kConduits)); ++conduit) {
    std::string line;
    for (const char* measure : kMeasures) {
      const double ratio = Ratio(medians.Median(MeasureName(measure, conduit, 50000)),
                                 medians.Median(MeasureName(measure, conduit, 10000)));
      if (ratio >= 0) line += std::string(" ") + measure + " " + Figure(ratio, "%.2fx");
    }
    if (line.empty()) continue;
    if (!header) std::printf("\nFrom 10,000 to 50,000 records (5x is linear):\n");
    header = true;
    std::printf("%-13s%s\n", kConduits[conduit].name, line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  CoInitialize(nullptr);
  const int repetitions = Repetitions();
  Register(repetitions);
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter, repetitions);
  benchmark::Shutdown();
  if (!g_diskFault.empty()) std::fprintf(stderr, "\nMeasuring stopped early: %s\n", g_diskFault.c_str());
  // QM_BENCH_KEEP leaves the prepared machines, to profile one HotSync of them on its own.
  std::error_code ignored;
  if (!std::getenv("QM_BENCH_KEEP")) fs::remove_all(Scratch(), ignored);
  return g_diskFault.empty() ? 0 : 1;
}
