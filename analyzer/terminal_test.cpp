// "Probwick.exe" with its dialog at a terminal (QM_TERMINAL), as a person opens it: every box is
// drawn with its label whole, and each button shows the Alt+letter that presses it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/testing/pseudo_terminal.h"

namespace qm::testing {
namespace {

class AnalyzerTerminalTest : public DemoMachineTest {
 protected:
  void TearDown() override {
    KillStarted(&child_);
    DemoMachineTest::TearDown();
  }
  // The analyzer started by hand at `terminal`.
  void StartAt(PseudoTerminal& terminal) {
    ASSERT_TRUE(terminal.IsOpen());
    setenv("QM_TERMINAL", terminal.SlaveName().c_str(), 1);
    child_ = terminal.Run(Host("C:\\Program Files\\Quillmere\\Probwick.exe"), {}, true);
    unsetenv("QM_TERMINAL");
    ASSERT_GT(child_, 0);
  }
  pid_t child_ = 0;
};

TEST_F(AnalyzerTerminalTest, TheDialogShowsItsLabelsWholeAndTheAltLetters) {
  PseudoTerminal terminal;
  StartAt(terminal);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(terminal.WaitFor("== Quillmere\xC2\xAE Analyzer ==")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("Result: [")) << terminal.Screen();
  const std::string screen = terminal.Drawn();
  EXPECT_NE(screen.find("<Analyze>  (Alt+A)\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("<Show Log> (disabled)\r\n"), std::string::npos)
      << "no letter while disabled: " << screen;
  EXPECT_NE(screen.find("<Done>  (Alt+D)\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("  Log File: ["), std::string::npos) << screen;
  EXPECT_EQ(screen.find(":  :"), std::string::npos) << screen;
  ASSERT_TRUE(terminal.Type("\x1b"));
  EXPECT_EQ(WaitForExit(&child_), 0);
}

// F1 shows a help page; Escape leaves it for the dialog, and only the next Escape ends the program.
TEST_F(AnalyzerTerminalTest, F1ShowsAHelpPageThatEscapeLeaves) {
  PseudoTerminal terminal;
  StartAt(terminal);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(terminal.WaitFor("<Done>")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\x1bOP"));  // F1
  ASSERT_TRUE(terminal.WaitFor("== Help ==")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("(Alt+O: OK)")) << terminal.Screen();
  EXPECT_NE(terminal.Drawn().find("Analyzer has no help file."), std::string::npos) << terminal.Drawn();
  ASSERT_TRUE(terminal.Type("\x1b"));
  ASSERT_TRUE(terminal.WaitFor("== Quillmere\xC2\xAE Analyzer ==")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("<Done>")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\x1b"));
  EXPECT_EQ(WaitForExit(&child_), 0);
}

}  // namespace
}  // namespace qm::testing
