// The record decision every table conduit (Date Book, To Do List, Memo Pad) runs before the base
// monitor's per-record decision, and what it is made of: the compare-rule state of the handheld
// record at hand (its desktop-side record of the reference record file, the folder's permissions
// and conflict rule), the four folder rules that explain themselves in the HotSync log, the
// three-way merge over a conduit's table of fields, the change-log lines, and the re-marking of
// deferred records after the sync flags were reset. A conduit supplies its record operations
// (copy, title, change lines, dump, content match, merge, unmapped fields) as a table.
#pragma once

#include <cstdint>
#include <string>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/engine_context.h"
#include "foundation/record_model.h"

namespace qm {

// Links the folder rules' HotSync log texts (701-732) into the calling conduit's string table.
void LinkCompareRuleStrings();

// ---- helpers ----------------------------------------------------------------------------------

// True when the current field map carries the field, and when no map is loaded.
bool IsFieldMapped(int16_t id);

// Texts of the two sides (notes, a memo's text) compare whatever the form of their line ends: the
// handheld's come with CR LF, while a desktop text may end its lines with LF alone. The text with
// every CR LF, and every CR alone, as LF alone, and every byte the handheld cannot show as the
// "?" it holds for it (what such texts are compared, or looked up, by):
std::string LineEndsAsLf(const std::string& text);
// Two texts are the same whatever their line ends (and, when asked, their letter case).
bool SameTextWhateverLineEnds(const std::string& a, const std::string& b, bool ignoreCase);

// The desktop-side record's change state of a field: any non-zero state counts as changed.
// Without a desktop-side record only Re-Synchronize Once counts every field as changed.
bool IsDesktopFieldChanged(const CPsRecord* desktop, int16_t id, int32_t syncMethod);

// Whether field 121 of this session's records can mark a public folder (1). The desktop store
// module sends its folder's item kind in that field, and the kind of an appointment is 1 too: a
// Date Book record never counts as public by it.
bool FolderTypeMarksPublic();
// A record-file record's folder type (field 121), 0 where the field holds the item kind.
int32_t FolderTypeOf(const CPsRecord& record);

// The conflict rule of the control for a record of a folder type (1: a public folder).
int32_t ConflictRuleFor(int32_t folderType);

// The table's record of an id into `record` (null and false when absent or the table is empty).
bool FindTableRecordById(DWORD id, CBaseRecord*& record, CBaseTable* table);
// Both records' statuses.
void GetRecordStatuses(const CBaseRecord& handheld, const CBaseRecord& desktop, int* hs, int* ds);
// A handheld status that means the record was deleted (bit 4 or 0x80).
inline bool IsHandheldDeletion(int status) {
  return (status & kRecStatusDelete) || (status & kRecStatusArchive);
}

// ---- compare-rule state -----------------------------------------------------------------------

// The state (engine_context.h) lives in the session: a HotSync starts with the defaults.
CompareRuleState& CompareRules();
// Everything, the deferral flags too, back to the defaults (tests).
void ResetCompareRules();
// The state of one handheld record id, from the session's reference record file, control and map.
void InitCompareRules(DWORD id);

// ---- record operations of a conduit -----------------------------------------------------------

struct RecordOps {
  // The target takes the source's contents (what "restore" means); statuses stay.
  void (*copyRecord)(CBaseRecord& target, const CBaseRecord& source) = nullptr;
  // One HotSync log line naming a record.
  void (*logTitle)(const CBaseRecord& record) = nullptr;
  // Change lines for the fields that differ from `from` to `to`.
  void (*logChanges)(const CBaseRecord& from, const CBaseRecord& to) = nullptr;
  // One value line per non-empty field.
  void (*logValues)(const CBaseRecord& record) = nullptr;
  // A table record without an id that holds the handheld record's contents (it takes the id).
  bool (*matchNew)(CBaseRecord& handheld, CBaseRecord*& out, CBaseTable& table) = nullptr;
  // Three-way merge; `prior` may be null (Re-Synchronize Once: compared with an empty record).
  // kRecFlagConflict / kRecFlagToHandheld / kRecFlagToDesktop; with `apply` the values move.
  int32_t (*mergeFields)(CBaseRecord& handheld, CBaseRecord& desktop, CBaseRecord* prior,
                         bool apply) = nullptr;
  // Fields the map does not carry: the desktop record keeps the handheld's values.
  void (*keepUnmapped)(CBaseRecord& handheld, CBaseRecord& desktop) = nullptr;
  // Optional: the handheld record's note trimmed before the decision.
  void (*trimNote)(CBaseRecord& handheld) = nullptr;
  // Optional: a handheld deletion against a desktop change (the Date Book's alarm-only rule).
  void (*deletedAgainstChanged)(CBaseRecord& handheld, CBaseRecord& desktop) = nullptr;
};

// ---- the folder rules (each reads both statuses and writes both back; 0: not applied) ---------

// A public folder without the permission for what the handheld did: the handheld record is
// restored from the desktop (kRecFlagDesktopWins) or, edited against a desktop deletion without
// add permission, deleted (kRecFlagDeleted).
int32_t ApplyPublicEditRule(CBaseRecord& h, CBaseRecord& d, CBaseRecord* p, const RecordOps& ops);
// Private records kept on the handheld: a private handheld edit goes to the desktop record; a
// public handheld edit of a private record deleted on the desktop is deleted (kRecFlagDeleted).
int32_t ApplyPrivateRule(CBaseRecord& h, CBaseRecord& d, const RecordOps& ops);
// An offline folder (or folder state 19): an edit is deferred (kRecFlagDeferredOffline), a
// deletion restored (kRecFlagDesktopWins).
int32_t ApplyOfflineFolderRule(CBaseRecord& h, CBaseRecord& d, const RecordOps& ops);
// A Crossed Swords record: an edit is deferred (kRecFlagDeferredLocked) and the desktop record
// goes back to the prior version, a deletion restored (kRecFlagDesktopWins).
int32_t ApplyCrossedSwordsRule(CBaseRecord& h, CBaseRecord& d, CBaseRecord* p, uint32_t permissions,
                               const RecordOps& ops);

// The record decision of one handheld record: 0 (the base monitor decides), a merge result or a
// folder rule's flag. 0 unless both tables are given and the record has an id.
int32_t ExamineRecord(CBaseRecord& handheld, CBaseTable* local, CBaseTable* prior, const RecordOps& ops);

// Re-marks on the handheld, as modified, the records whose change was deferred (the hook after
// "SyncResetSyncFlags"), then logs 731-732 / 714-715. Source names the keep-alive checks.
Status MarkDeferredRecords(CKrBaseMonitor& monitor, const char* source, int32_t line);

// ---- the three-way merge over a field table ---------------------------------------------------

// Counters of one three-way merge; the result word's bits 0x01 (a conflict), 0x10 (the handheld
// takes desktop values) and 0x20 (the desktop takes handheld values).
struct MergeCounts {
  int conflicts = 0, toHandheld = 0, toDesktop = 0;
  int32_t Result() const { return (conflicts ? 0x01 : 0) | (toHandheld ? 0x10 : 0) | (toDesktop ? 0x20 : 0); }
};
// One field group whose values differ: rule 2 lets the desktop's change win, rule 3 the
// handheld's, any other rule counts a conflict when both changed. Sets which side takes the
// other's value.
void MergeFieldStep(bool handheldChanged, bool desktopChanged, int32_t rule, MergeCounts& counts,
                    bool* toHandheld, bool* toDesktop);

// How two values of a field compare.
enum class FieldCompare {
  kExact,
  kIgnoreCase,      // texts without regard to case or to the form of their line ends (notes)
  kDescription,     // handheld against desktop by the description rule; against the prior exactly
  kTrailingBlanks,  // texts less their trailing blanks, whatever their line ends (notes)
};

// One row of a conduit's field table. Rows with the same non-zero group next to each other
// merge as one (equal when all are, changed when any is, copied together).
struct MergeFieldRow {
  int16_t field = 0;   // the desktop field whose change state tells a desktop change
  int16_t field2 = 0;  // a second one (0: none)
  FieldCompare compare = FieldCompare::kExact;
  int group = 0;
  std::string (*text)(const CBaseRecord& r) = nullptr;  // a text field's value, or
  int64_t (*number)(const CBaseRecord& r) = nullptr;    // a number field's value
  void (*copy)(CBaseRecord& target, const CBaseRecord& source) = nullptr;
  // Null, or whether the row takes part for this pair (checked when the row is reached).
  bool (*applies)(const CBaseRecord& h, const CBaseRecord& d) = nullptr;
  // Null, or whether a side (`desktop`: the desktop's) set the group's value beside the prior
  // record P though neither the values nor the desktop's field states show it.
  bool (*setBeside)(const CBaseRecord& side, const CBaseRecord& p, bool desktop) = nullptr;
  // A value the load gives the desktop's record anew each time the desktop sends it (the record's
  // category, filed the desktop's way): where the handheld kept its value, the desktop's goes to it
  // as a change of the desktop's, though the desktop's field states do not show one.
  bool followsDesktop = false;
};

// Merges the rows over H, D and P (P: the prior record, or an empty one) with the state's
// conflict rule and desktop-side record; with `apply` each side takes the other's values. Under a
// conflict both sides take the other's value through `scratch` (a record of the same kind; null:
// neither is written).
void MergeFieldTable(const MergeFieldRow* rows, size_t count, CBaseRecord& h, CBaseRecord& d,
                     const CBaseRecord& p, bool apply, MergeCounts& counts, CBaseRecord* scratch = nullptr);
template <size_t N>
void MergeFieldTable(const MergeFieldRow (&rows)[N], CBaseRecord& h, CBaseRecord& d, const CBaseRecord& p,
                     bool apply, MergeCounts& counts, CBaseRecord* scratch = nullptr) {
  MergeFieldTable(rows, N, h, d, p, apply, counts, scratch);
}

// ---- change-log lines -------------------------------------------------------------------------

// A field's label: "Phone %ld" for the phone fields 1302-1306, else the field map's name (empty
// when the map has none).
std::string FieldLabel(int16_t id);
// The long form when a text is longer than the limit (30 characters, 60 for the repeat field)
// or holds a CR.
bool UseLongChangeForm(const std::string& a, const std::string& b, int16_t id);
// "%s:", a's lines of at most 60 characters, "QMR changed to:", b's lines (every line of both).
void LogFieldChange(const std::string& a, const std::string& b, int16_t id);
// Nothing for equal texts; the long form, or one line with both texts.
void LogFieldChangeLine(const std::string& a, const std::string& b, int16_t id);
// One labelled value line (over 60 characters: the first 60 and "..."); nothing for an empty text.
void LogFieldValue(const std::string& text, int16_t id);

}  // namespace qm
