// The HotSync installation and the product as the registry describes them. The flavour of the
// HotSync Manager is computed once per process (module-wide, with a reset for tests).
#include "foundation/hotsync_registry.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/data_kind.h"
#include "foundation/version_info.h"

namespace qm {

namespace {

// Answers where HotSync and the product are installed by reading the registry, and finds and
// closes the running HotSync Manager through its windows. The flavour decides which vendor root
// the folder lookups use, and it comes from the version of the program that GetHotSyncPath finds.
// That function therefore reads both vendor keys by fixed name; going through the flavour would
// make the two call each other without end. The process shares two pieces of state, the known
// flavour and the stamp of a fruitless look, and ResetHotSyncVersion clears both.
std::atomic<int32_t> g_hotSyncFlavour{0};
// The stamp of HKEY_CURRENT_USER when it last named no HotSync program (not valid otherwise): the
// flavour stays 0 without another look while that hive is the same.
std::mutex g_noProgramMutex;
HiveStamp g_noProgramStamp;

// Creates the key when it is missing and opens it otherwise, so a first write needs no
// preparation.
bool WriteStringValue(HKEY root, const std::string& key, const char* value, const std::string& text) {
  HKEY handle = nullptr;
  if (RegCreateKeyEx(root, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &handle,
                     nullptr) != ERROR_SUCCESS)
    return false;
  // The size counts the terminating null, which belongs to the data of a REG_SZ value.
  const LONG error = RegSetValueEx(handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   DWORD(text.size() + 1));
  RegCloseKey(handle);
  return error == ERROR_SUCCESS;
}

}  // namespace

uint32_t ConduitIdForType(int32_t conduitType) {
  const DataKindRow* row = FindDataKind(conduitType);
  return row ? row->tag : 0;
}

// The tags become part of data-file names, so a changed text would no longer match files named
// with the old one. Having no store or none configured counts as "Pest".
std::string GetPimFileTag(uint32_t storeCode) {
  switch (storeCode) {
    case kStoreNone:
    case kStoreNotConfigured:
    case kStorePest:
    case kStorePsDT:
    case kStorePsEd:
      return "Pest";
    case kStoreOutlook:
      return "Outlook";
    case kStoreSchedPlus:
      return "Halbrook";
    default:
      return "ERRPIM";
  }
}

// A caller cannot tell a missing value from an empty one. The text is cleared on failure so that
// nothing partly read gets out.
std::string RegReadString(HKEY root, const std::string& key, const std::string& value) {
  std::string text;
  if (ReadRegistryString(root, key, value, &text) != ERROR_SUCCESS) text.clear();
  return text;
}

// Flavour 0, not known yet, shares the older root with 2 and 3.
std::string HotSyncRootForFlavour(int32_t flavour) {
  return flavour == 1 ? kPalmComputingRoot : kUSRoboticsRoot;
}

std::string GetHotSyncRegistryRoot() { return HotSyncRootForFlavour(GetHotSyncVersion()); }

std::string LoadHotSyncUserRoot() { return LoadHotSyncUserRoot(GetHotSyncVersion()); }

std::string LoadHotSyncUserRoot(int32_t flavour) {
  return RegReadString(HKEY_CURRENT_USER, HotSyncRootForFlavour(flavour) + "\\Core", "Path");
}

bool GetHotSyncUserRootFolder(char* buffer, size_t size) {
  // Refusing size 0 here also keeps size - 1 below from wrapping round.
  if (!buffer || size == 0) return false;
  const std::string root = LoadHotSyncUserRoot();
  // A longer path is cut and still gives true: ten characters into a buffer of 8 leave seven and
  // the null. With no path the buffer holds an empty text and the result is false.
  const size_t n = root.size() < size - 1 ? root.size() : size - 1;
  std::memcpy(buffer, root.data(), n);
  buffer[n] = '\0';
  return !root.empty();
}

bool GetHotSyncPath(std::string* path) {
  path->clear();
  std::string program = RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "HotSyncPath");
  if (program.empty()) {
    // The older vendor's key wins when both have a folder. The file is not checked for existence;
    // a wrong path shows when its version is loaded.
    for (const char* key : {kUSRoboticsCore, kPalmComputingCore}) {
      const std::string folder = RegReadString(HKEY_CURRENT_USER, key, "Path");
      if (!folder.empty()) {
        program = folder + "\\HotSync.exe";
        break;
      }
    }
  }
  *path = program;
  return !program.empty();
}

// There are three outcomes: a non-zero flavour is kept, a missing program is remembered by the
// hive's stamp, and a program without a readable version is looked at again on each call. The lock
// is not held during the look, so two threads may both do it.
int32_t GetHotSyncVersion() {
  const int32_t known = g_hotSyncFlavour.load();
  if (known != 0) return known;
  // Taken before the look: a change made meanwhile makes the next call look again.
  const HiveStamp stamp = RegistryHiveStamp(HKEY_CURRENT_USER);
  {
    std::lock_guard<std::mutex> lock(g_noProgramMutex);
    // A stamp that is not valid proves nothing about the hive, so it must not match even an equal
    // one.
    if (stamp.valid && stamp == g_noProgramStamp) return 0;
  }
  std::string program;
  if (!GetHotSyncPath(&program)) {
    std::lock_guard<std::mutex> lock(g_noProgramMutex);
    g_noProgramStamp = stamp;
    return 0;
  }
  CPsVersionInfo info;
  if (!info.Load(program) || info.m_fileVersion.empty()) return 0;
  // Only the character codes 1 and 2 pick the flavours 1 and 2; version texts start with a digit.
  const char first = info.m_fileVersion[0];
  // A text such as "4.0" gives 3. No branch gives 0, which would mean that nothing is known.
  const int32_t flavour = first == '\x01' ? 1 : first == '\x02' ? 2 : 3;
  g_hotSyncFlavour.store(flavour);
  return flavour;
}

void ResetHotSyncVersion() {
  g_hotSyncFlavour.store(0);
  std::lock_guard<std::mutex> lock(g_noProgramMutex);
  // Clearing the flavour alone would not do: with an unchanged hive the old stamp would still
  // answer 0 without a look.
  g_noProgramStamp = HiveStamp{};
}

// Titles are compared whole, not by their beginning, so each variant needs its own entry. A null
// list counts as an empty one.
HWND FindWindowByTitles(const char* const* titles) {
  for (; titles && *titles; ++titles)
    if (HWND window = FindWindow(nullptr, *titles)) return window;
  return nullptr;
}

HWND FindHotSyncManager() {
  static const char* const kTitles[] = {"HotSync Manager", "HotSync Manager ", nullptr};
  if (HWND window = FindWindow("KittyHawk", nullptr)) return window;
  return FindWindowByTitles(kTitles);
}

HWND FindHotSyncExitConfirm() {
  static const char* const kTitles[] = {"Exit HotSync Manager", "Sortie du HotSync Manager",
                                        "HotSync Manager beenden", "Salir de HotSync Manager", nullptr};
  return FindWindowByTitles(kTitles);
}

bool ExitHotSyncManager() {
  HWND manager = FindHotSyncManager();
  if (!manager) return false;
  // Posted rather than sent, so this thread does not block while the manager handles it.
  PostMessage(manager, kHotSyncExitMessage, 1, 0);
  // The manager answers in its own process and time: each wait ends early once it has done what
  // is waited for, so that its confirmation is not looked for before it shows.
  constexpr DWORD kWaitMs = 1000;
  SleepUntil(kWaitMs, [manager] { return FindHotSyncExitConfirm() != nullptr || !IsWindow(manager); });
  // Looked up afresh because the wait may also have ended by time or because the manager is gone;
  // then there is nothing to answer.
  if (HWND confirm = FindHotSyncExitConfirm()) {
    // Command 1 is IDOK, as if the dialog's OK button had been pressed.
    PostMessage(confirm, WM_COMMAND, 1, 0);
    SleepUntil(kWaitMs, [manager] { return !IsWindow(manager); });
  }
  // True means that a manager was running and was asked, not that it has ended. The two waits
  // together take about two seconds at most.
  return true;
}

bool GetProgramPath(std::string* path) {
  *path = RegReadString(HKEY_LOCAL_MACHINE, kProductKey, "Path");
  // An empty machine-wide value counts as missing too, and the user's own is taken.
  if (path->empty()) *path = RegReadString(HKEY_CURRENT_USER, kProductKey, "Path");
  return !path->empty();
}

bool RegGetCurrentUser(std::string* user) {
  *user = RegReadString(HKEY_CURRENT_USER, kProductKey, "CurrentUser");
  return !user->empty();
}

bool RegGetCurrentFolder(std::string* folder) {
  *folder = RegReadString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder");
  return !folder->empty();
}

// Reads the user's value alone, unlike GetProgramPath, which prefers the machine-wide one.
bool RegGetProgramPath(std::string* path) {
  *path = RegReadString(HKEY_CURRENT_USER, kProductKey, "Path");
  return !path->empty();
}

// Writing an empty user amounts to clearing it, since RegGetCurrentUser then gives false.
bool RegSetCurrentUser(const std::string& user) {
  return WriteStringValue(HKEY_CURRENT_USER, kProductKey, "CurrentUser", user);
}

bool RegSetCurrentFolder(const std::string& folder) {
  return WriteStringValue(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", folder);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder gives the bare name, not a path from the drive's root.
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

LONG WriteConduitEntry(const std::string& key, const ConduitEntry& entry) {
  HKEY handle = nullptr;
  LONG r = RegOpenKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &handle);
  if (r != ERROR_SUCCESS)
    r = RegCreateKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                       nullptr);
  if (r != ERROR_SUCCESS) return r;
  // The handle served to make sure that the key exists; the writes below name the key again.
  RegCloseKey(handle);
  // Skipping an empty text counts as success and leaves an older value of that name in place.
  auto text = [&](const char* name, const std::string& value) -> LONG {
    return value.empty() ? ERROR_SUCCESS : WriteRegistryString(HKEY_CURRENT_USER, key, name, value);
  };
  // Each write depends on the ones before it, so a failure leaves the earlier values written;
  // nothing is rolled back.
  r = text("Conduit", entry.conduit);
  // Written even when 0, because 0 is how an entry is switched off.
  if (!r) r = WriteRegistryDword(HKEY_CURRENT_USER, key, "Creator", int32_t(entry.creator));
  if (!r) r = text("Remote0", entry.remote);
  if (!r) r = text("Directory", entry.directory);
  if (!r) r = text("File0", entry.file);
  if (!r) r = text("Module", entry.module);
  if (!r) r = WriteRegistryDword(HKEY_CURRENT_USER, key, "Morlith", int32_t(entry.conduitId));
  return r;
}

}  // namespace qm
