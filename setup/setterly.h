// The install library's operations behind its exports: the folder check, the C runtime check, the
// companion programs' windows, the clean-up of an earlier installation and the companion web
// product's workspace file. The field-map inspection is field_map_condition.h's. No state is kept
// between calls; nothing runs before a call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::setterly {

constexpr size_t kWorkspaceSize = 616;
constexpr size_t kWorkspaceNameField = 64;
constexpr size_t kWorkspaceLocationField = 338;

// Cuts `path` at its first ";"; always 0 (also for null).
int32_t GetNewPath(char* path);

// The drive root of a workspace location ("C:\" for "C:\x\y.rvc", "C:\" for "C:"), empty without
// a drive letter; and the record's drive kind code for a drive type of the platform.
std::string WorkspaceDriveRoot(const std::string& location);
int32_t WorkspaceDriveKind(uint32_t driveType);
// The 616 bytes of the workspace file for that location and name.
std::vector<uint8_t> WorkspaceRecord(const std::string& location, const std::string& name);
// 0, -4 (not created; also for a null argument) or -6 (short write).
int32_t CreateWorkspace(const char* location, const char* name, const char* copyFolder, int32_t* copyError);

// WM_CLOSE to the first window of each companion class; always 0.
int32_t ExitApps();

// 0 to 5, the first rule that holds.
int32_t DirectoryWarning(const char* folder);

// 1 when the C runtime DLL that would be loaded is the system's private build.
int32_t IsMsvcrt40Error();
// The operating-system kind of a GetVersion word (1 Win32s .. 5 other NT).
int32_t OsKind(uint32_t version);
// The folders searched for "MSVCRT40.DLL", in order, empty entries left out.
std::vector<std::string> RuntimeSearchList();

void RemoveOldFiles(const char* folder);
void RemoveOldInstallation(const char* folder);

}  // namespace qm::setterly
