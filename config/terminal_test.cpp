// "Brenlow.exe" worked from the keyboard at a terminal, as a person does with QM_TERMINAL: the
// program runs as its own process on a pseudo-terminal and every choice is a key. The set-up
// wizard is taken to its end with the arrow keys; the property sheet goes through every page and
// back, with a setting changed on a conduit page and on Options; the folder browser walks its tree
// to a folder below the store's root. What the program saved is read back from the control file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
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

constexpr const char* kUp = "\x1b[A";
constexpr const char* kDown = "\x1b[B";
constexpr const char* kRight = "\x1b[C";
constexpr const char* kNextPage = "\x1b[6;5~";      // Ctrl+PgDn
constexpr const char* kPreviousPage = "\x1b[5;5~";  // Ctrl+PgUp

// Alt and a letter, as a terminal sends it: Escape, then the letter.
std::string Alt(char letter) { return std::string("\x1b") + letter; }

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
  // From the sheet's first drawing to the Expert page (Alt+E reaches Options first, the page
  // before it).
  void ToExpertPage() {
    ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
    ASSERT_TRUE(
        Press("\x1b"
              "e",
              "<Help>"))
        << terminal_.Screen();
    ASSERT_TRUE(Press(kPreviousPage, "<Help>")) << terminal_.Screen();
    ASSERT_NE(LastScreen().find("-- Expert --"), std::string::npos) << LastScreen();
  }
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
  // The row of the sheet's pages on the last screen.
  std::string PageRow() const {
    const std::string screen = LastScreen();
    const size_t at = screen.find("Pages:");
    return at == std::string::npos ? std::string() : screen.substr(at, screen.find('\n', at) - at);
  }
  // Tab until the focus marker is on a line that starts with `line`; false after 25 presses.
  bool TabTo(const std::string& line, const std::string& end) {
    for (int i = 0; i < 25; ++i) {
      if (!Press("\t", end)) return false;
      if (LastScreen().find("\n> " + line) != std::string::npos) return true;
    }
    return false;
  }

  // The commands of the programs this run started (or journaled) whose command names `program`.
  std::vector<std::string> StartsOf(const std::string& program) const {
    std::vector<std::string> out;
    for (const JournalEntry& e : JournalOf("start"))
      if (e.Get("cmd").find(program) != std::string::npos) out.push_back(e.Get("cmd"));
    return out;
  }
  // The captions of the boxes shown so far.
  std::vector<std::string> BoxCaptions() const {
    std::vector<std::string> out;
    for (const JournalEntry& e : JournalOf("msgbox")) out.push_back(e.Get("caption"));
    return out;
  }
  // The wizard from its program page to its final page: Outlook for all conduits, and the answer
  // that merges both sides.
  void WizardToTheFinalPage() {
    ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
    if (LastScreen().find("> list:") == std::string::npos) {
      ASSERT_TRUE(TabTo("list:", "<Help>")) << LastScreen();
    }
    ASSERT_TRUE(Press(kDown, "<Help>")) << terminal_.Screen();
    ASSERT_TRUE(Shows("*Outlook 97, 98, 2000 for all conduits*")) << LastScreen();
    ASSERT_TRUE(Press("\r", "<Help>")) << terminal_.Screen();  // Next
    ASSERT_TRUE(Press(kDown, "<Help>")) << terminal_.Screen();
    ASSERT_TRUE(Press(kDown, "<Help>")) << terminal_.Screen();
    ASSERT_TRUE(Press("\r", "<Help>")) << terminal_.Screen();  // Next
    ASSERT_TRUE(Shows("Choose \"Finish\" to complete the installation.")) << LastScreen();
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

// "Review settings now" saves the wizard's answers and opens the sheet: Escape there cancels the
// sheet's changes only, so the answers stay saved and registered and the run ends as complete.
TEST_F(TerminalTest, EscapeOnTheReviewSheetKeepsTheWizardsAnswers) {
  Start({"/I", "/W"});
  WizardToTheFinalPage();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(TabTo("<Review settings now>", "<Help>")) << LastScreen();
  ASSERT_TRUE(terminal_.Type("\r"));
  ASSERT_TRUE(terminal_.WaitFor("-- General --")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_TRUE(Press(kNextPage, "<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: the sheet's Cancel
  ASSERT_TRUE(terminal_.WaitFor("== Quillmere\xC2\xAE Setup Complete ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<OK>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\r"));
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  for (const CPsCtrl* ctrl : saved) {
    EXPECT_EQ(ctrl->m_storeCode, kStoreOutlook);
    EXPECT_EQ(ctrl->m_syncMethod, kSyncSynchronize);
  }
  EXPECT_EQ(ReadProductConduitEntries().size(), 4u);
}

// The mail client does not run: choosing Outlook starts it and waits for it, and the terminal says
// what the program waits for meanwhile; the wizard then goes on with the client's folders.
class TerminalWithoutClientTest : public TerminalTest {
 protected:
  TerminalWithoutClientTest() { clientRuns = false; }
};

TEST_F(TerminalWithoutClientTest, TheWaitForTheMailClientIsToldWhileItLasts) {
  Start({"/I", "/W"}, true);
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  if (LastScreen().find("> list:") == std::string::npos) {
    ASSERT_TRUE(TabTo("list:", "<Help>")) << LastScreen();
  }
  ASSERT_TRUE(terminal_.Type(kDown));  // Outlook for all conduits
  ASSERT_TRUE(terminal_.WaitFor("Waiting for Outlook")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  EXPECT_TRUE(Shows("*Outlook 97, 98, 2000 for all conduits*")) << LastScreen();
  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: Cancel
  ASSERT_TRUE(terminal_.WaitFor("<OK>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\r"));
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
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
  EXPECT_NE(LastScreen().find("  Data Location: [" + parent + "\\Errands]"), std::string::npos)
      << LastScreen();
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
  ToExpertPage();
  ASSERT_FALSE(HasFatalFailure());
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

// Remove Control File on the Expert page (Alt+I, then y): the box says what it does, and it does
// that: the user's settings are gone, every conduit is not configured until the desktop program is
// chosen again, and a HotSync does nothing for them.
TEST_F(TerminalSheetTest, RemoveControlFileDoesWhatItsBoxSays) {
  Start({});
  ToExpertPage();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(terminal_.Type("\x1bi"));  // Alt+I: Remove Controls, Control File
  ASSERT_TRUE(terminal_.WaitFor("== Remove Control File ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<No>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("y"));
  ASSERT_TRUE(terminal_.WaitFor("-- Expert --")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: the sheet's Cancel
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
  const std::vector<JournalEntry> shown = JournalOf("msgbox");
  const auto box = std::find_if(shown.begin(), shown.end(), [](const JournalEntry& e) {
    return e.Get("caption") == "Remove Control File";
  });
  ASSERT_NE(box, shown.end());
  EXPECT_EQ(box->Get("answer"), "Yes");
  const std::string text = box->Get("text");
  EXPECT_NE(text.find("settings are lost"), std::string::npos) << text;
  EXPECT_NE(text.find("does nothing"), std::string::npos) << text;
  EXPECT_NE(text.find("until you choose the desktop program again"), std::string::npos) << text;
  EXPECT_EQ(text.find("read again"), std::string::npos) << text;
  for (const CPsCtrl* ctrl : SavedControls())
    EXPECT_EQ(ctrl->m_storeCode, kStoreNotConfigured) << ctrl->m_conduitType;
  std::string summary;
  HotSyncStartingTheClient(&summary);
  for (const char* conduit : {"QMR Date Book", "QMR Address Book", "QMR To Do List", "QMR Memo Pad"}) {
    const size_t at = summary.find(std::string("  ") + conduit + ": ");
    ASSERT_NE(at, std::string::npos) << summary;
    const std::string line = summary.substr(at, summary.find('\n', at) - at);
    EXPECT_NE(line.find("do nothing"), std::string::npos) << line;
  }
}

// Schedule+, which the machine does not have, in a conduit's program list: each arrow step onto
// it shows one box and leaves the conduit's program as it was, and the next step goes on past
// it, both ways.
TEST_F(TerminalSheetTest, AnArrowStepOntoAProgramThatFailsShowsOneBoxAndPassesIt) {
  Start({"/C1DemoUser"});
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_NE(LastScreen().find("-- Address Book --"), std::string::npos) << LastScreen();
  const std::string list = "Sync handheld ... with: {";
  if (LastScreen().find("> " + list) == std::string::npos) {
    ASSERT_TRUE(TabTo(list, "<Help>")) << LastScreen();
  }
  ASSERT_NE(LastScreen().find("> " + list + "Outlook 97, 98, 2000 v}"), std::string::npos) << LastScreen();
  const struct {
    const char* key;
    const char* shown;  // the program after the box
    const char* next;   // the program after a second step the same way
  } steps[] = {{kDown, "Outlook 97, 98, 2000", "None"}, {kUp, "None", "Outlook 97, 98, 2000"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.shown);
    const size_t boxesBefore = BoxCaptions().size();
    ASSERT_TRUE(terminal_.Type(step.key));
    ASSERT_TRUE(terminal_.WaitFor("<OK>")) << terminal_.Screen();
    EXPECT_NE(LastScreen().find("Schedule+ is not installed"), std::string::npos) << LastScreen();
    ASSERT_TRUE(Press("\r", "<Help>")) << terminal_.Screen();
    EXPECT_NE(LastScreen().find("> " + list + step.shown + " v}"), std::string::npos) << LastScreen();
    EXPECT_EQ(BoxCaptions().size(), boxesBefore + 1) << "one box for one choice";
    ASSERT_TRUE(Press(step.key, "<Help>")) << terminal_.Screen();
    EXPECT_NE(LastScreen().find("> " + list + step.next + " v}"), std::string::npos) << LastScreen();
  }
  for (const std::string& caption : BoxCaptions())
    EXPECT_EQ(caption.find("Configuration Warning"), std::string::npos);
  EXPECT_TRUE(StartsOf("Harrowby.exe").empty()) << "the box told the error: no error viewer";
  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: Cancel
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
}

// Alt+E adds the Expert page from every page of the sheet, as it does on General; on Options it
// does not press that page's hidden resolver button.
TEST_F(TerminalSheetTest, AltEAddsTheExpertPageFromEveryPage) {
  const struct {
    const char* page;
    int stepsBack;  // Ctrl+PgUp from General
  } cases[] = {{"Options", 1}, {"Address Book", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    Start({});
    ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
    for (int i = 0; i < c.stepsBack; ++i) ASSERT_TRUE(Press(kPreviousPage, "<Help>")) << terminal_.Screen();
    ASSERT_NE(LastScreen().find(std::string("-- ") + c.page + " --"), std::string::npos) << LastScreen();
    ASSERT_EQ(PageRow().find("Expert"), std::string::npos) << LastScreen();
    ASSERT_TRUE(Press(Alt('e'), "<Help>")) << terminal_.Screen();
    EXPECT_NE(PageRow().find("Expert"), std::string::npos) << LastScreen();
    EXPECT_NE(LastScreen().find(std::string("-- ") + c.page + " --"), std::string::npos) << LastScreen();
    EXPECT_TRUE(StartsOf("Gorsel.exe").empty()) << "no resolver";
    ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: Cancel
    EXPECT_EQ(Ended(), 0) << terminal_.Screen();
  }
}

// Whether to start HotSync is asked once for a change: Apply asks, the OK right after does not,
// and an OK that changed nothing does not either.
TEST_F(TerminalSheetTest, StartingHotSyncIsAskedOnceForAChange) {
  const std::string question = "HotSync\xAE Not Active";
  Start({});
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_TRUE(Press(kPreviousPage, "<Help>")) << terminal_.Screen();
  ASSERT_NE(LastScreen().find("> History Level: {"), std::string::npos) << LastScreen();
  ASSERT_TRUE(Press(kDown, "<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type(Alt('a')));  // Apply
  DeclineHotSync();
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\r"));  // OK
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
  std::vector<std::string> captions = BoxCaptions();
  EXPECT_EQ(std::count(captions.begin(), captions.end(), question), 1);

  Start({});
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\r"));  // OK, nothing changed
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
  captions = BoxCaptions();
  EXPECT_EQ(std::count(captions.begin(), captions.end(), question), 1);
}

// Cancel after the Schedule+ error in the wizard of a user who is set up already: the run was
// cancelled, not failed (no error viewer), and the box does not tell the user to stop syncing,
// since the settings kept go on synchronising.
TEST_F(TerminalSheetTest, CancelAfterAFailedChoiceInTheWizardKeepsTheSetupThatSyncs) {
  Start({"/I", "/W"});
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_TRUE(Shows("Quillmere\xC2\xAE is already installed on this computer.")) << LastScreen();
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Press(Alt('b'), "<Help>")) << terminal_.Screen();  // Back
  if (LastScreen().find("> list:") == std::string::npos) {
    ASSERT_TRUE(TabTo("list:", "<Help>")) << LastScreen();
  }
  ASSERT_TRUE(terminal_.Type(kDown));  // Schedule+ for all conduits
  ASSERT_TRUE(terminal_.WaitFor("Schedule+ is not installed")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<OK>")) << terminal_.Screen();
  ASSERT_TRUE(Press("\r", "<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: Cancel
  ASSERT_TRUE(terminal_.WaitFor("<OK>")) << terminal_.Screen();
  const std::string box = LastScreen();
  EXPECT_NE(box.find("== Quillmere\xC2\xAE Setup Canceled =="), std::string::npos) << box;
  EXPECT_EQ(box.find("Do not run HotSync"), std::string::npos) << box;
  ASSERT_TRUE(terminal_.Type("\r"));
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
  EXPECT_TRUE(StartsOf("Harrowby.exe").empty());
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  for (const CPsCtrl* ctrl : saved) EXPECT_EQ(ctrl->m_storeCode, kStoreOutlook);
  EXPECT_EQ(ReadProductConduitEntries().size(), 4u);
}

// The Address Book's archive file lost and a HotSync run: the sheet's box at the next start shows
// its sentences whole, each followed by its blank or line break, with one blank line between
// paragraphs and nothing of other programs' messages.
TEST_F(TerminalSheetTest, TheFilesMissingBoxShowsItsSentencesWhole) {
  std::string summary;
  ASSERT_EQ(HotSyncStartingTheClient(&summary), 0) << summary;
  std::vector<const CPsCtrl*> saved = SavedControls();
  ASSERT_EQ(saved.size(), 4u);
  const std::string archive = Host(saved[0]->GetArchiveFilePath());
  ASSERT_EQ(std::remove(archive.c_str()), 0) << archive;
  HotSyncStartingTheClient(&summary);
  ASSERT_EQ(SavedControls()[0]->m_lastError, 253) << summary;
  Start({});
  ASSERT_TRUE(terminal_.WaitFor("== Synchronization Files Missing ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<OK>")) << terminal_.Screen();
  std::string box = LastScreen();
  EXPECT_NE(box.find("Files are missing in Conduit:  Address Book"), std::string::npos) << box;
  EXPECT_EQ(box.find("\r\n\r\n\r\n"), std::string::npos) << "a stray blank line: " << box;
  EXPECT_EQ(box.find("^APP"), std::string::npos) << box;
  EXPECT_EQ(box.find("Run Quillmere"), std::string::npos) << "the HotSync's advice: " << box;
  const std::string support = LoadText(2140);  // a web address has its dots
  if (size_t at = box.find(support); at != std::string::npos) box.erase(at, support.size());
  for (size_t i = 1; i + 1 < box.size(); ++i)
    if ((box[i] == '.' || box[i] == ',') && std::isalpha(static_cast<unsigned char>(box[i + 1])))
      ADD_FAILURE() << "glued: " << box.substr(i > 20 ? i - 20 : 0, 40);
  ASSERT_TRUE(Press("\r", "<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: Cancel
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
}

// The letters on every page of the sheet (the sheet's own buttons with them) each reach one
// control: on the Expert page Alt+S opens the To Do List's Remove Folder and Alt+B asks about
// removing the control file and the registry keys.
TEST_F(TerminalSheetTest, EachLetterShownOnAPageReachesItsOwnControl) {
  Start({});
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_TRUE(Press(Alt('e'), "<Help>")) << terminal_.Screen();
  for (int page = 0; page < 7; ++page) {
    const std::string screen = LastScreen();
    SCOPED_TRACE(screen);
    std::vector<char> letters;
    for (size_t at = screen.find("(Alt+"); at != std::string::npos; at = screen.find("(Alt+", at + 1))
      letters.push_back(char(std::toupper(static_cast<unsigned char>(screen[at + 5]))));
    std::sort(letters.begin(), letters.end());
    EXPECT_EQ(std::adjacent_find(letters.begin(), letters.end()), letters.end()) << "a letter shown twice";
    ASSERT_TRUE(Press(kNextPage, "<Help>")) << terminal_.Screen();
  }
  ASSERT_NE(LastScreen().find("-- General --"), std::string::npos) << LastScreen();
  ASSERT_TRUE(Press(kPreviousPage, "<Help>")) << terminal_.Screen();
  ASSERT_NE(LastScreen().find("-- Expert --"), std::string::npos) << LastScreen();
  EXPECT_NE(LastScreen().find("<To Do List>  (Alt+S)"), std::string::npos) << LastScreen();
  EXPECT_NE(LastScreen().find("<Both>  (Alt+B)"), std::string::npos) << LastScreen();

  ASSERT_TRUE(terminal_.Type(Alt('s')));
  ASSERT_TRUE(terminal_.WaitFor("== Remove To Do List Folder ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<No>")) << terminal_.Screen();
  EXPECT_NE(LastScreen().find("To Do List"), std::string::npos) << LastScreen();
  ASSERT_TRUE(Press(Alt('n'), "<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type(Alt('b')));
  ASSERT_TRUE(terminal_.WaitFor("== Remove Control File and Registry Keys ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<No>")) << terminal_.Screen();
  ASSERT_TRUE(Press("n", "<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: Cancel
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
  EXPECT_EQ(ReadProductConduitEntries().size(), 4u) << "No kept the registrations";
}

// Every box says what it holds: the folder boxes of a conduit page and the time-zone lists have
// their labels, and the To Do List's Field Map Options draw no day-count labels of the Date Book's
// range, which the To Do List does not have.
TEST_F(TerminalSheetTest, FolderBoxesAndTimeZoneListsHaveLabelsAndTheToDoOptionsNoRangeLabels) {
  Start({"/C3DemoUser"});
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_NE(LastScreen().find("-- To Do List --"), std::string::npos) << LastScreen();
  EXPECT_NE(LastScreen().find("  Data Location: [\\"), std::string::npos) << LastScreen();
  EXPECT_NE(LastScreen().find("  Public Folder Location: ["), std::string::npos) << LastScreen();
  ASSERT_TRUE(terminal_.Type(Alt('v')));  // Advanced Options...
  ASSERT_TRUE(terminal_.WaitFor("Advanced Options Warning! ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\r"));  // OK
  ASSERT_TRUE(terminal_.WaitFor("== Field Map Options ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Cancel>")) << terminal_.Screen();
  EXPECT_NE(LastScreen().find("Do not send completed tasks"), std::string::npos) << LastScreen();
  EXPECT_EQ(LastScreen().find("Days "), std::string::npos) << LastScreen();
  ASSERT_TRUE(Press("\x1b", "<Help>")) << terminal_.Screen();  // Escape: Cancel
  ASSERT_TRUE(terminal_.Type("\x1b"));                         // and the sheet's Cancel
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();

  Start({"/E"});
  ASSERT_TRUE(terminal_.WaitFor("<Help>")) << terminal_.Screen();
  for (int i = 0; i < 8 && LastScreen().find("-- Expert --") == std::string::npos; ++i)
    ASSERT_TRUE(Press(kPreviousPage, "<Help>")) << terminal_.Screen();
  ASSERT_NE(LastScreen().find("-- Expert --"), std::string::npos) << LastScreen();
  ASSERT_TRUE(terminal_.Type(Alt('n')));  // Time Adjustments
  ASSERT_TRUE(terminal_.WaitFor("Time Zone Adjustment ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("<Cancel>")) << terminal_.Screen();
  const std::string zones = LastScreen();
  size_t hours = 0, minutes = 0;
  for (size_t at = zones.find("  Hours: {"); at != std::string::npos; at = zones.find("  Hours: {", at + 1))
    ++hours;
  for (size_t at = zones.find("  Minutes: {"); at != std::string::npos;
       at = zones.find("  Minutes: {", at + 1))
    ++minutes;
  EXPECT_EQ(hours, 4u) << zones;
  EXPECT_EQ(minutes, 4u) << zones;
  EXPECT_EQ(zones.find("\n  {"), std::string::npos) << "a list without its label: " << zones;
  ASSERT_TRUE(Press("\x1b", "<Help>")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\x1b"));
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
}

// A window smaller than the sheet: each screen keeps the title, the pages and the page's caption
// on top and shows the control that has the focus, and a box's long lines break between words.
TEST_F(TerminalSheetTest, ASmallWindowKeepsTheTitleAndTheFocusAndBreaksLinesBetweenWords) {
  constexpr size_t kRows = 12, kColumns = 50;
  ASSERT_TRUE(terminal_.Resize(int(kRows), int(kColumns)));
  Start({});
  // One screen: from its clearing to its last line.
  auto next = [&](const std::string& keys) {
    EXPECT_TRUE(keys.empty() || terminal_.Type(keys));
    EXPECT_TRUE(terminal_.WaitFor("below\r\n")) << terminal_.Screen();
    return LastScreen();
  };
  auto lines = [](const std::string& screen) {
    std::vector<std::string> out;
    for (size_t start = 0; start < screen.size();) {
      size_t end = screen.find("\r\n", start);
      out.push_back(screen.substr(start, end == std::string::npos ? std::string::npos : end - start));
      start = end == std::string::npos ? screen.size() : end + 2;
    }
    return out;
  };
  auto width = [](const std::string& line) {  // characters, not bytes
    size_t n = 0;
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::string screen = next("");
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(screen);
    const std::vector<std::string> shown = lines(screen);
    ASSERT_GE(shown.size(), 3u);
    EXPECT_LE(shown.size(), kRows - 1) << "taller than the window";
    EXPECT_NE(shown[0].find("== Quillmere"), std::string::npos) << "the title";
    EXPECT_NE(std::find(shown.begin(), shown.begin() + std::min<size_t>(shown.size(), 6), "-- General --"),
              shown.begin() + std::min<size_t>(shown.size(), 6))
        << "the page's caption on top";
    EXPECT_NE(screen.find("\r\n> "), std::string::npos) << "the focus";
    for (const std::string& line : shown) EXPECT_LT(width(line), kColumns) << line;
    screen = next("\t");
  }
  ASSERT_TRUE(terminal_.Type(kPreviousPage));  // Options
  ASSERT_TRUE(terminal_.WaitFor("below\r\n")) << terminal_.Screen();
  ASSERT_NE(LastScreen().find("> History Level: {"), std::string::npos) << LastScreen();
  ASSERT_TRUE(terminal_.Type(kDown));
  ASSERT_TRUE(terminal_.WaitFor("below\r\n")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type(Alt('a')));  // Apply: asks whether to start HotSync
  ASSERT_TRUE(terminal_.WaitFor("== HotSync\xC2\xAE Not Active ==")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.WaitFor("(Alt+Y: Yes  Alt+N: No)")) << terminal_.Screen();
  const std::string box = LastScreen();
  for (const std::string& line : lines(box)) EXPECT_LT(width(line), kColumns) << box;
  // The lines joined again give the sentences whole: no word was cut.
  std::string joined;
  for (const std::string& line : lines(box))
    joined += line.substr(line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                           : line.find_first_not_of(' ')) +
              " ";
  for (const char* sentence :
       {"HotSync\xC2\xAE is not running.",
        "You can not synchronize your Palm OS\xC2\xAE handheld unless HotSync\xC2\xAE is running.",
        "Do you want to start HotSync\xC2\xAE now?"})
    EXPECT_NE(joined.find(sentence), std::string::npos) << sentence << "\n" << box;
  ASSERT_TRUE(terminal_.Type("n"));
  ASSERT_TRUE(terminal_.WaitFor("below\r\n")) << terminal_.Screen();
  ASSERT_TRUE(terminal_.Type("\x1b"));  // Escape: Cancel
  EXPECT_EQ(Ended(), 0) << terminal_.Screen();
}

}  // namespace
}  // namespace qm::config
