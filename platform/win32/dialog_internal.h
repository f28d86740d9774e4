// Between the window layer and the dialog model (not part of the Win32 surface): dialog controls
// and child dialogs are windows of this process only (odd handles, never in the shared table),
// and window timers are delivered through the message loops.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace qm::detail {

bool IsLocalWindow(HWND window);
LRESULT LocalSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
DWORD LocalWindowThread(HWND window);
// Returns whether it was visible before.
BOOL LocalShowWindow(HWND window, int command);
bool LocalIsVisible(HWND window);
BOOL LocalDestroyWindow(HWND window);
std::string LocalClassName(HWND window);
// Timers of this thread that are due: WM_TIMER messages to post (timer procedures run at once).
std::vector<MSG> DueTimerMessages();

// The window layer's procedure of one of this process's windows; returns the old one (null when
// the window is not ours).
WNDPROC SetWindowProcedure(HWND window, WNDPROC proc);
WNDPROC GetWindowProcedure(HWND window);

// A message box for a person at the terminal: the button pressed, 0 when no terminal is attached
// (or it went away).
int TerminalMessageBox(const std::string& caption, const std::string& text, const std::vector<int>& buttons,
                       int defaultButton);

// The help page of a person at the terminal: `first` (what was asked for) above the keys that work
// the windows there; nothing when no terminal is attached.
void ShowTerminalHelp(const std::string& first);

// The terminal as the session's resource (terminal_session.cpp). A terminal is named by its
// device ("136:3"; "/dev/tty" by the controlling terminal it stands for); "" for a file
// descriptor that is no terminal.
std::string TerminalDevice(int fd);
// Lists this process as having the terminal (on top of whoever had it, unless its starter listed
// it already); once per process, nothing for "".
void TakeTerminal(const std::string& terminal);
// Lists a program this one has just started on its terminal above this one: it holds the
// terminal until it ends. False when this process has no terminal.
bool HandTerminalTo(DWORD childPid, uint64_t childStartTime);
// Whether this process may draw and read keys: no later live program listed on its terminal (a
// process without a terminal of the session always may).
bool HoldsTerminal();
// Whether a program this process handed its terminal to still runs.
bool ChildHoldsTerminal();
// Called by the program starter: when this program is at a terminal it lists the child as
// holding it (true); the terminal stays with this program otherwise (false).
bool PassTerminalOn(DWORD childPid, uint64_t childStartTime);

// Takes the first line of a script file of the session (under its lock, so that each line is
// taken once by all processes) when `wanted` accepts it; lines `skip` accepts are dropped on the
// way. False when the file is missing or has no wanted line first.
bool TakeScriptLine(const std::string& path, const std::function<bool(const std::string&)>& skip,
                    const std::function<bool(const std::string&)>& wanted, std::string* line);
// A switch of the session: the environment variable set to 1, or the file present in session/.
bool SessionSwitchOn(const char* variable, const char* fileName);

}  // namespace qm::detail
