// The start-up object of "Vantry.SAM": loading the file makes the module object, unloading it
// removes the object. The translation manager and a conduit in one process share the one load.
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/store/disp_mgr.h"
#include "samplugins/desktopstore/store/ol_sam.h"

namespace {

struct VantryApp {
  VantryApp() {
    // The object model's member tables are built first so that they are destroyed after this
    // object: a module still loaded when the program ends logs the store off from here.
    qm::DispIfaceMembers(qm::DispIface(0));
    app.InitInstance(QM_THIS_MODULE());
  }
  ~VantryApp() { app.ExitInstance(); }
  qm::COLDLL app;
} const theApp;

}  // namespace

QM_VERSION_BLOCK("2.507", "2,5,0,172", "Morlith", "Outlook access module", "Vantry", "Copyright Morlith",
                 "Vantry.SAM", "Quillmere")
