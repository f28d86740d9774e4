// The Date Book monitor against the simulated handheld, in a pinned zone: the handheld's
// appointments read into the local table (timed, untimed, repeating with exceptions, archived,
// deleted, before 1970, malformed), the desktop's written to the handheld past a failed write,
// the log description, and the Date Book profile's values.
#include "conduit/datebook/date_monitor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "conduit/datebook/testdata/datebook_test_support.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/testdata/engine_fixture.h"
#include "platform/handheld/packed_records.h"
#include "platform/handheld/sync_host.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win_files.h"

namespace qm::testing {
namespace {

using handheld::DatebookRecord;

// Lines caught from the HotSync log. They sit at file scope because the log writer is a plain
// function and cannot reach the fixture; SetUp empties them so that no test sees another's lines.
std::vector<std::string> g_log;
LONG CaptureLog(const char* text, LONG, BYTE) {
  g_log.push_back(text ? text : "");
  return 0;
}

// Gives each test a signed-in user, an active Date Book session and properties naming one handheld
// database. A test seeds the handheld with PutHandheld, picks a sync type in props_ and only then
// builds its monitor, then looks at the monitor's tables, the handheld's records and the captured
// log.
class DateMonitorTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // In the Windows C runtime, an assignment with nothing after the equals sign removes TZ, so
    // _tzset falls back to the system's zone. The zone therefore has to be set before _tzset runs,
    // or the expected local times would depend on the machine.
    crt::_putenv("TZ=");
    const TIME_ZONE_INFORMATION zone = testzones::Eastern();
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
    crt::_tzset();
    BeginTimeZoneSession({});
    std::filesystem::create_directories(Host(kConduitFolder));
    user_ = LoadUser();
    Session().profile = &DateBookProfile();
    // The session only borrows this pointer from user_, so TearDown clears it while user_ still
    // exists.
    Session().ctrl = user_->GetCtrl(1);
    ASSERT_NE(Session().ctrl, nullptr);
    props_ = Properties();
    props_.m_nRemoteCount = 1;
    // Creator, type and name must match what PutHandheld creates, or the monitor would look for a
    // different database.
    props_.m_Creator = FourCC("date");
    props_.m_DbType = FourCC("DATA");
    std::snprintf(props_.m_RemoteName[0], 32, "DatebookDB");
    std::snprintf(props_.m_LocalName, 64, "datebook.dat");
    g_log.clear();
    SetHotSyncLogWriter(CaptureLog);
  }
  void TearDown() override {
    // The writer is taken out first, so lines logged while the session closes are not captured.
    SetHotSyncLogWriter(nullptr);
    RunSyncUnregistration();
    handheld::SyncHostDisconnect(false);
    Session().ctrl = nullptr;
    Session().profile = nullptr;
    EngineTest::TearDown();
  }
  // Writes raw records to the handheld's Date Book with the given attributes.
  void PutHandheld(const std::vector<std::pair<std::vector<uint8_t>, BYTE>>& records) {
    BYTE db = 0;
    SyncCreateDbInfo info;
    info.creator = FourCC("date");
    info.type = FourCC("DATA");
    std::snprintf(info.name, sizeof info.name, "DatebookDB");
    // The database is created only when it cannot be opened, so a test may call this more than
    // once. An ASSERT in this helper ends the helper alone, not the test that called it.
    if (SyncOpenDB("DatebookDB", 0, &db, 0xE0) != 0) {
      ASSERT_EQ(SyncCreateDB(&info, &db), 0);
    }
    for (const auto& [bytes, attributes] : records) {
      SyncRawRecord raw;
      raw.dbHandle = db;
      raw.data = const_cast<BYTE*>(bytes.data());
      raw.recordSize = DWORD(bytes.size());
      raw.attributes = attributes;
      ASSERT_EQ(SyncWriteRec(&raw), 0);
    }
    ASSERT_EQ(SyncCloseDB(db), 0);
  }
  // Reads the database back by index until a read returns an error, which marks the end. A record
  // that does not unpack fails the test but is still added, so the count covers it. The monitor's
  // own handle is closed by the tests before they call this.
  std::vector<DatebookRecord> HandheldRecords() {
    BYTE db = 0;
    EXPECT_EQ(SyncOpenDB("DatebookDB", 0, &db, 0x80), 0);
    std::vector<DatebookRecord> out;
    for (WORD i = 0;; ++i) {
      BYTE buffer[kDateRecordBufferSize];
      SyncRawRecord raw;
      raw.dbHandle = db;
      raw.recordIndex = i;
      raw.data = buffer;
      raw.bufferSize = sizeof buffer;
      if (SyncReadRecordByIndex(&raw) != 0) break;
      DatebookRecord r;
      EXPECT_TRUE(handheld::UnpackDatebook(std::vector<uint8_t>(buffer, buffer + raw.recordSize), &r));
      out.push_back(r);
    }
    SyncCloseDB(db);
    return out;
  }
  // Replaces the whole device.ini, which is why the user name is written again beside the faults,
  // and then connects again. Records a test wants in place beforehand must be written before this
  // call.
  void SetFaults(const std::string& lines) {
    ASSERT_TRUE(ReplaceHostFileAtomically(handheld::HandheldFolder("hh") + "/device.ini",
                                          "[Device]\r\nUserName=Jo\r\n[Faults]\r\n" + lines));
    ASSERT_EQ(handheld::SyncHostConnect(), 0);
  }
  // Without an hour the event is untimed. With one it lasts an hour: 9 gives 9 to 10. Hours up to
  // 22 keep the end within the same day.
  static DatebookRecord Event(const std::string& description, int y, int mo, int d, int hour = -1) {
    DatebookRecord r;
    r.description = description;
    r.date = {y, mo, d};
    r.untimed = hour < 0;
    if (hour >= 0) {
      r.startHour = hour;
      r.endHour = hour + 1;
    }
    return r;
  }
  static std::string Description(const CBaseRecord& r) {
    std::string text;
    static_cast<const CDateBkRecord&>(r).GetDescription(text);
    return text;
  }
  // Matches a whole line, leading spaces included, so a change in the log's indentation fails the
  // tests too.
  bool Logged(const std::string& text) const {
    return std::find(g_log.begin(), g_log.end(), text) != g_log.end();
  }

  static constexpr const char* kConduitFolder = "C:\\Palm\\Jo\\Quillmere\\DateBook";
  std::unique_ptr<CPsUserCtrl> user_;
  CSyncProperties props_;
};

TEST_F(DateMonitorTest, HandheldOverwritesDesktopReadsEveryKindOfEvent) {
  DatebookRecord weekly = Event("Team", 2026, 3, 2, 9);
  weekly.repeats = true;
  weekly.repeatType = 2;
  // Every second week from Monday 2 March 2026 gives 2 and 6 March, then 16 and 20 March. Both
  // exceptions below therefore fall on real occurrences, and the end, Friday 26 June, is itself
  // one.
  weekly.repeatFrequency = 2;
  weekly.repeatOn = 0x22;  // Monday and Friday
  weekly.repeatEnd = handheld::PackDate({2026, 6, 26});
  weekly.exceptions = {handheld::PackDate({2026, 3, 16}), handheld::PackDate({2026, 3, 20})};
  PutHandheld({{handheld::PackDatebook(Event("Dentist", 2026, 7, 9, 10)), kSyncRecDirty},
               {handheld::PackDatebook(Event("Holiday", 2026, 8, 3)), 0},
               {handheld::PackDatebook(weekly), 0},
               {handheld::PackDatebook(Event("Filed", 2025, 1, 4, 8)), kSyncRecArchived},
               {handheld::PackDatebook(Event("Gone", 2025, 1, 5, 8)), kSyncRecDeleted},
               {handheld::PackDatebook(Event("Early", 1969, 12, 31, 8)), 0}});
  props_.m_SyncType = kModeHandheldOverwrites;
  CKrDateMonitor monitor(nullptr, &props_, nullptr);
  ASSERT_EQ(monitor.ObtainRemoteTables(), 0);
  ASSERT_EQ(monitor.ObtainLocalTables(), 0) << "the handheld's side needs no record file";
  ASSERT_EQ(monitor.CopyRecordsHHtoPC(), 0);

  CBaseTable& local = *monitor.m_pLocalTable;
  // Six records went in. The archived one goes to the archive table and the deleted one is
  // dropped, which leaves four.
  ASSERT_EQ(local.GetRecordCount(), 4);
  std::vector<std::string> names;
  for (LONG i = 0; i < local.GetRecordCount(); ++i) names.push_back(Description(*local.GetRecord(i)));
  // The order is the handheld's, not that of the dates: "Early" has the oldest date and still
  // comes last.
  EXPECT_EQ(names, (std::vector<std::string>{"Dentist", "Holiday", "Team", "Early"}));
  auto& dentist = static_cast<CDateBkRecord&>(*local.GetRecord(0));
  LONG start = 0;
  dentist.GetStartTime(start);
  EXPECT_EQ(start, LocalTime(2026, 7, 9, 10, 0));
  EXPECT_EQ(RecordStatusOf(dentist), kRecStatusNone) << "a clean copy";
  bool untimed = false;
  static_cast<CDateBkRecord&>(*local.GetRecord(1)).IsUnTimed(untimed);
  EXPECT_TRUE(untimed);
  auto& team = static_cast<CDateBkRecord&>(*local.GetRecord(2));
  bool weeklyRepeat = false;
  team.IsRepWeekly(weeklyRepeat);
  EXPECT_TRUE(weeklyRepeat);
  int exceptions = 0;
  team.GetNumExceptions(exceptions);
  EXPECT_EQ(exceptions, 2);
  ASSERT_EQ(monitor.m_pArchiveTable->GetRecordCount(), 1);
  EXPECT_EQ(Description(*monitor.m_pArchiveTable->GetRecord(0)), "Filed");

  // The event before 1970 is moved and kept, and the log says so under the conduit's heading.
  EXPECT_TRUE(Logged("   - Palm Desktop does not support events before 1970.  The following"));
  EXPECT_TRUE(Logged("     event was moved to 1970:"));
  // Only the year moves: 31 December 1969 becomes 31 December 1970, with the 8:00 start kept.
  EXPECT_TRUE(Logged("       Early, 12/31/1970, 8:00am")) << ::testing::PrintToString(g_log);
  SyncCloseDB(monitor.DbHandle());
  EXPECT_EQ(HandheldRecords().size(), 4u) << "the deleted and archived records are purged";
}

TEST_F(DateMonitorTest, MalformedHandheldRecordIsPassedOverAndTheRestRead) {
  std::vector<uint8_t> cut = handheld::PackDatebook(Event("Cut", 2026, 2, 2, 9));
  // Keeps nine bytes of the packed record, too few to be read as an appointment. It stands between
  // two good records to show that reading goes on after it.
  cut.resize(9);
  PutHandheld({{handheld::PackDatebook(Event("First", 2026, 2, 1, 9)), 0},
               {cut, 0},
               {handheld::PackDatebook(Event("Third", 2026, 2, 3, 9)), 0}});
  props_.m_SyncType = kModeHandheldOverwrites;
  CKrDateMonitor monitor(nullptr, &props_, nullptr);
  ASSERT_EQ(monitor.ObtainRemoteTables(), 0);
  ASSERT_EQ(monitor.ObtainLocalTables(), 0);
  // A record that cannot be read does not fail the copy: the result is still 0, and the log line
  // below is the only sign of it.
  EXPECT_EQ(monitor.CopyRecordsHHtoPC(), 0);
  ASSERT_EQ(monitor.m_pLocalTable->GetRecordCount(), 2);
  EXPECT_EQ(Description(*monitor.m_pLocalTable->GetRecord(0)), "First");
  EXPECT_EQ(Description(*monitor.m_pLocalTable->GetRecord(1)), "Third");
  EXPECT_TRUE(Logged("A handheld record could not be read and was left on the handheld:"));
}

TEST_F(DateMonitorTest, DesktopOverwritesHandheldWritesPastAFailedWrite) {
  PutHandheld({{handheld::PackDatebook(Event("Old", 2026, 1, 1, 9)), 0}});
  // Set after "Old" is stored, so that the fault meets the monitor's writes and not the seeding.
  SetFaults("Write=1,0x4005\r\n");
  props_.m_SyncType = kModeDesktopOverwrites;
  CKrDateMonitor monitor(nullptr, &props_, nullptr);
  ASSERT_EQ(monitor.ObtainRemoteTables(), 0);
  // The tables are made by hand in place of ObtainLocalTables, so the desktop side holds exactly
  // the three records added below.
  monitor.m_pLocalTable = std::make_unique<CDateBkTable>();
  monitor.m_pArchiveTable = std::make_unique<CDateBkTable>();
  for (const char* name : {"Lost", "Lunch", "Walk"}) {
    CBaseRecord* r = nullptr;
    monitor.m_pLocalTable->AppendBlankRecord(&r);
    auto* d = static_cast<CDateBkRecord*>(r);
    d->SetDescription(name);
    d->SetStartTime(LocalTime(2026, 5, 4, 12, 0));
    d->SetEndTime(LocalTime(2026, 5, 4, 13, 0));
    d->SetStatus(kRecStatusAdd);
  }
  // Success although "Lost" was not written: the failure shows up in the log, and the two records
  // after it still arrive.
  EXPECT_EQ(monitor.CopyRecordsPCtoHH(), 0);
  SyncCloseDB(monitor.DbHandle());
  std::vector<std::string> names;
  for (const DatebookRecord& r : HandheldRecords()) names.push_back(r.description);
  EXPECT_EQ(names, (std::vector<std::string>{"Lunch", "Walk"})) << "the handheld's own record is gone";
  EXPECT_TRUE(Logged("       Lost, 5/4/2026, 12:00pm")) << ::testing::PrintToString(g_log);
}

// No tables are obtained here, since the description needs nothing but the record itself.
TEST_F(DateMonitorTest, LogDescriptionAndTitle) {
  props_.m_SyncType = kModeFast;
  CKrDateMonitor monitor(nullptr, &props_, nullptr);
  // The cases sit at the edges of the twelve-hour clock. Hour 0 is printed as 0, not 12; noon
  // stays 12 and turns to pm; 23 becomes 11. An untimed event keeps its date and shows a word
  // instead of the time.
  struct Case {
    int hour, minute;
    bool untimed;
    const char* text;
  } const cases[] = {
      {0, 5, false, "       Breakfast meeting with the regional sale, 3/9/2026, 0:05am"},
      {11, 59, false, "       Breakfast meeting with the regional sale, 3/9/2026, 11:59am"},
      {12, 0, false, "       Breakfast meeting with the regional sale, 3/9/2026, 12:00pm"},
      {23, 30, false, "       Breakfast meeting with the regional sale, 3/9/2026, 11:30pm"},
      {0, 0, true, "       Breakfast meeting with the regional sale, 3/9/2026, Untimed"},
  };
  for (const Case& c : cases) {
    CDateBkRecord r;
    // The description is cut at 40 characters, so "sales team" ends as "sale".
    r.SetDescription("Breakfast meeting with the regional sales team");
    r.SetStartTime(LocalTime(2026, 3, 9, c.hour, c.minute));
    r.SetUnTimed(c.untimed);
    std::string text;
    monitor.DescribeRecord(r, text);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(DateMonitorTest, ProfileCarriesTheDateBookValues) {
  const CConduitProfile& p = DateBookProfile();
  EXPECT_EQ(p.kind->kind, DataKind::kDateBook);
  EXPECT_STREQ(p.traceFileName, "Trace_Calmoth.TXT");
  EXPECT_STREQ(p.traceTitle, "Morlith Date Book Conduit");
  EXPECT_STREQ(p.courseSource, "Calmoth");
  EXPECT_STREQ(p.sources.krCompar, "dvDtCompar.cpp");
  EXPECT_STREQ(p.sources.krBasMon, "krBasMon");
  // Field ids are written as plain numbers, so renumbering a constant fails here even though the
  // profile would still compile.
  EXPECT_EQ(p.compare.privateField, 2022);
  EXPECT_EQ(p.compare.categoryField, 2021);
  EXPECT_EQ(p.kind->keyField, 2003);
  // Bits 1, 3 and 4 make 2 + 8 + 16 = 26. The Date Book's profile does not assign this mask, so
  // the value comes from the defaults of CConduitProfile, and changing those defaults changes this
  // conduit.
  EXPECT_EQ(p.compare.deletedAsNewMethods, (1u << 1) | (1u << 3) | (1u << 4));
  EXPECT_FALSE(p.diskCheckConduitFolder);
  EXPECT_EQ(p.diskShort, DiskShortAction::kLogAndStop);
  EXPECT_EQ(p.afterSuccess, nullptr) << "no e-mail resolver";
  EXPECT_EQ(p.monitor.setDesktopCustomLabels, nullptr);
  EXPECT_NE(p.sessionStart, nullptr);
  EXPECT_NE(p.sessionEnd, nullptr);
}

}  // namespace
}  // namespace qm::testing
