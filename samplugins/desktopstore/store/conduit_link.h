// The store module's messages to the conduit that loaded it: lines for the HotSync log and
// keep-alive tickles. The binding is module-wide and made once per translation.
#pragma once

#include <cstdint>

namespace qm {

constexpr const char* kStoreModuleName = "OutlookSAM";

// True when the conduit of the data type (or the configuration program, which silences the
// messages) was found among the loaded modules.
bool BindConduitMessage(int32_t dataType, const char* moduleName);
// Kind 1: a line for the HotSync log.
int32_t PostConduitProgress(const char* text, int32_t flag);
// Kind 4: a keep-alive tickle, flag 0.
int32_t TickleLoadingConduit(intptr_t value);

}  // namespace qm
