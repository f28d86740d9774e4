#include "conduit/datebook/date_tables.h"

#include <new>
#include <set>

#include "conduit/datebook/date_check.h"
#include "conduit/datebook/date_fields.h"
#include "conduit/datebook/date_merge.h"
#include "conduit/datebook/date_records.h"
#include "conduit/datebook/date_repeat.h"
#include "conduit/datebook/datebook_strings.h"
#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/session.h"
#include "conduit/engine/tz_conversion.h"
#include "foundation/hotsync_log.h"
#include "foundation/hotsync_registry.h"
#include "foundation/keep_alive.h"
#include "foundation/map_file.h"
#include "foundation/trace.h"

namespace qm {

namespace {

constexpr const char* kTablesSource = "KrDates";
// Traced lines of the Date Book's record layer.
constexpr int32_t kLineOpen = 480;
constexpr int32_t kLineAnalyze = 560;
constexpr int32_t kLineLoadKeepAlive = 1013;
constexpr int32_t kLineLoadEnd = 1335;
constexpr int32_t kLineCopyMemory = 1544;
constexpr int32_t kLineCopyKeepAlive = 1555;
constexpr int32_t kLineCopyRecord = 1567;
constexpr int32_t kLineCopyEnd = 1683;
constexpr int32_t kLineCompare = 1365;
constexpr int32_t kLineSave = 1371;
constexpr int32_t kLineWriteKeepAlive = 1389;
constexpr int32_t kLineKey = 1396;
constexpr int32_t kLineKeysFile = 1405;
constexpr int32_t kLineRecoverKeepAlive = 3133;
constexpr int32_t kLineRecoverEnd = 3144;
constexpr int32_t kLinePrior = 2955;
constexpr int32_t kLineDeferred = 3210;

// Description, key, category, private, all day, two dates and times, alarm with its advance, note
// and repeat block: an event's fields at most.
constexpr size_t kMostDateFields = 14;

int32_t MapWord(int word, int32_t fallback) {
  return Session().fieldMap ? int32_t(Session().fieldMap->OptionWord(word)) : fallback;
}

void TraceDump(const CBaseRecord& record) {
  auto& r = const_cast<CDateBkRecord&>(static_cast<const CDateBkRecord&>(record));
  // The progress text is the trace line without its status part: one build serves both.
  std::string line = RecordDumpLine(r, true);
  const size_t shown = line.size();
  line += RecordStatusText(r);
  TraceMsg(line.c_str(), 1);
  line.resize(shown);
  SetProgressDetailText(Session().profile, line);
}

// Flag 0x400 on a repeat block: a multi-day event that repeats keeps only its first day.
bool ReportMultiDayRepeat(const CPsField& field) {
  if (!(field.Flags() & kMultiDayRepeatFlag)) return false;
  for (UINT id = 1052; id <= 1054; ++id) {
    const std::string text = LoadModuleText(id);
    TraceMsg(text.c_str(), 5);
    AddHotSyncLogEntry(text, kLogWarning);
  }
  return true;
}

// The alarm of the previous handheld record takes the place of the desktop's.
void KeepHandheldAlarm(CPsRecord& r, CDateBkRecord& record, DateBookState& s) {
  r.FindAndMarkField(kFidDbAlarmOn);
  r.FindAndMarkField(kFidDbAlarmDate);
  r.FindAndMarkField(kFidDbAlarmTime);
  const DWORD id = RecordIdOf(record);
  if (!id && MapWord(kMapOptKeepAlarmsNew, 0)) return;
  record.SetAlarmSet(false);
  record.SetAlarmAdvUnit(0);
  record.SetAlarmAdvTime(5);
  if (auto* prior = static_cast<CDateBkRecord*>(FindPriorRecord(s, id))) {
    bool alarm = false;
    int unit = 0, amount = 0;
    prior->IsAlarmSet(alarm);
    prior->GetAlarmAdvUnit(unit);
    prior->GetAlarmAdvTime(amount);
    record.SetAlarmSet(alarm);
    record.SetAlarmAdvUnit(unit);
    record.SetAlarmAdvTime(amount);
  }
}

Status LoadDateRecord(CPsRecord& r, CBaseTable& table, const LoadContext& context) {
  DateBookState& s = DateState();
  PsExceptionLink link;
  const bool isException = r.GetExceptionLink(&link);
  const bool changedOccurrence = isException && s.parent && s.parentRecord &&
                                 (link.kind == kExceptionChanged || link.kind == kExceptionChangedOther);
  if (isException && !changedOccurrence) {
    // Deleted occurrences were folded into their series' exception list when the series was
    // converted; the closing record ends the series. One without a series is left out.
    if (link.kind == kExceptionEnd) {
      s.parent = nullptr;
      s.parentRecord = nullptr;
    } else if (!s.parent) {
      TraceMsg("Exception record without its series Skipped", 3);
    }
    return kOk;
  }
  CBaseRecord* added = nullptr;
  if (changedOccurrence) {
    // A changed occurrence is an event of its own on the handheld, derived from its series.
    if (table.DeriveRecord(*s.parentRecord, &added, 1)) return Status(kMonErrAppend);
    s.seriesOfOccurrence[added] = s.parentRecord;
  } else {
    s.parent = nullptr;
    s.parentRecord = nullptr;
    if (table.AppendBlankRecord(&added)) return Status(kMonErrAppend);
  }
  auto& record = static_cast<CDateBkRecord&>(*added);
  int st = TableStatusOfRecord(r, context.isPrivate, context.options);
  // A new changed occurrence gets its handheld id when it reaches the handheld.
  record.SetRecordId(changedOccurrence && st == kRecStatusAdd ? 0 : DWORD(r.m_key));
  record.ClearArchiveBit();

  int category = 0;
  std::string categoryName;
  auto* prior = static_cast<CDateBkRecord*>(FindPriorRecord(s, DWORD(r.m_key)));
  if (context.options.categoryOption == 0) {
    // Nothing travels: the handheld's own category of the record stays.
    if (prior) prior->GetCategoryId(category);
    record.SetCategoryId(category);
  } else if (CategoryOfText(r.GetFieldText(kFidDbCategory), context.categories, context.catEntries, &category,
                            &categoryName, &st, prior)) {
    record.SetCategoryId(category);
  }
  if (!r.GetFieldText(kFidDbCategory).empty() || context.options.categoryOption == 0)
    r.FindAndMarkField(kFidDbCategory);
  record.SetPrivate(context.isPrivate);

  DateRecordOptions options;
  options.schedulePlus = Session().ctrl && Session().ctrl->m_storeCode == kStoreSchedPlus;
  if (LONG status = PsRecordToTable(r, s.current.get(), options, &record)) return Status(status);
  bool repeating = false;
  record.IsRepeatingEvt(repeating);
  if (repeating && HasRepeatBlock(r) && !changedOccurrence) {
    s.parent = &r;
    s.parentRecord = &record;
  }
  if (MapWord(kMapOptKeepAlarms, 0)) KeepHandheldAlarm(r, record, s);
  int changedStatus = 0;
  record.GetStatus(changedStatus);  // a changed exception of the series marks it updated
  if (st == kRecStatusNone && changedStatus == kRecStatusUpdate) st = kRecStatusUpdate;
  CheckDateBookRecordFields(record, kCheckFromDesktop);
  // The texts the check cut are marked for the truncation report.
  std::string text;
  record.GetDescription(text);
  if (CPsField* f = r.FindField(kFidDbDescription);
      f && r.GetFieldText(kFidDbDescription).size() > text.size())
    f->SetFlags(f->Flags() | 0x100);
  record.GetNote(text);
  if (CPsField* f = r.FindField(kFidDbNote); f && r.GetFieldText(kFidDbNote).size() > text.size())
    f->SetFlags(f->Flags() | 0x100);
  record.SetStatus(st);
  if (st == kRecStatusAdd || st == kRecStatusUpdate)
    ReportTruncatedFields(r, 10001, ReportMultiDayRepeat, RecordLogDescription(record));
  return kOk;
}

void BeforeCopyDateRecord(CBaseRecord& record) { TraceDump(record); }

Status CopyDateRecord(CBaseRecord& base, CPsFile& out, CCategoryMgr* categories,
                      const RecordLayerOptions& options) {
  auto& record = static_cast<CDateBkRecord&>(base);
  std::unique_ptr<CPsRecord> r(new (std::nothrow) CPsRecord);
  if (!r) return kOutOfMemory;
  r->ReserveFields(kMostDateFields);
  int category = 0;
  record.GetCategoryId(category);
  std::string name;
  bool hasName = true;
  if (options.categoryOption != 0 && category != 0) {
    CCategory* cat = categories ? categories->FindIndex(category) : nullptr;
    if (cat)
      name = cat->GetName();
    else
      hasName = false;
  }
  if (Status s = TableToPsRecord(record, hasName ? &name : nullptr, r.get())) return s;
  const int32_t id = int32_t(RecordIdOf(record));
  r->m_header = PsRecordHeader{};
  r->m_key = id;
  if (Status s = out.AddRecord(std::move(r))) return s;
  int exceptions = 0;
  record.GetNumExceptions(exceptions);
  if (!exceptions) return kOk;
  std::string description;
  record.GetDescription(description);
  return WriteExceptionRecords(&out, record, id, description);
}

LONG DeriveDateRecord(CBaseTable& table, const CBaseRecord& record) {
  return table.DeriveRecord(record, nullptr, 1) ? kMonErrAppend : 0;
}

const RecordLayerRows kDateRows = [] {
  RecordLayerRows rows;
  rows.source = kTablesSource;
  rows.nameField = kFidDbDescription;
  rows.privateField = kFidDbPrivate;
  rows.linkField = kFidExceptionLink;
  RecordLayerLines& l = rows.lines;
  l.open = kLineOpen;
  l.loadKeepAlive = kLineLoadKeepAlive;
  l.loadEnd = kLineLoadEnd;
  l.copyMemory = kLineCopyMemory;
  l.copyKeepAlive = kLineCopyKeepAlive;
  l.copyRecord = kLineCopyRecord;
  l.copyEnd = kLineCopyEnd;
  l.compare = kLineCompare;
  l.save = kLineSave;
  l.keepAlive = kLineWriteKeepAlive;
  l.key = kLineKey;
  l.keysFile = kLineKeysFile;
  l.recoverKeepAlive = kLineRecoverKeepAlive;
  l.recoverEnd = kLineRecoverEnd;
  rows.loadRecord = LoadDateRecord;
  rows.beforeCopy = BeforeCopyDateRecord;
  rows.copyRecord = CopyDateRecord;
  rows.copyPrivate = DeriveDateRecord;
  rows.traceRecord = TraceDump;
  return rows;
}();

}  // namespace

DateBookState& DateState() {
  static DateBookState state;
  return state;
}

const RecordLayerRows& DateBookRecordLayer() { return kDateRows; }

Status AnalyzePsFile(CPsFile* file) {
  if (!file) return kOk;
  file->BeginRecords();
  // The exception records of a series the handheld cannot hold stay in the store with it.
  bool invalidSeries = false;
  // Handheld Overwrites Desktop reads the table only for what the handheld holds of each record:
  // the date range leaves the desktop's appointments to the overwrite as before, and every
  // appointment the handheld can never hold is named, as it stays on the desktop.
  const bool overwrite = CurrentRecordLayerOptions().method == kSyncHandheldToDesktop;
  const CPsMapFile* range = overwrite ? nullptr : Session().fieldMap.get();
  while (CPsRecord* r = file->NextRecord()) {
    if (Status s = CheckHandheldComm(kTablesSource, kLineAnalyze)) return s;
    std::string line;
    r->Describe(TypeWord(DataKind::kDateBook), &line, false);
    TraceMsg(line.c_str(), 1);
    if (HasRepeatBlock(*r))
      CheckRepeatRecordDates(r);
    else
      CheckRecordDates(r);
    PsExceptionLink link;
    const bool exception = r->GetExceptionLink(&link);
    // (The check named one the desktop added or changed already.)
    if (overwrite && !exception && r->m_disposition == kDispInvalid && r->m_header.status != kRecDeleted &&
        r->m_header.status != kRecAdded && r->m_header.status != kRecModified && IsOutsideHandheldDates(*r))
      LogKeptOutsideHandheldDates(*r);
    // "Synchronize only a date range": an appointment outside it stays on the desktop as it is and
    // does not reach the handheld, as one outside the handheld's own dates (but not logged). Its
    // deletion on the desktop still reaches a copy the handheld kept from before.
    if (range && r->m_disposition != kDispInvalid && r->m_header.status != kRecDeleted &&
        IsRecordOutsideDateRange(*r, *range)) {
      r->m_disposition = kDispInvalid;
      TraceMsg("Outside the date range", 1);
    }
    if (!exception) {
      invalidSeries = HasRepeatBlock(*r) && r->m_disposition == kDispInvalid;
    } else if (invalidSeries) {
      r->m_disposition = kDispInvalid;
      invalidSeries = link.kind != kExceptionEnd;
    }
  }
  return kOk;
}

void LeaveHandheld(CBaseTable& table, DateBookState& s) {
  s.leftHandheld.clear();
  const RecordLayerOptions options = CurrentRecordLayerOptions();
  if (!s.current || options.method == kSyncHandheldToDesktop) return;
  std::set<int32_t> released;
  for (const auto& record : s.current->Records()) {
    CPsRecord& r = *record;
    if (r.m_disposition != kDispInvalid || !r.m_key) continue;
    PsExceptionLink link;
    const bool exception = r.GetExceptionLink(&link);
    // A deleted occurrence, or the end of a series' list, is no handheld record of its own.
    const bool own = !exception || link.kind == kExceptionChanged || link.kind == kExceptionChangedOther;
    const DWORD id = DWORD(r.m_key);
    if (own && !released.count(r.m_key) &&
        !(options.privateOption == 1 && r.GetFieldByte(kFidDbPrivate) != 0)) {
      CBaseRecord* known = nullptr;
      if (FindTableRecordById(id, known, &table)) continue;
      CBaseRecord* gone = nullptr;
      if (table.AppendBlankRecord(&gone) || !gone) continue;
      gone->SetRecordId(id);
      gone->SetStatus(kRecStatusDelete);
      s.leftHandheld[id] = NotCarriedLine(r);
      released.insert(r.m_key);
    } else if (!released.count(r.m_key)) {
      continue;
    }
    r.RemoveField(kFidKey);
    r.m_key = 0;
  }
  if (!released.empty()) s.current->RebuildIndex();
}

void LogCopiesRemoved(DateBookState& s) {
  if (s.leftHandheld.empty()) return;
  LinkDateBookStrings();
  for (const auto& [id, line] : s.leftHandheld) {
    AddHotSyncLogStrings(3128, 3128, kLogPlain);
    AddHotSyncLogEntry(line, kLogWarning);
  }
  s.leftHandheld.clear();
}

Status DateOpenPsFile(CKrBaseMonitor&) {
  LinkDateBookStrings();
  return OpenRecordFile(kDateRows, DateState());
}

Status DateGetRemPriorTable(CKrBaseMonitor&) {
  DateBookState& s = DateState();
  return OpenPriorTable(s, s.prior ? nullptr : new (std::nothrow) CDateBkTable, kTablesSource, kLinePrior);
}

Status DateRebuildIndex(CKrBaseMonitor&) {
  if (DateState().current) DateState().current->RebuildIndex();
  return kOk;
}

CBaseTable* DatePriorTable() { return DateState().prior.get(); }

Status DateLoadLocalTable(CKrBaseMonitor& monitor, CBaseTable& table) {
  return Status(static_cast<CDateBkTable&>(table).OpenFromPsFile(monitor.m_LocCategory.get()));
}

Status DateMarkDeferredRecords(CKrBaseMonitor& monitor) {
  return MarkDeferredRecords(monitor, kTablesSource, kLineDeferred);
}

bool DateIgnoreOnSend(CKrBaseMonitor&, const CBaseRecord& record) {
  if (CurrentRecordLayerOptions().privateOption == 1 && DateIsPrivateSkipSingle(record)) return true;
  // The date range: the desktop's appointments outside it did not reach the table (the date check
  // left them in the calendar); one the table still holds outside it stays there, off the
  // handheld. A private record is left to the private rules: the handheld may hold it alone.
  const CPsMapFile* map = Session().fieldMap.get();
  bool isPrivate = false;
  record.IsPrivate(isPrivate);
  return map && !isPrivate &&
         IsOutsideDateRange(const_cast<CDateBkRecord&>(static_cast<const CDateBkRecord&>(record)), *map) == 1;
}

void DateTraceRecordHook(CKrBaseMonitor&, const CBaseRecord& record) { TraceDump(record); }

Status DateCopyToPsFileHook(CKrBaseMonitor& monitor) {
  auto* table = static_cast<CDateBkTable*>(monitor.m_pLocalTable.get());
  return table ? Status(table->CopyToPsFile(monitor.m_LocCategory.get())) : kOk;
}

uint32_t DateSaveFilter(int32_t method, const RecordLayerOptions& options, int32_t keepAlarms,
                        int32_t keepAlarmsNew) {
  uint32_t filter = method == kSyncDesktopToHandheld ? 8 : keepAlarms == 1 ? (keepAlarmsNew ? 49 : 17) : 1;
  if (options.privateOption == 1) filter |= 64;
  return filter;
}

Status DateWriteBack(const CCatEntryList* categories) {
  DateBookState& s = DateState();
  LogCopiesRemoved(s);
  if (!s.current || !s.newFile) return kOk;
  if (Status st = CorrectDateExceptions(s.newFile.get(), s.current.get())) return st;
  if (Status st = RestoreDateExceptions(s.current.get())) return st;
  // The compare's series walks go through the input file from its start.
  s.current->BeginRecords();
  const RecordLayerOptions options = CurrentRecordLayerOptions();
  const int32_t m = options.method;
  const bool handheldWins = m == kSyncSynchronize || m == kSyncHandheldToDesktop || m == kSyncResyncOnce;
  return WriteBackRecordFile(
      kDateRows, s, categories, handheldWins,
      DateSaveFilter(m, options, MapWord(kMapOptKeepAlarms, 0), MapWord(kMapOptKeepAlarmsNew, 0)));
}

// Under Handheld Overwrites Desktop the desktop's table is read only for what the handheld holds
// of each appointment, so that the overwrite keeps the rest of it on the desktop.
Status DateWritePsFile(CKrBaseMonitor& monitor) {
  EnsureHeldCopies(monitor, DateState());
  return DateWriteBack(&monitor.m_catEntries);
}

LONG DateRecoverPrivateRecords(CBaseTable& table, CBaseTable* prior) {
  return RecoverPrivateRecords(kDateRows, table, prior);
}

Status DateRecoverPrivateRecordsHook(CKrBaseMonitor& monitor) {
  if (!monitor.m_pLocalTable) return kOk;
  return Status(DateRecoverPrivateRecords(*monitor.m_pLocalTable, DateState().prior.get()));
}

bool DateIsPrivateSkip(CKrBaseMonitor&, const CBaseRecord& handheld, const CBaseRecord& desktop) {
  return IsPrivateSkipPair(DateState(), handheld, desktop);
}

bool DateIsPrivateSkipSingle(const CBaseRecord& record) {
  return IsPrivateSkipSingle(kDateRows, DateState(), record);
}

void DateReleaseTables() {
  CheckHandheldComm(kTablesSource, kLineOpen);
  DateBookState& s = DateState();
  ReleaseRecordFiles(s);
  s.catEntries = nullptr;
  s.parent = nullptr;
  s.parentRecord = nullptr;
  s.seriesOfOccurrence.clear();
  s.leftHandheld.clear();
  SetDateLogCategories(nullptr);
}

}  // namespace qm

// ---- the table library's Date Book table members ------------------------------------------

LONG CDateBkTable::OpenFromPsFile(CCategoryMgr* categories) {
  qm::DateBookState& s = qm::DateState();
  qm::EnsureTimeZoneInfo();
  if (qm::Status status = qm::AnalyzePsFile(s.current.get())) return status;
  s.parent = nullptr;
  s.parentRecord = nullptr;
  s.seriesOfOccurrence.clear();
  const LONG status =
      qm::LoadTableFromRecordFile(qm::DateBookRecordLayer(), s, *this, categories, s.catEntries);
  s.parent = nullptr;
  s.parentRecord = nullptr;
  if (!status) qm::LeaveHandheld(*this, s);
  return status;
}

LONG CDateBkTable::CopyToPsFile(CCategoryMgr* categories) {
  return qm::CopyTableToRecordFile(qm::DateBookRecordLayer(), qm::DateState(), *this, categories);
}
