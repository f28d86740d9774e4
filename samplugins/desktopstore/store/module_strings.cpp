#include "samplugins/desktopstore/store/module_strings.h"

#include <iterator>

#include "platform/win32/win32.h"

QM_STRING_TABLE({1, "Outlook"}, {2, "Outlook Format Description"}, {201, "Outlook Reserved"},
                {8, "First Name"}, {10, "Last Name"}, {84, "Contact Unique ID (KRZ Internal !!)"},
                {301, "Contact Last Mod Status  (KRZ Internal !!)"}, {414, "Creator ID (KRZ Internal!!)"},
                {415, "Parent Folder (KRZ Internall!!)"}, {416, "Folder Type (KRZ Internal!!)"},
                {441, "Permissions (KRZ Internal !!)"})

namespace qm {

HINSTANCE StoreModuleInstance() {
  static const HINSTANCE instance = QM_THIS_MODULE();
  return instance;
}

}  // namespace qm
