// The base monitor's record steps: the per-record decision of a synchronising pass and the
// desktop's changes sent to the handheld afterwards.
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

LONG CKrBaseMonitor::DeleteOnHandheld(CBaseRecord& record, bool* stop) {
  if (!RecordIdOf(record)) return 0;
  SyncRawRecord raw;
  raw.dbHandle = m_dbHandle;
  raw.recordId = RecordIdOf(record);
  const LONG status = SyncDeleteRec(&raw);
  // Already gone: an interrupted HotSync deleted it and the handheld kept that delete; or, with
  // completed tasks kept off the handheld, the record never reached it.
  if (status == kSyncErrNotFound) return 0;
  // With completed tasks kept off the handheld a failed delete is no news either.
  const MonitorHooks& hooks = m_profile ? m_profile->monitor : MonitorHooks{};
  const bool quiet = hooks.rebuildForCompletedTasks && m_ctrl && hooks.rebuildForCompletedTasks(*m_ctrl);
  if (status && !quiet) {
    std::string text;
    DescribeRecord(record, text);
    WriteLogEntry(MonitorLogEntry::kDeleteOnHandheldFailed, text);
  }
  if (IsCommsError(status)) *stop = true;
  return status;
}

LONG CKrBaseMonitor::SendRemoteChanges(CBaseTable* table) {
  if (!table) return 0;
  TraceEvent("SendRemoteChanges", kTraceStarting, kTraceLevelDetail);
  // A record archived by its bit alone sorts with the archived ones.
  for (LONG i = 0; i < table->GetRecordCount(); ++i) {
    CBaseRecord& r = *table->GetRecord(i);
    if (IsArchived(r)) r.SetStatus(kRecStatusArchive);
  }
  table->SortByStatus();
  const MonitorHooks& hooks = m_profile ? m_profile->monitor : MonitorHooks{};
  LONG status = 0;
  bool stop = false;
  LONG i = 0;
  // Phase one: archived, deleted and pending records leave the handheld.
  for (; i < table->GetRecordCount() && !stop; ++i) {
    CBaseRecord& r = *table->GetRecord(i);
    const int s = RecordStatusOf(r);
    if (s != kRecStatusNone && hooks.traceRecord) hooks.traceRecord(*this, r);
    if (IsArchived(r)) {
      if (m_pArchiveTable) AppendRecord(r, *m_pArchiveTable);
      status = DeleteOnHandheld(r, &stop);
      r.SetStatus(kRecStatusDelete);
    } else if (s & kRecStatusDelete) {
      status = DeleteOnHandheld(r, &stop);
    } else if (s & kRecStatusPending) {
      r.SetStatus(kRecStatusDelete);
    } else {
      break;
    }
  }
  if (!stop) {
    const LONG purged = SyncPurgeDeletedRecs(m_dbHandle);
    if (purged) {
      WriteLogEntry(MonitorLogEntry::kPurgeFailed);
      status = purged;
      if (IsCommsError(purged)) stop = true;
    }
  }
  // Phase two: added and modified records go to the handheld.
  for (; i < table->GetRecordCount() && !stop; ++i) {
    CBaseRecord& r = *table->GetRecord(i);
    const int s = RecordStatusOf(r);
    if (s & kRecStatusAdd) {
      r.SetStatus(kRecStatusNone);
      const LONG written = AddRemoteRecord(r);
      if (written) {
        r.SetStatus(s);
        std::string text;
        DescribeRecord(r, text);
        WriteLogEntry(MonitorLogEntry::kCopyToHandheldFailed, text);
        status = written;
        stop = true;
      } else {
        RecordAddedToRemote(r, i);
      }
    } else if (s & kRecStatusUpdate) {
      r.SetStatus(kRecStatusNone);
      const LONG written = ChangeRemoteRecord(r);
      if (written) {
        r.SetStatus(s);
        std::string text;
        DescribeRecord(r, text);
        WriteLogEntry(MonitorLogEntry::kModifyOnHandheldFailed, text);
        status = written;
        if (!IsTolerableSyncError(written)) stop = true;
      }
    } else {
      break;
    }
  }
  PurgeLocalDeletedRecords();
  TraceEventValue("SendRemoteChanges", kTraceEnd, int32_t(status), kTraceLevelDetail);
  return status;
}

// ---- per-record decision ------------------------------------------------------------------

void CKrBaseMonitor::Archive(CBaseRecord& record) {
  if (m_pArchiveTable) AppendRecord(record, *m_pArchiveTable);
}

bool CKrBaseMonitor::SameAsOnHandheld(CBaseRecord& handheld, CBaseRecord& record) {
  if (SameRecord(handheld, record)) return true;
  std::unique_ptr<CBaseRecord> back = NewWorkRecord();
  SyncRawRecord raw;
  if (!m_pConverter || !back || m_pConverter->ConvertToRemote(record, raw) || !raw.data) return false;
  std::vector<BYTE> bytes(raw.data, raw.data + raw.recordSize);
  raw.data = bytes.data();
  raw.bufferSize = raw.recordSize;
  // As the handheld would hand it back after keeping it: clean.
  raw.attributes &= BYTE(~(kSyncRecDirty | kSyncRecDeleted));
  return m_pConverter->ConvertFromRemote(*back, raw) == 0 && SameRecord(handheld, *back);
}

LONG CKrBaseMonitor::DecideRecord(CBaseRecord* h, CBaseRecord* d, CBaseRecord* p, bool slow) {
  if (!h) return 0;
  const MonitorHooks& hooks = m_profile ? m_profile->monitor : MonitorHooks{};
  auto describe = [&](CBaseRecord& r) {
    std::string text;
    DescribeRecord(r, text);
    return text;
  };
  // In slow sync the handheld cannot say what changed: a record that differs from its prior
  // version as the handheld would hold it (or has none) counts as modified.
  auto slowRule = [&] {
    if (slow && RecordStatusOf(*h) == kRecStatusNone && (!p || !SameAsOnHandheld(*h, *p)))
      h->SetStatus(kRecStatusUpdate);
  };
  // D's old id keeps its desktop record as archived; D goes to the handheld as a new record and
  // H comes to the desktop under its own id.
  auto keepBoth = [&](MonitorLogEntry entry, bool report) -> LONG {
    if (CPsFile* file = RecordFile()) {
      CPsRecord* desktop = file->FindRecord(int32_t(RecordIdOf(*d)));
      const size_t before = file->Records().size();
      MarkRecordArchived(file, int32_t(RecordIdOf(*d)));
      // (A series' copy comes first of its group, its exception records after it.)
      if (desktop && file->Records().size() > before)
        Session().keptBothCopies.emplace_back(desktop, std::next(file->Records().begin(), before)->get());
    }
    Session().keptBothIds.insert(RecordIdOf(*h));
    d->SetRecordId(0);
    d->SetStatus(kRecStatusAdd);
    CBaseRecord* added = nullptr;
    if (!m_pLocalTable || m_pLocalTable->AppendCopy(*h, &added) != 0) {
      WriteLogEntry(MonitorLogEntry::kCopyToDesktopFailed, describe(*h));
      return kMonErrAppend;
    }
    if (report) RecordAddedToLocal(*added, m_pLocalTable->GetRecordCount() - 1);
    WriteLogEntry(entry, describe(*d));
    return 0;
  };

  const int hs = RecordStatusOf(*h);
  // A desktop record marked only to refile it under a category just made on the handheld: a
  // handheld deletion or archive of it stands, and a handheld change reaches the desktop as any
  // other, the record going back refiled.
  const bool refiled =
      d && m_refiledIds.count(RecordIdOf(*d)) && (IsArchived(*h) || (hs & kRecStatusDelete) || IsChanged(*h));
  if (refiled) d->SetStatus(kRecStatusNone);
  if (IsArchived(*h)) {
    if (!d) {
      Archive(*h);
    } else if (RecordStatusOf(*d) & kRecStatusUpdate) {
      slowRule();
      if (IsChanged(*h) && SameRecord(*h, *d)) {
        Archive(*h);
        d->SetStatus(kRecStatusPending);
      } else if (IsChanged(*h)) {
        h->SetStatus(kRecStatusUpdate);
        return keepBoth(MonitorLogEntry::kModifiedOnBothNotArchived, false);
      } else {
        WriteLogEntry(MonitorLogEntry::kModifiedAndDeleted, describe(*d));
      }
    } else {
      Archive(*h);
      d->SetStatus(kRecStatusPending);
    }
    return 0;
  }
  if (hs & kRecStatusDelete) {
    if (!d) return 0;
    if (IsArchived(*d)) {
      Archive(*d);
      d->SetStatus(kRecStatusPending);
    } else if (IsChanged(*d)) {
      WriteLogEntry(MonitorLogEntry::kModifiedAndDeleted, describe(*d));
    } else {
      d->SetStatus(kRecStatusPending);
    }
    return 0;
  }
  if (!d && slow && !p) {
    // A desktop record that reached the handheld in a HotSync that stopped before the desktop
    // learnt its id: the same contents on a new desktop record without an id is that record,
    // not a second one.
    for (CBaseRecord* r : m_newLocalRecords) {
      if (RecordIdOf(*r) || !(RecordStatusOf(*r) & kRecStatusAdd) || !SameRecord(*h, *r)) continue;
      r->SetRecordId(RecordIdOf(*h));
      r->SetStatus(kRecStatusNone);
      InvalidateRecordIdIndexes();
      return 0;
    }
  }
  if (!d) {
    CBaseRecord* added = nullptr;
    if (!m_pLocalTable || m_pLocalTable->AppendCopy(*h, &added) != 0) {
      WriteLogEntry(MonitorLogEntry::kCopyToDesktopFailed, describe(*h));
      return kMonErrAppend;
    }
    return RecordAddedToLocal(*added, m_pLocalTable->GetRecordCount() - 1);
  }
  slowRule();
  const int ds = RecordStatusOf(*d);
  const bool dGone = IsArchived(*d) || (ds & kRecStatusDelete);
  if (IsChanged(*h) && IsChanged(*d)) {
    // The desktop record as the handheld would hold it: what the handheld holds only in part (a
    // further category, a number without a slot, the start of a long text) makes no second record.
    if (SameAsOnHandheld(*h, *d)) {
      if (IsArchived(*d)) {
        Archive(*d);
        d->SetStatus(kRecStatusDelete);
      } else if (!(ds & kRecStatusDelete)) {
        TakeHandheldForm(*h, *d);
        d->SetStatus(kRecStatusNone);
      }
      return 0;
    }
    return keepBoth(MonitorLogEntry::kModifiedOnBoth, true);
  }
  if (IsChanged(*h)) {
    if (dGone && !(hooks.privateRecordRule && hooks.privateRecordRule(*this, *h, *d)))
      WriteLogEntry(MonitorLogEntry::kModifiedAndDeleted, describe(*d));
    // The handheld's change wins over the desktop's delete: the record stays on both sides.
    h->SetStatus(kRecStatusNone);
    int category = 0;
    d->GetCategoryId(category);
    d->Assign(*h);
    d->SetStatus(kRecStatusNone);
    d->ClearArchiveBit();
    const LONG replaced = LocalRecordReplaced(*d, m_pLocalTable ? m_pLocalTable->GetPosition(d) : -1);
    if (refiled) {
      d->SetCategoryId(category);
      d->SetStatus(kRecStatusUpdate);
    }
    return replaced;
  }
  if (RecordStatusOf(*h) == kRecStatusNone) {
    if (IsArchived(*d)) {
      Archive(*d);
      d->SetStatus(kRecStatusDelete);
    } else if (ds & kRecStatusPending) {
      d->SetStatus(kRecStatusNone);
    }
  }
  return 0;
}
