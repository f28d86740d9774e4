// The Memo Pad's record path for n memos of 4,000 characters: the desktop record file into the
// Memo table and back into an output file, with the table compare between the two; and the first
// HotSync's pairing of n handheld memos with n desktop memos that have no ids yet (the body
// compared ignoring case, the desktop table walked per handheld memo).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "conduit/engine/record_compare.h"
#include "conduit/memo_pad/memo_monitor.h"
#include "conduit/memo_pad/memo_records.h"
#include "foundation/record_file.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_machine.h"

namespace {

using namespace qm::memo;

void UseScratchMachine() {
  static bool done = false;
  if (done) return;
  done = true;
  std::string root = std::filesystem::temp_directory_path().string() + "/qm-memo-bench";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c");
  setenv("QUILLMERE_MACHINE", root.c_str(), 1);
  qm::SetMachineRoot(root);
}

// A 4,000-character body that differs from the others in its first line.
std::string Body(int i) {
  std::string body = "Memo " + std::to_string(i) + "\r\n";
  while (body.size() < 4000) body += "The quick brown fox jumps over the lazy dog.\r\n";
  body.resize(4000);
  return body;
}

const qm::CConduitProfile& Profile() {
  static const qm::CConduitProfile p = [] {
    static const int16_t exclusions[] = {kFidCategory, 0};
    qm::CConduitProfile profile;
    profile.kind = &qm::GetDataKind(qm::DataKind::kMemoPad);
    profile.compare.contentExclusions = exclusions;
    profile.compare.privateField = kFidPrivate;
    profile.compare.categoryField = kFidCategory;
    return profile;
  }();
  return p;
}

void FillRecordFile(qm::CPsFile* file, int n) {
  file->Header().type = qm::kMemoPad;
  for (int i = 0; i < n; ++i) {
    auto r = std::make_unique<qm::CPsRecord>();
    const std::string body = Body(i);
    MemoAddField(r.get(), kFidBody, qm::kFieldText, body.c_str());
    const int32_t id = i + 1;
    MemoAddField(r.get(), kFidRecordId, qm::kFieldLong, &id);
    MemoAddField(r.get(), kFidCategory, qm::kFieldText, i % 3 ? "Business" : "");
    r->m_key = id;
    file->AddRecord(std::move(r));
  }
  file->RebuildIndex();
}

void BM_MemoRecordPath(benchmark::State& state) {
  UseScratchMachine();
  const int n = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    State().current = std::make_unique<qm::CPsFile>();
    FillRecordFile(State().current.get(), n);
    CCategoryMgr categories;
    CMemoTable table;
    state.ResumeTiming();
    table.OpenFromPsFile(&categories);
    table.CopyToPsFile(&categories);
    qm::CompareInputs in;
    in.newFile = State().newFile.get();
    in.current = State().current.get();
    in.profile = &Profile();
    in.syncMethod = 1;
    in.categoryOption = 0;
    benchmark::DoNotOptimize(qm::CRecordCompare(in).RunTableCompare(kFidBody, true));
    state.PauseTiming();
    MemoReleaseTables();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MemoRecordPath)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// Handheld memo i pairs with desktop memo n-1-i, whose body is the same in upper case.
void BM_MemoContentMatch(benchmark::State& state) {
  const int n = int(state.range(0));
  MemoDecisionOptions options;
  for (auto _ : state) {
    state.PauseTiming();
    CMemoTable desktop;
    for (int i = n - 1; i >= 0; --i) {
      CMemoRecord r;
      std::string body = Body(i);
      for (char& c : body) c = char(toupper(static_cast<unsigned char>(c)));
      r.SetMemo(body);
      r.SetStatus(kRecStatusAdd);
      desktop.AppendCopy(r);
    }
    std::vector<CMemoRecord> handheld(size_t(n));
    for (int i = 0; i < n; ++i) {
      handheld[size_t(i)].SetMemo(Body(i));
      handheld[size_t(i)].SetRecordId(DWORD(i + 1));
    }
    state.ResumeTiming();
    int paired = 0;
    for (const CMemoRecord& h : handheld) {
      CMemoRecord* d = nullptr;
      paired += MemoMatchNewRecord(h, d, desktop, options);
    }
    if (paired != n) state.SkipWithError("a memo was not paired");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_MemoContentMatch)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
