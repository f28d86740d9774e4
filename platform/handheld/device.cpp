// device.ini, the handheld folders and the choice of the connected handheld.
#include "platform/handheld/device.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/handheld/handheld_db.h"
#include "platform/handheld/pdb_file.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"

namespace qm::handheld {

namespace {
// Sizes are compared first because std::equal is given only the end of a and would otherwise run
// past a shorter b. The casts to uint8_t matter: tolower is undefined for negative char values.
bool IEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
         });
}

// Text of nothing but blanks returns early, since substr at npos would throw. For "  Palm\n", b is
// 2 and e is 5, so substr(2, 4) gives "Palm".
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder that cannot be opened gives the same empty list as an empty one. The sort makes the
// case-insensitive lookups below repeatable, because readdir promises no order and they take the
// first match.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}
}  // namespace

const BuiltinDatabase kBuiltinDatabases[4] = {{"AddressDB", FourCC("addr")},
                                              {"DatebookDB", FourCC("date")},
                                              {"ToDoDB", FourCC("todo")},
                                              {"MemoDB", FourCC("memo")}};

// Stores a value only on success. Hexadecimal goes through the unsigned conversion, so
// "0xFFFFFFFF" gives 4294967295 and not -1. A bare "0x" is too short for that branch and fails in
// the decimal one, which stops at the x.
bool ParseNumber(const std::string& text, int64_t* value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  // strtoll and strtoull set errno on overflow but never clear it, so a stale error would refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  long long v = hex ? static_cast<long long>(std::strtoull(t.c_str() + 2, &end, 16))
                    : std::strtoll(t.c_str(), &end, 10);
  // Catches overflow through errno and leftovers through end: "12a" stops at the a, and "abc"
  // stops where it began.
  if (errno != 0 || *end != 0) return false;
  *value = v;
  return true;
}

// Spaces and bytes from 0x80 up are allowed. Without the cast, a signed char of 0x80 or more would
// be negative and count as a control character.
bool ValidHandheldName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '/' || c == '\\' || uint8_t(c) < 0x20 || c == 0x7F; });
}

std::string InvalidHandheldNameText(const std::string& name) {
  return "invalid handheld name \"" + name + "\": a folder name, without \\ or /, not . or ..";
}

std::string HandheldRootFolder() { return MachineRoot() + "/handheld"; }

// Does not check the name: callers do that first. When no folder matches, the result is the path
// the name would get, which CreateHandheld relies on to make it.
std::string HandheldFolder(const std::string& name) {
  // Match an existing folder case-insensitively, as every name on the machine.
  for (const std::string& entry : FolderEntries(HandheldRootFolder())) {
    // A plain file with a matching name is passed over, and of two folders differing only in case
    // the first in sort order wins.
    if (IEqual(entry, name) && IsFolder(HandheldRootFolder() + "/" + entry)) {
      return HandheldRootFolder() + "/" + entry;
    }
  }
  return HandheldRootFolder() + "/" + name;
}

// The folder test also keeps the plain file "current" out of the list.
std::vector<std::string> ListHandhelds() {
  std::vector<std::string> names;
  for (const std::string& entry : FolderEntries(HandheldRootFolder())) {
    if (IsFolder(HandheldRootFolder() + "/" + entry)) names.push_back(entry);
  }
  return names;
}

// The name read from the file is not checked against the existing folders. Trim removes the
// newline that SetConnectedHandheld writes.
std::string ConnectedHandheld() {
  std::vector<uint8_t> bytes;
  if (ReadHostFile(HandheldRootFolder() + "/current", &bytes)) {
    std::string name = Trim(std::string(bytes.begin(), bytes.end()));
    if (ValidHandheldName(name)) return name;
  }
  std::vector<std::string> all = ListHandhelds();
  // With no handheld or several there is no obvious choice, and the empty string means "none
  // connected" to callers.
  return all.size() == 1 ? all[0] : std::string();
}

// The mkdir results are ignored because the folders normally exist already; a real failure shows
// when the file is written.
bool SetConnectedHandheld(const std::string& name) {
  if (!ValidHandheldName(name)) return false;
  ::mkdir(MachineRoot().c_str(), 0755);
  ::mkdir(HandheldRootFolder().c_str(), 0755);
  return ReplaceHostFileAtomically(HandheldRootFolder() + "/current", name + "\n");
}

// Fills every field, with defaults where the file has no usable value. The result only tells
// whether device.ini has a [Device] key or a DisconnectAfter, not whether its values were
// accepted.
bool LoadDeviceSettings(const std::string& folder, DeviceSettings* settings) {
  *settings = DeviceSettings{};
  const std::string file = folder + "/device.ini";
  auto text = [&](const char* section, const std::string& key, std::string* value) {
    return ProfileValue(file, section, key, value);
  };
  // A value outside [low, high] is refused (reported, the default kept), never wrapped.
  auto number = [&](const char* section, const char* key, int64_t fallback, int64_t low, int64_t high) {
    std::string value;
    int64_t n = fallback;
    if (!text(section, key, &value)) return fallback;
    if (!ParseNumber(value, &n) || n < low || n > high) {
      std::fprintf(stderr, "%s: [%s] %s=%s refused (%lld-%lld)\n", file.c_str(), section, key, value.c_str(),
                   static_cast<long long>(low), static_cast<long long>(high));
      // ParseNumber has already stored the number when only the range test failed, so the fallback
      // must be put back.
      n = fallback;
    }
    return n;
  };
  // Signed and 64 bits wide so that -kWord below is really -4294967295; in 32 unsigned bits it
  // would be 1.
  constexpr int64_t kWord = 0xFFFFFFFF;
  std::string probe;
  bool present = !ProfileKeys(file, "Device").empty() || text("Faults", "DisconnectAfter", &probe);
  text("Device", "UserName", &settings->userName);
  settings->userId = uint32_t(number("Device", "UserId", 0, 0, kWord));
  settings->lastPcId = uint32_t(number("Device", "LastPCId", 0, 0, kWord));
  settings->clockOffset = number("Device", "ClockOffset", 0, -kWord, kWord);
  // -1 means off and is inside the range, because SaveDeviceSettings writes it out when another
  // fault setting is in use.
  settings->disconnectAfter = number("Faults", "DisconnectAfter", -1, -1, INT64_MAX);
  settings->killAfter = number("Faults", "KillAfter", -1, -1, INT64_MAX);
  // A status of 0 would be a drop that lets every call through: no drop at all.
  settings->disconnectStatus = int32_t(number("Faults", "DisconnectStatus", kDefaultCommError, 1, kWord));
  // Every other key of [Faults] is "<call kind>=<count>[,<status>]".
  for (const std::string& key : ProfileKeys(file, "Faults")) {
    // These keys were read above; left in, "KillAfter=5" would become a fault for a call kind
    // named KillAfter.
    if (IEqual(key, "DisconnectAfter") || IEqual(key, "DisconnectStatus") || IEqual(key, "KillAfter"))
      continue;
    std::string value;
    text("Faults", key, &value);
    // "3,0x2401" splits into count 3 and status 0x2401. Without a comma, substr takes the whole
    // value as the count and the default status stays. An entry that does not parse is skipped
    // without a message.
    size_t comma = value.find(',');
    int64_t count = 0, status = kDefaultCommError;
    if (!ParseNumber(value.substr(0, comma), &count)) continue;
    if (comma != std::string::npos && !ParseNumber(value.substr(comma + 1), &status)) continue;
    settings->faults[key] = Fault{int32_t(count), int32_t(status)};
  }
  return present;
}

// Stops at the first key that fails; the keys written before it stay written.
bool SaveDeviceSettings(const std::string& folder, const DeviceSettings& settings) {
  const std::string file = folder + "/device.ini";
  // Each key is its own atomic replace of the file: one that already holds the value is left
  // alone, so that a HotSync that changes nothing of the device does not rewrite it four times.
  auto put = [&](const char* section, const std::string& key, const std::string& value) {
    std::string now;
    // A missing key is written even when the value is empty, which comparing the texts alone would
    // not show.
    if (ProfileValue(file, section, key, &now) && now == value) return true;
    return WriteProfileValue(file, section, key, &value);
  };
  bool ok = put("Device", "UserName", settings.userName) &&
            put("Device", "UserId", std::to_string(settings.userId)) &&
            put("Device", "LastPCId", Hex(settings.lastPcId)) &&
            put("Device", "ClockOffset", std::to_string(settings.clockOffset));
  // An ordinary handheld gets no [Faults] values in its device.ini.
  if (ok && (settings.disconnectAfter >= 0 || settings.killAfter >= 0 || !settings.faults.empty())) {
    ok = put("Faults", "DisconnectAfter", std::to_string(settings.disconnectAfter)) &&
         put("Faults", "DisconnectStatus", Hex(uint32_t(settings.disconnectStatus))) &&
         put("Faults", "KillAfter", std::to_string(settings.killAfter));
    for (const auto& [kind, fault] : settings.faults) {
      // The same form LoadDeviceSettings reads: count -1 with status 0x10002402 becomes
      // "-1,0x10002402".
      ok = ok && put("Faults", kind, std::to_string(fault.count) + "," + Hex(uint32_t(fault.status)));
    }
  }
  return ok;
}

std::string DatabaseFile(const std::string& folder, const std::string& databaseName) {
  const std::vector<std::string> entries = FolderEntries(folder);
  // The suffix is the outer loop, so a .pdb wins over a .prc of the same name wherever they sort.
  for (const char* kind : {".pdb", ".prc"}) {
    for (const std::string& entry : entries) {
      if (IEqual(entry, databaseName + kind)) return folder + "/" + entry;
    }
  }
  return folder + "/" + databaseName + ".pdb";
}

std::vector<std::string> ListDatabases(const std::string& folder) {
  std::vector<std::string> names;
  for (const std::string& entry : FolderEntries(folder)) {
    // Leaves at least one character before the suffix and keeps the subtraction below from
    // wrapping: ".pdb" is skipped, "a.pdb" gives "a".
    if (entry.size() < 5) continue;
    const std::string kind = entry.substr(entry.size() - 4);
    if (IEqual(kind, ".pdb") || IEqual(kind, ".prc")) names.push_back(entry.substr(0, entry.size() - 4));
  }
  // Cutting the suffix can change the order: "A-1.pdb" sorts before "A.pdb" because '-' is below
  // '.', but "A" belongs before "A-1".
  std::sort(names.begin(), names.end());
  return names;
}

// Can be run again on an existing handheld: missing databases are added and the user name and id
// replaced. error may be null.
bool CreateHandheld(const std::string& name, const std::string& userName, uint32_t userId,
                    std::string* error) {
  if (!ValidHandheldName(name)) {
    if (error) *error = InvalidHandheldNameText(name);
    return false;
  }
  ::mkdir(MachineRoot().c_str(), 0755);
  ::mkdir(HandheldRootFolder().c_str(), 0755);
  std::string folder = HandheldFolder(name);
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    if (error) *error = "cannot create " + folder;
    return false;
  }
  for (const BuiltinDatabase& b : kBuiltinDatabases) {
    std::string file = DatabaseFile(folder, b.name);
    struct stat st;
    // DatabaseFile returns either an existing file or the path for a new one; only stat tells
    // which.
    if (::stat(file.c_str(), &st) == 0) continue;
    if (SaveHandheldDatabase(file, NewDatabase(b.name, b.creator, FourCC("DATA"))) != PdbStatus::kOk) {
      if (error) *error = "cannot write " + file;
      return false;
    }
  }
  DeviceSettings settings;
  // Loaded before the user is set, so that an existing handheld keeps its clock offset, last PC
  // and faults.
  LoadDeviceSettings(folder, &settings);
  settings.userName = userName;
  settings.userId = userId;
  if (!SaveDeviceSettings(folder, settings)) {
    if (error) *error = "cannot write device.ini";
    return false;
  }
  std::vector<uint8_t> current;
  // Any readable "current" file is left as it is. Failing to connect does not undo or fail the
  // creation.
  if (!ReadHostFile(HandheldRootFolder() + "/current", &current)) SetConnectedHandheld(name);
  return true;
}

// The lock already held is released first, or its descriptor would leak with the lock still on it.
// The self test keeps a self-move from dropping the lock.
HandheldLock& HandheldLock::operator=(HandheldLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// Gives up any lock this object holds before trying, so after a failure it holds none. The lock
// file stays on disk; its existence alone means nothing.
bool HandheldLock::Acquire(const std::string& lockFile, uint32_t waitMs) {
  Release();
  // An flock belongs to the open file, so a child program inheriting the descriptor would keep the
  // lock alive; O_CLOEXEC prevents that. Opening anew each time also makes two lock objects in one
  // process exclude each other.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const DWORD start = GetTickCount();
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    // Tested after a try, so waitMs 0 still makes one. The unsigned difference survives the tick
    // counter wrapping: from 0xFFFFFFF0 to 0x10 is 32 ms.
    if (GetTickCount() - start >= waitMs) break;
    Sleep(20);
    // On a virtual clock a Sleep takes no real time, but the holder is another process working in
    // real time: give it some, so that the bound still spans real work (at least waitMs / 20 ms).
    if (IsVirtualClock()) {
      // One real millisecond for each 20 virtual ones: a 30000 ms wait spans about 1500 rounds, so
      // at least 1.5 real seconds.
      timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  ::close(fd);
  return false;
}

void HandheldLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  // Makes a second Release harmless; otherwise the destructor could close a descriptor number that
  // has since been reused.
  fd_ = -1;
}

// The lock sits beside the database and not on it, because a save replaces the database file: a
// lock on the replaced file would not stop a process opening the new one.
std::string DatabaseLockFile(const std::string& databaseFile) { return databaseFile + ".lock"; }

std::string HotSyncLockFile(const std::string& folder) { return folder + "/hotsync.lock"; }

}  // namespace qm::handheld
