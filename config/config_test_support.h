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
#include "platform/com/com.h"
#include "platform/interfaces/ol_root.h"
#include "platform/machine/machine_maker.h"
#include "platform/mailclient/mail_store.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::config {

// A desktop store root whose answers a test sets.
class ScriptedRoot final : public IOLRoot {
 public:
  int32_t GetDefaultFolder(int32_t folderType, BSTR* path, BSTR* folderId) override {
    ++defaultCalls;
    if (!hasDefault) return 0;
    const std::string name = "Default " + std::to_string(folderType);
    *path = SysAllocStringByteLen(name.c_str(), UINT(name.size()));
    *folderId = SysAllocStringByteLen("ID", 2);
    return 1;
  }
  int32_t BrowseForFolder(int32_t, int32_t, const char*, BSTR* name, BSTR* id) override {
    if (browseResult == 1 && !browseName.empty()) {
      *name = SysAllocStringByteLen(browseName.c_str(), UINT(browseName.size()));
      *id = SysAllocStringByteLen(browseId.c_str(), UINT(browseId.size()));
    }
    return browseResult;
  }
  int32_t BrowseForFolderByType(int32_t, int32_t, BSTR*, BSTR*, int32_t) override { return 0; }
  int32_t GetFolderInfo(const char*, const char*, uint32_t* rights, int32_t* access, BSTR* path) override {
    ++infoCalls;
    *rights = folderRights;
    *access = kFolderAccessPublic;
    *path = nullptr;  // a null text reads as empty
    return usable;
  }
  int32_t GetUser(BSTR*, BSTR*) override { return 0; }
  HRESULT ResolveAddresses(CPsCtrl*, int32_t) override { return 0; }
  int32_t BuildFolderTree(CTreeCtrl*) override { return 0; }
  int32_t DestroyTreeControl(CTreeCtrl*) override { return 0; }

  bool hasDefault = true;
  int32_t browseResult = 1;
  int32_t usable = 1;
  uint32_t folderRights = 0x1FB;
  std::string browseName, browseId;  // what a browse chooses
  int defaultCalls = 0;
  int infoCalls = 0;
};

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
