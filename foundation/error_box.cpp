// The dialog programs' error box and message pump.
#include "foundation/error_box.h"

namespace qm {

bool IsBoxTextId(const char* text) {
  // Only the pointer's value is examined, never what it points to. Windows keeps the lowest
  // addresses unmapped, so no real text can be mistaken for an id.
  const uintptr_t value = reinterpret_cast<uintptr_t>(text);
  return value >= 1 && value <= 9999;
}

std::string BoxTextOf(const char* text, HINSTANCE instance) {
  if (!text) return {};
  if (IsBoxTextId(text)) {
    char buffer[2048];
    // LoadString returns 0 for a missing id, which becomes an empty text, and cuts a string at
    // 2047 characters to fit its terminator.
    const int n = LoadString(instance, UINT(reinterpret_cast<uintptr_t>(text)), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
  }
  return text;
}

int ShowErrorBox(const ErrorBoxStyle& style, bool supportLine, int32_t code, const char* title,
                 const char* text1, const char* text2, const char* text3, const char* text4, UINT icon,
                 UINT buttons) {
  std::string caption = BoxTextOf(title, style.instance);
  // This also covers a title id whose string is missing.
  if (caption.empty()) caption = BoxTextOf(BoxText(style.defaultTitleId), style.instance);
  std::string body;
  for (const char* text : {text1, text2, text3, text4}) {
    const std::string part = BoxTextOf(text, style.instance);
    if (!part.empty()) body += part + "\r\n\r\n";
  }
  if (code != 0) body += "Error Code = " + std::to_string(code) + "\r\n\r\n";
  if (supportLine && style.supportLineId) body += BoxTextOf(BoxText(style.supportLineId), style.instance);
  // Expansion comes last, so it also reaches placeholders inside the callers' texts and the
  // support line.
  if (style.messageTemplate) {
    style.messageTemplate->Expand(&caption);
    style.messageTemplate->Expand(&body);
  }
  // Other icons, such as MB_ICONQUESTION, become the stop sign.
  if (icon != MB_ICONSTOP && icon != MB_ICONEXCLAMATION && icon != MB_ICONINFORMATION) icon = MB_ICONSTOP;
  return MessageBox(style.owner, body.c_str(), caption.c_str(), buttons | icon | MB_SETFOREGROUND);
}

int PumpMessages() {
  int count = 0;
  MSG message;
  // PM_REMOVE takes each message off the queue, and the loop ends once it is empty instead of
  // waiting.
  while (PeekMessage(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessage(&message);
    ++count;
  }
  return count;
}

}  // namespace qm
