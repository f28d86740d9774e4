// The Date Book's time conversions: a million handheld-to-desktop and desktop-to-handheld
// conversions in a zone with daylight time (the zone is read once per session, never per call),
// and the packed record converter both ways.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>

#include "bench/growth_report.h"
#include "conduit/datebook/date_converter.h"
#include "conduit/datebook/date_fields.h"
#include "conduit/datebook/date_merge.h"
#include "conduit/datebook/date_monitor.h"
#include "conduit/datebook/date_records.h"
#include "conduit/datebook/date_repeat.h"
#include "conduit/datebook/date_tables.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/record_compare.h"
#include "conduit/engine/tz_conversion.h"
#include "foundation/record_match.h"
#include "platform/win32/win32.h"

namespace {

void UseScratchMachine() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string root = std::filesystem::temp_directory_path().string() + "/qm-datebook-bench";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c");
  setenv("QUILLMERE_MACHINE", root.c_str(), 1);
  qm::SetMachineRoot(root);
  qm::UseVirtualClock(1700000000);
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = 300;
  zone.DaylightBias = -60;
  zone.StandardDate.wMonth = 11;
  zone.StandardDate.wDay = 1;
  zone.StandardDate.wHour = 2;
  zone.DaylightDate.wMonth = 3;
  zone.DaylightDate.wDay = 2;
  zone.DaylightDate.wHour = 2;
  SetTimeZoneInformation(&zone);
  qm::BeginTimeZoneSession({});
  qm::EnsureTimeZoneInfo();
}

constexpr int64_t kCalls = 1000000;

void BM_HandheldToDesktop(benchmark::State& state) {
  UseScratchMachine();
  for (auto _ : state) {
    qm::PsDate date{};
    qm::PsTime time{};
    for (int64_t i = 0; i < kCalls; ++i) {
      qm::HandheldTimeToDesktop(&date, &time, int32_t(1700000000 + i * 977));
      benchmark::DoNotOptimize(date);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_HandheldToDesktop)->Unit(benchmark::kMillisecond);

void BM_DesktopToHandheld(benchmark::State& state) {
  UseScratchMachine();
  for (auto _ : state) {
    int32_t t = 0;
    qm::PsTime time{};
    for (int64_t i = 0; i < kCalls; ++i) {
      qm::MakePsTime(&time, int32_t(i % 24), int32_t(i % 60), 0);
      qm::DesktopTimeToHandheld(qm::MakeDate(2020 + int(i % 10), 1 + int(i % 12), 1 + int(i % 28)), time, &t);
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_DesktopToHandheld)->Unit(benchmark::kMillisecond);

void BM_PackedRecordRoundTrip(benchmark::State& state) {
  UseScratchMachine();
  CDateBkRecord record;
  record.SetStartTime(1700000000);
  record.SetEndTime(1700003600);
  record.SetRepWeekly(1, maxDate, 0, 0x2A);
  for (int i = 1; i <= 3; ++i) record.AddException(1700000000 + i * 7 * 86400);
  record.SetDescription("Weekly review");
  record.SetNote("Agenda\r\nNotes");
  CKrDateConverter converter;
  CDateBkRecord back;
  for (auto _ : state) {
    SyncRawRecord raw;
    converter.ConvertToRemote(record, raw);
    benchmark::DoNotOptimize(converter.ConvertFromRemote(back, raw));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PackedRecordRoundTrip);

// A record file of n events, a tenth of them weekly series with three exceptions; `keys` gives
// every record its handheld id (field 101).
void FillRecordFile(qm::CPsFile* file, int n, bool keys = true) {
  file->Header().type = qm::TypeWord(qm::DataKind::kDateBook);
  for (int i = 0; i < n; ++i) {
    auto r = std::make_unique<qm::CPsRecord>();
    const std::string text = "Event " + std::to_string(i);
    qm::SetDateBookField(r.get(), qm::kFidDbDescription, qm::kFieldText, text.c_str(),
                         uint32_t(text.size() + 1));
    uint8_t key[4];
    qm::StoreLE32(key, uint32_t(i + 1));
    if (keys) qm::SetDateBookField(r.get(), qm::kFidKey, qm::kFieldLong, key, 4);
    const int32_t start = 1700000000 + (i % 5000) * 3600;
    qm::WriteDateTimeFields(r.get(), qm::kFidDbStartDate, qm::kFidDbStartTime, start);
    qm::WriteDateTimeFields(r.get(), qm::kFidDbEndDate, qm::kFidDbEndTime,
                            start + (i % 3 == 0 ? 86400 : 3600));
    const bool series = i % 10 == 0;
    if (series) {
      qm::RepeatBlock b;
      b.kind = qm::kRepeatWeekly;
      b.interval = 1;
      qm::PsDate d;
      qm::HandheldTimeToDesktop(&d, nullptr, start);
      b.start = {int16_t(d.year), int16_t(d.month), int16_t(d.day)};
      std::memcpy(b.weekDays.data(), "M-W-F--", 7);
      b.hasExceptions = 1;
      const auto bytes = qm::EncodeRepeatBlock(b);
      qm::SetDateBookField(r.get(), qm::kFidRepeatRule, qm::kFieldRepeat, bytes.data(),
                           uint32_t(bytes.size()));
    }
    file->AddRecord(std::move(r));
    if (!series) continue;
    for (int x = 0; x <= 3; ++x) {
      auto e = std::make_unique<qm::CPsRecord>();
      if (keys) qm::SetDateBookField(e.get(), qm::kFidKey, qm::kFieldLong, key, 4);
      qm::PsDate d;
      qm::HandheldTimeToDesktop(&d, nullptr, start + (x + 1) * 7 * 86400);
      const qm::ExceptionBlock link{
          x < 3 ? qm::RepeatDate{int16_t(d.year), int16_t(d.month), int16_t(d.day)} : qm::RepeatDate{},
          uint16_t(x < 3 ? qm::kExceptionDeleted : qm::kExceptionEnd)};
      const auto bytes = qm::EncodeExceptionBlock(link);
      qm::SetDateBookField(e.get(), qm::kFidExceptionLink, qm::kFieldExceptionLink, bytes.data(), 8);
      file->AddRecord(std::move(e));
    }
  }
  file->RebuildIndex();
}

// The sizes of a growth measure (1,000, 10,000 and 100,000 events), each run for half a second
// after a warm-up round.
void GrowthSizes(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->MinTime(0.5)->MinWarmUpTime(0.001)->Unit(benchmark::kMillisecond);
}

// The record layer's loops over a record file: CDateBkTable::OpenFromPsFile (the date checks
// and the table), CDateBkTable::CopyToPsFile (the output file with the exception records), then
// the date corrections on both files; each step's processor milliseconds are a counter of its own.
//
// Every size gets a warm-up round first. Without it the largest size, run once, is the only one
// whose memory is all new to the process, and the first touch of a page costs here about as much
// as the work on it: a 100,000-event round then looked 27 times as slow as a warm 10,000-event
// one where a fresh process takes 10 times as long for ten times the events.
void BM_RecordLayerRoundTrip(benchmark::State& state) {
  UseScratchMachine();
  const int n = int(state.range(0));
  double open = 0, copy = 0, correct = 0, restore = 0;
  // The steps' processor time: on a shared machine it varies far less than the time on the clock.
  auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  };
  auto add = [](double& total, double from, double to) { total += to - from; };
  for (auto _ : state) {
    state.PauseTiming();
    qm::DateState().current = std::make_unique<qm::CPsFile>();
    FillRecordFile(qm::DateState().current.get(), n);
    CCategoryMgr categories;
    CDateBkTable table;
    state.ResumeTiming();
    const auto t0 = now();
    table.OpenFromPsFile(&categories);
    const auto t1 = now();
    table.CopyToPsFile(&categories);
    const auto t2 = now();
    qm::CorrectDateExceptions(qm::DateState().newFile.get(), qm::DateState().current.get());
    const auto t3 = now();
    qm::RestoreDateExceptions(qm::DateState().current.get());
    const auto t4 = now();
    benchmark::DoNotOptimize(qm::DateState().newFile->GetCount());
    add(open, t0, t1);
    add(copy, t1, t2);
    add(correct, t2, t3);
    add(restore, t3, t4);
    state.PauseTiming();
    qm::DateReleaseTables();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  for (auto [name, total] :
       {std::pair{"open_ms", open}, {"copy_ms", copy}, {"correct_ms", correct}, {"restore_ms", restore}})
    state.counters[name] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RecordLayerRoundTrip)->Apply(GrowthSizes);

// The record-file compare of a first HotSync: the output file of n handheld events (with their
// ids) folded into the desktop unload of the same events, none of which has a handheld id yet.
void BM_DateRunTableCompare(benchmark::State& state) {
  UseScratchMachine();
  const int n = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    qm::CPsFile fresh, current;
    FillRecordFile(&fresh, n, true);
    FillRecordFile(&current, n, false);
    qm::CompareInputs in;
    in.newFile = &fresh;
    in.current = &current;
    in.profile = &qm::DateBookProfile();
    in.syncMethod = qm::kSyncResyncOnce;
    qm::CRecordCompare compare(in);
    current.BeginRecords();
    state.ResumeTiming();
    benchmark::DoNotOptimize(compare.RunTableCompare(qm::kFidDbDescription, true));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_DateRunTableCompare)->Apply(GrowthSizes);

// The slow-sync record decision over every handheld event against a desktop table whose events
// have no handheld id yet: each is paired by content.
void BM_SlowSyncDecision(benchmark::State& state) {
  UseScratchMachine();
  const int n = int(state.range(0));
  auto event = [](CDateBkRecord& r, int i) {
    const LONG start = 1700000000 + (i % 5000) * 3600 + (i / 5000) * 60;
    r.SetDescription("Event " + std::to_string(i));
    r.SetStartTime(start);
    r.SetEndTime(start + 3600);
    if (i % 10 == 0) {
      r.SetRepWeekly(1, maxDate, 0, 0x2A);
      for (int x = 1; x <= 3; ++x) r.AddException(start + x * 7 * 86400);
    }
  };
  for (auto _ : state) {
    state.PauseTiming();
    CDateBkTable local, prior, handheld;
    for (int i = 0; i < n; ++i) {
      CBaseRecord* added = nullptr;
      local.AppendBlankRecord(&added);
      event(static_cast<CDateBkRecord&>(*added), i);
      added->SetStatus(kRecStatusAdd);
      handheld.AppendBlankRecord(&added);
      event(static_cast<CDateBkRecord&>(*added), i);
      added->SetRecordId(DWORD(i + 1));
      added->SetStatus(kRecStatusUpdate);
    }
    state.ResumeTiming();
    qm::RecordIdIndexScope index;
    for (int i = 0; i < n; ++i)
      benchmark::DoNotOptimize(
          qm::DateProcessRecord(static_cast<CDateBkRecord&>(*handheld.GetRecord(i)), &local, &prior));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SlowSyncDecision)->Apply(GrowthSizes);

}  // namespace

int main(int argc, char** argv) { return qm::bench::RunWithGrowthReport(argc, argv); }
