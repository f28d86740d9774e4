// The Summary and System checkers: operating-system and processor names, where the service level
// is read, the time-zone section of pinned zones, the TZ warning, and the summary's versions and
// folders with its HotSync version rule.
#include "analyzer/system_checker.h"

#include <cstdlib>

#include "analyzer/analyzer_test_support.h"
#include "analyzer/summary_checker.h"
#include "analyzer/system_info.h"
#include "foundation/ps_path.h"

namespace qm {
namespace {

// These tests prepare a machine (registry values, a version setting, a time zone, files), run a
// checker on it and compare the text it reports. Entries runs one checker with its own reply list
// and flattens the replies into a single string, which the tests then search or cut into parts.
// SummaryCheckerTest builds on the same fixture and adds a product installation. The checkers read
// the machine while Analyze runs, so the settings must be in place before Entries or Versions is
// called.
class SystemCheckerTest : public testing::AnalyzerTest {
 protected:
  // Every entry of the checker as "level:text".
  template <typename Checker>
  static std::string Entries(int32_t section) {
    CQMRReplyList list;
    Checker checker(section);
    checker.Analyze(&list, 0);
    std::string out;
    // The list is rewound before the reading loop, which ends at the first null reply.
    list.IterateReplies();
    while (CQMRReply* entry = list.GetNextReply())
      out += std::to_string(entry->m_level) + ":" + entry->m_lines;
    return out;
  }
  // The cut starts two characters before the title to keep the level prefix "1:", and the length
  // grows by the same two. Without a time-zone title the result is empty; without the registry
  // heading it runs to the end of the text.
  static std::string TimeZonePart(const std::string& entries) {
    const size_t start = entries.find("Time Zone Information:");
    const size_t end = entries.find("Registry Info for Time Zone");
    return start == std::string::npos ? std::string() : entries.substr(start - 2, end - start + 2);
  }
};

TEST_F(SystemCheckerTest, OperatingSystemNamesAndServiceLevels) {
  // Both registry values are written up front with different texts, so the level found in each row
  // shows which of the two keys was read.
  RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion", "CSDVersion",
                 "Service Pack 2");
  RegWriteString(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion", "SubVersionNumber",
                 " A");
  // In the version text the low byte is the major number, the next byte the minor one, and a set
  // high bit means the family outside NT. 0xC0000A04 thus gives 4 and 0x0A, shown as 4.10, while
  // the upper word of 0x08930005 is build 2195.
  struct Case {
    const char* version;
    int32_t kind;
    const char* name;
    const char* level;
  } cases[] = {
      {"0x80000003", kOsWin32s, "Windows 32 3.0 (0x80000003 0)", " A"},
      {"0xC0000004", kOsWin95, "Windows 95 4.0 (0xC0000004 0)", " A"},
      {"0xC0000A04", kOsWin98, "Windows 98 4.10 (0xC0000A04 0)", " A"},
      {"0x08930005", kOsWin2000, "Windows 2000 5.0 (0x08930005 2195)", "Service Pack 2"},  // the NT rules
      {"0x05650004", kOsWinNT, "Windows NT 4.0 (0x05650004 1381)", "Service Pack 2"},
      {"0x0A280105", kOsWin2000, "Windows 2000 5.1 (0x0A280105 2600)", "Service Pack 2"},
      {"0x17700006", kOsWinNT, "Windows NT 6.0 (0x17700006 6000)", "Service Pack 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    SetMachineSetting("System", "Version", c.version);
    CPsSystemInfo probe;
    EXPECT_EQ(probe.GetOsKind(), c.kind);
    std::string name, level;
    probe.GetOsName(&name);
    EXPECT_EQ(name, c.name);
    EXPECT_TRUE(probe.GetServiceLevel(&level));
    EXPECT_EQ(level, c.level);
  }
  RegDeleteValue(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion");
  std::string folder;
  // The last row's version, 6.0, is still in force here, so the probe sees an NT system and gives
  // the folder; on the other family the call returns false.
  EXPECT_TRUE(CPsSystemInfo().GetNtSystemFolder(&folder));
  EXPECT_EQ(folder, "C:\\WINDOWS\\SYSTEM");
}

// ProcessorClass is static and works on a record filled in here, so the result does not depend on
// the host's processor. Intel level 15 falls outside the named range and gives class 6 with a
// hexadecimal level, while architecture 9 gives class 0 although its level is 6.
TEST_F(SystemCheckerTest, ProcessorClasses) {
  struct Case {
    WORD architecture, level;
    int32_t kind;
    const char* name;
  } cases[] = {{0, 3, 3, "Intel 80386"},
               {0, 4, 4, "Intel 80486"},
               {0, 5, 5, "Pentium"},
               {0, 6, 6, "Pentium II"},
               {0, 7, 7, "Pentium III"},
               {0, 15, 6, "Intel 0, Level 0x000F"},
               {9, 6, 0, "Non-Intel 9, Level 0x0006"}};
  for (const Case& c : cases) {
    SYSTEM_INFO info{};
    info.wProcessorArchitecture = c.architecture;
    info.wProcessorLevel = c.level;
    std::string name;
    EXPECT_EQ(CPsSystemInfo::ProcessorClass(info, &name), c.kind);
    EXPECT_EQ(name, c.name);
  }
}

TEST_F(SystemCheckerTest, ZoneWithoutDaylightTimeIsStandardTimeWithoutWarning) {
  // Both rule dates are all zero, which is how a zone says that it has no daylight time.
  TIME_ZONE_INFORMATION utc = testzones::Record(0, "UTC", SYSTEMTIME{}, "", SYSTEMTIME{});
  ASSERT_TRUE(SetTimeZoneInformation(&utc));
  const std::string entries = Entries<CQMRAnalyzeSys>(2);
  EXPECT_EQ(TimeZonePart(entries),
            "1:Time Zone Information:\r\n  System Date/Time 1/1/2006 0:00:00 in Standard Time\r\n"
            "  Time Zone Bias: 0\r\n  Standard Name Bias, Dates: UTC 0, 0/0/0 0:00:00\r\n"
            "  Daylight Name Bias, Dates:  0, 0/0/0 0:00:00\r\n  Daylight Savings: Not Disabled\r\n"
            "  1998 No Daylight Savings\r\n  1999 No Daylight Savings\r\n  2000 No Daylight Savings\r\n"
            "  2001 No Daylight Savings\r\n  2002 No Daylight Savings\r\n  2003 No Daylight Savings\r\n"
            "  2004 No Daylight Savings\r\n  2005 No Daylight Savings\r\n");
  // The search runs over the whole text, so it also relies on no time or value in it containing
  // "2:".
  EXPECT_EQ(entries.find("2:"), std::string::npos);
  EXPECT_NE(entries.find("\r\n   TZ = <Not Found>\r\n"), std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // section heading comes first.
  EXPECT_EQ(entries.rfind("1:********************************\r\n* S01. System\r\n", 0), 0u);
}

TEST_F(SystemCheckerTest, SouthernZoneAbsoluteDatesAndSwitchedOffDaylightTime) {
  TIME_ZONE_INFORMATION sydney = testzones::Sydney();
  sydney.StandardDate = testzones::Rule(3, 28, 3, 0, 2004);  // an absolute date: every year shows it
  ASSERT_TRUE(SetTimeZoneInformation(&sydney));
  // The switch changes only the "Daylight Savings" line: the yearly dates are still listed. The
  // start follows its rule, falling on Sunday, October 4 in 1998 and Sunday, October 2 in 2005,
  // while the absolute end stays the same.
  RegWriteDword(HKEY_LOCAL_MACHINE, kTimeZoneKey, kDisableAutoDaylightValue, 1);
  const std::string part = TimeZonePart(Entries<CQMRAnalyzeSys>(2));
  EXPECT_NE(part.find("  Daylight Savings: DISABLED\r\n"), std::string::npos) << part;
  EXPECT_NE(part.find("  1998 DS Dates: 10/4/1998  3/28/2004\r\n"), std::string::npos) << part;
  EXPECT_NE(part.find("  2005 DS Dates: 10/2/2005  3/28/2004\r\n"), std::string::npos) << part;
}

TEST_F(SystemCheckerTest, TzVariableIsAWarning) {
  setenv("TZ", "EST5EDT", 1);
  const std::string entries = Entries<CQMRAnalyzeSys>(2);
  // The variable is removed before the checks, so that it cannot reach later tests in the same
  // process.
  unsetenv("TZ");
  EXPECT_NE(entries.find("2:TZ Environment Variable is in use\r\n   TZ = EST5EDT\r\n"), std::string::npos);
  EXPECT_NE(entries.find("\r\n   TZ = EST5EDT\r\n"), std::string::npos);
}

class SummaryCheckerTest : public SystemCheckerTest {
 protected:
  // The base fixture is set up first, and the registry values and product program go on top of it.
  // No HotSync program is placed here, so a test that needs one adds it itself.
  void SetUp() override {
    SystemCheckerTest::SetUp();
    RegWriteString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path", "C:\\Palm");
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "C:\\Q25");
    Module("C:\\Q25\\Brenlow.exe", "2.507", "2,5,0,172");
  }
  // The file is created first so that the version block has something to go into. A failed
  // assertion leaves only this helper, not the test that called it.
  void Module(const std::string& path, const char* fileVersion, const char* productVersion) {
    PutFile(path, "MZ");
    ASSERT_TRUE(WriteVersionBlock(
        Host(path), StandardVersionBlock(fileVersion, productVersion, "M", "D", "I", "C", "O", "P")));
  }
  // The version summary and any error, without the index.
  std::string Versions() {
    // The cut begins at the level 0 entry. If that entry is absent, find returns npos and substr
    // throws, which fails the test.
    const std::string entries = Entries<CQMRAnalyzeSummary>(1);
    return entries.substr(entries.find("0:Quillmere"));
  }
};

// "10.0" is the telling row: compared as text it would sort before "2.0", but as a number it is
// later and gives no error. An empty version and a missing program both count as too old.
TEST_F(SummaryCheckerTest, HotSyncVersionsCompareAsNumbers) {
  struct Case {
    const char* version;  // null: no HotSync program
    bool error;
  } cases[] = {{"1.0", true}, {"10.0", false}, {"2.0", false}, {"3.0", false}, {"", true}, {nullptr, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "missing");
    // The program of the previous row is removed, so that the null row really finds none.
    DeleteFile("C:\\Palm\\HotSync.exe");
    if (c.version) Module("C:\\Palm\\HotSync.exe", c.version, "3.0");
    const std::string versions = Versions();
    EXPECT_EQ(versions.find("3:HotSync\xAE version is before 2.0\r\n") != std::string::npos, c.error)
        << versions;
  }
}

TEST_F(SummaryCheckerTest, ProductKeyTwoFiveWinsAndArgumentsDropAway) {
  RegWriteString(HKEY_LOCAL_MACHINE, kProductKeyOld, "Path", "C:\\Q20");
  Module("C:\\Q20\\Brenlow.exe", "2.0", "2,0,0,1");
  // The path carries an argument, yet the report must show just D:\Palm. The data directory still
  // comes from "Path", and since no program was placed in D:\Palm, the HotSync version is blank
  // and the version error follows.
  RegWriteString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "HotSyncPath",
                 "D:\\Palm\\HotSync.exe -x");
  EXPECT_EQ(Versions(),
            "0:Quillmere\xAE Version:       2.507 (2,5,0,172)\r\n"
            "HotSync\xAE Version:          ()\r\nQuillmere Directory:      C:\\Q25\r\n"
            "Palm Directory:           D:\\Palm\r\nPalm Data Directory:      C:\\Palm\r\n"
            "3:HotSync\xAE version is before 2.0\r\n");
  // Without the 2.5 key the 2.0 key names the product folder.
  RegDeleteTree(HKEY_CURRENT_USER, "Software\\Morlith");
  EXPECT_NE(Versions().find("Quillmere\xAE Version:       2.0 (2,0,0,1)\r\n"), std::string::npos);
}

}  // namespace
}  // namespace qm
