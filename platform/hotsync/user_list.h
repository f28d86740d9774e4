// The HotSync user list: "Users.dat" in the HotSync core folder, shared by every process that
// asks about handheld users (UserData.dll in any folder, HotSync.exe, the machine maker). Per
// user: a 32-bit id, the name, the folder below the core folder, a permanent sync preference per
// application tag and an optional temporary one, and whether this desktop has synchronised the
// user before. Every change rewrites the file atomically under a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qm::hotsync {

struct HotSyncUser {
  uint32_t id = 0;
  std::string name;
  std::string folder;
  std::map<uint32_t, int32_t> permanent;  // tag ('date', 'addr' ...) -> preference 0-3
  std::map<uint32_t, int32_t> temporary;  // present only while a temporary preference is set
  bool synced = false;
};

// The HotSync root key of the registry and the core folder (its Core "Path", else the other
// vendor root's, else "C:\Palm"), without a trailing backslash.
extern const char* const kHotSyncRootKey;
std::string CoreFolder();
std::string UserListPath();  // CoreFolder() + "\Users.dat"

// Reads the list; a missing file is an empty list. False when the file cannot be read or parsed.
bool LoadUsers(std::vector<HotSyncUser>* users);
// Reads, changes and writes the list under the lock; the change returns false to write nothing.
bool UpdateUsers(const std::function<bool(std::vector<HotSyncUser>&)>& change);

// What makes a list that reads unfit to pick a user from: an entry without a name, or two entries
// with one id or one name (a HotSync would run as whichever came last). Empty when the list is
// fit; else the first fault, in words.
std::string UsersFault(const std::vector<HotSyncUser>& users);

// Text form and back (the file's contents).
std::string UsersText(const std::vector<HotSyncUser>& users);
bool ParseUsers(const std::string& text, std::vector<HotSyncUser>* users);

// A folder name for a new user: the name's letters and digits, at most 20, "User" when none;
// made unique against the list.
std::string FolderForUser(const std::string& name, const std::vector<HotSyncUser>& users);

}  // namespace qm::hotsync
