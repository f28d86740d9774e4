// The simulated handheld as a whole: its folder under the machine's handheld/ folder, the
// databases in it, device.ini (user, last partner PC, clock, fault injection) and which handheld
// is connected. The sync library, the tool, HotSync.exe and the machine maker share this unit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qm::handheld {

// Parses "123", "-1", "0x4003" (a 32-bit value: 0x10002402 and 0xFFFFFFFF fit).
bool ParseNumber(const std::string& text, int64_t* value);

// One injected fault: the next `count` calls of a kind answer `status` (count -1: every call).
struct Fault {
  int32_t count = 0;
  int32_t status = 0;
};

struct DeviceSettings {
  std::string userName;
  uint32_t userId = 0;
  uint32_t lastPcId = 0;    // the PC this handheld last synchronised with; 0 = none
  int64_t clockOffset = 0;  // handheld clock = machine clock + offset, in seconds
  // Fault injection, by call kind: "Register" (register and unregister), "Open", "Create",
  // "Close", "Count", "Read" (by id, by index, next modified), "Write", "Delete", "DeleteAll",
  // "Purge", "ResetFlags", "AppInfo" (read and write), "PositionMap", "Category", "Ping" (system
  // information), "Yield", "Clock".
  std::map<std::string, Fault> faults;
  // After this many sync calls the link drops: every later call answers disconnectStatus.
  int64_t disconnectAfter = -1;
  // After this many sync calls the process making them is killed (SIGKILL), as a desktop that
  // dies mid-HotSync: for tests of what such a death leaves behind.
  int64_t killAfter = -1;
  int32_t disconnectStatus = 0x2401;
};

// The communication-error status a fault uses when device.ini names none (the time-out).
constexpr int32_t kDefaultCommError = 0x10002402;

// A handheld's name is one folder name under handheld/: not empty, no path separator, not "." or
// "..", no control character. Anything else could reach another machine's files.
bool ValidHandheldName(const std::string& name);
std::string InvalidHandheldNameText(const std::string& name);  // the message refusing it

std::string HandheldRootFolder();  // <machine>/handheld
std::string HandheldFolder(const std::string& name);
// The connected handheld: the name in <machine>/handheld/current (ignored unless a valid name),
// else the only handheld.
std::string ConnectedHandheld();
bool SetConnectedHandheld(const std::string& name);  // false for an invalid name
std::vector<std::string> ListHandhelds();

bool LoadDeviceSettings(const std::string& folder, DeviceSettings* settings);
bool SaveDeviceSettings(const std::string& folder, const DeviceSettings& settings);

// Makes handheld/<name>/ with the four empty built-in databases and device.ini (existing
// databases are kept). Makes it the connected one when none is set.
bool CreateHandheld(const std::string& name, const std::string& userName, uint32_t userId,
                    std::string* error);

// The database file in a handheld folder for a database name (matched case-insensitively; a
// record database "<name>.pdb", an installed application's resource database "<name>.prc";
// "<name>.pdb" when none exists yet).
std::string DatabaseFile(const std::string& folder, const std::string& databaseName);
// Database names present in a handheld folder (the "<name>.pdb" and "<name>.prc" files), sorted.
std::vector<std::string> ListDatabases(const std::string& folder);

// A lock shared by every process of the machine, held on a lock file through an advisory whole-
// file lock: released by Release, by the destructor, or when the holding process ends, so a
// killed holder never blocks the next one. Waits are bounded on the platform clock.
class HandheldLock {
 public:
  HandheldLock() = default;
  ~HandheldLock() { Release(); }
  HandheldLock(HandheldLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  HandheldLock& operator=(HandheldLock&& other) noexcept;
  HandheldLock(const HandheldLock&) = delete;
  HandheldLock& operator=(const HandheldLock&) = delete;

  // Takes the lock, waiting at most waitMs (0: one try). False when another holder kept it or the
  // lock file cannot be made.
  bool Acquire(const std::string& lockFile, uint32_t waitMs);
  void Release();
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Every load-modify-save of a database holds its lock; a HotSync holds its handheld's for the
// whole HotSync, so that a second one is refused while it runs.
std::string DatabaseLockFile(const std::string& databaseFile);  // "<database file>.lock"
std::string HotSyncLockFile(const std::string& folder);         // "<handheld folder>/hotsync.lock"
constexpr uint32_t kDatabaseLockWaitMs = 30000;

struct BuiltinDatabase {
  const char* name;
  uint32_t creator;
};
extern const BuiltinDatabase kBuiltinDatabases[4];  // AddressDB, DatebookDB, ToDoDB, MemoDB

}  // namespace qm::handheld
