// For tests and benchmarks that drive the data-file module: the current handheld user "Jo" with a
// control file whose four conduits use the desktop store, and the user's data folders. The module
// needs this user to find its control object and keys files.
#pragma once

#include <string>

#include "foundation/control_file.h"
#include "foundation/hotsync_registry.h"
#include "platform/win32/win32.h"

namespace qm::testing {

// False when the control file cannot be made.
inline bool MakeHandheldUser() {
  const char* key = "Software\\Morlith\\Quillmere\\2.5\\PalmPilot";
  RegWriteString(HKEY_CURRENT_USER, key, "CurrentUser", "Jo");
  RegWriteString(HKEY_CURRENT_USER, key, "CurrentFolder", "Jo");
  RegWriteString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path", "C:\\Palm");
  CreateDirectory("C:\\Palm", nullptr);
  CPsUserCtrl user;
  user.m_userName = "Jo";
  user.m_userFolder = "Jo";
  for (int32_t type : {1, 2, 4, 8}) user.GetCtrl(type)->m_storeCode = kStoreOutlook;
  if (user.LoadOrCreate() != 0) return false;
  CreateDirectory("C:\\Palm\\Jo\\Quillmere", nullptr);
  for (const char* folder : {"DateBook", "AddrBook", "ToDoList", "Notes"})
    CreateDirectory((std::string("C:\\Palm\\Jo\\Quillmere\\") + folder).c_str(), nullptr);
  return true;
}

}  // namespace qm::testing
