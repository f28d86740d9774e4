// The client as a running program: class lookup through the registry, the objects CoCreateInstance
// and the running-object table hand out, the version, and starting / stopping the client in this
// process (its running-object-table entry and its main window).
#include "platform/mailclient/running.h"

#include <mutex>

#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_modules.h"
#include "platform/win32/win_registry.h"
#include "platform/win32/win_window.h"

namespace qm::mail {

const CLSID CLSID_OutlookApplication = {0x0006F03A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_RotBelow9 = {0x0006F033, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID CLSID_Rot9 = {0x0006F03A, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

namespace {

std::mutex g_runningMutex;
DWORD g_cookie = 0;
HWND g_window = nullptr;
bool g_stopping = false;  // StopClient is taking the window down

LRESULT MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    // Closing the window ends a process that is the client; StopClient only undoes StartClient,
    // and a quit left in its caller's queue would end that thread's next modal dialog at once.
    if (!g_stopping) PostQuitMessage(0);
    return 0;
  }
  return DefWindowProc(window, message, wParam, lParam);
}

bool IsClientClass(const CLSID& clsid) {
  return clsid == CLSID_OutlookApplication || clsid == CLSID_RotBelow9 || clsid == CLSID_Rot9;
}

bool RotHas(const std::string& name) {
  ComPtr<IRunningObjectTable> rot;
  if (FAILED(GetRunningObjectTable(0, rot.Out()))) return false;
  ComPtr<IMoniker> moniker;
  std::u16string wide = WideFromAnsi(name);
  CreateItemMoniker(nullptr, wide.c_str(), moniker.Out());
  return rot->IsRunning(moniker.Get()) == S_OK;
}

}  // namespace

std::string ClientVersionText() {
  std::string text;
  return GetSetting("client.version", &text) && !text.empty() ? text : "9.0.0.4201";
}

uint32_t ClientVersionWord() {
  std::string text = ClientVersionText();
  unsigned major = 0, minor = 0;
  std::sscanf(text.c_str(), "%u.%u", &major, &minor);
  return (major << 16) | (minor & 0xFFFF);
}

bool SetClientVersion(const std::string& text) {
  std::string program;
  if (qm::RegReadString(HKEY_CLASSES_ROOT, "CLSID\\" + GuidToString(CLSID_RotBelow9) + "\\LocalServer32", "",
                        &program) != ERROR_SUCCESS)
    return false;
  std::string host;
  if (!qm::HostPath(program, &host)) return false;
  qm::VersionBlock block =
      qm::StandardVersionBlock(text, text, "Microsoft Corporation", "Microsoft Outlook", "Outlook",
                               "Copyright 1999", "Outlook.exe", "Microsoft Outlook");
  if (!qm::WriteVersionBlock(host, block)) return false;
  SetSetting("client.version", text);
  return true;
}

std::string RotDisplayName(uint32_t versionWord) {
  std::string name(1, '!');
  name += GuidToString(versionWord >= 0x90000 ? CLSID_Rot9 : CLSID_RotBelow9);
  return name;
}

bool IsClientRunning() {
  return RotHas(RotDisplayName(0x80000)) || RotHas(RotDisplayName(0x90000)) ||
         FindWindow(kMainWindowClass, nullptr) != nullptr;
}

HRESULT StartClient() {
  std::lock_guard<std::mutex> lock(g_runningMutex);
  if (g_cookie) return S_FALSE;
  // The running-object-table entry comes before the window: making the window marks the program
  // as waiting for input, and a starter that waited for that finds the entry there.
  ComPtr<IRunningObjectTable> rot;
  HRESULT hr = GetRunningObjectTable(0, rot.Out());
  if (FAILED(hr)) return hr;
  ComPtr<IDispatch> app;
  CreateApplication(app.Out());
  ComPtr<IMoniker> moniker;
  std::u16string name = WideFromAnsi(RotDisplayName(ClientVersionWord()));
  CreateItemMoniker(nullptr, name.c_str(), moniker.Out());
  hr = rot->Register(0, app.Get(), moniker.Get(), &g_cookie);
  if (FAILED(hr)) return hr;
  if (!g_window) {
    WNDCLASS wc = {};
    wc.lpfnWndProc = MainWindowProc;
    wc.lpszClassName = kMainWindowClass;
    RegisterClass(&wc);
    g_window = CreateWindow(kMainWindowClass, "Inbox - Microsoft Outlook", WS_OVERLAPPEDWINDOW, 0, 0, 640,
                            480, nullptr, nullptr, nullptr, nullptr);
  }
  return hr;
}

void StopClient() {
  std::lock_guard<std::mutex> lock(g_runningMutex);
  if (g_cookie) {
    ComPtr<IRunningObjectTable> rot;
    if (SUCCEEDED(GetRunningObjectTable(0, rot.Out()))) rot->Revoke(g_cookie);
    g_cookie = 0;
  }
  if (g_window) {
    g_stopping = true;
    DestroyWindow(g_window);
    g_stopping = false;
    g_window = nullptr;
  }
}

HWND ClientWindow() {
  std::lock_guard<std::mutex> lock(g_runningMutex);
  return g_window;
}

bool TakeComFault(const std::string& name) { return TakeCountedFault("fault.com." + name); }

HRESULT CreateServerObject(const CLSID& clsid, IUnknown** out) {
  *out = nullptr;
  std::string path;
  std::string key = "CLSID\\" + GuidToString(clsid);
  bool registered =
      qm::RegReadString(HKEY_CLASSES_ROOT, key + "\\LocalServer32", "", &path) == ERROR_SUCCESS ||
      qm::RegReadString(HKEY_CLASSES_ROOT, key + "\\InProcServer32", "", &path) == ERROR_SUCCESS;
  if (!registered || !IsClientClass(clsid)) return REGDB_E_CLASSNOTREG;
  // The server is not started on demand: callers start the program themselves and attach.
  if (!IsClientRunning()) return CO_E_SERVER_EXEC_FAILURE;
  IDispatch* app = nullptr;
  HRESULT hr = CreateApplication(&app);
  *out = app;
  return hr;
}

HRESULT CreateRunningObject(const std::string& displayName, IUnknown** out) {
  if (displayName != RotDisplayName(0x80000) && displayName != RotDisplayName(0x90000))
    return MK_E_UNAVAILABLE;
  IDispatch* app = nullptr;
  HRESULT hr = CreateApplication(&app);
  *out = app;
  return hr;
}

namespace {
[[maybe_unused]] const bool g_hooksInstalled = [] {
  qm::com::LocalServerHooks hooks;
  hooks.takeFault = TakeComFault;
  hooks.createServerObject = CreateServerObject;
  hooks.createRunningObject = CreateRunningObject;
  qm::com::SetLocalServerHooks(hooks);
  return true;
}();
}  // namespace

}  // namespace qm::mail
