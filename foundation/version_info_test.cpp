// Version blocks of module files, the environment check behind a desktop store module that would
// not load, the HotSync Manager's flavour, and binding the vendor's user library by name.
#include "foundation/version_info.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "foundation/control_file.h"
#include "foundation/hotsync_registry.h"
#include "foundation/test_support.h"
#include "foundation/user_data_lib.h"

namespace qm {
namespace {

// Fixture that builds module files with chosen version blocks at Windows paths, so each test can
// stage the store module, the MAPI library or HotSync.exe it needs. The HotSync version is reset
// on both sides of a test, so an answer kept from one cannot decide the next.
class VersionInfoTest : public testing::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    ResetHotSyncVersion();
  }
  void TearDown() override {
    ResetHotSyncVersion();
    FoundationTest::TearDown();
  }
  // A file at a Windows path with a version block (none when `values` is empty).
  void MakeModule(const std::string& path, const std::vector<VersionValue>& values,
                  std::vector<std::pair<WORD, WORD>> translations = {}) {
    // The content is only filler; what the tests read is the version block attached afterwards.
    // Without values the file exists but has no block, which is a case of its own.
    PutFile(path, "module");
    if (values.empty()) return;
    VersionBlock block;
    block.translations = std::move(translations);
    block.values = values;
    // A failed assertion here leaves only this helper; the calling test goes on and is reported as
    // failed.
    ASSERT_TRUE(WriteVersionBlock(Host(path), block));
  }
  // The path has to equal the system directory plus "\Mapi32.dll", as CheckEnvironment composes
  // it.
  void MakeMapi(const std::string& company, const std::string& product) {
    MakeModule("C:\\WINDOWS\\SYSTEM32\\Mapi32.dll",
               {{"040904B0", "FileVersion", "1.0"},
                {"040904B0", "CompanyName", company},
                {"040904B0", "ProductName", product}},
               {{0x0409, 0x04B0}});
  }
  static constexpr const char* kSam = "C:\\Program Files\\Quillmere\\Vantry.SAM";
  // Only the product version matters to the check; the file version is there so that the
  // translated block answers.
  void MakeSam(const std::string& productVersion) {
    MakeModule(kSam, {{"040904B0", "FileVersion", "2.507"}, {"040904B0", "ProductVersion", productVersion}},
               {{0x0409, 0x04B0}});
  }
};

TEST_F(VersionInfoTest, ReadsTheTranslatedBlockOrTheFallbacks) {
  // No translation is given and "040904b0" holds nothing, so the lookup reaches "040904E4", its
  // second fixed prefix, and takes the company and product from there too.
  MakeModule("C:\\qm\\a.dll", {{"040904E4", "FileVersion", "4.1"},
                               {"040904E4", "CompanyName", "Maker"},
                               {"040904E4", "ProductName", "Thing"}});
  CPsVersionInfo info;
  ASSERT_TRUE(info.Load("C:\\qm\\a.dll"));
  EXPECT_EQ(info.m_fileVersion, "4.1");
  EXPECT_EQ(info.m_companyName, "Maker");
  EXPECT_EQ(info.m_productName, "Thing");

  MakeModule("C:\\qm\\plain.dll", {});
  EXPECT_TRUE(info.Load("C:\\qm\\plain.dll"));  // exists, no block
  EXPECT_TRUE(info.Found());
  // The same object held "4.1" a moment ago, so the empty text also shows that loading clears
  // earlier results.
  EXPECT_EQ(info.m_fileVersion, "");
  EXPECT_FALSE(info.Load("C:\\qm\\absent.dll"));
}

TEST_F(VersionInfoTest, EnvironmentCheckClassifiesTheCause) {
  CPsEnvCheck check;
  // The steps follow the order of the check: each one removes the cause found before it, so the
  // next cause can show. 421 is a caller's status that must come back unchanged when nothing is
  // wrong.
  EXPECT_EQ(check.CheckEnvironment(kSam, 421), kSamMissing);
  MakeModule(kSam, {});
  EXPECT_EQ(check.CheckEnvironment(kSam, 421), kSamWrongVersion);
  MakeSam("2,5,0,171");
  EXPECT_EQ(check.CheckEnvironment(kSam, 421), kSamWrongVersion);  // the MAPI library is not examined
  MakeSam("2,5,0,172");
  EXPECT_EQ(check.CheckEnvironment(kSam, 421), kMapiMissing);

  // The last two rows mark the borders of the Microsoft test: Outlook Express is a conflict
  // although its maker is Microsoft, and a Microsoft library whose product lacks the word
  // "Microsoft" is unknown.
  const struct {
    const char* company;
    const char* product;
    int32_t result;
  } cases[] = {{"Microsoft Corporation", "Microsoft(R) Windows NT(TM)", 421},
               {"QUALCOMM Inc.", "Mail", kMapiEudoraConflict},
               {"Someone", "Netscape Messenger", kMapiNetscapeConflict},
               {"Microsoft Corporation", "Microsoft Outlook Express", kMapiExpressConflict},
               {"Microsoft Corporation", "Mail", kMapiUnknownConflict}};
  for (const auto& c : cases) {
    MakeMapi(c.company, c.product);
    EXPECT_EQ(check.CheckEnvironment(kSam, 421), c.result) << c.product;
  }
  // The text differs from the expected version but is accepted for its "+", and the default status
  // 0 passes through as well.
  MakeSam("2,6 beta+");
  MakeMapi("Microsoft Corporation", "Microsoft(R) Windows NT(TM)");
  EXPECT_EQ(check.CheckEnvironment(kSam, 0), 0);
}

TEST_F(VersionInfoTest, HotSyncPathAndFlavour) {
  std::string path;
  EXPECT_FALSE(GetHotSyncPath(&path));
  EXPECT_EQ(path, "");
  EXPECT_EQ(GetHotSyncVersion(), 0);
  // "Path" names a folder, to which the program's file name is added; "HotSyncPath" further down
  // holds the full path and wins although "Path" is still set.
  RegWriteString(HKEY_CURRENT_USER, kPalmComputingCore, "Path", "C:\\Palm");
  EXPECT_TRUE(GetHotSyncPath(&path));
  EXPECT_EQ(path, "C:\\Palm\\HotSync.exe");
  EXPECT_EQ(GetHotSyncVersion(), 0);  // no program yet: tried again next time
  MakeModule("C:\\Palm\\HotSync.exe", {{"040904B0", "FileVersion", "3.0"}}, {{0x0409, 0x04B0}});
  // The version 3.0 gives 3 without a reset in between, so the earlier 0 was not kept.
  EXPECT_EQ(GetHotSyncVersion(), 3);
  EXPECT_EQ(GetHotSyncRegistryRoot(), kUSRoboticsRoot);
  RegWriteString(HKEY_CURRENT_USER, kUSRoboticsCore, "HotSyncPath", "D:\\HS\\HotSync.exe");
  EXPECT_TRUE(GetHotSyncPath(&path));
  EXPECT_EQ(path, "D:\\HS\\HotSync.exe");
}

// "No HotSync registered" is kept only while the registry is the same: a HotSync that another
// process registers afterwards is found.
TEST_F(VersionInfoTest, AHotSyncRegisteredByAnotherProcessIsFound) {
  MakeModule("C:\\Palm\\HotSync.exe", {{"040904B0", "FileVersion", "3.0"}}, {{0x0409, 0x04B0}});
  // The program file exists but is not registered, so the answer is 0; the second call asks again
  // once that answer could have been kept.
  EXPECT_EQ(GetHotSyncVersion(), 0);
  EXPECT_EQ(GetHotSyncVersion(), 0);
  // The write happens in a child process, so nothing the parent holds in memory learns of it; only
  // the shared registry can reveal the change.
  const pid_t child = fork();
  // _exit ends the child without running the test framework's remaining code or the parent's exit
  // handlers a second time. The exit code carries the result of the write back.
  if (child == 0)
    _exit(RegWriteString(HKEY_CURRENT_USER, kPalmComputingCore, "Path", "C:\\Palm") == 0 ? 0 : 1);
  int status = 1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(GetHotSyncVersion(), 3);
}

TEST_F(VersionInfoTest, UserLibraryIsBoundByNameAndTakesPreferences) {
  std::ifstream in(testing::BuiltFile("UserData.dll"), std::ios::binary);
  if (!in) GTEST_SKIP() << "UserData.dll is not built";
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  PutFile("C:\\Palm\\UserData.dll", bytes);
  RegWriteString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path", "C:\\Palm");
  PutFile("C:\\Palm\\Users.dat", "[User]\r\nId=7\r\nName=Jo Ann\r\nFolder=JoAnn\r\nSynced=1\r\n\r\n");

  CPsUserDataLib library;
  ASSERT_TRUE(library.BindUserDataLibrary("C:\\Palm\\"));
  EXPECT_EQ(library.GetUserCount(), 1);
  uint32_t id = 0;
  // The id found at index 0 is the key for the name and folder lookups, so the three results
  // depend on each other.
  EXPECT_EQ(library.GetUserID(0, &id), 0);
  std::string name, folder;
  EXPECT_EQ(library.GetUserName(id, &name), 0);
  EXPECT_EQ(library.GetUserDirectory(id, &folder), 0);
  EXPECT_EQ(name, "Jo Ann");
  EXPECT_EQ(folder, "JoAnn");
  EXPECT_EQ(library.GetUserPermSyncPreferences(7, kConduitIdAddr, nullptr), -1);

  // The control's method reaches both preferences.
  CPsUserCtrl user;
  // Kind 2 is the address book, which is why the preferences are read back under kConduitIdAddr.
  user.GetCtrl(2)->m_storeCode = kStoreOutlook;
  user.GetCtrl(2)->m_syncMethod = kSyncHandheldToDesktop;
  user.GetCtrl(2)->m_syncOnce = 1;
  user.PushSyncPreferences(&library, 7, 2);
  // Both start at -1, a value neither expectation allows, so an output left unwritten fails the
  // test. With m_syncOnce set the two differ: the permanent one reads 0, the temporary one 2.
  int32_t permanent = -1, temporary = -1;
  EXPECT_EQ(library.GetUserPermSyncPreferences(7, kConduitIdAddr, &permanent), 0);
  EXPECT_EQ(library.GetUserTempSyncPreferences(7, kConduitIdAddr, &temporary), 0);
  EXPECT_EQ(permanent, 0);
  EXPECT_EQ(temporary, 2);
  library.Unload();
  // After unloading, the count is -1 rather than 0, which keeps "no library" apart from "no
  // users".
  EXPECT_EQ(library.GetUserCount(), -1);
}

TEST(VersionNumbersTest, DottedVersionsCompareAsNumbers) {
  // As text "10.0" would sort before "2.0", but as numbers it comes after. "2" and "2.0 beta" both
  // equal 2.0 and so are not before it, while "x" has no digits, counts as 0 and is.
  struct Case {
    const char* version;
    bool before;
  } cases[] = {{"1.1", true},   {"2.0", false}, {"3.0.1", false},    {"10.0", false}, {"", true},
               {"1.9.9", true}, {"2", false},   {"2.0 beta", false}, {"x", true}};
  for (const Case& c : cases) EXPECT_EQ(IsVersionBefore(c.version, "2.0"), c.before) << c.version;
  EXPECT_EQ(CompareVersionNumbers("2.0", "2.0.0"), 0);
  EXPECT_LT(CompareVersionNumbers("2.9", "2.10"), 0);
}

}  // namespace
}  // namespace qm
