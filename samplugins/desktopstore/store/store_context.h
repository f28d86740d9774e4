// The desktop store module's one context object: everything that lives as long as the module is
// loaded (the log, the dispatch-ID cache, the command-bar member ids, the tickle text and the
// registry dump's depth). Tests reset it between cases.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/conduit_message.h"
#include "samplugins/desktopstore/store/disp_mgr.h"

namespace qm {

struct StoreModuleContext {
  // The log: off until CreateLogFile made the file.
  bool logOn = false;
  std::string logPath;
  uint32_t startTick = 0;

  COLDispMgr dispMgr;
  // Item, Controls, CommandBar, Execute of the command bars, process-wide, -1 until looked up.
  DISPID commandBarIds[4] = {-1, -1, -1, -1};

  std::string tickleText = "Tickle";
  // The conduit that loaded the module, bound once per translation.
  CConduitMessenger conduit;
  // The modification time of the key-archive record last handed out (none: not kept).
  bool modStampKept = false;
  uint32_t modStampLow = 0;
  uint32_t modStampHigh = 0;
  int dumpDepth = 0;
};

StoreModuleContext& StoreModule();
// Drops the whole state (a fresh context), as a new load of the module would have it.
void ResetStoreModule();

}  // namespace qm
