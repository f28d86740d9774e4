// The mail client, second calendar store and profile checkers: editions, module findings by
// table, the settings that steer synchronisation, profiles, and the cross-check with neither
// product present.
#include "analyzer/outlook_checker.h"

#include "analyzer/analyze.h"
#include "analyzer/analyzer_test_support.h"
#include "foundation/ps_path.h"

namespace qm {
namespace {

constexpr const char* kClient = "C:\\Program Files\\Microsoft Office\\Office";
constexpr const char* kServerKey = "CLSID\\{0006F033-0000-0000-C000-000000000046}\\LocalServer32";
// The checker's table without OUTLOOK.EXE and OUTLLIB.DLL, which InstallClient puts into the
// program folder. A name added to the checker's table must be added here too, or the cases without
// a removed module get a finding.
constexpr const char* kOutlookModules[] = {
    "ADVAPI32.DLL", "COMCTL32.DLL", "COMDLG32.DLL", "GDI32.DLL", "KERNEL32.DLL", "MAPI32.DLL",
    "MAPI32x.DLL",  "MAPISTUB.DLL", "MPR.DLL",      "MSO97.DLL", "MSO9.DLL",     "MSVCIRT.DLL",
    "MSVCRT.DLL",   "MSVCRT40.DLL", "NTDLL.DLL",    "OLE32.DLL", "OLEAUT32.DLL", "OUTLRPC.DLL",
    "RPCRT4.DLL",   "SHELL32.DLL",  "USER32.DLL"};

class OutlookCheckerTest : public testing::AnalyzerTest {
 protected:
  // The file is made first and then given its version block. A failed assertion leaves only this
  // helper; the test itself goes on.
  void Make(const std::string& path, const char* fileVersion = "1.0") {
    PutFile(path, "MZ");
    ASSERT_TRUE(WriteVersionBlock(Host(path), StandardVersionBlock(fileVersion, fileVersion, "Maker",
                                                                   "Product", "Desc", "(c)", "x", "x")));
  }
  // Taken from CPsPath instead of a fixed text, so the modules land in the system folder of the
  // machine under test.
  static std::string System() {
    CPsPath system;
    system.SetToSystemDirectory();
    return system.Text();
  }
  // A registered mail client of the given version with all its modules (the library in the
  // program folder, the rest in the system folder, msmapi32.dll in the NT language folder).
  void InstallClient(const char* version) {
    // Only the program gets the version of the case, since the edition is read from this file; the
    // modules keep the default.
    Make(std::string(kClient) + "\\OUTLOOK.EXE", version);
    Make(std::string(kClient) + "\\OUTLLIB.DLL");
    for (const char* name : kOutlookModules) Make(System() + "\\" + name);
    Make("C:\\Program Files\\Common Files\\System\\Mapi\\1033\\NT\\msmapi32.dll");
    RegWriteString(HKEY_CLASSES_ROOT, kServerKey, "", std::string(kClient) + "\\OUTLOOK.EXE");
  }
};

TEST_F(OutlookCheckerTest, EditionAndModuleFindings) {
  struct Case {
    const char* version;
    const char* removed;  // a module taken away, or null
    const char* summary;
    int32_t level;  // the level of the finding for the removed module
  } cases[] = {
      {"9.0.0.4201", nullptr, "Outlook 2000 Version:     ", -1},
      {"8.5.5104.6", nullptr, "Outlook '98 Version:      ", -1},
      {"8.0", nullptr, "Outlook '97 Version:      ", -1},
      {"10.0", nullptr, "Outlook Version:          ", -1},
      {"9.0.0.4201", "OUTLLIB.DLL", "Outlook 2000 Version:     ", kLevelError},
      {"9.0.0.4201", "MSO9.DLL", "Outlook 2000 Version:     ", kLevelWarning},
      {"9.0.0.4201", "msmapi32.dll", "Outlook 2000 Version:     ", kLevelWarning},
  };
  // All cases share one machine. InstallClient runs again for each of them and so puts back the
  // module that the case before took away.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + (c.removed ? c.removed : ""));
    InstallClient(c.version);
    if (c.removed) {
      // FindModule falls back to a second folder, so the module is removed from all three places.
      // The result of DeleteFile is ignored because the file is in just one of them.
      for (const std::string& folder :
           {System(), std::string(kClient),
            std::string("C:\\Program Files\\Common Files\\System\\Mapi\\1033\\NT")})
        DeleteFile((folder + "\\" + c.removed).c_str());
    }
    CQMRAnalyzeOutlook checker(kSectionOutlook);
    const std::string all = Entries(&checker);
    EXPECT_TRUE(checker.IsPresent());
    // For the "8.0" case this is "0:Outlook '97 Version:      8.0 (8.0) " followed by the
    // program's path. The number before the colon is the entry's level.
    const std::string summary =
        std::string("0:") + c.summary + c.version + " (" + c.version + ") " + kClient + "\\OUTLOOK.EXE\r\n";
    EXPECT_NE(all.find(summary), std::string::npos) << all;
    // Restricted to warnings and above, which leaves out the module list that also holds the "File
    // Not Found" line.
    const std::string findings = Entries(&checker, kLevelWarning);
    if (c.level < 0) {
      EXPECT_EQ(findings, "");
    } else {
      // The text starts with the level of the first finding, so this checks warning against error
      // for the removed module.
      EXPECT_EQ(findings.substr(0, 2), std::to_string(c.level) + ":") << findings;
      EXPECT_NE(findings.find("File Not Found"), std::string::npos) << findings;
    }
  }
}

TEST_F(OutlookCheckerTest, SyncSettings) {
  InstallClient("9.0.0.4201");
  constexpr const char* kCma = "Software\\Microsoft\\Office\\9.0\\CMA";
  // The order matters, as the cases share one registry: the first needs the value to be absent,
  // and the last replaces the double word by a string, which must read as not found although its
  // text is "2".
  struct Case {
    std::function<void()> plant;
    const char* line;
    int32_t level;
  } cases[] = {
      {[] {}, "<not found>", kLevelRemark},
      {[&] { RegWriteDword(HKEY_CURRENT_USER, kCma, "MakeCMAContacts", 2); }, "2", kLevelWarning},
      {[&] { RegWriteDword(HKEY_CURRENT_USER, kCma, "MakeCMAContacts", 1); }, "1", kLevelRemark},
      {[&] { RegWriteString(HKEY_CURRENT_USER, kCma, "MakeCMAContacts", "2"); }, "<not found>", kLevelRemark},
  };
  for (const Case& c : cases) {
    c.plant();
    CQMRAnalyzeOutlook checker(kSectionOutlook);
    // The level stands in front of the remark's own title, so the case with 2 proves that this
    // entry itself became a warning.
    const std::string expected = std::to_string(c.level) + ":SBCM Private Value:\r\n  " + kCma +
                                 "\\MakeCMAContacts = " + c.line + "\r\n";
    EXPECT_NE(Entries(&checker).find(expected), std::string::npos) << Entries(&checker);
  }
}

TEST_F(OutlookCheckerTest, NeitherStorePresent) {
  // The server's arguments hold a slash: the path is taken as it stands and not repaired.
  RegWriteString(HKEY_CLASSES_ROOT, kServerKey, "", "C:\\Gone\\OUTLOOK.EXE /x:a/b");
  // The key is there but the file is not, so the program counts as absent.
  CQMRAnalyzeOutlook outlook(kSectionOutlook);
  const std::string entries = Entries(&outlook);
  EXPECT_FALSE(outlook.IsPresent());
  EXPECT_NE(entries.find("0:Outlook Version:          Outlook not found\r\n"), std::string::npos) << entries;
  EXPECT_EQ(entries.find("Outlook Modules:"), std::string::npos);
  // Here no server key was written at all, which takes the other way to "not found": the empty
  // value that skips the file lookup.
  CQMRAnalyzeSchedPlus schedule(kSectionSchedPlus);
  EXPECT_NE(Entries(&schedule).find("0:Schedule Plus Version:    Schedule Plus not found\r\n"),
            std::string::npos);

  // A whole analysis on the same machine, because the finding that both products are missing is
  // checked in the finished report and not in one checker's entries.
  CQMRAnalyze analysis;
  analysis.m_reportPath = "C:\\report.txt";
  ASSERT_TRUE(analysis.Analyze());
  EXPECT_NE(Read("C:\\report.txt").find("Neither Outlook nor Schedule Plus are present"), std::string::npos);
}

TEST_F(OutlookCheckerTest, Profiles) {
  constexpr const char* kProfiles =
      "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";
  const std::string calendar = std::string(kProfiles) + "\\Calendar\\5363686564756c65506c7573322e3000";
  RegWriteString(HKEY_CURRENT_USER, calendar, "001e03e8", "C:\\cal.scd");
  RegWriteString(HKEY_CURRENT_USER, calendar, "001e03e9", "Ann");
  // The value only serves to create the profile key; with no calendar subkey the profile is listed
  // by its bare name.
  RegWriteString(HKEY_CURRENT_USER, std::string(kProfiles) + "\\Mail", "x", "y");
  // LocalUser stays unset, so the line ends in an empty pair of quotes.
  RegWriteString(HKEY_CURRENT_USER, "Software\\Microsoft\\Schedule+\\Application", "LocalPath", "C:\\s.scd");
  CQMRAnalyzeProfiles checker(kSectionProfiles);
  const std::string list = "List of Profiles:\r\n     Calendar -- C:\\cal.scd (Ann)\r\n     Mail\r\n";
  // An exact match, which also fixes the order: the profile list as summary and remark, then the
  // calendar path as summary and remark.
  EXPECT_EQ(Entries(&checker), "0:" + list + "1:" + list +
                                   "0:Schedule+ LocalPath       C:\\s.scd for \"\"\r\n" +
                                   "1:Schedule+ LocalPath       C:\\s.scd for \"\"\r\n");

  // More than 301 profiles: the first 301 are listed.
  for (int i = 0; i < 310; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%03d", i);
    RegWriteString(HKEY_CURRENT_USER, std::string(kProfiles) + "\\" + name, "x", "y");
  }
  CQMRAnalyzeProfiles many(kSectionProfiles);
  const std::string text = Entries(&many);
  // Calendar and Mail take two of the 301 places, which leaves 299 for P000 to P298; P299 is the
  // first one cut off.
  EXPECT_NE(text.find("P298"), std::string::npos);
  EXPECT_EQ(text.find("P299"), std::string::npos);
}

}  // namespace
}  // namespace qm
