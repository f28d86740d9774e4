// A pseudo-terminal for tests of the terminal rendering: what a person types goes in at the master
// side and reaches the program reading the slave side (raw: key by key, unechoed); what the program
// draws is read back from the master side.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qm::testing {

class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool IsOpen() const { return master_ >= 0; }
  int Slave() const { return slave_; }
  // The slave's device path, for a program started with QM_TERMINAL.
  const std::string& SlaveName() const { return name_; }
  // Starts `program` with `args`, its output (and, with `keys`, its input) on the slave side; the
  // child's pid, or -1. With `ownGroup` the child runs in a process group of its own, as a shell
  // starts a job: a stop signal then stops it, where the kernel would drop it for a group that no
  // process of another group in the session could continue (a test runner's, say).
  pid_t Run(const std::string& program, const std::vector<std::string>& args, bool keys,
            bool ownGroup = false) const;
  // Gives the terminal a window of `rows` lines of `columns` characters (a new one has no size).
  bool Resize(int rows, int columns);
  bool Type(const std::string& keys);
  // Reads what is drawn until `wanted` shows (a minute at most, real time); the output up to and
  // including it moves to Drawn(), so that the next wait looks at newer output only. False when it
  // does not show; Screen() then holds what was read.
  bool WaitFor(const std::string& wanted);
  const std::string& Drawn() const { return drawn_; }
  const std::string& Screen() const { return screen_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
  std::string screen_;
  std::string drawn_;
};

// Waits for a started program to end (a minute at most, real time): its exit status (128 + the
// signal when one ended it), and *child becomes 0; -1 when it did not end.
int WaitForExit(pid_t* child);
// Kills a started program that is still running and reaps it.
void KillStarted(pid_t* child);

}  // namespace qm::testing
