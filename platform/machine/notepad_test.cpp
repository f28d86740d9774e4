// "NotePad.exe" at a terminal: a file longer than the screen is shown a page at a time, each page
// until a key is pressed, as lines whatever output modes it finds, and the terminal's modes are as
// they were when it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/testing/machine_fixture.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/win32/win32.h"

namespace qm::testing {
namespace {

class NotePadTest : public MachineTest {
 protected:
  // NotePad on a terminal of `rows` rows, showing a file of 50 numbered lines.
  void Start(int rows) {
    std::string text;
    for (int i = 1; i <= 50; ++i) text += "line " + std::to_string(i) + "\r\n";
    {
      std::ofstream out(Root() + "/drive_c/Notes.txt", std::ios::binary);
      out << text;
    }
    ASSERT_TRUE(terminal_.IsOpen());
    Resize(rows);
    child_ = terminal_.Run(BuiltFile("NotePad.exe"), {"C:\\Notes.txt"}, true, /*ownGroup=*/true);
    ASSERT_GT(child_, 0);
  }
  void TearDown() override {
    KillStarted(&child_);
    MachineTest::TearDown();
  }
  void Resize(int rows) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = 80;
    ASSERT_EQ(ioctl(terminal_.Slave(), TIOCSWINSZ, &size), 0);
  }

  PseudoTerminal terminal_;
  pid_t child_ = 0;
};

TEST_F(NotePadTest, ALongFileIsShownAPageAtATime) {
  std::string text;
  for (int i = 1; i <= 50; ++i) text += "line " + std::to_string(i) + "\r\n";
  {
    std::ofstream out(Root() + "/drive_c/Notes.txt", std::ios::binary);
    out << text;
  }
  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  winsize size{};
  size.ws_row = 20;
  size.ws_col = 80;
  ASSERT_EQ(ioctl(terminal.Slave(), TIOCSWINSZ, &size), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(terminal.Slave(), &before), 0);
  const std::string program = BuiltFile("NotePad.exe");
  const pid_t child = terminal.Run(program, {"C:\\Notes.txt"}, true);
  ASSERT_GE(child, 0);
  EXPECT_TRUE(terminal.WaitFor("lines 1-19 of 50")) << terminal.Screen();
  // The terminal is raw, as a dialog program that starts NotePad leaves it: the lines still end
  // with a carriage return, not in a staircase.
  EXPECT_NE(terminal.Drawn().find("line 18\r\nline 19\r\n"), std::string::npos) << terminal.Drawn();
  EXPECT_EQ(terminal.Drawn().find("line 20"), std::string::npos) << "one screen at a time";
  ASSERT_TRUE(terminal.Type(" "));
  EXPECT_TRUE(terminal.WaitFor("lines 20-38 of 50")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\x1b[B"));  // any key, a whole sequence at once
  EXPECT_TRUE(terminal.WaitFor("line 50\r\n")) << terminal.Screen();
  EXPECT_TRUE(terminal.WaitFor("press a key to close")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("q"));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  termios after{};
  ASSERT_EQ(tcgetattr(terminal.Slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// A window made smaller (or larger) changes the page at once: the page on screen is drawn again
// from its first line at the new size, and the next page has that size too.
TEST_F(NotePadTest, ThePageFollowsTheWindowSize) {
  Start(20);
  ASSERT_TRUE(terminal_.WaitFor("lines 1-19 of 50")) << terminal_.Screen();
  Resize(10);
  ASSERT_EQ(kill(child_, SIGWINCH), 0);
  EXPECT_TRUE(terminal_.WaitFor("lines 1-9 of 50")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type(" "));
  EXPECT_TRUE(terminal_.WaitFor("lines 10-18 of 50")) << terminal_.Screen();
  Resize(30);
  ASSERT_TRUE(terminal_.Type(" "));
  EXPECT_TRUE(terminal_.WaitFor("lines 19-47 of 50")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("q"));
  EXPECT_EQ(WaitForExit(&child_), 0);
}

// Stopped (Ctrl+Z) and continued (fg) by a shell that leaves the terminal line by line: the
// editor takes its single keys again, without waiting for a line's end.
TEST_F(NotePadTest, AfterAStopAndAContinueSingleKeysAreReadAgain) {
  Start(20);
  ASSERT_TRUE(terminal_.WaitFor("lines 1-19 of 50")) << terminal_.Screen();
  ASSERT_EQ(kill(child_, SIGTSTP), 0);
  // The editor puts the terminal back and stops itself; a minute at most.
  int status = 0;
  pid_t stopped = 0;
  for (int i = 0; i < 6000 && stopped == 0; ++i) {
    stopped = waitpid(child_, &status, WNOHANG | WUNTRACED);
    if (stopped == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(stopped, child_);
  ASSERT_TRUE(WIFSTOPPED(status));
  termios shell{};
  ASSERT_EQ(tcgetattr(terminal_.Slave(), &shell), 0);
  shell.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(terminal_.Slave(), TCSANOW, &shell), 0);
  ASSERT_EQ(kill(child_, SIGCONT), 0);
  ASSERT_TRUE(terminal_.Type(" "));
  EXPECT_TRUE(terminal_.WaitFor("lines 20-38 of 50")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("q"));
  EXPECT_EQ(WaitForExit(&child_), 0);
}

}  // namespace
}  // namespace qm::testing
