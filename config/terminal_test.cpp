// "Brenlow.exe" worked from the keyboard at a terminal, as a person does with QM_TERMINAL: the
// program runs as its own process on a pseudo-terminal and every choice is a key. The set-up
// wizard is taken to its end with the arrow keys; the property sheet goes through every page and
// back, with a setting changed on a conduit page and on Options; the folder browser walks its tree
// to a folder below the store's root. What the program saved is read back from the control file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "config/conduit_page.h"
#include "config/hotsync_test_support.h"
#include "config/options_pages.h"
#include "config/wizard_test_support.h"
#include "platform/testing/pseudo_terminal.h"

namespace qm::config {
namespace {

constexpr const char* kDown = "\x1b[B";
constexpr const char* kRight = "\x1b[C";
constexpr const char* kNextPage = "\x1b[6;5~";      // Ctrl+PgDn
constexpr const char* kPreviousPage = "\x1b[5;5~";  // Ctrl+PgUp

class TerminalTest : public WizardTest {
 protected:
  void TearDown() override {
    testing::KillStarted(&child_);
    WizardTest::TearDown();
  }
  // The program on the terminal, with its starts of other programs only journaled unless
  // `startPrograms`.
  void Start(const std::vector<std::string>& switches, bool startPrograms = false) {
    ASSERT_TRUE(terminal_.IsOpen());
    const std::string program = Host("C:\\Program Files\\Quillmere\\Brenlow.exe");
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      setenv("QM_TERMINAL", terminal_.SlaveName().c_str(), 1);
      if (startPrograms) {
        unsetenv("QM_JOURNAL_ONLY");
      } else {
        setenv("QM_JOURNAL_ONLY", "1", 1);
      }
      std::vector<char*> argv = {const_cast<char*>(program.c_str())};
      for (const std::string& s : switches) argv.push_back(const_cast<char*>(s.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  // Waits for the program to end (a minute at most); its exit status, -1 when it did not end.
  int Ended() { return testing::WaitForExit(&child_); }
  // Types keys and waits until the screen drawn after them ends with `end`; the screen is then in
  // Drawn().
  bool Press(const std::string& keys, const std::string& end) {
    return terminal_.Type(keys) && terminal_.WaitFor(end);
  }
  bool Shows(const std::string& text) const { return terminal_.Drawn().find(text) != std::string::npos; }
  // The last screen drawn (from its clearing on).
  std::string LastScreen() const {
    const std::string& drawn = terminal_.Drawn();
    size_t at = drawn.rfind("\x1b[2J");
    return at == std::string::npos ? drawn : drawn.substr(at);
  }
  // Tab until the focus marker is on a line that starts with `line`; false after 25 presses.
  bool TabTo(const std::string& line, const std::string& end) {
    for (int i = 0; i < 25; ++i) {
      if (!Press("\t", end)) return false;
      if (LastScreen().find("\n> " + line) != std::string::npos) return true;
    }
    return false;
  }

  // After OK the program offers to start the HotSync Manager, which does not run: No.
  void DeclineHotSync() {
    ASSERT_TRUE(terminal_.WaitFor("== HotSync\xC2\xAE Not Active ==")) << terminal_.Screen();
    ASSERT_TRUE(terminal_.WaitFor("<No>")) << terminal_.Screen();
    ASSERT_TRUE(terminal_.Type("n"));
  }

  testing::PseudoTerminal terminal_;
  pid_t child_ = 0;
};

// The installer's run, by keys alone: the list of programs and the radio group of answers take
// arrows, Enter presses the default button, Tab reaches Finish; the set-up box takes Enter.
TEST_F(TerminalTest, TheWizardIsTakenToItsEndWithTheArrowKeys) {
  Start({"/I", "/W"});
  ASSERT_TRUE(terminal_.WaitFor("-- Quillmere\xC2\xAE -- Installation Wizard")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  EXPECT_EQ(LastScreen().find("> << Back>"), std::string::npos)
      << "not on the disabled Back: " << LastScreen();
  EXPECT_NE(LastScreen().find(" Palm OS\xC2\xAE User: {"), std::string::npos) << LastScreen();
  EXPECT_EQ(LastScreen().find("(172):"), std::string::npos) << "the version is no label: " << LastScreen();
  if (LastScreen().find("> list:") == std::string::npos) {
    ASSERT_TRUE(TabTo("list:", "<Help>")) << LastScreen();
  }
  ASSERT_TRUE(Press(kDown, "<Help>")) << terminal_.Screen();
  EXPECT_TRUE(Shows("*Outlook 97, 98, 2000 for all conduits*")) << LastScreen();
  ASSERT_TRUE(Press("\r", "<Help>")) << terminal_.Screen();  // Next
  // The answers, each label drawn whole: the carriage return in the middle starts a new line.
  EXPECT_TRUE(Shows("I want to replace the data in my Palm OS\xC2\xAE handheld with the data from Outlook."))
      << LastScreen();
  EXPECT_EQ(LastScreen().find("\r      I want"), std::string::npos);
  EXPECT_NE(LastScreen().find("> ( ) All of my data is in Outlook;\r\n      I want"), std::string::npos)
      << LastScreen();
  ASSERT_TRUE(Press(kDown, "<Help>")) << terminal_.Screen();
  ASSERT_TRUE(Press(kDown, "<Help>")) << terminal_.Screen();
  EXPECT_NE(LastScreen().find("> (*) Some of my data is in Outlook"), std::string::npos) << LastScreen();
  ASSERT_TRUE(Press("\r", "<Help>")) << terminal_.Screen();  // Next
  EXPECT_TRUE(Shows("Choose \"Finish\" to complete the installation.")) << LastScreen();
  EXPECT_EQ(LastScreen().find("> <Next >>"), std::string::npos) << LastScreen();
  ASSERT_TRUE(TabTo("<Finish>", "<Help>")) << LastScreen();
  ASSERT_TRUE(terminal_.Type("\r"));
  ASSERT_TRUE(terminal_.WaitFor("== Quillmere\xC2\xAE Setup Complete ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<OK>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\r"));
  EXPECT_EQ(Ended(), 0);
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  for (const CPsCtrl* ctrl : saved) {
    EXPECT_EQ(ctrl->m_storeCode, kStoreOutlook);
    EXPECT_EQ(ctrl->m_syncMethod, kSyncSynchronize);
  }
}

class TerminalSheetTest : public TerminalTest {
 protected:
  void SetUp() override {
    TerminalTest::SetUp();
    if (HasFatalFailure()) return;
    RunProgram("/I /W", [&](ui::Driver& d) {
      Answer(d, kOutlookAll, CSyncQuestions::kMergeAnswer);
      d.Click(ID_WIZFINISH);
    });
    ui::SetDialogHandler({});
    ASSERT_EQ(SavedControls().size(), 4u);
    ResetConfigContext();
  }
};

// Every page by Ctrl+PgDn and back by Ctrl+PgUp, the Expert page once Alt+E adds it; the Date
// Book's conflict rule and the history level changed with the arrows; OK by Enter.
TEST_F(TerminalSheetTest, EveryPageByKeyAndSettingsChangedOnAConduitPageAndOnOptions) {
  const int32_t history = SavedControls()[0]->m_histLevel;
  ASSERT_LT(history, 10);
  ASSERT_EQ(SavedControls()[1]->m_conflictRule, kConflictAddBoth);
  Start({});
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  EXPECT_NE(LastScreen().find("-- General --"), std::string::npos) << LastScreen();
  EXPECT_NE(LastScreen().find("Pages: [General] Date Book  Address Book  To Do List  Memo Pad  Options "),
            std::string::npos)
      << LastScreen();
  EXPECT_EQ(LastScreen().find("> Pages:"), std::string::npos) << "the focus starts on the page";
  EXPECT_NE(LastScreen().find("Palm OS\xC2\xAE User: {"), std::string::npos) << LastScreen();
  for (const char* page : {"Date Book", "Address Book", "To Do List", "Memo Pad", "Options", "General"}) {
    ASSERT_TRUE(Press(kNextPage, "<Help>")) << terminal_.Screen();
    EXPECT_NE(LastScreen().find(std::string("-- ") + page + " --"), std::string::npos) << LastScreen();
    EXPECT_NE(LastScreen().find(std::string("[") + page + "]"), std::string::npos) << LastScreen();
  }
  ASSERT_TRUE(
      Press("\x1b"
            "e",
            "<Help>"))
      << terminal_.Screen();  // Alt+E: the Expert page
  EXPECT_NE(LastScreen().find(" Options  Expert "), std::string::npos) << LastScreen();
  for (const char* page : {"Expert", "Options", "Memo Pad", "To Do List", "Address Book", "Date Book"}) {
    ASSERT_TRUE(Press(kPreviousPage, "<Help>")) << terminal_.Screen();
    EXPECT_NE(LastScreen().find(std::string("-- ") + page + " --"), std::string::npos) << LastScreen();
  }
  EXPECT_NE(LastScreen().find("Synchronization Method: {"), std::string::npos) << LastScreen();
  ASSERT_TRUE(TabTo("Conflict Resolution: {", "<Help>")) << LastScreen();
  ASSERT_TRUE(Press("\x1b[F", "<Help>")) << terminal_.Screen();  // End: the last rule
  EXPECT_NE(LastScreen().find("> Conflict Resolution: {Use Handheld Data v}"), std::string::npos)
      << LastScreen();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Press(kNextPage, "<Help>")) << terminal_.Screen();
  EXPECT_NE(LastScreen().find("-- Options --"), std::string::npos) << LastScreen();
  EXPECT_NE(LastScreen().find("> History Level: {"), std::string::npos) << LastScreen();
  ASSERT_TRUE(Press(kDown, "<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\r"));  // OK, the default button
  DeclineHotSync();
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_EQ(saved[1]->m_conflictRule, 3) << "Date Book";
  EXPECT_EQ(saved[0]->m_conflictRule, kConflictAddBoth) << "Address Book";
  for (const CPsCtrl* ctrl : saved) EXPECT_EQ(ctrl->m_histLevel, history + 1);
}

// The General page at a terminal: every box with its label, the Alt+letters shown beside what
// they reach, and F1 a help page that Enter leaves for the page again.
TEST_F(TerminalSheetTest, TheGeneralPageShowsLabelsAndAltLettersAndF1ShowsHelp) {
  Start({});
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  const std::string general = LastScreen();
  EXPECT_NE(general.find("  Synchronization Method: {"), std::string::npos) << general;
  EXPECT_NE(general.find("Do Once, then Synchronize (disabled)"), std::string::npos) << general;
  EXPECT_NE(general.find("  Conflict Resolution: {Add Records To Both Sides v}  (Alt+C)"), std::string::npos)
      << general;
  EXPECT_NE(general.find("Synchronize Handheld User with: {"), std::string::npos) << general;
  EXPECT_NE(general.find(" v}  (Alt+H)"), std::string::npos) << general;
  ASSERT_TRUE(terminal_.Type("\x1bOP"));  // F1
  ASSERT_TRUE(terminal_.WaitFor("== Help ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("(Alt+O: OK)")) << terminal_.Screen();
  EXPECT_NE(terminal_.Drawn().find("Help topic 100 of Brenlow.HLP"), std::string::npos) << terminal_.Drawn();
  EXPECT_NE(terminal_.Drawn().find("Ctrl+PgDn"), std::string::npos) << terminal_.Drawn();
  ASSERT_TRUE(Press("\r", "<Help>")) << terminal_.Screen();
  EXPECT_NE(LastScreen().find("-- General --"), std::string::npos) << LastScreen();
  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: the sheet's Cancel
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
}

// The To Do List's Browse...: the browser's tree is walked with Down and opened with Right until
// a second tasks folder beside the default one, below the store's root, has the caret; Enter
// chooses it.
TEST_F(TerminalSheetTest, TheFolderBrowserWalksItsTreeToAFolderBelowTheRoot) {
  std::string tasks;
  SavedControls()[2]->GetStoreName(0, &tasks);
  const std::string parent = tasks.substr(0, tasks.rfind('\\'));
  ASSERT_FALSE(parent.empty()) << tasks;
  bool ok = false;
  const std::string made = MailTool("add-folder tasks \"" + parent + "\" Errands", &ok);
  ASSERT_TRUE(ok) << made;
  Start({"/C3DemoUser"});
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  EXPECT_NE(LastScreen().find("-- To Do List --"), std::string::npos) << LastScreen();
  ASSERT_TRUE(TabTo("<Browse...>", "<Help>")) << LastScreen();
  ASSERT_TRUE(terminal_.Type("\r"));
  ASSERT_TRUE(terminal_.WaitFor("== Browse for Tasks Folder ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Cancel>")) << terminal_.Screen();
  EXPECT_NE(LastScreen().find("> tree:"), std::string::npos)
      << "the focus starts on the tree: " << LastScreen();
  {
    // The caret may start on the folder chosen now (after Errands, in sorted order): Home first.
    const std::string screen = LastScreen();
    const size_t first = screen.find('\n', screen.find("tree:"));
    const size_t second = screen.find('\n', first + 1);
    const size_t caret = screen.find('*', first);
    if (caret != std::string::npos && caret > second && screen.find("<OK>") > caret) {
      ASSERT_TRUE(Press("\x1b[H", "<Cancel>")) << terminal_.Screen();
    }
  }
  bool found = false;
  for (int i = 0; i < 40 && !found; ++i) {
    const std::string screen = LastScreen();
    if (screen.find("*Errands") != std::string::npos) {
      found = true;
      break;
    }
    // A closed node with the caret opens; otherwise the caret goes down.
    ASSERT_TRUE(Press(screen.find("+ *") != std::string::npos ? kRight : kDown, "<Cancel>"))
        << terminal_.Screen();
  }
  ASSERT_TRUE(found) << LastScreen();
  ASSERT_TRUE(Press("\r", "<Help>")) << terminal_.Screen();  // OK
  // Another folder may mean a first sync that merges: a notice says so, answered with Enter.
  if (LastScreen().find("== Change of Desktop Data Requires Resynchronization ==") != std::string::npos) {
    ASSERT_TRUE(Press("\r", "<Help>")) << terminal_.Screen();
  }
  EXPECT_NE(LastScreen().find("  [" + parent + "\\Errands]"), std::string::npos) << LastScreen();
  ASSERT_TRUE(TabTo("<OK>", "<Help>")) << LastScreen();  // away from Browse..., which has the focus
  ASSERT_TRUE(terminal_.Type("\r"));
  DeclineHotSync();
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
  std::string name;
  SavedControls()[2]->GetStoreName(0, &name);
  EXPECT_EQ(name, parent + "\\Errands");
}

// The analyzer started from the Expert page has the terminal while it runs: the Escape typed at
// its dialog reaches it alone (the sheet, which Escape would close, takes none of the keys), and
// once it has ended the sheet draws itself again and takes the keys again.
TEST_F(TerminalSheetTest, TheAnalyzerStartedFromTheExpertPageHasTheKeysUntilItEnds) {
  Start({}, true);
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_TRUE(
      Press("\x1b"
            "e",
            "<Help>"))
      << terminal_.Screen();  // Alt+E: the Expert page, after Options
  ASSERT_TRUE(Press(kPreviousPage, "<Help>")) << terminal_.Screen();
  ASSERT_NE(LastScreen().find("-- Expert --"), std::string::npos) << LastScreen();
  ASSERT_TRUE(terminal_.Type("\x1by"));  // Alt+Y: Start QMR Analyzer
  ASSERT_TRUE(terminal_.WaitFor("== Quillmere\xC2\xAE Analyzer ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Done>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape
  ASSERT_TRUE(terminal_.WaitFor("-- Expert --")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  std::vector<JournalEntry> closed = JournalOf("dialog-close");
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.back().Get("caller"), "Probwick.exe");
  EXPECT_EQ(closed.back().Get("result"), "2");
  EXPECT_EQ(closed.back().Get("by"), "terminal");

  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: now the sheet's Cancel
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
  closed = JournalOf("dialog-close");
  ASSERT_FALSE(closed.empty());
  EXPECT_EQ(closed.back().Get("caller"), "Brenlow.exe");
  EXPECT_EQ(closed.back().Get("result"), "2");
  EXPECT_EQ(closed.back().Get("by"), "terminal");
}

}  // namespace
}  // namespace qm::config
