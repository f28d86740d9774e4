/*
 * Creates the module's shared state on first use and swaps in a new one on reset, which
 * invalidates references obtained earlier.
 */
#include "samplugins/desktopstore/store/store_context.h"

#include <memory>

namespace qm {

namespace {
std::unique_ptr<StoreModuleContext> g_context;
}

StoreModuleContext& StoreModule() {
  if (!g_context) g_context = std::make_unique<StoreModuleContext>();
  return *g_context;
}

void ResetStoreModule() { g_context = std::make_unique<StoreModuleContext>(); }

}  // namespace qm
