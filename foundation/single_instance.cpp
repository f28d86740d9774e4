// Single instance of a dialog program. Class styles and resources are those the main dialog's
// class is registered with on every program that uses it.
#include "foundation/single_instance.h"

namespace qm {

namespace {

constexpr UINT kClassStyles = 0x0001 /* vertical redraw */ | 0x0002 /* horizontal redraw */ |
                              0x0008 /* double clicks */ | 0x4000 /* global class */;
constexpr UINT kProgramIcon = 128;
constexpr UINT kArrowCursor = 32512;
constexpr uintptr_t kWindowBrush = 5 + 1;  // the window colour's system brush

}  // namespace

bool FindRunningInstance(const char* className, const char* title, bool activate) {
  HWND running = FindWindow(className, nullptr);
  if (!running) running = FindWindow(nullptr, title);
  if (!running) return true;
  if (activate) {
    HWND popup = GetLastActivePopup(running);
    if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
    SetForegroundWindow(popup);
  }
  return false;
}

bool RegisterMainWindowClass(const char* className, HINSTANCE instance) {
  WNDCLASS windowClass{};
  windowClass.style = kClassStyles;
  windowClass.lpfnWndProc = DefDlgProc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIcon(instance, MAKEINTRESOURCE(kProgramIcon));
  windowClass.hCursor = LoadCursor(nullptr, MAKEINTRESOURCE(kArrowCursor));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(kWindowBrush);
  windowClass.lpszClassName = className;
  return RegisterClass(&windowClass) != 0;
}

}  // namespace qm
