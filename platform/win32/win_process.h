// Threads and programs of the simulated machine: CreateThread and waits, WinExec / CreateProcess
// of host executables under the machine (the child reads its raw command line through
// GetCommandLine), and the session journal that records every start, message box and dialog.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/win_files.h"
#include "platform/win32/win_types.h"

using SIZE_T = size_t;
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Show commands (WinExec, STARTUPINFO, ShowWindow).
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_NORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MAXIMIZE = 3;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_SHOWNA = 8;
constexpr int SW_RESTORE = 9;
constexpr int SW_SHOWDEFAULT = 10;

constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000;
constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;

struct STARTUPINFO {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFO = STARTUPINFO*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// ---- threads ------------------------------------------------------------------------------

// The handle is closed with CloseHandle; the thread runs on whether or not it is open.
QM_PLATFORM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stackSize,
                                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                    DWORD* threadId);
// STILL_ACTIVE while the thread runs, then what its function returned.
QM_PLATFORM_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
// Recorded and reported back; the host scheduler is left alone.
QM_PLATFORM_API BOOL SetThreadPriority(HANDLE thread, int priority);
QM_PLATFORM_API int GetThreadPriority(HANDLE thread);
QM_PLATFORM_API DWORD GetCurrentThreadId();
QM_PLATFORM_API DWORD GetCurrentProcessId();
// Threads and processes: WAIT_OBJECT_0 once ended, WAIT_TIMEOUT, WAIT_FAILED for other handles.
// A process is waited for as another program's progress (qm::SleepUntil in win_clock.h): on the
// virtual clock the wait ends with the process, and only one that runs out moves the clock. A
// thread's timeout is host milliseconds and never moves the clock: code of this process waits on
// its own threads in short slices while it looks at other things, which must not drive time.
QM_PLATFORM_API DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);

// Critical sections: recursive locks.
struct CRITICAL_SECTION {
  void* lock;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
QM_PLATFORM_API void InitializeCriticalSection(LPCRITICAL_SECTION section);
QM_PLATFORM_API void EnterCriticalSection(LPCRITICAL_SECTION section);
QM_PLATFORM_API void LeaveCriticalSection(LPCRITICAL_SECTION section);
QM_PLATFORM_API void DeleteCriticalSection(LPCRITICAL_SECTION section);

// ---- programs -----------------------------------------------------------------------------

// Starts a program, not waited for. The program is the quoted first word, or else the shortest
// run of blank-separated words naming an existing file; ".exe" is appended without extension; a
// bare name is searched like a module (qm::FindOnSearchPath). Returns 33 on success, 2 file not
// found, 3 path not found, 11 not an executable. Every start is journaled ("start").
QM_PLATFORM_API UINT WinExec(LPCSTR commandLine, UINT show);
// The subset the system uses: application name and/or command line (the child's raw command
// line is `commandLine`, or the application name when it is null), current folder, the show
// command of STARTUPINFO. Errors: ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_BAD_EXE_FORMAT.
QM_PLATFORM_API BOOL CreateProcess(LPCSTR applicationName, LPSTR commandLine,
                                   LPSECURITY_ATTRIBUTES processSecurity,
                                   LPSECURITY_ATTRIBUTES threadSecurity, BOOL inheritHandles, DWORD flags,
                                   LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFO startupInfo,
                                   LPPROCESS_INFORMATION processInformation);
// 0 once the child has entered its message loop or made a window (or has ended), WAIT_TIMEOUT,
// WAIT_FAILED for a handle that is not a process. Timed like a wait on the process.
QM_PLATFORM_API DWORD WaitForInputIdle(HANDLE process, DWORD milliseconds);
QM_PLATFORM_API BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
QM_PLATFORM_API BOOL TerminateProcess(HANDLE process, UINT exitCode);
QM_PLATFORM_API HANDLE GetCurrentProcess();
[[noreturn]] QM_PLATFORM_API void ExitProcess(UINT exitCode);
// The raw command line this program was started with (unchanged from the starter's text); for a
// program started from the host, its arguments joined with blanks.
QM_PLATFORM_API LPSTR GetCommandLine();
// dwFlags STARTF_USESHOWWINDOW and wShowWindow carry the starter's show command.
QM_PLATFORM_API void GetStartupInfo(LPSTARTUPINFO startupInfo);
// Recorded only ("shell" in the journal); returns 42, Win32's success (> 32).
QM_PLATFORM_API HINSTANCE ShellExecute(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                                       LPCSTR directory, INT show);

namespace qm {

// The session folder "<root>/session" (host path), made on first use.
QM_PLATFORM_API std::string SessionFolder();
// Its name alone, for looking at what may be in it without making it.
QM_PLATFORM_API std::string SessionFolderName();

// Looks a bare file name up the Win32 way: the main program's folder, the current folder, the
// system folder, the Windows folder, then PATH. Host path of the first match.
QM_PLATFORM_API bool FindOnSearchPath(const std::string& fileName, std::string* hostPath);

// Starts are journal-only (recorded, not run) while the file "<root>/session/journal-only"
// exists or the environment has QM_JOURNAL_ONLY=1. The program must still exist.
QM_PLATFORM_API bool IsJournalOnly();

// ---- journal ------------------------------------------------------------------------------
// "<root>/session/journal.log": one line per event, "kind<TAB>name=value<TAB>...". Values keep
// their bytes except '%', TAB, CR, LF and other control characters, written as %XX. Every line
// carries pid= and caller= (the main program's file name) first.
struct JournalEntry {
  std::string kind;  // "start", "exit", "shell", "msgbox", "msgbox-unexpected", ...
  std::vector<std::pair<std::string, std::string>> fields;
  // The value of a field ("" when absent).
  std::string Get(const std::string& name) const;
};
QM_PLATFORM_API void AppendJournal(const std::string& kind,
                                   const std::vector<std::pair<std::string, std::string>>& fields);
// The same, into a given journal file (host path): for a line that belongs to the machine an
// event started on, when this process may have moved to another machine since.
QM_PLATFORM_API void AppendJournalTo(const std::string& journalFile, const std::string& kind,
                                     const std::vector<std::pair<std::string, std::string>>& fields);
QM_PLATFORM_API std::vector<JournalEntry> ReadJournal();
// The %XX escaping of journal fields, also used by the other session files.
QM_PLATFORM_API std::string EscapeField(const std::string& value);
QM_PLATFORM_API std::string UnescapeField(const std::string& value);

// ---- processes of the machine -------------------------------------------------------------

// A process's identity for tables shared between processes: its id and its start time, so that
// a reused id does not bring a dead owner back. 0 for a process that is gone (or a zombie).
QM_PLATFORM_API uint64_t ProcessStartTime(DWORD processId);
// Whether the process with that id and start time still runs.
QM_PLATFORM_API bool IsProcessAlive(DWORD processId, uint64_t startTime);
// Called by the message loop and window creation: from then on WaitForInputIdle on this process
// returns at once.
QM_PLATFORM_API void MarkInputIdle();

}  // namespace qm
