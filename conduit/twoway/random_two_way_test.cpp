// Random two-way HotSyncs on a demo machine, all four conduits at once, each checked against the
// reference model (two_way_model.h). A sequence starts from empty sides with records added on
// both (some alike), a first HotSync, then rounds: each round draws every conduit's sync method
// and conflict rule, sometimes makes the HotSync a slow one (the handheld was last at another PC)
// and sometimes leaves the clock in the second the last HotSync ended, makes random adds,
// changes, deletions and archives on both sides (a record changed on both, deleted on one and
// changed on the other ...), runs HotSync.exe and compares both sides, record by record and
// field by field, with what the model says; then a second HotSync with no changes must change
// nothing. A round that fails prints its seed, the commands that replay it with the tools, and
// the one command that replays the sequence up to it.
//
// Groups of edits (two_way_kinds.h) add what users do beyond that, each with the model's rules for
// it: series that end by a count, a date, after 2031 or never; a series' end or pattern changed on
// either side; handheld alarms in a smaller unit; events at the edges of the handheld's dates and
// desktop events outside them, added there or moved there; occurrences of a series changed on the
// desktop, a skip and an event in its place on the handheld; contacts in several desktop
// categories; the Address Book's private-records setting switched between rounds; private
// records edited on either side while that setting holds them back (switched off with such edits
// pending, they meet as changes); a handheld phone that takes another label; To Do priorities that
// share an importance, under Re-Synchronize too; a reset handheld before a round's idle HotSync;
// the Date Book synchronizing only a date range in some sequences, with desktop events added
// before it or moved there; desktop notes the handheld holds only in part (too long, lines ended
// by a CR alone, bytes its code page cannot show) and contacts in more categories than it has
// slots, each kept whole on the desktop through handheld edits of other fields; a handheld contact
// note longer than the desktop takes, left on the handheld until it is shortened. QM_TWOWAY_EDITS
// switches them ("all", "-all,series-ends" ...); the replay command names the groups of its run.
// QM_TWOWAY_HISTORY prints a sequence's edits.
//
// CI runs one short sequence whose seed changes with each commit (QM_TWOWAY_SEED, as
// scripts/test.sh sets it); scripts/sweep.sh runs many long ones.
#include <errno.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conduit/interrupt/interrupt_fixture.h"
#include "conduit/twoway/two_way_kinds.h"
#include "conduit/twoway/two_way_model.h"
#include "foundation/control_file.h"
#include "foundation/key_list.h"
#include "foundation/map_file.h"
#include "foundation/text_utils.h"
#include "platform/hotsync/user_list.h"
#include "platform/mailclient/automation.h"
#include "platform/mailclient/mail_store.h"
#include "platform/mailclient/mail_time.h"
#include "platform/mailclient/member_map.h"
#include "platform/win32/win_clock.h"

namespace qm::testing::twoway {
namespace {

constexpr uint32_t kDefaultSeed = 20261215;
constexpr int kCiRounds = 3;
constexpr int kSweepRounds = 8;
constexpr int kSweepSequences = 32;

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? int(std::strtoul(text, nullptr, 0)) : fallback;
}
uint32_t BaseSeed() { return uint32_t(EnvNumber("QM_TWOWAY_SEED", int(kDefaultSeed))); }

const char* MethodName(int32_t method) {
  switch (method) {
    case kSyncSynchronize:
      return "Synchronize";
    case kSyncDesktopToHandheld:
      return "Desktop overwrites handheld";
    case kSyncHandheldToDesktop:
      return "Handheld overwrites desktop";
    case kSyncResyncOnce:
      return "Re-Synchronize";
    default:
      return "Do nothing";
  }
}
const char* RuleName(int32_t rule) {
  return rule == kConflictUseDesktop    ? "use desktop data"
         : rule == kConflictUseHandheld ? "use handheld data"
                                        : "add records to both sides";
}

// A side's records as read back, with where each is.
struct Side {
  std::vector<Rec> records;
  std::vector<uint32_t> ids;          // handheld record ids
  std::vector<std::string> entryIds;  // desktop entry ids
  std::vector<std::string> problems;  // records that do not read
  std::string raw;                    // everything a HotSync could change, for the idle check
};

// The records of `want` and `have` that the other lacks, as lines.
std::string Difference(const std::vector<Rec>& want, const std::vector<Rec>& have) {
  std::vector<Rec> missing, extra;
  std::set_difference(want.begin(), want.end(), have.begin(), have.end(), std::back_inserter(missing));
  std::set_difference(have.begin(), have.end(), want.begin(), want.end(), std::back_inserter(extra));
  std::string out;
  for (const Rec& r : missing) out += "    missing:    " + Describe(r) + "\n";
  for (const Rec& r : extra) out += "    unexpected: " + Describe(r) + "\n";
  return out;
}

// The lines of one snapshot that the other lacks, each way, as lines.
std::string ChangedLines(const std::string& before, const std::string& after) {
  auto lines = [](const std::string& text) {
    std::multiset<std::string> out;
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      out.insert(text.substr(at, end - at));
      at = end + 1;
    }
    return out;
  };
  const std::multiset<std::string> a = lines(before), b = lines(after);
  std::vector<std::string> gone, came;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(gone));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(came));
  // A handheld record's bytes are shown as far as they are text; a zero byte as a dot, another
  // control byte by its value, so that a change in a flag or an id shows too.
  auto shown = [](const std::string& l) {
    std::string out;
    for (char c : l) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte == 0) {
        out += '.';
      } else if (byte < 0x20) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", byte);
        out += hex;
      } else {
        out += c;
      }
    }
    return out;
  };
  std::string out;
  for (const std::string& l : gone) out += "    before: " + shown(l) + "\n";
  for (const std::string& l : came) out += "    after:  " + shown(l) + "\n";
  return out;
}

class RandomTwoWayTest : public InterruptTest {
 protected:
  void SetUp() override {
    InterruptTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // The sequence brings its own records: the demo's samples go.
    for (const Kind* kind : Kinds()) {
      EditHandheldDatabase(kind->database, [](handheld::HandheldDatabase& db) { db.records.clear(); });
      DesktopFolder folder(kind->folder);
      ASSERT_TRUE(folder.ok()) << kind->name;
      for (int i = folder.Count(); i >= 1; --i)
        ASSERT_TRUE(DesktopFolder::Call(folder.Item(i).Get(), "Delete"));
    }
  }
  void TearDown() override {
    mail::CloseStores();
    CoUninitialize();
    InterruptTest::TearDown();
  }

  // Runs a sequence: the first HotSync and `rounds` rounds after it. False when a round failed
  // (the failure is reported, with its replay).
  bool RunSequence(uint32_t seed, int rounds, const std::string& replayFilter);

  int hotSyncs_ = 0;
  int records_ = 0;  // records both sides held at the end

 private:
  // ---- the machine ----
  Side ReadHandheld(const Kind& kind);
  Side ReadDesktop(const Kind& kind);
  uint8_t HandheldCategory(handheld::HandheldDatabase& db, const Kind& kind, const std::string& name);
  // `raw`: the record with the fields that tell how it is written, when it has any.
  void HandheldAdd(const Kind& kind, Pair& p, const Rec* raw = nullptr);
  void HandheldChange(const Kind& kind, Pair& p, const Rec& now);
  // The handheld changes its copy of an event the desktop moved out of the handheld's dates (its
  // title, note, alarm, category or time).
  void ChangeStrandedCopy(Model& model, Random& random, size_t pair);
  // Whether the handheld still holds a copy of an event the desktop moved out of its dates.
  static bool StrandedCopies(const Model& model);
  void HandheldDelete(const Kind& kind, Pair& p, bool archive);
  void DesktopAdd(const Kind& kind, Pair& p, const Rec* raw = nullptr);
  void DesktopChange(const Kind& kind, Pair& p, const Rec& now);
  // Deletes the series' occurrences at the given local times ("YYYY-MM-DD hh:mm").
  void DeleteOccurrences(const Kind& kind, DesktopFolder& folder, const std::string& entryId,
                         const std::vector<std::string>& times);
  void DesktopDelete(const Kind& kind, Pair& p);
  // Changes the series' occurrence of `day` to `event` (its title, note, start and end).
  void DesktopChangeOccurrence(const Kind& kind, const Pair& series, const std::string& day,
                               const Rec& event);
  // An occurrence of a series changed on its own, on the desktop (`desktop`) or on the handheld
  // (a skip and an event in its place), sometimes on the other side too: true when made.
  bool ChangeOccurrence(Model& model, Random& random, size_t series, bool desktop);
  bool PutMembers(const Kind& kind, IDispatch* item, const Assignments& members);
  void SetPrivateOption(const Kind& kind, bool stays);
  // The handheld's settings lost (a reset, or garbage in its device file): the next HotSync is a
  // slow one for a new or reset handheld.
  void ResetHandheld(Random& random);
  // The Date Book's "Synchronize only a date range" from kDateRangeFirstDay to the handheld's last
  // day (the days before today and after it that the range asks for).
  void SetDateRange(const Kind& kind);
  // A desktop event the date range leaves out: one added before it, or one in step moved there
  // (whose handheld copy the HotSync may leave or take away). False when none was made.
  bool DesktopBeforeRange(Model& model, Random& random, const std::string& what, std::vector<size_t>* both);

  // ---- a round ----
  // `method`: the round's sync method. Under Re-Synchronize no record is changed (it sets the last
  // HotSync's copies aside, and takes a record the sides hold apart for one changed on both).
  void DrawOps(Model& model, Random& random, int count, int32_t method);
  // The records of both sides before the first HotSync; private ones only when `privateToo`.
  void DrawFirstRecords(Model& model, Random& random, bool privateToo);
  void TwinAdd(Model& model, Random& random);
  // Private records private on both sides edited on the handheld, the desktop or both while the
  // setting keeps private records on the handheld.
  void EditHeldBackRecords(Model& model, Random& random);
  // Compares both sides of every conduit with the models; problems go to `report`. On success
  // the pairs learn where their records are.
  bool Check(std::vector<Model>& models, std::string* report);
  std::string Snapshot();
  std::string Token(const Kind& kind) {
    return std::string(1, kind.letter) + std::to_string(++tokens_[kind.letter]);
  }

  void Say(const std::string& line) { transcript_ += "  " + line + "\n"; }

  std::map<char, int> tokens_;
  // The series with occurrences changed on their own ("E4": their days), the series whose
  // handheld events took their title ("E4"), and those events ("key|start"): the events are
  // left alone, and so are what the series' edits would change of them.
  std::map<std::string, std::set<std::string>> linked_;
  std::set<std::string> sameTitle_;
  std::set<std::string> events_;
  std::string transcript_;
};

// ---- the machine --------------------------------------------------------------------------------

Side RandomTwoWayTest::ReadHandheld(const Kind& kind) {
  Side side;
  handheld::HandheldDatabase db;
  if (handheld::LoadHandheldDatabase(HandheldDatabaseFile(kind.database), &db) != handheld::PdbStatus::kOk) {
    side.problems.push_back(std::string(kind.database) + " does not load");
    return side;
  }
  handheld::AppInfoBlock info;
  const bool categories = handheld::UnpackAppInfo(db.appInfo, &info);
  side.raw = std::string(db.appInfo.begin(), db.appInfo.end()) + "\n";
  for (const handheld::HandheldRecord& rec : db.records) {
    side.raw += std::to_string(rec.id) + " " + std::to_string(rec.attributes) + " " +
                std::to_string(rec.category) + " " + std::string(rec.data.begin(), rec.data.end()) + "\n";
    if (rec.attributes & handheld::kAttrDeleted) continue;
    Rec r;
    if (!kind.FromHandheld(rec.data, &r)) {
      side.problems.push_back("handheld record " + std::to_string(rec.id) + " does not read");
      continue;
    }
    r["category"] = categories && rec.category > 0 ? info.categories.names[rec.category & 15] : "";
    r["private"] = rec.attributes & handheld::kAttrPrivate ? "1" : "0";
    side.records.push_back(r);
    side.ids.push_back(rec.id);
  }
  return side;
}

Side RandomTwoWayTest::ReadDesktop(const Kind& kind) {
  Side side;
  DesktopFolder folder(kind.folder);
  if (!folder.ok()) {
    side.problems.push_back("the desktop folder does not open");
    return side;
  }
  for (int i = 1, count = folder.Count(); i <= count; ++i) {
    ComPtr<IDispatch> item = folder.Item(i);
    if (!item) continue;
    // (An occurrence changed on its own is a record of the item's: it has no entry id of its own.)
    const std::string entryId = DesktopFolder::Text(item.Get(), "EntryID");
    const std::string modified = std::to_string(DesktopFolder::Date(item.Get(), "LastModificationTime"));
    const std::vector<Rec> records = kind.FromDesktopAll(item.Get());
    for (const Rec& r : records) {
      side.entryIds.push_back(&r == &records.front() ? entryId : "");
      side.records.push_back(r);
      side.raw += entryId + " " + modified + " " + Describe(r) + "\n";
    }
  }
  return side;
}

// The categories the handheld's database of a kind has now.
std::set<std::string> HandheldCategories(const Kind& kind) {
  std::set<std::string> names;
  handheld::HandheldDatabase db;
  handheld::AppInfoBlock info;
  if (handheld::LoadHandheldDatabase(HandheldDatabaseFile(kind.database), &db) != handheld::PdbStatus::kOk ||
      !handheld::UnpackAppInfo(db.appInfo, &info))
    return names;
  for (int i = 1; i < handheld::kCategoryCount; ++i)
    if (!info.categories.names[size_t(i)].empty()) names.insert(info.categories.names[size_t(i)]);
  return names;
}

// Whether the desktop's records name a category the handheld's list lacks while it has a free
// slot: a HotSync that left the handheld as it was (Handheld Overwrites Desktop) leaves it for the
// next one that compares to add.
bool CategoriesToAdd(const Model& model) {
  const std::set<std::string> now = HandheldCategories(model.kind());
  if (now.size() >= size_t(handheld::kCategoryCount - 1)) return false;
  for (const Rec& r : model.Desktop()) {
    std::string list = r.count("category") ? r.at("category") : std::string();
    if (r.count("morecats") && !r.at("morecats").empty()) list += ", " + r.at("morecats");
    for (const std::string& part : CategoryList(list))
      if (!now.count(part)) return true;
  }
  return false;
}

// The index of a category on the handheld, added as the handheld's own application adds one.
uint8_t RandomTwoWayTest::HandheldCategory(handheld::HandheldDatabase& db, const Kind& kind,
                                           const std::string& name) {
  if (name.empty()) return 0;
  handheld::AppInfoBlock info;
  if (!handheld::UnpackAppInfo(db.appInfo, &info)) return 0;
  for (int i = 1; i < handheld::kCategoryCount; ++i)
    if (info.categories.names[size_t(i)] == name) return uint8_t(i);
  for (int i = 1; i < handheld::kCategoryCount; ++i) {
    if (!info.categories.names[size_t(i)].empty()) continue;
    info.categories.names[size_t(i)] = name;
    info.categories.ids[size_t(i)] = ++info.categories.lastUniqueId;
    info.categories.renamed |= uint16_t(1u << i);
    db.appInfo = handheld::PackAppInfo(info);
    Say("# the handheld's " + std::string(kind.database) + " gets category " + std::to_string(i) + ", " +
        ShellWord(name) + ", as its application adds one");
    return uint8_t(i);
  }
  ADD_FAILURE() << kind.database << ": no free category for " << name;
  return 0;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += " " + w;
  return out;
}
std::vector<std::string> Quoted(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    const size_t eq = a.find('=');
    // The tools' arguments are UTF-8 already: only quoting is left.
    std::string value = a.substr(eq + 1);
    bool plain = !value.empty();
    for (char c : value)
      if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("-_.:@/,+", c)) plain = false;
    std::string word = a.substr(0, eq + 1);
    if (plain) {
      word += value;
    } else {
      word += "'";
      for (char c : value) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
      word += "'";
    }
    out.push_back(word);
  }
  return out;
}

void RandomTwoWayTest::HandheldAdd(const Kind& kind, Pair& p, const Rec* raw) {
  EditHandheldDatabase(kind.database, [&](handheld::HandheldDatabase& db) {
    const HandheldEdit edit = kind.ToHandheld(raw ? *raw : p.h, nullptr);
    handheld::HandheldRecord rec;
    rec.id = db.AssignId();
    rec.attributes = uint8_t(handheld::kAttrDirty | (p.h.at("private") == "1" ? handheld::kAttrPrivate : 0));
    rec.category = HandheldCategory(db, kind, p.h.at("category"));
    rec.data = edit.bytes;
    db.records.push_back(rec);
    p.handId = rec.id;
    Say("qm-handheld add " + std::string(kind.database) + Joined(Quoted(edit.args)) +
        (rec.category ? " --category " + std::to_string(rec.category) : "") +
        (p.h.at("private") == "1" ? " --private" : "") + "   # id " + std::to_string(rec.id));
  });
}

void RandomTwoWayTest::HandheldChange(const Kind& kind, Pair& p, const Rec& now) {
  EditHandheldDatabase(kind.database, [&](handheld::HandheldDatabase& db) {
    const int index = db.FindIndex(p.handId);
    ASSERT_GE(index, 0) << kind.database << " has no record " << p.handId;
    handheld::HandheldRecord& rec = db.records[size_t(index)];
    const HandheldEdit edit = kind.ToHandheld(now, &rec.data);
    std::string options;
    // (A record the handheld left in its category stays where the handheld files it.)
    const uint8_t category = now.at("category") == p.h.at("category")
                                 ? rec.category
                                 : HandheldCategory(db, kind, now.at("category"));
    if (category != rec.category) options += " --category " + std::to_string(category);
    const bool isPrivate = now.at("private") == "1";
    if (isPrivate != bool(rec.attributes & handheld::kAttrPrivate))
      options += isPrivate ? " --private" : " --private=0";
    rec.data = edit.bytes;
    rec.category = category;
    rec.attributes = uint8_t((rec.attributes & ~handheld::kAttrPrivate) | handheld::kAttrDirty |
                             (isPrivate ? handheld::kAttrPrivate : 0));
    Say("qm-handheld change " + std::string(kind.database) + " " + std::to_string(p.handId) +
        Joined(Quoted(edit.args)) + options + "   # " + ShellWord(p.h.at("key")));
  });
}

void RandomTwoWayTest::HandheldDelete(const Kind& kind, Pair& p, bool archive) {
  EditHandheldDatabase(kind.database, [&](handheld::HandheldDatabase& db) {
    const int index = db.FindIndex(p.handId);
    ASSERT_GE(index, 0) << kind.database << " has no record " << p.handId;
    handheld::HandheldRecord& rec = db.records[size_t(index)];
    if (archive) {
      rec.attributes |= handheld::kAttrDeleted | handheld::kAttrArchived | handheld::kAttrDirty;
    } else {
      rec.attributes = uint8_t((rec.attributes | handheld::kAttrDeleted | handheld::kAttrDirty) &
                               ~handheld::kAttrArchived);
      rec.data.clear();
    }
    Say("qm-handheld delete " + std::string(kind.database) + " " + std::to_string(p.handId) +
        (archive ? " --archive" : "") + "   # " + ShellWord(p.h.at("key")));
  });
}

// Puts members on an item as the mail tool puts them: each by its type, a pattern's through the
// item's recurrence pattern.
bool RandomTwoWayTest::PutMembers(const Kind& kind, IDispatch* item, const Assignments& members) {
  ComPtr<IDispatch> pattern;
  for (const auto& [member, value] : members) {
    const bool ofPattern = member.rfind("Recurrence.", 0) == 0;
    const std::string name = ofPattern ? member.substr(11) : member;
    mail::Value type = mail::Value::kText;
    if (ofPattern) {
      if (!pattern) pattern = DesktopFolder::Obj(item, "GetRecurrencePattern");
      type = name == "NoEndDate"                      ? mail::Value::kBool
             : name.find("Date") != std::string::npos ? mail::Value::kDate
                                                      : mail::Value::kLong;
    } else {
      const mail::MemberProp* prop = mail::FindMemberProp(kind.itemKind, name);
      if (!prop) return false;
      type = prop->value;
    }
    VARIANT v;
    VariantInit(&v);
    if (type == mail::Value::kLong) {
      v = mail::VarLong(std::stoi(value));
    } else if (type == mail::Value::kBool) {
      v = mail::VarBool(value == "1");
    } else if (type == mail::Value::kDate) {
      SYSTEMTIME st{};
      st.wYear = WORD(std::stoi(value.substr(0, 4)));
      st.wMonth = WORD(std::stoi(value.substr(5, 2)));
      st.wDay = WORD(std::stoi(value.substr(8, 2)));
      if (value.size() >= 16) {
        st.wHour = WORD(std::stoi(value.substr(11, 2)));
        st.wMinute = WORD(std::stoi(value.substr(14, 2)));
      }
      DATE date = 0;
      mail::DateFromParts(st, &date);
      v = mail::VarDate(date);
    } else {
      v = mail::VarText(value);
    }
    if (!DesktopFolder::Put(ofPattern ? pattern.Get() : item, name, v)) {
      ADD_FAILURE() << kind.name << ": " << member << "=" << value << " refused";
      return false;
    }
  }
  return true;
}

std::vector<std::string> MemberArgs(const Assignments& members) {
  std::vector<std::string> args;
  for (const auto& [member, value] : members) args.push_back(member + "=" + ShellWord(value));
  return args;
}

// The occurrence of the series `entryId` at a local time ("YYYY-MM-DD hh:mm"), or on a day.
ComPtr<IDispatch> Occurrence(DesktopFolder& folder, const std::string& entryId, const std::string& when) {
  ComPtr<IDispatch> series = folder.ItemFromId(entryId);
  if (!series) return {};
  ComPtr<IDispatch> pattern = DesktopFolder::Obj(series.Get(), "GetRecurrencePattern");
  const bool timed = when.size() >= 16;
  SYSTEMTIME st{WORD(std::stoi(when.substr(0, 4))),
                WORD(std::stoi(when.substr(5, 2))),
                0,
                WORD(std::stoi(when.substr(8, 2))),
                WORD(timed ? std::stoi(when.substr(11, 2)) : 0),
                WORD(timed ? std::stoi(when.substr(14, 2)) : 0),
                0,
                0};
  DATE date = 0;
  mail::DateFromParts(st, &date);
  return DesktopFolder::Obj(pattern.Get(), "GetOccurrence", {mail::VarDate(date)});
}

void RandomTwoWayTest::DeleteOccurrences(const Kind& kind, DesktopFolder& folder, const std::string& entryId,
                                         const std::vector<std::string>& times) {
  for (const std::string& when : times) {
    ComPtr<IDispatch> occurrence = Occurrence(folder, entryId, when);
    ASSERT_TRUE(DesktopFolder::Call(occurrence.Get(), "Delete")) << kind.name << ": occurrence " << when;
    Say("qm-mail delete-occurrence " + entryId + " '" + when + "'");
  }
}

void RandomTwoWayTest::DesktopAdd(const Kind& kind, Pair& p, const Rec* raw) {
  // A new item's empty texts are what it holds already.
  DesktopEdit edit = kind.ToDesktop(raw ? *raw : p.d, nullptr);
  edit.members.erase(std::remove_if(edit.members.begin(), edit.members.end(),
                                    [](const auto& m) { return m.second.empty(); }),
                     edit.members.end());
  DesktopFolder folder(kind.folder);
  ComPtr<IDispatch> item = folder.Add(kind.itemKind);
  ASSERT_TRUE(item && PutMembers(kind, item.Get(), edit.members) && DesktopFolder::Call(item.Get(), "Save"))
      << kind.name << ": " << Describe(p.d);
  p.entryId = DesktopFolder::Text(item.Get(), "EntryID");
  Say("qm-mail add " + std::string(kind.mailKind) + Joined(MemberArgs(edit.members)) + "   # " + p.entryId);
  DeleteOccurrences(kind, folder, p.entryId, edit.deletedOccurrences);
}

void RandomTwoWayTest::DesktopChange(const Kind& kind, Pair& p, const Rec& now) {
  const DesktopEdit edit = kind.ToDesktop(now, &p.d);
  DesktopFolder folder(kind.folder);
  if (!edit.members.empty()) {
    ComPtr<IDispatch> item = folder.ItemFromId(p.entryId);
    ASSERT_TRUE(item && PutMembers(kind, item.Get(), edit.members) && DesktopFolder::Call(item.Get(), "Save"))
        << kind.name << ": " << Describe(now);
    Say("qm-mail change " + p.entryId + Joined(MemberArgs(edit.members)) + "   # " +
        ShellWord(p.d.at("key")));
  }
  DeleteOccurrences(kind, folder, p.entryId, edit.deletedOccurrences);
}

void RandomTwoWayTest::DesktopChangeOccurrence(const Kind& kind, const Pair& series, const std::string& day,
                                               const Rec& event) {
  DesktopFolder folder(kind.folder);
  ComPtr<IDispatch> occurrence = Occurrence(folder, series.entryId, day);
  const Assignments members = {{"Subject", event.at("key")},
                               {"Body", event.at("note")},
                               {"Start", event.at("start")},
                               {"End", event.at("end")}};
  ASSERT_TRUE(occurrence && PutMembers(kind, occurrence.Get(), members) &&
              DesktopFolder::Call(occurrence.Get(), "Save"))
      << kind.name << ": occurrence " << day << " of " << series.entryId;
  Say("qm-mail change-occurrence " + series.entryId + " " + day + Joined(MemberArgs(members)));
}

bool RandomTwoWayTest::ChangeOccurrence(Model& model, Random& random, size_t i, bool desktop) {
  const Kind& kind = model.kind();
  std::string day;
  Rec event;
  const std::string token = TokenOf(model.pairs()[i].h.at("key"));
  if (!kind.OccurrenceEvent(desktop ? model.pairs()[i].d : model.pairs()[i].h, Token(kind), desktop, random,
                            &day, &event))
    return false;
  // The other side sometimes changes the same occurrence (a conflict), or on the handheld the
  // series' title, note or end around the desktop's change.
  Rec other;
  const bool both =
      Chance(random, 0.4) && kind.OccurrenceEvent(desktop ? model.pairs()[i].h : model.pairs()[i].d,
                                                  Token(kind), !desktop, random, &day, &other);
  auto skip = [&](Rec r) {
    std::set<std::string> days = {day};
    for (size_t at = 0; at < r.at("exceptions").size();) {
      const size_t semi = r.at("exceptions").find(';', at);
      days.insert(r.at("exceptions").substr(at, semi == std::string::npos ? std::string::npos : semi - at));
      at = semi == std::string::npos ? r.at("exceptions").size() : semi + 1;
    }
    std::string list;
    for (const std::string& d : days) list += (list.empty() ? "" : ";") + d;
    r["exceptions"] = list;
    return r;
  };
  const std::string tag = token + "@" + day;
  for (const bool onDesktop : {desktop, !desktop}) {
    if (onDesktop != desktop && !both) break;
    const Rec& e = onDesktop == desktop ? event : other;
    if (onDesktop) {
      DesktopChangeOccurrence(kind, model.pairs()[i], day, e);
      model.ChangeOnDesktop(i, skip(model.pairs()[i].d));
      const size_t j = model.AddOnDesktop(e);
      model.pairs()[j].occurrence = tag;
    } else {
      const Rec now = skip(model.pairs()[i].h);
      HandheldChange(kind, model.pairs()[i], now);
      model.ChangeOnHandheld(i, now);
      const size_t j = model.AddOnHandheld(e);
      HandheldAdd(kind, model.pairs()[j]);
      model.pairs()[j].occurrence = tag;
      sameTitle_.insert(token);
    }
    if (HasFatalFailure()) return true;
    events_.insert(e.at("key") + "|" + e.at("start"));
  }
  linked_[token].insert(day);
  return true;
}

void RandomTwoWayTest::DesktopDelete(const Kind& kind, Pair& p) {
  DesktopFolder folder(kind.folder);
  ComPtr<IDispatch> item = folder.ItemFromId(p.entryId);
  ASSERT_TRUE(DesktopFolder::Call(item.Get(), "Delete")) << kind.name << ": " << p.entryId;
  Say("qm-mail delete " + p.entryId + "   # " + ShellWord(p.d.at("key")));
}

// The field map of a kind's conduit, changed by `change` and written back.
template <typename Change>
void EditFieldMap(const Kind& kind, Change change) {
  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  const CPsCtrl* ctrl = user.GetCtrl(kind.conduitType);
  ASSERT_NE(ctrl, nullptr);
  CPsMapFile map;
  ASSERT_EQ(map.ReadMapFile(ctrl->GetMapFilePath()), 0);
  change(map);
  ASSERT_EQ(map.WriteMapFile(ctrl->GetMapFilePath()), 0);
}

void RandomTwoWayTest::SetPrivateOption(const Kind& kind, bool stays) {
  EditFieldMap(kind, [&](CPsMapFile& map) { map.SetOptionWord(2, stays ? 1 : 0); });
}

void RandomTwoWayTest::SetDateRange(const Kind& kind) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const int64_t today = DaysFromCivil(now.wYear, now.wMonth, now.wDay);
  const int64_t first = DaysFromCivil(std::stoi(std::string(kDateRangeFirstDay).substr(0, 4)),
                                      unsigned(std::stoi(std::string(kDateRangeFirstDay).substr(5, 2))),
                                      unsigned(std::stoi(std::string(kDateRangeFirstDay).substr(8, 2))));
  EditFieldMap(kind, [&](CPsMapFile& map) {
    map.SetOptionWord(56, 1);
    map.SetOptionWord(57, uint32_t(today - first));
    map.SetOptionWord(58, 32000);  // beyond the handheld's last day, which the range then ends on
  });
}

bool RandomTwoWayTest::DesktopBeforeRange(Model& model, Random& random, const std::string& what,
                                          std::vector<size_t>* both) {
  const Kind& kind = model.kind();
  if (!DateRangeOn() || kind.conduitType != 1) return false;
  if (what == "desk add before range") {
    Say("# " + std::string(kind.name) + ": " + what);
    Rec r = kind.Make(random, Token(kind), false, true);
    kind.MakeBeforeRange(r, random);
    const size_t i = model.AddOutsideOnDesktop(r);
    DesktopAdd(kind, model.pairs()[i], &r);
    return true;
  }
  // An event in step (not a series) that the desktop moves before the range.
  auto event = std::find_if(both->rbegin(), both->rend(), [&](size_t i) {
    return model.pairs()[i].h.count("repeat") && model.pairs()[i].h.at("repeat").empty();
  });
  if (event == both->rend()) return false;
  const size_t i = *event;
  both->erase(std::next(event).base());
  Say("# " + std::string(kind.name) + ": " + what);
  Rec now = model.pairs()[i].d;
  kind.MakeBeforeRange(now, random);
  kind.Edit(now, "key", random, true);
  DesktopChange(kind, model.pairs()[i], now);
  model.MoveOutsideOnDesktop(i, now);
  return true;
}

void RandomTwoWayTest::ChangeStrandedCopy(Model& model, Random& random, size_t pair) {
  const Kind& kind = model.kind();
  Pair& p = model.pairs()[pair];
  std::vector<std::string> edits;
  for (const std::string& e : kind.Edits(p.h, false))
    if (e == "key" || e == "note" || e == "alarm" || (e == "category" && !model.Unslotted(p.h) && !p.filed) ||
        e == "when")
      edits.push_back(e);
  std::shuffle(edits.begin(), edits.end(), random);
  edits.resize(std::min<size_t>(edits.size(), size_t(Between(random, 1, 2))));
  Rec now = p.h;
  for (const std::string& e : edits) kind.Edit(now, e, random, false);
  if (now == p.h) kind.Edit(now, "key", random, false);
  kind.HandheldForm(now, random, false);
  Say("# (the handheld changes its copy: " + Describe(Plain(now)) + ")");
  HandheldChange(kind, p, now);
  model.ChangeOnHandheld(pair, now);
}

bool RandomTwoWayTest::StrandedCopies(const Model& model) {
  for (const Pair& p : model.pairs())
    if (p.outside && p.HandLive()) return true;
  return false;
}

// ---- a round --------------------------------------------------------------------------------

void RandomTwoWayTest::DrawFirstRecords(Model& model, Random& random, bool privateToo) {
  const Kind& kind = model.kind();
  const bool deskPrivate = privateToo && kind.HandheldOnly().empty();
  for (int n = Between(random, 2, 4); n > 0; --n) {
    Rec r = kind.Make(random, Token(kind), privateToo, false);
    kind.HandheldForm(r, random, false);
    const size_t i = model.AddOnHandheld(r);
    HandheldAdd(kind, model.pairs()[i], &r);
  }
  for (int n = Between(random, 2, 4); n > 0; --n) {
    const Rec r = kind.Make(random, Token(kind), deskPrivate, true);
    const size_t i = model.AddOnDesktop(r);
    DesktopAdd(kind, model.pairs()[i], &r);
  }
  TwinAdd(model, random);
}

// A record added alike on both sides (the handheld may write it in a form of its own).
void RandomTwoWayTest::TwinAdd(Model& model, Random& random) {
  const Kind& kind = model.kind();
  Rec hand = kind.Make(random, Token(kind), false, true);
  kind.HandheldForm(hand, random, true);
  const Rec r = Plain(hand);
  const size_t i = model.AddOnBoth(r);
  HandheldAdd(kind, model.pairs()[i], &hand);
  DesktopAdd(kind, model.pairs()[i], &r);
}

// What a user does between two HotSyncs: `count` acts on one conduit's records, each on a
// record in step (or a new one), on one side or on both.
void RandomTwoWayTest::DrawOps(Model& model, Random& random, int count, int32_t method) {
  const Kind& kind = model.kind();
  const bool onlyAddsAndDeletions = method == kSyncResyncOnce;
  const bool stays = model.privateStays();
  const bool deskPrivate = !stays && kind.HandheldOnly().empty();
  std::vector<size_t> both, handOnly, stranded, tooLong;
  for (size_t i = 0; i < model.pairs().size(); ++i) {
    const Pair& p = model.pairs()[i];
    if (p.tooLong) tooLong.push_back(i);
    const bool event = p.h.count("start") && events_.count(p.h.at("key") + "|" + p.h.at("start"));
    if (p.hand == Pair::Hand::kSame && p.desk == Pair::Desk::kSame && !model.Hidden(p) && !event &&
        !p.outside)
      both.push_back(i);
    if (p.outside && p.hand == Pair::Hand::kSame) stranded.push_back(i);
    if (p.hand == Pair::Hand::kSame && p.desk == Pair::Desk::kNone) handOnly.push_back(i);
  }
  std::shuffle(both.begin(), both.end(), random);
  std::shuffle(handOnly.begin(), handOnly.end(), random);
  // Two records one side cannot tell apart (a To Do's priorities 1 and 2 are both the desktop's
  // high importance) while the other side holds them apart: which of the one side's copies the
  // conduit pairs with which of the other's is not the test's to know (a Re-Synchronize pairs
  // them by what they hold), nor is it where the test reads back where each record is. An edit
  // on that side of such a record is left out: its outcome turns on the pairing.
  // Two records alike on both sides are as unsure for an edit on both: which desktop copy goes
  // with which handheld one is the conduit's, and the test reads both back alike either way.
  auto unsure = [&](size_t i, bool handTouches, bool deskTouches) {
    const Pair& p = model.pairs()[i];
    for (size_t j = 0; j < model.pairs().size(); ++j) {
      const Pair& q = model.pairs()[j];
      if (j == i) continue;
      const bool deskAlike = q.DeskLive() && p.DeskLive() && q.d == p.d;
      const bool handAlike = q.HandLive() && p.HandLive() && model.HandheldView(q) == model.HandheldView(p);
      if (deskTouches && deskAlike && !handAlike) return true;
      if (handTouches && handAlike && !deskAlike) return true;
      if (handTouches && deskTouches && handAlike && deskAlike) return true;
    }
    return false;
  };

  // Edits one side makes: one or two of the kind's, but no private mark where private records
  // stay on the handheld (except on the handheld's own side of a record no desktop touches).
  using Barred = std::vector<std::string>;
  auto edits = [&](const Rec& r, bool desktop, bool privateToo, const Barred& barred) {
    std::vector<std::string> all;
    // The handheld files a record under one category it has: one whose desktop list names a
    // category the handheld lacks is not filed anew there (the desktop's list would keep what the
    // handheld's category leaves of it, which the handheld does not show).
    for (const std::string& e : kind.Edits(r, desktop))
      if ((e != "private" || privateToo) && std::find(barred.begin(), barred.end(), e) == barred.end() &&
          (desktop || e != "category" || !model.Unslotted(r)))
        all.push_back(e);
    std::shuffle(all.begin(), all.end(), random);
    all.resize(std::min<size_t>(all.size(), size_t(Between(random, 1, 2))));
    return all;
  };
  auto edited = [&](Rec r, const std::vector<std::string>& list, bool desktop) {
    const Rec before = r;
    for (const std::string& e : list) kind.Edit(r, e, random, desktop);
    // Two edits can undo each other (a list of categories, then the old category back); a change
    // that leaves the record as it was is none, so a new title makes it one.
    if (r == before) kind.Edit(r, "key", random, desktop);
    if (!desktop) kind.HandheldForm(r, random, false);
    // What only the desktop holds follows the handheld's record as it ends, not each edit on the
    // way (an end set and then a new repeat without one leaves a series the handheld holds as
    // before: without end).
    if (!desktop) kind.KeepDesktopOnly(r, before);
    return r;
  };
  // A handheld change the conduit keeps beside the desktop's record, when the desktop leaves it.
  auto changeOnHandheld = [&](size_t i, const Rec& now) {
    HandheldChange(kind, model.pairs()[i], now);
    model.ChangeOnHandheld(i, now);
    if (now.count("_relabel")) Say("# (a phone's slot took another label: " + now.at("_relabel") + ")");
  };

  struct Choice {
    const char* what;
    int weight;
  };
  std::vector<Choice> choices = {
      {"hand add", 8},
      {"desk add", 8},
      {"twin add", 2},
      {"hand change", 10},
      {"desk change", 10},
      {"both change", 14},
      {"hand delete", 4},
      {"hand archive", 3},
      {"desk delete", 4},
      {"both delete", 1},
      {"hand delete, desk change", 3},
      {"hand archive, desk change", 2},
      {"hand change, desk delete", 3},
      {"hand-only change", 3},
      {"hand-only delete", 1},
  };
  if (Groups().dateEdges)
    choices.insert(choices.end(),
                   {{"desk add outside", 2}, {"desk move outside", 2}, {"hand change outside", 2}});
  if (Groups().occurrences) choices.insert(choices.end(), {{"desk occurrence", 3}, {"hand skip event", 3}});
  if (DateRangeOn() && kind.conduitType == 1)
    choices.insert(choices.end(), {{"desk add before range", 2}, {"desk move before range", 2}});
  if (Rec probe; Groups().longHandheldNotes && kind.MakeTooLongForDesktop(probe))
    choices.insert(choices.end(),
                   {{"hand change to a record too long", 2}, {"hand change back from too long", 4}});
  int total = 0;
  for (const Choice& c : choices) total += c.weight;
  for (int n = 0; n < count; ++n) {
    int at = Between(random, 0, total - 1);
    size_t c = 0;
    while (at >= choices[c].weight) at -= choices[c++].weight;
    const std::string what = choices[c].what;
    const bool changes = what.find("change") != std::string::npos || what.find("move") != std::string::npos ||
                         what.find("occurrence") != std::string::npos ||
                         what.find("skip") != std::string::npos;
    if (onlyAddsAndDeletions && changes) continue;
    if (what == "hand change to a record too long") {
      // A record in step, not private, that the handheld makes longer than the desktop takes; only
      // where the round synchronizes (or does nothing).
      if (method != kSyncSynchronize && method != kSyncOff) continue;
      const auto pick = std::find_if(both.rbegin(), both.rend(), [&](size_t i) {
        const Pair& p = model.pairs()[i];
        return p.h.at("private") == "0" && p.d.at("private") == "0" && !unsure(i, true, false);
      });
      if (pick == both.rend()) continue;
      const size_t i = *pick;
      both.erase(std::next(pick).base());
      Say("# " + std::string(kind.name) + ": " + what);
      Rec now = model.pairs()[i].h;
      kind.MakeTooLongForDesktop(now);
      changeOnHandheld(i, now);
      model.pairs()[i].tooLong = true;
      if (HasFatalFailure()) return;
      continue;
    }
    if (what == "hand change back from too long") {
      // The handheld shortens a record the desktop did not take: a handheld change as any other.
      if (tooLong.empty()) continue;
      const size_t i = tooLong.back();
      tooLong.pop_back();
      Say("# " + std::string(kind.name) + ": " + what);
      Rec now = model.pairs()[i].h;
      kind.Edit(now, "note", random, false);
      kind.HandheldForm(now, random, false);
      // A note back to what the handheld holds of the desktop's leaves the desktop's as it is.
      kind.KeepDesktopOnly(now, model.pairs()[i].d);
      changeOnHandheld(i, now);
      model.pairs()[i].tooLong = false;
      if (HasFatalFailure()) return;
      continue;
    }
    if ((what.find("change") != std::string::npos || what.find("delete") != std::string::npos ||
         what.find("archive") != std::string::npos) &&
        what.rfind("hand-only", 0) != 0 && both.empty())
      continue;
    if (what.rfind("hand-only", 0) == 0 && handOnly.empty()) continue;
    if (what.find("before range") != std::string::npos) {
      if (what == "desk move before range" && onlyAddsAndDeletions) continue;
      DesktopBeforeRange(model, random, what, &both);
      if (HasFatalFailure()) return;
      continue;
    }
    Rec outside;
    if (what == "desk add outside" && !(Groups().dateEdges && kind.MakeOutside(outside, random))) continue;
    if (what == "desk move outside") {
      // An event in step (not a series) that the desktop moves out of the handheld's dates.
      auto event = std::find_if(both.rbegin(), both.rend(), [&](size_t i) {
        return model.pairs()[i].h.count("repeat") && model.pairs()[i].h.at("repeat").empty();
      });
      if (event == both.rend()) continue;
      const size_t i = *event;
      both.erase(std::next(event).base());
      Say("# " + std::string(kind.name) + ": " + what);
      Rec now = model.pairs()[i].d;
      kind.MakeOutside(now, random);
      kind.Edit(now, "key", random, true);
      DesktopChange(kind, model.pairs()[i], now);
      model.MoveOutsideOnDesktop(i, now);
      if (HasFatalFailure()) return;
      // The handheld changes its copy before the HotSync, sometimes.
      if (Chance(random, 0.5)) ChangeStrandedCopy(model, random, i);
      if (HasFatalFailure()) return;
      continue;
    }
    if (what == "hand change outside") {
      // The handheld changes its copy of an event the desktop moved out of its dates, which a
      // HotSync that does not compare the two sides left there.
      if (stranded.empty()) continue;
      const size_t i = stranded.back();
      stranded.pop_back();
      Say("# " + std::string(kind.name) + ": " + what);
      ChangeStrandedCopy(model, random, i);
      if (HasFatalFailure()) return;
      continue;
    }
    if (what == "desk occurrence" || what == "hand skip event") {
      // A series in step, whose occurrence changes on its own.
      auto series = std::find_if(both.rbegin(), both.rend(), [&](size_t i) {
        return model.pairs()[i].h.count("repeat") && !model.pairs()[i].h.at("repeat").empty();
      });
      if (series == both.rend()) continue;
      const size_t i = *series;
      both.erase(std::next(series).base());
      Say("# " + std::string(kind.name) + ": " + what);
      if (!ChangeOccurrence(model, random, i, what == "desk occurrence")) Say("# (no occurrence to change)");
      if (HasFatalFailure()) return;
      continue;
    }
    Say("# " + std::string(kind.name) + ": " + what);
    if (what == "hand add") {
      const size_t i = model.AddOnHandheld(kind.Make(random, Token(kind), true, false));
      HandheldAdd(kind, model.pairs()[i]);
    } else if (what == "desk add") {
      const Rec r = kind.Make(random, Token(kind), deskPrivate, true);
      const size_t i = model.AddOnDesktop(r);
      DesktopAdd(kind, model.pairs()[i], &r);
    } else if (what == "desk add outside") {
      Rec r = kind.Make(random, Token(kind), deskPrivate, true);
      kind.MakeOutside(r, random);
      const size_t i = model.AddOutsideOnDesktop(r);
      DesktopAdd(kind, model.pairs()[i], &r);
    } else if (what == "twin add") {
      TwinAdd(model, random);
    } else if (what.rfind("hand-only", 0) == 0) {
      const size_t i = handOnly.back();
      handOnly.pop_back();
      Pair& p = model.pairs()[i];
      if (what == "hand-only change") {
        changeOnHandheld(
            i, edited(p.h, edits(p.h, false, true, !p.filed ? Barred{} : Barred{"category"}), false));
      } else {
        HandheldDelete(kind, p, false);
        model.DeleteOnHandheld(i);
      }
    } else {
      const bool handTouches = what.rfind("hand", 0) == 0 || what.rfind("both", 0) == 0;
      const bool deskTouches = what.find("desk") != std::string::npos || what.rfind("both", 0) == 0;
      const auto sure = std::find_if(both.rbegin(), both.rend(),
                                     [&](size_t i) { return !unsure(i, handTouches, deskTouches); });
      if (sure == both.rend()) {
        Say("# (no record that both sides tell apart from the others)");
        continue;
      }
      const size_t i = *sure;
      both.erase(std::next(sure).base());
      Pair& p = model.pairs()[i];
      const bool handChanges = what.rfind("hand change", 0) == 0 || what == "both change";
      const bool deskChanges = what.find("desk change") != std::string::npos || what == "both change";
      // A series with occurrences changed on their own stays, with its times, repeat, category,
      // private mark and alarm, which those occurrences take from it (and its title and note, where
      // they took those too); its end keeps their days.
      const std::string token = TokenOf(p.h.at("key"));
      const bool linked = linked_.count(token) > 0;
      if (linked && (what.find("delete") != std::string::npos || what.find("archive") != std::string::npos)) {
        Say("# (a series whose occurrences changed on their own stays)");
        continue;
      }
      Barred handBar, deskBar;
      if (linked) {
        handBar = {"when", "repeat", "pattern", "category", "private", "alarm"};
        if (sameTitle_.count(token))
          handBar.insert(handBar.end(), {"key", "note", "longnote", "barecr", "oddbytes"});
        deskBar = handBar;
        deskBar.push_back("end");
      }
      std::vector<std::string> handEdits, deskEdits;
      // (A phone that takes another label in a record the desktop changes too is left out: the
      // two sides' slots then merge by rules of their own.)
      if (deskChanges) handBar.push_back("relabel");
      if (!!p.filed) handBar.push_back("category");
      if (handChanges) handEdits = edits(p.h, false, !stays || !deskChanges, handBar);
      // The desktop's edits of what the handheld holds only in part go to records the handheld
      // leaves: beside a handheld change they change the note or the due date as the merge sees it.
      if (handChanges) deskBar.insert(deskBar.end(), {"fardue", "longnote", "barecr", "oddbytes"});
      if (deskChanges) {
        // Where both sides change the record: sometimes the same fields (a conflict, unless the
        // values agree); a move or a new repeat of an event on one side only, the other side then
        // leaving the event's times, repeat and exceptions alone.
        // A new end or pattern of a series on one side only, too.
        Barred barred = deskBar, repeatOnly;
        for (const std::string& e : handEdits)
          if (kind.Structural(e)) barred.insert(barred.end(), {"when", "repeat", "exception"});
        const bool handStructural = barred.size() > deskBar.size();
        for (const std::string& e : handEdits)
          if (kind.RepeatOnly(e) || kind.Structural(e)) repeatOnly = {"end", "pattern"};
        barred.insert(barred.end(), repeatOnly.begin(), repeatOnly.end());
        if (what == "both change" && Chance(random, 0.4)) {
          for (const std::string& e : handEdits) {
            const std::vector<std::string> mine = kind.Edits(p.d, true);
            if (std::find(mine.begin(), mine.end(), e) != mine.end() &&
                std::find(barred.begin(), barred.end(), e) == barred.end() && !kind.Structural(e) &&
                (e != "private" || deskPrivate))
              deskEdits.push_back(e);
          }
        }
        if (deskEdits.empty()) {
          Barred more = barred;
          if (!handStructural && !handEdits.empty()) more.insert(more.end(), {"when", "repeat"});
          deskEdits = edits(p.d, true, deskPrivate, more);
          more = deskBar;
          more.insert(more.end(), {"when", "repeat", "exception"});
          more.insert(more.end(), repeatOnly.begin(), repeatOnly.end());
          if (deskEdits.empty()) deskEdits = edits(p.d, true, deskPrivate, more);
        }
      }
      auto names = [](const Barred& list) {
        std::string out;
        for (const std::string& e : list) out += (out.empty() ? "" : ", ") + e;
        return out;
      };
      if (handChanges || deskChanges)
        Say("# (" + (handChanges ? "the handheld's " + names(handEdits) : "") +
            (handChanges && deskChanges ? "; " : "") +
            (deskChanges ? "the desktop's " + names(deskEdits) : "") + ")");
      if (handChanges) {
        Rec now = edited(p.h, handEdits, false);
        // An end before a changed occurrence's day: the series keeps its end.
        for (const std::string& day : linked ? linked_.at(token) : std::set<std::string>{}) {
          const std::vector<std::string> days = Occurrences(now, 400);
          if (std::find(days.begin(), days.end(), day) != days.end()) continue;
          handEdits.erase(std::remove(handEdits.begin(), handEdits.end(), "end"), handEdits.end());
          now = edited(p.h, handEdits, false);
        }
        changeOnHandheld(i, now);
      }
      if (deskChanges) {
        const Rec now = edited(p.d, deskEdits, true);
        DesktopChange(kind, p, now);
        model.ChangeOnDesktop(i, now);
      }
      if (what.find("hand delete") != std::string::npos || what == "both delete") {
        HandheldDelete(kind, p, false);
        model.DeleteOnHandheld(i);
      }
      if (what.find("hand archive") != std::string::npos) {
        HandheldDelete(kind, p, true);
        model.ArchiveOnHandheld(i);
      }
      if (what.find("desk delete") != std::string::npos || what == "both delete") {
        DesktopDelete(kind, p);
        model.DeleteOnDesktop(i);
      }
    }
    if (HasFatalFailure()) return;
  }
}

// The conduit's own pairing, from its keys file: the handheld id of each desktop entry id (`root`:
// the HotSync folder on the host).
std::map<std::string, uint32_t> PairedIds(const Kind& kind, const std::filesystem::path& root) {
  std::map<std::string, uint32_t> out;
  // (The conduit's folder is that of its trace.)
  const std::string trace = kind.trace, folder = trace.substr(0, trace.find('\\'));
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec)) {
    if (!e.is_directory() || e.path().filename() != folder) continue;
    for (const auto& k : std::filesystem::directory_iterator(e.path(), ec)) {
      if (k.path().filename().string().find("_Keys.") == std::string::npos) continue;
      std::string path = hotsync::CoreFolder();
      for (const auto& part : std::filesystem::relative(k.path(), root)) path += "\\" + part.string();
      CPsKeyList keys;
      if (keys.ReadKeysFile(path)) continue;
      for (const auto& key : keys.Keys()) {
        PsFieldDesc identity;
        if (!key->GetVariableKey(&identity) || !identity.data) continue;
        const std::string bytes(reinterpret_cast<const char*>(identity.data), identity.length);
        out[mail::HexText(bytes)] = uint32_t(key->GetKeyValue());
      }
    }
  }
  return out;
}

bool RandomTwoWayTest::Check(std::vector<Model>& models, std::string* report) {
  bool ok = true;
  for (Model& model : models) {
    const Kind& kind = model.kind();
    Side hand = ReadHandheld(kind), desk = ReadDesktop(kind);
    for (Side* side : {&hand, &desk}) {
      for (const std::string& p : side->problems) {
        *report += std::string("  ") + kind.name + ": " + p + "\n";
        ok = false;
      }
    }
    std::vector<Rec> handSorted = hand.records, deskSorted = desk.records;
    std::sort(handSorted.begin(), handSorted.end());
    std::sort(deskSorted.begin(), deskSorted.end());
    const std::vector<Rec> wantHand = model.Handheld(), wantDesk = model.Desktop();
    if (handSorted != wantHand) {
      *report += std::string("  ") + kind.name + ", handheld:\n" + Difference(wantHand, handSorted);
      ok = false;
    }
    if (deskSorted != wantDesk) {
      *report += std::string("  ") + kind.name + ", desktop:\n" + Difference(wantDesk, deskSorted);
      ok = false;
    }
    // An archived record is kept whole in an archive file of its conduit: its key is there.
    for (const Rec& r : model.Archived()) {
      bool found = false;
      std::error_code ec;
      for (const auto& e : std::filesystem::recursive_directory_iterator(Host(hotsync::CoreFolder()), ec)) {
        const std::string name = e.path().filename().string();
        if (!e.is_regular_file() || name.size() < 4 ||
            CompareNoCase(name.substr(name.size() - 4), kind.archive) != 0)
          continue;
        std::ifstream in(e.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(r.at("key")) != std::string::npos) found = true;
      }
      if (!found) {
        *report +=
            std::string("  ") + kind.name + ": the archived " + Describe(r) + " is in no archive file\n";
        ok = false;
      }
    }
    if (!ok) continue;
    // Where each record is, for the next round's edits.
    std::vector<bool> handTaken(hand.records.size()), deskTaken(desk.records.size());
    for (Pair& p : model.pairs()) {
      for (size_t i = 0; p.HandLive() && i < hand.records.size(); ++i) {
        if (handTaken[i] || hand.records[i] != model.HandheldView(p)) continue;
        handTaken[i] = true;
        p.handId = hand.ids[i];
        break;
      }
      for (size_t i = 0; p.DeskLive() && i < desk.records.size(); ++i) {
        if (deskTaken[i] || desk.records[i] != p.d) continue;
        deskTaken[i] = true;
        p.entryId = desk.entryIds[i];
        break;
      }
    }
    // Records alike on the handheld may pair the other way round with the desktop's items (a
    // Re-Synchronize pairs by content): each takes the handheld id the conduit paired its item
    // with, where that record shows the same.
    const std::map<std::string, uint32_t> paired = PairedIds(kind, Host(hotsync::CoreFolder()));
    for (Pair& p : model.pairs()) {
      const auto id = p.HandLive() && p.DeskLive() ? paired.find(p.entryId) : paired.end();
      if (id == paired.end() || id->second == p.handId) continue;
      for (Pair& q : model.pairs())
        if (&q != &p && q.HandLive() && q.handId == id->second &&
            model.HandheldView(q) == model.HandheldView(p)) {
          std::swap(p.handId, q.handId);
          break;
        }
    }
  }
  return ok;
}

void RandomTwoWayTest::ResetHandheld(Random& random) {
  std::string garbage(300, '\0');
  for (char& c : garbage) c = char(Between(random, 0, 255));
  std::ofstream(handheld::HandheldFolder(handheld::ConnectedHandheld()) + "/device.ini", std::ios::binary)
      << garbage;
  Say("head -c 300 /dev/urandom > \"$QUILLMERE_MACHINE/handheld/Palm/device.ini\"   # a reset handheld");
}

void RandomTwoWayTest::EditHeldBackRecords(Model& model, Random& random) {
  const Kind& kind = model.kind();
  // (Kinds whose desktop holds the private mark.)
  if (!Groups().privateEdits || !model.privateStays() || !kind.HandheldOnly().empty()) return;
  std::vector<size_t> hidden;
  for (size_t i = 0; i < model.pairs().size(); ++i)
    if (model.Hidden(model.pairs()[i])) hidden.push_back(i);
  if (hidden.empty() || !Chance(random, 0.6)) return;
  const size_t i = hidden[size_t(Between(random, 0, int(hidden.size()) - 1))];
  const int sides = Between(random, 0, 2);  // the handheld, the desktop, both
  auto edited = [&](Rec r, bool desktop) {
    std::vector<std::string> all;
    for (const std::string& e : kind.Edits(r, desktop))
      if (e != "private" && e != "key" && e != "category" && e != "relabel" && !kind.Structural(e))
        all.push_back(e);
    if (all.empty()) return r;
    kind.Edit(r, all[size_t(Between(random, 0, int(all.size()) - 1))], random, desktop);
    if (!desktop) kind.HandheldForm(r, random, false);
    return r;
  };
  Say("# " + std::string(kind.name) + ": a private record edited while held back");
  if (sides != 1) {
    const Rec now = edited(model.pairs()[i].h, false);
    if (Plain(now) != model.pairs()[i].h) {
      HandheldChange(kind, model.pairs()[i], now);
      model.ChangeOnHandheld(i, now);
    }
  }
  if (sides != 0) {
    const Rec now = edited(model.pairs()[i].d, true);
    if (kind.DesktopView(Plain(now)) != model.pairs()[i].d) {
      DesktopChange(kind, model.pairs()[i], now);
      model.ChangeOnDesktop(i, now);
    }
  }
}

std::string RandomTwoWayTest::Snapshot() {
  std::string out;
  for (const Kind* kind : Kinds()) out += ReadHandheld(*kind).raw + ReadDesktop(*kind).raw;
  return out;
}

bool RandomTwoWayTest::RunSequence(uint32_t seed, int rounds, const std::string& replayFilter) {
  Random random(seed);
  // Private records stay on the handheld in some sequences, per conduit, from the first round
  // after the HotSync that made the conduit's field map.
  std::vector<Model> models;
  std::vector<bool> stays;
  for (const Kind* kind : Kinds()) {
    models.emplace_back(*kind, false);
    stays.push_back(Chance(random, 0.3));
  }
  // The Date Book synchronizes only a date range in some sequences, from the first round after the
  // HotSync that made its field map.
  SetDateRangeOn(Groups().dateRange && Chance(random, 0.4));
  std::string history;
  std::vector<bool> switchedOff(models.size(), false);
  for (int round = 0; round <= rounds; ++round) {
    for (size_t k = 0; round == 1 && k < models.size(); ++k) {
      SetPrivateOption(models[k].kind(), stays[k]);
      if (HasFatalFailure()) return false;
      models[k].SetPrivateStays(stays[k]);
      if (DateRangeOn() && models[k].kind().conduitType == 1) {
        SetDateRange(models[k].kind());
        if (HasFatalFailure()) return false;
      }
    }
    transcript_.clear();
    Say("# seed " + std::to_string(seed) + ", round " + std::to_string(round));
    if (round >= 1 && DateRangeOn())
      Say(std::string("# the Date Book synchronizes only a date range, from ") + kDateRangeFirstDay);
    // The Address Book's private-records setting, switched between two rounds (when the last
    // HotSync carried every change: one the setting holds back is not the user's way).
    for (size_t k = 0; round >= 2 && k < models.size(); ++k) {
      // (Edits the setting held back are no hindrance: they are what the switch brings.)
      const bool pending = Groups().privateEdits ? models[k].PendingBesidesHeldBack() : models[k].Pending();
      if (!Groups().privateSwitch || models[k].kind().conduitType != 2 || pending || !Chance(random, 0.3))
        continue;
      const bool now = !models[k].privateStays();
      SetPrivateOption(models[k].kind(), now);
      if (HasFatalFailure()) return false;
      models[k].SetPrivateStays(now);
      switchedOff[k] = !now;  // until a HotSync runs the conduit with it
      Say(std::string("# the ") + models[k].kind().name + "'s \"Do not synchronize private records\" is " +
          (now ? "on" : "off") + " now");
    }
    // The settings of every conduit, and the machine's clock: a minute on, or still in the
    // second the last HotSync ended.
    std::vector<Settings> settings(models.size());
    for (size_t k = 0; k < models.size(); ++k) {
      Settings& s = settings[k];
      if (round > 0) {
        const int draw = Between(random, 0, 99);
        s.method = draw < 55   ? kSyncSynchronize
                   : draw < 65 ? kSyncResyncOnce
                   : draw < 75 ? kSyncDesktopToHandheld
                   : draw < 85 ? kSyncHandheldToDesktop
                               : kSyncOff;
        // A desktop overwrite would drop the private records the handheld alone holds; a
        // Re-Synchronize, without the last HotSync's copies, would take changes not carried yet for
        // changes on both sides.
        // Records that no HotSync touches while private records stay on the handheld are left to
        // the sync methods that compare; so are the handheld's copies of events the desktop moved
        // out of its dates (a Re-Synchronize would bring them back). So is the first HotSync that
        // runs the conduit after the setting went off: a handheld overwrite keeps the desktop's
        // private records the handheld never saw, as hidden from it until then, and the next
        // HotSync brings them.
        // While the handheld holds a record the desktop does not take, its conduit synchronizes
        // (or does nothing).
        if ((s.method == kSyncDesktopToHandheld && models[k].privateStays()) ||
            (s.method == kSyncHandheldToDesktop && switchedOff[k]) ||
            (s.method == kSyncResyncOnce && models[k].Pending()) ||
            (s.method != kSyncOff && models[k].AnyHidden()) ||
            (s.method == kSyncResyncOnce && StrandedCopies(models[k])) ||
            (s.method == kSyncHandheldToDesktop && DateRangeOn() && models[k].kind().letter == 'E') ||
            (s.method != kSyncOff && models[k].AnyTooLong()))
          s.method = kSyncSynchronize;
        s.once = s.method != kSyncSynchronize && s.method != kSyncResyncOnce && Chance(random, 0.5);
        if (s.method != kSyncOff) switchedOff[k] = false;
      }
      s.conflict = Between(random, 1, 3);
      ChangeControl(models[k].kind().conduitType, [&](CPsCtrl& ctrl) {
        ctrl.m_syncMethod = s.method;
        ctrl.m_syncOnce = s.once ? 1 : 0;
        ctrl.m_conflictRule = s.conflict;
      });
      Say("# " + std::string(models[k].kind().name) + ": " + MethodName(s.method) + (s.once ? " once" : "") +
          ", conflicts: " + RuleName(s.conflict) +
          (models[k].privateStays() ? ", private records stay on the handheld" : ""));
    }
    const bool still = round > 0 && Chance(random, 0.2);
    if (!still) AdvanceClock(60 * 1000);
    Say(still ? "# the clock stands in the second the last HotSync ended" : "# a minute later");
    if (round > 0 && Chance(random, 0.15)) {
      const std::string folder = handheld::HandheldFolder(handheld::ConnectedHandheld());
      handheld::DeviceSettings device;
      EXPECT_TRUE(handheld::LoadDeviceSettings(folder, &device));
      device.lastPcId = 0x5EC0;
      EXPECT_TRUE(handheld::SaveDeviceSettings(folder, device));
      Say("qm-handheld device LastPCId=24256   # last at another PC: a slow sync");
    }
    for (size_t k = 0; k < models.size(); ++k) {
      if (round == 0)
        DrawFirstRecords(models[k], random, !stays[k]);
      else
        DrawOps(models[k], random, Between(random, 2, 5), settings[k].method);
      if (round > 0 && !HasFatalFailure()) EditHeldBackRecords(models[k], random);
      if (HasFatalFailure()) {
        std::printf("%s", transcript_.c_str());
        return false;
      }
    }
    Say("\"$QUILLMERE_MACHINE/drive_c/Palm/HotSync.exe\" /S");

    std::string report;
    auto hotSync = [&](const char* which) {
      ++hotSyncs_;
      if (!HotSyncSucceeded()) report += std::string("  the ") + which + " HotSync failed:\n" + summary_;
      for (const Kind* kind : Kinds()) {
        const size_t at = summary_.find(std::string("  QMR ") + kind->name + ": ");
        const std::string line =
            at == std::string::npos ? "did not run" : summary_.substr(at, summary_.find('\n', at) - at);
        if (line.find("OK (0)") != std::string::npos) continue;
        report += std::string("  ") + kind->name + " in the " + which + " HotSync: " + line + "\n";
        // The errors its trace holds.
        const std::string trace = FileText(hotsync::CoreFolder() + "\\DemoUser\\Quillmere\\" + kind->trace);
        for (size_t from = 0, shown = 0; shown < 6 && from < trace.size();) {
          const size_t end = std::min(trace.find('\n', from), trace.size());
          const std::string text = trace.substr(from, end - from);
          if (text.find("Error") != std::string::npos || text.find("error") != std::string::npos) {
            report += "    trace: " + text + "\n";
            ++shown;
          }
          from = end + 1;
        }
      }
    };
    for (size_t k = 0; k < models.size(); ++k)
      settings[k].handheldCategories = HandheldCategories(models[k].kind());
    hotSync("round's");
    for (size_t k = 0; k < models.size(); ++k) settings[k].slots = HandheldCategories(models[k].kind());
    for (size_t k = 0; k < models.size(); ++k) models[k].Sync(settings[k]);
    bool ok = report.empty() && Check(models, &report);

    // The second HotSync: with no changes made it changes nothing, unless the first left them
    // pending; the settings stand as the first left them (a setting for one HotSync is gone).
    std::vector<bool> pending(models.size());
    bool rewrites = false;
    for (size_t k = 0; ok && k < models.size(); ++k) {
      CPsUserCtrl user;
      EXPECT_EQ(user.LoadForCurrentUser(), 0);
      const CPsCtrl* ctrl = user.GetCtrl(models[k].kind().conduitType);
      const int32_t method = ctrl ? ctrl->m_syncMethod : 0;
      const int32_t expected =
          settings[k].once || settings[k].method == kSyncResyncOnce ? kSyncSynchronize : settings[k].method;
      if (method != expected) {
        report += std::string("  ") + models[k].kind().name + ": the sync method is " + MethodName(method) +
                  " after the HotSync, not " + MethodName(expected) + "\n";
        ok = false;
      }
      const bool overwrote = settings[k].method == kSyncHandheldToDesktop;
      settings[k].method = method;
      settings[k].once = false;
      pending[k] = models[k].Pending() || (overwrote && CategoriesToAdd(models[k]));
      rewrites = rewrites || method == kSyncDesktopToHandheld;
    }
    if (ok) {
      bool anyPending = false;
      for (bool p : pending) anyPending = anyPending || p;
      const bool stillAgain = Chance(random, 0.2);
      if (!stillAgain) AdvanceClock(60 * 1000);
      const std::string before = Snapshot();
      // Sometimes the handheld was reset before it: a handheld that still holds records the last
      // HotSync left keeps pairing them by their ids, and the slow sync carries what a conduit left
      // pending as any HotSync would; with nothing pending, one paired anew changes nothing either.
      // (Not while the handheld holds copies of events the desktop moved out of its dates: paired
      // anew, such a copy is a record the desktop lacks.)
      // Nor while private records are held back from the handheld: the reset's pairing anew
      // passes them over.
      // Nor with changes pending where the handheld holds no record as the last HotSync left it:
      // nothing then tells it from a new handheld, whose records are paired anew by their contents,
      // so that a record changed since stays twice rather than overwrite another.
      bool held = false;
      for (const Model& model : models) {
        bool shows = false;
        for (const Pair& p : model.pairs())
          shows = shows || (p.hand == Pair::Hand::kSame && p.DeskLive() && !model.HeldBack(p));
        held = held || model.AnyHidden() || StrandedCopies(model) || model.AnyTooLong() ||
               (model.Pending() && !shows);
      }
      if (Groups().resetHandheld && !held && Chance(random, 0.15)) ResetHandheld(random);
      for (size_t k = 0; k < models.size(); ++k)
        settings[k].handheldCategories = HandheldCategories(models[k].kind());
      hotSync("second");
      for (size_t k = 0; k < models.size(); ++k) settings[k].slots = HandheldCategories(models[k].kind());
      for (size_t k = 0; k < models.size(); ++k) models[k].Sync(settings[k]);
      ok = report.empty() && Check(models, &report);
      if (!ok) report = "  after the second HotSync, with nothing changed since the first:\n" + report;
      const std::string after = ok && !anyPending && !rewrites ? Snapshot() : before;
      if (after != before) {
        report +=
            "  the second HotSync, with nothing changed, changed a side:\n" + ChangedLines(before, after);
        ok = false;
      }
    }
    history += transcript_;
    if (!ok) {
      const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
      ADD_FAILURE() << "seed " << seed << ", round " << round << ":\n"
                    << report << "the round's settings and edits:\n"
                    << transcript_ << "replay: QM_TWOWAY_EDITS=" << GroupsText() << " QM_TWOWAY_SEED=" << seed
                    << " QM_TWOWAY_ROUNDS=" << round << " " << program_invocation_name << " --gtest_filter='"
                    << replayFilter << "'\n"
                    << "(test " << test->test_suite_name() << "." << test->name() << ")";
      if (std::getenv("QM_TWOWAY_HISTORY")) std::printf("the sequence so far:\n%s", history.c_str());
      if (std::getenv("QM_KEEP_MACHINE")) std::printf("the machine stays in %s\n", Root().c_str());
      return false;
    }
  }
  if (std::getenv("QM_TWOWAY_HISTORY")) std::printf("the sequence:\n%s", history.c_str());
  records_ = 0;
  for (const Model& model : models) records_ += int(model.Handheld().size());
  return true;
}

// A few rounds for every run, from a seed that changes with each commit.
TEST_F(RandomTwoWayTest, SeededRounds) {
  const uint32_t seed = BaseSeed();
  const int rounds = EnvNumber("QM_TWOWAY_ROUNDS", kCiRounds);
  std::printf(
      "[ twoway ] seed %u, %d rounds; replay: QM_TWOWAY_EDITS=%s QM_TWOWAY_SEED=%u QM_TWOWAY_ROUNDS=%d %s "
      "--gtest_filter='RandomTwoWayTest.SeededRounds'\n",
      seed, rounds, GroupsText().c_str(), seed, rounds, program_invocation_name);
  std::fflush(stdout);
  RunSequence(seed, rounds, "RandomTwoWayTest.SeededRounds");
}

// Many sequences, each from a seed of its own, for scripts/sweep.sh.
class RandomTwoWaySweep : public RandomTwoWayTest, public ::testing::WithParamInterface<int> {};

TEST_P(RandomTwoWaySweep, DISABLED_Sequence) {
  const uint32_t seed = BaseSeed() + uint32_t(GetParam()) * 7919u;
  const int rounds = EnvNumber("QM_TWOWAY_ROUNDS", kSweepRounds);
  const bool ok = RunSequence(seed, rounds, "RandomTwoWayTest.SeededRounds");
  std::printf("[ figures ] two-way sequence %d, seed %u: %d rounds, %d HotSyncs, %d records, %s\n",
              GetParam(), seed, rounds, hotSyncs_, records_, ok ? "as the model says" : "FAILED");
  std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomTwoWaySweep, ::testing::Range(0, kSweepSequences));

}  // namespace
}  // namespace qm::testing::twoway
