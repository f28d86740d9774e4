// The registry's hive model (not part of the Win32 surface): a hive's keys and values as this
// process holds them, the rules for key names and sub-key paths, and the hive's REGEDIT4 text
// form, which registry_text.cpp reads and writes. The store and the calls are in registry.cpp.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/win_machine.h"
#include "platform/win32/win_registry.h"

namespace qm::hive {

constexpr LONG kBadPathname = 161;  // ERROR_BAD_PATHNAME
// The platform's own limits: a key name of at most 255 characters and no control character, keys
// nested at most 512 deep below a hive's root. A hive beyond them is damaged, never walked.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxKeyDepth = 512;

// ---- Names: Windows-1252 case folding, the same rule as for file names ----

inline bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareNoCaseCp1252(a, b) == 0;
}

struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const { return CompareNoCaseCp1252(a, b) < 0; }
};

// ---- The hive model ----

struct Value {
  std::string name;  // "" is the default value
  DWORD type = REG_NONE;
  std::string data;
};

struct Key {
  std::string name;
  std::vector<Value> values;  // creation order
  std::map<std::string, std::unique_ptr<Key>, NoCaseLess> subKeys;

  Value* FindValue(const std::string& valueName) {
    for (auto& v : values)
      if (EqualNoCase(v.name, valueName)) return &v;
    return nullptr;
  }
  Key* FindSub(const std::string& subName) {
    auto it = subKeys.find(subName);
    return it == subKeys.end() ? nullptr : it->second.get();
  }
  Key* MakeSub(const std::string& subName) {
    if (Key* existing = FindSub(subName)) return existing;
    auto key = std::make_unique<Key>();
    key->name = subName;
    Key* raw = key.get();
    subKeys.emplace(subName, std::move(key));
    return raw;
  }
};

using Path = std::vector<std::string>;

Path SplitPathText(const std::string& text);
bool ValidKeyName(const std::string& name);
// A sub-key argument: null or "" is the key itself; a leading or doubled backslash is refused,
// one trailing backslash is tolerated, and so is a name the platform cannot hold.
LONG ParseSubKey(LPCSTR subKey, Path* out);

// Where a hive could not be read whole: the first line the parser could not take, and why.
struct HiveDamage {
  int line = 0;  // 0: the hive was read whole
  std::string why;
  int count = 0;  // bad lines found
};

// Reads a hive's REGEDIT4 text into `root`; the lines it cannot take are reported and the first
// is kept in `damage`.
void ParseHive(const std::string& text, const std::string& rootName, const std::string& file, Key* root,
               HiveDamage* damage);
// The hive's REGEDIT4 text.
std::string FormatHive(const Key& root, const std::string& rootName);

}  // namespace qm::hive
