// "Marlet.exe" with its dialog at a terminal (QM_TERMINAL), started from the product folder as
// a person does: the zip control, which has no face, is not drawn as a box, and the boxes show
// the Alt+letters that reach them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/testing/pseudo_terminal.h"

namespace qm::testing {
namespace {

class MarletTerminalTest : public DemoMachineTest {
 protected:
  void TearDown() override {
    KillStarted(&child_);
    DemoMachineTest::TearDown();
  }
  // The utility started by hand at `terminal`, from the product's folder.
  void StartAt(PseudoTerminal& terminal) {
    ASSERT_TRUE(terminal.IsOpen());
    char here[4096] = {};
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    const std::string folder = Host("C:\\Program Files\\Quillmere");
    ASSERT_EQ(chdir(folder.c_str()), 0);
    setenv("QM_TERMINAL", terminal.SlaveName().c_str(), 1);
    child_ = terminal.Run(folder + "/Marlet.exe", {}, true);
    unsetenv("QM_TERMINAL");
    ASSERT_EQ(chdir(here), 0);
    ASSERT_GT(child_, 0);
  }
  pid_t child_ = 0;
};

TEST_F(MarletTerminalTest, TheZipControlIsNotDrawnAndTheAltLettersAreShown) {
  PseudoTerminal terminal;
  StartAt(terminal);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(terminal.WaitFor("== Quillmere\xC2\xAE Support Utility ==")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("2.507 (172)")) << terminal.Screen();
  std::string screen = terminal.Drawn();
  EXPECT_NE(screen.find("Address Book  (Alt+A)\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Full History  (Alt+H)\r\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("<Save>  (Alt+S)\r\n"), std::string::npos) << screen;
  // A Tab draws the dialog again: what the first drawing had after the version is then read too.
  ASSERT_TRUE(terminal.Type("\t"));
  ASSERT_TRUE(terminal.WaitFor("== Quillmere\xC2\xAE Support Utility ==")) << terminal.Screen();
  screen += terminal.Drawn();
  EXPECT_EQ(screen.find("[control"), std::string::npos) << screen;
  ASSERT_TRUE(terminal.Type("\x1b"));
  EXPECT_EQ(WaitForExit(&child_), 0);
}

// F1 shows a help page; Escape leaves it for the dialog, and only the next Escape ends the program.
TEST_F(MarletTerminalTest, F1ShowsAHelpPageThatEscapeLeaves) {
  PseudoTerminal terminal;
  StartAt(terminal);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(terminal.WaitFor("2.507 (172)")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\x1bOP"));  // F1
  ASSERT_TRUE(terminal.WaitFor("== Help ==")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("(Alt+O: OK)")) << terminal.Screen();
  EXPECT_NE(terminal.Drawn().find("Support Utility has no help file."), std::string::npos)
      << terminal.Drawn();
  ASSERT_TRUE(terminal.Type("\x1b"));
  ASSERT_TRUE(terminal.WaitFor("== Quillmere\xC2\xAE Support Utility ==")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("<Save>")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\x1b"));
  EXPECT_EQ(WaitForExit(&child_), 0);
}

}  // namespace
}  // namespace qm::testing
