// The calendar's facts on the simulated machine: read through the registry and file calls of the
// platform, the scripted failure from a profile file beside the machine's drives. The install
// functions serve tests and write the machine's files directly.
#include "platform/halbrook/calendar.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/win32/win32.h"

namespace qm::halbrook {
namespace {

std::string FailureFile() { return MachineRoot() + "/calendar.ini"; }

bool IsFile(const std::string& path) {
  DWORD attributes = GetFileAttributes(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A registered server may carry switches after the program name ("...\CALENDAR.EXE /Automation").
std::string StripSwitches(const std::string& command) {
  for (const char* mark : {" /", " -"}) {
    size_t at = command.find(mark);
    if (at != std::string::npos) return command.substr(0, at);
  }
  return command;
}

// Test-side: an empty file at a Windows path of the machine, its folders made on the way.
bool PutEmptyFile(const std::string& windowsPath) {
  std::string host;
  if (!HostPath(windowsPath, &host)) return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
  return !ec && std::ofstream(host, std::ios::binary).good();
}

}  // namespace

Status CalendarState() {
  std::string program;
  if (RegReadString(HKEY_CLASSES_ROOT, std::string(kCalendarClassKey) + "\\LocalServer32", "", &program) !=
          ERROR_SUCCESS ||
      !IsFile(StripSwitches(program)))
    return kAppDoesNotExist;
  std::string failure;
  if (ProfileValue(FailureFile(), "Calendar", "StartFailure", &failure))
    return Status(std::strtol(failure.c_str(), nullptr, 0));
  return kOk;
}

bool DefaultCalendarFile(std::string* path) {
  std::string folder, user;
  if (RegReadString(HKEY_CURRENT_USER, kCalendarSettingsKey, "LocalPath", &folder) != ERROR_SUCCESS ||
      RegReadString(HKEY_CURRENT_USER, kCalendarSettingsKey, "LocalUser", &user) != ERROR_SUCCESS ||
      folder.empty() || user.empty())
    return false;
  std::string file = folder + (folder.back() == '\\' ? "" : "\\") + user + kCalendarFileExtension;
  if (!IsFile(file)) return false;
  *path = file;
  return true;
}

bool InstallCalendar(const std::string& programPath, const std::string& localPath, const std::string& user) {
  if (!PutEmptyFile(programPath) ||
      RegWriteString(HKEY_CLASSES_ROOT, std::string(kCalendarClassKey) + "\\LocalServer32", "",
                     programPath) != ERROR_SUCCESS)
    return false;
  if (user.empty()) return true;
  return RegWriteString(HKEY_CURRENT_USER, kCalendarSettingsKey, "LocalPath", localPath) == ERROR_SUCCESS &&
         RegWriteString(HKEY_CURRENT_USER, kCalendarSettingsKey, "LocalUser", user) == ERROR_SUCCESS &&
         PutEmptyFile(localPath + "\\" + user + kCalendarFileExtension);
}

bool SetCalendarStartFailure(Status status) {
  std::string value = std::to_string(status);
  return WriteProfileValue(FailureFile(), "Calendar", "StartFailure", status ? &value : nullptr);
}

}  // namespace qm::halbrook
