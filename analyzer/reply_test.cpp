// Report entries and the analysis run: line and padding rules, the boxed and plain forms, the
// level ranges of the list, entries the list cannot take, and the layout of the report file.
#include "analyzer/reply.h"

#include "analyzer/analyze.h"
#include "analyzer/analyzer_test_support.h"
#include "foundation/status.h"

namespace qm {
namespace {

using testing::AnalyzerTest;

// Covers the edges of both helpers. Indents 59 and 60 sit on either side of the upper limit, and
// -1 must act like no indent. A line that brings its own CR LF must not get a second one.
TEST(ReplyTest, AddLineAndPadTo) {
  struct Line {
    const char* text;
    const char* line;
    int32_t indent;
    const char* expected;
  } lines[] = {
      {"", "x", 0, "x\r\n"},
      {"a", "x", 2, "a\r\n  x\r\n"},
      {"a\r\n", "x", 60, "a\r\nx\r\n"},
      {"", "", 0, "\r\n"},
      {"", "", 3, "   \r\n"},
      {"a\r\n", "b\r\n", 0, "a\r\nb\r\n"},
      {"a", "x", -1, "a\r\nx\r\n"},
      {"", "x", 59, "                                                           x\r\n"},
  };
  for (const Line& c : lines) {
    std::string text = c.text;
    CQMRReply::AddLine(&text, c.line, c.indent);
    EXPECT_EQ(text, c.expected) << c.text << "|" << c.line << "|" << c.indent;
  }
  // The padding cases cover a text shorter than the column, one longer than it, one that already
  // ends in a blank, and an empty text at column 0, which still receives its one blank.
  struct Pad {
    const char* text;
    int32_t column;
    const char* expected;
  } pads[] = {{"abc", 6, "abc   "},
              {"abcdefg", 3, "abcdefg "},
              {"abc ", 2, "abc "},
              {"", 0, " "},
              {"Name\xAE", 6, "Name\xAE "}};  // "\xAE" is one byte
  for (const Pad& c : pads) {
    std::string text = c.text;
    CQMRReply::PadTo(&text, c.column);
    EXPECT_EQ(text, c.expected) << c.text << "|" << c.column;
  }
}

// Each level is rendered with the same text. Levels 1 and 0 are boxed only because of their codes,
// 7 and -5. Level 9 gets the invalid-level title, and the last case, a remark without a code, is
// the plain form.
TEST(ReplyTest, BoxedAndPlainForms) {
  struct Case {
    int32_t level;
    int32_t code;
    const char* expected;
  } cases[] = {
      {3, 0, "// ERROR:     //////////\r\nHotSync\xAE version is before 2.0\r\n////////////////////////\r\n"},
      {2, 0, "// WARNING:   //////////\r\nHotSync\xAE version is before 2.0\r\n////////////////////////\r\n"},
      {1, 7,
       "// Remark:    Error Code = 7  //////////\r\nHotSync\xAE version is before "
       "2.0\r\n////////////////////////\r\n"},
      {0, -5,
       "// Summary:    Error Code = -5  //////////\r\nHotSync\xAE version is before "
       "2.0\r\n////////////////////////\r\n"},
      {9, 0,
       "//Invalid Level:  //////////\r\nHotSync\xAE version is before 2.0\r\n////////////////////////\r\n"},
      {1, 0, "HotSync\xAE version is before 2.0\r\n\r\nsecond\r\n"},
  };
  for (const Case& c : cases) {
    // Every case passes a second text, so the comparison also proves where it is printed and where
    // it is dropped.
    CQMRReply entry(c.level, 4, "HotSync\xAE version is before 2.0", c.code, "second");
    std::string out;
    entry.ReportReply(&out);
    EXPECT_EQ(out, c.expected) << c.level << "/" << c.code;  // the boxed form prints no second text
  }
}

// One walk per kind of range over the same six entries, followed by the counts. The order within a
// walk is the order of adding, not the order of levels.
TEST(ReplyTest, LevelRangesOfTheList) {
  CQMRReplyList list;
  CQMRBaseAnalyze base;
  // Without a list the Add methods return null and create nothing.
  EXPECT_EQ(base.AddRemark("no list"), nullptr);
  base.m_replyList = &list;
  base.m_section = 5;
  base.AddSummary("s1");
  base.AddRemark("r1");
  base.AddWarning("w1");
  base.AddError("e1");
  // The level is changed through the returned pointer after the list has taken the entry. The
  // later walks and counts must see r2 as a warning.
  base.AddRemark("r2")->m_level = kLevelWarning;  // raised after creation
  base.AddSummary("s2");
  // Rewinds first, since each walk leaves the cursor at the end. Only the first two bytes of an
  // entry are collected, which drops its CR LF, so the test texts are two characters long.
  auto walk = [&](int32_t from, int32_t to) {
    std::string seen;
    list.IterateReplies();
    while (CQMRReply* entry = list.GetNextReply(from, to)) seen += entry->m_lines.substr(0, 2) + " ";
    return seen;
  };
  EXPECT_EQ(walk(2, 3), "w1 e1 r2 ");
  EXPECT_EQ(walk(0, 0), "s1 s2 ");
  EXPECT_EQ(walk(1, 3), "r1 w1 e1 r2 ");
  // With an upper bound of 0 only the exact level matches. r2 is missing because it now has level
  // 2.
  EXPECT_EQ(walk(1, 0), "r1 ");
  int32_t remarks = -1, summaries = -1, warnings = -1, errors = -1;
  list.GetLevelCount(&remarks, &summaries, &warnings, &errors);
  EXPECT_EQ(remarks, 1);
  EXPECT_EQ(summaries, 2);
  EXPECT_EQ(warnings, 2);
  EXPECT_EQ(errors, 1);
  // GetLevelCount has run the cursor to the end. Without this rewind the next call would return
  // null.
  list.IterateReplies();
  EXPECT_EQ(list.GetNextReply()->m_section, 5);
}

// A checker that adds fixed entries, for the layout of the report.
class FixedChecker : public IQMRChecker, public CQMRBaseAnalyze {
 public:
  FixedChecker(int32_t section, bool problems) : m_problems(problems) { m_section = section; }
  int32_t Analyze(CQMRReplyList* list, int32_t) override {
    // Must come before the adds: without a list AddRemark returns null, and the calls chained to
    // it would go through that pointer.
    m_replyList = list;
    AddSummary("summary " + std::to_string(m_section));
    // The detail line is added after the list has the entry, so its presence in the report shows
    // that the returned pointer is the stored entry. If the list refuses the entry, the chained
    // call lands on the scratch entry instead.
    AddRemark("remark " + std::to_string(m_section))->AddLine("detail", 2);
    if (m_problems) {
      AddError("error " + std::to_string(m_section));
      // Created as a remark and raised afterwards, so the report must sort it by its final level.
      AddRemark("raised " + std::to_string(m_section))->m_level = kLevelWarning;
    }
    return 0;
  }
  int32_t Repair(int32_t, int32_t) override { return 0; }

 private:
  bool m_problems;
};

class AnalyzeTest : public AnalyzerTest {
 protected:
  // Sections 1 to 3 get a fixed checker, and only section 3 adds problems, and only when asked to.
  // That makes two entries per section, or four in section 3.
  void UseFixedCheckers(bool problems) {
    for (int32_t section : {1, 2, 3})
      testing_hooks::SetCheckerFactory(
          section, [problems](int32_t s) { return std::make_unique<FixedChecker>(s, problems && s == 3); });
    // The other slots stay empty, so only the fixed entries reach the report.
    for (int32_t section = 4; section <= kSectionCount; ++section)
      testing_hooks::SetCheckerFactory(section, [](int32_t) { return std::unique_ptr<IQMRChecker>(); });
  }
  // Holds a time and a version, so the comparisons below depend on the run seeing exactly that
  // clock and that product version.
  static constexpr const char* kHeader =
      "* C:\\r.txt at 12/31/2005 19:00\r\n\r\n* Probwick: 2.507 (172) (2,5,0,172)\r\n\r\n";
};

// Expects all summaries first and then all remarks, although each checker adds them in turn. One
// blank line follows every entry, and a further one separates the two groups.
TEST_F(AnalyzeTest, ReportWithoutProblemsHoldsSummariesThenRemarksInRunOrder) {
  UseFixedCheckers(false);
  CQMRAnalyze analysis;
  // -1 marks an analysis that has not run yet; a completed run sets 0.
  EXPECT_EQ(analysis.m_completion, -1);
  analysis.m_reportPath = "C:\\r.txt";
  EXPECT_TRUE(analysis.Analyze());
  EXPECT_EQ(analysis.m_completion, 0);
  // Section 3 (the registry's slot) runs last.
  EXPECT_EQ(Read("C:\\r.txt"),
            std::string(kHeader) +
                "summary 1\r\n\r\nsummary 2\r\n\r\nsummary 3\r\n\r\n\r\n"
                "remark 1\r\n  detail\r\n\r\nremark 2\r\n  detail\r\n\r\nremark 3\r\n  detail\r\n\r\n");
  EXPECT_EQ(analysis.m_summaryCount, 3);
  EXPECT_EQ(analysis.m_remarkCount, 3);
}

TEST_F(AnalyzeTest, ProblemsStandTwiceAndASecondRunRewritesTheSameReport) {
  UseFixedCheckers(true);
  CQMRAnalyze analysis;
  analysis.m_reportPath = "C:\\r.txt";
  analysis.Analyze();
  // The error and the raised remark share one block, which the expected report holds before the
  // summaries and again after the remarks. The raised entry must not appear among the remarks.
  const std::string boxes =
      "// ERROR:     //////////\r\nerror 3\r\n////////////////////////\r\n\r\n"
      "// WARNING:   //////////\r\nraised 3\r\n////////////////////////\r\n\r\n";
  const std::string expected =
      std::string(kHeader) + boxes +
      "summary 1\r\n\r\nsummary 2\r\n\r\nsummary 3\r\n\r\n\r\n"
      "remark 1\r\n  detail\r\n\r\nremark 2\r\n  detail\r\n\r\nremark 3\r\n  detail\r\n\r\n" +
      boxes;
  EXPECT_EQ(Read("C:\\r.txt"), expected);
  EXPECT_EQ(analysis.m_warningCount, 1);
  EXPECT_EQ(analysis.m_errorCount, 1);
  // Running the same object again must neither append to the file nor add to the earlier counts:
  // the error count stays at 1.
  analysis.Analyze();
  EXPECT_EQ(Read("C:\\r.txt"), expected);
  EXPECT_EQ(analysis.m_errorCount, 1);
}

TEST_F(AnalyzeTest, EntriesTheListCannotTakeSetItsStatusAndTheRunGoesOn) {
  UseFixedCheckers(false);
  // The two adds that succeed are the summary and the remark of section 1. Every add of sections 2
  // and 3 then fails, and those checkers keep working on their scratch entries.
  testing_hooks::FailReplyAddsAfter(2);
  CQMRAnalyze analysis;
  analysis.m_reportPath = "C:\\r.txt";
  EXPECT_TRUE(analysis.Analyze());
  EXPECT_EQ(analysis.m_replyList.m_status, -108);
  // Only entries the list took are counted, so the total is 2 and not 6.
  EXPECT_EQ(analysis.m_summaryCount + analysis.m_remarkCount, 2);
  EXPECT_EQ(Read("C:\\r.txt"), std::string(kHeader) + "summary 1\r\n\r\n\r\nremark 1\r\n  detail\r\n\r\n");
}

// The folder does not exist, so writing fails after the checkers have run. The counts and the
// completion value must not depend on the file.
TEST_F(AnalyzeTest, AReportThatCannotBeWrittenStillCountsAndCompletes) {
  UseFixedCheckers(true);
  CQMRAnalyze analysis;
  analysis.m_reportPath = "C:\\missing folder\\r.txt";
  EXPECT_FALSE(analysis.Analyze());  // all ran, but the report is not there
  EXPECT_EQ(analysis.m_reportStatus, kFileNotFound);
  EXPECT_EQ(analysis.m_completion, 0);
  EXPECT_EQ(analysis.m_errorCount, 1);
  EXPECT_FALSE(Exists("C:\\missing folder\\r.txt"));
}

}  // namespace
}  // namespace qm
