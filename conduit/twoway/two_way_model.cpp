// The reference model of a two-way HotSync (two_way_model.h).
#include "conduit/twoway/two_way_model.h"

#include <algorithm>
#include <set>

namespace qm::testing::twoway {

namespace {

std::set<std::string> Days(const std::string& list) {
  std::set<std::string> out;
  for (size_t at = 0; at < list.size();) {
    const size_t semi = list.find(';', at);
    out.insert(list.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    at = semi == std::string::npos ? list.size() : semi + 1;
  }
  return out;
}

bool InList(const std::string& category, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), category) != list.end();
}

}  // namespace

size_t Model::AddOnHandheld(const Rec& r) {
  Pair p;
  p.hand = Pair::Hand::kAdded;
  p.h = Plain(r);
  pairs_.push_back(p);
  return pairs_.size() - 1;
}

size_t Model::AddOnDesktop(const Rec& r) {
  Pair p;
  p.desk = Pair::Desk::kAdded;
  p.d = kind_.DesktopView(Plain(r));
  pairs_.push_back(p);
  return pairs_.size() - 1;
}

size_t Model::AddOutsideOnDesktop(const Rec& r) {
  const size_t i = AddOnDesktop(r);
  pairs_[i].outside = true;
  return i;
}

void Model::MoveOutsideOnDesktop(size_t pair, const Rec& r) {
  Pair& p = pairs_[pair];
  p.d = kind_.DesktopView(Plain(r));
  p.desk = Pair::Desk::kChanged;
  p.outside = true;
}

size_t Model::AddOnBoth(const Rec& r) {
  Pair p;
  p.hand = Pair::Hand::kAdded;
  p.desk = Pair::Desk::kAdded;
  p.h = Plain(r);
  p.d = kind_.DesktopView(p.h);
  p.twin = true;
  pairs_.push_back(p);
  return pairs_.size() - 1;
}

void Model::ChangeOnHandheld(size_t pair, const Rec& r) {
  Pair& p = pairs_[pair];
  if (r.at("category") != p.h.at("category")) p.filed.reset();
  p.h = Plain(r);
  if (p.hand == Pair::Hand::kSame) p.hand = Pair::Hand::kChanged;
}

void Model::ChangeOnDesktop(size_t pair, const Rec& r) {
  Pair& p = pairs_[pair];
  p.d = kind_.DesktopView(Plain(r));
  if (p.desk == Pair::Desk::kSame) p.desk = Pair::Desk::kChanged;
}

void Model::DeleteOnHandheld(size_t pair) {
  Pair& p = pairs_[pair];
  p.hand = p.hand == Pair::Hand::kAdded ? Pair::Hand::kNone : Pair::Hand::kDeleted;
}

void Model::ArchiveOnHandheld(size_t pair) {
  Pair& p = pairs_[pair];
  p.hand = p.hand == Pair::Hand::kAdded ? Pair::Hand::kNone : Pair::Hand::kArchived;
}

void Model::DeleteOnDesktop(size_t pair) {
  Pair& p = pairs_[pair];
  p.desk = p.desk == Pair::Desk::kAdded ? Pair::Desk::kNone : Pair::Desk::kDeleted;
}

void Model::Keep(std::vector<Pair>* out, const Rec& r, bool handheldOnly) const {
  Pair p;
  p.hand = Pair::Hand::kSame;
  p.desk = handheldOnly ? Pair::Desk::kNone : Pair::Desk::kSame;
  // A record that leaves the desktop (or never reaches it) loses what only the desktop's item
  // carried: once it goes there again it is a new item, with what the handheld holds.
  p.h = handheldOnly ? AsNew(r) : r;
  if (!handheldOnly) p.d = kind_.DesktopView(r);
  p.prior = p.h;
  out->push_back(p);
}

std::vector<std::string> Model::Categories(const Rec& r) const {
  std::vector<std::string> out = CategoryList(r.at("category"));
  if (r.count("morecats"))
    for (const std::string& more : CategoryList(r.at("morecats"))) out.push_back(more);
  return out;
}

Rec Model::HandheldView(const Rec& r) const {
  Rec out = kind_.HandheldView(r);
  out["category"] = "";
  for (const std::string& c : Categories(r))
    if (slots_.count(c)) {
      out["category"] = c;
      break;
    }
  return out;
}

Rec Model::HandheldView(const Pair& p) const {
  Rec out = HandheldView(p.h);
  if (p.filed) out["category"] = *p.filed;
  return out;
}

void Model::FiledBy(std::vector<Pair>* out, const std::optional<std::string>& handCategory) const {
  Pair& p = out->back();
  if (handCategory && HandheldView(p.h).at("category") != *handCategory) p.filed = handCategory;
}

bool Model::Unslotted(const Rec& r, bool before) const {
  for (const std::string& c : Categories(r))
    if (!(before ? held_ : slots_).count(c)) return true;
  return false;
}

void Model::FiledAnew(Rec& r, const std::string& handCategory, const Rec& desk) const {
  // The handheld's category goes where it sorts among the desktop's categories it passes, or
  // last; the desktop's categories the handheld has are its to choose, and go.
  std::vector<std::string> list;
  bool placed = handCategory.empty();
  for (const std::string& c : Categories(desk)) {
    if (c == handCategory) {
      if (!placed) list.push_back(c);
      placed = true;
      continue;
    }
    if (!placed && CompareNoCase(c, handCategory) > 0) {
      list.push_back(handCategory);
      placed = true;
    }
    if (!held_.count(c)) list.push_back(c);
  }
  if (!placed) list.push_back(handCategory);
  // A kind whose records name one category holds the desktop's whole list in it.
  const bool more = r.count("morecats") > 0;
  std::string first, rest;
  for (const std::string& c : list) {
    std::string& to = more && first.empty() ? first : more ? rest : first;
    to += (to.empty() ? "" : ", ") + c;
  }
  r["category"] = first;
  if (more) r["morecats"] = rest;
}

Rec Model::AsNew(const Rec& hand) const {
  // The handheld's own record: filed under its one category.
  Rec r = hand;
  r["category"] = HandheldView(hand).at("category");
  for (const std::string& field : kind_.DesktopOnlyOfCopies()) r[field] = "";
  kind_.CopiedFromHandheld(r);
  return r;
}

Rec Model::AsNew(const Pair& p) const {
  Rec r = AsNew(p.h);
  r["category"] = HandheldView(p).at("category");
  return r;
}

bool Model::Same(const Rec& a, const Rec& b) const {
  for (const std::string& field : kind_.Fields())
    if (!kind_.Alike(field, a.at(field), b.at(field))) return false;
  return true;
}

Rec Model::WithHandheldFields(const Rec& desk, const Pair& p, bool lastHotSync, bool finer) const {
  Rec r = desk;
  const Rec& from = p.HandLive() && !lastHotSync ? p.h : p.prior;
  for (const std::string& field : kind_.HandheldOnly()) r[field] = from.count(field) ? from.at(field) : "0";
  const std::vector<std::string> finerFields = finer ? kind_.Finer() : std::vector<std::string>{};
  for (const std::string& field : finerFields)
    if (from.count(field) && kind_.Alike(field, r.at(field), from.at(field))) r[field] = from.at(field);
  kind_.Derive(r);
  return r;
}

// Both sides changed the record: field by field against the last HotSync's version. A field one
// side changed takes that side's value; a field both changed apart is the conflict rule's: the
// desktop's, the handheld's, or a conflict, and then both versions are kept whole, each on both
// sides. Exceptions of a series are the union of both, less a day either side gave back, unless
// one side alone moved the series or gave it a new repeat: its exceptions then are the series'.
void Model::Merge(std::vector<Pair>* out, const Pair& p, int32_t conflict) const {
  Rec merged = p.h;
  const Rec desk = WithHandheldFields(p.d, p);
  bool clash = false;
  static const char* const kNoteParts[] = {"longnote", "barecr", "oddbytes"};
  bool handNote = false;
  // The handheld's category, where its choice replaced the desktop's list.
  std::optional<std::string> filedBy;
  for (const std::string& field : kind_.Fields()) {
    if (handNote && std::find(std::begin(kNoteParts), std::end(kNoteParts), field) != std::end(kNoteParts))
      continue;
    const std::string& a = p.h.at(field);
    const std::string& b = desk.at(field);
    const std::string& was = p.prior.count(field) ? p.prior.at(field) : std::string();
    if (kind_.Alike(field, a, b)) continue;
    if (field == "exceptions") {
      // A series moved or given a new repeat on one side brings that side's exceptions, those of
      // its new days (the other side leaves such a series' times and repeat alone).
      // Where edits of a series' repeat keep the skips that still fall on its days, only a move
      // of the event takes them all; otherwise both sides' skips stay on the merged repeat's days.
      const bool repeatKeeps = Groups().repeatEdits;
      auto moved = [&](const Rec& r) {
        for (const char* f : {"start", "end", "untimed", "repeat"})
          if ((!repeatKeeps || std::string(f) != "repeat") &&
              !kind_.Alike(f, r.at(f), p.prior.count(f) ? p.prior.at(f) : std::string()))
            return true;
        return false;
      };
      const bool handMoved = moved(p.h), deskMoved = moved(desk);
      if (handMoved != deskMoved) {
        merged[field] = handMoved ? a : b;
        continue;
      }
      // A skip either side gave back since the last HotSync (an end drawn in before it and then
      // let out again) stays given back: only the days both sides still skip keep the old ones.
      const std::set<std::string> handDays = Days(a), deskDays = Days(b);
      std::set<std::string> all = handDays;
      all.insert(deskDays.begin(), deskDays.end());
      for (const std::string& day : Days(was))
        if (!handDays.count(day) || !deskDays.count(day)) all.erase(day);
      std::string joined;
      for (const std::string& day : all) joined += (joined.empty() ? "" : ";") + day;
      merged[field] = repeatKeeps ? kind_.KeptExceptions(merged, joined, "") : joined;
      continue;
    }
    if (field == "alarm" && a.empty() != b.empty()) {
      // An event's alarm switched on or off is a change of its own, apart from its lead time,
      // which merges only between two events that keep their alarms: the side that switched it
      // wins, whatever the other did to the lead time and whatever the conflict rule.
      merged[field] = a.empty() != was.empty() ? a : b;
      continue;
    }
    const bool handChanged = !kind_.Alike(field, a, was);
    bool deskChanged = !kind_.Alike(field, b, was);
    // The desktop's list of categories is one field to the conduit: a further category added or
    // taken away there changes the record's category as much as a new first one does.
    if (field == "category")
      for (const std::string& more : kind_.DesktopOnlyOfCopies())
        if (!kind_.Alike(more, desk.at(more), p.prior.count(more) ? p.prior.at(more) : std::string()))
          deskChanged = true;
    // So is a note's: the desktop changed it where it changed what the handheld holds only in part
    // of it (cut its tail, or ended its lines in a CR alone).
    const bool partlyHeld = field == (p.h.count("note") ? "note" : "text") && p.h.count("longnote");
    if (partlyHeld)
      for (const char* part : kNoteParts)
        if (desk.at(part) != (p.prior.count(part) ? p.prior.at(part) : std::string())) deskChanged = true;
    const bool deskWins = (handChanged && deskChanged && conflict == 2) || (!handChanged && deskChanged);
    if (handChanged && deskChanged && conflict != 2 && conflict != 3) clash = true;
    if (deskWins) {
      merged[field] = b;
      if (partlyHeld)
        for (const char* part : kNoteParts) merged[part] = desk.at(part);
    }
    // The handheld's note that wins comes whole, without the desktop's parts of the note it replaced.
    if (partlyHeld && handChanged && !deskWins) handNote = true;
  }
  // A category the handheld chose anew replaces the categories of the desktop's list that the
  // handheld holds too.
  const std::string wasCategory = p.prior.count("category") ? p.prior.at("category") : std::string();
  if (!kind_.Alike("category", p.h.at("category"), wasCategory) &&
      !kind_.Alike("category", p.h.at("category"), desk.at("category")) &&
      merged.at("category") == p.h.at("category")) {
    FiledAnew(merged, p.h.at("category"), desk);
    filedBy = p.h.at("category");
  }
  kind_.Derive(merged);
  if (clash) {
    // The desktop's version reaches the handheld as a record of its own, with the fields the
    // desktop does not carry as the last HotSync left them.
    // The handheld's version is the desktop's item with the handheld's changes: where it keeps the
    // desktop's category, it keeps the desktop's whole list (a contact's further categories too),
    // as a handheld edit that leaves the category does.
    // A record the handheld filed under a category of its own is that category's, beside the
    // desktop's categories the handheld lacked.
    Rec hand = AsNew(p.h);
    if (p.filed)
      FiledAnew(hand, *p.filed, desk);
    else if (kind_.Alike("category", p.h.at("category"), desk.at("category"))) {
      hand["category"] = desk.at("category");
      for (const std::string& field : kind_.DesktopOnlyOfCopies()) hand[field] = desk.at(field);
    } else if (Unslotted(desk, true))
      FiledAnew(hand, hand.at("category"), desk);
    const std::string handCategory = HandheldView(p).at("category");
    // A desktop end the handheld cannot hold comes from the item as the desktop has it now.
    kind_.KeepDesktopOnly(hand, p.d);
    // The desktop's note longer than the handheld holds stays whole in the desktop's version
    // alone: the handheld's has the part the handheld held.
    if (hand.count("longnote") && hand.at("longnote") == "1") hand["longnote"] = "part";
    Keep(out, hand, false);
    FiledBy(out, handCategory);
    Keep(out, WithHandheldFields(p.d, p, true), false);
  } else {
    Keep(out, merged, StaysOnHandheld(merged));
    FiledBy(out, filedBy);
  }
}

void Model::Sync(const Settings& settings) {
  using Hand = Pair::Hand;
  using Desk = Pair::Desk;
  archived_.clear();
  slots_ = settings.slots;
  held_ = settings.handheldCategories;
  if (settings.method == 5) return;
  // An occurrence changed on both sides: the desktop's or the handheld's event alone, under
  // their rules.
  std::set<std::string> handOccurrences, deskOccurrences;
  for (const Pair& p : pairs_) {
    if (p.occurrence.empty() || !p.prior.empty()) continue;
    (p.HandLive() ? handOccurrences : deskOccurrences).insert(p.occurrence);
  }
  auto overruled = [&](const Pair& p) {
    if (p.occurrence.empty() || !p.prior.empty() || settings.method != 1) return false;
    if (settings.conflict == 2) return p.HandLive() && deskOccurrences.count(p.occurrence) > 0;
    if (settings.conflict == 3) return p.DeskLive() && handOccurrences.count(p.occurrence) > 0;
    return false;
  };
  std::vector<Pair> out;
  for (const Pair& p : pairs_) {
    if (overruled(p)) continue;
    if (p.tooLong) {
      out.push_back(p);
      continue;
    }
    if (p.outside) {
      // The desktop's event stays as it is. The handheld's copy of it (when the event was in step
      // before the desktop moved it) stays where the handheld overwrites the desktop; any other
      // method takes it off the handheld, but a copy the handheld changed since the last HotSync
      // that compared the two sides is kept, and becomes a desktop event of its own.
      Pair kept = p;
      kept.desk = Desk::kSame;
      if (p.HandLive() && settings.method == 3) {
        kept.hand = Hand::kSame;
      } else {
        kept.hand = Hand::kNone;
        if (p.hand == Hand::kChanged && settings.method != 2) Keep(&out, AsNew(p), StaysOnHandheld(p.h));
        if (p.hand == Hand::kArchived && settings.method != 2) archived_.push_back(p.h);
      }
      if (p.DeskLive()) out.push_back(kept);
      continue;
    }
    if (settings.method == 2) {  // the desktop overwrites the handheld
      if (p.DeskLive()) Keep(&out, WithHandheldFields(p.d, p, true, false), false);
      continue;
    }
    if (settings.method == 3) {  // the handheld overwrites the desktop
      // The handheld's record takes the place of the desktop item its id pairs it with, which
      // keeps what only the desktop carries where the record keeps its category; one without
      // such an item (the desktop deleted it, or the desktop's twin is not paired) is new there.
      if (!p.HandLive()) continue;
      const std::string handCategory = HandheldView(p).at("category");
      Rec hand = p.h;
      // (A record the handheld filed under a category of its own, which the desktop's unchanged
      // list names, or left Unfiled, keeps that list: the handheld holds its part of it.)
      if (p.DeskLive() && !p.prior.empty() &&
          kind_.Alike("category", p.h.at("category"), p.d.at("category")) &&
          (!p.filed || *p.filed == p.d.at("category") ||
           (p.desk == Desk::kSame && (p.filed->empty() || InList(*p.filed, Categories(p.d)))))) {
        for (const std::string& field : kind_.DesktopOnlyOfCopies()) hand[field] = p.d.at(field);
      } else {
        hand = AsNew(p.h);
        hand["category"] = handCategory;
      }
      // Desktop categories the handheld lacks stay with the item, after the handheld's.
      if (p.DeskLive() && Unslotted(p.d, true) &&
          !kind_.Alike("category", hand.at("category"), p.d.at("category")))
        FiledAnew(hand, handCategory, p.d);
      // A desktop end the handheld cannot hold stays with the item.
      if (p.DeskLive()) kind_.KeepDesktopOnly(hand, p.d);
      Keep(&out, hand, StaysOnHandheld(hand));
      FiledBy(&out, handCategory);
      continue;
    }
    const bool resync = settings.method == 4;
    const bool handGone = p.hand == Hand::kDeleted || p.hand == Hand::kArchived;
    if (p.prior.empty()) {
      // New records: on one side, or alike on both (they pair), or a twin one side changed since.
      if (p.HandLive() && p.DeskLive()) {
        if (Same(p.h, WithHandheldFields(p.d, p))) {
          Keep(&out, p.h, false);
        } else {
          Keep(&out, p.h, StaysOnHandheld(p.h));
          Keep(&out, WithHandheldFields(p.d, p), false);
        }
      } else if (p.HandLive()) {
        Keep(&out, p.h, StaysOnHandheld(p.h));
      } else if (p.DeskLive()) {
        Keep(&out, WithHandheldFields(p.d, p), false);
      }
      continue;
    }
    if (p.desk == Desk::kNone) {
      // A private record the desktop never held: it goes to the desktop once it is not private.
      if (p.HandLive()) Keep(&out, p.h, StaysOnHandheld(p.h));
      continue;
    }
    if (Hidden(p) || HeldBack(p)) {
      out.push_back(p);
      continue;
    }
    if (StaysOnHandheld(p.h) && p.HandLive()) {
      // Made private on the handheld: it leaves the desktop.
      Keep(&out, AsNew(p), true);
      continue;
    }
    if (handGone) {
      // A deletion (or an archive) stands unless the desktop changed the record (by more than
      // what the kind lets a deletion outweigh), or a Re-Synchronize brings it back from the
      // desktop; either way with the fields the desktop does not carry as the last HotSync left
      // them on the handheld.
      const bool deskChanged = p.desk == Desk::kChanged && !kind_.YieldsToDeletion(p.d, p.prior);
      // (A desktop change merges into the last HotSync's copy; a Re-Synchronize copies the
      // desktop's record.)
      if (deskChanged || (resync && p.DeskLive()))
        Keep(&out, WithHandheldFields(p.d, p, false, deskChanged), false);
      else if (p.hand == Hand::kArchived)
        archived_.push_back(p.h);
      continue;
    }
    if (p.desk == Desk::kDeleted) {
      // A Re-Synchronize, without the last HotSync's copies, has none of the fields only the
      // desktop carried to give the handheld's record back.
      // (The part of a desktop note the handheld's own record holds comes back with it.)
      Rec back = AsNew(p);
      if (resync)
        for (const std::string& field : kind_.DesktopOnly())
          if (back[field] != "part") back[field] = "";
      if (p.hand == Hand::kChanged || resync) Keep(&out, back, false);
      continue;
    }
    if (p.hand == Hand::kChanged && p.desk == Desk::kChanged) {
      Merge(&out, p, settings.conflict);
    } else if (p.desk == Desk::kChanged) {
      Keep(&out, WithHandheldFields(p.d, p), false);
    } else if (resync && p.hand == Hand::kSame && p.filed && !p.filed->empty() &&
               !InList(*p.filed, Categories(p.d))) {
      // Filed by the handheld under a category the desktop's list lacks: a Re-Synchronize, which
      // pairs by content, keeps the two sides' records apart, each on both sides. (One the
      // handheld left Unfiled, or filed under another category the list names, pairs.)
      Keep(&out, AsNew(p), false);
      Keep(&out, WithHandheldFields(p.d, p), false);
    } else {
      Keep(&out, p.h, false);
      // The handheld's record as it was filed; a Re-Synchronize files it the desktop's way.
      if (!resync) out.back().filed = p.filed;
    }
  }
  pairs_ = std::move(out);
}

std::vector<Rec> Model::Handheld() const {
  std::vector<Rec> out;
  for (const Pair& p : pairs_)
    if (p.HandLive()) out.push_back(HandheldView(p));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Rec> Model::Desktop() const {
  std::vector<Rec> out;
  for (const Pair& p : pairs_)
    if (p.DeskLive()) out.push_back(p.d);
  std::sort(out.begin(), out.end());
  return out;
}

bool Model::Hidden(const Pair& p) const {
  return p.hand == Pair::Hand::kSame && p.desk == Pair::Desk::kSame && StaysOnHandheld(p.h) &&
         p.d.at("private") == "1";
}

bool Model::HeldBack(const Pair& p) const {
  const bool edited = p.hand == Pair::Hand::kChanged || p.desk == Pair::Desk::kChanged;
  return edited && p.HandLive() && p.DeskLive() && privateStays_ && p.prior.count("private") &&
         p.prior.at("private") == "1" && p.h.at("private") == "1" && p.d.count("private") &&
         p.d.at("private") == "1";
}

bool Model::AnyHidden() const {
  for (const Pair& p : pairs_)
    if (Hidden(p) || HeldBack(p)) return true;
  return false;
}

bool Model::AnyTooLong() const {
  for (const Pair& p : pairs_)
    if (p.tooLong) return true;
  return false;
}

bool Model::PendingBesidesHeldBack() const {
  for (const Pair& p : pairs_)
    if (!HeldBack(p) && !p.tooLong &&
        (p.hand != Pair::Hand::kSame || (p.desk != Pair::Desk::kSame && p.desk != Pair::Desk::kNone)))
      return true;
  return false;
}

bool Model::Pending() const {
  for (const Pair& p : pairs_)
    if (!p.tooLong &&
        (p.hand != Pair::Hand::kSame || (p.desk != Pair::Desk::kSame && p.desk != Pair::Desk::kNone)))
      return true;
  // The handheld's copy of an event the desktop moved out of its dates goes at a later HotSync.
  for (const Pair& p : pairs_)
    if (p.outside && p.HandLive()) return true;
  return false;
}

}  // namespace qm::testing::twoway
