// The one test fixture: a fresh simulated machine in a temporary folder for every test, with the
// virtual clock switched on. Tests of every subsystem derive from it.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qm::testing {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Host path of the machine root, and of a Windows path inside it.
  const std::string& Root() const { return root_; }
  std::string Host(const std::string& windowsPath) const;

 private:
  std::string root_;
};

// Host path of a file built into the build's bin folder ("Pellory.dll", "HotSync.exe").
std::string BuiltFile(const std::string& name);

}  // namespace qm::testing
