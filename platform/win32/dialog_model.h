// The dialog model shared by the dialog calls and the drivers: dialogs, their controls and the
// items of lists and trees, under one lock. Dialog procedures are never called with it held.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/dialog_internal.h"
#include "platform/win32/win32.h"

namespace qm::gui {

using qm::ControlKind;

struct TreeNode {
  std::string text;
  LPARAM data = 0;
  int image = 0;
  int selectedImage = 0;
  int children = 0;  // the "has children" flag the owner set
  UINT state = 0;
  uintptr_t parent = 0;
  std::vector<uintptr_t> kids;
};

struct Control {
  uintptr_t handle = 0;
  uintptr_t dialog = 0;
  int id = 0;
  ControlKind kind = ControlKind::kStatic;
  std::string text;
  // What a list or tree is for: its template's text (a list's window text is its selection).
  std::string label;
  DWORD style = 0;
  bool visible = true;
  bool enabled = true;
  bool readOnly = false;
  int check = 0;
  std::vector<std::pair<std::string, LPARAM>> items;
  int selection = -1;
  // A list's arrow step whose choice the owner refused (it selected another item): the item the
  // step reached and the selection the owner left. The next step goes on from the item reached,
  // so that arrows pass a refused item.
  int refusedStep = -1;
  int selectionAfterRefusal = -1;
  // Tree controls.
  std::map<uintptr_t, TreeNode> nodes;
  std::vector<uintptr_t> roots;
  uintptr_t caret = 0;
  HIMAGELIST images = nullptr;
};

struct Dialog {
  uintptr_t handle = 0;
  bool topLevel = true;
  uintptr_t parent = 0;  // owner (top level) or parent (child)
  DWORD thread = 0;
  UINT templateId = 0;
  HINSTANCE module = nullptr;
  std::string caption;  // child dialogs; top-level ones keep theirs in the window table
  std::string className;
  DWORD flags = 0;
  DLGPROC proc = nullptr;
  bool modal = false;
  bool ended = false;
  INT_PTR result = 0;
  std::string endedBy = "code";
  std::vector<uintptr_t> controls;  // template order
  int defaultId = IDOK;
  uintptr_t focus = 0;
  bool enabled = true;
  bool visible = true;
  LONG_PTR msgResult = 0;
  LONG_PTR user = 0;
  LONG_PTR userData = 0;
  std::vector<std::pair<UINT_PTR, std::string>> systemMenu;
  bool initialized = false;  // WM_INITDIALOG has run
  bool driven = false;       // a driver has been asked
  bool terminal = false;
  bool destroying = false;
};

struct Model {
  std::mutex mutex;
  std::condition_variable changed;
  uintptr_t nextLocal = 0x20000001;
  uintptr_t nextNode = 0x30000000;
  std::map<uintptr_t, Dialog> dialogs;
  std::map<uintptr_t, Control> controls;

  Dialog* FindDialog(uintptr_t handle) {
    auto it = dialogs.find(handle);
    return it == dialogs.end() ? nullptr : &it->second;
  }
  Control* FindControl(uintptr_t handle) {
    auto it = controls.find(handle);
    return it == controls.end() ? nullptr : &it->second;
  }
  Control* ControlById(uintptr_t dialog, int id) {
    Dialog* d = FindDialog(dialog);
    if (!d) return nullptr;
    for (uintptr_t h : d->controls)
      if (Control* c = FindControl(h); c && c->id == id) return c;
    return nullptr;
  }
  // The visible child dialog of a dialog (a sheet's active page), or 0.
  uintptr_t ActivePage(uintptr_t dialog) {
    for (auto& [h, d] : dialogs)
      if (!d.topLevel && d.parent == dialog && d.visible && !d.destroying) return h;
    return 0;
  }
  // A control of the active page first, then of the dialog.
  Control* Find(uintptr_t dialog, int id) {
    if (uintptr_t page = ActivePage(dialog))
      if (Control* c = ControlById(page, id)) return c;
    return ControlById(dialog, id);
  }
};

Model& M();

inline HWND ToHwnd(uintptr_t h) { return reinterpret_cast<HWND>(h); }
inline uintptr_t FromHwnd(HWND h) { return reinterpret_cast<uintptr_t>(h); }
// A window's caption as its text.
std::string CaptionOf(uintptr_t dialog);

bool IsButton(ControlKind kind);
bool IsCombo(ControlKind kind);
// The letter after a single '&' in a label (upper case), or 0.
char Mnemonic(const std::string& text);
// The label without its '&' markers.
std::string StripMnemonics(const std::string& text);
const char* KindName(ControlKind kind);

// The procedure of every dialog window: the dialog's own procedure, then DefDlgProc.
LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Sends a notification from a control to its dialog: WM_COMMAND with the code.
void NotifyCommand(uintptr_t control, WORD code);
// Sends WM_NOTIFY (tree notifications); returns the dialog's answer.
LRESULT NotifyTree(uintptr_t control, UINT code, UINT action, uintptr_t oldItem, uintptr_t newItem);

// Expands (TVE_EXPAND), collapses or toggles a tree node; item-expanding (which may refuse) and
// item-expanded reach the owner for every expansion by the user and for the first by code.
bool ExpandNode(uintptr_t control, uintptr_t node, UINT how, bool byUser);

// The journal fields of a dialog's controls (and of its active page's).
std::vector<std::pair<std::string, std::string>> ControlStateFields(uintptr_t dialog);

// The control that has the dialog's focus: the one it last took, or the first in tab order that
// takes it (visible, enabled) when that one no longer does; 0 for none. The caller holds the
// model's lock.
uintptr_t FocusedControl(uintptr_t dialog);
// Puts the focus on the first control in tab order that takes it (the active page's first).
void FocusFirstControl(uintptr_t dialog);

// Who acts in the driver actions of this thread ("handler", "script", "terminal", "default";
// "test" otherwise); returns the previous one.
const char* SetActingDriver(const char* by);
// Runs a driver action another thread handed to the dialog's thread; false for other messages.
bool RunDriverAction(UINT message, LPARAM lParam);

// Drivers: asked once a modal dialog waits; true when the dialog is taken by the terminal (the
// modal loop then keeps polling it).
void AnswerWaitingDialog(HWND dialog);
// Polls the terminal for a dialog it drives (redraw, keys); false when there is no terminal.
bool PollTerminal(HWND dialog);
bool TerminalAttached();
// Shows the texts of a dialog that never waits for the user (kEndedByOwner) where the program
// follows such dialogs (qm::ui::FollowDialogsOn): its caption once, then each label whose text
// changed since. `closing` forgets the dialog. Nothing when no one follows.
void FollowDialog(HWND dialog, bool closing);

}  // namespace qm::gui
