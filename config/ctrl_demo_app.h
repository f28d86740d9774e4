// The configuration program's application object: its command line, its single running copy,
// the run from the checks through the sheet to the save or restore and the end message, and
// the runs without a window (the installer's silent run and the remove-settings switch).
#pragma once

#include "platform/classlib/command_line.h"
#include "platform/classlib/dialogs.h"

namespace qm::config {

class CCtrlDemoCommandLine : public CCommandLineInfo {
 public:
  // Only flags are looked at: the first character (upper-cased) picks the switch, the rest is its
  // argument. Unknown switches are ignored.
  void ParseParam(const char* param, BOOL isFlag, BOOL isLast) override;
};

class CCtrlDemoApp : public CWinApp {
 public:
  CCtrlDemoApp() : CWinApp("Brenlow") {}
  // The whole run; always FALSE, so the program ends when it returns.
  BOOL InitInstance() override;
  int ExitInstance() override;
  // The run's steps in order; always 0.
  int RunSetup();

  bool m_registeredClass = false;
};

// The raw command line's parameters, parsed into the context (tests and InitInstance).
void ParseConfigCommandLine(const std::string& tail);

}  // namespace qm::config
