// The table library: table files round-trip everything, bad files are statuses, sorting,
// iterators, derived records and the category manager.
#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>

#include "platform/handheld/address_table.h"
#include "platform/handheld/datebook_table.h"
#include "platform/handheld/memo_table.h"
#include "platform/handheld/todo_table.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_files.h"

namespace {

// Every field a record's getters show, one "name=value" a line.
template <typename R, typename V>
void Put(std::string* out, const char* name, const R& r, LONG (R::*get)(V&) const) {
  // Value-initialised, so a getter that writes nothing prints 0 or an empty text instead of
  // leftover memory. The getter's status is not looked at; a failure shows only through the value.
  V v{};
  (r.*get)(v);
  std::ostringstream text;
  text << name << "=";
  // V comes from the getter's reference parameter. The integral branch also takes bool, printed as
  // 0 or 1; a BYTE of 0x2A prints as 42, where streaming it directly would give "*".
  if constexpr (std::is_integral_v<V>)
    text << static_cast<long long>(v);  // a BYTE as a number, not a character
  else
    text << v;
  text << "\n";
  *out += text.str();
}

// Put deduces R from the record and again from the member pointer, and the two must agree. The
// base getters are therefore read here through a plain CBaseRecord reference.
std::string BaseFields(const CBaseRecord& r) {
  std::string out;
  Put(&out, "id", r, &CBaseRecord::GetRecordId);
  Put(&out, "status", r, &CBaseRecord::GetStatus);
  Put(&out, "category", r, &CBaseRecord::GetCategoryId);
  Put(&out, "private", r, &CBaseRecord::IsPrivate);
  Put(&out, "archived", r, &CBaseRecord::IsArchived);
  Put(&out, "placement", r, &CBaseRecord::GetPlacement);
  return out;
}

// Picks the getters by the record's dynamic type, after the base lines; a class that no branch
// knows yields the base lines alone. ExpectRoundTrip compares these texts, so a new record field
// is covered only once it has a line here.
std::string Fields(const CBaseRecord& base) {
  std::string out = BaseFields(base);
  if (auto* a = dynamic_cast<const CAddressRecord*>(&base)) {
    Put(&out, "name", *a, &CAddressRecord::GetName);
    Put(&out, "first", *a, &CAddressRecord::GetFirstName);
    Put(&out, "title", *a, &CAddressRecord::GetTitle);
    Put(&out, "company", *a, &CAddressRecord::GetCompany);
    Put(&out, "address", *a, &CAddressRecord::GetAddress);
    Put(&out, "city", *a, &CAddressRecord::GetCity);
    Put(&out, "state", *a, &CAddressRecord::GetState);
    Put(&out, "zip", *a, &CAddressRecord::GetZipCode);
    Put(&out, "country", *a, &CAddressRecord::GetCountry);
    Put(&out, "note", *a, &CAddressRecord::GetNote);
    Put(&out, "display", *a, &CAddressRecord::GetDisplayPhone);
    for (int slot = 1; slot <= 5; ++slot) {
      std::string phone;
      // Starts at -1 so that a slot whose label getter writes nothing cannot pass for label 0.
      int label = -1;
      a->GetPhone(slot, phone);
      a->GetPhoneLabel(slot, label);
      out += "phone" + std::to_string(slot) + "=" + std::to_string(label) + ":" + phone + "\n";
    }
    // Custom fields, like the phone slots above, are numbered from 1, not 0.
    for (int n = 1; n <= 4; ++n) {
      std::string custom;
      a->GetCustom(n, custom);
      out += "custom" + std::to_string(n) + "=" + custom + "\n";
    }
  } else if (auto* d = dynamic_cast<const CDateBkRecord*>(&base)) {
    Put(&out, "description", *d, &CDateBkRecord::GetDescription);
    Put(&out, "note", *d, &CDateBkRecord::GetNote);
    Put(&out, "start", *d, &CDateBkRecord::GetStartTime);
    Put(&out, "end", *d, &CDateBkRecord::GetEndTime);
    Put(&out, "untimed", *d, &CDateBkRecord::IsUnTimed);
    Put(&out, "alarm", *d, &CDateBkRecord::IsAlarmSet);
    Put(&out, "alarmUnit", *d, &CDateBkRecord::GetAlarmAdvUnit);
    Put(&out, "alarmTime", *d, &CDateBkRecord::GetAlarmAdvTime);
    CRepeateDayInfo* info = nullptr;
    // The cast lets a const record be asked for its repeat info. While info stays null no repeat
    // lines are printed, so a record that loses its repeat on reload differs by whole lines.
    const_cast<CDateBkRecord*>(d)->GetRepeateInfo(info);
    if (info) {
      out += "repeat=" + std::to_string(info->GetMyBrand()) + "\n";
      Put(&out, "interval", *info, &CRepeateDayInfo::GetInterval);
      Put(&out, "repeatEnd", *info, &CRepeateDayInfo::GetEndDate);
      Put(&out, "firstDay", *info, &CRepeateDayInfo::GetFirstDayOfWeek);
      Put(&out, "dayIndex", *info, &CRepeateDayInfo::GetDayIndex);
      // The brand and the common fields are printed for any repeat; these casts add what belongs
      // to one concrete class. "dayNumber" is used by two of them, and the "repeat" line tells
      // them apart.
      if (auto* w = dynamic_cast<const CWeekly*>(info)) Put(&out, "weekDays", *w, &CWeekly::GetWeekDays);
      if (auto* m = dynamic_cast<const CDayOfMonth*>(info))
        Put(&out, "weekNum", *m, &CDayOfMonth::GetWeekNum);
      if (auto* m = dynamic_cast<const CDateOfMonth*>(info))
        Put(&out, "dayNumber", *m, &CDateOfMonth::GetDayNumber);
      if (auto* y = dynamic_cast<const CDateOfYear*>(info)) {
        Put(&out, "month", *y, &CDateOfYear::GetMonthIndex);
        Put(&out, "dayNumber", *y, &CDateOfYear::GetDayNumber);
      }
    }
    auto* mutableRecord = const_cast<CDateBkRecord*>(d);
    LONG date = 0;
    // A nonzero status ends the walk. Dates are printed in walk order, so exceptions that come
    // back in another order fail the comparison too.
    for (LONG rc = mutableRecord->FindFirstException(date); rc == 0;
         rc = mutableRecord->FindNextException(date))
      out += "exception=" + std::to_string(date) + "\n";
  } else if (auto* t = dynamic_cast<const CToDoRecord*>(&base)) {
    Put(&out, "description", *t, &CToDoRecord::GetDescription);
    Put(&out, "note", *t, &CToDoRecord::GetNote);
    Put(&out, "due", *t, &CToDoRecord::GetDueDate);
    Put(&out, "completed", *t, &CToDoRecord::IsCompleted);
    Put(&out, "priority", *t, &CToDoRecord::GetPriority);
  } else if (auto* m = dynamic_cast<const CMemoRecord*>(&base)) {
    Put(&out, "memo", *m, &CMemoRecord::GetMemo);
  }
  return out;
}

class TableLibraryTest : public qm::testing::MachineTest {
 protected:
  // Appends a row and hands back a pointer to it; the row belongs to the table. The cast is
  // unchecked, so T must be the class that this table's NewRecord makes.
  template <typename T>
  T* Add(CBaseTable& table, DWORD id, int status) {
    CBaseRecord* rec = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_EQ(table.AppendBlankRecord(&rec), 0);
    rec->SetRecordId(id);
    rec->SetStatus(status);
    return static_cast<T*>(rec);
  }
  // Lists the ids in row order, which lets a test compare the whole result of a sort at once.
  static std::vector<DWORD> Ids(const CBaseTable& table) {
    std::vector<DWORD> ids;
    for (LONG i = 0; i < table.GetRecordCount(); ++i) {
      DWORD id = 0;
      table.GetRecord(i)->GetRecordId(id);
      ids.push_back(id);
    }
    return ids;
  }
  // Saves and reopens a table into a fresh one of the same class; every record must read back
  // the same through its getters, field by field (never through the record's own Equals, which
  // would miss a field dropped from both the file and the comparison).
  template <typename Table>
  void ExpectRoundTrip(Table& table) {
    // Some tests reopen this same path after the call to check what the record comparison leaves
    // out, so the name must stay in step with theirs. A failed ASSERT here leaves this helper, not
    // the calling test.
    ASSERT_EQ(table.SaveTo("C:\\Palm\\table.dat"), 0);
    Table back;
    ASSERT_EQ(back.OpenFrom("C:\\Palm\\table.dat", 0), 0);
    // Checked before the loop so that the row numbers of one table are valid in the other. Rows
    // are compared by position, which makes their order part of the round trip.
    ASSERT_EQ(back.GetRecordCount(), table.GetRecordCount());
    for (LONG i = 0; i < table.GetRecordCount(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(Fields(*table.GetRecord(i)), Fields(*back.GetRecord(i)));
    }
  }
  void SetUp() override {
    MachineTest::SetUp();
    PutFile("C:\\Palm\\placeholder", "");
  }
};

TEST_F(TableLibraryTest, AddressTableRoundTripsRecordsCategoriesAndLabels) {
  CAddressTable table;
  // Two status values combined, so the file has to keep the combination and not just one plain
  // state.
  auto* r = Add<CAddressRecord>(table, 12, kRecStatusUpdate | kRecStatusArchive);
  r->SetName("Smith");
  r->SetFirstName("Jo");
  r->SetCompany("Acme");
  r->SetTitle("Boss");
  // The line break inside the text must come back as the same CR LF pair.
  r->SetAddress("1 Road\r\nFlat 2");
  r->SetCity("Town");
  r->SetState("ST");
  r->SetZipCode("12345");
  r->SetCountry("Nowhere");
  r->SetNote("note");
  // One slot of five is filled, with a label that differs from the slot number. Fields prints all
  // five, so a phone that moves to a neighbouring slot or swaps with its label is noticed.
  r->SetPhone(3, "555");
  r->SetPhoneLabel(3, 7);
  r->SetDisplayPhone(3);
  r->SetCustom(4, "c4");
  r->SetCategoryId(5);
  r->SetPrivate(true);
  r->SetArchiveBit();
  r->SetPlacement(9);
  // A nearly blank second row checks the defaults, and would also come back wrong if reading the
  // first row stopped at the wrong byte.
  Add<CAddressRecord>(table, 0, kRecStatusAdd);
  table.SetCustomLabel(2, "Birthday");
  table.SetCustomLabelDirty(2, true);
  CCategoryMgr* mgr = table.GetCategoryMgr();
  ASSERT_EQ(mgr->Add(CCategory(0, 0, "Unfiled")), 0);
  // The id (17) and the index (5) differ on purpose: if they were swapped on the way, FindIndex(5)
  // below would not find this category.
  ASSERT_EQ(mgr->Add(CCategory(17, 5, "Clients", true)), 0);
  mgr->SetLastUniqueID(17);
  ExpectRoundTrip(table);

  // ExpectRoundTrip looks at records only, so the labels and categories are checked on a second
  // table opened from the file it left behind.
  CAddressTable back;
  ASSERT_EQ(back.OpenFrom("C:\\Palm\\table.dat", 0), 0);
  std::string label;
  bool dirty = false;
  back.GetCustomLabel(2, label);
  back.GetCustomLabelDirty(2, dirty);
  EXPECT_EQ(label, "Birthday");
  EXPECT_TRUE(dirty);
  CCategory* c = back.GetCategoryMgr()->FindIndex(5);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetID(), 17);
  EXPECT_EQ(c->GetName(), "Clients");
  EXPECT_TRUE(c->GetNameDirty());
  EXPECT_EQ(back.GetCategoryMgr()->GetLastUniqueID(), 17);
}

TEST_F(TableLibraryTest, DatebookTableRoundTripsEveryRepeatKindAndExceptions) {
  CDateBkTable table;
  // Brand 0 matches no case below and stays a single event. Rows are appended in brand order, so
  // row number equals brand, which the lookup after the round trip depends on.
  for (int brand = 0; brand <= kRepYearlyByDate; ++brand) {
    auto* r = Add<CDateBkRecord>(table, DWORD(100 + brand), kRecStatusNone);
    r->SetDescription("event " + std::to_string(brand));
    // Odd brands get a note and even ones an empty text, so both forms pass through the file.
    r->SetNote(brand % 2 ? "note" : "");
    // Each event lasts an hour and starts an hour after the one before: brand 2 runs from
    // 1000007200 to 1000010800.
    r->SetStartTime(1000000000 + brand * 3600);
    r->SetEndTime(1000003600 + brand * 3600);
    r->SetUnTimed(brand == 3);
    r->SetAlarmSet(brand == 1);
    r->SetAlarmAdvUnit(2);
    r->SetAlarmAdvTime(3);
    switch (brand) {
      case kRepDaily:
        ASSERT_EQ(r->SetRepDaily(2, maxDate, 1, 3), 0);
        break;
      case kRepWeekly:
        // The one repeat here with an end date other than maxDate. The day mask 0x2A is binary
        // 101010, so bits 1, 3 and 5 are set; both values are read back below.
        ASSERT_EQ(r->SetRepWeekly(1, 1100000000, 0, 0x2A), 0);
        break;
      case kRepMonthlyByDay:
        ASSERT_EQ(r->SetRepMonthlyByDay(1, maxDate, 0, 4, 2), 0);
        break;
      case kRepMonthlyByDate:
        ASSERT_EQ(r->SetRepMonthlyByDate(3, maxDate, 0, 31), 0);
        break;
      case kRepYearlyByDate:
        ASSERT_EQ(r->SetRepYearlyByDate(1, maxDate, 0, 11, 25), 0);
        break;
    }
    // Exceptions are added only where there is a repeat; the two dates lie 86400 seconds, one day,
    // apart.
    if (brand) {
      r->AddException(1000080000);
      r->AddException(1000166400);
    }
  }
  ExpectRoundTrip(table);

  CDateBkTable back;
  ASSERT_EQ(back.OpenFrom("C:\\Palm\\table.dat", 0), 0);
  // The brand serves as the row number, which holds because saving and opening keep the row order.
  auto* weekly = static_cast<CDateBkRecord*>(back.GetRecord(kRepWeekly));
  bool isWeekly = false;
  weekly->IsRepWeekly(isWeekly);
  EXPECT_TRUE(isWeekly);
  CRepeateDayInfo* info = nullptr;
  weekly->GetRepeateInfo(info);
  ASSERT_NE(info, nullptr);
  BYTE days = 0;
  static_cast<CWeekly*>(info)->GetWeekDays(days);
  EXPECT_EQ(days, 0x2A);
  LONG end = 0;
  info->GetEndDate(end);
  EXPECT_EQ(end, 1100000000);
}

TEST_F(TableLibraryTest, ToDoAndMemoTablesRoundTrip) {
  CToDoTable todos;
  auto* t = Add<CToDoRecord>(todos, 5, kRecStatusPending);
  // Description, note, due date, completed and priority all get values other than the defaults of
  // a new CToDoRecord, so a field dropped from the file shows up as its default.
  t->SetDescription("Buy milk");
  t->SetNote("2 litres");
  t->SetDueDate(983923200);
  t->SetCompleted(true);
  t->SetPriority(2);
  Add<CToDoRecord>(todos, 6, kRecStatusNone);  // no due date: maxDate
  ExpectRoundTrip(todos);

  CMemoTable memos;
  // Marking a record deleted does not take it out of the table: it is still saved, and the row
  // counts must match.
  auto* m = Add<CMemoRecord>(memos, 1, kRecStatusDelete);
  m->SetMemo("A\r\nB");
  // 15 is the highest index a category can have; the category manager refuses 16.
  m->SetCategoryId(15);
  ExpectRoundTrip(memos);
}

// A failed OpenFrom must not disturb what the table already holds. The same table goes through all
// the failures except the foreign-kind one, and its single memo is checked at the end.
TEST_F(TableLibraryTest, MissingBadAndForeignFilesAreStatusesAndLeaveTheTable) {
  CMemoTable table;
  Add<CMemoRecord>(table, 1, 0)->SetMemo("keep me");
  EXPECT_EQ(table.OpenFrom("C:\\Palm\\absent.dat", 0), kTblErrNoFile);

  ASSERT_EQ(table.SaveTo("C:\\Palm\\memo.dat"), 0);
  std::string good = FileText("C:\\Palm\\memo.dat");
  CToDoTable other;
  EXPECT_EQ(other.OpenFrom("C:\\Palm\\memo.dat", 0), kTblErrBadFile);  // another table kind
  // Tries every shorter length, from 0 up to one byte less than the file. An empty file that
  // exists is therefore a bad file, not a missing one.
  for (size_t n = 0; n < good.size(); ++n) {
    PutFile("C:\\Palm\\cut.dat", good.substr(0, n));
    EXPECT_EQ(table.OpenFrom("C:\\Palm\\cut.dat", 0), kTblErrBadFile) << n;
  }
  std::string huge = good;
  // The offset relies on the seven characters of "keep me" ending the file: the byte before them
  // is the low byte of their length, and 7 becomes 127. Another memo text needs another offset.
  huge[huge.size() - 8] = '\x7F';  // a text length far past the end
  PutFile("C:\\Palm\\huge.dat", huge);
  EXPECT_EQ(table.OpenFrom("C:\\Palm\\huge.dat", 0), kTblErrBadFile);
  ASSERT_EQ(table.GetRecordCount(), 1);
  std::string body;
  static_cast<CMemoRecord*>(table.GetRecord(0))->GetMemo(body);
  EXPECT_EQ(body, "keep me");
}

TEST_F(TableLibraryTest, SortsIteratorsAndPurge) {
  CToDoTable table;
  const int statuses[] = {kRecStatusNone,   kRecStatusAdd,     kRecStatusArchive, kRecStatusUpdate,
                          kRecStatusDelete, kRecStatusPending, kRecStatusNone};
  DWORD id = 70;
  // The id drops by 10 before each call, so the rows get 60, 50, 40, 30, 20, 10 and 0 in the order
  // of the statuses.
  for (int s : statuses) Add<CToDoRecord>(table, id -= 10, s);
  // Status order is the order SendRemoteChanges walks: archive, pending, delete, then update, add, none.
  table.SortByStatus();
  // The rows 60 and 0 share the status none and keep the order in which they were added, so the
  // sort must be stable.
  EXPECT_EQ(Ids(table), (std::vector<DWORD>{40, 10, 20, 30, 50, 60, 0}));
  table.SortById();
  EXPECT_EQ(Ids(table), (std::vector<DWORD>{0, 10, 20, 30, 40, 50, 60}));

  CToDoIterator it(&table, CBaseIterator::kById);
  CBaseRecord* found = nullptr;
  ASSERT_EQ(it.FindId(30, found), 0);
  DWORD got = 0;
  found->GetRecordId(got);
  EXPECT_EQ(got, 30u);
  // 35 lies between two existing ids; the search must report it missing and not settle for a
  // neighbour.
  EXPECT_EQ(it.FindId(35, found), kTblErrNotFound);
  // Row 0 held id 0 after SortById. With 99 it stands out of order at the front, where a binary
  // search trusting the earlier order would miss it.
  table.GetRecord(0)->SetRecordId(99);  // ids set after the view was built are still found
  EXPECT_EQ(it.FindId(99, found), 0);

  // The table itself is still in its id order, with the archived row in the middle, so the status
  // order has to come from the iterator.
  CBaseIterator byStatus(&table, CBaseIterator::kByStatus);
  ASSERT_EQ(byStatus.FindFirst(found), 0);
  int status = 0;
  found->GetStatus(status);
  EXPECT_EQ(status, kRecStatusArchive);
  // Starts at 1 because FindFirst has already delivered a record.
  int walked = 1;
  while (byStatus.FindNext(found) == 0) ++walked;
  EXPECT_EQ(walked, 7);

  // Only the row with the delete status goes, 7 rows to 6; the archived one stays.
  table.PurgeDeletedRecords();
  EXPECT_EQ(table.GetRecordCount(), 6);
  table.PurgeAllRecords();
  EXPECT_EQ(table.GetRecordCount(), 0);
}

TEST_F(TableLibraryTest, CopiesDerivedRecordsAndWorkRecords) {
  CDateBkTable table;
  auto* parent = Add<CDateBkRecord>(table, 44, kRecStatusUpdate);
  parent->SetDescription("weekly");
  parent->SetCategoryId(3);
  parent->SetPrivate(true);
  parent->SetArchiveBit();
  parent->SetRepWeekly(1, maxDate, 0, 0x02);
  parent->AddException(1000000000);

  CBaseRecord* copy = nullptr;
  // The copy is a full one: it compares equal and even keeps the id, so the table now has two rows
  // with id 44.
  ASSERT_EQ(table.AppendCopy(*parent, &copy), 0);
  EXPECT_TRUE(*copy == *parent);
  DWORD id = 0;
  copy->GetRecordId(id);
  EXPECT_EQ(id, 44u);

  CBaseRecord* child = nullptr;
  // The derived row keeps the content, category and private flag but starts as a record of its
  // own: id 0, status none, no archive bit, no repeat and no exceptions.
  ASSERT_EQ(table.DeriveRecord(*parent, &child, 1), 0);
  auto* occurrence = static_cast<CDateBkRecord*>(child);
  std::string description;
  // The starting values here and on the next line are the opposite of what is expected, so a
  // getter that writes nothing fails its check.
  bool repeating = true, isPrivate = false, archived = true;
  int category = 0, status = -1, exceptions = -1;
  occurrence->GetDescription(description);
  occurrence->IsRepeatingEvt(repeating);
  occurrence->GetNumExceptions(exceptions);
  occurrence->GetRecordId(id);
  occurrence->GetStatus(status);
  occurrence->GetCategoryId(category);
  occurrence->IsPrivate(isPrivate);
  occurrence->IsArchived(archived);
  EXPECT_EQ(description, "weekly");
  EXPECT_FALSE(repeating);
  EXPECT_EQ(exceptions, 0);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(status, kRecStatusNone);
  EXPECT_EQ(category, 3);
  EXPECT_TRUE(isPrivate);
  EXPECT_FALSE(archived);

  CMemoRecord memo;
  // A memo is refused both as a source for Assign and as a new row; the row count of 3 below
  // confirms that the refused copy left nothing behind.
  EXPECT_EQ(parent->Assign(memo), kTblErrWrongRecord);
  EXPECT_EQ(table.AppendCopy(memo), kTblErrWrongRecord);

  CBaseRecord* work = nullptr;
  ASSERT_EQ(table.CreateWorkRecord(&work), 0);
  static_cast<CDateBkRecord*>(work)->SetDescription("scratch");
  // Preparing a work record empties it for its next use, so the description set just before must
  // be gone.
  ASSERT_EQ(table.PrepareWorkRecord(work), 0);
  static_cast<CDateBkRecord*>(work)->GetDescription(description);
  EXPECT_EQ(description, "");
  EXPECT_EQ(table.GetRecordCount(), 3);  // the work record is not a row
  EXPECT_EQ(table.PrepareWorkRecord(&memo), kTblErrWrongRecord);
}

TEST_F(TableLibraryTest, ExceptionWalkSurvivesRemoval) {
  CDateBkRecord r;
  for (LONG d : {100, 200, 300}) r.AddException(d);
  // Adding a date that is already there does not make a second entry: the count stays at 3.
  r.AddException(200);
  int count = 0;
  r.GetNumExceptions(count);
  EXPECT_EQ(count, 3);
  LONG date = 0;
  ASSERT_EQ(r.FindFirstException(date), 0);
  ASSERT_EQ(r.FindNextException(date), 0);
  EXPECT_EQ(date, 200);
  // Removes the very date the walk stands on. The next step must still reach 300, neither skipping
  // it nor ending early.
  ASSERT_EQ(r.RemoveException(200), 0);
  ASSERT_EQ(r.FindNextException(date), 0);
  EXPECT_EQ(date, 300);
  EXPECT_EQ(r.FindNextException(date), kTblErrNotFound);
  EXPECT_EQ(r.RemoveException(999), kTblErrNotFound);
}

TEST_F(TableLibraryTest, CategoryManagerIdsIndexesAndLimits) {
  CCategoryMgr mgr;
  ASSERT_EQ(mgr.Add(CCategory(0, 0, "Unfiled")), 0);
  ASSERT_EQ(mgr.Add(CCategory(1, 1, "Business")), 0);
  // Index 2 is free, so it is the repeated id 1 that causes the refusal.
  EXPECT_EQ(mgr.Add(CCategory(1, 2, "Again")), kTblErrExists);
  // Indexes run from 0 to 15, which makes 16 the first one out of range.
  EXPECT_EQ(mgr.Add(CCategory(9, 16, "Bad")), kTblErrBadArgument);
  // Names are found without regard to case.
  ASSERT_NE(mgr.FindName("BUSINESS"), nullptr);
  // Still 2, so the refused "Again" did not occupy that index.
  EXPECT_EQ(mgr.GetFreeIndex(), 2);
  mgr.SetLastUniqueID(255);
  EXPECT_EQ(mgr.GetNextAddID(), 2);  // wraps past 255, skips 0 and the taken 1
  // Adds 14 categories to the two already there, filling all 16 indexes.
  for (LONG i = 2; i < 16; ++i)
    ASSERT_EQ(mgr.Add(CCategory(mgr.GetNextAddID(), i, "C" + std::to_string(i))), 0);
  EXPECT_EQ(mgr.GetFreeIndex(), -1);
  EXPECT_EQ(mgr.GetCount(), 16);
  int walked = 0;
  // Starts below the lowest index so that index 0 passes the strictly ascending check.
  LONG lastIndex = -1;
  for (CCategory* c = mgr.FindFirst(); c; c = mgr.FindNext(), ++walked) {
    EXPECT_GT(c->GetIndex(), lastIndex);
    lastIndex = c->GetIndex();
  }
  EXPECT_EQ(walked, 16);
  // The text has 16 characters; the constructor keeps the first 15.
  CCategory longName(3, 3, "Sixteen chars!!!");
  EXPECT_EQ(longName.GetName().size(), 15u);
}

}  // namespace
