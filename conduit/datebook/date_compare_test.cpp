// The Date Book's part of the record-file compare: changed occurrences that stand alone or go
// unclaimed, series deleted with their exceptions, new events that find their occurrence or their
// series' folder, the widened all-day end kept, and the warning for an alarm of an ended series.
#include "conduit/datebook/date_compare.h"

#include <gtest/gtest.h>

#include "conduit/datebook/date_fields.h"
#include "conduit/datebook/date_monitor.h"
#include "conduit/datebook/date_repeat.h"
#include "conduit/datebook/testdata/datebook_test_support.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_registry.h"
#include "foundation/repeat_block.h"

namespace qm::testing {
namespace {

// The recipe MakeEvent turns into a one-hour event. The default day, 9 July 2024, is a Tuesday, so
// it falls on the weekly series the tests build, and a key of 0 means that the record gets no key
// field.
struct Event {
  int32_t key = 0;
  std::string description;
  PsDate date{2024, 7, 9};
  uint16_t hour = 14;
  PsDate end{};  // none: the start date
};

// The field setters return void because gtest's ASSERT macros need it. A failed ASSERT ends only
// the helper, so the calling test still runs on with the field missing.
void Long(CPsRecord& r, int16_t id, int32_t value) {
  ASSERT_EQ(SetDateBookField(&r, id, kFieldLong, &value, 4), kOk);
}
void Text(CPsRecord& r, int16_t id, const std::string& value) {
  // The length counts the terminating zero, so an empty description is still written as one byte.
  ASSERT_EQ(SetDateBookField(&r, id, kFieldText, value.c_str(), uint32_t(value.size() + 1)), kOk);
}

std::unique_ptr<CPsRecord> MakeEvent(const Event& e) {
  auto r = std::make_unique<CPsRecord>();
  // A key of 0 leaves the field out rather than storing a zero; exception records and the keyless
  // event of the last test depend on that.
  if (e.key) Long(*r, kFidKey, e.key);
  Text(*r, kFidDbDescription, e.description);
  PutDateField(r.get(), kFidDbStartDate, e.date);
  PutTimeField(r.get(), kFidDbStartTime, PsTime{e.hour, 0, 0});
  // An end with year 0 counts as not given.
  PutDateField(r.get(), kFidDbEndDate, e.end.year ? e.end : e.date);
  // The hour is not wrapped and the end date does not move with it, so events here must start
  // before 23:00: 14 ends at 15:00, but 23 would ask for hour 24.
  PutTimeField(r.get(), kFidDbEndTime, PsTime{uint16_t(e.hour + 1), 0, 0});
  return r;
}

void SetRepeat(CPsRecord& r, RepeatBlock block) {
  const auto bytes = EncodeRepeatBlock(block);
  ASSERT_EQ(SetDateBookField(&r, kFidRepeatRule, kFieldRepeat, bytes.data(), uint32_t(bytes.size())), kOk);
}
void SetLink(CPsRecord& r, RepeatDate date, uint16_t kind) {
  const auto bytes = EncodeExceptionBlock({date, kind});
  ASSERT_EQ(
      SetDateBookField(&r, kFidExceptionLink, kFieldExceptionLink, bytes.data(), uint32_t(bytes.size())),
      kOk);
}
// Reads the link back from the record, so the checks see what the compare wrote there. A record
// without the field yields a default-built block, not an error.
ExceptionBlock LinkOf(const CPsRecord& r) {
  ExceptionBlock b;
  const CPsField* f = r.FindField(kFidExceptionLink);
  if (f) DecodeExceptionBlock(f->Data(), f->Length(), &b);
  return b;
}

RepeatBlock Weekly(RepeatDate start, bool exceptions) {
  RepeatBlock b;
  b.start = start;
  b.kind = kRepeatWeekly;
  b.interval = 1;
  // The eight bytes are seven day places and the terminating zero. The T stands in the second
  // place, Tuesday in a week that begins on Monday, which agrees with the start dates in use, such
  // as 2 July 2024; a series starting on another weekday would need another pattern.
  std::memcpy(b.weekDays.data(), "-T-----", 8);
  b.hasExceptions = exceptions ? 1 : 0;
  return b;
}

class DateCompareTest : public DateBookTest {
 protected:
  void TearDown() override {
    // The fixture's members outlive TearDown, so without these calls the records would still exist
    // while the base fixture is taken down.
    fresh_.DeleteAllRecords();
    current_.DeleteAllRecords();
    DateBookTest::TearDown();
  }
  // The file owns the record from here on. The returned pointer is for looking at it after the
  // compare and must not be used once DeleteAllRecords has run, which is why each case fetches its
  // pointers anew.
  CPsRecord* Add(CPsFile& file, std::unique_ptr<CPsRecord> r) {
    CPsRecord* raw = r.get();
    EXPECT_EQ(file.AddRecord(std::move(r)), kOk);
    return raw;
  }
  // A series (its key, description and Tuesday start) followed by its exception records, the
  // closing one last.
  struct Series {
    CPsRecord* series;
    std::vector<CPsRecord*> exceptions;
  };
  Series AddSeries(CPsFile& file, const Event& e, std::vector<ExceptionBlock> links) {
    Series out;
    auto r = MakeEvent(e);
    // The exception flag is derived from the list, so that it agrees with the records that follow:
    // an empty list gives a series with neither flag nor closing entry.
    SetRepeat(*r, Weekly({int16_t(e.date.year), int16_t(e.date.month), int16_t(e.date.day)}, !links.empty()));
    out.series = Add(file, std::move(r));
    if (links.empty()) return out;
    // Callers name only the real exceptions; the closing entry is appended here, so two links
    // produce three exception records.
    links.push_back({RepeatDate{}, kExceptionEnd});
    for (const ExceptionBlock& link : links) {
      Event occurrence = e;
      // Exception records start without a key of their own. A test that wants a changed occurrence
      // to be found by key sets one afterwards, as with 11 and 41.
      occurrence.key = 0;
      // Only a changed occurrence gets its own day and text, for example "Yoga special" on 16
      // July. Deleted and closing entries keep the series' start date and description, and the day
      // a deleted one stands for is found in its link alone.
      if (link.kind == kExceptionChanged) {
        occurrence.date = {uint16_t(link.date.year), uint16_t(link.date.month), uint16_t(link.date.day)};
        occurrence.description += " special";
      }
      auto x = MakeEvent(occurrence);
      SetLink(*x, link.date, link.kind);
      // Position is what ties an exception to its series, so nothing may be added to the file
      // between the series and its closing entry.
      out.exceptions.push_back(Add(file, std::move(x)));
    }
    return out;
  }
  Status Run(int32_t method, uint32_t store = kStoreOutlook) {
    // Tests alter records after adding them, keys included, so both indexes are rebuilt at the
    // last moment before the compare.
    fresh_.RebuildIndex();
    current_.RebuildIndex();
    CompareInputs in;
    in.newFile = &fresh_;
    in.current = &current_;
    in.profile = &DateBookProfile();
    in.syncMethod = method;
    in.categoryOption = 0;
    in.storeCode = store;
    CRecordCompare compare(in);
    return compare.RunTableCompare(kFidDbDescription, method != kSyncDesktopToHandheld);
  }
  // Descriptions of the records the compare itself added to the reference file, in file order;
  // records a test put there do not carry this status.
  std::vector<std::string> Added() {
    std::vector<std::string> out;
    for (const auto& r : current_.Records())
      if (r->m_header.status == kRecAdded) out.push_back(r->GetFieldText(kFidDbDescription));
    return out;
  }
  // The HotSync log's lines after the conduit's heading.
  static std::vector<std::string> Logged() {
    // Works on a copy, so dropping the heading leaves the captured log as it is. The heading is
    // removed only when it comes first, and an empty log stays empty.
    std::vector<std::string> lines = HotSyncLogCapture::Lines();
    if (!lines.empty() && lines.front() == "Morlith Date Book conduit:") lines.erase(lines.begin());
    return lines;
  }
  // The first is the incoming side, the second the reference that the compare updates in place;
  // results are therefore read from the second.
  CPsFile fresh_, current_;
  HotSyncLogCapture capture_;
};

constexpr RepeatDate kJuly9{2024, 7, 9};

TEST_F(DateCompareTest, AChangedOccurrenceStandsAloneOrIsDeletedWhenNothingClaimsIt) {
  struct Case {
    const char* name;
    int32_t method;
    bool plainRecord;     // the new file holds the occurrence as a plain event (key 11)
    std::string renamed;  // its new description (empty: unchanged)
    uint16_t kind;        // the reference occurrence's kind afterwards
    int16_t status;       // and its status
    std::vector<std::string> added;
  } cases[] = {
      {"claimed unchanged", kSyncSynchronize, true, "", kExceptionChanged, kRecUnchanged, {}},
      {"claimed and changed: detached",
       kSyncSynchronize,
       true,
       "Club outing",
       kExceptionDeleted,
       kRecModified,
       {"Club outing"}},
      {"unclaimed: a deleted occurrence", kSyncSynchronize, false, "", kExceptionDeleted, kRecModified, {}},
      {"unclaimed while the handheld overwrites: a deleted occurrence too",
       kSyncHandheldToDesktop,
       false,
       "",
       kExceptionDeleted,
       kRecModified,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_.DeleteAllRecords();
    current_.DeleteAllRecords();
    const Event club{10, "Book club", {2024, 7, 2}};
    // Both files hold the series with the same exception, which keeps the series itself unchanged.
    // The new series' own copy of the 9 July exception does not claim the reference occurrence:
    // with no plain event of key 11, it still ends as deleted.
    AddSeries(fresh_, club, {{kJuly9, kExceptionChanged}});
    Series ref = AddSeries(current_, club, {{kJuly9, kExceptionChanged}});
    CPsRecord* occurrence = ref.exceptions[0];
    Long(*occurrence, kFidKey, 11);
    if (c.plainRecord) {
      // Key, text, day and the default 14:00 are just what the reference occurrence holds, so the
      // compare finds no difference. With the text "Club outing" there is one, and the event is
      // detached.
      Event alone{11, "Book club special", {2024, 7, 9}};
      if (!c.renamed.empty()) alone.description = c.renamed;
      Add(fresh_, MakeEvent(alone));
    }
    ASSERT_EQ(Run(c.method), kOk);
    EXPECT_EQ(LinkOf(*occurrence).kind, c.kind);
    // The day must survive the change of kind, since a deleted occurrence still has to say which
    // day the series skips.
    EXPECT_EQ(LinkOf(*occurrence).date, kJuly9);
    EXPECT_EQ(occurrence->m_header.status, c.status);
    EXPECT_EQ(Added(), c.added);
    EXPECT_EQ(ref.series->m_header.status, kRecUnchanged) << "the series itself is not touched";
  }
}

TEST_F(DateCompareTest, AnUnclaimedSeriesGoesWithItsExceptions) {
  const Event kept{20, "Standup", {2024, 7, 2}};
  AddSeries(fresh_, kept, {});
  AddSeries(current_, kept, {});
  Series gone =
      AddSeries(current_, {21, "Yoga", {2024, 7, 2}},
                {{RepeatDate{2024, 7, 9}, kExceptionDeleted}, {RepeatDate{2024, 7, 16}, kExceptionChanged}});
  // Stands directly behind the closing entry, so a deletion that walked past the end of the list
  // would hit this record first. Its twin in the new file rules out the other cause, being
  // unclaimed itself.
  CPsRecord* after = Add(current_, MakeEvent({22, "Dentist"}));
  Add(fresh_, MakeEvent({22, "Dentist"}));
  ASSERT_EQ(Run(kSyncSynchronize), kOk);
  EXPECT_EQ(gone.series->m_header.status, kRecDeleted);
  ASSERT_EQ(gone.exceptions.size(), 3u);
  for (CPsRecord* x : gone.exceptions) EXPECT_EQ(x->m_header.status, kRecDeleted);
  // Only the status changes when the whole series goes. Turning the link into a deleted occurrence
  // is for one that goes unclaimed while its series remains.
  EXPECT_EQ(LinkOf(*gone.exceptions[1]).kind, kExceptionChanged)
      << "a deleted series' occurrence stays as it was";
  EXPECT_EQ(after->m_header.status, kRecUnchanged) << "the series' list ends at its closing entry";
}

// Adoption needs text, day and start time to agree: 16 July at 14:00 matches, 15:00 does not. The
// folder rule ignores the time, as 8:00 on the deleted 9 July still gets the folder of a 14:00
// series, but the text must match in case too, so "yoga" fails.
TEST_F(DateCompareTest, ANewEventTakesAChangedOccurrenceOrTheFolderOfTheSeriesItLeft) {
  struct Case {
    const char* name;
    Event event;
    bool adopted;      // the reference's changed occurrence takes the event's key
    bool takesFolder;  // the event's copy takes the series' folder
  } cases[] = {
      {"the changed occurrence", {30, "Yoga special", {2024, 7, 16}, 14}, true, false},
      {"another start time", {30, "Yoga special", {2024, 7, 16}, 15}, false, false},
      {"the day of a deleted occurrence", {30, "Yoga", {2024, 7, 9}, 8}, false, true},
      {"a day the series still has", {30, "Yoga", {2024, 7, 23}, 8}, false, false},
      {"another description", {30, "yoga", {2024, 7, 9}, 8}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_.DeleteAllRecords();
    current_.DeleteAllRecords();
    const Event yoga{40, "Yoga", {2024, 7, 2}};
    const std::vector<ExceptionBlock> links = {{RepeatDate{2024, 7, 9}, kExceptionDeleted},
                                               {RepeatDate{2024, 7, 16}, kExceptionChanged}};
    AddSeries(fresh_, yoga, links);
    Series ref = AddSeries(current_, yoga, links);
    // The folder is set on the reference series alone, so a folder on the added event can only
    // have come from there.
    Long(*ref.series, kFidFolderType, 2);
    Text(*ref.series, kFidFolderName, "Shared");
    CPsRecord* changed = ref.exceptions[1];
    // No new record has key 41, so the occurrence either takes 30 from the event or goes
    // unclaimed.
    Long(*changed, kFidKey, 41);
    Add(fresh_, MakeEvent(c.event));
    ASSERT_EQ(Run(kSyncSynchronize), kOk);
    int32_t key = 0;
    changed->GetFieldLong(kFidKey, &key);
    EXPECT_EQ(key, c.adopted ? 30 : 41);
    // Unless the new event claims it, the changed occurrence no new record holds is deleted.
    EXPECT_EQ(LinkOf(*changed).kind, c.adopted ? kExceptionChanged : kExceptionDeleted);
    const std::vector<std::string> added = Added();
    ASSERT_EQ(added.size(), c.adopted ? 0u : 1u);
    if (c.adopted) continue;
    // A record the compare adds goes to the end of the file, so the event's copy is the last one.
    const CPsRecord& copy = *current_.Records().back();
    EXPECT_EQ(copy.GetFieldText(kFidFolderName), c.takesFolder ? "Shared" : "");
  }
}

// The reference runs from 3 June to 5 June. An incoming end of 4 June, one day after the start, is
// held back if the record was widened, while 9 June is a real change and is merged.
TEST_F(DateCompareTest, AWidenedAllDayEndIsNotMergedBack) {
  struct Case {
    const char* name;
    int32_t method;
    bool widened;
    PsDate newEnd;
    PsDate endAfter;
  } cases[] = {
      {"the day after the start", kSyncSynchronize, true, {2024, 6, 4}, {2024, 6, 5}},
      {"another day", kSyncSynchronize, true, {2024, 6, 9}, {2024, 6, 9}},
      {"any day under Re-Synchronize Once", kSyncResyncOnce, true, {2024, 6, 9}, {2024, 6, 5}},
      {"an event the record layer left alone", kSyncSynchronize, false, {2024, 6, 4}, {2024, 6, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_.DeleteAllRecords();
    current_.DeleteAllRecords();
    CPsRecord* t = Add(current_, MakeEvent({60, "Trip", {2024, 6, 3}, 0, {2024, 6, 5}}));
    // Sets by hand the mark that tells the compare the end date was widened; without it the
    // incoming 4 June replaces 5 June.
    if (c.widened) t->m_dateFixes |= kDateFixMultiDay;
    Add(fresh_, MakeEvent({60, "Trip", {2024, 6, 3}, 0, c.newEnd}));
    ASSERT_EQ(Run(c.method), kOk);
    PsDate end;
    ASSERT_TRUE(t->GetFieldDate(kFidDbEndDate, &end));
    // Folds each date into one number, 5 June 2024 becoming 20240605, so a failure prints a
    // readable date.
    EXPECT_EQ(end.year * 10000 + end.month * 100 + end.day,
              c.endAfter.year * 10000 + c.endAfter.month * 100 + c.endAfter.day);
  }
}

TEST_F(DateCompareTest, ANewSeriesWithAnAlarmThatEndedBeforeNowIsLogged) {
  // The clock stands at 5 March 2024.
  struct Case {
    const char* name;
    RepeatDate start, end;
    bool alarm;
    int32_t method;
    uint32_t store;
    bool warned;
  } cases[] = {
      {"ended last year", {2022, 1, 4}, {2023, 12, 31}, true, kSyncSynchronize, kStoreOutlook, true},
      {"ends next year", {2022, 1, 4}, {2025, 1, 1}, true, kSyncSynchronize, kStoreOutlook, false},
      {"no end", {2022, 1, 4}, {}, true, kSyncSynchronize, kStoreOutlook, false},
      {"starts later", {2024, 4, 2}, {2024, 5, 1}, true, kSyncSynchronize, kStoreOutlook, false},
      {"no alarm", {2022, 1, 4}, {2023, 12, 31}, false, kSyncSynchronize, kStoreOutlook, false},
      {"the other store", {2022, 1, 4}, {2023, 12, 31}, true, kSyncSynchronize, kStoreSchedPlus, false},
      {"handheld overwritten",
       {2022, 1, 4},
       {2023, 12, 31},
       true,
       kSyncDesktopToHandheld,
       kStoreOutlook,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_.DeleteAllRecords();
    current_.DeleteAllRecords();
    // One capture serves all the cases, so a warning left from an earlier case would fail the next
    // one that expects silence.
    HotSyncLogCapture::Lines().clear();
    auto r = MakeEvent(
        {70, "Old class", {uint16_t(c.start.year), uint16_t(c.start.month), uint16_t(c.start.day)}});
    RepeatBlock block = Weekly(c.start, false);
    // A default-built end date means that the series never ends, so it must not be taken for one
    // that lies in the past.
    block.end = c.end;
    SetRepeat(*r, block);
    const uint8_t on = c.alarm ? 1 : 0;
    ASSERT_EQ(SetDateBookField(r.get(), kFidDbAlarmOn, kFieldByte, &on, 1), kOk);
    Add(fresh_, std::move(r));
    ASSERT_EQ(Run(c.method, c.store), kOk);
    // The series is added in every case; the warning is only a message and does not hold the
    // record back.
    EXPECT_EQ(Added(), (std::vector<std::string>{"Old class"}));
    if (c.warned)
      EXPECT_EQ(Logged(),
                (std::vector<std::string>{
                    "Outlook will not let Quillmere set the alarm for this repeating appointment.",
                    "Open the appointment in your calendar, select All Occurrences, and set the alarm.",
                    "    Old class"}));
    else
      EXPECT_TRUE(Logged().empty());
  }
}

TEST_F(DateCompareTest, APlainEventMeetsItsAppointmentOrEndsTheSeriesOfItsKey) {
  // The store sends a repeat block of kind 0 with every appointment that does not repeat.
  for (uint16_t kind : {uint16_t(kRepeatNone), uint16_t(kRepeatWeekly)}) {
    SCOPED_TRACE(kind);
    fresh_.DeleteAllRecords();
    current_.DeleteAllRecords();
    CPsRecord* t = Add(current_, MakeEvent({80, "Lunch"}));
    RepeatBlock block = Weekly(kJuly9, false);
    // Only the kind differs between the two runs. With kind 0 the interval and weekday pattern
    // stay filled in, so the mere presence of a repeat block must not count as repeating.
    block.kind = kind;
    SetRepeat(*t, block);
    Add(fresh_, MakeEvent({80, "Lunch"}));
    ASSERT_EQ(Run(kSyncHandheldToDesktop), kOk);
    EXPECT_TRUE(Added().empty());
    if (kind == kRepeatNone) {
      EXPECT_EQ(t->m_header.status, kRecUnchanged) << "the same appointment";
    } else {
      // The series is turned into a plain appointment in place: nothing is added, and the repeat
      // field is removed rather than set to kind 0.
      EXPECT_EQ(t->m_header.status, kRecModified) << "the series the handheld ended, no longer repeating";
      EXPECT_FALSE(t->FindField(kFidRepeatRule));
    }
  }
}

// A deleted occurrence only the desktop's copy of a series holds (the series that goes to the store
// comes without it): when the store writes the series afresh (it changed), it leaves the record
// file, as it is gone from the store; otherwise it stays, also on a conflict-marked series, which
// the update leaves alone.
TEST_F(DateCompareTest, ADeletedOccurrenceOnlyTheDesktopHoldsGoesWithARewrittenSeries) {
  const struct {
    const char* name;
    bool changed, locked, dropped;
  } kCases[] = {
      {"series changed", true, false, true},
      {"series unchanged", false, false, false},
      {"conflict-marked series", true, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fresh_.DeleteAllRecords();
    current_.DeleteAllRecords();
    const Event club{30, "Book club", {2024, 7, 2}};
    Event handheld = club;
    // Moving the start from 14:00 to 16:00 is the change that makes the compare rewrite the
    // series.
    if (c.changed) handheld.hour = 16;
    const RepeatDate july16{2024, 7, 16};
    AddSeries(fresh_, handheld, {{july16, kExceptionDeleted}});
    // The 9 July exception exists only here, while 16 July is in both files, so the first entry
    // tests dropping and the second tests keeping.
    Series ref = AddSeries(current_, club, {{kJuly9, kExceptionDeleted}, {july16, kExceptionDeleted}});
    if (c.locked) {
      ref.series->m_access |= kAccessLocked;
      ref.series->m_header.status = kRecModified;
    }
    ASSERT_EQ(Run(kSyncSynchronize), kOk);
    CPsRecord* only = ref.exceptions[0];
    // Leaving the record file and being sent to the store are tracked apart: the disposition drops
    // the record while its status stays unchanged.
    EXPECT_EQ(only->m_disposition == kDispDeleted, c.dropped);
    EXPECT_EQ(only->m_header.status, kRecUnchanged) << "not sent: a deletion would delete the day again";
    EXPECT_EQ(ref.exceptions[1]->m_disposition == kDispDeleted, false) << "both hold it";
    if (!c.locked) {
      EXPECT_EQ(ref.exceptions[1]->m_header.status, c.changed ? kRecModified : kRecUnchanged)
          << "a rewritten series takes the exceptions it keeps along";
    }
  }
}

TEST_F(DateCompareTest, ANewEventWithoutKeyIsPassedOver) {
  Add(fresh_, MakeEvent({0, "Keyless"}));
  // A record without a key is no error: the compare still returns kOk and adds nothing.
  ASSERT_EQ(Run(kSyncSynchronize), kOk);
  EXPECT_EQ(current_.GetCount(), 0);
}

}  // namespace
}  // namespace qm::testing
