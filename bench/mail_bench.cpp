// The simulated mail client under load: N contacts created through automation, then all read
// back through a contents table and one GetProps per item (the store side's read path).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mapi.h"
#include "platform/win32/win_machine.h"

namespace {

using namespace qm::mail;

// Both flags are passed, so one helper serves the method "Add" and the property "Items". A result
// that is not an object comes back as an empty pointer.
ComPtr<IDispatch> Get(IDispatch* object, const char* member, std::vector<VARIANT> args = {}) {
  VARIANT r;
  VariantInit(&r);
  DispatchCall(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &r);
  return ComPtr<IDispatch>(r.vt == VT_DISPATCH ? r.pdispVal : nullptr);
}

// Six automation calls per contact: Add, four property puts and Save, so 1,000 contacts make
// 6,000. Save comes last so that it covers all four values.
void CreateContacts(IDispatch* items, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    ComPtr<IDispatch> item = Get(items, "Add", {VarLong(2)});
    std::string k = std::to_string(i);
    DispatchCall(item.Get(), "FirstName", DISPATCH_PROPERTYPUT, {VarText("First" + k)}, nullptr);
    DispatchCall(item.Get(), "LastName", DISPATCH_PROPERTYPUT, {VarText("Last" + k)}, nullptr);
    DispatchCall(item.Get(), "EMail1Address", DISPATCH_PROPERTYPUT, {VarText("p" + k + "@example.com")},
                 nullptr);
    DispatchCall(item.Get(), "BusinessTelephoneNumber", DISPATCH_PROPERTYPUT, {VarText("555-" + k)}, nullptr);
    DispatchCall(item.Get(), "Save", DISPATCH_METHOD, {}, nullptr);
  }
}

// Returns how many items could be opened; one that does not open is skipped uncounted, and the
// caller sees the mismatch.
int64_t ReadAll(IMAPIFolder* folder) {
  ComPtr<IMAPITable> table;
  folder->GetContentsTable(MAPI_DEFERRED_ERRORS, table.Out());
  // PR_ENTRYID has to stay the first column, since the loop below takes lpProps[0] as the entry
  // id.
  SizedSPropTagArray<3> cols = {3, {PR_ENTRYID, PR_RECORD_KEY, PR_LAST_MODIFICATION_TIME}};
  table->SetColumns(cols, 0);
  SizedSPropTagArray<5> props = {5, {PR_DISPLAY_NAME, 0x3A06001E, 0x3A11001E, 0x3A08001E, PR_MESSAGE_CLASS}};
  int64_t read = 0;
  for (;;) {
    LPSRowSet rows = nullptr;
    // At most 32 rows a call; an empty set ends the loop. With full batches, 1,000 contacts take
    // 31 of 32 rows, one of 8 and a last empty one.
    if (table->QueryRows(32, 0, &rows) != S_OK || rows->cRows == 0) {
      FreeProws(rows);
      break;
    }
    for (ULONG r = 0; r < rows->cRows; ++r) {
      // eid points into the row set, so rows may be freed only after the inner loop.
      const SBinary& eid = rows->aRow[r].lpProps[0].Value.bin;
      ComPtr<IUnknown> object;
      ULONG type = 0;
      if (folder->OpenEntry(eid.cb, eid.lpb, nullptr, 0, &type, object.Out()) != S_OK) continue;
      ULONG n = 0;
      LPSPropValue values = nullptr;
      static_cast<IMessage*>(object.Get())->GetProps(props, 0, &n, &values);
      benchmark::DoNotOptimize(values);
      MAPIFreeBuffer(values);
      ++read;
    }
    FreeProws(rows);
  }
  return read;
}

void BM_CreateThenReadContacts(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    // mkdtemp writes the chosen name into this array, so it is filled afresh in each iteration.
    char tmpl[] = "/tmp/qm-mail-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/drive_c");
    qm::SetMachineRoot(root);
    StoreInfo store;
    EnsureDefaultProfile(&store);
    CoInitialize(nullptr);
    MAPIInitialize(nullptr);
    ComPtr<IDispatch> app;
    CreateApplication(app.Out());
    ComPtr<IDispatch> ns = Get(app.Get(), "GetNamespace", {VarText("MAPI")});
    // The inner folder pointer is a temporary that lives to the end of the statement, long enough
    // for the "Items" call.
    ComPtr<IDispatch> items =
        Get(Get(ns.Get(), "GetDefaultFolder", {VarLong(kFolderContacts)}).Get(), "Items");
    ComPtr<IMAPISession> session;
    MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, session.Out());
    HRESULT hr = S_OK;
    std::string eid = MakeEntryId(store.uid, kFolder, OpenStore(store, &hr)->MetaInt("default.10"));
    ComPtr<IUnknown> folder;
    ULONG type = 0;
    session->OpenEntry(static_cast<ULONG>(eid.size()), reinterpret_cast<const BYTE*>(eid.data()), nullptr, 0,
                       &type, folder.Out());
    state.ResumeTiming();

    CreateContacts(items.Get(), n);
    int64_t read = ReadAll(static_cast<IMAPIFolder*>(folder.Get()));

    state.PauseTiming();
    if (read != n) state.SkipWithError("not every contact read back");
    // Released by hand because the destructors would run only at the end of the loop body, after
    // MAPI and COM are shut down and the directory is removed.
    folder.Reset();
    session.Reset();
    items.Reset();
    ns.Reset();
    app.Reset();
    MAPIUninitialize();
    CoUninitialize();
    CloseStores();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  // An item here is one contact both created and read back: 1,000 contacts in 2 seconds give 500.
  state.counters["items/s"] =
      benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CreateThenReadContacts)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
