// The To Do List's record decision in a pinned zone: the three-way merge by conflict rule, the
// content match of a task new on the desktop, and the unmapped fields and note trimming.
#include "conduit/to_do_list/todo_merge.h"

#include <gtest/gtest.h>

#include <memory>

#include "conduit/datebook/testdata/datebook_test_support.h"
#include "conduit/engine/engine_context.h"
#include "conduit/to_do_list/todo_fields.h"
#include "foundation/control_file.h"

namespace qm::todo {
namespace {

using testing::LocalTime;

class ToDoMergeTest : public testing::DateBookTest {
 protected:
  void TearDown() override {
    // The compare rules are global, so without this reset one test's rules, including a pointer to
    // its desktop record, would leak into the next.
    ResetCompareRules();
    testing::DateBookTest::TearDown();
  }
  // Only the raw pointer is stored. The caller must keep the record alive for as long as merges
  // run, which is why the tests hold it in a local unique_ptr.
  static void SetRules(CPsRecord* desktop, int32_t rule) {
    CompareRules().desktop = desktop;
    CompareRules().conflictRule = rule;
    CompareRules().syncMethod = kSyncSynchronize;
  }
  // A desktop-side record whose listed fields the comparer marked changed.
  static std::unique_ptr<CPsRecord> DesktopChanges(std::initializer_list<int16_t> ids) {
    auto r = std::make_unique<CPsRecord>();
    // The stored byte is mere filler: these tests use the record for its field ids and change
    // marks, while the values to merge come from the tasks.
    const uint8_t one = 1;
    for (int16_t id : ids) {
      PsFieldDesc desc;
      desc.id = id;
      desc.type = kFieldByte;
      desc.length = 1;
      desc.changeState = 2;
      EXPECT_EQ(r->AddField(desc, &one), kOk);
    }
    return r;
  }
  // Tasks built here share the due day and, by default, priority 3 and an empty note, so two of
  // them differ only in what a test passes or sets later.
  static CToDoRecord Task(const std::string& description, const std::string& note = "", int priority = 3) {
    CToDoRecord r;
    r.SetDescription(description);
    r.SetNote(note);
    r.SetPriority(priority);
    r.SetDueDate(LocalTime(2026, 3, 10, 0));
    return r;
  }
  static std::string Note(const CToDoRecord& r) {
    std::string v;
    r.GetNote(v);
    return v;
  }
  static std::string Description(const CToDoRecord& r) {
    std::string v;
    r.GetDescription(v);
    return v;
  }
  static int Priority(const CToDoRecord& r) {
    int v = 0;
    r.GetPriority(v);
    return v;
  }
};

TEST_F(ToDoMergeTest, FieldsMergeByRule) {
  struct Case {
    const char* what;
    int32_t rule;
    // Handheld, desktop and previous version, in that order. The members after the result are the
    // values expected once the merge has been applied.
    CToDoRecord h, d, p;
    std::initializer_list<int16_t> desktopChanged;
    int32_t result;
    std::string hDescription, dDescription, hNote, dNote;
    int hPriority, dPriority;
  };
  // In the first case the handheld went from 3 to 1 and the desktop from 3 to 5. Both sides
  // changed, so the rule decides: the desktop's 5 goes to the handheld, and only the flag towards
  // the handheld is expected. The second case has the same values under the opposite rule and ends
  // with 1 on both sides.
  const Case cases[] = {
      {"priority on both sides, the desktop wins",
       kConflictUseDesktop,
       Task("Plan", "", 1),
       Task("Plan", "", 5),
       Task("Plan", "", 3),
       {kFidPriority},
       kRecFlagToHandheld,
       "Plan",
       "Plan",
       "",
       "",
       5,
       5},
      {"priority on both sides, the handheld wins",
       kConflictUseHandheld,
       Task("Plan", "", 1),
       Task("Plan", "", 5),
       Task("Plan", "", 3),
       {kFidPriority},
       kRecFlagToDesktop,
       "Plan",
       "Plan",
       "",
       "",
       1,
       1},
      {"description on both sides, both kept",
       kConflictAddBoth,
       Task("Plan A"),
       Task("Plan B"),
       Task("Plan"),
       {kFidDescription},
       kRecFlagConflict,
       "Plan A",
       "Plan B",
       "",
       "",
       3,
       3},
      {"only the handheld changed the note",
       kConflictAddBoth,
       Task("Plan", "new"),
       Task("Plan", "old"),
       Task("Plan", "old"),
       {},
       kRecFlagToDesktop,
       "Plan",
       "Plan",
       "new",
       "new",
       3,
       3},
      {"only the desktop changed the note",
       kConflictAddBoth,
       Task("Plan", "old"),
       Task("Plan", "new"),
       Task("Plan", "old"),
       {kFidNote},
       kRecFlagToHandheld,
       "Plan",
       "Plan",
       "new",
       "new",
       3,
       3},
      {"a note in other letters is no change",
       kConflictAddBoth,
       Task("Plan", "Buy Milk"),
       Task("Plan", "buy milk"),
       Task("Plan", "x"),
       {kFidNote},
       0,
       "Plan",
       "Plan",
       "Buy Milk",
       "buy milk",
       3,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<CPsRecord> desktop = DesktopChanges(c.desktopChanged);
    SetRules(desktop.get(), c.rule);
    // The merge writes into its arguments and the cases are const, so each run gets its own
    // copies.
    CToDoRecord h = c.h, d = c.d, p = c.p;
    const int32_t result = ToDoMergeFields(h, d, &p, false);
    // For a conflict only that bit is tested, which leaves room for other flags in the result;
    // otherwise the whole value must match.
    if (c.result & kRecFlagConflict) {
      EXPECT_TRUE(result & kRecFlagConflict);
    } else {
      EXPECT_EQ(result, c.result);
    }
    EXPECT_EQ(Description(h), Description(c.h));  // a dry run writes nothing
    // Conflict cases skip the applying run, so their expected values are simply the inputs: Plan A
    // and Plan B both stay.
    if (!(c.result & kRecFlagConflict)) ToDoMergeFields(h, d, &p, true);
    EXPECT_EQ(Description(h), c.hDescription);
    EXPECT_EQ(Description(d), c.dDescription);
    EXPECT_EQ(Note(h), c.hNote);
    EXPECT_EQ(Note(d), c.dNote);
    EXPECT_EQ(Priority(h), c.hPriority);
    EXPECT_EQ(Priority(d), c.dPriority);
  }
}

// A due date is compared by its calendar day; without a prior version (Re-synchronize) the
// handheld is compared with an empty task, so each of its values counts as changed.
TEST_F(ToDoMergeTest, DueDatesByDayAndNoPriorVersion) {
  std::unique_ptr<CPsRecord> desktop = DesktopChanges({});
  SetRules(desktop.get(), kConflictUseDesktop);
  CToDoRecord h = Task("Plan"), d = Task("Plan"), p = Task("Plan");
  d.SetDueDate(LocalTime(2026, 3, 10, 15));
  // 15:00 and midnight both reduce to 20260310, so the merge has nothing to do.
  EXPECT_EQ(ToDoMergeFields(h, d, &p, false), 0);
  h.SetDueDate(LocalTime(2026, 3, 11, 0));  // moved on the handheld
  // The handheld now reads 20260311 against 20260310 in the previous version, and no desktop field
  // is marked. Even with the desktop favoured by the rule, the handheld's date wins because only
  // that side changed.
  EXPECT_EQ(ToDoMergeFields(h, d, &p, false), kRecFlagToDesktop);
  h.SetDueDate(LocalTime(2026, 3, 10, 0));
  d.SetDueDate(LocalTime(2026, 3, 10, 0));
  d.SetNote("desktop");
  CompareRules().syncMethod = kSyncResyncOnce;
  CompareRules().desktop = nullptr;  // Re-synchronize: every desktop field counts as changed
  // Both sides count as changed throughout, but only the note differs between them. The desktop
  // rule therefore sends its note to the handheld, and the equal fields add no flag.
  EXPECT_EQ(ToDoMergeFields(h, d, nullptr, false), kRecFlagToHandheld);
}

TEST_F(ToDoMergeTest, ANewDesktopTaskIsMatchedByContent) {
  struct Case {
    const char* what;
    CToDoRecord desktop;
    bool privateHandled, handheldPrivate;
    bool matched;
  };
  // These variants differ from the handheld task built in the loop, which has the note "note" and
  // priority 2.
  CToDoRecord otherNote = Task("Plan", "other", 2), laterDue = Task("Plan", "note", 2),
              finer = Task("Plan", "NOTE", 1), otherDay = Task("Plan", "note", 2);
  laterDue.SetDueDate(LocalTime(2026, 3, 10, 18));  // the same day
  otherDay.SetDueDate(LocalTime(2026, 3, 11, 0));
  const Case cases[] = {
      {"the same task", Task("Plan", "note", 2), false, false, true},
      {"another note", otherNote, false, false, false},
      {"the same day, later", laterDue, false, false, true},
      {"another day", otherDay, false, false, false},
      {"priority 2 as 1, a note in other letters", finer, false, false, true},
      {"a private handheld task under private handling", Task("Plan", "note", 2), true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CToDoTable table;
    CBaseRecord* added = nullptr;
    table.AppendCopy(c.desktop, &added);
    // The id is cleared on the table's own copy, making it a task new on the desktop that can take
    // over an id.
    added->SetRecordId(0);
    CompareRules().privateHandled = c.privateHandled;
    CToDoRecord h = Task("Plan", "note", 2);
    // No task in the table has this id, so the lookup by id fails and the contents must decide.
    h.SetRecordId(77);
    h.SetPrivate(c.handheldPrivate);
    CBaseRecord* found = nullptr;
    EXPECT_EQ(ToDoMatchRecord(h, found, table), c.matched);
    // Checks the side effect as well: a match hands over id 77, while a refused one must leave the
    // desktop task without an id.
    EXPECT_EQ(RecordIdOf(*added), c.matched ? 77u : 0u);
  }
}

TEST_F(ToDoMergeTest, TrailingLineBreaksOfTheNoteAreCutToOne) {
  // Each \r\n pair counts as one line break, so three are cut to a single complete pair.
  CToDoRecord r = Task("Plan", "line\r\n\r\n\r\n");
  ToDoTrimNote(r);
  EXPECT_EQ(Note(r), "line\r\n");
}

}  // namespace
}  // namespace qm::todo
