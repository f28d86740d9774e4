// Folders and files as the checkers name and list them: a folder joined with a name, and the line
// a folder listing gives one file in the report (its name padded to 28, the local modification
// time, the size, from 1025 bytes on right-aligned in 6 and followed by its whole kilobytes,
// optionally its file version at column 63, and the attribute words).
#pragma once

#include <string>

#include "platform/win32/win32.h"

namespace qm {

// The folder and the name joined by one backslash (an empty folder gives "\name", never a name
// that the current folder would resolve).
std::string JoinedPath(const std::string& folder, const std::string& name);
// "MM/DD/YY hh:mm:ss" of a file time in local time.
std::string LocalTimeText(const FILETIME& utc);
// The listing line of one entry; " V=" + version at column 63 when the version is not empty.
std::string ListingLine(const WIN32_FIND_DATA& data, const std::string& fileVersion);

}  // namespace qm
