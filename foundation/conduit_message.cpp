// Binding to the loading conduit and posting messages to it.
#include "foundation/conduit_message.h"

#include "foundation/data_kind.h"
#include "platform/win32/win32.h"

namespace qm {

// Ties a calling module to a conduit already loaded in the process and passes messages to it. Bind
// comes first: it sets the module, the messages flag and the caller name that Post reads, and Post
// looks the export up again on each call. When Bind falls back to the configuration program,
// messages stay off and Post returns 0 before any lookup.
const char* ConduitFileForDataType(int32_t dataType) {
  const DataKindRow* row = FindDataKind(dataType);
  return row ? row->moduleFile : nullptr;
}

bool CConduitMessenger::Bind(int32_t dataType, const char* moduleName) {
  m_moduleName = moduleName ? moduleName : "NULL Module";
  m_module = nullptr;
  m_messagesOn = false;
  // A failed GetModuleHandle changes the thread's last error, so the caller's value is put back on
  // the way out.
  const DWORD saved = GetLastError();
  if (const char* conduit = ConduitFileForDataType(dataType)) m_module = GetModuleHandle(conduit);
  if (m_module) {
    m_messagesOn = true;
  } else {
    // Loaded by the configuration program: nobody to report progress to.
    m_module = GetModuleHandle("Brenlow.exe");
  }
  SetLastError(saved);
  return m_module != nullptr;
}

int32_t CConduitMessenger::Post(uint32_t kind, intptr_t value, int32_t flag) const {
  if (!m_messagesOn || value == 0) return 0;
  if (!m_module) return -1;
  auto entry = reinterpret_cast<KrConduitMsgEntry>(GetProcAddress(m_module, "KrConduitMsg"));
  if (!entry) return -1;
  return entry(kind, value, flag, m_moduleName.c_str());
}

int32_t CConduitMessenger::PostProgressText(const char* text) const {
  return Post(kConduitMsgProgressText, reinterpret_cast<intptr_t>(text), 0);
}

void CConduitMessenger::Reset() {
  m_module = nullptr;
  m_messagesOn = false;
  m_moduleName.clear();
}

}  // namespace qm
