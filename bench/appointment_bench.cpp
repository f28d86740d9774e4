// The appointment converters against the simulated mail client: put and get of N appointments of
// which every tenth is a weekly series with five exceptions (three deleted occurrences, two
// changed ones), each run of records as the translation manager hands it over.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine_maker.h"
#include "platform/mailclient/running.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_machine.h"
#include "samplugins/desktopstore/items/ol_appointments.h"
#include "samplugins/desktopstore/items/record_double.h"
#include "samplugins/desktopstore/items/recurrence_testing.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/root_object.h"
#include "samplugins/desktopstore/store/store_context.h"

namespace {

using namespace qm;
using qm::testing::RecordDouble;

// Catalogue field numbers of the appointment fields the records carry.
constexpr int16_t kSubject = 1, kStartDate = 2, kStartTime = 3, kEndDate = 4, kEndTime = 5, kRepeat = 31,
                  kException = 32;

// Answers each archive call with success and stores nothing, so the benchmarks time the converters
// and the mail client without any cost for archive keys. TheCalendar hands it to the converter
// once, PutAll then creates the appointments and returns their entry ids, and GetAll reads them
// back by those ids. The calendar and the stored ids are shared by all runs in the process.
class NoArchive : public IItemKeyArchive {
 public:
  HRESULT UpdateRecord(IMAPIFolder*, const SBinary*) override { return S_OK; }
  HRESULT RemoveRecord(const SBinary*) override { return S_OK; }
  HRESULT MarkRecordSent(const SBinary*, const SBinary*) override { return S_OK; }
};

// A machine with the mail client running in this process and the calendar bound, made once.
struct Calendar {
  std::unique_ptr<COLRoot> root;
  COLFolder* folder = nullptr;
  COLSamItems sam;
  // The converter keeps a pointer to this archive, so the two live in the same object.
  NoArchive archive;
};

// The static is filled on the first call and later calls return the same object. It is never
// deleted, so the client and the bound folder last until the process ends. A step that fails here
// aborts, as no benchmark could run without the calendar.
Calendar& TheCalendar() {
  static Calendar* calendar = [] {
    auto* c = new Calendar;
    char tmpl[] = "/tmp/qm-appt-bench-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and not a string literal.
    const std::string root = mkdtemp(tmpl);
    std::filesystem::create_directories(root + "/drive_c");
    setenv("QUILLMERE_MACHINE", root.c_str(), 1);
    SetMachineRoot(root);
    // The client program gets a folder of its own next to the machine, and MakeMachine is pointed
    // at that folder instead of the whole build folder.
    const std::string bin = root + "-bin";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(std::string(QM_BIN_DIR) + "/OUTLOOK.EXE", bin + "/OUTLOOK.EXE");
    machine::MakeOptions options;
    options.binFolder = bin;
    std::string error;
    if (!machine::MakeMachine(root, options, &error)) std::abort();
    const char* key = "Software\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps";
    RegWriteString(HKEY_LOCAL_MACHINE, key, "hotsync.exe", "Microsoft Outlook");
    ResetStoreModule();
    CoInitialize(nullptr);
    mail::StartClient();
    c->root = std::make_unique<COLRoot>();
    if (c->root->InitInstance() != 0) std::abort();
    BSTR path = nullptr, id = nullptr;
    c->root->GetDefaultFolder(9, &path, &id);
    // The id is binary data carried in a BSTR, so it is copied by its byte length and not as wide
    // characters.
    const std::string text(reinterpret_cast<const char*>(id), SysStringByteLen(id));
    if (c->root->GetFolderFromID(text.c_str(), &c->folder) != 0) std::abort();
    c->sam.m_hInstance = QM_THIS_MODULE();
    c->sam.m_itemType = kItemAppointment;
    c->sam.m_lpoFields = std::make_unique<COLFields>();
    // The field catalogue is loaded for the same item type and module that the converter was just
    // given.
    c->sam.m_lpoFields->InitInstance(kItemAppointment, c->sam.m_hInstance);
    c->sam.m_folder = c->folder;
    c->sam.m_keyArchive = &c->archive;
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    // The converter receives the zone once, before any appointment is put or read.
    c->sam.CaptureZone(zone, false);
    return c;
  }();
  return *calendar;
}

// Each word takes two bytes in the machine's own order, so a date of three words is six bytes; on
// a little-endian machine 2026 becomes EA 07.
std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> out(words.size() * 2);
  std::memcpy(out.data(), words.begin(), out.size());
  return out;
}

// Start and end share one date and lie an hour apart: hour 9 gives 9:00 to 10:00. The end is hour
// + 1 with no carry into the next day, so hour must stay below 23.
void OfferTimes(RecordDouble& r, int month, int day, int hour) {
  r.Offer(kStartDate, 0, kSamDate, Words({2026, uint16_t(month), uint16_t(day)}));
  r.Offer(kStartTime, 0, kSamTime, Words({uint16_t(hour), 0, 0}));
  r.Offer(kEndDate, 0, kSamDate, Words({2026, uint16_t(month), uint16_t(day)}));
  r.Offer(kEndTime, 0, kSamTime, Words({uint16_t(hour + 1), 0, 0}));
}

// The record has to be attached to the converter before it is put. Masters, plain appointments and
// exceptions all pass through here.
void Put(Calendar& c, RecordDouble& r) {
  r.Attach(&c.sam);
  r.put.action = 1;
  c.sam.PutAppointmentRecord(&r.put);
}

// Puts |n| appointments; the entry ids of the new items.
std::vector<std::string> PutAll(Calendar& c, int64_t n) {
  std::vector<std::string> ids;
  for (int64_t i = 0; i < n; ++i) {
    // Days stop at 28 so that every month has them. For i = 30 this gives month 7, day 3.
    const int month = 1 + int(i % 12), day = 1 + int(i % 28);
    auto r = std::make_unique<RecordDouble>();
    r->OfferText(kSubject, 0, "Appointment " + std::to_string(i));
    const bool series = i % 10 == 0;
    OfferTimes(*r, month, day, 9);
    if (series) {
      const auto bytes =
          EncodeRepeatBlock(qm::testing::WeeklyBlock({2026, int16_t(month), int16_t(day)}, "MTWTFSS", true));
      r->Offer(kRepeat, 0, kSamRepeat, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
    Put(c, *r);
    // Entry ids are binary, so the string is built from a byte range and may hold zero bytes. A
    // put that returns no id adds nothing, so the list can be shorter than n.
    if (!r->newIds.empty()) ids.emplace_back(r->newIds[0].data.begin(), r->newIds[0].data.end());
    if (!series) continue;
    // Five exceptions a week apart, of which the second and fourth are changed, then the close.
    COleDateTime first(2026, month, day, 0, 0, 0);
    // Weeks 1, 3 and 5 are deleted, 2 and 4 are changed, and 6 is the end marker. These records
    // carry a date but no id of their series, so they must directly follow the put of the series
    // they belong to.
    for (int k = 1; k <= 6; ++k) {
      auto e = std::make_unique<RecordDouble>();
      // m_dt counts days, so adding 7.0 * k moves k weeks on, across month and year ends: 28
      // December 2026 plus 7 gives 4 January 2027. That is why the year is read back from st
      // below.
      COleDateTime when(first.m_dt + 7.0 * k);
      SYSTEMTIME st{};
      when.GetAsSystemTime(&st);
      const uint16_t kind = k == 6 ? kExceptionEnd : k % 2 == 0 ? kExceptionChanged : kExceptionDeleted;
      const auto bytes = EncodeExceptionBlock(
          ExceptionBlock{RepeatDate{int16_t(st.wYear), int16_t(st.wMonth), int16_t(st.wDay)}, kind});
      e->Offer(kException, 0, kSamRepeatException, std::vector<uint8_t>(bytes.begin(), bytes.end()));
      // Only a changed occurrence carries fields: a new subject and a move from 9:00 to 14:00 on
      // the same day. Deleted ones and the end marker consist of the block alone.
      if (kind == kExceptionChanged) {
        e->OfferText(kSubject, 0, "Changed");
        e->Offer(kStartDate, 0, kSamDate, Words({st.wYear, st.wMonth, st.wDay}));
        e->Offer(kStartTime, 0, kSamTime, Words({14, 0, 0}));
        e->Offer(kEndDate, 0, kSamDate, Words({st.wYear, st.wMonth, st.wDay}));
        e->Offer(kEndTime, 0, kSamTime, Words({15, 0, 0}));
      }
      Put(c, *e);
    }
  }
  return ids;
}

// Gets every appointment with the records of its run; the number of records.
int64_t GetAll(Calendar& c, const std::vector<std::string>& ids) {
  int64_t records = 0;
  for (const std::string& id : ids) {
    // The structure borrows the bytes of the id without copying them. The cast is needed because
    // its pointer isn't const.
    SBinary bin{ULONG(id.size()), reinterpret_cast<BYTE*>(const_cast<char*>(id.data()))};
    c.sam.m_changeStatus = 2;
    RecordDouble r;
    r.Attach(&c.sam);
    c.sam.GetAppointmentRecord(&r.get, &bin);
    ++records;
    // A series comes back as a run: the first call names the item, and later calls pass null to
    // continue it. The run is read to its end before the next id is asked for, and each record
    // gets a fresh double.
    while (c.sam.AppointmentSeriesPending()) {
      RecordDouble next;
      next.Attach(&c.sam);
      c.sam.GetAppointmentRecord(&next.get, nullptr);
      ++records;
    }
  }
  return records;
}

// Ids are kept by appointment count, so the get benchmark can read what the put benchmark of the
// same size created.
std::map<int64_t, std::vector<std::string>>& Stored() {
  static std::map<int64_t, std::vector<std::string>> stored;
  return stored;
}

// Each iteration adds another full set to the same calendar and replaces the ids stored for that
// count, which is why the registration fixes one iteration.
void BM_AppointmentPut(benchmark::State& state) {
  Calendar& c = TheCalendar();
  for (auto _ : state) Stored()[state.range(0)] = PutAll(c, state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_AppointmentGet(benchmark::State& state) {
  Calendar& c = TheCalendar();
  auto& ids = Stored()[state.range(0)];
  // When the get benchmark is run alone, no ids are stored yet, so the appointments are put here,
  // outside the timed loop.
  if (ids.empty()) ids = PutAll(c, state.range(0));
  int64_t records = 0;
  for (auto _ : state) records = GetAll(c, ids);
  state.counters["records"] = double(records);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Put is registered before get, so in a full run the ids are already stored when get starts. The
// larger put works on a calendar that already holds the smaller set.
BENCHMARK(BM_AppointmentPut)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppointmentGet)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
