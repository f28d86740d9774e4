// The Memo Pad's record side: the memo fields of a record-file record, the Memo rows of the
// engine's record layer (a record-file record into the table, a table record into the output
// file, private recovery), the record texts of the trace, the progress dialog and the HotSync log,
// the field check, and the hooks the engine calls by name around the record files.
#pragma once

#include <string>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/record_layer.h"
#include "platform/handheld/memo_table.h"

namespace qm::memo {

enum FieldId : int16_t {
  kFidEntryId = 2,
  kFidRecordId = 101,
  kFidBody = 4002,
  kFidCategory = 4003,
  kFidPrivate = 4005,
};

// The field check cuts a longer body.
constexpr size_t kMaxBody = 4192;

// The number a new field header carries (the engine's rule with the Memo rows).
int16_t MemoFieldNumber(int16_t id);
// Adds (or replaces) a field: a text (`data` a NUL-terminated string) or a number of its type.
Status MemoAddField(CPsRecord* record, int16_t id, uint16_t type, const void* data);

// The body up to its first CR, cut to 80 characters.
std::string MemoTitle(const CMemoRecord& record);
// The title on the progress dialog, and with the status word and id the trace's current record.
void DescribeCurrentMemoRecord(const CMemoRecord& record);
// Seven spaces and the first 70 characters of the body.
std::string MemoIndentedText(const CMemoRecord& record);
// Four spaces and the body cut to 30 characters.
std::string MemoLogRecordTitle(const CMemoRecord& record);

// The field check of a memo passing between the two sides (a FieldCheckMode): a body over 4192
// characters is cut, with a "Bad Field-" line naming "Memo Body" and, because the memo loses its
// tail, string 1050 and the record line in the HotSync log. 0 for a deleted memo.
LONG DumpMemoRecordFields(CMemoRecord& record, int32_t direction);

// Removes trailing line breaks so that at most one remains; true when the body changed.
bool MemoTrimTrailingBreaks(CMemoRecord& record);

// What the conduit holds for one HotSync (the record files and the archive lookup table).
RecordFiles& State();
const RecordLayerRows& MemoRecordLayer();
// The archive lookup table's memo of an id (0 and an empty table: none).
bool MemoFindArchivedRecord(DWORD id, CMemoRecord*& record);

// ---- hooks ----
// The engine's record-file hooks over the Memo table, state and rows.
struct MemoRecordFiles {
  using Table = CMemoTable;
  static RecordFiles& Files() { return State(); }
  static const RecordLayerRows& Rows() { return MemoRecordLayer(); }
};
using MemoHooks = RecordFileHooks<MemoRecordFiles>;
constexpr auto MemoOpenPsFile = &MemoHooks::OpenPsFile;
constexpr auto MemoGetRemPriorTable = &MemoHooks::GetRemPriorTable;
constexpr auto MemoLoadLocalTable = &MemoHooks::LoadLocalTable;
constexpr auto MemoRecoverPrivateRecords = &MemoHooks::RecoverPrivate;
constexpr auto MemoCopyToPsFileHook = &MemoHooks::CopyToPsFile;
constexpr auto MemoSaveUpdateFile = &MemoHooks::WritePsFile;
constexpr auto MemoIsPrivateSkip = &MemoHooks::IsPrivateSkip;
void MemoTraceRecordHook(CKrBaseMonitor& monitor, const CBaseRecord& record);
// After the sync flags were reset: the memos whose change a folder rule deferred are marked
// modified again on the handheld.
Status MemoMarkDeferredRecords(CKrBaseMonitor& monitor);
// When a HotSync starts: the keys the last HotSync left, by which a note that comes without its
// handheld id takes its memo's private mark; forgotten when the HotSync ends.
void MemoReadLastKeys();
void MemoForgetLastKeys();
void MemoReleaseTables();

}  // namespace qm::memo
