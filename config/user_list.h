// The handheld users of the vendor's user library, each with a working and a saved control file
// object. The configuration program and the resolver share it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/control_file.h"

namespace qm {

class CPsUserList {
 public:
  CPsUserList() = default;
  ~CPsUserList();
  CPsUserList(const CPsUserList&) = delete;
  CPsUserList& operator=(const CPsUserList&) = delete;

  // Binds "UserData.dll" from the product's program folder, else from `hotSyncFolder`, reads
  // every user and loads each one's control file. The remembered current user ("CurrentUser")
  // becomes the current one when listed, else the first. 0; -1 for an empty HotSync folder. A
  // missing user library gives an empty list.
  int32_t Load(const std::string& hotSyncFolder);
  // Each user's working control: name, folder and HotSync root set, its control file read when
  // it exists (the current name and folder win over the file's).
  void LoadControls();
  // Each saved control read from the file its working control was read from.
  void CopyToSaved();

  int32_t GetCount() const { return int32_t(m_users.size()); }
  int32_t GetCurrentIndex() const { return m_current; }
  // Working control of user i (-1: the current user); null out of range.
  CPsUserCtrl* GetUserCtrl(int32_t i) const;
  CPsUserCtrl* GetSavedCtrl(int32_t i) const;
  // False and an empty text out of range.
  bool GetUserName(int32_t i, std::string* name) const;
  bool GetUserFolder(int32_t i, std::string* folder) const;
  // Exact, case-sensitive comparison; -1 when none.
  int32_t FindUserByName(const std::string& name) const;
  int32_t FindUserByFolder(const std::string& folder) const;
  // Stores the index and remembers the user's name and folder. Only the caller writes them to the
  // registry ("CurrentUser", "CurrentFolder"), when its settings are saved.
  void SetCurrentUser(int32_t i);
  void SaveCurrentUser();

 private:
  struct User {
    uint32_t id = 0;
    std::string name;
    std::string folder;
    std::unique_ptr<CPsUserCtrl> working;
    std::unique_ptr<CPsUserCtrl> saved;
  };
  const User* At(int32_t i) const;

  std::vector<User> m_users;
  int32_t m_current = -1;
  std::string m_currentName;
  std::string m_currentFolder;
};

}  // namespace qm
