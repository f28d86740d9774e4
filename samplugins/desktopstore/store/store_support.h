// The few foundation-like functions that only the store module has: creating a registry key for
// the environment repair, the item converters' step hook, the tickle hook, the property set of a
// named-property id, and the module's error reports to the translation manager.
#pragma once

#include <cstdint>
#include <string>

#include "platform/mailclient/com.h"
#include "platform/win32/win_types.h"

namespace qm {

// Creates the key (or opens an existing one) and closes it again; the registry's error.
LONG CreateRegistryKey(HKEY root, const std::string& subKey);
// Names one automation step of the item converters; the hook does nothing.
void TraceStep(const char* operation);
// Keeps the text (default "Tickle"); tickling is never on, so the answer is always 0.
int TickleHook(uint32_t ignored, const char* text);
// The mail client's property set of a named-property id.
GUID GetPropertySetForID(uint32_t id);
// Reports |status| with the system error (an HRESULT) to the translation manager's error handler
// under the store module's source name and the line. Returns the status.
int32_t ReportStoreError(int32_t status, uint32_t systemError, const char* source, int32_t line);

}  // namespace qm
