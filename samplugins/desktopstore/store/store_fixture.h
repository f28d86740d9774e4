// Shared by the store module's tests: a machine made by the machine maker with the mail client
// installed (its real program, so that a start-up can launch it), the handheld user "Jo" whose
// Address Book control names the mail client, a stand-in translation manager that keeps the error
// reports it receives, a fresh module context and the store module log started.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error_report.h"
#include "platform/corvenna/testdata/pass_driver.h"
#include "platform/interfaces/sam_records.h"
#include "platform/machine/machine_maker.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/running.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"
#include "samplugins/datafile/testdata/handheld_user.h"
#include "samplugins/desktopstore/store/root_object.h"
#include "samplugins/desktopstore/store/store_context.h"
#include "samplugins/desktopstore/store/store_log.h"
#include "samplugins/desktopstore/store/testdata/store_contacts.h"

namespace qm::testing {

class StoreTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    bin_ = Root() + "-bin";
    std::filesystem::create_directories(bin_);
    std::filesystem::copy_file(BuiltFile("OUTLOOK.EXE"), bin_ + "/OUTLOOK.EXE");
    machine::MakeOptions options;
    options.binFolder = bin_;
    std::string error;
    ASSERT_TRUE(machine::MakeMachine(Root(), options, &error)) << error;
    ASSERT_TRUE(MakeHandheldUser());
    std::filesystem::create_directories(Host("C:\\Quillmere"));
    std::filesystem::copy_file(BuiltFile("DatafileFakeTm.dll"), Host("C:\\Quillmere\\CORVENNA.DLL"));
    tm_ = LoadLibrary("C:\\Quillmere\\CORVENNA.DLL");
    ResetTranslationManagerBinding();
    ResetErrorReports();
    ResetStoreModule();
    StartStoreLog();
  }

  void TearDown() override {
    root_.reset();
    mail::StopClient();
    mail::CloseStores();
    ResetTranslationManagerBinding();
    if (tm_) FreeLibrary(tm_);
    ResetStoreModule();
    std::error_code ec;
    std::filesystem::remove_all(bin_, ec);
    MachineTest::TearDown();
  }

  // The client runs in this process (its running-object-table entry and main window).
  void StartClientHere() {
    CoInitialize(nullptr);
    ASSERT_TRUE(SUCCEEDED(mail::StartClient()));
    CoUninitialize();
  }

  // The MSMapiApps entries the mail client's installation writes: with them the mail set-up is sound.
  static void WriteSoundMailEnvironment() {
    const char* key = "Software\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps";
    RegWriteString(HKEY_LOCAL_MACHINE, key, "hotsync.exe", "Microsoft Outlook");
    RegWriteString(HKEY_LOCAL_MACHINE, key, "brenlow.exe", "Microsoft Outlook");
  }

  std::string Log() const { return FileText(StoreLogPath()); }

  // Reports the stand-in translation manager received, as "status kind source:line".
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    if (!tm_) return out;
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(tm_, "FakeTmReportCount"));
    auto get = reinterpret_cast<const char* (*)(int)>(GetProcAddress(tm_, "FakeTmReport"));
    for (int i = 0; i < count(); ++i) out.push_back(get(i));
    return out;
  }

  // A started root (the client running here); fails the test when start-up does not give 0.
  COLRoot* StartedRoot() {
    StartClientHere();
    root_ = std::make_unique<COLRoot>();
    const Status status = root_->InitInstance();
    EXPECT_EQ(status, 0) << Log();
    return root_.get();
  }

  std::string bin_;
  HMODULE tm_ = nullptr;
  std::unique_ptr<COLRoot> root_;
};

// The store module driven by the real translation manager, as the conduits' driver drives it:
// the manager, the data-file module and the store module in the install folder, the mail client
// running here and the contacts folder's id text.
class StorePassTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The real translation manager replaces the stand-in that only keeps error reports.
    FreeLibrary(tm_);
    tm_ = nullptr;
    WriteSoundMailEnvironment();
    StartClientHere();
    std::filesystem::create_directories(Host("C:\\Quill"));
    for (const char* name : {"CORVENNA.DLL", "Fennick.dll", "Dunmere.SAM", "Vantry.SAM"})
      std::filesystem::copy_file(BuiltFile(name), Host(std::string("C:\\Quill\\") + name));
    CreateDirectory("C:\\Data", nullptr);
    manager_ = LoadLibrary("C:\\Quill\\CORVENNA.DLL");
    ASSERT_NE(manager_, nullptr);
    mail_ = std::make_unique<StoreContacts>();
    folderId_ = mail_->FolderId(mail_->contacts);
  }
  void TearDown() override {
    if (manager_) {
      reinterpret_cast<TERMINATETM_Proc>(GetProcAddress(manager_, "TERMINATETM"))();
      FreeLibrary(manager_);
    }
    StoreTest::TearDown();
  }

  // One pass, with a map file of its own.
  Status RunPass(uint32_t source, const std::string& from, uint32_t target, const std::string& to,
                 int32_t mode) {
    return corvenna_testing::RunPass(
        manager_, {source, target, from, to, mode, "C:\\Data\\pass" + std::to_string(++passes_) + ".map"});
  }

  HMODULE manager_ = nullptr;
  std::unique_ptr<StoreContacts> mail_;
  std::string folderId_;
  int passes_ = 0;
};

}  // namespace qm::testing
