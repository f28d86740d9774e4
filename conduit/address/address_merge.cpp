// The Address step before the base monitor's per-record decision: pairing a handheld record with
// its desktop record (by id, or by content for a new one), the folder, permission, private and
// combined-field rules, the phone-label duplicate rule, and the three-way field merge against the
// prior handheld copy.
#include <optional>

#include "conduit/address/address_fields.h"
#include "conduit/address/address_monitor.h"
#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/record_layer.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/map_file.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"

namespace qm::address {

namespace {

MergeContext g_context;

int32_t Option(int word, int32_t fallback) {
  return Session().fieldMap ? int32_t(Session().fieldMap->OptionWord(word)) : fallback;
}

// Private records are not synchronised.
bool PrivateRecordsOff() { return Option(kMapOptPrivateRecords, 0) == 1; }

void LogStrings(std::initializer_list<UINT> ids, int32_t activity = kLogWarning) {
  for (UINT id : ids) AddHotSyncLogString(id, activity);
}

// Every field of `from` into `to` (data, category, private flag); the status stays.
void CopyFields(const CAddressRecord& from, CAddressRecord& to) {
  const int status = RecordStatusOf(to);
  to.Assign(from);
  to.SetStatus(status);
}

// "revert": the lines, D's description, the differences, then H takes D.
void Revert(CAddressRecord& h, CAddressRecord& d, bool differences) {
  AddHotSyncLogEntry(RecordLogLine(d), kLogPlain);
  if (differences) LogRecordDifferences(h, d);
  CopyFields(d, h);
}

// The phone field ids of a record's slots, as the record file would carry them.
void SlotFields(const CAddressRecord& r, int16_t out[6]) {
  for (int slot = 1; slot <= 5; ++slot) out[slot] = 0;
  ForEachFilledPhoneSlot(r, [&](int slot, const std::string&, int, int16_t field) { out[slot] = field; });
}

}  // namespace

const MergeContext& CurrentMergeContext() { return g_context; }
void ResetMergeContext() { g_context = MergeContext{}; }

bool AddrFindRecordById(DWORD id, CAddressRecord*& record, CBaseTable* table) {
  record = nullptr;
  if (!table || !id) return false;
  record = static_cast<CAddressRecord*>(FindRecordById(table, id));
  return record != nullptr;
}

namespace {

const TextField& TextFieldOf(int16_t fid) {
  return *std::find_if(std::begin(kTextFields), std::end(kTextFields),
                       [&](const TextField& t) { return t.id == fid; });
}

std::string TextOf(const CAddressRecord& r, const TextField& f) {
  std::string v;
  (r.*f.get)(v);
  return v;
}

// Records that can pair share their name, first name and company, each where it is mapped. One key
// function per mapping, so that the engine's content index of one mapping never serves another.
template <bool kName, bool kFirst, bool kCompany>
std::string MatchKey(const CBaseRecord& record) {
  const auto& r = static_cast<const CAddressRecord&>(record);
  std::string key;
  auto add = [&](bool mapped, int16_t fid) {
    if (!mapped) return;
    const std::string v = TextOf(r, TextFieldOf(fid));
    key += std::to_string(v.size());
    key += ':';
    key += v;
  };
  add(kName, kFidLastName);
  add(kFirst, kFidFirstName);
  add(kCompany, kFidCompany);
  return key;
}

using MatchKeyFn = std::string (*)(const CBaseRecord&);

MatchKeyFn CurrentMatchKey() {
  static const MatchKeyFn kKeys[8] = {MatchKey<false, false, false>, MatchKey<false, false, true>,
                                      MatchKey<false, true, false>,  MatchKey<false, true, true>,
                                      MatchKey<true, false, false>,  MatchKey<true, false, true>,
                                      MatchKey<true, true, false>,   MatchKey<true, true, true>};
  return kKeys[(IsTextFieldMapped(kFidLastName) ? 4 : 0) + (IsTextFieldMapped(kFidFirstName) ? 2 : 0) +
               (IsTextFieldMapped(kFidCompany) ? 1 : 0)];
}

}  // namespace

bool AddrMatchNewRecord(CAddressRecord& h, CAddressRecord*& out, CBaseTable* local) {
  out = nullptr;
  if (!local) return false;
  const bool privateOff = PrivateRecordsOff();
  if (privateOff && RecordPrivateOf(h)) return false;
  const DWORD id = RecordIdOf(h);
  // Only records without an id pair, and an id of 0 meets one before any can.
  if (!id) return false;
  std::string hNote;
  {
    CAddressRecord copy;
    copy.Assign(h);
    AddrTrimNote(copy);
    copy.GetNote(hNote);
  }
  // A first search asks for the category the record is filed under; a second (which only a
  // Re-Synchronize widens) for one the desktop's categories name.
  bool exact = true;
  auto same = [&](const CAddressRecord& d) {
    // Name, first name and company first; the rest only when these match.
    for (int16_t fid : {kFidLastName, kFidFirstName, kFidCompany}) {
      const TextField& f = TextFieldOf(fid);
      if (IsTextFieldMapped(fid) && TextOf(h, f) != TextOf(d, f)) return false;
    }
    for (const TextField& f : kTextFields) {
      if (f.id == kFidLastName || f.id == kFidFirstName || f.id == kFidCompany || !IsTextFieldMapped(f.id))
        continue;
      if (f.id == kFidCountry) {
        if (!CountriesEqual(TextOf(h, f), TextOf(d, f))) return false;
      } else if (f.id == kFidNote) {
        CAddressRecord copy;
        copy.Assign(d);
        AddrTrimNote(copy);
        std::string dNote;
        copy.GetNote(dNote);
        if (!SameTextWhateverLineEnds(dNote, hNote, false)) return false;
      } else if (TextOf(h, f) != TextOf(d, f)) {
        return false;
      }
    }
    if (Option(kMapOptCategories, 1) == 1 && IsFieldMapped(kFidCategory) && !FiledAlike(h, d, exact))
      return false;
    if (IsFieldMapped(kFidPrivate) && RecordPrivateOf(h) != RecordPrivateOf(d)) return false;
    for (int n = 1; n <= 4; ++n) {
      std::string a, b;
      h.GetCustom(n, a);
      d.GetCustom(n, b);
      if (IsFieldMapped(int16_t(kFidCustom1 + n - 1)) && a != b) return false;
    }
    return true;
  };
  CAddressRecord* found = nullptr;
  for (const bool pass : {true, false}) {
    exact = pass;
    if (FindRecordById(local, id)) {
      // A desktop record that already has the id ends the search when it comes before any match,
      // so the table is read in its order.
      for (LONG i = 0; i < local->GetRecordCount() && !found; ++i) {
        auto& d = static_cast<CAddressRecord&>(*local->GetRecord(i));
        if (privateOff && RecordPrivateOf(d)) continue;
        if (RecordIdOf(d) == id) return false;
        if (RecordIdOf(d) == 0 && same(d)) found = &d;
      }
    } else {
      const MatchKeyFn keyOf = CurrentMatchKey();
      found = static_cast<CAddressRecord*>(
          FindNewRecordByContent(local, keyOf(h), keyOf, [&](const CBaseRecord& d) {
            return !(privateOff && RecordPrivateOf(d)) && same(static_cast<const CAddressRecord&>(d));
          }));
    }
    if (found) break;
  }
  if (!found) return false;
  found->SetRecordId(id);
  IndexRecordId(local, found);
  out = found;
  return true;
}

int32_t AddrMergeFields(CAddressRecord& h, CAddressRecord& d, const CAddressRecord* p, bool apply) {
  const bool resync = g_context.syncMethod == kSyncResyncOnce;
  const int32_t rule = g_context.conflictRule;
  CPsRecord* rf = g_context.desktop;
  // A desktop field that was filled, changed or cleared since the last HotSync.
  auto desktopChanged = [&](int16_t id) { return IsDesktopFieldChanged(rf, id, g_context.syncMethod); };
  int conflicts = 0, toHandheld = 0, toDesktop = 0;
  // One field: equal, handheld-changed, desktop-changed, then the rule and the writes.
  auto field = [&](bool equal, bool hChanged, bool dChanged, auto&& writeToH, auto&& writeToD) {
    if (equal) return;
    if (hChanged && dChanged) {
      if (rule == kConflictUseDesktop)
        hChanged = false;
      else if (rule == kConflictUseHandheld)
        dChanged = false;
      else
        ++conflicts;
    }
    toHandheld += dChanged;
    toDesktop += hChanged;
    if (!apply) return;
    if (dChanged) writeToH();
    if (hChanged) writeToD();
  };
  static const int16_t kOrder[] = {kFidLastName, kFidFirstName, kFidTitle, kFidCompany, kFidAddressLine,
                                   kFidCity,     kFidState,     kFidZip,   kFidCountry};
  for (int16_t id : kOrder) {
    const TextField& f = TextFieldOf(id);
    std::string hv, dv, pv;
    (h.*f.get)(hv);
    (d.*f.get)(dv);
    if (p) (p->*f.get)(pv);
    const bool equal = id == kFidCountry ? CountriesEqual(hv, dv) : hv == dv;
    field(
        equal, p ? hv != pv : resync, desktopChanged(id), [&] { (h.*f.set)(dv); }, [&] { (d.*f.set)(hv); });
  }
  // (A Re-Synchronize pairs a record the handheld filed itself where the desktop's categories
  // name its category, or it is Unfiled: the desktop's category is no conflict then.)
  // (The load files a record the desktop sends the desktop's way: where the handheld kept its own
  // category, the desktop's goes to it.)
  {
    const bool hChanged =
        p ? RecordCategoryOf(h) != RecordCategoryOf(*p) : resync && !FiledAlike(h, d, false);
    field(
        RecordCategoryOf(h) == RecordCategoryOf(d), hChanged,
        desktopChanged(kFidCategory) || (p && !hChanged && RecordCategoryOf(d) != RecordCategoryOf(*p)),
        [&] { h.SetCategoryId(RecordCategoryOf(d)); }, [&] { d.SetCategoryId(RecordCategoryOf(h)); });
  }
  field(
      RecordPrivateOf(h) == RecordPrivateOf(d), p ? RecordPrivateOf(h) != RecordPrivateOf(*p) : resync,
      desktopChanged(kFidPrivate), [&] { h.SetPrivate(RecordPrivateOf(d)); },
      [&] { d.SetPrivate(RecordPrivateOf(h)); });
  {
    std::string hv, dv, pv;
    h.GetNote(hv);
    d.GetNote(dv);
    if (p) p->GetNote(pv);
    field(
        SameTextWhateverLineEnds(hv, dv, true), p ? !SameTextWhateverLineEnds(hv, pv, true) : resync,
        desktopChanged(kFidNote), [&] { h.SetNote(dv); }, [&] { d.SetNote(hv); });
  }
  // A slot's desktop fields: the one its phone goes to now, and the one it came from at the last
  // HotSync (a phone cleared on the desktop leaves D's slot without a field).
  int16_t dFields[6] = {}, pFields[6] = {};
  SlotFields(d, dFields);
  if (p) SlotFields(*p, pFields);
  for (int slot = 1; slot <= 5; ++slot) {
    std::string hv, dv, pv;
    int hl = 0, dl = 0, pl = 0;
    h.GetPhone(slot, hv);
    d.GetPhone(slot, dv);
    h.GetPhoneLabel(slot, hl);
    d.GetPhoneLabel(slot, dl);
    if (p) {
      p->GetPhone(slot, pv);
      p->GetPhoneLabel(slot, pl);
    }
    const bool labelsDiffer = hl != dl && !hv.empty() && !dv.empty();
    const bool equal = AddrPhonesEqual(hv, hl, dv, dl) && !labelsDiffer;
    const bool hChanged = p ? !(AddrPhonesEqual(hv, hl, pv, pl) && (hv.empty() || hl == pl)) : resync;
    bool dChanged = !rf && resync;
    for (int16_t fid : {dFields[slot], pFields[slot]})
      if (rf && fid && desktopChanged(DesktopPhoneField(rf, fid))) dChanged = true;
    field(
        equal, hChanged, dChanged,
        [&] {
          h.SetPhone(slot, dv);
          h.SetPhoneLabel(slot, dl);
        },
        [&] {
          d.SetPhone(slot, hv);
          d.SetPhoneLabel(slot, hl);
        });
  }
  for (int n = 1; n <= 4; ++n) {
    std::string hv, dv, pv;
    h.GetCustom(n, hv);
    d.GetCustom(n, dv);
    if (p) p->GetCustom(n, pv);
    const int16_t id = int16_t(kFidCustom1 + n - 1);
    if (GetCombinedFieldId(n)) {
      // A custom field joined to a combined desktop field is never a conflict: the desktop's wins.
      if (hv == dv) continue;
      const bool hChanged = p ? hv != pv : resync;
      if (hChanged && !desktopChanged(id) && apply) LogStrings({751, 752});
      ++toHandheld;
      if (apply) h.SetCustom(n, dv);
      continue;
    }
    field(
        hv == dv, p ? hv != pv : resync, desktopChanged(id), [&] { h.SetCustom(n, dv); },
        [&] { d.SetCustom(n, hv); });
  }
  return (conflicts ? kFlagConflict : 0) | (toHandheld ? kFlagToHandheld : 0) |
         (toDesktop ? kFlagToDesktop : 0);
}

namespace {

// The pair a handheld record meets in one HotSync: H as read, its desktop record D, its prior copy
// P (may be null), D's record-file record (may be null), and the statuses the rules decide by.
struct RecordPair {
  CAddressRecord& h;
  CAddressRecord& d;
  CAddressRecord* p;
  CPsRecord* desktop;
  const CPsCtrl* ctrl;
  int32_t diagnostic;
  int hs;
  int ds;
  bool hGone;  // deleted or archived on the handheld
};

// A rule's result when it decided the record; nothing when the next step goes on.
using Decision = std::optional<int32_t>;

// The merge's inputs for D's record-file record: its folder type, its permissions and the
// conflict rule that holds for its folder.
void SetUpFolderContext(CPsRecord* desktop, const CPsCtrl* ctrl, int32_t diagnostic) {
  g_context.desktop = desktop;
  g_context.folderType = desktop ? desktop->GetFolderType() : 0;
  g_context.permissions = desktop ? desktop->GetAccessFlags() : kAccessDefault;
  if (diagnostic == kDiagnosticNoPermissions) g_context.permissions = 0;
  g_context.conflictRule =
      ctrl ? (g_context.folderType == 1 ? ctrl->m_pubConfRes : ctrl->m_conflictRule) : kConflictAddBoth;
}

// D's phones sit in the slots of P (or of H when there is no P), and D shows H's display phone
// when nothing else can say which one it shows.
void AlignPhones(RecordPair& pair) {
  CAddressRecord &h = pair.h, &d = pair.d;
  // A deleted handheld record holds no phones: a desktop record that goes back to the handheld
  // keeps the slots of its prior version, so that the next prior describes what the handheld holds.
  if (!pair.hGone)
    AddrAlignPhoneSlots(d, pair.p ? *pair.p : h, h);
  else if (pair.p)
    AddrAlignPhoneSlots(d, *pair.p, *pair.p);
  // The desktop holds no display phone: without a prior version to take it from, the desktop
  // record shows the handheld's choice, so that a pair alike on both sides is no change of either.
  if (!pair.hGone && !pair.p) {
    int shown = 0;
    std::string text;
    h.GetDisplayPhone(shown);
    if (shown >= 1 && shown <= 5 && d.GetPhone(shown, text) == 0 && !text.empty()) d.SetDisplayPhone(shown);
  }
}

// A handheld deletion undone: the lines that say why and the restore line, then H takes D's
// contents after D's description in the log ("restore").
int32_t UndoDeletion(RecordPair& pair, std::initializer_list<UINT> why) {
  LogStrings(why);
  AddHotSyncLogString(709, kLogPlain);
  Revert(pair.h, pair.d, false);
  pair.h.SetStatus(kRecStatusNone);
  return kFlagDesktopWins;
}

// An offline folder: a handheld change waits for a HotSync that can reach the folder; a handheld
// deletion is undone.
Decision OfflineFolderRule(RecordPair& pair) {
  CPsRecord* desktop = pair.desktop;
  if (!desktop ||
      !((desktop->m_header.flags & kHeaderFolderOffline) || pair.diagnostic == kDiagnosticFoldersOffline))
    return std::nullopt;
  if (pair.hs == kRecStatusUpdate) {
    desktop->m_header.flags |= kHeaderDeferred;
    CompareRules().deferral |= kFlagDeferredOffline;
    return kFlagDeferredOffline;
  }
  if (pair.hGone) return UndoDeletion(pair, {710});
  return std::nullopt;
}

// A record locked on the desktop (Crossed Swords): a handheld change waits, a handheld deletion is
// undone, and neither side counts as changed.
Decision LockedRecordRule(RecordPair& pair) {
  if (!pair.desktop || !(g_context.permissions & kAccessLocked)) return std::nullopt;
  if (pair.hs == kRecStatusUpdate) {
    LogStrings({711});
    AddHotSyncLogEntry(RecordLogLine(pair.h), kLogPlain);
    pair.desktop->m_header.flags |= kHeaderDeferred;
    CompareRules().deferral |= kFlagDeferredLocked;
    pair.h.SetStatus(kRecStatusNone);
    pair.d.SetStatus(kRecStatusNone);
    return kFlagDeferredLocked;
  }
  if (pair.hGone) {
    const int32_t result = UndoDeletion(pair, {712});
    pair.d.SetStatus(kRecStatusNone);
    return result;
  }
  return std::nullopt;
}

// A folder that does not permit what the handheld did: the handheld record goes back to the
// desktop's version, or, edited against a desktop deletion, is deleted.
Decision PermissionRules(RecordPair& pair) {
  const uint32_t perms = g_context.permissions;
  if (perms == kAccessDefault) return std::nullopt;
  CAddressRecord &h = pair.h, &d = pair.d;
  const int hs = pair.hs, ds = pair.ds;
  auto revertWith = [&](std::initializer_list<UINT> ids) {
    LogStrings(ids);
    Revert(h, d, true);
    h.SetStatus(kRecStatusNone);
    d.SetStatus(kRecStatusUpdate);
    return kFlagDesktopWins;
  };
  if (hs == kRecStatusUpdate && ds == kRecStatusNone && !(perms & kAccessModify))
    return revertWith({701, 702, 703});
  if (hs == kRecStatusUpdate && ds == kRecStatusUpdate) {
    if (!(perms & kAccessAdd) && g_context.conflictRule == kConflictAddBoth &&
        (AddrMergeFields(h, d, pair.p, false) & kFlagConflict))
      return revertWith({726, 727, 728});
    if (!(perms & kAccessModify)) return revertWith({701, 702, 703});
  }
  if (hs == kRecStatusUpdate && ds == kRecStatusDelete && !(perms & kAccessAdd)) {
    LogStrings({721, 722, 723});
    AddHotSyncLogEntry(RecordLogLine(h), kLogPlain);
    LogRecordFields(h);
    CopyFields(d, h);
    h.SetStatus(kRecStatusDelete);
    d.SetStatus(kRecStatusDelete);
    return kFlagDeleted;
  }
  if (pair.hGone && (ds == kRecStatusNone || ds == kRecStatusUpdate) && !(perms & kAccessDelete)) {
    const bool publicDeletes = pair.ctrl && (pair.ctrl->m_pubQmrPerms & 1);
    const int32_t result = publicDeletes ? UndoDeletion(pair, {707, 708}) : UndoDeletion(pair, {706});
    d.SetStatus(kRecStatusUpdate);
    return result;
  }
  return std::nullopt;
}

// Private records kept off the desktop: a record made private on the handheld goes to the desktop
// whole; a public handheld edit of a private record deleted on the desktop is deleted; a private
// record deleted on the desktop loses its handheld id there.
Decision PrivateRecordRules(RecordPair& pair) {
  if (!PrivateRecordsOff() || pair.hs != kRecStatusUpdate) return std::nullopt;
  CAddressRecord &h = pair.h, &d = pair.d;
  if (pair.ds == kRecStatusUpdate && RecordPrivateOf(h) && !RecordPrivateOf(d)) CopyFields(h, d);
  if (pair.ds == kRecStatusDelete) {
    if (RecordPrivateOf(d) && !RecordPrivateOf(h)) {
      h.SetStatus(kRecStatusDelete);
      return kFlagDeleted;
    }
    if (RecordPrivateOf(d) && RecordPrivateOf(h) && pair.desktop) pair.desktop->RemoveField(kFidRecordId);
  }
  return std::nullopt;
}

// Custom fields joined to combined desktop fields take the desktop's value when the handheld
// changed them.
int32_t CombinedCustomFields(RecordPair& pair) {
  CAddressRecord &h = pair.h, &d = pair.d;
  if (RecordStatusOf(h) != kRecStatusUpdate) return 0;
  int32_t result = 0;
  for (int n = 1; n <= 4; ++n) {
    if (!GetCombinedFieldId(n)) continue;
    std::string hv, dv;
    h.GetCustom(n, hv);
    d.GetCustom(n, dv);
    if (hv == dv) continue;
    SetLogPlaceholderText(0, DesktopFieldName(GetCombinedFieldId(n)));
    LogStrings({751, 752, 753, 754});
    AddHotSyncLogEntry(RecordLogLine(h), kLogPlain);
    LogFieldChange(DesktopFieldName(GetCombinedFieldId(n)), hv, dv);
    h.SetCustom(n, dv);
    result |= kFlagDesktopWins;
  }
  return result;
}

// A pair changed on both sides is merged field by field against P; without P only under
// Re-Synchronize Once, where every field counts as changed. A conflict leaves both records as
// they are for the base monitor's decision.
Decision MergeChangedPair(RecordPair& pair) {
  CAddressRecord &h = pair.h, &d = pair.d;
  if (RecordStatusOf(h) != kRecStatusUpdate || RecordStatusOf(d) != kRecStatusUpdate) return std::nullopt;
  if (!pair.p && g_context.syncMethod != kSyncResyncOnce) return std::nullopt;
  const int32_t merged = AddrMergeFields(h, d, pair.p, false);
  if (!(merged & kFlagConflict)) {
    AddrMergeFields(h, d, pair.p, true);
    d.SetStatus(kRecStatusNone);
  }
  return merged;
}

int32_t AddrSyncRecordPair(CAddressRecord& h, CBaseTable* local, CBaseTable* prior) {
  AddrTrimNote(h);
  const DWORD id = RecordIdOf(h);
  if (!id) return 0;
  const CPsCtrl* ctrl = Session().ctrl;
  g_context = MergeContext{};
  g_context.syncMethod = ctrl ? ctrl->m_syncMethod : kSyncSynchronize;

  CAddressRecord* d = nullptr;
  if (!AddrFindRecordById(id, d, local)) AddrMatchNewRecord(h, d, local);
  CAddressRecord* p = nullptr;
  AddrFindRecordById(id, p, prior);
  if (PrivateRecordsOff() && p && (RecordPrivateOf(h) || RecordPrivateOf(*p))) p->SetStatus(kRecStatusDelete);
  if (!d) return 0;

  AddressState& state = State();
  CPsRecord* desktop = state.current ? state.current->FindRecord(int32_t(id)) : nullptr;
  const int32_t diagnostic = ctrl ? ctrl->m_diagnostic : 0;
  SetUpFolderContext(desktop, ctrl, diagnostic);

  const int hs = RecordStatusOf(h);
  RecordPair pair{h,
                  *d,
                  p,
                  desktop,
                  ctrl,
                  diagnostic,
                  hs,
                  RecordStatusOf(*d),
                  (hs & kRecStatusDelete) || (hs & kRecStatusArchive)};
  AlignPhones(pair);
  for (auto rule : {OfflineFolderRule, LockedRecordRule, PermissionRules, PrivateRecordRules})
    if (Decision decided = rule(pair)) return *decided;
  // A phone label changed on the handheld is a handheld change like any other: the record goes to
  // the desktop, where the number moves to the field of its new label (the copy to the record file
  // clears the field of the old one). The desktop did not change, so nothing is kept twice.
  const int32_t result = CombinedCustomFields(pair);
  AddrKeepUnmappedFields(h, *d);
  if (Decision merged = MergeChangedPair(pair)) return result | *merged;
  return result;
}

}  // namespace

int32_t AddrProcessRecord(CAddressRecord& h, CBaseTable* local, CBaseTable* prior) {
  if (!local || !RecordIdOf(h)) return 0;
  CAddressTable empty;
  return AddrSyncRecordPair(h, local, prior ? prior : &empty);
}

}  // namespace qm::address
