// Messages from a module loaded by a conduit back to that conduit: finding the conduit of a data
// type among the modules already loaded, and calling its "KrConduitMsg" export. The comparer and
// the desktop store module bind the same way; the conduit's side of the call is the engine's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win32/win_types.h"

namespace qm {

// The conduit's export. `value` carries a number or a text pointer; `module` names the caller.
using KrConduitMsgEntry = int32_t (*)(uint32_t message, intptr_t value, int32_t flag, const char* module);

// Message kinds the modules send.
constexpr uint32_t kConduitMsgLogLine = 1;
constexpr uint32_t kConduitMsgTickle = 4;
constexpr uint32_t kConduitMsgProgressText = 6;

// One binding per calling module.
class CConduitMessenger {
 public:
  // Keeps the module name ("NULL Module" for none) and looks among the loaded modules (without
  // loading any) for the conduit of the data type: "Calmoth.dll" (1), "Pellory.dll" (2),
  // "Nimbrel.dll" (4), "Scrivane.dll" (8). When it is not loaded but "Brenlow.exe" is, that module
  // is kept and messages are off. True when a module was kept.
  bool Bind(int32_t dataType, const char* moduleName);
  // Nothing is sent with messages off or a null value (0). Otherwise the kept module's
  // "KrConduitMsg" answers; -1 without a module or without the export.
  int32_t Post(uint32_t kind, intptr_t value, int32_t flag) const;
  int32_t PostProgressText(const char* text) const;
  void Reset();

  HMODULE Module() const { return m_module; }
  bool MessagesOn() const { return m_messagesOn; }

 private:
  HMODULE m_module = nullptr;
  bool m_messagesOn = false;
  std::string m_moduleName;
};

// The conduit file of a data type, or null.
const char* ConduitFileForDataType(int32_t dataType);

}  // namespace qm
