// The dialog programs' error box and message pump. The box: a title and up to four texts, each a string id or
// a text, the error code and an optional support line, passed through the program's message template and
// shown in the foreground. Each program gives its own default title, support line and template.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/message_template.h"
#include "platform/win32/win32.h"

namespace qm {

// A box argument: a string id from 1 to 9999 carried in the pointer, or a text (null or empty: none).
inline const char* BoxText(UINT stringId) { return reinterpret_cast<const char*>(uintptr_t(stringId)); }
bool IsBoxTextId(const char* text);
// The argument's text: the string of an id (empty when missing), else the text itself.
std::string BoxTextOf(const char* text, HINSTANCE instance);

struct ErrorBoxStyle {
  UINT defaultTitleId = 0;                        // for an empty title
  UINT supportLineId = 0;                         // the support line's string; 0 for none
  CPsMessageTemplate* messageTemplate = nullptr;  // null: texts shown as they are
  HWND owner = nullptr;
  HINSTANCE instance = nullptr;  // whose string table the ids name
};

// The body is each non-empty text followed by "\r\n\r\n", then "Error Code = %ld" and "\r\n\r\n"
// for a non-zero code, then the support line when `supportLine` is set. The icon is 16, 48 or
// 64 (anything else becomes 16). Returns the box's answer.
int ShowErrorBox(const ErrorBoxStyle& style, bool supportLine, int32_t code, const char* title,
                 const char* text1, const char* text2, const char* text3, const char* text4, UINT icon,
                 UINT buttons = MB_OK);

// Removes and dispatches every message waiting for this thread (after a modal dialog); the
// number handled.
int PumpMessages();

}  // namespace qm
