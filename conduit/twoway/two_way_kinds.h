// The four kinds of record as the random two-way test handles them: one text form of a record
// that both sides are read into (so that a handheld record and a desktop item can be compared
// field by field), random records and edits drawn from small pools of values (Windows-1252 text
// among them), and the way each side is written: the handheld record's bytes with the tool's
// arguments that make the same record, the desktop item's member assignments as the mail tool
// takes them.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/com.h"

namespace qm::testing::twoway {

// A record: field name -> value, all text (Windows-1252). Every kind has "key" (it begins with the
// record's token, "A7" ...), "category" (the category's name, "" for Unfiled) and "private" ("1"
// or "0").
// A field whose name begins with "_" tells only how an edit is written on its side (a series'
// end as a count, an alarm in a smaller unit, the phone slot a new label takes); the model
// never keeps one.
using Rec = std::map<std::string, std::string>;
using Random = std::mt19937;

// A record without the fields that only tell how it is written.
Rec Plain(const Rec& r);
// The token a record's key begins with ("A7").
std::string TokenOf(const std::string& key);
// The categories of a desktop list ("Business, Garden"), in its order.
std::vector<std::string> CategoryList(const std::string& list);

// The groups of edits that can be switched on and off, each with the model's rules for it. A
// group stays off by default while the product still gets what it checks wrong;
// QM_TWOWAY_EDITS ("name,-name,all") switches groups for a run.
struct EditGroups {
  bool seriesEnds = true;     // series that end by a count, by a date, after 2031 or never
  bool repeatEdits = true;    // a series' end or pattern changed on either side, its skips kept
  bool alarmUnits = true;     // handheld alarms in a smaller unit than the lead time needs
  bool dateEdges = true;      // events at 1970-01-01 and 2031-12-31; desktop events outside them
  bool occurrences = true;    // desktop occurrences changed; a handheld skip plus an event that day
  bool categories = true;     // contacts in several desktop categories
  bool privateSwitch = true;  // the Address Book's private-records setting switched between rounds
  bool phoneLabels = true;    // a handheld phone that takes another label
  bool priorities = true;     // To Do priorities 2 and 4, which share an importance with 1 and 5
  // Contact numbers and e-mails in desktop fields the handheld has no label of its own for (the
  // assistant's phone, the home fax, the second and third e-mail), and contacts whose only
  // address is the home or the other one.
  bool desktopFields = true;
  // What the handheld holds only in part, which the desktop keeps through handheld edits of other
  // fields: desktop notes longer than the handheld holds (of contacts, events, tasks and memos),
  // due dates after 2031 (and tasks due on 2031-12-31, the handheld's last day), desktop notes
  // whose lines end in a CR alone, desktop notes with bytes the handheld's code page cannot show
  // (it shows "?" for them).
  bool longNotes = true;
  bool farDueDates = true;
  bool bareCrs = true;
  bool oddBytes = true;
  // A handheld contact note longer than the desktop takes: each HotSync leaves the record on the
  // handheld, and its desktop copy, as they are, until the handheld shortens the note.
  bool longHandheldNotes = true;
  bool privateEdits = true;  // private records edited on either side while the setting holds them back
  // A handheld reset (its settings lost) before a round's idle HotSync, with edits a conduit left
  // pending (Do Nothing once) still to be carried.
  bool resetHandheld = true;
  bool dateRange = true;  // the Date Book's "Synchronize only a date range" in some sequences
};
const EditGroups& Groups();
// The Date Book's date range, on for a sequence: it runs from kDateRangeFirstDay (in the days
// before the range, only events that the generator puts there on purpose: none on the handheld's
// first day then) to the handheld's last day.
inline constexpr const char* kDateRangeFirstDay = "1990-01-01";
void SetDateRangeOn(bool on);
bool DateRangeOn();
// The groups that are on, as QM_TWOWAY_EDITS takes them ("" for the defaults).
std::string GroupsText();
// True with probability p; a number in [low, high].
bool Chance(Random& random, double p);
int Between(Random& random, int low, int high);

// Member=Value assignments in the order they are made.
using Assignments = std::vector<std::pair<std::string, std::string>>;

// What writing a record on the desktop takes: the item's members (a series' pattern as
// "Recurrence.<member>"), then the occurrences deleted from the saved series ("YYYY-MM-DD HH:MM").
struct DesktopEdit {
  Assignments members;
  std::vector<std::string> deletedOccurrences;
};

// What writing a record on the handheld takes: the record's bytes (its category and private mark
// are the record's attributes) and the handheld tool's FIELD=VALUE arguments that make them.
struct HandheldEdit {
  std::vector<uint8_t> bytes;
  std::vector<std::string> args;
};

class Kind {
 public:
  virtual ~Kind() = default;

  const char* name = "";      // "Address Book": the summary's and the log's "QMR <name>"
  int32_t conduitType = 0;    // the control's conduit type
  const char* database = "";  // the handheld database
  int folder = 0;             // the mail store's default folder
  int itemKind = 0;           // the automation's item kind
  const char* mailKind = "";  // the mail tool's kind ("contact" ...)
  const char* trace = "";     // the conduit's trace, in the user's Quillmere folder
  const char* archive = "";   // the extension of its archive files (one per category)
  char letter = '?';          // the first letter of this kind's tokens

  // The fields the merge visits, in its order. A field a side does not carry (a memo's private
  // mark on the desktop) is left out of that side's view by DesktopView.
  virtual const std::vector<std::string>& Fields() const = 0;
  // Whether two values of a field count as alike when the merge compares them.
  virtual bool Alike(const std::string& field, const std::string& a, const std::string& b) const;
  // A record as the desktop shows it, and the fields only the handheld carries (a memo's private
  // mark): a record the desktop changed keeps the handheld's.
  virtual Rec DesktopView(const Rec& r) const { return r; }
  virtual std::vector<std::string> HandheldOnly() const { return {}; }
  // A record as the handheld shows it: without the fields only the desktop carries (an end after
  // 2031, a contact's second category).
  Rec HandheldView(const Rec& r) const;
  virtual std::vector<std::string> DesktopOnly() const { return {}; }
  // Takes out of a record what the handheld cannot hold of it (an alarm before its first day).
  virtual void HandheldHolds(Rec& /*r*/) const {}
  // Of those, the ones the handheld's version does not take from the desktop's record where it
  // becomes a desktop record of its own (a conflict's copy, one the desktop deleted): a series'
  // end after 2031 it does, as the handheld's "no end" is that end.
  virtual std::vector<std::string> DesktopOnlyOfCopies() const { return DesktopOnly(); }
  // The handheld's version as a desktop record of its own takes what the handheld holds of the
  // desktop's note (the beginning of a long one's lines, its own line ends).
  virtual void CopiedFromHandheld(Rec& /*r*/) const {}
  // Gives the handheld's record `hand`, written over the desktop's `desk`, the fields only the
  // desktop carries that such a write leaves as the desktop has them.
  virtual void KeepDesktopOnly(Rec& /*hand*/, const Rec& /*desk*/) const {}
  // Fields the handheld holds finer than the desktop (a To Do priority of 2 is the desktop's
  // high, as 1 is): the desktop's value, where it is alike to the handheld's, leaves the
  // handheld's as it is.
  virtual std::vector<std::string> Finer() const { return {}; }
  // Sets the fields that follow from others (a memo's key is its first line).
  virtual void Derive(Rec&) const {}
  // Whether a desktop change of a record (from `prior`, as the last HotSync left it, to `desk`)
  // still lets a deletion or an archive on the handheld stand.
  virtual bool YieldsToDeletion(const Rec& /*desk*/, const Rec& /*prior*/) const { return false; }

  // A new record whose key begins with `token`, made on the desktop or the handheld; private only
  // when `mayBePrivate`.
  virtual Rec Make(Random& random, const std::string& token, bool mayBePrivate, bool desktop) const = 0;
  // The edits one side can make to a record, each a name ("note", "when" ...) of fields changed
  // together, and the edit itself. An edit always changes the record.
  virtual std::vector<std::string> Edits(const Rec& r, bool desktop) const = 0;
  virtual void Edit(Rec& r, const std::string& edit, Random& random, bool desktop) const = 0;
  // Whether an edit moves a Date Book event in time or changes its repeat (such edits are made on
  // one side only of a record changed on both).
  virtual bool Structural(const std::string&) const { return false; }
  // Whether an edit changes a series' repeat without moving it (its end or its pattern): the two
  // sides do not both make one to a record.
  virtual bool RepeatOnly(const std::string&) const { return false; }
  // Makes `r` a handheld record longer than the desktop takes (a contact's note over its limit);
  // false for a kind that has none.
  virtual bool MakeTooLongForDesktop(Rec& /*r*/) const { return false; }
  // Makes `r` a record the handheld cannot hold (an event outside its dates); false for a kind
  // that has none.
  virtual bool MakeOutside(Rec& /*r*/, Random& /*random*/) const { return false; }
  // Makes `r` a record the handheld holds but the date range leaves out (an event before the
  // range's first day); false for a kind that has none.
  virtual bool MakeBeforeRange(Rec& /*r*/, Random& /*random*/) const { return false; }
  // One occurrence of the series `series` changed on its own, on `day` or one the kind picks:
  // on the desktop an occurrence with another title and note (and sometimes time), of a new
  // record `token`; on the handheld the event that takes the place of a skipped day, with the
  // series' title at another time. False when the series has no such occurrence.
  virtual bool OccurrenceEvent(const Rec& /*series*/, const std::string& /*token*/, bool /*desktop*/,
                               Random& /*random*/, std::string* /*day*/, Rec* /*event*/) const {
    return false;
  }
  // Marks a record the handheld writes with how it writes it (an alarm in a smaller unit); for a
  // `twin`, added alike on both sides, first gives it what the form shows in.
  virtual void HandheldForm(Rec& /*r*/, Random& /*random*/, bool /*twin*/) const {}
  // The exceptions of `merged` that the two sides' exception lists leave when neither moved the
  // event: those of either side that still fall on the merged repeat's days.
  virtual std::string KeptExceptions(const Rec& /*merged*/, const std::string& a,
                                     const std::string& b) const {
    return a.empty() ? b : a;
  }

  // The handheld record that holds `r`; `before` the record's bytes it replaces (its phone slots
  // are kept), null for a new record.
  virtual HandheldEdit ToHandheld(const Rec& r, const std::vector<uint8_t>* before) const = 0;
  // A handheld record's fields, without its category and private mark. False when the bytes are
  // not a record of this kind.
  virtual bool FromHandheld(const std::vector<uint8_t>& bytes, Rec* r) const = 0;

  // The desktop item that holds `r`; `before` what the item holds now, null for a new item.
  virtual DesktopEdit ToDesktop(const Rec& r, const Rec* before) const = 0;
  virtual Rec FromDesktop(IDispatch* item) const = 0;
  // The records the handheld holds for the item: the item's, and one for each occurrence of a
  // series changed on its own.
  virtual std::vector<Rec> FromDesktopAll(IDispatch* item) const { return {FromDesktop(item)}; }
};

// Address Book, Date Book, To Do List, Memo Pad.
const std::vector<const Kind*>& Kinds();

// The occurrences of a Date Book record's repeat ("YYYY-MM-DD"), at most `count`, from its start
// to the repeat's end.
std::vector<std::string> Occurrences(const Rec& event, int count);

// "YYYY-MM-DD" of the days since 1970-01-01, and back (-1 for a text that is no date).
std::string DayText(int64_t days);
int64_t DayOf(const std::string& text);

// A record as one line: "key" first, then the other fields with a value, in UTF-8.
std::string Describe(const Rec& r);
// A value as a shell word the tools take: UTF-8, quoted when it holds anything but letters,
// digits and "-_.:@/,+". A line break becomes the tools' "\n".
std::string ShellWord(const std::string& cp1252);

}  // namespace qm::testing::twoway
