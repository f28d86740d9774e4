// The viewer at the end of a real HotSync: a demo machine (the product installed, the demo user's
// Address Book configured, Pellory registered), a first HotSync that succeeds, then the Address
// Book's keys file removed while its sync file stays, so the second HotSync ends the Address Book
// with 253 and hands the report to "Harrowby.exe". The start HotSync.exe journaled is then run
// and worked by a script: what it shows, prints and starts is read from the transcript, the
// print file and the journal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "errorview/testdata/viewer_transcript.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/win32/win32.h"

namespace qm::testing {
namespace {

constexpr const char* kInstall = "C:\\Program Files\\Quillmere";

class HarrowbyHotSyncTest : public DemoMachineTest {
 protected:
  void TearDown() override {
    unsetenv("QM_JOURNAL_ONLY");
    KillStarted(&hotsync_);
    DemoMachineTest::TearDown();  // and whatever it started
  }
  // The exit status of the HotSync.exe started at a terminal once it ends (a minute at most), -1
  // when it does not.
  int HotSyncEnded() { return WaitForExit(&hotsync_); }
  // After a clean first HotSync: the Address Book's keys file removed while its sync file stays,
  // so that the next HotSync ends the Address Book with 253. The user's data folder.
  std::string BreakTheAddressBooksArchive() {
    const std::string userFolder = RegReadString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder");
    EXPECT_FALSE(userFolder.empty());
    const std::string dataFolder = "C:\\Palm\\" + userFolder + "\\Quillmere";
    const std::string conduitFolder = dataFolder + "\\AddrBook";
    const std::filesystem::path keys = ConduitFile(conduitFolder, "Ps_Outlook_Addr_Keys");
    EXPECT_FALSE(keys.empty()) << "the first HotSync leaves the keys file";
    std::filesystem::path sync = ConduitFile(conduitFolder, "Ps_Outlook_Addr_SYNC");
    if (sync.empty()) {
      // The sync file is to survive a successful HotSync; put it back if the conduit removed it.
      const std::filesystem::path archive = ConduitFile(conduitFolder, "Ps_Outlook_Addr_Archive");
      EXPECT_FALSE(archive.empty());
      sync = keys.parent_path() / ("Ps_Outlook_Addr_SYNC" + archive.extension().string());
      std::ofstream(sync) << "s";
    }
    if (!keys.empty()) std::filesystem::remove(keys);
    return dataFolder;
  }
  // The viewer started by hand at `terminal`, up to its first prompt.
  void StartViewerAt(PseudoTerminal& terminal) {
    ASSERT_TRUE(terminal.IsOpen());
    setenv("QM_TERMINAL", terminal.SlaveName().c_str(), 1);
    hotsync_ = terminal.Run(Host(std::string(kInstall) + "\\Harrowby.exe"), {}, true);
    unsetenv("QM_TERMINAL");
    ASSERT_GT(hotsync_, 0);
    ASSERT_TRUE(terminal.WaitFor("== Quillmere\xC2\xAE Error Display ==")) << terminal.Screen();
    ASSERT_TRUE(terminal.WaitFor("in Expert Mode>")) << terminal.Screen();
  }
  // The keys typed at the viewer's terminal, and the screen drawn last once it prompts again.
  static std::string Press(PseudoTerminal& terminal, const std::string& keys) {
    EXPECT_TRUE(terminal.Type(keys));
    EXPECT_TRUE(terminal.WaitFor("in Expert Mode>")) << terminal.Screen();
    const size_t at = terminal.Drawn().rfind("\x1b[2J");
    return at == std::string::npos ? terminal.Drawn() : terminal.Drawn().substr(at);
  }
  pid_t hotsync_ = 0;
  // The one file of the Address Book's conduit folder whose name starts with `prefix`.
  std::filesystem::path ConduitFile(const std::string& folder, const std::string& prefix) {
    std::filesystem::path found;
    for (const auto& entry : std::filesystem::directory_iterator(Host(folder)))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) {
        EXPECT_TRUE(found.empty()) << "two " << prefix << " files";
        found = entry.path();
      }
    return found;
  }
};

TEST_F(HarrowbyHotSyncTest, AMissingArchiveReportedByTheAddressBookIsShownPrintedAndLeadsToExpertMode) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  EXPECT_EQ(summary_.find("FAIL"), std::string::npos) << summary_;
  EXPECT_TRUE(JournalOf("start").empty() ||
              JournalOf("start").back().Get("cmd").find("Harrowby.exe") == std::string::npos)
      << "a clean HotSync reports nothing";

  const std::string dataFolder = BreakTheAddressBooksArchive();
  ASSERT_FALSE(HasFailure());
  const std::string conduitFolder = dataFolder + "\\AddrBook";

  // HotSync.exe inherits this: the viewer it starts is journaled, not run. The failure comes
  // before the desktop store is opened, so no mail client needs to start.
  setenv("QM_JOURNAL_ONLY", "1", 1);
  HotSync();
  EXPECT_NE(FileText(conduitFolder + "\\Trace_Pellory.TXT").find("LastError: 253"), std::string::npos)
      << summary_;
  std::vector<JournalEntry> viewer;
  for (const JournalEntry& e : JournalOf("start"))
    if (e.Get("cmd").find("Harrowby.exe") != std::string::npos) viewer.push_back(e);
  ASSERT_EQ(viewer.size(), 1u) << summary_;
  const std::string line = viewer[0].Get("cmd");
  EXPECT_EQ(line, std::string(kInstall) + "\\Harrowby.exe /C1 /P1 /E253");
  EXPECT_NE(viewer[0].Get("show"), "0") << "shown";
  EXPECT_FALSE(viewer[0].Get("show").empty());

  unsetenv("QM_JOURNAL_ONLY");
  const size_t startsBefore = JournalOf("start").size(), opensBefore = JournalOf("dialog-open").size(),
               closesBefore = JournalOf("dialog-close").size();
  for (const char* step : {"102 click 1013", "102 click 1004", "102 click 1"}) ui::QueueDialogScript(step);
  EXPECT_TRUE(RunProgramToEnd(line)) << "Done ends the program";

  std::vector<JournalEntry> opened = JournalOf("dialog-open"), closed = JournalOf("dialog-close");
  opened.erase(opened.begin(), opened.begin() + opensBefore);
  closed.erase(closed.begin(), closed.begin() + closesBefore);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].Get("id"), "102");
  EXPECT_EQ(opened[0].Get("caller"), "Harrowby.exe");
  // Err253.txt filled in: its first line, numbered steps, the shared pieces expanded.
  const std::string text = ExpectAddressBook253Shown(closed);
  EXPECT_EQ(text.rfind("The archive file of the last HotSync is missing\r\n", 0), 0u) << text;
  EXPECT_NE(text.find("The Address Book keeps a file"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n1. "), std::string::npos) << text;
  EXPECT_EQ(text.find("INCLUDE<"), std::string::npos) << text;
  EXPECT_EQ(text.find("NOTE"), std::string::npos) << text;

  const std::string printed = FileText(dataFolder + "\\ErrPrint.txt");
  EXPECT_EQ(printed.rfind("Error 253 reported by Address Book for Outlook -- on ", 0), 0u) << printed;
  EXPECT_NE(printed.find("\r\n======================\r\n\r\n" + text.substr(0, 40)), std::string::npos)
      << printed;
  const std::vector<JournalEntry> shell = JournalOf("shell");
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(shell[0].Get("verb"), "print");
  EXPECT_EQ(shell[0].Get("file"), dataFolder + "\\ErrPrint.txt");

  const std::vector<JournalEntry> starts = JournalOf("start");
  ASSERT_EQ(starts.size(), startsBefore + 2) << "the viewer, then the configuration program";
  EXPECT_EQ(starts.back().Get("cmd"), "\"" + std::string(kInstall) + "\\Brenlow.exe\" /E");
  EXPECT_EQ(starts.back().Get("show"), "1");
  EXPECT_TRUE(JournalOf("dialog-script-error").empty());
}

// The same failing HotSync at a person's terminal (QM_TERMINAL, and its output there too): the
// viewer it starts has the terminal to itself while it runs. HotSync.exe neither writes nor ends
// meanwhile and takes none of the keys, the viewer draws and is worked by them; once it is closed
// the summary follows, HotSync.exe ends, the terminal has the modes it had, and nothing runs on.
TEST_F(HarrowbyHotSyncTest, AtATerminalTheViewerHasTheTerminalUntilItEndsAndTheHotSyncEndsAfterIt) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  BreakTheAddressBooksArchive();
  ASSERT_FALSE(HasFailure());

  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  // A person's terminal: lines, echo, output processing (the helper hands it out raw).
  termios before{};
  ASSERT_EQ(tcgetattr(terminal.Slave(), &before), 0);
  before.c_iflag |= ICRNL;
  before.c_oflag |= OPOST | ONLCR;
  before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  ASSERT_EQ(tcsetattr(terminal.Slave(), TCSANOW, &before), 0);
  ASSERT_EQ(tcgetattr(terminal.Slave(), &before), 0);

  setenv("QM_TERMINAL", terminal.SlaveName().c_str(), 1);
  hotsync_ = terminal.Run(Host("C:\\Palm\\HotSync.exe"), {"/S"}, true);
  unsetenv("QM_TERMINAL");
  ASSERT_GT(hotsync_, 0);
  ASSERT_TRUE(terminal.WaitFor("== Quillmere\xC2\xAE Error Display ==")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("in Expert Mode>")) << terminal.Screen();
  EXPECT_NE(terminal.Drawn().find("The archive file of the last HotSync is missing"), std::string::npos)
      << terminal.Drawn();

  // The sync itself ends while the viewer runs (its journal line comes last); HotSync.exe then
  // waits for the viewer without a word, and the terminal is raw for the viewer's keys. A Tab has
  // the viewer draw again, after anything HotSync.exe may have written.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (JournalOf("hotsync").size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(JournalOf("hotsync").size(), 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(waitpid(hotsync_, nullptr, WNOHANG), 0) << "HotSync.exe ended under the viewer";
  ASSERT_TRUE(terminal.Type("\t"));
  ASSERT_TRUE(terminal.WaitFor("in Expert Mode>")) << terminal.Screen();
  EXPECT_EQ(terminal.Drawn().find("HotSync complete"), std::string::npos) << terminal.Drawn();
  termios during{};
  ASSERT_EQ(tcgetattr(terminal.Slave(), &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);

  // Print (Alt+P), then Done (Alt+D): the keys reach the viewer.
  ASSERT_TRUE(
      terminal.Type("\x1bp\x1b"
                    "d"));
  ASSERT_TRUE(terminal.WaitFor("HotSync completed with errors")) << terminal.Screen();
  EXPECT_EQ(HotSyncEnded(), 1);

  termios after{};
  ASSERT_EQ(tcgetattr(terminal.Slave(), &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);

  // Nothing runs on but the mail client the first HotSync's desktop store module started, which
  // runs on by design.
  size_t viewers = 0;
  for (const JournalEntry& e : JournalOf("start")) {
    if (e.Get("cmd").find("Harrowby.exe") != std::string::npos) ++viewers;
    const std::string child = e.Get("child");
    if (!child.empty() && e.Get("program").find("OUTLOOK.EXE") == std::string::npos) {
      EXPECT_EQ(ProcessStartTime(DWORD(std::stoul(child))), 0u) << e.Get("cmd") << " runs on";
    }
  }
  EXPECT_EQ(viewers, 1u);
  // Every key went to the viewer: its dialog was ended by the terminal, after its printing; no
  // box or dialog of HotSync.exe's took one.
  EXPECT_EQ(JournalOf("shell").size(), 1u) << "printed";
  for (const JournalEntry& e : JournalOf("dialog-close")) {
    if (e.Get("by") != "terminal") continue;
    EXPECT_EQ(e.Get("caller"), "Harrowby.exe");
    EXPECT_EQ(e.Get("id"), "102");
  }
  for (const JournalEntry& e : JournalOf("msgbox"))
    EXPECT_NE(e.Get("caller"), "HotSync.exe") << e.Get("text");
}

// Opened by hand at a terminal: a resized window has the dialog drawn again, the code list takes
// Home and End, a code typed after one chosen starts anew, clearing the code clears the heading,
// and Print says where the printed text went.
TEST_F(HarrowbyHotSyncTest, ByHandAtATerminalTheCodeListTakesHomeEndAndTypedCodesAndPrintAnswers) {
  PseudoTerminal terminal;
  StartViewerAt(terminal);
  ASSERT_FALSE(HasFatalFailure());
  auto press = [&](const std::string& keys) { return Press(terminal, keys); };
  EXPECT_NE(terminal.Drawn().find("> {0 v}"), std::string::npos) << terminal.Drawn();
  // The window's size changed: the dialog is drawn again at once, not at the next key.
  ASSERT_EQ(kill(hotsync_, SIGWINCH), 0);
  ASSERT_TRUE(terminal.WaitFor("== Quillmere\xC2\xAE Error Display ==")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("in Expert Mode>")) << terminal.Screen();
  std::string screen = press("\x1b[F");  // End
  EXPECT_NE(screen.find("> {717 v}"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Error 717 reported by Synchronizer for Desktop PIM"), std::string::npos) << screen;
  screen = press("\x1b[H");  // Home
  EXPECT_NE(screen.find("> {-34 v}"), std::string::npos) << screen;
  screen = press("\x1b[B");  // Down
  EXPECT_NE(screen.find("> {-36 v}"), std::string::npos) << screen;
  for (const char* key : {"5", "2", "2"}) screen = press(key);
  EXPECT_NE(screen.find("> {522 v}"), std::string::npos) << "a new code, not -36522: " << screen;
  EXPECT_NE(screen.find("Error 522 reported by"), std::string::npos) << screen;
  for (int i = 0; i < 3; ++i) screen = press("\x7f");  // Backspace
  EXPECT_NE(screen.find("> { v}"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("reported by"), std::string::npos) << "the heading goes with the code: " << screen;

  screen = press("\x1b[F");             // End: 717 again
  ASSERT_TRUE(terminal.Type("\x1bp"));  // Print (Alt+P): a line under the dialog
  ASSERT_TRUE(terminal.WaitFor("ErrPrint.txt (this machine has no printer")) << terminal.Screen();
  ASSERT_EQ(JournalOf("shell").size(), 1u);
  const std::string printed = JournalOf("shell")[0].Get("file");
  EXPECT_NE(terminal.Drawn().find("\r\nPrinted " + printed), std::string::npos) << terminal.Drawn();
  // The screen drawn after the next key, read whole by waiting for the one after it.
  press("\t");
  press("\t");
  EXPECT_EQ(terminal.Drawn().find("Printed"), std::string::npos)
      << "the line lasts until the next key: " << terminal.Drawn();
  ASSERT_TRUE(terminal.Type("\x1b"));
  EXPECT_EQ(HotSyncEnded(), 0);
}

// Opened by hand at a terminal: F1 shows a help page that Escape leaves for the viewer (not the
// viewer itself closed); the arrows after a typed code go on from that code in the list; and a
// code without a report says so in the box, with nothing to print.
TEST_F(HarrowbyHotSyncTest, ByHandAtATerminalF1HelpsAndTypedCodesLeadTheArrowsAndAnUnknownCodeSaysSo) {
  PseudoTerminal terminal;
  StartViewerAt(terminal);
  ASSERT_FALSE(HasFatalFailure());
  auto press = [&](const std::string& keys) { return Press(terminal, keys); };

  ASSERT_TRUE(terminal.Type("\x1bOP"));  // F1
  ASSERT_TRUE(terminal.WaitFor("== Help ==")) << terminal.Screen();
  ASSERT_TRUE(terminal.WaitFor("(Alt+O: OK)")) << terminal.Screen();
  EXPECT_NE(terminal.Drawn().find("has no help file"), std::string::npos) << terminal.Drawn();
  EXPECT_NE(terminal.Drawn().find("Alt+letter"), std::string::npos) << terminal.Drawn();
  std::string screen = press("\x1b");  // Escape: the help page goes, the viewer stays
  EXPECT_NE(screen.find("== Quillmere\xC2\xAE Error Display =="), std::string::npos) << screen;
  EXPECT_EQ(waitpid(hotsync_, nullptr, WNOHANG), 0) << "Escape closed the viewer";

  for (const char* key : {"5", "2", "2"}) screen = press(key);
  ASSERT_NE(screen.find("> {522 v}"), std::string::npos) << screen;
  screen = press("\x1b[B");  // Down: the code after 522, not the list's first
  EXPECT_NE(screen.find("> {523 v}"), std::string::npos) << screen;
  for (const char* key : {"5", "2", "2"}) screen = press(key);
  screen = press("\x1b[A");  // Up: the code before 522
  EXPECT_NE(screen.find("> {436 v}"), std::string::npos) << screen;

  for (const char* key : {"9", "9", "9"}) screen = press(key);
  EXPECT_NE(screen.find("Error 999 reported by"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Quillmere has no information about error code 999."), std::string::npos) << screen;
  EXPECT_NE(screen.find("<Print> (disabled)"), std::string::npos) << screen;
  ASSERT_TRUE(terminal.Type("\x1b"));
  EXPECT_EQ(HotSyncEnded(), 0);
}

}  // namespace
}  // namespace qm::testing
