// The mail client program: while it runs, its Application object is in the running-object table
// and its main window in the window table; closing the window ends it.
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/running.h"
#include "platform/win32/win_window.h"

int main() {
  CoInitialize(nullptr);
  if (FAILED(qm::mail::EnsureDefaultProfile()) || FAILED(qm::mail::StartClient())) return 1;
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  qm::mail::StopClient();
  CoUninitialize();
  return 0;
}
