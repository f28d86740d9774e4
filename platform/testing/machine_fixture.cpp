#include "platform/testing/machine_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "platform/win32/win32.h"

namespace qm::testing {

void MachineTest::SetUp() {
  char tmpl[] = "/tmp/qm-machine-XXXXXX";
  const char* made = mkdtemp(tmpl);
  ASSERT_NE(made, nullptr);
  root_ = made;
  std::filesystem::create_directories(root_ + "/drive_c");
  setenv("QUILLMERE_MACHINE", root_.c_str(), 1);
  qm::SetMachineRoot(root_);
  qm::UseVirtualClock(1136073600);  // 2006-01-01 00:00:00 UTC; Sleep costs no real time
}

void MachineTest::TearDown() {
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

std::string BuiltFile(const std::string& name) { return std::string(QM_BIN_DIR) + "/" + name; }

}  // namespace qm::testing
