// The To Do table's record-file members and the hooks around the record files: the To Do rows of
// the engine's record layer (a record-file record into the table, a table record into the output
// file, private recovery), the trace line, the private tests and the release.
#include <new>

#include "conduit/engine/categories.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/session.h"
#include "conduit/to_do_list/todo_monitor.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/keep_alive.h"
#include "foundation/map_file.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"

namespace qm::todo {

namespace {

constexpr const char* kTablesSource = "KrToDos";
// Description, id, category, private, due date, status, priority and note: a task's fields at most,
// with room for a status written as two.
constexpr size_t kMostToDoFields = 9;

bool MailStore() { return !Session().ctrl || Session().ctrl->m_storeCode == kStoreOutlook; }

// A due date the range check cleared is reported with the record (a field the check cut is the
// layer's own report).
bool ReportClearedDate(const CPsField& field) {
  if (field.Id() != kFidDueDate || !(field.Flags() & kMarkDateCleared)) return false;
  const std::string message = LoadModuleText(3161);
  TraceMsg(message.c_str(), 5);
  AddHotSyncLogEntry(message, kLogWarning);
  return true;
}

void MarkCut(CPsRecord& r, int16_t id, size_t before, size_t after) {
  if (after >= before) return;
  if (CPsField* f = r.FindField(id)) f->SetFlags(f->Flags() | kMarkTruncated);
}

Status LoadToDoRecord(CPsRecord& r, CBaseTable& table, const LoadContext& context) {
  ToDoState& s = State();
  CBaseRecord* added = nullptr;
  // A record the table cannot take ends the load with its status.
  if (table.AppendBlankRecord(&added)) return Status(kMonErrAppend);
  auto& t = static_cast<CToDoRecord&>(*added);
  t.SetRecordId(DWORD(r.m_key));
  const auto* prior = static_cast<const CToDoRecord*>(FindPriorRecord(s, DWORD(r.m_key)));
  int st = TableStatusOfRecord(r, context.isPrivate, context.options);
  t.ClearArchiveBit();

  const std::string categoryText = r.GetFieldText(kFidCategory);
  int category = 0;
  if (context.options.categoryOption == 0) {
    if (prior) prior->GetCategoryId(category);
  } else {
    std::string name;
    CategoryOfText(categoryText, context.categories, context.catEntries, &category, &name, &st, prior);
    RememberNamedCategories(t, categoryText, context);
  }
  if (!categoryText.empty() || context.options.categoryOption == 0) r.FindAndMarkField(kFidCategory);
  t.SetCategoryId(category);

  if (LONG status = ToDoPsRecordToRecord(r, t, prior)) return Status(status);
  s.statuses.Remember(t, ReadTaskStatus(r));
  std::string description, note;
  t.GetDescription(description);
  t.GetNote(note);
  CheckToDoRecordFields(t, kCheckFromDesktop);
  std::string checkedDescription, checkedNote;
  t.GetDescription(checkedDescription);
  t.GetNote(checkedNote);
  MarkCut(r, kFidDescription, description.size(), checkedDescription.size());
  MarkCut(r, kFidNote, note.size(), checkedNote.size());
  t.SetStatus(st);
  // Fixes of records the desktop added or changed are the user's business: they go to the log.
  if (r.m_header.status == 1 || r.m_header.status == 2)
    ReportTruncatedFields(r, 0, ReportClearedDate, ToDoRecordSummary(t));
  return kOk;
}

void BeforeCopyToDoRecord(CBaseRecord& record) { ToDoTraceRecord(static_cast<CToDoRecord&>(record)); }

Status CopyToDoRecord(CBaseRecord& record, CPsFile& out, CCategoryMgr* categories,
                      const RecordLayerOptions& options) {
  const auto& t = static_cast<const CToDoRecord&>(record);
  std::unique_ptr<CPsRecord> r(new (std::nothrow) CPsRecord);
  if (!r) return kOutOfMemory;
  r->ReserveFields(kMostToDoFields);
  ToDoWriteOptions write;
  write.mailStore = MailStore();
  write.categoryOption = options.categoryOption != 0;
  write.categories = categories;
  write.status = State().statuses.Find(t);
  if (Status s = ToDoRecordToPsRecord(t, r.get(), write)) return s;
  r->m_header = PsRecordHeader{};
  r->m_key = int32_t(RecordIdOf(t));
  return out.AddRecord(std::move(r));
}

LONG CopyPrivateToDoRecord(CBaseTable& table, const CBaseRecord& record) {
  ToDoTraceRecord(static_cast<const CToDoRecord&>(record));
  return table.AppendCopy(record) ? kMonErrAppend : 0;
}

const RecordLayerRows kToDoRows = [] {
  RecordLayerRows rows;
  rows.source = kTablesSource;
  rows.nameField = kFidDescription;
  rows.privateField = kFidPrivate;
  RecordLayerLines& l = rows.lines;
  l.open = 212;
  l.loadKeepAlive = 341;
  l.loadEnd = 452;
  l.copyMemory = 471;
  l.copyKeepAlive = 478;
  l.copyRecord = 486;
  l.copyEnd = 511;
  l.compare = 536;
  l.save = 545;
  l.keepAlive = 551;
  l.key = 566;
  l.keysFile = 574;
  l.recoverKeepAlive = 601;
  l.recoverEnd = 612;
  l.priorOpen = 180;
  rows.loadRecord = LoadToDoRecord;
  rows.beforeCopy = BeforeCopyToDoRecord;
  rows.copyRecord = CopyToDoRecord;
  rows.copyPrivate = CopyPrivateToDoRecord;
  return rows;
}();

}  // namespace

ToDoState& State() {
  static ToDoState state;
  return state;
}

const RecordLayerRows& ToDoRecordLayer() { return kToDoRows; }

void ToDoTraceRecord(const CToDoRecord& r) {
  std::string text;
  r.GetDescription(text);
  LONG due = maxDate;
  r.GetDueDate(due);
  struct tm local {};
  if (due < maxDate && CKrRecordConverter::HandheldTimeToLocal(due, &local) && local.tm_year + 1900 > 0)
    text += FormatText(" due %d/%d/%d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  SetProgressDetailText(Session().profile, text);
  text += RecordStatusTraceText(RecordStatusOf(r), RecordIdOf(r));
  SetTraceStep(text.c_str());
  TraceMsg(text.c_str(), 4);
}

bool ToDoKeepsPrivateRecord(const CToDoRecord& record) {
  return IsPrivateSkipSingle(ToDoRecordLayer(), State(), record);
}

bool CompletedTaskOption() {
  return Session().fieldMap && Session().fieldMap->OptionWord(kMapWordCompletedTasks) == 1;
}

// ---- hooks ----------------------------------------------------------------------------------

bool ToDoRebuildForCompletedTasks(const CPsCtrl&) { return CompletedTaskOption(); }

bool ToDoIgnoreOnSend(CKrBaseMonitor&, const CBaseRecord& record) {
  const auto& r = static_cast<const CToDoRecord&>(record);
  bool completed = false;
  r.IsCompleted(completed);
  return completed && CompletedTaskOption() && !ToDoKeepsPrivateRecord(r);
}

void ToDoTraceRecordHook(CKrBaseMonitor&, const CBaseRecord& record) {
  ToDoTraceRecord(static_cast<const CToDoRecord&>(record));
}

void ToDoReleaseTables() {
  CheckHandheldComm(kTablesSource, __LINE__);
  ToDoState& s = State();
  ReleaseRecordFiles(s);
  s.statuses.Clear();
  CheckHandheldComm(kTablesSource, __LINE__);
}

}  // namespace qm::todo

// ---- the table library's To Do table members -----------------------------------------------

using namespace qm;
using namespace qm::todo;

LONG CToDoTable::OpenFromPsFile(CCategoryMgr* categories) {
  if (CPsFile* file = State().current.get()) ToDoCheckDueDates(*file);
  return LoadTableFromRecordFile(ToDoRecordLayer(), State(), *this, categories, LoadingCategoryEntries());
}

LONG CToDoTable::CopyToPsFile(CCategoryMgr* categories) {
  return CopyTableToRecordFile(ToDoRecordLayer(), State(), *this, categories);
}
