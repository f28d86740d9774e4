// The desktop store module's contact converters over N contacts in the simulated mail client: every
// record put as a new contact (names, company, address, phones, e-mail, notes) and then every
// contact read back into a record. Names are resolved once per folder and each get reads the
// contact with one GetProps, so the time per contact should not grow with N.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mapi.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_machine.h"
#include "samplugins/desktopstore/items/record_double.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/disp_mgr.h"
#include "samplugins/desktopstore/store/ol_folder.h"

namespace {

using namespace qm;

// Sets up a simulated mail client under a new temporary root, puts N contacts through the store
// module, then reads each back by the entry ID its put returned. Automation supplies the folder's
// ID text and the MAPI session supplies the opened folder; both feed one folder object that the
// put and the get share. Setup and teardown run with the timer paused, so the two loops make up
// the measured time. This helper accepts methods and properties alike, and returns a null pointer
// when the result is not an object.
ComPtr<IDispatch> Get(IDispatch* object, const char* member, std::vector<VARIANT> args = {}) {
  VARIANT r;
  VariantInit(&r);
  mail::DispatchCall(object, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &r);
  return ComPtr<IDispatch>(r.vt == VT_DISPATCH ? r.pdispVal : nullptr);
}

std::string Text(IDispatch* object, const char* member) { return mail::DispatchText(object, member); }

// Callers name a field by its key in the field table, and the lookup turns that into the field
// number and sub-index the record double expects.
void Offer(testing::RecordDouble& record, const COLFields& fields, uint16_t key, const std::string& text) {
  faeFieldDef def{};
  fields.Lookup(key, &def);
  record.OfferText(def.fieldNumber, def.subIndex, text);
}

void BM_PutThenGetContacts(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/qm-contacts-bench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/drive_c");
    SetMachineRoot(root);
    mail::StoreInfo store;
    mail::EnsureDefaultProfile(&store);
    CoInitialize(nullptr);
    MAPIInitialize(nullptr);
    ComPtr<IMAPISession> session;
    MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, session.Out());
    ComPtr<IDispatch> app;
    mail::CreateApplication(app.Out());
    ComPtr<IDispatch> ns = Get(app.Get(), "GetNamespace", {mail::VarText("MAPI")});
    const std::string folderId =
        Text(Get(ns.Get(), "GetDefaultFolder", {mail::VarLong(10)}).Get(), "EntryID");
    HRESULT hr = S_OK;
    // This is the binary ID of the same default folder 10 that folderId names as text. It is built
    // as a folder ID, which is what lets the opened object be cast to IMAPIFolder below.
    std::string eid =
        mail::MakeEntryId(store.uid, mail::kFolder, mail::OpenStore(store, &hr)->MetaInt("default.10"));
    IUnknown* mapiFolder = nullptr;
    ULONG type = 0;
    session->OpenEntry(ULONG(eid.size()), reinterpret_cast<const BYTE*>(eid.data()), nullptr, MAPI_MODIFY,
                       &type, &mapiFolder);
    std::string storeId = mail::MakeEntryId(store.uid, 0, 0);
    // storeBin points into storeId, so the string is declared outside the block in which the
    // folder uses it.
    SBinary storeBin{ULONG(storeId.size()), reinterpret_cast<BYTE*>(storeId.data())};
    {
      ns->AddRef();
      NameSpace nameSpace(ns.Get());
      COLFolder folder;
      folder.InitInstance(folderId.c_str(), static_cast<IMAPIFolder*>(mapiFolder), &nameSpace, nullptr,
                          &storeBin, 0);
      COLSamItems sam;
      sam.m_hInstance = QM_THIS_MODULE();
      sam.m_lpoFields = std::make_unique<COLFields>();
      sam.m_lpoFields->InitInstance(2, sam.m_hInstance);
      sam.m_folder = &folder;
      std::vector<std::string> ids;
      ids.reserve(size_t(n));
      state.ResumeTiming();

      for (int64_t i = 0; i < n; ++i) {
        testing::RecordDouble record;
        record.Attach(&sam);
        const std::string k = std::to_string(i);
        Offer(record, *sam.m_lpoFields, 8, "First" + k);
        Offer(record, *sam.m_lpoFields, 10, "Last" + k);
        Offer(record, *sam.m_lpoFields, 54, "Company" + k);
        Offer(record, *sam.m_lpoFields, 20, k + " Main Street");
        Offer(record, *sam.m_lpoFields, 23, "Springfield");
        Offer(record, *sam.m_lpoFields, 37, "555-" + k);
        Offer(record, *sam.m_lpoFields, 47, "556-" + k);
        Offer(record, *sam.m_lpoFields, 85, "p" + k + "@example.com");
        Offer(record, *sam.m_lpoFields, 56, "A note for contact " + k);
        record.put.action = 1;
        sam.PutContactRecord(&record.put);
        // Entry IDs are raw bytes, kept in a string with their full length. A put that yields no
        // ID adds nothing here and shows up in the count check after the loops.
        if (!record.newIds.empty())
          ids.emplace_back(record.newIds[0].data.begin(), record.newIds[0].data.end());
      }
      int64_t sent = 0;
      testing::RecordDouble collector;
      collector.Attach(&sam);
      for (std::string& id : ids) {
        SBinary bin{ULONG(id.size()), reinterpret_cast<BYTE*>(id.data())};
        // Without the clear, fields would pile up across contacts: with nine each, the second
        // would count as 18 and hide a contact that came back short.
        collector.sent.clear();
        if (sam.GetContactRecord(&collector.get, &bin) == 0) sent += int64_t(collector.sent.size());
      }

      state.PauseTiming();
      // Nine texts are offered per contact, so 1000 contacts must return at least 9000 fields in
      // total. A failed get adds nothing to the sum.
      if (int64_t(ids.size()) != n || sent < n * 9) state.SkipWithError("not every contact went both ways");
      folder.UninitInstance();
    }
    // The folder and module objects are gone once the block ends. The remaining interface pointers
    // must be released before MAPI and COM shut down, and the stores are closed before their
    // directory is deleted.
    ns.Reset();
    app.Reset();
    session.Reset();
    MAPIUninitialize();
    CoUninitialize();
    mail::CloseStores();
    std::filesystem::remove_all(root);
    state.ResumeTiming();
  }
  // A contact counts once for its put and get together, so 1000 contacts in 2 seconds report as
  // 500 per second.
  state.counters["contacts/s"] =
      benchmark::Counter(static_cast<double>(n) * double(state.iterations()), benchmark::Counter::kIsRate);
}
// One fixed iteration per size means a single machine is built for each N, with no repeat rounds
// to average.
BENCHMARK(BM_PutThenGetContacts)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
