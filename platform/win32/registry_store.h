// The registry's cross-process store (not part of the Win32 surface): the hives of the current
// machine, the predefined roots, the open-key handles, and the operation every call runs as (the
// process mutex, the lock file, the reload of a hive another process replaced, the atomic replace
// of a hive written). registry.cpp's calls run on it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win32/registry_hive.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_process.h"
#include "platform/win32/win_registry.h"

namespace qm::hive {

enum HiveId { kCurrentUser, kLocalMachine, kUsers, kHiveCount };

inline constexpr const char* kHiveRootNames[kHiveCount] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                                           "HKEY_USERS"};

struct Predefined {
  uintptr_t handle;
  HiveId hive;
  const char* prefix;
  const char* name;
};

// The predefined root behind a handle, or null.
const Predefined* FindPredefined(HKEY key);

struct OpenKey {
  HiveId hive = kCurrentUser;
  Path path;  // from the hive's root
  REGSAM access = 0;
  size_t fixedDepth = 0;  // a predefined view's own path, which always exists
};

struct HiveCache {
  std::string file;
  Key root;
  bool loaded = false;
  int fd = -1;  // the file the model was read from, held so its inode cannot be reused
  struct stat sig {};
  bool unreadable = false;  // the file exists but could not be read: never write over it
  HiveDamage damage;        // lines the model lacks: never write over it either

  // The model was read from a file that is still held.
  bool HasFile() const { return loaded && fd >= 0; }
  // The hive had no file when last looked at: the model is an empty hive.
  bool Absent() const { return loaded && fd < 0 && !unreadable; }

  void Drop() {
    if (fd >= 0) close(fd);
    fd = -1;
    loaded = false;
    unreadable = false;
    damage = HiveDamage{};
    root = Key{};
  }
};

struct State {
  std::mutex mutex;
  std::string machineRoot;
  std::string folder;
  HiveCache hives[kHiveCount];
  int lockFd = -1;
  pid_t lockPid = 0;
  std::unordered_map<uintptr_t, OpenKey> handles;
  uintptr_t nextHandle = 0x1000;
  RegistryFaultHook fault;

  void DropAll() {
    for (auto& h : hives) h.Drop();
    if (lockFd >= 0 && lockPid == pid_t(GetCurrentProcessId())) close(lockFd);
    lockFd = -1;
  }
};

// The process's one registry state.
State& TheState();

// Points the state at the current machine's hives, forgetting another machine's.
void FollowMachineOf(State& state);

bool SameFile(const struct stat& a, const struct stat& b);
bool ReadAll(int fd, std::string* text);
bool WriteAll(int fd, const std::string& text);

// The open RegistryReadScope of this thread (its depth) and the hives found current inside it.
extern thread_local int t_readScopeDepth;
extern thread_local unsigned t_confirmedHives;

// Whether the open read scope already found the hive (bit 1 << its id) to be its model's file, or
// found it missing with an empty model: on a machine without the hive every read of the scope
// would otherwise look for the file and the lock folder again.
bool ConfirmedInScope(const HiveCache& hive, unsigned bit);

// One registry operation, from the process mutex and the lock file to the hives it reads.
class Operation {
 public:
  explicit Operation(bool write) : state_(TheState()), guard_(state_.mutex), write_(write) {
    FollowMachine();
    if (write_) LockFile();
  }
  ~Operation() {
    if (locked_) flock(state_.lockFd, LOCK_UN);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // Copies the open key behind a handle (a predefined root or an opened key).
  LONG Handle(HKEY key, OpenKey* out) {
    if (const Predefined* p = FindPredefined(key)) {
      out->hive = p->hive;
      out->path = SplitPathText(p->prefix);
      out->access = KEY_ALL_ACCESS;
      out->fixedDepth = out->path.size();
      return ERROR_SUCCESS;
    }
    auto it = state_.handles.find(reinterpret_cast<uintptr_t>(key));
    if (it == state_.handles.end()) return ERROR_INVALID_HANDLE;
    *out = it->second;
    return ERROR_SUCCESS;
  }

  HKEY NewHandle(const OpenKey& key) {
    const uintptr_t id = state_.nextHandle;
    state_.nextHandle += 4;
    state_.handles[id] = key;
    return reinterpret_cast<HKEY>(id);
  }

  // The test hook's verdict on a call about to work on a key.
  LONG Fault(const char* call, const OpenKey& key, REGSAM access) const {
    if (!state_.fault) return ERROR_SUCCESS;
    std::string path = kHiveRootNames[key.hive];
    for (const auto& part : key.path) path += "\\" + part;
    return state_.fault(call, path, access);
  }

  void SetFault(RegistryFaultHook hook) { state_.fault = std::move(hook); }

  Key& Root(HiveId id) {
    HiveCache& hive = state_.hives[id];
    const unsigned bit = 1u << id;
    if (!(checked_ & bit)) {
      checked_ |= bit;
      const bool scoped = t_readScopeDepth > 0 && !state_.fault;
      if (!(scoped && !write_ && ConfirmedInScope(hive, bit))) {
        if (write_ || !Current(hive)) {
          if (!lockTried_) LockFile();
          Refresh(hive, kHiveRootNames[id]);
        }
        // The model is now the hive's file or its absence (or this call's own write will make it
        // the file).
        if (scoped && (hive.HasFile() || hive.Absent())) t_confirmedHives |= bit;
      }
    }
    return hive.root;
  }

  // A hive whose file exists but could not be read holds nothing this call may trust: reads
  // fail as well as writes, rather than answering from an empty hive.
  LONG HiveError(HiveId id) {
    Root(id);
    return state_.hives[id].unreadable ? LONG(ERROR_CANTREAD) : LONG(ERROR_SUCCESS);
  }

  // The key an open key refers to; null when it was deleted. A predefined view's own path is
  // made on the way, since that root exists whatever the hive holds.
  Key* Find(const OpenKey& key) {
    Key* k = &Root(key.hive);
    for (size_t i = 0; i < key.path.size() && k; ++i)
      k = i < key.fixedDepth ? k->MakeSub(key.path[i]) : k->FindSub(key.path[i]);
    return k;
  }

  LONG Save(HiveId id) {
    HiveCache& hive = state_.hives[id];
    if (hive.unreadable) {
      // The model holds only this call's change: writing it would wipe what the file holds.
      hive.Drop();
      return ERROR_CANTREAD;
    }
    if (hive.damage.line != 0) {
      std::fprintf(stderr, "registry: %s:%d: %s; the hive is damaged and is not written\n", hive.file.c_str(),
                   hive.damage.line, hive.damage.why.c_str());
      hive.Drop();  // forget this call's change with the model
      return ERROR_BADDB;
    }
    if (!locked_) {
      // The model may hold this call's change: drop it so the next call reads the file again.
      hive.Drop();
      return lockError_ != ERROR_SUCCESS ? lockError_ : LONG(ERROR_ACCESS_DENIED);
    }
    std::error_code ec;
    std::filesystem::create_directories(state_.folder, ec);
    const std::string temp = hive.file + ".tmp" + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && WriteAll(fd, FormatHive(hive.root, kHiveRootNames[id]));
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (ok) ok = rename(temp.c_str(), hive.file.c_str()) == 0;
    if (!ok) {
      unlink(temp.c_str());
      hive.Drop();  // the model no longer matches the file: read it again next time
      return ERROR_CANTWRITE;
    }
    if (hive.fd >= 0) close(hive.fd);
    hive.fd = open(hive.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (hive.fd < 0 || fstat(hive.fd, &hive.sig) != 0) hive.Drop();
    return ERROR_SUCCESS;
  }

 private:
  void FollowMachine() { FollowMachineOf(state_); }

  // The lock file lives beside the hives. A forked child must open its own: a lock on an
  // inherited descriptor is the parent's lock. Reading a machine with no registry folder needs
  // no lock and creates nothing.
  void LockFile() {
    lockTried_ = true;
    if (state_.lockFd >= 0 && state_.lockPid != pid_t(GetCurrentProcessId())) state_.lockFd = -1;
    if (state_.lockFd < 0) {
      if (write_) {
        std::error_code ec;
        std::filesystem::create_directories(state_.folder, ec);
      }
      const std::string path = state_.folder + "/registry.lock";
      state_.lockFd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      state_.lockPid = pid_t(GetCurrentProcessId());
      if (state_.lockFd < 0) return NoLock(errno);
    }
    while (flock(state_.lockFd, write_ ? LOCK_EX : LOCK_SH) != 0) {
      if (errno != EINTR) return NoLock(errno);
    }
    locked_ = true;
  }

  // Without the lock a read may still go ahead (at worst it sees a hive mid-replace and reads it
  // again next time); a write may not, since it would overwrite another process's change.
  void NoLock(int err) {
    const DWORD mapped = Win32ErrorFromErrno(err);
    lockError_ = mapped != ERROR_SUCCESS ? LONG(mapped) : LONG(ERROR_ACCESS_DENIED);
  }

  // The model was read from the file that is the hive now, or the hive still has no file. A
  // missing hive needs no lock to be read as empty.
  static bool Current(const HiveCache& hive) {
    struct stat now {};
    if (hive.Absent()) return stat(hive.file.c_str(), &now) != 0 && (errno == ENOENT || errno == ENOTDIR);
    return hive.HasFile() && stat(hive.file.c_str(), &now) == 0 && SameFile(now, hive.sig);
  }

  static void Refresh(HiveCache& hive, const char* rootName) {
    struct stat now {};
    if (stat(hive.file.c_str(), &now) != 0) {
      if (hive.loaded && hive.fd < 0) return;
      hive.Drop();
      hive.loaded = true;  // no file: an empty hive
      return;
    }
    if (hive.HasFile() && SameFile(now, hive.sig)) return;
    hive.Drop();
    hive.loaded = true;
    hive.fd = open(hive.file.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    if (hive.fd < 0 || fstat(hive.fd, &hive.sig) != 0 || !ReadAll(hive.fd, &text)) {
      std::fprintf(stderr, "registry: cannot read %s: %s\n", hive.file.c_str(), std::strerror(errno));
      if (hive.fd >= 0) close(hive.fd);
      hive.fd = -1;
      hive.unreadable = true;
      return;
    }
    ParseHive(text, rootName, hive.file, &hive.root, &hive.damage);
  }

  State& state_;
  std::lock_guard<std::mutex> guard_;
  bool write_;
  bool locked_ = false;
  bool lockTried_ = false;
  LONG lockError_ = ERROR_SUCCESS;  // why the lock file could not be locked
  unsigned checked_ = 0;
};

}  // namespace qm::hive
