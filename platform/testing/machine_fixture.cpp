/*
 * Ties each test to one temporary folder: SetUp publishes it in the environment, which started
 * programs inherit, and through SetMachineRoot for the test's own process, and the file helpers
 * map Windows paths into it. Programs can outlive the call that started them, so they are found
 * again in two ways: by the journal's "start" entries, or by the root in a process's /proc
 * environment. TearDown uses the second way before it removes the folder.
 */
#include "platform/testing/machine_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/win32/win32.h"

namespace qm::testing {

void MachineTest::SetUp() {
  // mkdtemp fills in the X characters in place, so the template must be a writable array. If it
  // fails, ASSERT_NE leaves SetUp with root_ still empty, and TearDown then neither kills nor
  // removes.
  char tmpl[] = "/tmp/qm-machine-XXXXXX";
  const char* made = mkdtemp(tmpl);
  ASSERT_NE(made, nullptr);
  root_ = made;
  std::filesystem::create_directories(root_ + "/drive_c");
  setenv("QUILLMERE_MACHINE", root_.c_str(), 1);
  unsetenv("TZ");  // the machine's zone record, not the host's TZ, is every test's zone
  qm::SetMachineRoot(root_);
  qm::UseVirtualClock(1136073600);  // 2006-01-01 00:00:00 UTC; Sleep costs no real time
}

void MachineTest::TearDown() {
  qm::SetDiskSpaceProvider({});
  // Processes go before the folder, since one still running could write into the tree during its
  // removal. QM_KEEP_MACHINE keeps only the folder; the processes are ended regardless.
  if (!root_.empty()) EndMachineProcesses(root_);
  if (!root_.empty() && !getenv("QM_KEEP_MACHINE")) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

std::string MachineTest::Host(const std::string& windowsPath) const {
  std::string host;
  qm::HostPath(windowsPath, &host);
  return host;
}

void MachineTest::PutFile(const std::string& windowsPath, const std::string& bytes) const {
  const std::string host = Host(windowsPath);
  // A failed ASSERT returns from this helper only; the calling test goes on.
  ASSERT_FALSE(host.empty()) << windowsPath;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are written out before a
  // program started next looks for them.
  std::ofstream(host, std::ios::binary) << bytes;
}

std::string MachineTest::FileText(const std::string& windowsPath) const {
  std::ifstream in(Host(windowsPath), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void MachineTest::SetMachineSetting(const std::string& section, const std::string& key,
                                    const std::string& value) const {
  qm::WriteProfileValue(root_ + "/machine.ini", section, key, &value);
}

std::vector<qm::JournalEntry> MachineTest::JournalOf(const std::string& kind) const {
  std::vector<qm::JournalEntry> entries;
  for (auto& e : qm::ReadJournal())
    if (e.kind == kind) entries.push_back(std::move(e));
  return entries;
}

void EndMachineProcesses(const std::string& root) {
  // Every program the machine starts carries its root in its environment; a program may start
  // another while the previous round is being killed, so look until none is left.
  const std::string mark = "QUILLMERE_MACHINE=" + root;
  for (int round = 0; round < 10; ++round) {
    int found = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      // Process folders have all-digit names; the check also keeps stol from throwing on the
      // others.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = pid_t(std::stol(name));
      if (pid == getpid()) continue;
      // The kernel shows the environment block given at exec. A child that only forked, as in
      // HoldInChild, is not found by a variable SetUp set later with setenv.
      std::ifstream in(entry.path() / "environ", std::ios::binary);
      std::string variable;
      // Entries end in NUL and are compared whole, so the root "/tmp/a" does not match a process
      // of "/tmp/ab".
      while (std::getline(in, variable, '\0')) {
        if (variable != mark) continue;
        kill(pid, SIGKILL);
        ++found;
        break;
      }
    }
    if (!found) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool WaitForStartedPrograms(const std::string& program) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramEndGuardMs);
  for (;;) {
    // The journal is read again each round: a program still running may start others.
    bool running = false;
    for (const qm::JournalEntry& e : qm::ReadJournal()) {
      if (e.kind != "start") continue;
      const std::string path = e.Get("program");
      // Compares the end of the path, so a bare name matches a full one: for "C:\Palm\Gorsel.exe"
      // (18 characters) and "Gorsel.exe" (10), substr starts at 8. The size test comes first
      // because the subtraction would wrap on a shorter path.
      if (!program.empty() && (path.size() < program.size() ||
                               CompareNoCaseCp1252(path.substr(path.size() - program.size()), program) != 0))
        continue;
      // A missing or non-numeric child gives 0 and is passed over.
      const DWORD child = DWORD(std::strtoul(e.Get("child").c_str(), nullptr, 10));
      if (child != 0 && qm::ProcessStartTime(child) != 0) running = true;
    }
    if (!running) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Host time: the machine's Sleep runs on the virtual clock and would not let them run.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int MachineTest::RunHotSync(std::string* summary) const {
  // The output goes beside the machine's folder, not into it, so the capture never appears among
  // the machine's own files.
  const std::string out = Root() + "-hotsync.txt";
  const std::string command = "'" + Host("C:\\Palm\\HotSync.exe") + "' /S > '" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(out);
  summary->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::filesystem::remove(out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void MachineTest::StopStartedMailClients() const {
  for (const JournalEntry& e : JournalOf("start"))
    if (e.Get("program").find("OUTLOOK.EXE") != std::string::npos && !e.Get("child").empty())
      kill(pid_t(std::stol(e.Get("child"))), SIGKILL);
}

bool RunProgramToEnd(std::string line) {
  // The line is taken by value because CreateProcess wants a writable command line.
  PROCESS_INFORMATION info{};
  if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info))
    return false;
  const bool ended = WaitForSingleObject(info.hProcess, kProgramEndGuardMs) == WAIT_OBJECT_0;
  // The result was fixed before this, so a program stopped here still returns false.
  if (!ended) TerminateProcess(info.hProcess, 1);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return ended;
}

std::string BuiltFile(const std::string& name) {
  // Deliverables first, then the test-only modules and programs.
  std::string deliverable = std::string(QM_BIN_DIR) + "/" + name;
  std::string testOnly = std::string(QM_TESTBIN_DIR) + "/" + name;
  std::error_code ec;
  // A name found in neither folder yields the deliverable path.
  return std::filesystem::exists(testOnly, ec) && !std::filesystem::exists(deliverable, ec) ? testOnly
                                                                                            : deliverable;
}

int HoldInChild(const std::function<bool()>& take) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    const char ok = take() ? 1 : 0;
    // _exit ends the forked copy without running the test process's exit handlers.
    if (write(ready[1], &ok, 1) != 1 || !ok) _exit(1);
    for (;;) pause();
  }
  char ok = 0;
  // The read blocks until the child has reported, so a returned pid means `take` has already
  // succeeded there.
  const bool held = pid > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
  close(ready[0]);
  close(ready[1]);
  if (!held && pid > 0) KillChild(pid);
  return held ? pid : -1;
}

void KillChild(int pid) {
  // kill with 0 would signal the caller's own process group, and with -1 every process it may
  // signal; HoldInChild's failure value must stop here.
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void WriteToUnmappedAddress() {
  // Read back through a volatile pointer, the address is no constant the compiler can reason about.
  volatile int* volatile target = reinterpret_cast<volatile int*>(16);
  *target = 1;
}

}  // namespace qm::testing
