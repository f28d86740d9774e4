// Tests of the support utility as a program: "Marlet.exe" started from the program folder, as the
// product's shortcut starts it, and waited for.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::support {

inline constexpr const char* kMarletFolder = "C:\\Program Files\\Quillmere";

// Runs Marlet.exe from the program folder and waits for its end; its exit code.
inline DWORD RunMarletProgram() {
  STARTUPINFO startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::string line = std::string(kMarletFolder) + "\\Marlet.exe";
  if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, kMarletFolder, &startup,
                     &process)) {
    ADD_FAILURE() << "Marlet.exe did not start: " << GetLastError();
    return 0xFFFFFFFF;
  }
  EXPECT_EQ(WaitForSingleObject(process.hProcess, qm::testing::kProgramEndGuardMs), WAIT_OBJECT_0);
  DWORD code = STILL_ACTIVE;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return code;
}

}  // namespace qm::support
