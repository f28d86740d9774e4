// The root object "Halbrook.SAM" hands out through SPGETROOT, and the module-wide record of who
// holds it. The root implements IOLRoot so that its callers hold it the way they hold the desktop
// store's root; this store has no folders, so only slot 2 does anything: it answers the user's
// default calendar file. The SAM entries live in halbrook_exports.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/interfaces/ol_root.h"

namespace qm::halbrook {

class CSpRoot final : public IOLRoot {
 public:
  int32_t GetDefaultFolder(int32_t folderType, BSTR* path, BSTR* folderId) override;
  int32_t BrowseForFolder(int32_t folderType, int32_t publicFlag, const char* currentId, BSTR* path,
                          BSTR* folderId) override;
  // Slot 2, this store's own: the default location. 1 with both texts set to the user's calendar
  // file when one exists, else 0 with both null; the type and public words are not read.
  int32_t BrowseForFolderByType(int32_t folderType, int32_t publicFlag, BSTR* path, BSTR* folderId,
                                int32_t unused) override;
  int32_t GetFolderInfo(const char* folderId, const char* folderPath, uint32_t* rights, int32_t* accessKind,
                        BSTR* path) override;
  int32_t GetUser(BSTR* userName, BSTR* userId) override;
  HRESULT ResolveAddresses(CPsCtrl* control, int32_t resolveAll) override;
  int32_t BuildFolderTree(CTreeCtrl* tree) override;
  int32_t DestroyTreeControl(CTreeCtrl* tree) override;
};

// SPGETROOT's work: 0 with the shared root, or, when none exists yet and the calendar does not
// start, the calendar's start-up status with no root. Callers are counted as the desktop store counts them:
// one per call without a type array, one for the first call with one; *allReceived is 1 once every listed
// type called.
int32_t GetRoot(IOLRoot** root, int32_t* allReceived, const tagSyncTypeArray* types, int32_t ownDataType);
// SPRELEASEROOT's work: one client less; the root goes when none is left or force is 1.
int32_t ReleaseRoot(int32_t force);

}  // namespace qm::halbrook
