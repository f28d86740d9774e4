// The engine's one context object and its two resets.
#include "conduit/engine/engine_context.h"

#include "foundation/control_file.h"
#include "foundation/record_file.h"

namespace qm {

// Holds the module's single context, built on first use, and resets it in two depths: the session
// half alone, or the kept half as well.
EngineContext& Engine() {
  static EngineContext context;
  return context;
}

void ResetSessionState() {
  EngineContext& e = Engine();
  // Replacing the object destroys the old session with its user control, so references taken from
  // Session() before this call are no longer valid.
  e.session = std::make_unique<EngineSessionState>();
  e.keepAlive.latchedError = 0;
  e.keepAlive.retriesExhausted = false;
  e.keepAlive.busy = false;
  e.keepAlive.threadError = 0;
}

void ResetEngineForTests() {
  ResetSessionState();
  EngineKeptState& k = Engine().kept;
  k.translationManager = nullptr;
  k.instance = TmINSTDef{};
  k.tickleCount = k.ticklePilotCount = k.messageCount = k.postedError = 0;
  k.desktopStore = StoreAttach{};
  k.secondStore = StoreAttach{};
  k.installFolder.clear();
  Engine().keepAlive.lastPingTick = 0;
}

}  // namespace qm
