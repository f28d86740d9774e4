// A program the tests start. Its command line says what to do:
//   echo <file>                      write the raw command line and the show command to <file>
//   window <class> <title> <file>    own a window; append each WM_USER+n message it gets to <file>;
//                                    WM_CLOSE ends the program
//   exit <code>                      end with that exit code
// Files are Windows paths.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace {

std::string g_log;

void Append(const std::string& windowsPath, const std::string& text) {
  std::string host;
  if (!qm::HostPath(windowsPath, &host)) return;
  std::ofstream out(host, std::ios::binary | std::ios::app);
  out << text;
}

LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER && message < WM_USER + 100)
    Append(g_log, "WM_USER+" + std::to_string(message - WM_USER) + " " + std::to_string(wParam) + " " +
                      std::to_string(lParam) + "\n");
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

int main() {
  // Arguments follow the program's name, however the starter spelled the path before it.
  std::string line = GetCommandLine();
  size_t name = qm::ToUpperCp1252(line).find("QMPROBE.EXE");
  std::istringstream in(name == std::string::npos ? line : line.substr(name));
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  auto arg = [&](size_t i) { return i < words.size() ? words[i] : std::string(); };
  std::string mode = arg(1);
  if (mode == "echo") {
    STARTUPINFO startup;
    GetStartupInfo(&startup);
    Append(arg(2), std::string(GetCommandLine()) + "\n" + std::to_string(startup.wShowWindow) + "\n");
    return 0;
  }
  if (mode == "window") {
    g_log = arg(4);
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = Procedure;
    windowClass.lpszClassName = words[2].c_str();
    RegisterClass(&windowClass);
    CreateWindow(words[2].c_str(), words[3].c_str(), WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                 nullptr);
    Append(g_log, "ready\n");
    MSG message;
    while (GetMessage(&message, nullptr, 0, 0) > 0) DispatchMessage(&message);
    return 0;
  }
  if (mode == "exit") return atoi(arg(2).c_str());
  return 2;
}
