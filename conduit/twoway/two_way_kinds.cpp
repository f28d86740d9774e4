// The four kinds of record of the random two-way test (two_way_kinds.h).
#include "conduit/twoway/two_way_kinds.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "conduit/interrupt/interrupt_fixture.h"
#include "foundation/text_utils.h"
#include "platform/handheld/packed_records.h"
#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/member_map.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_machine.h"

namespace qm::testing::twoway {

namespace {

using Pool = std::vector<std::string>;

// Texts with letters of Windows-1252 beyond ASCII: an e acute, a u umlaut, a sharp s, the euro
// sign, an i diaeresis, the OE ligature.
const Pool kWords = {"Caf\xE9",
                     "M\xFCller",
                     "Stra\xDF"
                     "e",
                     "\x80"
                     "5 deal",
                     "na\xEFve",
                     "\x8C"
                     "uvre",
                     "plain",
                     "Smith",
                     "Zo\xEB"};
const Pool kNotes = {"", "likes tea", "two\nlines", "na\xEFve note",
                     "\x80"
                     "12 owed"};
const Pool kCategories = {"", "Business", "Personal", "Garden", "Caf\xE9"};

const std::string& Pick(const Pool& pool, Random& random) {
  return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(random)];
}
// A value of the pool other than `now`.
std::string Other(const Pool& pool, const std::string& now, Random& random) {
  Pool others;
  for (const std::string& v : pool)
    if (v != now) others.push_back(v);
  return others.empty() ? now : Pick(others, random);
}

// A new key of the same token with another word.
std::string NewKey(const std::string& token, const std::string& now, Random& random) {
  const std::string word = now.find(' ') == std::string::npos ? "" : now.substr(now.find(' ') + 1);
  return token + " " + Other(kWords, word, random);
}

// Line ends: the handheld keeps LF, the desktop CR LF.
std::string WithoutCr(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  return out;
}

std::string ToolValue(const std::string& cp1252) {
  std::string out;
  for (char c : Cp1252ToUtf8(cp1252)) {
    if (c == '\n')
      out += "\\n";
    else if (c != '\r')
      out += c;
  }
  return out;
}

std::string Arg(const std::string& field, const std::string& value) { return field + "=" + ToolValue(value); }

// The common fields of every kind: category and private mark.
void EditCommon(Rec& r, const std::string& edit, Random& random) {
  if (edit == "category") r["category"] = Other(kCategories, r["category"], random);
  if (edit == "private") r["private"] = r["private"] == "1" ? "0" : "1";
}
void AddCommonMembers(const Rec& r, const Rec* before, bool privateMark, Assignments* out) {
  if (!before || before->at("category") != r.at("category")) out->push_back({"Categories", r.at("category")});
  if (privateMark && (!before || before->at("private") != r.at("private")))
    out->push_back({"Sensitivity", r.at("private") == "1" ? "2" : "0"});
}
void ReadCommonMembers(IDispatch* item, bool privateMark, Rec* r) {
  (*r)["category"] = DesktopFolder::Text(item, "Categories");
  (*r)["private"] = privateMark && DesktopFolder::Long(item, "Sensitivity") == 2 ? "1" : "0";
}

std::string DateTimeText(const SYSTEMTIME& st, bool withTime) {
  char text[32];
  if (withTime)
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute);
  else
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", st.wYear, st.wMonth, st.wDay);
  return text;
}
SYSTEMTIME PartsOf(double date) {
  SYSTEMTIME st{};
  mail::DateToParts(date, &st);
  return st;
}
handheld::PackedDate PackedOf(const std::string& day) {
  return {std::stoi(day.substr(0, 4)), std::stoi(day.substr(5, 2)), std::stoi(day.substr(8, 2))};
}
std::string TextOf(const handheld::PackedDate& d) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}
int Weekday(int64_t day) { return int(((day % 7) + 11) % 7); }  // 0 Sunday; 1970-01-01 was a Thursday

// ---- Address Book ---------------------------------------------------------------------------

// The phones a record carries, by the label of the handheld's slot and the desktop member.
struct Phone {
  const char* field;
  int label;
  const char* member;
};
const Phone kPhones[] = {{"work", 0, "BusinessTelephoneNumber"},
                         {"home", 1, "HomeTelephoneNumber"},
                         {"fax", 2, "BusinessFaxNumber"},
                         {"email", 4, "EMail1Address"},
                         {"other", 3, "OtherTelephoneNumber"}};

// The desktop fields a field of the handheld's may sit in: the one of its label first, then
// those the handheld has no label of its own for. The desktop writes a value into the one the
// record's token picks and clears the others; it reads them all, so that a number copied into a
// second field shows as two ("771 | 771").
struct DesktopFields {
  const char* field;
  std::vector<const char*> members;
};
const std::vector<DesktopFields>& AlternateFields() {
  static const std::vector<DesktopFields> fields = {
      {"email", {"EMail1Address", "EMail2Address", "EMail3Address"}},
      {"other", {"OtherTelephoneNumber", "AssistantTelephoneNumber"}},
      {"fax", {"BusinessFaxNumber", "HomeFaxNumber"}},
      // A contact's only address: the home or the other one (the business one is the handheld's
      // own, where the conduit puts an address of a new contact).
      {"city", {"BusinessAddressCity", "HomeAddressCity", "OtherAddressCity"}}};
  return fields;
}
const DesktopFields* AlternatesOf(const std::string& field) {
  if (!Groups().desktopFields) return nullptr;
  for (const DesktopFields& f : AlternateFields())
    if (field == f.field) return &f;
  return nullptr;
}
// The member the desktop writes a field of the record into: by the record's token, so that a
// record keeps its choice; a city never goes to the business address.
size_t ChosenMember(const Rec& r, const DesktopFields& f) {
  unsigned n = 0;
  for (char c : TokenOf(r.at("key"))) n = n * 31 + static_cast<unsigned char>(c);
  return f.field == std::string("city") ? 1 + n % 2 : n % f.members.size();
}
// The desktop's assignments of a field with alternates: the chosen member takes the value, the
// others are cleared; an address chosen becomes the contact's mailing address where the contact
// had one before (a new contact keeps none, as the user leaves it).
void AddAlternateMembers(const Rec& r, const Rec* before, const DesktopFields& f, Assignments* out) {
  const size_t chosen = ChosenMember(r, f);
  const std::string& value = r.at(f.field);
  out->push_back({f.members[chosen], value});
  for (size_t i = 0; i < f.members.size(); ++i)
    if (i != chosen) out->push_back({f.members[i], ""});
  const std::string member = f.members[chosen];
  if (member.rfind("EMail", 0) == 0 && !value.empty())
    out->push_back({member.substr(0, 6) + "AddressType", "SMTP"});
  if (f.field == std::string("city") && before)
    out->push_back({"SelectedMailingAddress", std::to_string(chosen == 1 ? 1 : 3)});
}
std::string ReadAlternateMembers(IDispatch* item, const DesktopFields& f) {
  std::string out;
  for (const char* member : f.members) {
    const std::string text = DesktopFolder::Text(item, member);
    if (!text.empty()) out += (out.empty() ? "" : " | ") + text;
  }
  return out;
}
const Phone* PhoneOf(const std::string& field) {
  for (const Phone& p : kPhones)
    if (field == p.field) return &p;
  return nullptr;
}
// The phones of a record that can take the label of another it does not have: (from, to).
std::vector<std::pair<std::string, std::string>> Relabels(const Rec& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const char* from : {"work", "home", "fax"})
    for (const char* to : {"work", "home", "fax"})
      if (!r.at(from).empty() && r.at(to).empty()) out.push_back({from, to});
  return out;
}
const std::map<std::string, Pool> kAddressPools = {
    {"first", {"", "Ann", "Jos\xE9", "Zo\xEB", "Bob"}},
    {"title", {"", "Boss", "Ma\xEEtre", "Clerk"}},
    {"company", {"", "Acme", "Caf\xE9 Noir", "\x80uro Ltd"}},
    {"note", kNotes},
    {"work", {"", "555-0101", "555-0199"}},
    {"home", {"", "555-0202", "+44 20 7946 0000"}},
    {"fax", {"", "555-0303", "555-0313"}},
    {"email", {"", "ann@x.test", "b\xF6rje@y.test"}},
    {"custom1", {"", "c-one", "c-\xE9t\xE9"}},
    {"other", {"", "771", "772"}},
    {"city", {"", "Hometown", "Caf\xE9 City"}},
};
struct TextSlot {
  const char* field;
  int index;
  const char* tool;
  const char* member;
};
const TextSlot kAddressTexts[] = {
    {"key", handheld::kAddrName, "name", "LastName"},
    {"first", handheld::kAddrFirstName, "first", "FirstName"},
    {"title", handheld::kAddrTitle, "title", "JobTitle"},
    {"company", handheld::kAddrCompany, "company", "CompanyName"},
    {"note", handheld::kAddrNote, "note", "Body"},
    {"custom1", handheld::kAddrCustom1, "custom1", "User1"},
};

// What the handheld holds only in part of a desktop note (defined with the To Do List's).
std::string WithoutHeldTail(const std::string& handheldNote, bool* hadTail);
std::string DesktopNoteText(const Rec& r, const char* field);
void ReadDesktopNote(const std::string& body, Rec* r, const char* field);
void NoteCopiedFromHandheld(Rec& r);
void KeepPartlyHeldNote(Rec& hand, const Rec& desk, const char* field);
void ClearPartlyHeldNote(Rec& r);
void EditPartlyHeldNote(Rec& r, const std::string& edit);
std::vector<std::string> PartlyHeldNoteEdits();

// A handheld contact note longer than the desktop takes: the model's note holds kLongHandheldNote
// for it, the handheld's record the text itself.
const char kLongHandheldNote[] = "(a handheld note longer than the desktop takes)";
const std::string& LongHandheldNoteText() {
  static const std::string text = [] {
    std::string t;
    for (int i = 1; i <= 80; ++i) {
      char line[80];
      std::snprintf(line, sizeof line, "%sline %02d of a handheld note longer than the desktop takes",
                    i == 1 ? "" : "\n", i);
      t += line;
    }
    return t;  // over 4,500 bytes
  }();
  return text;
}
std::string HandheldNoteOf(const std::string& note) {
  return note == kLongHandheldNote ? LongHandheldNoteText() : note;
}

// A contact's categories beyond the handheld's fifteen: after its first one (Business or
// Personal), the other categories of the pool, then twelve more. (The pool's come first in the
// handheld's order of the categories it makes, which goes by how many records have them, then by
// name: they keep their slots, and only categories of this list lack one.)
std::string ManyCategories(const std::string& first) {
  std::string out = first == "Business" ? "Personal" : "Business";
  out += ", Garden, Caf\xE9";
  for (int i = 1; i <= 12; ++i) out += std::string(", Zone") + (i < 10 ? "0" : "") + std::to_string(i);
  return out;
}

class AddressKind : public Kind {
 public:
  AddressKind() {
    name = "Address Book";
    conduitType = 2;
    database = "AddressDB";
    folder = mail::kFolderContacts;
    itemKind = mail::kContactItem;
    mailKind = "contact";
    trace = "AddrBook\\Trace_Pellory.TXT";
    archive = ".ABA";
    letter = 'A';
  }
  const std::vector<std::string>& Fields() const override {
    static const std::vector<std::string> fields = {
        "key",  "first", "title", "company", "category", "morecats", "private",  "note",   "work",
        "home", "fax",   "email", "custom1", "other",    "city",     "longnote", "barecr", "oddbytes"};
    return fields;
  }
  // "morecats": the categories of the desktop's list after the first, which the handheld's record
  // does not carry ("Business, Garden"); "longnote", "barecr" and "oddbytes": a desktop note longer
  // than the handheld holds, with lines ended by a CR alone, or with bytes the handheld cannot show,
  // which a handheld edit of other fields leaves.
  std::vector<std::string> DesktopOnly() const override {
    return {"morecats", "longnote", "barecr", "oddbytes"};
  }
  std::vector<std::string> DesktopOnlyOfCopies() const override { return {"morecats"}; }
  void CopiedFromHandheld(Rec& r) const override { NoteCopiedFromHandheld(r); }
  void KeepDesktopOnly(Rec& hand, const Rec& desk) const override { KeepPartlyHeldNote(hand, desk, "note"); }
  Rec Make(Random& random, const std::string& token, bool mayBePrivate, bool desktop) const override {
    Rec r;
    r["key"] = token + " " + Pick(kWords, random);
    for (const auto& [field, pool] : kAddressPools) r[field] = Chance(random, 0.5) ? Pick(pool, random) : "";
    // The number in a field of the handheld's Other label, and the address, are the desktop's.
    if (!desktop || !Groups().desktopFields) r["other"] = r["city"] = "";
    r["category"] = Pick(kCategories, random);
    r["private"] = mayBePrivate && Chance(random, 0.2) ? "1" : "0";
    r["morecats"] = "";
    if (desktop && Groups().categories && Chance(random, 0.3)) Edit(r, "categories", random, true);
    ClearPartlyHeldNote(r);
    if (desktop)
      for (const std::string& edit : PartlyHeldNoteEdits())
        if (Chance(random, 0.2)) Edit(r, edit, random, true);
    return r;
  }
  void HandheldForm(Rec& r, Random&, bool twin) const override {
    if (twin) ClearPartlyHeldNote(r);
  }
  bool MakeTooLongForDesktop(Rec& r) const override {
    r["note"] = kLongHandheldNote;
    ClearPartlyHeldNote(r);
    return true;
  }
  std::vector<std::string> Edits(const Rec& r, bool desktop) const override {
    std::vector<std::string> edits = {"key",  "first", "title", "company", "note",     "work",
                                      "home", "fax",   "email", "custom1", "category", "private"};
    // The handheld's category of a contact in several leaves the desktop's list as it is; another
    // one makes a list whose order is the conduit's own.
    if (!desktop && !r.at("morecats").empty()) edits.erase(edits.begin() + 10);
    if (desktop && Groups().categories) edits.push_back("categories");
    if (desktop)
      for (const std::string& edit : PartlyHeldNoteEdits()) edits.push_back(edit);
    AddressFieldEdits(r, desktop, &edits);
    if (!desktop && Groups().phoneLabels && Relabels(r).size()) edits.push_back("relabel");
    return edits;
  }
  void Edit(Rec& r, const std::string& edit, Random& random, bool desktop) const override {
    if (edit == "key") {
      r["key"] = NewKey(TokenOf(r["key"]), r["key"], random);
    } else if (kAddressPools.count(edit)) {
      r[edit] = Other(kAddressPools.at(edit), r[edit], random);
      if (edit == "note") ClearPartlyHeldNote(r);
    } else if (edit == "longnote" || edit == "barecr" || edit == "oddbytes") {
      EditPartlyHeldNote(r, edit);
    } else if (edit == "categories") {
      // A list whose first category the handheld holds from the start; sometimes more categories
      // than the handheld has slots for.
      if (r["category"] != "Business" && r["category"] != "Personal")
        r["category"] = Pick({"Business", "Personal"}, random);
      Pool more;
      for (const char* c : {"", "Business", "Personal", "Garden"})
        if (c != r["category"] && c != r["morecats"]) more.push_back(c);
      r["morecats"] = Chance(random, 0.3) && r["morecats"] != ManyCategories(r["category"])
                          ? ManyCategories(r["category"])
                          : Pick(more, random);
    } else if (edit == "relabel") {
      // A phone's slot takes another label and a number of that label.
      const std::vector<std::pair<std::string, std::string>> moves = Relabels(r);
      if (moves.empty()) return;  // (an edit before it in the same change took the phones)
      const auto& [from, to] = moves[size_t(Between(random, 0, int(moves.size()) - 1))];
      r[to] = Other(kAddressPools.at(to), "", random);
      r[from] = "";
      r["_relabel"] = from + ">" + to;
    } else {
      EditCommon(r, edit, random);
      if (edit == "category" && desktop) r["morecats"] = "";
    }
  }

  // The edits of a number in the handheld's Other label and of the address: the desktop makes
  // and changes them, the handheld changes (or clears) a number it holds but adds none (it would
  // be the desktop's Other phone) and leaves the address alone.
  static void AddressFieldEdits(const Rec& r, bool desktop, std::vector<std::string>* edits) {
    if (!Groups().desktopFields) return;
    if (desktop) {
      edits->insert(edits->end(), {"other", "city"});
    } else if (!r.at("other").empty()) {
      edits->push_back("other");
    }
  }

  HandheldEdit ToHandheld(const Rec& r, const std::vector<uint8_t>* before) const override {
    handheld::AddressRecord a, old;
    const bool had = before && handheld::UnpackAddress(*before, &old);
    if (had) a = old;
    HandheldEdit out;
    if (r.count("_relabel")) {
      // The slot of the phone that went takes the new label and its number.
      const std::string& move = r.at("_relabel");
      const Phone* from = PhoneOf(move.substr(0, move.find('>')));
      const Phone* to = PhoneOf(move.substr(move.find('>') + 1));
      // The record held no phone of the new label when the slot took it; one the handheld still
      // has went with an edit of the same change ("home" emptied, then "relabel" work>home).
      for (int s = 0; s < 5 && to; ++s) {
        std::string& text = a.fields[size_t(handheld::kAddrPhone1 + s)];
        if (a.phoneLabels[size_t(s)] != to->label || text.empty()) continue;
        text.clear();
        out.args.push_back("phone" + std::to_string(s + 1) + "=" + handheld::PhoneLabelName(to->label) + ":");
      }
      for (int s = 0; s < 5 && from && to; ++s) {
        std::string& text = a.fields[size_t(handheld::kAddrPhone1 + s)];
        if (a.phoneLabels[size_t(s)] != from->label || text.empty()) continue;
        text = r.at(to->field);
        a.phoneLabels[size_t(s)] = to->label;
        out.args.push_back("phone" + std::to_string(s + 1) + "=" + handheld::PhoneLabelName(to->label) + ":" +
                           ToolValue(text));
        break;
      }
    }
    // The part of a long desktop note the handheld holds stays while the note does.
    bool tail = false;
    const bool keepNote =
        had && WithoutHeldTail(old.fields[handheld::kAddrNote], &tail) == r.at("note") && tail;
    for (const TextSlot& t : kAddressTexts) {
      if (keepNote && t.index == handheld::kAddrNote) continue;
      const std::string value =
          t.index == handheld::kAddrNote ? HandheldNoteOf(r.at(t.field)) : r.at(t.field);
      a.fields[size_t(t.index)] = value;
      if (had ? old.fields[size_t(t.index)] != a.fields[size_t(t.index)] : !value.empty())
        out.args.push_back(Arg(t.tool, value));
    }
    if (r.count("city")) {
      std::string& city = a.fields[size_t(handheld::kAddrCity)];
      if (city != r.at("city")) out.args.push_back(Arg("city", r.at("city")));
      city = r.at("city");
    }
    // Each phone in the slot of its label; a new one in a slot that held nothing, which takes its
    // label. (A slot whose label changes while it holds a text before and after is the handheld's
    // way of making a second phone: the HotSync then keeps the contact twice.)
    for (const Phone& p : kPhones) {
      int slot = -1;
      for (int s = 0; s < 5 && slot < 0; ++s)
        if (a.phoneLabels[size_t(s)] == p.label && !a.fields[size_t(handheld::kAddrPhone1 + s)].empty())
          slot = s;
      if (slot < 0 && r.at(p.field).empty()) continue;
      for (int s = 0; s < 5 && slot < 0; ++s)
        if (a.phoneLabels[size_t(s)] == p.label) slot = s;
      for (int s = 0; s < 5 && slot < 0; ++s)
        if (a.fields[size_t(handheld::kAddrPhone1 + s)].empty() &&
            !(had && !old.fields[size_t(handheld::kAddrPhone1 + s)].empty()))
          slot = s;
      for (int s = 0; s < 5 && slot < 0; ++s)
        if (a.fields[size_t(handheld::kAddrPhone1 + s)].empty()) slot = s;
      if (slot < 0) continue;
      std::string& text = a.fields[size_t(handheld::kAddrPhone1 + slot)];
      if (text == r.at(p.field) && a.phoneLabels[size_t(slot)] == p.label) continue;
      text = r.at(p.field);
      a.phoneLabels[size_t(slot)] = p.label;
      out.args.push_back("phone" + std::to_string(slot + 1) + "=" + handheld::PhoneLabelName(p.label) + ":" +
                         ToolValue(text));
    }
    out.bytes = handheld::PackAddress(a);
    return out;
  }
  bool FromHandheld(const std::vector<uint8_t>& bytes, Rec* r) const override {
    handheld::AddressRecord a;
    if (!handheld::UnpackAddress(bytes, &a)) return false;
    for (const TextSlot& t : kAddressTexts) (*r)[t.field] = a.fields[size_t(t.index)];
    bool tail = false;
    (*r)["note"] = a.fields[handheld::kAddrNote] == LongHandheldNoteText()
                       ? kLongHandheldNote
                       : WithoutHeldTail(a.fields[handheld::kAddrNote], &tail);
    (*r)["city"] = a.fields[size_t(handheld::kAddrCity)];
    for (const Phone& p : kPhones) (*r)[p.field] = "";
    for (int s = 0; s < 5; ++s) {
      const std::string& text = a.fields[size_t(handheld::kAddrPhone1 + s)];
      if (text.empty()) continue;
      bool known = false;
      for (const Phone& p : kPhones) {
        if (p.label != a.phoneLabels[size_t(s)]) continue;
        known = true;
        std::string& value = (*r)[p.field];
        value += (value.empty() ? "" : " | ") + text;  // a second phone of a label shows as such
      }
      if (!known) (*r)[std::string("label ") + handheld::PhoneLabelName(a.phoneLabels[size_t(s)])] = text;
    }
    return true;
  }

  DesktopEdit ToDesktop(const Rec& r, const Rec* before) const override {
    DesktopEdit out;
    for (const TextSlot& t : kAddressTexts)
      if (t.index == handheld::kAddrNote) {
        if (!before || before->at("note") != r.at("note") || before->at("longnote") != r.at("longnote") ||
            before->at("barecr") != r.at("barecr") || before->at("oddbytes") != r.at("oddbytes"))
          out.members.push_back({t.member, DesktopNoteText(r, "note")});
      } else if (!before || before->at(t.field) != r.at(t.field)) {
        out.members.push_back({t.member, r.at(t.field)});
      }
    for (const Phone& p : kPhones) {
      if (before && before->at(p.field) == r.at(p.field)) continue;
      if (const DesktopFields* f = AlternatesOf(p.field)) {
        AddAlternateMembers(r, before, *f, &out.members);
        continue;
      }
      out.members.push_back({p.member, r.at(p.field)});
      if (p.label == 4 && !r.at(p.field).empty()) out.members.push_back({"EMail1AddressType", "SMTP"});
    }
    if (const DesktopFields* f = AlternatesOf("city"))
      if (!before || before->at("city") != r.at("city")) AddAlternateMembers(r, before, *f, &out.members);
    // The desktop's list of categories: the record's, then the others.
    auto listed = [](Rec rec) {
      if (!rec.at("morecats").empty())
        rec["category"] += (rec.at("category").empty() ? "" : ", ") + rec.at("morecats");
      return rec;
    };
    const Rec list = listed(r);
    const Rec beforeList = before ? listed(*before) : Rec();
    AddCommonMembers(list, before ? &beforeList : nullptr, true, &out.members);
    return out;
  }
  Rec FromDesktop(IDispatch* item) const override {
    Rec r;
    for (const TextSlot& t : kAddressTexts) r[t.field] = WithoutCr(DesktopFolder::Text(item, t.member));
    ReadDesktopNote(DesktopFolder::Text(item, "Body"), &r, "note");
    for (const Phone& p : kPhones) r[p.field] = DesktopFolder::Text(item, p.member);
    r["city"] = "";
    for (const DesktopFields& f : AlternateFields()) r[f.field] = ReadAlternateMembers(item, f);
    ReadCommonMembers(item, true, &r);
    const std::string list = r["category"];
    const size_t comma = list.find(", ");
    r["category"] = list.substr(0, comma);
    r["morecats"] = comma == std::string::npos ? "" : list.substr(comma + 2);
    return r;
  }
};

// ---- To Do List ------------------------------------------------------------------------------

const Pool kDueDates = {"", "2024-06-01", "2024-07-15", "2025-01-31"};
// With the far due dates: the handheld's last day too.
const Pool& DueDates() {
  static const Pool withLastDay = {"", "2024-06-01", "2024-07-15", "2025-01-31", "2031-12-31"};
  return Groups().farDueDates ? withLastDay : kDueDates;
}
// Desktop due dates after the handheld's last day: the handheld holds them as no due date.
const Pool kFarDueDates = {"2032-01-01", "2045-06-07"};

// ---- what the handheld holds only in part (the desktop keeps it whole) -----------------------

// A desktop note longer than the handheld holds: the note, then these lines; the handheld holds
// the note and the lines' beginning. (The model's "longnote" is "1" for such a note.)
const std::string& NoteTail() {
  static const std::string tail = [] {
    std::string t;
    for (int i = 0; i < 90; ++i) t += "\r\n~ a line of a desktop note longer than the handheld holds ~";
    return t;
  }();
  return tail;
}
// A desktop note's last line with the five bytes Windows-1252 leaves undefined, which the
// handheld's code page cannot show, and that line as the handheld shows it. (The model's
// "oddbytes" is "1" for a note that ends in the line, "part" for one that ends in the handheld's.)
const char kOddLine[] = "odd bytes \x81\x8D\x8F\x90\x9D";
const char kOddLineHeld[] = "odd bytes ?????";
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
// Takes a last line `line` off `text` (with the line end before it): true when it was there.
bool TakeLastLine(std::string& text, const std::string& line, const std::string& lineEnd) {
  if (text == line) {
    text.clear();
    return true;
  }
  if (!EndsWith(text, lineEnd + line)) return false;
  text.resize(text.size() - lineEnd.size() - line.size());
  return true;
}
// The handheld's note without the part of a desktop note's tail it holds, or the line it shows
// for the desktop's odd bytes.
std::string WithoutHeldTail(const std::string& handheldNote, bool* hadTail) {
  const std::string mark = "\n~ a line of a desktop note";
  const size_t at = handheldNote.find(mark);
  *hadTail = at != std::string::npos;
  if (*hadTail) return handheldNote.substr(0, at);
  std::string text = handheldNote;
  *hadTail = TakeLastLine(text, kOddLineHeld, "\n");
  return text;
}
// A desktop note's text (of the record's field `field`): its lines ended by CR LF, or by a CR
// alone (the model's "barecr"); then a long note's tail or the line of odd bytes.
std::string DesktopNoteText(const Rec& r, const char* field = "note") {
  std::string text;
  for (char c : r.at(field)) {
    if (c == '\n') {
      text += r.at("barecr") == "1" ? "\r" : "\r\n";
      continue;
    }
    text += c;
  }
  const std::string& odd = r.at("oddbytes");
  if (!odd.empty()) text += (text.empty() ? "" : "\r\n") + std::string(odd == "1" ? kOddLine : kOddLineHeld);
  return r.at("longnote") == "1" ? text + NoteTail() : text;
}
// A desktop note back as the model's note (its field `field`), "longnote" ("1", or "part" for
// the beginning of the lines, as a handheld's version of the note carries it back), "barecr" and
// "oddbytes".
void ReadDesktopNote(const std::string& body, Rec* r, const char* field = "note") {
  std::string text = body;
  const bool tail = text.size() >= NoteTail().size() &&
                    text.compare(text.size() - NoteTail().size(), NoteTail().size(), NoteTail()) == 0;
  const size_t part = tail ? std::string::npos : text.find("\r\n~ a line of a desktop note");
  if (tail) text.resize(text.size() - NoteTail().size());
  if (part != std::string::npos) text.resize(part);
  (*r)["oddbytes"] = TakeLastLine(text, kOddLine, "\r\n")       ? "1"
                     : TakeLastLine(text, kOddLineHeld, "\r\n") ? "part"
                                                                : "";
  bool bare = false;
  std::string note;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      note += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      note += '\n';
      bare = true;
    }
  }
  (*r)[field] = note;
  (*r)["longnote"] = tail ? "1" : part != std::string::npos ? "part" : "";
  (*r)["barecr"] = bare ? "1" : "";
}
// The desktop's note after the handheld's record `hand` was written over the desktop's `desk`:
// where the handheld holds what it was given of the desktop's note, the desktop keeps its own;
// otherwise it takes the handheld's, with the part of the lines the handheld holds.
void NoteCopiedFromHandheld(Rec& r) {
  if (!r.at("longnote").empty()) r["longnote"] = "part";
  if (!r.at("oddbytes").empty()) r["oddbytes"] = "part";
  r["barecr"] = "";
}
void KeepPartlyHeldNote(Rec& hand, const Rec& desk, const char* field) {
  const bool same = hand.at(field) == desk.at(field) &&
                    hand.at("longnote").empty() == desk.at("longnote").empty() &&
                    hand.at("oddbytes").empty() == desk.at("oddbytes").empty();
  hand["longnote"] = same ? desk.at("longnote") : hand.at("longnote").empty() ? "" : "part";
  hand["oddbytes"] = same ? desk.at("oddbytes") : hand.at("oddbytes").empty() ? "" : "part";
  hand["barecr"] = same ? desk.at("barecr") : "";
}
// The fields of what the handheld holds only in part of a note, emptied (an edit of the note).
void ClearPartlyHeldNote(Rec& r) { r["longnote"] = r["barecr"] = r["oddbytes"] = ""; }
// The desktop's edits of a note the handheld holds only in part (a contact's, an event's, a
// task's): the note goes on beyond what the handheld holds, its lines end in a CR alone, or it
// ends in a line of bytes the handheld cannot show. One at a time: a long note's lines end in
// CR LF (a CR alone would move where the handheld's part ends), and the odd bytes stand in the
// part the handheld holds.
void EditPartlyHeldNote(Rec& r, const std::string& edit) {
  if (edit == "longnote") {
    const bool on = r["longnote"] != "1";
    ClearPartlyHeldNote(r);
    r["longnote"] = on ? "1" : "";
  }
  if (edit == "barecr") {
    if (r["note"].find('\n') == std::string::npos) r["note"] = "two\nlines";
    const bool on = r["barecr"] != "1";
    ClearPartlyHeldNote(r);
    r["barecr"] = on ? "1" : "";
  }
  if (edit == "oddbytes") {
    const bool on = r["oddbytes"] != "1";
    ClearPartlyHeldNote(r);
    r["oddbytes"] = on ? "1" : "";
  }
}
std::vector<std::string> PartlyHeldNoteEdits() {
  std::vector<std::string> edits;
  if (Groups().longNotes) edits.push_back("longnote");
  if (Groups().bareCrs) edits.push_back("barecr");
  if (Groups().oddBytes) edits.push_back("oddbytes");
  return edits;
}
// The handheld's priorities that the desktop's three importances carry both ways.
const Pool kPriorities = {"1", "3", "5"};
// The handheld's priorities that share an importance with another: the desktop shows them as 1 and 5.
const Pool kSharedPriorities = {"2", "4"};

class ToDoKind : public Kind {
 public:
  ToDoKind() {
    name = "To Do List";
    conduitType = 4;
    database = "ToDoDB";
    folder = mail::kFolderTasks;
    itemKind = mail::kTaskItem;
    mailKind = "task";
    trace = "ToDoList\\Trace_Nimbrel.TXT";
    archive = ".TDA";
    letter = 'T';
  }
  const std::vector<std::string>& Fields() const override {
    static const std::vector<std::string> fields = {"key",       "due",     "category", "priority",
                                                    "completed", "private", "note",     "fardue",
                                                    "longnote",  "barecr",  "oddbytes"};
    return fields;
  }
  // "fardue": a desktop due date after 2031 (the handheld holds no due date); "longnote": the
  // desktop's note goes on beyond what the handheld holds; "barecr": its lines end in a CR alone;
  // "oddbytes": it holds bytes the handheld cannot show. A handheld edit of other fields leaves
  // them; one of the due date or the note takes them away.
  std::vector<std::string> DesktopOnly() const override {
    return {"fardue", "longnote", "barecr", "oddbytes"};
  }
  std::vector<std::string> DesktopOnlyOfCopies() const override { return {}; }
  void CopiedFromHandheld(Rec& r) const override {
    NoteCopiedFromHandheld(r);
    r["fardue"] = "";
  }
  void KeepDesktopOnly(Rec& hand, const Rec& desk) const override {
    hand["fardue"] = hand.at("due").empty() ? desk.at("fardue") : "";
    KeepPartlyHeldNote(hand, desk, "note");
  }
  Rec Make(Random& random, const std::string& token, bool mayBePrivate, bool desktop) const override {
    Rec r;
    r["key"] = token + " " + Pick(kWords, random);
    r["note"] = Pick(kNotes, random);
    r["due"] = Pick(DueDates(), random);
    r["priority"] = Pick(kPriorities, random);
    r["completed"] = Chance(random, 0.25) ? "1" : "0";
    r["category"] = Pick(kCategories, random);
    r["private"] = mayBePrivate && Chance(random, 0.2) ? "1" : "0";
    r["fardue"] = "";
    ClearPartlyHeldNote(r);
    if (desktop)
      for (const std::string& edit : PartlyHeldEdits())
        if (Chance(random, 0.2)) Edit(r, edit, random, true);
    if (!desktop && Groups().priorities && Chance(random, 0.5))
      r["priority"] = Pick(kSharedPriorities, random);
    return r;
  }
  std::vector<std::string> Edits(const Rec&, bool desktop) const override {
    std::vector<std::string> edits = {"key", "note", "due", "priority", "completed", "category", "private"};
    if (desktop)
      for (const std::string& edit : PartlyHeldEdits()) edits.push_back(edit);
    return edits;
  }
  // Records added alike on both sides hold alike what they hold.
  void HandheldForm(Rec& r, Random&, bool twin) const override {
    if (twin) {
      r["fardue"] = "";
      ClearPartlyHeldNote(r);
    }
  }
  // The desktop's edits of what the handheld holds only in part, by the groups that are on.
  static std::vector<std::string> PartlyHeldEdits() {
    std::vector<std::string> edits;
    if (Groups().farDueDates) edits.push_back("fardue");
    for (const std::string& edit : PartlyHeldNoteEdits()) edits.push_back(edit);
    return edits;
  }
  // The desktop's importance of a priority: 1 and 2 high, 3 normal, 4 and 5 low; the desktop
  // shows it as 1, 3 or 5.
  static std::string Importance(const std::string& priority) {
    return priority == "1" || priority == "2" ? "1" : priority == "3" ? "3" : "5";
  }
  Rec DesktopView(const Rec& r) const override {
    Rec out = r;
    out["priority"] = Importance(r.at("priority"));
    return out;
  }
  std::vector<std::string> Finer() const override { return {"priority"}; }
  bool Alike(const std::string& field, const std::string& a, const std::string& b) const override {
    return field == "priority" ? Importance(a) == Importance(b) : Kind::Alike(field, a, b);
  }
  void Edit(Rec& r, const std::string& edit, Random& random, bool desktop) const override {
    if (edit == "key") r["key"] = NewKey(TokenOf(r["key"]), r["key"], random);
    if (edit == "note") {
      r["note"] = Other(kNotes, r["note"], random);
      ClearPartlyHeldNote(r);
    }
    if (edit == "due") {
      r["due"] = Other(DueDates(), r["due"], random);
      r["fardue"] = "";
    }
    if (edit == "fardue") {
      r["fardue"] = Other(kFarDueDates, r["fardue"], random);
      r["due"] = "";
    }
    EditPartlyHeldNote(r, edit);
    if (edit == "priority") {
      // Another importance, or on the handheld sometimes the other priority of the same one.
      r["priority"] = Other(kPriorities, Importance(r["priority"]), random);
      if (!desktop && Groups().priorities && Chance(random, 0.5)) {
        const std::string same = r["priority"] == "1" ? "2" : r["priority"] == "5" ? "4" : "";
        if (!same.empty()) r["priority"] = same;
      }
    }
    if (edit == "completed") r["completed"] = r["completed"] == "1" ? "0" : "1";
    EditCommon(r, edit, random);
  }

  HandheldEdit ToHandheld(const Rec& r, const std::vector<uint8_t>* before) const override {
    handheld::ToDoRecord t;
    t.description = r.at("key");
    t.note = r.at("note");
    t.due = r.at("due").empty() ? handheld::kNoDate : handheld::PackDate(PackedOf(r.at("due")));
    t.priority = std::stoi(r.at("priority"));
    t.completed = r.at("completed") == "1";
    Rec old;
    const bool had = before && FromHandheld(*before, &old);
    // The part of a long desktop note the handheld holds stays while the note does.
    handheld::ToDoRecord held;
    bool tail = false;
    if (had && handheld::UnpackToDo(*before, &held) && WithoutHeldTail(held.note, &tail) == t.note && tail)
      t.note = held.note;
    HandheldEdit out;
    const std::pair<const char*, const char*> tools[] = {{"key", "desc"},
                                                         {"note", "note"},
                                                         {"due", "due"},
                                                         {"priority", "priority"},
                                                         {"completed", "completed"}};
    for (const auto& [field, tool] : tools) {
      if (had ? old.at(field) == r.at(field) : r.at(field).empty()) continue;
      const std::string& v = r.at(field);
      out.args.push_back(Arg(tool, std::string(field) == "due" && v.empty() ? "none" : v));
    }
    out.bytes = handheld::PackToDo(t);
    return out;
  }
  bool FromHandheld(const std::vector<uint8_t>& bytes, Rec* r) const override {
    handheld::ToDoRecord t;
    if (!handheld::UnpackToDo(bytes, &t)) return false;
    (*r)["key"] = t.description;
    bool tail = false;
    (*r)["note"] = WithoutHeldTail(t.note, &tail);
    (*r)["due"] = t.due == handheld::kNoDate ? "" : TextOf(handheld::UnpackDate(t.due));
    (*r)["priority"] = std::to_string(t.priority);
    (*r)["completed"] = t.completed ? "1" : "0";
    return true;
  }

  DesktopEdit ToDesktop(const Rec& r, const Rec* before) const override {
    DesktopEdit out;
    auto changed = [&](const char* f) { return !before || before->at(f) != r.at(f); };
    if (changed("key")) out.members.push_back({"Subject", r.at("key")});
    if (changed("note") || changed("longnote") || changed("barecr") || changed("oddbytes"))
      out.members.push_back({"Body", DesktopNoteText(r)});
    if (changed("due") || changed("fardue")) {
      const std::string& due = r.at("fardue").empty() ? r.at("due") : r.at("fardue");
      out.members.push_back({"DueDate", due.empty() ? "4501-01-01" : due});
    }
    if (changed("priority")) {
      const std::string i = Importance(r.at("priority"));
      out.members.push_back({"Importance", i == "1" ? "2" : i == "3" ? "1" : "0"});
    }
    if (changed("completed")) out.members.push_back({"Status", r.at("completed") == "1" ? "2" : "0"});
    AddCommonMembers(r, before, true, &out.members);
    return out;
  }
  Rec FromDesktop(IDispatch* item) const override {
    Rec r;
    r["key"] = DesktopFolder::Text(item, "Subject");
    ReadDesktopNote(DesktopFolder::Text(item, "Body"), &r);
    const SYSTEMTIME due = PartsOf(DesktopFolder::Date(item, "DueDate"));
    r["due"] = due.wYear == 0 || due.wYear >= 4501 ? "" : DateTimeText(due, false);
    r["fardue"] = "";
    if (due.wYear > 2031 && due.wYear < 4501) {
      r["fardue"] = r["due"];
      r["due"] = "";
    }
    const int importance = DesktopFolder::Long(item, "Importance");
    r["priority"] = importance == 2 ? "1" : importance == 1 ? "3" : "5";
    r["completed"] = DesktopFolder::Long(item, "Status") == 2 ? "1" : "0";
    ReadCommonMembers(item, true, &r);
    return r;
  }
};

// ---- Memo Pad --------------------------------------------------------------------------------

const Pool kMemoBodies = {"", "milk, bread", "Caf\xE9 au lait\nzwei Zeilen",
                          "\x80"
                          "12 for the \x8C"
                          "uvre"};

// A memo is one text: its first line is the key, the lines after it the body.
std::string MemoKey(const std::string& text) { return text.substr(0, text.find('\n')); }
std::string MemoBody(const std::string& text) {
  const size_t at = text.find('\n');
  return at == std::string::npos ? "" : text.substr(at + 1);
}
std::string MemoText(const std::string& key, const std::string& body) {
  return body.empty() ? key : key + "\n" + body;
}

class MemoKind : public Kind {
 public:
  MemoKind() {
    name = "Memo Pad";
    conduitType = 8;
    database = "MemoDB";
    folder = mail::kFolderNotes;
    itemKind = mail::kNoteItem;
    mailKind = "note";
    trace = "Notes\\Trace_Scrivane.TXT";
    archive = ".MPA";
    letter = 'M';
  }
  // The memo's text is one field to the merge; its "key" (the first line) is read from it.
  const std::vector<std::string>& Fields() const override {
    static const std::vector<std::string> fields = {"text", "category", "longnote", "barecr", "oddbytes"};
    return fields;
  }
  // "longnote": the desktop's text goes on beyond what the handheld holds; "barecr": its lines end
  // in a CR alone; "oddbytes": it ends in a line of bytes the handheld cannot show. A handheld edit
  // of the category leaves them; one of the text takes them away.
  std::vector<std::string> DesktopOnly() const override { return {"longnote", "barecr", "oddbytes"}; }
  std::vector<std::string> DesktopOnlyOfCopies() const override { return {}; }
  void CopiedFromHandheld(Rec& r) const override { NoteCopiedFromHandheld(r); }
  void KeepDesktopOnly(Rec& hand, const Rec& desk) const override { KeepPartlyHeldNote(hand, desk, "text"); }
  void HandheldForm(Rec& r, Random&, bool twin) const override {
    if (twin) ClearPartlyHeldNote(r);
  }
  // A note carries no private mark.
  Rec DesktopView(const Rec& r) const override {
    Rec out = r;
    out["private"] = "0";
    return out;
  }
  std::vector<std::string> HandheldOnly() const override { return {"private"}; }
  void Derive(Rec& r) const override { r["key"] = MemoKey(r["text"]); }
  Rec Make(Random& random, const std::string& token, bool mayBePrivate, bool desktop) const override {
    Rec r;
    r["text"] = MemoText(token + " " + Pick(kWords, random), Pick(kMemoBodies, random));
    r["key"] = MemoKey(r["text"]);
    r["category"] = Pick(kCategories, random);
    r["private"] = mayBePrivate && Chance(random, 0.2) ? "1" : "0";
    ClearPartlyHeldNote(r);
    if (desktop)
      for (const std::string& edit : PartlyHeldNoteEdits())
        if (Chance(random, 0.2)) Edit(r, edit, random, true);
    return r;
  }
  std::vector<std::string> Edits(const Rec&, bool desktop) const override {
    if (!desktop) return {"key", "body", "category", "private"};
    std::vector<std::string> edits = {"key", "body", "category"};
    for (const std::string& edit : PartlyHeldNoteEdits()) edits.push_back(edit);
    return edits;
  }
  void Edit(Rec& r, const std::string& edit, Random& random, bool) const override {
    const std::string key = MemoKey(r["text"]), body = MemoBody(r["text"]);
    if (edit == "key") r["text"] = MemoText(NewKey(TokenOf(key), key, random), body);
    if (edit == "body") r["text"] = MemoText(key, Other(kMemoBodies, body, random));
    if (edit == "key" || edit == "body") ClearPartlyHeldNote(r);
    // (A memo's text always has a first line: one for the CR to end is its body's.)
    if (edit == "barecr" && body.empty()) r["text"] = MemoText(key, "two\nlines");
    if (edit == "longnote" || edit == "oddbytes") EditPartlyHeldNote(r, edit);
    if (edit == "barecr") {
      const bool on = r["barecr"] != "1";
      ClearPartlyHeldNote(r);
      r["barecr"] = on ? "1" : "";
    }
    r["key"] = MemoKey(r["text"]);
    EditCommon(r, edit, random);
  }

  HandheldEdit ToHandheld(const Rec& r, const std::vector<uint8_t>* before) const override {
    HandheldEdit out;
    std::string old;
    bool tail = false;
    const bool had = before && handheld::UnpackMemo(*before, &old);
    // The part of a long desktop text the handheld holds stays while the text does.
    if (had && WithoutHeldTail(old, &tail) == r.at("text") && tail) {
      out.bytes = *before;
      return out;
    }
    if (!had || old != r.at("text")) out.args.push_back(Arg("text", r.at("text")));
    out.bytes = handheld::PackMemo(r.at("text"));
    return out;
  }
  bool FromHandheld(const std::vector<uint8_t>& bytes, Rec* r) const override {
    std::string text;
    if (!handheld::UnpackMemo(bytes, &text)) return false;
    bool tail = false;
    text = WithoutHeldTail(text, &tail);
    (*r)["text"] = text;
    (*r)["key"] = MemoKey(text);
    return true;
  }

  DesktopEdit ToDesktop(const Rec& r, const Rec* before) const override {
    DesktopEdit out;
    if (!before || before->at("text") != r.at("text") || before->at("longnote") != r.at("longnote") ||
        before->at("barecr") != r.at("barecr") || before->at("oddbytes") != r.at("oddbytes"))
      out.members.push_back({"Body", DesktopNoteText(r, "text")});
    AddCommonMembers(r, before, false, &out.members);
    return out;
  }
  Rec FromDesktop(IDispatch* item) const override {
    Rec r;
    ReadDesktopNote(DesktopFolder::Text(item, "Body"), &r, "text");
    r["key"] = MemoKey(r["text"]);
    ReadCommonMembers(item, false, &r);
    return r;
  }
};

// ---- Date Book -------------------------------------------------------------------------------

// Days the events fall on (no 29th or later, so that a monthly repeat meets every month), the
// times of day (every start before every end) and the alarms (whole minutes, hours and days, as
// both sides carry them alike).
const Pool kEventDays = {"2024-06-03", "2024-06-05", "2024-07-01", "2024-09-12", "2025-01-14"};
const Pool kStartTimes = {"08:00", "09:30", "10:00"};
const Pool kEndTimes = {"11:00", "12:15", "13:00"};
const Pool kAlarms = {"", "5m", "15m", "1h", "2h", "1d"};
// With handheld alarms in smaller units: lead times that are no whole hour or take two days.
const Pool kMoreAlarms = {"", "5m", "15m", "1h", "2h", "1d", "90m", "2d"};
const Pool& AlarmPool() { return Groups().alarmUnits ? kMoreAlarms : kAlarms; }
// The first and the last day the handheld holds, with times near their edges, and days outside
// them that only the desktop holds. The handheld's time 0 (1970-01-01 00:00) is no valid time to
// it: an event starting then is not kept where it was, so events on the first day start later.
const Pool kEdgeDays = {"1970-01-01", "2031-12-31"};
// With the date range on, the handheld's first day lies before it: the edges are its last day.
const Pool kEdgeDaysInRange = {"2031-12-31"};
const Pool& EdgeDays() { return DateRangeOn() ? kEdgeDaysInRange : kEdgeDays; }
const Pool kOutsideDays = {"1969-07-20", "2035-08-01", "2045-03-15"};
// Days the handheld holds but the date range leaves out.
const Pool kBeforeRangeDays = {"1977-03-14", "1984-10-02", "1989-05-20"};
bool IsEdgeDay(const std::string& day) { return day == "1970-01-01" || day == "2031-12-31"; }
// The ends of a desktop series after the handheld's last day.
const Pool kFarEnds = {"2033-06-30", "2040-01-01"};

// A repeat as one text: "TYPE/FREQUENCY/DAYS/END" (DAYS a weekly repeat's weekday mask, bit 0
// Sunday; END "" for none), "" for none.
struct Repeat {
  std::string type;  // daily weekly monthly-date yearly
  int frequency = 1;
  int days = 0;
  std::string end;
};
bool ParseRepeat(const std::string& text, Repeat* r) {
  if (text.empty()) return false;
  char type[16] = "", end[16] = "";
  int frequency = 1, days = 0;
  if (std::sscanf(text.c_str(), "%15[a-z-]/%d/%d/%15s", type, &frequency, &days, end) < 3) return false;
  *r = {type, frequency, days, end};
  return true;
}
std::string RepeatText(const Repeat& r) {
  return r.type + "/" + std::to_string(r.frequency) + "/" + std::to_string(r.days) + "/" + r.end;
}

int64_t MonthsBetween(int64_t fromDay, int64_t toDay) {
  int64_t y1 = 0, y2 = 0;
  unsigned m1 = 0, m2 = 0, d1 = 0, d2 = 0;
  CivilFromDays(fromDay, &y1, &m1, &d1);
  CivilFromDays(toDay, &y2, &m2, &d2);
  return (y2 - y1) * 12 + int64_t(m2) - int64_t(m1);
}

class DateKind : public Kind {
 public:
  DateKind() {
    name = "Date Book";
    conduitType = 1;
    database = "DatebookDB";
    folder = mail::kFolderCalendar;
    itemKind = mail::kAppointmentItem;
    mailKind = "appointment";
    trace = "DateBook\\Trace_Calmoth.TXT";
    archive = ".DBA";
    letter = 'E';
  }
  const std::vector<std::string>& Fields() const override {
    static const std::vector<std::string> fields = {"key",     "start",    "end",    "untimed",    "alarm",
                                                    "private", "note",     "repeat", "exceptions", "category",
                                                    "farend",  "longnote", "barecr", "oddbytes"};
    return fields;
  }
  // "farend": the end of a desktop series after the handheld's last day (its repeat then has no
  // end, as the handheld holds it); "longnote", "barecr" and "oddbytes": what the handheld holds
  // only in part of a desktop note, as the Address Book's.
  std::vector<std::string> DesktopOnly() const override {
    return {"farend", "longnote", "barecr", "oddbytes"};
  }
  std::vector<std::string> DesktopOnlyOfCopies() const override { return {}; }
  void CopiedFromHandheld(Rec& r) const override { NoteCopiedFromHandheld(r); }
  // The handheld's repeat without end is the desktop's end after 2031 as the handheld holds it:
  // that end stays; a handheld end takes it away.
  void KeepDesktopOnly(Rec& hand, const Rec& desk) const override {
    Repeat rep;
    hand["farend"] = ParseRepeat(hand.at("repeat"), &rep) && rep.end.empty() ? desk.at("farend") : "";
    KeepPartlyHeldNote(hand, desk, "note");
  }
  // The handheld rings no alarm before its first day (1970-01-01 00:00): it holds such an event
  // without one, while the desktop keeps its reminder.
  void HandheldHolds(Rec& r) const override {
    const std::string& start = r.at("start");
    if (r.at("alarm").empty() || start.size() < 16) return;
    const int64_t minutes =
        DayOf(start) * 1440 + std::stoi(start.substr(11, 2)) * 60 + std::stoi(start.substr(14, 2));
    if (minutes < AlarmMinutes(r.at("alarm"))) r["alarm"] = "";
  }
  bool Alike(const std::string& field, const std::string& a, const std::string& b) const override {
    if (field == "alarm") return a.empty() == b.empty() && (a.empty() || AlarmMinutes(a) == AlarmMinutes(b));
    return Kind::Alike(field, a, b);
  }
  std::string KeptExceptions(const Rec& merged, const std::string& a, const std::string& b) const override {
    std::set<std::string> both = Split(a), more = Split(b), kept;
    both.insert(more.begin(), more.end());
    both.erase("");
    for (const std::string& day : Occurrences(merged, 400))
      if (both.count(day)) kept.insert(day);
    return Join(kept);
  }
  // A desktop event on a day the handheld does not hold.
  bool MakeOutside(Rec& r, Random& random) const override {
    SetWhen(r, Pick(kOutsideDays, random), false, random);
    r["repeat"] = "";
    r["exceptions"] = "";
    r["farend"] = "";
    return true;
  }
  // A desktop event before the date range: the handheld could hold it, the range leaves it out.
  bool MakeBeforeRange(Rec& r, Random& random) const override {
    SetWhen(r, Pick(kBeforeRangeDays, random), Chance(random, 0.25), random);
    r["repeat"] = "";
    r["exceptions"] = "";
    r["farend"] = "";
    return true;
  }
  bool Structural(const std::string& edit) const override { return edit == "when" || edit == "repeat"; }
  // The mail client switches an event's alarm off by itself once its reminder is dismissed: an
  // alarm switched off, and nothing else, holds no deleted or archived event back.
  bool YieldsToDeletion(const Rec& desk, const Rec& prior) const override {
    if (prior.empty() || !desk.at("alarm").empty() || prior.at("alarm").empty()) return false;
    for (const std::string& field : Fields())
      if (field != "alarm" && !Alike(field, desk.at(field), prior.at(field))) return false;
    return true;
  }

  Rec Make(Random& random, const std::string& token, bool mayBePrivate, bool desktop) const override {
    Rec r;
    r["key"] = token + " " + Pick(kWords, random);
    r["note"] = Pick(kNotes, random);
    const bool edge = Groups().dateEdges && Chance(random, 0.15);
    SetWhen(r, Pick(edge ? EdgeDays() : kEventDays, random), Chance(random, 0.25), random);
    r["alarm"] = r["untimed"] == "1" || Chance(random, 0.5) ? "" : Pick(AlarmPool(), random);
    r["repeat"] = Chance(random, 0.4) ? NewRepeat(r, random, desktop) : "";
    r["exceptions"] = "";
    r["category"] = Pick(kCategories, random);
    r["private"] = mayBePrivate && Chance(random, 0.2) ? "1" : "0";
    r["farend"] = "";
    // An event at the handheld's edges has no alarm (it would ring outside them) and no repeat.
    if (edge) r["alarm"] = r["repeat"] = "";
    if (!r["repeat"].empty() && Groups().seriesEnds) SetEnd(r, random, desktop);
    ClearPartlyHeldNote(r);
    if (desktop)
      for (const std::string& edit : PartlyHeldNoteEdits())
        if (Chance(random, 0.2)) Edit(r, edit, random, true);
    return r;
  }
  std::vector<std::string> Edits(const Rec& r, bool desktop) const override {
    const bool edge = IsEdgeDay(r.at("start").substr(0, 10));
    std::vector<std::string> edits = {"key", "note", "category", "private"};
    if (!edge) edits.push_back("repeat");
    if (r.at("untimed") == "0" && !edge) edits.push_back("alarm");
    if (!r.at("repeat").empty()) edits.push_back("exception");
    // A series is moved on the handheld only: the desktop's series keeps its pattern's start.
    if (!desktop || r.at("repeat").empty()) edits.push_back("when");
    if (Groups().repeatEdits && !r.at("repeat").empty() && !Banner(r)) {
      if (!EndChoices(r, desktop).empty()) edits.push_back("end");
      if (!PatternChoices(r, desktop).empty()) edits.push_back("pattern");
    }
    if (desktop)
      for (const std::string& edit : PartlyHeldNoteEdits()) edits.push_back(edit);
    return edits;
  }
  // Edits of a series that change its repeat without moving it: the two sides may make them
  // together with others, but not both at once (the end is one thing to both).
  bool RepeatOnly(const std::string& edit) const override { return edit == "end" || edit == "pattern"; }
  bool OccurrenceEvent(const Rec& series, const std::string& token, bool desktop, Random& random,
                       std::string* day, Rec* event) const override {
    if (series.at("repeat").empty() || series.at("untimed") == "1") return false;
    // (The handheld's event takes the series' note: not one the handheld holds only in part.)
    if (!desktop &&
        (!series.at("longnote").empty() || !series.at("barecr").empty() || !series.at("oddbytes").empty()))
      return false;
    if (day->empty()) {
      const std::set<std::string> skipped = Split(series.at("exceptions"));
      const std::vector<std::string> days = Occurrences(series, 8);
      std::vector<std::string> free;
      for (size_t i = 1; i < days.size(); ++i)
        if (!skipped.count(days[i])) free.push_back(days[i]);
      if (free.empty()) return false;
      *day = Pick(free, random);
    }
    Rec e = Plain(series);
    e["repeat"] = e["exceptions"] = e["farend"] = "";
    ClearPartlyHeldNote(e);
    if (desktop) {
      e["key"] = token + " " + Pick(kWords, random);
      // (An empty note is none of the occurrence's own: it shows the series'.)
      Pool notes;
      for (const std::string& n : kNotes)
        if (!n.empty()) notes.push_back(n);
      e["note"] = Other(notes, series.at("note"), random);
    }
    const std::string at = e["start"].substr(11) + e["end"].substr(11);
    SetWhen(e, *day, false, random);
    while (!desktop && e["start"].substr(11) + e["end"].substr(11) == at) SetWhen(e, *day, false, random);
    if (desktop && Chance(random, 0.4)) {
      e["start"] = *day + series.at("start").substr(10);
      e["end"] = *day + series.at("end").substr(10);
    }
    *event = e;
    return true;
  }
  void HandheldForm(Rec& r, Random& random, bool twin) const override {
    if (twin) ClearPartlyHeldNote(r);
    if (!Groups().alarmUnits) return;
    if (twin && r.at("untimed") == "0" && !IsEdgeDay(r.at("start").substr(0, 10)))
      r["alarm"] = Pick({"1h", "1d", "2d"}, random);
    if (!r.at("alarm").empty() && Chance(random, twin ? 0.8 : 0.5)) r["_smaller"] = "1";
  }
  void Edit(Rec& r, const std::string& edit, Random& random, bool desktop) const override {
    if (edit == "key") r["key"] = NewKey(TokenOf(r["key"]), r["key"], random);
    if (edit == "note") {
      r["note"] = Other(kNotes, r["note"], random);
      ClearPartlyHeldNote(r);
    }
    EditPartlyHeldNote(r, edit);
    // An edit's alarm after a move to the handheld's edges, or to no time, would find none there.
    if (edit == "alarm")
      r["alarm"] = r["untimed"] == "1" || IsEdgeDay(r["start"].substr(0, 10))
                       ? ""
                       : Other(AlarmPool(), r["alarm"], random);
    if (edit == "when") {
      const std::string before = r["start"] + r["end"] + r["untimed"];
      while (r["start"] + r["end"] + r["untimed"] == before) {
        const std::string day = Groups().dateEdges && r["repeat"].empty() && Chance(random, 0.15)
                                    ? Pick(EdgeDays(), random)
                                : Chance(random, 0.5) ? Pick(kEventDays, random)
                                                      : r["start"].substr(0, 10);
        SetWhen(r, day, Chance(random, 0.25), random);
      }
      if (r["untimed"] == "1" || IsEdgeDay(r["start"].substr(0, 10))) r["alarm"] = "";
      // A repeat moves with the event; exceptions of the old days go.
      if (!r["repeat"].empty()) r["repeat"] = NewRepeat(r, random, desktop);
      r["exceptions"] = "";
      KeepFarEnd(r, desktop);
      if (!r["repeat"].empty() && Groups().seriesEnds) SetEnd(r, random, desktop);
    }
    if (edit == "repeat") {
      const std::string far = r["farend"], before = r["repeat"] + far;
      // The desktop's edits set a pattern and have no way to take one away.
      while (r["repeat"] + r["farend"] == before) {
        const bool none = Chance(random, 0.2);
        r["repeat"] = none && !desktop ? "" : NewRepeat(r, random, desktop);
        r["farend"] = far;
        KeepFarEnd(r, desktop);
        if (!r["repeat"].empty() && Groups().seriesEnds) SetEnd(r, random, desktop);
      }
      r["exceptions"] = Groups().repeatEdits ? KeptExceptions(r, r["exceptions"], "") : "";
    }
    // (An edit made before in the same change may have left none of these.)
    // (Not of a series an edit before this one made an untimed daily one: with an end, the
    // handheld's multi-day event, which the desktop holds as one item.)
    if ((edit == "end" || edit == "pattern") && !Banner(r)) {
      const std::vector<Rec> choices = edit == "end" ? EndChoices(r, desktop) : PatternChoices(r, desktop);
      if (!choices.empty()) r = choices[size_t(Between(random, 0, int(choices.size()) - 1))];
    }
    // An end the desktop sets as a count ends on the last occurrence the count reaches, also
    // where a new pattern made after the end no longer falls on its day.
    Repeat counted;
    if (r.count("_count") && ParseRepeat(r["repeat"], &counted) && !counted.end.empty()) {
      const std::vector<std::string> days = Occurrences(r, 4000);
      if (!days.empty() && days.back() != counted.end) {
        counted.end = days.back();
        r["repeat"] = RepeatText(counted);
      }
    }
    KeepFarCount(r);
    if (edit == "exception") {
      std::set<std::string> taken = Split(r["exceptions"]);
      std::vector<std::string> free;
      const std::vector<std::string> days = Occurrences(r, 8);
      for (size_t i = 1; i < days.size(); ++i)
        if (!taken.count(days[i])) free.push_back(days[i]);
      if (!free.empty()) taken.insert(Pick(free, random));
      r["exceptions"] = Join(taken);
    }
    EditCommon(r, edit, random);
  }

  HandheldEdit ToHandheld(const Rec& edited, const std::vector<uint8_t>* before) const override {
    // (A reminder only the desktop holds stays off the handheld's record.)
    Rec r = edited;
    HandheldHolds(r);
    handheld::DatebookRecord d;
    d.date = PackedOf(r.at("start"));
    d.untimed = r.at("untimed") == "1";
    if (!d.untimed) {
      d.startHour = std::stoi(r.at("start").substr(11, 2));
      d.startMinute = std::stoi(r.at("start").substr(14, 2));
      d.endHour = std::stoi(r.at("end").substr(11, 2));
      d.endMinute = std::stoi(r.at("end").substr(14, 2));
    }
    d.description = r.at("key");
    d.hasNote = !r.at("note").empty();
    d.note = r.at("note");
    // The part of a long desktop note the handheld holds stays while the note does.
    handheld::DatebookRecord held;
    bool tail = false;
    if (before && handheld::UnpackDatebook(*before, &held) && WithoutHeldTail(held.note, &tail) == d.note &&
        tail) {
      d.note = held.note;
      d.hasNote = true;
    }
    const std::string& alarm = r.at("alarm");
    d.alarm = !alarm.empty();
    if (d.alarm) {
      d.alarmAdvance = std::stoi(alarm);
      d.alarmUnit = alarm.back() == 'd' ? 2 : alarm.back() == 'h' ? 1 : 0;
      // The same lead time in the next smaller unit, where its count fits the handheld's 99.
      const int minutes = AlarmMinutes(alarm);
      if (r.count("_smaller") && d.alarmUnit == 2 && minutes / 60 <= 99) {
        d.alarmAdvance = minutes / 60;
        d.alarmUnit = 1;
      } else if (r.count("_smaller") && d.alarmUnit == 1 && minutes <= 99) {
        d.alarmAdvance = minutes;
        d.alarmUnit = 0;
      }
    }
    Repeat rep;
    if (ParseRepeat(r.at("repeat"), &rep)) {
      d.repeats = true;
      d.repeatType = rep.type == "daily" ? 1 : rep.type == "weekly" ? 2 : rep.type == "monthly-date" ? 4 : 5;
      d.repeatFrequency = rep.frequency;
      d.repeatOn = rep.type == "weekly" ? rep.days : 0;
      d.repeatEnd = rep.end.empty() ? handheld::kNoDate : handheld::PackDate(PackedOf(rep.end));
      for (const std::string& day : Split(r.at("exceptions")))
        d.exceptions.push_back(handheld::PackDate(PackedOf(day)));
    }
    Rec old;
    const bool had = before && FromHandheld(*before, &old);
    HandheldEdit out;
    auto changed = [&](const char* f) { return !had || old.at(f) != r.at(f); };
    if (changed("key")) out.args.push_back(Arg("desc", r.at("key")));
    if (changed("start") || changed("end") || changed("untimed")) {
      out.args.push_back(Arg("date", r.at("start").substr(0, 10)));
      if (d.untimed) {
        out.args.push_back("start=none");
      } else {
        out.args.push_back(Arg("start", r.at("start").substr(11)));
        out.args.push_back(Arg("end", r.at("end").substr(11)));
      }
    }
    if (had ? changed("note") : !r.at("note").empty()) out.args.push_back(Arg("note", r.at("note")));
    if (had ? changed("alarm") || r.count("_smaller") : !alarm.empty()) {
      const char* const kUnits[] = {"m", "h", "d"};
      out.args.push_back(
          Arg("alarm", alarm.empty() ? "none" : std::to_string(d.alarmAdvance) + kUnits[d.alarmUnit % 3]));
    }
    if (had ? changed("repeat") : d.repeats) {
      out.args.push_back(rep.type.empty() || !d.repeats
                             ? "repeat=none"
                             : "repeat=" + rep.type + "," + std::to_string(rep.frequency) + "," +
                                   (rep.end.empty() ? "none" : rep.end) +
                                   (rep.type == "weekly" ? "," + std::to_string(rep.days) : ""));
    }
    if (changed("exceptions") && d.repeats) {
      std::string list;
      for (const std::string& day : Split(r.at("exceptions"))) list += (list.empty() ? "" : ";") + day;
      out.args.push_back("exceptions=" + list);
    }
    out.bytes = handheld::PackDatebook(d);
    return out;
  }
  bool FromHandheld(const std::vector<uint8_t>& bytes, Rec* r) const override {
    handheld::DatebookRecord d;
    if (!handheld::UnpackDatebook(bytes, &d)) return false;
    const std::string day = TextOf(d.date);
    char time[8];
    (*r)["untimed"] = d.untimed ? "1" : "0";
    std::snprintf(time, sizeof time, "%02d:%02d", d.startHour, d.startMinute);
    (*r)["start"] = d.untimed ? day : day + " " + time;
    std::snprintf(time, sizeof time, "%02d:%02d", d.endHour, d.endMinute);
    (*r)["end"] = d.untimed ? day : day + " " + time;
    (*r)["key"] = d.description;
    bool tail = false;
    (*r)["note"] = WithoutHeldTail(d.note, &tail);
    (*r)["alarm"] = d.alarm ? AlarmText(d.alarmAdvance * (d.alarmUnit == 2   ? 1440
                                                          : d.alarmUnit == 1 ? 60
                                                                             : 1))
                            : "";
    (*r)["repeat"] = "";
    (*r)["exceptions"] = "";
    if (d.repeats) {
      static const char* const kTypes[] = {"?", "daily", "weekly", "monthly-day", "monthly-date", "yearly"};
      Repeat rep;
      rep.type = d.repeatType >= 1 && d.repeatType <= 5 ? kTypes[d.repeatType] : "?";
      rep.frequency = d.repeatFrequency;
      rep.days = d.repeatType == 2 ? d.repeatOn : 0;
      const std::string end =
          d.repeatEnd == handheld::kNoDate ? "" : TextOf(handheld::UnpackDate(d.repeatEnd));
      rep.end = end == "2031-12-31" ? "" : end;  // the handheld's last day stands for no end
      (*r)["repeat"] = RepeatText(rep);
      // The skipped days among the repeat's own: another day in the list skips nothing.
      std::set<std::string> listed, days;
      for (uint16_t e : d.exceptions) listed.insert(TextOf(handheld::UnpackDate(e)));
      for (const std::string& occurrence : Occurrences(*r, 400))
        if (listed.count(occurrence)) days.insert(occurrence);
      (*r)["exceptions"] = Join(days);
    }
    return true;
  }

  DesktopEdit ToDesktop(const Rec& r, const Rec* before) const override {
    DesktopEdit out;
    auto changed = [&](const char* f) { return !before || before->at(f) != r.at(f); };
    if (changed("key")) out.members.push_back({"Subject", r.at("key")});
    if (changed("start") || changed("end") || changed("untimed")) {
      const bool untimed = r.at("untimed") == "1";
      out.members.push_back({"AllDayEvent", untimed ? "1" : "0"});
      if (untimed) {
        out.members.push_back({"Start", r.at("start") + " 00:00"});
        out.members.push_back({"End", DayText(DayOf(r.at("start")) + 1) + " 00:00"});
      } else {
        out.members.push_back({"Start", r.at("start")});
        out.members.push_back({"End", r.at("end")});
      }
    }
    if (changed("note") || changed("longnote") || changed("barecr") || changed("oddbytes"))
      out.members.push_back({"Body", DesktopNoteText(r)});
    if (changed("alarm")) {
      const std::string& alarm = r.at("alarm");
      out.members.push_back({"ReminderSet", alarm.empty() ? "0" : "1"});
      if (!alarm.empty())
        out.members.push_back({"ReminderMinutesBeforeStart", std::to_string(AlarmMinutes(alarm))});
    }
    Repeat rep;
    const bool repeatChanged = changed("repeat") || changed("farend") || r.count("_count");
    if (repeatChanged && ParseRepeat(r.at("repeat"), &rep)) {
      const int64_t start = DayOf(r.at("start"));
      int64_t year = 0;
      unsigned month = 0, day = 0;
      CivilFromDays(start, &year, &month, &day);
      const int type = rep.type == "daily"          ? 0
                       : rep.type == "weekly"       ? 1
                       : rep.type == "monthly-date" ? 2
                                                    : 5;
      out.members.push_back({"Recurrence.RecurrenceType", std::to_string(type)});
      if (type == 1) out.members.push_back({"Recurrence.DayOfWeekMask", std::to_string(rep.days)});
      if (type == 2 || type == 5) out.members.push_back({"Recurrence.DayOfMonth", std::to_string(day)});
      if (type == 5) out.members.push_back({"Recurrence.MonthOfYear", std::to_string(month)});
      // (A yearly pattern's interval too: one the pattern had before would stay.)
      out.members.push_back({"Recurrence.Interval", std::to_string(rep.frequency)});
      if (!r.at("farend").empty() && r.count("_count"))
        out.members.push_back({"Recurrence.Occurrences", std::to_string(CountTo(r, r.at("farend")))});
      else if (!r.at("farend").empty())
        out.members.push_back({"Recurrence.PatternEndDate", r.at("farend")});
      else if (rep.end.empty())
        out.members.push_back({"Recurrence.NoEndDate", "1"});
      else if (r.count("_count"))
        out.members.push_back({"Recurrence.Occurrences", std::to_string(CountTo(r, rep.end))});
      else
        out.members.push_back({"Recurrence.PatternEndDate", rep.end});
    }
    AddCommonMembers(r, before, true, &out.members);
    // Exceptions the desktop did not have: those occurrences are deleted.
    // (A pattern set again loses them all.)
    const std::set<std::string> had =
        before && !repeatChanged ? Split(before->at("exceptions")) : std::set<std::string>{};
    for (const std::string& d : Split(r.at("exceptions")))
      if (!had.count(d)) out.deletedOccurrences.push_back(OccurrenceTime(r, d));
    return out;
  }
  Rec FromDesktop(IDispatch* item) const override { return Read(item, nullptr); }
  std::vector<Rec> FromDesktopAll(IDispatch* item) const override {
    std::vector<Rec> changed;
    std::vector<Rec> out = {Read(item, &changed)};
    out.insert(out.end(), changed.begin(), changed.end());
    return out;
  }

 private:
  // The item; with `changed`, the occurrences changed on their own too, as the handheld holds
  // them.
  Rec Read(IDispatch* item, std::vector<Rec>* changed) const {
    Rec r;
    r["key"] = DesktopFolder::Text(item, "Subject");
    ReadDesktopNote(DesktopFolder::Text(item, "Body"), &r);
    const bool untimed = DesktopFolder::Long(item, "AllDayEvent") != 0;
    const SYSTEMTIME start = PartsOf(DesktopFolder::Date(item, "Start"));
    const SYSTEMTIME end = PartsOf(DesktopFolder::Date(item, "End"));
    r["untimed"] = untimed ? "1" : "0";
    r["start"] = DateTimeText(start, !untimed);
    r["end"] = untimed ? r["start"] : DateTimeText(end, true);
    r["alarm"] = DesktopFolder::Long(item, "ReminderSet")
                     ? AlarmText(DesktopFolder::Long(item, "ReminderMinutesBeforeStart"))
                     : "";
    r["repeat"] = "";
    r["exceptions"] = "";
    r["farend"] = "";
    if (DesktopFolder::Long(item, "IsRecurring")) {
      ComPtr<IDispatch> pattern = DesktopFolder::Obj(item, "GetRecurrencePattern");
      Repeat rep;
      const int type = DesktopFolder::Long(pattern.Get(), "RecurrenceType");
      static const std::map<int, std::string> kTypes = {
          {0, "daily"}, {1, "weekly"}, {2, "monthly-date"}, {5, "yearly"}};
      rep.type = kTypes.count(type) ? kTypes.at(type) : "type " + std::to_string(type);
      rep.frequency = DesktopFolder::Long(pattern.Get(), "Interval");
      rep.days = type == 1 ? DesktopFolder::Long(pattern.Get(), "DayOfWeekMask") : 0;
      r["farend"] = "";
      const int count = DesktopFolder::Long(pattern.Get(), "Occurrences");
      if (count > 0) {
        // An end by a count: its last occurrence; one past the handheld's last day is the pattern's
        // end date.
        r["repeat"] = RepeatText(rep);
        const std::vector<std::string> days = Occurrences(r, count);
        rep.end = days.empty() ? "" : days.back();
        if (int(days.size()) < count) {
          r["farend"] = DateTimeText(PartsOf(DesktopFolder::Date(pattern.Get(), "PatternEndDate")), false);
          rep.end = "";
        }
      } else if (!DesktopFolder::Long(pattern.Get(), "NoEndDate")) {
        const std::string endDay =
            DateTimeText(PartsOf(DesktopFolder::Date(pattern.Get(), "PatternEndDate")), false);
        rep.end = endDay == "2031-12-31" ? "" : endDay;
        if (endDay > "2031-12-31") r["farend"] = endDay, rep.end = "";
      }
      r["repeat"] = RepeatText(rep);
      // The deleted occurrences among as many as the handheld's are read from: a new pattern can
      // put a skipped day far down the series.
      std::set<std::string> deleted;
      for (const std::string& day : Occurrences(r, 400)) {
        VARIANT found;
        VariantInit(&found);
        DATE when = 0;
        SYSTEMTIME st{};
        st.wYear = WORD(std::stoi(day.substr(0, 4)));
        st.wMonth = WORD(std::stoi(day.substr(5, 2)));
        st.wDay = WORD(std::stoi(day.substr(8, 2)));
        if (!untimed) {
          st.wHour = start.wHour;
          st.wMinute = start.wMinute;
        }
        mail::DateFromParts(st, &when);
        if (FAILED(mail::DispatchCall(pattern.Get(), "GetOccurrence", DISPATCH_METHOD, {mail::VarDate(when)},
                                      &found)) ||
            found.vt != VT_DISPATCH) {
          deleted.insert(day);
        } else if (changed) {
          // An occurrence changed on its own: the handheld holds it as an event of its own beside
          // the series, which skips its day.
          IDispatch* occurrence = found.pdispVal;
          Rec event;
          event["key"] = DesktopFolder::Text(occurrence, "Subject");
          ReadDesktopNote(DesktopFolder::Text(occurrence, "Body"), &event);
          const SYSTEMTIME at = PartsOf(DesktopFolder::Date(occurrence, "Start"));
          event["start"] = DateTimeText(at, !untimed);
          event["end"] =
              untimed ? event["start"] : DateTimeText(PartsOf(DesktopFolder::Date(occurrence, "End")), true);
          if (event["key"] != r["key"] || event["note"] != r["note"] || event["longnote"] != r["longnote"] ||
              event["barecr"] != r["barecr"] || event["oddbytes"] != r["oddbytes"] ||
              event["start"] != (untimed ? day : OccurrenceTime(r, day)) ||
              // (Durations in whole minutes: days as doubles lose precision beyond 1989-09-18,
              // day 32768, so the differences of two spans alike are not equal there.)
              std::llround(
                  (DesktopFolder::Date(occurrence, "End") - DesktopFolder::Date(occurrence, "Start")) *
                  1440) !=
                  std::llround((DesktopFolder::Date(item, "End") - DesktopFolder::Date(item, "Start")) *
                               1440)) {
            event["untimed"] = r["untimed"];
            event["alarm"] = DesktopFolder::Long(occurrence, "ReminderSet")
                                 ? AlarmText(DesktopFolder::Long(occurrence, "ReminderMinutesBeforeStart"))
                                 : "";
            event["repeat"] = event["exceptions"] = event["farend"] = "";
            changed->push_back(event);
            deleted.insert(day);
          }
        }
        VariantClear(&found);
      }
      r["exceptions"] = Join(deleted);
    }
    ReadCommonMembers(item, true, &r);
    if (changed)
      for (Rec& event : *changed) event["category"] = r["category"], event["private"] = r["private"];
    return r;
  }

 private:
  static std::set<std::string> Split(const std::string& list) {
    std::set<std::string> out;
    for (size_t at = 0; at < list.size();) {
      const size_t semi = list.find(';', at);
      out.insert(list.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
      at = semi == std::string::npos ? list.size() : semi + 1;
    }
    return out;
  }
  static std::string Join(const std::set<std::string>& days) {
    std::string out;
    for (const std::string& d : days) out += (out.empty() ? "" : ";") + d;
    return out;
  }
  static int AlarmMinutes(const std::string& alarm) {
    const int n = std::stoi(alarm);
    return alarm.back() == 'd' ? n * 1440 : alarm.back() == 'h' ? n * 60 : n;
  }
  static std::string AlarmText(int minutes) {
    if (minutes > 0 && minutes % 1440 == 0) return std::to_string(minutes / 1440) + "d";
    if (minutes > 0 && minutes % 60 == 0) return std::to_string(minutes / 60) + "h";
    return std::to_string(minutes) + "m";
  }
  // (An untimed event on the handheld's last day ends on the day after it: the handheld cannot
  // hold one made on the desktop. One on the first day starts at time 0.)
  static void SetWhen(Rec& r, const std::string& day, bool untimedWanted, Random& random) {
    const bool first = day == "1970-01-01", last = day == "2031-12-31";
    const bool untimed = untimedWanted && !last && !first;
    r["untimed"] = untimed ? "1" : "0";
    r["start"] = untimed ? day
                 : first ? day + " " + Pick({"00:01", "00:30"}, random)
                 : last  ? day + " 22:00"
                         : day + " " + Pick(kStartTimes, random);
    r["end"] = untimed ? day
               : first ? day + " " + Pick({"01:00", "02:00"}, random)
               : last  ? day + " 23:30"
                       : day + " " + Pick(kEndTimes, random);
  }
  // A new repeat's end on the desktop: the one the edit sets. A handheld repeat without end is the
  // same to the handheld as the desktop's end after 2031, which stays; any other takes it away.
  static void KeepFarEnd(Rec& r, bool desktop) {
    Repeat rep;
    if (desktop || !ParseRepeat(r["repeat"], &rep) || !rep.end.empty()) r["farend"] = "";
  }
  // An untimed daily repeat of every day, which the handheld holds as a multi-day event.
  static bool Banner(const Rec& r) {
    Repeat rep;
    return r.at("untimed") == "1" && ParseRepeat(r.at("repeat"), &rep) && rep.type == "daily" &&
           rep.frequency == 1;
  }
  // A series as it is after its repeat became `rep`: the skips that still fall on its days.
  Rec WithRepeat(Rec r, const Repeat& rep) const {
    r["repeat"] = RepeatText(rep);
    r["exceptions"] = KeptExceptions(r, r["exceptions"], "");
    return r;
  }
  // A series' end as the desktop writes it: after the handheld's last day, or as a count of
  // occurrences, sometimes. Only the desktop holds either.
  static void SetEnd(Rec& r, Random& random, bool desktop) {
    Repeat rep;
    if (!desktop || !ParseRepeat(r["repeat"], &rep) || Banner(r)) return;
    if (rep.end.empty() && Chance(random, 0.3)) {
      r["farend"] = Pick(kFarEnds, random);
      if (Chance(random, 0.4)) CountPast2031(r, random);
    } else if (!rep.end.empty() && Chance(random, 0.4)) {
      r["_count"] = "1";
    }
  }
  // A desktop series without end made one that ends by a count that runs past the handheld's last
  // day: its end (as the model keeps it) is the count's last occurrence, one of the first after
  // 2031. False when the series has none the test can count to.
  static bool CountPast2031(Rec& r, Random& random) {
    Repeat rep;
    if (!ParseRepeat(r["repeat"], &rep)) return false;
    rep.end = "2040-12-31";
    Rec open = r;
    open["repeat"] = RepeatText(rep);
    std::vector<std::string> after;
    for (const std::string& day : Occurrences(open, 4000))
      if (day > "2031-12-31" && after.size() < 3) after.push_back(day);
    if (after.empty()) return false;
    r["farend"] = Pick(after, random);
    r["_count"] = "1";
    return true;
  }
  // A count's end that is no longer an occurrence of the series (its pattern changed since) is
  // written as a date.
  static void KeepFarCount(Rec& r) {
    Repeat rep;
    if (!r.count("_count") || r["farend"].empty() || !ParseRepeat(r["repeat"], &rep)) return;
    rep.end = r["farend"];
    Rec open = r;
    open["repeat"] = RepeatText(rep);
    const std::vector<std::string> days = Occurrences(open, 5000);
    if (days.empty() || days.back() != r["farend"]) r.erase("_count");
  }
  // The series `r` with another end: another of its first occurrences from the third, none, or on
  // the desktop one after the handheld's last day or a count.
  std::vector<Rec> EndChoices(const Rec& r, bool desktop) const {
    std::vector<Rec> out;
    Repeat rep;
    // (The desktop's yearly pattern is every year: it sets no other.)
    if (!ParseRepeat(r.at("repeat"), &rep) || (desktop && rep.type == "yearly" && rep.frequency > 1))
      return out;
    Rec open = Plain(r);
    if (desktop) open["farend"] = "";
    Repeat endless = rep;
    endless.end = "";
    open["repeat"] = RepeatText(endless);
    const std::vector<std::string> days = Occurrences(open, 8);
    std::vector<std::string> ends = {""};
    for (size_t i = 2; i < days.size(); ++i) ends.push_back(days[i]);
    for (const std::string& end : ends) {
      Repeat now = rep;
      now.end = end;
      Rec next = WithRepeat(open, now);
      KeepFarEnd(next, desktop);
      if (next.at("repeat") != r.at("repeat") || next.at("farend") != r.at("farend")) out.push_back(next);
      if (desktop && Groups().seriesEnds && !end.empty()) {
        next["_count"] = "1";
        out.push_back(next);
      }
    }
    if (desktop && Groups().seriesEnds) {
      for (const std::string& far : kFarEnds) {
        if (far == r.at("farend")) continue;
        Rec next = WithRepeat(open, endless);
        next["farend"] = far;
        out.push_back(next);
      }
      // A count that runs past the handheld's last day.
      Rec counted = WithRepeat(open, endless);
      std::mt19937 pick(uint32_t(DayOf(r.at("start"))));
      if (CountPast2031(counted, pick) && counted.at("farend") != r.at("farend")) out.push_back(counted);
    }
    return out;
  }
  // The series `r` with another pattern from the same day: every second day, week, month or
  // year instead of every one, or back; a weekly one on one more weekday, or one less. The
  // desktop's yearly series is every year.
  std::vector<Rec> PatternChoices(const Rec& r, bool desktop) const {
    std::vector<Rec> out;
    Repeat rep;
    if (!ParseRepeat(r.at("repeat"), &rep) || (desktop && rep.type == "yearly")) return out;
    const int weekday = Weekday(DayOf(r.at("start")));
    const int more = 1 << ((weekday + 2) % 7);
    if (rep.type != "weekly" || rep.days == (1 << weekday)) {
      Repeat now = rep;
      now.frequency = rep.frequency == 1 ? 2 : 1;
      if (!(r.at("untimed") == "1" && now.type == "daily" && now.frequency == 1))
        out.push_back(WithRepeat(r, now));
    }
    if (rep.type == "weekly" && rep.frequency == 1) {
      Repeat now = rep;
      now.days = rep.days ^ more;
      out.push_back(WithRepeat(r, now));
    }
    return out;
  }
  // A repeat from the event's day: its weekday among a weekly repeat's days, its day of the month
  // for a monthly or yearly one. An end, when there is one, is one of its occurrences. An untimed
  // daily repeat of every day has no end: with one it would be a multi-day event.
  // A yearly repeat of more than one year is the handheld's: the desktop's pattern holds every year.
  static std::string NewRepeat(const Rec& r, Random& random, bool desktop) {
    const int64_t start = DayOf(r.at("start"));
    Repeat rep;
    rep.type = Pick({"daily", "weekly", "monthly-date", "yearly"}, random);
    rep.frequency = Chance(random, 0.7) || (desktop && rep.type == "yearly") ? 1 : 2;
    if (rep.type == "weekly") {
      rep.days = 1 << Weekday(start);
      if (rep.frequency == 1 && Chance(random, 0.5)) rep.days |= 1 << ((Weekday(start) + 2) % 7);
    }
    const bool banner = r.at("untimed") == "1" && rep.type == "daily" && rep.frequency == 1;
    if (!banner && Chance(random, 0.4)) {
      Rec open = r;
      open["repeat"] = RepeatText(rep);
      open["exceptions"] = "";
      const std::vector<std::string> days = Occurrences(open, 8);
      rep.end = days.size() >= 5
                    ? days[size_t(std::uniform_int_distribution<int>(4, int(days.size()) - 1)(random))]
                    : "";
    }
    return RepeatText(rep);
  }
  // The number of a series' occurrences up to and with `end`.
  static int CountTo(const Rec& r, const std::string& end) {
    Rec open = r;
    Repeat rep;
    ParseRepeat(r.at("repeat"), &rep);
    rep.end = end;
    open["repeat"] = RepeatText(rep);
    return int(Occurrences(open, 4000).size());
  }
  static std::string OccurrenceTime(const Rec& r, const std::string& day) {
    return day + " " + (r.at("untimed") == "1" ? std::string("00:00") : r.at("start").substr(11));
  }
};

}  // namespace

std::string TokenOf(const std::string& key) { return key.substr(0, key.find(' ')); }

std::vector<std::string> CategoryList(const std::string& list) {
  std::vector<std::string> out;
  for (size_t from = 0; from < list.size();) {
    const size_t comma = std::min(list.find(", ", from), list.size());
    if (comma > from) out.push_back(list.substr(from, comma - from));
    from = comma + 2;
  }
  return out;
}

Rec Plain(const Rec& r) {
  Rec out;
  for (const auto& [field, value] : r)
    if (field.empty() || field[0] != '_') out.emplace(field, value);
  return out;
}

namespace {

struct GroupName {
  const char* name;
  bool EditGroups::*on;
};
const GroupName kGroupNames[] = {
    {"series-ends", &EditGroups::seriesEnds},
    {"repeat-edits", &EditGroups::repeatEdits},
    {"alarm-units", &EditGroups::alarmUnits},
    {"date-edges", &EditGroups::dateEdges},
    {"occurrences", &EditGroups::occurrences},
    {"categories", &EditGroups::categories},
    {"private-switch", &EditGroups::privateSwitch},
    {"phone-labels", &EditGroups::phoneLabels},
    {"priorities", &EditGroups::priorities},
    {"desktop-fields", &EditGroups::desktopFields},
    {"long-notes", &EditGroups::longNotes},
    {"far-due-dates", &EditGroups::farDueDates},
    {"bare-crs", &EditGroups::bareCrs},
    {"odd-bytes", &EditGroups::oddBytes},
    {"long-handheld-notes", &EditGroups::longHandheldNotes},
    {"private-edits", &EditGroups::privateEdits},
    {"reset-handheld", &EditGroups::resetHandheld},
    {"date-range", &EditGroups::dateRange},
};

EditGroups ReadGroups() {
  EditGroups groups;
  const char* text = std::getenv("QM_TWOWAY_EDITS");
  for (std::string list = text ? text : ""; !list.empty();) {
    const size_t comma = list.find(',');
    std::string word = list.substr(0, comma);
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
    const bool on = word.empty() || word[0] != '-';
    if (!on) word = word.substr(1);
    bool known = false;
    for (const GroupName& g : kGroupNames) {
      if (word != "all" && word != g.name) continue;
      groups.*g.on = on;
      known = true;
    }
    if (!known && !word.empty()) std::fprintf(stderr, "QM_TWOWAY_EDITS: no group %s\n", word.c_str());
  }
  return groups;
}

}  // namespace

namespace {
bool g_dateRangeOn = false;
}  // namespace

void SetDateRangeOn(bool on) { g_dateRangeOn = on; }
bool DateRangeOn() { return g_dateRangeOn; }

const EditGroups& Groups() {
  static const EditGroups groups = ReadGroups();
  return groups;
}

std::string GroupsText() {
  std::string out = "-all";
  for (const GroupName& g : kGroupNames)
    if (Groups().*g.on) out += "," + std::string(g.name);
  return out;
}

Rec Kind::HandheldView(const Rec& r) const {
  Rec out = r;
  for (const std::string& field : DesktopOnly()) out.erase(field);
  HandheldHolds(out);
  return out;
}

bool Chance(Random& random, double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; }
int Between(Random& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

bool Kind::Alike(const std::string& field, const std::string& a, const std::string& b) const {
  return field == "note" ? CompareNoCase(a, b) == 0 : a == b;
}

const std::vector<const Kind*>& Kinds() {
  static const AddressKind address;
  static const DateKind date;
  static const ToDoKind todo;
  static const MemoKind memo;
  static const std::vector<const Kind*> kinds = {&address, &date, &todo, &memo};
  return kinds;
}

std::vector<std::string> Occurrences(const Rec& event, int count) {
  std::vector<std::string> out;
  Repeat rep;
  const int64_t start = DayOf(event.at("start").substr(0, 10));
  if (!ParseRepeat(event.at("repeat"), &rep) || start < 0) return out;
  const int64_t end = rep.end.empty() ? DayOf("2031-12-31") : DayOf(rep.end);
  const int64_t weekStart = start - Weekday(start);
  int64_t y0 = 0;
  unsigned m0 = 0, d0 = 0;
  CivilFromDays(start, &y0, &m0, &d0);
  for (int64_t day = start; day <= end && int(out.size()) < count; ++day) {
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(day, &y, &m, &d);
    bool on = false;
    if (rep.type == "daily") on = (day - start) % rep.frequency == 0;
    if (rep.type == "weekly")
      on = ((rep.days >> Weekday(day)) & 1) && ((day - weekStart) / 7) % rep.frequency == 0;
    if (rep.type == "monthly-date") on = d == d0 && MonthsBetween(start, day) % rep.frequency == 0;
    if (rep.type == "yearly") on = d == d0 && m == m0 && (y - y0) % rep.frequency == 0;
    if (on) out.push_back(DayText(day));
  }
  return out;
}

std::string DayText(int64_t days) {
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(days, &y, &m, &d);
  char text[16];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  return text;
}

int64_t DayOf(const std::string& text) {
  int y = 0, m = 0, d = 0;
  if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3) return -1;
  return DaysFromCivil(y, unsigned(m), unsigned(d));
}

std::string Describe(const Rec& r) {
  std::string out = "\"" + ToolValue(r.count("key") ? r.at("key") : "?") + "\"";
  for (const auto& [field, value] : r) {
    if (field == "key" || field == "text" || value.empty() || (field == "private" && value == "0") ||
        (field == "untimed" && value == "0") || (field == "completed" && value == "0"))
      continue;
    out += " " + field + "=" + ToolValue(value);
  }
  if (r.count("text") && MemoBody(r.at("text")).size()) out += " body=" + ToolValue(MemoBody(r.at("text")));
  return out;
}

std::string ShellWord(const std::string& cp1252) {
  const std::string utf8 = ToolValue(cp1252);
  bool plain = !utf8.empty();
  for (char c : utf8)
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-_.:@/,+=", c)) plain = false;
  if (plain) return utf8;
  std::string out = "'";
  for (char c : utf8) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace qm::testing::twoway
