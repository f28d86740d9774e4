// Installer step of the simulated mail client: its program file with a version block, the class,
// interface, default-client, MAPI-programs and logon keys the store side and the environment check read, the
// add-ins folder, a default profile with a personal-folders store (and sample items on a demo
// machine).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/machine_maker.h"
#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/member_map.h"
#include "platform/mailclient/running.h"
#include "platform/win32/win_modules.h"
#include "platform/win32/win_registry.h"
#include "platform/win32/win_system.h"

namespace {

// Sets up the simulated mail client on a machine being built. InstallMail drives the rest in a
// fixed order: program file and version block, profile and store, registry keys, edition modules,
// then sample items. The order matters because WriteKeys records the name of a profile that must
// already exist, and because the samples go in through the client's own automation object. The
// first failed step that counts as an error returns false and leaves what was already written in
// place.
constexpr const char* kClientFolder = "C:\\Program Files\\Mail Client";
constexpr const char* kIDispatchKey = "Interface\\{00020400-0000-0000-C000-000000000046}";
// The class id of the system's standard proxy and stub for IDispatch, which marshals automation
// calls between processes.
constexpr const char* kProxyStub = "{00020420-0000-0000-C000-000000000046}";
constexpr const char* kMsMapiAppsKey = "Software\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps";

// Writes the text values from one table, then the one DWORD. It stops at the first write that
// fails, without undoing earlier ones, and the caller sets the error text.
bool WriteKeys(const std::string& program) {
  using qm::RegWriteDword;
  using qm::RegWriteString;
  using qm::mail::CLSID_OutlookApplication;
  using qm::mail::CLSID_RotBelow9;
  const std::string appClsid = GuidToString(CLSID_OutlookApplication);
  const std::string oldClsid = GuidToString(CLSID_RotBelow9);
  // Read back from the mail layer rather than passed in, so the default profile has to be made
  // before this runs. The name becomes both a value and a subkey below.
  const std::string profile = qm::mail::DefaultProfile();
  const std::string profilesKey = qm::mail::kProfilesKey;
  struct Text {
    HKEY root;
    std::string key, name, value;
  };
  // An empty name stands for the key's default value. NumMethods is 7 because IDispatch has its
  // own four methods after the three of IUnknown. The last row has neither name nor text: it is
  // there to make the profile's own key exist.
  const std::vector<Text> texts = {
      {HKEY_CLASSES_ROOT, std::string(qm::mail::kProgId) + "\\CLSID", "", appClsid},
      {HKEY_CLASSES_ROOT, "CLSID\\" + appClsid + "\\LocalServer32", "", program + " /Automation"},
      {HKEY_CLASSES_ROOT, "CLSID\\" + appClsid + "\\ProgID", "", qm::mail::kProgId},
      {HKEY_CLASSES_ROOT, "CLSID\\" + oldClsid + "\\LocalServer32", "", program},
      {HKEY_CLASSES_ROOT, kIDispatchKey, "", "IDispatch"},
      {HKEY_CLASSES_ROOT, std::string(kIDispatchKey) + "\\NumMethods", "", "7"},
      {HKEY_CLASSES_ROOT, std::string(kIDispatchKey) + "\\ProxyStubClsid", "", kProxyStub},
      {HKEY_CLASSES_ROOT, std::string(kIDispatchKey) + "\\ProxyStubClsid32", "", kProxyStub},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail", "", "Microsoft Outlook"},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Clients\\Mail\\Microsoft Outlook", "", "Microsoft Outlook"},
      {HKEY_CURRENT_USER, "Software\\Microsoft\\Exchange\\Client\\Options", "PickLogonProfile", "0"},
      // The installed client registers the programs that use its mail system through MAPI.
      {HKEY_LOCAL_MACHINE, kMsMapiAppsKey, "hotsync.exe", "Microsoft Outlook"},
      {HKEY_LOCAL_MACHINE, kMsMapiAppsKey, "brenlow.exe", "Microsoft Outlook"},
      {HKEY_CURRENT_USER, profilesKey, "DefaultProfile", profile},
      {HKEY_CURRENT_USER, profilesKey + "\\" + profile, "", ""},
  };
  for (const auto& t : texts)
    if (RegWriteString(t.root, t.key, t.name, t.value) != ERROR_SUCCESS) return false;
  // Version 9.0 reads the 9.0 setup key; MailSupport 1 is the full MAPI mode.
  return RegWriteDword(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Office\\9.0\\Outlook\\Setup", "MailSupport",
                       1) == ERROR_SUCCESS;
}

// Sample items of a demo machine, one of each kind, written as a user would through the client.
void AddDemoItems() {
  using namespace qm::mail;
  ComPtr<IDispatch> app;
  // Samples are optional: if the application object or its namespace can't be had, the function
  // just returns and the install still succeeds.
  if (FAILED(CreateApplication(app.Out()))) return;
  VARIANT ns;
  VariantInit(&ns);
  if (FAILED(DispatchCall(app.Get(), "GetNamespace", DISPATCH_METHOD, {VarText("MAPI")}, &ns))) return;
  ComPtr<IDispatch> nameSpace(ns.pdispVal);
  // One item to create: the default folder it goes into, the item kind passed to Add, and the
  // properties to put, in the order listed. The VARIANTs may own strings, so they have to be
  // released once whether or not the item gets made.
  struct Sample {
    int folder, kind;
    std::vector<std::pair<const char*, VARIANT>> values;
    std::vector<std::pair<const char*, VARIANT>> pattern = {};  // a recurrence, when not empty
  };
  // SYSTEMTIME's third field is the day of the week, left at 0, so this reads as 2 May 2024,
  // 14:00. A DATE counts in days, which makes 1.0 / 24 one hour: the dentist runs from 14:00 to
  // 15:00. The book club starts at start + 12 + 5.0 / 24, that is 14 May at 19:00, and ends at
  // 21:00. That day is the second Tuesday of May, so the first meeting agrees with its recurrence
  // pattern.
  SYSTEMTIME st = {2024, 5, 0, 2, 14, 0, 0, 0};
  DATE start = 0;
  DateFromParts(st, &start);
  const std::vector<Sample> samples = {
      {kFolderContacts,
       kContactItem,
       {{"FirstName", VarText("Ann")},
        {"LastName", VarText("Lee")},
        {"EMail1Address", VarText("ann@example.com")}}},
      {kFolderCalendar,
       kAppointmentItem,
       {{"Subject", VarText("Dentist")}, {"Start", VarDate(start)}, {"End", VarDate(start + 1.0 / 24)}}},
      {kFolderCalendar,
       kAppointmentItem,
       {{"Subject", VarText("Book club")},
        {"Start", VarDate(start + 12 + 5.0 / 24)},
        {"End", VarDate(start + 12 + 7.0 / 24)}},
       // The second Tuesday of every month.
       {{"RecurrenceType", VarLong(3)}, {"DayOfWeekMask", VarLong(4)}, {"Instance", VarLong(2)}}},
      {kFolderTasks, kTaskItem, {{"Subject", VarText("Call the bank")}, {"DueDate", VarDate(start)}}},
      {kFolderNotes, kNoteItem, {{"Body", VarText("Parking: level 3")}}},
  };
  for (const auto& s : samples) {
    VARIANT folder, items, item;
    // All three are initialised before the chain of calls, since a call that fails early leaves
    // the later ones untouched and the clean-up below clears them regardless.
    VariantInit(&folder);
    VariantInit(&items);
    VariantInit(&item);
    if (SUCCEEDED(DispatchCall(nameSpace.Get(), "GetDefaultFolder", DISPATCH_METHOD, {VarLong(s.folder)},
                               &folder)) &&
        SUCCEEDED(DispatchCall(folder.pdispVal, "Items", DISPATCH_PROPERTYGET, {}, &items)) &&
        SUCCEEDED(DispatchCall(items.pdispVal, "Add", DISPATCH_METHOD, {VarLong(s.kind)}, &item))) {
      for (const auto& [member, value] : s.values)
        DispatchCall(item.pdispVal, member, DISPATCH_PROPERTYPUT, {value}, nullptr);
      // Initialised even for items without a recurrence, because it is cleared either way. The
      // pattern is filled in before Save so that it is stored together with the item.
      VARIANT pattern;
      VariantInit(&pattern);
      if (!s.pattern.empty() &&
          SUCCEEDED(DispatchCall(item.pdispVal, "GetRecurrencePattern", DISPATCH_METHOD, {}, &pattern)))
        for (const auto& [member, value] : s.pattern)
          DispatchCall(pattern.pdispVal, member, DISPATCH_PROPERTYPUT, {value}, nullptr);
      VariantClear(&pattern);
      DispatchCall(item.pdispVal, "Save", DISPATCH_METHOD, {}, nullptr);
    } else {
      // The item was not created, so no property call received these values and their strings are
      // released here.
      for (const auto* list : {&s.values, &s.pattern})
        for (const auto& [member, value] : *list) {
          // The list is const, so a copy is cleared instead. A VARIANT copies as plain bytes and
          // shares the string pointer, which means the original must not be used or cleared
          // afterwards.
          VARIANT copy = value;
          VariantClear(&copy);
        }
    }
    VariantClear(&item);
    VariantClear(&items);
    VariantClear(&folder);
  }
}

// The modules the client's 2000 edition installs beside the program, in the system folder and in
// the MAPI language folder, each a stand-in with the maker's version block.
bool InstallEditionModules(qm::machine::MachineBuild& build, const std::string& system) {
  const std::pair<std::string, const char*> modules[] = {
      {std::string(kClientFolder) + "\\OUTLLIB.DLL", "Microsoft Outlook"},
      {std::string(kClientFolder) + "\\OUTLRPC.DLL", "Microsoft Outlook"},
      {std::string(kClientFolder) + "\\MSO97.DLL", "Microsoft Office 2000"},
      {std::string(kClientFolder) + "\\MSO9.DLL", "Microsoft Office 2000"},
      {system + "\\Mapi32x.dll", "Microsoft Outlook"},
      {system + "\\Mapistub.dll", "Microsoft Outlook"},
      {"C:\\Program Files\\Common Files\\System\\Mapi\\1033\\NT\\MsMapi32.dll", "Microsoft Outlook"},
  };
  for (const auto& [path, product] : modules) {
    // The part after the last backslash, such as MSO9.DLL, which goes into the version block
    // twice.
    const std::string name = path.substr(path.rfind('\\') + 1);
    if (!build.PlaceStandIn(
            path, qm::StandardVersionBlock("9.0.0.4201", "9.0.0.4201", "Microsoft Corporation", product, name,
                                           "Copyright 1999", name, product)))
      return false;
  }
  return true;
}

bool InstallMail(qm::machine::MachineBuild& build) {
  const std::string program = std::string(kClientFolder) + "\\OUTLOOK.EXE";
  const std::string built = build.binFolder + "/OUTLOOK.EXE";
  // The built program lies in the host's file system, so it is tested by its host path, while the
  // target is a Windows path.
  if (std::filesystem::exists(built)) {
    if (!build.InstallFile(built, program)) return false;
  } else {
    // A bin folder without the client program (a partial build): the file still stands there,
    // with its version block, for the checks that read it.
    if (!build.MakeFolder(kClientFolder)) return false;
    // Append mode creates a missing file but keeps the content of one that is already there. The
    // stream is a temporary and closes at once, before the version block is written to the same
    // file.
    std::ofstream(build.Host(program), std::ios::binary | std::ios::app);
  }
  qm::VersionBlock block =
      qm::StandardVersionBlock("9.0.0.4201", "9.0.0.4201", "Microsoft Corporation", "Microsoft Outlook",
                               "Outlook", "Copyright 1999", "Outlook.exe", "Microsoft Outlook");
  if (!qm::WriteVersionBlock(build.Host(program), block)) {
    build.error = "cannot write the mail client's version block";
    return false;
  }
  if (!build.MakeFolder(std::string(kClientFolder) + "\\Addins")) return false;
  // Must be asked before EnsureDefaultProfile, after which a profile exists in any case. It tells
  // a first install from a machine brought up to date.
  bool hadStore = !qm::mail::DefaultProfile().empty();
  if (FAILED(qm::mail::EnsureDefaultProfile())) {
    build.error = "cannot make the mail client's profile and store";
    return false;
  }
  if (!WriteKeys(program)) {
    build.error = "cannot write the mail client's registry keys";
    return false;
  }
  char system[MAX_PATH] = "";
  GetSystemDirectory(system, MAX_PATH);
  // Failing to get the folder or to open the file is not treated as an error here; the service
  // list is then left out. Binary mode keeps the \r\n line ends exactly as written.
  if (*system && build.MakeFolder(system)) {
    // The MAPI service list the environment check looks for.
    FILE* f = std::fopen(build.Host(std::string(system) + "\\MAPISVC.INF").c_str(), "wb");
    if (f) {
      std::fputs("[Services]\r\nMSPST MS=Personal Folders File (.pst)\r\n", f);
      std::fclose(f);
    }
  }
  if (!InstallEditionModules(build, system)) return false;
  // A second run over a demo machine finds its profile and adds nothing, so samples are not
  // duplicated and items the user deleted do not come back.
  if (build.demo && !hadStore) AddDemoItems();
  qm::mail::CloseStores();
  return true;
}

}  // namespace

// The address book step, registered with 650, looks up the contacts folder of the default store
// that this step provides.
QM_INSTALLER_STEP("mail", 600, InstallMail);
