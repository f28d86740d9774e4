// The repeat-occurrence engine and the recurrence blob at scale: the last occurrence of a daily
// rule limited to 10,000 occurrences and of a monthly grid rule over the engine's whole window,
// and building and parsing blobs with 10, 100 and 1,000 exception-info records.
#include <benchmark/benchmark.h>

#include <cstring>

#include "foundation/repeat_engine.h"
#include "platform/win32/win_clock.h"
#include "samplugins/desktopstore/items/recurrence_blob.h"

namespace {

void LastOfDailyLimited(benchmark::State& state) {
  qm::UseVirtualClock(1136073600);
  qm::RepeatBlock block;
  block.kind = qm::kRepeatDaily;
  block.start = qm::RepeatDate{1975, 1, 1};
  block.interval = 1;
  block.limit = 10000;
  qm::RepeatDate last;
  for (auto _ : state) {
    qm::LastOccurrence(block, &last);
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(LastOfDailyLimited);

void LastOfMonthlyGridOverTheWindow(benchmark::State& state) {
  qm::UseVirtualClock(1136073600);
  qm::RepeatBlock block;
  block.kind = qm::kRepeatMonthlyGrid;
  block.start = qm::RepeatDate{1970, 1, 1};
  block.interval = 1;
  std::memcpy(block.grid.data(), qm::kEmptyRepeatGrid, sizeof qm::kEmptyRepeatGrid);
  block.grid[8 + 1] = 'T';      // second Tuesday
  block.grid[4 * 8 + 4] = 'F';  // last Friday
  qm::RepeatDate last;
  for (auto _ : state) {
    qm::LastOccurrence(block, &last);
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(LastOfMonthlyGridOverTheWindow);

// A weekly series whose every n-th occurrence is changed with a subject, the others deleted.
qm::RecurrenceFields SeriesWithExceptions(int count) {
  qm::RecurrenceFields f;
  f.readerVersion = f.writerVersion = qm::kRecurVersion;
  f.readerVersion2 = f.writerVersion2 = qm::kRecurVersion2;
  f.frequency = qm::kRecurWeekly;
  f.patternType = qm::kPatternWeek;
  f.period = 1;
  f.dayMask = 0x04;
  f.endType = qm::kRecurNeverEnds;
  f.startDate = qm::BlobMinutesOfDate(qm::RepeatDate{2000, 1, 4});
  f.endDate = qm::kLastBlobDate;
  f.SetTimes(f.startDate + 600, f.startDate + 660);
  for (int k = 0; k < count; ++k) {
    uint32_t day = f.startDate + uint32_t(k) * 7 * qm::kMinutesPerDay;
    f.AddDeletedInstance(day);
    qm::ExceptionInfo e;
    e.SetStartDateTime(day + qm::kMinutesPerDay + 660);
    e.SetEndDateTime(day + qm::kMinutesPerDay + 720);
    e.SetOriginalDate(day + 600);
    e.SetSubject("Moved meeting " + std::to_string(k));
    f.AddModifiedInstance(e.startDateTime);
    f.AddExceptionInfo(e);
  }
  return f;
}

void BuildBlob(benchmark::State& state) {
  qm::RecurrenceFields f = SeriesWithExceptions(int(state.range(0)));
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> blob = qm::BuildRecurrenceBlob(f);
    size = blob.size();
    benchmark::DoNotOptimize(blob.data());
  }
  state.counters["bytes"] = double(size);
}
BENCHMARK(BuildBlob)->Arg(10)->Arg(100)->Arg(1000);

void ParseBlob(benchmark::State& state) {
  std::vector<uint8_t> blob = qm::BuildRecurrenceBlob(SeriesWithExceptions(int(state.range(0))));
  for (auto _ : state) {
    qm::RecurrenceFields f;
    benchmark::DoNotOptimize(qm::ReadRecurrenceBlob(blob.data(), blob.size(), &f));
  }
  state.counters["bytes"] = double(blob.size());
}
BENCHMARK(ParseBlob)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
