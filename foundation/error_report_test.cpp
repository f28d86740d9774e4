// The viewer hand-off: which codes are reported, the exact switches of the command line (texts
// with quotes and blanks arrive intact), one report per process, no start while the viewer's
// window is open, and nothing started without an install folder.
#include "foundation/error_report.h"

#include <cstdlib>

#include "foundation/control_file.h"
#include "foundation/test_support.h"
#include "platform/classlib/command_line.h"

namespace qm {
namespace {

// Gives each test a fresh count, a registered install folder and a viewer file in it. Results are
// read from the platform's journal of program starts, so a test compares command lines instead of
// watching a viewer run.
class ErrorReportTest : public testing::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    // The count outlives a single test in the same process; without this a hand-off in one test
    // would suppress the reports of the next.
    ResetErrorReports();
    setenv("QM_JOURNAL_ONLY", "1", 1);
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "C:\\Program Files\\Quillmere");
    PutFile("C:\\Program Files\\Quillmere\\Harrowby.exe", std::string("#!/bin/sh\n"));
  }
  void TearDown() override {
    unsetenv("QM_JOURNAL_ONLY");
    ResetErrorReports();
    FoundationTest::TearDown();
  }
  // The journal grows through a test, so sizes here are running totals: the second hand-off of a
  // test is starts[1].
  static std::vector<JournalEntry> Starts() {
    std::vector<JournalEntry> out;
    for (const JournalEntry& e : ReadJournal())
      if (e.kind == "start") out.push_back(e);
    return out;
  }
};

TEST_F(ErrorReportTest, ReportableCodes) {
  for (int32_t code : {-34, -36, 103, 253, 353, 436, 522, 538, 541, 547, 633, 634, 717})
    EXPECT_TRUE(IsReportableError(code)) << code;
  // 539 and 540 lie in the gap of the 522 to 547 run, 548 and 632 just beside listed codes.
  for (int32_t code : {0, 408, 539, 540, 548, 632, 101}) EXPECT_FALSE(IsReportableError(code)) << code;
  EXPECT_EQ(ReportError(0, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(ReportError(408, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_TRUE(Starts().empty());
}

TEST_F(ErrorReportTest, HandOffCarriesExactSwitchesOncePerProcess) {
  CPsCtrl memo(8, kStoreOutlook);
  CPsErrorReport& report = GetErrorReport();
  ASSERT_EQ(ReportError(-34, &memo, nullptr, nullptr, 0), 0);
  std::vector<JournalEntry> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  // Data kind 8 maps to report code 4 and Outlook to 1; no file, text or number was given, so no
  // further switches follow.
  EXPECT_EQ(starts[0].Get("cmd"), "C:\\Program Files\\Quillmere\\Harrowby.exe /C4 /P1 /E-34");
  EXPECT_EQ(starts[0].Get("show"), "5");
  // -36 is reportable, so the 1 comes from the count left by the first hand-off.
  EXPECT_EQ(ReportError(-36, &memo, nullptr, nullptr, 0), 1);
  EXPECT_EQ(Starts().size(), 1u);
  EXPECT_EQ(ErrorReportCount(), 1);

  // A user's texts with quotes, blanks and a trailing backslash each arrive as one switch.
  ResetErrorReports();
  // Filled directly and sent with HandOffErrorReport, because ReportError would clear these values
  // first.
  report.SetText(1, "x\" /E0");
  report.SetText(3, "ends\\");
  report.SetNumber(2, 7);
  report.m_fileName = "C:\\My Files\\a\"b.PSA";
  report.SetCodes(633, nullptr);
  ASSERT_EQ(HandOffErrorReport(), 0);
  starts = Starts();
  ASSERT_EQ(starts.size(), 2u);
  const std::string line = starts[1].Get("cmd");
  const std::string program = "C:\\Program Files\\Quillmere\\Harrowby.exe ";
  ASSERT_EQ(line.rfind(program, 0), 0u);
  const std::vector<CommandLineParam> expected = {
      {"C0", true},       {"P0", true},      {"E633", true}, {"FC:\\My Files\\a\"b.PSA", true},
      {"1x\" /E0", true}, {"3ends\\", true}, {"N27", true}};
  EXPECT_EQ(SplitCommandLine(line.substr(program.size())), expected);
}

TEST_F(ErrorReportTest, OpenViewerWindowMeansNoSecondViewer) {
  WNDCLASS cls{};
  cls.lpfnWndProc = DefWindowProc;
  cls.lpszClassName = "QmViewerStandIn";
  RegisterClass(&cls);
  HWND viewer = CreateWindow("QmViewerStandIn", kErrorViewerTitle, WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                             nullptr, nullptr, nullptr);
  ASSERT_NE(viewer, nullptr);
  // The title match counts as delivered: result 0 and a count of 1, yet no start in the journal.
  EXPECT_EQ(ReportError(717, nullptr, "file.PSA", "text", 3), 0);
  EXPECT_TRUE(Starts().empty());
  EXPECT_EQ(ErrorReportCount(), 1);
  DestroyWindow(viewer);
}

TEST_F(ErrorReportTest, NoInstallFolderOrMissingViewerStartsNothing) {
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "");
  EXPECT_EQ(ReportError(-34, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_TRUE(Starts().empty());

  // The attempt without a folder has already been counted and would suppress the next one.
  ResetErrorReports();
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "C:\\Elsewhere\\");
  EXPECT_EQ(ReportError(-34, nullptr, nullptr, nullptr, 0), 1);
  EXPECT_EQ(ErrorReportCount(), 1);
  EXPECT_EQ(ReportError(-34, nullptr, nullptr, nullptr, 0), 1);  // one attempt per process
  std::vector<JournalEntry> starts = Starts();
  // One entry for three calls: the first had no folder and the third was suppressed.
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].Get("cmd"), "C:\\Elsewhere\\Harrowby.exe /C0 /P0 /E-34");
  EXPECT_NE(starts[0].Get("error"), "0");
}

TEST_F(ErrorReportTest, ProgramsFormWrapperReturnsTheCode) {
  EXPECT_EQ(ReportToErrorViewer(541, kStoreSchedPlus, 1, "Vantry.SAM", nullptr, 0), 541);
  const std::vector<JournalEntry> starts = Starts();
  ASSERT_EQ(starts.size(), 1u);
  // Kind 1 gives /C2; the null second text and the zero number leave no switch.
  EXPECT_EQ(starts[0].Get("cmd"),
            "C:\\Program Files\\Quillmere\\Harrowby.exe /C2 /P2 /E541 /0\"Vantry.SAM\"");
}

}  // namespace
}  // namespace qm
