// The product and dependency checkers on a made machine: the registered versions, the module
// versions against the configuration program's, the MAPI library's maker, and the libraries the
// product needs.
#include "analyzer/product_checker.h"

#include "analyzer/analyze.h"
#include "analyzer/analyzer_test_support.h"
#include "foundation/ps_path.h"

namespace qm {

namespace {

// Runs each checker against a made machine and reads its findings back as text, where an entry
// starts with its level: 2 for a warning, 3 for an error. The fixture builds a sound installation,
// and the tests then change version blocks, delete files or move registry keys and run a new
// checker. The first test covers the installed versions and modules, the second the MAPI supplier
// and the system libraries. State planted by one case has to be undone or overwritten before the
// next, since the cases of a test share one machine.
constexpr const char* kProduct = "C:\\Program Files\\Quillmere";
// The MAPI cases overwrite this file's version block, and the second test deletes it at its end.
constexpr const char* kMapi = "C:\\WINDOWS\\SYSTEM32\\Mapi32.dll";

class ProductCheckerTest : public testing::AnalyzerTest {
 protected:
  // The base set-up comes first, then the sound installation that the tests damage.
  void SetUp() override {
    AnalyzerTest::SetUp();
    MakeMadeMachine();
  }

 public:
  // Public because the case lambdas call it through a ProductCheckerTest reference. They stand in
  // a class derived from the fixture, where protected access through the base type is refused. The
  // file version is fixed at "1.0", which is why the expected warning shows "1.0" beside the
  // planted product version.
  void Stamp(const std::string& path, const std::string& productVersion, const std::string& company = "Maker",
             const std::string& product = "Product") {
    ASSERT_TRUE(WriteVersionBlock(
        Host(path), StandardVersionBlock("1.0", productVersion, company, "Desc", "x", "(c)", "x", product)));
  }
  // Makes a new checker for each call, so no installed version or folder is left from an earlier
  // run.
  static std::string Product(int32_t minLevel = kLevelSummary) {
    CQMRAnalyzeQMR checker(kSectionProduct);
    return Entries(&checker, minLevel);
  }
  static std::string Depends(int32_t minLevel = kLevelSummary) {
    CQMRAnalyzeDepends checker(kSectionDepends);
    return Entries(&checker, minLevel);
  }
};

TEST_F(ProductCheckerTest, InstalledVersionsAndModules) {
  // Kept as a named object, because its version members are looked at after the run.
  CQMRAnalyzeQMR sound(kSectionProduct);
  const std::string text = Entries(&sound);
  EXPECT_EQ(sound.m_installedVersion, 3);
  EXPECT_EQ(sound.m_referenceVersion, "2,5,0,172");
  // A sound installation must give no warning and no error, which would show as "2:" or "3:".
  EXPECT_EQ(text.find("2:"), std::string::npos) << text;
  EXPECT_EQ(text.find("3:"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("1:Quillmere Directory:  ") + kProduct +
                      "\r\nPalm Directory:           C:\\Palm\r\nPalm Data Directory:      C:\\Palm\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("1:Brenlow Version:\r\n  Brenlow.exe     \"2.507\" (2,5,0,172) "), std::string::npos);
  EXPECT_NE(text.find("\r\n  Tollick.dll     \"2.507\" (2,5,0,172) "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n  Instaide.dll    \""), std::string::npos) << text;

  // One change to the sound machine and the finding it should cause. Two cases plant a plus sign,
  // once in the module and once in the reference program, and both must silence the version
  // warning.
  struct Case {
    std::function<void(ProductCheckerTest&)> plant;
    const char* finding;  // the start of the findings, "" for none
  } cases[] = {
      {[](ProductCheckerTest& t) { t.Stamp(std::string(kProduct) + "\\Tollick.dll", "2,5,0,171"); },
       "2:QMR module with different version:\r\nTollick.dll     \"1.0\" (2,5,0,171) "},
      {[](ProductCheckerTest& t) { t.Stamp(std::string(kProduct) + "\\Tollick.dll", "2,5,0,171+"); }, ""},
      {[](ProductCheckerTest& t) { t.Stamp(std::string(kProduct) + "\\Brenlow.exe", "2,5,0,172+"); }, ""},
      {[](ProductCheckerTest&) { DeleteFile((std::string(kProduct) + "\\Fennick.dll").c_str()); },
       "3:QMR module is missing:\r\nFennick.dll     File Not Found, error = 0x00000000  "},
      {[](ProductCheckerTest&) { RegWriteString(HKEY_CURRENT_USER, kProductKeyOld, "Path", "C:\\Old"); },
       "3:Both versions 2.x and 2.505 of Quillmere\xAE appear to be installed!\r\n"},
  };
  for (const Case& c : cases) {
    c.plant(*this);
    const std::string findings = Product(kLevelWarning);
    // An empty expectation means no findings at all. Otherwise the text is compared from its
    // start, which leaves the rest of the file's line open.
    if (*c.finding == 0)
      EXPECT_EQ(findings, "");
    else
      EXPECT_EQ(findings.rfind(c.finding, 0), 0u) << findings;
    MakeMadeMachine();  // the files and keys as they were
    // The last case planted this key in the user's hive; left there, it would count as a second
    // installed version.
    RegDeleteTree(HKEY_CURRENT_USER, kProductKeyOld);
  }

  // Only the 2.0 key: modules are looked for in the handheld vendor's folder.
  RegDeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
  // Deleted from both hives, since the checker turns to the user's hive when the machine's read
  // fails.
  RegDeleteTree(HKEY_CURRENT_USER, kProductKey);
  // The key names the product folder, yet the modules must be sought in C:\Palm, which shows that
  // version 2 switches the folder.
  RegWriteString(HKEY_LOCAL_MACHINE, kProductKeyOld, "Path", kProduct);
  CQMRAnalyzeQMR old(kSectionProduct);
  const std::string oldText = Entries(&old);
  EXPECT_EQ(old.m_installedVersion, 2);
  EXPECT_NE(
      oldText.find("\r\n  Pellory.dll     File Not Found, error = 0x00000000  C:\\Palm\\Pellory.dll\r\n"),
      std::string::npos)
      << oldText;
  // Neither key.
  RegDeleteTree(HKEY_LOCAL_MACHINE, kProductKeyOld);
  // With both keys gone the version stays 0, which is the "not completely installed" error.
  EXPECT_NE(Product().find("3:Quillmere\xAE does not appear to be completely installed!  \r\n"),
            std::string::npos);
}

TEST_F(ProductCheckerTest, MapiMakerAndDependentModules) {
  EXPECT_EQ(Depends(kLevelWarning), "");
  // GetMapi32Info returns before the listing when the library is the expected build.
  EXPECT_EQ(Depends().find("Finding all Mapi32.* files"), std::string::npos);  // the maker's build

  const std::string wrong = "3:MAPI32.dll in your System folder is not correct.\r\n";
  // The findings field has three states: null expects the "unexpected version" warning, an empty
  // text expects no finding, and other text is the second line after the common error line.
  struct Case {
    const char* company;
    const char* product;
    const char* findings;
    int32_t infoLevel;
  } cases[] = {
      {"QUALCOMM Incorporated", "Eudora",
       "It was provided with Eudora, not by Microsoft, and can not be used by Quillmere\xAE.\r\n",
       kLevelError},
      {"Netscape Communications", "Netscape Navigator",
       "It was provided with NetScape, not by Microsoft, and can not be used by Quillmere\xAE.\r\n",
       kLevelError},
      {"Microsoft Corporation", "Microsoft Outlook Express",
       "It was provided with Outlook Express, and can not be used by Quillmere\xAE.\r\n", kLevelError},
      {"", "", nullptr, kLevelWarning},
      {"Someone", "Microsoft Exchange", nullptr, kLevelWarning},
      {"microsoft corp", "MICROSOFT WINDOWS", "", kLevelRemark},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.company) + "/" + c.product);
    Stamp(kMapi, "1.0", c.company, c.product);
    // The list is walked by hand here, because the test needs the level and the second text of
    // single entries.
    CQMRReplyList list;
    CQMRAnalyzeDepends checker(kSectionDepends);
    checker.Analyze(&list, 0);
    std::string findings, info;
    list.IterateReplies();
    while (CQMRReply* entry = list.GetNextReply()) {
      // The info entry takes over the level of the finding. Without the continue it would be
      // counted as a finding itself.
      if (entry->m_lines.rfind("Mapi32.dll info:", 0) == 0) {
        info = std::to_string(entry->m_level);
        continue;
      }
      if (entry->m_level >= kLevelWarning) findings += std::to_string(entry->m_level) + ":" + entry->m_lines;
      if (entry->m_level == kLevelError) {
        EXPECT_EQ(entry->m_second, "Please replace MAPI32.dll.\r\n");
      }
    }
    const std::string expected = !c.findings
                                     ? "2:MAPI32.dll in your System folder is an unexpected version.\r\n"
                                 : *c.findings ? wrong + c.findings
                                               : "";
    EXPECT_EQ(findings, expected);
    EXPECT_EQ(info, std::to_string(c.infoLevel));
    std::string text;
    // Starts the walk again from the first entry, as the loop above has run to the end.
    list.IterateReplies();
    while (CQMRReply* entry = list.GetNextReply()) text += entry->m_lines;
    // None of the cases is Microsoft's Exchange build, so the listing must appear in each, also
    // where there is no finding.
    EXPECT_NE(text.find("Finding all Mapi32.* files\r\n  Mapi32.dll      \"1.0\""), std::string::npos)
        << text;
  }

  // A missing 2000-edition module is no error here; a missing system library is one.
  DeleteFile("C:\\WINDOWS\\SYSTEM32\\Mapistub.dll");
  DeleteFile("C:\\WINDOWS\\SYSTEM32\\MPR.DLL");
  // Equality shows that MPR.DLL is the one error: the deleted Mapistub.dll adds none.
  EXPECT_EQ(Depends(kLevelError),
            "3:MPR.DLL         File Not Found, error = 0x00000000  C:\\WINDOWS\\SYSTEM32\\MPR.DLL\r\n");
  DeleteFile(kMapi);
  // Only the start is compared, as the missing library's own error comes first.
  EXPECT_EQ(Depends(kLevelError).rfind("3:Mapi32.dll      File Not Found", 0), 0u);
  EXPECT_EQ(CQMRAnalyzeDepends::IsOutlook2000Module("MSMAPI32.DLL"), 1);
  EXPECT_EQ(CQMRAnalyzeDepends::IsOutlook2000Module("MAPI32.DLL"), 0);
}

}  // namespace
}  // namespace qm
