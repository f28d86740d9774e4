// The Date Book's record decision in a pinned zone: the three-way merge by conflict rule, the
// exception lists joined, pairing a new handheld event with the desktop's by content, and the
// decision's answer for a pair changed on both sides.
#include "conduit/datebook/date_merge.h"

#include <gtest/gtest.h>

#include "conduit/datebook/testdata/datebook_test_support.h"
#include "conduit/engine/base_monitor.h"
#include "conduit/engine/engine_context.h"
#include "foundation/control_file.h"
#include "foundation/record_file.h"

namespace qm::testing {
namespace {

class DateMergeTest : public DateBookTest {
 protected:
  void TearDown() override {
    ResetCompareRules();
    DateBookTest::TearDown();
  }
  static void SetRules(CPsRecord* desktop, int32_t rule, int32_t method = kSyncSynchronize) {
    CompareRules().desktop = desktop;
    CompareRules().conflictRule = rule;
    CompareRules().syncMethod = method;
  }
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
  static std::vector<LONG> ExceptionsOf(CDateBkRecord& r) {
    std::vector<LONG> out;
    LONG date = 0;
    for (LONG s = r.FindFirstException(date); s == 0; s = r.FindNextException(date)) out.push_back(date);
    return out;
  }
  // A desktop-side record whose listed fields are changed.
  static std::unique_ptr<CPsRecord> DesktopChanges(std::initializer_list<int16_t> ids) {
    auto r = std::make_unique<CPsRecord>();
    const uint8_t one = 1;
    for (int16_t id : ids) {
      PsFieldDesc desc;
      desc.id = id;
      desc.type = 8;
      desc.length = 1;
      desc.changeState = 2;
      EXPECT_EQ(r->AddField(desc, &one), kOk);
    }
    return r;
  }
};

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
    const auto desktop = DesktopChanges(c.desktopChangedDescription ? std::initializer_list<int16_t>{2003}
                                                                    : std::initializer_list<int16_t>{});
    SetRules(desktop.get(), c.rule);
    const int32_t dry = MergeDateFields(h, d, &p, false);
    EXPECT_EQ(dry, c.result);
    EXPECT_EQ(Description(h), "Hand") << "a dry run writes nothing";
    if (!(dry & 0x01)) MergeDateFields(h, d, &p, true);
    EXPECT_EQ(Description(h), c.handheldAfter);
    EXPECT_EQ(Description(d), c.desktopAfter);
  }
}

TEST_F(DateMergeTest, DifferentFieldsCrossAndExceptionsAreJoined) {
  CDateBkRecord p = Event("Team", 2), h = Event("Team weekly", 2), d = Event("Team", 2);
  for (CDateBkRecord* r : {&p, &h, &d}) r->SetRepWeekly(2, maxDate, 0, 0x22);
  d.SetAlarmSet(true);
  const LONG a = LocalTime(2026, 3, 16), b = LocalTime(2026, 3, 20), c = LocalTime(2026, 3, 30);
  p.AddException(a);
  h.AddException(a);
  h.AddException(c);
  d.AddException(a);
  d.AddException(b);
  const auto desktop = DesktopChanges({2207});
  SetRules(desktop.get(), 1);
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

TEST_F(DateMergeTest, OneSideWithoutExceptionsIsNotJoined) {
  CDateBkRecord h = Event("Team", 2), d = Event("Team", 2);
  for (CDateBkRecord* r : {&h, &d}) r->SetRepWeekly(1, maxDate, 0, 0x02);
  h.AddException(LocalTime(2026, 3, 9));
  EXPECT_FALSE(MergeExceptionLists(h, d, true));
  EXPECT_TRUE(ExceptionsOf(d).empty());
}

TEST_F(DateMergeTest, ANewHandheldEventPairsWithTheDesktopsByContent) {
  CDateBkTable table;
  auto add = [&](const CDateBkRecord& r, DWORD id) {
    CBaseRecord* added = nullptr;
    table.AppendBlankRecord(&added);
    static_cast<CDateBkRecord&>(*added) = r;
    added->SetRecordId(id);
  };
  add(Event("Lunch", 4, 12), 55);  // paired already: passed over
  add(Event("Lunch", 4, 13), 0);   // another hour
  add(Event("Lunch (Anna)", 4, 12), 0);
  CDateBkRecord h = Event("Lunch  (Anna )", 4, 12);
  h.SetRecordId(77);
  CDateBkRecord* found = nullptr;
  ASSERT_TRUE(FindDateRecordByContent(h, found, table));
  EXPECT_EQ(found, table.GetRecord(2));
  EXPECT_EQ(RecordIdOf(*found), 77u) << "the desktop record takes the handheld id";

  CDateBkRecord repeating = Event("Lunch", 4, 13);
  repeating.SetRepDaily(1, maxDate, 0, 0);
  repeating.SetRecordId(78);
  EXPECT_FALSE(FindDateRecordByContent(repeating, found, table)) << "a repeat must match too";
}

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
  EXPECT_EQ(RecordStatusOf(d), kRecStatusNone);
  h.SetRecordId(0);
  EXPECT_EQ(DateProcessRecord(h, &local, &prior), 0) << "no id: nothing decided here";
  Session().ctrl = nullptr;
}

}  // namespace
}  // namespace qm::testing
