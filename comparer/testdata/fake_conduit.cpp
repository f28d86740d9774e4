// A stand-in conduit for the comparer's tests: KrConduitMsg keeps every message it is sent.
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace {
std::vector<std::string> g_messages;
}

QM_EXPORT int32_t KrConduitMsg(uint32_t message, intptr_t value, int32_t flag, const char* module) {
  std::string text =
      std::to_string(message) + " " + std::to_string(flag) + " " + (module ? module : "(null)");
  // Kinds 1 (a log line) and 6 carry a text.
  if ((message == 1 || message == 6) && value)
    text += std::string(" ") + reinterpret_cast<const char*>(value);
  g_messages.push_back(text);
  return 0;
}

QM_EXPORT int FakeConduitMessageCount() { return int(g_messages.size()); }
QM_EXPORT const char* FakeConduitMessage(int index) { return g_messages.at(size_t(index)).c_str(); }
