// The Date Book record check's reports, byte for byte: the "Bad Field" lines a correction writes
// to the trace, and the header line that precedes a report in the HotSync log.
#include "conduit/datebook/date_check.h"

#include <gtest/gtest.h>

#include <sstream>

#include "conduit/datebook/date_records.h"
#include "conduit/datebook/testdata/datebook_test_support.h"
#include "foundation/hotsync_log.h"
#include "foundation/trace.h"

namespace qm::testing {
namespace {

std::vector<std::string>& LogLines() { return HotSyncLogCapture::Lines(); }

class DateCheckTest : public DateBookTest {
 protected:
  HotSyncLogCapture capture_;
  // The trace's lines that hold "Bad Field".
  std::vector<std::string> BadFieldTraceLines() {
    std::vector<std::string> out;
    std::istringstream in(FileText("C:\\qm\\Trace_Calmoth.TXT"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t at = line.find("         Bad Field- ");
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }
};

TEST_F(DateCheckTest, CorrectionsAreTracedByteForByte) {
  SetTraceLevel(3);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\Trace_Calmoth.TXT", "Morlith Date Book Conduit"), 1);
  CDateBkRecord r;
  r.SetDescription("Review");
  r.SetStartTime(LocalTime(2026, 7, 9, 10));
  r.SetEndTime(LocalTime(2026, 7, 10, 11, 30));
  r.SetAlarmSet(true);
  r.SetAlarmAdvUnit(1);
  r.SetAlarmAdvTime(200);
  r.SetRepWeekly(1, maxDate, 0, 0);
  CheckDateBookRecordFields(r, kCheckFromDesktop);
  CloseTraceFile(0);
  EXPECT_EQ(BadFieldTraceLines(),
            (std::vector<std::string>{
                "         Bad Field- EndDate:Invalid Date = 7/10/2026",
                "         Bad Field- DateTimeFields:Event time corrected = 7/9/2026 from "
                "10:00 to 11:30",
                "         Bad Field- AdvTime:Invalid Alarm Lead Time = 200",
                "         Bad Field- RepeatWeekly:No Days = 0",
                "         Bad Field- Repeat Pattern:Invalid Repeat = Changed to "
                "Non-Repeating event",
            }));
  EXPECT_TRUE(LogLines().empty()) << "corrections are the trace's alone";
}

TEST_F(DateCheckTest, AFieldAccessErrorLogsTheHeaderLineOnce) {
  CDateBkRecord r;
  r.SetDescription("Board meeting");
  r.SetStartTime(LocalTime(2026, 3, 7, 14, 5));
  r.SetEndTime(LocalTime(2026, 3, 7, 15));
  const struct {
    int32_t mode;
    const char* header;
  } cases[] = {{kCheckFromHandheld, "From HH: "}, {kCheckFromDesktop, "From PC: "}};
  for (const auto& c : cases) {
    LogLines().clear();
    CDateBkRecord copy(r);
    ResetFieldCheck(c.mode, [] { return std::string("       Board meeting, 3/7/2026, 2:05pm"); });
    ReportBadFieldNumber("Error Accessing a Field", 2, 24578);
    ReportBadFieldNumber("Error Accessing a Field", 2, 24579);
    // The conduit's banner comes before its first line of a HotSync.
    if (!LogLines().empty() && LogLines().front() == "Morlith Date Book conduit:")
      LogLines().erase(LogLines().begin());
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              std::string(c.header) + "Board meeting, 3/7/2026, 2:05pm",
                              "         Bad Field- Error Accessing a Field:Internal Error = 24578",
                              "         Bad Field- Error Accessing a Field:Internal Error = 24579",
                          }));
  }
  // The record log description of a checked record is the header's text.
  EXPECT_EQ(RecordLogDescription(r), "       Board meeting, 3/7/2026, 2:05pm");
  // Towards the handheld the report is the trace's: nothing in the HotSync log.
  LogLines().clear();
  ResetFieldCheck(kCheckToHandheld, [] { return std::string("x"); });
  ReportBadFieldNumber("Error Accessing a Field", 2, 24578);
  EXPECT_TRUE(LogLines().empty());
}

}  // namespace
}  // namespace qm::testing
