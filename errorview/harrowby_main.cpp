// Harrowby.exe: the error report viewer's one application object.
#include "errorview/harrowby.h"

namespace {
qm::CHarrowbyApp theApp;
}

QM_APPLICATION_MAIN()
