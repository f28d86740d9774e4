// Names and folder helpers shared by Setterly and Quenton.
#include "setup/setup_files.h"

#include <cctype>

#include "foundation/ps_path.h"
#include "platform/win32/win32.h"

namespace qm::setup {

// These five names also open kRemovalList, so a name added here belongs in that list too.
const std::array<const char*, 5> kLooseFiles = {"krTrace.ini", "Tips and Tricks.url", "FieldMap.txt",
                                                "Revision History.txt", "Technical Support.txt"};

// Plain names and wildcard patterns stand side by side, because DeleteNames hands each entry to
// DeleteMatchingFiles. The count is repeated in the header's declaration, so both change together;
// a count larger than the list would leave null pointers at its end.
const std::array<const char*, 31> kRemovalList = {"krTrace.ini",
                                                  "Tips and Tricks.url",
                                                  "FieldMap.txt",
                                                  "Revision History.txt",
                                                  "Technical Support.txt",
                                                  "Morlith Home Page.url",
                                                  "MorlithZorbrite.prc",
                                                  "Download Latest.url",
                                                  "QMR*.*",
                                                  "Pellory.dll",
                                                  "Calmoth.dll",
                                                  "Scrivane.dll",
                                                  "Nimbrel.dll",
                                                  "Krzotw.gif",
                                                  "Free-Busy Fixer.txt",
                                                  "Instaide.dll",
                                                  "License.txt",
                                                  "Fennick.dll",
                                                  "MSVCRT Problem.url",
                                                  "Vantry.SAM",
                                                  "Brenlow.*",
                                                  "Dunmere.SAM",
                                                  "Tollick.dll",
                                                  "ReadMe.txt",
                                                  "Halbrook.SAM",
                                                  "Technical Support.url",
                                                  "Corvenna.dll",
                                                  "Quenton.dll",
                                                  "UserData.dll",
                                                  "Xcdzip35.ocx",
                                                  "SerialSync.txt"};

void DeleteNames(const std::string& folder, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) DeleteMatchingFiles(folder, names[i]);
}

std::string WindowsFolder() {
  char buffer[MAX_PATH + 1] = {};
  const UINT n = GetWindowsDirectory(buffer, sizeof buffer);
  // GetWindowsDirectory returns 0 on failure and the needed size when the buffer is too small, so
  // only a length below the buffer size means a complete path.
  return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string SpecialFolder(int csidl) {
  LPITEMIDLIST list = nullptr;
  if (SHGetSpecialFolderLocation(nullptr, csidl, &list) != 0 || !list) return {};
  char path[MAX_PATH] = {};
  const bool found = SHGetPathFromIDList(list, path);
  // The shell allocated the item list and the caller owns it. It is freed before the result is
  // tested, so a folder without a file system path doesn't leak it.
  ILFree(list);
  return found ? std::string(path) : std::string();
}

// "C:\Work\" gives "C:" and "Work"; "\\server\share" gives two empty components, then "server" and
// "share". Doubled separators are not merged, and an empty path gives one empty component.
std::vector<std::string> PathComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // No separator follows the last component, so the loop has not stored it yet.
  parts.push_back(part);
  // A trailing separator leaves one empty last component; "\\server" keeps its leading ones.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  // Equal lengths let the loop index both strings with one counter.
  if (a.size() != b.size()) return false;
  // The cast to uint8_t matters because tolower is undefined for negative char values.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(uint8_t(a[i])) != std::tolower(uint8_t(b[i]))) return false;
  return true;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

namespace {
// `inner` starts with every component of `outer`; `strict` asks for at least one more.
bool ComponentsStartWith(const std::string& inner, const std::string& outer, bool strict) {
  // An empty path would split into one empty component and so match the start of "\\server\share";
  // it is refused here, which also means two empty paths are not the same folder.
  if (inner.empty() || outer.empty()) return false;
  const auto a = PathComponents(inner), b = PathComponents(outer);
  // Whole components are compared, so "C:\AppData" does not count as inside "C:\App", as a plain
  // text prefix test would have it.
  if (a.size() < b.size() || (strict && a.size() == b.size())) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (!EqualsNoCase(a[i], b[i])) return false;
  return true;
}
}  // namespace

bool SameFolder(const std::string& a, const std::string& b) {
  // The prefix test alone would accept a deeper `a`; equal component counts rule that out.
  return ComponentsStartWith(a, b, false) && PathComponents(a).size() == PathComponents(b).size();
}

bool SameOrInside(const std::string& folder, const std::string& other) {
  return ComponentsStartWith(folder, other, false);
}

bool IsCleanableFolder(const std::string& folder) {
  // Four characters are the least that name something below a root, as in "C:\x"; "C:\" has three.
  // Network paths fail on the colon.
  if (folder.size() < 4 || !std::isalpha(uint8_t(folder[0])) || folder[1] != ':') return false;
  if (folder[2] != '\\' && folder[2] != '/') return false;
  const auto parts = PathComponents(folder);
  // "C:\\" with two backslashes passes the length test but splits into "C:" and an empty
  // component, so it is still refused as a drive root.
  return parts.size() >= 2 && !parts.back().empty();
}

}  // namespace qm::setup
