// Dialogs of the simulated machine: one model of windows and controls under message boxes,
// dialogs, property sheets and wizards, and the drivers that stand in for the user.
//
// Defining a template. Templates are data compiled into the module (or program) that owns them
// and are found by module handle and id, like string tables. Once per module, at namespace scope:
//
//   const qm::ControlTemplate kCustomControls[] = {
//       {1006, qm::ControlKind::kAutoRadio, "&Synchronize", WS_GROUP},
//       {1011, qm::ControlKind::kCheckBox, "Do &Once, then Synchronize"},
//       {1174, qm::ControlKind::kPushButton, "&Expert", qm::kHidden},
//       {IDOK, qm::ControlKind::kDefPushButton, "OK"},
//       {IDCANCEL, qm::ControlKind::kPushButton, "Cancel"}};
//   QM_DIALOG_TABLE({111, "Quillmere\xAE Custom", nullptr, 0, QM_CONTROLS(kCustomControls)},
//                   {204, "Quillmere\xAE Progress", nullptr, qm::kEndedByOwner, QM_CONTROLS(k204)});
//
// A template's class (null: "#32770") must be registered by the program (RegisterClass) before
// the dialog opens. Ids and captions are what the system's code and tests rely on; there is no
// layout. Texts are Windows-1252 bytes.
//
// Running one. Win32 style: DialogBoxParam(QM_THIS_MODULE(), MAKEINTRESOURCE(111), owner, proc,
// param) runs a modal dialog on the calling thread (any thread) and returns what EndDialog gave;
// CreateDialogParam opens a modeless one. The dialog procedure receives WM_INITDIALOG,
// WM_COMMAND (BN_CLICKED, EN_CHANGE, CBN_SELCHANGE, CBN_EDITCHANGE, LBN_SELCHANGE), WM_NOTIFY
// (tree notifications), WM_TIMER (SetTimer, on the machine's clock: virtual in tests), WM_HELP
// (F1) and WM_SYSCOMMAND. The class library's CDialog, CPropertySheet, CPropertyPage, CWinApp
// (platform/classlib/dialogs.h) are built on the same calls.
//
// Rules: setting an edit's text from code sends EN_CHANGE at once; setting a selection, a combo's
// edit text or a check state from code sends nothing. A click on an auto radio button clears the
// others of its group (a group starts at a WS_GROUP control); a three-state box cycles clear ->
// checked -> indeterminate. Hidden or disabled controls ignore clicks, but Alt+letter reaches a
// hidden control: mnemonics belong to the dialog. Escape and the close box send IDCANCEL. A tree
// tells its owner of a selection made by code too, and of the first expansion made by code.
//
// Who answers. When a modal dialog has initialised and waits for the user, the drivers are asked
// in turn: the in-process handler (qm::ui::SetDialogHandler, tests), the script
// "<root>/session/dialog-script" (whole-program runs; format below), the terminal (a person; see
// qm::ui::AttachTerminal). A dialog none of them ends takes Cancel (Escape; still open, it is
// ended with IDCANCEL); in strict mode ("<root>/session/dialog-strict" or QM_DIALOG_STRICT=1) the
// process instead ends with kUnexpectedDialogExitCode. A template flagged kEndedByOwner (the
// progress dialog) never waits for the user: no driver answers it. Message boxes keep their own
// answers (win_msgbox.h) and go to the terminal after those.
//
// Script lines, taken from the head of the file while they name the dialog that waits:
//   <dialog> <action> [<control id>] [<value>]
// <dialog> is the template id (of the dialog or of a sheet's active page), the caption in double
// quotes, or * for whichever waits.
// Actions: click ID | type ID "text" | select ID "item text" | select-data ID number |
//   check ID 0/1/2 | key Enter/Escape/F1/Space/Tab/Alt+X | page N (a sheet's tab, from 0) |
//   syscommand ID | close | expand ID "item" | dblclick ID "item".
// A file-open dialog reads a line "file-open "C:\path"" or "file-open cancel". Bad lines are
// journaled ("dialog-script-error") and skipped.
//
// The journal ("<root>/session/journal.log") records every dialog: "dialog-open" (id, caption,
// class, owner, modal), every driver action ("dialog-action"), "dialog-close" (result, by, and
// the final state of each control: field "<id>" = text, "<id>.check", "<id>.sel", "<id>.state"
// = hidden/disabled/readonly), "help" (WinHelp), "file-open", "dialog-error" for a missing
// template or class, "dialog-orphaned" for a modeless dialog whose thread ended.
//
// Tests drive dialogs in-process:
//   qm::ui::SetDialogHandler([](qm::ui::Driver& d) {
//     if (d.TemplateId() != 111) return false;    // not mine: script, then Cancel
//     d.Click(1007); d.Key("Alt+O"); d.Click(IDOK);
//     return true;
//   });
// and read a running dialog from another thread with qm::ui::FindDialog.
#pragma once

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win32/win_modules.h"
#include "platform/win32/win_msgbox.h"
#include "platform/win32/win_types.h"
#include "platform/win32/win_window.h"

using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using DLGPROC = INT_PTR (*)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);

// ---- messages and notifications -------------------------------------------------------------

constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_HELP = 0x0053;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_SETICON = 0x0080;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT DM_GETDEFID = WM_USER + 0;
constexpr UINT DM_SETDEFID = WM_USER + 1;

constexpr int IDHELP = 9;
// Property sheet messages the sheet window understands (sent by pages and drivers).
constexpr UINT PSM_SETCURSEL = WM_USER + 101;  // wParam: page index, as a click on its tab
constexpr UINT PSM_CHANGED = WM_USER + 104;    // wParam: the page's window
constexpr UINT PSM_UNCHANGED = WM_USER + 109;
constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;
constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
constexpr int ID_APPLY_NOW = 0x3021;
constexpr int ID_WIZBACK = 0x3023;
constexpr int ID_WIZNEXT = 0x3024;
constexpr int ID_WIZFINISH = 0x3025;
// Window and dialog longs.
constexpr int GWLP_WNDPROC = -4;
constexpr int GWLP_USERDATA = -21;
constexpr int DWLP_MSGRESULT = 0;
constexpr int DWLP_USER = 16;
constexpr UINT SC_CLOSE = 0xF060;

constexpr WORD BN_CLICKED = 0;
constexpr WORD BN_DOUBLECLICKED = 5;
constexpr WORD EN_CHANGE = 0x0300;
constexpr WORD EN_SETFOCUS = 0x0100;
constexpr WORD CBN_SELCHANGE = 1;
constexpr WORD CBN_DBLCLK = 2;
constexpr WORD CBN_EDITCHANGE = 5;
constexpr WORD LBN_SELCHANGE = 1;
constexpr WORD LBN_DBLCLK = 2;

// Buttons.
constexpr UINT BM_GETCHECK = 0x00F0;
constexpr UINT BM_SETCHECK = 0x00F1;
constexpr UINT BM_CLICK = 0x00F5;
constexpr int BST_UNCHECKED = 0;
constexpr int BST_CHECKED = 1;
constexpr int BST_INDETERMINATE = 2;
// Edits.
constexpr UINT EM_LIMITTEXT = 0x00C5;
constexpr UINT EM_SETREADONLY = 0x00CF;
// Combo boxes.
constexpr UINT CB_GETEDITSEL = 0x0140;
constexpr UINT CB_ADDSTRING = 0x0143;
constexpr UINT CB_DELETESTRING = 0x0144;
constexpr UINT CB_GETCOUNT = 0x0146;
constexpr UINT CB_GETCURSEL = 0x0147;
constexpr UINT CB_GETLBTEXT = 0x0148;
constexpr UINT CB_GETLBTEXTLEN = 0x0149;
constexpr UINT CB_INSERTSTRING = 0x014A;
constexpr UINT CB_RESETCONTENT = 0x014B;
constexpr UINT CB_FINDSTRING = 0x014C;
constexpr UINT CB_SELECTSTRING = 0x014D;
constexpr UINT CB_SETCURSEL = 0x014E;
constexpr UINT CB_GETITEMDATA = 0x0150;
constexpr UINT CB_SETITEMDATA = 0x0151;
constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
constexpr int CB_ERR = -1;
// List boxes.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_INSERTSTRING = 0x0181;
constexpr UINT LB_DELETESTRING = 0x0182;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETCURSEL = 0x0186;
constexpr UINT LB_GETCURSEL = 0x0188;
constexpr UINT LB_GETTEXT = 0x0189;
constexpr UINT LB_GETTEXTLEN = 0x018A;
constexpr UINT LB_GETCOUNT = 0x018B;
constexpr UINT LB_SELECTSTRING = 0x018C;
constexpr UINT LB_FINDSTRING = 0x018F;
constexpr UINT LB_GETITEMDATA = 0x0199;
constexpr UINT LB_SETITEMDATA = 0x019A;
constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
constexpr int LB_ERR = -1;

// ---- tree control ---------------------------------------------------------------------------

struct QmTreeItem;
using HTREEITEM = QmTreeItem*;
struct QmImageList;
using HIMAGELIST = QmImageList*;
#define TVI_ROOT (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x10000)))
#define TVI_FIRST (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFF)))
#define TVI_LAST (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFE)))
#define TVI_SORT (reinterpret_cast<HTREEITEM>(static_cast<intptr_t>(-0x0FFFD)))

constexpr UINT TVIF_TEXT = 0x0001;
constexpr UINT TVIF_IMAGE = 0x0002;
constexpr UINT TVIF_PARAM = 0x0004;
constexpr UINT TVIF_STATE = 0x0008;
constexpr UINT TVIF_HANDLE = 0x0010;
constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
constexpr UINT TVIF_CHILDREN = 0x0040;
constexpr UINT TVIS_SELECTED = 0x0002;
constexpr UINT TVIS_BOLD = 0x0010;
constexpr UINT TVIS_EXPANDED = 0x0020;
constexpr UINT TVIS_EXPANDEDONCE = 0x0040;
constexpr UINT TVE_COLLAPSE = 0x0001;
constexpr UINT TVE_EXPAND = 0x0002;
constexpr UINT TVE_TOGGLE = 0x0003;
constexpr UINT TVGN_ROOT = 0x0000;
constexpr UINT TVGN_NEXT = 0x0001;
constexpr UINT TVGN_PREVIOUS = 0x0002;
constexpr UINT TVGN_PARENT = 0x0003;
constexpr UINT TVGN_CHILD = 0x0004;
constexpr UINT TVGN_CARET = 0x0009;
constexpr UINT TVSIL_NORMAL = 0;

struct TVITEM {
  UINT mask;
  HTREEITEM hItem;
  UINT state;
  UINT stateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  int iSelectedImage;
  int cChildren;
  LPARAM lParam;
};
struct TVINSERTSTRUCT {
  HTREEITEM hParent;
  HTREEITEM hInsertAfter;
  TVITEM item;
};
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
struct NMTREEVIEW {
  NMHDR hdr;
  UINT action;
  TVITEM itemOld;
  TVITEM itemNew;
  POINT ptDrag;
};

constexpr UINT TVM_INSERTITEM = 0x1100;
constexpr UINT TVM_DELETEITEM = 0x1101;
constexpr UINT TVM_EXPAND = 0x1102;
constexpr UINT TVM_GETCOUNT = 0x1105;
constexpr UINT TVM_SETIMAGELIST = 0x1109;
constexpr UINT TVM_GETNEXTITEM = 0x110A;
constexpr UINT TVM_SELECTITEM = 0x110B;
constexpr UINT TVM_GETITEM = 0x110C;
constexpr UINT TVM_SETITEM = 0x110D;
constexpr UINT TVM_SORTCHILDREN = 0x1113;

constexpr UINT NM_DBLCLK = UINT(-3);
constexpr UINT TVN_SELCHANGED = UINT(-402);
constexpr UINT TVN_ITEMEXPANDING = UINT(-405);
constexpr UINT TVN_ITEMEXPANDED = UINT(-406);
constexpr UINT TVC_BYMOUSE = 1;
constexpr UINT TVC_BYKEYBOARD = 2;
constexpr UINT TVC_UNKNOWN = 0;

// Tab controls (a property sheet's row of page tabs): the items and the current one.
constexpr UINT TCIF_TEXT = 0x0001;
struct TCITEM {
  UINT mask;
  DWORD dwState;
  DWORD dwStateMask;
  LPSTR pszText;
  int cchTextMax;
  int iImage;
  LPARAM lParam;
};
constexpr UINT TCM_GETITEMCOUNT = 0x1304;
constexpr UINT TCM_INSERTITEM = 0x1307;  // wParam: index; lParam: TCITEM*
constexpr UINT TCM_DELETEITEM = 0x1308;
constexpr UINT TCM_DELETEALLITEMS = 0x1309;
constexpr UINT TCM_GETCURSEL = 0x130B;
constexpr UINT TCM_SETCURSEL = 0x130C;  // from code: no notification

// Image lists: a record of size, flags, images added and growth; no pixels.
constexpr UINT ILC_MASK = 0x0001;
constexpr UINT ILC_COLOR = 0x0000;
QM_PLATFORM_API HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
QM_PLATFORM_API BOOL ImageList_Destroy(HIMAGELIST list);
QM_PLATFORM_API int ImageList_AddIcon(HIMAGELIST list, HICON icon);  // index, -1 on failure
QM_PLATFORM_API int ImageList_GetImageCount(HIMAGELIST list);
// Icons by module and id: a token the image list counts (there are no pixels).
QM_PLATFORM_API HICON LoadIcon(HINSTANCE instance, LPCSTR name);

// ---- help ---------------------------------------------------------------------------------------

constexpr int HELPINFO_WINDOW = 1;
struct HELPINFO {
  UINT cbSize;
  int iContextType;  // HELPINFO_WINDOW
  int iCtrlId;       // the control that had the focus
  HANDLE hItemHandle;
  ULONG_PTR dwContextId;
  POINT MousePos;
};
using LPHELPINFO = HELPINFO*;

constexpr UINT HELP_CONTEXT = 0x0001;
constexpr UINT HELP_QUIT = 0x0002;
constexpr UINT HELP_CONTENTS = 0x0003;
constexpr UINT HELP_FINDER = 0x000B;
// Recorded like a box ("help": file, command, data); no viewer runs. TRUE.
QM_PLATFORM_API BOOL WinHelp(HWND window, LPCSTR helpFile, UINT command, ULONG_PTR data);

// ---- dialogs ------------------------------------------------------------------------------------

// -1 (ERROR_RESOURCE_NAME_NOT_FOUND / ERROR_CANNOT_FIND_WND_CLASS) when the template or its class
// is missing; else the value given to EndDialog. `templateName` is MAKEINTRESOURCE(id).
QM_PLATFORM_API INT_PTR DialogBoxParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc,
                                       LPARAM param);
QM_PLATFORM_API INT_PTR DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc);
// Modeless: returns once WM_INITDIALOG has run; the dialog lives until DestroyWindow (or its
// thread ends). With WS_CHILD in `extraStyle` it becomes a child of `parent` (a property page).
QM_PLATFORM_API HWND CreateDialogParam(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc,
                                       LPARAM param);
// Ends a modal dialog (its loop returns `result`); from any thread. FALSE for a window that is no
// running dialog.
QM_PLATFORM_API BOOL EndDialog(HWND dialog, INT_PTR result);
// For a program's own loop with a modeless dialog. No keyboard reaches the machine (drivers act
// through the model), so there is never a key message to translate: always FALSE, and the loop
// dispatches every message itself.
QM_PLATFORM_API BOOL IsDialogMessage(HWND dialog, LPMSG message);
// Default handling of a dialog message (the procedure of a registered dialog class).
QM_PLATFORM_API LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

QM_PLATFORM_API HWND GetDlgItem(HWND dialog, int id);  // null (ERROR_CONTROL_ID_NOT_FOUND)
QM_PLATFORM_API int GetDlgCtrlID(HWND control);
QM_PLATFORM_API HWND GetParent(HWND window);
QM_PLATFORM_API BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text);
QM_PLATFORM_API UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size);
QM_PLATFORM_API BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
QM_PLATFORM_API UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
QM_PLATFORM_API BOOL CheckDlgButton(HWND dialog, int id, UINT check);
QM_PLATFORM_API UINT IsDlgButtonChecked(HWND dialog, int id);
QM_PLATFORM_API BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);
QM_PLATFORM_API LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
// GWLP_WNDPROC of any window of this process; GWLP_USERDATA, DWLP_MSGRESULT and DWLP_USER of
// dialogs (a dialog procedure returns TRUE and puts a message's result in DWLP_MSGRESULT).
QM_PLATFORM_API LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value);
QM_PLATFORM_API LONG_PTR GetWindowLongPtr(HWND window, int index);
// Enabled state of dialogs and controls; returns whether it was disabled before.
QM_PLATFORM_API BOOL EnableWindow(HWND window, BOOL enable);
QM_PLATFORM_API BOOL IsWindowEnabled(HWND window);
QM_PLATFORM_API HWND SetFocus(HWND window);
QM_PLATFORM_API HWND GetFocus();

// Timers of a window: WM_TIMER (or the TIMERPROC) reaches the window's thread through its
// message or modal loop once the machine's clock has passed the interval. Returns the id.
QM_PLATFORM_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
QM_PLATFORM_API BOOL KillTimer(HWND window, UINT_PTR id);

// System menu: the dialog keeps the items added; a driver's "syscommand" sends WM_SYSCOMMAND.
constexpr UINT MF_STRING = 0x0000;
constexpr UINT MF_SEPARATOR = 0x0800;
QM_PLATFORM_API HMENU GetSystemMenu(HWND window, BOOL revert);
QM_PLATFORM_API BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text);

// Cursors: the wait cursor is a no-op.
QM_PLATFORM_API HCURSOR LoadCursor(HINSTANCE instance, LPCSTR name);
QM_PLATFORM_API HCURSOR SetCursor(HCURSOR cursor);

// ---- file-open dialog --------------------------------------------------------------------------

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
struct OPENFILENAME {
  DWORD lStructSize;
  HWND hwndOwner;
  HINSTANCE hInstance;
  LPCSTR lpstrFilter;  // pairs of NUL-terminated texts, ending with an empty one
  LPSTR lpstrCustomFilter;
  DWORD nMaxCustFilter;
  DWORD nFilterIndex;
  LPSTR lpstrFile;  // in: initial name; out: the chosen path
  DWORD nMaxFile;
  LPSTR lpstrFileTitle;
  DWORD nMaxFileTitle;
  LPCSTR lpstrInitialDir;
  LPCSTR lpstrTitle;
  DWORD Flags;
  WORD nFileOffset;
  WORD nFileExtension;
  LPCSTR lpstrDefExt;
};
// Answered by the handler (qm::ui::SetFileDialogHandler) or a script line; else cancelled (or
// the strict exit). Recorded ("file-open": title, filter, flags, answer, path, by). A path longer
// than nMaxFile - 1 is refused as a cancel.
QM_PLATFORM_API BOOL GetOpenFileName(OPENFILENAME* ofn);

constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
constexpr DWORD ERROR_NOT_A_DIALOG = 1420;  // not Win32's number; a window that is no dialog

constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD WS_DISABLED = 0x08000000;
constexpr DWORD ES_READONLY = 0x0800;

// ---- templates ----------------------------------------------------------------------------------

namespace qm {

enum class ControlKind {
  kStatic,
  kIcon,
  kGroupBox,
  kEdit,
  kMultiLineEdit,
  kPushButton,
  kDefPushButton,
  kCheckBox,    // two states
  kThreeState,  // clear -> checked -> indeterminate
  kAutoRadio,
  kDropDownList,  // combo box without edit
  kDropDown,      // combo box with edit
  kSimpleCombo,   // combo box, list always shown
  kListBox,
  kTree,
  kActiveX,  // placeholder: the class id is the text
  kTab,
};

// Control style flags of a template, besides the Win32 ones WS_GROUP, WS_DISABLED, ES_READONLY.
constexpr DWORD kHidden = 0x00000001;  // not visible at start (templates say visible otherwise)
constexpr DWORD kSorted = 0x00000002;  // combo or list box sorts its items

struct ControlTemplate {
  int id;
  ControlKind kind;
  const char* text = "";
  DWORD style = 0;
};

// Dialog flags.
constexpr DWORD kEndedByOwner = 0x1;  // never waits for the user: drivers never answer it
constexpr DWORD kNoCloseBox = 0x2;    // (informative) the caption has no close box

struct DialogTemplate {
  UINT id;
  const char* caption;
  const char* className;  // null: "#32770"
  DWORD flags;
  const ControlTemplate* controls;
  size_t controlCount;
};

#define QM_CONTROLS(array) array, std::size(array)

QM_PLATFORM_API void RegisterDialogTable(const DialogTemplate* entries, size_t count);
QM_PLATFORM_API void UnregisterDialogTable(const DialogTemplate* entries);
// The template of a module (null = the main program), or null.
QM_PLATFORM_API const DialogTemplate* FindDialogTemplate(HINSTANCE instance, UINT id);

// Runs a dialog from a template the caller holds (property sheets build theirs at run time).
QM_PLATFORM_API INT_PTR DialogBoxIndirectParam(HINSTANCE instance, const DialogTemplate* dialogTemplate,
                                               HWND owner, DLGPROC proc, LPARAM param);
// Modeless from a template the caller holds; `child` makes it a child of `parent` (a page).
QM_PLATFORM_API HWND CreateDialogIndirectParam(HINSTANCE instance, const DialogTemplate* dialogTemplate,
                                               HWND parent, DLGPROC proc, LPARAM param, bool child = false);
// Adds a control to a running dialog (sheet buttons); null when the id exists already.
QM_PLATFORM_API HWND AddDialogControl(HWND dialog, const ControlTemplate& control);
// The template id a dialog was made from (0 for none) and the module it came from.
QM_PLATFORM_API UINT DialogTemplateId(HWND dialog);

inline constexpr int kUnexpectedDialogExitCode = 87;

}  // namespace qm

// Declares dialog templates of the module at namespace scope (each expansion has names of its own).
#define QM_DIALOG_TABLE(...) QM_DIALOG_TABLE_(__COUNTER__, __VA_ARGS__)
#define QM_DIALOG_TABLE_(n, ...) QM_DIALOG_TABLE_N(n, __VA_ARGS__)
#define QM_DIALOG_TABLE_N(n, ...)                                                      \
  namespace {                                                                          \
  const ::qm::DialogTemplate qm_dialog_table_##n[] = {__VA_ARGS__};                    \
  struct QmDialogTableRegistrar##n {                                                   \
    QmDialogTableRegistrar##n() {                                                      \
      ::qm::RegisterDialogTable(qm_dialog_table_##n, std::size(qm_dialog_table_##n));  \
    }                                                                                  \
    ~QmDialogTableRegistrar##n() { ::qm::UnregisterDialogTable(qm_dialog_table_##n); } \
  } const qm_dialog_table_registrar_##n;                                               \
  }

// ---- drivers ------------------------------------------------------------------------------------

namespace qm::ui {

// A view of a running dialog (or property sheet) for a driver. Actions act as the user would:
// they fire the notifications a user's input fires. Called on the dialog's own thread they run
// at once; from another thread they run on the dialog's thread and wait for it. Each action
// returns false (and journals why) when it cannot be done: no such control, hidden or disabled,
// not that kind, or the dialog has ended. Controls are looked up in the active page first, then
// in the dialog itself.
class QM_PLATFORM_API Driver {
 public:
  explicit Driver(HWND dialog) : dialog_(dialog) {}
  HWND Window() const { return dialog_; }
  bool IsOpen() const;
  UINT TemplateId() const;    // of the dialog (a sheet: 0)
  UINT ActivePageId() const;  // of a sheet's active page (0 when none)
  std::string Caption() const;

  bool Click(int id);
  bool Type(int id, const std::string& text);        // replaces the text as typed: EN_CHANGE / CBN_EDITCHANGE
  bool Select(int id, const std::string& itemText);  // list, combo or tree item
  bool SelectData(int id, LPARAM data);
  bool SetCheck(int id, int state);  // clicks until the box shows `state`
  // "Enter", "Escape", "F1", "Space" (the focused button), "Tab", "Shift+Tab", "Alt+X"; and the
  // keys that move as in a Windows dialog: "Up", "Down", "Left", "Right", "Home", "End", "PgUp",
  // "PgDn" act on the focused control (a list's or tree's selection, a radio group, the focus
  // within a group of buttons; an edit keeps them), "Ctrl+PgDn" / "Ctrl+Tab" and "Ctrl+PgUp" /
  // "Ctrl+Shift+Tab" change a sheet's page. A key with no use where it is pressed does nothing
  // (false, not journaled).
  bool Key(const std::string& key);
  bool Page(int index);  // a sheet's tab, as clicked
  bool SysCommand(UINT id);
  bool Close();  // the close box (sends IDCANCEL unless the dialog handles it itself)
  bool Expand(int id, const std::string& itemText);
  bool DoubleClick(int id, const std::string& itemText);
  bool Focus(int id);

  // State of controls (the active page's first).
  bool Exists(int id) const;
  std::string Text(int id) const;
  int Check(int id) const;
  int Selection(int id) const;  // -1 none
  std::string SelectedText(int id) const;
  std::vector<std::string> Items(int id) const;
  std::vector<LPARAM> ItemData(int id) const;
  bool IsEnabled(int id) const;
  bool IsVisible(int id) const;
  bool IsReadOnly(int id) const;
  int FocusId() const;

 private:
  HWND dialog_;
};

// The in-process handler: called when a modal dialog waits for the user; returns true when it
// took the dialog (still open afterwards, the dialog takes Cancel), false to pass it on. An empty
// function removes the handler.
using DialogHandler = std::function<bool(Driver& dialog)>;
QM_PLATFORM_API void SetDialogHandler(DialogHandler handler);

// File-open dialogs: return true with *path set to choose it, true with an empty path to cancel,
// false to pass it on (script, then cancel).
struct FileDialogRequest {
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;  // description, pattern
  std::string initialFile;
  DWORD flags;
};
using FileDialogHandler = std::function<bool(const FileDialogRequest& request, std::string* path)>;
QM_PLATFORM_API void SetFileDialogHandler(FileDialogHandler handler);

// Appends one line to "<root>/session/dialog-script".
QM_PLATFORM_API void QueueDialogScript(const std::string& line);

// The running dialog (of any thread of this process) with that template id, or caption when id is
// 0, once its WM_INITDIALOG has run; waits up to `timeoutMs` real milliseconds for it. Null when
// none.
QM_PLATFORM_API HWND FindDialog(UINT templateId, const std::string& caption = {}, DWORD timeoutMs = 0);

// A person at a terminal: dialogs that wait for the user are drawn on `outFd` and answered by
// keys read from `inFd` (Tab / Shift+Tab move the focus, Space presses, Enter, Escape, Alt+letter
// as ESC letter, F1, the moving keys of Driver::Key, text types into an edit; other keys are
// ignored). -1 detaches. QM_TERMINAL=<device>
// attaches a program at start (a device such as /dev/tty). Texts are converted from
// Windows-1252 for display and back from UTF-8 for typing.
QM_PLATFORM_API void AttachTerminal(int inFd, int outFd);

// Dialogs that never wait for the user (kEndedByOwner: progress windows) are followed on `outFd`
// as their labels change: the caption when one opens, then each label's new text on a line of its
// own, so a person at a terminal sees what a long run is doing. -1 stops. Nothing is read; no
// other dialog is affected. A program calls it when its output is a terminal.
QM_PLATFORM_API void FollowDialogsOn(int outFd);

// A line for the person at the terminal while the program does something long without a dialog
// (waiting for another program): shown on the terminal of AttachTerminal / QM_TERMINAL, else where
// dialogs are followed (FollowDialogsOn); nowhere when the program has neither. A dialog on the
// terminal is drawn again over it once it takes keys again.
QM_PLATFORM_API void TellTerminal(const std::string& line);

// A line for the person at the terminal about what a program did that shows no window (a file sent
// to the printer): drawn under the dialog on the terminal until the next key. Nothing when the
// program has no terminal.
QM_PLATFORM_API void NoteOnTerminal(const std::string& line);

// One program has the terminal at a time. A program at a terminal (QM_TERMINAL) that starts
// another with a window shown hands its terminal on: the child holds it until it ends, and
// meanwhile the starter neither draws nor reads keys (lines for the followed dialogs wait), then
// draws its dialog again. A child started hidden or minimised runs without the terminal. A program
// ends by waiting for the programs it handed the terminal to, then puts back the terminal modes it
// found. This waits for those programs now and then writes what waited, for a program about to
// write to the terminal what should come after them (a summary).
QM_PLATFORM_API void WaitForTerminal();

// The text the terminal shows for a dialog (what is drawn, without escape sequences).
QM_PLATFORM_API std::string RenderDialog(HWND dialog);

// One key as a terminal sends it: a named key ("Up", "Ctrl+PgDn", "Shift+Tab", "Alt+E", "F5",
// "Escape", "Enter", "Tab", "Backspace", "Delete" ...) or a typed character (`name` empty, `text`
// its UTF-8 bytes). Both empty: bytes no dialog uses (an unknown sequence), to be skipped.
struct TerminalKey {
  std::string name;
  std::string text;
};
// Decodes the key at the start of `bytes` (not empty) and returns how many bytes it took: the
// xterm and VT100 (application mode) sequences, their modified forms, the Linux console's
// function keys, ESC + character as Alt. 0 when the bytes begin a sequence that is not complete
// and `final` is false (more may come); with `final` a lone ESC is Escape.
QM_PLATFORM_API size_t DecodeTerminalKey(const std::string& bytes, bool final, TerminalKey* key);

}  // namespace qm::ui
