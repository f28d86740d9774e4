// The uninstall library's steps. Every file, folder and registry operation that fails is skipped
// and the next one is made; a tree is removed only at a removable path, and links are never
// followed (the platform's listings report them as reparse points, never as folders).
#include "setup/quenton.h"

#include <cctype>
#include <memory>
#include <vector>

#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "platform/support/byte_io.h"
#include "setup/setup_files.h"

namespace qm::quenton {

namespace {

// Cleans a product off a machine in two passes that find the product folder in the raw command
// line. FirstStep asks the HotSync Manager to exit, tidies the product folder, clears the HotSync
// core folder and finishes with the registry; LastStep deletes leftover files, then folders that
// have become empty, then menu groups. The passes share no memory: CleanProductFolder leaves a
// count and a folder in TempVar.txt, which LastStep reads and deletes. Folder trees go through
// RemoveTree, which applies IsRemovablePath itself, so callers may pass paths that do not exist.
// In the registry, conduit entries are handled before the product key that holds "PilotVer" is
// deleted.
constexpr const char* kRemovableNames[] = {"Morlith", "Quillmere", "Quillmere for PalmPilot", "MapFiles",
                                           "SavedMaps"};
constexpr const char* kProductRoot = "Software\\Morlith\\Quillmere";
constexpr const char* kMakerKey = "Software\\Morlith";
// Slots run from Application0 to Application99; both the deletion and the closing of gaps look at
// this range alone.
constexpr int kConduitSlots = 100;
constexpr DWORD kMaxTempVarPath = 260;

// Stops at three characters so that a drive root keeps its slash: "C:\A\\" becomes "C:\A", but
// "C:\" stays as it is.
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// The entries of a folder, listed before anything is changed in it.
std::vector<WIN32_FIND_DATA> Entries(const std::string& folder) {
  std::vector<WIN32_FIND_DATA> entries;
  ForEachMatchingEntry(folder, "*.*", [&](const WIN32_FIND_DATA& fd) { entries.push_back(fd); });
  return entries;
}

// The comparison is exact, not a bit test: a folder that carries a further attribute, such as
// read-only or the reparse point of a link, is not plain and is not walked.
bool IsPlainFolder(const WIN32_FIND_DATA& fd) { return fd.dwFileAttributes == FILE_ATTRIBUTE_DIRECTORY; }

// The directory test comes first so that a file or a missing path does not pass for an empty
// folder.
bool IsEmptyFolder(const std::string& folder) {
  return CPsPath(folder).IsDirectory() && CountMatchingEntries(folder, "*.*") == 0;
}

// Files and folders of a removable tree, then the folder itself.
void RemoveTree(const std::string& folder) {
  if (!IsRemovablePath(folder)) return;
  CPsPath(folder).RemoveDirectoryTree(3);
  // Windows removes a directory only when it is empty, so the top folder stays if anything below
  // it could not be deleted.
  RemoveDirectory(folder.c_str());
}

void RemoveIfEmpty(const std::string& folder) {
  if (IsRemovablePath(folder) && IsEmptyFolder(folder)) RemoveDirectory(folder.c_str());
}

}  // namespace

// Takes all the text after the first "-c", strips one quote from each end and cuts after the last
// backslash. For -c"C:\A\Quenton.dll" that gives "C:\A\"; for -c"Quenton.dll" there is no
// backslash and the result is empty.
std::string ProductFolderFromCommandLine(const std::string& commandLine) {
  const size_t at = commandLine.find("-c");
  if (at == std::string::npos) return {};
  std::string text = commandLine.substr(at + 2);
  if (!text.empty() && text.front() == '"') text.erase(0, 1);
  if (!text.empty() && text.back() == '"') text.pop_back();
  const size_t slash = text.rfind('\\');
  // The trailing backslash is part of the contract: callers append file names to the result
  // directly.
  return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

bool IsRemovablePath(const std::string& pathText) {
  const std::string path = WithoutTrailingSlash(pathText);
  // Only an absolute path with a drive letter goes on, so relative and \\server paths end here;
  // either kind of slash is accepted.
  if (path.size() < 3 || !std::isalpha(uint8_t(path[0])) || path[1] != ':' ||
      (path[2] != '\\' && path[2] != '/'))
    return false;
  // FindFirstFile below would treat * and ? as a pattern and could report some other entry than
  // the one named.
  if (path.find_first_of("*?\"<>|") != std::string::npos) return false;
  const auto parts = setup::PathComponents(path);
  bool named = false;
  std::string prefix = parts[0];
  // Checks the path from the drive downwards. "C:\Morlith\Data" is looked up as "C:\Morlith" and
  // then "C:\Morlith\Data", so a link in the middle is caught as well as one at the end.
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part == "." || part == "..") return false;
    prefix += "\\" + part;
    // Each component must be a plain folder, never a link.
    WIN32_FIND_DATA fd;
    HANDLE find = FindFirstFile(prefix.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) return false;
    FindClose(find);
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return false;
    // A whole component has to match, at whatever level: "C:\Morlith\Data" qualifies through its
    // parent, "C:\Morlith2" does not. A bare drive root has no such component and is refused.
    for (const char* name : kRemovableNames)
      if (setup::EqualsNoCase(part, name)) named = true;
  }
  return named;
}

// ---- TempVar.txt ------------------------------------------------------------------------------

std::string TempVarBytes(int32_t count, const std::string& folder) {
  // The layout is a four-byte count, a four-byte text length and the text without a terminator,
  // which is why the parser finds the folder at offset 8.
  std::vector<uint8_t> bytes;
  ByteWriter out(bytes);
  out.I32(count);
  out.Text(folder);
  return std::string(bytes.begin(), bytes.end());
}

bool ParseTempVar(const std::string& bytes, int32_t* count, std::string* folder) {
  ByteReader in(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  *count = in.I32();
  const uint32_t length = in.U32();
  // The header check must come before the subtraction, since size() - 8 would wrap around for a
  // file shorter than 8 bytes. A 12-byte file allows a length of up to 4. On failure the folder is
  // left untouched, but the count has already been written.
  if (!in.ok() || length < 1 || length > kMaxTempVarPath || length > bytes.size() - 8) return false;
  *folder = bytes.substr(8, length);
  return true;
}

// ---- registry --------------------------------------------------------------------------------

LONG DeleteKeyDepthFirst(HKEY root, const std::string& key) {
  HKEY handle = nullptr;
  if (LONG rc = RegOpenKeyEx(root, key.c_str(), 0, KEY_ALL_ACCESS, &handle)) return rc;
  // The names are collected first because RegEnumKey works by index: deleting during the
  // enumeration would shift the later sub-keys and some would be skipped.
  std::vector<std::string> children;
  char name[525];
  for (DWORD i = 0; RegEnumKey(handle, i, name, sizeof name) == ERROR_SUCCESS; ++i) children.push_back(name);
  RegCloseKey(handle);
  // The first failure ends the work; branches deleted before it stay deleted, and the keys above
  // the failing one remain.
  for (const std::string& child : children)
    if (LONG rc = DeleteKeyDepthFirst(root, key + "\\" + child)) return rc;
  return RegDeleteKey(root, key.c_str());
}

namespace {

// Lets a unique_ptr own a registry handle, so that the early returns in the copy functions close
// what they opened.
struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

LONG CopyKey(HKEY source, HKEY destination) {
  DWORD maxValue = 0;
  // The one figure asked for is the size of the largest value's data, from which the buffer for
  // the values is sized.
  if (LONG rc = RegQueryInfoKey(source, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, &maxValue, nullptr, nullptr))
    return rc;
  constexpr DWORD kLimit = 301;
  constexpr DWORD kNameSize = 524;
  char name[kNameSize + 1];
  for (DWORD i = 0; i < kLimit; ++i) {
    LONG rc = RegEnumKey(source, i, name, sizeof name);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc) return rc;
    HKEY from = nullptr, to = nullptr;
    if ((rc = RegOpenKeyEx(source, name, 0, KEY_READ, &from))) return rc;
    KeyHandle fromHandle(from);
    if ((rc = RegCreateKeyEx(destination, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &to, nullptr)))
      return rc;
    KeyHandle toHandle(to);
    if ((rc = CopyKey(from, to))) return rc;
  }
  // At least 524 bytes, more when a value needs it: a largest value of 1000 bytes gives a buffer
  // of 1004.
  std::vector<BYTE> data(std::max<DWORD>(maxValue + 4, 524));
  for (DWORD i = 0; i < kLimit; ++i) {
    // Both sizes are in-out arguments, so they are set again on each pass; otherwise a short value
    // would leave too little room declared for the next one.
    DWORD nameSize = sizeof name, dataSize = DWORD(data.size()), type = 0;
    LONG rc = RegEnumValue(source, i, name, &nameSize, nullptr, &type, data.data(), &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc) return rc;
    if ((rc = RegSetValueEx(destination, name, 0, type, data.data(), dataSize))) return rc;
  }
  return ERROR_SUCCESS;
}

}  // namespace

LONG CopyRegistryTree(HKEY root, const std::string& from, const std::string& to) {
  HKEY source = nullptr, destination = nullptr;
  // The source is opened before the destination is created, so a missing source leaves no empty
  // key behind.
  if (LONG rc = RegOpenKeyEx(root, from.c_str(), 0, KEY_ALL_ACCESS, &source)) return rc;
  KeyHandle sourceHandle(source);
  if (LONG rc =
          RegCreateKeyEx(root, to.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &destination, nullptr))
    return rc;
  KeyHandle destinationHandle(destination);
  return CopyKey(source, destination);
}

namespace {

bool KeyExists(HKEY root, const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// Size of a value, or -1 when the key or value is missing.
long ValueSize(HKEY root, const std::string& key, const char* value) {
  HKEY handle = nullptr;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return -1;
  DWORD size = 0, type = 0;
  // With no data buffer the call reports only the size.
  const LONG rc = RegQueryValueEx(handle, value, nullptr, &type, nullptr, &size);
  RegCloseKey(handle);
  return rc == ERROR_SUCCESS ? long(size) : -1;
}

// A key that cannot be opened gives the same empty list as a key without sub-keys.
std::vector<std::string> SubKeys(HKEY root, const std::string& key) {
  std::vector<std::string> names;
  HKEY handle = nullptr;
  if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return names;
  char name[525];
  for (DWORD i = 0; RegEnumKey(handle, i, name, sizeof name) == ERROR_SUCCESS; ++i) names.push_back(name);
  RegCloseKey(handle);
  return names;
}

std::string ConduitKey(const std::string& root, int n) { return root + "\\Application" + std::to_string(n); }

// Moves the conduit entries down into the slots the product's entries left, keeping their order.
// A move that fails half way is undone, so that an entry never stands twice.
void CloseGaps(const std::string& root) {
  // With entries left in slots 1, 5 and 8, slot 0 is free, so 1 moves to 0; slots 1 to 4 are then
  // free and 5 moves to 1; finally 8 moves to 2.
  std::vector<int> free;  // ascending
  for (int n = 0; n < kConduitSlots; ++n) {
    const std::string key = ConduitKey(root, n);
    if (!KeyExists(HKEY_CURRENT_USER, key)) {
      free.push_back(n);
      continue;
    }
    if (free.empty()) continue;
    const int slot = free.front();
    // The slot leaves the list before the move is tried, so a slot whose move failed is not
    // offered to a later entry.
    free.erase(free.begin());
    const std::string target = ConduitKey(root, slot);
    // The old key is deleted only after the whole copy has succeeded.
    if (CopyRegistryTree(HKEY_CURRENT_USER, key, target) == ERROR_SUCCESS &&
        DeleteKeyDepthFirst(HKEY_CURRENT_USER, key) == ERROR_SUCCESS) {
      // The vacated slot is higher than those already listed, so appending it keeps the list
      // ascending.
      free.push_back(n);
      continue;
    }
    DeleteKeyDepthFirst(HKEY_CURRENT_USER, target);
  }
}

}  // namespace

void CleanRegistry() {
  int32_t pilotVersion = 0;
  // A missing "PilotVer", or one that is not four bytes long, leaves the conduit entries alone,
  // because the root they stand under is then unknown.
  if (ValueSize(HKEY_CURRENT_USER, kProductKey, "PilotVer") == 4 &&
      ReadRegistryDword(HKEY_CURRENT_USER, kProductKey, "PilotVer", &pilotVersion) == ERROR_SUCCESS) {
    const std::string root = HotSyncRootForFlavour(pilotVersion == 1 ? 1 : 3);
    for (int n = 0; n < kConduitSlots; ++n) {
      const std::string key = ConduitKey(root, n);
      const long size = ValueSize(HKEY_CURRENT_USER, key, "Morlith");
      // The "Morlith" value marks an entry as the product's: a size of 0 to 4 bytes counts, while
      // -1 (no such value) or a larger one keeps the entry.
      if (size >= 0 && size <= 4) DeleteKeyDepthFirst(HKEY_CURRENT_USER, key);
    }
    CloseGaps(root);
  }

  // Lists the sub-keys afresh after each deletion and takes the first; stopping at the first
  // failure keeps a key that cannot be deleted from repeating the loop forever.
  for (;;) {
    const auto children = SubKeys(HKEY_CURRENT_USER, kProductKey);
    if (children.empty() || DeleteKeyDepthFirst(HKEY_CURRENT_USER, std::string(kProductKey) + "\\" +
                                                                       children.front()) != ERROR_SUCCESS)
      break;
  }

  const std::string product = kProductRoot;
  // Deepest keys come first, because RegDeleteKey refuses a key that still has sub-keys. That
  // refusal also preserves the product root while some other version's key stands under it.
  for (const std::string& key : {product + "\\2.0\\PalmPilot", product + "\\2.5\\PalmPilot",
                                 product + "\\2.0", product + "\\2.5", product})
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
      if (KeyExists(root, key)) RegDeleteKey(root, key.c_str());

  // The maker's key goes unless another product of the maker still has keys under it; a
  // "Quillmere" key that survived holds another version's keys.
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const auto children = SubKeys(root, kMakerKey);
    if (children.empty()) {
      RegDeleteKey(root, kMakerKey);
    } else if (children.size() == 1 && setup::EqualsNoCase(children[0], "Quillmere") &&
               SubKeys(root, product).empty()) {
      if (RegDeleteKey(root, product.c_str()) == ERROR_SUCCESS) RegDeleteKey(root, kMakerKey);
    }
  }
}

// ---- the two steps ---------------------------------------------------------------------------

namespace {

void CleanProductFolder(const std::string& folder) {
  int32_t setupLogs = 0;
  for (const WIN32_FIND_DATA& fd : Entries(folder)) {
    const std::string name = fd.cFileName;
    const std::string path = folder + name;
    if (IsPlainFolder(fd)) {
      if (setup::EqualsNoCase(name, "SavedMaps")) RemoveTree(path);
      // Folders other than "SavedMaps" go only when they are empty, so one that holds files stays.
      if (IsEmptyFolder(path)) RemoveDirectory(path.c_str());
      continue;
    }
    if (setup::StartsWithNoCase(name, "DeisL")) {
      // Only deletions that succeed are counted. Of twelve logs ten go and two stay, and the count
      // recorded below is 10.
      if (setupLogs < kMaxSetupLogsDeleted && CPsPath(path).MakeWritable(true) && DeleteFile(path.c_str()))
        ++setupLogs;
    } else if (setup::StartsWithNoCase(name, "QMRInfo") || setup::EqualsNoCase(name, "Brenlow.gid")) {
      CPsPath(path).DeleteFile();
    }
  }
  // Written after the listing has been worked through, and only if at least one log was deleted.
  if (setupLogs > 0)
    ReplaceFileAtomically(folder + kTempVarFile, TempVarBytes(setupLogs, WithoutTrailingSlash(folder)));
}

// Every folder below `folder` named exactly "Quillmere" goes whole; the others are walked.
void RemoveProductFoldersBelow(const std::string& folder) {
  for (const WIN32_FIND_DATA& fd : Entries(folder)) {
    // Skipping links keeps the walk inside the tree it started in.
    if (!IsPlainFolder(fd)) continue;
    const std::string path = JoinPath(folder, fd.cFileName);
    if (std::string(fd.cFileName) == "Quillmere")
      RemoveTree(path);
    else
      RemoveProductFoldersBelow(path);
  }
}

void DeleteFilesBelow(const std::string& folder, const char* fileName) {
  for (const WIN32_FIND_DATA& fd : Entries(folder)) {
    const std::string path = JoinPath(folder, fd.cFileName);
    // A link or a folder with further attributes matches neither branch: it is not entered, nor
    // deleted as a file when it bears the name.
    if (IsPlainFolder(fd))
      DeleteFilesBelow(path, fileName);
    else if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && setup::EqualsNoCase(fd.cFileName, fileName))
      CPsPath(path).DeleteFile();
  }
}

}  // namespace

void FirstStep(const std::string& commandLine) {
  ExitHotSyncManager();
  const std::string folder = ProductFolderFromCommandLine(commandLine);
  if (setup::IsCleanableFolder(folder)) CleanProductFolder(folder);

  const std::string core = RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path");
  // Without a core path the names below would be joined to an empty folder, so the whole group of
  // steps is skipped.
  if (!core.empty()) {
    RemoveTree(JoinPath(core, "Morlith"));
    RemoveProductFoldersBelow(core);
    DeleteFilesBelow(core, "MorlithZorbrite.prc");
  }
  CleanRegistry();
}

void LastStep(const std::string& commandLine) {
  const std::string folder = ProductFolderFromCommandLine(commandLine);
  if (setup::IsCleanableFolder(folder)) {
    const std::string tempVar = folder + kTempVarFile;
    std::string bytes;
    if (ReadWholeFile(tempVar, &bytes)) {
      int32_t count = 0;
      std::string recorded;
      const bool sound = ParseTempVar(bytes, &count, &recorded);
      // Deleted before the recorded folder is tried, since that is normally the folder holding
      // this file and RemoveDirectory needs it empty. The file goes even when its content is
      // unsound.
      DeleteFile(tempVar.c_str());
      if (sound) RemoveDirectory(recorded.c_str());
    }
    setup::DeleteNames(folder, setup::kRemovalList.data(), setup::kRemovalList.size());
    const std::string errors = folder + "Errors";
    for (const char* name : {"Err*.txt", "Incident.txt", "WebSite.txt"}) DeleteMatchingFiles(errors, name);

    std::string parent, last;
    CPsPath(WithoutTrailingSlash(folder)).Split(&parent, &last);
    // For "...\Quillmere\PalmPilot" the inner folder is tried before its parent, which can only be
    // empty once the inner one has gone. "Errors" is removed further down, so while it exists both
    // of them stay at this point.
    if (CPsPath(parent).GetFileName() == "Quillmere") {
      if (setup::EqualsNoCase(last, "PalmPilot")) RemoveIfEmpty(WithoutTrailingSlash(folder));
      RemoveIfEmpty(parent);
    }
    RemoveIfEmpty(errors);
    RemoveIfEmpty(WithoutTrailingSlash(folder));
  }

  const std::string windows = setup::WindowsFolder();
  if (!windows.empty()) {
    for (const char* group :
         {"Start Menu\\Programs\\Quillmere", "Profiles\\Administrator\\Start Menu\\Programs\\Quillmere",
          "Profiles\\All Users\\Start Menu\\Programs\\Quillmere"})
      RemoveTree(JoinPath(windows, group));
  }
  // The user's own menu, wherever the machine keeps it.
  const std::string programs = setup::SpecialFolder(CSIDL_PROGRAMS);
  // This may be a group already removed above; RemoveTree then finds no folder and does nothing.
  if (!programs.empty()) RemoveTree(JoinPath(programs, "Quillmere"));
}

}  // namespace qm::quenton
