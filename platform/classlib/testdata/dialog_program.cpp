// A program with one dialog, a message box and a file-open dialog: its command line shows in a
// static text, "Save" writes a summary into another and shows a box, "Done" ends the dialog;
// the program's exit code is the dialog's result + 10.
#include <string>

#include "platform/classlib/dialogs.h"

namespace {

using qm::ControlKind;

// Runs a dialog whose outcome shows in its controls and in the exit code. InitInstance gathers the
// command line through Params, hands the text to SupportDialog and stays in DoModal until that
// dialog ends; a file dialog follows, and ExitInstance uses the stored result. The numeric ids in
// this table are repeated in SupportDialog's calls, so both must change together.
const qm::ControlTemplate kControls[] = {
    {1003, ControlKind::kEdit, ""},
    {1004, ControlKind::kCheckBox, "&Palm Backups"},
    {1008, ControlKind::kAutoRadio, "&All", WS_GROUP},
    {1009, ControlKind::kAutoRadio, "&None"},
    {1011, ControlKind::kStatic, ""},
    {1012, ControlKind::kStatic, ""},
    {1001, ControlKind::kPushButton, "&Save", WS_GROUP},
    {IDOK, ControlKind::kDefPushButton, "Done"},
};
QM_DIALOG_TABLE({102, "Quillmere\xAE Support Utility", nullptr, 0, QM_CONTROLS(kControls)});

class Params : public CCommandLineInfo {
 public:
  void ParseParam(const char* param, BOOL isFlag, BOOL isLast) override {
    // A bar follows each argument but the last, and flags get a slash back: "file.txt /s" becomes
    // "file.txt|/s".
    text += std::string(isFlag ? "/" : "") + param + (isLast ? "" : "|");
  }
  std::string text;
};

class SupportDialog : public CDialog {
 public:
  explicit SupportDialog(std::string params) : CDialog(102), params_(std::move(params)) {}
  BOOL OnInitDialog() override {
    SetDlgItemText(1011, "Ready");
    SetDlgItemText(1012, params_.c_str());
    CheckRadioButton(1008, 1009, 1008);
    return TRUE;
  }
  BOOL OnCommand(WPARAM w, LPARAM l) override {
    if (LOWORD(w) == 1001 && HIWORD(w) == BN_CLICKED) {
      std::string name;
      GetDlgItemText(1003, name);
      // With the name "A1", the box ticked and the second radio button chosen, this gives "Saved
      // A1 with backups, none".
      std::string summary = "Saved " + name + (IsDlgButtonChecked(1004) ? " with backups" : "") +
                            (GetCheckedRadioButton(1008, 1009) == 1009 ? ", none" : ", all");
      SetDlgItemText(1011, summary.c_str());
      MessageBox("Saved.", "Quillmere\xAE Support Utility", MB_OK | MB_ICONINFORMATION);
      return TRUE;
    }
    return CDialog::OnCommand(w, l);
  }

 private:
  std::string params_;
};

class SupportApp : public CWinApp {
 public:
  BOOL InitInstance() override {
    Params params;
    ParseCommandLine(params);
    SupportDialog dialog(params.text);
    m_pMainWnd = &dialog;
    result_ = dialog.DoModal();
    m_pMainWnd = nullptr;
    CFileDialog browse(TRUE, "scd", nullptr, OFN_HIDEREADONLY,
                       "Schedule+ (*.scd)|*.scd|All Files (*.*)|*.*||");
    browse.DoModal();
    // FALSE skips the application's message loop, as both dialogs ran their own; ExitInstance
    // still runs and supplies the exit code.
    return FALSE;
  }
  int ExitInstance() override { return int(result_) + 10; }

 private:
  INT_PTR result_ = 0;
};

SupportApp theApp;

}  // namespace

QM_APPLICATION_MAIN()
