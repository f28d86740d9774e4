// The registry's cross-process store: the predefined roots, the one state of the process, and
// the reading and writing of hive files.
#include "platform/win32/registry_store.h"

#include "platform/win32/win_machine.h"

namespace qm::hive {

namespace {

constexpr uintptr_t RootValue(uint32_t v) { return uintptr_t(intptr_t(int32_t(v))); }

const Predefined kPredefined[] = {
    {RootValue(0x80000000), kLocalMachine, "Software\\Classes", "HKEY_CLASSES_ROOT"},
    {RootValue(0x80000001), kCurrentUser, "", "HKEY_CURRENT_USER"},
    {RootValue(0x80000002), kLocalMachine, "", "HKEY_LOCAL_MACHINE"},
    {RootValue(0x80000003), kUsers, "", "HKEY_USERS"},
    {RootValue(0x80000005), kLocalMachine, "System\\CurrentControlSet\\Hardware Profiles\\Current",
     "HKEY_CURRENT_CONFIG"},
};

}  // namespace

const Predefined* FindPredefined(HKEY key) {
  for (const auto& p : kPredefined)
    if (p.handle == reinterpret_cast<uintptr_t>(key)) return &p;
  return nullptr;
}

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

}  // namespace qm::hive
