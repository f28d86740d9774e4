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

// Takes the first line of a script file of the session (under its lock, so that each line is
// taken once by all processes) when `wanted` accepts it; lines `skip` accepts are dropped on the
// way. False when the file is missing or has no wanted line first.
bool TakeScriptLine(const std::string& path, const std::function<bool(const std::string&)>& skip,
                    const std::function<bool(const std::string&)>& wanted, std::string* line);
// A switch of the session: the environment variable set to 1, or the file present in session/.
bool SessionSwitchOn(const char* variable, const char* fileName);

}  // namespace qm::detail
