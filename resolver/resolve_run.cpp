// One resolving run: the desktop store module loaded by path for this run only, its root taken,
// the root's resolving call made for the current user's Address Book, root and module released,
// and the boxes that tell the user what failed. A run that could not reach the module answers
// the failure's code, so that the resolve list stays for a later run.
#include "foundation/error_box.h"
#include "foundation/error_report.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/status.h"
#include "foundation/text_utils.h"
#include "foundation/version_info.h"
#include "resolver/gorsel.h"

// Holds the resolver's message texts and runs one pass of resolving through a module that is
// loaded on demand. ResolveForCurrentUser decides whether there is work, then calls
// AttachDesktopStore, ResolveAddresses on the root, and ReleaseDesktopStore. The steps share
// m_storeModule, m_root and m_rootHandle; the root comes from the module's own exports, so it has
// to be given back while the module is still loaded. Attach failures leave their code in
// m_lastError, which also supplies the error code for the message texts.
QM_STRING_TABLE(
    {qm::gorsel::kAboutMenuString, "&About Quillmere\xAE E-Mail Resolver..."},
    {qm::gorsel::kNotConfiguredString,
     "This Palm User is not configured to synchronize with Outlook Contacts"},
    {qm::gorsel::kRoot522String,
     "Outlook does not appear to be installed on this computer. Please install Outlook and set up a profile, "
     "then resolve the addresses again."},
    {qm::gorsel::kRoot523String,
     "Outlook could not be started. Please start Outlook once yourself to make sure that it works, then "
     "resolve the addresses again."},
    {1075, "Outlook did not respond, or could not open its profile (error ^ERR)."},
    {1076, "For help with Outlook profiles, visit www.morlith.com/support."},
    {1077,
     "Please make sure that Outlook starts and opens its profile without asking questions, then resolve the "
     "addresses again."},
    {qm::gorsel::kUnexpectedErrorTitle, "Quillmere\xAE Unexpected Error"},
    {qm::gorsel::kUnableToFindModule, "Quillmere\xAE was unable to find module:"},
    {qm::gorsel::kUnableToAttach, "Quillmere\xAE was unable to attach Outlook"},
    {qm::gorsel::kCheckOutlookInstalled,
     "Please be sure that Outlook is properly installed and that it has a valid Outlook profile."},
    {qm::gorsel::kSupportLineString,
     "For more help, visit the Morlith support web site at www.morlith.com/support."},
    {qm::gorsel::kModuleMissingString,
     "The module is missing, or its version information cannot be read. Please reinstall Quillmere\xAE."},
    {qm::gorsel::kCannotLoadString,
     "\r\rThe module actually exists, but can not be loaded by the system.  (Err: ^ERR)\rThis is because one "
     "of "
     "the supporting System DLLs is missing or invalid."},
    {qm::gorsel::kCheckMapiString,
     "\r\rIn most cases, the Windows System module MAPI32.DLL is not present or is an invalid or obsolete "
     "version.\rPlease check MAPI32.DLL in your Windows\\System directory. "},
    {2153, "Please reinstall Quillmere\xAE to repair the installation."},
    {qm::gorsel::kMapiMissingString,
     "The Windows System module MAPI32.DLL is missing, or its version information cannot be read."},
    {qm::gorsel::kMapiConflictString, "The MAPI32.DLL in your Windows System directory was installed by ^0."},
    {2156,
     "Quillmere\xAE needs the MAPI32.DLL of Microsoft Outlook. Please reinstall Outlook so that it restores "
     "its "
     "MAPI32.DLL."},
    {qm::gorsel::kMapiUnknownString,
     "The MAPI32.DLL in your Windows System directory is of a version that Quillmere\xAE does not know."},
    {qm::gorsel::kWrongVersionString,
     "The module is not the version that this Quillmere\xAE installation needs. Please reinstall "
     "Quillmere\xAE."},
    {2159, "Look for the Quillmere\xAE Error window in the taskbar for more information."})

namespace qm::gorsel {

namespace {

// The module's own strings for a load failure the environment check classified; none for others.
bool ShowLoadFailure(CGorselApp& app, int32_t code, const std::string& path) {
  // Both texts stay null unless a case fills them; apart from the conflict cases, a known code has
  // one line below the path.
  const char* first = nullptr;
  const char* second = nullptr;
  switch (code) {
    case kSamMissing:
      first = BoxText(kModuleMissingString);
      break;
    case kSamWrongVersion:
      first = BoxText(kWrongVersionString);
      break;
    case kMapiMissing:
      first = BoxText(kMapiMissingString);
      break;
    case kMapiEudoraConflict:
    case kMapiNetscapeConflict:
    case kMapiExpressConflict: {
      // The index is the distance from kMapiEudoraConflict, so the three conflict codes must stay
      // consecutive and in the order of this array. The second code, for example, gives index 1,
      // "NetScape".
      const char* const makers[] = {"Eudora", "NetScape", "Outlook Express"};
      // Fills the ^0 marker of kMapiConflictString, so it has to come before the text is fetched
      // and shown.
      app.m_messages.SetText(0, makers[code - kMapiEudoraConflict]);
      first = BoxText(kMapiConflictString);
      // The follow-up line is addressed as the next string id, so the two table entries must keep
      // adjacent numbers.
      second = BoxText(kMapiConflictString + 1);
      break;
    }
    case kMapiUnknownConflict:
      first = BoxText(kMapiUnknownString);
      break;
    default:
      // False means that no box was shown, which lets the caller fall back to its general message.
      return false;
  }
  app.ShowError(code, nullptr, BoxText(kUnableToFindModule), path.c_str(), first, second, MB_ICONSTOP);
  return true;
}

// Shows the specific box for a root failure and answers true; for any other code it shows nothing
// and answers false, so the caller can choose a general text.
bool ShowRootFailure(CGorselApp& app, int32_t code) {
  switch (code) {
    case kAppDoesNotExist:
      app.ShowError(code, nullptr, BoxText(kUnableToAttach), BoxText(kRoot522String), nullptr, nullptr,
                    MB_ICONSTOP);
      return true;
    case kAppLaunchFailed:
      app.ShowError(code, nullptr, BoxText(kUnableToAttach), BoxText(kRoot523String), nullptr, nullptr,
                    MB_ICONSTOP);
      return true;
    case kAppNotResponding:
    case kMapiInitializeFailed:
    case kMapiLogonFailed:
      app.m_supportLine = false;  // string 1076 points to the support site itself
      // Uses three consecutive string ids from kRoot524String on; renumbering one of them alone
      // would break the box.
      app.ShowError(code, nullptr, BoxText(kUnableToAttach), BoxText(kRoot524String),
                    BoxText(kRoot524String + 1), BoxText(kRoot524String + 2), MB_ICONSTOP);
      return true;
    default:
      return false;
  }
}

}  // namespace

// Shared path for the error boxes. The code given to the box and the one put into the message
// template are separate: the template takes m_lastError, so a caller may pass 0 as code and still
// have the stored error available to the texts. Callers must set m_lastError first.
int CGorselApp::ShowError(int32_t code, const char* title, const char* text1, const char* text2,
                          const char* text3, const char* text4, UINT icon) {
  m_messages.SetErrorCode(m_lastError);
  ErrorBoxStyle style;
  style.defaultTitleId = kUnexpectedErrorTitle;
  style.supportLineId = kSupportLineString;
  style.messageTemplate = &m_messages;
  style.owner = MainWindow();
  style.instance = QM_THIS_MODULE();
  const int result = ShowErrorBox(style, m_supportLine, code, title, text1, text2, text3, text4, icon);
  // The flag holds for one box only. A caller that clears it suppresses the support line once, and
  // the next box has it again.
  m_supportLine = true;
  return result;
}

// With no work the result stays 0, so no box appears and the caller sees success.
int32_t CGorselApp::ResolveForCurrentUser(int32_t resolveAll) {
  int32_t result = 0;
  CPsCtrl* control = CurrentAddressBook();
  // Only the mail client's store has addresses to resolve; with no queued contact and no scan
  // asked for, the module has nothing to do either.
  const bool work = control && control->m_storeCode == kStoreOutlook && (resolveAll || m_listCount > 0);
  if (work) {
    if (!AttachDesktopStore(control)) {
      // The module may have loaded even though its root could not be had, so a failed attach still
      // needs the release. The early return skips ShowResolveResult, since the attach step has its
      // own messages; -1 stands in if no code was stored, so a failure never answers 0.
      ReleaseDesktopStore();
      return m_lastError != 0 ? m_lastError : -1;
    }
    result = int32_t(m_root->ResolveAddresses(control, resolveAll));
    ReleaseDesktopStore();
  }
  ShowResolveResult(result);
  return result;
}

// Takes up whatever is already held: a loaded module or an existing root is not fetched again. On
// false, m_lastError has been set, and a loaded module may remain for ReleaseDesktopStore to free.
bool CGorselApp::AttachDesktopStore(CPsCtrl*) {
  [[maybe_unused]] CWaitCursor wait;
  if (!m_storeModule) {
    std::string folder;
    GetInstallPath(&folder, "", true);
    const std::string path =
        folder.empty() ? std::string(kStoreModuleName) : JoinPath(folder, kStoreModuleName);
    // Without an install folder no load is tried, because a bare file name would send LoadLibrary
    // through the system's DLL search. The bare name then serves only the check and the message.
    if (!folder.empty()) m_storeModule = LoadLibrary(path.c_str());
    if (!m_storeModule) {
      // Read before the environment check runs, since later system calls can overwrite the
      // thread's last error.
      const DWORD systemError = GetLastError();
      CPsEnvCheck check;
      m_lastError = check.CheckEnvironment(path, kSamNotLoaded);
      m_messages.SetErrorCode(m_lastError);
      // The order matters: ShowLoadFailure shows its own box when it knows the code, and the
      // general box follows only if it did not and the code is not a reportable one.
      if (!ShowLoadFailure(*this, m_lastError, check.FileName()) && !IsReportableError(m_lastError)) {
        // Gives the system error in decimal and hex; 126, for example, reads "System Error = 126
        // (0x0000007E)".
        std::string detail =
            FormatText("System Error = %d (0x%08X)", int32_t(systemError), uint32_t(systemError));
        std::string more;
        if (m_messages.LoadText(kCannotLoadString, &more)) detail += more;
        if (m_messages.LoadText(kCheckMapiString, &more)) detail += more;
        ShowError(0, nullptr, BoxText(kUnableToFindModule), check.FileName().c_str(), detail.c_str(), nullptr,
                  MB_ICONSTOP);
      }
      return false;
    }
  }
  if (!m_root) {
    const int32_t result = GetStoreRoot();
    if (result != 0) {
      const std::string text =
          FormatText("Attempt to communicate with Outlook returned error code %d\n\n", result) +
          "Please click E-Mail Resolver on the Options tab of Quillmere\xAE,\n" +
          "and click Resolve Addresses or Resolve All.";
      MessageBox(MainWindow(), text.c_str(), "QMR Resolver", MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
    }
    // The root pointer, not the returned code, decides whether the attach succeeded. A nonzero
    // code with no root therefore brings the message above and can bring a second box here, while
    // a zero code with no root is stored as -1.
    if (!m_root) {
      m_lastError = result != 0 ? result : -1;
      m_messages.SetErrorCode(m_lastError);
      if (!ShowRootFailure(*this, m_lastError) && !IsReportableError(m_lastError))
        ShowError(m_lastError, nullptr, BoxText(kUnableToAttach), BoxText(kCheckOutlookInstalled), nullptr,
                  nullptr, MB_ICONSTOP);
      return false;
    }
  }
  return true;
}

void CGorselApp::ReleaseDesktopStore() {
  // Must precede FreeLibrary: the release function lives in the module and is looked up through
  // its handle. With nothing attached, both steps do nothing, so this may be called after a
  // partial attach.
  ReleaseStoreRoot();
  if (m_storeModule) FreeLibrary(m_storeModule);
  m_storeModule = nullptr;
}

// Answers -1 if the module is not loaded or lacks the export; otherwise the export's own code,
// with m_root and m_rootHandle passed for it to fill.
int32_t CGorselApp::GetStoreRoot() {
  if (!m_storeModule) return -1;
  auto getRoot = reinterpret_cast<OlGetRootFn>(GetProcAddress(m_storeModule, kOlGetRootName));
  if (!getRoot) return -1;
  return getRoot(&m_root, &m_rootHandle, nullptr, 2);
}

int32_t CGorselApp::ReleaseStoreRoot() {
  if (!m_storeModule || !m_root) return -1;
  auto release = reinterpret_cast<OlReleaseRootFn>(GetProcAddress(m_storeModule, kOlReleaseRootName));
  // Cleared even when the release export is missing, so that no pointer into the module outlives
  // its unloading and the next attach asks for a new root.
  m_root = nullptr;
  m_rootHandle = 0;
  return release ? release(0) : -1;
}

// Silent on 0. Other results are shown in both forms, so -1 reads "-1 (0xFFFFFFFF)".
void CGorselApp::ShowResolveResult(int32_t result) {
  if (result == 0) return;
  const std::string text =
      FormatText("Resolve Addresses returned %d (0x%08X)\n\n", result, uint32_t(result)) +
      "Outlook failed to open the Contacts folder.\n" +
      "Please retry by selecting \"Resolve Email\" from the \"Options\" tab of Quillmere\xAE.";
  MessageBox(MainWindow(), text.c_str(), kResolverTitle, MB_OK | MB_ICONSTOP | MB_SETFOREGROUND);
}

}  // namespace qm::gorsel
