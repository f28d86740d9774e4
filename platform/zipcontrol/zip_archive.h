// The zip control's one operation: add the files a wildcard pattern names to a zip archive,
// through libzip. Files are found and read through the platform's file calls (share modes hold)
// and handed to libzip as buffers; libzip writes a temporary file beside the archive and renames
// it over the archive at close, so the archive on disk is either the old one or the complete new
// one. The dispatch interface around it is zip_control.cpp's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win_types.h"

namespace qm::zip {

struct AddResult {
  DWORD error = ERROR_SUCCESS;  // the Win32 error that stopped the run; the archive is unchanged
  int32_t entries = 0;          // files in the archive after the run
  int32_t added = 0;            // files this run added or replaced
};

// Adds every file matching `pattern` ("C:\\Palm\\Jo\\*.txt", "C:\\Palm\\Jo\\HOTSYNC.LOG"; the
// platform's wildcard rules) to the archive at `archivePath`, which is made when missing. With
// `subFolders` the pattern applies in every sub-folder too; symbolic links are never followed.
// An entry is named after the file's Windows path without the drive and its separator, with "/"
// separators, in UTF-8 (flagged as such when not ASCII); an entry of the same name, in any case,
// is replaced. Entries are deflated and dated with the file's local modification time. The
// archive itself is never added. A pattern that matches nothing is no error.
AddResult AddFiles(const std::string& archivePath, const std::string& pattern, bool subFolders);

// The entry name of a file (see above), from its Windows path as the file system spells it.
std::string EntryName(const std::string& windowsPath);

}  // namespace qm::zip
