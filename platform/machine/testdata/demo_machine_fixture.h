// For tests that run HotSync.exe on a demo machine: the product installed, the mail client's
// default store and the handheld with sample records, the demo user's Address Book configured
// and Pellory registered. The mail client the desktop store module starts goes with the test.
#pragma once

#include <string>

#include "platform/machine/machine_maker.h"
#include "platform/mailclient/mail_store.h"
#include "platform/testing/machine_fixture.h"

namespace qm::testing {

class DemoMachineTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    machine::MakeOptions options;
    options.demo = true;
    std::string error;
    ASSERT_TRUE(machine::MakeMachine(Root(), options, &error)) << error;
    mail::CloseStores();
  }
  void TearDown() override {
    StopStartedMailClients();
    mail::CloseStores();
    MachineTest::TearDown();
  }
  int HotSync() { return RunHotSync(&summary_); }

  std::string summary_;  // what the last HotSync printed
};

}  // namespace qm::testing
