// "Marlet.exe": the support utility. It enables control containment (COM for its thread),
// registers the zip control, runs its dialog, and unregisters the control again. No arguments.
#include "platform/classlib/dialogs.h"
#include "supportutil/marlet_dialog.h"
#include "supportutil/support_utility.h"

namespace {

class CMarletApp : public CWinApp {
 public:
  CMarletApp() : CWinApp("Marlet") {}
  BOOL InitInstance() override {
    AfxEnableControlContainer();
    Enable3dControls();
    const std::string control = qm::support::ZipControlPath();
    qm::support::RunRegsvr32(control, false);
    {
      qm::support::CMarletDlg dialog;
      m_pMainWnd = &dialog;
      dialog.DoModal();
      m_pMainWnd = nullptr;
    }
    qm::support::RunRegsvr32(control, true);
    return FALSE;
  }
};

CMarletApp theApp;

}  // namespace

QM_APPLICATION_MAIN()
