// "Quenton.dll": the uninstall library's three exports. The steps read the product folder from
// the process's raw command line; nothing runs when the library loads.
#include "platform/win32/win32.h"
#include "setup/quenton.h"

QM_EXPORT int32_t UninstInitialize(int32_t, int32_t, int32_t) {
  qm::quenton::FirstStep(GetCommandLine());
  return 0;
}
QM_EXPORT int32_t UninstUnInitialize(int32_t, int32_t, int32_t) {
  qm::quenton::LastStep(GetCommandLine());
  return 0;
}
QM_EXPORT int32_t Redraw(HWND window) {
  InvalidateRect(window, nullptr, FALSE);
  return 0;
}
