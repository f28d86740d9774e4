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
#include "samplugins/sam_records.h"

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

  // The MSMapiApps entries a new machine lacks: with them the mail set-up is sound.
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

}  // namespace qm::testing
