// The registry's key names and sub-key paths: how a path's text splits into key names and which
// names the platform can hold.
#include "platform/win32/registry_hive.h"

namespace qm::hive {

Path SplitPathText(const std::string& text) {
  Path parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool ValidKeyName(const std::string& name) {
  if (name.empty() || name.size() > kMaxKeyNameLength) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// A sub-key argument: null or "" is the key itself; a leading or doubled backslash is refused,
// one trailing backslash is tolerated, and so is a name the platform cannot hold.
LONG ParseSubKey(LPCSTR subKey, Path* out) {
  out->clear();
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  std::string text = subKey;
  if (text[0] == '\\') return kBadPathname;
  if (text.back() == '\\') text.pop_back();
  if (text.find("\\\\") != std::string::npos) return kBadPathname;
  *out = SplitPathText(text);
  for (const std::string& part : *out) {
    if (!ValidKeyName(part)) return kBadPathname;
  }
  return ERROR_SUCCESS;
}

}  // namespace qm::hive
