// Controls of the dialog model: their messages (text, buttons, combo and list boxes, trees), the
// item calls, enabled and visible state, focus, window timers, image lists, system menus.
#include <algorithm>
#include <cstring>

#include "platform/win32/dialog_model.h"

using namespace qm::gui;

namespace {

// Size counts the terminator, so at most size - 1 characters are copied: "Hello" into a buffer of
// 4 gives "Hel" and returns 3. A null buffer or a size of 0 writes nothing and returns 0.
int CopyOut(const std::string& text, LPSTR buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  size_t n = std::min(text.size(), size - 1);
  memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return int(n);
}

bool IsListBox(ControlKind kind) { return kind == ControlKind::kListBox; }

// Without qm::kSorted the item goes to the end. With it, the item goes before the first one that
// compares greater, so equal texts keep their order of arrival: adding "b" to a, b, c returns
// index 2.
int InsertSorted(Control& c, const std::string& text, LPARAM data) {
  size_t at = c.items.size();
  if (c.style & qm::kSorted)
    for (size_t i = 0; i < c.items.size(); ++i)
      if (qm::CompareNoCaseCp1252(text, c.items[i].first) < 0) {
        at = i;
        break;
      }
  c.items.insert(c.items.begin() + long(at), {text, data});
  // Keeps the same item selected when the new one lands at or before it. A selection of -1 is
  // never at or above an index, so "nothing selected" stays as it is.
  if (c.selection >= int(at)) ++c.selection;
  return int(at);
}

// The search starts behind index after and wraps round, testing that item last: with 4 items and
// after = 2 the order is 3, 0, 1, 2. Passing -1 starts at item 0, and an empty list gives -1
// because the loop never runs.
int FindItem(const Control& c, int after, const std::string& text, bool exact) {
  int n = int(c.items.size());
  for (int k = 1; k <= n; ++k) {
    int i = (after + k) % n;
    // The remainder of a negative number is negative in C++, so an after below -1 has to be moved
    // back into range before it is used as an index.
    if (i < 0) i += n;
    const std::string& item = c.items[size_t(i)].first;
    // The inexact form compares only as many leading characters of the item as the text has, so an
    // empty text matches the first item looked at.
    if (exact ? qm::CompareNoCaseCp1252(item, text) == 0
              : qm::CompareNoCaseCp1252(item.substr(0, text.size()), text) == 0)
      return i;
  }
  return -1;
}

// ---- trees ----

uintptr_t NodeOf(HTREEITEM item) { return reinterpret_cast<uintptr_t>(item); }

// Parent 0 stands for the top level. Any other value must already be a key of c.nodes, as
// operator[] would otherwise create an empty node for it.
std::vector<uintptr_t>& Siblings(Control& c, uintptr_t parent) {
  return parent ? c.nodes[parent].kids : c.roots;
}

// Returns the new node's handle, or 0 if a parent was named that the tree doesn't hold. Only the
// fields flagged in item.mask are taken over; the others keep TreeNode's defaults.
uintptr_t InsertNode(Control& c, const TVINSERTSTRUCT& in) {
  // TVI_ROOT and a null parent both mean the top level, stored as 0.
  uintptr_t parent = in.hParent == TVI_ROOT || !in.hParent ? 0 : NodeOf(in.hParent);
  if (parent && !c.nodes.count(parent)) return 0;
  TreeNode node;
  node.parent = parent;
  const TVITEM& item = in.item;
  if ((item.mask & TVIF_TEXT) && item.pszText) node.text = item.pszText;
  if (item.mask & TVIF_PARAM) node.data = item.lParam;
  if (item.mask & TVIF_IMAGE) node.image = item.iImage;
  if (item.mask & TVIF_SELECTEDIMAGE) node.selectedImage = item.iSelectedImage;
  if (item.mask & TVIF_CHILDREN) node.children = item.cChildren;
  if (item.mask & TVIF_STATE) node.state = item.state & item.stateMask;
  // The counter belongs to the shared model, not to the control, so two trees don't hand out the
  // same node handle.
  uintptr_t handle = M().nextNode;
  M().nextNode += 8;
  std::vector<uintptr_t>& list = Siblings(c, parent);
  size_t at = list.size();
  if (in.hInsertAfter == TVI_FIRST) {
    at = 0;
  } else if (in.hInsertAfter == TVI_SORT) {
    // Finds the first sibling with a greater text and doesn't reorder the rest, so the result is
    // sorted only if the siblings already were.
    for (size_t i = 0; i < list.size(); ++i)
      if (qm::CompareNoCaseCp1252(node.text, c.nodes[list[i]].text) < 0) {
        at = i;
        break;
      }
  } else if (in.hInsertAfter != TVI_LAST && in.hInsertAfter) {
    // The new node goes right behind the named sibling: behind B in A, B, C it gets position 2. A
    // handle that isn't among these siblings leaves at on the end of the list.
    auto it = std::find(list.begin(), list.end(), NodeOf(in.hInsertAfter));
    if (it != list.end()) at = size_t(it - list.begin()) + 1;
  }
  c.nodes[handle] = std::move(node);
  // Siblings is called again instead of using list, so this line doesn't rely on a reference taken
  // before c.nodes gained an element.
  Siblings(c, parent).insert(Siblings(c, parent).begin() + long(at), handle);
  return handle;
}

// Removes the whole subtree, children first, then unlinks the node from its parent's list. An
// unknown handle is ignored. If the caret was in the subtree it becomes 0, and no selection
// notification is raised for that.
void DeleteNode(Control& c, uintptr_t node) {
  auto it = c.nodes.find(node);
  if (it == c.nodes.end()) return;
  // Iterates over a copy, because each recursive call erases the kid from the very list being
  // walked.
  for (uintptr_t kid : std::vector<uintptr_t>(it->second.kids)) DeleteNode(c, kid);
  std::erase(Siblings(c, it->second.parent), node);
  if (c.caret == node) c.caret = 0;
  c.nodes.erase(node);
}

// The mask says which members the caller wants; the others are left untouched.
void FillItem(const TreeNode& n, TVITEM* item) {
  // A negative cchTextMax is raised to 0 before the cast. Cast directly it would become a huge
  // size, and CopyOut would write past the caller's buffer.
  if (item->mask & TVIF_TEXT) CopyOut(n.text, item->pszText, size_t(std::max(item->cchTextMax, 0)));
  if (item->mask & TVIF_PARAM) item->lParam = n.data;
  if (item->mask & TVIF_IMAGE) item->iImage = n.image;
  if (item->mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = n.selectedImage;
  if (item->mask & TVIF_CHILDREN) item->cChildren = n.children;
  // A stateMask of 0 is taken as "all bits", so a caller that sets only TVIF_STATE still gets the
  // full state.
  if (item->mask & TVIF_STATE) item->state = n.state & (item->stateMask ? item->stateMask : ~0u);
}

// Notifications a message gives rise to while the model is locked. The handlers only fill this in;
// LocalSendMessage sends them once the lock is gone, since the owner's code may call back into
// functions that take the same non-recursive mutex.
struct Pending {
  // 0xFFFF means that there is no command to send.
  WORD command = 0xFFFF;  // WM_COMMAND code to send after the lock is released
  // 0 means that there is no tree notification; action, oldItem and newItem count only if this is
  // set.
  UINT tree = 0;          // tree notification
  UINT action = 0;
  uintptr_t oldItem = 0, newItem = 0;
};

// Runs with the model's mutex held by LocalSendMessage, so it must not call anything that locks it
// again, such as NotifyTree or ExpandNode. TVM_EXPAND is therefore taken out before it gets here.
LRESULT TreeMessage(Control& c, UINT message, WPARAM wParam, LPARAM lParam, Pending* pending) {
  switch (message) {
    case TVM_INSERTITEM:
      return lParam ? LRESULT(InsertNode(c, *reinterpret_cast<const TVINSERTSTRUCT*>(lParam))) : 0;
    case TVM_DELETEITEM:
      // A null item or TVI_ROOT empties the tree in one go instead of deleting node by node. The
      // caret has to be reset too, or it would name a node that is gone.
      if (!lParam || reinterpret_cast<HTREEITEM>(lParam) == TVI_ROOT) {
        c.nodes.clear();
        c.roots.clear();
        c.caret = 0;
        return TRUE;
      }
      if (!c.nodes.count(uintptr_t(lParam))) return FALSE;
      DeleteNode(c, uintptr_t(lParam));
      return TRUE;
    case TVM_GETCOUNT:
      return LRESULT(c.nodes.size());
    case TVM_SETIMAGELIST: {
      // The previous list goes back to the caller; the control neither copies nor destroys either
      // list.
      HIMAGELIST old = c.images;
      c.images = reinterpret_cast<HIMAGELIST>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case TVM_GETITEM:
    case TVM_SETITEM: {
      auto* item = reinterpret_cast<TVITEM*>(lParam);
      if (!item) return FALSE;
      auto it = c.nodes.find(NodeOf(item->hItem));
      if (it == c.nodes.end()) return FALSE;
      if (message == TVM_GETITEM) {
        FillItem(it->second, item);
        return TRUE;
      }
      TreeNode& n = it->second;
      if ((item->mask & TVIF_TEXT) && item->pszText) n.text = item->pszText;
      if (item->mask & TVIF_PARAM) n.data = item->lParam;
      if (item->mask & TVIF_IMAGE) n.image = item->iImage;
      if (item->mask & TVIF_SELECTEDIMAGE) n.selectedImage = item->iSelectedImage;
      if (item->mask & TVIF_CHILDREN) n.children = item->cChildren;
      // Only the bits in stateMask change. With state 6, mask 2 and a new value of 0, the result
      // is (6 & ~2) | 0 = 4.
      if (item->mask & TVIF_STATE) n.state = (n.state & ~item->stateMask) | (item->state & item->stateMask);
      return TRUE;
    }
    case TVM_SELECTITEM: {
      if (wParam != TVGN_CARET) return FALSE;
      uintptr_t node = uintptr_t(lParam);
      // Node 0 is accepted and clears the selection; any other handle must exist.
      if (node && !c.nodes.count(node)) return FALSE;
      // Selecting the current node again succeeds without a notification.
      if (node == c.caret) return TRUE;
      pending->tree = TVN_SELCHANGED;
      pending->action = TVC_UNKNOWN;
      // The old caret must be recorded before c.caret is overwritten below, as the owner is told
      // both items.
      pending->oldItem = c.caret;
      pending->newItem = node;
      // TVIS_SELECTED moves together with the caret, so at most the caret's node gains it here.
      // The lookup guards against operator[] adding a node for a stale handle.
      if (c.caret && c.nodes.count(c.caret)) c.nodes[c.caret].state &= ~TVIS_SELECTED;
      c.caret = node;
      if (node) c.nodes[node].state |= TVIS_SELECTED;
      return TRUE;
    }
    case TVM_GETNEXTITEM: {
      uintptr_t node = uintptr_t(lParam);
      // Neighbour of node in its parent's list, step places away. Unknown nodes and steps past
      // either end give 0, which callers read as "no item", so a walk with TVGN_NEXT stops by
      // itself.
      auto sibling = [&](int step) -> uintptr_t {
        auto it = c.nodes.find(node);
        if (it == c.nodes.end()) return 0;
        std::vector<uintptr_t>& list = Siblings(c, it->second.parent);
        auto at = std::find(list.begin(), list.end(), node);
        long i = long(at - list.begin()) + step;
        return i >= 0 && i < long(list.size()) ? list[size_t(i)] : 0;
      };
      switch (UINT(wParam)) {
        case TVGN_ROOT:
          return c.roots.empty() ? 0 : LRESULT(c.roots[0]);
        case TVGN_CARET:
          return LRESULT(c.caret);
        case TVGN_NEXT:
          return LRESULT(sibling(1));
        case TVGN_PREVIOUS:
          return LRESULT(sibling(-1));
        case TVGN_PARENT: {
          auto it = c.nodes.find(node);
          // A top-level node has parent 0, so it gives the same answer as an unknown one.
          return it == c.nodes.end() ? 0 : LRESULT(it->second.parent);
        }
        case TVGN_CHILD: {
          if (!node || reinterpret_cast<HTREEITEM>(node) == TVI_ROOT)
            return c.roots.empty() ? 0 : LRESULT(c.roots[0]);
          auto it = c.nodes.find(node);
          return it == c.nodes.end() || it->second.kids.empty() ? 0 : LRESULT(it->second.kids[0]);
        }
        default:
          return 0;
      }
    }
    case TVM_SORTCHILDREN: {
      uintptr_t node = uintptr_t(lParam);
      // Siblings knows the top level as 0, so the TVI_ROOT constant must be translated first.
      if (node && reinterpret_cast<HTREEITEM>(node) == TVI_ROOT) node = 0;
      std::vector<uintptr_t>& list = Siblings(c, node);
      // Sorts the direct children only, not their subtrees. The sort is stable: nodes whose texts
      // differ only in case keep their order.
      std::stable_sort(list.begin(), list.end(), [&](uintptr_t a, uintptr_t b) {
        return qm::CompareNoCaseCp1252(c.nodes[a].text, c.nodes[b].text) < 0;
      });
      return TRUE;
    }
    default:
      return 0;
  }
}

// One implementation serves combo and list boxes. It runs under the model's lock and works on
// c.items, where first is the text and second the item data. The shared cases return CB_ERR for
// list boxes as well, which works because LB_ERR has the same value, -1.
LRESULT ComboListMessage(Control& c, UINT message, WPARAM wParam, LPARAM lParam, Pending* pending) {
  bool list = IsListBox(c.kind);
  // The list box messages mirror the combo box ones; map them onto one set.
  if (list) {
    static const std::pair<UINT, UINT> kMap[] = {
        {LB_ADDSTRING, CB_ADDSTRING},       {LB_INSERTSTRING, CB_INSERTSTRING},
        {LB_DELETESTRING, CB_DELETESTRING}, {LB_RESETCONTENT, CB_RESETCONTENT},
        {LB_SETCURSEL, CB_SETCURSEL},       {LB_GETCURSEL, CB_GETCURSEL},
        {LB_GETTEXT, CB_GETLBTEXT},         {LB_GETTEXTLEN, CB_GETLBTEXTLEN},
        {LB_GETCOUNT, CB_GETCOUNT},         {LB_SELECTSTRING, CB_SELECTSTRING},
        {LB_FINDSTRING, CB_FINDSTRING},     {LB_GETITEMDATA, CB_GETITEMDATA},
        {LB_SETITEMDATA, CB_SETITEMDATA},   {LB_FINDSTRINGEXACT, CB_FINDSTRINGEXACT}};
    UINT mapped = 0;
    // LB_ADDSTRING, for example, goes on as CB_ADDSTRING. A message not in the table leaves mapped
    // at 0 and is refused, so a list box doesn't answer to CB_ codes sent directly. A new list box
    // message needs an entry here.
    for (auto [from, to] : kMap)
      if (from == message) mapped = to;
    if (!mapped) return LB_ERR;
    message = mapped;
  }
  (void)pending;
  int count = int(c.items.size());
  // wParam is unsigned, so it goes through a signed type to let a caller's -1 arrive as -1.
  int index = int(intptr_t(wParam));
  auto valid = [&](int i) { return i >= 0 && i < count; };
  const char* text = reinterpret_cast<const char*>(lParam);
  switch (message) {
    case CB_ADDSTRING:
      return InsertSorted(c, text ? text : "", 0);
    case CB_INSERTSTRING: {
      // -1 appends. The position is taken as given even if the control has qm::kSorted; only
      // CB_ADDSTRING sorts.
      if (index == -1) index = count;
      if (index < 0 || index > count) return CB_ERR;
      c.items.insert(c.items.begin() + index, {text ? text : "", 0});
      if (c.selection >= index) ++c.selection;
      return index;
    }
    case CB_DELETESTRING:
      if (!valid(index)) return CB_ERR;
      c.items.erase(c.items.begin() + index);
      // The selection follows its item: with 3 selected, deleting 1 makes it 2, and deleting 3
      // itself makes it -1.
      if (c.selection == index)
        c.selection = -1;
      else if (c.selection > index)
        --c.selection;
      return LRESULT(c.items.size());
    case CB_RESETCONTENT:
      c.items.clear();
      c.selection = -1;
      // A drop-down list's text is cleared with its items; the other kinds keep what c.text holds.
      if (c.kind == ControlKind::kDropDownList) c.text.clear();
      return 0;
    case CB_SETCURSEL:
      // From code: no notification.
      c.selection = valid(index) ? index : -1;
      // A combo's text mirrors the chosen item, so WM_GETTEXT returns it. A list box's c.text is
      // left alone.
      if (!list) c.text = valid(index) ? c.items[size_t(index)].first : std::string();
      // An index out of range clears the selection and still returns CB_ERR, so a caller that
      // passes -1 on purpose gets CB_ERR although the clearing worked.
      return valid(index) ? index : CB_ERR;
    case CB_GETCURSEL:
      return c.selection;
    case CB_GETLBTEXT:
      if (!valid(index)) return CB_ERR;
      // The message carries no buffer size, so nothing is cut off here. The caller must provide
      // room for the length from CB_GETLBTEXTLEN plus the terminator.
      return CopyOut(c.items[size_t(index)].first, reinterpret_cast<char*>(lParam), SIZE_MAX);
    case CB_GETLBTEXTLEN:
      return valid(index) ? LRESULT(c.items[size_t(index)].first.size()) : CB_ERR;
    case CB_GETCOUNT:
      return count;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
      // Here wParam is the item to start behind, not the one wanted; -1 searches from the top.
      return text ? FindItem(c, index, text, message == CB_FINDSTRINGEXACT) : CB_ERR;
    case CB_SELECTSTRING: {
      // Matches by prefix, like CB_FINDSTRING. If nothing matches, the selection and the text stay
      // unchanged.
      int found = text ? FindItem(c, index, text, false) : -1;
      if (found < 0) return CB_ERR;
      c.selection = found;
      if (!list) c.text = c.items[size_t(found)].first;
      return found;
    }
    case CB_GETITEMDATA:
      return valid(index) ? c.items[size_t(index)].second : CB_ERR;
    case CB_SETITEMDATA:
      if (!valid(index)) return CB_ERR;
      c.items[size_t(index)].second = lParam;
      return TRUE;
    default:
      return list ? LB_ERR : CB_ERR;
  }
}

// A tab control's tabs are items (their text) with the current one as the selection.
LRESULT TabMessage(Control& c, UINT message, WPARAM wParam, LPARAM lParam) {
  const int count = int(c.items.size());
  const int index = int(intptr_t(wParam));
  switch (message) {
    case TCM_GETITEMCOUNT:
      return count;
    case TCM_INSERTITEM: {
      const auto* item = reinterpret_cast<const TCITEM*>(lParam);
      if (!item || index < 0) return -1;
      // A position beyond the end appends: 10 with three tabs becomes 3. A negative one was
      // refused above.
      const int at = std::min(index, count);
      std::string text = (item->mask & TCIF_TEXT) && item->pszText ? item->pszText : "";
      c.items.insert(c.items.begin() + at, {std::move(text), item->lParam});
      if (c.selection >= at) ++c.selection;
      return at;
    }
    case TCM_DELETEITEM:
      if (index < 0 || index >= count) return FALSE;
      c.items.erase(c.items.begin() + index);
      if (c.selection == index)
        c.selection = -1;
      else if (c.selection > index)
        --c.selection;
      return TRUE;
    case TCM_DELETEALLITEMS:
      c.items.clear();
      c.selection = -1;
      return TRUE;
    case TCM_GETCURSEL:
      return c.selection;
    case TCM_SETCURSEL: {
      const int old = c.selection;
      // Unlike CB_SETCURSEL, an index out of range leaves the current tab selected.
      if (index < 0 || index >= count) return -1;
      c.selection = index;
      // On success the answer is the previously selected tab, so -1 can also mean that none was
      // selected before.
      return old;
    }
    default:
      return 0;
  }
}

// Messages common to several kinds are answered first, without a look at the kind. Whatever
// remains goes to the handler for trees, tabs or lists; for other kinds it gives 0. The caller
// holds the model's lock.
LRESULT ControlMessage(Control& c, UINT message, WPARAM wParam, LPARAM lParam, Pending* pending) {
  switch (message) {
    case WM_SETTEXT: {
      std::string text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      bool changed = text != c.text;
      c.text = std::move(text);
      // An edit's change from code is announced; a combo's edit text is not.
      if (c.kind == ControlKind::kEdit || c.kind == ControlKind::kMultiLineEdit) pending->command = EN_CHANGE;
      (void)changed;
      return TRUE;
    }
    case WM_GETTEXT:
      // wParam is the buffer size including the terminator, and the result is the number of
      // characters copied without it.
      return CopyOut(c.text, reinterpret_cast<char*>(lParam), wParam);
    case WM_GETTEXTLENGTH:
      return LRESULT(c.text.size());
    case BM_GETCHECK:
      return c.check;
    case BM_SETCHECK:
      c.check = int(wParam);  // from code: no notification
      return 0;
    case EM_SETREADONLY:
      c.readOnly = wParam != 0;
      return TRUE;
    case EM_LIMITTEXT:
      return 0;
    default:
      break;
  }
  if (c.kind == ControlKind::kTree) return TreeMessage(c, message, wParam, lParam, pending);
  if (c.kind == ControlKind::kTab) return TabMessage(c, message, wParam, lParam);
  if (IsCombo(c.kind) || IsListBox(c.kind)) return ComboListMessage(c, message, wParam, lParam, pending);
  return 0;
}

}  // namespace

namespace qm::gui {

// Works in up to three steps: decide under the lock, ask the owner without it, then lock again to
// set the state. Collapsing never notifies. Toggling a fresh node from code notifies and expands,
// a second toggle collapses it silently, and a third expands it silently because TVIS_EXPANDEDONCE
// is set.
bool ExpandNode(uintptr_t control, uintptr_t node, UINT how, bool byUser) {
  bool expand = false, notify = false;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().FindControl(control);
    if (!c || !c->nodes.count(node)) return false;
    UINT& state = c->nodes[node].state;
    expand = how == TVE_EXPAND || (how == TVE_TOGGLE && !(state & TVIS_EXPANDED));
    // The owner hears of every expansion by the user, and of the first one by code.
    notify = expand && (byUser || !(state & TVIS_EXPANDEDONCE));
    if (!notify) {
      if (expand)
        state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
      else
        state &= ~TVIS_EXPANDED;
      return true;
    }
  }
  // The lock must be free here, as the owner may use this time to insert child nodes through
  // messages that take it. A nonzero answer leaves the node as it was.
  if (NotifyTree(control, TVN_ITEMEXPANDING, TVE_EXPAND, 0, node)) return false;  // the owner refused
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().FindControl(control);
    // The owner's handler may have deleted the node or the control, so both are looked up afresh;
    // pointers from the first block must not be reused.
    if (!c || !c->nodes.count(node)) return false;
    c->nodes[node].state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  }
  NotifyTree(control, TVN_ITEMEXPANDED, TVE_EXPAND, 0, node);
  return true;
}

}  // namespace qm::gui

// ---- the window layer's view of local windows ---------------------------------------------------

namespace qm::detail {

bool IsLocalWindow(HWND window) {
  uintptr_t h = FromHwnd(window);
  // Handles of local windows have the lowest bit set; the others are turned away without taking
  // the lock.
  if (!(h & 1)) return false;
  std::lock_guard<std::mutex> lock(M().mutex);
  return M().controls.count(h) || M().dialogs.count(h);
}

DWORD LocalWindowThread(HWND window) {
  std::lock_guard<std::mutex> lock(M().mutex);
  uintptr_t h = FromHwnd(window);
  // A control has no thread of its own: h is replaced by its dialog's handle and the dialog's
  // thread is the answer. Unknown windows give 0.
  if (Control* c = M().FindControl(h)) h = c->dialog;
  Dialog* d = M().FindDialog(h);
  return d ? d->thread : 0;
}

// Holds the lock only while the model is read or changed. Whatever can run the program's own code,
// such as dialog procedures, clicks and notifications, comes after the release. An unknown window
// gives 0.
LRESULT LocalSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  uintptr_t h = FromHwnd(window);
  Pending pending;
  LRESULT result = 0;
  {
    std::unique_lock<std::mutex> lock(M().mutex);
    if (M().FindDialog(h)) {
      lock.unlock();
      // A child dialog: the dialog procedure, as a top-level one gets through the window layer.
      return DialogWindowProc(window, message, wParam, lParam);
    }
    Control* c = M().FindControl(h);
    if (!c) return 0;
    if (message == BM_CLICK) {
      // Copied before the unlock, since c may no longer be valid once other code can change the
      // model.
      uintptr_t dialog = c->dialog;
      int id = c->id;
      lock.unlock();
      qm::ui::Driver(ToHwnd(dialog)).Click(id);
      return 0;
    }
    if (message == TVM_EXPAND && c->kind == ControlKind::kTree) {
      lock.unlock();
      // ExpandNode takes the lock itself. The mask keeps the basic action (collapse 1, expand 2,
      // toggle 3) and drops the extra flag bits.
      return ExpandNode(h, uintptr_t(lParam), UINT(wParam) & 3, false);
    }
    result = ControlMessage(*c, message, wParam, lParam, &pending);
  }
  // The result was fixed before these calls, so the owner's answer to a notification doesn't alter
  // what the sender gets back.
  if (pending.command != 0xFFFF) NotifyCommand(h, pending.command);
  if (pending.tree) NotifyTree(h, pending.tree, pending.action, pending.oldItem, pending.newItem);
  return result;
}

// Returns whether the window was visible before, not whether the call succeeded. Every command
// other than SW_HIDE counts as showing.
BOOL LocalShowWindow(HWND window, int command) {
  std::lock_guard<std::mutex> lock(M().mutex);
  uintptr_t h = FromHwnd(window);
  bool show = command != SW_HIDE;
  if (Control* c = M().FindControl(h)) {
    bool was = c->visible;
    c->visible = show;
    return was;
  }
  if (Dialog* d = M().FindDialog(h)) {
    bool was = d->visible;
    d->visible = show;
    return was;
  }
  return FALSE;
}

bool LocalIsVisible(HWND window) {
  std::lock_guard<std::mutex> lock(M().mutex);
  uintptr_t h = FromHwnd(window);
  // This is the control's own flag; a hidden dialog doesn't make its controls report false.
  if (Control* c = M().FindControl(h)) return c->visible;
  if (Dialog* d = M().FindDialog(h)) return d->visible;
  return false;
}

std::string LocalClassName(HWND window) {
  std::lock_guard<std::mutex> lock(M().mutex);
  uintptr_t h = FromHwnd(window);
  if (Control* c = M().FindControl(h)) {
    if (IsButton(c->kind)) return "Button";
    if (IsCombo(c->kind)) return "ComboBox";
    switch (c->kind) {
      case ControlKind::kEdit:
      case ControlKind::kMultiLineEdit:
        return "Edit";
      case ControlKind::kListBox:
        return "ListBox";
      case ControlKind::kTree:
        return "SysTreeView32";
      case ControlKind::kTab:
        return "SysTabControl32";
      case ControlKind::kGroupBox:
        // In Windows a group box is a window of class Button too.
        return "Button";
      case ControlKind::kActiveX:
        return "AtlAxWin";
      default:
        return "Static";
    }
  }
  // The system's class name for dialogs. It is also the answer for a handle that the model doesn't
  // know.
  return "#32770";
}

BOOL LocalDestroyWindow(HWND window) {
  uintptr_t h = FromHwnd(window);
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    if (M().FindControl(h)) {
      Dialog* d = M().FindDialog(M().FindControl(h)->dialog);
      // The dialog's list must lose the handle together with the map entry, or loops over
      // d->controls would meet a control that no longer exists.
      if (d) std::erase(d->controls, h);
      M().controls.erase(h);
      return TRUE;
    }
    if (!M().dialogs.count(h)) return FALSE;
  }
  // Called after the block above has released the lock, because the dialog procedure can call back
  // into the model.
  DialogWindowProc(window, WM_DESTROY, 0, 0);
  return TRUE;
}

}  // namespace qm::detail

// ---- item calls ---------------------------------------------------------------------------------

HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Control* c = M().ControlById(FromHwnd(dialog), id);
  if (!c) {
    // The error code tells a missing item in a known dialog from a handle that is no dialog.
    SetLastError(M().FindDialog(FromHwnd(dialog)) ? ERROR_CONTROL_ID_NOT_FOUND : ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return ToHwnd(c->handle);
}

int GetDlgCtrlID(HWND control) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Control* c = M().FindControl(FromHwnd(control));
  return c ? c->id : 0;
}

HWND GetParent(HWND window) {
  std::lock_guard<std::mutex> lock(M().mutex);
  uintptr_t h = FromHwnd(window);
  if (Control* c = M().FindControl(h)) return ToHwnd(c->dialog);
  if (Dialog* d = M().FindDialog(h)) return ToHwnd(d->parent);
  return nullptr;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
  // GetDlgItem has released the lock when it returns, so SendMessage is free to take it again.
  HWND item = GetDlgItem(dialog, id);
  return item ? SendMessage(item, message, wParam, lParam) : 0;
}

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) {
  HWND item = GetDlgItem(dialog, id);
  return item && SendMessage(item, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

UINT GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size) {
  // Leaves a valid empty string for the caller even if the item doesn't exist.
  if (buffer && size > 0) buffer[0] = '\0';
  HWND item = GetDlgItem(dialog, id);
  return item ? UINT(SendMessage(item, WM_GETTEXT, WPARAM(std::max(size, 0)),
                                 reinterpret_cast<LPARAM>(buffer)))
              : 0;
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
  // The same bits read two ways: 0xFFFFFFFF becomes "-1" if signed and "4294967295" if not.
  std::string text = isSigned ? std::to_string(int32_t(value)) : std::to_string(value);
  return SetDlgItemText(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
  char text[64] = {};
  GetDlgItemText(dialog, id, text, sizeof text);
  char* end = nullptr;
  const char* start = text;
  while (*start == ' ') ++start;
  long long value = strtoll(start, &end, 10);
  // The whole text must be a number: " 42" gives 42, while "42 ", "4x" and an empty text fail.
  // "-5" passes only if isSigned is set. A missing item leaves the text empty and so fails as
  // well.
  bool ok = end != start && *end == '\0' && (isSigned || value >= 0);
  if (translated) *translated = ok;
  return ok ? UINT(value) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND item = GetDlgItem(dialog, id);
  if (!item) return FALSE;
  SendMessage(item, BM_SETCHECK, check, 0);
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND item = GetDlgItem(dialog, id);
  return item ? UINT(SendMessage(item, BM_GETCHECK, 0, 0)) : 0;
}

BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(FromHwnd(dialog));
  if (!d) return FALSE;
  for (uintptr_t h : d->controls) {
    Control& c = M().controls[h];
    // Each control with an id in the range is set, whatever its kind: with 10 to 12 and checkId
    // 11, 11 is checked and 10 and 12 are cleared. A checkId outside the range clears them all.
    // The state is written directly, without messages.
    if (c.id >= firstId && c.id <= lastId) c.check = c.id == checkId ? BST_CHECKED : BST_UNCHECKED;
  }
  return TRUE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  // IsLocalWindow locks the mutex itself, so it has to run before this function does.
  if (!qm::detail::IsLocalWindow(window)) {
    std::lock_guard<std::mutex> lock(M().mutex);
    Dialog* d = M().FindDialog(FromHwnd(window));
    if (!d) return FALSE;  // other top-level windows are always enabled
    // As with the Win32 call, the result says whether the window was disabled before, hence the
    // negation.
    bool was = !d->enabled;
    d->enabled = enable;
    return was;
  }
  std::lock_guard<std::mutex> lock(M().mutex);
  uintptr_t h = FromHwnd(window);
  if (Control* c = M().FindControl(h)) {
    bool was = !c->enabled;
    c->enabled = enable;
    return was;
  }
  Dialog* d = M().FindDialog(h);
  bool was = d && !d->enabled;
  if (d) d->enabled = enable;
  return was;
}

BOOL IsWindowEnabled(HWND window) {
  std::lock_guard<std::mutex> lock(M().mutex);
  uintptr_t h = FromHwnd(window);
  if (Control* c = M().FindControl(h)) return c->enabled;
  if (Dialog* d = M().FindDialog(h)) return d->enabled;
  // A window outside the model counts as enabled as long as it exists.
  return IsWindow(window);
}

namespace {
// One per thread, so GetFocus doesn't see the focus set by another thread.
thread_local HWND t_focus = nullptr;
}

HWND SetFocus(HWND window) {
  HWND old = t_focus;
  std::lock_guard<std::mutex> lock(M().mutex);
  if (Control* c = M().FindControl(FromHwnd(window))) {
    uintptr_t dialog = c->dialog;
    if (Dialog* d = M().FindDialog(dialog)) d->focus = c->handle;
    // A page's focus is the sheet's focus too.
    if (Dialog* d = M().FindDialog(dialog); d && !d->topLevel)
      if (Dialog* top = M().FindDialog(d->parent)) top->focus = c->handle;
  }
  t_focus = window;
  return old;
}

HWND GetFocus() { return t_focus; }

// ---- timers -------------------------------------------------------------------------------------

namespace {

struct Timer {
  uintptr_t window;
  UINT_PTR id;
  DWORD thread;
  UINT interval;
  int64_t due;
  TIMERPROC proc;
};

// Separate from the model's mutex and guards the list returned by Timers(), which callers must
// lock before they touch it.
std::mutex g_timerMutex;
std::vector<Timer>& Timers() {
  // Allocated once and not freed, so the list stays usable while static objects are destroyed at
  // exit.
  static auto* timers = new std::vector<Timer>;
  return *timers;
}

}  // namespace

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (!window && !proc) return 0;
  DWORD thread = GetCurrentThreadId();
  if (window) {
    DWORD pid = 0;
    // The owning thread is settled before g_timerMutex is taken, so the two locks aren't nested.
    // For a local window pid stays 0, which skips the process check below.
    thread = qm::detail::IsLocalWindow(window) ? qm::detail::LocalWindowThread(window)
                                               : GetWindowThreadProcessId(window, &pid);
    if (!thread || (pid && pid != GetCurrentProcessId())) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  }
  std::lock_guard<std::mutex> lock(g_timerMutex);
  if (!window && id == 0) id = 0x7000 + Timers().size();
  // Setting a timer with the same window and id replaces the old one and starts its interval anew.
  std::erase_if(Timers(), [&](const Timer& t) { return t.window == FromHwnd(window) && t.id == id; });
  // Shorter intervals, 0 included, are raised to 10 ms.
  UINT interval = std::max<UINT>(elapse, 10);
  Timers().push_back({FromHwnd(window), id, thread, interval, qm::NowUtcMillis() + interval, proc});
  // 0 would signal failure, so a window's timer with id 0 reports 1.
  return id ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(g_timerMutex);
  size_t before = Timers().size();
  // id 0 of a dialog that closes removes all of its timers.
  std::erase_if(Timers(),
                [&](const Timer& t) { return t.window == FromHwnd(window) && (t.id == id || id == 0); });
  return Timers().size() != before;
}

namespace qm::detail {

// Handles the calling thread's due timers: those without a procedure come back as WM_TIMER
// messages for the caller to deliver, the others are called right here.
std::vector<MSG> DueTimerMessages() {
  std::vector<MSG> due;
  std::vector<Timer> procs;
  DWORD me = GetCurrentThreadId();
  int64_t now = qm::NowUtcMillis();
  {
    std::lock_guard<std::mutex> lock(g_timerMutex);
    for (Timer& t : Timers()) {
      if (t.thread != me || t.due > now) continue;
      // Counted from now, not from the old due time, so missed ticks merge into one: with an
      // interval of 100, due at 100 and polled at 350, one tick results and the next is due at
      // 450.
      t.due = now + t.interval;
      if (t.proc) {
        procs.push_back(t);
        continue;
      }
      MSG m{};
      m.hwnd = ToHwnd(t.window);
      m.message = WM_TIMER;
      m.wParam = t.id;
      m.time = GetTickCount();
      due.push_back(m);
    }
  }
  // Runs on copies after the lock is released, so that a procedure can call SetTimer or KillTimer
  // without a deadlock.
  for (const Timer& t : procs) t.proc(ToHwnd(t.window), WM_TIMER, t.id, GetTickCount());
  return due;
}

}  // namespace qm::detail

// ---- image lists, icons, menus, cursors ---------------------------------------------------------

struct QmImageList {
  int cx, cy;
  UINT flags;
  int capacity, grow, count;
};

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  if (cx <= 0 || cy <= 0 || initial < 0 || grow < 0) return nullptr;
  return new QmImageList{cx, cy, flags, initial, grow, 0};
}

BOOL ImageList_Destroy(HIMAGELIST list) {
  delete list;
  return list != nullptr;
}

int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
  if (!list || !icon) return -1;
  // Only the numbers are kept. A grow of 0 still adds one place, so capacity never falls behind
  // count.
  if (list->count >= list->capacity) list->capacity += std::max(list->grow, 1);
  // The result is the new image's index, the count before the increment.
  return list->count++;
}

int ImageList_GetImageCount(HIMAGELIST list) { return list ? list->count : 0; }

HICON LoadIcon(HINSTANCE instance, LPCSTR name) {
  // There are no pixels: the icon is a token for its module and id.
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  // The extra bit keeps the token from being null when there is no module: instance 0 with id 5
  // gives 0x10005, and ImageList_AddIcon accepts it.
  return reinterpret_cast<HICON>((reinterpret_cast<uintptr_t>(instance) << 16) ^ (id | 0x10000));
}

HMENU GetSystemMenu(HWND window, BOOL) {
  std::lock_guard<std::mutex> lock(M().mutex);
  // The dialog's own handle doubles as its menu handle, which is how AppendMenu finds the dialog
  // again.
  return M().FindDialog(FromHwnd(window)) ? reinterpret_cast<HMENU>(window) : nullptr;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(reinterpret_cast<uintptr_t>(menu));
  if (!d) return FALSE;
  // A separator is stored with id 0 and an empty text, whatever the caller passed for them.
  d->systemMenu.push_back({flags & MF_SEPARATOR ? 0 : id, flags & MF_SEPARATOR ? "" : (text ? text : "")});
  return TRUE;
}

HCURSOR LoadCursor(HINSTANCE, LPCSTR name) { return reinterpret_cast<HCURSOR>(const_cast<char*>(name)); }

HCURSOR SetCursor(HCURSOR cursor) {
  // Kept per thread; the first call on a thread returns null.
  static thread_local HCURSOR current = nullptr;
  HCURSOR old = current;
  current = cursor;
  return old;
}
