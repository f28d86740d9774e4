// The environment check: the dump of a fixed machine byte for byte, keys that can be read but not
// written (tested and dumped, never reported missing), the add-ins listing, the conduit profile
// from "sync.ini" and the profile note, and the registry dump's rules.
#include "samplugins/desktopstore/store/env_check.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "samplugins/desktopstore/store/store_fixture.h"

namespace qm::testing {
namespace {

// Binary mode lets the \r\n line ends reach the comparison unchanged. A file that cannot be opened
// yields an empty string, so the mismatch shows up in the caller's comparison.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/samplugins/desktopstore/store/testdata/" + name,
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

using EnvCheckTest = StoreTest;

TEST_F(EnvCheckTest, DumpOfAFixedMachine) {
  WriteSoundMailEnvironment();
  COLEnvCheck check(nullptr);
  EXPECT_EQ(CheckOutlookEnvironment(&check, 527, nullptr, 0), 527);
  const std::string dump = check.GetDumpText();
  EXPECT_EQ(dump, Golden("env_dump.txt"));
}

TEST_F(EnvCheckTest, KeysThatCanBeReadButNotWrittenAreNotMissing) {
  WriteSoundMailEnvironment();
  // Only the IDispatch interface key and the MSMapiApps entries are refused, and only when the
  // access asked includes KEY_SET_VALUE. A plain read succeeds, so code that tested these keys
  // with full access would wrongly take them for missing.
  SetRegistryFaultHook([](const char*, const std::string& path, REGSAM access) -> LONG {
    const bool ours = path.find("{00020400-0000-0000-C000-000000000046}") != std::string::npos ||
                      path.find("MSMapiApps") != std::string::npos;
    return ours && (access & KEY_SET_VALUE) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  });
  COLEnvCheck check(nullptr);
  const Status status = CheckOutlookEnvironment(&check, 527, nullptr, 0);
  const std::string dump = check.GetDumpText();
  // Lifted after GetDumpText, because the dump reads the same keys, and before the expectations,
  // so that the fault does not outlive the check.
  SetRegistryFaultHook({});
  EXPECT_EQ(status, 527);
  EXPECT_NE(dump.find("IDispatch Defined\r\n"), std::string::npos);
  EXPECT_NE(dump.find("NumMethods]\r\n                      7\r\n"), std::string::npos);
  EXPECT_NE(dump.find("    hotsync.exe     Microsoft Outlook\r\n"), std::string::npos);
}

TEST_F(EnvCheckTest, AddInsAreListedWhateverComesFirst) {
  RegWriteString(HKEY_CLASSES_ROOT, "CLSID\\{0006F03A-0000-0000-C000-000000000046}\\LocalServer32", "",
                 "C:\\Program Files\\Mail Client\\Outlook.exe /Automation");
  PutFile("C:\\Program Files\\Mail Client\\Addins\\aaa.ecf", "x");
  PutFile("C:\\Program Files\\Mail Client\\Addins\\zzz.ecf", "x");
  COLEnvCheck check(nullptr);
  check.ListAddIns();
  EXPECT_NE(check.m_addIns.find("aaa.ecf\r\n"), std::string::npos) << check.m_addIns;
  EXPECT_NE(check.m_addIns.find("zzz.ecf\r\n"), std::string::npos) << check.m_addIns;
  // One search rules out both "." and "..", since each would leave a line that ends in a dot.
  EXPECT_EQ(check.m_addIns.find(".\r\n"), std::string::npos) << check.m_addIns;
  // The class entry written above stays, but without the program ID the server path cannot be
  // found. The exact comparison also shows that a second call replaces the earlier listing and
  // does not append to it.
  RegDeleteTree(HKEY_CLASSES_ROOT, "Outlook.Application");
  check.ListAddIns();
  EXPECT_EQ(check.m_addIns, "Couldn't get server path!\r\n");
}

TEST_F(EnvCheckTest, ConduitProfileNeedsActivationUnlessHotSyncIsVersionThree) {
  WriteSoundMailEnvironment();
  const char* ini = "C:\\Palm\\Jo\\sync.ini";
  CreateDirectory("C:\\Palm\\Jo", nullptr);
  WritePrivateProfileString("Mail", "Profile", "Another", ini);
  WritePrivateProfileString("Mail", "Activate", "0", ini);
  {
    COLEnvCheck check(nullptr);
    EXPECT_EQ(CheckOutlookEnvironment(&check, 527, nullptr, 0), 527);  // not active: no conflict
    EXPECT_EQ(check.m_conduitProfile, "");
  }
  std::string host;
  ASSERT_TRUE(HostPath("C:\\Palm\\HotSync.exe", &host));
  PutFile("C:\\Palm\\HotSync.exe", "");
  ASSERT_TRUE(
      WriteVersionBlock(host, StandardVersionBlock("3.0.1.0", "3.0.1.0", "Maker", "HotSync Manager",
                                                   "HotSync", "Copyright", "HotSync.exe", "HotSync")));
  std::ofstream(SessionFolder() + "/journal-only").put('\n');
  COLEnvCheck check(nullptr);
  EXPECT_EQ(CheckOutlookEnvironment(&check, 527, nullptr, 0), 533);
  EXPECT_EQ(check.m_conduitProfile, "Another");
  bool viewer = false;
  for (auto& e : ReadJournal())
    viewer |= e.kind == "start" && e.Get("cmd").find("Harrowby.exe") != std::string::npos;
  EXPECT_TRUE(viewer);  // the conflict goes to the error viewer
}

TEST_F(EnvCheckTest, OurProfileIsNotedFromTheSessionAndReadBackWithout) {
  IMAPISession* session = nullptr;
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, &session), S_OK);
  {
    // The inner scope ends the check before the session is released, as the check holds a plain
    // session pointer.
    COLEnvCheck check(session);
    EXPECT_EQ(check.GetOurProfile(), mail::DefaultProfile());
  }
  session->Logoff(0, 0, 0);
  session->Release();
  MAPIUninitialize();
  // Replaces the value the first check saved; the second check has no session and must read this
  // one. Of 200 characters 126 come back, which leaves one byte for the terminating null.
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "Profile", std::string(200, 'p'));
  COLEnvCheck check(nullptr);
  EXPECT_EQ(check.GetOurProfile(), std::string(126, 'p'));  // a 127-byte buffer
}

TEST_F(EnvCheckTest, RegistryDumpRules) {
  const std::string key = "Software\\QmDump";
  for (int i = 0; i < 305; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "v%03d", i);
    RegWriteDword(HKEY_CURRENT_USER, key, name, i);
  }
  // The values sit on both sides of the limits: 64999 prints in decimal and 65000 in hex (0xfde8),
  // while 0x10000001 and -1 print both ways, signed decimal first. Names are padded to sixteen
  // columns; a longer one is neither cut nor followed by a space.
  RegWriteDword(HKEY_CURRENT_USER, key + "\\Numbers", "small", 64999);
  RegWriteDword(HKEY_CURRENT_USER, key + "\\Numbers", "large", 65000);
  RegWriteDword(HKEY_CURRENT_USER, key + "\\Numbers", "flagged", 0x10000001);
  RegWriteDword(HKEY_CURRENT_USER, key + "\\Numbers", "a name longer than sixteen", -1);
  COLEnvCheck check(nullptr);
  std::string dump;
  check.DumpRegistryKey(HKEY_CURRENT_USER, key + "\\Numbers", &dump);
  EXPECT_EQ(dump,
            "\r\n  [HKEY_CURRENT_USER\\Software\\QmDump\\Numbers]\r\n"
            "    small           64999\r\n"
            "    large           0x0000fde8\r\n"
            "    flagged         268435457 0x10000001\r\n"
            "    a name longer than sixteen-1 0xffffffff\r\n")
      << dump;
  dump.clear();
  check.DumpRegistryKey(HKEY_CURRENT_USER, key, &dump);
  size_t values = 0;
  // Gives one hit per value line, as these names start with v after a four-space indent. The
  // values under Numbers start with other letters and add nothing, so 301 of the 305 are printed.
  for (size_t at = dump.find("    v"); at != std::string::npos; at = dump.find("    v", at + 1)) ++values;
  EXPECT_EQ(values, 301u);
  dump.clear();
  check.DumpRegistryKey(HKEY_CURRENT_USER, "Software\\Nowhere", &dump);
  EXPECT_EQ(dump,
            "\r\n  [HKEY_CURRENT_USER\\Software\\Nowhere]\r\n  Can not open SubKey Software\\Nowhere "
            "RegError = 2\r\n");
  // A key whose values cannot be listed shows the error in the dump.
  SetRegistryFaultHook([](const char* call, const std::string& path, REGSAM) -> LONG {
    // The fault hits the listing and not the opening, so the key's header line still appears,
    // followed by error 5.
    return std::string(call) == "RegEnumValue" && path.find("QmDump\\Numbers") != std::string::npos
               ? ERROR_ACCESS_DENIED
               : ERROR_SUCCESS;
  });
  dump.clear();
  check.DumpRegistryKey(HKEY_CURRENT_USER, key + "\\Numbers", &dump);
  SetRegistryFaultHook({});
  EXPECT_EQ(dump,
            "\r\n  [HKEY_CURRENT_USER\\Software\\QmDump\\Numbers]\r\n"
            "  Error Enumerating values in Software\\QmDump\\Numbers RegError = 5\r\n");
  // The dumps above ended normally, on a missing key and on a failed listing; each way out must
  // bring the depth counter back to 0.
  EXPECT_EQ(StoreModule().dumpDepth, 0);
}

}  // namespace
}  // namespace qm::testing
