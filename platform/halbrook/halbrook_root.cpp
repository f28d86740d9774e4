// The shared root of "Halbrook.SAM": made on the first SPGETROOT that finds a calendar, counted,
// and deleted on the release that leaves no client. All of it is module-wide, so unloading the
// module (the conduits free it after their release) forgets it too.
#include "platform/halbrook/halbrook_root.h"

#include <cstring>
#include <string>

#include "platform/halbrook/calendar.h"

namespace qm::halbrook {
namespace {

struct RootState {
  std::unique_ptr<CSpRoot> root;
  int32_t clients = 0;
  tagSyncTypeArray listed{};  // size 0 until a caller passes an array
  tagSyncTypeArray received{};
};

RootState& State() {
  static RootState state;
  return state;
}

std::array<uint32_t*, 4> Entries(tagSyncTypeArray& types) {
  return {&types.addressBook, &types.dateBook, &types.toDoList, &types.memoPad};
}

void Clear(BSTR* text) {
  if (text) *text = nullptr;
}

}  // namespace

int32_t CSpRoot::GetDefaultFolder(int32_t, BSTR* path, BSTR* folderId) {
  Clear(path);
  Clear(folderId);
  return 0;
}

int32_t CSpRoot::BrowseForFolder(int32_t, int32_t, const char*, BSTR* path, BSTR* folderId) {
  Clear(path);
  Clear(folderId);
  return kBrowseCouldNotStart;
}

int32_t CSpRoot::BrowseForFolderByType(int32_t, int32_t, BSTR* path, BSTR* folderId, int32_t) {
  Clear(path);
  Clear(folderId);
  std::string file;
  if (!path || !folderId || !DefaultCalendarFile(&file)) return 0;
  *path = SysAllocStringByteLen(file.data(), UINT(file.size()));
  *folderId = SysAllocStringByteLen(file.data(), UINT(file.size()));
  return 1;
}

int32_t CSpRoot::GetFolderInfo(const char*, const char*, uint32_t* rights, int32_t* accessKind, BSTR* path) {
  if (rights) *rights = 0;
  if (accessKind) *accessKind = 0;
  Clear(path);
  return 0;
}

int32_t CSpRoot::GetUser(BSTR* userName, BSTR* userId) {
  Clear(userName);
  Clear(userId);
  return 0;
}

HRESULT CSpRoot::ResolveAddresses(CPsCtrl*, int32_t) { return 0; }
int32_t CSpRoot::BuildFolderTree(CTreeCtrl*) { return 0; }
int32_t CSpRoot::DestroyTreeControl(CTreeCtrl*) { return 0; }

int32_t GetRoot(IOLRoot** root, int32_t* allReceived, const tagSyncTypeArray* types, int32_t ownDataType) {
  if (!root || !allReceived) return -1;
  *root = nullptr;
  *allReceived = 0;
  RootState& s = State();
  // The calendar is started when the root is made; a root already held stays usable.
  if (!s.root) {
    if (Status status = CalendarState()) return status;
    s.root = std::make_unique<CSpRoot>();
  }
  if (!types) {
    ++s.clients;
  } else {
    if (s.listed.size == 0) {
      std::memcpy(&s.listed, types, sizeof s.listed);
      s.listed.size = s.received.size = sizeof(tagSyncTypeArray);
      ++s.clients;
    }
    auto listed = Entries(s.listed), received = Entries(s.received);
    for (size_t i = 0; i < listed.size(); ++i)
      if (*listed[i] != 0 && *listed[i] == uint32_t(ownDataType)) *received[i] = *listed[i];
    *allReceived = std::memcmp(&s.listed, &s.received, sizeof s.listed) == 0 ? 1 : 0;
  }
  *root = s.root.get();
  return 0;
}

int32_t ReleaseRoot(int32_t force) {
  RootState& s = State();
  --s.clients;
  if (s.root && (s.clients < 1 || force == 1)) s = RootState{};
  return 1;
}

}  // namespace qm::halbrook
