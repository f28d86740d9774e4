// Who answers a dialog: the driver actions (as a user would act), the in-process handler, the
// script under session/, the terminal, and the default Cancel or strict exit. Also WinHelp and
// the file-open dialog, which are answered and recorded the same way.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/win32/dialog_model.h"

using namespace qm::gui;

namespace {

// Private to this code: OnDialogThread sends it and RunDriverAction recognises it by this value,
// with LPARAM carrying the address of a DriverCall.
const UINT kDriverActionMessage = 0x7FF0;  // private: runs a driver action on the dialog's thread

// Name of whoever is acting, written as the journal's "by" field. It is per thread, so
// OnDialogThread has to carry it across to the dialog's thread; a thread that never sets it
// reports "test".
thread_local const char* t_by = "test";

// One action on its way to another thread. It lives on the sender's stack and only borrows the
// action, which works because SendMessage does not return until the dialog's thread has handled
// the message.
struct DriverCall {
  const std::function<bool()>* action;
  const char* by;
  bool result;
};

// The top-level dialog of a dialog or page.
uintptr_t TopOf(uintptr_t dialog) {
  std::lock_guard<std::mutex> lock(M().mutex);
  // A dialog whose parent is not in the model ends the climb, so it counts as its own top. An
  // unknown handle gives 0, which OnDialogThread turns into false.
  Dialog* d = M().FindDialog(dialog);
  while (d && !d->topLevel && M().FindDialog(d->parent)) d = M().FindDialog(d->parent);
  return d ? d->handle : 0;
}

DWORD ThreadOf(uintptr_t dialog) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(dialog);
  return d ? d->thread : 0;
}

// Writes one "dialog-action" record, for refused actions as well as done ones. It reads t_by, so
// it must run on the thread where the driver's name is set, and the actions here call it after
// releasing the model's mutex.
void JournalAction(uintptr_t dialog, const std::string& action, int id, const std::string& value, bool ok,
                   const std::string& why = {}) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"id", std::to_string(qm::DialogTemplateId(ToHwnd(dialog)))},
      {"action", action},
      {"control", std::to_string(id)},
      {"value", value},
      {"by", t_by},
      {"ok", ok ? "1" : "0"}};
  // The reason is present only when one was given, which in this code means a refused action.
  if (!why.empty()) fields.push_back({"why", why});
  qm::AppendJournal("dialog-action", fields);
}

// Runs an action on the dialog's own thread and returns its result.
bool OnDialogThread(uintptr_t dialog, const std::function<bool()>& action) {
  uintptr_t top = TopOf(dialog);
  if (!top) return false;
  // Already on the right thread, for instance when a dialog's own handler drives it: the action
  // runs directly and t_by needs no carrying over.
  if (ThreadOf(top) == GetCurrentThreadId()) return action();
  // The result starts as false, so a message that no window hands to RunDriverAction reads as a
  // failed action.
  DriverCall call{&action, t_by, false};
  SendMessage(ToHwnd(top), kDriverActionMessage, 0, reinterpret_cast<LPARAM>(&call));
  return call.result;
}

// ---- the actions (on the dialog's thread) -----------------------------------------------------

// The range of an auto radio button's group in its dialog's control order.
void CheckRadio(Control& clicked) {
  // The caller holds the model's mutex. The group runs from the nearest WS_GROUP control at or
  // before the clicked one up to, but not including, the next WS_GROUP control. With A(group) B C
  // D(group) and a click on C, at is 2, first walks back to 0 and last stops at 3, so A, B and C
  // are the group.
  Dialog* d = M().FindDialog(clicked.dialog);
  if (!d) return;
  size_t at = 0;
  for (size_t i = 0; i < d->controls.size(); ++i)
    if (d->controls[i] == clicked.handle) at = i;
  size_t first = at;
  while (first > 0 && !(M().controls[d->controls[first]].style & WS_GROUP)) --first;
  size_t last = at + 1;
  while (last < d->controls.size() && !(M().controls[d->controls[last]].style & WS_GROUP)) ++last;
  for (size_t i = first; i < last; ++i) {
    Control& c = M().controls[d->controls[i]];
    // Other kinds inside the range, such as a label between the buttons, keep their check value.
    if (c.kind == ControlKind::kAutoRadio) c.check = c.handle == clicked.handle ? BST_CHECKED : BST_UNCHECKED;
  }
}

// Why the user cannot reach a control ("" when they can).
std::string Unreachable(const Control* c, bool hiddenAnswers = false) {
  // The order decides which reason is reported: a control both disabled and hidden reads
  // "disabled". hiddenAnswers lifts only the hidden test, so a disabled control refuses a mnemonic
  // too.
  if (!c) return "no such control";
  if (!c->enabled) return "disabled";
  if (!c->visible && !hiddenAnswers) return "hidden";
  return "";
}

// A click as the user makes it; `mnemonic` when it came through Alt+letter (a hidden control
// still answers that).
bool ClickAction(uintptr_t dialog, int id, bool mnemonic, const char* action = "click") {
  uintptr_t handle = 0;
  std::string why;
  {
    // The new state is set under the lock, but the notification goes out after it is released. The
    // dialog's handler may read or change controls, and a std::mutex cannot be locked twice by one
    // thread.
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().Find(dialog, id);
    why = Unreachable(c, mnemonic);
    if (why.empty() && !IsButton(c->kind)) why = "not a button";
    if (why.empty()) {
      handle = c->handle;
      // Only the automatic kinds change state here; for other buttons the check value is left to
      // whoever handles BN_CLICKED.
      switch (c->kind) {
        case ControlKind::kCheckBox:
          c->check = c->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
          break;
        case ControlKind::kThreeState:
          // Cycles 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
          c->check = (c->check + 1) % 3;
          break;
        case ControlKind::kAutoRadio:
          CheckRadio(*c);
          break;
        default:
          break;
      }
      // Enter presses the default button where the focus is: the focus stays.
      if (strcmp(action, "enter-default") != 0) {
        // The control may sit on a page rather than on the dialog itself, so the focus is stored
        // in both places; FocusOf reads it from the dialog it is asked about.
        M().FindDialog(c->dialog)->focus = c->handle;
        if (Dialog* top = M().FindDialog(dialog)) top->focus = c->handle;  // a page's focus is the sheet's
      }
    }
  }
  // Recorded before the notification, so this record comes ahead of those the handler causes, such
  // as the actions on a dialog it opens.
  JournalAction(dialog, action, id, "", why.empty(), why);
  if (!why.empty()) return false;
  NotifyCommand(handle, BN_CLICKED);
  return true;
}

// Replaces the whole text instead of adding to it, then sends one change notification for the lot,
// not one per character. Edits report EN_CHANGE and the combos with an edit part CBN_EDITCHANGE; a
// plain drop-down list is refused, since its text comes from its items.
bool TypeAction(uintptr_t dialog, int id, const std::string& text) {
  uintptr_t handle = 0;
  WORD code = 0;
  std::string why;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().Find(dialog, id);
    why = Unreachable(c);
    if (why.empty()) {
      bool edit = c->kind == ControlKind::kEdit || c->kind == ControlKind::kMultiLineEdit;
      if (edit && !c->readOnly)
        code = EN_CHANGE;
      else if (c->kind == ControlKind::kDropDown || c->kind == ControlKind::kSimpleCombo)
        code = CBN_EDITCHANGE;
      else
        why = c->readOnly ? "read-only" : "does not take typing";
    }
    if (why.empty()) {
      c->text = text;
      // Typed text no longer stands for a list item. ListKeyAction relies on this: with no
      // selection it searches the items for the text to find where the arrows start.
      if (code == CBN_EDITCHANGE) c->selection = -1;
      handle = c->handle;
    }
  }
  JournalAction(dialog, "type", id, text, why.empty(), why);
  if (!why.empty()) return false;
  NotifyCommand(handle, code);
  return true;
}

// Depth-first, in display order.
uintptr_t FindNode(Control& c, const std::function<bool(const TreeNode&)>& match) {
  // Pushed in reverse so that the first root is popped first. With roots A and B, and A holding A1
  // and A2, the visit order is A, A1, A2, B. Children of closed nodes are searched too, the first
  // match wins, and 0 means none. A match that always answers false turns this into a full walk,
  // which Driver::Items uses.
  std::vector<uintptr_t> stack(c.roots.rbegin(), c.roots.rend());
  while (!stack.empty()) {
    uintptr_t n = stack.back();
    stack.pop_back();
    const TreeNode& node = c.nodes[n];
    if (match(node)) return n;
    stack.insert(stack.end(), node.kids.rbegin(), node.kids.rend());
  }
  return 0;
}

// Selects an item as the user does: by text, or by data when `byData`.
bool SelectAction(uintptr_t dialog, int id, const std::string& text, bool byData, LPARAM data,
                  const char* action) {
  uintptr_t handle = 0;
  std::string why;
  bool tree = false, list = false;
  uintptr_t oldNode = 0, newNode = 0;
  {
    // Selection state changes under the lock; the old and new nodes are kept in locals for the
    // notification sent after it.
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().Find(dialog, id);
    why = Unreachable(c);
    if (why.empty() && c->kind == ControlKind::kTree) {
      tree = true;
      newNode = FindNode(*c, [&](const TreeNode& n) {
        return byData ? n.data == data : qm::CompareNoCaseCp1252(n.text, text) == 0;
      });
      if (!newNode) why = "no such item";
      if (why.empty()) {
        oldNode = c->caret;
        // The test matters because the caret may be 0 or name a node that has gone, and indexing
        // the map with it would insert an empty node.
        if (c->nodes.count(oldNode)) c->nodes[oldNode].state &= ~TVIS_SELECTED;
        c->caret = newNode;
        c->nodes[newNode].state |= TVIS_SELECTED;
      }
    } else if (why.empty() && (IsCombo(c->kind) || c->kind == ControlKind::kListBox)) {
      list = c->kind == ControlKind::kListBox;
      int found = -1;
      // Stops at the first match, so of two items with equal text, case ignored, or equal data,
      // the earlier one is selected.
      for (size_t i = 0; i < c->items.size() && found < 0; ++i)
        if (byData ? c->items[i].second == data : qm::CompareNoCaseCp1252(c->items[i].first, text) == 0)
          found = int(i);
      if (found < 0) {
        why = "no such item";
      } else {
        c->selection = found;
        // A combo shows the chosen item as its own text; a list box has no such field to update.
        if (!list) c->text = c->items[size_t(found)].first;
      }
    } else if (why.empty()) {
      why = "not a list";
    }
    if (why.empty()) handle = c->handle;
  }
  JournalAction(dialog, action, id, byData ? std::to_string(data) : text, why.empty(), why);
  if (!why.empty()) return false;
  if (tree) {
    // A tree reports only a real move of the caret. Lists and combos below notify even when the
    // same item is picked again.
    if (oldNode != newNode) NotifyTree(handle, TVN_SELCHANGED, TVC_BYMOUSE, oldNode, newNode);
  } else {
    NotifyCommand(handle, list ? LBN_SELCHANGE : CBN_SELCHANGE);
  }
  return true;
}

// Looks the node up by text under the lock and expands it after release, because the owner may
// fill in the children during the expansion. The caret stays where it was.
bool ExpandAction(uintptr_t dialog, int id, const std::string& text) {
  uintptr_t handle = 0, node = 0;
  std::string why;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().Find(dialog, id);
    if (!c || c->kind != ControlKind::kTree)
      why = c ? "not a tree" : "no such control";
    else if (!(node = FindNode(
                   *c, [&](const TreeNode& n) { return qm::CompareNoCaseCp1252(n.text, text) == 0; })))
      why = "no such item";
    else
      handle = c->handle;
  }
  JournalAction(dialog, "expand", id, text, why.empty(), why);
  if (!why.empty()) return false;
  ExpandNode(handle, node, TVE_EXPAND, true);  // a refusal by the owner is still a done action
  return true;
}

bool DoubleClickAction(uintptr_t dialog, int id, const std::string& text) {
  // The first click of a double click selects, so the selection and its notification come first.
  // SelectAction also writes the record, under the name "dblclick", so none is written below.
  if (!SelectAction(dialog, id, text, false, 0, "dblclick")) return false;
  uintptr_t handle = 0, top = 0;
  bool tree = false, list = false;
  int controlId = 0;
  {
    // The control is looked up afresh because the selection's handler has just run and may have
    // removed it or closed the dialog.
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().Find(dialog, id);
    if (!c) return false;
    handle = c->handle;
    top = c->dialog;
    tree = c->kind == ControlKind::kTree;
    list = c->kind == ControlKind::kListBox;
    controlId = c->id;
  }
  if (tree) {
    // A tree reports through WM_NOTIFY to the dialog that owns it, which can be a page; lists and
    // combos use a command code.
    NMHDR nm{ToHwnd(handle), UINT_PTR(controlId), NM_DBLCLK};
    SendMessage(ToHwnd(top), WM_NOTIFY, WPARAM(controlId), reinterpret_cast<LPARAM>(&nm));
  } else {
    NotifyCommand(handle, list ? LBN_DBLCLK : CBN_DBLCLK);
  }
  return true;
}

// The controls that take the focus, in tab order: the active page's, then the dialog's.
std::vector<uintptr_t> Focusable(uintptr_t dialog) {
  // Takes no lock: the caller holds the model's mutex. Tab order is the order of each dialog's
  // control list, and labels, group boxes and icons are left out because they never take the
  // focus.
  std::vector<uintptr_t> list;
  std::vector<uintptr_t> owners;
  if (uintptr_t page = M().ActivePage(dialog)) owners.push_back(page);
  owners.push_back(dialog);
  for (uintptr_t owner : owners)
    if (Dialog* d = M().FindDialog(owner))
      for (uintptr_t h : d->controls) {
        Control& c = M().controls[h];
        if (c.visible && c.enabled && c.kind != ControlKind::kStatic && c.kind != ControlKind::kGroupBox &&
            c.kind != ControlKind::kIcon)
          list.push_back(h);
      }
  return list;
}

// The stored focus counts only while that control can still take it. If it is hidden, disabled or
// on a page that is no longer active, the first focusable control answers instead, or 0 when there
// is none. The fallback is not stored. The caller holds the model's mutex.
uintptr_t FocusOf(uintptr_t dialog) {
  Dialog* d = M().FindDialog(dialog);
  uintptr_t focus = d ? d->focus : 0;
  std::vector<uintptr_t> list = Focusable(dialog);
  if (std::find(list.begin(), list.end(), focus) == list.end()) focus = list.empty() ? 0 : list[0];
  return focus;
}

}  // namespace

namespace qm::gui {

// Takes no lock itself, so the caller must already hold the model's mutex.
uintptr_t FocusedControl(uintptr_t dialog) { return FocusOf(dialog); }

void FocusFirstControl(uintptr_t dialog) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(dialog);
  if (!d) return;
  // On a sheet with an active page this list starts with the page's controls, so the focus lands
  // there before the sheet's own buttons.
  std::vector<uintptr_t> list = Focusable(dialog);
  d->focus = list.empty() ? 0 : list[0];
}

}  // namespace qm::gui

namespace {

// Looks for the letter on the active page first, then on the dialog, and stops at the first
// control that answers. The search only picks an id and moves the focus; a button's click is made
// after the lock is released.
bool MnemonicAction(uintptr_t dialog, char letter) {
  letter = qm::FoldUpper(letter);
  int id = 0;
  bool button = false;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    std::vector<uintptr_t> owners;
    if (uintptr_t page = M().ActivePage(dialog)) owners.push_back(page);
    owners.push_back(dialog);
    for (uintptr_t owner : owners) {
      Dialog* d = M().FindDialog(owner);
      if (!d) continue;
      for (size_t i = 0; i < d->controls.size() && !id; ++i) {
        Control& c = M().controls[d->controls[i]];
        // Disabled controls never answer. Hidden ones are not skipped here, because a hidden
        // button still answers its letter.
        if (!c.enabled) continue;
        if (Mnemonic(c.label) == letter && c.visible) {
          // A list's own label: the focus goes to the list.
          d->focus = c.handle;
          // Key handling asks for the focus of the top dialog, so a control on a page must be
          // stored there as well as on its page.
          M().FindDialog(dialog)->focus = c.handle;
          id = c.id;
          break;
        }
        if (Mnemonic(c.text) != letter) continue;
        if (IsButton(c.kind)) {
          id = c.id;
          button = true;
        } else {
          // A label's letter moves the focus to the control that follows it.
          for (size_t j = i + 1; j < d->controls.size(); ++j) {
            Control& next = M().controls[d->controls[j]];
            // Hidden, disabled and static controls are passed over. If nothing suitable follows
            // the label, id stays 0 and the search goes on to later controls and then to the next
            // owner.
            if (next.visible && next.enabled && next.kind != ControlKind::kStatic) {
              d->focus = next.handle;
              M().FindDialog(dialog)->focus = next.handle;
              id = next.id;
              break;
            }
          }
        }
      }
      if (id) break;
    }
  }
  if (!id) {
    JournalAction(dialog, "key", 0, std::string("Alt+") + letter, false, "no such mnemonic");
    return false;
  }
  // ClickAction writes the record itself, as "mnemonic", so the key is not recorded a second time.
  if (button) return ClickAction(dialog, id, true, "mnemonic");
  JournalAction(dialog, "key", id, std::string("Alt+") + letter, true);
  return true;
}

// ---- the keys that move (arrows, Home, End, page keys) ----

bool Is(const std::string& key, const char* name) { return qm::CompareNoCaseCp1252(key, name) == 0; }

// KeyAction asks this first and hands matching keys to MovingKeyAction for good, so a moving key
// with no use at the focus returns false without an "unknown key" record. Names match in either
// case.
bool IsMovingKey(const std::string& key) {
  for (const char* name : {"Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn", "Ctrl+PgUp",
                           "Ctrl+PgDn", "Ctrl+Tab", "Ctrl+Shift+Tab"})
    if (Is(key, name)) return true;
  return false;
}

// A sheet's page by key: the next or previous tab, round the row as Windows does.
bool PageKeyAction(uintptr_t dialog, const std::string& key, int step) {
  int count = 0, current = -1;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Dialog* d = M().FindDialog(dialog);
    if (!d) return false;
    // The page count and current index come from the sheet's visible tab control. Without one,
    // count stays 0 and the key does nothing.
    for (uintptr_t h : d->controls)
      if (Control* c = M().FindControl(h); c && c->kind == ControlKind::kTab && c->visible) {
        count = int(c->items.size());
        current = c->selection;
      }
  }
  if (count < 2) return false;  // a wizard, or a sheet of one page
  // Adding count keeps the sum from going negative. With 3 pages, stepping back from page 0 gives
  // (0 - 1 + 3) % 3 = 2, and stepping on from page 2 gives (2 + 1 + 3) % 3 = 0.
  int next = ((current < 0 ? 0 : current) + step + count) % count;
  JournalAction(dialog, "key", 0, key, true);
  // Sent without the lock, since changing pages runs the pages' handlers. The answer is not read:
  // true means the key was used, not that the page changed.
  SendMessage(ToHwnd(dialog), PSM_SETCURSEL, WPARAM(next), 0);
  return true;
}

// The index to go to in a list of `count` items from `at` (-1 none) by a moving key; -1 when the
// key does not move there.
int ListTarget(const std::string& key, int at, int count, bool leftRightMove) {
  constexpr int kPage = 8;  // the rows a list shows
  // An empty list has nowhere to go, and std::clamp below needs an upper bound that is not less
  // than 0.
  if (count == 0) return -1;
  int to = -1;
  if (Is(key, "Up") || (leftRightMove && Is(key, "Left")))
    to = at < 0 ? 0 : at - 1;
  else if (Is(key, "Down") || (leftRightMove && Is(key, "Right")))
    to = at + 1;
  else if (Is(key, "Home"))
    to = 0;
  else if (Is(key, "End"))
    to = count - 1;
  else if (Is(key, "PgUp"))
    to = at < 0 ? 0 : at - kPage;
  else if (Is(key, "PgDn"))
    to = at + kPage;
  else
    return -1;
  // Lists stop at their ends instead of wrapping. From 5 of 10 items PgDn gives 13, cut to 9; Up
  // at 0 gives -1, cut to 0, which equals at and so reports no move. With nothing selected, both
  // Up and Down go to item 0.
  to = std::clamp(to, 0, count - 1);
  return to == at ? -1 : to;
}

// The tree's nodes as they show: depth-first, the children of expanded nodes only.
std::vector<uintptr_t> ShownNodes(Control& c) {
  // A position in this list is the row the user sees, which is what Up, Down and the page keys
  // count in. The caller holds the model's mutex.
  std::vector<uintptr_t> shown;
  std::vector<uintptr_t> stack(c.roots.rbegin(), c.roots.rend());
  while (!stack.empty()) {
    uintptr_t n = stack.back();
    stack.pop_back();
    shown.push_back(n);
    const TreeNode& node = c.nodes[n];
    if (node.state & TVIS_EXPANDED) stack.insert(stack.end(), node.kids.rbegin(), node.kids.rend());
  }
  return shown;
}

// Up and Down walk the shown nodes; Right expands a closed node (its owner fills it then) or
// goes to the first child of an open one; Left closes an open node or goes to the parent.
bool TreeKeyAction(uintptr_t dialog, uintptr_t control, const std::string& key) {
  // At most one of to, expand and collapse is set under the lock; the matching notification or
  // expansion follows once it is released.
  uintptr_t from = 0, to = 0, expand = 0, collapse = 0;
  int id = 0;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().FindControl(control);
    if (!c) return false;
    id = c->id;
    from = c->nodes.count(c->caret) ? c->caret : 0;
    std::vector<uintptr_t> shown = ShownNodes(*c);
    auto at = std::find(shown.begin(), shown.end(), from);
    // The caret can lie below a closed node and so not be among the shown ones. The index is then
    // -1, which ListTarget treats as nothing selected.
    int index = at == shown.end() ? -1 : int(at - shown.begin());
    if (Is(key, "Left") || Is(key, "Right")) {
      // With no caret yet, Left and Right both start at the first shown node.
      if (!from) {
        if (!shown.empty()) to = shown[0];
      } else {
        TreeNode& node = c->nodes[from];
        bool open = node.state & TVIS_EXPANDED;
        // The children flag can be set while kids is still empty: the node claims children that
        // its owner supplies on expansion. Testing kids alone would leave such a node impossible
        // to open by key.
        if (Is(key, "Right") && !open && (node.children || !node.kids.empty()))
          expand = from;
        else if (Is(key, "Right") && open && !node.kids.empty())
          to = node.kids[0];
        else if (Is(key, "Left") && open)
          collapse = from;
        else if (Is(key, "Left") && node.parent)
          to = node.parent;
      }
    } else {
      // Left and Right are handled above, so ListTarget is told not to treat them as Up and Down.
      int target = ListTarget(key, index, int(shown.size()), false);
      if (target >= 0) to = shown[size_t(target)];
    }
    if (to && to != from) {
      if (from) c->nodes[from].state &= ~TVIS_SELECTED;
      c->caret = to;
      c->nodes[to].state |= TVIS_SELECTED;
    }
  }
  if (expand || collapse) {
    JournalAction(dialog, "key", id, key, true);
    ExpandNode(control, expand ? expand : collapse, expand ? TVE_EXPAND : TVE_COLLAPSE, true);
    return true;
  }
  // Nothing moved, as with Up on the first node: no record, no notification, and the key counts as
  // unused.
  if (!to || to == from) return false;
  std::string text;
  {
    // The text is fetched only for the record, with both control and node checked again because
    // the lock was let go in between.
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().FindControl(control);
    text = c && c->nodes.count(to) ? c->nodes[to].text : "";
  }
  JournalAction(dialog, "key", id, key + " " + text, true);
  NotifyTree(control, TVN_SELCHANGED, TVC_BYKEYBOARD, from, to);
  return true;
}

// The focus moves within the focused control's group (the controls from one with WS_GROUP to the
// next), round the group; an auto radio button it lands on is checked, as Windows does.
bool GroupKeyAction(uintptr_t dialog, uintptr_t control, int step) {
  uintptr_t to = 0;
  int id = 0;
  bool radio = false;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().FindControl(control);
    Dialog* d = c ? M().FindDialog(c->dialog) : nullptr;
    if (!d) return false;
    size_t at = 0;
    for (size_t i = 0; i < d->controls.size(); ++i)
      if (d->controls[i] == control) at = i;
    size_t first = at;
    while (first > 0 && !(M().controls[d->controls[first]].style & WS_GROUP)) --first;
    size_t last = at + 1;
    while (last < d->controls.size() && !(M().controls[d->controls[last]].style & WS_GROUP)) ++last;
    // Only controls that can take the focus count as members, so the step passes over disabled and
    // hidden ones, and mine is the focused control's place among them.
    std::vector<uintptr_t> members;
    size_t mine = 0;
    for (size_t i = first; i < last; ++i) {
      Control& m = M().controls[d->controls[i]];
      if (!m.visible || !m.enabled || m.kind == ControlKind::kStatic || m.kind == ControlKind::kGroupBox ||
          m.kind == ControlKind::kIcon)
        continue;
      if (m.handle == control) mine = members.size();
      members.push_back(m.handle);
    }
    if (members.size() < 2) return false;
    // A step of -1 becomes the largest size_t, and unsigned wrap-around makes the sum come out
    // right. With 3 members and mine 0, 0 + 3 + size_t(-1) wraps to 2, the last member.
    to = members[(mine + members.size() + size_t(step)) % members.size()];
    Control& target = M().controls[to];
    id = target.id;
    radio = target.kind == ControlKind::kAutoRadio;
    // A radio button is left to ClickAction, which sets the focus, checks it, clears its
    // neighbours, writes the record and notifies. Other controls just receive the focus, with no
    // record or notification.
    if (!radio) {
      d->focus = to;
      if (!d->topLevel)
        if (Dialog* top = M().FindDialog(d->parent)) top->focus = to;
    }
  }
  if (radio) return ClickAction(dialog, id, false, "key");
  return true;
}

// Selects a list's or combo's item by index as the user's key does.
bool ListKeyAction(uintptr_t dialog, uintptr_t control, const std::string& key) {
  int id = 0, to = -1;
  bool list = false;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().FindControl(control);
    if (!c) return false;
    id = c->id;
    list = c->kind == ControlKind::kListBox;
    // An editable combo keeps Left, Right, Home and End for its edit.
    bool editable = c->kind == ControlKind::kDropDown || c->kind == ControlKind::kSimpleCombo;
    if (editable && (Is(key, "Left") || Is(key, "Right") || Is(key, "Home") || Is(key, "End"))) return false;
    const int count = int(c->items.size());
    int from = c->selection;
    // When the owner put the selection back after the last key, the next key goes on from the item
    // that was refused. Say item 2 is selected, Down tries 3 and the handler returns to 2: the
    // next Down then starts from 3 and tries 4, where it would otherwise try 3 for ever. This
    // holds only while the selection is still the one the handler left.
    if (c->refusedStep >= 0 && c->refusedStep < count && c->selection == c->selectionAfterRefusal)
      from = c->refusedStep;
    // A refused step serves one key; it is set again below if this step is refused too.
    c->refusedStep = -1;
    // A text typed into an editable combo is where the arrows go on from: its item when the list
    // has it (or the first item it starts), as the list's search finds it.
    if (editable && from < 0 && !c->text.empty()) {
      // The first pass wants the whole text, the second an item that begins with it, so an exact
      // match wins even when a longer item stands earlier. With "Ar" typed and the items Bold,
      // Arial, Courier, the second pass finds 1 and Down goes to 2.
      for (int pass = 0; pass < 2 && from < 0; ++pass)
        for (int i = 0; i < count && from < 0; ++i) {
          const std::string& item = c->items[size_t(i)].first;
          if (pass == 0 ? qm::CompareNoCaseCp1252(item, c->text) == 0
                        : item.size() > c->text.size() &&
                              qm::CompareNoCaseCp1252(item.substr(0, c->text.size()), c->text) == 0)
            from = i;
        }
    }
    to = ListTarget(key, from, count, true);
    if (to < 0) return false;
    // For example, after a refused step from 2 to 3, Up goes from 3 to 2, which is already
    // selected, so the key is used but the owner hears nothing.
    if (to == c->selection) return true;  // back where the refused step started: nothing changes
    c->selection = to;
    text = c->items[size_t(to)].first;
    if (!list) c->text = text;
  }
  JournalAction(dialog, "key", id, key + " " + text, true);
  NotifyCommand(control, list ? LBN_SELCHANGE : CBN_SELCHANGE);
  // The handler has run by now, and it may have moved the selection or removed the control, hence
  // the new lock and lookup. A selection other than the one just set counts as a refusal, and the
  // tried index is kept for the next key.
  std::lock_guard<std::mutex> lock(M().mutex);
  if (Control* c = M().FindControl(control); c && c->selection != to) {
    c->refusedStep = to;
    c->selectionAfterRefusal = c->selection;
  }
  return true;
}

// What a moving key does where the focus is; false when it has no use there.
bool MovingKeyAction(uintptr_t dialog, const std::string& key) {
  // The page-turning keys act on the sheet wherever the focus is, so they are settled before the
  // focus is looked at.
  if (Is(key, "Ctrl+PgDn") || Is(key, "Ctrl+Tab")) return PageKeyAction(dialog, key, 1);
  if (Is(key, "Ctrl+PgUp") || Is(key, "Ctrl+Shift+Tab")) return PageKeyAction(dialog, key, -1);
  uintptr_t focus = 0;
  ControlKind kind = ControlKind::kStatic;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    focus = FocusOf(dialog);
    Control* c = M().FindControl(focus);
    if (!c) return false;
    // The kind is copied out so that the lock can be dropped before the switch; the actions called
    // there lock the mutex themselves.
    kind = c->kind;
  }
  const bool back = Is(key, "Up") || Is(key, "Left");
  const bool forward = Is(key, "Down") || Is(key, "Right");
  switch (kind) {
    case ControlKind::kListBox:
    case ControlKind::kDropDownList:
    case ControlKind::kDropDown:
    case ControlKind::kSimpleCombo:
      return ListKeyAction(dialog, focus, key);
    case ControlKind::kTree:
      return TreeKeyAction(dialog, focus, key);
    case ControlKind::kTab:
      if (Is(key, "Left") || Is(key, "Right")) return PageKeyAction(dialog, key, Is(key, "Left") ? -1 : 1);
      return false;
    case ControlKind::kEdit:
    case ControlKind::kMultiLineEdit:
      return false;  // the caret's keys: the text stays as it is
    default:
      // Buttons and the like use only the arrows; Home, End and the page keys mean nothing to
      // them.
      if (back || forward) return GroupKeyAction(dialog, focus, back ? -1 : 1);
      return false;
  }
}

// Runs on the dialog's thread. Each key looks up what it needs under a short lock, releases it,
// and only then clicks or sends a message, because those run the dialog's own code.
bool KeyAction(uintptr_t dialog, const std::string& key) {
  if (IsMovingKey(key)) return MovingKeyAction(dialog, key);
  HWND top = ToHwnd(dialog);
  if (key.size() == 5 && qm::CompareNoCaseCp1252(key.substr(0, 4), "Alt+") == 0)
    return MnemonicAction(dialog, key[4]);
  if (qm::CompareNoCaseCp1252(key, "Enter") == 0) {
    int focusedButton = 0, defaultId = 0;
    bool exists = false;
    {
      std::lock_guard<std::mutex> lock(M().mutex);
      Control* f = M().FindControl(FocusOf(dialog));
      // Only a focused push button takes Enter for itself. On a check box or radio button Enter
      // goes to the default button, as it does from an edit.
      if (f && (f->kind == ControlKind::kPushButton || f->kind == ControlKind::kDefPushButton))
        focusedButton = f->id;
    }
    // The answer holds the id in its low word and a flag in its high word, so the high word is cut
    // off.
    defaultId = LOWORD(SendMessage(top, DM_GETDEFID, 0, 0));
    if (focusedButton) return ClickAction(dialog, focusedButton, false, "enter");
    {
      std::lock_guard<std::mutex> lock(M().mutex);
      exists = M().Find(dialog, defaultId) != nullptr;
    }
    // With a real default button Enter is a click, which a disabled or hidden button refuses. The
    // "enter-default" name also tells ClickAction to leave the focus alone.
    if (exists) return ClickAction(dialog, defaultId, false, "enter-default");
    JournalAction(dialog, "key", defaultId, "Enter", true);
    // No control has the default id, so the command is sent bare, with no control handle, and the
    // dialog can still act on it.
    SendMessage(top, WM_COMMAND, MAKEWPARAM(defaultId, BN_CLICKED), 0);
    return true;
  }
  if (qm::CompareNoCaseCp1252(key, "Escape") == 0) {
    // Holds three cases: 0 when there is no Cancel control, 1 when it is disabled, otherwise its
    // handle.
    uintptr_t cancel = 0;
    {
      std::lock_guard<std::mutex> lock(M().mutex);
      Control* c = M().ControlById(dialog, IDCANCEL);
      if (c && !c->enabled) {
        cancel = 1;
      } else if (c) {
        cancel = c->handle;
      }
    }
    if (cancel == 1) {
      JournalAction(dialog, "key", IDCANCEL, "Escape", false, "Cancel disabled");
      return false;
    }
    JournalAction(dialog, "key", IDCANCEL, "Escape", true);
    // Without a Cancel control the command still goes out with a zero handle, so a dialog that has
    // no such button can be dismissed by Escape.
    SendMessage(top, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), LPARAM(cancel));
    return true;
  }
  if (qm::CompareNoCaseCp1252(key, "F1") == 0) {
    HELPINFO info{};
    uintptr_t target = dialog;
    {
      std::lock_guard<std::mutex> lock(M().mutex);
      // Help is asked of the active page when there is one, as the page's own procedure knows its
      // controls; otherwise of the dialog.
      if (uintptr_t page = M().ActivePage(dialog)) target = page;
      Control* f = M().FindControl(FocusOf(dialog));
      info.cbSize = sizeof info;
      info.iContextType = HELPINFO_WINDOW;
      info.iCtrlId = f ? f->id : 0;
      info.hItemHandle = f ? ToHwnd(f->handle) : nullptr;
    }
    JournalAction(dialog, "key", info.iCtrlId, "F1", true);
    // A window that answers no help still owes the person at the terminal a page: without one,
    // F1 would seem to do nothing and the next Escape would close the window itself.
    if (!SendMessage(ToHwnd(target), WM_HELP, 0, reinterpret_cast<LPARAM>(&info)))
      qm::detail::ShowTerminalHelp(qm::ui::Driver(top).Caption() + " has no help file.");
    return true;
  }
  if (qm::CompareNoCaseCp1252(key, "Space") == 0) {
    int id = 0;
    {
      std::lock_guard<std::mutex> lock(M().mutex);
      Control* f = M().FindControl(FocusOf(dialog));
      id = f && IsButton(f->kind) ? f->id : 0;
    }
    // Space presses a button of the kinds IsButton accepts. Elsewhere it returns false without a
    // record.
    return id ? ClickAction(dialog, id, false, "space") : false;
  }
  if (qm::CompareNoCaseCp1252(key, "Tab") == 0 || qm::CompareNoCaseCp1252(key, "Shift+Tab") == 0) {
    std::lock_guard<std::mutex> lock(M().mutex);
    std::vector<uintptr_t> list = Focusable(dialog);
    if (list.empty()) return false;
    auto at = std::find(list.begin(), list.end(), FocusOf(dialog));
    long i = at == list.end() ? 0 : long(at - list.begin());
    // Going back one place is done by going forward size - 1. With 4 controls, Shift+Tab from 0
    // gives (0 + 3) % 4 = 3, and Tab from 3 gives (3 + 1) % 4 = 0.
    i = (i + (key[0] == 'S' || key[0] == 's' ? long(list.size()) - 1 : 1)) % long(list.size());
    uintptr_t next = list[size_t(i)];
    M().FindDialog(dialog)->focus = next;
    // The control's own dialog may be a page, which keeps its own focus beside the sheet's.
    if (Control* c = M().FindControl(next)) M().FindDialog(c->dialog)->focus = next;
    return true;
  }
  JournalAction(dialog, "key", 0, key, false, "unknown key");
  return false;
}

}  // namespace

// ---- Driver -----------------------------------------------------------------------------------

namespace qm::ui {

bool Driver::IsOpen() const {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(FromHwnd(dialog_));
  // A dialog that has ended but is still in the model already counts as closed.
  return d && !d->ended;
}

UINT Driver::TemplateId() const { return qm::DialogTemplateId(dialog_); }

UINT Driver::ActivePageId() const {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* page = M().FindDialog(M().ActivePage(FromHwnd(dialog_)));
  return page ? page->templateId : 0;
}

std::string Driver::Caption() const { return CaptionOf(FromHwnd(dialog_)); }

bool Driver::Click(int id) {
  // The lambda may capture by reference because OnDialogThread waits for it. By the time this
  // returns, the dialog's handler for the click has run as well.
  return OnDialogThread(FromHwnd(dialog_), [&] { return ClickAction(FromHwnd(dialog_), id, false); });
}
bool Driver::Type(int id, const std::string& text) {
  return OnDialogThread(FromHwnd(dialog_), [&] { return TypeAction(FromHwnd(dialog_), id, text); });
}
bool Driver::Select(int id, const std::string& itemText) {
  return OnDialogThread(FromHwnd(dialog_),
                        [&] { return SelectAction(FromHwnd(dialog_), id, itemText, false, 0, "select"); });
}
bool Driver::SelectData(int id, LPARAM data) {
  return OnDialogThread(FromHwnd(dialog_),
                        [&] { return SelectAction(FromHwnd(dialog_), id, "", true, data, "select-data"); });
}
bool Driver::SetCheck(int id, int state) {
  // Clicks as a user would until the state is right. Three rounds cover the longest way round a
  // three-state box: from 1 to 0 the clicks give 2 and then 0, and the third round sees the match.
  // The loop also stops if a click closes the dialog.
  for (int i = 0; i < 3 && IsOpen(); ++i) {
    if (Check(id) == state) return true;
    if (!Click(id)) return false;
  }
  return Check(id) == state;
}
bool Driver::Key(const std::string& key) {
  return OnDialogThread(FromHwnd(dialog_), [&] { return KeyAction(FromHwnd(dialog_), key); });
}
bool Driver::Page(int index) {
  return OnDialogThread(FromHwnd(dialog_), [&] {
    // Recorded before the message is sent, so the record says the page was asked for; the return
    // value tells whether the sheet accepted.
    JournalAction(FromHwnd(dialog_), "page", 0, std::to_string(index), true);
    return SendMessage(dialog_, PSM_SETCURSEL, WPARAM(index), 0) != 0;
  });
}
bool Driver::SysCommand(UINT id) {
  return OnDialogThread(FromHwnd(dialog_), [&] {
    JournalAction(FromHwnd(dialog_), "syscommand", int(id), "", true);
    SendMessage(dialog_, WM_SYSCOMMAND, WPARAM(id), 0);
    return true;
  });
}
bool Driver::Close() {
  return OnDialogThread(FromHwnd(dialog_), [&] {
    JournalAction(FromHwnd(dialog_), "close", 0, "", true);
    // Goes the way of the title bar's close command, so the dialog decides what closing means.
    // True means the request was delivered; IsOpen tells whether the dialog has ended.
    SendMessage(dialog_, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
  });
}
bool Driver::Expand(int id, const std::string& itemText) {
  return OnDialogThread(FromHwnd(dialog_), [&] { return ExpandAction(FromHwnd(dialog_), id, itemText); });
}
bool Driver::DoubleClick(int id, const std::string& itemText) {
  return OnDialogThread(FromHwnd(dialog_),
                        [&] { return DoubleClickAction(FromHwnd(dialog_), id, itemText); });
}
bool Driver::Focus(int id) {
  // Sets the focus in the model directly from the calling thread, with no record and no
  // notification to the dialog.
  std::lock_guard<std::mutex> lock(M().mutex);
  Control* c = M().Find(FromHwnd(dialog_), id);
  if (!c || !c->visible || !c->enabled) return false;
  M().FindDialog(c->dialog)->focus = c->handle;
  if (Dialog* d = M().FindDialog(FromHwnd(dialog_))) d->focus = c->handle;
  return true;
}

namespace {
// Common reader for the getters below. read runs with the model's mutex held, so it must not call
// anything that locks it again, and the result is returned by value so it stays valid after
// release. missing is the answer when there is no such control.
template <typename T, typename Fn>
T Query(HWND dialog, int id, T missing, Fn read) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Control* c = M().Find(FromHwnd(dialog), id);
  return c ? read(*c) : missing;
}
}  // namespace

bool Driver::Exists(int id) const {
  return Query(dialog_, id, false, [](Control&) { return true; });
}
std::string Driver::Text(int id) const {
  return Query(dialog_, id, std::string(), [](Control& c) { return c.text; });
}
int Driver::Check(int id) const {
  // A missing control reads as 0, the same as an unchecked one; Exists tells them apart.
  return Query(dialog_, id, 0, [](Control& c) { return c.check; });
}
int Driver::Selection(int id) const {
  return Query(dialog_, id, -1, [](Control& c) { return c.selection; });
}
std::string Driver::SelectedText(int id) const {
  return Query(dialog_, id, std::string(), [](Control& c) -> std::string {
    // A tree keeps its selection in the caret, not in the index, and a caret without a node gives
    // an empty text.
    if (c.kind == ControlKind::kTree) return c.nodes.count(c.caret) ? c.nodes[c.caret].text : "";
    return c.selection >= 0 && size_t(c.selection) < c.items.size() ? c.items[size_t(c.selection)].first : "";
  });
}
std::vector<std::string> Driver::Items(int id) const {
  return Query(dialog_, id, std::vector<std::string>(), [](Control& c) {
    std::vector<std::string> items;
    if (c.kind == ControlKind::kTree) {
      // Uses the search as a walk: the match never succeeds, so every node is visited in display
      // order, including those under closed parents.
      FindNode(c, [&](const TreeNode& n) {
        items.push_back(n.text);
        return false;
      });
    }
    for (auto& item : c.items) items.push_back(item.first);
    return items;
  });
}
std::vector<LPARAM> Driver::ItemData(int id) const {
  return Query(dialog_, id, std::vector<LPARAM>(), [](Control& c) {
    std::vector<LPARAM> data;
    for (auto& item : c.items) data.push_back(item.second);
    return data;
  });
}
bool Driver::IsEnabled(int id) const {
  return Query(dialog_, id, false, [](Control& c) { return c.enabled; });
}
bool Driver::IsVisible(int id) const {
  return Query(dialog_, id, false, [](Control& c) { return c.visible; });
}
bool Driver::IsReadOnly(int id) const {
  return Query(dialog_, id, false, [](Control& c) { return c.readOnly; });
}
int Driver::FocusId() const {
  std::lock_guard<std::mutex> lock(M().mutex);
  // Reports the effective focus, so when the stored control can no longer take it, this is the id
  // of the first one that can.
  Control* c = M().FindControl(FocusOf(FromHwnd(dialog_)));
  return c ? c->id : 0;
}

// A non-zero templateId decides alone and the caption is ignored; with a caption only, top-level
// dialogs are compared; with neither, the first open dialog is returned. Ended, closing and not
// yet initialised dialogs are passed over. Returns null on timeout.
HWND FindDialog(UINT templateId, const std::string& caption, DWORD timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    std::vector<std::pair<uintptr_t, bool>> candidates;
    {
      std::lock_guard<std::mutex> lock(M().mutex);
      for (auto& [h, d] : M().dialogs)
        if (d.initialized && !d.ended && !d.destroying && (templateId ? d.templateId == templateId : true))
          candidates.push_back({h, d.topLevel});
    }
    // Captions are compared on a copied list, after the lock is released, so a candidate may have
    // closed by the time its handle is returned.
    for (auto [h, topLevel] : candidates) {
      if (templateId || caption.empty()) return ToHwnd(h);
      if (topLevel && CaptionOf(h) == caption) return ToHwnd(h);
    }
    std::unique_lock<std::mutex> lock(M().mutex);
    // Checked after the scan, so a timeout of 0 still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return nullptr;
    // A change made between the scan and this wait would go unnoticed, so the wait lasts at most 5
    // ms before the dialogs are scanned again.
    M().changed.wait_for(lock, std::chrono::milliseconds(5));
  }
}

}  // namespace qm::ui

// ---- the dialog's thread runs queued driver actions ----------------------------------------------

namespace qm::gui {

// Affects the calling thread alone. The old name is returned so the caller can put it back, and
// the pointer is stored as it is, so the text must outlive its use.
const char* SetActingDriver(const char* by) {
  const char* old = t_by;
  t_by = by;
  return old;
}

// The receiving end of OnDialogThread, to be called on the dialog's thread with each message.
// False means the message is not a driver action and needs its normal handling.
bool RunDriverAction(UINT message, LPARAM lParam) {
  if (message != kDriverActionMessage || !lParam) return false;
  auto* call = reinterpret_cast<DriverCall*>(lParam);
  // The sender's name applies for this one action. It is put back afterwards because actions can
  // nest: a click may open another dialog that is driven before the click returns.
  const char* saved = t_by;
  t_by = call->by;
  call->result = (*call->action)();
  t_by = saved;
  return true;
}

}  // namespace qm::gui
