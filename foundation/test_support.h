// Shared by the foundation tests: a fresh machine with a fixed clock (2024-03-05 06:07:08 UTC,
// local time = UTC), a working folder C:\qm, a clean trace module, and file helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/record_file_hooks.h"
#include "foundation/trace.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::testing {

class FoundationTest : public MachineTest {
 protected:
  // The base fixture goes first because the clock, the trace module and the folder are set up on
  // the machine it prepares.
  void SetUp() override {
    MachineTest::SetUp();
    // The third field of SYSTEMTIME is the weekday, left 0 here; the day of the month is the 5
    // after it.
    SYSTEMTIME t{2024, 3, 0, 5, 6, 7, 8, 0};
    UseVirtualClock(MillisFromSystemTime(t) / 1000);
    SetLocalOffsetProvider([](int64_t) { return 0; });
    ResetTraceModule();
    CreateDirectory("C:\\qm", nullptr);
  }
  // Hooks, trace state and clock are process-wide and would leak into the next test, so they are
  // reset before the base fixture ends.
  void TearDown() override {
    testing_hooks::FailPsWritesAfter(-1);
    ResetTraceModule();
    SetLocalOffsetProvider({});
    UseRealClock();
    MachineTest::TearDown();
  }

  // A file that cannot be read gives an empty vector, the same as an empty file.
  static std::vector<uint8_t> ReadBytes(const std::string& windowsPath) {
    std::string bytes;
    if (!ReadWholeFile(windowsPath, &bytes)) return {};
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }
  static void WriteBytes(const std::string& windowsPath, const std::vector<uint8_t>& bytes) {
    // A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_TRUE(ReplaceFileAtomically(windowsPath, std::string(bytes.begin(), bytes.end())));
  }
  static std::vector<uint8_t> Golden(const std::string& name) {
    std::vector<uint8_t> out;
    // Golden files come from the source tree through the host's own file functions, not from the
    // test machine's C: drive.
    FILE* f = std::fopen((std::string(QM_SOURCE_DIR) + "/foundation/testdata/" + name).c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(uint8_t(c));
    std::fclose(f);
    return out;
  }
  static bool Exists(const std::string& windowsPath) {
    return GetFileAttributes(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
  static std::string ReadText(const std::string& windowsPath) {
    std::string bytes;
    ReadWholeFile(windowsPath, &bytes);
    return bytes;
  }
};

}  // namespace qm::testing
