// The record comparison after a HotSync over two address record files of n records: every record
// keyed, and a tenth of them keyless and new on both sides (the content search); and the category
// entry list over the same files. Each size is measured after a warm-up round.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/growth_report.h"
#include "conduit/engine/categories.h"
#include "conduit/engine/record_compare.h"
#include "foundation/data_kind.h"

namespace {

const int16_t kExclusions[] = {1301, 1006, 0};

const qm::CConduitProfile& Profile() {
  static const qm::CConduitProfile p = [] {
    qm::CConduitProfile profile;
    profile.kind = &qm::GetDataKind(qm::DataKind::kAddressBook);
    profile.compare.contentExclusions = kExclusions;
    profile.compare.privateField = 1012;
    profile.compare.categoryField = 1006;
    return profile;
  }();
  return p;
}

void AddText(qm::CPsRecord& r, int16_t id, const std::string& text) {
  qm::PsFieldDesc d;
  d.id = id;
  d.type = qm::kFieldText;
  d.length = uint32_t(text.size() + 1);
  r.AddField(d, reinterpret_cast<const uint8_t*>(text.c_str()));
}

// Records 0..n-1; every tenth keyless when `keyless`; `changed` alters every other phone.
void Fill(qm::CPsFile& file, int n, bool keyless, bool changed) {
  for (int i = 0; i < n; ++i) {
    auto r = std::make_unique<qm::CPsRecord>();
    if (!(keyless && i % 10 == 0)) {
      qm::PsFieldDesc d;
      d.id = qm::kFidKey;
      d.type = qm::kFieldLong;
      d.length = 4;
      const int32_t key = i + 1;
      r->AddField(d, reinterpret_cast<const uint8_t*>(&key));
    }
    AddText(*r, 1102, "Name " + std::to_string(i));
    AddText(*r, 1103, "First " + std::to_string(i % 97));
    AddText(*r, 1301, std::to_string(changed && i % 2 ? 555000 + i : 111000 + i));
    AddText(*r, 1006, i % 3 ? "Business;Clients " + std::to_string(i % 7) : "Personal");
    file.AddRecord(std::move(r));
  }
  file.RebuildIndex();
}

void BM_RunTableCompare(benchmark::State& state) {
  const int n = int(state.range(0));
  const bool keyless = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    qm::CPsFile fresh, current;
    Fill(fresh, n, false, true);
    Fill(current, n, keyless, false);
    // The handheld's new records of the keyless tenth carry keys the current file lacks.
    qm::CompareInputs in;
    in.newFile = &fresh;
    in.current = &current;
    in.profile = &Profile();
    in.syncMethod = 1;
    in.categoryOption = 0;
    qm::CRecordCompare compare(in);
    state.ResumeTiming();
    benchmark::DoNotOptimize(compare.RunTableCompare(1102, false));
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_RunTableCompare)
    ->ArgsProduct({{1000, 10000, 100000}, {0}})
    ->MinTime(0.5)
    ->MinWarmUpTime(0.001)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(BM_RunTableCompare)
    ->ArgsProduct({{1000, 10000, 100000}, {1}})
    ->MinTime(0.5)
    ->MinWarmUpTime(0.001)
    ->Unit(benchmark::kMillisecond);

// The category entry list of n records, with the few categories most desktops have (second
// argument 0) or a category of its own on every tenth record (1), and every record's category
// then looked up in the list as loading a table does.
void BM_CategoryEntryList(benchmark::State& state) {
  const int n = int(state.range(0));
  const bool ownCategories = state.range(1) != 0;
  qm::CPsFile file;
  Fill(file, n, false, false);
  if (ownCategories)
    for (int i = 0; const auto& r : file.Records())
      if (i++ % 10 == 0) {
        r->RemoveField(1006);
        AddText(*r, 1006, "Client " + std::to_string(i));
      }
  CCategoryMgr remote, prior;
  remote.Add(CCategory(1, 1, "Business"));
  prior.Add(CCategory(2, 2, "Personal"));
  for (auto _ : state) {
    qm::CCatEntryList list;
    int32_t unfiled = 0;
    qm::BuildCategoryEntryList(file, 1006, &remote, &prior, list, &unfiled);
    list.Sort();
    for (const auto& r : file.Records())
      for (const std::string& part : qm::SplitCategoryText(r->GetFieldText(1006)))
        benchmark::DoNotOptimize(list.Find(part));
    benchmark::DoNotOptimize(list.Entries().size());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_CategoryEntryList)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->MinTime(0.5)
    ->MinWarmUpTime(0.001)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return qm::bench::RunWithGrowthReport(argc, argv); }
