// The base monitor's table passes: the handheld's records read into the local table, the local
// table written to the handheld, and the fast and slow synchronising passes, with the records a
// HotSync cannot read kept and named.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/engine_strings.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/monitor_parts.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/session.h"
#include "foundation/archive.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/map_file.h"
#include "foundation/trace.h"
#include "platform/handheld/packed_records.h"
#include "platform/win32/win32.h"

using namespace qm;

namespace {

// The first words of a record's bytes a person can read: runs of at least three printable
// characters with two letters or digits among them (numbers and dates packed in binary rarely
// make one), joined by blanks and cut to about 40 characters.
std::string ReadableWords(const BYTE* data, size_t size) {
  constexpr size_t kLimit = 40;
  std::string words;
  size_t i = 0;
  while (i < size && words.size() < kLimit) {
    auto printable = [](BYTE c) { return (c >= 0x20 && c < 0x7F) || c >= 0xA0; };
    size_t end = i;
    while (end < size && printable(data[end])) ++end;
    std::string run(reinterpret_cast<const char*>(data) + i, end - i);
    i = end + 1;
    const size_t first = run.find_first_not_of(' '), last = run.find_last_not_of(' ');
    if (first == std::string::npos) continue;
    run = run.substr(first, last - first + 1);
    const auto alnum =
        std::count_if(run.begin(), run.end(), [](char c) { return std::isalnum(BYTE(c)) != 0; });
    if (run.size() < 3 || alnum < 2) continue;
    words += (words.empty() ? "" : " ") + run;
  }
  if (words.size() > kLimit) {
    const size_t cut = words.rfind(' ', kLimit);
    words = words.substr(0, cut == std::string::npos || cut < kLimit / 2 ? kLimit : cut) + "...";
  }
  return words;
}

}  // namespace

CBaseRecord* CKrBaseMonitor::FindPassRecord(DWORD id, CBaseTable* table) {
  return qm::FindRecordById(table, id);
}

LONG CKrBaseMonitor::OpenHandheldDatabase(const char* source) {
  BYTE db = 0;
  LONG status = SyncOpenDB(RemoteName(), 0, &db, kSyncOpenRead | kSyncOpenWrite | kSyncOpenExclusive);
  if (status && status != kSyncErrNotFound) {
    TraceMsg("Error in SyncOpenDB", kTraceLevelError);
    char problem[120] = {};
    if (!IsCommsError(status) && SyncReadOpenProblem(problem, sizeof problem) == 0 && problem[0])
      WriteLogEntry(MonitorLogEntry::kDatabaseUnreadable, "", problem);
    return TraceError(int32_t(status), source, __LINE__);
  }
  if (status == kSyncErrNotFound) {
    if (Mode() == kModeHandheldOverwrites) return status;
    SyncCreateDbInfo info;
    info.creator = m_properties.m_Creator;
    info.type = m_properties.m_DbType;
    info.cardNo = BYTE(m_properties.m_CardNo);
    std::snprintf(info.name, sizeof info.name, "%s", RemoteName());
    if ((status = SyncCreateDB(&info, &db))) {
      TraceMsg("Error in SyncCreateDB", kTraceLevelError);
      return TraceError(int32_t(status), source, __LINE__);
    }
  }
  SetDbHandle(db);
  return 0;
}

LONG CKrBaseMonitor::AppendCleanCopy(CBaseRecord& record, CBaseTable& table) {
  CBaseRecord* copy = nullptr;
  if (table.AppendCopy(record, &copy)) return kMonErrAppend;
  copy->SetStatus(kRecStatusNone);
  copy->ClearArchiveBit();
  return 0;
}

LONG CKrBaseMonitor::WriteToHandheld(CBaseRecord& record) {
  SyncRawRecord raw;
  if (!m_pConverter || m_pConverter->ConvertToRemote(record, raw)) return kMonErrRecordToHandheld;
  raw.dbHandle = DbHandle();
  // Records go to the handheld clean: the sync flags are the handheld's own.
  raw.attributes &= BYTE(~(kSyncRecDirty | kSyncRecDeleted));
  if (LONG s = SyncWriteRec(&raw)) return s;
  record.SetRecordId(raw.recordId);
  return 0;
}

LONG CKrBaseMonitor::ReadRawFromHandheld(bool modifiedOnly, WORD index, SyncRawRecord& raw) {
  auto read = [&](size_t size) {
    if (m_readBuffer.size() != size) m_readBuffer.resize(size);
    std::fill(m_readBuffer.begin(), m_readBuffer.end(), BYTE(0));
    raw = SyncRawRecord{};
    raw.dbHandle = DbHandle();
    raw.recordIndex = index;
    raw.data = m_readBuffer.data();
    raw.bufferSize = DWORD(m_readBuffer.size());
    return modifiedOnly ? SyncReadNextModifiedRec(&raw) : SyncReadRecordByIndex(&raw);
  };
  LONG status = read(m_readBufferSize);
  // A record larger than the buffer is read whole all the same (the next modified record stays
  // where it is until then), so that the converter judges it and the log can name it.
  if (status == kSyncErrBufferTooSmall && raw.recordSize > m_readBufferSize &&
      raw.recordSize <= kSyncMaxRecordSize)
    status = read(raw.recordSize);
  return status;
}

LONG CKrBaseMonitor::ReadFromHandheld(bool modifiedOnly, WORD index, CBaseRecord& into, bool* skipped) {
  *skipped = false;
  SyncRawRecord raw;
  if (LONG status = ReadRawFromHandheld(modifiedOnly, index, raw)) return status;
  into.Clear();
  // The values the conversion and the record check move into range are named in the log.
  BadFieldCollector corrections;
  const LONG converted = m_pConverter ? m_pConverter->ConvertFromRemote(into, raw) : LONG(-1);
  // A date moved for its year alone is one before 1970; an impossible one has a line of its own.
  if (converted == kConvDateClamped && corrections.Lines().empty()) {
    std::string text;
    DescribeRecord(into, text);
    WriteLogEntry(MonitorLogEntry::kMovedTo1970, text);
  } else if (converted == kMonErrRecordFromHandheld || converted == kMonErrRecordTooLong) {
    SkipUnreadableRecord(raw, converted == kMonErrRecordTooLong);
    into.Clear();
    *skipped = true;
    return 0;
  } else if (converted && converted != kConvDateClamped) {
    return kMonErrRecordFromHandheld;
  }
  CheckPassRecord(into, false);
  LogHandheldCorrections(into, corrections.Lines());
  return 0;
}

void CKrBaseMonitor::LogHandheldCorrections(const CBaseRecord& record,
                                            const std::vector<BadFieldLine>& lines) {
  bool header = false;
  for (const BadFieldLine& l : lines) {
    if (!m_correctionsLogged.emplace(RecordIdOf(record), l.field).second) continue;
    if (!header) {
      header = true;
      std::string text;
      DescribeRecord(record, text);
      const size_t first = text.find_first_not_of(' ');
      WriteHeadingOnce();
      AddHotSyncLogEntry("From HH: " + (first == std::string::npos ? std::string() : text.substr(first)),
                         kLogPlain);
    }
    AddHotSyncLogEntry(l.line, kLogPlain);
  }
}

void CKrBaseMonitor::SkipUnreadableRecord(const SyncRawRecord& raw, bool tooLong) {
  CBaseRecord* d = m_pLocalTable ? FindPassRecord(raw.recordId, m_pLocalTable.get()) : nullptr;
  const int mode = Mode();
  // Desktop Overwrites Handheld replaces what it cannot read, as every other handheld record (the
  // desktop's records go to the handheld anew, without the ids that would pair them).
  const bool overwritten = mode == kModeDesktopOverwrites && !tooLong;
  const bool first =
      !overwritten &&
      m_unreadable.try_emplace(raw.recordId, raw.data, raw.data + (raw.data ? raw.recordSize : 0)).second;
  // Its desktop copy, when it has one, stays as it is: as for a handheld record that did not change.
  if (d && RecordStatusOf(*d) == kRecStatusPending) d->SetStatus(kRecStatusNone);
  if (!first && !overwritten) return;
  // Archived on the handheld: purged unarchived it would be lost, so it goes back among the
  // handheld's records, where the user can see it.
  const bool archived = !overwritten && (raw.attributes & kSyncRecArchived);
  if (archived) {
    SyncRawRecord back = raw;
    back.attributes = BYTE(raw.attributes & ~(kSyncRecArchived | kSyncRecDeleted));
    if (SyncWriteRec(&back))
      TraceMsg("Error putting an archived record back on the handheld", kTraceLevelError);
  }
  std::string category = "Unfiled";
  const int index = raw.category & 0x0F;
  if (CCategory* c = index && m_RemCategory ? m_RemCategory->FindIndex(index) : nullptr)
    category = c->GetName();
  std::string line = "   Record " + std::to_string(raw.recordId) + " in " + category + " (" +
                     std::to_string(raw.recordSize) + (raw.recordSize == 1 ? " byte)" : " bytes)");
  const size_t offset = m_pConverter ? m_pConverter->TextOffset(raw) : 0;
  const std::string words =
      raw.data && offset < raw.recordSize ? ReadableWords(raw.data + offset, raw.recordSize - offset) : "";
  if (!words.empty()) line += ": \"" + words + "\"";
  // What this HotSync does with it: a desktop change or delete reaches the handheld all the same.
  const int ds = d ? RecordStatusOf(*d) : kRecStatusNone;
  bool dGone = false;
  if (d) d->IsArchived(dGone);
  dGone = dGone || (ds & kRecStatusDelete);
  const bool synchronizing = mode == kModeFast || mode == kModeSlow;
  MonitorLogEntry entry =
      tooLong ? (archived ? MonitorLogEntry::kArchivedTooLong : MonitorLogEntry::kRecordTooLong)
              : (archived ? MonitorLogEntry::kArchivedUnreadable : MonitorLogEntry::kRecordUnreadable);
  if (overwritten)
    entry = MonitorLogEntry::kUnreadableRemoved;
  else if (synchronizing && d && dGone)
    entry = MonitorLogEntry::kUncarriedDeleted;
  else if (synchronizing && d && (ds & kRecStatusUpdate))
    entry = MonitorLogEntry::kUncarriedReplaced;
  TraceMsg(((entry == MonitorLogEntry::kRecordUnreadable ? "Unreadable handheld record left on the handheld:"
                                                         : "Handheld record the desktop cannot take:") +
            line)
               .c_str(),
           kTraceLevelError);
  WriteLogEntry(entry, line);
}

LONG CKrBaseMonitor::FindRecordsTheDesktopCannotReplace() {
  if (!m_pConverter) return 0;
  std::unique_ptr<CBaseRecord> work = NewWorkRecord();
  if (!work) return kMonErrNoMemory;
  for (WORD i = 0;; ++i) {
    SyncRawRecord raw;
    const LONG status = ReadRawFromHandheld(false, i, raw);
    if (status == kSyncErrNotFound) return 0;
    if (status) return status;
    work->Clear();
    const LONG converted = m_pConverter->ConvertFromRemote(*work, raw);
    if (converted == kMonErrRecordFromHandheld || converted == kMonErrRecordTooLong)
      SkipUnreadableRecord(raw, converted == kMonErrRecordTooLong);
  }
}

LONG CKrBaseMonitor::UnreadableOnHandheld() {
  LONG count = 0;
  for (const auto& [id, bytes] : m_unreadable) {
    SyncRawRecord raw;
    raw.dbHandle = DbHandle();
    raw.recordId = id;
    if (SyncReadRecordById(&raw) != kSyncErrNotFound) ++count;
  }
  return count;
}

void CKrBaseMonitor::RemarkUnreadableRecords() {
  std::vector<BYTE> buffer;
  for (const auto& [id, bytes] : m_unreadable) {
    buffer.assign(std::max<size_t>(bytes.size(), 1), 0);
    SyncRawRecord raw;
    raw.dbHandle = DbHandle();
    raw.recordId = id;
    raw.data = buffer.data();
    raw.bufferSize = DWORD(buffer.size());
    // One the desktop replaced since, or the user, is no longer the unreadable one.
    if (SyncReadRecordById(&raw) || raw.recordSize != bytes.size() ||
        !std::equal(bytes.begin(), bytes.end(), buffer.begin()))
      continue;
    raw.attributes |= kSyncRecDirty;
    if (SyncWriteRec(&raw)) TraceMsg("Error marking an unreadable record dirty", kTraceLevelError);
  }
}

void CKrBaseMonitor::RemarkHeldBackPrivateRecords() {
  std::vector<BYTE> buffer(std::max<size_t>(m_readBufferSize, 1));
  for (const DWORD id : m_heldBackPrivate) {
    SyncRawRecord raw;
    raw.dbHandle = DbHandle();
    raw.recordId = id;
    raw.data = buffer.data();
    raw.bufferSize = DWORD(buffer.size());
    if (SyncReadRecordById(&raw) || !(raw.attributes & kSyncRecPrivate) || (raw.attributes & kSyncRecDeleted))
      continue;
    raw.attributes |= kSyncRecDirty;
    if (SyncWriteRec(&raw)) TraceMsg("Error marking a held-back private record dirty", kTraceLevelError);
  }
  m_heldBackPrivate.clear();
}

void CKrBaseMonitor::KeepHeldBackPriorVersions() {
  if (m_heldBackPrivate.empty() || !m_pLocalTable) return;
  CBaseTable* prior = m_profile && m_profile->monitor.priorTable ? m_profile->monitor.priorTable() : nullptr;
  if (!prior) prior = m_pBackupTable.get();
  for (auto it = m_heldBackPrivate.begin(); it != m_heldBackPrivate.end();) {
    CBaseRecord* was = prior ? FindPassRecord(*it, prior) : nullptr;
    CBaseRecord* now = FindPassRecord(*it, m_pLocalTable.get());
    // Made private since the last HotSync: that change was carried (the record left the desktop).
    if (was && !RecordPrivateOf(*was)) {
      it = m_heldBackPrivate.erase(it);
      continue;
    }
    if (was && now && was != now) {
      const int status = RecordStatusOf(*now);
      if (now->Assign(*was) == 0) now->SetStatus(status);
    }
    ++it;
  }
}

LONG CKrBaseMonitor::UnreadableOnDesktop() {
  LONG count = 0;
  for (const auto& [id, bytes] : m_unreadable)
    if (CBaseRecord* d = m_pLocalTable ? FindPassRecord(id, m_pLocalTable.get()) : nullptr)
      if (!(RecordStatusOf(*d) & kRecStatusDelete)) ++count;
  return count;
}

LONG CKrBaseMonitor::KeepDesktopCopiesOfUnreadable(CBaseTable& from) {
  if (!m_pLocalTable) return 0;
  for (const auto& [id, bytes] : m_unreadable) {
    CBaseRecord* d = FindPassRecord(id, &from);
    if (!d || (RecordStatusOf(*d) & kRecStatusDelete) || FindPassRecord(id, m_pLocalTable.get())) continue;
    if (LONG status = AppendRecord(*d, *m_pLocalTable)) return status;
  }
  return 0;
}

LONG CKrBaseMonitor::DeleteAllButUnreadable() {
  std::vector<DWORD> ids;
  for (WORD i = 0;; ++i) {
    SyncRawRecord raw;
    raw.dbHandle = DbHandle();
    raw.recordIndex = i;
    const LONG status = SyncReadRecordByIndex(&raw);
    if (status == kSyncErrNotFound) break;
    if (status && status != kSyncErrBufferTooSmall) return status;
    if (!m_unreadable.count(raw.recordId)) ids.push_back(raw.recordId);
  }
  for (DWORD id : ids) {
    SyncRawRecord raw;
    raw.dbHandle = DbHandle();
    raw.recordId = id;
    if (LONG status = SyncDeleteRec(&raw); status && status != kSyncErrNotFound) return status;
  }
  return 0;
}

LONG CKrBaseMonitor::CopyAllHandheldToLocal(const char* source) {
  TraceEvent("CopyRecordsHHtoPC", kTraceStarting, kTraceLevelDetail);
  if (!m_pRemoteTable) return TraceError(int32_t(kMonErrNoRemoteTable), source, __LINE__);
  std::unique_ptr<CBaseRecord> h = NewWorkRecord();
  if (!h || !m_pLocalTable || !m_pArchiveTable) return TraceError(int32_t(kMonErrNoMemory), source, __LINE__);
  LONG status = 0;
  LONG count = 0;
  for (WORD i = 0;; ++i) {
    bool skipped = false;
    status = ReadFromHandheld(false, i, *h, &skipped);
    if (status) break;
    if (skipped) continue;
    bool archived = false;
    h->IsArchived(archived);
    if (archived) {
      if ((status = AppendRecord(*h, *m_pArchiveTable))) break;
    } else if (!(RecordStatusOf(*h) & kRecStatusDelete)) {
      if ((status = AppendRecord(*h, *m_pLocalTable))) break;
      ++count;
    }
  }
  if (status == kSyncErrNotFound) {
    status = 0;
  } else if (status && status != kMonErrRecordFromHandheld && status != kMonErrAppend) {
    WriteLogEntry(MonitorLogEntry::kReadNextFailed);
  }
  if (!status && SyncPurgeDeletedRecs(DbHandle()) != 0) {
    WriteLogEntry(MonitorLogEntry::kPurgeFailed);
    status = TraceError(int32_t(kMonErrPurge), source, __LINE__);
  }
  TraceValue("Record Count", int32_t(count), kTraceLevelDetail);
  TraceError(int32_t(status), source, __LINE__);
  TraceEventValue("CopyRecordsHHtoPC", kTraceEnd, int32_t(status), kTraceLevelDetail);
  return status;
}

LONG CKrBaseMonitor::CopyAllLocalToHandheld(const char* source, bool continueAfterFailedWrite) {
  TraceEvent("CopyRecordsPCtoHH", kTraceStarting, kTraceLevelDetail);
  LONG status = Mode() == kModeDesktopOverwrites ? FindRecordsTheDesktopCannotReplace() : 0;
  // Records this HotSync could not carry stay on the handheld.
  if (!status) status = m_unreadable.empty() ? SyncDeleteAllRecords(DbHandle()) : DeleteAllButUnreadable();
  if (status && m_profile && m_profile->monitor.deleteAllFailure)
    status = m_profile->monitor.deleteAllFailure;
  m_ignored = 0;
  bool failed = false;
  LONG count = 0;
  for (LONG i = 0; !status && m_pLocalTable && i < m_pLocalTable->GetRecordCount(); ++i) {
    CBaseRecord& r = *m_pLocalTable->GetRecord(i);
    bool archived = false;
    r.IsArchived(archived);
    if (archived) {
      if (m_pArchiveTable) AppendRecord(r, *m_pArchiveTable);
      r.SetStatus(kRecStatusArchive);
      continue;
    }
    if (RecordStatusOf(r) & kRecStatusDelete) continue;
    // The desktop copy of a record this HotSync could not read leaves that record as it is.
    if (m_unreadable.count(RecordIdOf(r))) continue;
    if (m_profile && m_profile->monitor.ignoreOnSend && m_profile->monitor.ignoreOnSend(*this, r)) {
      ++m_ignored;
      continue;
    }
    r.SetStatus(kRecStatusNone);
    CheckPassRecord(r, true);
    // A record that has a handheld id keeps it, so the compare pairs it again.
    if (LONG written = WriteToHandheld(r)) {
      std::string text;
      DescribeRecord(r, text);
      WriteLogEntry(MonitorLogEntry::kCopyToHandheldFailed, text);
      failed = true;
      if (continueAfterFailedWrite) continue;
      status = written;
      break;
    }
    ++count;
  }
  if (!status && !failed && m_pLocalTable) m_pLocalTable->PurgeDeletedRecords();
  TraceValue("Record Count", int32_t(count), kTraceLevelDetail);
  if (m_profile && m_profile->monitor.ignoreOnSend)
    TraceValue("Records Ignored", int32_t(m_ignored), kTraceLevelDetail);
  TraceError(int32_t(status), source, __LINE__);
  TraceEventValue("CopyRecordsPCtoHH", kTraceEnd, int32_t(status), kTraceLevelDetail);
  return status;
}

std::string CKrBaseMonitor::BackupPath() const {
  const std::string local = m_properties.m_LocalName;
  const size_t dot = local.rfind('.');
  return UserFolderPath((dot == std::string::npos ? local : local.substr(0, dot)) + ".bak");
}

void CKrBaseMonitor::Completed() {
  char archive[kMaxPathLength + 1];
  if (GetSessionFileName(kFileHandheldArchive, archive, sizeof archive) || !FileExists(archive)) return;
  const std::string backup = BackupPath();
  TraceMsg("CopyFile", kTraceLevelDetail);
  // Written beside and renamed over, so that a death on the way leaves the old prior whole.
  const std::string part = backup + ".new";
  if (CopyFile(archive, part.c_str(), FALSE) &&
      !MoveFileEx(part.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING))
    DeleteFile(part.c_str());
}

void CKrBaseMonitor::PrepareSlowSync() {
  // Without a ".bak" (a HotSync that never finished since this desktop began keeping it), the
  // handheld archive file of the last HotSync is the nearest prior.
  const std::string backup = BackupPath();
  char archive[kMaxPathLength + 1];
  const bool fallback =
      !FileExists(backup) && !GetSessionFileName(kFileHandheldArchive, archive, sizeof archive);
  if (m_pBackupTable) m_pBackupTable->OpenFrom(fallback ? archive : backup.c_str(), 0);
  m_newLocalRecords.clear();
  for (LONG i = 0; m_pLocalTable && i < m_pLocalTable->GetRecordCount(); ++i) {
    CBaseRecord& r = *m_pLocalTable->GetRecord(i);
    bool archived = false;
    r.IsArchived(archived);
    if (!archived && !RecordIdOf(r) && (RecordStatusOf(r) & kRecStatusAdd)) m_newLocalRecords.push_back(&r);
    if (!archived && RecordStatusOf(r) == kRecStatusNone) r.SetStatus(kRecStatusPending);
  }
}

bool CKrBaseMonitor::KeepsLastHotSyncRecords() {
  // The last HotSync's copy of the handheld, as a slow sync reads it.
  const std::string backup = BackupPath();
  char archive[kMaxPathLength + 1];
  const char* path =
      FileExists(backup) ? backup.c_str()
      : !GetSessionFileName(kFileHandheldArchive, archive, sizeof archive) && FileExists(archive) ? archive
                                                                                                  : nullptr;
  CBaseTable* made = nullptr;
  if (!path || !m_pConverter || CreateTable(made) != 0 || !made) return false;
  std::unique_ptr<CBaseTable> prior(made);
  std::unique_ptr<CBaseRecord> work = NewWorkRecord();
  if (!work || prior->OpenFrom(path, 0) != 0 || prior->GetRecordCount() == 0) return false;
  BYTE db = 0;
  if (SyncOpenDB(RemoteName(), 0, &db, kSyncOpenRead) != 0) return false;
  // Every record the handheld holds unchanged since a HotSync (not dirty) must be the last
  // HotSync's copy of its id: a new handheld's records are all new, and one that synchronised
  // with another desktop meanwhile holds what that desktop gave it.
  std::vector<BYTE> buffer(kSyncMaxRecordSize);
  int same = 0;
  bool kept = true;
  for (WORD i = 0; kept; ++i) {
    SyncRawRecord raw;
    raw.dbHandle = db;
    raw.recordIndex = i;
    raw.data = buffer.data();
    raw.bufferSize = DWORD(buffer.size());
    if (SyncReadRecordByIndex(&raw) != 0) break;
    if (raw.attributes & (kSyncRecDirty | kSyncRecDeleted | kSyncRecArchived)) continue;
    work->Clear();
    CBaseRecord* was = FindRecordById(prior.get(), raw.recordId);
    kept = was && m_pConverter->ConvertFromRemote(*work, raw) == 0 && SameAsOnHandheld(*work, *was);
    if (kept) ++same;
  }
  SyncCloseDB(db);
  if (!kept || same == 0) return false;
  TraceMsg("The handheld still holds the records of the last HotSync: their ids pair them",
           kTraceLevelDetail);
  m_properties.m_FirstSync = kFirstSyncNone;
  return true;
}

LONG CKrBaseMonitor::SyncRecordsPass(bool slow, const char* source) {
  const char* name = slow ? "SlowSyncRecords" : "FastSyncRecords";
  TraceEvent(name, kTraceStarting, kTraceLevelDetail);
  if (slow) PrepareSlowSync();
  qm::RecordIdIndexScope index;
  std::unique_ptr<CBaseRecord> work = NewWorkRecord();
  LONG status = !m_pRemoteTable ? kMonErrNoRemoteTable : !work ? kMonErrNoMemory : 0;
  CBaseTable* local = m_pLocalTable.get();
  const int method = m_ctrl ? m_ctrl->m_syncMethod : kSyncSynchronize;
  // A handheld record pairs by content first only with a desktop record that holds the same; one
  // that only a looser match would pair waits for a second round after every handheld record was
  // read, so that it cannot take the desktop record from a later handheld record that holds the
  // same (two events that differ in their alarm alone, one of them deleted on the desktop).
  std::vector<std::unique_ptr<CBaseRecord>> waiting;
  // While private records are not synchronised, a private record's handheld change does not
  // reach the desktop: it stays a change, to be carried once they are again.
  m_heldBackPrivate.clear();
  const bool privateHeld = MapOption(kMapOptPrivateRecords, 0) == 1;
  auto handle = [&](CBaseRecord& h, bool firstRound) -> LONG {
    if (privateHeld && firstRound && RecordPrivateOf(h) && IsChanged(h) && !IsArchived(h) &&
        !(RecordStatusOf(h) & kRecStatusDelete))
      m_heldBackPrivate.insert(RecordIdOf(h));
    int32_t flags = 0;
    if (firstRound) {
      qm::ExactContentScope exact([&](CBaseRecord& r) { return SameRecord(h, r); });
      flags = ProcessPassRecord(h);
      if (exact.PassedOver() && !FindPassRecord(RecordIdOf(h), local)) {
        std::unique_ptr<CBaseRecord> copy = NewWorkRecord();
        if (!copy || copy->CopyAll(h) != 0) return kMonErrNoMemory;
        waiting.push_back(std::move(copy));
        return 0;
      }
    } else {
      flags = ProcessPassRecord(h);
    }
    if (flags & kRecFlagConflict) flags = 0;
    CBaseRecord* d = FindPassRecord(RecordIdOf(h), local);
    if (flags & (kRecFlagDeleted | kRecFlagDesktopWins | kRecFlagDeferredOffline | kRecFlagDeferredLocked)) {
      if (d)
        d->SetStatus(flags & kRecFlagDeleted       ? kRecStatusDelete
                     : flags & kRecFlagDesktopWins ? kRecStatusUpdate
                                                   : kRecStatusNone);
      return 0;
    }
    CBaseRecord* backup = m_pBackupTable ? FindPassRecord(RecordIdOf(h), m_pBackupTable.get()) : nullptr;
    if (const LONG s = DecideRecord(&h, d, backup, slow)) return s;
    if ((flags & kRecFlagToHandheld) && (d = FindPassRecord(RecordIdOf(h), local)))
      d->SetStatus(kRecStatusUpdate);
    return 0;
  };
  for (WORD i = 0; !status; ++i) {
    CBaseRecord& h = *work;
    bool skipped = false;
    status = ReadFromHandheld(!slow, i, h, &skipped);
    if (status) break;
    if (skipped) continue;
    if (slow && method == kSyncResyncOnce) {
      const int s = RecordStatusOf(h);
      bool archived = false;
      h.IsArchived(archived);
      if ((s & kRecStatusDelete) || (s & kRecStatusArchive) || archived) continue;
      if (s == kRecStatusNone) h.SetStatus(kRecStatusUpdate);
    }
    status = handle(h, true);
  }
  if (status == kSyncErrNotFound)
    for (size_t i = 0; i < waiting.size(); ++i)
      if (const LONG s = handle(*waiting[i], false)) {
        status = s;
        break;
      }
  m_newLocalRecords.clear();
  if (status == kSyncErrNotFound) {
    status = 0;
  } else if (status && status != kMonErrRecordFromHandheld && status != kMonErrAppend &&
             status != kMonErrNoRemoteTable && status != kMonErrNoMemory) {
    WriteLogEntry(MonitorLogEntry::kReadNextFailed);
  }
  if (!status) status = SendRemoteChanges(local);
  TraceError(int32_t(status), source, __LINE__);
  TraceEventValue(name, kTraceEnd, int32_t(status), kTraceLevelDetail);
  return status;
}
