// Threads and programs: CreateThread, WinExec / CreateProcess of host executables, the waits on
// both, the child's view of how it was started (GetCommandLine, GetStartupInfo), and process
// identity for the tables processes share. The journal itself is journal.cpp's.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/win32/dialog_internal.h"
#include "platform/win32/win32.h"

extern char** environ;

namespace {

// The first two names carry start details from parent to child: Start puts them into the child's
// environment, and CaptureStartup in the child reads and removes them. They must therefore stay
// the same on both sides.
constexpr const char* kCommandLineVariable = "QM_COMMAND_LINE";
constexpr const char* kShowVariable = "QM_SHOW_WINDOW";
constexpr const char* kTerminalVariable = "QM_TERMINAL";
// Callers of WinExec test for a result above 31, so any value over that reads as success.
constexpr UINT kWinExecSuccess = 33;

const char kThreadKind[] = "thread";
const char kProcessKind[] = "process";

// A thread or process that a handle waits on.
struct Waitable {
  // Guards done, exitCode, priority, terminated and terminateCode. Start sets pid and startTime
  // before the reaper thread or any handle exists, so those two are read without the lock.
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  // Keeps STILL_ACTIVE until Finish replaces it, which is how the exit code calls report something
  // that is still running.
  DWORD exitCode = STILL_ACTIVE;
  int priority = THREAD_PRIORITY_NORMAL;
  // Stays 0 for a journal-only start, where no host process exists.
  pid_t pid = 0;            // processes
  uint64_t startTime = 0;   // processes
  bool terminated = false;  // TerminateProcess was called
  DWORD terminateCode = 0;

  // Sets the code and the flag under one lock, so a waiter that sees done also sees the final exit
  // code. The mutex is not recursive: a caller must not hold it already.
  void Finish(DWORD code) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    exitCode = code;
    ended.notify_all();
  }
  bool Done() {
    std::lock_guard<std::mutex> lock(mutex);
    return done;
  }
};

using WaitablePtr = std::shared_ptr<Waitable>;

// A handle is a heap-allocated shared_ptr. Deleting it drops one reference only; the running
// thread or the reaper holds its own, so closing a handle early neither stops the work nor frees
// the object under it.
BOOL CloseWaitable(HANDLE handle) {
  delete static_cast<WaitablePtr*>(handle);
  return TRUE;
}

// Each call makes its own shared_ptr, so two handles to one object can be closed independently,
// which CreateProcess relies on.
HANDLE NewHandle(const WaitablePtr& object, const char* kind) {
  HANDLE handle = new WaitablePtr(object);
  qm::RegisterHandle(handle, kind, CloseWaitable);
  return handle;
}

// A null kind accepts a thread or a process and nothing else. The kind is checked before the cast,
// because other handles point to other types. The returned copy keeps the object alive even if the
// handle is closed during a wait.
WaitablePtr FromHandle(HANDLE handle, const char* kind) {
  const char* actual = handle ? qm::HandleKind(handle) : nullptr;
  if (!actual || (kind && strcmp(actual, kind) != 0) ||
      (!kind && strcmp(actual, kThreadKind) != 0 && strcmp(actual, kProcessKind) != 0))
    return nullptr;
  return *static_cast<WaitablePtr*>(handle);
}

// How this process was started: captured once, before anything can change the environment.
struct Startup {
  std::string commandLine;
  bool hasShow = false;
  WORD show = SW_SHOWDEFAULT;
};

// Prefers the exact command line left by Start, and otherwise rebuilds one from the host's
// arguments. It also removes the variables, so it can give the right answer only once per process;
// StartupOf keeps the result.
Startup CaptureStartup() {
  Startup s;
  if (const char* line = getenv(kCommandLineVariable)) {
    s.commandLine = line;
  } else {
    // Started from the host: its arguments joined, quoted where they hold blanks.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string arg;
    // The kernel separates the arguments with NUL bytes. The arguments prog and a b come out as
    // prog "a b".
    while (std::getline(in, arg, '\0')) {
      if (!s.commandLine.empty()) s.commandLine += ' ';
      s.commandLine += arg.find(' ') != std::string::npos ? "\"" + arg + "\"" : arg;
    }
  }
  if (const char* show = getenv(kShowVariable)) {
    s.hasShow = true;
    s.show = WORD(atoi(show));
  }
  // Not handed on to programs this one starts from the host without us.
  unsetenv(kCommandLineVariable);
  unsetenv(kShowVariable);
  return s;
}

// The object is deliberately not deleted, so the pointer GetCommandLine returns stays valid while
// static objects are being destroyed at exit.
Startup& StartupOf() {
  static Startup* startup = new Startup(CaptureStartup());
  return *startup;
}

// Runs before main, so the variables are captured and gone before the program's own main code can
// read, change or pass on the environment.
__attribute__((constructor)) void CaptureAtLoad() { StartupOf(); }

// Looks for a dot after the last separator only: in C:\v1.2\tool the dot belongs to the folder, so
// the name counts as having no extension and ResolveOne adds ".exe".
bool HasExtension(const std::string& name) {
  size_t cut = name.find_last_of("\\/");
  return name.find('.', cut == std::string::npos ? 0 : cut + 1) != std::string::npos;
}

bool IsRegularFile(const std::string& host) {
  struct stat st {};
  return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& host) {
  struct stat st {};
  return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One candidate program name: ERROR_SUCCESS and its host path, or the file/path error.
DWORD ResolveOne(std::string name, std::string* host) {
  if (name.empty()) return ERROR_FILE_NOT_FOUND;
  if (!HasExtension(name)) name += ".exe";
  // A bare name is looked up on the search path. One separator or a colon makes it a path, which
  // is tried in that one place.
  if (name.find_first_of("\\/:") == std::string::npos)
    return qm::FindOnSearchPath(name, host) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  std::string windows = qm::AbsoluteWindowsPath(name);
  if (!qm::HostPath(windows, host)) return ERROR_PATH_NOT_FOUND;
  if (IsRegularFile(*host)) return ERROR_SUCCESS;
  std::string folderHost;
  size_t cut = windows.find_last_of('\\');
  bool folderThere = cut != std::string::npos &&
                     qm::HostPath(cut <= 2 ? windows.substr(0, 3) : windows.substr(0, cut), &folderHost) &&
                     IsFolder(folderHost);
  return folderThere ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// The program a command line names: the quoted first word, else the shortest run of words that
// names a file. The error reported is the one of the longest run before the first switch ("/x").
DWORD ResolveProgram(const std::string& commandLine, std::string* host) {
  size_t start = commandLine.find_first_not_of(' ');
  if (start == std::string::npos) return ERROR_FILE_NOT_FOUND;
  if (commandLine[start] == '"') {
    // Without a closing quote the rest of the line is the name, as npos is then passed on as the
    // length.
    size_t end = commandLine.find('"', start + 1);
    return ResolveOne(commandLine.substr(start + 1, end == std::string::npos ? end : end - start - 1), host);
  }
  DWORD reported = ERROR_FILE_NOT_FOUND;
  // Each round adds one more word to the run. For C:\Program Files\Quill\QmProbe.exe echo, the
  // first round tries C:\Program.exe and fails, and the second round finds the probe, so "echo" is
  // left as an argument.
  size_t wordStart = start;
  while (true) {
    size_t end = commandLine.find(' ', wordStart);
    DWORD error = ResolveOne(commandLine.substr(start, end == std::string::npos ? end : end - start), host);
    if (error == ERROR_SUCCESS) return error;
    // A failed run whose newest word starts with '/' does not change the reported error. For
    // "C:\Program Files\Quill\Missing.exe /P" the error of the run ending in Missing.exe is kept.
    if (wordStart == start || commandLine[wordStart] != '/') reported = error;
    if (end == std::string::npos) return reported;
    wordStart = commandLine.find_first_not_of(' ', end);
    if (wordStart == std::string::npos) return reported;
  }
}

// Accepts an ELF image or a "#!" script by its first bytes, whatever the extension. A file shorter
// than four bytes is refused, as gcount then falls short.
bool IsExecutable(const std::string& host) {
  char magic[4] = {};
  std::ifstream in(host, std::ios::binary);
  in.read(magic, 4);
  // The magic is written as two literals because the E after \x7f would otherwise be read as
  // another hex digit.
  return in.gcount() == 4 && (memcmp(magic,
                                     "\x7f"
                                     "ELF",
                                     4) == 0 ||
                              (magic[0] == '#' && magic[1] == '!'));
}

// The terminated case comes first: TerminateProcess kills with a signal, and without this check
// the caller's chosen code would be lost to the signal form. A child ended by signal 11 gives
// 0xC000000B. The caller holds the object's mutex, since both fields can be set from another
// thread.
DWORD ExitCodeOf(int status, const Waitable& process) {
  if (process.terminated) return process.terminateCode;
  if (WIFEXITED(status)) return DWORD(WEXITSTATUS(status));
  return 0xC0000000u | DWORD(WTERMSIG(status));
}

// The start time is part of the name so that a later process given the same pid does not find an
// old marker. MarkInputIdle in the child and WaitForInputIdle in the parent must arrive at the
// same name.
std::string IdleMarker(DWORD pid, uint64_t startTime) {
  return qm::SessionFolder() + "/idle-" + std::to_string(pid) + "-" + std::to_string(startTime);
}

struct StartRequest {
  const char* via;
  std::string commandLine;
  std::string program;  // for CreateProcess with an application name
  // When false, the child gets no show variable, and its GetStartupInfo leaves
  // STARTF_USESHOWWINDOW unset.
  bool hasShow;
  int show;
  std::string currentDirectory;  // Windows path; empty = ours
};

// A program started with its window hidden or minimised runs without the starter's terminal: it
// would draw over the screen of a program that is not there for the person at the terminal.
bool ShowsWindow(const StartRequest& request) {
  // A request without a show command counts as visible and keeps the terminal.
  if (!request.hasShow) return true;
  switch (request.show) {
    case SW_HIDE:
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      return false;
    default:
      return true;
  }
}

// Starts (or in journal-only mode pretends to start) a program; ERROR_SUCCESS or the Win32 error.
DWORD Start(const StartRequest& request, WaitablePtr* process) {
  std::string host;
  // An application name is resolved as it stands; the command line is searched for a program only
  // when there is no such name.
  DWORD error = request.program.empty() ? ResolveProgram(request.commandLine, &host)
                                        : ResolveOne(request.program, &host);
  bool journalOnly = qm::IsJournalOnly();
  // Journal-only mode skips this check, so there any regular file that resolves counts as started.
  if (error == ERROR_SUCCESS && !journalOnly && !IsExecutable(host)) error = ERROR_BAD_EXE_FORMAT;
  auto object = std::make_shared<Waitable>();
  // Finished at once with code 0, so that waits on a program that was not run return immediately.
  if (error == ERROR_SUCCESS && journalOnly) object->Finish(0);
  if (error == ERROR_SUCCESS && !journalOnly) {
    const bool atTerminal = ShowsWindow(request);
    std::vector<std::string> variables;
    // The child's environment is a copy of ours without the variables set afresh below, so that no
    // name appears twice. An inherited show value is dropped even when this request has none, or
    // the child would take it for its own.
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("QUILLMERE_MACHINE=", 0) == 0 || v.rfind(std::string(kCommandLineVariable) + "=", 0) == 0 ||
          v.rfind(std::string(kShowVariable) + "=", 0) == 0 ||
          (!atTerminal && v.rfind(std::string(kTerminalVariable) + "=", 0) == 0))
        continue;
      variables.push_back(v);
    }
    // Names the machine this process is on now, which can differ from the one in its own inherited
    // environment.
    variables.push_back("QUILLMERE_MACHINE=" + qm::MachineRoot());
    variables.push_back(std::string(kCommandLineVariable) + "=" + request.commandLine);
    if (request.hasShow) variables.push_back(std::string(kShowVariable) + "=" + std::to_string(request.show));
    std::vector<char*> envp;
    // These pointers lead into the strings held by variables, so nothing may be added to that
    // vector from here until the spawn has returned.
    for (auto& v : variables) envp.push_back(v.data());
    envp.push_back(nullptr);
    // The arguments hold the host path alone. The Windows command line travels in the environment,
    // where its blanks and quotes reach the child unchanged.
    std::string argv0 = host;
    char* argv[] = {argv0.data(), nullptr};

    char current[MAX_PATH + 1] = {};
    std::string folder = request.currentDirectory;
    if (folder.empty() && GetCurrentDirectory(sizeof current, current) > 0) folder = current;
    std::string folderHost;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The folder change is a spawn action and happens in the child, so this process's own working
    // directory stays put while other threads run.
    if (!folder.empty() && qm::HostPath(folder, &folderHost) && IsFolder(folderHost))
      posix_spawn_file_actions_addchdir_np(&actions, folderHost.c_str());
    pid_t pid = 0;
    // posix_spawn returns the error number instead of setting errno, so rc is what gets
    // translated.
    int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      error = rc == ENOEXEC ? ERROR_BAD_EXE_FORMAT : qm::Win32ErrorFromErrno(rc);
    } else {
      object->pid = pid;
      // Read before the reaper starts, because until waitpid collects the child its pid cannot
      // pass to another process. The result is 0 if the child has already ended.
      object->startTime = qm::ProcessStartTime(DWORD(pid));
      if (atTerminal) qm::detail::PassTerminalOn(DWORD(pid), object->startTime);
      // The reaper: collects the exit (no zombie keeps a dead program's windows alive) and
      // journals it in the journal of the machine the program was started on, even if this
      // process has moved to another machine since.
      std::thread([object, journal = qm::SessionFolder() + "/journal.log"] {
        int status = 0;
        // A signal handled by this thread can interrupt the wait, which is then simply repeated.
        while (waitpid(object->pid, &status, 0) < 0 && errno == EINTR) {
        }
        DWORD code;
        {
          // The lock covers only the reading of the termination fields. It must be released before
          // Finish, which takes the same mutex.
          std::lock_guard<std::mutex> lock(object->mutex);
          code = ExitCodeOf(status, *object);
        }
        // Journalled before Finish wakes the waiters, so whoever returns from a wait on this
        // process finds its exit entry already written.
        qm::AppendJournalTo(journal, "exit",
                            {{"child", std::to_string(object->pid)}, {"code", std::to_string(code)}});
        object->Finish(code);
      }).detach();
    }
  }
  // Failed starts are recorded too, with an empty program and the error number.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"via", request.via},
      {"cmd", request.commandLine},
      {"program", error == ERROR_SUCCESS ? qm::WindowsPath(host) : std::string()},
      {"show", request.hasShow ? std::to_string(request.show) : std::string()},
      {"error", std::to_string(error)}};
  if (error == ERROR_SUCCESS && journalOnly) fields.push_back({"journal-only", "1"});
  if (object->pid) fields.push_back({"child", std::to_string(object->pid)});
  qm::AppendJournal("start", fields);
  *process = object;
  return error;
}

}  // namespace

// ---- threads ------------------------------------------------------------------------------

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD,
                    DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<Waitable>();
  // Shared by both threads, so the promise outlives set_value even if CreateThread has already
  // picked up the id and returned.
  auto started = std::make_shared<std::promise<DWORD>>();
  std::future<DWORD> id = started->get_future();
  std::thread([object, start, parameter, started] {
    // Sent before the caller's routine runs, so CreateThread waits only for the thread to come up
    // and not for its work.
    started->set_value(GetCurrentThreadId());
    object->Finish(start(parameter));
  }).detach();
  DWORD tid = id.get();
  if (threadId) *threadId = tid;
  return NewHandle(object, kThreadKind);
}

namespace {

// The object behind a handle of that kind; null, with ERROR_INVALID_HANDLE, for any other handle.
WaitablePtr Checked(HANDLE handle, const char* kind) {
  WaitablePtr object = FromHandle(handle, kind);
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

// Reads under the lock and succeeds while the object is still running, giving STILL_ACTIVE. A
// thread that itself returns that value cannot be told from a running one.
BOOL ReadExitCode(HANDLE handle, const char* kind, DWORD* exitCode) {
  WaitablePtr object = Checked(handle, kind);
  if (!object || !exitCode) return FALSE;
  std::lock_guard<std::mutex> lock(object->mutex);
  *exitCode = object->exitCode;
  return TRUE;
}

}  // namespace

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) { return ReadExitCode(thread, kThreadKind, exitCode); }

// The number is only stored for GetThreadPriority; the host's scheduling is not changed.
BOOL SetThreadPriority(HANDLE thread, int priority) {
  WaitablePtr object = Checked(thread, kThreadKind);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> lock(object->mutex);
  object->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  WaitablePtr object = FromHandle(thread, kThreadKind);
  if (!object) return THREAD_PRIORITY_NORMAL;
  std::lock_guard<std::mutex> lock(object->mutex);
  return object->priority;
}

// Both ids are asked for on every look at a message queue and every registry call, so each is
// asked of the kernel once: a forked child forgets them (its one thread is the copy of the thread
// that forked, whose remembered id is the one to forget).
namespace {
// Zero means not asked yet. Relaxed order is enough, as threads that race here store the same
// number and nothing else depends on it.
std::atomic<pid_t> g_processId{0};
thread_local pid_t t_threadId = 0;

void ForgetIdsInChild() {
  g_processId.store(0, std::memory_order_relaxed);
  t_threadId = 0;
}

// Called before an id is first remembered, so a fork cannot carry an id into a child that lacks
// the handler. The once flag keeps the handler from being registered again by each thread.
void ForgetIdsOnFork() {
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, ForgetIdsInChild); });
}
}  // namespace

DWORD GetCurrentThreadId() {
  if (!t_threadId) {
    ForgetIdsOnFork();
    // The kernel's thread id is unique across processes, and in the main thread it equals the
    // process id.
    t_threadId = pid_t(syscall(SYS_gettid));
  }
  return DWORD(t_threadId);
}
DWORD GetCurrentProcessId() {
  pid_t id = g_processId.load(std::memory_order_relaxed);
  if (!id) {
    ForgetIdsOnFork();
    id = getpid();
    g_processId.store(id, std::memory_order_relaxed);
  }
  return DWORD(id);
}

// Accepts thread and process handles. The predicate form of the wait returns at once if the object
// ended earlier, ignores spurious wake-ups, and turns a bound of 0 into a plain look at the state.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  WaitablePtr object = Checked(handle, nullptr);
  if (!object) return WAIT_FAILED;
  // A process is another program's progress (see qm::RealWaitBound); a thread's wait is host time.
  const char* kind = qm::HandleKind(handle);
  const bool process = kind && strcmp(kind, kProcessKind) == 0;
  const DWORD real = process ? qm::RealWaitBound(milliseconds) : milliseconds;
  std::unique_lock<std::mutex> lock(object->mutex);
  if (real == INFINITE) {
    object->ended.wait(lock, [&] { return object->done; });
    return WAIT_OBJECT_0;
  }
  const bool ended =
      object->ended.wait_for(lock, std::chrono::milliseconds(real), [&] { return object->done; });
  lock.unlock();
  // Passes the bound the caller asked for, not the shorter or longer host time really spent, and
  // does so after the object's lock is released.
  if (process) qm::ChargeClockForWait(milliseconds, ended);
  return ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// The mutex is recursive because a Win32 critical section may be entered again by the thread that
// owns it. It exists only between this call and DeleteCriticalSection, and each entry needs its
// own leave.
void InitializeCriticalSection(LPCRITICAL_SECTION section) { section->lock = new std::recursive_mutex; }
void EnterCriticalSection(LPCRITICAL_SECTION section) {
  static_cast<std::recursive_mutex*>(section->lock)->lock();
}
void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  static_cast<std::recursive_mutex*>(section->lock)->unlock();
}
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete static_cast<std::recursive_mutex*>(section->lock);
  section->lock = nullptr;
}

// ---- programs -----------------------------------------------------------------------------

UINT WinExec(LPCSTR commandLine, UINT show) {
  if (!commandLine) return ERROR_FILE_NOT_FOUND;
  WaitablePtr process;
  // The empty program field makes Start find the program in the command line, and the show command
  // is passed in every case.
  DWORD error = Start({"WinExec", commandLine, {}, true, int(show), {}}, &process);
  if (error == ERROR_SUCCESS) return kWinExecSuccess;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return error;
  // WinExec has its own number for a bad image; the journal keeps the Win32 error.
  if (error == ERROR_BAD_EXE_FORMAT) return 11;
  return 0;  // out of resources
}

BOOL CreateProcess(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                   BOOL, DWORD, LPVOID, LPCSTR currentDirectory, LPSTARTUPINFO startupInfo,
                   LPPROCESS_INFORMATION processInformation) {
  if (!applicationName && !commandLine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // With no command line the application name serves as the child's command line. With both, the
  // name picks the file and the command line is only handed on.
  StartRequest request{"CreateProcess",
                       commandLine ? commandLine : applicationName,
                       applicationName ? applicationName : "",
                       false,
                       SW_SHOWDEFAULT,
                       currentDirectory ? currentDirectory : ""};
  if (startupInfo && (startupInfo->dwFlags & STARTF_USESHOWWINDOW)) {
    request.hasShow = true;
    request.show = startupInfo->wShowWindow;
  }
  WaitablePtr process;
  DWORD error = Start(request, &process);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (processInformation) {
    // Both handles stand for the same process object, so a wait on hThread ends with the process,
    // and the thread-only calls refuse it. The caller has to close each one.
    processInformation->hProcess = NewHandle(process, kProcessKind);
    processInformation->hThread = NewHandle(process, kProcessKind);
    // On Linux a process's main thread shares its id. Both ids are 0 after a journal-only start.
    processInformation->dwProcessId = DWORD(process->pid);
    processInformation->dwThreadId = DWORD(process->pid);
  }
  return TRUE;
}

// Polls for the marker file the child creates through MarkInputIdle, since the two processes share
// no other signal for this.
DWORD WaitForInputIdle(HANDLE handle, DWORD milliseconds) {
  WaitablePtr process = Checked(handle, kProcessKind);
  if (!process) return WAIT_FAILED;
  std::string marker = IdleMarker(DWORD(process->pid), process->startTime);
  const DWORD real = qm::RealWaitBound(milliseconds);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real);
  while (true) {
    struct stat st {};
    // A program that has ended also stops the wait, as it would not create the marker any more.
    // This is also how a journal-only start returns at once.
    if (process->Done() || stat(marker.c_str(), &st) == 0) return 0;
    if (real != INFINITE && std::chrono::steady_clock::now() >= deadline) {
      qm::ChargeClockForWait(milliseconds, false);
      return WAIT_TIMEOUT;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

BOOL GetExitCodeProcess(HANDLE handle, DWORD* exitCode) {
  // The pseudo handle is not one that NewHandle made, so ReadExitCode would refuse it. A process
  // asking about itself is by definition still running.
  if (handle == GetCurrentProcess() && exitCode) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  return ReadExitCode(handle, kProcessKind, exitCode);
}

BOOL TerminateProcess(HANDLE handle, UINT exitCode) {
  WaitablePtr process = Checked(handle, kProcessKind);
  if (!process) return FALSE;
  std::lock_guard<std::mutex> lock(process->mutex);
  // A pid of 0 has to be refused: kill with 0 would signal this process's whole group.
  if (process->done || process->pid == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Recorded before the signal goes out and under the lock the reaper takes, so ExitCodeOf sees
  // the chosen code. The call does not wait for the end; only a wait on the handle does.
  process->terminated = true;
  process->terminateCode = exitCode;
  kill(process->pid, SIGKILL);
  return TRUE;
}

HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

// Ends through exit, so atexit handlers and static destructors run. The host passes on the low
// eight bits only: 256 reaches the parent as 0.
void ExitProcess(UINT exitCode) { exit(int(exitCode)); }

// Hands out the one shared buffer, so a program that edits the text sees its changes on the next
// call.
LPSTR GetCommandLine() { return StartupOf().commandLine.data(); }

void GetStartupInfo(LPSTARTUPINFO startupInfo) {
  if (!startupInfo) return;
  memset(startupInfo, 0, sizeof *startupInfo);
  startupInfo->cb = sizeof *startupInfo;
  if (StartupOf().hasShow) {
    startupInfo->dwFlags = STARTF_USESHOWWINDOW;
    startupInfo->wShowWindow = StartupOf().show;
  }
}

// Starts nothing: the request is journalled, and a "print" also leaves a note for the person at
// the terminal.
HINSTANCE ShellExecute(HWND, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
  qm::AppendJournal("shell", {{"verb", operation ? operation : ""},
                              {"file", file ? file : ""},
                              {"parameters", parameters ? parameters : ""},
                              {"directory", directory ? directory : ""},
                              {"show", std::to_string(show)}});
  // The machine has no printer: a person at the terminal is told where the printed text is.
  if (operation && strcmp(operation, "print") == 0 && file) {
    const DWORD attributes = GetFileAttributes(file);
    qm::ui::NoteOnTerminal(attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)
                               ? std::string("Cannot print ") + file + ": the file cannot be found."
                               : std::string("Printed ") + file +
                                     " (this machine has no printer: the file keeps what was printed).");
  }
  // Callers read a result above 32 as success.
  return reinterpret_cast<HINSTANCE>(uintptr_t{42});
}

namespace qm {

// Looked up afresh on every call, so creating or removing the marker file affects the next start
// without a restart.
bool IsJournalOnly() {
  const char* env = getenv("QM_JOURNAL_ONLY");
  if (env && strcmp(env, "1") == 0) return true;
  struct stat st {};
  return stat((SessionFolder() + "/journal-only").c_str(), &st) == 0;
}

// Returns the start time in clock ticks since boot, or 0 when the process is gone, unreadable or a
// zombie. Together with the pid it identifies one process even after pids are reused.
uint64_t ProcessStartTime(DWORD processId) {
  // Read with plain calls: a process that ends while its stat file is read makes the read fail
  // with ESRCH, which a file stream would throw out of here instead of saying "not running".
  std::string stat;
  const int fd = ::open(("/proc/" + std::to_string(processId) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return 0;
    }
    stat.append(buffer, size_t(n));
  }
  ::close(fd);
  // The program name stands in parentheses and may itself hold blanks or a ')', so the fields are
  // counted from the last one.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  fields >> state;
  if (state == "Z" || state == "X") return 0;
  std::string field;
  // The state just read is field 3, so the loop starts at 4 and leaves field 22, the start time,
  // in the variable.
  for (int i = 4; i <= 22 && fields >> field; ++i) {
  }
  return strtoull(field.c_str(), nullptr, 10);
}

bool IsProcessAlive(DWORD processId, uint64_t startTime) {
  // Zero is ruled out first, because ProcessStartTime also gives 0 for a process that is not
  // running and the two would match.
  return processId != 0 && startTime != 0 && ProcessStartTime(processId) == startTime;
}

void MarkInputIdle() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string marker = IdleMarker(GetCurrentProcessId(), ProcessStartTime(GetCurrentProcessId()));
    // The file's existence is the whole message, so it is created empty and closed.
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
  });
}

}  // namespace qm
