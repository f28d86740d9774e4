/*
 * Drives the Win32 dialog emulation through its public calls and checks three things: the
 * notifications a dialog procedure receives, the values the calls return and the journal lines
 * they leave. Most tests open the sample dialog with a recorder passed as the init parameter, and
 * answer it from a handler, a queued script line, a pseudo terminal or nothing at all. Answering
 * blocks inside the modal call, so tests that must act meanwhile put the dialog or the user on a
 * second thread and join it before reading results. Handlers and the attached terminal outlive a
 * single dialog, which is why the fixture clears them after each of its tests. A separate table
 * test covers the decoding of terminal key sequences.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/testing/machine_fixture.h"
#include "platform/testing/pseudo_terminal.h"
#include "platform/win32/win32.h"

namespace {

using qm::ControlKind;

// The order carries meaning: the first control that can take the focus gets it, and a label names
// the edit that follows it. WS_GROUP on 1006 opens the radio group and WS_GROUP on 1011 ends it,
// so the arrows and the automatic unchecking stay within 1006 to 1008. Moving, inserting or
// relabelling an entry changes what several tests expect, including the mnemonics Alt+E and Alt+O.
const qm::ControlTemplate kSample[] = {
    {1000, ControlKind::kStatic, "&Name:"},
    {1001, ControlKind::kEdit, ""},
    {1002, ControlKind::kDropDownList, ""},
    {1003, ControlKind::kDropDown, ""},
    {1004, ControlKind::kListBox, "", qm::kSorted},
    {1006, ControlKind::kAutoRadio, "&Synchronize", WS_GROUP},
    {1007, ControlKind::kAutoRadio, "&Desktop Overwrites Handheld"},
    {1008, ControlKind::kAutoRadio, "&Handheld Overwrites Desktop"},
    {1011, ControlKind::kThreeState, "Do &Once, then Synchronize", WS_GROUP},
    {1012, ControlKind::kCheckBox, "&Read-only"},
    {1013, ControlKind::kEdit, "fixed", ES_READONLY},
    {1174, ControlKind::kPushButton, "&Expert", qm::kHidden},
    {1175, ControlKind::kPushButton, "Disabled", WS_DISABLED},
    {1020, ControlKind::kTree, ""},
    {IDOK, ControlKind::kDefPushButton, "OK"},
    {IDCANCEL, ControlKind::kPushButton, "Cancel"},
};
// Has no buttons, so nothing here offers OK or Cancel. Templates 204 and 301 share it, one to be
// ended by its owner and the other to exercise a window class.
const qm::ControlTemplate kProgress[] = {
    {1000, ControlKind::kStatic, ""},
    {1003, ControlKind::kStatic, ""},
};
// Captions hold single-byte characters, so \xAE is one byte here, while the terminal and the
// followed output show it as the two UTF-8 bytes C2 AE. The third field names a window class that
// has to be registered before the dialog can open; null asks for none.
QM_DIALOG_TABLE({300, "Sample \xAE Dialog", nullptr, 0, QM_CONTROLS(kSample)},
                {204, "Quillmere\xAE Progress", nullptr, qm::kEndedByOwner, QM_CONTROLS(kProgress)},
                {301, "Classy", "SampleClass", 0, QM_CONTROLS(kProgress)});

// What a dialog procedure saw: its notifications in order.
struct Seen {
  // One string per message, such as "command 1001 768" for control id and notification code, so a
  // test can compare the whole sequence at once.
  std::vector<std::string> events;
  // Runs after "init" has been recorded, so notifications caused by filling the controls come
  // later in the list.
  std::function<void(HWND)> onInit;
  std::function<bool(HWND, WORD, WORD)> onCommand;  // true: handled
};

// Finds its recorder through a static pointer that each WM_INITDIALOG sets anew. Two sample
// dialogs open at once would therefore both write to the later recorder. The recorder must outlive
// its dialog, because the pointer is kept rather than a copy.
INT_PTR SampleProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  static Seen* seen = nullptr;
  if (message == WM_INITDIALOG) {
    seen = reinterpret_cast<Seen*>(lParam);
    seen->events.push_back("init");
    if (seen->onInit) seen->onInit(dialog);
    return TRUE;
  }
  // Messages can reach a dialog procedure before WM_INITDIALOG, when no recorder has been set yet.
  if (!seen) return FALSE;
  if (message == WM_COMMAND) {
    WORD id = LOWORD(wParam), code = HIWORD(wParam);
    seen->events.push_back("command " + std::to_string(id) + " " + std::to_string(code));
    // The test's callback comes before the default ending, so it can close a modeless dialog in
    // its own way; returning true keeps EndDialog from being called.
    if (seen->onCommand && seen->onCommand(dialog, id, code)) return TRUE;
    if (id == IDOK || id == IDCANCEL) {
      EndDialog(dialog, id);
      return TRUE;
    }
  }
  if (message == WM_HELP) {
    seen->events.push_back("help " + std::to_string(reinterpret_cast<HELPINFO*>(lParam)->iCtrlId));
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    // A double click carries only the NMHDR, with no tree item behind it. Reading itemNew there
    // would go past the structure, so the item data is recorded as 0.
    LPARAM data = hdr->code == NM_DBLCLK ? 0 : reinterpret_cast<NMTREEVIEW*>(lParam)->itemNew.lParam;
    seen->events.push_back("notify " + std::to_string(int(hdr->code)) + " " + std::to_string(data));
    return TRUE;
  }
  return FALSE;
}

class DialogTest : public qm::testing::MachineTest {
 protected:
  void TearDown() override {
    // Empty handlers and the descriptors -1 take away what a test installed. A handler left behind
    // would answer the dialogs of the next test, possibly through captured locals that no longer
    // exist.
    qm::ui::SetDialogHandler({});
    qm::ui::SetFileDialogHandler({});
    qm::ui::AttachTerminal(-1, -1);
    MachineTest::TearDown();
  }
  // Reads in binary so that bytes and line ends compare exactly; a file that cannot be opened
  // yields an empty string.
  static std::string FileOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Blocks until the dialog ends and returns the value given to EndDialog, or -1 if the dialog
  // could not be created. The recorder travels in the init parameter, where SampleProc picks it
  // up.
  INT_PTR Run(Seen* seen, UINT id = 300) {
    return DialogBoxParam(nullptr, MAKEINTRESOURCE(id), nullptr, SampleProc, reinterpret_cast<LPARAM>(seen));
  }
};

TEST_F(DialogTest, ChangesFromCodeNotifyOnlyForEditText) {
  Seen seen;
  seen.onInit = [&](HWND d) {
    SetDlgItemText(d, 1001, "typed by code");  // EN_CHANGE
    SendDlgItemMessage(d, 1002, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Outlook"));
    SendDlgItemMessage(d, 1002, CB_SETCURSEL, 0, 0);  // nothing
    SetDlgItemText(d, 1003, "combo text");            // nothing
    CheckDlgButton(d, 1012, BST_CHECKED);             // nothing
    CheckRadioButton(d, 1006, 1008, 1007);            // nothing
  };
  // The handler runs after onInit, so it sees the controls as the set-up left them.
  qm::ui::SetDialogHandler([](qm::ui::Driver& d) {
    EXPECT_EQ(d.Text(1001), "typed by code");
    EXPECT_EQ(d.Text(1002), "Outlook");
    EXPECT_EQ(d.Check(1007), BST_CHECKED);
    return d.Click(IDOK);
  });
  EXPECT_EQ(Run(&seen), IDOK);
  // 768 is EN_CHANGE (0x0300) from the edit, and "1 0" is IDOK with BN_CLICKED. An extra entry
  // would mean that one of the other set-up calls had notified as well.
  std::vector<std::string> expected = {"init", "command 1001 768", "command 1 0"};
  EXPECT_EQ(seen.events, expected);
  auto close = JournalOf("dialog-close");
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].Get("result"), "1");
  EXPECT_EQ(close[0].Get("by"), "handler");
  // The closing journal line records control values under their ids, with suffixes such as
  // ".check" and ".state" for what is not text.
  EXPECT_EQ(close[0].Get("1001"), "typed by code");
  EXPECT_EQ(close[0].Get("1012.check"), "1");
  EXPECT_EQ(close[0].Get("1174.state"), "hidden");
  EXPECT_EQ(JournalOf("dialog-open")[0].Get("caption"), "Sample \xAE Dialog");
}

TEST_F(DialogTest, UserActionsFireTheirNotificationsAndFollowTheButtonRules) {
  Seen seen;
  seen.onInit = [](HWND d) {
    for (const char* item : {"Memo", "Address", "Date"})
      SendDlgItemMessage(d, 1004, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    // Index 2 is the place after sorting: Address 0, Date 1, Memo 2. Although Memo was added
    // first, the data goes to it, and SelectData later finds it by that value.
    SendDlgItemMessage(d, 1004, LB_SETITEMDATA, 2, 0x6D656D6F);
    SendDlgItemMessage(d, 1003, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("one"));
  };
  std::vector<int> cycle;
  qm::ui::SetDialogHandler([&](qm::ui::Driver& d) {
    EXPECT_EQ(d.Items(1004), (std::vector<std::string>{"Address", "Date", "Memo"})) << "sorted";
    EXPECT_TRUE(d.Type(1001, "abc"));
    // A refused action must also leave no notification, which the full event list checks: 1013,
    // 1175 and 4242 do not appear in it.
    EXPECT_FALSE(d.Type(1013, "no")) << "read-only";
    EXPECT_TRUE(d.Type(1003, "two"));
    EXPECT_TRUE(d.SelectData(1004, 0x6D656D6F));
    EXPECT_EQ(d.SelectedText(1004), "Memo");
    EXPECT_TRUE(d.Click(1006));
    // Choosing 1008 clears 1006 because both are automatic radio buttons of one group.
    EXPECT_TRUE(d.Click(1008));
    EXPECT_EQ(d.Check(1006), 0);
    EXPECT_EQ(d.Check(1008), 1);
    // A three-state box starts at 0 and steps through checked, indeterminate and unchecked, so
    // four clicks give 1, 2, 0, 1.
    for (int i = 0; i < 4; ++i) {
      d.Click(1011);
      cycle.push_back(d.Check(1011));
    }
    EXPECT_FALSE(d.Click(1174)) << "hidden ignores clicks";
    EXPECT_FALSE(d.Click(1175)) << "disabled";
    EXPECT_TRUE(d.Key("Alt+E")) << "a hidden control's mnemonic still fires";
    EXPECT_FALSE(d.Click(4242));
    // Arrives as WM_HELP rather than WM_COMMAND, and the recorder takes the control's id from
    // HELPINFO.
    EXPECT_TRUE(d.Key("F1"));
    // Enter presses the default button, which is OK in this template.
    return d.Key("Enter");
  });
  EXPECT_EQ(Run(&seen), IDOK);
  EXPECT_EQ(cycle, (std::vector<int>{1, 2, 0, 1}));
  // The codes differ by control: 768 is EN_CHANGE, 5 is CBN_EDITCHANGE, 1 is LBN_SELCHANGE and 0
  // is BN_CLICKED. The four 1011 entries are the four clicks of the cycle, and 1174 appears once,
  // from Alt+E and not from the click.
  std::vector<std::string> expected = {
      "init",           "command 1001 768", "command 1003 5", "command 1004 1", "command 1006 0",
      "command 1008 0", "command 1011 0",   "command 1011 0", "command 1011 0", "command 1011 0",
      "command 1174 0", "help 1001",        "command 1 0"};
  EXPECT_EQ(seen.events, expected);
}

TEST_F(DialogTest, UnansweredDialogsTakeCancelAndStrictModeEndsTheProgram) {
  Seen seen;
  EXPECT_EQ(Run(&seen), IDCANCEL);
  EXPECT_EQ(JournalOf("dialog-close")[0].Get("by"), "default");
  // The statement runs in a child process, so the strict setting and the exit do not touch this
  // one. The child's journal line can still be read here afterwards, which the count below relies
  // on.
  EXPECT_EXIT(
      {
        setenv("QM_DIALOG_STRICT", "1", 1);
        Seen strict;
        Run(&strict);
      },
      ::testing::ExitedWithCode(qm::kUnexpectedDialogExitCode), "");
  EXPECT_EQ(JournalOf("dialog-unexpected").size(), 1u);
}

TEST_F(DialogTest, MissingTemplatesAndClassesFailWithAJournalLine) {
  Seen seen;
  EXPECT_EQ(Run(&seen, 999), -1);
  // Read straight after the failed call, since a later call may replace the thread's last error.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
  EXPECT_EQ(Run(&seen, 301), -1) << "class not registered";
  auto errors = JournalOf("dialog-error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].Get("reason"), "no such template");
  EXPECT_EQ(errors[1].Get("reason"), "class not registered");
  EXPECT_EQ(GetDlgItem(nullptr, 1), nullptr);

  WNDCLASS wc{};
  // With DefDlgProc as its window procedure, the class passes messages on to the dialog procedure
  // as a standard dialog would. Once it is registered, template 301, which failed above, opens.
  wc.lpfnWndProc = DefDlgProc;
  wc.lpszClassName = "SampleClass";
  ASSERT_NE(RegisterClass(&wc), 0);
  bool found = false;
  qm::ui::SetDialogHandler([&](qm::ui::Driver& d) {
    found = FindWindow("SampleClass", nullptr) == d.Window();
    // Returning false leaves the dialog unanswered, so it ends with IDCANCEL even though the
    // template has no Cancel button.
    return false;
  });
  EXPECT_EQ(Run(&seen, 301), IDCANCEL);
  EXPECT_TRUE(found) << "a dialog is a top-level window of its class";
  EXPECT_EQ(FindWindow("SampleClass", nullptr), nullptr);
}

TEST_F(DialogTest, ScriptLinesDriveTheDialogsTheyName) {
  qm::ui::QueueDialogScript("# the sample dialog");
  // Inside quotes a doubled quote stands for one, so the edit receives Jo "J" followed by a space
  // and the byte E9.
  qm::ui::QueueDialogScript("300 type 1001 \"Jo \"\"J\"\" \xE9\"");
  // This line and the next two are faulty in different ways. Each is reported and used up, and the
  // dialog goes on to the following line instead of being cancelled.
  qm::ui::QueueDialogScript("300 click 4242");
  qm::ui::QueueDialogScript("300 click");
  qm::ui::QueueDialogScript("300 type 1001 \"unclosed");
  // Picks the dialog by caption instead of by number. Alt+O is the mnemonic of 1011, whose check
  // goes from 0 to 1.
  qm::ui::QueueDialogScript("\"Sample \xAE Dialog\" key Alt+O");
  qm::ui::QueueDialogScript("300 click 1");
  qm::ui::QueueDialogScript("999 click 1");
  Seen seen;
  EXPECT_EQ(Run(&seen), IDOK);
  auto close = JournalOf("dialog-close");
  EXPECT_EQ(close[0].Get("1001"), "Jo \"J\" \xE9");
  EXPECT_EQ(close[0].Get("1011.check"), "1");
  EXPECT_EQ(close[0].Get("by"), "script");
  auto errors = JournalOf("dialog-script-error");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].Get("why"), "no such control");
  EXPECT_EQ(errors[1].Get("why"), "wrong number of words");
  EXPECT_EQ(errors[2].Get("why"), "unbalanced quotes");
  // The line for another dialog stays for it.
  Seen second;
  // The first dialog used up the lines for 300, and the one left names 999, so this dialog falls
  // back to Cancel.
  EXPECT_EQ(Run(&second), IDCANCEL);
}

TEST_F(DialogTest, TreeControlNotifiesUserChangesOnly) {
  Seen seen;
  HIMAGELIST images = ImageList_Create(16, 16, ILC_MASK, 28, 4);
  seen.onInit = [&](HWND d) {
    HWND tree = GetDlgItem(d, 1020);
    SendMessage(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
    TVINSERTSTRUCT in{};
    in.hParent = TVI_ROOT;
    // Inbox is inserted first but sorts after Contacts, so the root item fetched below is
    // Contacts, with data 1.
    in.hInsertAfter = TVI_SORT;
    in.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_CHILDREN;
    for (auto [text, data] : {std::pair{"Inbox", 2}, {"Contacts", 1}}) {
      in.item.pszText = const_cast<char*>(text);
      in.item.lParam = data;
      // Declares children without inserting any, so the nodes can be expanded while still empty.
      in.item.cChildren = 1;
      SendMessage(tree, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&in));
    }
    auto first = SendMessage(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0);
    SendMessage(tree, TVM_SELECTITEM, TVGN_CARET, first);  // from code: notifies (as Win32 does)
    SendMessage(tree, TVM_EXPAND, TVE_EXPAND, first);      // the first expansion notifies
    SendMessage(tree, TVM_EXPAND, TVE_COLLAPSE, first);
    SendMessage(tree, TVM_EXPAND, TVE_EXPAND, first);  // later ones from code do not
  };
  qm::ui::SetDialogHandler([&](qm::ui::Driver& d) {
    EXPECT_EQ(d.Items(1020), (std::vector<std::string>{"Contacts", "Inbox"}));
    EXPECT_TRUE(d.Expand(1020, "Inbox"));
    EXPECT_TRUE(d.DoubleClick(1020, "Inbox"));
    return d.Click(IDOK);
  });
  EXPECT_EQ(Run(&seen), IDOK);
  // The codes are -402 for selection changed, -405 and -406 for expanding and expanded, and -3 for
  // a double click. Contacts (1) gives one selection and one pair from set-up; the collapse and
  // second expansion add nothing. Inbox (2) gives a pair from the driver's Expand, then a
  // selection and the double click.
  std::vector<std::string> expected = {"init",          "notify -402 1", "notify -405 1",
                                       "notify -406 1", "notify -405 2", "notify -406 2",
                                       "notify -402 2", "notify -3 0",   "command 1 0"};
  EXPECT_EQ(seen.events, expected);
  // The dialog's set-up uses this list, so it is released only after the modal call has returned.
  ImageList_Destroy(images);
}

// The conduits' progress dialog in small: a thread of its own, texts copied from buffers that
// another thread writes, on a 100 ms timer; it ends when its owner raises the close flag.
struct Progress {
  // Guards step and dirty, which the writer sets together and the timer reads and clears together.
  // The close flag is atomic because it is read without this lock.
  std::mutex mutex;
  std::string step;
  bool dirty = false;
  std::atomic<bool> close{false};
};

INT_PTR ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  static Progress* progress = nullptr;
  switch (message) {
    case WM_INITDIALOG:
      // Kept as a pointer, so the Progress object has to stay alive until the dialog has ended.
      progress = reinterpret_cast<Progress*>(lParam);
      SetTimer(dialog, 1, 100, nullptr);
      return TRUE;
    case WM_TIMER:
      if (wParam != 1) return FALSE;
      // Tested before the text, so a step still waiting on the tick that sees the flag is not
      // shown. An owner that wants its last text displayed must let one tick pass before raising
      // it.
      if (progress->close) {
        KillTimer(dialog, 1);
        EndDialog(dialog, 0);
        return TRUE;
      }
      // The lock lasts for the whole if statement, so the writer cannot change the string while it
      // is being copied into the label, nor have its new dirty mark wiped by the reset.
      if (std::lock_guard<std::mutex> lock(progress->mutex); progress->dirty) {
        SetDlgItemText(dialog, 1003, progress->step.c_str());
        progress->dirty = false;
      }
      return TRUE;
    case WM_COMMAND:
      return TRUE;  // swallowed: the user cannot close it
    default:
      return FALSE;
  }
}

// Waits (bounded, real time) until `done` holds.
template <typename Fn>
bool WaitUntil(Fn done) {
  // Uses the steady clock because the machine's clock in these tests moves only when advanced, and
  // a limit measured on it might never be reached. The condition is tried before the limit, so it
  // is checked at least once.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST_F(DialogTest, DialogOnItsOwnThreadUpdatesOnTheVirtualClockAndIsNeverAnswered) {
  // Either line would match this dialog, the first by wildcard and the second by number. Because
  // 204 is marked as ended by its owner, both must stay in the queue.
  qm::ui::QueueDialogScript("* key Escape");
  qm::ui::QueueDialogScript("204 click 1");
  // A program at a terminal follows it: the caption, then each label as it changes.
  int followed[2];
  ASSERT_EQ(pipe(followed), 0);
  qm::ui::FollowDialogsOn(followed[1]);
  Progress progress;
  // Neither the 0 given by EndDialog nor the -1 of a failed creation, so a result that was never
  // assigned shows up.
  INT_PTR result = -5;
  std::thread dialogThread([&] {
    result = DialogBoxParam(nullptr, MAKEINTRESOURCE(204), nullptr, ProgressProc,
                            reinterpret_cast<LPARAM>(&progress));
  });
  HWND window = qm::ui::FindDialog(204, {}, 30000);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(FindWindow(nullptr, "Quillmere\xAE Progress"), window);
  std::thread writer([&] {
    std::lock_guard<std::mutex> lock(progress.mutex);
    progress.step = "Initializing User: Jo";
    progress.dirty = true;
  });
  // The text is in place and marked dirty before the clock moves, so the empty label checked next
  // can only mean that the timer has not fired.
  writer.join();
  qm::ui::Driver driver(window);
  EXPECT_EQ(driver.Text(1003), "") << "the clock has not moved: no timer yet";
  // One full timer period. The dialog's own thread handles the tick, so the new text appears some
  // time after this call and has to be waited for.
  qm::AdvanceClock(100);
  EXPECT_TRUE(WaitUntil([&] { return driver.Text(1003) == "Initializing User: Jo"; }));
  // Raised before the clock moves again, so the tick at 200 ms finds it and ends the dialog with
  // 0.
  progress.close = true;
  qm::AdvanceClock(100);
  dialogThread.join();
  EXPECT_EQ(result, 0);
  auto close = JournalOf("dialog-close");
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0].Get("by"), "code");
  EXPECT_EQ(close[0].Get("1003"), "Initializing User: Jo");
  EXPECT_TRUE(JournalOf("dialog-action").empty());
  EXPECT_EQ(FileOf(Root() + "/session/dialog-script"), "* key Escape\n204 click 1\n") << "no line was taken";
  // Following stops and the write end is closed before reading, because the read loop ends only
  // when no writer is left on the pipe.
  qm::ui::FollowDialogsOn(-1);
  ::close(followed[1]);
  std::string shown;
  char buffer[256];
  for (ssize_t n; (n = read(followed[0], buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(n));
  ::close(followed[0]);
  EXPECT_EQ(shown, "== Quillmere\xC2\xAE Progress ==\n  Initializing User: Jo\n");
}

TEST_F(DialogTest, ModelessDialogRunsInTheProgramsLoopAndIsDrivenFromAnotherThread) {
  Seen seen;
  seen.onCommand = [](HWND dialog, WORD id, WORD) {
    // Other commands are declined, so SampleProc merely records them. For OK the window is
    // destroyed rather than ended, as a modeless dialog requires, and the quit message lets the
    // loop below finish with 3.
    if (id != IDOK) return false;
    DestroyWindow(dialog);
    PostQuitMessage(3);
    return true;
  };
  HWND window =
      CreateDialogParam(nullptr, MAKEINTRESOURCE(300), nullptr, SampleProc, reinterpret_cast<LPARAM>(&seen));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(IsWindowVisible(window));
  std::thread user([&] {
    qm::ui::Driver d(window);
    d.Type(1001, "from afar");
    d.Click(IDOK);
  });
  MSG m;
  int loops = 0;
  // GetMessage returns 0 for the quit message, and the count keeps a dialog that never closes from
  // hanging the test. A message IsDialogMessage has handled must not be dispatched a second time.
  while (GetMessage(&m, nullptr, 0, 0) > 0 && ++loops < 100000)
    if (!IsDialogMessage(window, &m)) DispatchMessage(&m);
  // Joined only after the loop, since this thread has to pump messages for the user's actions to
  // be processed.
  user.join();
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(IsWindow(window));
  std::vector<std::string> expected = {"init", "command 1001 768", "command 1 0"};
  EXPECT_EQ(seen.events, expected);
  EXPECT_EQ(JournalOf("dialog-close")[0].Get("1001"), "from afar");
  EXPECT_EQ(JournalOf("dialog-action")[0].Get("by"), "test");
}

TEST_F(DialogTest, ModelessDialogOfAThreadThatEndsIsClosed) {
  Seen seen;
  HWND window = nullptr;
  std::thread opener([&] {
    window = CreateDialogParam(nullptr, MAKEINTRESOURCE(300), nullptr, SampleProc,
                               reinterpret_cast<LPARAM>(&seen));
  });
  // Windows belong to the thread that created them and go when it ends. The join also makes it
  // certain that the handle has been written before it is read.
  opener.join();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(FindWindow(nullptr, "Sample \xAE Dialog"), nullptr);
  EXPECT_EQ(JournalOf("dialog-orphaned").size(), 1u);
  EXPECT_EQ(JournalOf("dialog-close")[0].Get("by"), "destroyed");
}

TEST_F(DialogTest, FileOpenDialogIsAnsweredByHandlerScriptOrCancel) {
  char buffer[520] = "";
  OPENFILENAME ofn{};
  ofn.lStructSize = sizeof ofn;
  // Pairs of label and pattern, each ended by a null. The literal's own terminator supplies the
  // second null that closes the list, so the two pairs come out as two filters.
  ofn.lpstrFilter = "Schedule+ (*.scd)\0*.scd\0All Files (*.*)\0*.*\0";
  ofn.lpstrFile = buffer;
  ofn.nMaxFile = sizeof buffer;
  ofn.lpstrTitle = "Browse";
  ofn.Flags = OFN_HIDEREADONLY;
  qm::ui::FileDialogRequest seen;
  qm::ui::SetFileDialogHandler([&](const qm::ui::FileDialogRequest& r, std::string* path) {
    seen = r;
    *path = "C:\\Data\\Jo.scd";
    return true;
  });
  EXPECT_TRUE(GetOpenFileName(&ofn));
  EXPECT_STREQ(buffer, "C:\\Data\\Jo.scd");
  // "C:\\Data\\" is eight characters long, so the file name starts at index 8.
  EXPECT_EQ(ofn.nFileOffset, 8);
  ASSERT_EQ(seen.filters.size(), 2u);
  EXPECT_EQ(seen.filters[0].second, "*.scd");

  // With the handler gone the queued lines are used, one per call. The four calls below take a
  // path, a cancel and a path of 600 characters that cannot fit the 520-byte buffer, and then find
  // the queue empty.
  qm::ui::SetFileDialogHandler({});
  qm::ui::QueueDialogScript("file-open \"C:\\Other.scd\"");
  qm::ui::QueueDialogScript("file-open cancel");
  qm::ui::QueueDialogScript("file-open \"" + std::string(600, 'x') + "\"");
  EXPECT_TRUE(GetOpenFileName(&ofn));
  EXPECT_STREQ(buffer, "C:\\Other.scd");
  EXPECT_FALSE(GetOpenFileName(&ofn));
  EXPECT_FALSE(GetOpenFileName(&ofn)) << "longer than the buffer";
  EXPECT_FALSE(GetOpenFileName(&ofn)) << "nothing left: cancel";
  auto records = JournalOf("file-open");
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].Get("by"), "handler");
  EXPECT_EQ(records[0].Get("title"), "Browse");
  EXPECT_EQ(records[0].Get("filter"), "Schedule+ (*.scd)|*.scd|All Files (*.*)|*.*");
  EXPECT_EQ(records[1].Get("path"), "C:\\Other.scd");
  EXPECT_EQ(records[2].Get("answer"), "Cancel");
  // The overlong path is recorded as refused, which sets it apart from the scripted cancel,
  // although both calls return FALSE.
  EXPECT_FALSE(records[3].Get("refused").empty());
  EXPECT_EQ(records[4].Get("by"), "default");
}

TEST_F(DialogTest, TerminalDrawsTheDialogAndItsKeysDriveIt) {
  qm::testing::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  qm::ui::AttachTerminal(terminal.Slave(), terminal.Slave());
  Seen seen;
  INT_PTR result = 0;
  // The modal call blocks its thread, so this one is left free to type and watch the screen.
  std::thread dialogThread([&] { result = Run(&seen); });
  EXPECT_TRUE(terminal.WaitFor("== Sample \xC2\xAE Dialog ==")) << terminal.Screen();
  // Cancel is the last control of the template, so once it is on the screen the controls before it
  // can be checked, including that the hidden one is absent.
  EXPECT_TRUE(terminal.WaitFor("<Cancel>")) << terminal.Screen();
  EXPECT_NE(terminal.Drawn().find("> Name: []"), std::string::npos)
      << "the focus is on the first edit, labelled";
  EXPECT_EQ(terminal.Drawn().find("Expert"), std::string::npos) << "hidden controls are not drawn";
  ASSERT_TRUE(terminal.Type("Jo\xC3\xA9"));
  EXPECT_TRUE(terminal.WaitFor("> Name: [Jo\xC3\xA9]")) << terminal.Screen();
  // ESC followed by a letter is Alt with that letter. The small o matches the capital in "Do
  // &Once", so the box becomes checked.
  ASSERT_TRUE(terminal.Type("\x1bo"));
  EXPECT_TRUE(terminal.WaitFor("[x] Do Once, then Synchronize")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\r"));
  dialogThread.join();
  // Detached while the terminal object still exists; the fixture's TearDown runs only after this
  // local has been destroyed.
  qm::ui::AttachTerminal(-1, -1);
  EXPECT_EQ(result, IDOK);
  auto closed = JournalOf("dialog-close");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].Get("by"), "terminal");
  // Typed as the two UTF-8 bytes C3 A9 but held by the control as the single byte E9.
  EXPECT_EQ(closed[0].Get("1001"), "Jo\xE9");
  EXPECT_EQ(closed[0].Get("1011.check"), "1");
}

// A person's keys: the sequences of xterm, VT100 application mode and the Linux console, with
// their modified forms, each as the key a dialog knows; an unfinished sequence waits for its end.
TEST(TerminalKeysTest, DecodesTheUsualSequences) {
  // A row gives the input and what decoding must return. A used count of 0 means more bytes are
  // needed; a count above 0 with empty name and text means the bytes are dropped without effect.
  // The final flag says that nothing more will follow, which settles an unfinished sequence.
  struct Case {
    const char* bytes;
    bool final;
    const char* name;
    const char* text;
    size_t used;
  };
  // The modifier number is one more than the sum of Shift 1, Alt 2 and Ctrl 4, so 5 is Ctrl and 6
  // is Ctrl+Shift. Only the first key of the input is decoded: for two ESC bytes and "[A" the
  // count is 1, leaving the rest to be read as Up. The literals for Alt+e and Alt+E are split
  // because e is a hex digit and would otherwise join the escape \x1b.
  const Case cases[] = {
      {"\x1b[A", false, "Up", "", 3},
      {"\x1bOB", false, "Down", "", 3},
      {"\x1b[C", false, "Right", "", 3},
      {"\x1bOD", false, "Left", "", 3},
      {"\x1b[H", false, "Home", "", 3},
      {"\x1bOF", false, "End", "", 3},
      {"\x1b[1~", false, "Home", "", 4},
      {"\x1b[4~", false, "End", "", 4},
      {"\x1b[7~", false, "Home", "", 4},
      {"\x1b[5~", false, "PgUp", "", 4},
      {"\x1b[6~", false, "PgDn", "", 4},
      {"\x1b[5;5~", false, "Ctrl+PgUp", "", 6},
      {"\x1b[6;5~", false, "Ctrl+PgDn", "", 6},
      {"\x1b[2~", false, "Insert", "", 4},
      {"\x1b[3~", false, "Delete", "", 4},
      {"\x1bOP", false, "F1", "", 3},
      {"\x1b[11~", false, "F1", "", 5},
      {"\x1b[[A", false, "F1", "", 4},
      {"\x1bOQ", false, "F2", "", 3},
      {"\x1b[15~", false, "F5", "", 5},
      {"\x1b[24~", false, "F12", "", 5},
      {"\x1b[1;2P", false, "Shift+F1", "", 6},
      {"\x1b[1;5C", false, "Ctrl+Right", "", 6},
      {"\x1b[1;3A", false, "Alt+Up", "", 6},
      {"\x1b[Z", false, "Shift+Tab", "", 3},
      {"\x1b[27;5;9~", false, "Ctrl+Tab", "", 9},
      {"\x1b[27;6;9~", false, "Ctrl+Shift+Tab", "", 9},
      {"\x1b[9;5u", false, "Ctrl+Tab", "", 6},
      {"\x1b[1;5Z", false, "Ctrl+Shift+Tab", "", 6},
      {"\x1b[M !!", false, "", "", 3},  // a mouse report's start: nothing a dialog uses
      {"\x1b[200~", false, "", "", 6},  // bracketed paste mark
      {"\x1b"
       "e",
       false, "Alt+e", "", 2},
      {"\x1b"
       "E",
       false, "Alt+E", "", 2},
      {"\x1bOx", false, "", "", 3},  // a keypad key no dialog uses
      {"\x1b\x1b[A", false, "Escape", "", 1},
      {"\x1b", false, "", "", 0},       // may be the start of a sequence: wait
      {"\x1b", true, "Escape", "", 1},  // nothing followed: Escape
      {"\x1b[", false, "", "", 0},
      {"\x1b[1;5", false, "", "", 0},
      {"\x1b[1;5", true, "", "", 5},
      {"\x1bO", false, "", "", 0},
      {"\x1bO", true, "Alt+O", "", 2},
      {"\t", false, "Tab", "", 1},
      {"\r", false, "Enter", "", 1},
      {"\x7f", false, "Backspace", "", 1},
      {"\x01", false, "", "", 1},
      {"a", false, "", "a", 1},
      {"\xC3\xA9x", false, "", "\xC3\xA9", 2},
      {"\xC3", false, "", "", 0},
  };
  for (const Case& c : cases) {
    // Names the failing row in the output, since all rows share the same three checks.
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)) + (c.final ? " final" : ""));
    qm::ui::TerminalKey key;
    EXPECT_EQ(qm::ui::DecodeTerminalKey(c.bytes, c.final, &key), c.used);
    EXPECT_EQ(key.name, c.name);
    EXPECT_EQ(key.text, c.text);
  }
}

// The keys that move, as in a Windows dialog: the focus starts on the first control that takes
// it once set-up is done; a list's selection, a radio group's choice and a tree's caret move
// with the arrows (Right and Left open and close a node); an edit keeps its keys; without a sheet
// the page keys do nothing.
TEST_F(DialogTest, MovingKeysActOnTheFocusedControl) {
  Seen seen;
  seen.onInit = [&](HWND d) {
    // Done during set-up, before the first focus is chosen, so the focus goes to 1002 instead.
    EnableWindow(GetDlgItem(d, 1001), FALSE);
    for (const char* item : {"Beta", "Alpha", "Gamma"})
      SendDlgItemMessage(d, 1004, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    auto insert = [&](HTREEITEM parent, const char* text, int children) {
      TVINSERTSTRUCT in{};
      in.hParent = parent;
      in.hInsertAfter = TVI_LAST;
      in.item.mask = TVIF_TEXT | TVIF_CHILDREN;
      in.item.pszText = const_cast<char*>(text);
      in.item.cChildren = children;
      return reinterpret_cast<HTREEITEM>(
          SendDlgItemMessage(d, 1020, TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&in)));
    };
    HTREEITEM root = insert(TVI_ROOT, "Mailbox", 1);
    insert(root, "Calendar", 0);
    // The inner call returns the handle of Contacts, which becomes the parent of Work. Mailbox
    // thus holds Calendar and Contacts in that order.
    insert(insert(root, "Contacts", 1), "Work", 0);
  };
  qm::ui::SetDialogHandler([&](qm::ui::Driver& d) {
    EXPECT_EQ(d.FocusId(), 1002) << "the edit was disabled during set-up";
    EXPECT_TRUE(d.Focus(1004));
    // With nothing selected, Down takes the first item. The sorted list is Alpha, Beta, Gamma, so
    // End gives Gamma and Left steps back to Beta: three changes, matching the count at the end.
    EXPECT_TRUE(d.Key("Down"));
    EXPECT_EQ(d.SelectedText(1004), "Alpha");
    EXPECT_TRUE(d.Key("End"));
    EXPECT_EQ(d.SelectedText(1004), "Gamma");
    EXPECT_FALSE(d.Key("PgDn")) << "already on the last item";
    EXPECT_TRUE(d.Key("Left"));
    EXPECT_EQ(d.SelectedText(1004), "Beta");

    EXPECT_TRUE(d.Click(1006));
    EXPECT_TRUE(d.Key("Down"));
    EXPECT_EQ(d.FocusId(), 1007);
    EXPECT_EQ(d.Check(1007), BST_CHECKED);
    EXPECT_EQ(d.Check(1006), BST_UNCHECKED);
    EXPECT_TRUE(d.Key("Up"));
    // The first Up returns from 1007 to 1006 and the second wraps to 1008, so 1007 and 1008 are
    // each clicked once.
    EXPECT_TRUE(d.Key("Up")) << "round the group";
    EXPECT_EQ(d.FocusId(), 1008);
    EXPECT_EQ(d.Check(1008), BST_CHECKED);

    EXPECT_TRUE(d.Focus(1020));
    std::vector<std::string> walked;
    // Down puts the caret on Mailbox, the first Right opens it and the second enters Calendar.
    // Down reaches Contacts, Right opens it, Down reaches Work, and Left goes back to the parent.
    // The caret stays put on the steps that open a node, hence the repeated names.
    for (const char* key : {"Down", "Right", "Right", "Down", "Right", "Down", "Left"}) {
      EXPECT_TRUE(d.Key(key)) << key;
      walked.push_back(d.SelectedText(1020));
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"Mailbox", "Mailbox", "Calendar", "Contacts", "Contacts",
                                                "Work", "Contacts"}));
    EXPECT_TRUE(d.Key("Left")) << "closes Contacts";
    EXPECT_FALSE(d.Key("Down")) << "Work is no longer shown";
    EXPECT_NE(qm::ui::RenderDialog(d.Window()).find("+ *Contacts"), std::string::npos)
        << qm::ui::RenderDialog(d.Window());

    EXPECT_TRUE(d.Focus(1013));
    // False means that the dialog did nothing with the key; the edit's text is unchanged as well.
    EXPECT_FALSE(d.Key("Left"));
    EXPECT_FALSE(d.Key("Home"));
    EXPECT_EQ(d.Text(1013), "fixed");
    EXPECT_FALSE(d.Key("Ctrl+PgDn"));
    return d.Key("Escape");
  });
  EXPECT_EQ(Run(&seen), IDCANCEL);
  auto count = [&](const std::string& event) {
    return std::count(seen.events.begin(), seen.events.end(), event);
  };
  EXPECT_EQ(count("command 1004 1"), 3) << "each move of the list's selection is announced";
  EXPECT_EQ(count("command 1007 0"), 1) << "a radio button the arrows reach is clicked";
  EXPECT_EQ(count("command 1008 0"), 1);
}

// At the terminal an arrow does not cancel: the sequence is read whole, even when its bytes come
// apart; ESC alone, once nothing follows it, is Escape.
TEST_F(DialogTest, AtTheTerminalArrowsMoveAndALoneEscCancels) {
  qm::testing::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  qm::ui::AttachTerminal(terminal.Slave(), terminal.Slave());
  Seen seen;
  seen.onInit = [&](HWND d) {
    for (const char* item : {"One", "Two"})
      SendDlgItemMessage(d, 1002, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  };
  INT_PTR result = 0;
  std::thread dialogThread([&] { result = Run(&seen); });
  EXPECT_TRUE(terminal.WaitFor("<Cancel>")) << terminal.Screen();
  // Tab leaves the edit for the drop list. Right and PgDn bring the selection to Two, and F5 and
  // Insert must neither change it nor be mistaken for a lone ESC.
  ASSERT_TRUE(terminal.Type("\t\x1b[C\x1b[6~\x1b[15~\x1b[2~"));  // to the drop list; Right, PgDn, F5, Insert
  EXPECT_TRUE(terminal.WaitFor("> {Two v}")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\x1b"));
  // Short enough that the pending ESC is still held when the rest arrives; together the two parts
  // make Left, which moves from Two back to One.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(terminal.Type("[D"));  // Left, in two parts
  EXPECT_TRUE(terminal.WaitFor("> {One v}")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\x1b"));
  dialogThread.join();
  qm::ui::AttachTerminal(-1, -1);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(JournalOf("dialog-close")[0].Get("by"), "terminal");
}

TEST_F(DialogTest, ABoxAtTheTerminalIsAnsweredByAKey) {
  qm::testing::PseudoTerminal terminal;
  ASSERT_TRUE(terminal.IsOpen());
  qm::ui::AttachTerminal(terminal.Slave(), terminal.Slave());
  int answer = 0;
  std::thread box([&] { answer = MessageBox(nullptr, "Proceed?\rReally?", "Quillmere\xAE", MB_YESNO); });
  // No is the last button, so the text before it is already drawn when the next check looks for
  // it. The carriage return in the message must show as a line break.
  EXPECT_TRUE(terminal.WaitFor("<No>")) << terminal.Screen();
  EXPECT_NE(terminal.Drawn().find("== Quillmere\xC2\xAE ==\r\nProceed?\r\nReally?"), std::string::npos);
  // A plain letter is enough to choose a button in a box; Alt is not needed.
  ASSERT_TRUE(terminal.Type("n"));
  box.join();
  EXPECT_EQ(answer, IDNO);
  // Tab and the arrows move between the buttons; Enter presses the one with the focus.
  std::thread second([&] { answer = MessageBox(nullptr, "Proceed?", "Quillmere\xAE", MB_OKCANCEL); });
  EXPECT_TRUE(terminal.WaitFor(" ><OK>  <Cancel>")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\t"));
  EXPECT_TRUE(terminal.WaitFor("  <OK> ><Cancel>")) << terminal.Screen();
  // Right wraps from Cancel to OK and Left wraps back, so the focus ends where it was and Enter
  // gives IDCANCEL.
  ASSERT_TRUE(terminal.Type("\x1b[C\x1b[D"));
  EXPECT_TRUE(terminal.WaitFor("  <OK> ><Cancel>")) << terminal.Screen();
  ASSERT_TRUE(terminal.Type("\r"));
  second.join();
  qm::ui::AttachTerminal(-1, -1);
  EXPECT_EQ(answer, IDCANCEL);
  EXPECT_EQ(JournalOf("msgbox")[0].Get("by"), "terminal");
}

TEST_F(DialogTest, TheCloseBoxSendsCancel) {
  Seen seen;
  qm::ui::SetDialogHandler([](qm::ui::Driver& d) { return d.Close(); });
  EXPECT_EQ(Run(&seen), IDCANCEL);
  // Closing arrives as an ordinary command with IDCANCEL (2) and code 0, so SampleProc ends the
  // dialog just as it would for the Cancel button.
  EXPECT_EQ(seen.events.back(), "command 2 0");
  EXPECT_EQ(JournalOf("dialog-close")[0].Get("by"), "handler");
}

}  // namespace
