// Installer step of a demo machine: the demo user's Address Book is configured as the
// configuration program configures it (the control file through the engine's user-configuration
// step, the conduit registered with the HotSync Manager) against the default contacts folder of
// the mail client's default store, so the first HotSync moves addresses both ways.
#include <string>

#include "conduit/engine/user_setup.h"
#include "foundation/control_file.h"
#include "foundation/ps_path.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/machine_maker.h"
#include "platform/mailclient/mail_store.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_registry.h"

namespace {

constexpr const char* kDemoUser = "Demo User";

bool ConfigureAddressBook(qm::machine::MachineBuild& build) {
  if (!build.demo || !build.product || !build.configured) return true;
  namespace mail = qm::mail;
  // The default contacts folder, as the desktop store module names it: the store's and the
  // folder's entry ids in hexadecimal, joined by a comma; its path is the data store's name.
  mail::StoreInfo info;
  for (const mail::StoreInfo& s : mail::ListStores(mail::DefaultProfile()))
    if (s.isDefault) info = s;
  HRESULT hr = S_OK;
  std::shared_ptr<mail::CStore> store = info.uid.empty() ? nullptr : mail::OpenStore(info, &hr);
  const int64_t contacts = store ? store->MetaInt("default." + std::to_string(mail::kFolderContacts)) : 0;
  if (!contacts) {
    build.error = "the mail client's default store has no contacts folder";
    return false;
  }
  const std::string ref = mail::HexText(mail::MakeEntryId(info.uid, 0, 0)) + "," +
                          mail::HexText(mail::MakeEntryId(info.uid, mail::kFolder, contacts));
  const std::string path = "\\" + info.displayName + "\\Contacts";
  store.reset();
  mail::CloseStores();

  // The current user of the product, and its folders, as the configuration program leaves them.
  const std::string folder = qm::hotsync::FolderForUser(kDemoUser, {});
  if (qm::RegWriteString(HKEY_CURRENT_USER, qm::kProductKey, "CurrentUser", kDemoUser) ||
      qm::RegWriteString(HKEY_CURRENT_USER, qm::kProductKey, "CurrentFolder", folder)) {
    build.error = "cannot write the product's current user";
    return false;
  }
  const std::string userFolder = qm::hotsync::CoreFolder() + "\\" + folder + "\\Quillmere";
  for (const char* sub : {"", "\\DateBook", "\\AddrBook", "\\ToDoList", "\\Notes"})
    if (!build.MakeFolder(userFolder + sub)) return false;

  qm::UserSetup setup;
  setup.programFolder = build.programFolder;
  setup.storeName = path;
  setup.storeRef = ref;
  if (qm::Status status = qm::ConfigureUserConduit(2, setup)) {
    build.error = "cannot configure the demo user's Address Book (" + std::to_string(status) + ")";
    return false;
  }
  return true;
}

}  // namespace

QM_INSTALLER_STEP("address book", 650, ConfigureAddressBook);
