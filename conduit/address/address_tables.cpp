// The Address table's record-file members and the hooks around the record files: the desktop
// unload read into the local table, the merged table written back and compared, the keys file,
// private records brought back, and the release at the end; and the Address field check.
#include <cstring>

#include "conduit/address/address_fields.h"
#include "conduit/address/address_monitor.h"
#include "conduit/engine/categories.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/record_compare.h"
#include "conduit/engine/session.h"
#include "foundation/control_file.h"
#include "foundation/folder_rules.h"
#include "foundation/hotsync_log.h"
#include "foundation/keep_alive.h"
#include "foundation/map_file.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"

using namespace qm;
using namespace qm::address;

namespace qm::address {

namespace {

constexpr const char* kSource = "KrAddrs";
constexpr int16_t kNoteFields[] = {1005, 2010, 3013, 4002};

int32_t Option(int word, int32_t fallback) {
  return Session().fieldMap ? int32_t(Session().fieldMap->OptionWord(word)) : fallback;
}
int32_t Method() { return Session().ctrl ? Session().ctrl->m_syncMethod : kSyncSynchronize; }
std::string LoadText(UINT id) {
  char text[300] = {};
  LoadString(QM_THIS_MODULE(), id, text, sizeof text);
  return text;
}
std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

Status KeepAlive() { return CheckHandheldComm(kSource, __LINE__); }

Status AddTextField(CPsRecord& record, int16_t id, const std::string& text) {
  PsFieldDesc d;
  d.id = id;
  d.type = kFieldText;
  FieldClass(id, reinterpret_cast<uint16_t*>(&d.slot), &d.word2);
  d.length = FieldDataLength(kFieldText, text);
  return record.AddField(d, reinterpret_cast<const uint8_t*>(text.c_str()));
}

Status AddFixedField(CPsRecord& record, int16_t id, uint16_t type, const void* bytes) {
  PsFieldDesc d;
  d.id = id;
  d.type = type;
  FieldClass(id, reinterpret_cast<uint16_t*>(&d.slot), &d.word2);
  d.length = FieldDataLength(type, {});
  return record.AddField(d, static_cast<const uint8_t*>(bytes));
}

// The desktop phones of a record-file record into the handheld record's slots.
void PhonesFromRecordFile(const CPsRecord& r, CAddressRecord& a, const CAddressRecord* prior,
                          const std::string& categoryName) {
  for (int slot = 1; slot <= 5; ++slot) {
    a.SetPhone(slot, "");
    a.SetPhoneLabel(slot, slot - 1);
  }
  // Phones of the prior record that no carried field takes stay, from slot 5 downwards.
  if (prior) {
    int to = 5;
    for (int slot = 1; slot <= 5; ++slot) {
      std::string text;
      int label = 0;
      prior->GetPhone(slot, text);
      prior->GetPhoneLabel(slot, label);
      if (text.empty()) continue;
      bool carried = false;
      for (const PhoneSlot* e = CurrentPhoneSlots(); e->fieldId; ++e)
        if (e->label == label && IsFieldMapped(e->fieldId)) carried = true;
      if (carried) continue;
      a.SetPhone(to, text);
      a.SetPhoneLabel(to, label);
      --to;
    }
  }
  int entries = 0;
  for (const PhoneSlot* e = CurrentPhoneSlots(); e->fieldId; ++e) {
    if (++entries > 51) {
      TraceMsg("Invalid PhoneList table overflow", 1);
      break;
    }
    const std::string text = r.GetFieldText(e->fieldId);
    if (text.empty() || !IsFieldMapped(e->fieldId)) continue;
    const int slot = FirstEmptyPhoneSlot(a);
    if (!slot) continue;  // all five taken: the phone is not placed
    a.SetPhone(slot, text);
    a.SetPhoneLabel(slot, e->label);
  }
  auto hasText = [&](int slot) {
    std::string t;
    a.GetPhone(slot, t);
    return !t.empty();
  };
  int display = 0;
  if (prior) {
    prior->GetDisplayPhone(display);
    if (display < 1 || display > 5 || !hasText(display)) display = 0;
  }
  for (int slot = 1; slot <= 5 && !display; ++slot)
    if (hasText(slot)) display = slot;
  if (!RecordIdOf(a) && CompareNoCase(categoryName, LoadText(1121)) == 0) {
    int l1 = 0, l2 = 0;
    a.GetPhoneLabel(1, l1);
    a.GetPhoneLabel(2, l2);
    if (l1 == kWork && l2 == kHome && hasText(2)) display = 2;
  }
  a.SetDisplayPhone(display < 1 || display > 5 ? 1 : display);
}

}  // namespace

AddressState& State() {
  static AddressState state;
  return state;
}

std::string DescribeAddressRecord(const CAddressRecord& r) {
  std::string name, first, company;
  r.GetName(name);
  r.GetFirstName(first);
  r.GetCompany(company);
  return Cut("       " + Cut(name, 20) + ", " + Cut(first, 20) + ", " + Cut(company, 30), 128);
}

std::string DescribeCurrentAddressRecord() {
  return State().checked ? DescribeAddressRecord(*State().checked) : std::string();
}

LONG CheckAddressRecordFields(CAddressRecord& r, int32_t mode, CPsRecord* cutMarks) {
  ResetFieldCheck(mode, &DescribeCurrentAddressRecord);
  State().checked = &r;
  auto mark = [&](int16_t id) {
    if (!cutMarks) return;
    if (CPsField* f = cutMarks->FindField(id)) f->SetFlags(f->Flags() | 0x100);
  };
  for (const TextField& f : kTextFields) {
    std::string v;
    if (LONG s = (r.*f.get)(v)) return ReportFieldAccessError(int32_t(s));
    if (f.id == kFidNote && v.empty()) continue;
    const size_t limit = f.id == kFidNote ? 4192 : 256;
    if (int32_t s = TruncateFieldText(v, limit)) {
      (r.*f.set)(v);
      ReportBadField(f.checkName, s, v);
      mark(f.id);
    }
  }
  for (int n = 1; n <= 4; ++n) {
    std::string v;
    if (LONG s = r.GetCustom(n, v)) return ReportFieldAccessError(int32_t(s));
    if (int32_t s = TruncateFieldText(v, 256)) {
      r.SetCustom(n, v);
      ReportBadField(FormatText("Custom %ld", long(n)).c_str(), s, v);
      mark(int16_t(kFidCustom1 + n - 1));
    }
  }
  for (int slot = 1; slot <= 5; ++slot) {
    int label = 0;
    if (LONG s = r.GetPhoneLabel(slot, label)) return ReportFieldAccessError(int32_t(s));
    if (label < 0 || label > 7) {
      ReportBadFieldNumber(FormatText("Phone Label %ld", long(slot)).c_str(), kFieldBadPhoneLabel, label);
      r.SetPhoneLabel(slot, 0);
    }
    std::string v;
    if (LONG s = r.GetPhone(slot, v)) return ReportFieldAccessError(int32_t(s));
    if (int32_t s = TruncateFieldText(v, 256)) {
      r.SetPhone(slot, v);
      ReportBadField(FormatText("Phone %ld", long(slot)).c_str(), s, v);
      if (cutMarks) {
        for (const auto& field : cutMarks->Fields())
          if (field->Type() == kFieldText && PhoneFieldLabel(field->Id()) >= 0 &&
              PsFieldText(*field).substr(0, 256) == v)
            field->SetFlags(field->Flags() | 0x100);
      }
    }
  }
  int display = 0;
  if (LONG s = r.GetDisplayPhone(display)) return ReportFieldAccessError(int32_t(s));
  if (display < 1 || display > 5) {
    ReportBadFieldNumber("DisplayPhone", kFieldShowInList, display);
    r.SetDisplayPhone(1);
  }
  return 0;
}

// ---- hooks ----------------------------------------------------------------------------------

Status AddrOpenPsFile(CKrBaseMonitor&) {
  SelectPhoneSlotList();
  AddressState& s = State();
  Status status = kOk;
  if (!s.current) {
    char path[kMaxPathLength + 1] = {};
    GetSessionFileName(kFileSync, path, sizeof path);
    s.current.reset(new (std::nothrow) CPsFile);
    if (!s.current) return TraceError(kOutOfMemory, kSource, __LINE__);
    const CPsCtrl* ctrl = Session().ctrl;
    if (ctrl && ctrl->m_storeCode == kStoreOutlook)
      SetFolderRules(&Session().folderMap, nullptr, 0);
    else
      ClearFolderRules();
    status = s.current->Load(path, ctrl && const_cast<CPsCtrl*>(ctrl)->IsStoreNameEmpty(1) ? 2 : 0);
    if (!status) SetEngineRecordFile(s.current.get());
  }
  if (!status && !s.keys) {
    s.keys.reset(new (std::nothrow) CPsKeyList);
    if (!s.keys) status = kOutOfMemory;
  }
  return TraceError(status, kSource, __LINE__);
}

Status AddrGetRemPriorTable(CKrBaseMonitor&) {
  AddressState& s = State();
  if (s.prior) return kOk;
  s.prior = std::make_unique<CAddressTable>();
  char path[kMaxPathLength + 1] = {};
  GetSessionFileName(kFileHandheldArchive, path, sizeof path);
  const LONG status = s.prior->OpenFrom(path, 0);
  if (status && status != kTblErrNoFile) {
    TraceMsg("Return from OpenFrom(pilotArchFile, 0)", 1);
    TraceError(int32_t(status), kSource, __LINE__);
  }
  return kOk;
}

void TraceAddressRecord(CKrBaseMonitor&, const CBaseRecord& base) {
  const auto& r = static_cast<const CAddressRecord&>(base);
  std::string name, first, company;
  r.GetName(name);
  r.GetFirstName(first);
  r.GetCompany(company);
  std::string line = name + ", " + first + ", " + company;
  switch (RecordStatusOf(r)) {
    case 0:
      line += " Key =";
      break;
    case 1:
      line += " ADD =";
      break;
    case 2:
      line += " UPDATE =";
      break;
    case 4:
      line += " DELETE =";
      break;
    case 8:
      line += " PENDING =";
      break;
    case 128:
      line += " ARCHIVE =";
      break;
    default:
      line += FormatText(" Mixed (0x%02X) =", unsigned(RecordStatusOf(r)));
      break;
  }
  line += FormatText(" %ld", long(RecordIdOf(r)));
  TraceMsg(line.c_str(), 4);
  SetTraceStep(line.c_str());
  SetProgressDetailText(Session().profile, line);
}

LONG AddrRecoverPrivateRecords(CBaseTable& table, CBaseTable* prior) {
  TraceEvent("RecoverPrivateRecords", kTraceStarting, 3);
  LONG status = 0;
  for (LONG i = 0; prior && i < prior->GetRecordCount() && !status; ++i) {
    if ((status = KeepAlive())) break;
    CBaseRecord& r = *prior->GetRecord(i);
    bool isPrivate = false;
    r.IsPrivate(isPrivate);
    if (!isPrivate || (RecordStatusOf(r) & kRecStatusDelete)) continue;
    // A record of that id already in the table is not copied twice.
    CAddressRecord* there = nullptr;
    if (RecordIdOf(r) && AddrFindRecordById(RecordIdOf(r), there, &table)) continue;
    if (CKrAddrMonitor* m = CurrentMonitor()) TraceAddressRecord(*m, r);
    if (table.AppendCopy(r)) status = kMonErrAppend;
  }
  TraceEventValue("RecoverPrivateRecords", kTraceEnd, int32_t(status), 3);
  return status;
}

Status AddrRecoverPrivateRecordsHook(CKrBaseMonitor& monitor) {
  if (!monitor.m_pLocalTable) return kOk;
  return Status(AddrRecoverPrivateRecords(*monitor.m_pLocalTable, State().prior.get()));
}

bool AddrIsPrivateSkip(CKrBaseMonitor&, const CBaseRecord& h, const CBaseRecord& d) {
  CPsFile* current = State().current.get();
  CPsRecord* r = current ? current->FindRecord(int32_t(RecordIdOf(d))) : nullptr;
  if (!r) return false;
  bool hp = false, dp = false;
  h.IsPrivate(hp);
  d.IsPrivate(dp);
  if (r->m_reserved1 == 1 && dp) return true;
  if (Option(2, 0) != 1) return false;
  const bool hDeleted = RecordStatusOf(h) & kRecStatusDelete, dDeleted = RecordStatusOf(d) & kRecStatusDelete;
  return (hDeleted && dp) || (hp && dDeleted);
}

void AddrReleaseTables() {
  KeepAlive();
  AddressState& s = State();
  if (Session().recordFile == s.current.get()) SetEngineRecordFile(nullptr);
  ResetMergeContext();
  s.prior.reset();
  if (s.current) s.current->DeleteAllRecords();
  s.current.reset();
  s.newFile.reset();
  if (s.keys) s.keys->RemoveAllKeys();
  s.keys.reset();
  s.deferral = 0;
  s.duplicates = 0;
  s.checked = nullptr;
  ClearFolderRules();
  KeepAlive();
}

Status AddrCopyToPsFileHook(CKrBaseMonitor& monitor) {
  auto* table = static_cast<CAddressTable*>(monitor.m_pLocalTable.get());
  if (!table) return kOk;
  return Status(table->CopyToPsFile(monitor.m_LocCategory.get()));
}

Status AddrWritePsFile(CKrBaseMonitor& monitor) {
  AddressState& s = State();
  if (!s.current || !s.newFile) return kOk;
  const int32_t method = Method();
  CompareInputs in = SessionCompareInputs(s.newFile.get(), s.current.get(), &monitor.m_catEntries);
  CRecordCompare compare(in);
  Status status =
      compare.RunTableCompare(kFidLastName, method == kSyncHandheldToDesktop || method == kSyncResyncOnce);
  if (status) return TraceError(status, kSource, __LINE__);
  char path[kMaxPathLength + 1] = {};
  GetSessionFileName(kFileUpdate, path, sizeof path);
  const uint32_t filter = method == kSyncDesktopToHandheld ? 8 : Option(2, 0) == 1 ? 65 : 1;
  status = s.current->Save(path, kDataFileMagic, filter);
  if (status) return TraceError(status, kSource, __LINE__);
  s.keys->RemoveAllKeys();
  for (const auto& r : s.current->Records()) {
    if ((status = KeepAlive())) return TraceError(status, kSource, __LINE__);
    CPsField* identity = r->FindField(kFidIdentity);
    CPsField* key = r->FindField(kFidKey);
    if (!identity || !key) continue;
    if ((status = s.keys->AddKey(&identity->Desc(), &key->Desc(), r->GetFieldText(kFidLastName), nullptr)))
      return TraceError(status, kSource, __LINE__);
  }
  GetSessionFileName(kFileKeys, path, sizeof path);
  CPsCtrl* ctrl = Session().ctrl;
  status = s.keys->WriteKeysFile(path, ctrl ? ctrl->GetPimCode() : 0, ctrl ? ctrl->m_handheldCode : 0, 2);
  return TraceError(status, kSource, __LINE__);
}

Status AddrMarkDeferredRecords(CKrBaseMonitor& monitor) {
  AddressState& s = State();
  if (!s.deferral || !s.current) return kOk;
  bool marked = false;
  std::vector<BYTE> buffer(kRawBufferSize);
  for (const auto& r : s.current->Records()) {
    if (!(r->m_header.flags & 0x10) || !r->m_key) continue;
    SyncRawRecord raw;
    raw.dbHandle = monitor.DbHandle();
    raw.recordId = DWORD(r->m_key);
    raw.data = buffer.data();
    raw.bufferSize = DWORD(buffer.size());
    if (SyncReadRecordById(&raw)) continue;
    // Written after the sync flags were reset, the record is marked dirty again: the next
    // HotSync sees it.
    raw.attributes |= kSyncRecDirty;
    if (SyncWriteRec(&raw) == 0) marked = true;
  }
  if (marked) {
    if (s.deferral & kFlagDeferredOffline) AddHotSyncLogStrings(731, 732, kLogWarning);
    if (s.deferral & kFlagDeferredLocked) AddHotSyncLogStrings(714, 715, kLogWarning);
  }
  return kOk;
}

Status SetDesktopCustomLabels(CKrBaseMonitor& monitor) {
  CPsMapFile* map = Session().fieldMap.get();
  auto* table = static_cast<CAddressTable*>(monitor.m_pLocalTable.get());
  if (!map || !table || !map->OptionWord(19)) return kOk;
  const CPsCtrl* ctrl = Session().ctrl;
  const bool forced = ctrl && (ctrl->m_handheldReset || ctrl->m_syncMethod == kSyncDesktopToHandheld);
  if (!map->OptionWord(50) && !forced) return kOk;
  for (int n = 1; n <= 4; ++n) {
    const int16_t desktop = map->TranslateField(map->GetHandheldStoreKind(), int16_t(kFidCustom1 + n - 1));
    if (!desktop) continue;
    table->SetCustomLabel(n, FoldCustomLabel(map->GetFieldName(map->GetDesktopStoreKind(), desktop)));
    table->SetCustomLabelDirty(n, true);
  }
  if (map->OptionWord(50)) map->SetOptionWord(50, 0);
  return kOk;
}

}  // namespace qm::address

// ---- the table library's Address table members --------------------------------------------

LONG CAddressTable::RunAddrs() { return 0; }

LONG CAddressTable::OpenFromPsFile(CCategoryMgr* categories) {
  TraceEvent("OpenFromPsFile", kTraceStarting, 3);
  SetProgressStep(Session().profile, 632);
  AddressState& s = State();
  const std::string personal = LoadText(1121);
  const int32_t privateOption = Option(2, 0), privateWas = Option(5, 0), categoryOption = Option(0, 1);
  const int32_t method = Method();
  Status status = kOk;
  int32_t count = 0;
  CBaseIterator priorById(s.prior.get(), CBaseIterator::kById);
  for (CPsRecord* r = s.current ? (s.current->BeginRecords(), s.current->NextRecord()) : nullptr; r;
       r = s.current->NextRecord()) {
    if ((status = KeepAlive())) break;
    std::string line;
    r->Describe(2, &line, true);
    SetTraceStep(line.c_str());
    SetProgressDetailText(Session().profile, line);
    const bool isPrivate = r->GetFieldByte(kFidPrivate) != 0;
    if (privateOption == 1) {
      if (r->IsFieldModified(kFidPrivate)) {
        r->m_reserved1 = isPrivate ? 1 : 2;
        TraceMsg(isPrivate ? "Changed To Private" : "Changed To Not Private", 3);
      }
      if (isPrivate) {
        r->m_disposition = kDispDeferred;
        if (!r->IsFieldModified(kFidPrivate)) {
          TraceMsg("Private record Skipped", 3);
          continue;
        }
      }
    }
    if (r->m_disposition == kDispInvalid) continue;
    CBaseRecord* added = nullptr;
    if ((status = Status(AppendBlankRecord(&added)))) {
      status = Status(kMonErrAppend);
      break;  // a record missing from the table would be deleted on the desktop
    }
    auto& a = static_cast<CAddressRecord&>(*added);
    ++count;
    a.SetName(r->GetFieldText(kFidLastName));
    a.SetRecordId(DWORD(r->m_key));
    CBaseRecord* priorRecord = nullptr;
    if (s.prior && r->m_key) priorById.FindId(DWORD(r->m_key), priorRecord);
    const auto* prior = static_cast<const CAddressRecord*>(priorRecord);

    int st = r->m_header.status == 1   ? kRecStatusAdd
             : r->m_header.status == 2 ? kRecStatusUpdate
             : r->m_header.status == 3 ? kRecStatusDelete
                                       : kRecStatusNone;
    if (r->m_reserved1 == 1) st = kRecStatusDelete;
    if (r->m_reserved1 == 2) st = kRecStatusAdd;
    if (method == kSyncResyncOnce) st = kRecStatusUpdate;
    if (isPrivate && st == kRecStatusNone && privateOption == 0 && privateWas == 1) st = kRecStatusAdd;
    a.ClearArchiveBit();

    std::string categoryName;
    const std::string text = r->GetFieldText(kFidCategory);
    if (categoryOption == 0) {
      int c = 0;
      if (prior) prior->GetCategoryId(c);
      a.SetCategoryId(c);
      if (CCategory* cat = categories && c ? categories->FindIndex(c) : nullptr)
        categoryName = cat->GetName();
    } else if (!text.empty() && categories) {
      for (const std::string& part : SplitCategoryText(text)) {
        CCategory* cat = nullptr;
        if (!FindCategoryByName(*categories, part, &cat) || !cat || cat->GetIndex() <= 0) continue;
        CKrAddrMonitor* monitor = CurrentMonitor();
        const CCatEntry* entry = monitor ? monitor->m_catEntries.Find(part) : nullptr;
        a.SetCategoryId(entry && entry->deleted ? 0 : int(cat->GetIndex()));
        categoryName = cat->GetName();
        if (entry && entry->addedOnHandheld && st == kRecStatusNone) st = kRecStatusUpdate;
        break;
      }
    }
    a.SetPrivate(isPrivate);
    a.SetFirstName(r->GetFieldText(kFidFirstName));
    a.SetTitle(r->GetFieldText(kFidTitle));
    a.SetCompany(r->GetFieldText(kFidCompany));
    a.SetAddress(r->GetFieldText(kFidAddressLine));
    a.SetCity(r->GetFieldText(kFidCity));
    a.SetState(r->GetFieldText(kFidState));
    a.SetZipCode(r->GetFieldText(kFidZip));
    a.SetCountry(r->GetFieldText(kFidCountry));
    a.SetNote(r->GetFieldText(kFidNote));
    PhonesFromRecordFile(*r, a, prior, categoryName);
    for (int n = 1; n <= 4; ++n) a.SetCustom(n, r->GetFieldText(int16_t(kFidCustom1 + n - 1)));
    CheckAddressRecordFields(a, kCheckFromDesktop, r);
    a.SetStatus(st);
    bool described = false;
    for (const auto& f : r->Fields()) {
      if (!(f->Flags() & 0x100)) continue;
      const bool note =
          std::find(std::begin(kNoteFields), std::end(kNoteFields), f->Id()) != std::end(kNoteFields);
      const std::string message = LoadText(note ? 1050 : 1051);
      TraceMsg(message.c_str(), 5);
      AddHotSyncLogEntry(message, kLogWarning);
      described = true;
    }
    if (described) {
      const std::string d = DescribeAddressRecord(a);
      TraceMsg(d.c_str(), 5);
      AddHotSyncLogEntry(d, kLogWarning);
    }
  }
  if (!status && method == kSyncDesktopToHandheld && privateOption == 1 && Option(3, 1))
    status = Status(AddrRecoverPrivateRecords(*this, s.prior.get()));
  TraceError(status, kSource, __LINE__);
  SetTraceStep("");
  TraceValue("Record Count", count, 3);
  TraceEventValue("OpenFromPsFile", kTraceEnd, int32_t(status), 3);
  return status;
}

LONG CAddressTable::CopyToPsFile(CCategoryMgr* categories) {
  TraceEvent("CopyToPsFile", kTraceStarting, 3);
  SetProgressStep(Session().profile, 636);
  AddressState& s = State();
  s.newFile.reset(new (std::nothrow) CPsFile);
  if (!s.newFile) return TraceError(kOutOfMemory, kSource, __LINE__);
  if (s.current) s.newFile->CPsFileFrom(*s.current);
  const int32_t privateOption = Option(2, 0), categoryOption = Option(0, 1);
  Status status = kOk;
  for (LONG i = 0; i < GetRecordCount() && !status; ++i) {
    if ((status = KeepAlive())) break;
    auto& a = static_cast<CAddressRecord&>(*GetRecord(i));
    if (CKrAddrMonitor* m = CurrentMonitor()) TraceAddressRecord(*m, a);
    CheckAddressRecordFields(a, kCheckToHandheld);
    bool isPrivate = false;
    a.IsPrivate(isPrivate);
    if (privateOption == 1 && isPrivate) continue;
    std::unique_ptr<CPsRecord> r(new (std::nothrow) CPsRecord);
    if (!r) {
      status = kOutOfMemory;
      break;
    }
    std::string v;
    a.GetName(v);
    AddTextField(*r, kFidLastName, v);
    const int32_t id = int32_t(RecordIdOf(a));
    AddFixedField(*r, kFidRecordId, kFieldLong, &id);
    int c = 0;
    a.GetCategoryId(c);
    if (categoryOption == 0 || c == 0) {
      AddTextField(*r, kFidCategory, "");
    } else if (CCategory* cat = categories ? categories->FindIndex(c) : nullptr) {
      AddTextField(*r, kFidCategory, cat->GetName());
    }
    const uint8_t privateByte = isPrivate ? 1 : 0;
    AddFixedField(*r, kFidPrivate, kFieldByte, &privateByte);
    for (const TextField& field : kTextFields) {
      if (field.id == kFidLastName) continue;
      (a.*field.get)(v);
      AddTextField(*r, field.id, v);
    }
    ResetPhoneSlotUse();
    for (int slot = 1; slot <= 5; ++slot) {
      int label = 0;
      a.GetPhone(slot, v);
      a.GetPhoneLabel(slot, label);
      if (v.empty()) continue;
      if (int16_t field = TakePhoneSlotField(label)) AddTextField(*r, field, v);
    }
    for (int n = 1; n <= 4; ++n) {
      a.GetCustom(n, v);
      AddTextField(*r, int16_t(kFidCustom1 + n - 1), v);
    }
    r->m_header = PsRecordHeader{};
    r->m_key = id;
    status = s.newFile->AddRecord(std::move(r));
  }
  s.newFile->RebuildIndex();
  TraceError(status, kSource, __LINE__);
  TraceValue("Record Count", int32_t(GetRecordCount()), 3);
  TraceEventValue("CopyToPsFile", kTraceEnd, int32_t(status), 3);
  return status;
}
