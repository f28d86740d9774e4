// Folder helpers and the listing line shared by the HotSync folder and the users' data files.
#include "analyzer/listing.h"

#include <cstdio>
#include <utility>

#include "analyzer/text_ops.h"
#include "foundation/ps_path.h"
#include "platform/crt/win_timezone.h"

namespace qm {

// Joins folder and file names and formats one line of a folder listing from a find record.
// ListingLine puts the name, local time, size, version and attribute words in order, padding as it
// goes so that the columns line up.
std::string JoinedPath(const std::string& folder, const std::string& name) {
  CPsPath path(folder);
  path.Append(name);
  return path.Text();
}

std::string LocalTimeText(const FILETIME& utc) {
  FILETIME local{};
  SYSTEMTIME t{};
  // The fallback has the same 17 characters as a real time, so the columns after it do not move.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &t)) return "00/00/00 00:00:00";
  char text[64];
  std::snprintf(text, sizeof text, "%02ld/%02ld/%02ld %02ld:%02ld:%02ld", long(t.wMonth), long(t.wDay),
                long(t.wYear % 100), long(t.wHour), long(t.wMinute), long(t.wSecond));
  return text;
}

std::string ListingLine(const WIN32_FIND_DATA& data, const std::string& fileVersion) {
  std::string line = data.cFileName;
  PadToColumn(&line, 28);
  line += " " + LocalTimeText(data.ftLastWriteTime) + " ";
  const uint32_t size = data.nFileSizeLow;
  std::string sizeText = std::to_string(size);
  // Up to 1024 bytes the plain number is used. Above that it is right-aligned to six places with
  // whole kilobytes added, so 3000 gives "  3000 ( 2 K)".
  if (size >= 1025) {
    // The length test keeps the unsigned subtraction from wrapping when the number has more than
    // six digits.
    sizeText.insert(0, sizeText.size() < 6 ? 6 - sizeText.size() : 0, ' ');
    sizeText += " ( " + std::to_string(size / 1024) + " K)";
  }
  line += sizeText;
  if (!fileVersion.empty()) {
    PadToColumn(&line, 63);
    line += " V=" + fileVersion;
  }
  const std::pair<DWORD, const char*> flags[] = {{0x1, " READ ONLY"},   {0x2, " HIDDEN"},
                                                 {0x4, " SYSTEM"},      {0x10, " DIRECTORY"},
                                                 {0x100, " TEMPORARY"}, {0x800, " COMPRESSED"}};
  for (const auto& [bit, text] : flags)
    if (data.dwFileAttributes & bit) line += text;
  return line;
}

}  // namespace qm
