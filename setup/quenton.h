// The uninstall library's two steps around the uninstaller's own file deletions: the first shuts
// the HotSync Manager down and removes what the product made at run time (setup logs, reports,
// user data folders, conduit registrations, registry keys), the last removes the leftover files,
// folders and Start-menu groups. Only paths that pass the removable-path test are ever removed as
// trees; with no product folder or no HotSync core folder the steps that need them do nothing.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win32.h"

namespace qm::quenton {

constexpr const char* kTempVarFile = "TempVar.txt";
constexpr int32_t kMaxSetupLogsDeleted = 10;

// The product folder named after "-c" in a raw command line, ending in a backslash; empty
// without "-c".
std::string ProductFolderFromCommandLine(const std::string& commandLine);
// Whether a tree may be removed at that path (drive-lettered, no wildcard or quoting characters,
// no "." or ".." component, no link on the way, an existing folder, one of the product's folder
// names among its components).
bool IsRemovablePath(const std::string& path);

// The two steps, with the raw command line the exports read from the process.
void FirstStep(const std::string& commandLine);
void LastStep(const std::string& commandLine);

// Parts of the first step, for the tests.
// Copies a registry key with its sub-keys and values (0, or the registry's error).
LONG CopyRegistryTree(HKEY root, const std::string& from, const std::string& to);
// Deletes a key and everything below it, leaves first (0, or the registry's error).
LONG DeleteKeyDepthFirst(HKEY root, const std::string& key);
void CleanRegistry();

// TempVar.txt: the bytes for a count and folder, and the folder they hold when the length field
// is sound (1..260 and within the file); false otherwise.
std::string TempVarBytes(int32_t count, const std::string& folder);
bool ParseTempVar(const std::string& bytes, int32_t* count, std::string* folder);

}  // namespace qm::quenton
