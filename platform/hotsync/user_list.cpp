// Users.dat: a small text file of [User] sections.
//   [User]
//   Id=42
//   Name=Jo Smith
//   Folder=JoSmith
//   Synced=1
//   Perm.date=0
//   Temp.addr=1
#include "platform/hotsync/user_list.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "platform/win32/fourcc.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_registry.h"

namespace qm::hotsync {

// Turns the handheld user list into text and back, and finds the folder it lives in through the
// registry. A read goes from the file through ParseUsers into a vector, and a write goes back
// through UsersText. UpdateUsers holds a file lock across read, change and write, so its callers
// take turns, while LoadUsers takes no lock and relies on the file being replaced atomically.
// UsersFault and FolderForUser judge only the list handed to them, so their answer holds at write
// time only if they run inside the change callback.
const char* const kHotSyncRootKey = "Software\\U.S. Robotics\\Pilot Desktop";

std::string CoreFolder() {
  for (const char* root : {kHotSyncRootKey, "Software\\Palm Computing\\Pilot Desktop"}) {
    std::string path;
    if (RegReadString(HKEY_CURRENT_USER, std::string(root) + "\\Core", "Path", &path) == 0 && !path.empty()) {
      while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
      return path;
    }
  }
  return "C:\\Palm";
}

std::string UserListPath() { return CoreFolder() + "\\Users.dat"; }

// The fixed field order and the sorted maps give equal lists equal text, which UpdateUsers needs
// for its unchanged check.
std::string UsersText(const std::vector<HotSyncUser>& users) {
  std::string out;
  for (const HotSyncUser& u : users) {
    out += "[User]\r\nId=" + std::to_string(u.id) + "\r\nName=" + u.name + "\r\nFolder=" + u.folder +
           "\r\nSynced=" + (u.synced ? "1" : "0") + "\r\n";
    for (const auto& [tag, value] : u.permanent)
      out += "Perm." + FourCCText(tag) + "=" + std::to_string(value) + "\r\n";
    for (const auto& [tag, value] : u.temporary)
      out += "Temp." + FourCCText(tag) + "=" + std::to_string(value) + "\r\n";
    out += "\r\n";
  }
  return out;
}

bool ParseUsers(const std::string& text, std::vector<HotSyncUser>* users) {
  users->clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line == "[User]") {
      users->emplace_back();
      continue;
    }
    size_t eq = line.find('=');
    // One non-blank line without "=", or a field before the first [User], fails the whole parse;
    // entries read so far stay in the vector, so callers must heed the result.
    if (eq == std::string::npos || users->empty()) return false;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    HotSyncUser& u = users->back();
    char* end = nullptr;
    long long number = std::strtoll(value.c_str(), &end, 10);
    // The number must reach the end of the value: "42" passes, but "42x" stops at "x" and the
    // field is skipped without failing the parse.
    bool isNumber = !value.empty() && *end == 0;
    if (key == "Id" && isNumber) {
      u.id = uint32_t(number);
    } else if (key == "Name") {
      u.name = value;
    } else if (key == "Folder") {
      u.folder = value;
    } else if (key == "Synced") {
      u.synced = value == "1";
    } else if (key.size() == 9 && (key.compare(0, 5, "Perm.") == 0 || key.compare(0, 5, "Temp.") == 0) &&
               isNumber) {
      // Packs the four characters with the first one highest, so "Perm.date" gives 0x64617465. The
      // uint8_t casts keep characters above 0x7F from sign-extending over the other bytes.
      uint32_t tag = uint32_t(uint8_t(key[5])) << 24 | uint32_t(uint8_t(key[6])) << 16 |
                     uint32_t(uint8_t(key[7])) << 8 | uint8_t(key[8]);
      (key[0] == 'P' ? u.permanent : u.temporary)[tag] = int32_t(number);
    }  // unknown keys are left to newer writers
  }
  return true;
}

std::string UsersFault(const std::vector<HotSyncUser>& users) {
  for (size_t i = 0; i < users.size(); ++i) {
    const HotSyncUser& u = users[i];
    if (u.name.empty()) return "entry " + std::to_string(i + 1) + " has no name";
    for (size_t j = 0; j < i; ++j) {
      // Id 0 may repeat, so it never counts as a clash.
      if (u.id != 0 && users[j].id == u.id)
        return "\"" + users[j].name + "\" and \"" + u.name + "\" have one id (" + std::to_string(u.id) + ")";
      if (strcasecmp(users[j].name.c_str(), u.name.c_str()) == 0)
        return "two entries are named \"" + u.name + "\"";
    }
  }
  return {};
}

namespace {

// The list and the file's text as read; a missing file is an empty list (and `exists` false).
bool ReadUsers(std::vector<HotSyncUser>* users, std::string* text, bool* exists) {
  users->clear();
  text->clear();
  *exists = false;
  std::string host;
  if (!HostPath(UserListPath(), &host)) return false;
  if (::access(host.c_str(), F_OK) != 0) return true;
  *exists = true;
  return ReadWholeFile(UserListPath(), text) && ParseUsers(*text, users);
}

}  // namespace

bool LoadUsers(std::vector<HotSyncUser>* users) {
  std::string text;
  bool exists = false;
  return ReadUsers(users, &text, &exists);
}

// The change must not call UpdateUsers itself: the second open gets its own flock, which would
// wait forever for the first.
bool UpdateUsers(const std::function<bool(std::vector<HotSyncUser>&)>& change) {
  // The lock lives beside the machine's own state, not in the HotSync folder people look at.
  std::string host = MachineRoot() + "/hotsync-users.lock";
  int lockFd = ::open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) return false;
  ::flock(lockFd, LOCK_EX);
  std::vector<HotSyncUser> users;
  std::string before;
  bool exists = false;
  // The change runs only after a good read, so a file that cannot be parsed is never overwritten.
  bool ok = ReadUsers(&users, &before, &exists) && change(users);
  if (ok) {
    // Most HotSyncs change nothing in the list: the file is then left as it is, which spares an
    // atomic replace (and its flushes) at both ends of every HotSync.
    const std::string after = UsersText(users);
    if (!exists || after != before) ok = ReplaceFileAtomically(UserListPath(), after);
  }
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  return ok;
}

std::string FolderForUser(const std::string& name, const std::vector<HotSyncUser>& users) {
  std::string base;
  for (char c : name) {
    if (std::isalnum(uint8_t(c)) && base.size() < 20) base += c;
  }
  if (base.empty()) base = "User";
  std::string folder = base;
  // With "JoSmith" and "JoSmith2" taken, "Jo Smith" gets "JoSmith3". The number follows the
  // 20-character cut, so the result can be longer than 20.
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const HotSyncUser& u : users) {
      if (strcasecmp(u.folder.c_str(), folder.c_str()) == 0) taken = true;
    }
    if (!taken) return folder;
    folder = base + std::to_string(n);
  }
}

}  // namespace qm::hotsync
