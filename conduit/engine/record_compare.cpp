#include "conduit/engine/record_compare.h"

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/progress.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/keep_alive.h"
#include "foundation/record_match.h"
#include "foundation/trace.h"
#include "platform/win32/win32.h"

namespace qm {

namespace {

constexpr int32_t kPublicFolder = 1;
// A merged category text is stored with its NUL within the longest field value the compare copies.
constexpr size_t kMaxCategoryText = kMaxFieldCopy - 1;
constexpr int32_t kOneTimePublicBit = 0x8;

bool Visited(const CPsRecord& r) { return r.m_disposition == kVisited; }
void Visit(CPsRecord& r) { r.m_disposition = kVisited; }

int32_t KeyOf(const CPsRecord& r) {
  int32_t key = 0;
  return r.GetFieldLong(kFidKey, &key) ? key : 0;
}

// A field's descriptor carrying `source`'s value under `target`'s id and slot.
PsFieldDesc ValueDesc(const PsFieldDesc& target, const CPsField& source) {
  PsFieldDesc desc = target;
  desc.type = source.Type();
  desc.length = std::min(source.Length(), kMaxFieldCopy);
  return desc;
}

Status AddFieldCopy(CPsRecord& to, const CPsField& from, uint16_t changeState) {
  PsFieldDesc desc = ValueDesc(from.Desc(), from);
  desc.changeState = changeState;
  if (Status s = to.AddField(desc, from.Data())) return s;
  CPsField* added = to.Fields().back().get();
  added->m_workMark = kVisited;
  added->SetChangeState(changeState);
  return kOk;
}

void CopyFolderFields(const CPsRecord& from, CPsRecord& to) {
  TakeRecordFields(from, to, {kFidFolderType, kFidFolderName, kFidFolderId});
}

// The handheld holds no CR: a text that reached it with lines ending in a line feed alone comes
// back with CR LF. A value that differs from the current record's in that alone is the same value
// (and the desktop item is not rewritten for it).
bool SameValueWhateverLineEnds(const CPsField& n, const CPsField& d) {
  if (n.Type() != kFieldText || d.Type() != kFieldText) return false;
  const std::string a = PsFieldText(n), b = PsFieldText(d);
  const std::string lfA = LineEndsAsLf(a), lfB = LineEndsAsLf(b);
  if (lfA == a && lfB == b) return false;
  auto withText = [](const CPsField& like, const std::string& text, CPsField* out) {
    PsFieldDesc desc = like.Desc();
    desc.length = uint32_t(text.size() + 1);
    return out->SetValue(desc, reinterpret_cast<const uint8_t*>(text.c_str())) == kOk;
  };
  CPsField x, y;
  return withText(n, lfA, &x) && withText(d, lfB, &y) && PsFieldsEqual(x, y);
}

bool SameValue(const CPsField& a, const CPsField& b) {
  return PsFieldsEqual(a, b) || SameValueWhateverLineEnds(a, b);
}

// A category text that names a category the handheld renamed or deleted this HotSync: the merge of
// the texts carries that, whatever the record's own category did.
bool NamesChangedCategory(const std::string& text, const CCatEntryList* entries) {
  if (!entries) return false;
  for (const std::string& part : SplitCategoryText(text))
    if (const CCatEntry* e = entries->Find(part); e && (e->changed || e->deleted)) return true;
  return false;
}

void LogRecordLine(const CompareInputs& in, UINT text, const CPsRecord& record) {
  std::string description;
  record.Describe(in.profile && in.profile->kind ? in.profile->kind->typeWord : 0, &description, true);
  char line[300];
  LoadString(QM_THIS_MODULE(), text, line, sizeof line);
  AddHotSyncLogEntry(line, kLogWarning);
  AddHotSyncLogEntry("    " + description, kLogPlain);
}

// The log texts of a desktop value longer than the handheld holds.
constexpr UINT kTextLongerValueReplaced = 3390;
constexpr UINT kTextLongerValueKept = 3391;

// Handheld records alike but for the fields the content search leaves aside (two versions of a
// contact that differ in a phone, under a desktop list of categories the handheld holds one of)
// each took the first desktop record alike so. Among records of one description, two change places
// where each then holds more of the other's desktop record, so that each pairs with its own and no
// difference is left unseen.
void PairTwinsByTheFieldsLeftAside(const std::vector<CPsRecord*>& records, const std::vector<size_t>& loose,
                                   int32_t type, std::vector<CPsRecord*>& matches) {
  std::map<std::string, std::vector<size_t>> twins;
  for (const size_t i : loose) {
    std::string text;
    records[i]->Describe(type, &text, false);
    twins[text].push_back(i);
  }
  for (const auto& [text, group] : twins)
    for (size_t a = 0; a < group.size(); ++a)
      for (size_t b = a + 1; b < group.size(); ++b) {
        CPsRecord*& x = matches[group[a]];
        CPsRecord*& y = matches[group[b]];
        const CPsRecord& na = *records[group[a]];
        const CPsRecord& nb = *records[group[b]];
        if (PsFieldsAlike(na, *y) + PsFieldsAlike(nb, *x) > PsFieldsAlike(na, *x) + PsFieldsAlike(nb, *y))
          std::swap(x, y);
      }
}

}  // namespace

void TakeRecordFields(const CPsRecord& from, CPsRecord& to, std::initializer_list<int16_t> ids) {
  for (int16_t id : ids) {
    const CPsField* field = from.FindField(id);
    if (!field) continue;
    to.RemoveField(id);
    to.AddField(field->Desc(), field->Data());
  }
}

CompareInputs SessionCompareInputs(CPsFile* newFile, CPsFile* current, const CCatEntryList* categories) {
  const EngineSessionState& s = Session();
  CompareInputs in;
  in.newFile = newFile;
  in.current = current;
  in.profile = s.profile;
  in.categories = categories;
  if (s.fieldMap) {
    in.categoryOption = int32_t(s.fieldMap->OptionWord(0));
    in.privateOption = int32_t(s.fieldMap->OptionWord(2));
    in.privateWasOption = int32_t(s.fieldMap->OptionWord(5));
  }
  if (const CPsCtrl* c = s.ctrl) {
    in.syncMethod = c->m_syncMethod;
    in.oneTimeFlags = c->m_oneTimeFlags;
    in.publicDeletes = c->m_pubQmrPerms;
    in.storeCode = c->m_storeCode;
    std::string ref;
    if (c->GetStoreCount() && c->GetStoreRef(0, &ref) >= 0) {
      auto entry = s.folderMap.find(ref);
      if (entry != s.folderMap.end()) {
        in.folderType = int32_t(entry->second.m_folderType);
        in.folderName = entry->second.m_folderName;
      }
    }
  }
  return in;
}

const char* CRecordCompare::Source() const {
  return in_.profile && in_.profile->sources.krCompar ? in_.profile->sources.krCompar : "krCompar";
}

Status CRecordCompare::RunTableCompare(int16_t keyField, bool handheldWins) {
  if (!in_.newFile || !in_.current) return kOk;
  in_.current->RebuildIndex();
  in_.current->ResetChangeStates();
  Status status = ExamineNewTable(keyField, handheldWins);
  SetProgressDetailText(in_.profile, "");
  if (status) return TraceError(status, Source(), __LINE__);
  KeepDesktopItemForDesktopVersion();
  status = FindDeletedRecords(keyField);
  SetProgressDetailText(in_.profile, "");
  if (status) return TraceError(status, Source(), __LINE__);
  in_.current->RebuildIndex();
  return kOk;
}

Status CRecordCompare::CopyHandheldKey(CPsRecord& n, CPsRecord& d) {
  const CPsField* key = n.FindField(kFidKey);
  if (!key || d.FindField(kFidKey)) return kOk;
  return AddFieldCopy(d, *key, 1);
}

void CRecordCompare::SetNewRecordFolder(CPsRecord& record) {
  if (record.m_header.status != kRecAdded || record.FindField(kFidFolderName)) return;
  if (!in_.folderType || in_.folderName.empty()) return;
  if (!record.SetFieldLong(kFidFolderType, in_.folderType)) {
    PsFieldDesc type;
    type.id = kFidFolderType;
    type.type = kFieldLong;
    type.length = 4;
    const int32_t value = in_.folderType;
    record.AddField(type, reinterpret_cast<const uint8_t*>(&value));
  }
  PsFieldDesc name;
  name.id = kFidFolderName;
  name.type = kFieldText;
  name.length = uint32_t(in_.folderName.size() + 1);
  record.AddField(name, reinterpret_cast<const uint8_t*>(in_.folderName.c_str()));
}

int32_t CRecordCompare::CompareRecordFields(CPsRecord& n, CPsRecord& d, Status* status) {
  *status = kOk;
  const int16_t categoryField = in_.profile ? in_.profile->compare.categoryField : 0;
  auto passOver = in_.profile ? in_.profile->compare.passOverField : nullptr;
  int32_t changed = 0;
  // What the handheld was given of this record; the records of a series' exceptions share its key
  // and are compared as they are.
  const CPsRecord* held = nullptr;
  if (in_.held && !((n.m_flags | d.m_flags) & kRecException)) {
    const auto found = in_.held->find(&d);
    if (found != in_.held->end() && !(found->second->m_flags & kRecException)) held = found->second;
  }
  bool keptLonger = false, replacedLonger = false;
  for (const auto& field : n.Fields()) {
    const CPsField& f = *field;
    if (CPsField* mine = d.FindField(f.Id())) {
      mine->m_workMark = kVisited;
      if (passOver && passOver(*this, f, d)) continue;
      // The input file holds the desktop's value cut (flag 0x100): the desktop's is longer still.
      const bool cut = mine->Flags() & 0x100;
      if (SameValue(f, *mine)) {
        keptLonger = keptLonger || cut;
        continue;
      }
      const CPsField* part = held ? held->FindField(f.Id()) : nullptr;
      const bool inPart = cut || (part && !SameValue(*part, *mine));
      if (part && inPart && SameValue(f, *part) &&
          !(f.Id() == categoryField && NamesChangedCategory(PsFieldText(*mine), in_.categories))) {
        keptLonger = true;
        continue;
      }
      // (A category text is merged below, keeping the desktop's categories the handheld lacks.)
      // (A record kept twice keeps the desktop's whole value in the desktop's version.)
      if (inPart && f.Id() != categoryField && !d.IsLocked() && !(mine->Flags() & 1) &&
          !Session().keptBothIds.count(uint32_t(KeyOf(d))))
        replacedLonger = true;
      if (d.IsLocked()) {
        if (in_.syncMethod == kSyncHandheldToDesktop) {
          std::string text;
          d.Describe(in_.profile && in_.profile->kind ? in_.profile->kind->typeWord : 0, &text, true);
          char line[300];
          LoadString(QM_THIS_MODULE(), 713, line, sizeof line);
          AddHotSyncLogEntry(line, kLogPlain);
          AddHotSyncLogEntry("    " + text, kLogPlain);
        }
        continue;
      }
      if (f.Id() == categoryField && categoryField && in_.categoryOption) {
        std::string text = PsFieldText(*mine);
        static const CCatEntryList kNone;
        if (MergeCategoryText(text, PsFieldText(f), in_.categories ? *in_.categories : kNone,
                              in_.storeCode)) {
          if (text.size() > kMaxCategoryText) text.resize(kMaxCategoryText);
          PsFieldDesc desc = mine->Desc();
          desc.length = uint32_t(text.size() + 1);
          if ((*status = mine->SetValue(desc, reinterpret_cast<const uint8_t*>(text.c_str()))))
            return changed;
          mine->SetChangeState(2);
          ++changed;
        }
        continue;
      }
      if (mine->Flags() & 1) continue;  // the field's used bit: filled from the table on purpose
      if ((*status = mine->SetValue(ValueDesc(mine->Desc(), f), f.Data()))) return changed;
      mine->m_workMark = kVisited;
      mine->SetChangeState(2);
      ++changed;
    } else {
      if (IsPsFieldEmpty(f)) continue;
      if (f.Id() == categoryField && !in_.categoryOption) continue;
      if ((*status = AddFieldCopy(d, f, 1))) return changed;
      ++changed;
    }
  }
  for (const auto& field : d.Fields()) field->m_workMark = kVisited;
  if (replacedLonger) LogRecordLine(in_, kTextLongerValueReplaced, d);
  if (keptLonger && in_.syncMethod == kSyncHandheldToDesktop) LogRecordLine(in_, kTextLongerValueKept, d);
  return changed;
}

void CRecordCompare::KeepDesktopItemForDesktopVersion() {
  auto& pairs = Session().keptBothCopies;
  if (pairs.empty()) return;
  std::unordered_set<const CPsRecord*> here;
  for (const auto& r : in_.current->Records()) here.insert(r.get());
  auto holdsCut = [](const CPsRecord& r) {
    for (const auto& f : r.Fields())
      if (f->Flags() & 0x100) return true;
    return false;
  };
  for (const auto& [desktop, copy] : pairs) {
    if (!here.count(desktop) || !here.count(copy) || !Visited(*desktop) || !Visited(*copy)) continue;
    // The record of the id took the handheld's version and the copy, paired with the desktop's
    // version as it went to the handheld, is added as it was read. Where the read cut a value,
    // the desktop item of the id alone holds it whole: it stays the desktop's version (its cut
    // fields the compare left alone are left out of the update), under the desktop version's new
    // handheld id, and the handheld's version is the new item.
    if (desktop->m_header.status == kRecDeleted || copy->m_header.status != kRecAdded || !holdsCut(*copy))
      continue;
    if (!desktop->FindField(kFidIdentity) || copy->FindField(kFidIdentity)) continue;
    TakeRecordFields(*desktop, *copy, {kFidIdentity});
    desktop->RemoveField(kFidIdentity);
    copy->m_header.status = kRecModified;
    desktop->m_header.status = kRecAdded;
  }
  pairs.clear();
}

CPsRecord* CRecordCompare::FindByHeldCopy(CPsRecord& n, const int16_t* ignore, int16_t privateFlag) {
  if (!in_.held || in_.held->empty() || !in_.current) return nullptr;
  if (!heldKeyless_) {
    heldKeyless_ = std::make_unique<CPsFile>();
    for (const auto& r : in_.current->Records()) {
      const auto held = in_.held->find(r.get());
      if (r->m_key || held == in_.held->end() || held->second->m_key ||
          ((r->m_flags | held->second->m_flags) & kRecException))
        continue;
      CPsRecord* copy = nullptr;
      if (heldKeyless_->AddRecordCopy(*held->second, &copy) == kOk && copy) deskOfCopy_[copy] = r.get();
    }
  }
  CPsRecord* copy = CPsFile::FindMatchingRecord(*heldKeyless_, n, nullptr, privateFlag, true);
  if (!copy) copy = CPsFile::FindMatchingRecord(*heldKeyless_, n, ignore, privateFlag);
  const auto desk = copy ? deskOfCopy_.find(copy) : deskOfCopy_.end();
  if (desk == deskOfCopy_.end() || desk->second->m_matched || Visited(*desk->second)) return nullptr;
  desk->second->m_matched = 1;
  return desk->second;
}

Status CRecordCompare::ExamineNewTable(int16_t keyField, bool handheldWins) {
  (void)keyField;
  TraceEvent("ExamineNewTable", kTraceCall, 3);
  const int32_t type = in_.profile && in_.profile->kind ? in_.profile->kind->typeWord : 0;
  const int16_t privateFlag =
      in_.privateOption == 1 && in_.profile ? in_.profile->compare.privateField : int16_t(0);
  Status status = kOk;
  std::vector<CPsRecord*> records;
  for (const auto& r : in_.newFile->Records()) records.push_back(r.get());
  const int16_t* ignore = in_.profile ? in_.profile->compare.contentExclusions : nullptr;
  auto examine = in_.profile ? in_.profile->compare.examineRecord : nullptr;
  // Under Handheld Updates Desktop no content search is made: a match would be dropped again after
  // taking the key, leaving two records with one handheld id.
  const bool searchContent = in_.syncMethod != kSyncHandheldToDesktop;
  // The content searches are made before the pass changes the current file, which would make
  // every search rebuild the file's match index. Until the pass adds a keyless record (a new
  // candidate), the results are those the searches would give in the pass's own order.
  std::vector<CPsRecord*> matches(records.size(), nullptr);
  // Exception records normally go with their series and are searched, if ever, when the pass
  // reaches them.
  std::vector<bool> later(records.size(), false);
  // A record that holds the same as a candidate in every field is paired first, in a round of its
  // own: a record that only matches with the ignored fields left out (two events that differ in
  // their alarm alone), or with the candidate's used fields passed over (two memos that differ in
  // their category alone), would otherwise take the candidate from its twin when it comes first.
  size_t searched = 0;
  if (searchContent) {
    std::vector<size_t> keyless;
    for (; searched < records.size(); ++searched) {
      CPsRecord& n = *records[searched];
      if (Visited(n)) continue;
      const int32_t key = KeyOf(n);
      if (!key) break;
      if (n.m_flags & kRecException)
        later[searched] = true;
      else if (!in_.current->FindRecord(key))
        keyless.push_back(searched);
    }
    for (const size_t i : keyless)
      matches[i] = CPsFile::FindMatchingRecord(*in_.current, *records[i], nullptr, privateFlag, true);
    std::vector<size_t> loose;
    for (const size_t i : keyless)
      if (!matches[i] &&
          (matches[i] = CPsFile::FindMatchingRecord(*in_.current, *records[i], ignore, privateFlag)))
        loose.push_back(i);
    PairTwinsByTheFieldsLeftAside(records, loose, type, matches);
    for (const size_t i : keyless)
      if (!matches[i]) matches[i] = FindByHeldCopy(*records[i], ignore, privateFlag);
  }
  for (size_t i = 0; i < records.size(); ++i) {
    CPsRecord* n = records[i];
    if ((status = CheckHandheldComm(Source(), __LINE__))) break;
    std::string text;
    n->Describe(type, &text, true);
    SetProgressDetailText(in_.profile, text);
    if (Visited(*n)) continue;
    Visit(*n);
    CPsRecord* d = nullptr;
    bool byContent = false;
    if (const int32_t key = KeyOf(*n)) {
      d = in_.current->FindRecord(key);
      if (d) {
        if (i < searched && matches[i]) matches[i]->m_matched = 0;  // the key was found after all
        CopyFolderFields(*d, *n);
      } else if (searchContent) {
        if (i < searched && !later[i]) {
          d = matches[i];
        } else {
          d = CPsFile::FindMatchingRecord(*in_.current, *n, nullptr, privateFlag, true);
          if (!d) d = CPsFile::FindMatchingRecord(*in_.current, *n, ignore, privateFlag);
          if (!d) d = FindByHeldCopy(*n, ignore, privateFlag);
        }
        if (d) {
          CopyFolderFields(*d, *n);
          if ((status = CopyHandheldKey(*n, *d))) break;
          byContent = true;
        }
      }
    }
    if (d && handheldWins && d->m_disposition == kDispDeleted) d = nullptr;
    if (examine && examine(*this, *n, d, byContent, &status)) {
      if (status) break;
      continue;
    }
    if (!d) {
      CPsRecord* copy = nullptr;
      if ((status = in_.current->AddRecordCopy(*n, &copy))) break;
      copy->m_header.status = kRecAdded;
      Visit(*copy);
      SetNewRecordFolder(*copy);
      continue;
    }
    if (!Visited(*d)) {
      Visit(*d);
      if (d->m_archived == 1) {
        d->m_header.status = kRecAdded;
      } else {
        const int32_t changed = CompareRecordFields(*n, *d, &status);
        if (status) break;
        if (changed && !byContent) d->m_header.status = kRecModified;
      }
    }
    if (d->m_header.status == kRecAdded) SetNewRecordFolder(*d);
  }
  SetTraceStep("");
  TraceEventValue("ExamineNewTable", kTraceReturn, status, 3);
  return status;
}

Status CRecordCompare::FindDeletedRecords(int16_t keyField) {
  (void)keyField;
  TraceEvent("FindDeletedRecords", kTraceCall, 3);
  const int16_t privateField = in_.profile ? in_.profile->compare.privateField : int16_t(0);
  auto unclaimed = in_.profile ? in_.profile->compare.unclaimedRecord : nullptr;
  Status status = kOk;
  for (const auto& record : in_.current->Records()) {
    CPsRecord& d = *record;
    if (Visited(d)) continue;
    // A private record kept off the table on purpose is not gone from the handheld side; it keeps
    // its mark, so the save leaves it out. Nor is a record the handheld cannot hold (its dates out
    // of the handheld's range): it stays as the desktop has it.
    if (d.m_disposition == kDispDeferred || d.m_disposition == kDispInvalid) continue;
    if ((status = CheckHandheldComm(Source(), __LINE__))) break;
    if (unclaimed && unclaimed(*this, d, &status)) {
      if (status) break;
      continue;
    }
    Visit(d);
    // Hidden from the handheld until now, not deleted there. One the handheld kept while the
    // setting was on still has its handheld id (the load drops the id of one the handheld lost):
    // missing from the new file, the handheld deleted it.
    if (privateField && d.GetFieldByte(privateField) && in_.privateOption == 0 && in_.privateWasOption == 1 &&
        !d.m_key)
      continue;
    const bool isPublic = FolderTypeOf(d) == kPublicFolder;
    const bool protect = in_.profile ? in_.profile->compare.publicProtectByOneTimeBit3 : true;
    if (isPublic && in_.syncMethod == kSyncHandheldToDesktop && protect &&
        !(in_.oneTimeFlags & kOneTimePublicBit))
      continue;
    if (!isPublic || (in_.publicDeletes & 1)) {
      d.m_header.status = kRecDeleted;
      TraceMsg("      Deleted", 3);
      std::string text;
      d.Describe(in_.profile && in_.profile->kind ? in_.profile->kind->typeWord : 0, &text, true);
      SetProgressDetailText(in_.profile, text);
    } else {
      TraceMsg("      Public record delete refused", 3);
    }
  }
  TraceEventValue("FindDeletedRecords", kTraceReturn, status, 3);
  return status;
}

}  // namespace qm
