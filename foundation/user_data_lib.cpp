// UserData.dll bound by name. Its inner working (where the user list lives) is the vendor
// substitute's; only the calls are fixed here.
#include "foundation/user_data_lib.h"

namespace qm {

namespace {

// Loads UserData.dll from a folder the caller names, looks its entry points up by name and passes
// calls on to them. Bind stores even a failed lookup as null, and the calling methods test their
// own pointer first, so an object that is unbound, half bound or unloaded answers -1 instead of
// jumping through null. The pointers are valid only while the module is loaded, which is why
// Unload clears both together.
template <typename Fn>
bool Bind(HMODULE module, const char* name, Fn* slot) {
  *slot = reinterpret_cast<Fn>(GetProcAddress(module, name));
  return *slot != nullptr;
}

}  // namespace

CPsUserDataLib::~CPsUserDataLib() { Unload(); }

bool CPsUserDataLib::BindUserDataLibrary(const std::string& folder) {
  // An empty folder returns before Unload, so an earlier binding stays in use.
  if (folder.empty()) return false;
  // Frees the earlier module first; its handle would be lost by the LoadLibrary below, and old
  // pointers would outlive a failed load.
  Unload();
  std::string path = folder;
  if (path.back() != '\\') path += "\\";
  path += "UserData.dll";
  m_module = LoadLibrary(path.c_str());
  if (!m_module) return false;
  // The chain stops at the first name not found. UmGetUserDirectory must stay last, because
  // IsBound looks at that pointer alone and takes it as proof that the others are there.
  return Bind(m_module, "UmGetUserCount", &m_umGetUserCount) &&
         Bind(m_module, "UmGetUserID", &m_umGetUserID) && Bind(m_module, "UmGetUserName", &m_umGetUserName) &&
         Bind(m_module, "UmGetUserPermSyncPreferences", &m_umGetUserPermSyncPreferences) &&
         Bind(m_module, "UmSetUserPermSyncPreferences", &m_umSetUserPermSyncPreferences) &&
         Bind(m_module, "UmGetUserTempSyncPreferences", &m_umGetUserTempSyncPreferences) &&
         Bind(m_module, "UmSetUserTempSyncPreferences", &m_umSetUserTempSyncPreferences) &&
         Bind(m_module, "UmGetUserDirectory", &m_umGetUserDirectory);
}

void CPsUserDataLib::Unload() {
  // Calling this again does nothing more, as the handle is null by then; the destructor relies on
  // that.
  if (m_module) FreeLibrary(m_module);
  m_module = nullptr;
  m_umGetUserCount = nullptr;
  m_umGetUserID = nullptr;
  m_umGetUserName = nullptr;
  m_umGetUserPermSyncPreferences = nullptr;
  m_umSetUserPermSyncPreferences = nullptr;
  m_umGetUserTempSyncPreferences = nullptr;
  m_umSetUserTempSyncPreferences = nullptr;
  m_umGetUserDirectory = nullptr;
}

int32_t CPsUserDataLib::GetUserPermSyncPreferences(uint32_t userId, uint32_t tag, int32_t* value) const {
  if (!m_umGetUserPermSyncPreferences || !value) return -1;
  return m_umGetUserPermSyncPreferences(userId, tag, value);
}

int32_t CPsUserDataLib::SetUserPermSyncPreferences(uint32_t userId, uint32_t tag, int32_t value) const {
  if (!m_umSetUserPermSyncPreferences) return -1;
  return m_umSetUserPermSyncPreferences(userId, tag, value);
}

int32_t CPsUserDataLib::GetUserTempSyncPreferences(uint32_t userId, uint32_t tag, int32_t* value) const {
  if (!m_umGetUserTempSyncPreferences || !value) return -1;
  return m_umGetUserTempSyncPreferences(userId, tag, value);
}

int32_t CPsUserDataLib::SetUserTempSyncPreferences(uint32_t userId, uint32_t tag, int32_t value) const {
  if (!m_umSetUserTempSyncPreferences) return -1;
  return m_umSetUserTempSyncPreferences(userId, tag, value);
}

// The -1 also makes a loop that runs from 0 up to the count end at once.
int32_t CPsUserDataLib::GetUserCount() const { return m_umGetUserCount ? m_umGetUserCount() : -1; }

int32_t CPsUserDataLib::GetUserID(int32_t index, uint32_t* id) const {
  if (!m_umGetUserID || !id) return -1;
  // The library takes a 16-bit index; its count is 16-bit as well, so indexes below the count fit.
  return m_umGetUserID(int16_t(index), id);
}

int32_t CPsUserDataLib::GetUserName(uint32_t id, std::string* name) const {
  if (!m_umGetUserName || !name) return -1;
  char buffer[260] = {};
  // The buffer size goes in through length. The library wants a 16-bit length here and a 32-bit
  // one in GetUserDirectory.
  int16_t length = sizeof buffer;
  const int32_t result = m_umGetUserName(id, buffer, &length);
  // Ends the text inside the buffer whatever the library wrote. The name is assigned on failure
  // too, so callers must go by the result.
  buffer[sizeof buffer - 1] = '\0';
  *name = buffer;
  return result;
}

int32_t CPsUserDataLib::GetUserDirectory(uint32_t id, std::string* directory) const {
  if (!m_umGetUserDirectory || !directory) return -1;
  char buffer[260] = {};
  int32_t length = sizeof buffer;
  const int32_t result = m_umGetUserDirectory(id, buffer, &length);
  // As in GetUserName, the last byte is forced to zero and the directory is assigned whatever the
  // result.
  buffer[sizeof buffer - 1] = '\0';
  *directory = buffer;
  return result;
}

}  // namespace qm
