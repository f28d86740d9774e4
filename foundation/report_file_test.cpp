// The report writer: the bytes each open mode, header option and line flag writes, the deferred
// file of mode 3, and the statuses of files that cannot be written (nothing throws).
#include "foundation/report_file.h"

#include "foundation/test_support.h"

namespace qm {
namespace {

class ReportFileTest : public testing::FoundationTest {};

constexpr const char* kPath = "C:\\qm\\report.txt";
// The virtual clock of the foundation tests: 2024-03-05 06:07 local.
constexpr const char* kStamp = "* C:\\qm\\report.txt at 3/5/2024 6:07\r\n\r\n";

TEST_F(ReportFileTest, HeaderOptionsChooseWhatTheOpenWrites) {
  struct Case {
    int32_t options;
    const char* title;
    std::string expected;
  } cases[] = {
      {CPsReportFile::kNoHeader, "Title", ""},
      {0x101, "Title", ""},  // bit 0x1 wins over the time stamp
      {CPsReportFile::kTimeStamp, "Title", kStamp},
      {0x110, "Title", std::string("Title\r\n") + kStamp},
      {0x110, "", kStamp},
      {0, "Title", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    {
      CPsReportFile file(kPath, CPsReportFile::kModeCreate, 0);
      file.m_options = c.options;
      file.m_title = c.title;
      ASSERT_EQ(file.Open(0), 0);
      EXPECT_TRUE(file.IsOpenFile());
    }
    EXPECT_EQ(ReadText(kPath), c.expected);
  }
}

TEST_F(ReportFileTest, WriteLineFlagsAndTrailer) {
  {
    CPsReportFile file(kPath, CPsReportFile::kModeCreate, 7);
    file.m_options = CPsReportFile::kTrailer;
    ASSERT_EQ(file.Open(0), 0);
    EXPECT_EQ(file.WriteLine(nullptr, 0), 0);
    EXPECT_EQ(file.WriteLine("a", 3), 0);
    EXPECT_EQ(file.WriteText("b"), 0);
    EXPECT_EQ(file.WriteLine("c", CPsReportFile::kLineAfter), 0);
    EXPECT_EQ(file.Spare(), 7);
  }  // the destructor closes with the trailer
  EXPECT_EQ(ReadText(kPath), "\r\n\r\na\r\n\r\nbc\r\n\r\n\r\n* End of File\r\n");
}

TEST_F(ReportFileTest, CreateTruncatesAndAppendKeepsWithANewHeader) {
  PutFile(kPath, "old contents\r\n");
  {
    CPsReportFile file(kPath, CPsReportFile::kModeAppend, 0);
    file.m_options = CPsReportFile::kTimeStamp;
    ASSERT_EQ(file.Open(0), 0);
    file.WriteLine("new", 0);
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.Close(), 0);  // closing a closed file does nothing
  }
  EXPECT_EQ(ReadText(kPath), std::string("old contents\r\n") + kStamp + "new\r\n");
  {
    CPsReportFile file(kPath, 1, 0);
    ASSERT_EQ(file.Open(CPsReportFile::kModeCreate), 0);  // the argument replaces the mode
    EXPECT_EQ(file.Mode(), CPsReportFile::kModeCreate);
    EXPECT_EQ(file.Open(CPsReportFile::kModeAppend), 0);  // already open: nothing changes
    EXPECT_EQ(file.Mode(), CPsReportFile::kModeCreate);
    file.WriteText("x");
  }
  EXPECT_EQ(ReadText(kPath), "x");
}

TEST_F(ReportFileTest, ModeThreeCreatesTheFileOnlyOnTheFirstWrite) {
  {
    CPsReportFile file(kPath, CPsReportFile::kModeCreateOnWrite, 0);
    file.m_options = CPsReportFile::kTimeStamp;
    EXPECT_EQ(file.Open(0), 0);
    EXPECT_FALSE(file.IsOpenFile());
  }
  EXPECT_FALSE(Exists(kPath));
  {
    CPsReportFile file(kPath, CPsReportFile::kModeCreateOnWrite, 0);
    file.m_options = CPsReportFile::kTimeStamp;
    file.Open(0);
    EXPECT_EQ(file.WriteLine("first", 0), 0);
    EXPECT_TRUE(file.IsOpenFile());
  }
  EXPECT_EQ(ReadText(kPath), std::string(kStamp) + "first\r\n");
}

TEST_F(ReportFileTest, FaultsBecomeStatusesAndWritesAfterThemReportThem) {
  // A folder that does not exist: the open fails with "file not found"; later writes say so too.
  CPsReportFile missing("C:\\no such folder\\r.txt", CPsReportFile::kModeCreate, 0);
  EXPECT_EQ(missing.Open(0), kFileNotFound);
  EXPECT_EQ(missing.WriteLine("lost", 0), kFileNotFound);
  EXPECT_EQ(missing.Close(), 0);

  // A read-only file refuses to be created anew.
  PutFile(kPath, "keep");
  ASSERT_TRUE(SetFileAttributes(kPath, FILE_ATTRIBUTE_READONLY));
  CPsReportFile readOnly(kPath, CPsReportFile::kModeCreate, 0);
  EXPECT_EQ(readOnly.Open(0), kPermissionDenied);
  EXPECT_EQ(readOnly.WriteText("x"), kPermissionDenied);
  EXPECT_EQ(ReadText(kPath), "keep");

  // A mode without flags opens read-only, and then every write fails.
  SetFileAttributes(kPath, 0);
  {
    CPsReportFile plain(kPath, 1, 0);
    EXPECT_EQ(plain.Open(0), 0);
    EXPECT_LT(plain.WriteText("x"), 0);
  }
  EXPECT_EQ(ReadText(kPath), "keep");

  // A file never opened in mode 2 ignores writes without a status.
  {
    CPsReportFile idle(kPath, CPsReportFile::kModeCreate, 0);
    EXPECT_EQ(idle.WriteText("x"), 0);
  }
  EXPECT_EQ(ReadText(kPath), "keep");
}

// The reading side: lines lose their CR, ReadAll joins them with CR LF and drops the empty lines
// that come before the first text; a file that cannot be opened reads as false and empty.
TEST_F(ReportFileTest, ReadLineAndReadAll) {
  ASSERT_TRUE(ReplaceFileAtomically(kPath, "\r\n\r\nfirst\r\n\r\nthird\nlast"));
  {
    CPsReportFile file(kPath, 1, 0);
    ASSERT_EQ(file.Open(0), 0);
    std::string line = "stale";
    const char* expected[] = {"", "", "first", "", "third", "last"};
    for (const char* text : expected) {
      ASSERT_EQ(file.ReadLine(line), 0);
      EXPECT_EQ(line, text);
    }
    EXPECT_EQ(file.ReadLine(line), kEndOfFile);
    EXPECT_EQ(line, "");
  }
  CPsReportFile file(kPath, 1, 0);
  std::string text = "stale";
  ASSERT_TRUE(file.ReadAll(text));
  EXPECT_EQ(text, "first\r\n\r\nthird\r\nlast");
  EXPECT_FALSE(file.IsOpenFile());
  EXPECT_EQ(ReadText(kPath), "\r\n\r\nfirst\r\n\r\nthird\nlast") << "reading writes nothing";

  CPsReportFile missing("C:\\qm\\none.txt", 1, 0);
  EXPECT_FALSE(missing.ReadAll(text));
  EXPECT_EQ(text, "");
  HANDLE held = CreateFile(kPath, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(file.ReadAll(text)) << "a file another process holds cannot be read";
  CloseHandle(held);
}

}  // namespace
}  // namespace qm
