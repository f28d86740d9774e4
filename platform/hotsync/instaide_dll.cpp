// Instaide.dll: the HotSync installation's install aide. It queues a handheld application file
// for a user's next HotSync by copying it into that user's install folder, "<core folder>\<user
// folder>\Install", and takes it out again. Results: 0 success, 1 a bad argument, 2 no such user
// (or the user list cannot be read), 3 the file cannot be copied or removed.
#include <string>

#include "platform/hotsync/user_list.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_modules.h"

namespace {

constexpr int kBadArgument = 1;
constexpr int kNoUser = 2;
constexpr int kFileError = 3;

// The install folder of the named user, empty when there is no such user.
std::string InstallFolder(const char* user) {
  std::vector<qm::hotsync::HotSyncUser> users;
  if (!user || !qm::hotsync::LoadUsers(&users)) return {};
  for (const auto& u : users)
    if (u.name == user) return qm::hotsync::CoreFolder() + "\\" + u.folder + "\\Install";
  return {};
}

std::string FileNameOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

QM_EXPORT int PltInstallFile(const char* user, const char* file) {
  if (!user || !file || !*file) return kBadArgument;
  const std::string folder = InstallFolder(user);
  if (folder.empty()) return kNoUser;
  const DWORD attributes = GetFileAttributes(file);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kFileError;
  const size_t cut = folder.find_last_of('\\');
  CreateDirectory(folder.substr(0, cut).c_str(), nullptr);
  CreateDirectory(folder.c_str(), nullptr);
  return CopyFile(file, (folder + "\\" + FileNameOf(file)).c_str(), FALSE) ? 0 : kFileError;
}

QM_EXPORT int PltRemoveInstallFile(const char* user, const char* file) {
  if (!user || !file || !*file) return kBadArgument;
  const std::string folder = InstallFolder(user);
  if (folder.empty()) return kNoUser;
  const std::string queued = folder + "\\" + FileNameOf(file);
  if (GetFileAttributes(queued.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
  return DeleteFile(queued.c_str()) ? 0 : kFileError;
}

QM_VERSION_BLOCK("3.0", "3.0", "Quillmere project (simulated HotSync installation)", "HotSync install aide",
                 "Instaide", "", "Instaide.dll", "HotSync Manager (simulated)");
