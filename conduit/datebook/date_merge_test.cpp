// The Date Book's record decision in a pinned zone: the three-way merge by conflict rule, the
// exception lists joined, pairing a new handheld event with the desktop's by content, and the
// decision's answer for a pair changed on both sides.
#include "conduit/datebook/date_merge.h"

#include <gtest/gtest.h>

#include "conduit/datebook/testdata/datebook_test_support.h"
#include "conduit/engine/base_monitor.h"
#include "conduit/engine/engine_context.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/record_file.h"

namespace qm::testing {
namespace {

// Drives the Date Book merge and record decision with small desktop, handheld and prior records,
// then checks the result word, the values left on both sides, the statuses and the log lines. The
// merge tests put the rule and a desktop-side record straight into CompareRules() and call
// MergeDateFields, first dry and then with apply. The rule tests go through DateProcessRecord and
// hand it their control block and record file through Session(). Both globals hold plain pointers
// to objects of the running test, so they are cleared before the next test starts.
std::vector<std::string>& Log() { return HotSyncLogCapture::Lines(); }
// The string's text up to its first placeholder.
std::string Text(UINT id) {
  char text[400] = {};
  LoadString(QM_THIS_MODULE(), id, text, sizeof text);
  std::string s = text;
  // Without a '^' find gives npos, and substr then keeps the whole string.
  return s.substr(0, s.find('^'));
}

class DateMergeTest : public DateBookTest {
 protected:
  void TearDown() override {
    // The rules may still point at a desktop record that was local to the test body and is gone by
    // now, so they are reset before anything else runs.
    ResetCompareRules();
    DateBookTest::TearDown();
  }
  // The rules keep the bare pointer: the caller must hold the desktop record alive until its last
  // MergeDateFields call.
  static void SetRules(CPsRecord* desktop, int32_t rule, int32_t method = kSyncSynchronize) {
    CompareRules().desktop = desktop;
    CompareRules().conflictRule = rule;
    CompareRules().syncMethod = method;
  }
  // A one-hour event in March 2026. Day 2 is a Monday, which the weekly repeats below rely on:
  // mask 0x02 is Monday and 0x22 Monday and Friday.
  static CDateBkRecord Event(const std::string& description, int day, int hour = 9) {
    CDateBkRecord r;
    r.SetDescription(description);
    r.SetStartTime(LocalTime(2026, 3, day, hour));
    r.SetEndTime(LocalTime(2026, 3, day, hour + 1));
    return r;
  }
  static std::string Description(const CDateBkRecord& r) {
    std::string v;
    r.GetDescription(v);
    return v;
  }
  // Walks the list until a call answers other than 0. The dates come in the record's own order, so
  // comparing with a vector checks the order as well as the content.
  static std::vector<LONG> ExceptionsOf(CDateBkRecord& r) {
    std::vector<LONG> out;
    LONG date = 0;
    for (LONG s = r.FindFirstException(date); s == 0; s = r.FindNextException(date)) out.push_back(date);
    return out;
  }
  // A desktop-side record whose listed fields are changed.
  static std::unique_ptr<CPsRecord> DesktopChanges(std::initializer_list<int16_t> ids) {
    // An empty id list still gives a desktop-side record, one that reports no field as changed;
    // that is not the same as having no desktop-side record at all.
    auto r = std::make_unique<CPsRecord>();
    // A filler byte, not a real field value: the merge results expected below come from the Date
    // Book records, and these fields serve to say what the desktop changed.
    const uint8_t one = 1;
    for (int16_t id : ids) {
      PsFieldDesc desc;
      desc.id = id;
      desc.type = 8;
      desc.length = 1;
      // State 2 marks a field as changed; state 1, used further down, marks it as added.
      desc.changeState = 2;
      EXPECT_EQ(r->AddField(desc, &one), kOk);
    }
    return r;
  }
};

// Prior "Old", handheld "Hand" and desktop "Desk" all differ, so the outcome hangs on the rule and
// on whether the desktop-side record lists the description. 0x31 is the conflict bit 0x01 together
// with both directions, 0x10 and 0x20.
TEST_F(DateMergeTest, BothSidesChangedMergeByRule) {
  struct Case {
    const char* what;
    int32_t rule;
    bool desktopChangedDescription;
    int32_t result;
    const char* handheldAfter;
    const char* desktopAfter;
  } const cases[] = {
      {"only the handheld changed the description", 1, false, 0x20, "Hand", "Hand"},
      {"both changed it, rule 1: a conflict, nothing written", 1, true, 0x31, "Hand", "Desk"},
      {"both changed it, rule 2: the desktop's", 2, true, 0x10, "Desk", "Desk"},
      {"both changed it, rule 3: the handheld's", 3, true, 0x20, "Hand", "Hand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDateBkRecord p = Event("Old", 2), h = Event("Hand", 2), d = Event("Desk", 2);
    // Braces alone cannot be an operand of ?:, so both arms name the type. With the empty list
    // "Desk" counts as unchanged although it differs from the prior's "Old", which is why the
    // first case gives 0x20 and not a conflict.
    const auto desktop = DesktopChanges(c.desktopChangedDescription ? std::initializer_list<int16_t>{2003}
                                                                    : std::initializer_list<int16_t>{});
    SetRules(desktop.get(), c.rule);
    const int32_t dry = MergeDateFields(h, d, &p, false);
    EXPECT_EQ(dry, c.result);
    EXPECT_EQ(Description(h), "Hand") << "a dry run writes nothing";
    // The dry run's word decides whether to write. After a conflict the apply call is left out,
    // and both sides must still hold their own text.
    if (!(dry & 0x01)) MergeDateFields(h, d, &p, true);
    EXPECT_EQ(Description(h), c.handheldAfter);
    EXPECT_EQ(Description(d), c.desktopAfter);
  }
}

// The repeat merges as the other field groups: a change on one side alone crosses under every
// rule; changes on both are settled by the rule.
TEST_F(DateMergeTest, ARepeatChangedOnOneSideCrosses) {
  struct Case {
    const char* what;
    int32_t rule;
    bool handheldChanged, desktopChanged;
    int32_t result;
    int handheldAfter, desktopAfter;  // the repeat's kind afterwards
  } const cases[] = {
      {"only the handheld, rule 1", 1, true, false, 0x20, kRepWeekly, kRepWeekly},
      {"only the handheld, rule 2", 2, true, false, 0x20, kRepWeekly, kRepWeekly},
      {"only the desktop, rule 3", 3, false, true, 0x10, kRepDaily, kRepDaily},
      {"both, rule 1: a conflict", 1, true, true, 0x31, kRepWeekly, kRepDaily},
      {"both, rule 2: the desktop's", 2, true, true, 0x10, kRepDaily, kRepDaily},
      {"both, rule 3: the handheld's", 3, true, true, 0x20, kRepWeekly, kRepWeekly},
  };
  // The pointer starts as null, so a record that hands back no repeat information reads as kind 0.
  auto kind = [](CDateBkRecord& r) {
    CRepeateDayInfo* info = nullptr;
    r.GetRepeateInfo(info);
    return info ? info->GetMyBrand() : 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CDateBkRecord p = Event("Team", 2), h = Event("Team", 2), d = Event("Team", 2);
    // All three begin with the same monthly repeat, so a side that is not changed below still
    // equals the prior. In the first case the desktop lists 2101 but holds the prior's repeat, and
    // the result is 0x20 instead of 0x31.
    for (CDateBkRecord* r : {&p, &h, &d}) r->SetRepMonthlyByDate(1, maxDate, 0, 2);
    if (c.handheldChanged) h.SetRepWeekly(1, maxDate, 0, 0x02);
    if (c.desktopChanged) d.SetRepDaily(2, maxDate, 0, 1);
    // The store sends the repeat as changed whenever the event changed; only a repeat unlike the
    // last HotSync's counts.
    const auto desktop = DesktopChanges({2101});
    SetRules(desktop.get(), c.rule);
    const int32_t dry = MergeDateFields(h, d, &p, false);
    EXPECT_EQ(dry, c.result);
    if (!(dry & 0x01)) MergeDateFields(h, d, &p, true);
    EXPECT_EQ(kind(h), c.handheldAfter);
    EXPECT_EQ(kind(d), c.desktopAfter);
  }
}

TEST_F(DateMergeTest, DifferentFieldsCrossAndExceptionsAreJoined) {
  CDateBkRecord p = Event("Team", 2), h = Event("Team weekly", 2), d = Event("Team", 2);
  // Every second week on Monday and Friday from March 2, which makes March 16, 20 and 30 real
  // occurrences that can be skipped.
  for (CDateBkRecord* r : {&p, &h, &d}) r->SetRepWeekly(2, maxDate, 0, 0x22);
  d.SetAlarmSet(true);
  const LONG a = LocalTime(2026, 3, 16), b = LocalTime(2026, 3, 20), c = LocalTime(2026, 3, 30);
  p.AddException(a);
  h.AddException(a);
  h.AddException(c);
  d.AddException(a);
  d.AddException(b);
  // Just the alarm switch is listed as changed. The desktop's extra exception, March 20, is not
  // listed and must cross all the same, because the two exception lists are compared themselves.
  const auto desktop = DesktopChanges({2207});
  SetRules(desktop.get(), 1);
  // 0x10 stands for the alarm and March 20 going to the handheld, 0x20 for the description and
  // March 30 going to the desktop. Both sides changed, but in different fields, so 0x01 stays
  // clear even under rule 1.
  ASSERT_EQ(MergeDateFields(h, d, &p, false), 0x30);
  MergeDateFields(h, d, &p, true);
  for (CDateBkRecord* r : {&h, &d}) {
    EXPECT_EQ(Description(*r), "Team weekly");
    bool alarm = false;
    r->IsAlarmSet(alarm);
    EXPECT_TRUE(alarm);
    EXPECT_EQ(ExceptionsOf(*r), (std::vector<LONG>{a, b, c})) << "the union, each date once";
  }
}

// Calls the list merge directly, with no prior record to consult. A date found on one side alone
// could be newly skipped or given back on the other, so a side with an empty list is left for the
// field merge, which the next test covers.
TEST_F(DateMergeTest, OneSideWithoutExceptionsIsNotJoined) {
  CDateBkRecord h = Event("Team", 2), d = Event("Team", 2);
  for (CDateBkRecord* r : {&h, &d}) r->SetRepWeekly(1, maxDate, 0, 0x02);
  h.AddException(LocalTime(2026, 3, 9));
  EXPECT_FALSE(MergeExceptionLists(h, d, true));
  EXPECT_TRUE(ExceptionsOf(d).empty());
}

// Both sides changed the series, and one of them skipped a day: the other side takes it, also
// when the series had another skipped day at the last HotSync that both sides gave back, unless
// the other side moved the series (both then take the moved series' days).
TEST_F(DateMergeTest, ADaySkippedOnOneSideGoesToASideThatDidNotMoveTheSeries) {
  const struct {
    bool onHandheld;  // the side that deletes an occurrence
    bool otherMoved, priorHad;
    bool crosses;
  } kCases[] = {
      {false, false, false, true},
      {true, false, false, true},
      {false, true, false, false},
      {true, false, true, true},
  };
  const LONG day = LocalTime(2026, 3, 9), old = LocalTime(2026, 3, 16);
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.onHandheld << c.otherMoved << c.priorHad);
    CDateBkRecord p = Event("Team", 2), h = Event("Team", 2), d = Event("Team", 2);
    for (CDateBkRecord* r : {&p, &h, &d}) r->SetRepWeekly(1, maxDate, 0, 0x02);
    // The older skipped day is in the prior alone, so both sides have given it back; it must not
    // return in either list when the new day crosses.
    if (c.priorHad) p.AddException(old);
    // References, not copies: the edits below change h and d themselves, and the later checks read
    // the merged records through the same names.
    CDateBkRecord& with = c.onHandheld ? h : d;
    CDateBkRecord& without = c.onHandheld ? d : h;
    with.AddException(day);
    // The side without the exception moves the series an hour on, or changes its note.
    if (c.otherMoved) {
      // Start and end move together, so the event keeps its hour and only its place in the day
      // changes.
      without.SetStartTime(LocalTime(2026, 3, 2, 10));
      without.SetEndTime(LocalTime(2026, 3, 2, 11));
    } else {
      without.SetNote("new note");
    }
    // The list describes the desktop's own edits: 2004 and 2006 for the moved times, 2010 for the
    // note. When the desktop is the side that skipped the day the list is empty, so the exception
    // has to be noticed without being listed.
    const auto desktop = c.onHandheld ? (c.otherMoved ? DesktopChanges({2004, 2006}) : DesktopChanges({2010}))
                                      : DesktopChanges({});
    SetRules(desktop.get(), 1);
    const int32_t result = MergeDateFields(h, d, &p, false);
    EXPECT_EQ(result & 0x01, 0);
    // Only the bit toward the side without the exception is tested: 0x20 when the handheld skipped
    // the day, 0x10 when the desktop did. The other bit may be set by that side's note or new
    // times crossing the opposite way.
    EXPECT_EQ(result & (c.onHandheld ? 0x20 : 0x10), c.crosses ? (c.onHandheld ? 0x20 : 0x10) : 0);
    MergeDateFields(h, d, &p, true);
    EXPECT_EQ(ExceptionsOf(without), c.crosses ? std::vector<LONG>{day} : std::vector<LONG>{});
    // When the other side moved the series, the side that skipped the day loses its exception too,
    // since both end with the moved series' empty list.
    EXPECT_EQ(ExceptionsOf(with), c.crosses ? std::vector<LONG>{day} : std::vector<LONG>{});
  }
}

TEST_F(DateMergeTest, ANewHandheldEventPairsWithTheDesktopsByContent) {
  CDateBkTable table;
  // The cast relies on the table appending CDateBkRecord objects. The id is set after the
  // assignment, so the one given here is what the record ends up with.
  auto add = [&](const CDateBkRecord& r, DWORD id) {
    CBaseRecord* added = nullptr;
    table.AppendBlankRecord(&added);
    static_cast<CDateBkRecord&>(*added) = r;
    added->SetRecordId(id);
  };
  add(Event("Lunch", 4, 12), 55);  // paired already: passed over
  add(Event("Lunch", 4, 13), 0);   // another hour
  add(Event("Lunch (Anna)", 4, 12), 0);
  // Differs from the record at index 2 only in blanks, two after "Lunch" and one before the
  // bracket; the pairing must look past them.
  CDateBkRecord h = Event("Lunch  (Anna )", 4, 12);
  h.SetRecordId(77);
  CDateBkRecord* found = nullptr;
  ASSERT_TRUE(FindDateRecordByContent(h, found, table));
  EXPECT_EQ(found, table.GetRecord(2));
  EXPECT_EQ(RecordIdOf(*found), 77u) << "the desktop record takes the handheld id";

  // Has the description and times of the unpaired record at index 1, so the daily repeat is the
  // one thing that can refuse the pairing.
  CDateBkRecord repeating = Event("Lunch", 4, 13);
  repeating.SetRepDaily(1, maxDate, 0, 0);
  repeating.SetRecordId(78);
  EXPECT_FALSE(FindDateRecordByContent(repeating, found, table)) << "a repeat must match too";

  // The store's series without end ends on the handheld's last day, the handheld's at its last
  // second; a daily repeat's week day is nobody's.
  CDateBkRecord desk = Event("Run", 5, 7);
  desk.SetRepDaily(1, LocalTime(2031, 12, 31), 0, 1);
  add(desk, 0);
  CDateBkRecord run = Event("Run", 5, 7);
  run.SetRepDaily(1, maxDate, 0, 4);
  run.SetRecordId(79);
  ASSERT_TRUE(FindDateRecordByContent(run, found, table));
  EXPECT_EQ(found, table.GetRecord(3));
}

// Runs the whole decision instead of the field merge alone: both records carry id 9 and the update
// status, and the prior is found under the same id.
TEST_F(DateMergeTest, DecisionMergesAPairChangedOnBothSides) {
  CPsCtrl ctrl;
  ctrl.m_syncMethod = kSyncSynchronize;
  Session().ctrl = &ctrl;
  CDateBkTable local, prior;
  CBaseRecord* added = nullptr;
  local.AppendBlankRecord(&added);
  static_cast<CDateBkRecord&>(*added) = Event("Desk", 2);
  added->SetRecordId(9);
  added->SetStatus(kRecStatusUpdate);
  prior.AppendBlankRecord(&added);
  static_cast<CDateBkRecord&>(*added) = Event("Old", 2);
  added->SetRecordId(9);
  CDateBkRecord h = Event("Old", 2, 10);
  h.SetRecordId(9);
  h.SetStatus(kRecStatusUpdate);
  // The handheld moved the hour, the desktop renamed it (no desktop-side record: only the
  // handheld's change is known, so the desktop takes it).
  EXPECT_EQ(DateProcessRecord(h, &local, &prior), 0x20);
  auto& d = static_cast<CDateBkRecord&>(*local.GetRecord(0));
  LONG start = 0;
  d.GetStartTime(start);
  EXPECT_EQ(start, LocalTime(2026, 3, 2, 10));
  // The merge settles the desktop's pending change, so its update status is cleared.
  EXPECT_EQ(RecordStatusOf(d), kRecStatusNone);
  h.SetRecordId(0);
  EXPECT_EQ(DateProcessRecord(h, &local, &prior), 0) << "no id: nothing decided here";
  // ctrl is local to this test, so the session must let go of it before the body ends.
  Session().ctrl = nullptr;
}

// The folder rules over one handheld record (id 9) and its desktop-side record.
class DateRulesTest : public DateMergeTest {
 protected:
  void SetUp() override {
    DateMergeTest::SetUp();
    LinkCompareRuleStrings();
    ctrl_.m_syncMethod = kSyncSynchronize;
    // The session points at fixture members. TearDown sets both pointers back to null while those
    // members still exist.
    Session().ctrl = &ctrl_;
    // Each test checks the log from empty, so lines written during set-up must not count.
    Log().clear();
  }
  void TearDown() override {
    Session().ctrl = nullptr;
    Session().recordFile = nullptr;
    DateMergeTest::TearDown();
  }
  // The desktop unload's record of id 9: access flags (15: none written), offline flag.
  void PutRecordFile(uint32_t access, bool offline) {
    file_ = std::make_unique<CPsFile>();
    auto r = std::make_unique<CPsRecord>();
    auto number = [&](int16_t id, int32_t value) {
      PsFieldDesc d;
      d.id = id;
      d.type = kFieldLong;
      d.length = 4;
      r->AddField(d, reinterpret_cast<const uint8_t*>(&value));
    };
    // Bit values as the cases below use them: 2 add, 4 change, 8 delete. So 11 (15 less 4) forbids
    // a change, 13 forbids adding and 7 forbids deleting. A value such as 15 | 0x100 is not 15 and
    // is therefore written.
    if (access != 15) number(kFidAccess, int32_t(access));
    if (offline) r->m_header.flags |= 1;
    number(kFidKey, 9);
    file_->AddRecord(std::move(r));
    // The index is built once the record with its key is in the file; the lookups by id 9 come
    // after that.
    file_->RebuildIndex();
    Session().recordFile = file_.get();
  }
  // Every record gets id 9, so the same id ties the tables together. The reference is to the
  // table's own record, which lets a test see what the decision wrote into it.
  static CDateBkRecord& Add(CBaseTable& table, const CDateBkRecord& r, int status) {
    CBaseRecord* added = nullptr;
    table.AppendBlankRecord(&added);
    static_cast<CDateBkRecord&>(*added) = r;
    added->SetRecordId(9);
    added->SetStatus(status);
    return static_cast<CDateBkRecord&>(*added);
  }
  // A match at position 0 means the line starts with the text before the string's placeholder, so
  // the filled-in values do not matter.
  bool Logged(UINT id) const {
    for (const std::string& line : Log())
      if (line.rfind(Text(id), 0) == 0) return true;
    return false;
  }
  HotSyncLogCapture capture_;
  CPsCtrl ctrl_;
  std::unique_ptr<CPsFile> file_;
};

TEST_F(DateRulesTest, FolderRulesDecideAndExplainThemselves) {
  struct Case {
    const char* what;
    // Statuses before the decision: 0 unchanged, 2 edited, 4 deleted.
    int hs, ds;
    uint32_t access;
    bool offline;
    // Goes into m_diagnostic, where 19 makes the folder count as offline and 20 takes away every
    // permission, though the record itself carries neither restriction.
    int32_t trap;
    // 0x200 restores the handheld record from the desktop, 0x100 deletes on both sides, 0x1000
    // defers for an offline folder and 0x2000 for a Crossed Swords record.
    int32_t result;
    const char* handheldAfter;  // H's description afterwards (H starts "Hand", D "Desk", P "Old")
    const char* desktopAfter;
    // A restore for want of permission leaves the desktop record with status 2, while the offline
    // and Crossed Swords restores leave it at 0.
    int hsAfter, dsAfter;
    // The listed strings must appear, and further lines are allowed beside them. An empty list is
    // stricter: nothing at all may be logged.
    std::vector<UINT> logged;
  } const cases[] = {
      {"an edit without change permission is changed back",
       2,
       0,
       11,
       false,
       0,
       0x200,
       "Desk",
       "Desk",
       0,
       2,
       {701, 702, 703}},
      {"folder state 20 takes every permission", 2, 0, 15, false, 20, 0x200, "Desk", "Desk", 0, 2, {701}},
      {"an edit against a desktop deletion without add permission is deleted",
       2,
       4,
       13,
       false,
       0,
       0x100,
       "Desk",
       "Desk",
       4,
       4,
       {721, 722, 723}},
      {"a deletion without delete permission is restored",
       4,
       0,
       7,
       false,
       0,
       0x200,
       "Desk",
       "Desk",
       0,
       2,
       {706, 709}},
      {"an edit in an offline folder is deferred", 2, 0, 15, true, 0, 0x1000, "Hand", "Desk", 2, 0, {}},
      {"folder state 19 counts as offline", 2, 0, 15, false, 19, 0x1000, "Hand", "Desk", 2, 0, {}},
      {"a deletion in an offline folder is restored",
       4,
       0,
       15,
       true,
       0,
       0x200,
       "Desk",
       "Desk",
       0,
       0,
       {710, 709}},
      {"an edit of a Crossed Swords record is deferred, the desktop back to the prior",
       2,
       2,
       15 | 0x100,
       false,
       0,
       0x2000,
       "Hand",
       "Old",
       0,
       0,
       {711}},
      {"a deletion of a Crossed Swords record is restored",
       4,
       0,
       15 | 0x100,
       false,
       0,
       0x200,
       "Desk",
       "Desk",
       0,
       0,
       {712, 709}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log().clear();
    // The rules carry the deferral and the desktop-side record of the case before, and
    // PutRecordFile is about to replace the file that record belongs to.
    ResetCompareRules();
    ctrl_.m_diagnostic = c.trap;
    PutRecordFile(c.access, c.offline);
    CDateBkTable local, prior, handheld;
    CDateBkRecord& d = Add(local, Event("Desk", 2), c.ds);
    Add(prior, Event("Old", 2), 0);
    CDateBkRecord& h = Add(handheld, Event("Hand", 2, 10), c.hs);
    EXPECT_EQ(DateProcessRecord(h, &local, &prior), c.result);
    EXPECT_EQ(Description(h), c.handheldAfter);
    EXPECT_EQ(Description(d), c.desktopAfter);
    EXPECT_EQ(RecordStatusOf(h), c.hsAfter);
    EXPECT_EQ(RecordStatusOf(d), c.dsAfter);
    for (UINT id : c.logged) EXPECT_TRUE(Logged(id)) << id << ::testing::PrintToString(Log());
    if (c.logged.empty()) {
      EXPECT_TRUE(Log().empty()) << ::testing::PrintToString(Log());
    }
    // The mask covers both kinds of deferral, 0x1000 and 0x2000. Such a result must also be kept
    // in the rules and marked on the desktop-side record.
    if (c.result & 0x3000) {
      EXPECT_EQ(CompareRules().deferral, c.result);
      EXPECT_TRUE(file_->FindRecord(9)->m_header.flags & 0x10)
          << "the desktop-side record is marked deferred";
    }
  }
}

TEST_F(DateRulesTest, ARestoredEditLogsTheTitleAndTheChangeLines) {
  PutRecordFile(11, false);
  CDateBkTable local, prior, handheld;
  Add(local, Event("Board meeting in the large room", 7), 0);
  Add(prior, Event("Board meeting in the large room", 7), 0);
  CDateBkRecord h = Event("Board meeting", 7, 10);
  h.SetRecordId(9);
  h.SetStatus(kRecStatusUpdate);
  ASSERT_EQ(DateProcessRecord(h, &local, &prior), 0x200);
  // The refusal's own lines come first and are covered by the table test above, so the comparison
  // begins at the fourth line.
  const std::vector<std::string> tail(Log().begin() + 3, Log().end());
  // Changes read from the refused handheld value to the restored desktop value: start 10:00 back
  // to 09:00, end 11:00 back to 10:00. The full description has 31 characters, just enough for the
  // long form.
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "    Board meeting in the, 03/07/2026 09:00",
                      ":",
                      "Board meeting",
                      "QMR changed to:",
                      "Board meeting in the large room",
                      "        : \"03/07/2026 10:00\" QMR changed to \"03/07/2026 09:00\"",
                      "        : \"03/07/2026 11:00\" QMR changed to \"03/07/2026 10:00\"",
                  }))
      << "title cut to 20 characters; a description over 30 characters in the long form; no map: no label";
}

TEST_F(DateRulesTest, AlarmRules) {
  // Re-Synchronize Once without a prior record: the longer lead time wins under rule 1.
  ctrl_.m_syncMethod = kSyncResyncOnce;
  CDateBkTable local, prior;
  CDateBkRecord& d = Add(local, Event("Call", 3), kRecStatusUpdate);
  d.SetAlarmSet(true);
  // Unit 0 is minutes and unit 1 hours. By number 30 beats 1, but the leads are 30 against 60
  // minutes, so the comparison must take the unit into account.
  d.SetAlarmAdvTime(30);
  d.SetAlarmAdvUnit(0);
  CDateBkRecord h = Event("Call", 3);
  h.SetRecordId(9);
  h.SetStatus(kRecStatusUpdate);
  h.SetAlarmSet(true);
  h.SetAlarmAdvTime(1);
  h.SetAlarmAdvUnit(1);
  EXPECT_EQ(DateProcessRecord(h, &local, &prior), 0x20);
  int amount = 0, unit = 0;
  d.GetAlarmAdvTime(amount);
  d.GetAlarmAdvUnit(unit);
  // One number checks both parts: 1 * 100 + 1 is 101, whereas the desktop's old alarm would give
  // 3000.
  EXPECT_EQ(amount * 100 + unit, 101) << "the desktop takes the handheld's hour";

  // A handheld deletion against a desktop change that only switched the alarm off stands.
  ctrl_.m_syncMethod = kSyncSynchronize;
  PutRecordFile(15, false);
  PsFieldDesc alarm;
  alarm.id = kFidDbAlarmOn;
  alarm.type = kFieldByte;
  alarm.length = 1;
  alarm.changeState = 2;
  const uint8_t off = 0;
  file_->FindRecord(9)->AddField(alarm, &off);
  d.SetAlarmSet(false);
  // The first half cleared or changed the statuses, so both are set again to pose a desktop edit
  // against a handheld deletion.
  d.SetStatus(kRecStatusUpdate);
  h.SetStatus(kRecStatusDelete);
  EXPECT_EQ(DateProcessRecord(h, &local, &prior), 0);
  EXPECT_EQ(RecordStatusOf(d), kRecStatusNone);
}

// Which desktop changes beside an alarm switched off hold a handheld deletion back: the store's
// stamp, and the access, folder, handheld id and non-repeating repeat fields it first shows as
// added for an item it wrote for the handheld, do not; any other field, or one of those changed,
// does.
TEST_F(DateRulesTest, AnAlarmSwitchedOffBesideTheStoresBookkeepingLetsADeletionStand) {
  const struct {
    const char* what;
    int16_t id;
    uint16_t state;
    bool repeats;
    bool stands;
  } kCases[] = {
      {"stamp", kFidStamp, 2, false, true},
      {"access added", kFidAccess, 1, false, true},
      {"folder added", kFidFolderName, 1, false, true},
      {"handheld id added", kFidKey, 1, false, true},
      {"repeat block added, no repeat", kFidRepeatRule, 1, false, true},
      {"repeat block added, a repeat", kFidRepeatRule, 1, true, false},
      {"folder changed", kFidFolderName, 2, false, false},
      {"note added", kFidDbNote, 1, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    PutRecordFile(15, false);
    const uint8_t zero = 0;
    PsFieldDesc field;
    // The one descriptor serves for two fields, so type, length, id and state are all set again
    // before the second AddField.
    field.type = kFieldByte;
    field.length = 1;
    field.id = kFidDbAlarmOn;
    field.changeState = 2;
    file_->FindRecord(9)->AddField(field, &zero);
    // Every permission, where the field is the access.
    const int32_t value = 15;
    field.type = kFieldLong;
    field.length = 4;
    field.id = c.id;
    field.changeState = c.state;
    file_->FindRecord(9)->AddField(field, reinterpret_cast<const uint8_t*>(&value));
    CDateBkTable local, prior;
    CDateBkRecord& d = Add(local, Event("Call", 3), kRecStatusUpdate);
    if (c.repeats) d.SetRepWeekly(1, maxDate, 0, 0x22);
    CDateBkRecord h = Event("Call", 3);
    h.SetRecordId(9);
    h.SetStatus(kRecStatusDelete);
    // The result is 0 in every case. What tells them apart is the desktop status: cleared when the
    // deletion stands, still an update when the desktop's change holds it back.
    EXPECT_EQ(DateProcessRecord(h, &local, &prior), 0);
    EXPECT_EQ(RecordStatusOf(d), c.stands ? kRecStatusNone : kRecStatusUpdate);
  }
}

TEST_F(DateRulesTest, ValueTexts) {
  CDateBkRecord r = Event("Review", 7);
  EXPECT_EQ(FormatRepeat(r), "Not Repeating");
  EXPECT_EQ(FormatAlarm(r), "Off");
  r.SetAlarmSet(true);
  r.SetAlarmAdvTime(15);
  EXPECT_EQ(FormatAlarm(r), "Set to 15 Minutes");
  // Mask 0x22 has bits 1 and 5 set, shown as Mon and Fri, so the count starts with Sunday at bit
  // 0.
  r.SetRepWeekly(2, LocalTime(2026, 6, 30, 12), 0, 0x22);
  EXPECT_EQ(FormatRepeat(r), "Weekly every 2 Weeks Mon Fri until 06/30/2026");
  // The month is counted from 0, so 6 prints as 7, and an interval of 1 adds no "every" text.
  r.SetRepYearlyByDate(1, maxDate, 0, 6, 4);
  r.AddException(LocalTime(2027, 7, 4));
  r.AddException(LocalTime(2028, 7, 4));
  EXPECT_EQ(FormatRepeat(r), "YearByDate on 7//4 2 exceptions");
  // Week 4 prints as "Last" and day 2 as Tue. The two exceptions added to the yearly repeat are
  // still there, so setting a new repeat does not empty the list.
  r.SetRepMonthlyByDay(3, LocalTime(2031, 12, 31, 12), 0, 4, 2);
  EXPECT_EQ(FormatRepeat(r), "MthByDay every 3 Months Last Tue 2 exceptions") << "the last day means no end";
}

TEST_F(DateRulesTest, LongChangeFormKeepsBlankLines) {
  // The values are far below 31 characters, so length is not what brings the long form here. The
  // empty line between the two breaks must come out as a line of its own.
  LogFieldChangeLine("a\r\n\r\nb", "a", kFidDbNote);
  EXPECT_EQ(Log(), (std::vector<std::string>{":", "a", "", "b", "QMR changed to:", "a"}));
  Log().clear();
  // A single value is cut after 60 characters and ends in three dots, so 70 becomes 60 plus the
  // dots.
  LogFieldValue(std::string(70, 'x'), kFidDbNote);
  EXPECT_EQ(Log(), (std::vector<std::string>{"        : \"" + std::string(60, 'x') + "...\""}));
  // 31 is the first length past the limit of 30. The repeat field keeps the short form even at 60
  // characters.
  EXPECT_TRUE(UseLongChangeForm(std::string(31, 'x'), "", kFidDbNote));
  EXPECT_FALSE(UseLongChangeForm(std::string(60, 'x'), "", kFidRepeatRule));
}

}  // namespace
}  // namespace qm::testing
