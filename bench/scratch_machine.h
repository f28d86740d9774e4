// A benchmark's machine: a fresh machine folder below the temporary folder (made once per
// process), the virtual clock, a handheld "hh" connected, and a HotSync log that goes nowhere.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "foundation/hotsync_log.h"
#include "platform/handheld/device.h"
#include "platform/handheld/sync_host.h"
#include "platform/win32/win32.h"

namespace qm::bench {

inline LONG NoLog(const char*, LONG, BYTE) { return 0; }

inline void UseScratchMachine(const char* name) {
  static bool done = false;
  if (done) return;
  done = true;
  std::string root = std::filesystem::temp_directory_path().string() + "/" + name;
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/drive_c/bench");
  setenv("QUILLMERE_MACHINE", root.c_str(), 1);
  SetMachineRoot(root);
  UseVirtualClock(1700000000);
  std::string error;
  handheld::CreateHandheld("hh", "Bench", 1, &error);
  handheld::SyncHostConnect("");
  SetHotSyncLogWriter(NoLog);
}

}  // namespace qm::bench
