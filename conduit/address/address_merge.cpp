// The Address step before the base monitor's per-record decision: pairing a handheld record with
// its desktop record (by id, or by content for a new one), the folder, permission, private and
// combined-field rules, the phone-label duplicate rule, and the three-way field merge against the
// prior handheld copy.
#include "conduit/address/address_fields.h"
#include "conduit/address/address_monitor.h"
#include "conduit/engine/compare_rules.h"
#include "conduit/engine/engine_context.h"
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
  const bool privateOff = Option(2, 0) == 1;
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
    if (Option(0, 1) == 1 && IsFieldMapped(kFidCategory) && RecordCategoryOf(h) != RecordCategoryOf(d))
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
  if (FindRecordById(local, id)) {
    // A desktop record that already has the id ends the search when it comes before any match, so
    // the table is read in its order.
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
  field(
      RecordCategoryOf(h) == RecordCategoryOf(d), p ? RecordCategoryOf(h) != RecordCategoryOf(*p) : resync,
      desktopChanged(kFidCategory), [&] { h.SetCategoryId(RecordCategoryOf(d)); },
      [&] { d.SetCategoryId(RecordCategoryOf(h)); });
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
      if (rf && fid && desktopChanged(fid)) dChanged = true;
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

int32_t AddrSyncRecordPair(CAddressRecord& h, CBaseTable* local, CBaseTable* prior) {
  AddrTrimNote(h);
  const DWORD id = RecordIdOf(h);
  if (!id) return 0;
  const CPsCtrl* ctrl = Session().ctrl;
  AddressState& state = State();
  g_context = MergeContext{};
  g_context.syncMethod = ctrl ? ctrl->m_syncMethod : kSyncSynchronize;
  const int32_t diagnostic = ctrl ? ctrl->m_trap : 0;

  CAddressRecord* d = nullptr;
  if (!AddrFindRecordById(id, d, local)) AddrMatchNewRecord(h, d, local);
  CAddressRecord* p = nullptr;
  AddrFindRecordById(id, p, prior);
  const bool privateOff = Option(2, 0) == 1;
  if (privateOff && p && (RecordPrivateOf(h) || RecordPrivateOf(*p))) p->SetStatus(kRecStatusDelete);
  if (!d) return 0;

  CPsRecord* rf = state.current ? state.current->FindRecord(int32_t(id)) : nullptr;
  g_context.desktop = rf;
  g_context.folderType = rf ? rf->GetFolderType() : 0;
  g_context.permissions = rf ? rf->GetAccessFlags() : 15;
  if (diagnostic == 20) g_context.permissions = 0;
  g_context.conflictRule =
      ctrl ? (g_context.folderType == 1 ? ctrl->m_pubConfRes : ctrl->m_conflictRule) : kConflictAddBoth;

  int hs = RecordStatusOf(h);
  const int ds = RecordStatusOf(*d);
  const bool hGone = (hs & kRecStatusDelete) || (hs & kRecStatusArchive);
  // A deleted handheld record holds no phones: a desktop record that goes back to the handheld
  // keeps the slots of its prior version, so that the next prior describes what the handheld holds.
  if (!hGone)
    AddrAlignPhoneSlots(*d, p ? *p : h, h);
  else if (p)
    AddrAlignPhoneSlots(*d, *p, *p);
  // The desktop holds no display phone: without a prior version to take it from, the desktop
  // record shows the handheld's choice, so that a pair alike on both sides is no change of either.
  if (!hGone && !p) {
    int shown = 0;
    std::string text;
    h.GetDisplayPhone(shown);
    if (shown >= 1 && shown <= 5 && d->GetPhone(shown, text) == 0 && !text.empty()) d->SetDisplayPhone(shown);
  }
  auto restore = [&] { Revert(h, *d, false); };

  if (rf && ((rf->m_header.flags & 1) || diagnostic == 19)) {
    if (hs == kRecStatusUpdate) {
      rf->m_header.flags |= 0x10;
      CompareRules().deferral |= kFlagDeferredOffline;
      return kFlagDeferredOffline;
    }
    if (hGone) {
      LogStrings({710});
      AddHotSyncLogString(709, kLogPlain);
      restore();
      h.SetStatus(kRecStatusNone);
      return kFlagDesktopWins;
    }
  }
  if (rf && (g_context.permissions & kAccessLocked)) {
    if (hs == kRecStatusUpdate) {
      LogStrings({711});
      AddHotSyncLogEntry(RecordLogLine(h), kLogPlain);
      rf->m_header.flags |= 0x10;
      CompareRules().deferral |= kFlagDeferredLocked;
      h.SetStatus(kRecStatusNone);
      d->SetStatus(kRecStatusNone);
      return kFlagDeferredLocked;
    }
    if (hGone) {
      LogStrings({712});
      AddHotSyncLogString(709, kLogPlain);
      restore();
      h.SetStatus(kRecStatusNone);
      d->SetStatus(kRecStatusNone);
      return kFlagDesktopWins;
    }
  }
  const uint32_t perms = g_context.permissions;
  if (perms != 15) {
    auto revertWith = [&](std::initializer_list<UINT> ids) {
      LogStrings(ids);
      Revert(h, *d, true);
      h.SetStatus(kRecStatusNone);
      d->SetStatus(kRecStatusUpdate);
      return kFlagDesktopWins;
    };
    if (hs == kRecStatusUpdate && ds == kRecStatusNone && !(perms & 4)) return revertWith({701, 702, 703});
    if (hs == kRecStatusUpdate && ds == kRecStatusUpdate) {
      if (!(perms & 2) && g_context.conflictRule == kConflictAddBoth &&
          (AddrMergeFields(h, *d, p, false) & kFlagConflict))
        return revertWith({726, 727, 728});
      if (!(perms & 4)) return revertWith({701, 702, 703});
    }
    if (hs == kRecStatusUpdate && ds == kRecStatusDelete && !(perms & 2)) {
      LogStrings({721, 722, 723});
      AddHotSyncLogEntry(RecordLogLine(h), kLogPlain);
      LogRecordFields(h);
      CopyFields(*d, h);
      h.SetStatus(kRecStatusDelete);
      d->SetStatus(kRecStatusDelete);
      return kFlagDeleted;
    }
    if (hGone && (ds == kRecStatusNone || ds == kRecStatusUpdate) && !(perms & 8)) {
      if (ctrl && (ctrl->m_pubQmrPerms & 1))
        LogStrings({707, 708});
      else
        LogStrings({706});
      AddHotSyncLogString(709, kLogPlain);
      restore();
      h.SetStatus(kRecStatusNone);
      d->SetStatus(kRecStatusUpdate);
      return kFlagDesktopWins;
    }
  }
  int32_t result = 0;
  if (privateOff) {
    if (hs == kRecStatusUpdate && ds == kRecStatusUpdate && RecordPrivateOf(h) && !RecordPrivateOf(*d))
      CopyFields(h, *d);
    if (hs == kRecStatusUpdate && ds == kRecStatusDelete) {
      if (RecordPrivateOf(*d) && !RecordPrivateOf(h)) {
        h.SetStatus(kRecStatusDelete);
        return kFlagDeleted;
      }
      if (RecordPrivateOf(*d) && RecordPrivateOf(h) && rf) rf->RemoveField(kFidRecordId);
    }
  }
  // A phone label changed on the handheld is a handheld change like any other: the record goes to
  // the desktop, where the number moves to the field of its new label (the copy to the record file
  // clears the field of the old one). The desktop did not change, so nothing is kept twice.
  hs = RecordStatusOf(h);
  if (hs == kRecStatusUpdate || RecordStatusOf(*d) != kRecStatusUpdate) {
    // Custom fields joined to combined desktop fields take the desktop's value.
    for (int n = 1; n <= 4 && hs == kRecStatusUpdate; ++n) {
      if (!GetCombinedFieldId(n)) continue;
      std::string hv, dv;
      h.GetCustom(n, hv);
      d->GetCustom(n, dv);
      if (hv == dv) continue;
      SetLogPlaceholderText(0, DesktopFieldName(GetCombinedFieldId(n)));
      LogStrings({751, 752, 753, 754});
      AddHotSyncLogEntry(RecordLogLine(h), kLogPlain);
      LogFieldChange(DesktopFieldName(GetCombinedFieldId(n)), hv, dv);
      h.SetCustom(n, dv);
      result |= kFlagDesktopWins;
    }
  }
  AddrKeepUnmappedFields(h, *d);
  if (RecordStatusOf(h) == kRecStatusUpdate && RecordStatusOf(*d) == kRecStatusUpdate) {
    const CAddressRecord* prior = p;
    CAddressRecord none;
    if (!prior && g_context.syncMethod == kSyncResyncOnce) prior = nullptr;  // every field counts as changed
    if (p || g_context.syncMethod == kSyncResyncOnce) {
      (void)none;
      const int32_t merged = AddrMergeFields(h, *d, prior, false);
      if (!(merged & kFlagConflict)) {
        AddrMergeFields(h, *d, prior, true);
        d->SetStatus(kRecStatusNone);
      }
      return result | merged;
    }
  }
  return result;
}

}  // namespace

int32_t AddrProcessRecord(CAddressRecord& h, CBaseTable* local, CBaseTable* prior) {
  if (!local || !RecordIdOf(h)) return 0;
  CAddressTable empty;
  return AddrSyncRecordPair(h, local, prior ? prior : &empty);
}

}  // namespace qm::address
