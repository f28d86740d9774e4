/*
 * Drives program starts, waits, exit codes, termination and threads through the Win32 calls, using
 * real child processes. The fixture puts a built probe program and a text file posing as a program
 * on the test machine's drive C. Tests then compare three views of one start: what the call and
 * its handles report, what the probe wrote to a file, and what the journal recorded. Children run
 * in host time, so a test waits on a handle or polls for output before it checks a result.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace {

namespace fs = std::filesystem;

// Bound of every wait on a child program: far beyond what a start takes even on a loaded machine.
constexpr DWORD kChildWait = 60000;

// The programs live under a folder with a blank in its name, so an unquoted command line resolves
// only if more than its first word is tried.
class ProcessTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(Root() + "/drive_c/Program Files/Quill");
    fs::copy_file(qm::testing::BuiltFile("QmProbe.exe"), Root() + "/drive_c/Program Files/Quill/QmProbe.exe");
    // The file exists but starts with neither an ELF header nor "#!", so it resolves and then
    // fails as a bad image.
    std::ofstream(Root() + "/drive_c/Program Files/Quill/Text.exe") << "not a program";
  }

  // A file that does not exist yet reads as empty, which lets WaitForFile poll before the child
  // has created it.
  std::string Read(const std::string& relative) {
    std::ifstream in(Root() + "/drive_c/" + relative, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Real time: the child runs on the host's scheduler, which may be busy with other test binaries.
  // Waits (a generous minute at most) for `lines` complete lines.
  std::string WaitForFile(const std::string& relative, size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text = Read(relative);
    // Counting line breaks keeps a half-written last line from passing as complete. After the
    // deadline the text so far is returned, and the caller's comparison shows what is missing.
    while (size_t(std::count(text.begin(), text.end(), '\n')) < lines &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      text = Read(relative);
    }
    return text;
  }

  // Leaves out the other kinds, as the reaper adds "exit" entries at times a test cannot predict
  // and they would shift the indexes.
  std::vector<qm::JournalEntry> Starts() {
    std::vector<qm::JournalEntry> starts;
    for (auto& e : qm::ReadJournal())
      if (e.kind == "start") starts.push_back(e);
    return starts;
  }
};

TEST_F(ProcessTest, ChildGetsTheRawCommandLineAndShowCommand) {
  // The double blank, the quotes inside words and the trailing blanks would be lost if the line
  // were split and joined again on its way to the child.
  std::string line =
      "\"C:\\Program Files\\Quill\\QmProbe.exe\" echo C:\\out.txt /C0\"C:\\Users\\Jo  Smith\\\" /F\"x y\"  ";
  STARTUPINFO startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWMINNOACTIVE;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                            nullptr, &startup, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, kChildWait), WAIT_OBJECT_0);
  DWORD code = STILL_ACTIVE;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  // The probe wrote the line it received and then its show command: SW_SHOWMINNOACTIVE is 7.
  EXPECT_EQ(Read("out.txt"), line + "\n7\n");
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);

  // Unquoted, with a blank in the folder: the shortest run of words naming a file is the program.
  EXPECT_GT(WinExec("C:\\Program Files\\Quill\\QmProbe.exe echo C:\\out2.txt", SW_HIDE), 31u);
  // WinExec returns no handle to wait on, so the finished output is the sign that the child ran.
  // The second line is SW_HIDE, 0.
  EXPECT_EQ(WaitForFile("out2.txt", 2), "C:\\Program Files\\Quill\\QmProbe.exe echo C:\\out2.txt\n0\n");

  auto starts = Starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].Get("via"), "CreateProcess");
  EXPECT_EQ(starts[0].Get("cmd"), line);
  EXPECT_EQ(starts[0].Get("show"), "7");
  EXPECT_EQ(starts[0].Get("program"), "C:\\Program Files\\Quill\\QmProbe.exe");
  EXPECT_EQ(starts[1].Get("via"), "WinExec");
  EXPECT_EQ(starts[1].Get("show"), "0");
  EXPECT_EQ(starts[1].Get("error"), "0");
  // Start does not pass this field, so the journal has to supply it.
  EXPECT_FALSE(starts[1].Get("caller").empty());
}

TEST_F(ProcessTest, WinExecResultsForProgramsThatCannotStart) {
  // In order: the folder exists but the file does not (2), the folder is missing too (3), a bare
  // name is not on the search path (2), and the file is there but is no program (11).
  struct Case {
    const char* line;
    UINT result;
  } cases[] = {{"C:\\Program Files\\Quill\\Missing.exe /P", 2},
               {"C:\\No Folder\\Probwick.exe /P", 3},
               {"Probwick.exe /U /S", 2},
               {"\"C:\\Program Files\\Quill\\Text.exe\"", 11}};
  for (const Case& c : cases) EXPECT_EQ(WinExec(c.line, SW_SHOWNORMAL), c.result) << c.line;
  auto starts = Starts();
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(starts[0].Get("error"), "2");
  // The journal holds ERROR_BAD_EXE_FORMAT, 193, for the start that WinExec answered with 11.
  EXPECT_EQ(starts[3].Get("error"), "193");

  PROCESS_INFORMATION info{};
  // An array and not a literal, because CreateProcess takes a writable command line.
  char line[] = "C:\\Program Files\\Quill\\Text.exe";
  EXPECT_FALSE(CreateProcess(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
}

TEST_F(ProcessTest, JournalOnlyStartsAreRecordedButNotRun) {
  // An empty file is enough, as IsJournalOnly checks only that it exists.
  std::ofstream(qm::SessionFolder() + "/journal-only");
  EXPECT_EQ(WinExec("\"C:\\Program Files\\Quill\\QmProbe.exe\" echo C:\\never.txt", SW_SHOW), 33u);
  PROCESS_INFORMATION info{};
  char line[] = "C:\\Program Files\\Quill\\QmProbe.exe exit 5";
  ASSERT_TRUE(CreateProcess(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  // Start has already marked the object finished, so this wait and the next one return without a
  // child.
  EXPECT_EQ(WaitForInputIdle(info.hProcess, 5000), 0u);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WinExec("C:\\Program Files\\Quill\\Missing.exe", SW_SHOW), 2u) << "the program must still exist";
  // Gives a child started by mistake time to write its file, so the check below could catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fs::exists(Root() + "/drive_c/never.txt"));
  auto starts = Starts();
  // The failed start is recorded as well, but without the journal-only mark.
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].Get("journal-only"), "1");
  EXPECT_EQ(starts[0].Get("cmd"), "\"C:\\Program Files\\Quill\\QmProbe.exe\" echo C:\\never.txt");
  EXPECT_EQ(starts[0].Get("show"), "5");
  EXPECT_EQ(starts[2].Get("journal-only"), "");
}

TEST_F(ProcessTest, ExitCodesWaitsAndTermination) {
  PROCESS_INFORMATION info{};
  // The bare name here need not resolve: the application name picks the file, and this text is
  // only the child's command line.
  char exits[] = "QmProbe.exe exit 3";
  ASSERT_TRUE(CreateProcess("C:\\Program Files\\Quill\\QmProbe.exe", exits, nullptr, nullptr, FALSE, 0,
                            nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, kChildWait), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 3u);
  CloseHandle(info.hProcess);

  char runs[] = "C:\\Program Files\\Quill\\QmProbe.exe window ProbeClass ProbeTitle C:\\log.txt";
  ASSERT_TRUE(CreateProcess(nullptr, runs, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(WaitForInputIdle(info.hProcess, kChildWait), 0u);
  // A bound of 0 only looks at the state, showing that the program is idle and still running.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 0), WAIT_TIMEOUT);
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_TRUE(TerminateProcess(info.hProcess, 9));
  // TerminateProcess returns before the reaper has stored the code, so the code is read only after
  // this wait.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, kChildWait), WAIT_OBJECT_0);
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 9u);
  EXPECT_FALSE(TerminateProcess(info.hProcess, 1)) << "already ended";
  CloseHandle(info.hProcess);

  int exits_recorded = 0;
  for (auto& e : qm::ReadJournal()) exits_recorded += e.kind == "exit";
  // One entry for the normal exit and one for the kill. Both are certain to be there, as the exit
  // is journalled before the wait is released.
  EXPECT_EQ(exits_recorded, 2);
}

// A wait on a program is a wait on another process's progress (win_clock.h). On the virtual clock
// a program that takes longer in host time than the wait's bound, as on a loaded machine, is still
// seen to start and to end, and the machine's clock stays where it was; only a wait that runs out
// moves it, by exactly its bound.
TEST_F(ProcessTest, AWaitOnAProgramEndsWithItAndOnlyOneThatRunsOutMovesTheClock) {
  char runs[] = "C:\\Program Files\\Quill\\QmProbe.exe window ProbeClass ProbeTitle C:\\log.txt";
  PROCESS_INFORMATION info{};
  const int64_t start = qm::NowUtcMillis();
  ASSERT_TRUE(CreateProcess(nullptr, runs, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
  EXPECT_EQ(WaitForInputIdle(info.hProcess, 1), 0u);
  EXPECT_EQ(qm::NowUtcMillis(), start);

  // Shortens the host time of the next wait to 50 ms, while the clock must still move by the full
  // 20000 ms asked for. The earlier cap is put back straight after.
  const DWORD cap = qm::CapRealWaits(50);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_TIMEOUT);
  qm::CapRealWaits(cap);
  EXPECT_EQ(qm::NowUtcMillis(), start + 20000);

  // The window is closed after about 300 ms of host time, well past the 20 ms bound below, so the
  // wait succeeds only if it follows the program and not that bound.
  std::thread closer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PostMessage(FindWindow("ProbeClass", nullptr), WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20), WAIT_OBJECT_0);
  // A std::thread that is destroyed without being joined ends the whole test program.
  closer.join();
  EXPECT_EQ(qm::NowUtcMillis(), start + 20000);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(info.hProcess, &code);
  EXPECT_EQ(code, 0u);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

std::atomic<bool> g_release{false};
// Stays in its loop until the test sets g_release, so the running state can be observed. The
// parameter points to a local of the test, which must therefore wait for this thread before it
// returns.
DWORD HeldThread(LPVOID parameter) {
  while (!g_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return *static_cast<DWORD*>(parameter);
}

TEST_F(ProcessTest, ThreadsReportStillActiveThenTheirResult) {
  DWORD result = 5, id = 0;
  g_release = false;
  HANDLE thread = CreateThread(nullptr, 0, HeldThread, &result, 0, &id);
  ASSERT_NE(thread, nullptr);
  // The id must be the new thread's own, although CreateThread collects it on the calling thread.
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));
  EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  const int64_t before = qm::NowUtcMillis();
  EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
  EXPECT_EQ(qm::NowUtcMillis(), before) << "a wait on a thread passes host time only";
  g_release = true;
  EXPECT_EQ(WaitForSingleObject(thread, kChildWait), WAIT_OBJECT_0);
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 5u);
  EXPECT_TRUE(CloseHandle(thread));
  // Closing removed the handle, so the wait is refused and does not report the thread's old
  // result.
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
}

}  // namespace
