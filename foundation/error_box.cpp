// The error box of the dialog programs and their message pump.
#include "foundation/error_box.h"

#include "foundation/text_utils.h"

namespace qm {

std::string BoxText::Resolve(const CPsMessageTemplate& messages) const {
  if (m_isText) return m_text;
  std::string text;
  if (m_id >= 1 && m_id <= 9999) messages.LoadText(m_id, &text);
  return text;
}

int ShowErrorBox(CPsMessageTemplate& messages, bool* supportLine, HWND owner, int32_t code,
                 const BoxText& title, const BoxText& text1, const BoxText& text2, const BoxText& text3,
                 const BoxText& text4, UINT icon) {
  std::string caption = title.Resolve(messages);
  if (caption.empty()) messages.LoadText(kUnexpectedErrorTitle, &caption);
  std::string body;
  for (const BoxText* text : {&text1, &text2, &text3, &text4}) {
    const std::string part = text->Resolve(messages);
    if (!part.empty()) body += part + "\r\n\r\n";
  }
  if (code != 0) body += FormatText("Error Code = %d", code) + "\r\n\r\n";
  std::string support;
  if (supportLine && *supportLine && messages.LoadText(kSupportLineString, &support)) body += support;
  messages.Expand(&caption);
  messages.Expand(&body);
  if (icon != MB_ICONSTOP && icon != MB_ICONEXCLAMATION && icon != MB_ICONINFORMATION) icon = MB_ICONSTOP;
  const int result = MessageBox(owner, body.c_str(), caption.c_str(), MB_OK | icon | MB_SETFOREGROUND);
  if (supportLine) *supportLine = true;
  return result;
}

int PumpMessages() {
  int count = 0;
  MSG message{};
  while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessage(&message);
    ++count;
  }
  return count;
}

}  // namespace qm
