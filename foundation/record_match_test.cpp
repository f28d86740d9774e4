// Field equality rules, record matching, descriptions and the calendar.
#include "foundation/record_match.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qm {
namespace {

std::unique_ptr<CPsField> Text(int16_t id, const char* text) {
  auto f = std::make_unique<CPsField>();
  PsFieldDesc d;
  d.id = id;
  d.type = kFieldText;
  d.length = uint32_t(strlen(text) + 1);
  f->SetValue(d, reinterpret_cast<const uint8_t*>(text));
  return f;
}
std::unique_ptr<CPsField> Raw(int16_t id, uint16_t type, std::vector<uint8_t> bytes) {
  auto f = std::make_unique<CPsField>();
  PsFieldDesc d;
  d.id = id;
  d.type = type;
  d.length = uint32_t(bytes.size());
  f->SetValue(d, bytes.data());
  return f;
}

TEST(FieldEquality, RulesByFieldId) {
  const struct {
    int16_t id;
    const char *a, *b;
    bool equal;
  } cases[] = {
      {1208, "USA", "united states of america", true},
      {1235, "Usa", "usa", true},
      {1216, "US", "USA", false},
      {2003, "Lunch (Bob)", "Lunch  ( Bob )", true},
      {2003, "Lunch (Bob)", "Lunch (Rob)", false},
      {2003, "Lunch", "Lunch ", false},  // without '(' the head is not trimmed
      {1005, "note  \t", "note", true},
      {1005, "Note", "note", false},
      {3016, "Complete", "Complete", true},
      {3016, "Open", "Later", true},
      {3016, "Complete", "Open", false},
      {1100, "same", "same", true},
      {1100, "same", "same ", false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(PsFieldsEqual(*Text(c.id, c.a), *Text(c.id, c.b)), c.equal) << c.id << " " << c.a << "|" << c.b;
  }
  // 3017: both first words 4 or neither.
  EXPECT_TRUE(PsFieldsEqual(*Raw(3017, 4, {4, 0}), *Raw(3017, 4, {4, 0, 9, 9})));
  EXPECT_TRUE(PsFieldsEqual(*Raw(3017, 4, {1, 0}), *Raw(3017, 4, {2, 0})));
  EXPECT_FALSE(PsFieldsEqual(*Raw(3017, 4, {4, 0}), *Raw(3017, 4, {2, 0})));
  // Different ids or types never compare equal; empty values of one type do.
  EXPECT_FALSE(PsFieldsEqual(*Text(1100, "a"), *Text(1101, "a")));
  EXPECT_FALSE(PsFieldsEqual(*Raw(1100, 5, {1, 0, 0, 0}), *Raw(1100, 7, {1, 0, 0, 0})));
  EXPECT_TRUE(PsFieldsEqual(*Raw(1100, 5, {}), *Raw(1100, 5, {})));
}

std::vector<uint8_t> Rule(uint16_t type, uint16_t interval, int16_t count = 0, uint16_t endYear = 0) {
  std::vector<uint8_t> r(kRepeatRuleSize, 0);
  StoreLE16(&r[0], 2024), StoreLE16(&r[2], 1), StoreLE16(&r[4], 5);
  if (endYear) StoreLE16(&r[6], endYear), StoreLE16(&r[8], 12), StoreLE16(&r[10], 31);
  StoreLE16(&r[12], uint16_t(count));
  StoreLE16(&r[14], type);
  StoreLE16(&r[16], interval);
  return r;
}

TEST(FieldEquality, RepeatRules) {
  auto eq = [](std::vector<uint8_t> a, std::vector<uint8_t> b) {
    return PsFieldsEqual(*Raw(2101, kFieldRepeat, a), *Raw(2101, kFieldRepeat, b));
  };
  EXPECT_TRUE(eq(Rule(5, 12), Rule(5, 1)));
  EXPECT_TRUE(eq(Rule(7, 1), Rule(7, 12)));
  EXPECT_FALSE(eq(Rule(6, 12), Rule(6, 1)));
  EXPECT_TRUE(eq(Rule(5, 24), Rule(5, 2))) << "every other year, in months and in years";
  EXPECT_FALSE(eq(Rule(5, 24), Rule(5, 12)));
  EXPECT_FALSE(eq(Rule(7, 2), Rule(7, 1)));
  // Open with a count is the rule that ends on the day of its last occurrence, and no other day.
  auto endingOn = [](uint16_t month, uint16_t day) {
    auto r = Rule(1, 1);
    StoreLE16(&r[6], 2024), StoreLE16(&r[8], month), StoreLE16(&r[10], day);
    return r;
  };
  EXPECT_TRUE(eq(Rule(1, 1, 5), endingOn(1, 9)));
  EXPECT_TRUE(eq(endingOn(1, 9), Rule(1, 1, 5)));
  EXPECT_FALSE(eq(Rule(1, 1, 5), endingOn(1, 7)));
  EXPECT_FALSE(eq(Rule(1, 1, 5), Rule(1, 1, 0, 2030)));
  EXPECT_FALSE(eq(Rule(1, 1, 0), Rule(1, 1, 0, 2030)));  // open without a count
  auto weekly = Rule(2, 1), other = Rule(2, 1);
  std::memcpy(&weekly[20], "MTW", 4);
  std::memcpy(&other[20], "MTF", 4);
  EXPECT_FALSE(eq(weekly, other));
  std::memcpy(&other[20], "MTW", 4);
  other[40] = 'x';  // beyond the text's terminator
  EXPECT_TRUE(eq(weekly, other));
  auto yearly = Rule(5, 1), yearly2 = Rule(5, 1);
  StoreLE16(&yearly2[116], 3);
  EXPECT_FALSE(eq(yearly, yearly2));
}

struct Rec {
  std::unique_ptr<CPsRecord> r = std::make_unique<CPsRecord>();
  Rec& T(int16_t id, const char* text) {
    r->AddField(Text(id, text));
    return *this;
  }
  Rec& B(int16_t id, uint8_t v) {
    r->AddField(Raw(id, kFieldByte, {v}));
    return *this;
  }
};

TEST(RecordMatching, FirstPassingKeylessCandidate) {
  CPsFile file;
  auto add = [&](Rec& rec) {
    CPsRecord* raw = rec.r.get();
    file.AddRecord(std::move(rec.r));
    return raw;
  };
  CPsRecord* smithJo = add(Rec().T(1102, "Smith").T(1103, "Jo").T(1500, "extra"));
  CPsRecord* smithNoFirst = add(Rec().T(1102, "Smith"));
  CPsRecord* keyed = add(Rec().T(1102, "Keyed"));
  keyed->AddField(Raw(kFidKey, kFieldLong, {1, 0, 0, 0}));
  CPsRecord* flagged = add(Rec().T(1102, "Flag").B(1900, 1));
  CPsRecord* normalLess = add(Rec().T(3003, "Task"));
  file.RebuildIndex();

  // Fields only the candidate has do not matter; control fields are ignored.
  Rec a;
  a.T(1102, "Smith").T(1103, "Jo").T(50, "control");
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *a.r, nullptr, 0), smithJo);
  // Matched candidates are taken once; the next call falls to no match for the same record.
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *a.r, nullptr, 0), nullptr);
  // A non-empty field the candidate lacks fails it; an ignored one does not.
  Rec b;
  b.T(1102, "Smith").T(1104, "Acme");
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *b.r, nullptr, 0), nullptr);
  const int16_t ignore[] = {1104, 0};
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *b.r, ignore, 0), smithNoFirst);
  // Records with a key are never candidates.
  Rec c;
  c.T(1102, "Keyed");
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *c.r, nullptr, 0), nullptr);
  // The flag field: set on the record means no match; set on the candidate fails it.
  Rec d;
  d.T(1102, "Flag").B(1900, 0);
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *d.r, nullptr, 1900), nullptr);
  Rec e;
  e.T(1102, "Flag").B(1900, 1);
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *e.r, nullptr, 1900), nullptr);
  EXPECT_EQ(flagged->m_matched, 0u);
  // An absent 3014 in the candidate matches "Normal".
  Rec g;
  g.T(3003, "Task").T(3014, "Normal");
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *g.r, nullptr, 0), normalLess);
  // The reset clears the marks: candidates can match again.
  file.ResetChangeStates();
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *a.r, nullptr, 0), smithJo);
}

TEST(RecordMatching, MarkedFieldsAreSkipped) {
  CPsFile file;
  Rec cand;
  cand.T(1102, "Smith").T(1103, "Jo");
  CPsRecord* c = cand.r.get();
  file.AddRecord(std::move(cand.r));
  file.RebuildIndex();
  Rec rec;
  rec.T(1102, "Smith").T(1103, "Joe");
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *rec.r, nullptr, 0), nullptr);
  rec.r->FindAndMarkField(1103);  // a marked field of the record is left out
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *rec.r, nullptr, 0), c);
  c->m_matched = 0;
  rec.r->FindField(1103)->SetMatched(false);
  c->FindAndMarkField(1103);  // so is one whose candidate field is marked
  EXPECT_EQ(CPsFile::FindMatchingRecord(file, *rec.r, nullptr, 0), c);
}

TEST(RecordDescription, ByConduitType) {
  Rec date;
  date.T(2003, "Lunch").r->AddField(Raw(2004, kFieldDate, {0xE8, 0x07, 3, 0, 9, 0}));
  date.r->AddField(Raw(2005, kFieldTime, {7, 0, 5, 0, 0, 0}));
  date.r->AddField(Raw(kFidKey, kFieldLong, {12, 0, 0, 0}));
  Rec exc;
  exc.r->AddField(Raw(kFidExceptionLink, kFieldExceptionLink, {0xE8, 0x07, 2, 0, 1, 0, 9, 0}));
  Rec rpt;
  rpt.T(2003, "Gym").r->AddField(Raw(kFidRepeatRule, kFieldRepeat, Rule(1, 1)));
  Rec single;  // a single appointment's block repeats nothing
  single.T(2003, "Dentist").r->AddField(Raw(kFidRepeatRule, kFieldRepeat, Rule(0, 0)));
  Rec addr;
  addr.T(1102, "Smith").T(1103, "Jo").T(1002, "Acme");
  Rec todo;
  todo.r->AddField(Raw(3004, kFieldDate, {0xE8, 0x07, 12, 0, 24, 0}));
  Rec memo;
  memo.T(4002, std::string(100, 'm').insert(0, "Title\r").c_str());
  Rec memoLong;
  memoLong.T(4002, std::string(100, 'm').c_str());
  const struct {
    CPsRecord* r;
    int32_t type;
    bool key;
    std::string text;
  } cases[] = {
      {date.r.get(), 1, true, "Lunch 3/9/2024 7:05 Key = 12"},
      {date.r.get(), 1, false, "Lunch 3/9/2024 7:05"},
      {exc.r.get(), 1, false, "<Exception>  - Exc ???? 2/1/2024"},
      {rpt.r.get(), 1, false, "Gym - Rpt"},
      {single.r.get(), 1, false, "Dentist"},
      {addr.r.get(), 2, false, "Smith, Jo, Acme"},
      {todo.r.get(), 4, false, "<No Subject> due 12/24/2024"},
      {memo.r.get(), 8, false, "Title"},
      {memoLong.r.get(), 8, false, std::string(80, 'm')},
      {addr.r.get(), 3, false, "Unknown Type"},
  };
  for (auto& c : cases) {
    std::string text;
    c.r->Describe(c.type, &text, c.key);
    EXPECT_EQ(text, c.text);
  }
}

TEST(Calendar, DatesAndDayNumbers) {
  EXPECT_FALSE(IsValidDate(MakeDate(1600, 12, 31)));
  EXPECT_TRUE(IsValidDate(MakeDate(4500, 12, 31)));
  EXPECT_FALSE(IsValidDate(MakeDate(4501, 1, 1)));
  EXPECT_TRUE(IsValidDate(MakeDate(2000, 2, 29)));
  EXPECT_FALSE(IsValidDate(MakeDate(1900, 2, 29)));
  EXPECT_FALSE(IsValidDate(MakeDate(2024, 13, 1)));
  EXPECT_FALSE(IsLeapYear(4504));  // outside the range no year is a leap year
  EXPECT_EQ(DateToDayNumber(MakeDate(1601, 1, 1)), 1);
  EXPECT_EQ(DateToDayNumber(MakeDate(1601, 12, 31)), 365);
  // Round trips over the whole range, and day arithmetic across leap days.
  for (int32_t n = 1; n < DateToDayNumber(MakeDate(4500, 12, 31)); n += 97) {
    PsDate d = DayNumberToDate(n);
    ASSERT_TRUE(IsValidDate(d)) << n;
    ASSERT_EQ(DateToDayNumber(d), n);
  }
  PsDate d = AddDaysToDate(MakeDate(2024, 2, 28), 2);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 1);
  d = AddDaysToDate(MakeDate(2024, 1, 1), -1);
  EXPECT_EQ(d.year, 2023);
  EXPECT_EQ(d.day, 31);
}

}  // namespace
}  // namespace qm
