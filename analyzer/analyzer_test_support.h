// Shared by the analyzer tests: a fresh machine on the virtual clock (2006-01-01 00:00 UTC) with a
// pinned zone (US Eastern rules, so 2005-12-31 19:00 local), fixed disk figures, a clean analyzer
// context and no hooks left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "analyzer/analyze_hooks.h"
#include "analyzer/analyzer_context.h"
#include "analyzer/reply.h"
#include "foundation/ps_path.h"
#include "platform/crt/test_zones.h"
#include "platform/machine/machine_maker.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::testing {

// The Summary section of a demo machine: the product's and HotSync's versions and the three folders.
inline constexpr const char* kDemoSummary =
    "********************************\r\n* Summary\r\n********************************\r\n\r\n"
    "Quillmere\xAE Version:       2.507 (2,5,0,172)\r\n"
    "HotSync\xAE Version:         3.0 (3.0)\r\n"
    "Quillmere Directory:      C:\\Program Files\\Quillmere\r\n"
    "Palm Directory:           C:\\Palm\r\n"
    "Palm Data Directory:      C:\\Palm\r\n";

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

  // The machine the installer steps make (HotSync Manager, system files, mail client, product),
  // with the zone pinned again; `demo` adds the sample users and records.
  void MakeMadeMachine(bool demo = false) {
    std::string error;
    ASSERT_TRUE(machine::MakeMachine(Root(), {QM_BIN_DIR, demo}, &error)) << error;
    TIME_ZONE_INFORMATION zone = testzones::Eastern();
    ASSERT_TRUE(SetTimeZoneInformation(&zone));
  }
  // The demo machine with the product's conduits registered and the current user's folder made,
  // the way a sound installation looks.
  void MakeDemoMachine() {
    MakeMadeMachine(true);
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "DemoU");
    CreateDirectory("C:\\Palm\\DemoU", nullptr);
    ASSERT_TRUE(CreateDirectory("C:\\Palm\\DemoU\\Quillmere", nullptr));
    const char* creators[] = {"addr", "date", "todo", "memo"};
    for (int n = 0; n < 4; ++n) {
      const uint32_t code = uint32_t(creators[n][0]) << 24 | uint32_t(creators[n][1]) << 16 |
                            uint32_t(creators[n][2]) << 8 | uint32_t(creators[n][3]);
      RegWriteDword(HKEY_CURRENT_USER, Application(n), "Creator", code);
      RegWriteDword(HKEY_CURRENT_USER, Application(n), "Morlith", code);
    }
  }
  static std::string Application(int n) {
    return "Software\\U.S. Robotics\\Pilot Desktop\\Application" + std::to_string(n);
  }
  // What a checker adds, headings left out: each entry as "<level>:<lines>", from minLevel up.
  static std::string Entries(IQMRChecker* checker, int32_t minLevel = kLevelSummary) {
    CQMRReplyList list;
    checker->Analyze(&list, 0);
    std::string out;
    list.IterateReplies();
    while (CQMRReply* entry = list.GetNextReply())
      if (entry->m_level >= minLevel && entry->m_lines.rfind("****", 0) != 0)
        out += std::to_string(entry->m_level) + ":" + entry->m_lines;
    return out;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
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
