/*
 * Runs a program on the slave side of a terminal pair while the test types and reads at the
 * master. Output collects in screen_, and each successful WaitFor moves the matched part to
 * drawn_, so waits must follow the order of drawing. The caller owns the pid from Run; WaitForExit
 * and KillStarted zero it once reaped, which makes a later KillStarted harmless.
 */
#include "platform/testing/pseudo_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace qm::testing {

PseudoTerminal::PseudoTerminal() {
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  name_ = name;
  termios raw{};
  tcgetattr(slave_, &raw);
  // Raw mode also stops output translation, so a drawn "\n" reaches WaitFor without an added "\r".
  cfmakeraw(&raw);
  tcsetattr(slave_, TCSANOW, &raw);
}

PseudoTerminal::~PseudoTerminal() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

pid_t PseudoTerminal::Run(const std::string& program, const std::vector<std::string>& args, bool keys,
                          bool ownGroup) const {
  const pid_t child = fork();
  // The parent leaves here, with -1 if fork failed; the rest runs in the child.
  if (child != 0) return child;
  if (ownGroup) setpgid(0, 0);
  if (keys) dup2(slave_, STDIN_FILENO);
  dup2(slave_, STDOUT_FILENO);
  dup2(slave_, STDERR_FILENO);
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv fails; WaitForExit then reports 127.
  _exit(127);
}

bool PseudoTerminal::Resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  return master_ >= 0 && ioctl(master_, TIOCSWINSZ, &size) == 0;
}

bool PseudoTerminal::Type(const std::string& keys) {
  return master_ >= 0 && write(master_, keys.data(), keys.size()) == ssize_t(keys.size());
}

bool PseudoTerminal::WaitFor(const std::string& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (screen_.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master_, POLLIN, 0};
    // The short poll lets the deadline be checked even when nothing is drawn.
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) screen_.append(buffer, size_t(n));
  }
  size_t at = screen_.find(wanted);
  if (at == std::string::npos) return false;
  // Waiting for "OK" in "abOKcd" leaves "abOK" in drawn_ and "cd" in screen_ for the next wait.
  drawn_ = screen_.substr(0, at + wanted.size());
  screen_.erase(0, at + wanted.size());
  return true;
}

int WaitForExit(pid_t* child) {
  for (int i = 0; i < 6000; ++i) {
    int status = 0;
    if (waitpid(*child, &status, WNOHANG) == *child) {
      *child = 0;
      // A program ended by SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void KillStarted(pid_t* child) {
  if (*child <= 0) return;
  kill(*child, SIGKILL);
  waitpid(*child, nullptr, 0);
  *child = 0;
}

}  // namespace qm::testing
