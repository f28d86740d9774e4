// The Address table's record-file members and the hooks around the record files: the desktop
// unload read into the local table, the merged table written back and compared, the keys file,
// private records brought back, and the release at the end; and the Address field check.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "conduit/address/address_fields.h"
#include "conduit/address/address_monitor.h"
#include "conduit/engine/categories.h"
#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/engine_strings.h"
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

constexpr const char* kTablesSource = "KrAddrs";
// The line the keep-alive failures of the deferred-record marking carry.
constexpr int32_t kLineDeferred = 389;

Status KeepAlive() { return CheckHandheldComm(kTablesSource, __LINE__); }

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

// The desktop phones of a record-file record into the handheld record's slots. A phone stays in
// the slot its prior version held (the handheld's own layout, which the prior record must go on
// describing while neither side moved the phone); phones the desktop added take the first empty
// slots in the order of the slot list.
// Returns the desktop phone fields that found no free slot.
std::vector<int16_t> PhonesFromRecordFile(const CPsRecord& r, CAddressRecord& a, const CAddressRecord* prior,
                                          const std::string& categoryName) {
  for (int slot = 1; slot <= 5; ++slot) {
    a.SetPhone(slot, "");
    a.SetPhoneLabel(slot, slot - 1);
  }
  std::vector<int16_t> placed;
  if (prior) {
    ResetPhoneSlotUse();
    for (int slot = 1; slot <= 5; ++slot) {
      std::string text;
      int label = 0;
      prior->GetPhone(slot, text);
      prior->GetPhoneLabel(slot, label);
      if (text.empty()) continue;
      const int16_t field = TakePhoneSlotField(label);
      if (!field || !IsFieldMapped(field)) {
        // No carried field takes it: the handheld's phone stays as it is.
        a.SetPhone(slot, text);
        a.SetPhoneLabel(slot, label);
        continue;
      }
      const std::string desktop = r.GetFieldText(DesktopPhoneField(&r, field));
      if (desktop.empty()) continue;
      a.SetPhone(slot, desktop);
      a.SetPhoneLabel(slot, label);
      placed.push_back(field);
    }
  }
  std::vector<int16_t> unplaced;
  int entries = 0;
  for (const PhoneSlot* e = CurrentPhoneSlots(); e->fieldId; ++e) {
    if (++entries > 51) {
      TraceMsg("Invalid PhoneList table overflow", 1);
      break;
    }
    if (std::find(placed.begin(), placed.end(), e->fieldId) != placed.end()) continue;
    const std::string text = r.GetFieldText(DesktopPhoneField(&r, e->fieldId));
    if (text.empty() || !IsFieldMapped(e->fieldId)) continue;
    const int slot = FirstEmptyPhoneSlot(a);
    if (!slot) {  // all five taken: the phone is not placed
      unplaced.push_back(e->fieldId);
      continue;
    }
    a.SetPhone(slot, text);
    a.SetPhoneLabel(slot, e->label);
  }
  auto hasText = [&](int slot) {
    std::string t;
    a.GetPhone(slot, t);
    return !t.empty();
  };
  // The handheld's display phone stays while its slot holds a phone, and also where it showed an
  // empty slot before (the handheld allows that, and no desktop change moved it there): the copy
  // must describe the handheld's record as it is, or a slow HotSync takes it for changed.
  int display = 0;
  if (prior) {
    prior->GetDisplayPhone(display);
    std::string shown;
    if (display >= 1 && display <= 5) prior->GetPhone(display, shown);
    if (display < 1 || display > 5 || (!hasText(display) && !shown.empty())) display = 0;
  }
  for (int slot = 1; slot <= 5 && !display; ++slot)
    if (hasText(slot)) display = slot;
  if (!RecordIdOf(a) && CompareNoCase(categoryName, EngineText(1121)) == 0) {
    int l1 = 0, l2 = 0;
    a.GetPhoneLabel(1, l1);
    a.GetPhoneLabel(2, l2);
    if (l1 == kWork && l2 == kHome && hasText(2)) display = 2;
  }
  a.SetDisplayPhone(display < 1 || display > 5 ? 1 : display);
  return unplaced;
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
    const size_t limit = f.id == kFidNote ? kNoteLimit : 256;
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

Status AddrOpenPsFile(CKrBaseMonitor& monitor) {
  SelectPhoneSlotList();
  return AddressHooks::OpenPsFile(monitor);
}

void TraceAddressRecord(const CAddressRecord& r) {
  std::string name, first, company;
  r.GetName(name);
  r.GetFirstName(first);
  r.GetCompany(company);
  const std::string line =
      name + ", " + first + ", " + company + RecordStatusTraceText(RecordStatusOf(r), RecordIdOf(r));
  TraceMsg(line.c_str(), 4);
  SetTraceStep(line.c_str());
  SetProgressDetailText(Session().profile, line);
}

void TraceAddressRecord(CKrBaseMonitor&, const CBaseRecord& record) {
  TraceAddressRecord(static_cast<const CAddressRecord&>(record));
}

void AddrReleaseTables() {
  KeepAlive();
  AddressState& s = State();
  ResetMergeContext();
  ReleaseRecordFiles(s);
  s.checked = nullptr;
  s.keylessDesktop.clear();
  s.keylessClaimed.clear();
  KeepAlive();
}

Status AddrMarkDeferredRecords(CKrBaseMonitor& monitor) {
  return MarkDeferredRecords(monitor, kTablesSource, kLineDeferred);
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

// ---- the Address rows of the record layer ---------------------------------------------------

namespace {

Status LoadAddressRecord(CPsRecord& r, CBaseTable& table, const LoadContext& context) {
  AddressState& s = State();
  CBaseRecord* added = nullptr;
  // A record missing from the table would be deleted on the desktop: the loop stops.
  if (table.AppendBlankRecord(&added)) return Status(kMonErrAppend);
  auto& a = static_cast<CAddressRecord&>(*added);
  a.SetName(r.GetFieldText(kFidLastName));
  a.SetRecordId(DWORD(r.m_key));
  if (!r.m_key) s.keylessDesktop[&a] = &r;
  const auto* prior = static_cast<const CAddressRecord*>(FindPriorRecord(s, DWORD(r.m_key)));

  int st = TableStatusOfRecord(r, context.isPrivate, context.options);
  a.ClearArchiveBit();

  std::string categoryName;
  if (context.options.categoryOption == 0) {
    int c = 0;
    if (prior) prior->GetCategoryId(c);
    a.SetCategoryId(c);
    if (CCategory* cat = context.categories && c ? context.categories->FindIndex(c) : nullptr)
      categoryName = cat->GetName();
  } else {
    int c = 0;
    if (CategoryOfText(r.GetFieldText(kFidCategory), context.categories, context.catEntries, &c,
                       &categoryName, &st, prior))
      a.SetCategoryId(c);
    RememberNamedCategories(a, r.GetFieldText(kFidCategory), context);
  }
  a.SetPrivate(context.isPrivate);
  a.SetFirstName(r.GetFieldText(kFidFirstName));
  a.SetTitle(r.GetFieldText(kFidTitle));
  a.SetCompany(r.GetFieldText(kFidCompany));
  a.SetAddress(r.GetFieldText(kFidAddressLine));
  a.SetCity(r.GetFieldText(kFidCity));
  a.SetState(r.GetFieldText(kFidState));
  a.SetZipCode(r.GetFieldText(kFidZip));
  a.SetCountry(r.GetFieldText(kFidCountry));
  a.SetNote(r.GetFieldText(kFidNote));
  const std::vector<int16_t> unplaced = PhonesFromRecordFile(r, a, prior, categoryName);
  for (int n = 1; n <= 4; ++n) a.SetCustom(n, r.GetFieldText(int16_t(kFidCustom1 + n - 1)));
  CheckAddressRecordFields(a, kCheckFromDesktop, &r);
  a.SetStatus(st);
  ReportTruncatedFields(r, 0, nullptr, DescribeAddressRecord(a));
  // Named when the desktop's contact goes to the handheld, not at every HotSync that reads it.
  if (!unplaced.empty() && (st == kRecStatusAdd || st == kRecStatusUpdate)) {
    AddHotSyncLogString(3102, kLogWarning);
    AddHotSyncLogString(3103, kLogPlain);
    AddHotSyncLogEntry(RecordLogLine(a), kLogPlain);
    for (int16_t field : unplaced) {
      const int16_t desktopField = DesktopPhoneField(&r, field);
      LogFieldValue(r.GetFieldText(desktopField), desktopField);
    }
  }
  return kOk;
}

void BeforeCopyAddressRecord(CBaseRecord& record) {
  auto& a = static_cast<CAddressRecord&>(record);
  TraceAddressRecord(a);
  CheckAddressRecordFields(a, kCheckToHandheld);
}

// The desktop record without a handheld id yet that the table record was made of: the one it was
// loaded from, or, where the table was made anew since (from the handheld), one not claimed yet
// with the record's name, first name and company.
const CPsRecord* KeylessDesktopRecord(const CAddressRecord& a) {
  AddressState& s = State();
  const auto loaded = s.keylessDesktop.find(&a);
  if (loaded != s.keylessDesktop.end() && loaded->second->m_key == 0) return loaded->second;
  std::string name, first, company;
  a.GetName(name);
  a.GetFirstName(first);
  a.GetCompany(company);
  for (const auto& [table, r] : s.keylessDesktop) {
    // (as the handheld holds them: cut to its size)
    if (r->m_key != 0 || s.keylessClaimed.count(r) || Cut(r->GetFieldText(kFidLastName), 256) != name ||
        Cut(r->GetFieldText(kFidFirstName), 256) != first ||
        Cut(r->GetFieldText(kFidCompany), 256) != company)
      continue;
    s.keylessClaimed.insert(r);
    return r;
  }
  return nullptr;
}

// The handheld's text of a field whose desktop text the record file holds only the start of (cut
// to the record file's or the handheld's size, marked 0x100): the desktop store keeps its whole
// text while the handheld's is that start; one the handheld changed replaces it, and `replaced`
// gets the field for the log.
const std::string& HandheldText(const CPsRecord* desktop, int16_t id, const std::string& handheld,
                                std::vector<int16_t>* replaced, std::vector<int16_t>* keptWhole) {
  const CPsField* f = desktop ? desktop->FindField(id) : nullptr;
  if (f && (f->Flags() & 0x100)) (PsFieldText(*f) != handheld ? replaced : keptWhole)->push_back(id);
  return handheld;
}

// The field map's option word whose 1 has each e-mail address carry its own type ("TYPE:address"),
// which the desktop store then takes whatever the address.
constexpr int kMapOptEmailWithType = 11;

// The e-mail addresses of a record on its way to the desktop that the desktop store will not
// take (not well-formed, where the field map does not have each carry its own type): the desktop
// keeps what it holds, the handheld its text. The log names them in the HotSync that brings them
// from the handheld.
void LogEmailsTheDesktopRefuses(const CAddressRecord& a,
                                const std::vector<std::pair<int16_t, std::string>>& emails,
                                const CPsRecord* desktop) {
  if (Session().fieldMap && Session().fieldMap->OptionWord(kMapOptEmailWithType) == 1) return;
  const auto* prior = static_cast<const CAddressRecord*>(FindPriorRecord(State(), RecordIdOf(a)));
  auto heldBefore = [&](const std::string& text) {
    for (int slot = 1; prior && slot <= 5; ++slot) {
      std::string was;
      int label = 0;
      prior->GetPhone(slot, was);
      prior->GetPhoneLabel(slot, label);
      if (label == kEmail && was == text) return true;
    }
    return false;
  };
  bool logged = false;
  for (const auto& [field, text] : emails) {
    if (IsWellFormedEmailAddress(text) || heldBefore(text)) continue;
    if (desktop && desktop->GetFieldText(field) == text) continue;
    if (!logged) {
      AddHotSyncLogString(3104, kLogWarning);
      AddHotSyncLogString(3105, kLogPlain);
      AddHotSyncLogEntry(RecordLogLine(a), kLogPlain);
      logged = true;
    }
    LogFieldValue(text, field);
  }
}

Status CopyAddressRecord(CBaseRecord& record, CPsFile& out, CCategoryMgr* categories,
                         const RecordLayerOptions& options) {
  auto& a = static_cast<CAddressRecord&>(record);
  std::unique_ptr<CPsRecord> r(new (std::nothrow) CPsRecord);
  if (!r) return kOutOfMemory;
  // Name, id, category, private, the texts, ten phones (five of them cleared) and four custom
  // fields as a rule.
  r->ReserveFields(4 + std::size(kTextFields) + 10 + 4);
  bool isPrivate = false;
  a.IsPrivate(isPrivate);
  std::string v;
  const int32_t id = int32_t(RecordIdOf(a));
  // The desktop record of the id: a phone goes back to the desktop field it came from, a text the
  // handheld holds the start of keeps the rest.
  const CPsRecord* desktop = State().current ? State().current->FindRecord(id) : nullptr;
  if (!desktop) desktop = KeylessDesktopRecord(a);
  std::vector<int16_t> replaced, keptWhole;
  a.GetName(v);
  AddTextField(*r, kFidLastName, HandheldText(desktop, kFidLastName, v, &replaced, &keptWhole));
  AddFixedField(*r, kFidRecordId, kFieldLong, &id);
  int c = 0;
  a.GetCategoryId(c);
  if (options.categoryOption == 0 || c == 0) {
    AddTextField(*r, kFidCategory, "");
  } else if (CCategory* cat = categories ? categories->FindIndex(c) : nullptr) {
    AddTextField(*r, kFidCategory, cat->GetName());
  }
  const uint8_t privateByte = isPrivate ? 1 : 0;
  AddFixedField(*r, kFidPrivate, kFieldByte, &privateByte);
  for (const TextField& field : kTextFields) {
    if (field.id == kFidLastName) continue;
    (a.*field.get)(v);
    AddTextField(*r, field.id,
                 field.id == kFidNote ? v : HandheldText(desktop, field.id, v, &replaced, &keptWhole));
  }
  std::vector<int16_t> phones;  // desktop fields
  std::vector<std::pair<int16_t, std::string>> emails;
  int filledSlots = 0;
  ResetPhoneSlotUse();
  for (int slot = 1; slot <= 5; ++slot) {
    int label = 0;
    a.GetPhone(slot, v);
    a.GetPhoneLabel(slot, label);
    if (v.empty()) continue;
    ++filledSlots;
    if (int16_t field = TakePhoneSlotField(label)) {
      field = DesktopPhoneField(desktop, field);
      AddTextField(*r, field, v);
      phones.push_back(field);
      if (label == kEmail) emails.push_back({field, v});
    }
  }
  LogEmailsTheDesktopRefuses(a, emails, desktop);
  // A phone field the handheld held at the last HotSync and holds no more was cleared there: it
  // goes out empty, so that the compare clears the desktop field as it does a cleared text field.
  if (const auto* prior = static_cast<const CAddressRecord*>(FindPriorRecord(State(), DWORD(id)))) {
    ResetPhoneSlotUse();
    for (int slot = 1; slot <= 5; ++slot) {
      int label = 0;
      prior->GetPhone(slot, v);
      prior->GetPhoneLabel(slot, label);
      if (v.empty()) continue;
      int16_t field = TakePhoneSlotField(label);
      if (field) field = DesktopPhoneField(desktop, field);
      if (field && std::find(phones.begin(), phones.end(), field) == phones.end()) {
        AddTextField(*r, field, "");
        phones.push_back(field);
      }
    }
  }
  // Phones the desktop contact of the id holds and the handheld's version does not. Under
  // "Handheld Overwrites Desktop" the contact becomes the handheld's record, so such a phone goes
  // out empty, also one the desktop added since the last HotSync; but one the handheld could not
  // hold (its five slots are full, or the field map does not carry the field) stays, and the log
  // names it. A contact kept twice: the desktop's version went off as a new contact with the
  // phones the desktop changed, so a changed phone goes out empty; the desktop contact of the id
  // then holds the handheld's version alone.
  const bool overwrite = Session().ctrl && Session().ctrl->m_syncMethod == kSyncHandheldToDesktop;
  const bool keptBoth = Session().keptBothIds.count(DWORD(id)) != 0;
  if (desktop && (overwrite || keptBoth)) {
    std::vector<int16_t> kept;
    for (const auto& field : desktop->Fields()) {
      const int16_t fid = field->Id();
      if (PhoneFieldLabel(fid) < 0 || IsPsFieldEmpty(*field)) continue;
      if (!overwrite && !field->ChangeState()) continue;
      if (std::find(phones.begin(), phones.end(), fid) != phones.end()) continue;
      if (overwrite && (filledSlots == 5 || !IsFieldMapped(fid))) {
        kept.push_back(fid);
        continue;
      }
      AddTextField(*r, fid, "");
      phones.push_back(fid);
    }
    if (!kept.empty()) {
      AddHotSyncLogString(3102, kLogWarning);
      AddHotSyncLogString(3103, kLogPlain);
      AddHotSyncLogEntry(RecordLogLine(a), kLogPlain);
      for (int16_t fid : kept) LogFieldValue(desktop->GetFieldText(fid), fid);
    }
  }
  for (int n = 1; n <= 4; ++n) {
    a.GetCustom(n, v);
    const int16_t fid = int16_t(kFidCustom1 + n - 1);
    AddTextField(*r, fid, HandheldText(desktop, fid, v, &replaced, &keptWhole));
  }
  if (!replaced.empty()) {
    AddHotSyncLogString(3106, kLogWarning);
    AddHotSyncLogString(3107, kLogPlain);
    AddHotSyncLogEntry(RecordLogLine(a), kLogPlain);
    for (int16_t fid : replaced) LogFieldValue(r->GetFieldText(fid), fid);
  }
  // Handheld Overwrites Desktop: the desktop keeps those texts whole all the same, and says so.
  if (!keptWhole.empty() && Session().ctrl && Session().ctrl->m_syncMethod == kSyncHandheldToDesktop) {
    AddHotSyncLogString(3108, kLogWarning);
    AddHotSyncLogEntry(RecordLogLine(a), kLogPlain);
    for (int16_t fid : keptWhole) LogFieldValue(r->GetFieldText(fid), fid);
  }
  r->m_header = PsRecordHeader{};
  r->m_key = id;
  return out.AddRecord(std::move(r));
}

LONG CopyPrivateAddressRecord(CBaseTable& table, const CBaseRecord& record) {
  TraceAddressRecord(static_cast<const CAddressRecord&>(record));
  return table.AppendCopy(record) ? kMonErrAppend : 0;
}

bool AddressTableHasId(CBaseTable& table, DWORD id) {
  CAddressRecord* there = nullptr;
  return AddrFindRecordById(id, there, &table);
}

const RecordLayerRows kAddressRows = [] {
  RecordLayerRows rows;
  rows.source = kTablesSource;
  rows.nameField = kFidLastName;
  rows.privateField = kFidPrivate;
  RecordLayerLines& l = rows.lines;
  l.open = 232;
  l.loadKeepAlive = 421;
  l.loadEnd = 519;
  l.copyMemory = 530;
  l.copyKeepAlive = 536;
  l.copyEnd = 584;
  l.compare = 356;
  l.save = 361;
  l.keepAlive = 366;
  l.key = 372;
  l.keysFile = 377;
  l.recoverKeepAlive = 284;
  l.priorOpen = 211;
  rows.loadRecord = LoadAddressRecord;
  rows.beforeCopy = BeforeCopyAddressRecord;
  rows.copyRecord = CopyAddressRecord;
  rows.copyPrivate = CopyPrivateAddressRecord;
  rows.hasRecordId = AddressTableHasId;
  return rows;
}();

}  // namespace

const RecordLayerRows& AddressRecordLayer() { return kAddressRows; }

}  // namespace qm::address

// ---- the table library's Address table members --------------------------------------------

LONG CAddressTable::RunAddrs() { return 0; }

LONG CAddressTable::OpenFromPsFile(CCategoryMgr* categories) {
  State().keylessDesktop.clear();
  State().keylessClaimed.clear();
  return LoadTableFromRecordFile(AddressRecordLayer(), State(), *this, categories, LoadingCategoryEntries());
}

LONG CAddressTable::CopyToPsFile(CCategoryMgr* categories) {
  return CopyTableToRecordFile(AddressRecordLayer(), State(), *this, categories);
}
