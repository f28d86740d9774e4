// The runtime's environment: see crt_env.h. Variables put by this process live in one table (an
// empty slot marks a removed one) over the machine's environment; TZ is mirrored into the host
// environment, which is where the machine's environment and started programs take it from.
#include "platform/crt/crt_env.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/crt/crt_time.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_system.h"

namespace qm::crt {
namespace {

std::mutex g_envMutex;
std::map<std::string, std::optional<std::string>> g_put;  // by upper-case name
thread_local std::map<std::string, std::string> t_values;

// A new machine is a new set of processes: what this one put is forgotten.
const bool g_envResetOnMachineChange = [] {
  OnMachineChanged([] {
    std::lock_guard<std::mutex> lock(g_envMutex);
    g_put.clear();
  });
  return true;
}();

}  // namespace

const char* getenv(const char* name) {
  if (!name || !*name) return nullptr;
  const std::string key = ToUpperCp1252(name);
  std::optional<std::string> value;
  {
    std::lock_guard<std::mutex> lock(g_envMutex);
    const auto it = g_put.find(key);
    if (it != g_put.end()) {
      if (!it->second) return nullptr;
      value = it->second;
    }
  }
  if (!value) {
    const DWORD needed = GetEnvironmentVariable(name, nullptr, 0);
    if (needed == 0) return nullptr;
    std::string text(needed, '\0');
    const DWORD length = GetEnvironmentVariable(name, text.data(), needed);
    if (length == 0 || length >= needed) return nullptr;
    text.resize(length);
    value = std::move(text);
  }
  std::string& slot = t_values[key];
  slot = std::move(*value);
  return slot.c_str();
}

int _putenv(const char* assignment) {
  const std::string text = assignment ? assignment : "";
  const size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) {
    errno = EINVAL;
    return -1;
  }
  const std::string key = ToUpperCp1252(text.substr(0, equals));
  const std::string value = text.substr(equals + 1);
  std::lock_guard<std::mutex> lock(g_envMutex);
  if (value.empty())
    g_put[key] = std::nullopt;
  else
    g_put[key] = value;
  if (key == "TZ") {
    if (value.empty())
      unsetenv("TZ");
    else
      setenv("TZ", value.c_str(), 1);
  }
  return 0;
}

void _tzset() { tzset(); }

}  // namespace qm::crt
