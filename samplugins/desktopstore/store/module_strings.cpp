/*
 * Fetches this module's instance handle on the first call and reuses it.
 */
#include "samplugins/desktopstore/store/module_strings.h"

#include "platform/win32/win32.h"

namespace qm {

HINSTANCE StoreModuleInstance() {
  static const HINSTANCE instance = QM_THIS_MODULE();
  return instance;
}

}  // namespace qm
