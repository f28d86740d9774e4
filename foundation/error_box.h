// The dialog programs' error box and message pump. Each program passes its own message template
// (whose module holds the string table the ids name) and its own support-line switch.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/message_template.h"
#include "platform/win32/win32.h"

namespace qm {

// A title or text of the box: a string id from 1 to 9999 of the template's module, or a text;
// none (id 0) adds nothing.
class BoxText {
 public:
  BoxText() = default;
  BoxText(UINT id) : m_id(id) {}       // NOLINT: ids and texts mix in one call
  BoxText(int id) : m_id(UINT(id)) {}  // NOLINT
  BoxText(const char* text) : m_text(text ? text : ""), m_isText(true) {}  // NOLINT
  BoxText(std::string text) : m_text(std::move(text)), m_isText(true) {}   // NOLINT
  // The text, "" for none or a missing string.
  std::string Resolve(const CPsMessageTemplate& messages) const;

 private:
  UINT m_id = 0;
  std::string m_text;
  bool m_isText = false;
};

constexpr UINT kUnexpectedErrorTitle = 2001;  // "Quillmere® Unexpected Error"
constexpr UINT kSupportLineString = 2140;

// Title (empty: string 2001) and body: each non-empty text followed by a blank line, "Error Code =
// %ld" and a blank line when `code` is not 0, then string 2140 when *supportLine is set. Both pass
// the template; the icon is 16, 48 or 64 (else 16); the box is owned by `owner` and brought to
// the foreground. *supportLine is set again afterwards. The box's result.
int ShowErrorBox(CPsMessageTemplate& messages, bool* supportLine, HWND owner, int32_t code,
                 const BoxText& title, const BoxText& text1, const BoxText& text2, const BoxText& text3,
                 const BoxText& text4, UINT icon);

// Removes and dispatches every message waiting for this thread; how many there were.
int PumpMessages();

}  // namespace qm
