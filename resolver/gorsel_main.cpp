// Gorsel.exe: the e-mail address resolver's one application object.
#include "resolver/gorsel.h"

namespace {
qm::gorsel::CGorselApp theApp;
}

QM_APPLICATION_MAIN()
