// Entry points of the message library. The instance handle is kept when the module is attached;
// the texts themselves live in message_texts.cpp.
#include "platform/interfaces/message_library.h"

#include <algorithm>
#include <cstring>

namespace {

HINSTANCE g_instance = nullptr;

// Process attach: remember the module's own handle, through which its table is read.
struct Attach {
  Attach() { g_instance = QM_THIS_MODULE(); }
} const g_attach;

bool UsableBuffer(LPSTR buffer, INT size) { return buffer != nullptr && size > 0; }

INT LoadErrorMsg(LONG code, LPSTR buffer, INT size) {
  if (!UsableBuffer(buffer, size)) return 0;
  buffer[0] = '\0';
  // A negative status uses the id of its absolute value; done in unsigned arithmetic so the most
  // negative 32-bit value has an absolute value too (it simply has no text).
  UINT id = code < 0 ? 0u - static_cast<UINT>(code) : static_cast<UINT>(code);
  // Resource ids are 16-bit: a code beyond them has no text of its own rather than aliasing one.
  if (id <= 0xFFFF)
    if (INT length = LoadString(g_instance, id, buffer, size)) return length;
  if (INT length = LoadString(g_instance, qm::messages::kUnexpectedErrorId, buffer, size)) return length;
  size_t length = std::min(sizeof qm::messages::kBuiltInFallbackText - 1, static_cast<size_t>(size) - 1);
  std::memcpy(buffer, qm::messages::kBuiltInFallbackText, length);
  buffer[length] = '\0';
  return static_cast<INT>(length);
}

INT LoadLocalStr(LONG id, LPSTR buffer, INT size) {
  if (!UsableBuffer(buffer, size)) return 0;
  buffer[0] = '\0';
  return LoadString(g_instance, static_cast<UINT>(id), buffer, size);
}

}  // namespace

QM_EXPORT INT LOADERRMSG(LONG code, LPSTR buffer, INT size) { return LoadErrorMsg(code, buffer, size); }
QM_EXPORT INT LOADLOCALSTR(LONG id, LPSTR buffer, INT size) { return LoadLocalStr(id, buffer, size); }

QM_EXPORT_TABLE({qm::messages::kLoadErrorMsgName, qm::messages::kLoadErrorMsgOrdinal, QM_PROC(LoadErrorMsg)},
                {qm::messages::kLoadLocalStrName, qm::messages::kLoadLocalStrOrdinal, QM_PROC(LoadLocalStr)},
                {"_LCLoadErrorMsg@12", 3, QM_PROC(LoadErrorMsg)},
                {"_LCLoadLocalStr@12", 4, QM_PROC(LoadLocalStr)})
