// The history of a conduit's files: rotating generation folders of the working folder, copies of
// the control, field-map and store-log files, a dated copy of the handheld archive file per UTC
// day with pruning of old days, the one-time first copies of the vendor's data files, and the
// folder and window helpers the disk check and the progress dialog use. Plain file copying.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace qm {

class CPsCtrl;

constexpr const char* kDesktopOriginalsFolder = "PalmDesktopOriginals";

// Rotates the history and copies the source folder's plain files and the further files into
// generation 0. Elapsed seconds (rounded), 254 (no last name in the source path), -2 (the source
// is not a readable folder).
int32_t SaveHistoricalFiles(const std::string& source, const std::string& historyName, int generations,
                            const std::vector<std::string>& furtherFiles);
// 0, or 254 for a source path without a last name.
int RotateHistory(const std::string& source, const std::string& historyName, int generations);
// 0 copied, -1 a path of 260 characters or more, -2 no file name, -3 the copy failed.
int CopyToHistory(const std::string& file, const std::string& targetFolder);
void WriteHistoricalFilesStep();

void SaveStoreLogFile(const CPsCtrl& ctrl);
void SaveControlFileBackup(const CPsCtrl& ctrl);
void SaveDatedPalmFile(const CPsCtrl& ctrl);
void SaveDesktopOriginals(const CPsCtrl& ctrl, const std::string& vendorDataFolder);
void PruneDatedPalmFiles(const CPsCtrl& ctrl);

// Split at the last "\" (else "/") after a trailing separator is dropped; without one the folder
// is the whole path and the name is empty.
void SplitFolderAndName(const std::string& path, std::string* folder, std::string* name);
bool IsFolder(const std::string& path);
// Sum of the 64-bit file sizes (recursively when asked); 0 when not a folder.
int64_t GetFolderSize(const std::string& folder, bool withSubfolders);
// The names of a folder's entries without "." and ".." (by name, in listing order).
std::vector<WIN32_FIND_DATA> ListFolder(const std::string& folder);
HWND FindHotSyncProgressWindow();

}  // namespace qm
