// The call tracker: what the track list keeps, its limit, and the description and stack dump of
// an exception, byte for byte.
#include "analyzer/call_tracker.h"

#include "analyzer/analyzer_test_support.h"

namespace qm {
namespace {

// Checks what CKrCallTracker records and the exact text a CKrException makes from it. The tracker
// tests first build a tracker, then CKrTraceEntry objects whose lifetimes stand for function
// calls. An entry is given no tracker, so the two meet through shared state and the tracker has to
// exist first. The expected strings are compared byte for byte, so a change to spacing or line
// ends in the output shows up here.
class CallTrackerTest : public testing::AnalyzerTest {};

std::string Names(const std::vector<CKrTrackItem>& track) {
  std::string names;
  for (const CKrTrackItem& item : track) names += item.function + "@" + std::to_string(item.depth) + " ";
  return names;
}

// Each level keeps its entry alive while the next one runs, so Nest(1005) has 1005 calls open at
// once before they unwind.
void Nest(int left) {
  CKrTraceEntry entry("Nest", "C:\\src\\deep\\Nest.cpp", 7);
  if (left > 1) Nest(left - 1);
}

TEST_F(CallTrackerTest, FinishedCallsStayUntilTheNextPushTrimsThem) {
  CKrCallTracker tracker(0, "Probwick", nullptr);
  {
    CKrTraceEntry outer("Outer", "a\\b\\Outer.cpp", 1);
    { CKrTraceEntry inner("Inner", "Inner.cpp", 2); }
    EXPECT_EQ(Names(tracker.m_track), "Outer@1 Inner@2 ");  // Inner returned but stays
    EXPECT_EQ(tracker.m_depth, 1);
    // The push at depth 1 cuts the track back to the one open call, so Inner goes and Next takes
    // index 1 with depth 2.
    CKrTraceEntry next("Next", "x/y/Next.cpp", 3);
    EXPECT_EQ(Names(tracker.m_track), "Outer@1 Next@2 ");
    // Only the part after the last separator is kept, for backslashes and forward slashes alike.
    EXPECT_EQ(tracker.m_track[0].file, "Outer.cpp");
    EXPECT_EQ(tracker.m_track[1].file, "Next.cpp");
  }
  EXPECT_EQ(tracker.m_depth, 0);
  // Without a tracker nothing is recorded.
}

TEST_F(CallTrackerTest, TheTrackKeepsAThousandEntriesAndNamesTheNext) {
  CKrCallTracker tracker(0, "Probwick", nullptr);
  Nest(1005);
  // Of the 1005 calls, 1000 fill indexes 0 to 999, the next one adds the marker at index 1000, and
  // the last four add nothing.
  ASSERT_EQ(tracker.m_track.size(), 1001u);
  EXPECT_EQ(tracker.m_track[999].function, "Nest");
  EXPECT_EQ(tracker.m_track[1000].function, kTooManyCalls);
  EXPECT_EQ(tracker.m_track[1000].file, "Nest.cpp");
  // Calls that were not stored still balance the depth on their way out.
  EXPECT_EQ(tracker.m_depth, 0);
}

TEST_F(CallTrackerTest, DescribeIsByteExact) {
  CKrCallTracker tracker(0, "Probwick", nullptr);
  CKrException* e = nullptr;
  {
    CKrTraceEntry a("CQMRAnalyze::Analyze", kAnalyzeSourceName, 10);
    CKrTraceEntry b("CQMRAnalyzeSys::Analyze", kAnalyzeSourceName, 20);
    // The exception is made while both entries are open. The description is written after they
    // end, yet its arrow marks the second entry, so the depth has to be taken here.
    e = new CKrException(int32_t(-20000));
  }
  e->SetCatch("TryInitInstance", "Caught a Long", "C:\\src\\Probwick.cpp", 165);
  e->AddCatch("Outer.cpp", 9);
  std::string text;
  e->Describe(&text);
  EXPECT_EQ(text,
            "A Program Exception occurred, Error Code = 0xFFFFB1E0\n\n"
            "Caught in Probwick at: Probwick.cpp Line: 165\n"
            "Function: TryInitInstance\nRemark: Caught a Long\n\n\n"
            "\nTrack of Functions:\n"
            "    CQMRAnalyze::Analyze in: CQMRAnalyze.cpp at: 10\n"
            "--->CQMRAnalyzeSys::Analyze in: CQMRAnalyze.cpp at: 20\n"
            "\nTrack of Catches:\n    Probwick.cpp Line: 165\n    Outer.cpp Line: 9\n");
  delete e;

  CKrException plain(9999);
  plain.AddCatch("P.cpp", 1);
  plain.Describe(&text);
  // The finished calls are still in the track; at depth 0 none is marked.
  EXPECT_EQ(text,
            "A Program Exception occurred, Error Code = 9999\n\nCaught in Probwick at: P.cpp Line: 1\n\n\n"
            "\nTrack of Functions:\n    CQMRAnalyze::Analyze in: CQMRAnalyze.cpp at: 10\n"
            "    CQMRAnalyzeSys::Analyze in: CQMRAnalyze.cpp at: 20\n"
            "\nTrack of Catches:\n    P.cpp Line: 1\n");
  EXPECT_EQ(CKrException::TypeName(8), "Type 8");
  EXPECT_EQ(CKrException::TypeName(14), "Type 14");
  EXPECT_STREQ(CKrException::StructuredName(0xC00000FD), "STACK_OVERFLOW");
  EXPECT_STREQ(CKrException::StructuredName(0xC0000001), "UNKNOWN");
}

TEST_F(CallTrackerTest, StackDumpShowsPrintableBytesOnly) {
  CKrException e(1);
  e.m_context = std::make_unique<CKrSeContext>();
  e.m_context->code = 0xC0000005;
  // Addresses print as their low eight hex digits, so 0x100000020 appears as 00000020.
  e.m_context->stackBase = 0x100000020ull;
  e.m_context->stackPointer = 0x100000000ull;
  e.m_context->wordCount = 5;
  // The text column shows each word's bytes in little-endian order: 0x41424314 is 14 43 42 41 and
  // gives ".CBA". A space (20) prints as itself, while 7F and FF become dots.
  e.m_context->stack = {0x41424314u, 0x7F20617Eu, 0xFFFFFFFFu, 0x0u, 0x44434241u};
  EXPECT_EQ(e.StackDump(),
            "Stack Dump:\n\nStackBase = 00000020  Size = 5"
            "\n00000000:  41424314  7F20617E  FFFFFFFF  00000000  .CBA~a ........."
            "\n00000010:  44434241                                ABCD");
}

}  // namespace
}  // namespace qm
