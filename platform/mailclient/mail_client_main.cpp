// The mail client program: while it runs, its Application object is in the running-object table
// and its main window in the window table; closing the window ends it.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/running.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_window.h"

namespace {

// A client runs on after the HotSync that started it, as on a user's machine; but a machine whose
// folder is removed (a test's machine at the test's end, a demo machine made afresh) is switched
// off, and its client with it, instead of idling on for good.
void EndWithTheMachine() {
  struct stat at {};
  const std::string root = qm::MachineRoot();
  if (root.empty() || stat(root.c_str(), &at) != 0) return;
  std::thread([root, device = at.st_dev, inode = at.st_ino] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      struct stat now {};
      if (stat(root.c_str(), &now) != 0 || now.st_dev != device || now.st_ino != inode) _exit(0);
    }
  }).detach();
}

}  // namespace

int main() {
  CoInitialize(nullptr);
  if (FAILED(qm::mail::EnsureDefaultProfile()) || FAILED(qm::mail::StartClient())) return 1;
  EndWithTheMachine();
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  qm::mail::StopClient();
  CoUninitialize();
  return 0;
}
