// The interface of the message library "Fennick.dll", the product's error texts keyed by status
// code: LOADERRMSG (a status, with fallbacks) and LOADLOCALSTR (any id, no fallback). Callers
// bind the exports by name or ordinal and fill the placeholders themselves.
#pragma once

#include "platform/win32/win32.h"

namespace qm::messages {

// Both exports take three 32-bit arguments (code or id, buffer, capacity in characters including
// the terminating null) and return the length of the text placed in the buffer.
using LoadErrorMsgProc = INT (*)(LONG code, LPSTR buffer, INT size);
using LoadLocalStrProc = INT (*)(LONG id, LPSTR buffer, INT size);

// Export names and ordinals as callers bind them.
inline constexpr char kLoadErrorMsgName[] = "LOADERRMSG";
inline constexpr char kLoadLocalStrName[] = "LOADLOCALSTR";
inline constexpr WORD kLoadErrorMsgOrdinal = 1;
inline constexpr WORD kLoadLocalStrOrdinal = 2;

// Text 1: what LOADERRMSG gives for a code without a text of its own.
inline constexpr UINT kUnexpectedErrorId = 1;
// Built into the code for a damaged table; differs from text 1 by the final asterisk.
inline constexpr char kBuiltInFallbackText[] = "Unexpected error (%4) occurred.*";

}  // namespace qm::messages
