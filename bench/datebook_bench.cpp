// The Date Book's time conversions: a million handheld-to-desktop and desktop-to-handheld
// conversions in a zone with daylight time (the zone is read once per session, never per call),
// and the packed record converter both ways.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "conduit/datebook/date_converter.h"
#include "conduit/engine/tz_conversion.h"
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

}  // namespace

BENCHMARK_MAIN();
