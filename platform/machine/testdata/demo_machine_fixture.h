// For tests that run HotSync.exe on a demo machine: the product installed, the mail client's
// default store and the handheld with sample records, the demo user's Address Book configured
// and Pellory registered. The mail client the desktop store module starts goes with the test.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/handheld/device.h"
#include "platform/handheld/handheld_db.h"
#include "platform/handheld/packed_records.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/machine_maker.h"
#include "platform/mailclient/mail_store.h"
#include "platform/testing/machine_fixture.h"

namespace qm::testing {

// "First Last" of every address on the connected handheld that is not deleted.
inline std::set<std::string> HandheldAddressNames() {
  handheld::HandheldDatabase db;
  std::set<std::string> names;
  if (handheld::LoadHandheldDatabase(
          handheld::DatabaseFile(handheld::HandheldFolder(handheld::ConnectedHandheld()), "AddressDB"),
          &db) != handheld::PdbStatus::kOk)
    return names;
  for (const auto& rec : db.records) {
    handheld::AddressRecord a;
    if (!(rec.attributes & handheld::kAttrDeleted) && handheld::UnpackAddress(rec.data, &a))
      names.insert(a.fields[handheld::kAddrFirstName] + " " + a.fields[handheld::kAddrName]);
  }
  return names;
}

// One text property of every item in one of the default store's folders (mail::kFolderContacts
// ...): the display names of its contacts, the bodies of its notes.
inline std::set<std::string> DefaultFolderTexts(int folder, ULONG propId) {
  std::set<std::string> texts;
  HRESULT hr = S_OK;
  for (const mail::StoreInfo& info : mail::ListStores(mail::DefaultProfile())) {
    if (!info.isDefault) continue;
    auto store = mail::OpenStore(info, &hr);
    const int64_t id = store ? store->MetaInt("default." + std::to_string(folder)) : 0;
    for (const mail::ObjRow& row :
         store ? store->Children(id, mail::kMessage) : std::vector<mail::ObjRow>{}) {
      mail::PropMap props = store->LoadProps(row.id);
      auto text = props.find(propId);
      if (text != props.end()) texts.insert(text->second.s);
    }
  }
  mail::CloseStores();
  return texts;
}

// The display names in the default store's contacts folder.
inline std::set<std::string> DefaultContactNames() {
  return DefaultFolderTexts(mail::kFolderContacts, PROP_ID(PR_DISPLAY_NAME));
}
// The bodies of the notes in the default store.
inline std::set<std::string> DefaultNoteBodies() {
  return DefaultFolderTexts(mail::kFolderNotes, PROP_ID(PR_BODY));
}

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

  std::set<std::string> HandheldNames() { return HandheldAddressNames(); }
  std::set<std::string> Contacts() { return DefaultContactNames(); }
  // The demo user's HotSync log.
  std::string Log() {
    return FileText(hotsync::CoreFolder() + "\\" + hotsync::FolderForUser("Demo User", {}) + "\\HotSync.Log");
  }
  // The outcome the last HotSync's summary gives a conduit ("fast sync: OK (0)" ...).
  std::string ConduitOutcome(const std::string& conduit) const {
    const std::string line = "  " + conduit + ": ";
    const size_t at = summary_.find(line);
    if (at == std::string::npos) return "did not run";
    return summary_.substr(at + line.size(), summary_.find('\n', at) - at - line.size());
  }

  std::string summary_;  // what the last HotSync printed
};

}  // namespace qm::testing
