// The mail client program: while it runs, its Application object is in the running-object table
// and its main window in the window table; closing the window ends it.
#include <fcntl.h>
#include <signal.h>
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

// The client is a windowed program: it has no console, so it keeps none of its starter's standard
// streams. A HotSync that started it, piped into another program, would otherwise leave that
// program waiting for the end of its input for as long as the client runs.
void LeaveTheStartersStreams() {
  const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (none < 0) return;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) dup2(none, fd);
  if (none > STDERR_FILENO) close(none);
}

// Asked to end (SIGTERM, SIGINT, SIGHUP), the client closes its main window as a user would, so it
// leaves the running-object table and the window table before it goes. The signals are taken by
// one thread of their own; every other thread keeps them blocked.
void CloseOnEndSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
  std::thread([signals] {
    int received = 0;
    while (sigwait(&signals, &received) == 0) {
      const HWND window = qm::mail::ClientWindow();
      if (window && PostMessage(window, WM_CLOSE, 0, 0)) continue;
      _exit(0);  // no window yet (or any more): nothing to take down
    }
  }).detach();
}

}  // namespace

int main() {
  LeaveTheStartersStreams();
  CloseOnEndSignals();
  CoInitialize(nullptr);
  if (FAILED(qm::mail::EnsureDefaultProfile()) || FAILED(qm::mail::StartClient())) return 1;
  EndWithTheMachine();
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
  qm::mail::StopClient();
  CoUninitialize();
  return 0;
}
