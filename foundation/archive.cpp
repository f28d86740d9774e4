// Archive rebuild from the keys file, and archived copies of single records.
#include "foundation/archive.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/data_kind.h"
#include "foundation/keep_alive.h"
#include "foundation/key_archive_file.h"
#include "foundation/key_list.h"
#include "foundation/repeat_block.h"
#include "foundation/trace.h"
#include "platform/support/byte_io.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_files.h"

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

// The modification time of every item a folder's key archive lists, by the item's entry id (its
// bytes). A folder whose archive is missing or unreadable lists nothing. Looked up by a view of
// the record's identity bytes, so that a lookup copies nothing.
struct EntryIdHash {
  using is_transparent = void;
  size_t operator()(std::string_view id) const { return std::hash<std::string_view>()(id); }
};
using FolderStamps = std::unordered_map<std::string, uint64_t, EntryIdHash, std::equal_to<>>;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool BytesOfHex(const std::string& text, std::string* out) {
  if (text.size() % 2) return false;
  out->clear();
  out->reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    out->push_back(char(high << 4 | low));
  }
  return true;
}

void LoadFolderStamps(const std::string& path, FolderStamps* stamps) {
  std::string bytes, entryId;
  KeyArchiveRecords records;
  if (path.empty() || !ReadWholeFile(path, &bytes) || !ParseKeyArchive(bytes, nullptr, &records)) return;
  bytes = std::string();
  stamps->reserve(records.size());
  // In key order; an entry id listed twice keeps the later record's time.
  for (const auto& [key, r] : records)
    if (BytesOfHex(r.entryId, &entryId) && !entryId.empty())
      stamps->insert_or_assign(std::move(entryId), uint64_t(r.modHigh) << 32 | r.modLow);
}

// Each record whose desktop item a key archive lists takes that item's modification time as its
// stamp: the time the item had when this HotSync last read or wrote it. The next full compare
// tells a change of the item by that stamp, exactly. A record the HotSync wrote to the desktop has
// no stamp of its own (or one from before the write), and would otherwise be judged by the
// archive's save time, which counts whole seconds: an edit in the second the HotSync ended would
// be lost, and the HotSync's own write would count as an edit.
Status StampFromKeyArchives(CPsFile* current, const std::function<std::string(int32_t)>& pathOf) {
  // A stamp the file holds already gives the shape of the ones added.
  PsFieldDesc shape;
  for (const auto& r : current->Records())
    if (const CPsField* f = r->FindField(kFidStamp)) {
      shape = f->Desc();
      break;
    }
  shape.id = kFidStamp;
  shape.type = kFieldTimeStamp;
  shape.length = 8;
  shape.changeState = 0;
  shape.flags = 0;
  shape.data = nullptr;
  std::map<int32_t, FolderStamps> folders;
  for (const auto& r : current->Records()) {
    const CPsField* id = r->FindField(kFidIdentity);
    int32_t folder = 0;
    size_t offset = 0;
    if (!id || !SplitDesktopId(id->Data(), id->Length(), &folder, &offset)) continue;
    auto [at, first] = folders.try_emplace(folder);
    if (first) LoadFolderStamps(pathOf(folder), &at->second);
    const auto found = at->second.find(
        std::string_view(reinterpret_cast<const char*>(id->Data()) + offset, id->Length() - offset));
    if (found == at->second.end()) continue;
    uint8_t bytes[8];
    StoreLE32(bytes, uint32_t(found->second));
    StoreLE32(bytes + 4, uint32_t(found->second >> 32));
    CPsField* stamp = r->FindField(kFidStamp);
    if (stamp && stamp->Type() == kFieldTimeStamp && stamp->Length() == 8 &&
        stamp->OverwriteData(0, bytes, 8))
      continue;
    if (stamp) r->RemoveField(kFidStamp);
    if (Status s = r->AddField(shape, bytes)) return s;
  }
  return 0;
}

// A held-back record takes the fields (its stamp too) of its version in the last archive, found by
// its identity; one the last archive lacks stays as it is. A repeating event takes its series as
// the last archive held it, whole: the exception records it has now give way to those it had then.
Status KeepHeldBackVersions(CPsFile* current, const std::string& archiveFile,
                            const std::function<bool(const CPsRecord&)>& heldBack) {
  auto identityOf = [](const CPsRecord& r) {
    const CPsField* id = r.FindField(kFidIdentity);
    return std::string(reinterpret_cast<const char*>(id->Data()), id->Length());
  };
  std::vector<CPsRecord*> held;
  for (const auto& r : current->Records())
    if (!(r->m_flags & kRecException) && r->FindField(kFidIdentity) && heldBack(*r)) held.push_back(r.get());
  if (held.empty() || GetFileAttributes(archiveFile.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
  CPsFile previous;
  if (previous.Load(archiveFile, 0)) return 0;  // no last version to keep
  // Each identity's records in file order: a series first, its exception records after it.
  std::unordered_map<std::string, std::vector<const CPsRecord*>> byIdentity;
  for (const auto& r : previous.Records())
    if (r->FindField(kFidIdentity)) byIdentity[identityOf(*r)].push_back(r.get());
  std::unordered_map<std::string, CPsRecord*> series;  // the held-back series, by identity
  for (CPsRecord* r : held) {
    const auto found = byIdentity.find(identityOf(*r));
    if (found == byIdentity.end()) continue;
    const CPsRecord& was = *found->second.front();
    std::vector<int16_t> ids;
    for (const auto& f : r->Fields()) ids.push_back(f->Id());
    for (int16_t fid : ids) r->RemoveField(fid);
    for (const auto& f : was.Fields())
      if (Status s = r->AddField(f->Desc(), f->Data())) return s;
    if (r->m_flags & kRecRepeating) {
      r->m_flags = was.m_flags;
      series.emplace(found->first, r);
    }
  }
  if (series.empty()) return 0;
  // The exception records of those series now leave the archive; those of the last archive follow
  // their series again.
  for (const auto& r : current->Records())
    if ((r->m_flags & kRecException) && r->FindField(kFidIdentity) && series.count(identityOf(*r)))
      r->m_disposition = kDispDeleted;
  current->BeginRecords();
  for (CPsRecord* r = current->NextRecord(); r; r = current->NextRecord()) {
    if (!(r->m_flags & kRecRepeating) || !r->FindField(kFidIdentity)) continue;
    const auto kept = series.find(identityOf(*r));
    if (kept == series.end() || kept->second != r) continue;
    const std::vector<const CPsRecord*>& group = byIdentity.at(kept->first);
    current->SaveBookmark();
    for (auto was = group.rbegin(); std::next(was) != group.rend(); ++was) {
      if (!((*was)->m_flags & kRecException)) continue;
      current->ReturnToBookmark();
      if (Status s = current->InsertRecordCopyAfter(**was)) return s;
    }
    current->ReturnToBookmark();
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
  if (in.keyArchivePath && (s = StampFromKeyArchives(in.current, in.keyArchivePath)))
    return TraceError(s, "Archive", __LINE__);
  if (in.heldBack && (s = KeepHeldBackVersions(in.current, in.archiveFile, in.heldBack)))
    return TraceError(s, "Archive", __LINE__);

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
    // A changed occurrence stays with the series under the key, as the handheld's event that
    // stands for it does: the copy only skips that day, or the desktop would show it twice.
    PsExceptionLink link;
    if (copy->GetExceptionLink(&link) &&
        (link.kind == kExceptionChanged || link.kind == kExceptionChangedOther)) {
      uint8_t deleted[2];
      StoreLE16(deleted, kExceptionDeleted);
      if (CPsField* f = copy->FindField(kFidExceptionLink)) f->OverwriteData(6, deleted, 2);
    }
  }
  return 0;
}

}  // namespace qm
