// Message boxes of the simulated machine. Nobody sits at the screen: a box is answered by the
// in-process handler (tests), else by the next line of the answer script
// "<root>/session/msgbox-answers", else by its default button. Every box is journaled ("msgbox":
// owner, caption, text, icon, buttons, default, type (the MB_ flags in hex), answer, by). In strict mode (the
// file
// "<root>/session/msgbox-strict" or QM_MSGBOX_STRICT=1) a box nobody answered journals
// "msgbox-unexpected" and ends the process with kUnexpectedMessageBoxExitCode, so no run hangs.
#pragma once

#include <functional>
#include <string>

#include "platform/win32/win_types.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_RETRYCANCEL = 0x00000005;
constexpr UINT MB_TYPEMASK = 0x0000000F;
constexpr UINT MB_ICONHAND = 0x00000010;
constexpr UINT MB_ICONSTOP = MB_ICONHAND;
constexpr UINT MB_ICONERROR = MB_ICONHAND;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
constexpr UINT MB_ICONASTERISK = 0x00000040;
constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
constexpr UINT MB_ICONMASK = 0x000000F0;
constexpr UINT MB_DEFBUTTON1 = 0x00000000;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_DEFBUTTON3 = 0x00000200;
constexpr UINT MB_DEFMASK = 0x00000F00;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr UINT MB_SYSTEMMODAL = 0x00001000;
constexpr UINT MB_TASKMODAL = 0x00002000;
constexpr UINT MB_SETFOREGROUND = 0x00010000;
constexpr UINT MB_TOPMOST = 0x00040000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// A null caption is "Error", as in Win32. Returns the button chosen (IDOK ... IDNO).
QM_PLATFORM_API int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

namespace qm {

inline constexpr int kUnexpectedMessageBoxExitCode = 86;

struct MessageBoxRequest {
  HWND owner;
  std::string caption;
  std::string text;
  UINT type;
};

// Answers boxes in this process: return a button id, or 0 to leave the box to the script or its
// default. An empty function removes the handler.
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;
QM_PLATFORM_API void SetMessageBoxHandler(MessageBoxHandler handler);

// Appends answers to the script, one per line: a button name (OK, Cancel, Abort, Retry, Ignore,
// Yes, No; any case) or its number. An answer that is not one of the box's buttons is journaled
// and the default button taken.
QM_PLATFORM_API void QueueMessageBoxAnswer(const std::string& answer);

// The names the journal uses: "stop", "question", "exclamation", "information" or "none";
// "OK", "OKCancel", "AbortRetryIgnore", "YesNoCancel", "YesNo", "RetryCancel"; "OK" .. "No".
QM_PLATFORM_API std::string MessageBoxIconName(UINT type);
QM_PLATFORM_API std::string MessageBoxButtonsName(UINT type);
QM_PLATFORM_API std::string MessageBoxAnswerName(int answer);

}  // namespace qm
