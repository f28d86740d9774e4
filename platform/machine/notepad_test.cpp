// "NotePad.exe" at a terminal: a file longer than the screen is shown a page at a time, each page
// until a key is pressed, as lines whatever output modes it finds, and the terminal's modes are as
// they were when it ends.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/testing/machine_fixture.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/win32/win32.h"

namespace qm::testing {
namespace {

class NotePadTest : public MachineTest {};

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

}  // namespace
}  // namespace qm::testing
