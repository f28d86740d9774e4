// The desktop store module's exported root: the interface that OLGETROOT hands to the conduits,
// the configuration program and the resolver, the sync-type array the conduits pass with it, and
// the signatures of the root entries. The desktop store module implements it; its callers and the
// test fakes of the module include only this header. The eight slots keep their order: callers in
// other modules reach them by position.
#pragma once

#include <cstdint>

#include "platform/mailclient/com.h"

namespace qm {
class CPsCtrl;
}
class CTreeCtrl;

// Folder types of the root's default-folder and browse calls (the object model's numbers).
constexpr int32_t kOlFolderCalendar = 9;
constexpr int32_t kOlFolderContacts = 10;
constexpr int32_t kOlFolderNotes = 12;
constexpr int32_t kOlFolderTasks = 13;

// Results of IOLRoot::BrowseForFolder.
constexpr int32_t kBrowseChosen = 1;
constexpr int32_t kBrowseCancelled = 2;  // also: the public store is offline
constexpr int32_t kBrowseCouldNotStart = 3;
constexpr int32_t kBrowseNoPublicFolders = 5;

// Access kinds that IOLRoot::GetFolderInfo reports for a usable folder.
constexpr int32_t kFolderAccessPersonal = 0;  // personal folders or the private mailbox
constexpr int32_t kFolderAccessPublic = 1;
constexpr int32_t kFolderAccessDelegate = 2;

class IOLRoot {
 public:
  // 0: 1 when the default folder of the type is found (both texts set), else 0.
  virtual int32_t GetDefaultFolder(int32_t folderType, BSTR* path, BSTR* folderId) = 0;
  // 1: one of the kBrowse* results; on kBrowseChosen both texts are set.
  virtual int32_t BrowseForFolder(int32_t folderType, int32_t publicFlag, const char* currentId, BSTR* path,
                                  BSTR* folderId) = 0;
  // 2: 1 chosen, 0 otherwise; the last word is not read. The second calendar store's root answers
  // this slot with its default location instead (1 with both texts set, 0 when it has none).
  virtual int32_t BrowseForFolderByType(int32_t folderType, int32_t publicFlag, BSTR* path, BSTR* folderId,
                                        int32_t unused) = 0;
  // 3: 1 when the folder is usable (rights, access kind and its path set), else 0.
  virtual int32_t GetFolderInfo(const char* folderId, const char* folderPath, uint32_t* rights,
                                int32_t* accessKind, BSTR* path) = 0;
  // 4: 1 when the store's user is known, else 0 with both texts null.
  virtual int32_t GetUser(BSTR* userName, BSTR* userId) = 0;
  // 5: 0 for another store or conduit type; else the HRESULT of the last resolving call.
  virtual HRESULT ResolveAddresses(qm::CPsCtrl* control, int32_t resolveAll) = 0;
  // 6 and 7: fill the caller's tree control with every folder of the session, and empty it.
  virtual int32_t BuildFolderTree(CTreeCtrl* tree) = 0;
  virtual int32_t DestroyTreeControl(CTreeCtrl* tree) = 0;

 protected:
  ~IOLRoot() = default;
};

// The array a conduit passes to OLGETROOT: its byte count (20), then one word per data kind, set
// when that kind's control names the desktop mail store and passes its store settings check.
struct tagSyncTypeArray {
  uint32_t size;
  uint32_t addressBook;  // 2 when set
  uint32_t dateBook;     // 1 when set
  uint32_t toDoList;     // 4 when set
  uint32_t memoPad;      // 8 when set
};
static_assert(sizeof(tagSyncTypeArray) == 20);

// OLGETROOT / SPGETROOT: 0 with the root; -1 when an out pointer is null or the module object is
// missing; otherwise the root's start-up status (541-547 ...). *allReceived is 1 once every listed
// type has called. A null array counts one client more.
using OlGetRootFn = int32_t (*)(IOLRoot** root, int32_t* allReceived, tagSyncTypeArray* types,
                                int32_t ownDataType);
// OLRELEASEROOT / SPRELEASEROOT: 1 (0 when the module object is absent); the root goes when no
// client is left or force is 1.
using OlReleaseRootFn = int32_t (*)(int32_t force);

constexpr const char* kOlGetRootName = "OLGETROOT";
constexpr const char* kOlReleaseRootName = "OLRELEASEROOT";
constexpr const char* kSpGetRootName = "SPGETROOT";
constexpr const char* kSpReleaseRootName = "SPRELEASEROOT";
