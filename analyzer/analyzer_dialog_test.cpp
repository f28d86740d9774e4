// The analyzer's dialog through the in-process driver: the version and a disabled Show Log at
// the start, Analyze filling the report path and the result line, a second Analyze rewriting the
// same report, Show Log starting the text editor, the about box from the system menu.
#include "analyzer/analyzer_dialog.h"

#include "analyzer/analyzer_test_support.h"
#include "analyzer/program.h"
#include "platform/win32/win_dialog.h"

namespace qm {
namespace {

// The report without the memory figures, which the host changes between two runs.
std::string WithoutMemory(const std::string& report) {
  const size_t start = report.find("Memory:\r\n");
  const size_t end = report.find("Directories:\r\n");
  if (start == std::string::npos || end == std::string::npos) return report;
  return report.substr(0, start) + report.substr(end);
}

class AnalyzerDialogTest : public testing::AnalyzerTest {
 protected:
  void SetUp() override {
    AnalyzerTest::SetUp();
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "JoD");
    RegWriteString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path", "C:\\Palm");
    CreateDirectory("C:\\Palm", nullptr);
    CreateDirectory("C:\\Palm\\JoD", nullptr);
    CreateDirectory("C:\\Palm\\JoD\\Quillmere", nullptr);
  }
  void TearDown() override {
    ui::SetDialogHandler({});
    AnalyzerTest::TearDown();
  }
};

TEST_F(AnalyzerDialogTest, AnalyzeShowLogAndAbout) {
  const std::string path = "C:\\Palm\\JoD\\Quillmere\\QMRInfo_Cfg.txt";
  std::string first, second, about;
  bool shown = false;
  ui::SetDialogHandler([&](ui::Driver& d) {
    if (d.TemplateId() == 100) {
      about = d.Caption() + "|" + d.Text(1005);
      d.Click(IDOK);
      return true;
    }
    if (d.TemplateId() != 102) return false;
    shown = true;
    EXPECT_EQ(d.Caption(), "Quillmere\xAE Analyzer");
    EXPECT_EQ(d.Text(1003), "2.507 (172)");
    EXPECT_FALSE(d.IsEnabled(1001));
    EXPECT_TRUE(d.Click(1000));
    EXPECT_EQ(d.Text(1002), path);
    EXPECT_EQ(d.Text(1004), "1 Warnings,  62 Errors");
    EXPECT_TRUE(d.IsEnabled(1001));
    first = WithoutMemory(Read(path));
    EXPECT_TRUE(d.Click(1000));
    EXPECT_EQ(d.Text(1004), "1 Warnings,  62 Errors");
    second = WithoutMemory(Read(path));
    EXPECT_TRUE(d.Click(1001));
    EXPECT_TRUE(d.SysCommand(16));
    d.Click(IDOK);
    return true;
  });
  CQMRAnalyzerApp app;
  EXPECT_EQ(app.InitInstance(" /P"), 0);
  EXPECT_TRUE(shown);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  EXPECT_EQ(about, "About Quillmere\xAE Analyzer|2.507 (172)");
  bool started = false;
  for (const JournalEntry& entry : ReadJournal())
    if (entry.kind == "start" && entry.Get("cmd") == "NotePad.exe " + path) started = true;
  EXPECT_TRUE(started);
}

}  // namespace
}  // namespace qm
