// "Setterly.dll": the install library's eight exports, each handing over to its operation. A
// failure never leaves an export; nothing runs when the library loads.
#include "platform/win32/win32.h"
#include "setup/field_map_condition.h"
#include "setup/setterly.h"

namespace st = qm::setterly;

QM_EXPORT int32_t GetNewPath(char* path) { return st::GetNewPath(path); }
QM_EXPORT int32_t SETTERLY_CreateWorkspace(const char* location, const char* name, const char* copyFolder,
                                           int32_t* copyError) {
  return st::CreateWorkspace(location, name, copyFolder, copyError);
}
QM_EXPORT int32_t Exit_Apps() { return st::ExitApps(); }
QM_EXPORT int32_t GetFieldMapCondition() { return st::GetFieldMapCondition(); }
QM_EXPORT void RemoveOldFiles(const char* folder) { st::RemoveOldFiles(folder); }
QM_EXPORT void RemoveOldInstallation(const char* folder) { st::RemoveOldInstallation(folder); }
QM_EXPORT int32_t DirectoryWarning(const char* folder) { return st::DirectoryWarning(folder); }
QM_EXPORT int32_t IsMSVCRT40Error() { return st::IsMsvcrt40Error(); }
