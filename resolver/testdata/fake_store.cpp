// A stand-in for the desktop store module as the resolver uses it: the two root entries and the
// root's resolving call. It keeps nothing between loads: what it answers comes from the registry
// key below, and what it was asked is counted there, so a test sees every load of a run. Built
// three ways: whole, without "OLGETROOT" and without "OLRELEASEROOT".
#include <string>

#include "foundation/control_file.h"
#include "platform/interfaces/ol_root.h"
#include "platform/win32/win32.h"

using namespace qm;

namespace {

constexpr const char* kKey = "Software\\QmTest\\FakeStore";

DWORD Value(const char* name) {
  DWORD value = 0;
  RegReadDword(HKEY_CURRENT_USER, kKey, name, &value);
  return value;
}

void Count(const char* name) { RegWriteDword(HKEY_CURRENT_USER, kKey, name, Value(name) + 1); }

class FakeRoot final : public IOLRoot {
 public:
  int32_t GetDefaultFolder(int32_t, BSTR*, BSTR*) override { return 0; }
  int32_t BrowseForFolder(int32_t, int32_t, const char*, BSTR*, BSTR*) override { return kBrowseCancelled; }
  int32_t BrowseForFolderByType(int32_t, int32_t, BSTR*, BSTR*, int32_t) override { return 0; }
  int32_t GetFolderInfo(const char*, const char*, uint32_t*, int32_t*, BSTR*) override { return 0; }
  int32_t GetUser(BSTR*, BSTR*) override { return 0; }
  // Records what the control says, read with this module's own build of the foundation.
  HRESULT ResolveAddresses(CPsCtrl* control, int32_t resolveAll) override {
    Count("Resolve");
    RegWriteDword(HKEY_CURRENT_USER, kKey, "ResolveAll", DWORD(resolveAll));
    if (control) {
      RegWriteString(HKEY_CURRENT_USER, kKey, "User", control->m_userName);
      RegWriteString(HKEY_CURRENT_USER, kKey, "List", control->GetEmailResolveFilePath());
      RegWriteDword(HKEY_CURRENT_USER, kKey, "Kind", DWORD(control->m_conduitType));
    }
    return HRESULT(Value("ResolveResult"));
  }
  int32_t BuildFolderTree(CTreeCtrl*) override { return 0; }
  int32_t DestroyTreeControl(CTreeCtrl*) override { return 0; }
};
FakeRoot g_root;

}  // namespace

#ifndef FAKE_STORE_WITHOUT_GETROOT
QM_EXPORT int32_t OLGETROOT(IOLRoot** root, int32_t* handle, tagSyncTypeArray* types, int32_t type) {
  Count("GetRoot");
  RegWriteDword(HKEY_CURRENT_USER, kKey, "Types", types ? 1 : 0);
  RegWriteDword(HKEY_CURRENT_USER, kKey, "Type", DWORD(type));
  if (!root || !handle) return -1;
  if (const int32_t status = int32_t(Value("RootResult"))) return status;
  *root = &g_root;
  *handle = 1;
  return 0;
}
#endif

#ifndef FAKE_STORE_WITHOUT_RELEASEROOT
QM_EXPORT int32_t OLRELEASEROOT(int32_t force) {
  Count("Release");
  RegWriteDword(HKEY_CURRENT_USER, kKey, "Force", DWORD(force));
  return 1;
}
#endif
