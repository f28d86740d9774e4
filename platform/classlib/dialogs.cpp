// Windows, dialogs, controls, the application object and the file dialog of the class library.
// Property sheets are in property_sheet.cpp.
#include "platform/classlib/dialogs.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Objects bound to windows, and wrappers made for windows nobody bound (per handle).
struct Bindings {
  // Held for every access to the three maps, from whichever thread. DialogProc releases it before
  // calling a handler, because handlers may call FromHandle, which locks it again.
  std::mutex mutex;
  std::map<HWND, CWnd*> attached;
  std::map<HWND, std::unique_ptr<CWnd>> wrappers;
  std::map<HWND, std::unique_ptr<CMenu>> menus;
};

Bindings& B() {
  // Allocated once and not deleted, so the maps still exist when static window objects are
  // destroyed at program exit.
  static auto* bindings = new Bindings;
  return *bindings;
}

// Set by the CWinApp constructor; the Afx functions read it and must cope with null.
CWinApp* g_app = nullptr;

}  // namespace

// ---- CWnd ---------------------------------------------------------------------------------------

CWnd::~CWnd() { Detach(); }

void CWnd::Attach(HWND window) {
  m_hWnd = window;
  std::lock_guard<std::mutex> lock(B().mutex);
  B().attached[window] = this;
  B().wrappers.erase(window);
}

void CWnd::Detach() {
  // A null handle means there is nothing to unbind, so the destructor can follow an earlier Detach
  // without effect.
  if (!m_hWnd) return;
  HWND window = m_hWnd;
  m_hWnd = nullptr;
  std::vector<std::unique_ptr<CWnd>> dropped;  // destroyed after the lock is released
  {
    std::lock_guard<std::mutex> lock(B().mutex);
    auto it = B().attached.find(window);
    // Another object may have been attached to the same window since, and its entry must stay.
    if (it != B().attached.end() && it->second == this) B().attached.erase(it);
    // The wrappers of the window's controls go with it.
    for (auto w = B().wrappers.begin(); w != B().wrappers.end();) {
      // Keeps a wrapper only if its window still exists and is not a direct child of this one.
      // Wrappers of windows that have died elsewhere are therefore swept out too.
      if (::GetParent(w->first) != window && ::IsWindow(w->first)) {
        ++w;
        continue;
      }
      // With its handle cleared, the wrapper's destructor returns early from Detach and does not
      // search the maps again.
      w->second->m_hWnd = nullptr;
      // Pointers that FromHandle gave out for these windows become invalid when this vector is
      // destroyed.
      dropped.push_back(std::move(w->second));
      w = B().wrappers.erase(w);
    }
    B().menus.erase(window);
  }
}

CWnd* CWnd::FromHandle(HWND window) {
  if (!window) return nullptr;
  std::lock_guard<std::mutex> lock(B().mutex);
  auto it = B().attached.find(window);
  // A bound object takes precedence over a wrapper, so callers reach the real object and its
  // overrides.
  if (it != B().attached.end()) return it->second;
  // Creates an empty slot on first use and finds the same wrapper later, so repeated calls return
  // one pointer. The map owns it and callers must not delete it.
  std::unique_ptr<CWnd>& wrapper = B().wrappers[window];
  if (!wrapper) {
    wrapper = std::make_unique<CWnd>();
    wrapper->m_hWnd = window;
  }
  return wrapper.get();
}

CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

void CWnd::GetWindowText(std::string& text) const {
  // One byte more than the reported length leaves room for the terminator; the count returned by
  // the call excludes it.
  std::vector<char> buffer(size_t(GetWindowTextLength()) + 1);
  int n = ::GetWindowText(m_hWnd, buffer.data(), int(buffer.size()));
  text.assign(buffer.data(), size_t(n));
}

int CWnd::GetDlgItemText(int id, std::string& text) const {
  HWND item = ::GetDlgItem(m_hWnd, id);
  text.clear();
  // A missing control yields empty text and a length of 0, the same as an empty control.
  if (item) FromHandle(item)->GetWindowText(text);
  return int(text.size());
}

int CWnd::GetCheckedRadioButton(int first, int last) const {
  // Both ends of the range are included, and 0 means that no button in it is checked.
  for (int id = first; id <= last; ++id)
    if (::IsDlgButtonChecked(m_hWnd, id) == BST_CHECKED) return id;
  return 0;
}

CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }

BOOL CWnd::DestroyWindow() { return ::DestroyWindow(m_hWnd); }

CMenu* CWnd::GetSystemMenu(BOOL revert) const {
  HMENU menu = ::GetSystemMenu(m_hWnd, revert);
  if (!menu) return nullptr;
  std::lock_guard<std::mutex> lock(B().mutex);
  // Each window has one menu wrapper, owned by the map and dropped by Detach. Its handle is
  // refreshed on every call.
  std::unique_ptr<CMenu>& wrapper = B().menus[m_hWnd];
  if (!wrapper) wrapper = std::make_unique<CMenu>();
  wrapper->m_hMenu = menu;
  return wrapper.get();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

// Routes a message to its virtual handler and returns whether it was handled. The message's own
// answer goes to *result, cleared first so that a handler which sets nothing answers 0.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  *result = 0;
  switch (message) {
    case WM_COMMAND:
      return OnCommand(wParam, lParam);
    case WM_NOTIFY:
      return OnNotify(wParam, lParam, result);
    case WM_TIMER:
      OnTimer(wParam);
      return TRUE;
    case WM_SYSCOMMAND:
      OnSysCommand(UINT(wParam), lParam);
      return TRUE;
    case WM_HELP:
      *result = OnHelpInfo(reinterpret_cast<HELPINFO*>(lParam));
      return *result != 0;
    case WM_DESTROY:
      OnDestroy();
      // Left unhandled so that normal destruction goes on after OnDestroy.
      return FALSE;
    default:
      return FALSE;
  }
}

BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }
BOOL CWnd::OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnSysCommand(UINT id, LPARAM lParam) { DefDlgProc(m_hWnd, WM_SYSCOMMAND, id, lParam); }
BOOL CWnd::OnHelpInfo(HELPINFO*) { return FALSE; }
void CWnd::OnDestroy() {}

// ---- CDialog ------------------------------------------------------------------------------------

CDialog::CDialog(UINT templateId, CWnd* parent)
    : m_nIDHelp(templateId), m_nIDTemplate(templateId), m_pParentWnd(parent) {}

// A set m_hTemplateModule is the only place searched. Otherwise the module of the object's class
// comes first, then the search with a null module. The module chosen is handed back because the
// dialog calls need it along with the template.
const qm::DialogTemplate* CDialog::FindTemplate(HINSTANCE* module) const {
  if (m_hTemplateModule) {
    *module = m_hTemplateModule;
    return qm::FindDialogTemplate(m_hTemplateModule, m_nIDTemplate);
  }
  // The module whose code defines the dialog's class holds its templates.
  const void* vtable = *reinterpret_cast<void* const*>(this);
  // The object's first word is taken as its vtable pointer, so the table pointer must lie at
  // offset 0. The table's address then tells which module it belongs to.
  HMODULE own = qm::ModuleFromAddress(vtable);
  if (const qm::DialogTemplate* t = own ? qm::FindDialogTemplate(own, m_nIDTemplate) : nullptr) {
    *module = own;
    return t;
  }
  *module = nullptr;
  return qm::FindDialogTemplate(nullptr, m_nIDTemplate);
}

INT_PTR CDialog::DoModal() {
  HINSTANCE module = nullptr;
  const qm::DialogTemplate* t = FindTemplate(&module);
  if (!t) {
    // Through the Win32 call, so the failure is journaled and the last error set.
    return DialogBoxParam(module, MAKEINTRESOURCE(m_nIDTemplate), nullptr, nullptr, 0);
  }
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  // The object travels as the creation parameter and comes back as lParam of WM_INITDIALOG, where
  // DialogProc binds it to the new window.
  INT_PTR result = qm::DialogBoxIndirectParam(module, t, owner, DialogProc, reinterpret_cast<LPARAM>(this));
  // DialogProc has already removed the binding on WM_DESTROY but put the handle back; this clears
  // it.
  Detach();
  return result;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
  // Must be set before FindTemplate, which reads the identifier from this member.
  m_nIDTemplate = templateId;
  m_pParentWnd = parent;
  HINSTANCE module = nullptr;
  const qm::DialogTemplate* t = FindTemplate(&module);
  if (!t) {
    CreateDialogParam(module, MAKEINTRESOURCE(templateId), nullptr, nullptr, 0);
    return FALSE;
  }
  // Returns while the dialog is still open. Messages reach the object until WM_DESTROY or its
  // destructor unbinds it.
  return qm::CreateDialogIndirectParam(module, t, parent ? parent->m_hWnd : nullptr, DialogProc,
                                       reinterpret_cast<LPARAM>(this)) != nullptr;
}

BOOL CDialog::OnInitDialog() { return TRUE; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
  // Other notifications that carry the same control identifier must not close the dialog.
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (LOWORD(wParam)) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}

INT_PTR CDialog::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    // Without an object nothing is bound, so later messages for this window fall through to the
    // FALSE below.
    if (!dialog) return TRUE;
    dialog->Attach(window);
    // The return value tells the system whether to set the default focus; an override that moves
    // the focus itself returns FALSE.
    return dialog->OnInitDialog();
  }
  CWnd* wnd = nullptr;
  {
    std::lock_guard<std::mutex> lock(B().mutex);
    auto it = B().attached.find(window);
    if (it != B().attached.end()) wnd = it->second;
  }
  // Messages such as WM_SETFONT can arrive before WM_INITDIALOG, when no object is bound yet.
  if (!wnd) return FALSE;
  LRESULT result = 0;
  BOOL handled = wnd->OnWndMsg(message, wParam, lParam, &result);
  if (message == WM_DESTROY) {
    // Done after OnWndMsg, so that OnDestroy can still use the binding and the wrappers of the
    // controls.
    wnd->Detach();
    wnd->m_hWnd = window;  // the object keeps its handle until DoModal returns
    return FALSE;
  }
  // A dialog procedure's return value says only whether it handled the message; for most messages
  // the real answer is read from this slot.
  if (handled) SetWindowLongPtr(window, DWLP_MSGRESULT, result);
  return handled;
}

// ---- controls -----------------------------------------------------------------------------------

void CComboBox::GetLBText(int index, std::string& text) const {
  int length = GetLBTextLen(index);
  text.clear();
  // A negative length means the index names no item, and the text stays empty.
  if (length < 0) return;
  std::vector<char> buffer(size_t(length) + 1);
  Send(CB_GETLBTEXT, WPARAM(index), reinterpret_cast<LPARAM>(buffer.data()));
  text = buffer.data();
}

void CListBox::GetText(int index, std::string& text) const {
  LRESULT length = Send(LB_GETTEXTLEN, WPARAM(index), 0);
  text.clear();
  // As in the combo box, a bad index gives a negative length and empty text.
  if (length < 0) return;
  std::vector<char> buffer(size_t(length) + 1);
  Send(LB_GETTEXT, WPARAM(index), reinterpret_cast<LPARAM>(buffer.data()));
  text = buffer.data();
}

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow) {
  // Releases the list already held, whose handle would otherwise be overwritten and lost.
  DeleteImageList();
  m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
  return m_hImageList != nullptr;
}

BOOL CImageList::DeleteImageList() {
  if (!m_hImageList) return FALSE;
  ImageList_Destroy(m_hImageList);
  m_hImageList = nullptr;
  return TRUE;
}

HTREEITEM CTreeCtrl::InsertItem(const TVINSERTSTRUCT* insert) {
  return reinterpret_cast<HTREEITEM>(Send(TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(insert)));
}

HTREEITEM CTreeCtrl::InsertItem(UINT mask, const char* text, int image, int selectedImage, UINT state,
                                UINT stateMask, LPARAM data, HTREEITEM parent, HTREEITEM after) {
  TVINSERTSTRUCT in{};
  in.hParent = parent;
  in.hInsertAfter = after;
  // The mask tells the tree which fields to read, so the shorter overloads can pass zeros for the
  // rest. All of them end in the structure form above.
  in.item.mask = mask;
  in.item.pszText = const_cast<char*>(text);
  in.item.iImage = image;
  in.item.iSelectedImage = selectedImage;
  in.item.state = state;
  in.item.stateMask = stateMask;
  in.item.lParam = data;
  return InsertItem(&in);
}

HTREEITEM CTreeCtrl::InsertItem(const char* text, int image, int selectedImage, HTREEITEM parent,
                                HTREEITEM after) {
  return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0, parent,
                    after);
}

HTREEITEM CTreeCtrl::InsertItem(const char* text, HTREEITEM parent, HTREEITEM after) {
  return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int kind) {
  Send(TVM_SETIMAGELIST, WPARAM(kind), reinterpret_cast<LPARAM>(list ? list->m_hImageList : nullptr));
  return nullptr;  // the previous list is not tracked as an object
}

LPARAM CTreeCtrl::GetItemData(HTREEITEM item) const {
  TVITEM tv{};
  tv.mask = TVIF_PARAM;
  tv.hItem = item;
  // A failed lookup gives 0, which cannot be told from an item whose stored data is 0.
  return GetItem(&tv) ? tv.lParam : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, LPARAM data) {
  TVITEM tv{};
  tv.mask = TVIF_PARAM;
  tv.hItem = item;
  tv.lParam = data;
  return SetItem(&tv);
}

std::string CTreeCtrl::GetItemText(HTREEITEM item) const {
  // Room for 1023 characters and the terminator; longer text is cut.
  char buffer[1024] = {};
  TVITEM tv{};
  tv.mask = TVIF_TEXT;
  tv.hItem = item;
  tv.pszText = buffer;
  tv.cchTextMax = sizeof buffer;
  return GetItem(&tv) ? std::string(buffer) : std::string();
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
  TVITEM tv{};
  tv.mask = TVIF_STATE;
  tv.hItem = item;
  tv.stateMask = mask;
  return GetItem(&tv) ? tv.state & mask : 0;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
  TVITEM tv{};
  tv.mask = TVIF_STATE;
  tv.hItem = item;
  tv.state = state;
  // Only bits set in the mask change, so a state of 0 with a mask clears just those bits.
  tv.stateMask = mask;
  return SetItem(&tv);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
  TVITEM tv{};
  tv.mask = TVIF_CHILDREN;
  tv.hItem = item;
  // The count can be set before any child is inserted, to show an expand button, so either the
  // count or a real child is enough.
  return GetItem(&tv) && (tv.cChildren != 0 || GetChildItem(item) != nullptr);
}

// ---- application --------------------------------------------------------------------------------

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName) {
  // The application object must be constructed before RunApplication, which finds it through this
  // pointer. A later object replaces an earlier one.
  g_app = this;
  m_hInstance = GetModuleHandle(nullptr);
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return 0; }

int CWinApp::Run() {
  MSG message;
  // GetMessage returns 0 for WM_QUIT and -1 on an error, so the comparison ends the loop for both.
  while (GetMessage(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessage(&message);
  }
  return ExitInstance();
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
  // The raw command line's tail, after the program's own (possibly quoted) name.
  std::string line = GetCommandLine();
  size_t i = line.find_first_not_of(' ');
  if (i == std::string::npos) return;
  if (line[i] == '"') {
    // For "C:\A B\q.exe" /S the tail begins right after the closing quote. If that quote is
    // missing, the whole line counts as the program name and the tail is empty.
    size_t close = line.find('"', i + 1);
    i = close == std::string::npos ? line.size() : close + 1;
  } else {
    i = line.find(' ', i);
    if (i == std::string::npos) i = line.size();
  }
  qm::ParseCommandLine(line.substr(i), info);
}

void CWinApp::WinHelp(ULONG_PTR data, UINT command) {
  ::WinHelp(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, m_pszHelpFilePath ? m_pszHelpFilePath : "", command,
            data);
}

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }
HINSTANCE AfxGetInstanceHandle() { return GetModuleHandle(nullptr); }
HINSTANCE AfxGetResourceHandle() { return GetModuleHandle(nullptr); }
BOOL AfxEnableControlContainer() { return TRUE; }

int AfxMessageBox(const char* text, UINT type, UINT) {
  const char* caption = g_app && g_app->m_pszAppName ? g_app->m_pszAppName : nullptr;
  CWnd* main = AfxGetMainWnd();
  return ::MessageBox(main ? main->m_hWnd : nullptr, text, caption, type);
}

int qm::RunApplication() {
  CWinApp* app = AfxGetApp();
  // Without an application object the program ends with code 1.
  if (!app) return 1;
  app->m_lpCmdLine = GetCommandLine();
  // A FALSE from InitInstance skips the message loop, but ExitInstance still runs and supplies the
  // exit code.
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

// ---- file dialog --------------------------------------------------------------------------------

CFileDialog::CFileDialog(BOOL, const char* defaultExtension, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : m_buffer(MAX_PATH * 2, '\0') {
  if (filter) {
    m_filter = filter;
    // Callers separate the filter's parts with "|", while the file dialog expects NUL characters.
    // "A|*.a" becomes A, NUL, *.a.
    for (char& c : m_filter)
      if (c == '|') c = '\0';
    // This NUL and the string's own terminator form the double NUL that ends the list.
    m_filter.push_back('\0');
  }
  if (fileName) m_buffer.assign(fileName, fileName + std::min(strlen(fileName), m_buffer.size() - 1));
  // The assignment above shrank the buffer to the name, at most 519 characters. Growing it back to
  // 520 fills the rest with NULs, which also terminates the name.
  m_buffer.resize(MAX_PATH * 2, '\0');
  m_ofn.lStructSize = sizeof m_ofn;
  m_ofn.hwndOwner = parent ? parent->m_hWnd : nullptr;
  m_ofn.lpstrFilter = filter ? m_filter.c_str() : nullptr;
  // The structure points into the object's own members, so the buffer must not be resized, nor the
  // filter changed, after this.
  m_ofn.lpstrFile = m_buffer.data();
  m_ofn.nMaxFile = DWORD(m_buffer.size());
  // Only the pointer is kept, so the caller's extension text must live until DoModal has returned.
  m_ofn.lpstrDefExt = defaultExtension;
  m_ofn.Flags = flags;
  m_pParentWnd = parent;
}

INT_PTR CFileDialog::DoModal() {
  // The caller may have pointed the buffer elsewhere (a 520-character one).
  if (!GetOpenFileName(&m_ofn)) return IDCANCEL;
  // Read through the structure and not from m_buffer, because the caller may have redirected it.
  // After a cancel m_file keeps its former value.
  m_file = m_ofn.lpstrFile;
  return IDOK;
}

std::string CFileDialog::GetFileName() const {
  // Either kind of slash ends the folder part: C:\Palm\a.txt gives a.txt, and a path that ends in
  // a slash gives an empty name.
  size_t slash = m_file.find_last_of("\\/");
  return slash == std::string::npos ? m_file : m_file.substr(slash + 1);
}
