// The store module log: its header byte for byte, lines appended exactly as given (the text-mode
// file turns LF into CR LF), a fresh file per start-up, no log without a control file, the API
// time suffix on the platform clock, and 32-bit formats.
#include "samplugins/desktopstore/store/store_log.h"

#include <gtest/gtest.h>

#include "foundation/test_support.h"
#include "platform/win32/win32.h"
#include "samplugins/datafile/testdata/handheld_user.h"
#include "samplugins/desktopstore/store/store_context.h"

namespace qm::testing {
namespace {

// Resets the module context before and after each case, because the log's state is process-wide
// and would otherwise carry over into the next test.
class StoreLogTest : public FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();  // local time 2024-03-05 06:07:08
    ResetStoreModule();
  }
  void TearDown() override {
    ResetStoreModule();
    FoundationTest::TearDown();
  }
};

TEST_F(StoreLogTest, HeaderAndLinesAreWrittenAsGiven) {
  ASSERT_TRUE(MakeHandheldUser());
  StartStoreLog();
  ASSERT_TRUE(IsStoreLogOn());
  EXPECT_EQ(StoreLogPath(), "C:\\Palm\\Jo\\Quillmere\\OLLog.txt");
  // Two calls end up on one line in the file, which shows that TraceLog adds no line end of its
  // own.
  TraceLog("no line end, ");
  TraceLog("continued\n");
  TraceLogFormat("\t%d Added\n", 3);
  TraceLogRecID("a", nullptr, "c");
  EXPECT_EQ(ReadText(StoreLogPath()),
            "* Outlook '97, '98, 2000 SAM Log File\r\n*\r\n"
            "* Created: 3/5/2024 06:07:08\r\n*\r\n* Build: 2.507 (172)\r\n\r\n\r\n"
            "no line end, continued\r\n"
            "\t3 Added\r\n"
            "RecID:a, c\r\n");
}

TEST_F(StoreLogTest, EachStartUpBeginsAFreshLog) {
  ASSERT_TRUE(MakeHandheldUser());
  StartStoreLog();
  TraceLog("first run\n");
  // The reset forgets the log's state but leaves the file on disk, so it is the second start-up
  // that has to empty it.
  ResetStoreModule();
  StartStoreLog();
  TraceLog("second run\n");
  const std::string log = ReadText(StoreLogPath());
  EXPECT_EQ(log.find("first run"), std::string::npos);
  EXPECT_NE(log.find("second run"), std::string::npos);
}

TEST_F(StoreLogTest, UserWithoutControlFileHasNoLogAndNothingFails) {
  // No handheld user was made here, so the folder lookup fails and the log stays off.
  StartStoreLog();
  EXPECT_FALSE(IsStoreLogOn());
  TraceLog("dropped\n");
  TraceLogFormat("%d\n", 1);
  TraceLogApi("\nAPI: COLSam::openFileSAM()");
  // Starts non-empty so that the check below proves the failing call cleared it.
  std::string folder = "unchanged";
  EXPECT_FALSE(GetLogFolder(&folder));
  EXPECT_EQ(folder, "");
}

TEST_F(StoreLogTest, ApiLinesCarryTheTimeSinceStartUp) {
  ASSERT_TRUE(MakeHandheldUser());
  StartStoreLog();
  AdvanceClock(7000);
  TraceLogApi("\nAPI: COLSam::openFileSAM()");
  // The clock runs from start-up, not from the previous line: 7 + 125 = 132 seconds, hence 002:12
  // below.
  AdvanceClock(125000);
  TraceLogApi("\nAPI: COLSam::closeFileSAM()");
  const std::string log = ReadText(StoreLogPath());
  EXPECT_NE(log.find("\r\nAPI: COLSam::openFileSAM() - Time: 000:07\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\r\nAPI: COLSam::closeFileSAM() - Time: 002:12\r\n"), std::string::npos) << log;
}

TEST_F(StoreLogTest, FormatsPrintThirtyTwoBitValues) {
  // Where long has 64 bits, an unchanged "%ld" would not match the 32-bit argument. With the "l"
  // removed, 0x80004005 prints as 2147500037 - 4294967296 = -2147467259.
  const struct {
    const char* format;
    uint32_t value;
    const char* expected;
  } cases[] = {
      {"%ld", uint32_t(-36), "-36"},
      {"0x%08lX", 0x80004005u, "0x80004005"},
      {"%ld", 0x80004005u, "-2147467259"},
      {"100%% %lu", 7, "100% 7"},
      {"%4d", 42, "  42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, Format32(c.format).c_str(), c.value);
    EXPECT_STREQ(buffer, c.expected);
  }
}

}  // namespace
}  // namespace qm::testing
