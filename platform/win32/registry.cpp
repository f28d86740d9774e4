// The registry's Win32 calls over open-key handles, and the helpers the system reads and writes
// values with. The hive model is registry_hive.h's, its REGEDIT4 text form registry_text.cpp's,
// and the cross-process store (lock file, reload on change, atomic replace) registry_store.h's.
// Every call runs as one operation: the process mutex, then the lock file (shared to read,
// exclusive to write), then the hives it touches are reloaded if another process replaced them.
// A read whose hive file is still the one the model was read from takes no lock: writers replace
// the file whole by renaming, so that look sees a finished hive, and the model is that hive. A
// read of a hive that still has no file takes none either: it reads as empty.
// Inside a read scope that look is made once per hive for the whole scope.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win32/registry_hive.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_process.h"
#include "platform/win32/win_registry.h"

namespace qm {
namespace {

using namespace hive;

REGSAM Normalize(REGSAM desired) {
  if (desired & 0x80000000u) desired |= KEY_READ;        // GENERIC_READ
  if (desired & 0x40000000u) desired |= KEY_WRITE;       // GENERIC_WRITE
  if (desired & 0x20000000u) desired |= KEY_EXECUTE;     // GENERIC_EXECUTE
  if (desired & 0x10000000u) desired |= KEY_ALL_ACCESS;  // GENERIC_ALL
  if (desired & 0x02000000u) desired |= KEY_ALL_ACCESS;  // MAXIMUM_ALLOWED
  return desired;
}

// Copies data into a caller's buffer with the size-query protocol of the value calls.
LONG CopyData(const std::string& bytes, BYTE* data, DWORD* size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  if (!size) return ERROR_SUCCESS;
  const DWORD needed = DWORD(bytes.size());
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  if (data && needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Copies a name with its terminator into a buffer of *size characters; *size becomes the length.
LONG CopyName(const std::string& name, LPSTR buffer, DWORD* size) {
  if (!buffer || !size) return ERROR_INVALID_PARAMETER;
  if (*size <= name.size()) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = DWORD(name.size());
  return ERROR_SUCCESS;
}

LONG EmptyClass(LPSTR keyClass, DWORD* classSize) {
  if (!classSize) return ERROR_SUCCESS;
  if (keyClass) {
    if (*classSize < 1) return ERROR_MORE_DATA;
    keyClass[0] = '\0';
  }
  *classSize = 0;
  return ERROR_SUCCESS;
}

// Opens (or, with create, makes) a sub-key of an open key and hands out a new handle.
LONG OpenOrCreate(HKEY key, LPCSTR subKey, REGSAM desired, bool create, PHKEY result, DWORD* disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Path rel;
  if (LONG rc = ParseSubKey(subKey, &rel)) return rc;
  Operation op(create);
  OpenKey parent;
  if (LONG rc = op.Handle(key, &parent)) return rc;
  if (LONG rc = op.HiveError(parent.hive)) return rc;
  Key* k = op.Find(parent);
  if (!k) return ERROR_KEY_DELETED;
  // The target's path, in the case stored for the parts that exist.
  OpenKey opened = parent;
  opened.access = Normalize(desired);
  size_t existing = 0;
  for (; existing < rel.size(); ++existing) {
    Key* next = k->FindSub(rel[existing]);
    if (!next) break;
    opened.path.push_back(next->name);
    k = next;
  }
  opened.path.insert(opened.path.end(), rel.begin() + long(existing), rel.end());
  if (LONG rc = op.Fault(create ? "RegCreateKeyEx" : "RegOpenKeyEx", opened, opened.access)) return rc;
  const bool creating = existing < rel.size();
  if (creating) {
    if (!create) return ERROR_FILE_NOT_FOUND;
    if (opened.path.size() > kMaxKeyDepth) return kBadPathname;
    if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    for (size_t i = existing; i < rel.size(); ++i) k = k->MakeSub(rel[i]);
    if (LONG rc = op.Save(parent.hive)) return rc;
  }
  if (disposition) *disposition = creating ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = op.NewHandle(opened);
  return ERROR_SUCCESS;
}

// Runs body on the key behind a handle after checking the access it needs.
template <typename Body>
LONG WithKey(const char* call, HKEY key, bool write, REGSAM needed, Body body) {
  Operation op(write);
  OpenKey open;
  if (LONG rc = op.Handle(key, &open)) return rc;
  if ((open.access & needed) != needed) return ERROR_ACCESS_DENIED;
  if (LONG rc = op.HiveError(open.hive)) return rc;
  Key* k = op.Find(open);
  if (!k) return ERROR_KEY_DELETED;
  if (LONG rc = op.Fault(call, open, needed)) return rc;
  return body(op, open, *k);
}

}  // namespace

std::string RegRootName(HKEY root) {
  const Predefined* p = FindPredefined(root);
  return p ? p->name : "";
}

void SetRegistryFaultHook(RegistryFaultHook hook) {
  Operation op(false);
  op.SetFault(std::move(hook));
}

std::string RegistryHiveDamage(HKEY root) {
  const Predefined* p = FindPredefined(root);
  if (!p) return {};
  Operation op(false);
  op.Root(p->hive);  // reads the file again when it changed
  const HiveCache& hive = TheState().hives[p->hive];
  if (hive.unreadable) return hive.file + ": cannot be read";
  if (hive.damage.line != 0)
    return hive.file + ":" + std::to_string(hive.damage.line) + ": " + hive.damage.why;
  return {};
}

HiveStamp RegistryHiveStamp(HKEY root) {
  HiveStamp stamp;
  const Predefined* p = FindPredefined(root);
  if (!p) return stamp;
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (state.fault) return stamp;
  FollowMachineOf(state);
  stamp.machine = state.machineRoot;
  const HiveCache& hive = state.hives[p->hive];
  const unsigned bit = 1u << p->hive;
  struct stat now {};
  // Inside a read scope a hive found to be its model's file (or found missing) stays so for the
  // rest of the scope, and the model's own look at it is the stamp (this process's writes renew
  // it).
  bool exists = false;
  if (ConfirmedInScope(hive, bit)) {
    exists = hive.HasFile();
    now = hive.sig;
  } else if (stat(hive.file.c_str(), &now) == 0) {
    exists = true;
    if (t_readScopeDepth > 0 && hive.HasFile() && SameFile(now, hive.sig)) t_confirmedHives |= bit;
  } else if (errno == ENOENT || errno == ENOTDIR) {
    if (t_readScopeDepth > 0 && hive.Absent()) t_confirmedHives |= bit;
  } else {
    return stamp;
  }
  if (exists) {
    stamp.exists = true;
    stamp.device = uint64_t(now.st_dev);
    stamp.inode = uint64_t(now.st_ino);
    stamp.size = uint64_t(now.st_size);
    stamp.seconds = int64_t(now.st_mtim.tv_sec);
    stamp.nanoseconds = int64_t(now.st_mtim.tv_nsec);
  }
  stamp.valid = true;
  return stamp;
}

RegistryReadScope::RegistryReadScope() {
  if (t_readScopeDepth++ == 0) t_confirmedHives = 0;
}

RegistryReadScope::~RegistryReadScope() {
  if (--t_readScopeDepth == 0) t_confirmedHives = 0;
}

std::string RegistryFolder() { return MachineRoot() + "/registry"; }

LONG RegWriteString(HKEY root, const std::string& subKey, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyEx(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc) return rc;
  rc = RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     DWORD(value.size() + 1));
  RegCloseKey(key);
  return rc;
}

LONG RegWriteDword(HKEY root, const std::string& subKey, const std::string& name, DWORD value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyEx(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc) return rc;
  rc = RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(key);
  return rc;
}

LONG RegReadString(HKEY root, const std::string& subKey, const std::string& name, std::string* value) {
  value->clear();
  return WithKey("RegQueryValueEx", root, false, 0, [&](Operation&, const OpenKey&, Key& base) -> LONG {
    Key* k = &base;
    for (const auto& part : SplitPathText(subKey))
      if (!(k = k->FindSub(part))) return ERROR_FILE_NOT_FOUND;
    const Value* v = k->FindValue(name);
    if (!v) return ERROR_FILE_NOT_FOUND;
    *value = v->data.substr(0, v->data.find('\0'));
    return ERROR_SUCCESS;
  });
}

LONG RegReadDword(HKEY root, const std::string& subKey, const std::string& name, DWORD* value) {
  *value = 0;
  DWORD size = 4, type = 0;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key);
  if (rc) return rc;
  rc = RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  return rc;
}

}  // namespace qm

using qm::hive::Key;
using qm::hive::OpenKey;
using qm::hive::Operation;
using qm::hive::Value;

LONG RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD, REGSAM desired, PHKEY result) {
  return qm::OpenOrCreate(key, subKey, desired, false, result, nullptr);
}

LONG RegOpenKey(HKEY key, LPCSTR subKey, PHKEY result) {
  if (result && (!subKey || !*subKey)) {
    *result = key;  // the same handle comes back, as the old call does
    return ERROR_SUCCESS;
  }
  return qm::OpenOrCreate(key, subKey, KEY_ALL_ACCESS, false, result, nullptr);
}

LONG RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM desired, const void*, PHKEY result,
                    DWORD* disposition) {
  return qm::OpenOrCreate(key, subKey, desired, true, result, disposition);
}

LONG RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result) {
  if (result && (!subKey || !*subKey)) {
    *result = key;
    return ERROR_SUCCESS;
  }
  return qm::OpenOrCreate(key, subKey, KEY_ALL_ACCESS, true, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
  if (qm::FindPredefined(key)) return ERROR_SUCCESS;
  // A handle lives in this process alone: closing it reads no hive and needs no lock file.
  qm::State& state = qm::TheState();
  std::lock_guard<std::mutex> guard(state.mutex);
  return state.handles.erase(reinterpret_cast<uintptr_t>(key)) != 0 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegFlushKey(HKEY key) {
  // Every write already replaced the hive file; only the handle is checked.
  return qm::WithKey("RegFlushKey", key, false, 0,
                     [](Operation&, const OpenKey&, Key&) -> LONG { return ERROR_SUCCESS; });
}

LONG RegQueryValueEx(HKEY key, LPCSTR valueName, DWORD*, DWORD* type, BYTE* data, DWORD* dataSize) {
  return qm::WithKey("RegQueryValueEx", key, false, KEY_QUERY_VALUE,
                     [&](Operation&, const OpenKey&, Key& k) -> LONG {
                       const Value* v = k.FindValue(valueName ? valueName : "");
                       if (!v) return ERROR_FILE_NOT_FOUND;
                       if (type) *type = v->type;
                       return qm::CopyData(v->data, data, dataSize);
                     });
}

LONG RegQueryValue(HKEY key, LPCSTR subKey, LPSTR data, LONG* dataSize) {
  qm::Path rel;
  if (LONG rc = qm::ParseSubKey(subKey, &rel)) return rc;
  return qm::WithKey("RegQueryValue", key, false, 0, [&](Operation&, const OpenKey&, Key& base) -> LONG {
    Key* k = &base;
    for (const auto& part : rel)
      if (!(k = k->FindSub(part))) return ERROR_FILE_NOT_FOUND;
    const Value* v = k->FindValue("");
    std::string text = v ? v->data : std::string();
    if (text.empty() || text.back() != '\0') text.push_back('\0');
    if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD size = *dataSize < 0 ? 0 : DWORD(*dataSize);
    const LONG rc = qm::CopyData(text, reinterpret_cast<BYTE*>(data), &size);
    *dataSize = LONG(size);
    return rc;
  });
}

LONG RegSetValueEx(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  return qm::WithKey("RegSetValueEx", key, true, KEY_SET_VALUE,
                     [&](Operation& op, const OpenKey& open, Key& k) -> LONG {
                       const std::string name = valueName ? valueName : "";
                       Value* v = k.FindValue(name);
                       if (!v) {
                         k.values.push_back(Value{name, type, {}});
                         v = &k.values.back();
                       }
                       v->type = type;
                       v->data.assign(reinterpret_cast<const char*>(data), dataSize);
                       return op.Save(open.hive);
                     });
}

LONG RegSetValue(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD) {
  if (type != REG_SZ || !data) return ERROR_INVALID_PARAMETER;
  HKEY sub = nullptr;
  LONG rc = RegCreateKeyEx(key, subKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &sub, nullptr);
  if (rc) return rc;
  // The text's own length counts, whatever size the caller gave.
  rc = RegSetValueEx(sub, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(data), DWORD(std::strlen(data) + 1));
  RegCloseKey(sub);
  return rc;
}

LONG RegDeleteValue(HKEY key, LPCSTR valueName) {
  return qm::WithKey("RegDeleteValue", key, true, KEY_SET_VALUE,
                     [&](Operation& op, const OpenKey& open, Key& k) -> LONG {
                       const std::string name = valueName ? valueName : "";
                       for (auto it = k.values.begin(); it != k.values.end(); ++it) {
                         if (qm::EqualNoCase(it->name, name)) {
                           k.values.erase(it);
                           return op.Save(open.hive);
                         }
                       }
                       return ERROR_FILE_NOT_FOUND;
                     });
}

namespace qm {
namespace {

// Removes a sub-key (leaf only unless tree); an empty path names the handle's own key.
LONG DeleteKey(HKEY key, LPCSTR subKey, bool tree) {
  Path rel;
  if (LONG rc = ParseSubKey(subKey, &rel)) return rc;
  return WithKey(tree ? "RegDeleteTree" : "RegDeleteKey", key, true, 0,
                 [&](Operation& op, const OpenKey& open, Key& base) -> LONG {
                   if (rel.empty() && tree) {
                     base.values.clear();
                     base.subKeys.clear();
                     return op.Save(open.hive);
                   }
                   Path full = open.path;
                   full.insert(full.end(), rel.begin(), rel.end());
                   if (full.size() <= open.fixedDepth || full.empty()) return ERROR_ACCESS_DENIED;  // a root
                   OpenKey parentKey = open;
                   parentKey.path.assign(full.begin(), full.end() - 1);
                   Key* parent = op.Find(parentKey);
                   Key* target = parent ? parent->FindSub(full.back()) : nullptr;
                   if (!target) return ERROR_FILE_NOT_FOUND;
                   if (!tree && !target->subKeys.empty()) return ERROR_ACCESS_DENIED;
                   parent->subKeys.erase(full.back());
                   return op.Save(open.hive);
                 });
}

}  // namespace
}  // namespace qm

LONG RegDeleteKey(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return qm::DeleteKey(key, subKey, false);
}

LONG RegDeleteTree(HKEY key, LPCSTR subKey) { return qm::DeleteKey(key, subKey, true); }

LONG RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD*, LPSTR keyClass,
                  DWORD* classSize, FILETIME* lastWriteTime) {
  return qm::WithKey("RegEnumKeyEx", key, false, KEY_ENUMERATE_SUB_KEYS,
                     [&](Operation&, const OpenKey&, Key& k) -> LONG {
                       if (index >= k.subKeys.size()) return ERROR_NO_MORE_ITEMS;
                       auto it = k.subKeys.begin();
                       std::advance(it, index);
                       if (LONG rc = qm::CopyName(it->second->name, name, nameSize)) return rc;
                       if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
                       return qm::EmptyClass(keyClass, classSize);
                     });
}

LONG RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  return RegEnumKeyEx(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValue(HKEY key, DWORD index, LPSTR valueName, DWORD* valueNameSize, DWORD*, DWORD* type,
                  BYTE* data, DWORD* dataSize) {
  return qm::WithKey("RegEnumValue", key, false, KEY_QUERY_VALUE,
                     [&](Operation&, const OpenKey&, Key& k) -> LONG {
                       if (index >= k.values.size()) return ERROR_NO_MORE_ITEMS;
                       const Value& v = k.values[index];
                       if (LONG rc = qm::CopyName(v.name, valueName, valueNameSize)) return rc;
                       if (type) *type = v.type;
                       return qm::CopyData(v.data, data, dataSize);
                     });
}

LONG RegQueryInfoKey(HKEY key, LPSTR keyClass, DWORD* classSize, DWORD*, DWORD* subKeys, DWORD* maxSubKeyLen,
                     DWORD* maxClassLen, DWORD* values, DWORD* maxValueNameLen, DWORD* maxValueLen,
                     DWORD* securityDescriptor, FILETIME* lastWriteTime) {
  return qm::WithKey("RegQueryInfoKey", key, false, KEY_QUERY_VALUE,
                     [&](Operation&, const OpenKey&, Key& k) -> LONG {
                       if (LONG rc = qm::EmptyClass(keyClass, classSize)) return rc;
                       DWORD longestKey = 0, longestName = 0, longestData = 0;
                       for (const auto& [name, sub] : k.subKeys)
                         longestKey = std::max(longestKey, DWORD(sub->name.size()));
                       for (const auto& v : k.values) {
                         longestName = std::max(longestName, DWORD(v.name.size()));
                         longestData = std::max(longestData, DWORD(v.data.size()));
                       }
                       if (subKeys) *subKeys = DWORD(k.subKeys.size());
                       if (maxSubKeyLen) *maxSubKeyLen = longestKey;
                       if (maxClassLen) *maxClassLen = 0;
                       if (values) *values = DWORD(k.values.size());
                       if (maxValueNameLen) *maxValueNameLen = longestName;
                       if (maxValueLen) *maxValueLen = longestData;
                       if (securityDescriptor) *securityDescriptor = 0;
                       if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
                       return ERROR_SUCCESS;
                     });
}
