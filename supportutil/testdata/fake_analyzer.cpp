// A stand-in for the analyzer in the support utility's tests, installed as "Probwick.exe". Started
// with "/U /S" it appends "started" to C:\events.txt, waits until the file C:\release exists,
// writes "fresh report" as the utility report into the user's data folder (the same folder the
// analyzer picks), appends "reported" and ends. Only the release ends the wait, so that however
// slow the host, a test that holds it back sees a save come first; the test releases it at its end
// (the hour's bound only keeps a stand-in of a test that died from running on for ever).
#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/win32.h"

namespace {

void Append(const std::string& path, const std::string& text) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SetFilePointer(file, 0, nullptr, FILE_END);
  DWORD written = 0;
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int main() {
  Append("C:\\events.txt", "started " + std::string(GetCommandLine()) + "\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
  while (GetFileAttributes("C:\\release") == INVALID_FILE_ATTRIBUTES &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string core, user;
  qm::RegReadString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path", &core);
  qm::RegReadString(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.5\\PalmPilot", "CurrentFolder",
                    &user);
  const std::string report = core + "\\" + user + "\\Quillmere\\QMRInfo_Util.txt";
  HANDLE file = CreateFile(report.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(file, "fresh report", 12, &written, nullptr);
    CloseHandle(file);
  }
  Append("C:\\events.txt", "reported\n");
  return 0;
}
