// The machine maker's installer step that configures a demo user, as the configuration program
// configures one: the demo user's four conduits (the control file through the engine's
// user-configuration step, the conduits registered with the HotSync Manager) against the default
// contacts, calendar, tasks and notes folders of the mail client's default store, so the first
// HotSync moves records of all four databases both ways. It registers itself with the maker
// (whoever makes machines links it whole); ConfigureDemoUser runs it for a machine whose product
// the setup host installed.
#include <iterator>
#include <string>

#include "conduit/engine/user_setup.h"
#include "foundation/control_file.h"
#include "foundation/ps_path.h"
#include "platform/hotsync/user_list.h"
#include "platform/machine/machine_maker.h"
#include "platform/mailclient/mail_store.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_registry.h"

namespace {

using qm::machine::kDemoUser;

// A conduit of the demo user and the default folder of the mail client's store it uses.
struct DemoConduit {
  int32_t conduitType;
  int folderKind;
  const char* folderName;
  const char* what;
};
constexpr DemoConduit kDemoConduits[] = {
    {2, qm::mail::kFolderContacts, "Contacts", "Address Book"},
    {1, qm::mail::kFolderCalendar, "Calendar", "Date Book"},
    {4, qm::mail::kFolderTasks, "Tasks", "To Do List"},
    {8, qm::mail::kFolderNotes, "Notes", "Memo Pad"},
};

bool ConfigureDemoConduits(qm::machine::MachineBuild& build) {
  if (!build.demo || !build.product || !build.configured) return true;
  namespace mail = qm::mail;
  // The default folders, as the desktop store module names them: the store's and the folder's
  // entry ids in hexadecimal, joined by a comma; a folder's path is the data store's name.
  mail::StoreInfo info;
  for (const mail::StoreInfo& s : mail::ListStores(mail::DefaultProfile()))
    if (s.isDefault) info = s;
  HRESULT hr = S_OK;
  std::shared_ptr<mail::CStore> store = info.uid.empty() ? nullptr : mail::OpenStore(info, &hr);
  std::string refs[std::size(kDemoConduits)];
  for (size_t i = 0; i < std::size(kDemoConduits); ++i) {
    const DemoConduit& c = kDemoConduits[i];
    const int64_t folder = store ? store->MetaInt("default." + std::to_string(c.folderKind)) : 0;
    if (!folder) {
      build.error = std::string("the mail client's default store has no ") + c.folderName + " folder";
      return false;
    }
    refs[i] = mail::HexText(mail::MakeEntryId(info.uid, 0, 0)) + "," +
              mail::HexText(mail::MakeEntryId(info.uid, mail::kFolder, folder));
  }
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

  for (size_t i = 0; i < std::size(kDemoConduits); ++i) {
    const DemoConduit& c = kDemoConduits[i];
    qm::UserSetup setup;
    setup.programFolder = build.programFolder;
    setup.storeName = "\\" + info.displayName + "\\" + c.folderName;
    setup.storeRef = refs[i];
    if (qm::Status status = qm::ConfigureUserConduit(c.conduitType, setup)) {
      build.error =
          std::string("cannot configure the demo user's ") + c.what + " (" + std::to_string(status) + ")";
      return false;
    }
  }
  return true;
}

}  // namespace

QM_INSTALLER_STEP(qm::machine::kDemoUserStep, 650, ConfigureDemoConduits);
