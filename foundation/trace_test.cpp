// The trace file: header, error, value and closing lines byte for byte, levels, and two threads.
#include "foundation/trace.h"

#include <thread>

#include "foundation/test_support.h"

namespace qm {
namespace {

using testing::FoundationTest;

// Writes trace files through the public trace calls and compares the text read back byte for byte.
// The tests set the level before OpenTraceFile, because the level decides whether the file exists
// at once or only from the first error on. Level, step, record and timestamp switch are state
// shared by the free trace functions, so the order of calls inside a test is part of what it
// checks. The closing call comes before the final read, and its line appears only at some levels.
class TraceTest : public FoundationTest {};

// The title in the first line is the second argument of OpenTraceFile, so tests that pass another
// title spell out their own header. The start time is the fixture's clock before any AdvanceClock.
const char kHeader[] =
    "* Morlith Address Book Conduit Trace \r\n*\r\n* Started: 3/5/2024 6:07:08\r\n*\r\n"
    "* Build: 2.507 (172)\r\n*\r\n\r\n";

TEST_F(TraceTest, HeaderErrorsAndClosingLine) {
  SetTraceLevel(2);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\Trace_Pellory.TXT", "Morlith Address Book Conduit"), 1);
  // A status of 0 is handed back and leaves no line; the expected text below starts with the error
  // -36.
  EXPECT_EQ(TraceError(0, "x.cpp", 1), 0);
  TraceEvent("Reading the unload", kTraceStarting, 3);  // above the level: only the step is kept
  SetTraceRecord("Smith, Jo", false);
  // 4503 seconds go by. The line stamps count minutes without turning them into hours, hence
  // 75:03, while the closing time of day moves from 6:07:08 to 7:22:11.
  AdvanceClock((75 * 60 + 3) * 1000);
  // The first error writes out the kept step and record before its own line and raises the level
  // to 5. The path is cut to its file name, and -36 also appears as its 32-bit pattern 0xffffffdc.
  EXPECT_EQ(TraceError(-36, "C:\\src\\foundation\\PsFile.cpp", 120), -36);
  EXPECT_EQ(GetTraceLevel(), 5);
  EXPECT_EQ(TraceError(Status(5), "Name", 7), 5);  // the second error: no Step or Record lines
  CloseTraceFile(0);
  EXPECT_EQ(ReadText("C:\\qm\\Trace_Pellory.TXT"),
            std::string(kHeader) +
                "75:03 Step:  <--->:Starting: Reading the unload\r\n"
                "75:03 Record:  Smith, Jo\r\n"
                "75:03 Error -36 < 0xffffffdc >  reported in C File: PsFile.cpp at Line: 120\r\n\r\n"
                "75:03 Error 5 < 0x00000005 >  reported in C File: Name at Line: 7\r\n\r\n"
                "75:03 Trace File Closed at 3/5/2024 7:22:11\r\n");
}

TEST_F(TraceTest, LowLevelCreatesTheFileAtTheFirstError) {
  SetTraceLevel(1);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\t.txt", "App"), 1);
  EXPECT_FALSE(Exists("C:\\qm\\t.txt"));
  // A message at the current level neither creates the file nor shows up later in it.
  TraceMsg("not written", 1);
  TraceError(Status(-43), "Archive", 12);
  // Level 5 closes the file after every line: the text is on disk at once.
  EXPECT_EQ(ReadText("C:\\qm\\t.txt"),
            std::string("* App Trace \r\n*\r\n* Started: 3/5/2024 6:07:08\r\n*\r\n"
                        "* Build: 2.507 (172)\r\n*\r\n\r\n"
                        "00:00 Error -43 < 0xffffffd5 >  reported in C File: Archive at "
                        "Line: 12\r\n\r\n"));
  CloseTraceFile(3);
  // The closing line is added to the file written by the error, and a closing value other than 0
  // is shown in decimal and hex. With 0, as in the other tests, that part is left out.
  EXPECT_NE(ReadText("C:\\qm\\t.txt")
                .find("00:00 Trace File Closed at 3/5/2024 6:07:08, Closing value = 3  "
                      "(0x00000003)\r\n\r\n"),
            std::string::npos);
}

TEST_F(TraceTest, LineForms) {
  SetTraceLevel(4);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\t.txt", "A"), 1);
  SetTraceTimestamps(false);
  // Long text is split into pieces of 110, so 300 characters give 110, 110 and 80. WriteTraceLine
  // cuts instead: of 130 characters 119 stay.
  TraceLongMsg(std::string(300, 'x').c_str(), 2);
  WriteTraceLine(std::string(130, 'y').c_str(), 2);
  // The hex form is left out for 0 and present for -1 and 255.
  TraceValue("Zero", 0, 2);
  TraceValue("Minus", -1, 2);
  TraceEventValue("Open", kTraceReturn, 0, 2);
  TraceEventValue("Open", kTraceCall, 255, 2);
  // The label is cut to 59 characters, the text after it is kept.
  TraceLabeled(std::string(70, 'L').c_str(), "text", 2);
  TraceEvent("x", kTraceLog, 2);
  // A kind without a name leaves just the marker and the text.
  TraceEvent("x", 9, 2);
  // With true the record goes out at once as an indented line; with false, as in the first test,
  // it waits for an error.
  SetTraceRecord("Rec", true);
  WriteTraceLine("too deep", 5);
  CloseTraceFile(0);
  std::string body = ReadText("C:\\qm\\t.txt")
                         .substr(std::string("* A Trace \r\n*\r\n* Started: 3/5/2024 "
                                             "6:07:08\r\n*\r\n* Build: 2.507 (172)\r\n*\r\n\r\n")
                                     .size());
  EXPECT_EQ(body, std::string(110, 'x') + "\r\n" + std::string(110, 'x') + "\r\n" + std::string(80, 'x') +
                      "\r\n" + std::string(119, 'y') + "\r\n\r\nZero = 0\r\n\r\n" +
                      "Minus = -1  (0xffffffff)\r\n\r\n" + "<--->:Return:   Open = 0\r\n\r\n" +
                      "<--->:Call:     Open  (0x000000ff) = 255\r\n" + "\r\n" + std::string(59, 'L') +
                      ": text\r\n\r\n" + "<--->:Log:  x\r\n" + "<--->:x\r\n" + "   Rec\r\n" +
                      "\r\nTrace File Closed at 3/5/2024 6:07:08\r\n");
  // The two later TraceEvent lines with kTraceLog and 9 were written but did not replace the kept
  // step.
  EXPECT_EQ(GetTraceStep(), "<--->:Call:     Open  (0x000000ff) = 255");
}

TEST_F(TraceTest, EnvironmentVariableLines) {
  SetTraceLevel(2);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\t.txt", "A"), 1);
  SetTraceTimestamps(false);
  TraceEnvironmentVariable("TMP");
  TraceEnvironmentVariable("QM_TRACE_UNSET");
  // An empty or null name writes nothing, whereas an unset variable gets a line with <Not Found>.
  TraceEnvironmentVariable("");
  TraceEnvironmentVariable(nullptr);
  CloseTraceFile(0);
  std::string text = ReadText("C:\\qm\\t.txt");
  // The five characters skipped are the header's last star and two line ends. At level 2 without
  // an error the close adds no line, so the two variables are the whole body.
  EXPECT_EQ(text.substr(text.find("*\r\n\r\n") + 5),
            "Env Var: TMP = C:\\TEMP\r\nEnv Var: QM_TRACE_UNSET = <Not Found>\r\n");
}

TEST_F(TraceTest, TwoThreadsNeverTearLines) {
  SetTraceLevel(3);
  ASSERT_EQ(OpenTraceFile("C:\\qm\\t.txt", "A"), 1);
  SetTraceTimestamps(false);
  auto writer = [](char c) {
    std::string line(60, c);
    for (int i = 0; i < 2000; ++i) TraceMsg(line.c_str(), 2);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  CloseTraceFile(0);
  std::string text = ReadText("C:\\qm\\t.txt");
  size_t as = 0, bs = 0, pos = text.find("\r\n\r\n") + 4;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    std::string line = text.substr(pos, end - pos);
    // A torn or mixed line matches neither pattern and is not counted, so a sum below 2000 for
    // either letter shows the damage.
    if (line == std::string(60, 'a'))
      ++as;
    else if (line == std::string(60, 'b'))
      ++bs;
    pos = end + 2;
  }
  EXPECT_EQ(as, 2000u);
  EXPECT_EQ(bs, 2000u);
}

}  // namespace
}  // namespace qm
