// Top-level windows and messages of the simulated machine. Windows live in a table shared by
// every process of the machine ("<root>/session/windows", under a file lock): class, title,
// owning process and thread, owner, visible / minimised, the foreground window. Entries of
// processes that have ended do not count and are dropped. Messages posted to a window of another
// process travel through that process's queue file under session/, which its message loop reads.
#pragma once

#include "platform/win32/win_process.h"
#include "platform/win32/win_types.h"

using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
using WNDENUMPROC = BOOL (*)(HWND window, LPARAM lParam);
using HMENU = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;

struct WINDOWPLACEMENT {
  UINT length;
  UINT flags;
  UINT showCmd;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

struct CREATESTRUCT {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
};

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_USER = 0x0400;

constexpr DWORD WS_OVERLAPPED = 0x00000000;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_MINIMIZE = 0x20000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000;
constexpr int CW_USEDEFAULT = int(0x80000000u);

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CLASS_DOES_NOT_EXIST = 1411;
constexpr DWORD ERROR_CLASS_HAS_WINDOWS = 1412;

#define MAKEWPARAM(low, high) \
  (static_cast<WPARAM>(static_cast<WORD>(low) | (static_cast<DWORD>(static_cast<WORD>(high)) << 16)))
#define LOWORD(value) (static_cast<WORD>(static_cast<uintptr_t>(value) & 0xFFFF))
#define HIWORD(value) (static_cast<WORD>((static_cast<uintptr_t>(value) >> 16) & 0xFFFF))

// Classes belong to the registering process (as in Win32); the class name travels with each
// window into the shared table. "#32770", the dialog class, is always registered.
QM_PLATFORM_API ATOM RegisterClass(const WNDCLASS* windowClass);
QM_PLATFORM_API BOOL UnregisterClass(LPCSTR className, HINSTANCE instance);

// Top-level windows (a `parent` is the owner). WS_VISIBLE shows it, WS_MINIMIZE minimises it.
// The class's procedure receives WM_CREATE (a CREATESTRUCT; -1 refuses the window).
QM_PLATFORM_API HWND CreateWindowEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                                    int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                    LPVOID parameter);
QM_PLATFORM_API HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                                  int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID parameter);
// Only the owning process destroys a window (ERROR_ACCESS_DENIED otherwise); windows it owns go
// first. The procedure receives WM_DESTROY.
QM_PLATFORM_API BOOL DestroyWindow(HWND window);

// Class (case-insensitive) and/or whole title (exact bytes); null matches any. The first live
// top-level window in creation order.
QM_PLATFORM_API HWND FindWindow(LPCSTR className, LPCSTR windowName);
// Live top-level windows in creation order until the callback returns FALSE.
QM_PLATFORM_API BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam);
QM_PLATFORM_API int GetWindowText(HWND window, LPSTR buffer, int size);
QM_PLATFORM_API int GetWindowTextLength(HWND window);
QM_PLATFORM_API BOOL SetWindowText(HWND window, LPCSTR text);
QM_PLATFORM_API int GetClassName(HWND window, LPSTR buffer, int size);
QM_PLATFORM_API BOOL IsWindow(HWND window);
QM_PLATFORM_API BOOL IsWindowVisible(HWND window);
QM_PLATFORM_API BOOL IsIconic(HWND window);
// Returns whether the window was visible before. SW_HIDE hides; the minimising commands minimise;
// SW_RESTORE / SW_SHOWNORMAL / SW_SHOWMAXIMIZED restore; the activating ones make it foreground.
QM_PLATFORM_API BOOL ShowWindow(HWND window, int command);
QM_PLATFORM_API BOOL SetForegroundWindow(HWND window);
QM_PLATFORM_API HWND GetForegroundWindow();
// The owned window most recently created or brought to the foreground, else the window itself.
QM_PLATFORM_API HWND GetLastActivePopup(HWND window);
QM_PLATFORM_API DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
// The rectangle a window was created or placed with (CW_USEDEFAULT: 0, 0, 640 x 480), in screen
// coordinates; the placement reports it with the show state (SW_SHOWMINIMIZED, SW_SHOWNORMAL or
// SW_HIDE). Setting a placement moves the window and applies its show command.
QM_PLATFORM_API BOOL GetWindowRect(HWND window, LPRECT rect);
QM_PLATFORM_API BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
QM_PLATFORM_API BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
QM_PLATFORM_API BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);

// Records a repaint request for the whole client area (the rectangle is not kept); `erase` asks
// for the background to be erased too. The table keeps the strongest request until a repaint.
QM_PLATFORM_API BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
namespace qm {
// The repaint a window waits for: 0 none, 1 without erase, 2 with erase.
QM_PLATFORM_API int PendingRepaint(HWND window);
}  // namespace qm

// Messages. PostMessage reaches any live window: its thread's queue in this process, or the
// owning process's queue file (read by that process's GetMessage / PeekMessage). SendMessage
// calls the procedure for a window of this process (on the owning thread: from another thread it
// waits until that thread's message loop handles it); to another process it is delivered like a
// posted message and returns 0.
QM_PLATFORM_API BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QM_PLATFORM_API LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
QM_PLATFORM_API void PostQuitMessage(int exitCode);
// Blocks until a message for this thread arrives; 0 for WM_QUIT, -1 for a bad window filter.
QM_PLATFORM_API BOOL GetMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
QM_PLATFORM_API BOOL PeekMessage(LPMSG message, HWND window, UINT filterMin, UINT filterMax,
                                 UINT removeFlags);
QM_PLATFORM_API BOOL TranslateMessage(const MSG* message);
QM_PLATFORM_API LRESULT DispatchMessage(const MSG* message);
// WM_CLOSE destroys the window; everything else returns 0.
QM_PLATFORM_API LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The same number for the same name (case-insensitive) in every process of the machine, from
// 0xC000 up.
QM_PLATFORM_API UINT RegisterWindowMessage(LPCSTR name);
