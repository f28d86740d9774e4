/*
 * Runs the class library's dialogs, property sheets, wizards and application object against the
 * machine's dialog model and checks what they did. Most tests open a dialog in this process: a
 * handler given to SetDialogHandler plays the user through a Driver while DoModal runs, and the
 * virtual handlers add entries to a shared log whose exact order is then compared. The
 * DialogProgramTest cases start QmDialogApp.exe as a separate process instead, steer it by queued
 * script lines, a strict-mode file or a pseudo terminal, and judge it by its exit code and the
 * journal. The fixtures must be set up base first, since the derived steps use the machine folder
 * and window class prepared there.
 */
#include "platform/classlib/dialogs.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/testing/machine_fixture.h"
#include "platform/testing/pseudo_terminal.h"

namespace {

using qm::ControlKind;

// The & in a caption marks its Alt letter, so "Hel&p" answers Alt+P. WS_GROUP on 1006 starts a
// radio group that ends before 1011, the next control with that style, so 1006 and 1007 exclude
// each other.
const qm::ControlTemplate kCustom[] = {
    {1006, ControlKind::kAutoRadio, "&Synchronize", WS_GROUP},
    {1007, ControlKind::kAutoRadio, "&Desktop Overwrites Handheld"},
    {1011, ControlKind::kCheckBox, "Do &Once, then Synchronize", WS_GROUP},
    {1013, ControlKind::kStatic, "Conduit Name"},
    {1014, ControlKind::kPushButton, "Hel&p"},
    {IDOK, ControlKind::kDefPushButton, "OK"},
    {IDCANCEL, ControlKind::kPushButton, "Cancel"},
};
// The Expert button is hidden, yet its Alt+E must still press it. The edit stands first because
// the focus test expects 1086 to have the focus when the page opens.
const qm::ControlTemplate kGeneral[] = {
    {1086, ControlKind::kEdit, ""},
    {1174, ControlKind::kPushButton, "&Expert", qm::kHidden},
};
// Shared by four templates below, so control 1082 exists on each of those pages and only the
// template id tells them apart.
const qm::ControlTemplate kPage[] = {
    {1082, ControlKind::kEdit, ""},
};
// Puts the templates in this module, where the lookup starts for dialog classes defined here.
QM_DIALOG_TABLE({111, "Quillmere\xAE Custom", nullptr, 0, QM_CONTROLS(kCustom)},
                {106, "General", nullptr, 0, QM_CONTROLS(kGeneral)},
                {139, "Address Book", nullptr, 0, QM_CONTROLS(kPage)},
                {197, "Expert", nullptr, 0, QM_CONTROLS(kPage)},
                {199, "Quillmere\xAE -- Installation Wizard", nullptr, 0, QM_CONTROLS(kPage)},
                {198, "Quillmere\xAE -- Installation Wizard", nullptr, 0, QM_CONTROLS(kPage)});

// Call order across all pages and sheets of a test. SetUp clears it, and a test that runs a second
// sheet clears it again itself.
std::vector<std::string> g_log;

class CCustomDlg : public CDialog {
 public:
  CCustomDlg() : CDialog(111) {}
  int method = 0;
  BOOL OnInitDialog() override {
    g_log.push_back("init");
    SetDlgItemText(1013, "Date Book");
    CheckRadioButton(1006, 1007, 1006);
    // FALSE asks for the window's own menu, which can be changed; TRUE would reset it to the
    // standard one.
    GetSystemMenu(FALSE)->AppendMenu(MF_SEPARATOR);
    GetSystemMenu(FALSE)->AppendMenu(MF_STRING, 16, "&About ...");
    return TRUE;
  }
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    if (LOWORD(w) == 1014) {
      AfxGetApp()->WinHelp(621);
      return TRUE;
    }
    return CDialog::OnCommand(w, l);
  }
  void OnSysCommand(UINT id, LPARAM l) override {
    // The system keeps the low four bits of a system command for itself, so they are masked off
    // before comparing: 16 to 31 all count as 16. A custom id therefore needs those bits zero, as
    // 16 (0x10) has.
    if ((id & 0xFFF0) == 16)
      g_log.push_back("about");
    else
      CDialog::OnSysCommand(id, l);
  }
  void OnOK() override {
    // The buttons must be read before the base call ends the dialog; after DoModal the object has
    // no window left to ask.
    method = GetCheckedRadioButton(1006, 1007);
    CDialog::OnOK();
  }
};

// Logs each activation, leaving and apply with its template id. The overrides answer by themselves
// without calling the base, so the default apply, which runs OnOK, does not happen here.
class Page : public CPropertyPage {
 public:
  Page(UINT id, bool refuse = false) : CPropertyPage(id), refuse_(refuse) {}
  BOOL OnSetActive() override {
    g_log.push_back("set " + std::to_string(m_nIDTemplate));
    return TRUE;
  }
  BOOL OnKillActive() override {
    g_log.push_back("kill " + std::to_string(m_nIDTemplate));
    return TRUE;
  }
  BOOL OnApply() override {
    g_log.push_back("apply " + std::to_string(m_nIDTemplate));
    // Counts down on each apply: starting at 1, the first call sees 1 > 0 and refuses, the second
    // sees 0 and accepts. Starting at 0 it never refuses.
    return refuse_-- > 0 ? FALSE : TRUE;
  }
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    // The index is negative while the Expert page is not in the sheet, so pressing the button
    // again does not add it twice.
    if (LOWORD(w) == 1174 && expert && GetSheet()->GetPageIndex(expert) < 0) GetSheet()->AddPage(expert);
    return CPropertyPage::OnCommand(w, l);
  }
  CPropertyPage* expert = nullptr;

 private:
  int refuse_;
};

// A page that presses Finish as soon as it is shown, and reports Help.
class FinishingPage : public Page {
 public:
  using Page::Page;
  BOOL OnSetActive() override {
    Page::OnSetActive();
    // The press takes effect only after the current message is handled, so the page finishes being
    // activated before the wizard closes.
    GetSheet()->PressButton(PSBTN_FINISH);
    return TRUE;
  }
};

// Logs the Help command and still passes it on, so the normal command handling goes ahead.
class HelpPage : public Page {
 public:
  using Page::Page;
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    if (LOWORD(w) == IDHELP) g_log.push_back("help button");
    return Page::OnCommand(w, l);
  }
};

class Sheet : public CPropertySheet {
 public:
  using CPropertySheet::CPropertySheet;
  BOOL PreCreateWindow(CREATESTRUCT& cs) override {
    // The name has to be the one SetUp registers; with an unregistered class the sheet's DoModal
    // returns -1.
    cs.lpszClass = "BrenlowClass";
    return CPropertySheet::PreCreateWindow(cs);
  }
};

// Receives the help request that the active page declined, and logs that page's help id and the id
// of the control it came from.
class HelpSheet : public Sheet {
 public:
  using Sheet::Sheet;
  BOOL OnHelpInfo(HELPINFO* info) override {
    g_log.push_back("sheet help " + std::to_string(GetActivePage()->m_nIDHelp) + " " +
                    std::to_string(info->iCtrlId));
    return TRUE;
  }
};

// Refuses to start, so RunApplication skips the message loop and returns the 7 from ExitInstance.
class App : public CWinApp {
 public:
  BOOL InitInstance() override { return FALSE; }
  int ExitInstance() override { return 7; }
};

class ClassLibraryDialogTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    g_log.clear();
    WNDCLASS wc{};
    wc.lpfnWndProc = DefDlgProc;
    wc.lpszClassName = "BrenlowClass";
    RegisterClass(&wc);
  }
  void TearDown() override {
    // Handlers capture locals of the test by reference; dropping the handler here keeps a later
    // dialog from calling into objects that are gone.
    qm::ui::SetDialogHandler({});
    MachineTest::TearDown();
  }
};

TEST_F(ClassLibraryDialogTest, DialogRunsItsHandlersAndTheApplicationEndsWhenInitFails) {
  // Has to exist before the dialog runs, because the Help button reaches it through AfxGetApp.
  App app;
  app.m_pszHelpFilePath = "C:\\Program Files\\Quillmere\\Brenlow.HLP";
  qm::ui::SetDialogHandler([](qm::ui::Driver& d) {
    EXPECT_EQ(d.Text(1013), "Date Book");
    EXPECT_TRUE(d.Key("Alt+P"));
    EXPECT_TRUE(d.SysCommand(16));
    EXPECT_TRUE(d.Click(1007));
    // Enter presses the default button OK, whose handler stores the radio button chosen just
    // before.
    return d.Key("Enter");
  });
  CCustomDlg dialog;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(dialog.method, 1007);
  EXPECT_EQ(dialog.m_hWnd, nullptr);
  EXPECT_EQ(g_log, (std::vector<std::string>{"init", "about"}));
  auto help = JournalOf("help");
  ASSERT_EQ(help.size(), 1u);
  EXPECT_EQ(help[0].Get("data"), "621");
  EXPECT_EQ(help[0].Get("file"), "C:\\Program Files\\Quillmere\\Brenlow.HLP");
  EXPECT_EQ(qm::RunApplication(), 7);
}

TEST_F(ClassLibraryDialogTest, SheetAppliesShownPagesInOrderAndStaysOnARefusingPage) {
  Page general(106), address(139, 1), expert(197);
  general.expert = &expert;
  Sheet sheet("Quillmere\xAE ");
  sheet.AddPage(&general);
  sheet.AddPage(&address);
  sheet.m_psh.dwFlags |= PSH_HASHELP;
  int round = 0;
  qm::ui::SetDialogHandler([&](qm::ui::Driver& d) {
    EXPECT_EQ(FindWindow("BrenlowClass", "Quillmere\xAE "), d.Window());
    EXPECT_EQ(d.ActivePageId(), 106u);
    EXPECT_TRUE(d.Key("Alt+E")) << "the hidden button adds the Expert page";
    EXPECT_EQ(sheet.GetPageCount(), 3);
    EXPECT_TRUE(d.Page(1));
    EXPECT_TRUE(d.Page(0));
    EXPECT_TRUE(d.Click(IDOK));  // the Address Book page refuses: the sheet stays on it
    EXPECT_TRUE(d.IsOpen());
    EXPECT_EQ(d.ActivePageId(), 139u);
    ++round;
    EXPECT_TRUE(d.Click(IDOK));
    return true;
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  EXPECT_EQ(round, 1);
  // The first three lines of moves come from opening and changing pages. The first OK then gives
  // kill 106, apply 106, apply 139, and the refusal brings set 139; the second OK leaves 139 and
  // applies both again from the start. Page 197 was added but not shown, so it is not applied.
  std::vector<std::string> expected = {"set 106", "kill 106", "set 139",   "kill 139",
                                       "set 106", "kill 106", "apply 106", "apply 139",
                                       "set 139", "kill 139", "apply 106", "apply 139"};
  EXPECT_EQ(g_log, expected);
}

// By keyboard: the row of tabs shows every page with the current one marked, Ctrl+PgDn /
// Ctrl+Tab and Ctrl+PgUp / Ctrl+Shift+Tab go round the pages, a page added while the sheet runs
// gets its tab at once, and the focus starts on the page's first control, not on the tabs.
TEST_F(ClassLibraryDialogTest, SheetPagesChangeByKeyAndTheTabsShowTheCurrentOne) {
  Page general(106), address(139), expert(197);
  general.expert = &expert;
  Sheet sheet("Quillmere\xAE ");
  sheet.AddPage(&general);
  sheet.AddPage(&address);
  qm::ui::SetDialogHandler([&](qm::ui::Driver& d) {
    std::string screen = qm::ui::RenderDialog(d.Window());
    EXPECT_NE(screen.find("Pages: [General] Address Book "), std::string::npos) << screen;
    EXPECT_NE(screen.find("> []"), std::string::npos) << "the focus is on the page's edit: " << screen;
    EXPECT_EQ(d.FocusId(), 1086);
    EXPECT_TRUE(d.Key("Ctrl+PgDn"));
    EXPECT_EQ(d.ActivePageId(), 139u);
    EXPECT_EQ(d.FocusId(), 1082) << "the new page's first control";
    EXPECT_TRUE(d.Key("Ctrl+Tab")) << "round to the first";
    EXPECT_EQ(d.ActivePageId(), 106u);
    EXPECT_TRUE(d.Key("Alt+E"));
    screen = qm::ui::RenderDialog(d.Window());
    // Spacing is part of the check: a title in brackets is followed by one space, an unmarked
    // title before another by two.
    EXPECT_NE(screen.find("Pages: [General] Address Book  Expert "), std::string::npos) << screen;
    // Going back from the first page wraps to the last, which is now the newly added Expert page.
    EXPECT_TRUE(d.Key("Ctrl+PgUp"));
    EXPECT_EQ(d.ActivePageId(), 197u);
    EXPECT_TRUE(d.Key("Ctrl+Shift+Tab"));
    EXPECT_EQ(d.ActivePageId(), 139u);
    screen = qm::ui::RenderDialog(d.Window());
    EXPECT_NE(screen.find("Pages: General  [Address Book] Expert "), std::string::npos) << screen;
    EXPECT_NE(screen.find("-- Address Book --"), std::string::npos) << screen;
    return d.Click(IDOK);
  });
  EXPECT_EQ(sheet.DoModal(), IDOK);
  // Here 197 was shown, so OK applies it too, in page order and not in the order of visits.
  std::vector<std::string> expected = {"set 106",   "kill 106",  "set 139",  "kill 139", "set 106",
                                       "kill 106",  "set 197",   "kill 197", "set 139",  "kill 139",
                                       "apply 106", "apply 139", "apply 197"};
  EXPECT_EQ(g_log, expected);
}

TEST_F(ClassLibraryDialogTest, WizardMovesWithBackAndNextAndFinishes) {
  Page first(199), last(198);
  Sheet wizard("Quillmere\xAE ");
  wizard.AddPage(&first);
  wizard.AddPage(&last);
  wizard.SetWizardMode();
  // The index counts from 0, so the wizard opens on the second page, 198.
  wizard.m_psh.nStartPage = 1;
  qm::ui::SetDialogHandler([&](qm::ui::Driver& d) {
    EXPECT_EQ(d.Caption(), "Quillmere\xAE -- Installation Wizard");
    EXPECT_EQ(d.ActivePageId(), 198u);
    EXPECT_TRUE(d.Click(ID_WIZBACK));
    EXPECT_EQ(d.ActivePageId(), 199u);
    EXPECT_FALSE(d.Click(ID_WIZFINISH)) << "hidden until the buttons allow it";
    EXPECT_TRUE(d.Click(ID_WIZNEXT));
    // The buttons start as Back and Next only. Once Finish is allowed, Enter ends the wizard with
    // ID_WIZFINISH.
    wizard.SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
    return d.Key("Enter");
  });
  EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
  EXPECT_EQ(ID_WIZFINISH, 12325);
  EXPECT_EQ(JournalOf("dialog-close").back().Get("result"), "12325");

  // The same wizard object runs a second time, now with an empty handler. The journal check above
  // reads the last entry, so it has to come before this run.
  qm::ui::SetDialogHandler({});
  EXPECT_EQ(wizard.DoModal(), IDCANCEL) << "nobody answers: Cancel";
}

// A whole program run: the script answers its dialog, the transcript is read back.
class DialogProgramTest : public ClassLibraryDialogTest {
 protected:
  void SetUp() override {
    ClassLibraryDialogTest::SetUp();
    std::filesystem::create_directories(Root() + "/drive_c/Tools");
    std::filesystem::copy_file(qm::testing::BuiltFile("QmDialogApp.exe"),
                               Root() + "/drive_c/Tools/QmDialogApp.exe");
  }
  DWORD RunProgram(const std::string& tail) {
    // CreateProcess takes a command line it may write to, hence a local string and data() instead
    // of a literal. The quotes keep the program path apart from the tail.
    std::string line = "\"C:\\Tools\\QmDialogApp.exe\" " + tail;
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(
        CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    DWORD waited = WaitForSingleObject(info.hProcess, 60000);
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    if (waited != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 1);  // a hung run must not outlive the test
    // A starting value that is no normal exit code, so a failed query is not taken for a result.
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return code;
  }
};

TEST_F(DialogProgramTest, ScriptDrivesAWholeRunAndTheTranscriptTellsWhatHappened) {
  // A handler lives in this process and cannot reach the child, so the answers are queued before
  // it starts. Each line begins with what it answers: dialog 102 or the file dialog.
  for (const char* line : {"102 type 1003 \"Jo\"", "102 check 1004 1", "102 key Alt+N", "102 click 1001",
                           "102 click 1", "file-open \"C:\\Data\\Jo.scd\""})
    qm::ui::QueueDialogScript(line);
  EXPECT_EQ(RunProgram("/C0 \"a b\""), 11u);
  auto opened = JournalOf("dialog-open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].Get("caption"), "Quillmere\xAE Support Utility");
  EXPECT_EQ(opened[0].Get("caller"), "QmDialogApp.exe");
  auto closed = JournalOf("dialog-close");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].Get("by"), "script");
  EXPECT_EQ(closed[0].Get("result"), "1");
  EXPECT_EQ(closed[0].Get("1011"), "Saved Jo with backups, none");
  // The program shows its parameters joined by a bar: the quotes made "a b" one parameter, giving
  // two in total.
  EXPECT_EQ(closed[0].Get("1012"), "/C0|a b");
  EXPECT_EQ(closed[0].Get("1009.check"), "1");
  auto boxes = JournalOf("msgbox");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].Get("text"), "Saved.");
  auto files = JournalOf("file-open");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].Get("path"), "C:\\Data\\Jo.scd");
  EXPECT_EQ(JournalOf("dialog-script-error").size(), 0u);
}

TEST_F(DialogProgramTest, StrictRunEndsOnTheFirstDialogNobodyAnswers) {
  // The file's presence turns strict mode on. The temporary stream closes at the end of the
  // statement, so the file is there before the program starts.
  std::ofstream(qm::SessionFolder() + "/dialog-strict") << "";
  EXPECT_EQ(RunProgram(""), DWORD(qm::kUnexpectedDialogExitCode));
  auto unexpected = JournalOf("dialog-unexpected");
  ASSERT_EQ(unexpected.size(), 1u);
  EXPECT_EQ(unexpected[0].Get("id"), "102");
  EXPECT_EQ(unexpected[0].Get("1011"), "Ready");
  // Must go before the second run, which then gets Cancel as its answer and exits with 12 instead
  // of the 11 of an accepted dialog.
  std::remove((qm::SessionFolder() + "/dialog-strict").c_str());
  EXPECT_EQ(RunProgram(""), 12u) << "without strict mode: Cancel";
}

TEST_F(ClassLibraryDialogTest, ApplyFollowsSetModifiedAndHelpReachesPageThenSheet) {
  HelpPage general(106);
  Page address(139);
  HelpSheet sheet("Quillmere\xAE ");
  sheet.AddPage(&general);
  sheet.AddPage(&address);
  sheet.m_psh.dwFlags |= PSH_HASHELP;
  qm::ui::SetDialogHandler([&](qm::ui::Driver& d) {
    EXPECT_FALSE(d.IsEnabled(ID_APPLY_NOW));
    general.SetModified();
    EXPECT_TRUE(d.IsEnabled(ID_APPLY_NOW));
    EXPECT_TRUE(d.Click(ID_APPLY_NOW));
    EXPECT_FALSE(d.IsEnabled(ID_APPLY_NOW));
    EXPECT_TRUE(d.Click(IDHELP));
    EXPECT_TRUE(d.Key("F1"));  // the focus is on the Help button just clicked
    return d.Key("Escape");
  });
  EXPECT_EQ(sheet.DoModal(), IDCANCEL);
  // Apply leaves and applies page 106 only, as 139 was never shown, and no new set follows. The
  // page logs the Help click, then F1 passes through it to the sheet with its help id 106 and
  // control 9, which is IDHELP. Escape adds nothing.
  std::vector<std::string> expected = {"set 106", "kill 106", "apply 106", "help button", "sheet help 106 9"};
  EXPECT_EQ(g_log, expected);

  // The address page is used again in another sheet once the first has closed, so the log starts
  // afresh.
  g_log.clear();
  Sheet single("Quillmere\xAE ");
  single.m_psh.dwFlags |= PSH_NOAPPLYNOW;
  single.AddPage(&address);
  qm::ui::SetDialogHandler([](qm::ui::Driver& d) {
    EXPECT_FALSE(d.Exists(ID_APPLY_NOW));
    EXPECT_FALSE(d.Exists(IDHELP));
    return d.Click(IDOK);
  });
  EXPECT_EQ(single.DoModal(), IDOK);
}

TEST_F(ClassLibraryDialogTest, PageCanPressFinish) {
  Page first(199);
  FinishingPage last(198);
  Sheet wizard("Quillmere\xAE ");
  wizard.AddPage(&first);
  wizard.AddPage(&last);
  wizard.SetWizardMode();
  qm::ui::SetDialogHandler([](qm::ui::Driver& d) { return d.Click(ID_WIZNEXT); });
  EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
  // The handler only presses Next. The closing kill 198 comes from the page's own Finish press,
  // because the default OnWizardFinish asks OnKillActive.
  std::vector<std::string> expected = {"set 199", "kill 199", "set 198", "kill 198"};
  EXPECT_EQ(g_log, expected);
}

TEST_F(DialogProgramTest, APersonAtTheTerminalAnswersTheProgramsDialogAndBox) {
  qm::testing::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  // The child takes its environment at creation, so the variable is set just before and removed
  // right after; later programs then do not inherit this terminal.
  setenv("QM_TERMINAL", terminal.SlaveName().c_str(), 1);
  std::string line = "\"C:\\Tools\\QmDialogApp.exe\"";
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(
      CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  unsetenv("QM_TERMINAL");
  // The caption's single byte AE reaches the terminal as its two-byte UTF-8 form. Each wait holds
  // back the next keys until the screen they are meant for is showing.
  EXPECT_TRUE(terminal.WaitFor("== Quillmere\xC2\xAE Support Utility ==")) << terminal.Screen();
  // The escape \x1b ends at s because s is no hex digit; a letter from a to f there would be read
  // as part of the number.
  ASSERT_TRUE(terminal.Type("Jo\x1bs"));  // Alt+S: Save, which shows a box
  EXPECT_TRUE(terminal.WaitFor(" ><OK>")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\r"));
  EXPECT_TRUE(terminal.WaitFor("Saved Jo, all")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\t\r"));  // from Save to Done
  DWORD waited = WaitForSingleObject(info.hProcess, 60000);
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  if (waited != WAIT_OBJECT_0) TerminateProcess(info.hProcess, 1);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 11u);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  auto closed = JournalOf("dialog-close");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].Get("by"), "terminal");
  EXPECT_EQ(JournalOf("msgbox")[0].Get("by"), "terminal");
}

}  // namespace
