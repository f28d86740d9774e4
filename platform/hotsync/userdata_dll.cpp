// UserData.dll: the handheld user list and each user's sync preferences, read from and written
// to the shared Users.dat of the HotSync installation (so every copy of the library, in the
// HotSync folder or the program folder, sees the same users). Results: 0 success, -1 no such
// user or the list cannot be read, -2 a bad argument or value, -3 a buffer too small.
#include <cstring>

#include "platform/hotsync/user_list.h"
#include "platform/win32/win_modules.h"
#include "platform/win32/win_types.h"

using qm::hotsync::HotSyncUser;

namespace {

constexpr int kNoUser = -1;
constexpr int kBadArgument = -2;
constexpr int kTooSmall = -3;

const HotSyncUser* Find(const std::vector<HotSyncUser>& users, DWORD id) {
  for (const HotSyncUser& u : users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

int CopyText(const std::string& text, char* buffer, size_t capacity) {
  if (!buffer) return kBadArgument;
  if (text.size() + 1 > capacity) return kTooSmall;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return 0;
}

int GetPreference(DWORD id, DWORD tag, int* value, bool temporary) {
  if (!value) return kBadArgument;
  std::vector<HotSyncUser> users;
  if (!qm::hotsync::LoadUsers(&users)) return kNoUser;
  const HotSyncUser* u = Find(users, id);
  if (!u) return kNoUser;
  // Without a temporary preference the permanent one is in force; without either, synchronize.
  auto perm = u->permanent.find(tag);
  *value = perm == u->permanent.end() ? 0 : perm->second;
  if (temporary) {
    auto temp = u->temporary.find(tag);
    if (temp != u->temporary.end()) *value = temp->second;
  }
  return 0;
}

int SetPreference(DWORD id, DWORD tag, int value, bool temporary) {
  // -1 clears a temporary preference.
  if (value < (temporary ? -1 : 0) || value > 3) return kBadArgument;
  bool ok = qm::hotsync::UpdateUsers([&](std::vector<HotSyncUser>& users) {
    for (HotSyncUser& u : users) {
      if (u.id != id) continue;
      if (!temporary)
        u.permanent[tag] = value;
      else if (value < 0)
        u.temporary.erase(tag);
      else
        u.temporary[tag] = value;
      return true;
    }
    return false;
  });
  return ok ? 0 : kNoUser;
}

}  // namespace

QM_EXPORT SHORT UmGetUserCount() {
  std::vector<HotSyncUser> users;
  if (!qm::hotsync::LoadUsers(&users)) return -1;
  return SHORT(users.size());
}

QM_EXPORT int UmGetUserID(SHORT index, DWORD* id) {
  if (!id) return kBadArgument;
  std::vector<HotSyncUser> users;
  if (!qm::hotsync::LoadUsers(&users)) return kNoUser;
  if (index < 0 || size_t(index) >= users.size()) return kNoUser;
  *id = users[size_t(index)].id;
  return 0;
}

QM_EXPORT int UmGetUserName(DWORD id, char* buffer, SHORT* length) {
  if (!length) return kBadArgument;
  std::vector<HotSyncUser> users;
  const HotSyncUser* u = qm::hotsync::LoadUsers(&users) ? Find(users, id) : nullptr;
  if (!u) return kNoUser;
  int status = CopyText(u->name, buffer, *length < 0 ? 0 : size_t(*length));
  *length = SHORT(u->name.size());
  return status;
}

QM_EXPORT int UmGetUserDirectory(DWORD id, char* buffer, LONG* length) {
  if (!length) return kBadArgument;
  std::vector<HotSyncUser> users;
  const HotSyncUser* u = qm::hotsync::LoadUsers(&users) ? Find(users, id) : nullptr;
  if (!u) return kNoUser;
  int status = CopyText(u->folder, buffer, *length < 0 ? 0 : size_t(*length));
  *length = LONG(u->folder.size());
  return status;
}

QM_EXPORT int UmGetUserPermSyncPreferences(DWORD id, DWORD tag, int* value) {
  return GetPreference(id, tag, value, false);
}
QM_EXPORT int UmSetUserPermSyncPreferences(DWORD id, DWORD tag, int value) {
  return SetPreference(id, tag, value, false);
}
QM_EXPORT int UmGetUserTempSyncPreferences(DWORD id, DWORD tag, int* value) {
  return GetPreference(id, tag, value, true);
}
QM_EXPORT int UmSetUserTempSyncPreferences(DWORD id, DWORD tag, int value) {
  return SetPreference(id, tag, value, true);
}

QM_VERSION_BLOCK("3.0", "3.0", "Quillmere project (simulated HotSync installation)", "HotSync user data",
                 "UserData", "", "UserData.dll", "HotSync Manager (simulated)");
