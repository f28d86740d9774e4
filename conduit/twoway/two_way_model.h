// The reference model of a two-way HotSync that the random test checks both sides against: for
// one conduit, every record as the two sides hold it and as the last HotSync left it, what the
// user did to it on either side since, and what a HotSync makes of that under the conduit's
// sync method and conflict rule. It knows the rules, not the code: a record changed on one side
// goes to the other; changed on both, its fields merge against the version of the last HotSync,
// and a field both sides changed apart is the desktop's, the handheld's, or a conflict that keeps
// both versions on both sides; a change wins over a deletion on the other side (but an event's
// alarm switched off on the desktop, and nothing else, does not); an archived record leaves both
// sides unless the desktop changed it; new records that are alike pair; an overwrite makes one
// side the other's; private records stay on the handheld when the option says so; Re-Synchronize
// brings a record deleted on one side back from the other. (Re-Synchronize also sets aside the
// copies of the last HotSync, so that a record the two sides hold apart counts as changed on
// both: the random test makes no changes before one.)
// With the groups of edits of two_way_kinds.h: a desktop event the handheld cannot hold stays on
// the desktop alone, whatever the method; a series keeps the skips of both sides that still fall
// on its days when either side changes its end or pattern; an occurrence changed on its own is a
// skip of the series and an event of its own, one from each side for the same day being a
// conflict; records private on both sides are left alone while the setting keeps private records
// on the handheld, and edits made to them meanwhile are held back until the setting goes off; the
// desktop's value of a field the handheld holds finer (a priority) leaves the handheld's where the
// two are alike.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conduit/twoway/two_way_kinds.h"

namespace qm::testing::twoway {

// One conduit's settings for a HotSync: the control's sync method (1 synchronize, 2 desktop
// overwrites handheld, 3 handheld overwrites desktop, 4 re-synchronize, 5 do nothing), whether
// it holds for this HotSync only, and the conflict rule (1 add both, 2 desktop, 3 handheld).
struct Settings {
  int32_t method = 1;
  bool once = false;
  int32_t conflict = 1;
  // The categories the handheld's database has before the HotSync: a desktop category it lacks is
  // one the handheld could not hold when it filed the record, and stays on the desktop whatever the
  // handheld did to the record.
  std::set<std::string> handheldCategories;
  // The categories it has once the HotSync made its own: the handheld files a record under the
  // first category of the desktop's list it has (Unfiled if none).
  std::set<std::string> slots;
};

// A record as the model follows it: what each side holds, and what both held after the last
// HotSync that paired them.
struct Pair {
  enum class Hand { kNone, kSame, kChanged, kAdded, kDeleted, kArchived };
  enum class Desk { kNone, kSame, kChanged, kAdded, kDeleted };
  Hand hand = Hand::kNone;
  Desk desk = Desk::kNone;
  Rec h;              // the handheld's record (an archived one too)
  Rec d;              // the desktop's item, as the desktop shows it
  Rec prior;          // empty for a record no HotSync has carried yet
  bool twin = false;  // added alike on both sides
  // A desktop event at a time the handheld cannot hold: it stays on the desktop alone, as it is,
  // whatever the sync method (the handheld's copy of it, `h`, is left only by Handheld Overwrites
  // Desktop).
  bool outside = false;
  // A new event that takes the place of one occurrence of a series: "<series token>@<day>". One
  // from each side for the same occurrence is a conflict, settled by the rule.
  std::string occurrence;
  // The handheld changed its record into one longer than the desktop takes: each HotSync leaves
  // it on the handheld, and the desktop's item, as they are (the log names it), until the handheld
  // shortens it; then it is a handheld change as any other.
  bool tooLong = false;
  // The category the handheld filed the record under itself, where it is not the first of the
  // desktop's list that the handheld has (the desktop's list keeps, before it, categories the
  // handheld lacked when it chose); empty otherwise.
  std::optional<std::string> filed;

  // Where the record is on the machine: the handheld's record id, the desktop's entry id.
  uint32_t handId = 0;
  std::string entryId;

  bool HandLive() const { return hand == Hand::kSame || hand == Hand::kChanged || hand == Hand::kAdded; }
  bool DeskLive() const { return desk == Desk::kSame || desk == Desk::kChanged || desk == Desk::kAdded; }
};

class Model {
 public:
  // `privateStays`: the field map's private-records option is 1 (private records stay on the
  // handheld).
  Model(const Kind& kind, bool privateStays) : kind_(kind), privateStays_(privateStays) {}

  const Kind& kind() const { return kind_; }
  bool privateStays() const { return privateStays_; }
  void SetPrivateStays(bool stays) { privateStays_ = stays; }
  std::vector<Pair>& pairs() { return pairs_; }
  const std::vector<Pair>& pairs() const { return pairs_; }

  // What a user does; each returns the pair's index.
  size_t AddOnHandheld(const Rec& r);
  size_t AddOnDesktop(const Rec& r);
  size_t AddOnBoth(const Rec& r);
  size_t AddOutsideOnDesktop(const Rec& r);
  // A record in step that the desktop moves where the handheld cannot hold it: it stays on the
  // desktop alone; the handheld's copy goes at the next HotSync that compares the two sides, or,
  // changed there meanwhile, becomes a record of its own on both.
  void MoveOutsideOnDesktop(size_t pair, const Rec& r);
  void ChangeOnHandheld(size_t pair, const Rec& r);
  void ChangeOnDesktop(size_t pair, const Rec& r);
  void DeleteOnHandheld(size_t pair);
  void ArchiveOnHandheld(size_t pair);
  void DeleteOnDesktop(size_t pair);

  // A HotSync under these settings: afterwards every record is in step (both sides alike, or on
  // the handheld alone when private records stay there), except under "do nothing".
  void Sync(const Settings& settings);

  // A record as the handheld shows it: filed under the first category of its list the handheld has.
  Rec HandheldView(const Rec& r) const;
  Rec HandheldView(const Pair& p) const;
  // The record's list of categories names one the handheld lacks (lacked before the HotSync, with
  // `before`).
  bool Unslotted(const Rec& r, bool before = false) const;

  // What each side holds now, sorted.
  std::vector<Rec> Handheld() const;
  std::vector<Rec> Desktop() const;
  // Some change is not carried yet (a HotSync that did nothing, or one that left the handheld's
  // copy of an event the desktop moved out of its dates). A record the desktop does not take is
  // no such change: no HotSync carries it.
  bool Pending() const;
  // A record private on both sides while private records stay on the handheld (the setting was
  // switched on after it became private): no HotSync touches it, on either side.
  bool Hidden(const Pair& p) const;
  // A record private on both sides, and when the last HotSync carried it, that either side edited
  // while private records stay on the handheld: the edits are held back, not carried, until the
  // setting goes off; then they meet as a change, or as a change on both sides, against the
  // version the last HotSync carried.
  bool HeldBack(const Pair& p) const;
  bool AnyHidden() const;   // any Hidden or HeldBack record
  bool AnyTooLong() const;  // any handheld record the desktop does not take
  // Some change is not carried yet, other than the held-back ones.
  bool PendingBesidesHeldBack() const;
  // The records the last HotSync archived: they left both sides for the archive files.
  const std::vector<Rec>& Archived() const { return archived_; }

 private:
  // A record both sides hold after the HotSync (the handheld's alone when `handheldOnly`).
  void Keep(std::vector<Pair>* out, const Rec& r, bool handheldOnly) const;
  // The handheld's version of a record as a record of its own on the desktop: without what only
  // the desktop carried and the handheld's version does not stand for.
  Rec AsNew(const Rec& hand) const;
  // The handheld's record of a pair so, filed where the handheld holds it.
  Rec AsNew(const Pair& p) const;
  // New records alike on both sides, field by field as the merge compares them.
  bool Same(const Rec& a, const Rec& b) const;
  // A desktop item's record with the fields the desktop does not carry taken from the handheld:
  // from its record, or for one it no longer holds, from the record as the last HotSync left it
  // (a Re-Synchronize that brings a deleted record back, too: its memo is the one the last
  // HotSync's keys pair the note with). With `lastHotSync` (the desktop overwrites the handheld,
  // which reads nothing of the handheld's records first) always from the last HotSync's record;
  // none for a new one. A field the handheld holds finer keeps the handheld's value where the
  // desktop's is alike to it, where the handheld still holds the record's data (`finer`; not when
  // the desktop overwrites it).
  Rec WithHandheldFields(const Rec& desk, const Pair& p, bool lastHotSync = false, bool finer = true) const;
  bool StaysOnHandheld(const Rec& r) const { return privateStays_ && r.at("private") == "1"; }
  // A record's list of categories: its category, then the further ones the desktop holds.
  std::vector<std::string> Categories(const Rec& r) const;
  // The handheld's category takes the place of the desktop's list: it comes first, and the
  // desktop's categories the handheld lacks stay after it.
  void FiledAnew(Rec& r, const std::string& handCategory, const Rec& desk) const;
  // The pair `Keep` made last holds `r`, which the handheld filed under `handCategory`.
  void FiledBy(std::vector<Pair>* out, const std::optional<std::string>& handCategory) const;
  void Merge(std::vector<Pair>* out, const Pair& p, int32_t conflict) const;

  const Kind& kind_;
  bool privateStays_;
  std::vector<Pair> pairs_;
  std::vector<Rec> archived_;
  std::set<std::string> slots_;  // the handheld's categories after the last HotSync
  std::set<std::string> held_;   // and before it
};

}  // namespace qm::testing::twoway
