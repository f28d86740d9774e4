// The handheld user list: the vendor library's users and their control files.
#include "config/user_list.h"

#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/user_data_lib.h"

namespace qm {

CPsUserList::~CPsUserList() = default;

// An empty folder returns before anything is cleared, so an earlier list survives. Otherwise the
// users are rebuilt first, then LoadControls and CopyToSaved run in that order, because the second
// relies on the m_loaded marks of the first.
int32_t CPsUserList::Load(const std::string& hotSyncFolder) {
  if (hotSyncFolder.empty()) return -1;
  m_users.clear();
  m_current = -1;
  RegGetCurrentUser(&m_currentName);
  RegGetCurrentFolder(&m_currentFolder);
  CPsUserDataLib library;
  std::string programFolder;
  GetProgramPath(&programFolder);
  // The program folder first, the HotSync folder second: installations differ in where it lies.
  bool bound = !programFolder.empty() && library.BindUserDataLibrary(programFolder);
  if (!bound) {
    // The failed attempt is released before the same object tries the second folder.
    library.Unload();
    bound = library.BindUserDataLibrary(hotSyncFolder);
  }
  if (bound) {
    const int32_t count = library.GetUserCount();
    for (int32_t i = 0; i < count; ++i) {
      User user;
      // An entry without an id is skipped, so positions in m_users can differ from the library's
      // own indexes.
      if (library.GetUserID(i, &user.id) != 0) continue;
      library.GetUserName(user.id, &user.name);
      library.GetUserDirectory(user.id, &user.folder);
      user.working = std::make_unique<CPsUserCtrl>();
      user.saved = std::make_unique<CPsUserCtrl>();
      for (CPsUserCtrl* ctrl : {user.working.get(), user.saved.get()}) {
        ctrl->m_userId = int32_t(user.id);
        ctrl->m_userName = user.name;
        ctrl->m_userFolder = user.folder;
        ctrl->CopyUserToCtrls();
      }
      // Moving hands over the two control objects without relocating them, so pointers from
      // GetUserCtrl survive growth of the vector but not the next Load.
      m_users.push_back(std::move(user));
    }
  }
  library.Unload();
  LoadControls();
  CopyToSaved();
  m_current = FindUserByName(m_currentName);
  // Only the index falls back to the first user; the remembered name and folder stay as read until
  // SaveCurrentUser.
  if (m_current < 0 && !m_users.empty()) m_current = 0;
  return 0;
}

// The name and folder are set before the path is built and again after the read, since LoadFile
// may have replaced them. m_loaded is set only when both the path and the read succeed.
void CPsUserList::LoadControls() {
  for (User& user : m_users) {
    CPsUserCtrl& ctrl = *user.working;
    ctrl.m_userName = user.name;
    ctrl.m_userFolder = user.folder;
    if (ctrl.MakeControlPath(false) == kOk && ctrl.LoadFile(ctrl.m_controlPath) == kOk) ctrl.m_loaded = true;
    ctrl.m_userId = int32_t(user.id);
    ctrl.m_userName = user.name;
    ctrl.m_userFolder = user.folder;
    ctrl.CopyUserToCtrls();
    for (int32_t type : {1, 2, 4, 8}) ctrl.GetCtrl(type)->FindConduitKey();
  }
}

// Reads the file a second time instead of copying the working object, so edits to the working
// control do not reach the saved one.
void CPsUserList::CopyToSaved() {
  for (User& user : m_users) {
    CPsUserCtrl& saved = *user.saved;
    saved.m_userFolder = user.folder;
    if (user.working->m_loaded && saved.MakeControlPath(false) == kOk) saved.LoadFile(saved.m_controlPath);
    saved.m_userId = int32_t(user.id);
    saved.m_userName = user.name;
    saved.m_userFolder = user.folder;
    saved.CopyUserToCtrls();
  }
}

const CPsUserList::User* CPsUserList::At(int32_t i) const {
  // -1 means the current user, and is still null when there is no current user.
  if (i == -1) i = m_current;
  if (i < 0 || i >= GetCount()) return nullptr;
  return &m_users[size_t(i)];
}

CPsUserCtrl* CPsUserList::GetUserCtrl(int32_t i) const {
  const User* user = At(i);
  return user ? user->working.get() : nullptr;
}

CPsUserCtrl* CPsUserList::GetSavedCtrl(int32_t i) const {
  const User* user = At(i);
  return user ? user->saved.get() : nullptr;
}

bool CPsUserList::GetUserName(int32_t i, std::string* name) const {
  // Negative indexes are stopped here because At would turn -1 into the current user.
  const User* user = i < 0 ? nullptr : At(i);
  *name = user ? user->name : std::string();
  return user != nullptr;
}

bool CPsUserList::GetUserFolder(int32_t i, std::string* folder) const {
  const User* user = i < 0 ? nullptr : At(i);
  *folder = user ? user->folder : std::string();
  return user != nullptr;
}

int32_t CPsUserList::FindUserByName(const std::string& name) const {
  // With duplicate names the first entry wins.
  for (size_t i = 0; i < m_users.size(); ++i)
    if (m_users[i].name == name) return int32_t(i);
  return -1;
}

int32_t CPsUserList::FindUserByFolder(const std::string& folder) const {
  for (size_t i = 0; i < m_users.size(); ++i)
    if (m_users[i].folder == folder) return int32_t(i);
  return -1;
}

void CPsUserList::SetCurrentUser(int32_t i) {
  m_current = i;
  SaveCurrentUser();
}

void CPsUserList::SaveCurrentUser() {
  const User* user = At(m_current);
  // With an index outside the list, the remembered name and folder keep their last values.
  if (!user) return;
  m_currentName = user->name;
  m_currentFolder = user->folder;
}

}  // namespace qm
