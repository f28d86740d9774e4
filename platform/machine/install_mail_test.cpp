// The "mail" step: a new machine carries the mail client the way the store side finds it at
// start-up (class registration, program file with its version, logon-mode and environment keys)
// and a profile that a MAPI logon reaches.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/machine/machine_maker.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mapi.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_modules.h"
#include "platform/win32/win_registry.h"
#include "platform/win32/win_system.h"

namespace {

class MailStepTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // An empty bin folder: the step still leaves a program file with its version block.
    options_.binFolder = Root() + "-emptybin";
    std::filesystem::create_directories(options_.binFolder);
    std::string error;
    ASSERT_TRUE(qm::machine::MakeMachine(Root(), options_, &error)) << error;
  }
  void TearDown() override {
    qm::mail::CloseStores();
    std::filesystem::remove_all(options_.binFolder);
    MachineTest::TearDown();
  }
  static std::string Read(HKEY root, const std::string& key, const std::string& name = "") {
    std::string value;
    return qm::RegReadString(root, key, name, &value) == ERROR_SUCCESS ? value : "<missing>";
  }
  qm::machine::MakeOptions options_;
};

TEST_F(MailStepTest, ServerPathVersionAndLogonKeysAreWhereTheStoreSideLooks) {
  // ProgID -> CLSID -> LocalServer32 (no InProcServer32), with the automation switch to cut.
  std::string clsid = Read(HKEY_CLASSES_ROOT, "Outlook.Application\\CLSID");
  ASSERT_NE(clsid, "<missing>");
  EXPECT_LE(clsid.size(), 58u);
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InProcServer32"), "<missing>");
  std::string server = Read(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\LocalServer32");
  const std::string suffix = " /Automation";
  ASSERT_GT(server.size(), suffix.size());
  ASSERT_EQ(server.substr(server.size() - suffix.size()), suffix);
  std::string program = server.substr(0, server.size() - suffix.size());
  DWORD attributes = GetFileAttributes(program.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & 0x110u, 0u);

  // The version block of the program named under the older class, as the environment check reads it.
  std::string versioned =
      Read(HKEY_CLASSES_ROOT, "CLSID\\{0006F033-0000-0000-C000-000000000046}\\LocalServer32");
  EXPECT_EQ(versioned, program);
  DWORD handle = 0;
  DWORD size = GetFileVersionInfoSize(versioned.c_str(), &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfo(versioned.c_str(), handle, size, block.data()));
  LPVOID text = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValue(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", &text, &length));
  EXPECT_EQ(std::string(static_cast<const char*>(text)).substr(0, 3), "9.0");

  // The add-ins folder beside the program, and the MAPI services file in the system folder.
  std::string folder = program.substr(0, program.rfind('\\') + 1);
  EXPECT_NE(GetFileAttributes((folder + "Addins").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  char system[MAX_PATH] = "";
  GetSystemDirectory(system, MAX_PATH);
  EXPECT_NE(GetFileAttributes((std::string(system) + "\\mapisvc.inf").c_str()), INVALID_FILE_ATTRIBUTES);

  // A healthy set-up: the default mail client, the IDispatch keys, full MAPI mode, no profile prompt.
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail"), "Microsoft Outlook");
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, "Interface\\{00020400-0000-0000-C000-000000000046}\\NumMethods"), "7");
  DWORD mailSupport = 0;
  ASSERT_EQ(qm::RegReadDword(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Office\\9.0\\Outlook\\Setup",
                             "MailSupport", &mailSupport),
            ERROR_SUCCESS);
  EXPECT_NE(mailSupport, 0u);
  EXPECT_EQ(Read(HKEY_CURRENT_USER, "Software\\Microsoft\\Exchange\\Client\\Options", "PickLogonProfile"),
            "0");

  // The profile the registry lists is the one a silent MAPI logon opens.
  std::string profile = Read(HKEY_CURRENT_USER, qm::mail::kProfilesKey, "DefaultProfile");
  ASSERT_EQ(profile, qm::mail::DefaultProfile());
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  IMAPISession* session = nullptr;
  ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, &session), S_OK);
  IMAPIProp* section = nullptr;
  ASSERT_EQ(session->OpenProfileSection(nullptr, nullptr, MAPI_MODIFY, &section), S_OK);
  LPSPropValue name = nullptr;
  ASSERT_EQ(HrGetOneProp(section, PR_PROFILE_NAME, &name), S_OK);
  EXPECT_EQ(std::string(name->Value.lpszA), profile);
  MAPIFreeBuffer(name);
  section->Release();
  session->Logoff(0, 0, 0);
  session->Release();
  MAPIUninitialize();
}

}  // namespace
