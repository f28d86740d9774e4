#include "conduit/engine/record_layer.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/record_compare.h"
#include "conduit/engine/session.h"
#include "foundation/control_file.h"
#include "foundation/folder_rules.h"
#include "foundation/hotsync_log.h"
#include "foundation/keep_alive.h"
#include "foundation/map_file.h"
#include "foundation/record_match.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"

namespace qm {

namespace {

constexpr int16_t kNoteFields[] = {1005, 2010, 3013, 4002};
constexpr int16_t kFidIdentityField = 2;
constexpr int16_t kFidRecordIdField = 101;

// The progress texts of the two loops.
constexpr UINT kProgressLoad = 632;
constexpr UINT kProgressCopy = 636;

CKrBaseMonitor* g_loadingMonitor = nullptr;

// Keeps what the handheld is given of the input file's record `r`: its table record as the copy
// loop writes it. One the conversion cannot write has none, and compares as it is.
void KeepHeldCopy(const RecordLayerRows& rows, RecordFiles& files, const CPsRecord& r, CBaseRecord& record,
                  CCategoryMgr* categories) {
  if (!files.held) return;
  const int32_t at = files.held->GetCount();
  if (rows.copyRecord(record, *files.held, categories, CurrentRecordLayerOptions()) ||
      files.held->GetCount() <= at)
    return;
  files.heldOf[&r] = std::next(files.held->Records().begin(), at)->get();
}

// A record changed on both sides and kept twice leaves a keyless copy of the desktop's version in
// the input file (marked archived), and that version comes back from the handheld as a new record.
// The copy takes what the handheld was given of the record it was copied from, without its
// handheld id, so that it pairs with that new record by what the handheld holds of it: further
// categories, or a due date the handheld holds as none, would otherwise make it a stranger, and
// the new desktop item would be the handheld's copy instead of the desktop's version. (A text
// longer than the input file holds still reaches the new item as the input file's start of it.)
bool SameBesidesIds(const CPsRecord& a, const CPsRecord& b) {
  auto id = [](int16_t f) { return f == kFidIdentity || f == kFidKey; };
  size_t count = 0;
  for (const auto& f : a.Fields()) {
    if (id(f->Id())) continue;
    const CPsField* other = b.FindField(f->Id());
    if (!other || !PsFieldsEqual(*f, *other)) return false;
    ++count;
  }
  return count == size_t(std::count_if(b.Fields().begin(), b.Fields().end(),
                                       [&](const auto& f) { return !id(f->Id()); }));
}
void KeepHeldCopiesOfKeptTwice(RecordFiles& files) {
  if (!files.current || !files.held || Session().keptBothIds.empty()) return;
  static const int16_t kLeftOut[] = {kFidIdentity, kFidKey, 0};
  for (const auto& r : files.current->Records()) {
    if (r->m_archived != 1 || r->m_key || files.heldOf.count(r.get())) continue;
    for (const uint32_t id : Session().keptBothIds) {
      const CPsRecord* original = files.current->FindRecord(int32_t(id));
      const auto held = original ? files.heldOf.find(original) : files.heldOf.end();
      if (held == files.heldOf.end() || !SameBesidesIds(*r, *original)) continue;
      CPsRecord* copy = nullptr;
      if (files.held->AddRecordCopy(*held->second, &copy, kLeftOut) || !copy) return;
      copy->m_key = 0;
      files.heldOf[r.get()] = copy;
      break;
    }
  }
}

// A modified record's fields that the input file holds cut (flag 0x100: the desktop's value is
// longer) and that the compare left as they are stay out of the update file, so the desktop item
// keeps its whole value; they are put back after the save.
std::vector<std::pair<CPsRecord*, std::unique_ptr<CPsRecord>>> TakeOutCutFields(CPsFile& file) {
  std::vector<std::pair<CPsRecord*, std::unique_ptr<CPsRecord>>> taken;
  for (const auto& r : file.Records()) {
    if (r->m_header.status != kRecModified) continue;
    auto kept = std::make_unique<CPsRecord>();
    std::vector<int16_t> ids;
    for (const auto& f : r->Fields())
      if ((f->Flags() & 0x100) && f->ChangeState() == 0 && kept->AddField(f->Desc(), f->Data()) == kOk)
        ids.push_back(f->Id());
    if (ids.empty()) continue;
    for (int16_t id : ids) r->RemoveField(id);
    taken.emplace_back(r.get(), std::move(kept));
  }
  return taken;
}
void PutBackCutFields(std::vector<std::pair<CPsRecord*, std::unique_ptr<CPsRecord>>>& taken) {
  for (auto& [record, fields] : taken)
    for (const auto& f : fields->Fields()) record->AddField(f->Desc(), f->Data());
}

}  // namespace

LoadingMonitorScope::LoadingMonitorScope(CKrBaseMonitor& monitor) { g_loadingMonitor = &monitor; }
LoadingMonitorScope::~LoadingMonitorScope() { g_loadingMonitor = nullptr; }

const CCatEntryList* LoadingCategoryEntries() {
  return g_loadingMonitor ? &g_loadingMonitor->m_catEntries : nullptr;
}

RecordLayerOptions CurrentRecordLayerOptions() {
  RecordLayerOptions o;
  if (const CPsMapFile* map = Session().fieldMap.get()) {
    o.categoryOption = int32_t(map->OptionWord(0));
    o.privateOption = int32_t(map->OptionWord(2));
    o.recoverOption = int32_t(map->OptionWord(3));
    o.privateWasOption = int32_t(map->OptionWord(5));
  }
  if (const CPsCtrl* ctrl = Session().ctrl) o.method = ctrl->m_syncMethod;
  return o;
}

std::string LoadModuleText(UINT id) {
  char text[300] = {};
  LoadString(QM_THIS_MODULE(), id, text, sizeof text);
  return text;
}

Status OpenRecordFile(const RecordLayerRows& rows, RecordFiles& files) {
  Status status = kOk;
  if (!files.current) {
    char path[kMaxPathLength + 1] = {};
    GetSessionFileName(kFileSync, path, sizeof path);
    files.current.reset(new (std::nothrow) CPsFile);
    if (!files.current) return TraceError(kOutOfMemory, rows.source, rows.lines.open);
    const CPsCtrl* ctrl = Session().ctrl;
    if (ctrl && ctrl->m_storeCode == kStoreOutlook)
      SetFolderRules(&Session().folderMap, nullptr, 0);
    else
      ClearFolderRules();
    const bool dropPublic =
        ctrl && const_cast<CPsCtrl*>(ctrl)->IsStoreNameEmpty(1) && FolderTypeMarksPublic();
    status = files.current->Load(path, dropPublic ? kLoadDropPublic : 0);
    if (!status) SetEngineRecordFile(files.current.get());
  }
  if (!status && !files.keys) {
    files.keys.reset(new (std::nothrow) CPsKeyList);
    if (!files.keys) status = kOutOfMemory;
  }
  return TraceError(status, rows.source, rows.lines.open);
}

int TableStatusOfRecord(const CPsRecord& r, bool isPrivate, const RecordLayerOptions& o) {
  int st = r.m_header.status == 1   ? kRecStatusAdd
           : r.m_header.status == 2 ? kRecStatusUpdate
           : r.m_header.status == 3 ? kRecStatusDelete
                                    : kRecStatusNone;
  if (r.m_reserved1 == 1) st = kRecStatusDelete;
  if (r.m_reserved1 == 2) st = kRecStatusAdd;
  if (o.method == kSyncResyncOnce) st = kRecStatusUpdate;
  if (isPrivate && st == kRecStatusNone && o.privateOption == 0 && o.privateWasOption == 1)
    st = kRecStatusAdd;
  return st;
}

bool CategoryOfText(const std::string& text, CCategoryMgr* categories, const CCatEntryList* entries, int* id,
                    std::string* name, int* status, const CBaseRecord* prior) {
  if (text.empty() || !categories) return false;
  const std::vector<std::string> parts = SplitCategoryText(text);
  const CCatEntry* first = nullptr;
  bool found = false;
  for (const std::string& part : parts) {
    CCategory* cat = nullptr;
    const CCatEntry* entry = entries ? entries->Find(part) : nullptr;
    // A category renamed on the handheld is still under its old name on the desktop: it is the
    // handheld category of the same id, so the records stay in it and take its new name.
    if (!FindCategoryByName(*categories, part, &cat) && entry && entry->changed && entry->id > 0)
      cat = categories->FindID(entry->id);
    if (!cat || cat->GetIndex() <= 0) continue;
    *id = entry && entry->deleted ? 0 : int(cat->GetIndex());
    *name = cat->GetName();
    if (entry && entry->addedOnHandheld && *status == kRecStatusNone) *status = kRecStatusUpdate;
    first = entry;
    found = true;
    break;
  }
  // The handheld's own choice (made while the desktop's first category was missing there): a
  // HotSync that does not send the record again leaves it where the handheld holds it, so that the
  // handheld's unchanged category does not read as a choice against the desktop's first: Unfiled,
  // or another category the desktop's text names too. A HotSync that makes the desktop's first
  // category on the handheld refiles the record under it.
  if (!found || !prior || *status != kRecStatusNone || RecordCategoryOf(*prior) == *id ||
      (first && (first->toAdd || first->addedToHandheld)))
    return found;
  if (RecordCategoryOf(*prior) == 0) {
    *id = 0;
    name->clear();
    return true;
  }
  CCategory* own = categories->FindIndex(RecordCategoryOf(*prior));
  const CCatEntry* entry = own && entries ? entries->Find(own->GetName()) : nullptr;
  if (!own || (entry && (entry->deleted || entry->changed)) ||
      std::none_of(parts.begin(), parts.end(),
                   [&](const std::string& part) { return CompareNoCase(part, own->GetName()) == 0; }))
    return found;
  *id = int(own->GetIndex());
  *name = own->GetName();
  return true;
}

void RememberNamedCategories(const CBaseRecord& record, const std::string& text, const LoadContext& context) {
  if (context.options.method != kSyncResyncOnce || context.options.categoryOption == 0 || !context.categories)
    return;
  std::vector<int> named;
  for (const std::string& part : SplitCategoryText(text)) {
    CCategory* cat = nullptr;
    if (FindCategoryByName(*context.categories, part, &cat) && cat->GetIndex() > 0)
      named.push_back(int(cat->GetIndex()));
  }
  if (!named.empty()) Session().namedCategories[&record] = std::move(named);
}

bool FiledAlike(const CBaseRecord& h, const CBaseRecord& d, bool exact) {
  const int own = RecordCategoryOf(h);
  if (own == RecordCategoryOf(d)) return true;
  if (exact) return false;
  const auto& all = Session().namedCategories;
  const auto named = all.find(&d);
  if (named == all.end()) return false;
  return own == 0 || std::find(named->second.begin(), named->second.end(), own) != named->second.end();
}

namespace {

// A log line with the record it names below it (a record the private setting takes off the other
// side, one whose text the handheld cannot show).
void LogRecordLine(UINT id, const CPsRecord& record) {
  const CConduitProfile* profile = Session().profile;
  std::string text;
  record.Describe(profile && profile->kind ? profile->kind->typeWord : 0, &text, false);
  AddHotSyncLogString(id, kLogWarning);
  AddHotSyncLogEntry("    " + text, kLogPlain);
}

// A text of the desktop record holds a byte the handheld cannot show (it gets "?" for it, and the
// desktop keeps its own).
bool HoldsTextNotShown(const CPsRecord& r) {
  for (const auto& f : r.Fields()) {
    if (f->Type() != kFieldText) continue;
    const std::string text = PsFieldText(*f);
    if (std::find_if(text.begin(), text.end(), [](char c) { return !IsDefined1252(c); }) != text.end())
      return true;
  }
  return false;
}

}  // namespace

bool DesktopRecordPrivate(const RecordLayerRows& rows, const CPsRecord& r, const CBaseRecord* prior) {
  if (rows.privateFromPrior) return prior && RecordPrivateOf(*prior);
  return r.GetFieldByte(rows.privateField) != 0;
}

int LoadRecordCategory(CPsRecord& r, int16_t field, const CBaseRecord* prior, const LoadContext& context,
                       int* status) {
  const std::string text = r.GetFieldText(field);
  int category = 0;
  if (context.options.categoryOption == 0) {
    if (prior) category = RecordCategoryOf(*prior);
  } else {
    std::string name;
    CategoryOfText(text, context.categories, context.catEntries, &category, &name, status, prior);
  }
  if (!text.empty() || context.options.categoryOption == 0) r.FindAndMarkField(field);
  return category;
}

bool RecordCategoryText(const CBaseRecord& record, const RecordLayerOptions& options,
                        CCategoryMgr* categories, std::string* text) {
  const int index = options.categoryOption ? RecordCategoryOf(record) : 0;
  text->clear();
  if (index == 0) return true;
  CCategory* c = categories ? categories->FindIndex(index) : nullptr;
  if (!c) return false;
  *text = c->GetName();
  return true;
}

bool ReportTruncatedFields(const CPsRecord& r, int16_t belowId, bool (*extra)(const CPsField&),
                           const std::string& description) {
  bool reported = false;
  for (const auto& f : r.Fields()) {
    if (belowId && f->Id() >= belowId) continue;
    if (f->Flags() & 0x100) {
      const bool note =
          std::find(std::begin(kNoteFields), std::end(kNoteFields), f->Id()) != std::end(kNoteFields);
      const std::string message = LoadModuleText(note ? 1050 : 1051);
      TraceMsg(message.c_str(), 5);
      AddHotSyncLogEntry(message, kLogWarning);
      reported = true;
    }
    if (extra && extra(*f)) reported = true;
  }
  if (reported) {
    TraceMsg(description.c_str(), 5);
    AddHotSyncLogEntry(description, kLogWarning);
  }
  return reported;
}

LONG LoadTableFromRecordFile(const RecordLayerRows& rows, RecordFiles& files, CBaseTable& table,
                             CCategoryMgr* categories, const CCatEntryList* entries) {
  TraceEvent("OpenFromPsFile", kTraceStarting, 3);
  SetProgressStep(Session().profile, kProgressLoad);
  const RecordLayerOptions options = CurrentRecordLayerOptions();
  Status status = kOk;
  int32_t count = 0;
  CPsFile* file = files.current.get();
  files.held.reset(new (std::nothrow) CPsFile);
  files.heldOf.clear();
  for (CPsRecord* r = file ? (file->BeginRecords(), file->NextRecord()) : nullptr; r;
       r = file->NextRecord()) {
    if ((status = CheckHandheldComm(rows.source, rows.lines.loadKeepAlive))) break;
    std::string line;
    r->Describe(2, &line, true);
    SetTraceStep(line.c_str());
    SetProgressDetailText(Session().profile, line);
    const bool isPrivate = r->GetFieldByte(rows.privateField) != 0;
    if (files.heldOnly) {
      if (isPrivate && options.privateOption == 1) continue;
    } else if (options.privateOption == 1) {
      const bool changed = r->IsFieldModified(rows.privateField);
      if (changed) {
        r->m_reserved1 = isPrivate ? 1 : 2;
        TraceMsg(isPrivate ? "Changed To Private" : "Changed To Not Private", 3);
        // Named when the setting was on before: a HotSync that switches it on is a slow one,
        // which leaves the handheld's copy where it is.
        if (isPrivate && r->m_key && options.privateWasOption == 1) LogRecordLine(3358, *r);
      }
      if (isPrivate) {
        r->m_disposition = kDispDeferred;
        if (!changed) {
          TraceMsg("Private record Skipped", 3);
          continue;
        }
      }
    }
    if (r->m_disposition == kDispInvalid) continue;
    // A private record that goes back to the handheld (no longer private, or private records
    // synchronized again). One that left the handheld when it was withdrawn (the last HotSync's
    // copy of the handheld lacks it) has lost its handheld id there, and the handheld gives it a
    // new one: without the old id it pairs as a new desktop record does, so that it is not taken
    // for a second record on the desktop. One the handheld kept is no new record there: it pairs
    // by its id and goes as what it is, unchanged or changed.
    RecordLayerOptions recordOptions = options;
    if (!files.heldOnly && r->m_key && (isPrivate || r->m_reserved1 == 2) &&
        TableStatusOfRecord(*r, isPrivate, options) == kRecStatusAdd) {
      if (FindPriorRecord(files, DWORD(r->m_key))) {
        if (r->m_reserved1 == 2) r->m_reserved1 = 0;
        recordOptions.privateWasOption = recordOptions.privateOption;
      } else {
        r->RemoveField(kFidRecordIdField);
        r->m_key = 0;
      }
    }
    ++count;
    const LONG before = table.GetRecordCount();
    if ((status = rows.loadRecord(*r, table, LoadContext{recordOptions, categories, entries, isPrivate})))
      break;
    if (table.GetRecordCount() == before + 1) {
      KeepHeldCopy(rows, files, *r, *table.GetRecord(before), categories);
      const int st = TableStatusOfRecord(*r, isPrivate, recordOptions);
      if (!files.heldOnly && (st == kRecStatusAdd || st == kRecStatusUpdate) && HoldsTextNotShown(*r))
        LogRecordLine(3392, *r);
    }
  }
  if (!status && !files.heldOnly && options.method == kSyncDesktopToHandheld && options.privateOption == 1 &&
      options.recoverOption)
    status = Status(RecoverPrivateRecords(rows, table, files.prior.get()));
  TraceError(status, rows.source, rows.lines.loadEnd);
  SetTraceStep("");
  TraceValue("Record Count", count, 3);
  TraceEventValue("OpenFromPsFile", kTraceEnd, int32_t(status), 3);
  return status;
}

LONG CopyTableToRecordFile(const RecordLayerRows& rows, RecordFiles& files, CBaseTable& table,
                           CCategoryMgr* categories) {
  TraceEvent("CopyToPsFile", kTraceStarting, 3);
  SetProgressStep(Session().profile, kProgressCopy);
  files.newFile.reset(new (std::nothrow) CPsFile);
  if (!files.newFile) return TraceError(kOutOfMemory, rows.source, rows.lines.copyMemory);
  if (files.current) files.newFile->CPsFileFrom(*files.current);
  const RecordLayerOptions options = CurrentRecordLayerOptions();
  Status status = kOk;
  for (LONG i = 0; i < table.GetRecordCount() && !status; ++i) {
    if ((status = CheckHandheldComm(rows.source, rows.lines.copyKeepAlive))) break;
    CBaseRecord& record = *table.GetRecord(i);
    if (rows.beforeCopy) rows.beforeCopy(record);
    bool isPrivate = false;
    record.IsPrivate(isPrivate);
    if (options.privateOption == 1 && isPrivate) {
      // Made private on the handheld: the desktop's record of it is deleted by the compare.
      const CPsRecord* desktop = files.current && !rows.privateFromPrior
                                     ? files.current->FindRecord(int32_t(RecordIdOf(record)))
                                     : nullptr;
      if (desktop && !desktop->GetFieldByte(rows.privateField) && desktop->m_disposition != kDispDeferred)
        LogRecordLine(3359, *desktop);
      continue;
    }
    status = rows.copyRecord(record, *files.newFile, categories, options);
    if (status == kOutOfMemory && rows.lines.copyRecord)
      TraceError(status, rows.source, rows.lines.copyRecord);
  }
  files.newFile->RebuildIndex();
  TraceError(status, rows.source, rows.lines.copyEnd);
  TraceValue("Record Count", int32_t(table.GetRecordCount()), 3);
  TraceEventValue("CopyToPsFile", kTraceEnd, int32_t(status), 3);
  return status;
}

Status WriteBackRecordFile(const RecordLayerRows& rows, RecordFiles& files, const CCatEntryList* categories,
                           bool handheldWins, uint32_t saveFilter) {
  if (!files.current || !files.newFile) return kOk;
  const RecordLayerLines& lines = rows.lines;
  CompareInputs in = SessionCompareInputs(files.newFile.get(), files.current.get(), categories);
  KeepHeldCopiesOfKeptTwice(files);
  in.held = &files.heldOf;
  CRecordCompare compare(in);
  Status status = compare.RunTableCompare(rows.nameField, handheldWins);
  if (status) return TraceError(status, rows.source, lines.compare);
  if ((status = CheckHandheldComm(rows.source, lines.keepAlive))) return status;
  char path[kMaxPathLength + 1] = {};
  GetSessionFileName(kFileUpdate, path, sizeof path);
  auto taken = TakeOutCutFields(*files.current);
  status = files.current->Save(path, kDataFileMagic, saveFilter);
  PutBackCutFields(taken);
  if (status) return TraceError(status, rows.source, lines.save);
  if (!files.keys) files.keys.reset(new (std::nothrow) CPsKeyList);
  if (!files.keys) return TraceError(kOutOfMemory, rows.source, lines.key);
  files.keys->RemoveAllKeys();
  for (const auto& r : files.current->Records()) {
    if ((status = CheckHandheldComm(rows.source, lines.keepAlive)))
      return TraceError(status, rows.source, lines.keepAlive);
    CPsField* identity = r->FindField(kFidIdentityField);
    CPsField* key = r->FindField(kFidRecordIdField);
    if (!identity || !key) continue;
    CPsField* link = rows.linkField ? r->FindField(rows.linkField) : nullptr;
    if ((status = files.keys->AddKey(&identity->Desc(), &key->Desc(), r->GetFieldText(rows.nameField),
                                     link ? &link->Desc() : nullptr)))
      return TraceError(status, rows.source, lines.key);
  }
  GetSessionFileName(kFileKeys, path, sizeof path);
  CPsCtrl* ctrl = Session().ctrl;
  status = files.keys->WriteKeysFile(path, ctrl ? ctrl->GetPimCode() : 0, ctrl ? ctrl->m_handheldCode : 0, 2);
  return TraceError(status, rows.source, lines.keysFile);
}

void EnsureHeldCopies(CKrBaseMonitor& monitor, RecordFiles& files) {
  if (!files.heldOf.empty() || !files.current || CurrentRecordLayerOptions().method != kSyncHandheldToDesktop)
    return;
  const auto load = monitor.Profile().monitor.loadLocalTable;
  CBaseTable* table = nullptr;
  if (!load || monitor.CreateTable(table) || !table) return;
  std::unique_ptr<CBaseTable> scratch(table);
  files.heldOnly = true;
  load(monitor, *scratch);
  files.heldOnly = false;
}

Status WriteBackForSession(const RecordLayerRows& rows, RecordFiles& files, CKrBaseMonitor& monitor) {
  EnsureHeldCopies(monitor, files);
  const RecordLayerOptions o = CurrentRecordLayerOptions();
  const uint32_t filter = o.method == kSyncDesktopToHandheld ? 8 : o.privateOption == 1 ? 65 : 1;
  const bool handheldWins = (monitor.Profile().compare.deletedAsNewMethods >> o.method) & 1;
  return WriteBackRecordFile(rows, files, &monitor.m_catEntries, handheldWins, filter);
}

LONG RecoverPrivateRecords(const RecordLayerRows& rows, CBaseTable& table, CBaseTable* prior) {
  TraceEvent("RecoverPrivateRecords", kTraceStarting, 3);
  LONG status = 0;
  for (LONG i = 0; prior && i < prior->GetRecordCount() && !status; ++i) {
    if ((status = CheckHandheldComm(rows.source, rows.lines.recoverKeepAlive))) break;
    const CBaseRecord& r = *prior->GetRecord(i);
    bool isPrivate = false;
    r.IsPrivate(isPrivate);
    if (!isPrivate || (RecordStatusOf(r) & kRecStatusDelete)) continue;
    // A record of that id already in the table is not copied twice.
    if (const DWORD id = RecordIdOf(r)) {
      bool there = false;
      if (rows.hasRecordId) {
        there = rows.hasRecordId(table, id);
      } else {
        CBaseRecord* found = nullptr;
        there = CBaseIterator(&table, CBaseIterator::kById).FindId(id, found) == 0 && found;
      }
      if (there) continue;
    }
    if (rows.traceRecord) rows.traceRecord(r);
    if ((status = rows.copyPrivate(table, r)) && rows.lines.recoverEnd)
      TraceError(Status(status), rows.source, rows.lines.recoverEnd);
  }
  TraceEventValue("RecoverPrivateRecords", kTraceEnd, int32_t(status), 3);
  return status;
}

bool IsPrivateSkipPair(const RecordFiles& files, const CBaseRecord& h, const CBaseRecord& d) {
  CPsFile* current = files.current.get();
  CPsRecord* r = current ? current->FindRecord(int32_t(RecordIdOf(d))) : nullptr;
  if (!r) return false;
  bool hp = false, dp = false;
  h.IsPrivate(hp);
  d.IsPrivate(dp);
  if (r->m_reserved1 == 1 && dp) return true;
  if (CurrentRecordLayerOptions().privateOption != 1) return false;
  const bool hDeleted = RecordStatusOf(h) & kRecStatusDelete, dDeleted = RecordStatusOf(d) & kRecStatusDelete;
  return (hDeleted && dp) || (hp && dDeleted);
}

bool IsPrivateSkipSingle(const RecordLayerRows& rows, const RecordFiles& files, const CBaseRecord& record) {
  bool isPrivate = false;
  record.IsPrivate(isPrivate);
  if (CurrentRecordLayerOptions().privateOption != 1 || !isPrivate) return false;
  CPsFile* current = files.current.get();
  CPsRecord* r = current ? current->FindRecord(int32_t(RecordIdOf(record))) : nullptr;
  return !r || r->GetFieldByte(rows.privateField) == 0;
}

Status OpenPriorTable(RecordFiles& files, CBaseTable* fresh, const char* source, int32_t line) {
  if (files.prior || !fresh) {
    delete fresh;
    return kOk;
  }
  files.prior.reset(fresh);
  files.priorById.reset();
  char path[kMaxPathLength + 1] = {};
  GetSessionFileName(kFileHandheldArchive, path, sizeof path);
  const LONG status = files.prior->OpenFrom(path, 0);
  if (status && status != kTblErrNoFile) {
    TraceMsg("Return from OpenFrom(pilotArchFile, 0)", 1);
    TraceError(int32_t(status), source, line);
  }
  return kOk;
}

std::string RecordStatusTraceText(int status, DWORD id) {
  std::string text;
  switch (status) {
    case kRecStatusNone:
      text = " Key =";
      break;
    case kRecStatusAdd:
      text = " ADD =";
      break;
    case kRecStatusUpdate:
      text = " UPDATE =";
      break;
    case kRecStatusDelete:
      text = " DELETE =";
      break;
    case kRecStatusPending:
      text = " PENDING =";
      break;
    case kRecStatusArchive:
      text = " ARCHIVE =";
      break;
    default:
      text = FormatText(" Mixed (0x%02X) =", unsigned(status));
  }
  return text + FormatText(" %ld", long(id));
}

CBaseRecord* FindPriorRecord(RecordFiles& files, DWORD id) {
  if (!files.prior || !id) return nullptr;
  if (!files.priorById)
    files.priorById.reset(new (std::nothrow) CBaseIterator(files.prior.get(), CBaseIterator::kById));
  CBaseRecord* record = nullptr;
  if (!files.priorById || files.priorById->FindId(id, record)) return nullptr;
  return record;
}

void ReleaseRecordFiles(RecordFiles& files) {
  if (Session().recordFile == files.current.get()) SetEngineRecordFile(nullptr);
  files.priorById.reset();
  files.prior.reset();
  if (files.current) files.current->DeleteAllRecords();
  files.current.reset();
  files.newFile.reset();
  files.heldOf.clear();
  files.held.reset();
  if (files.keys) files.keys->RemoveAllKeys();
  files.keys.reset();
  ClearFolderRules();
}

}  // namespace qm
