// Dialogs: templates by module and id, the dialog and control model, modal and modeless
// dialogs, the item calls, control messages and window timers. The drivers that answer a
// waiting dialog are in dialog_drivers.cpp.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>

#include "platform/win32/dialog_model.h"

namespace qm::gui {

// Built on first use; the function-local static makes that start-up safe between threads. The code
// here reads and changes the dialogs and controls with the model's mutex held, and a pointer from
// FindDialog or FindControl is good only while that lock lasts. The mutex is not recursive, so a
// function that locks must release it before it sends a message or calls another function that
// locks.
Model& M() {
  static Model* model = [] {
    auto* m = new Model;  // never destroyed: modules close dialogs during exit
    // A new machine starts without dialogs (its window handles start again from the first).
    qm::OnMachineChanged([m] {
      std::lock_guard<std::mutex> lock(m->mutex);
      m->dialogs.clear();
      m->controls.clear();
    });
    return m;
  }();
  return *model;
}

bool IsButton(ControlKind kind) {
  return kind == ControlKind::kPushButton || kind == ControlKind::kDefPushButton ||
         kind == ControlKind::kCheckBox || kind == ControlKind::kThreeState ||
         kind == ControlKind::kAutoRadio;
}

bool IsCombo(ControlKind kind) {
  return kind == ControlKind::kDropDownList || kind == ControlKind::kDropDown ||
         kind == ControlKind::kSimpleCombo;
}

// Finds the shortcut letter of a caption: the character after the first single '&', folded by
// FoldUpper. A doubled "&&" is a literal ampersand and is stepped over as a pair, so "A && &B"
// gives 'B'. A lone '&' at the very end has nothing after it and is ignored; 0 means there is no
// mnemonic.
char Mnemonic(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '&') continue;
    if (text[i + 1] == '&') {
      ++i;
      continue;
    }
    return FoldUpper(text[i + 1]);
  }
  return 0;
}

// Drops one '&' and copies whatever follows it, which handles both forms at once: "&File" becomes
// "File" and "R&&D" becomes "R&D". A single '&' at the end is kept.
std::string StripMnemonics(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out.push_back(text[i]);
  }
  return out;
}

const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::kStatic:
      return "static";
    case ControlKind::kIcon:
      return "icon";
    case ControlKind::kGroupBox:
      return "group";
    case ControlKind::kEdit:
      return "edit";
    case ControlKind::kMultiLineEdit:
      return "multiline-edit";
    case ControlKind::kPushButton:
      return "button";
    case ControlKind::kDefPushButton:
      return "default-button";
    case ControlKind::kCheckBox:
      return "check";
    case ControlKind::kThreeState:
      return "three-state";
    case ControlKind::kAutoRadio:
      return "radio";
    case ControlKind::kDropDownList:
      return "drop-down-list";
    case ControlKind::kDropDown:
      return "drop-down";
    case ControlKind::kSimpleCombo:
      return "simple-combo";
    case ControlKind::kListBox:
      return "list";
    case ControlKind::kTree:
      return "tree";
    case ControlKind::kActiveX:
      return "activex";
    case ControlKind::kTab:
      return "tab";
  }
  return "control";
}

namespace {

// Sends to a dialog: through the window layer for a top-level one (it reaches the dialog's
// thread), straight to the model for a child.
LRESULT SendToDialog(uintptr_t dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessage(ToHwnd(dialog), message, wParam, lParam);
}

}  // namespace

// Copies the owner and id out under the lock and sends only after releasing it, because
// DialogWindowProc takes the same mutex and would deadlock otherwise. A control that no longer
// exists is ignored without a message. The id travels in the low word of wParam and the
// notification code in the high word.
void NotifyCommand(uintptr_t control, WORD code) {
  uintptr_t dialog = 0;
  int id = 0;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().FindControl(control);
    if (!c) return;
    dialog = c->dialog;
    id = c->id;
  }
  SendToDialog(dialog, WM_COMMAND, MAKEWPARAM(id, code), LPARAM(control));
}

// Has the same lock-then-send order as NotifyCommand. The notification structure lives on this
// stack frame, so the receiver may use the pointer only until the send returns. The dialog's
// answer is handed back, 0 if the control is gone.
LRESULT NotifyTree(uintptr_t control, UINT code, UINT action, uintptr_t oldItem, uintptr_t newItem) {
  NMTREEVIEW nm{};
  uintptr_t dialog = 0;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Control* c = M().FindControl(control);
    if (!c) return 0;
    dialog = c->dialog;
    nm.hdr = {ToHwnd(control), UINT_PTR(c->id), code};
    // An item that is not in the tree, such as 0 for no previous selection, leaves its TVITEM all
    // zero, mask included, so the receiver can tell that nothing was filled in.
    auto fill = [&](uintptr_t item, TVITEM* tv) {
      auto it = c->nodes.find(item);
      if (it == c->nodes.end()) return;
      tv->mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_CHILDREN;
      tv->hItem = reinterpret_cast<HTREEITEM>(item);
      tv->lParam = it->second.data;
      tv->state = it->second.state;
      tv->cChildren = it->second.children;
    };
    fill(oldItem, &nm.itemOld);
    fill(newItem, &nm.itemNew);
    nm.action = action;
  }
  return SendToDialog(dialog, WM_NOTIFY, WPARAM(nm.hdr.idFrom), reinterpret_cast<LPARAM>(&nm));
}

// Flattens the controls into name and value pairs keyed by control id. Check boxes and radios add
// "<id>.check", combos and lists add "<id>.sel", and "<id>.state" appears only when a control
// differs from plain visible, enabled and writable. It takes the model's lock itself, so the
// caller must not hold it.
std::vector<std::pair<std::string, std::string>> ControlStateFields(uintptr_t dialog) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::lock_guard<std::mutex> lock(M().mutex);
  std::vector<uintptr_t> owners = {dialog};
  // The active page is put ahead of the dialog, so its controls come first in the result.
  if (uintptr_t page = M().ActivePage(dialog)) owners.insert(owners.begin(), page);
  for (uintptr_t owner : owners) {
    Dialog* d = M().FindDialog(owner);
    if (!d) continue;
    for (uintptr_t h : d->controls) {
      Control* c = M().FindControl(h);
      if (!c) continue;
      std::string id = std::to_string(c->id);
      std::string text = c->text;
      // A list reports its selected item's text; with no selection or an index past the end it
      // falls back to the control's own text.
      if (c->kind == ControlKind::kListBox && c->selection >= 0 && size_t(c->selection) < c->items.size())
        text = c->items[size_t(c->selection)].first;
      if (c->kind == ControlKind::kTree) {
        auto it = c->nodes.find(c->caret);
        text = it == c->nodes.end() ? "" : it->second.text;
      }
      fields.push_back({id, text});
      if (c->kind == ControlKind::kCheckBox || c->kind == ControlKind::kThreeState ||
          c->kind == ControlKind::kAutoRadio)
        fields.push_back({id + ".check", std::to_string(c->check)});
      if (IsCombo(c->kind) || c->kind == ControlKind::kListBox)
        fields.push_back({id + ".sel", std::to_string(c->selection)});
      std::string state;
      if (!c->visible) state += "hidden,";
      if (!c->enabled) state += "disabled,";
      if (c->readOnly) state += "readonly,";
      // Each flag was added with a comma, so the last one is cut: a hidden read-only control 5
      // gives "5.state" = "hidden,readonly".
      if (!state.empty()) fields.push_back({id + ".state", state.substr(0, state.size() - 1)});
    }
  }
  return fields;
}

// The buffer holds 1023 characters and the terminator, so longer captions are cut there. Callers
// use it for top-level dialogs and without the model's lock; a child's caption is read from its
// model entry.
std::string CaptionOf(uintptr_t dialog) {
  char text[1024] = {};
  GetWindowText(ToHwnd(dialog), text, sizeof text);
  return text;
}

}  // namespace qm::gui

using namespace qm::gui;

// ---- templates --------------------------------------------------------------------------------

namespace {

// Refers to a table without owning it: the entries must stay in place until UnregisterDialogTable.
// Their address serves both as the key for removal and as the means to find the module they belong
// to.
struct TableRef {
  const qm::DialogTemplate* entries;
  size_t count;
};

std::mutex g_tablesMutex;
// Allocated once and never freed, so a module that unregisters its table during exit still finds a
// live list. Callers hold g_tablesMutex while they use the reference.
std::vector<TableRef>& Tables() {
  static auto* tables = new std::vector<TableRef>;
  return *tables;
}

}  // namespace

namespace qm {

void RegisterDialogTable(const DialogTemplate* entries, size_t count) {
  std::lock_guard<std::mutex> lock(g_tablesMutex);
  Tables().push_back({entries, count});
}

void UnregisterDialogTable(const DialogTemplate* entries) {
  std::lock_guard<std::mutex> lock(g_tablesMutex);
  std::erase_if(Tables(), [&](const TableRef& t) { return t.entries == entries; });
}

// Looks up a template by the module whose memory holds the table, so two modules may use the same
// id without clashing. A null instance means the main program. If one module has the id twice, the
// table registered first wins. The result points into that table and is valid only as long as the
// table is.
const DialogTemplate* FindDialogTemplate(HINSTANCE instance, UINT id) {
  HMODULE module = instance ? instance : GetModuleHandle(nullptr);
  std::vector<TableRef> tables;
  {
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    // Searching a copy keeps the lock short and lets ModuleFromAddress run without it.
    tables = Tables();
  }
  for (const TableRef& t : tables) {
    if (ModuleFromAddress(t.entries) != module) continue;
    for (size_t i = 0; i < t.count; ++i)
      if (t.entries[i].id == id) return &t.entries[i];
  }
  return nullptr;
}

}  // namespace qm

// ---- creating and running dialogs ---------------------------------------------------------------

namespace {

// The name buffer starts zeroed, so the entry is still well formed, with an empty module, if no
// file name can be had.
void JournalError(const std::string& reason, HINSTANCE instance, UINT id) {
  char module[MAX_PATH + 1] = {};
  GetModuleFileName(instance, module, sizeof module);
  qm::AppendJournal("dialog-error", {{"reason", reason}, {"module", module}, {"id", std::to_string(id)}});
}

// Orphaned modeless dialogs: a thread that ends closes the dialogs it still owns.
struct ThreadDialogs {
  // Handles are added when a top-level modeless dialog is created and are not taken out when it
  // closes, so an entry here may be long dead.
  std::vector<uintptr_t> modeless;
  ~ThreadDialogs() {
    for (uintptr_t h : modeless) {
      bool open;
      {
        std::lock_guard<std::mutex> lock(M().mutex);
        Dialog* d = M().FindDialog(h);
        // Checking the thread as well as the handle matters because handles start over with a new
        // machine: an old entry may now name a dialog that another thread owns, and that one must
        // stay open.
        open = d && d->thread == GetCurrentThreadId();
      }
      if (!open) continue;
      qm::AppendJournal("dialog-orphaned",
                        {{"id", std::to_string(qm::DialogTemplateId(reinterpret_cast<HWND>(h)))}});
      // Called with the lock released, since WM_DESTROY leads to Dismantle, which locks the model
      // again.
      DestroyWindow(reinterpret_cast<HWND>(h));
    }
  }
};
thread_local ThreadDialogs t_dialogs;

// A drop-down list, list box or tree shows its items: the template's text is what it is for.
void SplitLabel(Control& c) {
  // The clear after the move is needed because a moved-from string has no guaranteed content, and
  // the text of these kinds must start empty.
  if (c.kind == ControlKind::kDropDownList || c.kind == ControlKind::kListBox ||
      c.kind == ControlKind::kTree) {
    c.label = std::move(c.text);
    c.text.clear();
  }
}

// Builds the window and the model of a dialog; null when its class is missing. WM_INITDIALOG
// has not been sent yet.
uintptr_t Build(HINSTANCE instance, const qm::DialogTemplate& t, HWND parent, DLGPROC proc, bool child,
                bool modal) {
  uintptr_t handle = 0;
  const char* className = t.className && *t.className ? t.className : "#32770";
  if (child) {
    std::lock_guard<std::mutex> lock(M().mutex);
    // Child dialogs and controls draw their handles from this one counter, so the two can't
    // collide; steps of 2 keep the parity it began with.
    handle = M().nextLocal;
    M().nextLocal += 2;
  } else {
    HWND w = CreateWindowEx(0, className, t.caption ? t.caption : "", WS_POPUP | WS_VISIBLE | WS_CAPTION, 0,
                            0, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, instance, nullptr);
    if (!w) {
      JournalError(
          GetLastError() == ERROR_CANNOT_FIND_WND_CLASS ? "class not registered" : "window not created",
          instance, t.id);
      return 0;
    }
    // The dialog procedure is installed only once the window exists, so messages sent during
    // creation go to the class's own procedure and don't reach the DLGPROC.
    handle = FromHwnd(w);
    qm::detail::SetWindowProcedure(w, DialogWindowProc);
  }
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog& d = M().dialogs[handle];
  d.handle = handle;
  d.topLevel = !child;
  d.parent = FromHwnd(parent);
  d.thread = GetCurrentThreadId();
  d.templateId = t.id;
  d.module = instance;
  d.caption = t.caption ? t.caption : "";
  d.className = child ? "#32770" : className;
  d.flags = t.flags;
  d.proc = proc;
  d.modal = modal;
  for (size_t i = 0; i < t.controlCount; ++i) {
    const qm::ControlTemplate& ct = t.controls[i];
    Control c;
    c.handle = M().nextLocal;
    M().nextLocal += 2;
    c.dialog = handle;
    c.id = ct.id;
    c.kind = ct.kind;
    c.text = ct.text ? ct.text : "";
    SplitLabel(c);
    c.style = ct.style;
    c.visible = !(ct.style & qm::kHidden);
    c.enabled = !(ct.style & WS_DISABLED);
    c.readOnly = ct.style & ES_READONLY;
    // If a template marks several default buttons, the last one becomes the default id.
    if (ct.kind == ControlKind::kDefPushButton) d.defaultId = ct.id;
    d.controls.push_back(c.handle);
    M().controls[c.handle] = std::move(c);
  }
  // The focus starts on the first visible, enabled control that takes input.
  for (uintptr_t h : d.controls) {
    Control& c = M().controls[h];
    if (c.visible && c.enabled && c.kind != ControlKind::kStatic && c.kind != ControlKind::kGroupBox &&
        c.kind != ControlKind::kIcon) {
      d.focus = h;
      break;
    }
  }
  return handle;
}

void JournalOpen(uintptr_t handle) {
  Dialog d;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Dialog* found = M().FindDialog(handle);
    if (!found) return;
    // A copy is taken so that the caption query and the journal write run without the lock.
    d = *found;
  }
  qm::AppendJournal("dialog-open", {{"id", std::to_string(d.templateId)},
                                    {"caption", d.topLevel ? qm::gui::CaptionOf(handle) : d.caption},
                                    {"class", d.className},
                                    {"owner", std::to_string(d.parent)},
                                    {"modal", d.modal ? "1" : "0"},
                                    {"child", d.topLevel ? "0" : "1"}});
}

// Journals the close and removes the model of a dialog (its child dialogs first).
void Dismantle(uintptr_t handle) {
  // Works in a fixed order: mark, close children, journal, erase. The journal entry needs the
  // final control values, so it has to be written before the controls are erased.
  std::vector<uintptr_t> children;
  Dialog d;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Dialog* found = M().FindDialog(handle);
    // The flag makes a second or nested call return at once, so a dialog is journaled as closed
    // only once.
    if (!found || found->destroying) return;
    found->destroying = true;
    d = *found;
    for (auto& [h, other] : M().dialogs)
      if (!other.topLevel && other.parent == handle) children.push_back(h);
  }
  for (uintptr_t child : children) DestroyWindow(ToHwnd(child));
  std::vector<std::pair<std::string, std::string>> fields = {
      {"id", std::to_string(d.templateId)},
      {"caption", d.topLevel ? qm::gui::CaptionOf(handle) : d.caption},
      {"result", std::to_string(d.result)},
      {"by", d.ended ? d.endedBy : "destroyed"}};
  for (auto& f : ControlStateFields(handle)) fields.push_back(std::move(f));
  qm::AppendJournal("dialog-close", fields);
  std::vector<uintptr_t> timersOf;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    // Looked up afresh because the lock was released in between, and destroying the children or a
    // change of machine may have altered the maps.
    Dialog* found = M().FindDialog(handle);
    if (found)
      for (uintptr_t c : found->controls) M().controls.erase(c);
    M().dialogs.erase(handle);
    M().changed.notify_all();
  }
  KillTimer(ToHwnd(handle), 0);  // all timers of the window
}

// Called after WM_INITDIALOG has returned. The procedure may have destroyed the dialog by then,
// hence the test; waiters are woken either way.
void MarkInitialized(uintptr_t handle) {
  std::lock_guard<std::mutex> lock(M().mutex);
  if (Dialog* d = M().FindDialog(handle)) d->initialized = true;
  M().changed.notify_all();
}

// A dialog that no longer exists counts as ended, which lets RunModal leave its loop when
// something else destroyed the window.
bool Ended(uintptr_t handle) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(handle);
  return !d || d->ended;
}

// True only for a live dialog that has not been handed to a driver yet and whose template doesn't
// say that its owner ends it.
bool WaitsForUser(uintptr_t handle) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(handle);
  return d && !d->ended && !d->driven && !(d->flags & qm::kEndedByOwner);
}

// Each pass does one thing and then tests for the end again: a queued message first, then terminal
// polling, then the single hand-over to a driver, and only when none of these applies a short
// wait. Queued messages therefore go ahead of any driver's answer.
INT_PTR RunModal(uintptr_t handle) {
  HWND window = ToHwnd(handle);
  while (!Ended(handle)) {
    MSG m;
    if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(int(m.wParam));  // for the loop outside
        // EndDialog keeps the first result, so a quit yields IDCANCEL only if the dialog had not
        // ended already.
        EndDialog(window, IDCANCEL);
        break;
      }
      if (!IsDialogMessage(window, &m)) DispatchMessage(&m);
      continue;
    }
    bool terminal = false;
    {
      std::lock_guard<std::mutex> lock(M().mutex);
      Dialog* d = M().FindDialog(handle);
      terminal = d && d->terminal;
    }
    if (terminal) {
      PollTerminal(window);
      continue;
    }
    if (WaitsForUser(handle)) {
      {
        std::lock_guard<std::mutex> lock(M().mutex);
        // Set before the driver runs, so that WaitsForUser is false from here on and the dialog is
        // handed over only once.
        M().FindDialog(handle)->driven = true;
      }
      AnswerWaitingDialog(window);
      continue;
    }
    FollowDialog(window, false);
    std::unique_lock<std::mutex> lock(M().mutex);
    // EndDialog, Dismantle and MarkInitialized signal this condition. The 5 ms limit brings the
    // loop back to the message queue even when nobody signals.
    M().changed.wait_for(lock, std::chrono::milliseconds(5));
  }
  FollowDialog(window, false);  // what it showed last
  FollowDialog(window, true);
  INT_PTR result;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Dialog* d = M().FindDialog(handle);
    // The result must be read before DestroyWindow, which removes the model entry; a dialog
    // already gone reports IDCANCEL.
    result = d ? d->result : IDCANCEL;
  }
  DestroyWindow(window);
  return result;
}

}  // namespace

// Returns -1 when there is no template or the window can't be built, otherwise the value given to
// EndDialog. If the procedure calls EndDialog during WM_INITDIALOG, RunModal finds the flag set,
// skips its loop and returns that result.
INT_PTR qm::DialogBoxIndirectParam(HINSTANCE instance, const DialogTemplate* dialogTemplate, HWND owner,
                                   DLGPROC proc, LPARAM param) {
  if (!dialogTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  uintptr_t handle = Build(instance, *dialogTemplate, owner, proc, false, true);
  if (!handle) return -1;
  JournalOpen(handle);
  HWND window = ToHwnd(handle);
  uintptr_t focus = 0;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    focus = M().FindDialog(handle)->focus;
  }
  // TRUE: the focus goes where the dialog's set-up left the first control that takes it (set-up
  // disables and hides controls); FALSE: the dialog put it somewhere itself.
  if (SendMessage(window, WM_INITDIALOG, WPARAM(focus), param)) FocusFirstControl(handle);
  MarkInitialized(handle);
  return RunModal(handle);
}

// Returns as soon as WM_INITDIALOG is done; messages are then up to the caller's own loop. Failure
// gives null.
HWND qm::CreateDialogIndirectParam(HINSTANCE instance, const DialogTemplate* dialogTemplate, HWND parent,
                                   DLGPROC proc, LPARAM param, bool child) {
  if (!dialogTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uintptr_t handle = Build(instance, *dialogTemplate, parent, proc, child, false);
  if (!handle) return nullptr;
  // Only top-level dialogs are noted for the thread's end; child dialogs go down with their parent
  // in Dismantle.
  if (!child) t_dialogs.modeless.push_back(handle);
  JournalOpen(handle);
  uintptr_t focus = 0;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    focus = M().FindDialog(handle)->focus;
  }
  if (SendMessage(ToHwnd(handle), WM_INITDIALOG, WPARAM(focus), param)) FocusFirstControl(handle);
  MarkInitialized(handle);
  return ToHwnd(handle);
}

namespace {

// Only integer resource names can match. A string name is treated as id 0, which is never looked
// up, and is journaled and reported as not found like an unknown id.
const qm::DialogTemplate* LookUp(HINSTANCE instance, LPCSTR templateName) {
  UINT id = IS_INTRESOURCE(templateName) ? UINT(reinterpret_cast<uintptr_t>(templateName)) : 0;
  const qm::DialogTemplate* t = id ? qm::FindDialogTemplate(instance, id) : nullptr;
  if (!t) {
    JournalError("no such template", instance, id);
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
  }
  return t;
}

}  // namespace

INT_PTR DialogBoxParam(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc, LPARAM param) {
  const qm::DialogTemplate* t = LookUp(instance, templateName);
  return t ? qm::DialogBoxIndirectParam(instance, t, owner, proc, param) : -1;
}

INT_PTR DialogBox(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC proc) {
  return DialogBoxParam(instance, templateName, owner, proc, 0);
}

HWND CreateDialogParam(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM param) {
  const qm::DialogTemplate* t = LookUp(instance, templateName);
  return t ? qm::CreateDialogIndirectParam(instance, t, parent, proc, param) : nullptr;
}

// Only marks the dialog. For a modal one, RunModal sees the mark and destroys the window, so the
// procedure may go on using it after this call. A repeated call also returns TRUE, but the first
// result stands. The notification cuts RunModal's wait short when the call comes from another
// thread.
BOOL EndDialog(HWND dialog, INT_PTR result) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(FromHwnd(dialog));
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!d->ended) {
    d->ended = true;
    d->result = result;
  }
  M().changed.notify_all();
  return TRUE;
}

UINT qm::DialogTemplateId(HWND dialog) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(FromHwnd(dialog));
  return d ? d->templateId : 0;
}

// Adds a control to an open dialog, setting it up the way Build does, so a change to one belongs
// in the other too. Null means that the dialog is gone or the id is already taken. The dialog's
// focus is left as it was.
HWND qm::AddDialogControl(HWND dialog, const ControlTemplate& ct) {
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(FromHwnd(dialog));
  if (!d || M().ControlById(d->handle, ct.id)) return nullptr;
  Control c;
  c.handle = M().nextLocal;
  M().nextLocal += 2;
  c.dialog = d->handle;
  c.id = ct.id;
  c.kind = ct.kind;
  c.text = ct.text ? ct.text : "";
  SplitLabel(c);
  c.style = ct.style;
  c.visible = !(ct.style & kHidden);
  c.enabled = !(ct.style & WS_DISABLED);
  c.readOnly = ct.style & ES_READONLY;
  if (ct.kind == ControlKind::kDefPushButton) d->defaultId = ct.id;
  d->controls.push_back(c.handle);
  // Saved first because the control is moved into the map on the next line.
  uintptr_t handle = c.handle;
  M().controls[handle] = std::move(c);
  return ToHwnd(handle);
}

BOOL IsDialogMessage(HWND dialog, LPMSG message) {
  (void)dialog;
  (void)message;
  return FALSE;  // no keyboard reaches the machine: drivers act through the model
}

// ---- dialog messages ----------------------------------------------------------------------------

namespace qm::gui {

// Window procedure of top-level dialogs. Driver actions are taken out first and never reach the
// dialog's own procedure. That procedure runs without the lock, so it can freely call the item and
// dialog functions.
LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (RunDriverAction(message, lParam)) return 0;
  DLGPROC proc = nullptr;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Dialog* d = M().FindDialog(FromHwnd(window));
    if (!d) return DefWindowProc(window, message, wParam, lParam);
    proc = d->proc;
    // Cleared for each message so that an old answer can't leak into this one: a procedure that
    // stores 1 in DWLP_MSGRESULT and returns TRUE answers 1, one that stores nothing answers 0. A
    // message sent to the same dialog from inside the procedure clears the slot too, so the value
    // should be stored after such sends.
    d->msgResult = 0;
  }
  INT_PTR handled = proc ? proc(window, message, wParam, lParam) : FALSE;
  // The procedure has already seen WM_DESTROY with the model intact; only then is the model taken
  // down.
  if (message == WM_DESTROY) {
    Dismantle(FromHwnd(window));
    return 0;
  }
  // These return the procedure's own value; every other handled message answers with
  // DWLP_MSGRESULT.
  if (message == WM_INITDIALOG || (handled && message == WM_HELP)) return handled;
  if (handled) {
    std::lock_guard<std::mutex> lock(M().mutex);
    // Looked up again because the procedure may have destroyed the dialog while handling the
    // message.
    Dialog* d = M().FindDialog(FromHwnd(window));
    return d ? d->msgResult : 0;
  }
  return DefDlgProc(window, message, wParam, lParam);
}

}  // namespace qm::gui

// Works in two stages. What the model alone can answer is settled under the lock; messages that
// cause further sends wait for the second switch, after the lock is released, since those sends
// come back to code that locks.
LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  uintptr_t handle = FromHwnd(dialog);
  bool topLevel = true;
  uintptr_t parent = 0;
  {
    std::lock_guard<std::mutex> lock(M().mutex);
    Dialog* d = M().FindDialog(handle);
    if (!d) return DefWindowProc(dialog, message, wParam, lParam);
    topLevel = d->topLevel;
    parent = d->parent;
    switch (message) {
      case DM_GETDEFID:
        return LRESULT(MAKEWPARAM(WORD(d->defaultId), 0x534B));
      case DM_SETDEFID:
        d->defaultId = int(wParam);
        return TRUE;
      case WM_SETTEXT:
        if (!d->topLevel) {
          d->caption = lParam ? reinterpret_cast<const char*>(lParam) : "";
          return TRUE;
        }
        break;
      case WM_GETTEXT:
        if (!d->topLevel) {
          // The zero test also protects the next line, where wParam - 1 would wrap to a huge size.
          if (!lParam || wParam == 0) return 0;
          // One byte is kept for the terminator: caption "Options" with a buffer of 5 copies
          // "Opti" and returns 4.
          size_t n = std::min(d->caption.size(), size_t(wParam - 1));
          memcpy(reinterpret_cast<char*>(lParam), d->caption.data(), n);
          reinterpret_cast<char*>(lParam)[n] = '\0';
          return LRESULT(n);
        }
        break;
      case WM_GETTEXTLENGTH:
        if (!d->topLevel) return LRESULT(d->caption.size());
        break;
      default:
        break;
    }
  }
  switch (message) {
    case WM_CLOSE:
      // Closing is turned into a press of Cancel, so the dialog's own procedure decides whether it
      // really ends.
      SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of the command are masked off before the comparison, so 0xF063 still
      // counts as SC_CLOSE (0xF060).
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessage(dialog, WM_CLOSE, 0, 0);
      return 0;
    case WM_HELP:
      // Unanswered help goes up to the parent (a page's to its sheet).
      return !topLevel && parent ? SendMessage(ToHwnd(parent), WM_HELP, wParam, lParam) : 0;
    default:
      return 0;
  }
}

// Window procedures of real windows are kept by the window layer; the other slots live in the
// dialog's model entry, so they exist for dialogs only. A return of 0 can mean a failure or an old
// value of 0; the failure paths here set the last error.
LONG_PTR SetWindowLongPtr(HWND window, int index, LONG_PTR value) {
  if (index == GWLP_WNDPROC && !qm::detail::IsLocalWindow(window))
    return reinterpret_cast<LONG_PTR>(
        qm::detail::SetWindowProcedure(window, reinterpret_cast<WNDPROC>(value)));
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(FromHwnd(window));
  if (!d) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR* slot = index == DWLP_MSGRESULT  ? &d->msgResult
                   : index == DWLP_USER     ? &d->user
                   : index == GWLP_USERDATA ? &d->userData
                                            : nullptr;
  if (!slot) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LONG_PTR old = *slot;
  *slot = value;
  return old;
}

// Reads the same slots as SetWindowLongPtr, but an unknown window or index simply gives 0, without
// setting the last error.
LONG_PTR GetWindowLongPtr(HWND window, int index) {
  if (index == GWLP_WNDPROC && !qm::detail::IsLocalWindow(window))
    return reinterpret_cast<LONG_PTR>(qm::detail::GetWindowProcedure(window));
  std::lock_guard<std::mutex> lock(M().mutex);
  Dialog* d = M().FindDialog(FromHwnd(window));
  if (!d) return 0;
  return index == DWLP_MSGRESULT  ? d->msgResult
         : index == DWLP_USER     ? d->user
         : index == GWLP_USERDATA ? d->userData
                                  : 0;
}
