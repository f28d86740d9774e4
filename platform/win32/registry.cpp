// The registry: the hive model, its REGEDIT4 text form, the cross-process store (lock file,
// reload on change, atomic replace) and the Win32 calls over open-key handles.
// Every call runs as one operation: the process mutex, then the lock file (shared to read,
// exclusive to write), then the hives it touches are reloaded if another process replaced them.
// A read whose hive file is still the one the model was read from takes no lock: writers replace
// the file whole by renaming, so that look sees a finished hive, and the model is that hive. A
// read of a hive that still has no file takes none either: it reads as empty.
// Inside a read scope that look is made once per hive for the whole scope.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win32/registry_hive.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_process.h"
#include "platform/win32/win_registry.h"

namespace qm {
namespace {

using namespace hive;

// ---- Roots and the cross-process store ----

enum HiveId { kCurrentUser, kLocalMachine, kUsers, kHiveCount };

const char* const kHiveRootNames[kHiveCount] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

struct Predefined {
  uintptr_t handle;
  HiveId hive;
  const char* prefix;
  const char* name;
};

constexpr uintptr_t RootValue(uint32_t v) { return uintptr_t(intptr_t(int32_t(v))); }

const Predefined kPredefined[] = {
    {RootValue(0x80000000), kLocalMachine, "Software\\Classes", "HKEY_CLASSES_ROOT"},
    {RootValue(0x80000001), kCurrentUser, "", "HKEY_CURRENT_USER"},
    {RootValue(0x80000002), kLocalMachine, "", "HKEY_LOCAL_MACHINE"},
    {RootValue(0x80000003), kUsers, "", "HKEY_USERS"},
    {RootValue(0x80000005), kLocalMachine, "System\\CurrentControlSet\\Hardware Profiles\\Current",
     "HKEY_CURRENT_CONFIG"},
};

const Predefined* FindPredefined(HKEY key) {
  for (const auto& p : kPredefined)
    if (p.handle == reinterpret_cast<uintptr_t>(key)) return &p;
  return nullptr;
}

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

State& TheState() {
  static State* state = [] {
    auto* s = new State;
    OnMachineChanged([s] {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->DropAll();
      s->machineRoot.clear();
    });
    return s;
  }();
  return *state;
}

// Points the state at the current machine's hives, forgetting another machine's.
void FollowMachineOf(State& state) {
  const std::string& root = MachineRoot();
  if (root == state.machineRoot && !state.folder.empty()) return;
  state.DropAll();
  state.machineRoot = root;
  state.folder = root + "/registry";
  for (int i = 0; i < kHiveCount; ++i) state.hives[i].file = state.folder + "/" + kHiveRootNames[i] + ".reg";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool ReadAll(int fd, std::string* text) {
  text->clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buf, size_t(n));
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The open RegistryReadScope of this thread (its depth) and the hives found current inside it.
thread_local int t_readScopeDepth = 0;
thread_local unsigned t_confirmedHives = 0;

// Whether the open read scope already found the hive (bit 1 << its id) to be its model's file, or
// found it missing with an empty model: on a machine without the hive every read of the scope
// would otherwise look for the file and the lock folder again.
bool ConfirmedInScope(const HiveCache& hive, unsigned bit) {
  return t_readScopeDepth > 0 && (t_confirmedHives & bit) && (hive.HasFile() || hive.Absent());
}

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

REGSAM Normalize(REGSAM desired) {
  if (desired & 0x80000000u) desired |= KEY_READ;        // GENERIC_READ
  if (desired & 0x40000000u) desired |= KEY_WRITE;       // GENERIC_WRITE
  if (desired & 0x20000000u) desired |= KEY_EXECUTE;     // GENERIC_EXECUTE
  if (desired & 0x10000000u) desired |= KEY_ALL_ACCESS;  // GENERIC_ALL
  if (desired & 0x02000000u) desired |= KEY_ALL_ACCESS;  // MAXIMUM_ALLOWED
  return desired;
}

// Copies data into a caller's buffer with the size-query protocol of the value calls.
LONG CopyData(const std::string& bytes, BYTE* data, DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (!size) return ERROR_SUCCESS;
  const DWORD needed = DWORD(bytes.size());
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Copies a name with its terminator into a buffer of *size characters; *size becomes the length.
LONG CopyName(const std::string& name, LPSTR buffer, DWORD* size) {
  if (!buffer || !size) return ERROR_INVALID_PARAMETER;
  if (*size <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = DWORD(name.size());
  return ERROR_SUCCESS;
}

LONG EmptyClass(LPSTR keyClass, DWORD* classSize) {
  if (!classSize) return ERROR_SUCCESS;
  if (keyClass) {
    if (*classSize < 1) return ERROR_MORE_DATA;
    keyClass[0] = '\0';
  }
  *classSize = 0;
  return ERROR_SUCCESS;
}

// Opens (or, with create, makes) a sub-key of an open key and hands out a new handle.
LONG OpenOrCreate(HKEY key, LPCSTR subKey, REGSAM desired, bool create, PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Path rel;
  if (LONG rc = ParseSubKey(subKey, &rel)) return rc;
  Operation op(create);
  OpenKey parent;
  if (LONG rc = op.Handle(key, &parent)) return rc;
  if (LONG rc = op.HiveError(parent.hive)) return rc;
  Key* k = op.Find(parent);
  if (!k) return ERROR_KEY_DELETED;
  // The target's path, in the case stored for the parts that exist.
  OpenKey opened = parent;
  opened.access = Normalize(desired);
  size_t existing = 0;
  for (; existing < rel.size(); ++existing) {
    Key* next = k->FindSub(rel[existing]);
    if (!next) break;
    opened.path.push_back(next->name);
    k = next;
  }
  opened.path.insert(opened.path.end(), rel.begin() + long(existing), rel.end());
  if (LONG rc = op.Fault(create ? "RegCreateKeyEx" : "RegOpenKeyEx", opened, opened.access)) return rc;
  const bool creating = existing < rel.size();
  if (creating) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (opened.path.size() > kMaxKeyDepth) return kBadPathname;
    if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    for (size_t i = existing; i < rel.size(); ++i) k = k->MakeSub(rel[i]);
    if (LONG rc = op.Save(parent.hive)) return rc;
  }
  if (disposition) *disposition = creating ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = op.NewHandle(opened);
  return ERROR_SUCCESS;
}

// Runs body on the key behind a handle after checking the access it needs.
template <typename Body>
LONG WithKey(const char* call, HKEY key, bool write, REGSAM needed, Body body) {
  Operation op(write);
  OpenKey open;
  if (LONG rc = op.Handle(key, &open)) return rc;
  if ((open.access & needed) != needed) return ERROR_ACCESS_DENIED;
  if (LONG rc = op.HiveError(open.hive)) return rc;
  Key* k = op.Find(open);
  if (!k) return ERROR_KEY_DELETED;
  if (LONG rc = op.Fault(call, open, needed)) return rc;
  return body(op, open, *k);
}

}  // namespace

std::string RegRootName(HKEY root) {
  const Predefined* p = FindPredefined(root);
  return p ? p->name : "";
}

void SetRegistryFaultHook(RegistryFaultHook hook) {
  Operation op(false);
  op.SetFault(std::move(hook));
}

HiveStamp RegistryHiveStamp(HKEY root) {
  HiveStamp stamp;
  const Predefined* p = FindPredefined(root);
  if (!p) return stamp;
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (state.fault) return stamp;
  FollowMachineOf(state);
  stamp.machine = state.machineRoot;
  const HiveCache& hive = state.hives[p->hive];
  const unsigned bit = 1u << p->hive;
  struct stat now {};
  // Inside a read scope a hive found to be its model's file (or found missing) stays so for the
  // rest of the scope, and the model's own look at it is the stamp (this process's writes renew
  // it).
  bool exists = false;
  if (ConfirmedInScope(hive, bit)) {
    exists = hive.HasFile();
    now = hive.sig;
  } else if (stat(hive.file.c_str(), &now) == 0) {
    exists = true;
    if (t_readScopeDepth > 0 && hive.HasFile() && SameFile(now, hive.sig)) t_confirmedHives |= bit;
  } else if (errno == ENOENT || errno == ENOTDIR) {
    if (t_readScopeDepth > 0 && hive.Absent()) t_confirmedHives |= bit;
  } else {
    return stamp;
  }
  if (exists) {
    stamp.exists = true;
    stamp.device = uint64_t(now.st_dev);
    stamp.inode = uint64_t(now.st_ino);
    stamp.size = uint64_t(now.st_size);
    stamp.seconds = int64_t(now.st_mtim.tv_sec);
    stamp.nanoseconds = int64_t(now.st_mtim.tv_nsec);
  }
  stamp.valid = true;
  return stamp;
}

RegistryReadScope::RegistryReadScope() {
  if (t_readScopeDepth++ == 0) t_confirmedHives = 0;
}

RegistryReadScope::~RegistryReadScope() {
  if (--t_readScopeDepth == 0) t_confirmedHives = 0;
}

std::string RegistryFolder() { return MachineRoot() + "/registry"; }

LONG RegWriteString(HKEY root, const std::string& subKey, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyEx(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc) return rc;
  rc = RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     DWORD(value.size() + 1));
  RegCloseKey(key);
  return rc;
}

LONG RegWriteDword(HKEY root, const std::string& subKey, const std::string& name, DWORD value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyEx(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc) return rc;
  rc = RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(key);
  return rc;
}

LONG RegReadString(HKEY root, const std::string& subKey, const std::string& name, std::string* value) {
  value->clear();
  return WithKey("RegQueryValueEx", root, false, 0, [&](Operation&, const OpenKey&, Key& base) -> LONG {
    Key* k = &base;
    for (const auto& part : SplitPathText(subKey))
      if (!(k = k->FindSub(part))) return ERROR_FILE_NOT_FOUND;
    const Value* v = k->FindValue(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    *value = v->data.substr(0, v->data.find('\0'));
    return ERROR_SUCCESS;
  });
}

LONG RegReadDword(HKEY root, const std::string& subKey, const std::string& name, DWORD* value) {
  *value = 0;
  DWORD size = 4, type = 0;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key);
  if (rc) return rc;
  rc = RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return rc;
}

}  // namespace qm

using qm::OpenKey;
using qm::Operation;
using qm::hive::Key;
using qm::hive::Value;

LONG RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  return qm::OpenOrCreate(key, subKey, desired, false, result, nullptr);
}

LONG RegOpenKey(HKEY key, LPCSTR subKey, PHKEY result) {
  if (result && (!subKey || !*subKey)) {
    *result = key;  // the same handle comes back, as the old call does
    return ERROR_SUCCESS;
  }
  return qm::OpenOrCreate(key, subKey, KEY_ALL_ACCESS, false, result, nullptr);
}

LONG RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired, const void*, PHKEY result,
                    DWORD* disposition) {
  return qm::OpenOrCreate(key, subKey, desired, true, result, disposition);
}

LONG RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result) {
  if (result && (!subKey || !*subKey)) {
    *result = key;
    return ERROR_SUCCESS;
  }
  return qm::OpenOrCreate(key, subKey, KEY_ALL_ACCESS, true, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
  if (qm::FindPredefined(key)) return ERROR_SUCCESS;
  // A handle lives in this process alone: closing it reads no hive and needs no lock file.
  qm::State& state = qm::TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.handles.erase(reinterpret_cast<uintptr_t>(key)) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY key) {
  // Every write already replaced the hive file; only the handle is checked.
  return qm::WithKey("RegFlushKey", key, false, 0,
                     [](Operation&, const OpenKey&, Key&) -> LONG { return ERROR_SUCCESS; });
}

LONG RegQueryValueEx(HKEY key, LPCSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  return qm::WithKey("RegQueryValueEx", key, false, KEY_QUERY_VALUE,
                     [&](Operation&, const OpenKey&, Key& k) -> LONG {
                       const Value* v = k.FindValue(valueName ? valueName : "");
                       if (!v) return ERROR_FILE_NOT_FOUND;
                       if (type) *type = v->type;
                       return qm::CopyData(v->data, data, dataSize);
                     });
}

LONG RegQueryValue(HKEY key, LPCSTR subKey, LPSTR data, LONG* dataSize) {
  qm::Path rel;
  if (LONG rc = qm::ParseSubKey(subKey, &rel)) return rc;
  return qm::WithKey("RegQueryValue", key, false, 0, [&](Operation&, const OpenKey&, Key& base) -> LONG {
    Key* k = &base;
    for (const auto& part : rel)
      if (!(k = k->FindSub(part))) return ERROR_FILE_NOT_FOUND;
    const Value* v = k->FindValue("");
    std::string text = v ? v->data : std::string();
    if (text.empty() || text.back() != '\0') text.push_back('\0');
    if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD size = *dataSize < 0 ? 0 : DWORD(*dataSize);
    const LONG rc = qm::CopyData(text, reinterpret_cast<BYTE*>(data), &size);
    *dataSize = LONG(size);
    return rc;
  });
}

LONG RegSetValueEx(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  return qm::WithKey("RegSetValueEx", key, true, KEY_SET_VALUE,
                     [&](Operation& op, const OpenKey& open, Key& k) -> LONG {
                       const std::string name = valueName ? valueName : "";
                       Value* v = k.FindValue(name);
                       if (!v) {
                         k.values.push_back(Value{name, type, {}});
                         v = &k.values.back();
                       }
                       v->type = type;
                       v->data.assign(reinterpret_cast<const char*>(data), dataSize);
                       return op.Save(open.hive);
                     });
}

LONG RegSetValue(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD) {
  if (type != REG_SZ || !data) return ERROR_INVALID_PARAMETER;
  HKEY sub = nullptr;
  LONG rc = RegCreateKeyEx(key, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &sub, nullptr);
  if (rc) return rc;
  // The text's own length counts, whatever size the caller gave.
  rc = RegSetValueEx(sub, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), DWORD(std::strlen(data) + 1));
  RegCloseKey(sub);
  return rc;
}

LONG RegDeleteValue(HKEY key, LPCSTR valueName) {
  return qm::WithKey("RegDeleteValue", key, true, KEY_SET_VALUE,
                     [&](Operation& op, const OpenKey& open, Key& k) -> LONG {
                       const std::string name = valueName ? valueName : "";
                       for (auto it = k.values.begin(); it != k.values.end(); ++it) {
                         if (qm::EqualNoCase(it->name, name)) {
                           k.values.erase(it);
                           return op.Save(open.hive);
                         }
                       }
                       return ERROR_FILE_NOT_FOUND;
                     });
}

namespace qm {
namespace {

// Removes a sub-key (leaf only unless tree); an empty path names the handle's own key.
LONG DeleteKey(HKEY key, LPCSTR subKey, bool tree) {
  Path rel;
  if (LONG rc = ParseSubKey(subKey, &rel)) return rc;
  return WithKey(tree ? "RegDeleteTree" : "RegDeleteKey", key, true, 0,
                 [&](Operation& op, const OpenKey& open, Key& base) -> LONG {
                   if (rel.empty() && tree) {
                     base.values.clear();
                     base.subKeys.clear();
                     return op.Save(open.hive);
                   }
                   Path full = open.path;
                   full.insert(full.end(), rel.begin(), rel.end());
                   if (full.size() <= open.fixedDepth || full.empty()) return ERROR_ACCESS_DENIED;  // a root
                   OpenKey parentKey = open;
                   parentKey.path.assign(full.begin(), full.end() - 1);
                   Key* parent = op.Find(parentKey);
                   Key* target = parent ? parent->FindSub(full.back()) : nullptr;
                   if (!target) return ERROR_FILE_NOT_FOUND;
                   if (!tree && !target->subKeys.empty()) return ERROR_ACCESS_DENIED;
                   parent->subKeys.erase(full.back());
                   return op.Save(open.hive);
                 });
}

}  // namespace
}  // namespace qm

LONG RegDeleteKey(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return qm::DeleteKey(key, subKey, false);
}

LONG RegDeleteTree(HKEY key, LPCSTR subKey) { return qm::DeleteKey(key, subKey, true); }

LONG RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, LPSTR keyClass,
                  DWORD* classSize, FILETIME* lastWriteTime) {
  return qm::WithKey("RegEnumKeyEx", key, false, KEY_ENUMERATE_SUB_KEYS,
                     [&](Operation&, const OpenKey&, Key& k) -> LONG {
                       if (index >= k.subKeys.size()) return ERROR_NO_MORE_ITEMS;
                       auto it = k.subKeys.begin();
                       std::advance(it, index);
                       if (LONG rc = qm::CopyName(it->second->name, name, nameSize)) return rc;
                       if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
                       return qm::EmptyClass(keyClass, classSize);
                     });
}

LONG RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  return RegEnumKeyEx(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValue(HKEY key, DWORD index, LPSTR valueName, DWORD* valueNameSize, DWORD*, DWORD* type,
                  BYTE* data, DWORD* dataSize) {
  return qm::WithKey("RegEnumValue", key, false, KEY_QUERY_VALUE,
                     [&](Operation&, const OpenKey&, Key& k) -> LONG {
                       if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
                       const Value& v = k.values[index];
                       if (LONG rc = qm::CopyName(v.name, valueName, valueNameSize)) return rc;
                       if (type) *type = v.type;
                       return qm::CopyData(v.data, data, dataSize);
                     });
}

LONG RegQueryInfoKey(HKEY key, LPSTR keyClass, DWORD* classSize, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLen,
                     DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                     DWORD* securityDescriptor, FILETIME* lastWriteTime) {
  return qm::WithKey("RegQueryInfoKey", key, false, KEY_QUERY_VALUE,
                     [&](Operation&, const OpenKey&, Key& k) -> LONG {
                       if (LONG rc = qm::EmptyClass(keyClass, classSize)) return rc;
                       DWORD longestKey = 0, longestName = 0, longestData = 0;
                       for (const auto& [name, sub] : k.subKeys)
                         longestKey = std::max(longestKey, DWORD(sub->name.size()));
                       for (const auto& v : k.values) {
                         longestName = std::max(longestName, DWORD(v.name.size()));
                         longestData = std::max(longestData, DWORD(v.data.size()));
                       }
                       if (subKeys) *subKeys = DWORD(k.subKeys.size());
                       if (maxSubKeyLen) *maxSubKeyLen = longestKey;
                       if (maxClassLen) *maxClassLen = 0;
                       if (values) *values = DWORD(k.values.size());
                       if (maxValueNameLen) *maxValueNameLen = longestName;
                       if (maxValueLen) *maxValueLen = longestData;
                       if (securityDescriptor) *securityDescriptor = 0;
                       if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
                       return ERROR_SUCCESS;
                     });
}
