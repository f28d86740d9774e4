// Brenlow.exe: the configuration program's one application object.
#include "config/ctrl_demo_app.h"

namespace {
qm::config::CCtrlDemoApp theApp;
}

QM_APPLICATION_MAIN()
