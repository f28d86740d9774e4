// Binding the handheld vendor's user library "UserData.dll" by name: the user list and each
// user's HotSync preferences per application. The library is loaded from a folder the caller
// names and never linked.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

namespace qm {

class CPsUserDataLib {
 public:
  using GetUserCountFn = int16_t (*)();
  using GetUserIDFn = int32_t (*)(int16_t index, uint32_t* id);
  using GetUserNameFn = int32_t (*)(uint32_t id, char* buffer, int16_t* length);
  using GetPrefsFn = int32_t (*)(uint32_t id, uint32_t tag, int32_t* value);
  using SetPrefsFn = int32_t (*)(uint32_t id, uint32_t tag, int32_t value);
  using GetUserDirectoryFn = int32_t (*)(uint32_t id, char* buffer, int32_t* length);

  CPsUserDataLib() = default;
  virtual ~CPsUserDataLib();
  CPsUserDataLib(const CPsUserDataLib&) = delete;
  CPsUserDataLib& operator=(const CPsUserDataLib&) = delete;

  // folder + "\UserData.dll"; false for an empty folder, a missing library or the first missing
  // entry point (those bound so far stay bound, the library stays loaded until Unload).
  bool BindUserDataLibrary(const std::string& folder);
  void Unload();
  bool IsBound() const { return m_umGetUserDirectory != nullptr; }

  // -1 when unbound or without a result address; else the library's result (0 = success).
  int32_t GetUserPermSyncPreferences(uint32_t userId, uint32_t tag, int32_t* value) const;
  int32_t SetUserPermSyncPreferences(uint32_t userId, uint32_t tag, int32_t value) const;
  int32_t GetUserTempSyncPreferences(uint32_t userId, uint32_t tag, int32_t* value) const;
  int32_t SetUserTempSyncPreferences(uint32_t userId, uint32_t tag, int32_t value) const;
  // The user list: count (-1 unbound), id by index, name and directory by id (260-byte buffers).
  int32_t GetUserCount() const;
  int32_t GetUserID(int32_t index, uint32_t* id) const;
  int32_t GetUserName(uint32_t id, std::string* name) const;
  int32_t GetUserDirectory(uint32_t id, std::string* directory) const;

 private:
  HMODULE m_module = nullptr;
  GetUserCountFn m_umGetUserCount = nullptr;
  GetUserIDFn m_umGetUserID = nullptr;
  GetUserNameFn m_umGetUserName = nullptr;
  GetPrefsFn m_umGetUserPermSyncPreferences = nullptr;
  SetPrefsFn m_umSetUserPermSyncPreferences = nullptr;
  GetPrefsFn m_umGetUserTempSyncPreferences = nullptr;
  SetPrefsFn m_umSetUserTempSyncPreferences = nullptr;
  GetUserDirectoryFn m_umGetUserDirectory = nullptr;
};

}  // namespace qm
