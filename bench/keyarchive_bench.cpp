// The store module's key archive over N contacts in the simulated mail client: the folder scan,
// the save and load of the "aklo" file, and the fast-unload classification with 1% changed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mapi.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_machine.h"
#include "samplugins/desktopstore/store/key_archive.h"

namespace {

using namespace qm;

// One machine per contact count, made on first use and kept for the run.
struct Folder {
  std::string root;
  std::shared_ptr<mail::CStore> store;
  // Store id of the contacts folder, not a count: it is the parent of each saved message and goes
  // into the folder's entry id.
  int64_t contacts = 0;
  std::vector<int64_t> ids;
  ComPtr<IMAPISession> session;
  ComPtr<IUnknown> folder;
  IMAPIFolder* Get() { return static_cast<IMAPIFolder*>(folder.Get()); }
};

// id goes in and out: zero asks for a new contact and comes back as its store id, while an id from
// an earlier call saves that contact again.
void SaveContact(Folder& f, int64_t* id, const std::string& name) {
  mail::PropMap m;
  m[PROP_ID(PR_MESSAGE_CLASS)] = mail::Prop::Text(PR_MESSAGE_CLASS, "IPM.Contact");
  m[PROP_ID(PR_DISPLAY_NAME)] = mail::Prop::Text(PR_DISPLAY_NAME, name);
  f.store->Save(mail::kMessage, f.contacts, 0, id, m, {});
}

Folder& FolderOf(int64_t n) {
  static std::map<int64_t, Folder> folders;
  // made is false when this count already has a machine. A std::map keeps its elements in place,
  // so a returned reference stays good while other counts are added.
  auto [it, made] = folders.try_emplace(n);
  Folder& f = it->second;
  if (!made) return f;
  char tmpl[] = "/tmp/qm-keys-bench-XXXXXX";
  f.root = mkdtemp(tmpl);
  std::filesystem::create_directories(f.root + "/drive_c");
  SetMachineRoot(f.root);
  mail::StoreInfo info;
  mail::EnsureDefaultProfile(&info);
  HRESULT hr = S_OK;
  f.store = mail::OpenStore(info, &hr);
  f.contacts = f.store->MetaInt("default.10");
  for (int64_t i = 0; i < n; ++i) {
    int64_t id = 0;
    SaveContact(f, &id, "Contact " + std::to_string(i));
    f.ids.push_back(id);
  }
  MAPIInitialize(nullptr);
  MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, f.session.Out());
  // The entry id is bytes in a std::string, so its length is passed along and no terminating zero
  // is relied on.
  const std::string eid = mail::MakeEntryId(info.uid, mail::kFolder, f.contacts);
  ULONG type = 0;
  f.session->OpenEntry(ULONG(eid.size()), reinterpret_cast<const BYTE*>(eid.data()), nullptr, MAPI_MODIFY,
                       &type, f.folder.Out());
  return f;
}

// A failed load aborts the run, so no benchmark goes on with a half-filled archive.
COLKeyArchive Scan(Folder& f, const COLKeyArchive* earlier = nullptr) {
  COLKeyArchive a;
  a.SetFolder("folder", 0, 2);
  if (FAILED(a.Load(f.Get(), earlier))) std::abort();
  return a;
}

void BM_KeyArchiveLoad(benchmark::State& state) {
  Folder& f = FolderOf(state.range(0));
  // The temporary archive is destroyed within this statement, so its teardown is timed with the
  // scan.
  for (auto _ : state) benchmark::DoNotOptimize(Scan(f).Total());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_KeyArchiveSaveTo(benchmark::State& state) {
  Folder& f = FolderOf(state.range(0));
  COLKeyArchive a = Scan(f);
  for (auto _ : state)
    if (FAILED(a.SaveTo("C:\\keys.dat", f.Get()))) state.SkipWithError("save failed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_KeyArchiveLoadFrom(benchmark::State& state) {
  Folder& f = FolderOf(state.range(0));
  // Written once outside the timing; each pass then loads into a newly constructed archive.
  Scan(f).SaveTo("C:\\keys.dat", f.Get());
  for (auto _ : state) {
    COLKeyArchive a;
    if (FAILED(a.LoadFrom("C:\\keys.dat"))) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A scan against the last archive with every hundredth contact changed, and the hand-out of what
// changed.
void BM_FastUnloadClassification(benchmark::State& state) {
  Folder& f = FolderOf(state.range(0));
  const COLKeyArchive earlier = Scan(f);
  // Saved after the earlier scan, which therefore holds the old state. Indexes 0, 100, 200 and so
  // on are touched: 10 contacts of 1,000.
  for (size_t i = 0; i < f.ids.size(); i += 100) SaveContact(f, &f.ids[i], "Changed " + std::to_string(i));
  for (auto _ : state) {
    // The loop below drains the archive until GetRecord returns false, so each pass needs a new
    // scan.
    COLKeyArchive now = Scan(f, &earlier);
    int64_t sent = 0;
    SBinary* id = nullptr;
    while (now.GetRecord(kKeyNextToSend, &id)) {
      MAPIFreeBuffer(id);
      ++sent;
    }
    // Rounds up because index 0 counts too: 1,000 contacts give 1099 / 100 = 10, and 1,001 would
    // give 11.
    if (sent != int64_t((f.ids.size() + 99) / 100)) state.SkipWithError("wrong number handed out");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_KeyArchiveLoad)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyArchiveSaveTo)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyArchiveLoadFrom)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FastUnloadClassification)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
