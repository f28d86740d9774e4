// The engine's user-configuration step for tests and the demo machine: configures a handheld user
// for a conduit as the configuration program does, with the control file written through the
// foundation's control classes, the conduit registered with the HotSync Manager through the
// foundation's registry calls and the user's HotSync preferences for it set through the user
// library. One row per conduit gives what the registration holds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "foundation/control_file.h"
#include "foundation/status.h"

namespace qm {

struct ConduitSetupRow {
  int32_t conduitType;    // 1, 2, 4, 8
  const char* remote;     // "Remote0": the handheld database
  const char* directory;  // "Directory"
  const char* file;       // "File0": the vendor desktop's data file
};
// The row of a conduit type; null for a conduit without one yet.
const ConduitSetupRow* FindConduitSetupRow(int32_t conduitType);

struct UserSetup {
  std::string programFolder;  // where the conduit modules are installed
  uint32_t storeCode = kStoreOutlook;
  std::string storeName;  // data store 0
  std::string storeRef;
  int32_t syncMethod = kSyncSynchronize;
  std::function<void(CPsCtrl&)> settings;  // further settings of the control
};

// Writes the control of `conduitType` into the current user's control file (made when missing)
// and the conduit's "Application<n>" registration (its existing one, else the first free n), and
// sets the user's HotSync preferences for it when the program folder holds the user library.
// 0, the control file's status, or the registry's error.
Status ConfigureUserConduit(int32_t conduitType, const UserSetup& setup, int* slot = nullptr);

}  // namespace qm
