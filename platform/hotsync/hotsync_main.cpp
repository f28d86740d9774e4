// HotSync.exe: the HotSync Manager. It registers its main window (class "KittyHawk", title
// "HotSync Manager") and runs a message loop: the "sync now" message runs a HotSync, 0xBEC5 with
// wParam 1 asks it to exit (through an "Exit HotSync Manager" window that ends it on WM_COMMAND 1,
// or at once when the Core value "ConfirmExit" is 0; each request is journaled), WM_CLOSE ends it.
//   HotSync.exe            stay resident
//   HotSync.exe /S         run one HotSync now, print the summary, then exit
//   /U<name>               the user for a new or reset handheld
//   /W<title>              also show a window with this title while running ("Custom", "HotSync
//                          Log", "HotSync Problem ..."), for programs that look for the Manager's
//                          windows; repeatable. WM_CLOSE closes one.
// Run at a terminal, it shows the conduits' progress windows there as their lines change, so a
// person sees which conduit and step is running; piped or redirected, it prints the summary only.
// With QM_TERMINAL the programs the conduits start (the error viewer, the resolver) have that
// terminal in turn, and HotSync.exe /S ends after them.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hotsync/hotsync_manager.h"
#include "platform/hotsync/user_list.h"
#include "platform/win32/win32.h"

QM_VERSION_BLOCK("3.0", "3.0", "Quillmere project (simulated HotSync installation)", "HotSync Manager",
                 "HotSync", "", "HotSync.exe", "HotSync Manager (simulated)");

namespace {

constexpr UINT kExitRequest = 0xBEC5;
constexpr const char* kSyncNowMessage = "QuillmereHotSyncNow";

HWND g_main = nullptr;
HWND g_exitWindow = nullptr;
std::string g_userHint;
std::vector<std::string> g_extraWindows;
UINT g_syncNow = 0;

bool ConfirmExit() {
  DWORD confirm = 1;
  qm::RegReadDword(HKEY_CURRENT_USER, std::string(qm::hotsync::kHotSyncRootKey) + "\\Core", "ConfirmExit",
                   &confirm);
  return confirm != 0;
}

int SyncOnce() {
  qm::hotsync::HotSyncReport report = qm::hotsync::RunHotSync(g_main, g_userHint);
  // The summary comes after the programs the sync left on the terminal (the error viewer, the
  // resolver), not over their screens.
  qm::ui::WaitForTerminal();
  std::fputs(qm::hotsync::SummaryText(report).c_str(), stdout);
  std::fflush(stdout);
  return report.ok ? 0 : 1;
}

LRESULT ExitWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && LOWORD(wParam) == 1) {
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kExitRequest && wParam == 1) {
    const bool confirm = ConfirmExit();
    // Journaled, so that whoever asked can see the request arrived and how it was answered.
    qm::AppendJournal("hotsync-exit-request", {{"confirm", confirm ? "1" : "0"}});
    if (!confirm) {
      PostQuitMessage(0);
    } else if (!g_exitWindow || !IsWindow(g_exitWindow)) {
      g_exitWindow = CreateWindow("HotSyncExit", "Exit HotSync Manager", WS_VISIBLE | WS_POPUP | WS_CAPTION,
                                  300, 200, 280, 100, window, nullptr, nullptr, nullptr);
    }
    return 0;
  }
  if (g_syncNow != 0 && message == g_syncNow) {
    SyncOnce();
    return 0;
  }
  if (message == WM_CLOSE) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

// A HotSync holds every record of a database several times over, in millions of small blocks; in
// 4 KiB pages the first touch of each page of them is a fault of its own, about a tenth of a large
// fast sync. The C library backs its heap with huge pages only when the setting is there as the
// process starts, so the Manager starts itself once more with it, unless it was given a choice.
// The sanitizers' allocator takes no such setting.
void UseHugePagesForTheHeap(char** argv) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const char* given = std::getenv("GLIBC_TUNABLES");
  const std::string tunables = given ? given : "";
  if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
  const std::string value = (tunables.empty() ? "" : tunables + ":") + "glibc.malloc.hugetlb=1";
  if (setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // Not started again: go on as it is.
  if (given) {
    setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
  } else {
    unsetenv("GLIBC_TUNABLES");
  }
#else
  (void)argv;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  UseHugePagesForTheHeap(argv);
  bool syncAndExit = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.size() < 2 || (a[0] != '/' && a[0] != '-')) continue;
    char flag = char(std::toupper(uint8_t(a[1])));
    if (flag == 'S') syncAndExit = true;
    if (flag == 'U') g_userHint = a.substr(2);
    if (flag == 'W' && a.size() > 2) g_extraWindows.push_back(a.substr(2));
  }

  WNDCLASS wc = {};
  wc.lpfnWndProc = MainWindowProc;
  wc.lpszClassName = "KittyHawk";
  RegisterClass(&wc);
  wc.lpfnWndProc = ExitWindowProc;
  wc.lpszClassName = "HotSyncExit";
  RegisterClass(&wc);
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = "HotSyncWindow";
  RegisterClass(&wc);
  g_syncNow = RegisterWindowMessage(kSyncNowMessage);
  g_main = CreateWindow("KittyHawk", "HotSync Manager", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
  if (!g_main) {
    std::fprintf(stderr, "HotSync: cannot create the main window (error %u)\n", unsigned(GetLastError()));
    return 1;
  }
  for (const std::string& title : g_extraWindows) {
    CreateWindow("HotSyncWindow", title.c_str(), WS_VISIBLE | WS_POPUP | WS_CAPTION, 250, 180, 320, 200,
                 nullptr, nullptr, nullptr, nullptr);
  }
  qm::MarkInputIdle();
  if (isatty(STDOUT_FILENO)) qm::ui::FollowDialogsOn(STDOUT_FILENO);

  int status = 0;
  if (syncAndExit) {
    status = SyncOnce();
  } else {
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  if (g_exitWindow && IsWindow(g_exitWindow)) DestroyWindow(g_exitWindow);
  DestroyWindow(g_main);
  return status;
}
