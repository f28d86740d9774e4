// The one test fixture: a fresh simulated machine in a temporary folder for every test, with the
// virtual clock switched on. Tests of every subsystem derive from it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32/win_process.h"

namespace qm::testing {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of the machine root, and of a Windows path inside it.
  const std::string& Root() const { return root_; }
  std::string Host(const std::string& windowsPath) const;

  // Writes a file at a Windows path (folders made on the way) and reads one back ("" if absent).
  void PutFile(const std::string& windowsPath, const std::string& bytes) const;
  std::string FileText(const std::string& windowsPath) const;
  // Sets a value of the machine profile (<root>/machine.ini), e.g. ("System", "Version", "0xC0000A04").
  void SetMachineSetting(const std::string& section, const std::string& key, const std::string& value) const;
  // The journal's entries of one kind ("dialog-close", "msgbox" ...), in order.
  std::vector<qm::JournalEntry> JournalOf(const std::string& kind) const;
  // Runs the machine's "C:\\Palm\\HotSync.exe /S" to its end: its exit code (-1 when it did not
  // exit), and what it printed in `summary`.
  int RunHotSync(std::string* summary) const;
  // Kills the mail client programs the journal records as started: the desktop store module
  // starts one and leaves it running, so it goes with the test.
  void StopStartedMailClients() const;

 private:
  std::string root_;
};

// Another process holding something (a lock): runs `take` in a forked child, which then waits to
// be killed. Returns the child's pid once `take` has run, or -1 (child reaped) when it failed. Kill
// the child with SIGKILL to see what a holder that died leaves behind, then reap it.
int HoldInChild(const std::function<bool()>& take);
void KillChild(int pid);

// Kills every process still running that was started on the machine at `root` (programs started
// without a wait, the mail client a HotSync leaves running): a test ends what it started.
void EndMachineProcesses(const std::string& root);

// The longest a test waits in host time for a program to end: only a guard against a hang, which
// then fails the test. A program's run takes the host as long as load makes it, so the waits end
// with the program and this bound lies far beyond any run that is to end.
inline constexpr DWORD kProgramEndGuardMs = 300000;

// Waits until every program the machine's journal records as started has ended (a zombie counts
// as ended): a program started without a wait, which may start others in turn, goes on changing
// the machine after the call that started it returned. False when some still run after the
// guard. With a `program` name ("Gorsel.exe"), only the starts of that program count: a mail
// client the desktop store module started runs on by design.
bool WaitForStartedPrograms(const std::string& program = {});

// Starts a command line on the machine and waits for the program to end; one still running after
// the guard is stopped. True when it ended by itself.
bool RunProgramToEnd(std::string line);

// A real access violation, for the tests of the crash handling: a write to an address no page
// maps (16). The sanitizers leave it alone, and the optimiser does not see the address.
void WriteToUnmappedAddress();

// Host path of a built file: a deliverable in the bin folder, or a test-only module or program
// ("Pellory.dll", "HotSync.exe").
std::string BuiltFile(const std::string& name);

}  // namespace qm::testing
