// The Memo rows of the record layer, the memo texts and field check, and the table members the
// table library leaves to the conduit. The loops are the engine's (record_layer.cpp).
#include "conduit/memo_pad/memo_records.h"

#include <new>
#include <string>
#include <unordered_set>

#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/ps_fields.h"
#include "conduit/engine/session.h"
#include "foundation/hotsync_log.h"
#include "foundation/keep_alive.h"
#include "foundation/key_list.h"
#include "foundation/ps_path.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"

namespace qm::memo {

namespace {

constexpr const char* kRecordsSource = "KrMemos.cpp";
constexpr FieldNumberRow kFieldNumbers[] = {{kFidBody, 3}, {kFidCategory, 4}};

const CMemoRecord* g_checked = nullptr;  // the memo under the field check
std::string DescribeChecked() { return g_checked ? MemoIndentedText(*g_checked) : std::string(); }

std::string Body(const CMemoRecord& r) {
  std::string body;
  r.GetMemo(body);
  return body;
}

// The texts of the previous handheld table's private memos (whatever their line ends), gathered
// once per table.
bool PriorPrivateText(const std::string& body) {
  static const CBaseTable* of = nullptr;
  static uint64_t generation = 0;
  static std::unordered_set<std::string> texts;
  const CBaseTable* prior = State().prior.get();
  if (!prior) return false;
  if (of != prior || generation != prior->Generation()) {
    texts.clear();
    for (LONG i = 0; i < prior->GetRecordCount(); ++i) {
      const auto& m = static_cast<const CMemoRecord&>(*prior->GetRecord(i));
      if (RecordPrivateOf(m)) texts.insert(LineEndsAsLf(Body(m)));
    }
    of = prior;
    generation = prior->Generation();
  }
  return texts.count(LineEndsAsLf(body)) != 0;
}

// The keys file as the last HotSync left it, read when a HotSync starts: Desktop Overwrites
// Handheld and Re-Synchronize delete it before the desktop is read, so their notes come without
// the handheld id each had.
CPsKeyList& LastKeys() {
  static CPsKeyList keys;
  return keys;
}

// The previous handheld memo the last HotSync's keys pair a note without a handheld id with, or
// null when they pair it with none.
const CMemoRecord* LastPairedMemo(CPsRecord& r) {
  const CPsField* entry = r.FindField(kFidEntryId);
  const CPsKeyRecord* key = entry ? LastKeys().FindByVariableKey(entry->Desc(), nullptr) : nullptr;
  CMemoRecord* prior = nullptr;
  if (!key || !key->GetKeyValue() || !MemoFindArchivedRecord(DWORD(key->GetKeyValue()), prior))
    return nullptr;
  return prior;
}

Status LoadMemoRecord(CPsRecord& r, CBaseTable& table, const LoadContext& context) {
  CBaseRecord* added = nullptr;
  // A record the table cannot take ends the load: without it the desktop note would be deleted.
  if (table.AppendBlankRecord(&added)) {
    std::string line;
    r.Describe(TypeWord(DataKind::kMemoPad), &line, true);
    ReportTruncatedFields(r, 0, nullptr, line);
    return Status(kMonErrAppend);
  }
  auto& m = static_cast<CMemoRecord&>(*added);
  const DWORD id = DWORD(r.m_key);
  m.SetRecordId(id);
  CMemoRecord* prior = nullptr;
  MemoFindArchivedRecord(id, prior);
  int status = TableStatusOfRecord(r, context.isPrivate, context.options);
  m.ClearArchiveBit();
  m.SetCategoryId(LoadRecordCategory(r, kFidCategory, prior, context, &status));
  RememberNamedCategories(m, r.GetFieldText(kFidCategory), context);
  const std::string body = r.GetFieldText(kFidBody);
  // Notes carry no private mark: a memo's comes from the previous handheld memo. A note without a
  // handheld id (Desktop Overwrites Handheld and Re-Synchronize begin without the keys) is the
  // previous memo the last HotSync's keys pair it with, even when the desktop changed its text
  // since, or else the previous memo of the same text. (With private records kept off the desktop,
  // a private memo has no note; its recovery brings it back.)
  bool isPrivate = DesktopRecordPrivate(MemoRecordLayer(), r, prior);
  if (!isPrivate && !id && context.options.privateOption == 0) {
    const CMemoRecord* paired = LastPairedMemo(r);
    isPrivate = paired ? RecordPrivateOf(*paired) : PriorPrivateText(body);
  }
  m.SetPrivate(isPrivate);
  if (LONG e = m.SetMemo(body)) return Status(e);
  m.SetStatus(status);
  DumpMemoRecordFields(m, kCheckFromDesktop);
  m.SetStatus(status);
  // Notes the data-file module cut on the way in are the user's business when the desktop
  // changed them.
  if (r.m_header.status == 1 || r.m_header.status == 2)
    ReportTruncatedFields(r, 0, nullptr, MemoIndentedText(m));
  return kOk;
}

void BeforeCopyMemoRecord(CBaseRecord& record) {
  DescribeCurrentMemoRecord(static_cast<CMemoRecord&>(record));
}

Status CopyMemoRecord(CBaseRecord& record, CPsFile& out, CCategoryMgr* categories,
                      const RecordLayerOptions& options) {
  const auto& m = static_cast<const CMemoRecord&>(record);
  std::unique_ptr<CPsRecord> r(new (std::nothrow) CPsRecord);
  if (!r) return kOutOfMemory;
  r->ReserveFields(3);  // body, id, category
  const std::string body = Body(m);
  if (Status s = MemoAddField(r.get(), kFidBody, kFieldText, body.c_str())) return s;
  const int32_t id = int32_t(RecordIdOf(m));
  if (Status s = MemoAddField(r.get(), kFidRecordId, kFieldLong, &id)) return s;
  std::string category;
  if (RecordCategoryText(m, options, categories, &category))
    if (Status s = MemoAddField(r.get(), kFidCategory, kFieldText, category.c_str())) return s;
  r->m_header = PsRecordHeader{};
  r->m_key = id;
  return out.AddRecord(std::move(r));
}

LONG CopyPrivateMemoRecord(CBaseTable& table, const CBaseRecord& record) {
  return table.AppendCopy(record) ? kMonErrAppend : 0;
}

void TraceMemo(const CBaseRecord& record) {
  DescribeCurrentMemoRecord(static_cast<const CMemoRecord&>(record));
}

const RecordLayerRows kMemoRows = [] {
  RecordLayerRows rows;
  rows.source = kRecordsSource;
  rows.nameField = kFidBody;
  rows.privateField = kFidPrivate;
  rows.privateFromPrior = true;
  RecordLayerLines& l = rows.lines;
  l.open = 142;
  l.loadKeepAlive = 278;
  l.loadEnd = 418;
  l.copyMemory = 589;
  l.copyKeepAlive = 598;
  l.copyEnd = 664;
  l.compare = 443;
  l.save = 455;
  l.keepAlive = 783;
  l.key = 469;
  l.keysFile = 481;
  l.recoverKeepAlive = 979;
  l.recoverEnd = 990;
  l.priorOpen = 691;
  rows.loadRecord = LoadMemoRecord;
  rows.beforeCopy = BeforeCopyMemoRecord;
  rows.copyRecord = CopyMemoRecord;
  rows.copyPrivate = CopyPrivateMemoRecord;
  rows.traceRecord = TraceMemo;
  return rows;
}();

}  // namespace

int16_t MemoFieldNumber(int16_t id) {
  return FieldNumberFromRows(kFieldNumbers, std::size(kFieldNumbers), id);
}

Status MemoAddField(CPsRecord* record, int16_t id, uint16_t type, const void* data) {
  const size_t textLength = type == kFieldText && data ? std::strlen(static_cast<const char*>(data)) : 0;
  return SetPsField(record, id, MemoFieldNumber(id), type, data, PsFieldLength(type, textLength));
}

std::string MemoTitle(const CMemoRecord& record) {
  std::string body = Body(record);
  const size_t cr = body.find('\r');
  if (cr != std::string::npos) body.resize(cr);
  if (body.size() > 80) body.resize(80);
  return body;
}

void DescribeCurrentMemoRecord(const CMemoRecord& record) {
  std::string text = MemoTitle(record);
  SetProgressDetailText(Session().profile, text);
  text += RecordStatusTraceText(RecordStatusOf(record), RecordIdOf(record));
  SetTraceStep(text.c_str());
}

std::string MemoIndentedText(const CMemoRecord& record) { return "       " + Body(record).substr(0, 70); }

std::string MemoLogRecordTitle(const CMemoRecord& record) { return "    " + Body(record).substr(0, 30); }

LONG DumpMemoRecordFields(CMemoRecord& record, int32_t direction) {
  ResetFieldCheck(direction, &DescribeChecked);
  g_checked = &record;
  struct Reset {
    ~Reset() { g_checked = nullptr; }
  } reset;
  std::string body;
  if (LONG s = record.GetMemo(body)) return ReportFieldAccessError(int32_t(s));
  if (int32_t s = TruncateFieldText(body, kMaxBody)) {
    ReportBadField("Memo Body", s, body);
    record.SetMemo(body);
    // The memo loses its tail: the user hears of it.
    const std::string message = LoadModuleText(1050);
    AddHotSyncLogEntry(message, kLogWarning);
    AddHotSyncLogEntry(MemoIndentedText(record), kLogWarning);
  }
  DWORD id = 0;
  int status = 0;
  if (LONG s = record.GetRecordId(id)) return ReportFieldAccessError(int32_t(s));
  if (LONG s = record.GetStatus(status)) return ReportFieldAccessError(int32_t(s));
  if (status == kRecStatusDelete) return 0;
  return GetFieldCheckState();
}

bool MemoTrimTrailingBreaks(CMemoRecord& record) {
  std::string body = Body(record);
  if (!TrimTrailingLineBreaks(&body, 1)) return false;
  record.SetMemo(body);
  return true;
}

RecordFiles& State() {
  static RecordFiles state;
  return state;
}

const RecordLayerRows& MemoRecordLayer() { return kMemoRows; }

bool MemoFindArchivedRecord(DWORD id, CMemoRecord*& record) {
  record = static_cast<CMemoRecord*>(FindPriorRecord(State(), id));
  return record != nullptr;
}

// ---- hooks ----------------------------------------------------------------------------------

void MemoTraceRecordHook(CKrBaseMonitor&, const CBaseRecord& record) { TraceMemo(record); }

Status MemoMarkDeferredRecords(CKrBaseMonitor& monitor) {
  return MarkDeferredRecords(monitor, "KrMoTbls.cpp", 1134);
}

void MemoReadLastKeys() {
  LastKeys().RemoveAllKeys();
  const CPsCtrl* ctrl = Session().ctrl;
  if (ctrl && FileExists(ctrl->GetKeysFilePath())) LastKeys().ReadKeysFile(ctrl->GetKeysFilePath());
}

void MemoForgetLastKeys() { LastKeys().RemoveAllKeys(); }

void MemoReleaseTables() {
  CheckHandheldComm(kRecordsSource, 700);
  ReleaseRecordFiles(State());
  CheckHandheldComm(kRecordsSource, 718);
}

}  // namespace qm::memo

// ---- the table library's Memo table members ------------------------------------------------

using namespace qm;
using namespace qm::memo;

LONG CMemoTable::OpenFromPsFile(CCategoryMgr* categories) {
  return LoadTableFromRecordFile(MemoRecordLayer(), State(), *this, categories, LoadingCategoryEntries());
}

LONG CMemoTable::CopyToPsFile(CCategoryMgr* categories) {
  return CopyTableToRecordFile(MemoRecordLayer(), State(), *this, categories);
}

LONG CMemoTable::RunMemos() {
  for (LONG i = 0; i < GetRecordCount(); ++i) {
    const auto& m = static_cast<const CMemoRecord&>(*GetRecord(i));
    std::string body;
    m.GetMemo(body);
    RecordCategoryOf(m);
    RecordStatusOf(m);
    RecordIdOf(m);
  }
  return 0;
}
