// The progress dialog's thread: dialog 204 runs modally on a thread of its own, so that it keeps
// showing the lines while the conduit's thread is busy. The conduit's thread only writes the lines;
// the dialog copies the dirty ones on its 100 ms timer and closes on the first tick after the
// close flag is set. Both waits below are bounded: a dialog that never comes up or never closes
// does not hold the sync.
#include "conduit/engine/engine_strings.h"
#include "conduit/engine/file_history.h"
#include "conduit/engine/progress_state.h"

namespace qm {
namespace {

constexpr UINT_PTR kCopyTimer = 1;
// Polls of the thread while it brings the dialog up or closes it (100 ms each).
constexpr int kOpenPolls = 100;
constexpr DWORD kOpenLook = 1;  // host milliseconds between looks for the window
constexpr int kStopPolls = 300;

bool ThreadRuns(HANDLE thread) {
  DWORD code = 0;
  return thread && GetExitCodeThread(thread, &code) && code == STILL_ACTIVE;
}

// Copies the lines into their controls, all of them or only the dirty ones. Gives up when the
// conduit's thread holds the lines: the next tick copies them.
void CopyLines(HWND dialog, bool all) {
  ProgressState& p = Progress();
  bool expected = false;
  if (!p.busy.compare_exchange_strong(expected, true)) return;
  for (int i = 0; i < kProgressLineCount; ++i) {
    if (!all && !p.dirty[size_t(i)]) continue;
    p.dirty[size_t(i)] = false;
    SetDlgItemText(dialog, kProgressControlIds[i], p.lines[size_t(i)].substr(0, kProgressLineMax).c_str());
  }
  p.busy = false;
}

bool AnyDirty() {
  for (const std::atomic<bool>& dirty : Progress().dirty)
    if (dirty) return true;
  return false;
}

// Moves the dialog up by half the two windows' heights and 50 pixels (never above the screen's
// top), then hands the foreground back to the window that had it.
void Place(HWND dialog) {
  ProgressState& p = Progress();
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  RECT rect{};
  if (GetWindowPlacement(dialog, &placement) && GetWindowRect(dialog, &rect)) {
    LONG shift = ((rect.bottom - rect.top) + (p.hotSyncRect.bottom - p.hotSyncRect.top)) / 2 + 50;
    if (shift > rect.top) shift = rect.top;
    placement.rcNormalPosition.top -= shift;
    placement.rcNormalPosition.bottom -= shift;
    SetWindowPlacement(dialog, &placement);
  }
  if (p.front && p.front == p.hotSync) {
    SetForegroundWindow(dialog);
    SetForegroundWindow(p.hotSync);
  } else if (p.front) {
    SetForegroundWindow(p.front);
  }
}

INT_PTR ProgressProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  ProgressState& p = Progress();
  switch (message) {
    case WM_INITDIALOG:
      CopyLines(dialog, true);
      Place(dialog);
      SetTimer(dialog, kCopyTimer, p.interval, nullptr);
      // Published last: the opener returns once it sees the window, and must then find the lines
      // copied, the dialog placed and the foreground handed back.
      p.window = dialog;
      return TRUE;
    case WM_TIMER:
      if (wParam != kCopyTimer) return FALSE;
      if (p.close) {
        KillTimer(dialog, kCopyTimer);
        EndDialog(dialog, 0);
      } else if (p.diagnostic != kDiagnosticNoUpdates && AnyDirty()) {
        CopyLines(dialog, false);
      }
      return TRUE;
    case WM_COMMAND:
    case WM_NOTIFY:
      return TRUE;  // the user cannot close it
    default:
      return FALSE;
  }
}

// The module holding the template comes as the parameter: the state's copy may change meanwhile.
DWORD ProgressThread(LPVOID instance) {
  ProgressState& p = Progress();
  p.window = nullptr;
  INT_PTR result = DialogBoxParam(static_cast<HINSTANCE>(instance), MAKEINTRESOURCE(kProgressDialogId),
                                  nullptr, ProgressProc, 0);
  p.window = nullptr;
  return DWORD(result);
}

}  // namespace

bool OpenProgressDialog(const void* owner, HINSTANCE instance) {
  ProgressState& p = Progress();
  if (!owner || p.owner != owner) return false;
  if (instance) p.instance = instance;
  if (p.thread) return p.window != nullptr;
  LinkEngineDialogs();
  HWND hotSync = FindHotSyncProgressWindow();
  RECT rect{};
  if (!hotSync || !GetWindowRect(hotSync, &rect)) return false;
  p.hotSync = hotSync;
  p.hotSyncRect = rect;
  p.front = GetForegroundWindow();
  // Cleared here rather than by the dialog, so that a stop asked for before the window is up
  // still closes it.
  p.close = false;
  p.window = nullptr;
  p.thread = CreateThread(nullptr, 0, ProgressThread, p.instance, 0, &p.threadId);
  if (!p.thread) return false;
  if (p.diagnostic == kDiagnosticTimeCritical) SetThreadPriority(p.thread, THREAD_PRIORITY_TIME_CRITICAL);
  // Bringing the window up takes no clock time: wait in host time for it or for the thread's end,
  // looking often, as the window is usually up within a millisecond and every conduit opens one.
  for (DWORD waited = 0; waited < kOpenPolls * kProgressPoll && !p.window && ThreadRuns(p.thread);
       waited += kOpenLook)
    WaitForSingleObject(p.thread, kOpenLook);
  return p.window != nullptr;
}

int StopProgressDialog(const void* owner) {
  ProgressState& p = Progress();
  if (!owner || p.owner != owner) return 0;
  p.close = true;
  if (p.thread) {
    // The dialog closes on its timer's next tick. A tick is handed to it at once, so that it need
    // not wait for the timer's own; should it not act on that, the timer's ticks come on the
    // machine's clock: each poll lets the clock pass a tick, then waits in host time for the
    // thread to act on it.
    if (HWND window = p.window) {
      PostMessage(window, WM_TIMER, kCopyTimer, 0);
      WaitForSingleObject(p.thread, kProgressPoll);
    }
    for (int i = 0; i < kStopPolls && ThreadRuns(p.thread); ++i) {
      Sleep(kProgressPoll);
      WaitForSingleObject(p.thread, kProgressPoll);
    }
    CloseHandle(p.thread);
    p.thread = nullptr;
    p.threadId = 0;
  }
  p.hotSync = nullptr;
  p.hotSyncRect = {};
  p.front = nullptr;
  return 1;
}

void CloseProgressDialog(const void* owner) {
  ProgressState& p = Progress();
  if (!owner || p.owner != owner) return;
  if (p.thread) StopProgressDialog(owner);
  p.owner = nullptr;
}

bool IsProgressDialogOpen() { return Progress().window != nullptr; }

}  // namespace qm
