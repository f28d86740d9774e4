// The terminal as a resource of the machine's session. Several programs of one machine may sit on
// one terminal (a program starts another that shows a dialog too), and only one of them may draw
// on it and read its keys at a time. "<session>/terminals" lists who has which terminal, in the
// order they took it; the last live program listed for a terminal holds it, and a program's line
// counts for as long as the program runs. A program that starts
// another on its terminal lists the child itself, above its own line, before the child runs: from
// then on the starter keeps its hands off the terminal until the child has ended (a dead
// program's line no longer counts), and a starter about to end waits for such children first.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/win32/dialog_internal.h"
#include "platform/win32/win32.h"

namespace {
namespace terminal_table {

struct Holder {
  std::string terminal;  // the device, "major:minor"
  DWORD pid = 0;
  uint64_t startTime = 0;
  DWORD parentPid = 0;  // the program that handed the terminal on; 0 when it took it itself
  uint64_t parentStartTime = 0;

  bool Alive() const { return qm::IsProcessAlive(pid, startTime); }
  bool Is(DWORD p, uint64_t s) const { return pid == p && startTime == s; }
};

// This process's place in the table: which file (the machine's session when the terminal was
// taken, even if the process moves to another machine later) and which terminal.
struct Claim {
  std::mutex mutex;
  std::string file;
  std::string terminal;
};

Claim& Mine() {
  static auto* claim = new Claim;
  return *claim;
}

uint64_t MyStartTime() {
  static const uint64_t start = qm::ProcessStartTime(GetCurrentProcessId());
  return start;
}

std::vector<Holder> Parse(const std::string& text) {
  std::vector<Holder> holders;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Holder h;
    std::istringstream fields(line);
    if (fields >> h.terminal >> h.pid >> h.startTime >> h.parentPid >> h.parentStartTime)
      holders.push_back(h);
  }
  return holders;
}

std::string Serialize(const std::vector<Holder>& holders) {
  std::string text;
  for (const Holder& h : holders)
    text += h.terminal + " " + std::to_string(h.pid) + " " + std::to_string(h.startTime) + " " +
            std::to_string(h.parentPid) + " " + std::to_string(h.parentStartTime) + "\n";
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Changes the table under its lock, dead programs' lines dropped; the file is replaced whole, so
// that a reader without the lock sees the old table or the new one.
template <typename Fn>
void ChangeTable(const std::string& file, Fn change) {
  const int lock = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock >= 0) flock(lock, LOCK_EX);
  std::vector<Holder> holders = Parse(ReadFile(file));
  std::erase_if(holders, [](const Holder& h) { return !h.Alive(); });
  change(holders);
  const std::string temp = file + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << Serialize(holders);
  }
  if (rename(temp.c_str(), file.c_str()) != 0) unlink(temp.c_str());
  if (lock >= 0) close(lock);
}

// The live lines of this process's terminal; false when the process has not taken one.
bool ReadMine(std::vector<Holder>* holders) {
  std::string file, terminal;
  {
    std::lock_guard<std::mutex> lock(Mine().mutex);
    file = Mine().file;
    terminal = Mine().terminal;
  }
  if (file.empty()) return false;
  for (const Holder& h : Parse(ReadFile(file)))
    if (h.terminal == terminal && h.Alive()) holders->push_back(h);
  return true;
}

std::string DeviceName(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

}  // namespace terminal_table
}  // namespace

namespace qm::detail {

using namespace terminal_table;

std::string TerminalDevice(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !isatty(fd)) return {};
  if (major(st.st_rdev) != 5 || minor(st.st_rdev) != 0) return DeviceName(st.st_rdev);
  // "/dev/tty" stands for the controlling terminal: the device the process's status names.
  std::string stat = ReadFile("/proc/self/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  long long session = 0, group = 0, parent = 0, tty = 0;
  if (!(fields >> state >> parent >> group >> session >> tty) || tty == 0) return {};
  const unsigned long long t = static_cast<unsigned long long>(tty);
  return std::to_string((t >> 8) & 0xFFF) + ":" + std::to_string((t & 0xFF) | ((t >> 12) & 0xFFF00));
}

void TakeTerminal(const std::string& terminal) {
  if (terminal.empty()) return;
  const std::string file = qm::SessionFolder() + "/terminals";
  {
    std::lock_guard<std::mutex> lock(Mine().mutex);
    if (!Mine().file.empty()) return;
    Mine().file = file;
    Mine().terminal = terminal;
  }
  const DWORD me = GetCurrentProcessId();
  ChangeTable(file, [&](std::vector<Holder>& holders) {
    // Listed already when the starter handed the terminal on; otherwise on top of whoever has it.
    for (const Holder& h : holders)
      if (h.Is(me, MyStartTime())) return;
    holders.push_back({terminal, me, MyStartTime(), 0, 0});
  });
}

bool HandTerminalTo(DWORD childPid, uint64_t childStartTime) {
  std::string file, terminal;
  {
    std::lock_guard<std::mutex> lock(Mine().mutex);
    file = Mine().file;
    terminal = Mine().terminal;
  }
  if (file.empty() || childPid == 0 || childStartTime == 0) return false;
  ChangeTable(file, [&](std::vector<Holder>& holders) {
    holders.push_back({terminal, childPid, childStartTime, GetCurrentProcessId(), MyStartTime()});
  });
  return true;
}

bool HoldsTerminal() {
  std::vector<Holder> holders;
  if (!ReadMine(&holders)) return true;
  return holders.empty() || holders.back().Is(GetCurrentProcessId(), MyStartTime());
}

bool ChildHoldsTerminal() {
  std::vector<Holder> holders;
  if (!ReadMine(&holders)) return false;
  const DWORD me = GetCurrentProcessId();
  for (const Holder& h : holders)
    if (h.parentPid == me && h.parentStartTime == MyStartTime()) return true;
  return false;
}

}  // namespace qm::detail
