// The class library's windows, dialogs, property sheets and application object over the
// machine's dialog model (platform/win32/win_dialog.h explains templates, drivers and journal).
//
// A dialog class names its template id; the template is looked up in the module that defines the
// class (the module of its virtual table), then in the main program:
//   class CCustomSyncDlg : public CDialog {
//    public:
//     CCustomSyncDlg() : CDialog(111) {}
//     BOOL OnInitDialog() override { ...; return TRUE; }
//     BOOL OnCommand(WPARAM w, LPARAM l) override {        // instead of a message map
//       if (LOWORD(w) == 1014 && HIWORD(w) == BN_CLICKED) { ...; return TRUE; }
//       return CDialog::OnCommand(w, l);                   // IDOK -> OnOK, IDCANCEL -> OnCancel
//     }
//   };
//   if (CCustomSyncDlg().DoModal() == IDOK) ...
// Messages reach virtual handlers: OnCommand, OnNotify, OnTimer, OnSysCommand, OnHelpInfo,
// OnDestroy; anything else through OnWndMsg. Property pages are CPropertyPage(template id);
// a CPropertySheet adds them with AddPage, and runs as sheet or (SetWizardMode) wizard. The sheet
// window carries the class its PreCreateWindow names and the sheet's caption; a wizard carries
// the active page's caption instead (the sheet's when the page has none).
// A program's main() is QM_APPLICATION_MAIN(): it runs the one CWinApp object's InitInstance,
// and ExitInstance when InitInstance returns FALSE (the program then ends with its value).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/classlib/command_line.h"
#include "platform/classlib/object.h"
#include "platform/com/com.h"
#include "platform/win32/win32.h"

class CMenu;
class CImageList;

class QM_PLATFORM_API CWnd : public CObject {
 public:
  CWnd() = default;
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }
  // The object attached to a handle, else a wrapper that lives as long as the window's dialog.
  static CWnd* FromHandle(HWND window);

  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  CWnd* GetParent() const;
  void SetWindowText(const char* text) { ::SetWindowText(m_hWnd, text); }
  int GetWindowText(char* buffer, int size) const { return ::GetWindowText(m_hWnd, buffer, size); }
  void GetWindowText(std::string& text) const;
  int GetWindowTextLength() const { return ::GetWindowTextLength(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  CWnd* SetFocus();
  BOOL DestroyWindow();
  void SetDlgItemText(int id, const char* text) { ::SetDlgItemText(m_hWnd, id, text); }
  int GetDlgItemText(int id, char* buffer, int size) const {
    return int(::GetDlgItemText(m_hWnd, id, buffer, size));
  }
  int GetDlgItemText(int id, std::string& text) const;
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE) {
    ::SetDlgItemInt(m_hWnd, id, value, isSigned);
  }
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const {
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
  }
  void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  void CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }
  // The checked button among first..last, 0 when none.
  int GetCheckedRadioButton(int first, int last) const;
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessage(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessage(m_hWnd, message, wParam, lParam);
  }
  LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendDlgItemMessage(m_hWnd, id, message, wParam, lParam);
  }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) {
    return ::SetTimer(m_hWnd, id, elapse, proc);
  }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  HICON SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? 1 : 0, reinterpret_cast<LPARAM>(icon)));
  }
  CMenu* GetSystemMenu(BOOL revert) const;
  // The object an ActiveX placeholder holds (see AfxEnableControlContainer), no reference added;
  // null when it holds none.
  IUnknown* GetControlUnknown() const;
  int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK) {
    return ::MessageBox(m_hWnd, text, caption, type);
  }
  void CenterWindow(CWnd* = nullptr) {}
  void Invalidate(BOOL = TRUE) {}
  void UpdateWindow() {}
  void BeginWaitCursor() {}
  void EndWaitCursor() {}

  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  // Messages to handlers: TRUE when handled (*result is then the message's answer).
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual void OnTimer(UINT_PTR id);
  // The default closes on SC_CLOSE.
  virtual void OnSysCommand(UINT id, LPARAM lParam);
  // FALSE passes the request on (a page's to its sheet).
  virtual BOOL OnHelpInfo(HELPINFO* info);
  virtual void OnDestroy();

 protected:
  friend class CDialog;
  // Binds this object to its window (dialogs do it at WM_INITDIALOG).
  void Attach(HWND window);
  void Detach();
};

class QM_PLATFORM_API CMenu {
 public:
  HMENU m_hMenu = nullptr;
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr) {
    return ::AppendMenu(m_hMenu, flags, id, text);
  }
};

class QM_PLATFORM_API CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  CDialog() = default;

  // Runs the dialog modally on this thread: IDOK, IDCANCEL, what EndDialog gave, -1 when its
  // template or class is missing.
  virtual INT_PTR DoModal();
  // Opens it modeless; FALSE when the template is missing.
  BOOL Create(UINT templateId, CWnd* parent = nullptr);
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  void EndDialog(int result) { ::EndDialog(m_hWnd, result); }
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;

  // The module that holds the template; null: the module of the dialog's class, then the program.
  HINSTANCE m_hTemplateModule = nullptr;
  UINT m_nIDHelp = 0;

  // The dialog procedure of every CDialog (pages included); lParam of WM_INITDIALOG is the object.
  static INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  UINT m_nIDTemplate = 0;
  CWnd* m_pParentWnd = nullptr;
  const qm::DialogTemplate* FindTemplate(HINSTANCE* module) const;
};

// Controls: the calls of their kind on the control's window.
class QM_PLATFORM_API CStatic : public CWnd {};

class QM_PLATFORM_API CButton : public CWnd {
 public:
  int GetCheck() const { return int(::SendMessage(m_hWnd, BM_GETCHECK, 0, 0)); }
  void SetCheck(int check) { ::SendMessage(m_hWnd, BM_SETCHECK, WPARAM(check), 0); }
};

class QM_PLATFORM_API CEdit : public CWnd {
 public:
  BOOL SetReadOnly(BOOL readOnly = TRUE) { return BOOL(::SendMessage(m_hWnd, EM_SETREADONLY, readOnly, 0)); }
  void LimitText(int count) { ::SendMessage(m_hWnd, EM_LIMITTEXT, WPARAM(count), 0); }
};

class QM_PLATFORM_API CComboBox : public CWnd {
 public:
  int AddString(const char* text) { return int(Send(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int InsertString(int index, const char* text) {
    return int(Send(CB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return int(Send(CB_DELETESTRING, index, 0)); }
  void ResetContent() { Send(CB_RESETCONTENT, 0, 0); }
  int GetCount() const { return int(Send(CB_GETCOUNT, 0, 0)); }
  int GetCurSel() const { return int(Send(CB_GETCURSEL, 0, 0)); }
  int SetCurSel(int index) { return int(Send(CB_SETCURSEL, WPARAM(index), 0)); }
  DWORD_PTR GetItemData(int index) const { return DWORD_PTR(Send(CB_GETITEMDATA, WPARAM(index), 0)); }
  int SetItemData(int index, DWORD_PTR data) {
    return int(Send(CB_SETITEMDATA, WPARAM(index), LPARAM(data)));
  }
  void GetLBText(int index, std::string& text) const;
  int GetLBTextLen(int index) const { return int(Send(CB_GETLBTEXTLEN, WPARAM(index), 0)); }
  int FindStringExact(int start, const char* text) const {
    return int(Send(CB_FINDSTRINGEXACT, WPARAM(start), reinterpret_cast<LPARAM>(text)));
  }
  int SelectString(int start, const char* text) {
    return int(Send(CB_SELECTSTRING, WPARAM(start), reinterpret_cast<LPARAM>(text)));
  }

 private:
  LRESULT Send(UINT m, WPARAM w, LPARAM l) const { return ::SendMessage(m_hWnd, m, w, l); }
};

class QM_PLATFORM_API CListBox : public CWnd {
 public:
  int AddString(const char* text) { return int(Send(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int InsertString(int index, const char* text) {
    return int(Send(LB_INSERTSTRING, WPARAM(index), reinterpret_cast<LPARAM>(text)));
  }
  int DeleteString(UINT index) { return int(Send(LB_DELETESTRING, index, 0)); }
  void ResetContent() { Send(LB_RESETCONTENT, 0, 0); }
  int GetCount() const { return int(Send(LB_GETCOUNT, 0, 0)); }
  int GetCurSel() const { return int(Send(LB_GETCURSEL, 0, 0)); }
  int SetCurSel(int index) { return int(Send(LB_SETCURSEL, WPARAM(index), 0)); }
  DWORD_PTR GetItemData(int index) const { return DWORD_PTR(Send(LB_GETITEMDATA, WPARAM(index), 0)); }
  int SetItemData(int index, DWORD_PTR data) {
    return int(Send(LB_SETITEMDATA, WPARAM(index), LPARAM(data)));
  }
  void GetText(int index, std::string& text) const;
  int FindStringExact(int start, const char* text) const {
    return int(Send(LB_FINDSTRINGEXACT, WPARAM(start), reinterpret_cast<LPARAM>(text)));
  }

 private:
  LRESULT Send(UINT m, WPARAM w, LPARAM l) const { return ::SendMessage(m_hWnd, m, w, l); }
};

class QM_PLATFORM_API CImageList {
 public:
  ~CImageList() { DeleteImageList(); }
  HIMAGELIST m_hImageList = nullptr;
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
  int Add(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
  int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
  HIMAGELIST GetSafeHandle() const { return m_hImageList; }
  BOOL DeleteImageList();
};

class QM_PLATFORM_API CTreeCtrl : public CWnd {
 public:
  HTREEITEM InsertItem(const TVINSERTSTRUCT* insert);
  HTREEITEM InsertItem(UINT mask, const char* text, int image, int selectedImage, UINT state, UINT stateMask,
                       LPARAM data, HTREEITEM parent, HTREEITEM after);
  HTREEITEM InsertItem(const char* text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM after = TVI_LAST);
  HTREEITEM InsertItem(const char* text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
  BOOL DeleteItem(HTREEITEM item) { return BOOL(Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL DeleteAllItems() { return BOOL(Send(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT))); }
  UINT GetCount() const { return UINT(Send(TVM_GETCOUNT, 0, 0)); }
  CImageList* SetImageList(CImageList* list, int kind);
  BOOL GetItem(TVITEM* item) const { return BOOL(Send(TVM_GETITEM, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SetItem(TVITEM* item) { return BOOL(Send(TVM_SETITEM, 0, reinterpret_cast<LPARAM>(item))); }
  LPARAM GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, LPARAM data);
  std::string GetItemText(HTREEITEM item) const;
  UINT GetItemState(HTREEITEM item, UINT mask) const;
  BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
  BOOL ItemHasChildren(HTREEITEM item) const;
  BOOL Expand(HTREEITEM item, UINT code) {
    return BOOL(Send(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
  }
  BOOL SelectItem(HTREEITEM item) {
    return BOOL(Send(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
  }
  HTREEITEM GetNextItem(HTREEITEM item, UINT code) const {
    return reinterpret_cast<HTREEITEM>(Send(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  }
  HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
  HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
  HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
  HTREEITEM GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
  HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
  BOOL SortChildren(HTREEITEM item) {
    return BOOL(Send(TVM_SORTCHILDREN, 0, reinterpret_cast<LPARAM>(item)));
  }

 private:
  LRESULT Send(UINT m, WPARAM w, LPARAM l) const { return ::SendMessage(m_hWnd, m, w, l); }
};

// ---- property sheets ------------------------------------------------------------------------------

constexpr DWORD PSH_USEHICON = 0x00000002;
constexpr DWORD PSH_WIZARD = 0x00000020;
constexpr DWORD PSH_NOAPPLYNOW = 0x00000080;
constexpr DWORD PSH_HASHELP = 0x00000200;
constexpr DWORD PSP_USETITLE = 0x00000008;
constexpr DWORD PSP_HASHELP = 0x00000020;
constexpr DWORD PSWIZB_BACK = 0x1;
constexpr DWORD PSWIZB_NEXT = 0x2;
constexpr DWORD PSWIZB_FINISH = 0x4;
constexpr DWORD PSWIZB_DISABLEDFINISH = 0x8;
constexpr int PSBTN_BACK = 0;
constexpr int PSBTN_NEXT = 1;
constexpr int PSBTN_FINISH = 2;
constexpr int PSBTN_OK = 3;
constexpr int PSBTN_APPLYNOW = 4;
constexpr int PSBTN_CANCEL = 5;
constexpr int PSBTN_HELP = 6;

class CPropertySheet;

struct PROPSHEETPAGE_FIELDS {
  DWORD dwSize = 0;
  DWORD dwFlags = 0;
  const char* pszTitle = nullptr;
};

class QM_PLATFORM_API CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);
  CPropertyPage() = default;

  PROPSHEETPAGE_FIELDS m_psp;

  // Every activation; FALSE is not used to skip the page.
  virtual BOOL OnSetActive();
  // Leaving the page or before applying; FALSE keeps the page.
  virtual BOOL OnKillActive();
  // The sheet's OK or Apply; FALSE keeps the sheet open on this page. The default runs OnOK.
  virtual BOOL OnApply();
  virtual void OnOK();
  virtual void OnCancel();
  virtual BOOL OnQueryCancel();
  // 0: the neighbouring page; -1: stay; else the template id of the page to go to.
  virtual LRESULT OnWizardBack();
  virtual LRESULT OnWizardNext();
  // FALSE keeps the wizard open. The default asks OnKillActive.
  virtual BOOL OnWizardFinish();
  void SetModified(BOOL changed = TRUE);
  // Whether the page has changes that its next apply saves.
  bool IsModified() const { return m_bModified; }
  CPropertySheet* GetSheet() const { return m_pSheet; }
  // The caption on the page's tab (the template's, or the string given to the constructor).
  std::string Caption() const;

 private:
  friend class CPropertySheet;
  CPropertySheet* m_pSheet = nullptr;
  UINT m_nCaptionId = 0;
  bool m_bModified = false;
};

struct PROPSHEETHEADER_FIELDS {
  DWORD dwSize = 0;
  DWORD dwFlags = 0;
  HICON hIcon = nullptr;
  UINT nStartPage = 0;
  const char* pszCaption = nullptr;
};

class QM_PLATFORM_API CPropertySheet : public CWnd {
 public:
  explicit CPropertySheet(const char* caption, CWnd* parent = nullptr, UINT selectPage = 0);
  explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
  ~CPropertySheet() override;

  PROPSHEETHEADER_FIELDS m_psh;

  // Also while the sheet runs: the page gets its tab at once.
  void AddPage(CPropertyPage* page);
  void RemovePage(CPropertyPage* page);
  int GetPageCount() const { return int(m_pages.size()); }
  CPropertyPage* GetPage(int index) const;
  int GetPageIndex(CPropertyPage* page) const;
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const { return m_active; }
  // As a click on the page's tab (the active page may refuse to be left).
  BOOL SetActivePage(int index);
  BOOL SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }
  void SetTitle(const char* caption);
  void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
  BOOL IsWizardMode() const { return (m_psh.dwFlags & PSH_WIZARD) != 0; }
  void SetWizardButtons(DWORD flags);
  // Acts as the button's click, after the current message has been handled.
  void PressButton(int button);
  void EndDialog(int result) { ::EndDialog(m_hWnd, result); }

  // IDOK, IDCANCEL, ID_WIZFINISH (12325); -1 when the sheet's class is not registered.
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;

  static INT_PTR SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  friend class CPropertyPage;
  bool Activate(int index, bool askActive);
  // The page's tab in the sheet's row of tabs (a wizard has none).
  void InsertTab(int index);
  bool Apply();
  void UpdateCaption();
  void PageModified();
  std::string m_caption;
  CWnd* m_pParentWnd = nullptr;
  std::vector<CPropertyPage*> m_pages;
  std::vector<bool> m_shown;
  int m_active = -1;
  DWORD m_wizardButtons = PSWIZB_BACK | PSWIZB_NEXT;
};

// ---- application ------------------------------------------------------------------------------

class QM_PLATFORM_API CWinApp : public CObject {
 public:
  explicit CWinApp(const char* appName = nullptr);
  ~CWinApp() override;

  // TRUE runs the message loop (Run); FALSE ends the program after ExitInstance.
  virtual BOOL InitInstance();
  // The program's exit code.
  virtual int ExitInstance();
  virtual int Run();
  // Hands every parameter of the command line to info.ParseParam.
  void ParseCommandLine(CCommandLineInfo& info);
  // Opens the help file m_pszHelpFilePath (recorded like a box).
  virtual void WinHelp(ULONG_PTR data, UINT command = HELP_CONTEXT);
  // Switches that have no effect on the machine.
  BOOL Enable3dControls() { return TRUE; }
  BOOL Enable3dControlsStatic() { return TRUE; }
  void SetDialogBkColor() {}
  void LoadStdProfileSettings(UINT = 4) {}
  void BeginWaitCursor() {}
  void EndWaitCursor() {}
  HICON LoadIcon(UINT id) const { return ::LoadIcon(m_hInstance, MAKEINTRESOURCE(id)); }

  CWnd* m_pMainWnd = nullptr;
  const char* m_pszAppName = nullptr;
  std::string m_helpFile;  // what m_pszHelpFilePath points at
  const char* m_pszHelpFilePath = nullptr;
  HINSTANCE m_hInstance = nullptr;
  char* m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
};

QM_PLATFORM_API CWinApp* AfxGetApp();
QM_PLATFORM_API CWnd* AfxGetMainWnd();
QM_PLATFORM_API HINSTANCE AfxGetInstanceHandle();
QM_PLATFORM_API HINSTANCE AfxGetResourceHandle();
// Lets dialogs of this thread hold ActiveX controls: initialises COM for the thread; from then on
// each ActiveX placeholder of a CDialog's template (its text: the class id) holds an object of
// that in-process class while the dialog is open, or stays empty when it cannot be made.
QM_PLATFORM_API BOOL AfxEnableControlContainer();
QM_PLATFORM_API int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);

class QM_PLATFORM_API CWaitCursor {
 public:
  CWaitCursor() = default;
  void Restore() {}
};

namespace qm {
// What QM_APPLICATION_MAIN's main() runs: the application object's InitInstance, then Run or
// ExitInstance. The program's exit code.
QM_PLATFORM_API int RunApplication();
}  // namespace qm

#define QM_APPLICATION_MAIN() \
  int main() { return ::qm::RunApplication(); }

// ---- file dialog --------------------------------------------------------------------------------

class QM_PLATFORM_API CFileDialog : public CDialog {
 public:
  // `filter` in the class library's form: "Description|pattern|...||".
  explicit CFileDialog(BOOL openFile, const char* defaultExtension = nullptr, const char* fileName = nullptr,
                       DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                       CWnd* parent = nullptr);
  INT_PTR DoModal() override;
  std::string GetPathName() const { return m_file; }
  std::string GetFileName() const;

  OPENFILENAME m_ofn{};

 private:
  std::string m_filter;
  std::string m_file;
  std::vector<char> m_buffer;
};
