/*
 * Forwards binding, log lines and keep-alive tickles to the single conduit object held by
 * StoreModule(), and hands that object's results back unchanged.
 */
#include "samplugins/desktopstore/store/conduit_link.h"

#include "foundation/conduit_message.h"
#include "samplugins/desktopstore/store/store_context.h"

namespace qm {

bool BindConduitMessage(int32_t dataType, const char* moduleName) {
  return StoreModule().conduit.Bind(dataType, moduleName);
}

int32_t PostConduitProgress(const char* text, int32_t flag) {
  // The text travels as a bare pointer in an integer argument, so it must stay alive at least
  // until Post returns.
  return StoreModule().conduit.Post(kConduitMsgLogLine, reinterpret_cast<intptr_t>(text), flag);
}

int32_t TickleLoadingConduit(intptr_t value) {
  return StoreModule().conduit.Post(kConduitMsgTickle, value, 0);
}

}  // namespace qm
