// Appointments through their converters against the simulated mail client: a series with a
// deleted and a changed occurrence put as a run of records and got back as the same run, its blob
// the golden bytes and its changed occurrence in a hidden attachment; the zone shifts; the
// faults mended on the way (open series closed by a plain record, change exceptions found again,
// single appointments kept single, subjects split only when asked).
#include "samplugins/desktopstore/items/ol_appointments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "samplugins/desktopstore/items/converter_fixture.h"
#include "samplugins/desktopstore/items/ol_datetime.h"
#include "samplugins/desktopstore/items/recurrence_blob.h"
#include "samplugins/desktopstore/items/recurrence_testing.h"
#include "samplugins/desktopstore/store/conduit_link.h"
#include "samplugins/desktopstore/store/disp_mgr.h"

namespace qm::testing {
namespace {

// Appointment fields by field number: subject 1, start date 2, start time 3, end date 4, end
// time 5, all day 6, location 7, description 8, repeat block 31, exception block 32, unique id 33.
constexpr int16_t kSubject = 1, kStartDate = 2, kStartTime = 3, kEndDate = 4, kEndTime = 5, kAllDay = 6;
constexpr int16_t kLocation = 7, kRepeat = 31, kException = 32, kUniqueId = 33;

// What one record of a get run carries: "kind date" of its exception block (or "series"), then
// the subject and the start.
struct Sent {
  std::string what;
  std::string subject;
  std::string start;
  friend bool operator==(const Sent&, const Sent&) = default;
};
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{" << s.what << ", " << s.subject << ", " << s.start << "}";
}

class ApptTest : public ConverterTest {
 protected:
  void OfferTimes(int y, int m, int d, int h, int mi, int eh, int emi) {
    OfferDate(kStartDate, y, m, d);
    OfferTime(kStartTime, h, mi);
    OfferDate(kEndDate, y, m, d);
    OfferTime(kEndTime, eh, emi);
  }
  void OfferRepeat(const RepeatBlock& b) {
    const auto bytes = EncodeRepeatBlock(b);
    record->Offer(kRepeat, 0, kSamRepeat, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  void OfferException(int y, int m, int d, uint16_t kind) {
    const auto bytes =
        EncodeExceptionBlock(ExceptionBlock{RepeatDate{int16_t(y), int16_t(m), int16_t(d)}, kind});
    record->Offer(kException, 0, kSamRepeatException, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
  // Puts the record made so far; its status.
  int16_t Put() { return sam.PutAppointmentRecord(&record->put); }

  // The series record of Tuesdays from 4 January 2000, 10:00-11:00, with exceptions to follow; the
  // new appointment's entry id.
  std::string PutReviewSeries() {
    NewRecord().OfferText(kSubject, 0, "Review");
    OfferTimes(2000, 1, 4, 10, 0, 11, 0);
    OfferRepeat(WeeklyBlock({2000, 1, 4}, "-T-----", true));
    EXPECT_EQ(Put(), 0) << Log();
    return NewId();
  }

  // The golden series: Tuesdays from 4 January 2000, 10:00-11:00; 11 January deleted; 18 January
  // moved to 19 January 11:00-12:00 and titled "Lab". The new appointment's entry id.
  std::string PutGoldenSeries() {
    const std::string id = PutReviewSeries();
    EXPECT_TRUE(sam.AppointmentSeriesPending());
    NewRecord().OfferText(kSubject, 0, "Review");
    OfferException(2000, 1, 11, kExceptionDeleted);
    EXPECT_EQ(Put(), 0);
    NewRecord().OfferText(kSubject, 0, "Lab");
    OfferTimes(2000, 1, 19, 11, 0, 12, 0);
    OfferException(2000, 1, 18, kExceptionChanged);
    EXPECT_EQ(Put(), 0);
    NewRecord();
    OfferException(0, 0, 0, kExceptionEnd);
    EXPECT_EQ(Put(), 0);
    EXPECT_FALSE(sam.AppointmentSeriesPending());
    return id;
  }

  // Gets the appointment and every record of its run.
  std::vector<Sent> GetRun(const std::string& id) {
    std::vector<Sent> run;
    Get(id, &COLSamItems::GetAppointmentRecord);
    for (int guard = 0; guard < 50; ++guard) {
      Sent s;
      auto block = record->SentFor(kException);
      if (block.empty()) {
        s.what = "series";
      } else {
        ExceptionBlock e;
        EXPECT_TRUE(DecodeExceptionBlock(block[0]->data.data(), block[0]->data.size(), &e));
        s.what = std::to_string(e.kind) + " " + std::to_string(e.date.year) + "-" +
                 std::to_string(e.date.month) + "-" + std::to_string(e.date.day);
      }
      s.subject = TextOf(kSubject);
      s.start = DateOf(kStartDate) + " " + TimeOf(kStartTime);
      run.push_back(s);
      if (!sam.AppointmentSeriesPending()) break;
      NewRecord();
      EXPECT_EQ(sam.GetAppointmentRecord(&record->get, nullptr), 0);
    }
    return run;
  }

  // The stored appointment, opened for reading.
  std::unique_ptr<COLAppointment> Open(const std::string& id) {
    COLItem* item = nullptr;
    SBinary bin{ULONG(id.size()), reinterpret_cast<BYTE*>(const_cast<char*>(id.data()))};
    EXPECT_EQ(folder->GetTypedItem(0, &bin, &item), 0);
    return std::unique_ptr<COLAppointment>(static_cast<COLAppointment*>(item));
  }
  // The mail client's command-line tool in a process of its own; its output without the last
  // line end.
  static std::string Tool(const std::string& args) {
    std::string out;
    FILE* p = popen((std::string(QM_BIN_DIR) + "/qm-mail " + args + " 2>&1").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) out += buf;
    const int status = p ? pclose(p) : -1;
    EXPECT_EQ(status, 0) << args << ": " << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::vector<uint8_t> StoredBlob(const std::string& id) {
    auto appt = Open(id);
    const SBinary* blob = nullptr;
    if (!appt || !appt->Props().GetBinary(kApptRecurrenceBlob, &blob)) return {};
    return std::vector<uint8_t>(blob->lpb, blob->lpb + blob->cb);
  }
};

const std::vector<Sent> kGoldenRun = {{"series", "Review", "2000-1-4 10:0"},
                                      {"1 2000-1-11", "Review", "<none> <none>"},
                                      {"2 2000-1-18", "Lab", "2000-1-19 11:0"},
                                      {"4 0-0-0", "<none>", "<none> <none>"}};

// In a zone ahead of UTC and one behind it.
class GoldenSeriesTest : public ApptTest, public ::testing::WithParamInterface<LONG> {};

TEST_P(GoldenSeriesTest, TravelsAsOneRunAndStoresTheClientsBlob) {
  const LONG bias = GetParam();
  {
    Use(9, kItemAppointment, testzones::Record(bias, "Zone", {}, "", {}));
    const std::string id = PutGoldenSeries();
    EXPECT_EQ(StoredBlob(id), GoldenBlob("weekly_exceptions.hex"));
    EXPECT_EQ(GetRun(id), kGoldenRun);

    // The changed occurrence's attachment: hidden, an embedded occurrence message, its times the
    // occurrence's local start and end; the message's own start in UTC.
    auto appt = Open(id);
    IMessage* message = appt->Props().Message();
    ASSERT_NE(message, nullptr);
    IMAPITable* table = nullptr;
    ASSERT_EQ(message->GetAttachmentTable(0, &table), S_OK);
    SizedSPropTagArray<4> columns = {
        4, {PR_ATTACH_NUM, PR_EXCEPTION_STARTTIME, PR_EXCEPTION_ENDTIME, 0x7FFE000B}};
    table->SetColumns(columns, 0);
    SRowSet* rows = nullptr;
    ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    const SPropValue* p = rows->aRow[0].lpProps;
    auto minutes = [](const FILETIME& ft) {
      return uint32_t(((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 600000000ULL);
    };
    const uint32_t start = BlobMinutesOfDate({2000, 1, 19}) + 11 * 60;
    EXPECT_EQ(minutes(p[1].Value.ft), start);
    EXPECT_EQ(minutes(p[2].Value.ft), start + 60);
    EXPECT_EQ(p[3].Value.b, 1);
    IAttach* attach = nullptr;
    ASSERT_EQ(message->OpenAttach(ULONG(p[0].Value.l), nullptr, 0, &attach), S_OK);
    FreeProws(rows);
    table->Release();
    COLExceptionAttachment occurrence;
    ASSERT_EQ(occurrence.Open(attach, appt->Props(), 0), 1);
    const char* cls = nullptr;
    ASSERT_EQ(occurrence.Props().GetString(41, &cls), 1);
    EXPECT_STREQ(cls, kExceptionMessageClass);
    COleDateTime utc;
    ASSERT_EQ(occurrence.Props().GetTime(kApptStart, &utc), 1);
    SYSTEMTIME st{};
    utc.GetAsSystemTime(&st);
    EXPECT_EQ(st.wHour, (11 * 60 + bias) / 60);
  }
}
INSTANTIATE_TEST_SUITE_P(Zones, GoldenSeriesTest, ::testing::Values(LONG(-60), LONG(300)));

TEST_F(ApptTest, ChangedOccurrencesAreFoundAgainAndDeletionsKept) {
  Use(9, kItemAppointment);
  const std::string id = PutGoldenSeries();
  // Changing the 10:00 occurrence of 18 January again replaces its one change exception.
  NewRecord(2);
  OfferId(kUniqueId, id);
  record->OfferText(kSubject, 0, "Lab 2");
  OfferTimes(2000, 1, 20, 9, 0, 10, 0);
  OfferException(2000, 1, 18, kExceptionChanged);
  ASSERT_EQ(Put(), 0) << Log();
  // A plain deleted occurrence that is then changed becomes a change exception.
  NewRecord(2);
  OfferId(kUniqueId, id);
  record->OfferText(kSubject, 0, "Moved");
  OfferTimes(2000, 1, 12, 10, 0, 11, 0);
  OfferException(2000, 1, 11, kExceptionChanged);
  ASSERT_EQ(Put(), 0) << Log();
  EXPECT_EQ(GetRun(id), (std::vector<Sent>{{"series", "Review", "2000-1-4 10:0"},
                                           {"2 2000-1-11", "Moved", "2000-1-12 10:0"},
                                           {"2 2000-1-18", "Lab 2", "2000-1-20 9:0"},
                                           {"4 0-0-0", "<none>", "<none> <none>"}}));
  // Deleting a changed occurrence removes its attachment and keeps the deletion.
  NewRecord(3);
  OfferId(kUniqueId, id);
  OfferException(2000, 1, 18, kExceptionDeleted);
  ASSERT_EQ(Put(), 0) << Log();
  EXPECT_EQ(GetRun(id), (std::vector<Sent>{{"series", "Review", "2000-1-4 10:0"},
                                           {"2 2000-1-11", "Moved", "2000-1-12 10:0"},
                                           {"1 2000-1-18", "Review", "<none> <none>"},
                                           {"4 0-0-0", "<none>", "<none> <none>"}}));
}

TEST_F(ApptTest, APlainRecordClosesAnOpenSeries) {
  Use(9, kItemAppointment);
  const std::string series = PutReviewSeries();
  for (int day : {11, 25}) {
    NewRecord().OfferText(kSubject, 0, "Review");
    OfferException(2000, 1, day, kExceptionDeleted);
    ASSERT_EQ(Put(), 0);
  }
  // No closing record: the next appointment finishes the series and is stored too.
  NewRecord().OfferText(kSubject, 0, "Dentist");
  OfferTimes(2000, 2, 1, 8, 0, 9, 0);
  ASSERT_EQ(Put(), 0);
  const std::string single = NewId();
  EXPECT_EQ(GetRun(series), (std::vector<Sent>{{"series", "Review", "2000-1-4 10:0"},
                                               {"1 2000-1-11", "Review", "<none> <none>"},
                                               {"1 2000-1-25", "Review", "<none> <none>"},
                                               {"4 0-0-0", "<none>", "<none> <none>"}}));
  EXPECT_EQ(GetRun(single), (std::vector<Sent>{{"series", "Dentist", "2000-2-1 8:0"}}));
  EXPECT_EQ(Archived("update").size(), 2u);
}

TEST_F(ApptTest, ClosingTheFileFinishesAnOpenSeries) {
  Use(9, kItemAppointment);
  const std::string series = PutReviewSeries();
  NewRecord().OfferText(kSubject, 0, "Review");
  OfferException(2000, 1, 11, kExceptionDeleted);
  ASSERT_EQ(Put(), 0);
  // What the store side's close does while the series still waits for its closing record.
  ASSERT_TRUE(sam.AppointmentSeriesPending());
  sam.FinishAppointmentSeries();
  EXPECT_FALSE(sam.AppointmentSeriesPending());
  EXPECT_EQ(GetRun(series), (std::vector<Sent>{{"series", "Review", "2000-1-4 10:0"},
                                               {"1 2000-1-11", "Review", "<none> <none>"},
                                               {"4 0-0-0", "<none>", "<none> <none>"}}));
}

TEST_F(ApptTest, SingleAppointmentsStaySingle) {
  Use(9, kItemAppointment);
  // A kind-0 block, as the get sends for a single appointment, makes no series; nor does a rule
  // without any occurrence.
  RepeatBlock none;
  RepeatBlock noDay = WeeklyBlock({2000, 1, 4}, "-------", false);
  for (const RepeatBlock& block : {none, noDay}) {
    NewRecord().OfferText(kSubject, 0, "Once");
    OfferTimes(2000, 3, 1, 10, 0, 11, 0);
    OfferRepeat(block);
    ASSERT_EQ(Put(), 0) << Log();
    const std::string id = NewId();
    EXPECT_TRUE(StoredBlob(id).empty());
    Get(id, &COLSamItems::GetAppointmentRecord);
    ASSERT_EQ(record->SentFor(kRepeat).size(), 1u);
    RepeatBlock sent;
    ASSERT_TRUE(DecodeRepeatBlock(record->SentFor(kRepeat)[0]->data.data(), kRepeatBlockSize, &sent));
    EXPECT_EQ(sent.kind, 0);
    // Put back as it came, with its id: still single.
    NewRecord(2).OfferText(kSubject, 0, "Once");
    OfferId(kUniqueId, id);
    OfferTimes(2000, 3, 1, 10, 0, 11, 0);
    OfferRepeat(sent);
    ASSERT_EQ(Put(), 0);
    EXPECT_TRUE(StoredBlob(id).empty());
  }
  // A series rewritten as a single appointment loses its recurrence.
  NewRecord().OfferText(kSubject, 0, "Weekly");
  OfferTimes(2000, 1, 4, 10, 0, 11, 0);
  OfferRepeat(WeeklyBlock({2000, 1, 4}, "-T-----", false));
  ASSERT_EQ(Put(), 0);
  const std::string id = NewId();
  EXPECT_FALSE(StoredBlob(id).empty());
  NewRecord(2).OfferText(kSubject, 0, "Weekly");
  OfferId(kUniqueId, id);
  OfferTimes(2000, 1, 4, 10, 0, 11, 0);
  OfferRepeat(RepeatBlock());
  ASSERT_EQ(Put(), 0);
  EXPECT_TRUE(StoredBlob(id).empty());
}

TEST_F(ApptTest, SubjectSplitAndJoinedOnlyWithTheOption) {
  Use(9, kItemAppointment);
  NewRecord().OfferText(kSubject, 0, "Lunch (Bob)");
  OfferTimes(2026, 3, 1, 12, 0, 13, 0);
  ASSERT_EQ(Put(), 0);
  const std::string id = NewId();
  // The default option word (bit 1 set) splits the subject and joins it on the way out.
  Get(id, &COLSamItems::GetAppointmentRecord);
  EXPECT_EQ(TextOf(kSubject), "Lunch (Bob)");
  EXPECT_EQ(TextOf(kLocation), "Bob");
  // With bit 2 the location is also a line of the description, which a put takes out again.
  sam.option = 0x01000007;
  Get(id, &COLSamItems::GetAppointmentRecord);
  EXPECT_EQ(TextOf(8), "Location: Bob");
  // Without bit 1 the subject is neither split nor joined.
  sam.option = 0x01000004;
  NewRecord().OfferText(kSubject, 0, "Tea (Ann)");
  OfferTimes(2026, 3, 2, 16, 0, 17, 0);
  ASSERT_EQ(Put(), 0);
  Get(NewId(), &COLSamItems::GetAppointmentRecord);
  EXPECT_EQ(TextOf(kSubject), "Tea (Ann)");
  EXPECT_EQ(TextOf(kLocation), "<none>");
}

TEST_F(ApptTest, BracketRewriteSavesOnlyTheSubject) {
  Use(9, kItemAppointment);
  sam.option = 0x01000005;
  const std::string body(10000, 'b');
  NewRecord().OfferText(kSubject, 0, "Plan");
  OfferTimes(2026, 3, 1, 12, 0, 13, 0);
  record->OfferText(8, 0, body);
  ASSERT_EQ(Put(), 0);
  const std::string id = NewId();
  // A subject with parentheses made on the desktop.
  {
    auto appt = Open(id);
    ASSERT_TRUE(appt->Props().OpenMessage(appt->EntryID()));
    ASSERT_EQ(appt->Props().PrepareWrite(), 1);
    ASSERT_EQ(appt->Props().SetString(kApptSubject, "Plan (draft)"), 1);
    ASSERT_EQ(appt->Props().WriteAndCommit(), S_OK);
  }
  // The loading conduit is told in its log.
  std::filesystem::copy_file(BuiltFile("ComparerFakeConduit.dll"), Host("C:\\Quillmere\\Calmoth.dll"));
  HMODULE conduit = LoadLibrary("C:\\Quillmere\\Calmoth.dll");
  ASSERT_NE(conduit, nullptr);
  ASSERT_TRUE(BindConduitMessage(1, kStoreModuleName));
  Get(id, &COLSamItems::GetAppointmentRecord);
  EXPECT_EQ(TextOf(kSubject), "Plan [draft]");
  auto count = reinterpret_cast<int (*)()>(GetProcAddress(conduit, "FakeConduitMessageCount"));
  auto message = reinterpret_cast<const char* (*)(int)>(GetProcAddress(conduit, "FakeConduitMessage"));
  ASSERT_EQ(count(), 2);
  EXPECT_STREQ(message(0),
               "1 1 OutlookSAM    - We changed Parens ( ) to Brackets [ ] to avoid confusion with location:");
  EXPECT_STREQ(message(1), "1 1 OutlookSAM        Plan [draft], 03/01/2026, 12:00");
  FreeLibrary(conduit);
  auto appt = Open(id);
  const char* subject = nullptr;
  ASSERT_EQ(appt->Props().GetString(kApptSubject, &subject), 1);
  EXPECT_STREQ(subject, "Plan [draft]");
  // The long body was read cut, but never written back.
  IUnknown* object = nullptr;
  ASSERT_EQ(appt->Props().Message()->OpenProperty(PR_BODY, &IID_IStream, 0, 0, &object), S_OK);
  auto* stream = static_cast<IStream*>(object);
  LARGE_INTEGER zero{};
  ULARGE_INTEGER size{};
  ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_END, &size), S_OK);
  EXPECT_EQ(size.QuadPart, body.size());
  stream->Release();
}

// A weekly and a monthly series made with the client's tool, each with a deleted and a changed
// occurrence, come out as the runs that describe them.
TEST_F(ApptTest, SeriesMadeOnTheDesktopAreReadAsTheirRuns) {
  Use(9, kItemAppointment, testzones::Record(-60, "CET", {}, "", {}));
  auto bytes = [](const std::string& hex) {
    std::string out;
    EXPECT_TRUE(mail::BytesFromHex(hex, &out)) << hex;
    return out;
  };
  const std::string weekly = Tool(
      "series calendar Subject=Review \"Start=2000-01-04 10:00\" \"End=2000-01-04 11:00\" "
      "Recurrence.RecurrenceType=1 Recurrence.DayOfWeekMask=4");
  Tool("delete-occurrence " + weekly + " \"2000-01-11 10:00\"");
  Tool("change-occurrence " + weekly +
       " \"2000-01-18 10:00\" \"Start=2000-01-19 11:00\" \"End=2000-01-19 12:00\" Subject=Lab");
  EXPECT_EQ(GetRun(bytes(weekly)), kGoldenRun);
  EXPECT_EQ(StoredBlob(bytes(weekly)), GoldenBlob("weekly_exceptions.hex"));

  const std::string monthly = Tool(
      "series calendar Subject=Rent \"Start=2001-03-05 09:00\" \"End=2001-03-05 09:30\" "
      "Recurrence.RecurrenceType=2 Recurrence.DayOfMonth=5 Recurrence.Occurrences=6");
  Tool("delete-occurrence " + monthly + " \"2001-05-05 09:00\"");
  Tool("change-occurrence " + monthly +
       " \"2001-04-05 09:00\" \"Start=2001-04-06 08:00\" \"End=2001-04-06 08:30\"");
  const std::vector<Sent> run = GetRun(bytes(monthly));
  EXPECT_EQ(run, (std::vector<Sent>{{"series", "Rent", "2001-3-5 9:0"},
                                    {"2 2001-4-5", "Rent", "2001-4-6 8:0"},
                                    {"1 2001-5-5", "Rent", "<none> <none>"},
                                    {"4 0-0-0", "<none>", "<none> <none>"}}));
  // The rule: monthly on the 5th, six occurrences.
  Get(bytes(monthly), &COLSamItems::GetAppointmentRecord);
  RepeatBlock rule;
  ASSERT_TRUE(DecodeRepeatBlock(record->SentFor(kRepeat).at(0)->data.data(), kRepeatBlockSize, &rule));
  EXPECT_EQ(rule.kind, kRepeatMonthlyDate);
  EXPECT_EQ(rule.limit, 6);
  EXPECT_EQ(rule.monthDays[4], 'X');
  EXPECT_EQ(rule.hasExceptions, 1);
}

// Attachments stored in reverse date order: each changed occurrence still gets its own fields.
TEST_F(ApptTest, ChangedOccurrencesArePairedByTheirStart) {
  Use(9, kItemAppointment);
  const std::string id = PutReviewSeries();
  for (int day : {25, 18}) {
    NewRecord().OfferText(kSubject, 0, "Moved " + std::to_string(day));
    OfferTimes(2000, 1, day + 1, 9, 0, 10, 0);
    OfferException(2000, 1, day, kExceptionChanged);
    ASSERT_EQ(Put(), 0);
  }
  NewRecord();
  OfferException(0, 0, 0, kExceptionEnd);
  ASSERT_EQ(Put(), 0);
  EXPECT_EQ(GetRun(id), (std::vector<Sent>{{"series", "Review", "2000-1-4 10:0"},
                                           {"2 2000-1-18", "Moved 18", "2000-1-19 9:0"},
                                           {"2 2000-1-25", "Moved 25", "2000-1-26 9:0"},
                                           {"4 0-0-0", "<none>", "<none> <none>"}}));
}

// Changed occurrences whose attachments are gone are sent from their exception-info records: their
// times and the subject each overrides, the series' own where it overrides none.
TEST_F(ApptTest, ChangedOccurrencesWithoutAttachmentsAreSentFromTheSeries) {
  Use(9, kItemAppointment);
  const std::string id = PutReviewSeries();
  NewRecord().OfferText(kSubject, 0, "Lab");
  OfferTimes(2000, 1, 19, 11, 0, 12, 0);
  OfferException(2000, 1, 18, kExceptionChanged);
  ASSERT_EQ(Put(), 0);
  NewRecord();
  OfferTimes(2000, 1, 26, 8, 0, 9, 0);
  OfferException(2000, 1, 25, kExceptionChanged);
  ASSERT_EQ(Put(), 0);
  NewRecord();
  OfferException(0, 0, 0, kExceptionEnd);
  ASSERT_EQ(Put(), 0);
  {
    auto appt = Open(id);
    IMessage* message = appt->Props().Message();
    ASSERT_NE(message, nullptr);
    IMAPITable* table = nullptr;
    ASSERT_EQ(message->GetAttachmentTable(0, &table), S_OK);
    SizedSPropTagArray<1> columns = {1, {PR_ATTACH_NUM}};
    table->SetColumns(columns, 0);
    SRowSet* rows = nullptr;
    ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 2u);
    for (ULONG r = 0; r < rows->cRows; ++r)
      EXPECT_EQ(message->DeleteAttach(ULONG(rows->aRow[r].lpProps[0].Value.l), 0, nullptr, 0), S_OK);
    FreeProws(rows);
    table->Release();
    ASSERT_EQ(message->SaveChanges(0), S_OK);
  }
  EXPECT_EQ(GetRun(id), (std::vector<Sent>{{"series", "Review", "2000-1-4 10:0"},
                                           {"2 2000-1-18", "Lab", "2000-1-19 11:0"},
                                           {"2 2000-1-25", "Review", "2000-1-26 8:0"},
                                           {"4 0-0-0", "<none>", "<none> <none>"}}));
  EXPECT_NE(Log().find("Can't send exception info!"), std::string::npos) << Log();
}

TEST_F(ApptTest, ARefusedDeleteKeepsTheArchiveRecord) {
  Use(9, kItemAppointment);
  NewRecord().OfferText(kSubject, 0, "Keep");
  OfferTimes(2026, 3, 1, 12, 0, 13, 0);
  ASSERT_EQ(Put(), 0);
  const std::string id = NewId();
  // The mail client refuses the delete, or the store cannot open the item: the delete is refused
  // and the archive keeps its record.
  for (const std::string& fault :
       {std::string("fault.member.AppointmentItem.Delete"), "fault.getitemfromid." + mail::HexText(id)}) {
    mail::SetSetting(fault, "0x80070005");
    NewRecord(3);
    OfferId(kUniqueId, id);
    EXPECT_EQ(Put(), 721) << fault;
    mail::RemoveSetting(fault);
    EXPECT_TRUE(Archived("remove").empty()) << fault;
  }
  NewRecord(3);
  OfferId(kUniqueId, id);
  EXPECT_EQ(Put(), 0);
  EXPECT_EQ(Archived("remove").size(), 1u);
  // An item the store no longer has (a HotSync that was stopped deleted it and kept its old
  // archive) is deleted already: asked again, the delete succeeds, as does an occurrence's. (The
  // first delete moved the item to the deleted items, the second removes it from there.)
  for (int again = 0; again < 2; ++again) {
    NewRecord(3);
    OfferId(kUniqueId, id);
    EXPECT_EQ(Put(), 0) << Log();
  }
  EXPECT_EQ(Archived("remove").size(), 3u);
  NewRecord(3);
  OfferId(kUniqueId, id);
  OfferException(2026, 3, 8, kExceptionDeleted);
  EXPECT_EQ(Put(), 0) << Log();
}

// Appointments on both sides of each daylight change read back at their local date and time,
// while the store holds UTC.
TEST_F(ApptTest, LocalTimesSurviveTheDaylightChanges) {
  struct Case {
    TIME_ZONE_INFORMATION zone;
    int month, day, hour;
  };
  const Case kCases[] = {{testzones::Eastern(), 3, 8, 1},  {testzones::Eastern(), 3, 8, 3},
                         {testzones::Eastern(), 11, 1, 0}, {testzones::Eastern(), 11, 1, 2},
                         {testzones::Sydney(), 4, 5, 1},   {testzones::Sydney(), 4, 5, 4},
                         {testzones::Sydney(), 10, 4, 1},  {testzones::Sydney(), 10, 4, 3}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.zone.Bias) + " " + std::to_string(c.month) + "-" + std::to_string(c.day) +
                 " " + std::to_string(c.hour));
    if (folder) {
      folder->UninitInstance();
      delete folder;
      folder = nullptr;
    }
    Use(9, kItemAppointment, c.zone);
    NewRecord().OfferText(kSubject, 0, "Edge");
    OfferTimes(2026, c.month, c.day, c.hour, 30, c.hour + 1, 30);
    ASSERT_EQ(Put(), 0) << Log();
    const std::string id = NewId();
    Get(id, &COLSamItems::GetAppointmentRecord);
    EXPECT_EQ(DateOf(kStartDate) + " " + TimeOf(kStartTime), "2026-" + std::to_string(c.month) + "-" +
                                                                 std::to_string(c.day) + " " +
                                                                 std::to_string(c.hour) + ":30");
    // The store's start is the UTC instant.
    auto appt = Open(id);
    COleDateTime stored;
    ASSERT_EQ(appt->Props().GetTime(kApptStart, &stored), 1);
    COleDateTime local = stored;
    ASSERT_TRUE(sam.UtcToLocal(&local));
    EXPECT_NE(DateTimeToMinutes(stored), DateTimeToMinutes(local));
  }
}

// 06:30 UTC on the Eastern fall-back day is 01:30 standard time.
TEST_F(ApptTest, FallBackMorningReadsBackAsStandardTime) {
  Use(9, kItemAppointment, testzones::Eastern());
  NewRecord().OfferText(kSubject, 0, "Early");
  OfferTimes(2026, 11, 1, 9, 0, 10, 0);
  ASSERT_EQ(Put(), 0);
  const std::string id = NewId();
  {
    auto appt = Open(id);
    ASSERT_TRUE(appt->Props().OpenMessage(appt->EntryID()));
    ASSERT_EQ(appt->Props().PrepareWrite(), 1);
    ASSERT_EQ(appt->Props().SetTime(kApptStart, COleDateTime(2026, 11, 1, 6, 30, 0)), 1);
    ASSERT_EQ(appt->Props().WriteAndCommit(), S_OK);
  }
  Get(id, &COLSamItems::GetAppointmentRecord);
  EXPECT_EQ(DateOf(kStartDate) + " " + TimeOf(kStartTime), "2026-11-1 1:30");
}

// Test access to the automation objects' members the item side only writes.
class PatternReader : public RecurrencePattern {
 public:
  using RecurrencePattern::RecurrencePattern;
  int32_t Long(const char* member) { return GetLong(member); }
  bool Bool(const char* member) { return GetBool(member) != 0; }
  // Not among the members the module looks up: asked of the object itself.
  IDispatch* Occurrence(DATE start) {
    IDispatch* out = nullptr;
    InvokeHelper(COLDispMgr::GetDispid("GetOccurrence", m_lpDispatch), DISPATCH_METHOD, VT_DISPATCH, &out,
                 {DispArg::Date(start)});
    return out;
  }
};
class ApptReader : public _DAppointmentItem {
 public:
  using _DAppointmentItem::_DAppointmentItem;
  std::string TextOf(const char* member) { return GetText(member); }
  DATE DateOf(const char* member) { return GetDate(member); }
};

// The automation pattern each repeat kind sets, Sunday kept in weekly masks.
TEST_F(ApptTest, RepeatBlocksSetTheClientsPattern) {
  Use(9, kItemAppointment);
  auto grid = [](int row, const char* days) {
    RepeatBlock b = WeeklyBlock({2026, 1, 1}, "-------", false);
    std::memcpy(b.grid.data() + 8 * (row - 1), days, 7);
    return b;
  };
  auto with = [](RepeatBlock b, uint16_t kind, auto change) {
    b.kind = kind;
    change(b);
    return b;
  };
  const RepeatBlock none = WeeklyBlock({2026, 1, 1}, "-------", false);
  const struct {
    RepeatBlock block;
    int32_t type, mask, dayOfMonth, instance, month, interval;
  } kCases[] = {
      {with(none, kRepeatDaily, [](RepeatBlock& b) { b.interval = 3; }), 0, 0, 0, 0, 0, 3},
      {WeeklyBlock({2026, 1, 4}, "------S", false), 1, 0x01, 0, 0, 0, 1},
      {WeeklyBlock({2026, 1, 4}, "M-W-F-S", false), 1, 0x2B, 0, 0, 0, 1},
      {with(none, kRepeatMonthlyDate, [](RepeatBlock& b) { b.monthDays[4] = b.monthDays[19] = 'X'; }), 2, 0,
       20, 0, 0, 1},
      {with(grid(2, "-T-T---"), kRepeatMonthlyGrid, [](RepeatBlock&) {}), 3, 0x14, 0, 2, 0, 1},
      {with(none, kRepeatYearlyDate, [](RepeatBlock& b) { b.month = 2, b.dayOfMonth = 14; }), 5, 0, 14, 0, 2,
       1},
      {with(none, kRepeatYearlyWeekDay, [](RepeatBlock& b) { b.month = 10, b.weekBit = 16, b.weekDay = 6; }),
       6, 0x01, 0, 5, 10, 1},
      {with(none, kRepeatMonthlyClass, [](RepeatBlock& b) { b.weekDay = kDayClassWeekDay, b.nth = -1; }), 3,
       0x3E, 0, 5, 0, 1},
      {with(none, kRepeatYearlyClass,
            [](RepeatBlock& b) { b.month = 3, b.weekDay = kDayClassWeekend, b.nth = 2; }),
       6, 0x41, 0, 2, 3, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.block.kind);
    COLItem* item = nullptr;
    ASSERT_EQ(folder->MakeNewItem(kItemAppointment, &item, 2), 0);
    std::unique_ptr<COLAppointment> appt(static_cast<COLAppointment*>(item));
    PatternReader pattern(appt->AutoItem()->GetRecurrencePattern());
    ASSERT_EQ(COLSamItems::RepeatBlockToPattern(&pattern, c.block), 1);
    EXPECT_EQ(pattern.Long("RecurrenceType"), c.type);
    EXPECT_EQ(pattern.Long("DayOfWeekMask"), c.mask);
    EXPECT_EQ(pattern.Long("DayOfMonth"), c.dayOfMonth);
    EXPECT_EQ(pattern.Long("Instance"), c.instance);
    EXPECT_EQ(pattern.Long("MonthOfYear"), c.month);
    EXPECT_EQ(pattern.Long("Interval"), c.interval);
    EXPECT_TRUE(pattern.Bool("NoEndDate"));
  }
  // The end: an occurrence limit, an end date.
  COLItem* item = nullptr;
  ASSERT_EQ(folder->MakeNewItem(kItemAppointment, &item, 2), 0);
  std::unique_ptr<COLAppointment> appt(static_cast<COLAppointment*>(item));
  PatternReader pattern(appt->AutoItem()->GetRecurrencePattern());
  RepeatBlock limited = WeeklyBlock({2026, 1, 4}, "M------", false);
  limited.limit = 10;
  ASSERT_EQ(COLSamItems::RepeatBlockToPattern(&pattern, limited), 1);
  EXPECT_EQ(pattern.Long("Occurrences"), 10);
  EXPECT_FALSE(pattern.Bool("NoEndDate"));
}

// A series the item side wrote, as the client's automation shows it.
TEST_F(ApptTest, TheClientShowsTheSeriesAsWritten) {
  Use(9, kItemAppointment);
  const std::string id = PutGoldenSeries();
  COLItem* item = nullptr;
  SBinary bin{ULONG(id.size()), reinterpret_cast<BYTE*>(const_cast<char*>(id.data()))};
  ASSERT_EQ(folder->GetItem(&bin, &item), 0);
  std::unique_ptr<COLAppointment> appt(static_cast<COLAppointment*>(item));
  PatternReader pattern(appt->AutoItem()->GetRecurrencePattern());
  EXPECT_EQ(pattern.Long("RecurrenceType"), 1);
  EXPECT_EQ(pattern.Long("DayOfWeekMask"), 0x04);
  EXPECT_EQ(pattern.Long("Interval"), 1);
  EXPECT_TRUE(pattern.Bool("NoEndDate"));
  ApptReader changed(pattern.Occurrence(COleDateTime(2000, 1, 18, 10, 0, 0).m_dt));
  EXPECT_EQ(changed.TextOf("Subject"), "Lab");
  EXPECT_EQ(COleDateTime(changed.DateOf("Start")).m_dt, COleDateTime(2000, 1, 19, 11, 0, 0).m_dt);
}

// A new appointment that cannot be written is taken out again.
TEST_F(ApptTest, ANewAppointmentThatFailsIsRemoved) {
  Use(9, kItemAppointment);
  HRESULT hr = S_OK;
  auto store = mail::OpenStore(mail::ListStores(mail::DefaultProfile()).front(), &hr);
  const int64_t calendar = store->MetaInt("default.9");
  const int64_t before = store->CountChildren(calendar, mail::kMessage);
  NewRecord().OfferText(kSubject, 0, "Too early");
  OfferTimes(1500, 1, 1, 10, 0, 11, 0);
  EXPECT_EQ(Put(), -1);
  EXPECT_EQ(store->CountChildren(calendar, mail::kMessage), before);
  EXPECT_FALSE(sam.AppointmentSeriesPending());
}

// A refused save of a series at the end of its run fails that put, which ends the run; the key
// archive is not told of a series the store did not take.
TEST_F(ApptTest, ARefusedSaveAtTheEndOfASeriesFailsThePut) {
  Use(9, kItemAppointment);
  PutReviewSeries();
  const size_t told = keys.calls.size();
  NewRecord().OfferText(kSubject, 0, "Review");
  OfferException(2000, 1, 11, kExceptionDeleted);
  EXPECT_EQ(Put(), 0);
  NewRecord();
  OfferException(0, 0, 0, kExceptionEnd);
  mail::SetSetting(mail::kMessageSaveFault, "1");
  EXPECT_EQ(Put(), -1);
  mail::RemoveSetting(mail::kMessageSaveFault);
  EXPECT_FALSE(sam.AppointmentSeriesPending());
  EXPECT_EQ(keys.calls.size(), told);
  EXPECT_NE(Log().find("Couldn't save the appointment"), std::string::npos);
}

// Deleting an appointment that the folder no longer holds is done, not refused: a HotSync that
// stopped after its delete went through would otherwise stop at it again in every later one.
TEST_F(ApptTest, DeletingAnAppointmentNoLongerThereIsDone) {
  Use(9, kItemAppointment);
  HRESULT hr = S_OK;
  auto store = mail::OpenStore(mail::ListStores(mail::DefaultProfile()).front(), &hr);
  const int64_t calendar = store->MetaInt("default.9");
  std::set<int64_t> before;
  for (const mail::ObjRow& row : store->Children(calendar, mail::kMessage)) before.insert(row.id);
  NewRecord().OfferText(kSubject, 0, "Gone");
  OfferTimes(2000, 1, 4, 10, 0, 11, 0);
  ASSERT_EQ(Put(), 0) << Log();
  const std::string id = NewId();
  for (const mail::ObjRow& row : store->Children(calendar, mail::kMessage)) {
    if (!before.count(row.id)) {
      ASSERT_TRUE(SUCCEEDED(store->Delete(row.id)));
    }
  }

  NewRecord(3);
  OfferId(kUniqueId, id);
  EXPECT_EQ(Put(), 0) << Log();
  EXPECT_EQ(Archived("remove").size(), 1u);
}

}  // namespace
}  // namespace qm::testing
