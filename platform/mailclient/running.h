// The client as a running program: its class (ProgID and CLSIDs), its entry in the running-object
// table, its main window, its version, and the fault switches of the COM layer.
#pragma once

#include <string>

#include "platform/com/com.h"

namespace qm::mail {

// The automation class and the two names the client registers in the running-object table
// (the first below version 9.0, the second from 9.0 on).
extern QM_PLATFORM_API const CLSID CLSID_OutlookApplication;
extern QM_PLATFORM_API const CLSID CLSID_RotBelow9;
extern QM_PLATFORM_API const CLSID CLSID_Rot9;
constexpr const char* kProgId = "Outlook.Application";
constexpr const char* kMainWindowClass = "rctrl_renwnd32";

// The client's version word (major in the high 16 bits) and text, from the client settings
// ("client.version", default "9.0.0.4201").
QM_PLATFORM_API std::string ClientVersionText();
QM_PLATFORM_API uint32_t ClientVersionWord();
// Sets the client's version everywhere at once: the program's version block (of the program the
// class registration names, which the store side reads), the Application.Version text and so the
// running-object-table name a client started from now on registers under. False when the
// program's version block cannot be written.
QM_PLATFORM_API bool SetClientVersion(const std::string& text);
// "!{...}" under which a client of that version registers.
QM_PLATFORM_API std::string RotDisplayName(uint32_t versionWord);

// True while a living process runs the client (its running-object-table entry exists).
QM_PLATFORM_API bool IsClientRunning();
// Makes this process the running client: registers the Application object in the
// running-object table and, where the window table exists, the main window. StopClient undoes it.
QM_PLATFORM_API HRESULT StartClient();
QM_PLATFORM_API void StopClient();
// The main window StartClient made in this process (null when there is none).
QM_PLATFORM_API HWND ClientWindow();

// What the client contributes to the COM layer (installed as its local-server hooks when the
// library loads):
// a one-shot fault of a COM call ("CoInitialize", "GetRunningObjectTable"): the client setting
// "fault.com.<name>" holds how many calls fail;
bool TakeComFault(const std::string& name);
// the object CoCreateInstance makes: the Application when the client runs;
HRESULT CreateServerObject(const CLSID& clsid, IUnknown** out);
// the object behind a running-object-table name registered by another process.
HRESULT CreateRunningObject(const std::string& displayName, IUnknown** out);

}  // namespace qm::mail
