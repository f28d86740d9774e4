// Shared by the analyzer tests: a fresh machine on the virtual clock (2006-01-01 00:00 UTC) with a
// pinned zone (US Eastern rules, so 2005-12-31 19:00 local), fixed disk figures, a clean analyzer
// context and no hooks left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "analyzer/analyze_hooks.h"
#include "analyzer/analyzer_context.h"
#include "platform/crt/test_zones.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::testing {

class AnalyzerTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ResetAnalyzerContext();
    TIME_ZONE_INFORMATION zone = testzones::Eastern();
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
    SetDiskSpaceProvider([](const std::string&, DiskSpace* space) {
      space->totalBytes = 8ull << 30;
      space->freeBytes = space->availableBytes = 3ull << 30;
      return true;
    });
  }
  void TearDown() override {
    testing_hooks::FailReplyAddsAfter(-1);
    for (int32_t section = 1; section <= 11; ++section) testing_hooks::SetCheckerFactory(section, {});
    SetRegistryFaultHook({});
    ResetAnalyzerContext();
    MachineTest::TearDown();
  }

  static std::string Read(const std::string& windowsPath) {
    std::string bytes;
    ReadWholeFile(windowsPath, &bytes);
    return bytes;
  }
  static bool Exists(const std::string& windowsPath) {
    return GetFileAttributes(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

}  // namespace qm::testing
