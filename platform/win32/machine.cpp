// Placeholder until the machine-root code lands.
#include "platform/win32/win_machine.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace qm {
namespace {
std::mutex g_mutex;
std::string g_root;
std::vector<std::function<void()>> g_resets;
}  // namespace

const std::string& MachineRoot() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_root.empty()) {
    const char* env = std::getenv("QUILLMERE_MACHINE");
    g_root = std::filesystem::absolute(env && *env ? env : "./machine").lexically_normal().string();
  }
  return g_root;
}

void SetMachineRoot(const std::string& hostFolder) {
  std::vector<std::function<void()>> resets;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_root = std::filesystem::absolute(hostFolder).lexically_normal().string();
    resets = g_resets;
  }
  for (auto& reset : resets) reset();
}

void OnMachineChanged(std::function<void()> reset) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_resets.push_back(std::move(reset));
}

bool HostPath(const std::string&, std::string*) { return false; }
std::string WindowsPath(const std::string&) { return {}; }

}  // namespace qm
