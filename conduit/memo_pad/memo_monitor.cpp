// The Memo monitor's slots (the engine's table-record slots with the Memo converter and checks)
// and the Memo record decision over the engine's compare helpers and field-table merge.
#include "conduit/memo_pad/memo_monitor.h"

#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/field_check.h"
#include "foundation/control_file.h"
#include "foundation/text_utils.h"

namespace qm::memo {

namespace {

constexpr const char* kSource = "krMemMon.cpp";

std::string Body(const CBaseRecord& r) {
  std::string body;
  static_cast<const CMemoRecord&>(r).GetMemo(body);
  return body;
}

bool SameBody(const CBaseRecord& a, const CBaseRecord& b) { return CompareNoCase(Body(a), Body(b)) == 0; }
void CopyBody(CBaseRecord& to, const CBaseRecord& from) { static_cast<CMemoRecord&>(to).SetMemo(Body(from)); }
bool SameCategory(const CBaseRecord& a, const CBaseRecord& b) {
  return RecordCategoryOf(a) == RecordCategoryOf(b);
}
void CopyCategory(CBaseRecord& to, const CBaseRecord& from) { to.SetCategoryId(RecordCategoryOf(from)); }

constexpr FieldMergeRow kMergeRows[] = {
    {kFidBody, SameBody, CopyBody},
    {kFidCategory, SameCategory, CopyCategory},
};

}  // namespace

CKrMemoMonitor::CKrMemoMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance)
    : CKrTableMonitor(host, properties, instance, std::make_unique<CKrMemoConverter>(), kSource,
                      kRawBufferSize, false) {}

CKrMemoMonitor::~CKrMemoMonitor() = default;

void CKrMemoMonitor::DescribeRecord(const CBaseRecord& record, std::string& text) {
  text = MemoIndentedText(static_cast<const CMemoRecord&>(record));
}

void CKrMemoMonitor::CheckPassRecord(CBaseRecord& record, bool toHandheld) {
  auto& m = static_cast<CMemoRecord&>(record);
  DescribeCurrentMemoRecord(m);
  DumpMemoRecordFields(m, toHandheld ? kCheckToHandheld : kCheckFromHandheld);
}

int32_t CKrMemoMonitor::ProcessPassRecord(CBaseRecord& handheld) {
  return MemoExamineRecord(static_cast<CMemoRecord&>(handheld), m_pLocalTable.get(), m_pArchiveTable.get());
}

MemoDecisionOptions CurrentMemoDecisionOptions() {
  const RecordLayerOptions o = CurrentRecordLayerOptions();
  MemoDecisionOptions d;
  d.method = o.method;
  d.categoryOption = o.categoryOption;
  d.privateOption = o.privateOption;
  d.categoryMapped = IsFieldMapped(kFidCategory);
  return d;
}

bool MemoMatchNewRecord(const CMemoRecord& h, CMemoRecord*& out, CBaseTable& table,
                        const MemoDecisionOptions& o) {
  out = nullptr;
  const bool privateHandling = o.privateOption == 1;
  if (!table.GetRecordCount() || (privateHandling && RecordPrivateOf(h))) return false;
  const DWORD id = RecordIdOf(h);
  const std::string body = Body(h);
  const bool withCategory = o.categoryOption != 0 && o.categoryMapped;
  for (LONG i = 0; i < table.GetRecordCount(); ++i) {
    auto& d = static_cast<CMemoRecord&>(*table.GetRecord(i));
    if (privateHandling && RecordPrivateOf(d)) continue;
    const DWORD dId = RecordIdOf(d);
    if (id && dId == id) {
      out = &d;
      return true;
    }
    if (dId || CompareNoCase(Body(d), body) != 0) continue;
    if (withCategory && RecordCategoryOf(d) != RecordCategoryOf(h)) continue;
    d.SetRecordId(id);
    InvalidateRecordIdIndexes();
    out = &d;
    return true;
  }
  return false;
}

int32_t MemoMergeFields(CMemoRecord& h, CMemoRecord& d, const CMemoRecord* p, bool apply,
                        const FieldMergeInputs& in) {
  const CMemoRecord empty;
  return MergeRecordFields(h, d, p ? *p : empty, apply, kMergeRows, std::size(kMergeRows), in);
}

void MemoResolveCategory(const CMemoRecord& h, CMemoRecord& d, const MemoDecisionOptions& o) {
  if (!o.categoryMapped || o.categoryOption == 0) d.SetCategoryId(RecordCategoryOf(h));
}

int32_t MemoExamineRecord(CMemoRecord& h, CBaseTable* local, CBaseTable* archive) {
  const DWORD id = RecordIdOf(h);
  if (!local || !archive || !id) return 0;
  MemoTrimTrailingBreaks(h);
  const MemoDecisionOptions o = CurrentMemoDecisionOptions();
  auto* d = static_cast<CMemoRecord*>(FindRecordById(local, id));
  // A new desktop memo with the handheld memo's text is that memo: the handheld's letter case
  // stands, and the pair is not kept twice as changed on both sides.
  if (!d && MemoMatchNewRecord(h, d, *local, o) && RecordStatusOf(*d) == kRecStatusAdd)
    d->SetStatus(kRecStatusNone);
  CMemoRecord* p = nullptr;
  MemoFindArchivedRecord(id, p);
  if (o.privateOption == 1 && p && (RecordPrivateOf(h) || (d && RecordPrivateOf(*d))))
    p->SetStatus(kRecStatusDelete);
  if (!d) return 0;
  MemoResolveCategory(h, *d, o);
  if (RecordStatusOf(h) != kRecStatusUpdate || RecordStatusOf(*d) != kRecStatusUpdate) return 0;
  if (!p && o.method != kSyncResyncOnce) return 0;
  CPsFile* file = Session().recordFile;
  FieldMergeInputs in;
  in.desktop = file ? file->FindRecord(int32_t(id)) : nullptr;
  in.rule = ConflictRuleFor(in.desktop ? in.desktop->GetFolderType() : 0);
  in.method = o.method;
  const int32_t result = MemoMergeFields(h, *d, p, false, in);
  if (!(result & kRecFlagConflict)) {
    MemoMergeFields(h, *d, p, true, in);
    d->SetStatus(kRecStatusNone);
  }
  return result;
}

}  // namespace qm::memo
