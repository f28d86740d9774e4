// The Registry checker: the conduit list's gaps, creators and product conduits, and the key
// dump's value forms, limits and failures (missing keys, refused access, failing enumerations).
#include "analyzer/registry_checker.h"

#include "analyzer/analyzer_test_support.h"
#include "platform/win32/fourcc.h"

namespace qm {
namespace {

// The expected message for an empty registry quotes this path, so it must equal the root the
// checker itself uses.
constexpr const char* kRoot = "Software\\U.S. Robotics\\Pilot Desktop";

// Fills the registry, runs the checker or a single key dump, and returns the result as one string
// to compare. Tests share the registry and the analyzer's indent within a run, so they clear keys
// they reuse and check that the indent returns to 0.
class RegistryCheckerTest : public testing::AnalyzerTest {
 protected:
  // Writes both values, so a conduit made here counts towards its creator and also as one of the
  // product's own.
  static void Conduit(int n, uint32_t creator) {
    const std::string key = std::string(kRoot) + "\\Application" + std::to_string(n);
    RegWriteDword(HKEY_CURRENT_USER, key, "Creator", creator);
    RegWriteDword(HKEY_CURRENT_USER, key, "Morlith", creator);
  }
  // The entries of the S10 section before the key dumps, as "level:text" lines.
  std::string Findings() {
    CQMRReplyList list;
    CQMRAnalyzeRegistry checker(3);
    checker.Analyze(&list, 0);
    std::string out;
    list.IterateReplies();
    // rfind with position 0 tests only for a prefix. It drops the star-line heading and the key
    // dumps, leaving the findings: level 3 for errors and 2 for warnings.
    while (CQMRReply* entry = list.GetNextReply())
      if (entry->m_lines.rfind("Registry Info", 0) != 0 && entry->m_lines.rfind("****", 0) != 0)
        out += std::to_string(entry->m_level) + ":" + entry->m_lines;
    return out;
  }
  static std::string Dump(HKEY root, const char* key) {
    std::string text;
    CQMRAnalyzeRegistry::DumpKey(root, key, &text);
    return text;
  }
};

// Each row fixes the findings and their order: gap, too many, too few, then the conduit total. In
// the second row "xyzw" matches no known creator, yet it raises the product total to 5 and so
// gives the excess warning.
TEST_F(RegistryCheckerTest, ConduitListFindings) {
  struct Case {
    std::vector<std::pair<int, uint32_t>> conduits;  // number, creator; all the product's
    const char* findings;
  } cases[] = {
      {{{0, FourCC("addr")}, {1, FourCC("date")}, {2, FourCC("todo")}, {3, FourCC("memo")}}, ""},
      {{{0, FourCC("addr")},
        {1, FourCC("date")},
        {2, FourCC("todo")},
        {3, FourCC("memo")},
        {5, FourCC("xyzw")}},
       "3:Gap in Application list between Application 3 and 5\r\n2:1 Excess Morlith conduits\r\n"},
      {{{1, FourCC("addr")}, {2, FourCC("date")}, {3, FourCC("todo")}, {4, FourCC("memo")}},
       "3:Gap in Application list between Application 0 and 1\r\n"},
      {{{0, FourCC("addr")}, {1, FourCC("date")}, {2, FourCC("todo")}, {3, FourCC("date")}},
       "3:Too many Creators:\r\n    Date = 2\r\n2:Too few Creators:\r\n    Memo = 0\r\n"},
      {{{0, FourCC("addr")}, {2, FourCC("todo")}, {3, FourCC("memo")}},
       "3:Gap in Application list between Application 0 and 2\r\n2:Too few Creators:\r\n    Date = 0\r\n"
       "3:1 Morlith conduits missing\r\n"},
      {{}, "3:Can not open SubKey Software\\U.S. Robotics\\Pilot Desktop RegError = 2\r\n"},
  };
  for (const Case& c : cases) {
    // Without this the conduits of the previous row would be counted again. It also leaves the
    // parent key absent for the last, empty row.
    RegDeleteTree(HKEY_CURRENT_USER, "Software\\U.S. Robotics");
    for (const auto& [n, creator] : c.conduits) Conduit(n, creator);
    SCOPED_TRACE(c.conduits.size());
    EXPECT_EQ(Findings(), c.findings);
  }
  // Sub-keys that are not applications are not counted.
  RegWriteDword(HKEY_CURRENT_USER, std::string(kRoot) + "\\Core", "Creator", FourCC("memo"));
  // The last row left no conduits, so "Core" is the only sub-key. Its memo creator must not count,
  // hence "Memo = 0", and the parent now opens, so four conduits are reported missing instead of
  // an open error.
  EXPECT_EQ(Findings(),
            "2:Too few Creators:\r\n    Addr = 0\r\n    Date = 0\r\n    Task = 0\r\n    Memo = 0\r\n"
            "3:4 Morlith conduits missing\r\n");
}

TEST_F(RegistryCheckerTest, ValueFormsByType) {
  const std::string key = "Software\\Morlith\\Forms";
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, key.c_str(), &k), 0);
  // Sets the key's default value, which the dump shows beside the heading and not as a line of its
  // own.
  RegSetValue(HKEY_CURRENT_USER, key.c_str(), REG_SZ, "the default", 11);
  auto dword = [&](const char* name, int32_t value) {
    RegSetValueEx(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  };
  // Stores exactly the bytes given. A terminating NUL is present only where the caller builds it
  // in with an explicit length, as for "Text".
  auto raw = [&](const char* name, DWORD type, const std::string& bytes) {
    RegSetValueEx(k, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
  };
  // 65000 and 64999 sit on either side of the switch from decimal to hexadecimal; -1 covers the
  // form that shows both.
  dword("Hex", 65000);
  dword("Both", -1);
  dword("Dec", 64999);
  raw("None", REG_NONE, "x");
  raw("Text", REG_SZ, std::string("abc\0", 4));
  raw("NoNul", REG_SZ, "abcdef");  // no terminator: read only as far as its size
  raw("Expand", REG_EXPAND_SZ, std::string("%TEMP%\0", 7));
  raw("Bin", REG_BINARY, "\x01\x02");
  raw("Big", REG_DWORD_BIG_ENDIAN, "1234");
  raw("Link", REG_LINK, "ab");
  raw("Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5));
  raw("Res", REG_RESOURCE_LIST, "r");
  // Types 9 and REG_QWORD lie above the last type with a text, so their lines end after the padded
  // name.
  raw("Type9", 9, "r");
  raw("Qword", REG_QWORD, "12345678");
  RegCloseKey(k);
  HKEY sub = nullptr;
  RegCreateKey(HKEY_CURRENT_USER, (key + "\\Child").c_str(), &sub);
  RegCloseKey(sub);
  // The comparison is exact, so it also depends on values being listed in the order they were
  // written. The child's heading has no root name and is padded to 16 columns although its default
  // is empty.
  EXPECT_EQ(
      Dump(HKEY_CURRENT_USER, key.c_str()),
      "  \r\n  [HKEY_CURRENT_USER\\Software\\Morlith\\Forms] the default\r\n"
      "    Hex             0x0000fde8\r\n    Both            -1 0xffffffff\r\n    Dec             64999\r\n"
      "    None            REG_NONE\r\n    Text            abc\r\n    NoNul           abcdef\r\n"
      "    Expand          %TEMP%\r\n    Bin             REG_BINARY\r\n    Big             "
      "REG_DWORD_BIG_ENDIAN\r\n"
      "    Link            REG_LINK\r\n    Multi           REG_MULTI_SZ\r\n    Res             "
      "REG_RESOURCE_LIST\r\n"
      "    Type9           \r\n    Qword           \r\n"
      "    \r\n    [Child]         \r\n");
  EXPECT_EQ(Analyzer().keyDumpIndent, 0);
}

TEST_F(RegistryCheckerTest, LimitsAndLongNames) {
  const std::string key = "Software\\Morlith\\Many";
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, key.c_str(), &k), 0);
  // Writes v1000 to v1304. Index 300, the last one shown, is v1300, so v1301 is the first to be
  // cut off.
  for (int i = 0; i < 305; ++i) {
    const int32_t value = i;
    RegSetValueEx(k, ("v" + std::to_string(1000 + i)).c_str(), 0, REG_DWORD,
                  reinterpret_cast<const BYTE*>(&value), 4);
  }
  // The longest name that fits: 524 characters and the NUL fill the 525-byte buffer. Here it comes
  // after the 305 numbers and so falls beyond the limit.
  const std::string longName(524, 'n');
  RegSetValueEx(k, longName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
  RegCloseKey(k);
  const std::string text = Dump(HKEY_CURRENT_USER, key.c_str());
  EXPECT_NE(text.find("    v1300           300\r\n"), std::string::npos);
  EXPECT_EQ(text.find("v1301"), std::string::npos);  // 301 values at most
  EXPECT_EQ(text.find(longName), std::string::npos);
  // Stopping at the limit is not a failure and must leave no error line.
  EXPECT_EQ(text.find("Error Enumerating"), std::string::npos);

  // With the numbers gone, the long name is the first value and must be shown whole, followed by
  // one blank because it is wider than the name column.
  RegDeleteTree(HKEY_CURRENT_USER, key.c_str());
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, key.c_str(), &k), 0);
  RegSetValueEx(k, longName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
  RegCloseKey(k);
  EXPECT_NE(Dump(HKEY_CURRENT_USER, key.c_str()).find("    " + longName + " x\r\n"), std::string::npos);
}

TEST_F(RegistryCheckerTest, FailuresGiveTheirLinesAndTheDumpGoesOn) {
  RegWriteString(HKEY_CURRENT_USER, "Software\\Morlith\\A", "Name", "value");
  RegWriteString(HKEY_CURRENT_USER, "Software\\Morlith\\B", "Name", "value");
  RegWriteString(HKEY_CURRENT_USER, "Software\\Morlith\\C\\D", "Name", "value");
  // A key that may be read but not changed is dumped in full.
  SetRegistryFaultHook([](const char* call, const std::string& path, REGSAM access) -> LONG {
    // Refuses an open that asks for the right to set values, so the dump below succeeds only if it
    // asks for reading alone.
    if (std::string(call) == "RegOpenKeyEx" && (access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    if (std::string(call) == "RegEnumValue" && path.find("\\B") != std::string::npos) return 1011;
    if (std::string(call) == "RegEnumKeyEx" && path.find("\\C") != std::string::npos) return 1015;
    // D is never reached in this dump, because enumerating the sub-keys of C fails first; the
    // expected text has no line for it.
    if (std::string(call) == "RegOpenKeyEx" && path.find("\\D") != std::string::npos)
      return ERROR_ACCESS_DENIED;
    return 0;
  });
  EXPECT_EQ(Dump(HKEY_CURRENT_USER, "Software\\Morlith"),
            "  \r\n  [HKEY_CURRENT_USER\\Software\\Morlith] \r\n"
            "    \r\n    [A]             \r\n      Name            value\r\n"
            "    \r\n    [B]             \r\n    Error Enumerating values in B RegError = 1011\r\n"
            "    \r\n    [C]             \r\n    Error Enumerating SubKeys in C RegError = 1015\r\n");
  // Replaces the first hook, so C can be enumerated again and D appears.
  SetRegistryFaultHook([](const char* call, const std::string& path, REGSAM) -> LONG {
    if (std::string(call) == "RegOpenKeyEx" && path.find("\\A") != std::string::npos)
      return ERROR_ACCESS_DENIED;
    if (std::string(call) == "RegQueryInfoKey" && path.find("\\B") != std::string::npos) return 6;
    return 0;
  });
  const std::string text = Dump(HKEY_CURRENT_USER, "Software\\Morlith");
  // The blank line and "[B]" straight after A's error show that the dump goes on with the next
  // sibling. B's heading is written before its key info is asked for, so it appears even though
  // that query fails.
  EXPECT_NE(text.find("    Can not open SubKey A RegError = 5\r\n    \r\n    [B]"), std::string::npos)
      << text;
  EXPECT_NE(text.find("    Can not get key info for SubKey B RegError = 6\r\n"), std::string::npos) << text;
  // D lies three levels down: its heading is indented by 6 and its value by 8, which also shows
  // that the failures of A and B gave their indent back.
  EXPECT_NE(text.find("      [D]             \r\n        Name            value\r\n"), std::string::npos);
  // A missing key leaves the indent of the dumps after it unchanged.
  EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, "Software\\Nothing"),
            "  Can not open SubKey Software\\Nothing RegError = 2\r\n");
  EXPECT_EQ(Analyzer().keyDumpIndent, 0);
}

}  // namespace
}  // namespace qm
