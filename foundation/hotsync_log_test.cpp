// Message templates and the HotSync log lines a conduit writes: expansion rules, the banner, the
// status maps with their activity codes, the cut at 123 characters and the one-time hint.
#include "foundation/hotsync_log.h"

#include "foundation/hotsync_registry.h"
#include "foundation/test_support.h"

// Checks the HotSync log end to end by replacing the log's writer with a function that keeps the
// lines in memory. The string table here supplies the resource texts, with gaps left on purpose,
// so the expected lines depend on these ids alone. Before each test the fixture empties the
// captured lines, installs the writer and resets the log, which makes the banner due again. A test
// then calls the logging functions and compares the texts, and where it matters the activity
// codes, in the order they arrived.
QM_STRING_TABLE({602, "Morlith Address Book conduit:"}, {603, "Outlook"}, {611, "Address Book"},
                {615, "Contacts"}, {1008, "Quillmere is unable to communicate with ^PIM. (Err: ^ERR)"},
                {1009, "second"}, {1010, "third"},
                {1041, "Morlith unexpected error = %ld < 0x%08x > occurred during %s."}, {1042, "a"},
                {1043, "b"}, {1044, "c"}, {1045, "d"}, {1040, "end"}, {1080, "See the support pages."},
                {1090, "This is "}, {1091, "Palm User "}, {1092, "\"^0\"."}, {1094, "never joined"},
                {1101, "Timeout -- Communication to your Palm handheld failed (0x%08X)."},
                {1208, "A file was not found. (^ERR)"});

namespace qm {
namespace {

struct Line {
  std::string text;
  LONG activity;
};
// Global because the writer is a plain function pointer and has no argument through which a
// fixture could be passed.
std::vector<Line> g_lines;

// Copies the text into a string of its own, so a line outlives the caller's buffer. The third
// argument is ignored.
LONG Capture(const char* text, LONG activity, BYTE) {
  g_lines.push_back({text, activity});
  return 0;
}

class HotSyncLogTest : public testing::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    g_lines.clear();
    SetHotSyncLogWriter(&Capture);
    SetLogModule(nullptr);
    ResetHotSyncLog();
  }
  void TearDown() override {
    SetHotSyncLogWriter(nullptr);
    ResetHotSyncLog();
    FoundationTest::TearDown();
  }
  // Drops the activity codes so that a whole run of lines can be compared at once; tests check
  // single codes through g_lines.
  static std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const Line& line : g_lines) out.push_back(line.text);
    return out;
  }
};

TEST_F(HotSyncLogTest, TemplateExpansion) {
  CPsMessageTemplate t;
  t.SetNumber(1, 255);
  t.SetNumber(2, 40000);
  // Text 0 holds placeholders itself. In the last case its ^0 stays as it is, while its ^N0
  // becomes 0, number 0 not having been set.
  t.SetText(0, "^0 and ^N0");
  t.SetErrorCode(-43);
  t.SetPimNameText("Outlook");
  const struct {
    const char* in;
    // The width of ^X follows the value: 255 gives four digits, 40000 gives eight. ^STEP counts up
    // within one text, and an unknown name such as ^P is left alone.
    const char* out;
  } cases[] = {{"^N1 ^X1 ^X2", "255 0x00FF 0x00009C40"},
               {"^STEP. one ^STEP. two", "1. one 2. two"},
               {"no placeholder", "no placeholder"},
               {"^P stays, ^PIM goes", "^P stays, Outlook goes"},
               {"(^ERR)^L", "(-43)\r\n"},
               {"[^0]", "[^0 and 0]"}};  // its own placeholder is not expanded again
  for (const auto& c : cases) {
    std::string text = c.in;
    t.Expand(&text);
    EXPECT_EQ(text, c.out) << c.in;
  }
  // An index without a slot is handed back and nothing is stored, so reading it gives an empty
  // text.
  EXPECT_EQ(t.SetText(7, "x"), 7);
  EXPECT_EQ(t.GetText(7), "");
  t.SetPimName(9999);
  EXPECT_EQ(t.PimName(), "PIMName Err 9999");

  std::string joined;
  t.SetText(0, "Jo");
  // Joining starts at 1090 and stops at the first gap, 1093, so 1094 is not reached although the
  // range covers it.
  EXPECT_TRUE(t.LoadMessage(&joined, 1090, 1095));
  EXPECT_EQ(joined, "This is Palm User \"Jo\".");
  EXPECT_FALSE(t.LoadMessage(&joined, 1093, 1000));
}

TEST_F(HotSyncLogTest, BannerOnceThenExpandedAndCutLines) {
  InitLogPlaceholders(kStoreOutlook, 2);
  AddHotSyncLogEntry("first ^APP", kLogPlain);
  AddHotSyncLogEntry(std::string(200, 'x'), kLogWarning);
  AddHotSyncLogLine("last", kLogErrorEnd);
  // Three entries give four lines because the first one brings the banner with it. Kind 2 makes
  // ^APP "Address Book".
  ASSERT_EQ(g_lines.size(), 4u);
  EXPECT_EQ(g_lines[0].text, "Morlith Address Book conduit:");
  EXPECT_EQ(g_lines[0].activity, -1);
  EXPECT_EQ(g_lines[1].text, "first Address Book");
  EXPECT_EQ(g_lines[2].text, std::string(123, 'x'));
  EXPECT_EQ(g_lines[2].activity, 22);
  EXPECT_EQ(g_lines[3].text, "last\r\n");
  EXPECT_EQ(g_lines[3].activity, 21);
}

TEST_F(HotSyncLogTest, StepErrorWithAFileStatus) {
  LogStepError(kStepCompare, -43);
  // The second error repeats neither the banner nor the support hint; both were written with the
  // first.
  LogStepError(kStepUpdate, -43);
  const std::vector<std::string> expected = {
      "Morlith Address Book conduit:", "An error occurred during Compare", "A file was not found. (-43)",
      "See the support pages.",        "An error occurred during Update",  "A file was not found. (-43)"};
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(g_lines[2].activity, 21);
  EXPECT_EQ(g_lines[3].activity, -1);
}

TEST_F(HotSyncLogTest, UnexplainedStepErrorAndMissingStrings) {
  // No text explains 777, so it appears in decimal and as hexadecimal 0x309 (3 * 256 + 9),
  // followed by the general advice strings.
  LogStepError(kStepArchive, 777);
  const std::vector<std::string> expected = {
      "Morlith Address Book conduit:",
      "Morlith unexpected error = 777 < 0x00000309 > occurred during Archive.",
      "a",
      "b",
      "c",
      "d",
      "end",
      "See the support pages."};
  EXPECT_EQ(Texts(), expected);
  g_lines.clear();
  // The log itself is not reset here, so no new banner is expected. A single missing string is
  // reported by its id, while a range passes over its missing ids.
  AddHotSyncLogString(4242, kLogPlain);
  AddHotSyncLogStrings(1044, 1047, kLogErrorEnd);
  const std::vector<std::string> missing = {"Unable to find Log String ResID 4242", "c", "d"};
  EXPECT_EQ(Texts(), missing);
  // A range in which no string exists still writes a line, "--".
  AddHotSyncLogStrings(1046, 1046, kLogErrorEnd);
  EXPECT_EQ(g_lines.back().text, "--");
}

TEST_F(HotSyncLogTest, StoreErrorsSuppressTheHint) {
  InitLogPlaceholders(kStoreOutlook, 2);
  LogOutlookError(524);
  // This error adds one line and no support hint, unlike a step error with the same status.
  LogDataAccessError(kStoreOutlook, -43);
  const std::vector<std::string> expected = {
      "Morlith Address Book conduit:", "Quillmere is unable to communicate with Outlook. (Err: 524)",
      "second", "third", "A file was not found. (-43)"};
  EXPECT_EQ(Texts(), expected);
  EXPECT_EQ(g_lines[3].activity, 21);
}

TEST_F(HotSyncLogTest, CommunicationErrorsAndTheirTrace) {
  LogCommError(0);
  // Status 0 is no error: not even the banner may appear.
  EXPECT_TRUE(g_lines.empty());
  LogCommError(kTimeoutCommError);
  ASSERT_GE(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[1].text, "Timeout -- Communication to your Palm handheld failed (0x10002402).");
  EXPECT_EQ(GetTraceLevel(), 5);  // the error logger saw the status
}

TEST(FormatWin32, LongModifiersAreThirtyTwoBits) {
  // The arguments are plain 32-bit ints, so %ld must not read 64 bits where the host's long is
  // that wide. -36 is 0x100000000 - 0x24, hence 0xffffffdc.
  EXPECT_EQ(FormatWin32("%ld 0x%08lx %s", -36, -36, "t"), "-36 0xffffffdc t");
}

}  // namespace
}  // namespace qm
