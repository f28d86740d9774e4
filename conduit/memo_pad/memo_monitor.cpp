// The Memo monitor's slots (the engine's table-record slots with the Memo converter and checks)
// and the Memo record decision over the engine's compare helpers and field-table merge.
#include "conduit/memo_pad/memo_monitor.h"

#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/record_layer.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/text_utils.h"

namespace qm::memo {

namespace {

constexpr const char* kMonitorSource = "krMemMon.cpp";

CCategoryMgr* g_logCategories = nullptr;  // the handheld's categories while a pass runs

const CMemoRecord& Memo(const CBaseRecord& r) { return static_cast<const CMemoRecord&>(r); }
CMemoRecord& Memo(CBaseRecord& r) { return static_cast<CMemoRecord&>(r); }

std::string Body(const CBaseRecord& r) {
  std::string body;
  Memo(r).GetMemo(body);
  return body;
}
std::string CategoryName(const CBaseRecord& r) {
  CCategory* c = g_logCategories ? g_logCategories->FindIndex(RecordCategoryOf(r)) : nullptr;
  return c && RecordCategoryOf(r) ? c->GetName() : std::string();
}
std::string PrivateMark(const CBaseRecord& r) { return RecordPrivateOf(r) ? "Private" : ""; }

const MergeFieldRow kMergeRows[] = {
    {kFidBody, 0, FieldCompare::kIgnoreCase, 0, Body, nullptr,
     [](CBaseRecord& t, const CBaseRecord& s) { Memo(t).SetMemo(Body(s)); }, nullptr},
    {kFidCategory, 0, FieldCompare::kExact, 0, nullptr,
     [](const CBaseRecord& r) { return int64_t(RecordCategoryOf(r)); },
     [](CBaseRecord& t, const CBaseRecord& s) { t.SetCategoryId(RecordCategoryOf(s)); }, nullptr, nullptr,
     true},
};

}  // namespace

CKrMemoMonitor::CKrMemoMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance)
    : CKrTableMonitor(host, properties, instance, std::make_unique<CKrMemoConverter>(), kMonitorSource,
                      kRawBufferSize, false) {}

CKrMemoMonitor::~CKrMemoMonitor() { g_logCategories = nullptr; }

void CKrMemoMonitor::DescribeRecord(const CBaseRecord& record, std::string& text) {
  text = MemoIndentedText(Memo(record));
}

void CKrMemoMonitor::CheckPassRecord(CBaseRecord& record, bool toHandheld) {
  DescribeCurrentMemoRecord(Memo(record));
  DumpMemoRecordFields(Memo(record), toHandheld ? kCheckToHandheld : kCheckFromHandheld);
}

int32_t CKrMemoMonitor::ProcessPassRecord(CBaseRecord& handheld) {
  g_logCategories = m_RemCategory.get();
  return MemoExamineRecord(Memo(handheld), m_pLocalTable.get(), m_pArchiveTable.get());
}

MemoDecisionOptions CurrentMemoDecisionOptions() {
  const RecordLayerOptions o = CurrentRecordLayerOptions();
  MemoDecisionOptions d;
  d.categoryOption = o.categoryOption;
  d.privateOption = o.privateOption;
  d.categoryMapped = IsFieldMapped(kFidCategory);
  return d;
}

namespace {
// Bodies equal ignoring case and the form of their line ends share their key.
std::string FoldedBody(const CBaseRecord& r) { return Upper1252(LineEndsAsLf(Body(r))); }
}  // namespace

bool MemoMatchNewRecord(const CMemoRecord& h, CMemoRecord*& out, CBaseTable& table,
                        const MemoDecisionOptions& o) {
  out = nullptr;
  const bool privateHandling = o.privateOption == 1;
  if (!table.GetRecordCount() || (privateHandling && RecordPrivateOf(h))) return false;
  const DWORD id = RecordIdOf(h);
  if (CBaseRecord* same = FindRecordById(&table, id); same && !(privateHandling && RecordPrivateOf(*same))) {
    out = &Memo(*same);
    return true;
  }
  // First under the category the memo is filed under, then (a Re-Synchronize) one the desktop's
  // categories name.
  const bool withCategory = o.categoryOption != 0 && o.categoryMapped;
  CBaseRecord* found = nullptr;
  for (const bool exact : {true, false}) {
    if (found) break;
    found = FindNewRecordByContent(&table, FoldedBody(h), FoldedBody, [&](const CBaseRecord& d) {
      return !(privateHandling && RecordPrivateOf(d)) && (!withCategory || FiledAlike(h, d, exact));
    });
  }
  if (!found) return false;
  found->SetRecordId(id);
  IndexRecordId(&table, found);
  out = &Memo(*found);
  return true;
}

int32_t MemoMergeFields(CMemoRecord& h, CMemoRecord& d, const CMemoRecord* p, bool apply) {
  // Without a prior version: an empty memo, filed where the handheld's is when that pairs with
  // the desktop's category (FiledAlike).
  CMemoRecord empty;
  if (!p && FiledAlike(h, d, false)) empty.SetCategoryId(RecordCategoryOf(h));
  MergeCounts counts;
  CMemoRecord scratch;
  MergeFieldTable(kMergeRows, h, d, p ? *p : empty, apply, counts, &scratch);
  return counts.Result();
}

void MemoResolveCategory(const CMemoRecord& h, CMemoRecord& d, const MemoDecisionOptions& o) {
  if (!o.categoryMapped || o.categoryOption == 0) d.SetCategoryId(RecordCategoryOf(h));
}

void MemoCopyRecordFields(CMemoRecord& target, const CMemoRecord& source) {
  target.SetMemo(Body(source));
  target.SetPrivate(RecordPrivateOf(source));
  target.SetCategoryId(RecordCategoryOf(source));
}

void MemoLogChanges(const CMemoRecord& from, const CMemoRecord& to) {
  LogFieldChangeLine(Body(from), Body(to), kFidBody);
  LogFieldChangeLine(PrivateMark(from), PrivateMark(to), kFidPrivate);
  LogFieldChangeLine(CategoryName(from), CategoryName(to), kFidCategory);
}

void MemoLogValues(const CMemoRecord& r) {
  LogFieldValue(Body(r), kFidBody);
  LogFieldValue(PrivateMark(r), kFidPrivate);
  LogFieldValue(CategoryName(r), kFidCategory);
}

const RecordOps& MemoRecordOps() {
  LinkCompareRuleStrings();
  static const RecordOps ops = [] {
    RecordOps o;
    o.copyRecord = [](CBaseRecord& t, const CBaseRecord& s) { MemoCopyRecordFields(Memo(t), Memo(s)); };
    o.logTitle = [](const CBaseRecord& r) { AddHotSyncLogEntry(MemoLogRecordTitle(Memo(r)), kLogPlain); };
    o.logChanges = [](const CBaseRecord& a, const CBaseRecord& b) { MemoLogChanges(Memo(a), Memo(b)); };
    o.logValues = [](const CBaseRecord& r) { MemoLogValues(Memo(r)); };
    // A new desktop memo with the handheld memo's text is that memo: the handheld's letter case
    // stands, and the pair is not kept twice as changed on both sides.
    o.matchNew = [](CBaseRecord& h, CBaseRecord*& out, CBaseTable& table) {
      CMemoRecord* d = nullptr;
      const bool found = MemoMatchNewRecord(Memo(h), d, table, CurrentMemoDecisionOptions());
      if (found && RecordStatusOf(*d) == kRecStatusAdd) d->SetStatus(kRecStatusNone);
      out = d;
      return found;
    };
    o.mergeFields = [](CBaseRecord& h, CBaseRecord& d, CBaseRecord* p, bool apply) {
      return MemoMergeFields(Memo(h), Memo(d), p ? &Memo(*p) : nullptr, apply);
    };
    o.keepUnmapped = [](CBaseRecord& h, CBaseRecord& d) {
      MemoResolveCategory(Memo(h), Memo(d), CurrentMemoDecisionOptions());
    };
    o.trimNote = [](CBaseRecord& h) { MemoTrimTrailingBreaks(Memo(h)); };
    return o;
  }();
  return ops;
}

int32_t MemoExamineRecord(CMemoRecord& h, CBaseTable* local, CBaseTable* archive) {
  // The previous copy of a memo is the archive lookup table's, which the monitor's archive table
  // only stands in for as "a table is there".
  if (!archive) return 0;
  return ExamineRecord(h, local, State().prior ? State().prior.get() : archive, MemoRecordOps());
}

}  // namespace qm::memo
