/*
 * Decides what becomes of a handheld record when it is compared with its desktop counterpart and
 * with the prior version from the last HotSync. ExamineRecord loads the rule state for the record,
 * then tries the offline folder, Crossed Swords, permission and private rules in that order, and
 * merges field by field if none of them settles it. Rules answer through the two records' statuses
 * and a result flag, where 0 means undecided. The state lives in the session and is renewed per
 * record, except for the deferral flags, which gather until MarkDeferredRecords uses them. What
 * depends on the kind of record comes in through RecordOps.
 */
#include "conduit/engine/compare_rules.h"

#include <cstdio>
#include <vector>

#include "conduit/engine/engine_context.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/keep_alive.h"
#include "foundation/map_file.h"
#include "foundation/record_file.h"
#include "foundation/text_utils.h"
#include "platform/handheld/sync_api.h"

namespace qm {

namespace {

constexpr size_t kDeferredBufferSize = 9000;

// Without a field map the fallback stands in for the option.
int32_t MapOptionWord(int word, int32_t fallback) {
  CPsMapFile* map = Session().fieldMap.get();
  return map ? int32_t(map->OptionWord(word)) : fallback;
}

void LogStrings(std::initializer_list<UINT> ids) {
  for (UINT id : ids) AddHotSyncLogString(id, kLogWarning);
}

// "restore": the handheld record takes the desktop's contents.
void Restore(CBaseRecord& h, const CBaseRecord& d, const RecordOps& ops) {
  // The first argument is the one overwritten; ApplyPrivateRule calls the same function with the
  // sides swapped.
  if (ops.copyRecord) ops.copyRecord(h, d);
}

void Title(const CBaseRecord& r, const RecordOps& ops) {
  if (ops.logTitle) ops.logTitle(r);
}

// Both marks are needed later: MarkDeferredRecords does nothing while the deferral flags are 0,
// and skips desktop records without the header flag. The flags also choose its closing log lines.
void MarkDeferred(int32_t flag) {
  if (CompareRules().desktop) CompareRules().desktop->m_header.flags |= kHeaderDeferred;
  CompareRules().deferral |= flag;
}

// Either the record's own folder is offline or the session's diagnostic setting treats all folders
// as offline.
bool FolderOffline() {
  return (CompareRules().desktop && (CompareRules().desktop->m_header.flags & kHeaderFolderOffline)) ||
         CompareRules().folderState == kDiagnosticFoldersOffline;
}

}  // namespace

// Makes texts of both sides comparable: a CR before a LF is dropped and a lone CR becomes a LF, so
// "a\r\nb\rc" gives "a\nb\nc". A character that code page 1252 does not define becomes "?".
std::string LineEndsAsLf(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r')
      out += IsDefined1252(text[i]) ? text[i] : '?';
    else if (i + 1 == text.size() || text[i + 1] != '\n')
      out += '\n';  // a CR alone ends its line too (the handheld holds it as a line feed)
  }
  return out;
}

bool SameTextWhateverLineEnds(const std::string& a, const std::string& b, bool ignoreCase) {
  const std::string x = LineEndsAsLf(a), y = LineEndsAsLf(b);
  return ignoreCase ? CompareNoCase(x, y) == 0 : x == y;
}

// Without a map every field counts as mapped. Position 0 is a valid find; a negative one means not
// found.
bool IsFieldMapped(int16_t id) {
  CPsMapFile* map = Session().fieldMap.get();
  if (!map) return true;
  return map->FindSourceField(id) >= 0 || map->FindTargetField(id) >= 0;
}

// With no desktop record there are no change marks to read, so the answer depends on the sync
// method alone. With a record, a field it lacks counts as unchanged.
bool IsDesktopFieldChanged(const CPsRecord* desktop, int16_t id, int32_t syncMethod) {
  if (!desktop) return syncMethod == kSyncResyncOnce;
  const CPsField* field = desktop->FindField(id);
  return field && field->ChangeState() != 0;
}

bool FolderTypeMarksPublic() { return Session().dataType != TypeWord(DataKind::kDateBook); }

// In the Date Book a folder type of 1 is turned into 0, so ConflictRuleFor gives the ordinary rule
// there and not the public one. Other types pass unchanged.
int32_t FolderTypeOf(const CPsRecord& record) {
  const int32_t type = record.GetFolderType();
  return type == 1 && !FolderTypeMarksPublic() ? 0 : type;
}

// Without settings the result is the rule that lets neither side overwrite the other.
int32_t ConflictRuleFor(int32_t folderType) {
  const CPsCtrl* ctrl = Session().ctrl;
  if (!ctrl) return kConflictAddBoth;
  return folderType == 1 ? ctrl->m_pubConfRes : ctrl->m_conflictRule;
}

// An id of 0 is not looked up. `record` is set to null on failure, so the caller need not clear
// it.
bool FindTableRecordById(DWORD id, CBaseRecord*& record, CBaseTable* table) {
  record = table && id ? FindRecordById(table, id) : nullptr;
  return record != nullptr;
}

void GetRecordStatuses(const CBaseRecord& h, const CBaseRecord& d, int* hs, int* ds) {
  *hs = RecordStatusOf(h);
  *ds = RecordStatusOf(d);
}

// ---- state -------------------------------------------------------------------------------------

CompareRuleState& CompareRules() { return Session().compareRules; }
void ResetCompareRules() { Session().compareRules = CompareRuleState{}; }

// Runs for each examined record. All of the state starts over except the deferral flags, which
// must outlive the record for MarkDeferredRecords. The folder type has to be known before the
// conflict rule is chosen from it.
void InitCompareRules(DWORD id) {
  CompareRuleState& rules = CompareRules();
  const int32_t deferral = rules.deferral;
  rules = CompareRuleState{};
  rules.deferral = deferral;
  CPsFile* reference = Session().recordFile;
  rules.desktop = reference && id ? reference->FindRecord(int32_t(id)) : nullptr;
  rules.folderType = rules.desktop ? FolderTypeOf(*rules.desktop) : 0;
  // Without a desktop record there is no folder to restrict anything: 15 is the value at which
  // ApplyPublicEditRule returns at once.
  rules.permissions = rules.desktop ? rules.desktop->GetAccessFlags() : 15;
  rules.conflictRule = ConflictRuleFor(rules.folderType);
  const CPsCtrl* ctrl = Session().ctrl;
  rules.syncMethod = ctrl ? ctrl->m_syncMethod : kSyncSynchronize;
  rules.folderState = ctrl ? ctrl->m_diagnostic : 0;
  // Has to come after the permissions are read from the record, because it overrides them.
  if (rules.folderState == kDiagnosticNoPermissions) rules.permissions = 0;
  rules.privateHandled = MapOptionWord(2, 0) == 1;
}

// ---- rules -------------------------------------------------------------------------------------

int32_t ApplyPublicEditRule(CBaseRecord& h, CBaseRecord& d, CBaseRecord* p, const RecordOps& ops) {
  // Expects InitCompareRules to have run for this record. The decision is kept in hs and ds and
  // written to the records at the end, so it holds whatever status the copying left. If no case
  // applies, the statuses go back as they were and the result is 0.
  const uint32_t perms = CompareRules().permissions;
  if (perms == 15) return 0;
  int hs = 0, ds = 0;
  GetRecordStatuses(h, d, &hs, &ds);
  int32_t result = 0;
  // The handheld record goes back to the desktop's contents, with the lines that explain it.
  auto revert = [&](std::initializer_list<UINT> ids) {
    LogStrings(ids);
    Title(d, ops);
    // The differences must be logged before Restore, which gives the handheld record the desktop's
    // contents and so removes them.
    if (ops.logChanges) ops.logChanges(h, d);
    Restore(h, d, ops);
    // The desktop now counts as the changed side and the handheld as unchanged.
    hs = kRecStatusNone;
    ds = kRecStatusUpdate;
    result = kRecFlagDesktopWins;
  };
  if (hs == kRecStatusUpdate && ds == kRecStatusNone && !(perms & kAccessModify)) {
    revert({701, 702, 703});
  } else if (hs == kRecStatusUpdate && ds == kRecStatusUpdate) {
    // Adding to both sides matters only if the fields really conflict, so mergeFields is first
    // asked without applying. If each side changed a different field, there is no conflict and the
    // lack of the add permission alone reverts nothing; the modify permission is then checked by
    // itself.
    if (!(perms & kAccessAdd) && CompareRules().conflictRule == kConflictAddBoth && ops.mergeFields &&
        (ops.mergeFields(h, d, p, false) & kRecFlagConflict))
      revert({726, 727, 728});
    else if (!(perms & kAccessModify))
      revert({701, 702, 703});
  } else if (hs == kRecStatusUpdate && ds == kRecStatusDelete && !(perms & kAccessAdd)) {
    LogStrings({721, 722, 723});
    Title(h, ops);
    if (ops.logValues) ops.logValues(h);
    Restore(h, d, ops);
    hs = ds = kRecStatusDelete;
    result = kRecFlagDeleted;
  } else if (IsHandheldDeletion(hs) && (ds == kRecStatusNone || ds == kRecStatusUpdate) &&
             !(perms & kAccessDelete)) {
    const CPsCtrl* ctrl = Session().ctrl;
    // The setting picks the explanation: a lack of permission, or a preference not to delete. The
    // record is restored either way.
    if (ctrl && (ctrl->m_pubQmrPerms & 1))
      LogStrings({707, 708});
    else
      LogStrings({706});
    AddHotSyncLogString(709, kLogPlain);
    Title(d, ops);
    Restore(h, d, ops);
    hs = kRecStatusNone;
    ds = kRecStatusUpdate;
    result = kRecFlagDesktopWins;
  }
  h.SetStatus(hs);
  d.SetStatus(ds);
  return result;
}

// Applies when either side is private. A result of 0 can still follow a change made here, and
// ExamineRecord then goes on to the merge.
int32_t ApplyPrivateRule(CBaseRecord& h, CBaseRecord& d, const RecordOps& ops) {
  if (!CompareRules().privateHandled) return 0;
  const bool hp = RecordPrivateOf(h), dp = RecordPrivateOf(d);
  if (!hp && !dp) return 0;
  int hs = 0, ds = 0;
  GetRecordStatuses(h, d, &hs, &ds);
  int32_t result = 0;
  if (hs == kRecStatusUpdate && ds == kRecStatusUpdate && hp && !dp) {
    // The sides are swapped here: the private handheld record is copied over the public desktop
    // one. Both stay marked as updated.
    if (ops.copyRecord) ops.copyRecord(d, h);
  } else if (hs == kRecStatusUpdate && ds == kRecStatusDelete && dp && !hp) {
    // The desktop's record was private and the handheld's is not: the desktop's deletion wins over
    // the handheld's change.
    hs = kRecStatusDelete;
    result = kRecFlagDeleted;
  } else if (hs == kRecStatusUpdate && ds == kRecStatusDelete && dp && hp && CompareRules().desktop) {
    CompareRules().desktop->RemoveField(kFidKey);
  }
  h.SetStatus(hs);
  d.SetStatus(ds);
  return result;
}

// A changed handheld record is deferred with its contents and its Update status kept, so the
// change is not lost. A deletion is not deferred but undone: the record comes back from the
// desktop's contents.
int32_t ApplyOfflineFolderRule(CBaseRecord& h, CBaseRecord& d, const RecordOps& ops) {
  if (!FolderOffline()) return 0;
  int hs = 0, ds = 0;
  GetRecordStatuses(h, d, &hs, &ds);
  int32_t result = 0;
  if (hs == kRecStatusUpdate) {
    MarkDeferred(kRecFlagDeferredOffline);
    result = kRecFlagDeferredOffline;
  } else if (IsHandheldDeletion(hs)) {
    LogStrings({710});
    AddHotSyncLogString(709, kLogPlain);
    Title(d, ops);
    Restore(h, d, ops);
    hs = kRecStatusNone;
    result = kRecFlagDesktopWins;
  }
  h.SetStatus(hs);
  d.SetStatus(ds);
  return result;
}

// Acts on the locked flag. Unlike the offline rule it clears both statuses in either case, so
// neither side counts as changed afterwards.
int32_t ApplyCrossedSwordsRule(CBaseRecord& h, CBaseRecord& d, CBaseRecord* p, uint32_t permissions,
                               const RecordOps& ops) {
  if (!(permissions & kAccessLocked)) return 0;
  int hs = 0, ds = 0;
  GetRecordStatuses(h, d, &hs, &ds);
  int32_t result = 0;
  if (hs == kRecStatusUpdate) {
    LogStrings({711});
    Title(d, ops);
    MarkDeferred(kRecFlagDeferredLocked);
    hs = ds = kRecStatusNone;
    // The desktop record goes back to what the handheld held at the last HotSync.
    if (p) d.Assign(*p);
    result = kRecFlagDeferredLocked;
  } else if (IsHandheldDeletion(hs)) {
    LogStrings({712});
    AddHotSyncLogString(709, kLogPlain);
    Title(d, ops);
    Restore(h, d, ops);
    hs = ds = kRecStatusNone;
    result = kRecFlagDesktopWins;
  }
  h.SetStatus(hs);
  d.SetStatus(ds);
  return result;
}

// ---- the decision ------------------------------------------------------------------------------

int32_t ExamineRecord(CBaseRecord& h, CBaseTable* local, CBaseTable* prior, const RecordOps& ops) {
  // The result is a flag of the rule or the merge that settled the record. It is 0 when nothing
  // did, and also when a table is not given or the record has no id yet.
  const DWORD id = RecordIdOf(h);
  if (!local || !prior || !id) return 0;
  if (ops.trimNote) ops.trimNote(h);
  // Must come before any rule: they all read the state it fills in for this id.
  InitCompareRules(id);

  CBaseRecord* d = nullptr;
  // A record not found by its id gets a second chance, as matchNew may find a desktop record that
  // belongs to it.
  if (!FindTableRecordById(id, d, local) && ops.matchNew) ops.matchNew(h, d, *local);
  CBaseRecord* p = nullptr;
  FindTableRecordById(id, p, prior);
  // Comes before the return for a record without a desktop partner, so the prior version is marked
  // as deleted in that case too. `p` stays usable as the base of the merge below.
  if (CompareRules().privateHandled && p && (RecordPrivateOf(h) || RecordPrivateOf(*p)))
    p->SetStatus(kRecStatusDelete);
  if (!d) return 0;

  if (CompareRules().desktop) {
    // A folder that cannot take the change now defers it; what the rule does not settle stays
    // deferred too.
    if (FolderOffline()) {
      const int32_t r = ApplyOfflineFolderRule(h, *d, ops);
      return r ? r : kRecFlagDeferredOffline;
    }
    if (CompareRules().permissions & kAccessLocked) {
      const int32_t r = ApplyCrossedSwordsRule(h, *d, p, CompareRules().permissions, ops);
      return r ? r : kRecFlagDeferredLocked;
    }
  }
  if (CompareRules().permissions != kAccessDefault) {
    // A result other than 0 settles the record, and the later rules must not see it, since its
    // statuses have just been rewritten.
    if (const int32_t r = ApplyPublicEditRule(h, *d, p, ops)) return r;
  }
  if (CompareRules().privateHandled) {
    if (const int32_t r = ApplyPrivateRule(h, *d, ops)) return r;
  }
  if (ops.keepUnmapped) {
    // keepUnmapped may touch the desktop record's status. Putting it back stops an unchanged
    // record from looking updated and entering the merge below.
    const int ds = RecordStatusOf(*d);
    ops.keepUnmapped(h, *d);
    d->SetStatus(ds);
  }
  int hs = 0, ds = 0;
  GetRecordStatuses(h, *d, &hs, &ds);
  // Comes after the permission rule, so a deletion that is not permitted has been undone by then.
  // The callback deals with the rest, and the result stays 0.
  if (hs == kRecStatusDelete && ds == kRecStatusUpdate && ops.deletedAgainstChanged) {
    ops.deletedAgainstChanged(h, *d);
    return 0;
  }
  // A change on one side needs no merge; the statuses already say which side it is.
  if (hs != kRecStatusUpdate || ds != kRecStatusUpdate || !ops.mergeFields) return 0;
  // Without the prior version nothing shows which side changed a field, so the merge is left out
  // except in a one-time resync.
  if (!p && CompareRules().syncMethod != kSyncResyncOnce) return 0;
  // Two passes: the first one just looks for conflicts, the second writes. A record with a
  // conflict is thus left unmerged on both sides, not half merged, and the caller acts on the
  // flag.
  const int32_t result = ops.mergeFields(h, *d, p, false);
  if (!(result & kRecFlagConflict)) {
    ops.mergeFields(h, *d, p, true);
    d->SetStatus(kRecStatusNone);
  }
  return result;
}

// Meant to run after the records have been examined, when the deferral flags are complete. It
// rewrites each deferred handheld record with its own data, so that the next HotSync treats it as
// changed.
Status MarkDeferredRecords(CKrBaseMonitor& monitor, const char* source, int32_t line) {
  CPsFile* file = Session().recordFile;
  if (!CompareRules().deferral || !file) return kOk;
  std::vector<BYTE> buffer(kDeferredBufferSize);
  bool marked = false;
  for (const auto& r : file->Records()) {
    // Asked for every record, even those skipped below, so a lost connection ends a long loop
    // early. The closing log lines are not written then.
    if (Status status = CheckHandheldComm(source, line)) return status;
    if (!(r->m_header.flags & kHeaderDeferred) || !r->m_key) continue;
    SyncRawRecord raw;
    raw.dbHandle = monitor.DbHandle();
    raw.recordId = DWORD(r->m_key);
    raw.data = buffer.data();
    raw.bufferSize = DWORD(buffer.size());
    // A record that cannot be read is passed over; the others are still marked.
    if (SyncReadRecordById(&raw)) continue;
    // Written after the sync flags were reset, the record is dirty again: the next HotSync sees it.
    raw.attributes |= kSyncRecDirty;
    if (SyncWriteRec(&raw) == 0) marked = true;
  }
  // The explanation is logged once for the whole table, and only if at least one record was
  // rewritten. Both reasons can appear.
  if (marked) {
    if (CompareRules().deferral & kRecFlagDeferredOffline) AddHotSyncLogStrings(731, 732, kLogWarning);
    if (CompareRules().deferral & kRecFlagDeferredLocked) AddHotSyncLogStrings(714, 715, kLogWarning);
  }
  return kOk;
}

// ---- merge -------------------------------------------------------------------------------------

void MergeFieldStep(bool hh, bool pc, int32_t rule, MergeCounts& counts, bool* toHandheld, bool* toDesktop) {
  // `hh` and `pc` say which side changed, and a change travels to the other side. With both set,
  // the desktop's rule clears `hh`, which leaves one copy to the handheld. A rule that favours
  // neither side counts a conflict and leaves both directions set.
  if (hh && pc) {
    if (rule == kConflictUseDesktop)
      hh = false;
    else if (rule == kConflictUseHandheld)
      pc = false;
    else
      ++counts.conflicts;
  }
  counts.toHandheld += pc;
  counts.toDesktop += hh;
  *toHandheld = pc;
  *toDesktop = hh;
}

namespace {

// Removes blanks and tabs, not line ends: "a \n" stays as it is.
std::string TrimTrailingBlanks(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  return s;
}

// Whether a row's values agree: `againstPrior` compares the handheld with the prior version.
bool RowSame(const MergeFieldRow& row, const CBaseRecord& a, const CBaseRecord& b, bool againstPrior) {
  // A row compares by number if it has one, otherwise by text. A row with neither always agrees,
  // so it cannot start a merge by itself.
  if (row.number) return row.number(a) == row.number(b);
  if (!row.text) return true;
  const std::string x = row.text(a), y = row.text(b);
  switch (row.compare) {
    case FieldCompare::kIgnoreCase:
      return SameTextWhateverLineEnds(x, y, true);
    case FieldCompare::kDescription:
      // Descriptions may differ in form between the two sides, so these go through
      // CompareDescriptions. Against the prior version any difference counts as a change.
      return againstPrior ? x == y : CompareDescriptions(x, y);
    case FieldCompare::kTrailingBlanks:
      return SameTextWhateverLineEnds(TrimTrailingBlanks(x), TrimTrailingBlanks(y), false);
    case FieldCompare::kExact:
      break;
  }
  return x == y;
}

}  // namespace

// Merges the rows group by group; a row with group 0 stands alone. One changed row moves its whole
// group, so values that belong together never end up mixed from both sides. With `apply` false the
// counts are filled in and the records stay untouched.
void MergeFieldTable(const MergeFieldRow* rows, size_t count, CBaseRecord& h, CBaseRecord& d,
                     const CBaseRecord& p, bool apply, MergeCounts& counts, CBaseRecord* scratch) {
  const CompareRuleState& rules = CompareRules();
  // The handheld's changes are found by comparing with the prior version, the desktop's by the
  // change marks on its record. A row can watch a second field; 0 means it has none.
  auto desktopChanged = [&](const MergeFieldRow& row) {
    return IsDesktopFieldChanged(rules.desktop, row.field, rules.syncMethod) ||
           (row.field2 && IsDesktopFieldChanged(rules.desktop, row.field2, rules.syncMethod));
  };
  for (size_t i = 0; i < count;) {
    // The group: this row and the next rows of the same non-zero group.
    size_t end = i + 1;
    while (rows[i].group && end < count && rows[end].group == rows[i].group) ++end;
    // The first row answers for its whole group.
    if (rows[i].applies && !rows[i].applies(h, d)) {
      i = end;
      continue;
    }
    bool same = true, moved = false, pc = false;
    for (size_t k = i; k < end; ++k) {
      same = same && RowSame(rows[k], h, d, false);
      const auto set = rows[k].setBeside;
      moved = moved || !RowSame(rows[k], h, p, true) || (set && set(h, p, false));
      pc = pc || desktopChanged(rows[k]) || (set && set(d, p, true));
    }
    // A fallback for when neither side looks changed: a row that follows the desktop is compared
    // with the prior version by value. Without it, MergeFieldStep would get two false flags and
    // the difference would stay.
    for (size_t k = i; k < end && !moved && !pc; ++k)
      pc = rows[k].followsDesktop && !RowSame(rows[k], d, p, true);
    // Equal values need no copy and are no conflict, even if both sides made the same change.
    if (!same) {
      bool toH = false, toD = false;
      MergeFieldStep(moved, pc, rules.conflictRule, counts, &toH, &toD);
      // Both directions are set only under a conflict, and the values are then exchanged. Copying
      // h to d and d to h in turn would lose one of them, hence the scratch record; without one
      // the group is left alone.
      if (apply && toH && toD) {
        // Under a conflict each side takes the other's value from before the merge.
        if (scratch) {
          for (size_t k = i; k < end; ++k) {
            rows[k].copy(*scratch, h);
            rows[k].copy(h, d);
            rows[k].copy(d, *scratch);
          }
        }
      } else if (apply) {
        for (size_t k = i; k < end; ++k) {
          if (toH) rows[k].copy(h, d);
          if (toD) rows[k].copy(d, h);
        }
      }
    }
    i = end;
  }
}

// ---- change log --------------------------------------------------------------------------------

std::string FieldLabel(int16_t id) {
  // These five ids have numbered labels, from 1302 as "Phone 1" to 1306 as "Phone 5", and need no
  // map. Other fields take their name from the map, or an empty label without one.
  if (id >= 1302 && id <= 1306) return FormatText("Phone %ld", long(id - 1301));
  CPsMapFile* map = Session().fieldMap.get();
  if (!map) return {};
  std::string name = map->GetFieldName(1, id);
  if (name.empty()) name = map->GetFieldName(0, id);
  return name;
}

// A value of exactly 30 characters still fits on one line, 31 do not; the repeat rule has 60. A CR
// forces the long form whatever the length.
bool UseLongChangeForm(const std::string& a, const std::string& b, int16_t id) {
  const size_t limit = id == kFidRepeatRule ? 60 : 30;
  return a.size() > limit || b.size() > limit || a.find('\r') != std::string::npos ||
         b.find('\r') != std::string::npos;
}

void LogFieldChange(const std::string& a, const std::string& b, int16_t id) {
  if (a == b) return;
  auto lines = [](std::string text) {
    // Every line of the text, blank ones too, until nothing is left.
    std::string line;
    // SplitFirstLine takes the line off the front of `text`, which is what ends the loop. The
    // lambda has its own copy, so the caller's string stays whole.
    while (!text.empty()) {
      SplitFirstLine(&text, &line, 60);
      AddHotSyncLogEntry(line, kLogPlain);
    }
  };
  AddHotSyncLogEntry(FieldLabel(id) + ":", kLogPlain);
  lines(a);
  AddHotSyncLogEntry("QMR changed to:", kLogPlain);
  lines(b);
}

// `a` is the old value and `b` the new one. Equal values log nothing, and long or multi-line ones
// go to LogFieldChange.
void LogFieldChangeLine(const std::string& a, const std::string& b, int16_t id) {
  if (a == b) return;
  if (UseLongChangeForm(a, b, id)) {
    LogFieldChange(a, b, id);
    return;
  }
  AddHotSyncLogEntry("        " + FieldLabel(id) + ": \"" + a + "\" QMR changed to \"" + b + "\"", kLogPlain);
}

void LogFieldValue(const std::string& text, int16_t id) {
  if (text.empty()) return;
  // 60 characters are shown whole; from 61 on the text is cut to 60 and "..." is added.
  const std::string shown = text.size() > 60 ? text.substr(0, 60) + "..." : text;
  AddHotSyncLogEntry("        " + FieldLabel(id) + ": \"" + shown + "\"", kLogPlain);
}

}  // namespace qm
