/*
 * Decides which desktop field each phone, text and custom field of an address record belongs to,
 * and uses that to line up, complete, compare and log records around the merge. Phones go through
 * one process-wide slot list, which SelectPhoneSlotList fills from the session's map or from a
 * built-in order, so it has to run once the session is set up. Taking a field from the list marks
 * it used, and the marks have to be reset before each record is walked. AddrAlignPhoneSlots and
 * AddrKeepUnmappedFields change the desktop record but put its status back at the end.
 */
#include "conduit/address/address_fields.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "conduit/engine/engine_context.h"
#include "conduit/engine/ps_fields.h"
#include "foundation/hotsync_log.h"
#include "foundation/map_file.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"

namespace qm::address {

namespace {

constexpr int kMaxSlotEntries = 51;

// The order is the rule: the first phone of a label takes the first entry with that label, the
// second phone the next one. Seventeen entries and a closing row with field 0, at which the walks
// stop.
const PhoneSlot kDefaultList[] = {
    {kWork, kFidWork, 0},      {kHome, kFidHome, 0},     {kFax, kFidFax, 0},
    {kOther, kFidOther, 0},    {kEmail, kFidEmail, 0},   {kMain, kFidMain, 0},
    {kPager, kFidPager, 0},    {kMobile, kFidMobile, 0}, {kWork, kFidWork2, 0},
    {kHome, kFidHome2, 0},     {kFax, kFidFax2, 0},      {kOther, kFidOther2, 0},
    {kEmail, kFidEmail2, 0},   {kMain, kFidMain2, 0},    {kPager, kFidPager2, 0},
    {kMobile, kFidMobile2, 0}, {kEmail, kFidEmail3, 0},  {0, 0, 0}};
// The same seventeen fields in another order. kFidOther2 stands before kFidOther here, so the
// first phone labelled kOther goes to kFidOther2, and AddrPreferredPhoneSlot moves the pair to
// slots 3 and 5.
const PhoneSlot kSecondStoreList[] = {
    {kWork, kFidWork, 0},      {kHome, kFidHome, 0},    {kFax, kFidFax, 0},
    {kOther, kFidOther2, 0},   {kOther, kFidOther, 0},  {kPager, kFidPager, 0},
    {kMobile, kFidMobile, 0},  {kWork, kFidWork2, 0},   {kHome, kFidHome2, 0},
    {kEmail, kFidEmail, 0},    {kMain, kFidMain, 0},    {kFax, kFidFax2, 0},
    {kEmail, kFidEmail2, 0},   {kMain, kFidMain2, 0},   {kPager, kFidPager2, 0},
    {kMobile, kFidMobile2, 0}, {kEmail, kFidEmail3, 0}, {0, 0, 0}};

// The map file's phone order: options 0-29 (Part of the map's options block).
constexpr int kMapPhoneOrderFirst = 20;
// The order may be shorter than this; the first option holding 0 ends it.
constexpr int kMapPhoneOrderCount = 30;

// Holds the default order until a list is selected. The used marks are part of the entries, so
// everything that takes fields shares this one state.
std::vector<PhoneSlot>& Current() {
  static std::vector<PhoneSlot> list(std::begin(kDefaultList), std::end(kDefaultList));
  return list;
}

// Null while the session has no field map; callers have to test for it.
CPsMapFile* Map() { return Session().fieldMap.get(); }

bool EqualsNoCase(const std::string& a, const std::string& b) { return CompareNoCase(a, b) == 0; }
// A text of nothing but spaces and tabs comes back empty; without the early return the search for
// its last character would find nothing either.
std::string TrimBoth(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Getter and setter sit beside the field id so that copying and logging can loop over the texts.
// The row order is also the order of the log lines.
const TextField kTextFields[10] = {
    {kFidLastName, "Last Name", "Last Name", &CAddressRecord::GetName, &CAddressRecord::SetName},
    {kFidFirstName, "First Name", "First Name", &CAddressRecord::GetFirstName, &CAddressRecord::SetFirstName},
    {kFidTitle, "Title", "Title", &CAddressRecord::GetTitle, &CAddressRecord::SetTitle},
    {kFidCompany, "Company", "Company", &CAddressRecord::GetCompany, &CAddressRecord::SetCompany},
    {kFidAddressLine, "Address", "Address", &CAddressRecord::GetAddress, &CAddressRecord::SetAddress},
    {kFidCity, "City", "City", &CAddressRecord::GetCity, &CAddressRecord::SetCity},
    {kFidState, "State", "State", &CAddressRecord::GetState, &CAddressRecord::SetState},
    {kFidZip, "ZipCode", "Zip Code", &CAddressRecord::GetZipCode, &CAddressRecord::SetZipCode},
    {kFidCountry, "Country", "Country", &CAddressRecord::GetCountry, &CAddressRecord::SetCountry},
    {kFidNote, "Notes", "Notes", &CAddressRecord::GetNote, &CAddressRecord::SetNote},
};

// Both results are written in every case, so neither pointer may be null. An id without a row
// gives class 99 and sub-class 0; 1102, for example, gives 3 and 4.
void FieldClass(int16_t id, uint16_t* cls, uint16_t* sub) {
  struct Row {
    int16_t id;
    uint16_t cls, sub;
  };
  static const Row kRows[] = {
      {1102, 3, 4},  {1103, 3, 2},  {1228, 4, 2},  {1229, 4, 1},  {1232, 4, 4},  {1233, 4, 5},  {1234, 4, 6},
      {1235, 4, 7},  {1002, 5, 0},  {1001, 6, 0},  {1006, 7, 0},  {1005, 8, 0},  {1012, 9, 0},  {1301, 10, 0},
      {1306, 20, 0}, {1311, 11, 0}, {1316, 21, 0}, {1321, 13, 0}, {1326, 23, 0}, {1356, 12, 0}, {1366, 22, 0},
      {1341, 17, 0}, {1336, 27, 0}, {1386, 15, 0}, {1346, 25, 0}, {1376, 16, 0}, {1351, 26, 0}, {1602, 14, 0},
      {1606, 24, 0}, {1610, 28, 0}, {1051, 31, 0}, {1052, 32, 0}, {1053, 33, 0}, {1054, 34, 0}, {101, 101, 0},
      {2, 1, 0},     {3, 102, 0},   {4, 103, 0},   {121, 121, 0}, {122, 122, 0}, {123, 123, 0}};
  *cls = 99;
  *sub = 0;
  for (const Row& r : kRows)
    if (r.id == id) {
      *cls = r.cls;
      *sub = r.sub;
      return;
    }
}

uint32_t FieldDataLength(uint16_t type, const std::string& text) {
  return type == kFieldText || type == kFieldShort || type == kFieldLong || type == kFieldLong2 ||
                 type == kFieldDouble || type == kFieldByte
             ? PsFieldLength(type, text.size())
             : 0;
}

// ---- phone slots ----------------------------------------------------------------------------

int PhoneFieldLabel(int16_t fieldId) {
  // Searches the default list whatever list is current. Both built-in lists hold the same fields,
  // and BuildPhoneSlotListFromMap needs the labels before its own list exists.
  for (const PhoneSlot* e = kDefaultList; e->fieldId; ++e)
    if (e->fieldId == fieldId) return e->label;
  return -1;
}

// Returns 1 when it replaced the current list. On 0, for no map or no usable id, the current list
// is untouched and the caller picks a built-in one.
int BuildPhoneSlotListFromMap() {
  CPsMapFile* map = Map();
  if (!map) return 0;
  std::vector<PhoneSlot> list;
  for (int i = 0; i < kMapPhoneOrderCount; ++i) {
    const int32_t id = int32_t(map->OptionWord(kMapPhoneOrderFirst + i));
    if (id == 0) break;
    // The cast can turn a large value into a valid id: 66837 would become 1301. The test below
    // therefore looks at the full value as well as the label.
    const int label = PhoneFieldLabel(int16_t(id));
    // An id no list knows cannot carry a phone: it is left out.
    if (id > 0x7FFF || label < 0) continue;
    list.push_back({label, int16_t(id), 0});
  }
  if (list.empty()) return 0;
  // The closing row is required: CurrentPhoneSlots hands out a bare pointer without a length.
  list.push_back({0, 0, 0});
  Current() = std::move(list);
  return 1;
}

// The map's own order wins; the session's store code only chooses between the built-in lists.
// Copying a fresh list also clears the used marks.
void SelectPhoneSlotList() {
  if (BuildPhoneSlotListFromMap()) return;
  const CPsCtrl* ctrl = Session().ctrl;
  const PhoneSlot* list = ctrl && ctrl->m_storeCode == kStoreSchedPlus ? kSecondStoreList : kDefaultList;
  // 18 is the seventeen entries and the closing row of either list, so both have to keep that
  // size.
  Current().assign(list, list + 18);
}

// The pointer is valid only until the next list is selected, which may replace the storage behind
// it.
const PhoneSlot* CurrentPhoneSlots() { return Current().data(); }

// Without this the marks of the previous record remain, and the first work phone of the next one
// would be given kFidWork2.
void ResetPhoneSlotUse() {
  for (PhoneSlot& e : Current()) e.used = 0;
}

// Uses up one entry per call. With the default list three calls for kWork give kFidWork, kFidWork2
// and then 0, which means that no field is left for the phone.
int16_t TakePhoneSlotField(int label) {
  for (PhoneSlot& e : Current()) {
    if (!e.fieldId) break;
    if (e.label == label && e.used == 0) {
      ++e.used;
      return e.fieldId;
    }
  }
  return 0;
}

void ForEachFilledPhoneSlot(
    const CAddressRecord& r,
    const std::function<void(int slot, const std::string& text, int label, int16_t field)>& f) {
  // The walk starts with clean marks and leaves its own behind, so the callback must not take
  // fields or start another walk.
  ResetPhoneSlotUse();
  for (int slot = 1; slot <= 5; ++slot) {
    std::string text;
    int label = 0;
    r.GetPhone(slot, text);
    r.GetPhoneLabel(slot, label);
    // Has to stand before the take: an empty slot must not use up a field that a later phone of
    // the same label needs.
    if (text.empty()) continue;
    f(slot, text, label, TakePhoneSlotField(label));
  }
}

// Returns 0 when all five slots hold a text.
int FirstEmptyPhoneSlot(const CAddressRecord& record) {
  for (int slot = 1; slot <= 5; ++slot) {
    std::string text;
    record.GetPhone(slot, text);
    if (text.empty()) return slot;
  }
  return 0;
}

// The first of the two ids met decides, so it is also true when only a is in the list. With
// neither in the list it is false.
bool PhoneSlotComesFirst(int16_t a, int16_t b) {
  for (const PhoneSlot& e : Current()) {
    if (!e.fieldId) break;
    if (e.fieldId == a) return true;
    if (e.fieldId == b) return false;
  }
  return false;
}

int AddrPreferredPhoneSlot(int16_t id) {
  // Also the answer for the fields without a case below, such as pager, mobile, main and the
  // second fax.
  int slot = 3;
  switch (id) {
    case kFidWork:
      slot = 1;
      break;
    case kFidWork2:
      slot = 2;
      break;
    case kFidHome:
      slot = 2;
      break;
    case kFidHome2:
      slot = 3;
      break;
    case kFidOther:
    case kFidOther2:
      slot = 4;
      break;
    case kFidFax:
      slot = 3;
      break;
    case kFidEmail:
    case kFidEmail2:
    case kFidEmail3:
      slot = 5;
      break;
    default:
      break;
  }
  // The twins of a field: the fax pair is 1356 and 1366.
  static const int16_t kPairs[][2] = {
      {kFidWork, kFidWork2}, {kFidHome, kFidHome2}, {kFidOther, kFidOther2}, {kFidFax, kFidFax2}};
  // Only a twin listed before its first field shifts the pair. With kFidWork2 ahead, kFidWork goes
  // from 1 to 2 and kFidWork2 from 2 to 1.
  for (const auto& p : kPairs) {
    if (id == p[0] && PhoneSlotComesFirst(p[1], p[0])) ++slot;
    if (id == p[1] && PhoneSlotComesFirst(p[1], p[0])) --slot;
  }
  // A second or third email listed before the first goes to 4 and leaves slot 5 to the first.
  if ((id == kFidEmail2 || id == kFidEmail3) && PhoneSlotComesFirst(id, kFidEmail)) --slot;
  // With the slots above the shifts already end within 1 to 5; the clamp holds that range if a
  // case is changed.
  return std::clamp(slot, 1, 5);
}

namespace {
// The field a phone of a label would take in the current list when it is the only one; the
// label "maps to a carried field" when some entry of the label is mapped.
bool LabelMapsToCarriedField(int label) {
  // Looks at the entries only, not at their used marks, so it can be called in the middle of a
  // walk.
  for (const PhoneSlot& e : Current()) {
    if (!e.fieldId) break;
    if (e.label == label && IsFieldMapped(e.fieldId)) return true;
  }
  return false;
}
}  // namespace

// Rearranges the phones of the desktop record d so that the merge, going slot by slot, meets the
// same field on both sides. All phones are first lifted out of d. They return in order of claim:
// the slot where the handheld h holds the field, then the slot where the reference r held it if
// the handheld emptied it, then a free slot. Only positions change, so the status read first is
// restored at the end.
void AddrAlignPhoneSlots(CAddressRecord& d, const CAddressRecord& r, const CAddressRecord& h) {
  struct Saved {
    std::string text;
    int label;
    int16_t field;
  };
  int status = 0;
  d.GetStatus(status);
  std::vector<Saved> saved;
  ResetPhoneSlotUse();
  for (int slot = 1; slot <= 5; ++slot) {
    std::string text;
    int label = 0;
    d.GetPhone(slot, text);
    d.GetPhoneLabel(slot, label);
    // The field is settled here, while the desktop's own slot order is still known. A phone beyond
    // the fields of its label gets 0; it matches no slot of the other records and waits for the
    // last loop.
    if (!text.empty()) saved.push_back({text, label, TakePhoneSlotField(label)});
    d.SetPhone(slot, "");
    // An emptied slot gets the label of its position, 0 for slot 1 up to 4 for slot 5.
    d.SetPhoneLabel(slot, slot - 1);
  }
  // Phones whose label has no mapped field cannot come from the desktop. They are taken over from
  // the reference in their old slot, so that they do not look as if the desktop had deleted them.
  for (int slot = 1; slot <= 5; ++slot) {
    std::string text;
    int label = 0;
    r.GetPhone(slot, text);
    r.GetPhoneLabel(slot, label);
    if (!text.empty() && !LabelMapsToCarriedField(label)) {
      d.SetPhone(slot, text);
      d.SetPhoneLabel(slot, label);
    }
  }
  // Puts the saved desktop phone of the label and field into the slot, if there is one.
  auto place = [&](int slot, int label, int16_t field) {
    // Label and field both have to match. The entry is erased once placed, so a phone is never put
    // into two slots and the last loop sees only those without a place.
    auto it = std::find_if(saved.begin(), saved.end(),
                           [&](const Saved& s) { return s.label == label && s.field == field; });
    if (it == saved.end()) return;
    d.SetPhone(slot, it->text);
    d.SetPhoneLabel(slot, it->label);
    saved.erase(it);
  };
  // The handheld's layout leads: if it holds the work phone in slot 3 and the desktop had it in
  // slot 1, it is judged in slot 3.
  ForEachFilledPhoneSlot(h, [&](int slot, const std::string&, int label, int16_t field) {
    if (field) place(slot, label, field);
  });
  auto hasText = [](const CAddressRecord& rec, int slot) {
    std::string text;
    rec.GetPhone(slot, text);
    return !text.empty();
  };
  // A slot the handheld emptied since the reference: the desktop's phone of the field the reference
  // held there is judged in that slot, so that the handheld's clear and a desktop change of the
  // same field meet as one field changed on both sides instead of each counting in its own slot.
  ForEachFilledPhoneSlot(r, [&](int slot, const std::string&, int label, int16_t field) {
    if (field && !hasText(h, slot) && !hasText(d, slot)) place(slot, label, field);
  });
  // A slot where the handheld put a phone of its own since the reference, or changed or cleared
  // the phone of another field the reference held there, is the handheld's: a desktop phone of
  // another field placed there would meet it as a change of the same phone (a conflict, or one of
  // the two lost), so it goes to a slot free on both sides when there is one.
  int16_t referenceFields[6] = {};
  // Indexed by slot, so element 0 stays unused; 0 marks a slot that is empty or whose phone has no
  // field.
  ForEachFilledPhoneSlot(
      r, [&](int slot, const std::string&, int, int16_t field) { referenceFields[slot] = field; });
  auto handheldChanged = [&](int slot) {
    std::string ht, rt;
    int hl = 0, rl = 0;
    h.GetPhone(slot, ht);
    h.GetPhoneLabel(slot, hl);
    r.GetPhone(slot, rt);
    r.GetPhoneLabel(slot, rl);
    // Two empty slots count as unchanged whatever their labels say; otherwise a new label alone is
    // a change.
    return (!ht.empty() || !rt.empty()) && (ht != rt || hl != rl);
  };
  auto handheldOwns = [&](int slot, int16_t field) {
    // If the reference held this very field in the slot, the desktop phone may go there, because
    // both sides then changed the same phone.
    return handheldChanged(slot) && (!hasText(r, slot) || referenceFields[slot] != field);
  };
  for (const Saved& s : saved) {
    const int preferred = AddrPreferredPhoneSlot(s.field);
    auto pick = [&](bool avoidHandheld) {
      auto fits = [&](int slot) {
        // Reads d as it is now, so a phone placed earlier in this loop already blocks its slot.
        return !hasText(d, slot) && !(avoidHandheld && handheldOwns(slot, s.field));
      };
      if (fits(preferred)) return preferred;
      // Searches from the last slot down, so leftover phones take the low slots last.
      for (int n = 5; n >= 1; --n)
        if (fits(n)) return n;
      return 0;
    };
    int slot = pick(true);
    // The second pass gives up the handheld's claim and asks only for an empty slot; it finds none
    // only when all five hold a text.
    if (!slot) slot = pick(false);
    if (!slot) continue;
    d.SetPhone(slot, s.text);
    d.SetPhoneLabel(slot, s.label);
  }
  d.SetStatus(status);
}

namespace {
// The current list's fields of `field`'s label in list order (the field itself alone when the
// list does not know it), and the same fields in the order of the desktop record: the filled
// ones first.
struct LabelFields {
  std::vector<int16_t> handheld, desktop;
};
// Pairs the fields of one label by position. If the list has kFidWork before kFidWork2 and the
// desktop fills only the second, handheld is {kFidWork, kFidWork2} and desktop is {kFidWork2,
// kFidWork}.
LabelFields FieldsOfLabel(const CPsRecord* record, int16_t field) {
  LabelFields out;
  int label = -1;
  for (const PhoneSlot& e : Current()) {
    if (!e.fieldId) break;
    if (e.fieldId == field) label = e.label;
  }
  // No label means the field is not in the current list. Such a field, or a missing record, is
  // paired with itself.
  if (label < 0 || !record) {
    out.handheld = out.desktop = {field};
    return out;
  }
  for (const PhoneSlot& e : Current()) {
    if (!e.fieldId) break;
    // An order read from the map may name a field twice; a repeated entry would shift the pairing.
    if (e.label == label &&
        std::find(out.handheld.begin(), out.handheld.end(), e.fieldId) == out.handheld.end())
      out.handheld.push_back(e.fieldId);
  }
  // 2 holding a text, 1 cleared since the last HotSync, 0 empty.
  auto filled = [&](int16_t id) {
    const CPsField* f = record->FindField(id);
    // A field outside the map ranks as empty even if the record holds a text for it.
    if (!f || !IsFieldMapped(id)) return 0;
    return !IsPsFieldEmpty(*f) ? 2 : f->ChangeState() != 0 ? 1 : 0;
  };
  // Every field has exactly one rank, so desktop holds the same fields as handheld and has the
  // same length. Within a rank the list order is kept.
  for (int rank : {2, 1, 0})
    for (int16_t id : out.handheld)
      if (filled(id) == rank) out.desktop.push_back(id);
  return out;
}
}  // namespace

// Translates a field taken by the handheld's order into the one the desktop record really fills,
// by the position in the two orders.
int16_t DesktopPhoneField(const CPsRecord* desktop, int16_t field) {
  const LabelFields fields = FieldsOfLabel(desktop, field);
  for (size_t i = 0; i < fields.handheld.size(); ++i)
    if (fields.handheld[i] == field) return fields.desktop[i];
  return field;
}

bool IsPhoneCharacter(char c) {
  // The cast is needed because isalnum is undefined for negative values, which a plain char above
  // 127 can have. Spaces, dashes, brackets, dots and plus signs do not count.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '#' || c == '*' || c == ',';
}

// Identical texts are equal whatever their label or length. Otherwise an email never matches, and
// other phones are compared by their phone characters alone: "555-123-4567" equals "(555) 123
// 4567".
bool AddrPhonesEqual(const std::string& a, int labelA, const std::string& b, int labelB) {
  if (a == b) return true;
  if (labelA == kEmail || labelB == kEmail) return false;
  constexpr size_t kWalkLimit = 256;
  size_t i = 0, j = 0, compared = 0;
  for (;;) {
    while (i < a.size() && !IsPhoneCharacter(a[i])) ++i;
    while (j < b.size() && !IsPhoneCharacter(b[j])) ++j;
    // Stands before the test for the end, so two long numbers that differ only in punctuation are
    // called different once either position passes 256.
    if (i > kWalkLimit || j > kWalkLimit) return false;
    const bool endA = i >= a.size(), endB = j >= b.size();
    // Both have to end together after at least seven matching characters; "555-12" and "(555) 12"
    // match in only five and count as different.
    if (endA || endB) return endA && endB && compared >= 7;
    if (a[i] != b[j]) return false;
    ++compared;
    ++i;
    ++j;
  }
}

// Case is ignored, and the two spellings of the United States count as one country. Any other
// short form, such as "US", has to match by itself.
bool CountriesEqual(const std::string& a, const std::string& b) {
  if (EqualsNoCase(a, b)) return true;
  auto usa = [](const std::string& s) {
    return EqualsNoCase(s, "United States Of America") || EqualsNoCase(s, "USA");
  };
  return usa(a) && usa(b);
}

// ---- field map ------------------------------------------------------------------------------

bool IsNameFieldMapped(int16_t id) {
  if (IsFieldMapped(id)) return true;
  // The parts of a name, 1102 to 1106, also count as carried when the map has only the full name.
  return id >= 1102 && id <= 1106 && IsFieldMapped(kFidFullName);
}

// Works as for names: the parts 1229 to 1235 are carried by a mapped whole address too.
bool IsAddressFieldMapped(int16_t id) {
  if (IsFieldMapped(id)) return true;
  return id >= 1229 && id <= 1235 && IsFieldMapped(kFidAddress);
}

bool IsTextFieldMapped(int16_t id) {
  if (id == kFidLastName || id == kFidFirstName) return IsNameFieldMapped(id);
  if (id >= kFidAddressLine && id <= kFidCountry) return IsAddressFieldMapped(id);
  return IsFieldMapped(id);
}

// Fills the desktop record d with the handheld's values for what the map does not carry, so that
// writing d to the handheld does not wipe them. Texts and custom fields are filled only where d is
// empty.
void AddrKeepUnmappedFields(const CAddressRecord& h, CAddressRecord& d) {
  int status = 0;
  d.GetStatus(status);
  for (const TextField& f : kTextFields) {
    if (IsTextFieldMapped(f.id)) continue;
    std::string dv, hv;
    (d.*f.get)(dv);
    (h.*f.get)(hv);
    if (dv.empty()) (d.*f.set)(hv);
  }
  // Without a map the option counts as 1. An option of 0 takes the handheld's category even if the
  // field is mapped.
  const int32_t categoryOption = Map() ? int32_t(Map()->OptionWord(0)) : 1;
  if (!IsFieldMapped(kFidCategory) || categoryOption == 0) {
    int c = 0;
    h.GetCategoryId(c);
    d.SetCategoryId(c);
  }
  // A flag has no empty state that would show the desktop never set it, so the handheld's value
  // always replaces it.
  if (!IsFieldMapped(kFidPrivate)) {
    bool p = false;
    h.IsPrivate(p);
    d.SetPrivate(p);
  }
  for (int n = 1; n <= 4; ++n) {
    if (IsFieldMapped(int16_t(kFidCustom1 + n - 1))) continue;
    std::string dv, hv;
    d.GetCustom(n, dv);
    h.GetCustom(n, hv);
    if (dv.empty()) d.SetCustom(n, hv);
  }
  for (int slot = 1; slot <= 5; ++slot) {
    std::string text;
    int label = 0;
    h.GetPhone(slot, text);
    h.GetPhoneLabel(slot, label);
    // Here the handheld's phone replaces whatever d has in that slot, unlike the texts above.
    if (text.empty() || LabelMapsToCarriedField(label)) continue;
    d.SetPhone(slot, text);
    d.SetPhoneLabel(slot, label);
  }
  d.SetStatus(status);
}

// Answers for custom fields 1 to 4 and gives 0 unless the map assigns one of the four combined
// name or address ids; any other special id is treated as none.
int16_t GetCombinedFieldId(int custom) {
  CPsMapFile* map = Map();
  if (!map || custom < 1 || custom > 4) return 0;
  const int32_t id = map->GetSpecialFieldId(custom);
  return id == kFidFullName || id == kFidAddressBlock1 || id == kFidAddressBlock2 || id == kFidAddressBlock3
             ? int16_t(id)
             : 0;
}

std::string DesktopFieldName(int16_t id) {
  CPsMapFile* map = Map();
  // Empty without a map; NameOf then falls back to the built-in name.
  if (!map) return {};
  std::string name = map->GetFieldName(map->GetDesktopStoreKind(), id);
  return name;
}

// ---- custom labels --------------------------------------------------------------------------

std::string FoldCustomLabel(const std::string& name) {
  // Trimming comes first, so outer blanks do not count towards the 12 characters that are kept
  // unchanged.
  const std::string trimmed = TrimBoth(name);
  if (trimmed.size() <= 12) return trimmed;
  std::vector<std::string> words;
  size_t at = 0;
  while (at < trimmed.size()) {
    while (at < trimmed.size() && trimmed[at] == ' ') ++at;
    size_t end = trimmed.find(' ', at);
    if (end == std::string::npos) end = trimmed.size();
    if (end > at) words.push_back(trimmed.substr(at, end - at));
    at = end;
  }
  if (words.empty()) return "Empty";
  std::string out;
  if (words.size() == 1) {
    out = Cut(words[0], 12);
  } else if (words.size() == 2) {
    // The longest form made here: 6, a space and 6 give 13 characters, as in "Assist Teleph".
    out = Cut(words[0], 6) + " " + Cut(words[1], 6);
  } else if (words.size() == 3) {
    out = Cut(words[0], 3) + " " + Cut(words[1], 3) + " " + Cut(words[2], 3);
  } else {
    std::string rest;
    // Joined without spaces so that a short fourth word is filled up from the fifth: "of" and
    // "May" give "ofM".
    for (size_t i = 3; i < words.size(); ++i) rest += words[i];
    out = Cut(words[0], 3) + Cut(words[1], 3) + Cut(words[2], 3) + Cut(rest, 3);
  }
  return Cut(out, 15);
}

void AddrTrimNote(CAddressRecord& record) {
  std::string note;
  record.GetNote(note);
  // The note is set again only when something was trimmed, so other records are not touched.
  if (TrimTrailingLineBreaks(&note, 1)) record.SetNote(note);
}

// ---- log lines ------------------------------------------------------------------------------

std::string RecordLogLine(const CAddressRecord& r) {
  std::string name, first, company;
  r.GetName(name);
  r.GetFirstName(first);
  r.GetCompany(company);
  // An empty part keeps its comma, so the position still tells which text is missing.
  return "    " + Cut(name, 20) + ", " + Cut(first, 20) + ", " + Cut(company, 30);
}

void LogFieldChange(const std::string& field, const std::string& from, const std::string& to) {
  if (from == to) return;
  // A value of exactly 30 characters still fits the one-line form; a line break sends even a short
  // one to the long form.
  auto longValue = [](const std::string& v) { return v.size() > 30 || v.find('\n') != std::string::npos; };
  if (!longValue(from) && !longValue(to)) {
    AddHotSyncLogEntry("        " + field + ": \"" + from + "\" QMR changed to \"" + to + "\"", kLogPlain);
    return;
  }
  auto lines = [](const std::string& v) {
    // 130 characters give pieces of 60, 60 and 10. An empty value gives no line, so after a
    // cleared long note nothing follows the "changed to" line.
    for (size_t at = 0; at < v.size(); at += 60) AddHotSyncLogEntry(v.substr(at, 60), kLogPlain);
  };
  AddHotSyncLogEntry(field + ":", kLogPlain);
  lines(from);
  AddHotSyncLogEntry("QMR changed to:", kLogPlain);
  lines(to);
}

namespace {
std::string NameOf(int16_t id, const char* fallback) {
  std::string name = DesktopFieldName(id);
  return name.empty() ? fallback : name;
}
}  // namespace

// Phones are compared by slot and by text alone: a phone that moved is logged for both slots, and
// a changed label is not logged.
void LogRecordDifferences(const CAddressRecord& from, const CAddressRecord& to) {
  for (const TextField& f : kTextFields) {
    std::string a, b;
    (from.*f.get)(a);
    (to.*f.get)(b);
    LogFieldChange(NameOf(f.id, f.logName), a, b);
  }
  for (int slot = 1; slot <= 5; ++slot) {
    std::string a, b;
    from.GetPhone(slot, a);
    to.GetPhone(slot, b);
    char name[16];
    std::snprintf(name, sizeof name, "Phone %ld", long(slot));
    LogFieldChange(name, a, b);
  }
  for (int n = 1; n <= 4; ++n) {
    std::string a, b;
    from.GetCustom(n, a);
    to.GetCustom(n, b);
    char name[16];
    std::snprintf(name, sizeof name, "Custom %d", n);
    // The four custom ids follow one another, so n gives the id; "Custom n" is used when the map
    // has no name for it.
    LogFieldChange(NameOf(int16_t(kFidCustom1 + n - 1), name), a, b);
  }
}

void LogRecordFields(const CAddressRecord& record) {
  CAddressRecord empty;
  auto value = [](const std::string& field, const std::string& v) {
    // Empty fields give no line; a value over 60 characters is cut there and marked with dots.
    if (v.empty()) return;
    AddHotSyncLogEntry("        " + field + ": \"" + (v.size() > 60 ? v.substr(0, 60) + "..." : v) + "\"",
                       kLogPlain);
  };
  for (const TextField& f : kTextFields) {
    std::string v;
    (record.*f.get)(v);
    value(NameOf(f.id, f.logName), v);
  }
  for (int slot = 1; slot <= 5; ++slot) {
    std::string v;
    record.GetPhone(slot, v);
    value("Phone " + std::to_string(slot), v);
  }
  (void)empty;
}

}  // namespace qm::address
