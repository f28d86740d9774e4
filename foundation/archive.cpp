// Archive rebuild from the keys file, and archived copies of single records.
#include "foundation/archive.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "foundation/data_kind.h"
#include "foundation/keep_alive.h"
#include "foundation/key_list.h"
#include "foundation/trace.h"
#include "platform/win32/win32.h"

namespace qm {
namespace {
int16_t g_archiveKeyField = 0;
std::unique_ptr<CPsKeyList> g_archiveKeys;

int16_t KeyFieldFor(int32_t type) {
  const DataKindRow* row = FindDataKind(type);
  return row ? row->keyField : 0;
}

std::string Join(const std::string& folder, const char* name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + "\\" + name;
}

Status RestoreIdentities(CPsFile* current) {
  for (auto& kp : g_archiveKeys->Keys()) {
    if (Status s = CheckHandheldComm("Archive", __LINE__)) return s;
    PsFieldDesc identity;
    if (!kp->GetVariableKey(&identity) || identity.changeState == 0 || kp->GetKeyValue() == 0) continue;
    CPsRecord* rec = current->FindRecord(kp->GetKeyValue());
    if (!rec) continue;
    CPsField* f = rec->FindField(kFidIdentity);
    if (!f) {
      PsFieldDesc empty;
      empty.id = kFidIdentity;
      if (Status s = rec->AddField(empty, nullptr)) return s;
      f = rec->FindField(kFidIdentity);
    }
    if (Status s = f->SetValue(identity, identity.data)) return s;
  }
  return 0;
}
}  // namespace

int16_t ArchiveKeyFieldId() { return g_archiveKeyField; }

void FreeArchiveKeyList() { g_archiveKeys.reset(); }

Status BuildComputedArchive(const ArchiveInputs& in) {
  g_archiveKeyField = KeyFieldFor(in.conduitType);
  std::string old = Join(in.conduitFolder, kComputedArchiveName);
  if (GetFileAttributes(old.c_str()) != INVALID_FILE_ATTRIBUTES) DeleteFile(old.c_str());

  g_archiveKeys.reset(new (std::nothrow) CPsKeyList);
  if (!g_archiveKeys) return TraceError(kOutOfMemory, "Archive", __LINE__);
  if (Status s = g_archiveKeys->ReadKeysFile(in.keysFile)) {
    FreeArchiveKeyList();
    return TraceError(s, "Archive", __LINE__);
  }
  Status s = in.current ? RestoreIdentities(in.current) : Status(0);
  FreeArchiveKeyList();
  if (s) return TraceError(s, "Archive", __LINE__);
  if (!in.current) return 0;

  in.current->ResetChangeStates();
  if ((s = CheckHandheldComm("Archive", __LINE__))) return TraceError(s, "Archive", __LINE__);
  if ((s = in.current->Save(in.archiveFile, kSaveNoDeleted))) return TraceError(s, "Archive", __LINE__);
  return TraceError(CheckHandheldComm("Archive", __LINE__), "Archive", __LINE__);
}

Status MarkRecordArchived(CPsFile* current, int32_t key) {
  if (!current) return 0;
  CPsRecord* rec = current->FindRecord(key);
  if (!rec) return 0;
  // A repeating event takes the exception records that follow it (through the closing one) along,
  // so that its copy is a whole series again.
  std::vector<const CPsRecord*> group{rec};
  if (rec->m_flags & kRecRepeating) {
    const CPsFile::RecordList& records = current->Records();
    auto at = std::find_if(records.begin(), records.end(), [rec](const auto& r) { return r.get() == rec; });
    for (auto next = at == records.end() ? at : std::next(at); next != records.end(); ++next) {
      PsExceptionLink link;
      if (!(*next)->GetExceptionLink(&link)) break;
      group.push_back(next->get());
      if (link.kind == kPsExceptionEnd) break;
    }
  }
  static const int16_t kLeftOut[] = {kFidIdentity, kFidKey, 0};
  for (const CPsRecord* r : group) {
    CPsRecord* copy = nullptr;
    if (Status s = current->AddRecordCopy(*r, &copy, kLeftOut)) return TraceError(s, "Archive", __LINE__);
    copy->m_key = 0;
    copy->m_archived = 1;
  }
  return 0;
}

}  // namespace qm
