// "Probwick.exe": the analyzer program's application object. Everything else is the analyzer
// library, which tests drive in process.
#include "analyzer/program.h"
#include "platform/classlib/dialogs.h"

namespace {

class CQMRAnalyzerWinApp : public CWinApp {
 public:
  // The program-wide analysis object exists before the call tracker does.
  CQMRAnalyzerWinApp() : CWinApp("Probwick") { qm::ProgramAnalysis(); }
  // The analysis runs silently or in the dialog; the program then ends, with a non-zero code when
  // a fault ended the run.
  BOOL InitInstance() override {
    qm::CQMRAnalyzerApp app;
    m_exitCode = app.InitInstance(qm::CommandTail(GetCommandLine()));
    return FALSE;
  }
  int ExitInstance() override { return m_exitCode; }

 private:
  int m_exitCode = 0;
};

CQMRAnalyzerWinApp theApp;

}  // namespace

QM_APPLICATION_MAIN()
