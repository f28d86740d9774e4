// The Registry checker. Every key is opened for reading only, so a key the user may read but not
// change is dumped in full. Values are read into a buffer of the key's longest value + 4 bytes
// (at least 524), and text data never reads past the value's size, whether or not it ends in a
// NUL. Double words are formatted as signed 32-bit numbers. At most 301 values and 301 sub-keys
// of a key are shown.
#include "analyzer/registry_checker.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "analyzer/analyzer_context.h"
#include "analyzer/call_tracker.h"
#include "analyzer/text_ops.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/text_utils.h"

namespace qm {

namespace {

// Reaching this limit leaves the last call's status at ERROR_SUCCESS, so a longer list is cut off
// without an error line.
constexpr DWORD kLastIndex = 300;  // indices 0..300 are enumerated
// The buffers add one byte for the NUL, and their full size is passed in. A value name of 525
// bytes or more makes RegEnumValue fail, which ends that key's listing with an error line.
constexpr DWORD kNameSize = 524;   // names of up to 524 bytes
constexpr DWORD kClassSize = 524;
constexpr DWORD kMinValueBuffer = 524;
// Data starts in this column after the name. A name of 16 characters or more is followed by a
// single blank instead.
constexpr int32_t kNameColumn = 16;
constexpr int32_t kApplicationScan = 100;  // "Application0" .. "Application99"
constexpr int32_t kProductConduits = 4;

// One creator the conduit list should hold exactly once. The row's position is also its index in
// the counts of AnalyzeApplications, so the two arrays must keep the same order and length.
struct CreatorRow {
  uint32_t code;
  const char* label;
};
constexpr CreatorRow kCreators[] = {
    {kConduitIdAddr, "Addr"}, {kConduitIdDate, "Date"}, {kConduitIdToDo, "Task"}, {kConduitIdMemo, "Memo"}};

// One entry of the dump section. Both keys are dumped when both are set, not just the first that
// opens, so a spelling absent from this system gives a "Can not open SubKey" line. An unused slot
// is nullptr.
struct DumpRow {
  const char* title;
  HKEY root;
  const char* keys[2];
};
const DumpRow kDumpRows[] = {
    {"Registry Info for Morlith HKEY_CURRENT_USER:", HKEY_CURRENT_USER, {"Software\\Morlith", nullptr}},
    {"Registry Info for Morlith HKEY_LOCAL_MACHINE:", HKEY_LOCAL_MACHINE, {"Software\\Morlith", nullptr}},
    {"Registry Info for Software\\U.S. Robotics:", HKEY_CURRENT_USER, {"Software\\U.S. Robotics", nullptr}},
    {"Registry Info for Software\\Palm Computing:", HKEY_CURRENT_USER, {"Software\\Palm Computing", nullptr}},
    {"Registry Info for App Paths:",
     HKEY_LOCAL_MACHINE,
     {"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Brenlow.exe", nullptr}},
    {"Registry Info for Uninstall:",
     HKEY_LOCAL_MACHINE,
     {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quillmere", nullptr}},
    {"Registry Info for Windows Messaging Subsystem:",
     HKEY_LOCAL_MACHINE,
     {"SOFTWARE\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps", nullptr}},
    {"Registry Info for KnownDLLs:",
     HKEY_LOCAL_MACHINE,
     {"System\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs",
      "System\\CurrentControlSet\\Control\\SessionManager\\KnownDLLs"}},
    {"Registry Info for Known16DLLs:",
     HKEY_LOCAL_MACHINE,
     {"System\\CurrentControlSet\\Control\\Session Manager\\Known16DLLs",
      "System\\CurrentControlSet\\Control\\SessionManager\\Known16DLLs"}},
    {"Registry Info for Internet Access:", HKEY_CLASSES_ROOT, {"htmlfile", nullptr}},
};

// A value's data as the dump shows it, by type; types above 8 show nothing.
std::string ValueText(DWORD type, const BYTE* data, DWORD size) {
  switch (type) {
    case REG_NONE:
      return "REG_NONE";
    case REG_SZ:
    case REG_EXPAND_SZ: {
      const char* text = reinterpret_cast<const char*>(data);
      // strnlen stops at the first NUL or at size, whichever comes first, so "abcdef" stored
      // without a terminator gives exactly six characters.
      return std::string(text, strnlen(text, size));
    }
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD: {
      // Missing high bytes count as zero: a 2-byte value 34 12 reads as 0x1234, and an empty one
      // as 0.
      uint8_t bytes[4] = {};
      std::memcpy(bytes, data, size < 4 ? size : 4);
      const int32_t value = int32_t(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                                    uint32_t(bytes[3]) << 24);
      // Negative numbers must be handled first, as they would otherwise fall through to the plain
      // decimal form. -1 gives "-1 0xffffffff", 65000 gives "0x0000fde8" and 64999 gives "64999".
      if (value < 0) return FormatText("%d 0x%08x", value, uint32_t(value));
      if (value > 64999) return FormatText("0x%08x", uint32_t(value));
      return FormatText("%d", value);
    }
    case REG_DWORD_BIG_ENDIAN:
      return "REG_DWORD_BIG_ENDIAN";
    case REG_LINK:
      return "REG_LINK";
    case REG_MULTI_SZ:
      return "REG_MULTI_SZ";
    case REG_RESOURCE_LIST:
      return "REG_RESOURCE_LIST";
    default:
      return std::string();
  }
}

// The key's default value as text ("" when it has none).
std::string DefaultValue(HKEY key) {
  // The first query passes no buffer and only learns the size; the second fetches the data. If the
  // value grows in between, the second call fails and the result is empty.
  DWORD type = 0, size = 0;
  if (RegQueryValueEx(key, "", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || size == 0)
    return std::string();
  std::vector<BYTE> data(size + 1, 0);
  if (RegQueryValueEx(key, "", nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return std::string();
  const char* text = reinterpret_cast<const char*>(data.data());
  return std::string(text, strnlen(text, size));
}

// Gives back the two blanks DumpKey took on entry, so it must run once on each way out of DumpKey.
// The indent is shared through Analyzer() and never drops below 0.
void LowerIndent() {
  int32_t& indent = Analyzer().keyDumpIndent;
  indent = indent >= 2 ? indent - 2 : 0;
}

}  // namespace

CQMRAnalyzeRegistry::CQMRAnalyzeRegistry(int32_t section) {
  QMR_TRACE("CQMRAnalyzeRegistry::CQMRAnalyzeRegistry");
  m_section = section;
}

int32_t CQMRAnalyzeRegistry::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeRegistry::Repair");
  return 0;
}

int32_t CQMRAnalyzeRegistry::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeRegistry::Analyze");
  // The list is stored before the first Add call, because those calls are not handed one
  // themselves.
  m_replyList = list;
  CQMRReply* heading = AddRemark(kStarLine);
  heading->AddLine("* S10. Registry");
  heading->AddLine(kStarLine);
  AnalyzeApplications();
  GetRegistryInfo();
  return 0;
}

// Works in two passes over the same parent key. The first probes Application0, Application1 and so
// on by number to find a gap; the second enumerates the sub-keys to count creators and product
// conduits, whatever their numbers. If the parent cannot be opened or queried, the counts are not
// judged at all.
void CQMRAnalyzeRegistry::AnalyzeApplications() {
  QMR_TRACE("CQMRAnalyzeRegistry::AnalyzeApplications");
  const std::string base = kUSRoboticsRoot;
  int32_t lastOpened = 0;
  // A missing number matters only once a later one opens. With 0 to 3 and 5 present, 4 sets the
  // flag and 5 reports the gap "between 3 and 5"; numbers missing after the last application
  // report nothing. Only the first gap is reported. A list starting at 1 is reported as a gap
  // between 0 and 1, since lastOpened starts at 0.
  bool missedOne = false;
  for (int32_t n = 0; n < kApplicationScan; ++n) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, FormatText("%s\\Application%d", base.c_str(), n).c_str(), 0, KEY_READ,
                     &key) != ERROR_SUCCESS) {
      missedOne = true;
      continue;
    }
    RegCloseKey(key);
    if (missedOne) {
      AddError(FormatText("Gap in Application list between Application %d and %d", lastOpened, n));
      break;
    }
    lastOpened = n;
  }

  HKEY key = nullptr;
  LONG rc = RegOpenKeyEx(HKEY_CURRENT_USER, base.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    AddError(FormatText("Can not open SubKey %s RegError = %d", base.c_str(), int32_t(rc)));
    return;
  }
  char keyClass[kClassSize + 1] = {};
  DWORD classSize = sizeof keyClass;
  rc = RegQueryInfoKey(key, keyClass, &classSize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) {
    RegCloseKey(key);
    AddError(FormatText("Can get key info for SubKey %s RegError = %d", base.c_str(), int32_t(rc)));
    return;
  }
  int32_t counts[std::size(kCreators)] = {};
  int32_t productConduits = 0;
  LONG status = ERROR_SUCCESS;
  // The limit counts sub-keys of whatever name, including those skipped below.
  for (DWORD i = 0; i <= kLastIndex; ++i) {
    char name[kNameSize + 1] = {};
    DWORD nameSize = sizeof name;
    status = RegEnumKeyEx(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    if (CompareLeadingNoCase(name, "Application", -1) != 0) continue;
    const std::string subKey = base + "\\" + name;
    int32_t value = 0;
    if (ReadRegistryDword(HKEY_CURRENT_USER, subKey, "Creator", &value) == ERROR_SUCCESS)
      for (size_t c = 0; c < std::size(kCreators); ++c)
        if (uint32_t(value) == kCreators[c].code) ++counts[c];
    // Only the presence of a readable value counts here; its number is ignored.
    if (ReadRegistryDword(HKEY_CURRENT_USER, subKey, "Morlith", &value) == ERROR_SUCCESS) ++productConduits;
  }
  RegCloseKey(key);
  // ERROR_NO_MORE_ITEMS is the normal end of an enumeration. After a real error the counts
  // gathered so far are still judged below.
  if (status != ERROR_SUCCESS && status != ERROR_NO_MORE_ITEMS)
    AddError(FormatText("Error Enumerating SubKeys in %s RegError = %d", base.c_str(), int32_t(status)));

  // Adds a line for each creator whose count satisfies pick. The two tests below capture nothing,
  // which is what lets them convert to this plain function pointer.
  auto creatorEntry = [&](CQMRReply* entry, bool (*pick)(int32_t)) {
    for (size_t c = 0; c < std::size(kCreators); ++c)
      if (pick(counts[c])) entry->AddLine(FormatText("    %s = %d", kCreators[c].label, counts[c]));
  };
  auto tooMany = [](int32_t count) { return count > 1; };
  auto tooFew = [](int32_t count) { return count < 1; };
  // The loop only decides whether an entry is needed. The first hit makes creatorEntry list the
  // matching creators together, and the break prevents a second identical entry.
  for (int32_t count : counts)
    if (tooMany(count)) {
      creatorEntry(AddError("Too many Creators:"), tooMany);
      break;
    }
  for (int32_t count : counts)
    if (tooFew(count)) {
      creatorEntry(AddWarning("Too few Creators:"), tooFew);
      break;
    }
  // Three conduits give the error "1 Morlith conduits missing", five give the warning "1 Excess
  // Morlith conduits", and four give nothing.
  if (productConduits < kProductConduits)
    AddError(FormatText("%d Morlith conduits missing", kProductConduits - productConduits));
  else if (productConduits > kProductConduits)
    AddWarning(FormatText("%d Excess Morlith conduits", productConduits - kProductConduits));
}

void CQMRAnalyzeRegistry::GetRegistryInfo() {
  QMR_TRACE("CQMRAnalyzeRegistry::GetRegistryInfo");
  for (const DumpRow& row : kDumpRows) {
    CQMRReply* entry = AddRemark(row.title);
    for (const char* keyName : row.keys) {
      if (!keyName) continue;
      // DumpKey appends to its string, so a fresh one per key keeps the first key's dump from
      // being added to the entry twice.
      std::string text;
      DumpKey(row.root, keyName, &text);
      entry->AddLine(text);
    }
  }
}

// Calls itself for sub-keys, passing its own open key as the root and the same text. Failures
// become lines in the text rather than a return value, so a refused sub-key does not stop its
// siblings.
void CQMRAnalyzeRegistry::DumpKey(HKEY root, const char* keyName, std::string* text) {
  int32_t& indent = Analyzer().keyDumpIndent;
  indent += 2;
  // A key dumped from outside starts at 2 when the shared indent is 0, its sub-keys at 4, and the
  // values two further in than their key's heading.
  const int32_t at = indent;
  const std::string rootName = RegRootName(root);
  // An open key has no root name, so a sub-key's heading shows just its own name, such as
  // "[Child]".
  const std::string prefix = rootName.empty() ? std::string() : rootName + "\\";
  HKEY key = nullptr;
  LONG rc = RegOpenKeyEx(root, keyName, 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) {
    CQMRReply::AddLine(text, FormatText("Can not open SubKey %s RegError = %d", keyName, int32_t(rc)), at);
    LowerIndent();
    return;
  }
  CQMRReply::AddLine(text, "", at);
  std::string heading = "[" + prefix + keyName + "]";
  CQMRReply::PadTo(&heading, kNameColumn);
  CQMRReply::AddLine(text, heading + DefaultValue(key), at);

  char keyClass[kClassSize + 1] = {};
  DWORD classSize = sizeof keyClass, subKeys = 0, values = 0, longestValue = 0;
  rc = RegQueryInfoKey(key, keyClass, &classSize, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                       &longestValue, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) {
    RegCloseKey(key);
    CQMRReply::AddLine(
        text, FormatText("Can not get key info for SubKey %s RegError = %d", keyName, int32_t(rc)), at);
    LowerIndent();
    return;
  }
  // Stays at success when the key has no values, so that the sub-keys are still listed.
  LONG status = ERROR_SUCCESS;
  if (values > 0) {
    std::vector<BYTE> data(std::max<size_t>(kMinValueBuffer, size_t(longestValue) + 4));
    for (DWORD i = 0; i <= kLastIndex; ++i) {
      char name[kNameSize + 1] = {};
      // Both sizes are set again on each round, because RegEnumValue overwrites them with the
      // lengths it returned.
      DWORD nameSize = sizeof name, type = 0, dataSize = DWORD(data.size());
      status = RegEnumValue(key, i, name, &nameSize, nullptr, &type, data.data(), &dataSize);
      if (status != ERROR_SUCCESS) break;
      // The default value has an empty name and already stands beside the heading.
      if (name[0] == '\0') continue;
      std::string line = name;
      CQMRReply::PadTo(&line, kNameColumn);
      CQMRReply::AddLine(
          text, line + ValueText(type, data.data(), std::min<DWORD>(dataSize, DWORD(data.size()))), at + 2);
    }
    if (status != ERROR_SUCCESS && status != ERROR_NO_MORE_ITEMS)
      CQMRReply::AddLine(
          text, FormatText("Error Enumerating values in %s RegError = %d", keyName, int32_t(status)), at);
  }
  // Sub-keys are skipped if listing the values failed; the error line then ends this key's dump.
  if (status == ERROR_SUCCESS || status == ERROR_NO_MORE_ITEMS) {
    for (DWORD i = 0; i <= kLastIndex; ++i) {
      char name[kNameSize + 1] = {};
      DWORD nameSize = sizeof name;
      status = RegEnumKeyEx(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
      if (status != ERROR_SUCCESS) break;
      // The name is relative to key, so key has to stay open until this loop is done.
      DumpKey(key, name, text);
    }
    if (status != ERROR_SUCCESS && status != ERROR_NO_MORE_ITEMS)
      CQMRReply::AddLine(
          text, FormatText("Error Enumerating SubKeys in %s RegError = %d", keyName, int32_t(status)), at);
  }
  RegCloseKey(key);
  LowerIndent();
}

}  // namespace qm
