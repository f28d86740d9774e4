// COLRoot's start-up and tear-down: locating the program through its class registration, its
// version, attaching through automation (starting the program minimised when it does not run and
// finding it in the running-object table), the logon mode, the stores, the MAPI session and the
// profile note. Every step writes its lines to the store module log; waits go through the
// platform clock.
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/ps_path.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/store/conduit_link.h"
#include "samplugins/desktopstore/store/env_check.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/root_object.h"
#include "samplugins/desktopstore/store/store_log.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {

namespace {

// Longer or equal paths are refused, which leaves 259 characters and a terminator.
constexpr size_t kServerPathMax = 260;
constexpr size_t kClassIdMax = 58;
constexpr const char* kMainWindowClass = "rctrl_renwnd32";
// Display names in the running-object table: an exclamation mark and a class ID in braces.
// GetOutlookMoniker picks one of the two by m_version.
constexpr const char* kRotBelow9 = "!{0006F033-0000-0000-C000-000000000046}";
constexpr const char* kRot9 = "!{0006F03A-0000-0000-C000-000000000046}";
// These three are in milliseconds. The two sleeps make up the 19 seconds told to the user in
// GetAutoApp ((9000 + 10000) / 1000); the idle wait is an upper limit and is not counted there.
constexpr DWORD kLaunchSleep = 9000;
constexpr DWORD kInputIdleWait = 5000;
constexpr DWORD kAttachSleep = 10000;

// A file, not a folder and not a temporary file; an error (all bits) counts as missing.
bool ServerFileExists(const std::string& path) {
  const DWORD attributes = GetFileAttributes(path.c_str());
  TraceLogFormat("FileExists attr: 0x%08x \n", attributes);
  return (attributes & 0x110) == 0;
}

// Cuts one exact, case-sensitive match at the end and otherwise leaves the path as it is;
// GetServerPath compares the lengths to see whether something was cut.
void CutSuffix(std::string* path, const char* suffix) {
  const size_t n = std::strlen(suffix);
  if (path->size() >= n && path->compare(path->size() - n, n, suffix) == 0) path->resize(path->size() - n);
}

void LogDispatchException(const char* format, COleDispatchException* e) {
  TraceLogFormat(format, uint32_t(e->m_scError));
}

}  // namespace

COLRoot::COLRoot(IOLModuleSettings* module) : m_module(module) {}

// Also cleans up after an InitInstance that stopped halfway, since the tear-down tests each member
// before releasing it.
COLRoot::~COLRoot() { UninitInstance(); }

bool COLRoot::MapiEmailMethod() { return m_module && m_module->IsMapiEmailMethod(); }

// ---- locating the program ----

bool COLRoot::GetServerPath(const char* progId, std::string* path, bool log) {
  // Goes from the program ID to its class ID and from there to the registered server. The variable
  // r carries the first failure through the later steps, and a false result always comes with an
  // empty path.
  path->clear();
  std::string classId;
  LONG r = ReadRegistryString(HKEY_CLASSES_ROOT, std::string(progId ? progId : "") + "\\CLSID", "", &classId);
  // A class ID in braces has 38 characters; an empty one would turn the key below into plain
  // "CLSID\".
  if (r == ERROR_SUCCESS && (classId.empty() || classId.size() > kClassIdMax)) r = ERROR_INVALID_NAME;
  if (r == ERROR_SUCCESS) {
    const std::string key = "CLSID\\" + classId;
    r = ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\InProcServer32", "", path);
    if (log) TraceLogFormat("RegQueryValue(InProcServer32) returned 0x%08x\n", uint32_t(r));
    if (r != ERROR_SUCCESS) {
      // Read only when there is no in-process entry, so an InProcServer32 value wins if both
      // exist.
      r = ReadRegistryString(HKEY_CLASSES_ROOT, key + "\\LocalServer32", "", path);
      if (log) TraceLogFormat("RegQueryValue(LocalServer32) returned 0x%08x\n", uint32_t(r));
      if (r == ERROR_SUCCESS) {
        const size_t before = path->size();
        // The registered command line may end in a switch, but the path is later used as a plain
        // file name. "C:\Office\OUTLOOK.EXE -Automation" becomes "C:\Office\OUTLOOK.EXE"; the
        // slash form is tried only if this cut nothing.
        CutSuffix(path, " -Automation");
        if (path->size() == before) CutSuffix(path, " /Automation");
      }
    }
    // Measured after the cut, so the switch does not count towards the limit.
    if (r == ERROR_SUCCESS && (path->empty() || path->size() >= kServerPathMax)) r = ERROR_INVALID_NAME;
  }
  if (r != ERROR_SUCCESS) path->clear();
  if (log) TraceLog("GetServerPath svrPath = " + *path + "\n");
  if (r != ERROR_SUCCESS) {
    if (log) TraceLogFormat("GetServerPath() failed; 0x%08x\n", uint32_t(r));
    return false;
  }
  return true;
}

// On failure both numbers stay 0. The rest of the start-up treats that as a version below 0x80005:
// no object version, no OMI test, and the older name in the running-object table.
void COLRoot::GetOutlookVersion(const std::string& path) {
  m_version = m_build = 0;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSize(path.c_str(), &handle);
  // VerQueryValue returns a pointer into this block, so info must not be used after the block is
  // gone.
  std::string block(size, '\0');
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!size || !GetFileVersionInfo(path.c_str(), handle, size, block.data()) ||
      !VerQueryValue(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    TraceLogFormat("COLRoot::GetOutlookVersion failed!: 0x%08x \n", GetLastError());
    return;
  }
  // The major version is in the high word and the minor one in the low word: 0x80005 is 8.5 and
  // 0x90000 is 9.0, the values the other methods compare with.
  m_version = info->dwFileVersionMS;
  m_build = info->dwFileVersionLS;
}

// ---- start-up ----

Status COLRoot::InitInstance() {
  // Clears the pointers without releasing what they held, so an earlier start must be ended with
  // UninitInstance before this runs again.
  TraceLog("Begin COLRoot::InitInstance()");
  m_lpoAutoApplication = nullptr;
  m_lpoAutoNameSpace = nullptr;
  m_lpoAutoFoldersCollection = nullptr;
  m_loggedOn = m_unused1 = m_unused2 = 0;
  m_lpoMAPISession = nullptr;
  m_lpoMAPITrashFolder = nullptr;
  m_lpsStoreID = nullptr;
  m_version = m_build = m_omi = m_ePatch = m_resolving = 0;
  m_cstrUserID.clear();
  m_cstrUserName.clear();
  m_serverPath.clear();

  Status status = 0;
  if (!GetServerPath("Outlook.Application", &m_serverPath) || !ServerFileExists(m_serverPath)) {
    status = 522;
  } else {
    GetOutlookVersion(m_serverPath);
    TraceLog("Initializing COLRoot\n");
    TraceLog("Outlook App Path: " + m_serverPath + "\n");
    TraceLogFormat("MS Outlook\tVersion:\t0x%08x \n", m_version);
    TraceLogFormat("\t\t\tBuild:\t\t%4d \n", m_build);
    // With m_locateOnly set, only the path and the version are determined; no COM or MAPI object
    // is created.
    if (!m_locateOnly) {
      status = AutoInit();
      // What was already created stays in the members and is released by UninitInstance, which the
      // destructor calls too.
      if (status) return status;
      status = MAPIInit();
      if (status) return status;
      COLEnvCheck check(m_lpoMAPISession);
      check.GetOurProfile();
    }
  }
  TraceLog("End COLRoot::InitInstance()");
  return status;
}

// Passes the start-up status through CheckOutlookEnvironment, which decides the final one. The
// session is null here when the start-up ended before MAPIInit logged on.
Status COLRoot::CheckEnvironment(Status status) {
  COLEnvCheck check(m_lpoMAPISession);
  const Status result = CheckOutlookEnvironment(&check, status, m_lpoMAPISession, 0);
  TraceLog(check.GetDumpText());
  return result;
}

// Each step runs only while status is 0, because it uses what the one before it stored:
// application, namespace, logon, folders collection, stores. The first failure is the one
// returned.
Status COLRoot::AutoInit() {
  TraceLog("Begin COLRoot::AutoInit()");
  Status status = 0;
  const HRESULT hr = CoInitialize(nullptr);
  if (FAILED(hr)) {
    ReportStoreError(310, uint32_t(hr), kRootSource, __LINE__);
    status = 310;
  } else {
    // S_FALSE, returned when COM is already initialised on this thread, is a success as well and
    // needs its own CoUninitialize, so the flag is set for it too.
    m_coInitialized = true;
  }
  if (!status) status = GetAutoApp(&m_lpoAutoApplication);
  if (!status) status = GetAutoNameSpace(&m_lpoAutoNameSpace);
  if (!status) {
    // Must come before the summary, which logs the object version and patch level found here.
    GetObjectVersion();
    status = DetermineLogonMode();
  }
  if (!status) {
    LogOutlookSummary();
    // OMI mode together with the MAPI e-mail method ends the start-up here, before a store is
    // touched. The mode is known only after DetermineLogonMode.
    if (m_omi && MapiEmailMethod()) status = 538;
  }
  if (!status) status = GetFoldersCollection(&m_lpoAutoFoldersCollection);
  if (!status) status = EnumStores(m_lpoAutoFoldersCollection);
  if (status) {
    TraceLogFormat("Caught Word: 0x%08x  in COLRoot::AutoInit()\n", uint16_t(status));
    TraceLog("COLRoot::AutoInit() failed!\n");
  }
  TraceLog("End COLRoot::AutoInit()");
  return status;
}

// Tries CreateDispatch first; if that fails, it starts the program and takes its object from the
// running-object table. *out is an attached wrapper when the result is 0 and null for the failures
// found inside, and the caller then owns the wrapper.
Status COLRoot::GetAutoApp(_DApplication** out) {
  TraceLog("Begin GetAutoApp()\n");
  if (!out) return -1;
  auto* app = new _DApplication();
  TraceLogPointer("0x%08x lpoTheApp = new _DApplication in COLRoot::GetAutoApp()\n", app);
  Status status = 0;
  bool attached = false;
  COleException error;
  try {
    if (app->CreateDispatch("Outlook.Application", &error)) {
      TraceLog("CreateDispatch - Outlook is already running\n");
      attached = true;
    } else {
      // Starting the program takes two long waits: a person at a terminal is told why nothing moves.
      ui::TellTerminal("Waiting for Outlook to start (about " +
                       std::to_string((kLaunchSleep + kAttachSleep) / 1000) + " seconds)...");
      if (!LaunchOutlook()) {
        status = 523;
      } else {
        // A started program enters itself in the running-object table only after a while, and the
        // table is searched just once, so the wait has to come first.
        Sleep(kAttachSleep);
        IDispatch* dispatch = nullptr;
        if (FAILED(GetDispatchFromMoniker(&dispatch))) {
          status = 527;
        } else {
          // TRUE hands the reference obtained from QueryInterface to the wrapper, which releases
          // it in ReleaseDispatch.
          app->AttachDispatch(dispatch, TRUE);
          attached = true;
        }
      }
    }
  } catch (COleDispatchException* e) {
    LogDispatchException(
        "Caught COleDispatchException SCODE = 0x%08lX in COLRoot::GetAutoApp(): Could not make _DApplication "
        "object\n",
        e);
    ReportStoreError(311, uint32_t(e->m_scError), kRootSource, __LINE__);
    // MFC throws exceptions as pointers; the handler that ends one must call Delete, here and in
    // the other catch blocks.
    e->Delete();
    // The exception may come after the wrapper was attached, so the interface is let go before the
    // wrapper is deleted below.
    app->ReleaseDispatch();
    attached = false;
    status = 524;
  }
  if (!attached) {
    TraceLogFormat("lpoTheApp->CreateDispatch() failed w/ sc =  0x%08x \n", uint32_t(error.m_sc));
    TraceLogPointer("delete 0x%08x lpoTheApp in COLRoot::GetAutoApp()\n", app);
    delete app;
    app = nullptr;
  }
  *out = app;
  TraceLog("End GetAutoApp()\n");
  return status;
}

// Returns 1 when the program was started or its main window already exists, and 0 without a path
// or when the start fails.
int COLRoot::LaunchOutlook() {
  if (m_serverPath.empty()) return 0;
  if (FindWindow(kMainWindowClass, nullptr)) {
    TraceLog("Launching Outlook - Outlook is already running\n");
    return 1;
  }
  TraceLog("Launching Outlook\n");
  STARTUPINFO startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  // Starts the window minimised and leaves the user's current window active.
  startup.wShowWindow = SW_SHOWMINNOACTIVE;
  PROCESS_INFORMATION process{};
  // The path is given as the application name and not as a command line, so spaces in it need no
  // quotes; a switch left at its end would make the file name invalid.
  if (!CreateProcess(m_serverPath.c_str(), nullptr, nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE,
                     nullptr, nullptr, &startup, &process)) {
    TraceLogFormat("CreateProcess() failed!: 0x%08x \n", GetLastError());
    return 0;
  }
  Sleep(kLaunchSleep);
  int result = 1;
  // Only a failed wait with an error code counts as a failure. A program still busy after the 5
  // seconds gives WAIT_TIMEOUT and is accepted.
  if (WaitForInputIdle(process.hProcess, kInputIdleWait) == WAIT_FAILED && GetLastError() != 0) {
    TraceLogFormat("WaitForInputIdle() failed!: 0x%08x \n", GetLastError());
    result = 0;
  }
  // Closing the handles does not end the program; it only gives up this process's references to
  // it.
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);
  return result;
}

// Each step of the chain runs only if the ones before it succeeded, and hr keeps the result of the
// step that ended it. On success the caller owns one reference to *dispatch.
HRESULT COLRoot::GetDispatchFromMoniker(IDispatch** dispatch) {
  TraceLog("COLRoot::GetDispatchFromMoniker()\n");
  if (!dispatch) return E_FAIL;
  *dispatch = nullptr;
  IRunningObjectTable* table = nullptr;
  IEnumMoniker* monikers = nullptr;
  IMoniker* moniker = nullptr;
  IUnknown* object = nullptr;
  HRESULT hr = GetRunningObjectTable(0, &table);
  if (FAILED(hr)) {
    TraceLogFormat("GetRunningObjectTable() failed in COLRoot::GetDispatchFromMoniker() w/ hr =0x%08x\n",
                   uint32_t(hr));
  } else if (FAILED(hr = table->EnumRunning(&monikers))) {
    TraceLogFormat("EnumRunning() failed in COLRoot::GetDispatchFromMoniker() w/ hr =0x%08x\n", uint32_t(hr));
  } else if (FAILED(hr = GetOutlookMoniker(monikers, &moniker))) {
    TraceLogFormat("GetOutlookMoniker() failed in COLRoot::GetDispatchFromMoniker() w/ hr =0x%08x\n",
                   uint32_t(hr));
  } else if (FAILED(hr = table->GetObject(moniker, &object))) {
    TraceLogFormat("GetObject() failed in COLRoot::GetDispatchFromMoniker() w/ hr =0x%08x\n", uint32_t(hr));
  } else if (FAILED(hr = object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch)))) {
    TraceLogFormat("QueryInterface() failed in COLRoot::GetDispatchFromMoniker() w/ hr =0x%08x\n",
                   uint32_t(hr));
  }
  // The pointers start as null and are set by their own step, so this releases just what was
  // obtained. *dispatch has its own reference and outlives the release of object.
  if (object) object->Release();
  if (moniker) moniker->Release();
  if (monikers) monikers->Release();
  if (table) table->Release();
  if (FAILED(hr)) {
    *dispatch = nullptr;
    TraceLogFormat("COLRoot::GetDispatchFromMoniker() failed w/ hr =0x%08x\n", uint32_t(hr));
  }
  return hr;
}

// Walks the running objects until a display name equals the wanted one. The caller releases *out,
// which stays null when nothing matches.
HRESULT COLRoot::GetOutlookMoniker(IEnumMoniker* monikers, IMoniker** out) {
  *out = nullptr;
  IBindCtx* context = nullptr;
  IMalloc* allocator = nullptr;
  HRESULT hr = CreateBindCtx(0, &context);
  // GetDisplayName allocates the name with COM's task allocator, so it must be freed through the
  // same one.
  if (SUCCEEDED(hr)) hr = CoGetMalloc(1, &allocator);
  // 0x80005 takes the first name and 0x90000 the second; a version that could not be read is 0 and
  // takes the first.
  const char* wanted = m_version < 0x90000 ? kRotBelow9 : kRot9;
  TraceLog(std::string("ROT GUID: ") + wanted);
  while (SUCCEEDED(hr)) {
    IMoniker* moniker = nullptr;
    ULONG fetched = 0;
    hr = monikers->Next(1, &moniker, &fetched);
    if (FAILED(hr)) {
      TraceLogFormat("lpMonikerList->Next() failed: hr =0x%08x\n", uint32_t(hr));
      break;
    }
    // At the end of the list Next returns S_FALSE, which SUCCEEDED accepts. The empty result is
    // therefore turned into E_FAIL, which ends the loop and tells the caller that nothing was
    // found.
    if (!fetched || !moniker) {
      hr = E_FAIL;
      TraceLogFormat("lpMonikerList->Next() did not return any monikers: hr =0x%08x\n", uint32_t(hr));
      break;
    }
    LPOLESTR name = nullptr;
    hr = moniker->GetDisplayName(context, nullptr, &name);
    if (FAILED(hr)) {
      moniker->Release();
      break;
    }
    const bool same = AnsiFromWide(name ? std::u16string(name) : std::u16string()) == wanted;
    if (allocator) allocator->Free(name);
    // The match keeps the reference from Next and passes it to the caller; monikers that do not
    // match are released before the next round.
    if (same) {
      *out = moniker;
      hr = S_OK;
      break;
    }
    moniker->Release();
  }
  if (allocator) allocator->Release();
  if (context) context->Release();
  return hr;
}

// Returns 0 even when no namespace was obtained and then leaves *out null. Logon does nothing in
// that case, and GetFoldersCollection reports it as 530.
Status COLRoot::GetAutoNameSpace(NameSpace** out) {
  if (!m_lpoAutoApplication || !out) return 528;
  NameSpace* nameSpace = nullptr;
  try {
    IDispatch* dispatch = m_lpoAutoApplication->GetNamespace("MAPI");
    if (dispatch) {
      nameSpace = new NameSpace(dispatch);
      TraceLogPointer("0x%08x lpoTheNameSpace = new NameSpace in COLRoot::GetAutoNameSpace()\n", nameSpace);
    }
  } catch (COleDispatchException* e) {
    LogDispatchException(
        "Caught COleDispatchException SCODE = 0x%08lX in COLRoot::GetAutoNameSpace(): Could not make "
        "NameSpace "
        "object\n",
        e);
    ReportStoreError(311, uint32_t(e->m_scError), kRootSource, __LINE__);
    e->Delete();
    delete nameSpace;
    nameSpace = nullptr;
  } catch (COleException* e) {
    LogCOleException(e, "COLRoot::GetAutoNameSpace()");
    e->Delete();
  }
  *out = nameSpace;
  return 0;
}

// Optional information: a failure here is logged but does not stop the start-up. Below 0x80005 the
// program is not asked, so the text stays empty and the patch level 0.
void COLRoot::GetObjectVersion() {
  m_objectVersion.clear();
  m_ePatch = 0;
  if (m_version < 0x80005 || !m_lpoAutoApplication) return;
  try {
    m_objectVersion = m_lpoAutoApplication->GetVersion();
    TraceLogString("%s\n", m_objectVersion.c_str());
    GetEPatchVersion();
  } catch (COleDispatchException* e) {
    LogDispatchException("Caught COleDispatchException SCODE = 0x%08lX in COLRoot::GetObjectVersion()\n", e);
    ReportStoreError(311, uint32_t(e->m_scError), kRootSource, __LINE__);
    e->Delete();
  } catch (COleException* e) {
    LogCOleException(e, "COLRoot::GetObjectVersion()");
    e->Delete();
  }
}

// Splits the object version at its dots and takes the last part of four or more characters as the
// build. "8.5.0.7806" gives 7806, because 8, 5 and 0 are too short; if no part is long enough, the
// build stays 0.
void COLRoot::GetEPatchVersion() {
  int32_t build = 0;
  size_t start = 0;
  while (start <= m_objectVersion.size()) {
    size_t dot = m_objectVersion.find('.', start);
    const std::string part =
        m_objectVersion.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.size() >= 4) build = std::atoi(part.c_str());
    // The part after the last dot has been handled, so the loop ends here and not through its
    // condition.
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  int32_t release = 0;
  if (m_version == 0x80005) {
    release = 98;
    // The patch level is an index into kPatches in LogOutlookSummary, so the two must change
    // together. For this version, build 7714 gives 1, 7806 and above give 3, and others, such as
    // 7750, leave 0.
    if (build == 7714) m_ePatch = 1;
    if (build >= 7806) m_ePatch = 3;
  } else if (m_version == 0x90000) {
    release = 2000;
    if (build == 4105) m_ePatch = 2;
    if (build >= 4201) m_ePatch = 4;
  }
  TraceLogV("OL %ld E-Patch Version = %ld (%ld)\n", release, build, int32_t(m_ePatch));
}

// Finds the mode first, since only MAPI mode looks at the user's setting for the profile prompt,
// then logs on with the answer.
Status COLRoot::DetermineLogonMode() {
  bool prompt = false;
  if (DetermineOMI()) {
    TraceLog("Outlook Mode: OMI\n");
  } else {
    TraceLog("Outlook Mode: MAPI\n");
    prompt = PickLogonProfile();
  }
  // Needed only when the logon may show a dialog: the filter handles COM calls that are refused or
  // left waiting while the other program is busy. It is revoked only if it was registered.
  COleMessageFilter filter;
  bool registered = false;
  if (prompt) {
    registered = filter.Register() != FALSE;
    if (!registered) TraceLog("COleMessageFilter::Register() failed!\n");
  }
  const Status status = Logon(prompt);
  if (registered) filter.Revoke();
  return status;
}

// Stores its answer in m_omi and returns it. A version below 0x80005, a missing key or value, and
// a value that is not a DWORD all give 0, which means MAPI mode.
uint32_t COLRoot::DetermineOMI() {
  m_omi = 0;
  if (m_version < 0x80005) return 0;
  const char* key = m_version == 0x90000 ? "Software\\Microsoft\\Office\\9.0\\Outlook\\Setup"
                                         : "Software\\Microsoft\\Office\\8.0\\Outlook\\Setup";
  HKEY handle = nullptr;
  LONG r = RegOpenKeyEx(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle);
  if (r != ERROR_SUCCESS) {
    TraceLogFormat("RegOpenKeyEx() failed in COLRoot::DetermineOMI(): 0x%08x\n", uint32_t(r));
    return 0;
  }
  DWORD type = 0, value = 0, size = sizeof value;
  r = RegQueryValueEx(handle, "MailSupport", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(handle);
  if (r != ERROR_SUCCESS || type != REG_DWORD) {
    TraceLogFormat("RegQueryValueEx() failed in COLRoot::DetermineOMI(): 0x%08x\n", uint32_t(r));
    return 0;
  }
  // The sense is reversed: MailSupport 0 means OMI, any other number means MAPI.
  m_omi = value == 0 ? 1 : 0;
  return m_omi;
}

// True only for a REG_SZ value that is exactly "1"; a missing key or value, another type or
// another text means no prompt.
bool COLRoot::PickLogonProfile() {
  HKEY handle = nullptr;
  LONG r =
      RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Microsoft\\Exchange\\Client\\Options", 0, KEY_READ, &handle);
  if (r != ERROR_SUCCESS) {
    TraceLogFormat("RegOpenKeyEx() failed in COLRoot::PickLogonProfile(): 0x%08x\n", uint32_t(r));
    TraceLog("Returning FALSE\n");
    return false;
  }
  DWORD type = 0, size = 0;
  // The first query asks only for the size, the second fetches the data.
  r = RegQueryValueEx(handle, "PickLogonProfile", nullptr, &type, nullptr, &size);
  // The extra zero byte ends the text even if the registry value was stored without a terminator,
  // so strcmp stays inside the buffer.
  std::string value(size + 1, '\0');
  if (r == ERROR_SUCCESS)
    r = RegQueryValueEx(handle, "PickLogonProfile", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                        &size);
  RegCloseKey(handle);
  if (r != ERROR_SUCCESS) {
    TraceLogFormat("RegQueryValueEx() failed in COLRoot::PickLogonProfile(): 0x%08x\n", uint32_t(r));
    return false;
  }
  return type == REG_SZ && std::strcmp(value.c_str(), "1") == 0;
}

Status COLRoot::Logon(bool prompt) {
  // A missing namespace is not reported here; m_loggedOn stays 0 and GetFoldersCollection returns
  // the error.
  if (!m_lpoAutoNameSpace) return 0;
  VARIANT profile, password, show, fresh;
  // Profile and password stay VT_EMPTY, which names no profile; only the dialog and new-session
  // arguments get a value.
  VariantInit(&profile);
  VariantInit(&password);
  VariantInit(&show);
  VariantInit(&fresh);
  show.vt = fresh.vt = VT_BOOL;
  show.boolVal = prompt ? 1 : 0;
  fresh.boolVal = 1;
  try {
    m_lpoAutoNameSpace->Logon(profile, password, show, fresh);
    // Set only after the call has returned, so AutoUninit logs off only what was really logged on.
    m_loggedOn = 1;
  } catch (COleDispatchException* e) {
    LogDispatchException(
        "Caught COleDispatchException SCODE = 0x%08lX in COLRoot::Logon(): Could not logon to NameSpace "
        "object\n",
        e);
    e->Delete();
    return 529;
  } catch (COleException* e) {
    LogCOleException(e, "COLRoot::Logon()");
    e->Delete();
    return 529;
  }
  return 0;
}

// Not only logging: it also calls RefreshSettings on the module, and AutoInit asks for the e-mail
// method right after this.
void COLRoot::LogOutlookSummary() {
  const char* rule = "****************************\n";
  TraceLog(rule);
  if (m_version < 0x80005)
    TraceLog("    Outlook:  97\n");
  else if (m_version == 0x80005)
    TraceLog("    Outlook:  98\n");
  else if (m_version == 0x90000)
    TraceLog("    Outlook:  2000\n");
  else
    TraceLog("  Outlook Ver Unknown\n");
  TraceLogFormat("    Version:  0x%08x\n", m_version);
  TraceLogFormat("      Build:  %4d\n", m_build);
  TraceLogString("    Obj Ver:  %s\n", m_objectVersion.c_str());
  TraceLog(m_omi ? "       Mode:  OMI\n" : "       Mode:  MAPI\n");
  static const char* const kPatches[] = {"    E-Patch:  None\n", "    E-Patch:  OL 98 Beta Patch\n",
                                         "    E-Patch:  OL 2000 Beta Patch\n", "    E-Patch:  OL 98 Patch\n",
                                         "    E-Patch:  OL 2000 Patch\n"};
  // The bound keeps a level without a text from indexing past the array.
  TraceLog(m_ePatch < 5 ? kPatches[m_ePatch] : "    E-Patch:  Unknown Patch\n");
  if (m_module) {
    m_module->RefreshSettings();
    if (const CPsCtrl* ctrl = m_module->GetControlObject()) {
      TraceLogString("  User Name:  %s\n", ctrl->m_userName.c_str());
      TraceLogString("     Folder:  %s\n", ctrl->m_userFolder.c_str());
      TraceLogFormat("  Email Reg:  0x%08x\n", m_module->GetEmailRegistryValue());
    }
    TraceLog(m_module->IsMapiEmailMethod() ? "     Method:  MAPI Email\n"
                                           : "     Method:  Automation Email\n");
  }
  TraceLog(rule);
}

// An automation error is logged and still returns 0, with *out null; EnumStores then turns the
// null collection into 531.
Status COLRoot::GetFoldersCollection(Folders** out) {
  if (!m_lpoAutoNameSpace || !out) return 530;
  *out = nullptr;
  try {
    IDispatch* dispatch = m_lpoAutoNameSpace->GetFolders();
    auto* folders = new Folders(dispatch);
    TraceLogPointer("0x%08x lpoFoldersCollection = new Folders in COLRoot::GetFoldersCollection()\n",
                    folders);
    *out = folders;
  } catch (COleDispatchException* e) {
    LogDispatchException(
        "Caught COleDispatchException SCODE = 0x%08lX in COLRoot::GetFoldersCollection(): Could not make "
        "Folders "
        "object\n",
        e);
    ReportStoreError(311, uint32_t(e->m_scError), kRootSource, __LINE__);
    e->Delete();
  } catch (COleException* e) {
    LogCOleException(e, "COLRoot::GetFoldersCollection()");
    e->Delete();
  }
  return 0;
}

// Fills m_oStoresArray with one record per store that could be opened. An exception ends the loop,
// so the stores after the failing one are not visited, while those already added stay until
// DeleteStores.
Status COLRoot::EnumStores(Folders* folders) {
  if (!folders) return 531;
  Status status = 0;
  try {
    const int32_t count = folders->GetCount();
    TraceLogFormat("lStoreCount = 0x%08x n", uint32_t(count));
    // Automation collections count from 1, so the last index is count itself.
    for (int32_t i = 1; i <= count; ++i) {
      TraceLog("about to call Item()\n");
      const VARIANT index = LongVariant(i);
      IDispatch* dispatch = folders->Item(index);
      if (!dispatch) continue;
      OLStoreRecord record;
      // The record owns the wrapper from here on, so it is freed even if GetEntryID below throws
      // before the record reaches the array.
      record.lpoStoreObject = std::make_unique<MAPIFolder>(dispatch);
      TraceLogPointer("0x%08x sStore.lpoStoreObject = new MAPIFolder in COLRoot::EnumStores()\n",
                      record.lpoStoreObject.get());
      record.entryId = record.lpoStoreObject->GetEntryID();
      m_oStoresArray.push_back(std::move(record));
      TraceLog("finished Add()\n");
    }
  } catch (COleDispatchException* e) {
    LogDispatchException("Caught COleDispatchException SCODE = 0x%08lX in COLRoot::EnumStores()\n", e);
    // A store the mail client cannot open because another program holds it is in use, not missing:
    // the user can close that program, which no other reading of the failure tells them.
    // Nor is a store whose disk is full: the store is sound.
    status = e->m_scError == MAPI_E_NO_ACCESS    ? kFileLocked
             : e->m_scError == MAPI_E_DISK_ERROR ? kDiskFull
                                                 : Status(531);
    // The client's own words name the store file and what is wrong with it.
    if (!e->m_strDescription.empty()) PostConduitProgress(e->m_strDescription.c_str(), 1);
    e->Delete();
  } catch (COleException* e) {
    LogCOleException(e, "COLRoot::EnumStores()");
    e->Delete();
    status = 531;
  } catch (CMemoryException* e) {
    TraceLog("Caught CMemoryException in COLRoot::EnumStores()\n");
    // Leaves status at 0, so the stores gathered before memory ran out are kept and only an empty
    // array becomes an error below.
    e->Delete();
  }
  // An empty array is an error, but a locked store or a full disk keeps its own status, which says
  // more to the user than 531.
  if (m_oStoresArray.empty() && status != kFileLocked && status != kDiskFull) status = 531;
  TraceLog("finished EnumStores()\n");
  return status;
}

// Opens the MAPI library and then a session on it, apart from the automation logon. Returns 525
// when the library fails and 526 when the logon does.
Status COLRoot::MAPIInit() {
  TraceLog("Begin COLRoot::MAPIInit()");
  TraceLog("about to MAPIInitialize()\n");
  MAPIINIT_0 init{0, 0};
  HRESULT hr = MAPIInitialize(&init);
  if (FAILED(hr)) {
    TraceLogFormat("MAPIInitialize() returned: 0x%08x  in COLRoot::MAPIInit()\n", uint32_t(hr));
    return 525;
  }
  // Set before the logon, so that MAPIUninit balances MAPIInitialize even when the logon below
  // fails.
  m_mapiInitialized = true;
  TraceLog("about to MAPILogonEx()\n");
  // MAPI_EXTENDED asks for an IMAPISession, and MAPI_NO_MAIL keeps the MAPI spooler from being
  // told of the session.
  hr = MAPILogonEx(0, nullptr, nullptr, MAPI_EXTENDED | MAPI_NO_MAIL, &m_lpoMAPISession);
  if (FAILED(hr)) {
    m_lpoMAPISession = nullptr;
    TraceLogFormat("MAPILogonEx() returned: 0x%08x  in COLRoot::MAPIInit()\n", uint32_t(hr));
    return 526;
  }
  TraceLog("Begin COLRoot::MAPIInit()");
  return 0;
}

// ---- tear-down ----

Status COLRoot::UninitInstance() {
  // After a complete tear-down all four conditions hold, so a second call, such as the one from
  // the destructor, does nothing.
  if (!m_coInitialized && !m_mapiInitialized && !m_lpoAutoApplication && m_oStoresArray.empty()) return 0;
  TraceLog("COLRoot::UninitInstance()\n");
  // MAPI goes first because AutoUninit ends with CoUninitialize, after which no COM object may be
  // used.
  MAPIUninit();
  AutoUninit();
  return 0;
}

// Releases what came from the session first, then the session, then the library. Each pointer is
// cleared after its release, so a repeated call skips it.
void COLRoot::MAPIUninit() {
  if (m_lpsStoreID) {
    TraceLogPointer("MAPIFreeBuffer(): 0x%08x  (m_lpsStoreID) in COLRoot::MAPIUninit()\n", m_lpsStoreID);
    MAPIFreeBuffer(m_lpsStoreID);
    m_lpsStoreID = nullptr;
  }
  if (m_lpoMAPITrashFolder) {
    TraceLogPointer("Release(): 0x%08x  (m_lpoMAPITrashFolder) in COLRoot::MAPIUninit()\n",
                    m_lpoMAPITrashFolder);
    m_lpoMAPITrashFolder->Release();
    m_lpoMAPITrashFolder = nullptr;
  }
  // The cache holds a reference for each store; the map is cleared straight after so that no
  // released pointer stays in it.
  for (auto& [text, store] : m_storeCache) {
    TraceLogPointer("Release(): 0x%08x  (lpMAPIMessageStore) in COLRoot::MAPIUninit()\n", store);
    store->Release();
  }
  m_storeCache.clear();
  if (m_lpoMAPISession) {
    m_lpoMAPISession->Logoff(0, 0, 0);
    TraceLogPointer("Release(): 0x%08x  (m_lpoMAPISession) in COLRoot::MAPIUninit()\n", m_lpoMAPISession);
    m_lpoMAPISession->Release();
    m_lpoMAPISession = nullptr;
  }
  if (m_mapiInitialized) {
    TraceLog("COLRoot :: MAPIUninit Call MAPIUninitialize\n");
    MAPIUninitialize();
    TraceLog("COLRoot :: MAPIUninit Return fr0m MAPIUninitialize\n");
    // Cleared so that MAPIUninitialize runs once for the one successful MAPIInitialize.
    m_mapiInitialized = false;
  }
}

// Lets go of each store's interface before its wrapper is destroyed. It runs first in AutoUninit,
// while the namespace and application these objects came from are still there.
void COLRoot::DeleteStores() {
  TraceLog("COLRoot :: DeleteStores\n");
  for (auto& record : m_oStoresArray) {
    if (record.lpoStoreObject) record.lpoStoreObject->ReleaseDispatch();
    record.lpoStoreObject.reset();
  }
  m_oStoresArray.clear();
  TraceLog("COLRoot :: DeleteStores Completed\n");
}

// Undoes AutoInit in reverse: stores, folders collection, namespace with its logoff, application,
// COM. Parts that a failed start never created are null and skipped.
void COLRoot::AutoUninit() {
  DeleteStores();
  if (m_lpoAutoFoldersCollection) {
    TraceLogPointer("ReleaseDispatch(): 0x%08x  (m_lpoAutoFoldersCollection) in COLRoot::AutoUninit()\n",
                    m_lpoAutoFoldersCollection);
    m_lpoAutoFoldersCollection->ReleaseDispatch();
    TraceLogPointer("delete 0x%08x m_lpoAutoFoldersCollection in COLRoot::AutoUninit()\n",
                    m_lpoAutoFoldersCollection);
    delete m_lpoAutoFoldersCollection;
    m_lpoAutoFoldersCollection = nullptr;
  }
  if (m_lpoAutoNameSpace) {
    if (m_loggedOn) {
      try {
        m_lpoAutoNameSpace->Logoff();
      } catch (CException* e) {
        e->Delete();
      }
      m_loggedOn = 0;
    }
    TraceLogPointer("ReleaseDispatch(): 0x%08x  (m_lpoAutoNameSpace) in COLRoot::AutoUninit()\n",
                    m_lpoAutoNameSpace);
    m_lpoAutoNameSpace->ReleaseDispatch();
    TraceLogPointer("delete 0x%08x m_lpoAutoNameSpace in COLRoot::AutoUninit()\n", m_lpoAutoNameSpace);
    delete m_lpoAutoNameSpace;
    m_lpoAutoNameSpace = nullptr;
  }
  if (m_lpoAutoApplication) {
    TraceLogPointer("ReleaseDispatch(): 0x%08x  (m_lpoAutoApplication) in COLRoot::AutoUninit()\n",
                    m_lpoAutoApplication);
    m_lpoAutoApplication->ReleaseDispatch();
    TraceLogPointer("delete 0x%08x m_lpoAutoApplication in COLRoot::AutoUninit()\n", m_lpoAutoApplication);
    delete m_lpoAutoApplication;
    m_lpoAutoApplication = nullptr;
  }
  // Comes last because the wrappers above still release COM interfaces, and runs only if this
  // object's own CoInitialize succeeded.
  if (m_coInitialized) {
    TraceLog("COLRoot :: AutoUninit Call CoUninitialize\n");
    CoUninitialize();
    TraceLog("COLRoot :: AutoUninit Return from CoUninitialize\n");
    m_coInitialized = false;
  }
}

}  // namespace qm
