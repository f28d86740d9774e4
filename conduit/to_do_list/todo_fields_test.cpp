// The To Do fields of a record-file record: the value tables, the due date with the zone, the
// record both ways with its field headers, the due-date and field checks, and the desktop task
// status kept across a HotSync.
#include "conduit/to_do_list/todo_fields.h"

#include <gtest/gtest.h>

#include "conduit/datebook/testdata/datebook_test_support.h"
#include "conduit/to_do_list/todo_converter.h"
#include "foundation/trace.h"

namespace qm::todo {
namespace {

using testing::LocalTime;

class ToDoFieldsTest : public testing::DateBookTest {};

PsDate DateOf(const CPsRecord& r) {
  PsDate d;
  EXPECT_TRUE(r.GetFieldDate(kFidDueDate, &d));
  return d;
}

bool SameDate(const PsDate& a, int y, int m, int d) { return a.year == y && a.month == m && a.day == d; }

TEST_F(ToDoFieldsTest, PriorityAndCompletionTables) {
  struct ToText {
    int priority;
    bool mailStore;
    const char* text;
  } const toText[] = {{1, true, "High"}, {2, true, "High"},   {3, true, "Normal"},
                      {4, true, "Low"},  {5, true, "Low"},    {2, false, "2"},
                      {4, false, "4"},   {0, true, "Normal"}, {9, false, "Normal"}};
  for (const ToText& c : toText) EXPECT_EQ(ToDoPriorityToText(c.priority, c.mailStore), c.text) << c.priority;
  struct FromText {
    const char* text;
    int priority;
  } const fromText[] = {{"High", 1}, {"high", 1}, {"MEDIUM", 3}, {"Normal", 3}, {"low", 5},
                        {"2", 2},    {"4", 4},    {"", 3},       {"urgent", 3}};
  for (const FromText& c : fromText) EXPECT_EQ(ToDoPriorityFromText(c.text), c.priority) << c.text;
  // The desktop's text number against the finer value the handheld had (0: a new record).
  struct Finer {
    int fromText, prior, result;
  } const finer[] = {{1, 2, 2}, {1, 0, 1}, {2, 1, 1}, {5, 4, 4}, {3, 2, 3}, {1, 4, 1}, {5, 0, 5}};
  for (const Finer& c : finer) EXPECT_EQ(ToDoFinerPriority(c.fromText, c.prior), c.result);

  struct Completion {
    const char* text;
    int code;  // -1: no field 3017
    bool completed;
  } const completion[] = {{"Complete", 4, true}, {"complete", -1, true}, {"Done", -1, false},
                          {"", 4, true},         {"Complete", 0, true},  {"In Progress", 1, false}};
  for (const Completion& c : completion) {
    CPsRecord r;
    ToDoAddPsText(&r, kFidStatusText, c.text);
    if (c.code >= 0) ToDoAddPsNumber(&r, kFidStatusCode, kFieldShort, c.code);
    EXPECT_EQ(ToDoCompletedFromPsRecord(r), c.completed) << c.text << " " << c.code;
  }
}

// A table record to a record-file record and back: field order, created headers, the texts of
// the mail store and the values read back.
TEST_F(ToDoFieldsTest, RecordBothWays) {
  CCategoryMgr categories;
  categories.Add(CCategory(11, 2, "Work"));
  CToDoRecord r;
  r.SetRecordId(42);
  r.SetCategoryId(2);
  r.SetDescription("Report");
  r.SetNote("a\r\nb");
  r.SetDueDate(LocalTime(2001, 3, 7));
  r.SetPriority(2);
  r.SetCompleted(true);
  CPsRecord out;
  ToDoWriteOptions options;
  options.categories = &categories;
  ASSERT_EQ(ToDoRecordToPsRecord(r, &out, options), Status(0));

  std::vector<int16_t> ids;
  for (const auto& f : out.Fields()) ids.push_back(f->Id());
  EXPECT_EQ(ids, (std::vector<int16_t>{kFidDescription, kFidRecordId, kFidCategory, kFidPrivate, kFidDueDate,
                                       kFidStatusText, kFidStatusCode, kFidPriority, kFidNote}));
  const CPsField* description = out.FindField(kFidDescription);
  EXPECT_EQ(description->Desc().slot, 3);
  EXPECT_EQ(description->Desc().word8, 0xFFFC);
  EXPECT_EQ(description->ChangeState(), 0);
  EXPECT_EQ(out.FindField(kFidPrivate)->Desc().slot, 10);
  EXPECT_EQ(out.FindField(kFidRecordId)->Desc().slot, 101);
  EXPECT_EQ(out.GetFieldText(kFidCategory), "Work");
  EXPECT_EQ(out.GetFieldText(kFidPriority), "High");
  EXPECT_EQ(out.GetFieldText(kFidStatusText), "Complete");
  EXPECT_TRUE(SameDate(DateOf(out), 2001, 3, 7));

  // The finer handheld priority survives the mail store's folding; a new record reads 1.
  CToDoRecord prior;
  prior.SetPriority(2);
  CToDoRecord back;
  ASSERT_EQ(ToDoPsRecordToRecord(out, back, &prior), 0);
  back.SetRecordId(42);
  back.SetCategoryId(2);
  EXPECT_TRUE(back.Equals(r));
  CToDoRecord fresh;
  ToDoPsRecordToRecord(out, fresh, nullptr);
  int priority = 0;
  fresh.GetPriority(priority);
  EXPECT_EQ(priority, 1);

  // Priority 0 writes no priority field and reads back as 3; the category option off writes "".
  r.SetPriority(0);
  options.categoryOption = false;
  CPsRecord noPriority;
  ToDoRecordToPsRecord(r, &noPriority, options);
  EXPECT_EQ(noPriority.FindField(kFidPriority), nullptr);
  EXPECT_EQ(noPriority.GetFieldText(kFidCategory), "");
  ToDoPsRecordToRecord(noPriority, fresh, nullptr);
  fresh.GetPriority(priority);
  EXPECT_EQ(priority, 3);
}

// No due date and the values beside it, in zones west and east of universal time: "no due date"
// survives both ways; 2031-12-31, the last day the handheld holds, stays a due date.
TEST_F(ToDoFieldsTest, NoDueDateSurvivesInEveryZone) {
  for (LONG bias : {600, 300, 0, -60, -600}) {
    Pin(testzones::Record(bias, "Z", {}, "", {}));
    for (LONG due : {LONG(maxDate), LONG(maxDate - 86399), LONG(-1)}) {
      CPsRecord r;
      ASSERT_EQ(ToDoSetDueDate(&r, kFidDueDate, due), Status(0));
      EXPECT_TRUE(SameDate(DateOf(r), 0, 0, 0)) << bias << " " << due;
      LONG back = 0;
      EXPECT_TRUE(ToDoGetDueDate(r, kFidDueDate, &back));
      EXPECT_EQ(back, maxDate);
      EXPECT_EQ(DueDateToRaw(back), kNoDueDate);
    }
    // Another id writes nothing for no due date.
    CPsRecord other;
    EXPECT_EQ(ToDoSetDueDate(&other, 3005, maxDate), Status(0));
    EXPECT_EQ(other.FindField(3005), nullptr);
    // A real date keeps its calendar day.
    CPsRecord r;
    ToDoAddPsDate(&r, kFidDueDate, PsDate{2026, 3, 8});
    LONG due = 0;
    ToDoGetDueDate(r, kFidDueDate, &due);
    CPsRecord again;
    ToDoSetDueDate(&again, kFidDueDate, due);
    EXPECT_TRUE(SameDate(DateOf(again), 2026, 3, 8)) << bias;
    CPsRecord last;
    ToDoAddPsDate(&last, kFidDueDate, PsDate{2031, 12, 31});
    ToDoGetDueDate(last, kFidDueDate, &due);
    EXPECT_FALSE(IsNoDueDate(due)) << bias;
    EXPECT_NE(DueDateToRaw(due), kNoDueDate) << bias;
    CPsRecord lastAgain;
    ToDoSetDueDate(&lastAgain, kFidDueDate, due);
    EXPECT_TRUE(SameDate(DateOf(lastAgain), 2031, 12, 31)) << bias;
  }
}

// Due dates outside the handheld's range are marked for the log; the record file keeps them, so
// the desktop does.
TEST_F(ToDoFieldsTest, RecordFileDueDatesOutsideTheRangeAreMarkedAndKept) {
  CPsFile file;
  const PsDate dates[] = {{1969, 12, 31}, {1970, 1, 1}, {2031, 12, 31}, {2032, 1, 1}, {0, 0, 0}};
  for (const PsDate& d : dates) {
    auto r = std::make_unique<CPsRecord>();
    ToDoAddPsDate(r.get(), kFidDueDate, d);
    ASSERT_EQ(file.AddRecord(std::move(r)), Status(0));
  }
  ToDoCheckDueDates(file);
  const bool cleared[] = {true, false, false, true, false};
  size_t i = 0;
  for (const auto& r : file.Records()) {
    uint16_t flags = 0;
    r->GetFieldFlags(kFidDueDate, &flags);
    EXPECT_EQ((flags & kMarkDateCleared) != 0, cleared[i]) << i;
    EXPECT_TRUE(SameDate(DateOf(*r), dates[i].year, dates[i].month, dates[i].day)) << i;
    ++i;
  }
}

TEST_F(ToDoFieldsTest, FieldCheckRepairs) {
  struct Case {
    const char* name;
    void (*make)(CToDoRecord&);
    const char* traced;
    void (*check)(const CToDoRecord&);
  } const cases[] = {
      {"long description", [](CToDoRecord& r) { r.SetDescription(std::string(300, 'd')); }, "Description",
       [](const CToDoRecord& r) {
         std::string t;
         r.GetDescription(t);
         EXPECT_EQ(t.size(), 256u);
       }},
      {"priority", [](CToDoRecord& r) { r.SetPriority(9); }, "Priority:Invalid Priority = 9",
       [](const CToDoRecord& r) {
         int p = 0;
         r.GetPriority(p);
         EXPECT_EQ(p, 3);
       }},
      {"due date", [](CToDoRecord& r) { r.SetDueDate(-5); }, "DueDate:Invalid Date",
       [](const CToDoRecord& r) {
         LONG due = 0;
         r.GetDueDate(due);
         EXPECT_EQ(due, maxDate);
       }},
      {"long note", [](CToDoRecord& r) { r.SetNote(std::string(5000, 'n')); }, "Notes",
       [](const CToDoRecord& r) {
         std::string t;
         r.GetNote(t);
         EXPECT_EQ(t.size(), 4192u);
       }},
      {"deleted",
       [](CToDoRecord& r) {
         r.SetStatus(kRecStatusDelete);
         r.SetPriority(9);
       },
       nullptr,
       [](const CToDoRecord& r) {
         int p = 0;
         r.GetPriority(p);
         EXPECT_EQ(p, 9);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = "C:\\Trace_ToDo.TXT";
    SetTraceLevelClamped(5);
    OpenTraceFile(path, "To Do");
    CToDoRecord r;
    r.SetDescription("Task");
    r.SetPriority(1);
    c.make(r);
    CheckToDoRecordFields(r, 2);
    CloseTraceFile(0);
    c.check(r);
    const std::string trace = FileText(path);
    if (c.traced) {
      EXPECT_NE(trace.find("Bad Field- "), std::string::npos) << trace;
      EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
    } else {
      EXPECT_EQ(trace.find("Bad Field- "), std::string::npos) << trace;
    }
  }
}

TEST_F(ToDoFieldsTest, RecordSummary) {
  CToDoRecord r;
  r.SetDescription("A description longer than twenty");
  r.SetPriority(2);
  EXPECT_EQ(ToDoRecordSummary(r), "       A description longer, Due: No Due Date, Priority: 2");
  r.SetDueDate(LocalTime(2001, 3, 7));
  EXPECT_EQ(ToDoRecordSummary(r), "       A description longer, Due: 3/7/2001, Priority: 2");
  r.SetDueDate(0);
  EXPECT_EQ(ToDoRecordSummary(r), "       A description longer, Due: Raw Date = 0, Priority: 2");
}

// A desktop task's own status goes back unchanged while it is not completed; a task that got its
// handheld id during the HotSync is still found.
TEST_F(ToDoFieldsTest, TaskStatusIsKeptAcrossTheHotSync) {
  CPsRecord in;
  ToDoAddPsText(&in, kFidStatusText, "In Progress");
  ToDoAddPsNumber(&in, kFidStatusCode, kFieldShort, 1);
  CToDoRecord r;
  r.SetDescription("Plan");
  CTaskStatusMemory memory;
  memory.Remember(r, ReadTaskStatus(in));
  r.SetRecordId(300);  // given by the handheld
  const TaskStatus* remembered = memory.Find(r);
  ASSERT_NE(remembered, nullptr);

  struct Case {
    bool completed;
    const TaskStatus* status;
    const char* label;
    int code;
  } const cases[] = {{false, remembered, "In Progress", 1},
                     {true, remembered, "Complete", 4},
                     {false, nullptr, "Not Started", 0}};
  for (const Case& c : cases) {
    CPsRecord out;
    ASSERT_EQ(ToDoWriteTaskStatus(&out, c.completed, c.status), Status(0));
    EXPECT_EQ(out.GetFieldText(kFidStatusText), c.label);
    int16_t code = -1;
    EXPECT_TRUE(ToDoGetPsNumber(out, kFidStatusCode, &code));
    EXPECT_EQ(code, c.code);
  }
  const TaskStatus complete{"Complete", 4};
  CPsRecord out;
  ToDoWriteTaskStatus(&out, false, &complete);
  EXPECT_EQ(out.GetFieldText(kFidStatusText), "Not Started");

  // Another task in the same row (the table refilled) is not taken for it.
  r.SetDescription("Other");
  r.SetRecordId(0);
  EXPECT_EQ(memory.Find(r), nullptr);
  memory.Clear();
  r.SetDescription("Plan");
  EXPECT_EQ(memory.Find(r), nullptr);
}

}  // namespace
}  // namespace qm::todo
