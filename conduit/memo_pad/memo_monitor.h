// The Memo Pad's sync monitor over the engine's table-record slots, and the Memo record decision
// the passes ask before the base's: which desktop memo belongs to a handheld memo (its id, else the
// same body ignoring case) and how the body and category of two changed memos merge.
#pragma once

#include <string>

#include "conduit/engine/compare_rules.h"
#include "conduit/engine/table_monitor.h"
#include "conduit/memo_pad/memo_converter.h"
#include "conduit/memo_pad/memo_records.h"

namespace qm::memo {

class CKrMemoMonitor : public CKrTableMonitor<CMemoTable, CMemoRecord> {
 public:
  CKrMemoMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance);
  ~CKrMemoMonitor() override;
  // Slot 24: the memo's line in the HotSync log.
  void DescribeRecord(const CBaseRecord& record, std::string& text) override;

 protected:
  void CheckPassRecord(CBaseRecord& record, bool toHandheld) override;
  int32_t ProcessPassRecord(CBaseRecord& handheld) override;
};

// The settings the Memo content match reads, from the session.
struct MemoDecisionOptions {
  int32_t categoryOption = 1;  // categories travel by name
  int32_t privateOption = 0;   // private memos stay on the handheld
  bool categoryMapped = true;  // the field map carries 4003
};
MemoDecisionOptions CurrentMemoDecisionOptions();

// The desktop memo of a handheld memo that has none by id: a memo of the same id, or one without
// id whose body equals ignoring case (and, when categories travel and 4003 is mapped, its
// category); such a memo takes the handheld id. None for a private handheld memo under private
// handling, whose private desktop memos are not looked at either.
bool MemoMatchNewRecord(const CMemoRecord& handheld, CMemoRecord*& desktop, CBaseTable& table,
                        const MemoDecisionOptions& options);
// The body (ignoring case) and the category index of two changed memos against the previous copy
// (null: an empty memo), by the compare rules' conflict rule and desktop-side record.
int32_t MemoMergeFields(CMemoRecord& handheld, CMemoRecord& desktop, const CMemoRecord* prior, bool apply);
// Without categories travelling by name (or 4003 unmapped) the desktop memo keeps the handheld's
// category.
void MemoResolveCategory(const CMemoRecord& handheld, CMemoRecord& desktop,
                         const MemoDecisionOptions& options);
// The target takes the source's body, private flag and category.
void MemoCopyRecordFields(CMemoRecord& target, const CMemoRecord& source);
// Change-log lines of body, private mark and category between two memos, and the value lines of
// one; category names from the handheld's categories of this HotSync.
void MemoLogChanges(const CMemoRecord& from, const CMemoRecord& to);
void MemoLogValues(const CMemoRecord& record);
// The Memo record operations of the shared record decision.
const RecordOps& MemoRecordOps();
// The decision before the base monitor's: 0, a folder rule's flag or the merge's result word.
int32_t MemoExamineRecord(CMemoRecord& handheld, CBaseTable* desktop, CBaseTable* archive);

// The Memo Pad's conduit profile.
const CConduitProfile& MemoProfile();

}  // namespace qm::memo
