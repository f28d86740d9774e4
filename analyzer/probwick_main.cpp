// "Probwick.exe": the analyzer program's entry. Everything else is the analyzer library.
#include "analyzer/program.h"
#include "platform/win32/win32.h"

int main() {
  qm::ProgramAnalysis();  // the program-wide analysis object exists before the tracker
  qm::CQMRAnalyzerApp app;
  return app.InitInstance(qm::CommandTail(GetCommandLine()));
}
