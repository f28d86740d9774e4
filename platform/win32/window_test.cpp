/*
 * Tests the platform's window calls from the caller's side: lookup, creation, show states, message
 * queues and windows owned by other processes. The fixture registers one window class whose
 * procedure logs selected messages to a global list, so a test can create windows, drive them and
 * then compare that list with the expected order. Cross-process cases either fork the test itself
 * or start a probe program on the simulated machine, whose text log is polled because it runs at
 * its own pace. Tests therefore wait for the probe's ready line before looking up its window.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace {

namespace fs = std::filesystem;

// Entries have the form "message:wParam:lParam" in decimal, in order of handling. The list is
// global because a window procedure has no access to the fixture.
std::vector<std::string> g_received;

// Logs before handling, so a WM_CLOSE entry precedes the WM_DESTROY that DefWindowProc causes by
// destroying the window.
LRESULT Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER || message == WM_COMMAND || message == WM_CLOSE || message == WM_DESTROY)
    g_received.push_back(std::to_string(message) + ":" + std::to_string(wParam) + ":" +
                         std::to_string(lParam));
  // A value other than DefWindowProc's usual 0, which shows that a SendMessage result really came
  // from this procedure.
  if (message == WM_USER + 1) return 42;
  return DefWindowProc(window, message, wParam, lParam);
}

class WindowTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The list outlives each fixture object, so entries from an earlier test in the same process
    // would otherwise leak into this one.
    g_received.clear();
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = Recorder;
    windowClass.lpszClassName = "BrenlowClass";
    ASSERT_NE(RegisterClass(&windowClass), 0);
  }

  HWND Make(const char* title, DWORD style = WS_VISIBLE, HWND owner = nullptr) {
    return CreateWindow("BrenlowClass", title, style, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
  }

  std::string Read(const std::string& relative) {
    // A file that does not exist yet reads as an empty string, which lets WaitForText start
    // polling before the probe has created its log.
    std::ifstream in(Root() + "/drive_c/" + relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Real time, bounded by a generous minute: the probe may wait for a busy host's scheduler.
  std::string WaitForText(const std::string& relative, const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text = Read(relative);
    while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = Read(relative);
    }
    // On timeout this is the last text read, so the caller's comparison fails and shows how far
    // the probe got.
    return text;
  }

  // Starts a probe that owns a window of class "ProbeClass" titled `title` and logs what it gets.
  PROCESS_INFORMATION StartProbe(const std::string& title, const std::string& log) {
    // A second probe in the same test reuses the copy made for the first.
    if (!fs::exists(Root() + "/drive_c/Bin/QmProbe.exe")) {
      fs::create_directories(Root() + "/drive_c/Bin");
      fs::copy_file(qm::testing::BuiltFile("QmProbe.exe"), Root() + "/drive_c/Bin/QmProbe.exe");
    }
    // The title and log name go in unquoted, so a space in either would split it into two
    // arguments.
    std::string line = "C:\\Bin\\QmProbe.exe window ProbeClass " + title + " C:\\" + log;
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(
        CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    // Callers look up the window straight afterwards. Give each probe a new log name: an old log
    // that already holds "ready" would end the wait at once.
    EXPECT_EQ(WaitForText(log, "ready\n"), "ready\n");
    return info;
  }
};

TEST_F(WindowTest, FindWindowMatchesClassAnyCaseAndTheWholeTitleExactly) {
  // The title ends in a byte above 0x7F and a space, so a lookup that trims or folds titles would
  // be noticed.
  HWND sheet = Make("Quillmere\xAE ");
  HWND second = Make("Quillmere\xAE ");
  ASSERT_TRUE(sheet && second);
  EXPECT_EQ(FindWindow("brenlowclass", nullptr), sheet) << "first in creation order";
  EXPECT_EQ(FindWindow(nullptr, "Quillmere\xAE "), sheet);
  EXPECT_EQ(FindWindow("BrenlowClass", "Quillmere\xAE "), sheet);
  EXPECT_EQ(FindWindow(nullptr, "Quillmere\xAE"), nullptr) << "no prefix match";
  EXPECT_EQ(FindWindow(nullptr, "quillmere\xAE "), nullptr);
  EXPECT_EQ(FindWindow("OtherClass", nullptr), nullptr);

  std::vector<HWND> all;
  // The comma expression stores the handle and then yields TRUE, which keeps the enumeration
  // going.
  EnumWindows([](HWND w, LPARAM p) { return reinterpret_cast<std::vector<HWND>*>(p)->push_back(w), TRUE; },
              reinterpret_cast<LPARAM>(&all));
  EXPECT_EQ(all, (std::vector<HWND>{sheet, second}));

  char text[8];
  // Eight bytes hold seven characters and the terminator, so the title is cut to "Quillme" and the
  // count excludes the terminator. The 12-letter class name below is cut to 7 the same way.
  EXPECT_EQ(GetWindowText(sheet, text, sizeof text), 7);
  EXPECT_STREQ(text, "Quillme");
  EXPECT_TRUE(SetWindowText(sheet, "Renamed"));
  EXPECT_EQ(FindWindow(nullptr, "Renamed"), sheet);
  EXPECT_EQ(GetClassName(sheet, text, sizeof text), 7);

  EXPECT_TRUE(DestroyWindow(sheet));
  EXPECT_FALSE(IsWindow(sheet));
  EXPECT_EQ(FindWindow("BrenlowClass", nullptr), second);
  EXPECT_EQ(std::count(g_received.begin(), g_received.end(), std::to_string(WM_DESTROY) + ":0:0"), 1);
}

TEST_F(WindowTest, ADamagedLineOfTheSharedTableIsSkipped) {
  HWND kept = Make("Kept");
  ASSERT_NE(kept, nullptr);
  {
    // The inner block closes the stream, so both lines are on disk before the next lookup. One has
    // a handle that is no number, the other a "next" value too large for 64 bits.
    std::ofstream table(qm::SessionFolder() + "/windows", std::ios::binary | std::ios::app);
    table << "window\tnot-a-number\t1\t2\t3\t0\t1\t0\t0\t0\t0\t0\t1\t1\tX\tBroken\n"
          << "next\t99999999999999999999999\n";
  }
  EXPECT_EQ(FindWindow(nullptr, "Kept"), kept);
  EXPECT_EQ(FindWindow(nullptr, "Broken"), nullptr);
  // Creating a window needs a fresh handle, so this checks that the oversized "next" line did not
  // upset numbering.
  HWND added = Make("Added");
  ASSERT_NE(added, nullptr);
  EXPECT_NE(added, kept) << "a new handle never repeats a live one";
  EXPECT_EQ(FindWindow(nullptr, "Added"), added);
}

TEST_F(WindowTest, ClassesAndCreationErrors) {
  WNDCLASS again{};
  again.lpszClassName = "BRENLOWCLASS";
  EXPECT_EQ(RegisterClass(&again), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(CreateWindow("NoSuchClass", "t", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  HWND window = Make("x");
  // The order matters: the same call succeeds below once the last window of the class is
  // destroyed.
  EXPECT_FALSE(UnregisterClass("BrenlowClass", nullptr)) << "windows of the class remain";
  DestroyWindow(window);
  EXPECT_TRUE(UnregisterClass("brenlowclass", nullptr));
}

TEST_F(WindowTest, ShowStatesForegroundAndLastActivePopup) {
  HWND main = Make("Main", WS_VISIBLE | WS_MINIMIZE);
  HWND popup = Make("Popup", WS_VISIBLE, main);
  HWND hidden = Make("Hidden", 0);
  EXPECT_TRUE(IsIconic(main));
  EXPECT_FALSE(IsWindowVisible(hidden));
  EXPECT_EQ(GetLastActivePopup(main), popup);
  EXPECT_EQ(GetLastActivePopup(popup), popup);
  EXPECT_EQ(GetForegroundWindow(), popup);

  // ShowWindow returns whether the window was visible before the call, not whether it succeeded. A
  // minimised window counts as visible, hence TRUE here and FALSE for the hidden one below.
  EXPECT_TRUE(ShowWindow(main, SW_RESTORE));
  EXPECT_FALSE(IsIconic(main));
  EXPECT_EQ(GetForegroundWindow(), main);
  EXPECT_TRUE(SetForegroundWindow(popup));
  EXPECT_EQ(GetForegroundWindow(), popup);
  EXPECT_FALSE(ShowWindow(hidden, SW_SHOWMINNOACTIVE));
  EXPECT_TRUE(IsIconic(hidden));
  EXPECT_EQ(GetForegroundWindow(), popup) << "minimising without activation";
  EXPECT_TRUE(ShowWindow(popup, SW_HIDE));
  EXPECT_EQ(GetLastActivePopup(main), main) << "a hidden pop-up is not offered";

  // Placement: where a progress dialog finds the window it sits next to.
  EXPECT_TRUE(MoveWindow(main, 100, 50, 300, 200, TRUE));
  ShowWindow(main, SW_MINIMIZE);
  WINDOWPLACEMENT placement{};
  ASSERT_TRUE(GetWindowPlacement(main, &placement));
  EXPECT_EQ(placement.showCmd, UINT(SW_SHOWMINIMIZED));
  // MoveWindow takes a width and height, the rectangle holds edges: 100 + 300 = 400 and 50 + 200 =
  // 250. Minimising leaves this normal position intact.
  EXPECT_EQ(placement.rcNormalPosition.right, 400);
  placement.showCmd = SW_SHOWNORMAL;
  placement.rcNormalPosition.left = 10;
  ASSERT_TRUE(SetWindowPlacement(main, &placement));
  RECT rect{};
  ASSERT_TRUE(GetWindowRect(main, &rect));
  EXPECT_EQ(rect.left, 10);
  EXPECT_EQ(rect.bottom, 250);
  EXPECT_FALSE(IsIconic(main));

  DWORD pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(main, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId());
  DestroyWindow(main);
  EXPECT_FALSE(IsWindow(popup)) << "owned windows go with their owner";
}

TEST_F(WindowTest, MessagesInProcess) {
  HWND window = Make("Loop");
  EXPECT_EQ(SendMessage(window, WM_USER + 1, 7, 8), 42);
  EXPECT_TRUE(PostMessage(window, WM_COMMAND, 1, 0));
  EXPECT_TRUE(PostMessage(window, WM_USER + 2, 3, 4));
  MSG message{};
  // The range filter looks past the WM_COMMAND at the head of the queue, and PM_NOREMOVE leaves
  // the match in place for the later GetMessage.
  EXPECT_TRUE(PeekMessage(&message, nullptr, WM_USER, WM_USER + 10, PM_NOREMOVE));
  EXPECT_EQ(message.message, WM_USER + 2);
  ASSERT_EQ(GetMessage(&message, nullptr, 0, 0), 1);
  EXPECT_EQ(message.message, WM_COMMAND);
  DispatchMessage(&message);
  ASSERT_EQ(GetMessage(&message, window, 0, 0), 1);
  DispatchMessage(&message);
  EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));

  // Sent from another thread: handled by the owning thread's loop, the result goes back.
  std::atomic<LRESULT> fromThread{0};
  std::thread sender([&] { fromThread = SendMessage(window, WM_USER + 1, 0, 0); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (fromThread == 0 && std::chrono::steady_clock::now() < deadline) {
    // The sent message is handled inside this call, so nothing is dispatched here. Without the
    // peek the sender would stay blocked.
    PeekMessage(&message, nullptr, 0, 0, PM_REMOVE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (fromThread == 0) {
    DestroyWindow(window);  // the waiting sender gives up
    // FAIL returns from the test, and destroying a std::thread that is still joinable would
    // terminate the whole program.
    sender.join();
    FAIL() << "a message sent from another thread was never handled";
  }
  sender.join();
  EXPECT_EQ(fromThread, 42);

  PostMessage(window, WM_CLOSE, 0, 0);
  // The quit is requested before WM_CLOSE is fetched, yet GetMessage hands out the posted message
  // first and returns 0 once the queue is empty.
  PostQuitMessage(3);
  ASSERT_EQ(GetMessage(&message, nullptr, 0, 0), 1);
  DispatchMessage(&message);  // DefWindowProc destroys on WM_CLOSE
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(GetMessage(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.wParam, 3u);

  // WM_USER is 1024, so 1025 is the sent message, from this thread and then from the other. 273 is
  // WM_COMMAND, 16 WM_CLOSE and 2 WM_DESTROY. The peek without removal adds no entry.
  auto expected = std::vector<std::string>{"1025:7:8", "273:1:0", "1026:3:4", "1025:0:0", "16:0:0", "2:0:0"};
  EXPECT_EQ(g_received, expected);

  UINT id = RegisterWindowMessage("QuillmereRefresh");
  EXPECT_GE(id, 0xC000u);
  EXPECT_EQ(RegisterWindowMessage("quillmererefresh"), id);
  EXPECT_NE(RegisterWindowMessage("Other"), id);
}

// A forked child is a process of its own: its post to our window goes through our queue file, and
// the first look at our queue after the post returns finds it.
TEST_F(WindowTest, APostFromAForkedProcessIsSeenByTheNextPeek) {
  HWND window = Make("Target");
  // Taken before the fork so the child can compare: ids cached across the fork would make it pass
  // for its parent.
  const DWORD parent = GetCurrentProcessId();
  const DWORD parentThread = GetCurrentThreadId();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool own = GetCurrentProcessId() == DWORD(getpid()) && GetCurrentProcessId() != parent &&
                     GetCurrentThreadId() != parentThread;
    // _exit ends the child here, without running the parent's fixture teardown or the remaining
    // tests in a second process. The exit status is its one report back.
    _exit(own && PostMessage(window, WM_USER + 7, 5, 6) ? 0 : 1);
  }
  int status = 0;
  // A signal can interrupt the wait, so it is retried. Once the child is reaped its post has
  // returned, and a single peek must find the message.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not post as itself";
  MSG message{};
  ASSERT_TRUE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(message.hwnd, window);
  EXPECT_EQ(message.message, WM_USER + 7);
  EXPECT_EQ(message.wParam, 5u);
  EXPECT_EQ(message.lParam, 6);
  EXPECT_FALSE(PeekMessage(&message, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
  DestroyWindow(window);
}

TEST_F(WindowTest, WindowsOfOtherProcessesAndTheirQueues) {
  PROCESS_INFORMATION probe = StartProbe("ProbeTitle", "log.txt");
  HWND window = FindWindow("probeclass", "ProbeTitle");
  ASSERT_NE(window, nullptr);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  EXPECT_EQ(pid, probe.dwProcessId);
  EXPECT_FALSE(DestroyWindow(window)) << "only its process destroys it";
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(ShowWindow(window, SW_MINIMIZE));
  EXPECT_TRUE(IsIconic(window));

  EXPECT_TRUE(PostMessage(window, WM_USER + 5, 1, 0));
  // Unlike the send between threads above, no result comes back from the other process, so 0 is
  // expected.
  EXPECT_EQ(SendMessage(window, WM_USER + 6, 2, 9), 0) << "delivered like a post";
  // Waiting for the second message is enough, since the full comparison also proves that the first
  // arrived before it.
  EXPECT_EQ(WaitForText("log.txt", "WM_USER+6"), "ready\nWM_USER+5 1 0\nWM_USER+6 2 9\n");
  EXPECT_TRUE(PostMessage(window, WM_CLOSE, 0, 0));
  EXPECT_EQ(WaitForSingleObject(probe.hProcess, 60000), WAIT_OBJECT_0);
  // Starts at a failing value, so a GetExitCodeProcess that writes nothing cannot look like a
  // clean exit.
  DWORD code = 1;
  GetExitCodeProcess(probe.hProcess, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(FindWindow("ProbeClass", nullptr), nullptr);

  // A program that dies without cleaning up: its window no longer counts.
  PROCESS_INFORMATION killed = StartProbe("Doomed", "log2.txt");
  HWND doomed = FindWindow(nullptr, "Doomed");
  ASSERT_NE(doomed, nullptr);
  TerminateProcess(killed.hProcess, 1);
  // Termination need not be complete when TerminateProcess returns, so the lookups wait until the
  // process has really ended.
  WaitForSingleObject(killed.hProcess, 60000);
  EXPECT_EQ(FindWindow(nullptr, "Doomed"), nullptr);
  EXPECT_FALSE(IsWindow(doomed));
  EXPECT_FALSE(PostMessage(doomed, WM_CLOSE, 0, 0));
  CloseHandle(probe.hProcess);
  CloseHandle(killed.hProcess);
}

}  // namespace
