// The configuration program's test fixture: a made machine (product, HotSync installation, one
// handheld user), starts recorded in the journal only, a fresh program context, and message
// boxes answered with `answer` while their captions and texts are kept; or a demo machine.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_context.h"
#include "foundation/error_report.h"
#include "foundation/hotsync_registry.h"
#include "platform/machine/machine_maker.h"
#include "platform/mailclient/mail_store.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::config {

class ConfigMachineTest : public testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    setenv("QM_JOURNAL_ONLY", "1", 1);
    ResetConfigContext();
    std::string error;
    ASSERT_TRUE(machine::MakeMachine(Root(), makeOptions, &error)) << error;
    if (makeOptions.demo) mail::CloseStores();
    ResetHotSyncVersion();
    ResetErrorReports();
    SetMessageBoxHandler([this](const MessageBoxRequest& r) {
      boxes.push_back(r.caption);
      texts.push_back(r.text);
      return answer;
    });
  }
  void TearDown() override {
    SetMessageBoxHandler({});
    ui::SetDialogHandler({});
    ResetConfigContext();
    if (makeOptions.demo) {
      StopStartedMailClients();
      mail::CloseStores();
    }
    unsetenv("QM_JOURNAL_ONLY");
    MachineTest::TearDown();
  }

  // A derived fixture's constructor may ask for a demo machine (the mail client's store with
  // sample items, records on the handheld).
  machine::MakeOptions makeOptions;
  std::vector<std::string> boxes, texts;
  int answer = 0;
};

}  // namespace qm::config
