// The lookup behind every program that words a status from the message library: one place that
// knows the library's file name and binds its export, and the rule for what counts as a short text.
#include "platform/interfaces/message_lookup.h"

#include "platform/interfaces/message_library.h"

namespace qm::messages {

HMODULE LoadMessageLibrary(const std::string& folder) {
  return LoadLibrary((folder + "Fennick.dll").c_str());
}

bool LoadErrorText(HMODULE library, int32_t status, std::string* text) {
  text->clear();
  auto load =
      library ? reinterpret_cast<LoadErrorMsgProc>(GetProcAddress(library, kLoadErrorMsgName)) : nullptr;
  if (!load) return false;
  text->resize(1024);
  text->resize(size_t(load(status, text->data(), int32_t(text->size()))));
  return true;
}

std::string ShortErrorText(HMODULE library, int32_t status) {
  std::string text;
  if (!LoadErrorText(library, status, &text)) return {};
  // Text 1 and the built-in fallback hold the number's placeholder, so they never pass here.
  if (text.find('%') != std::string::npos || text.find(".  ") != std::string::npos) return {};
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace qm::messages
