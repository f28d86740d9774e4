// The date classes: validity and leap years at the ends of 1601..4500, day arithmetic across
// months and years, comparison with invalid values, time values in local time, the text styles
// and the stored 20- and 36-byte forms.
#include "foundation/dd_date.h"

#include "foundation/test_support.h"
#include "platform/classlib/archive.h"

namespace qm {
namespace {

// Adds nothing to its base, but the expected values depend on the base's setting: local time equal
// to UTC and a clock reading 2024-03-05 06:07:08.
class DateClassTest : public testing::FoundationTest {};

// Prints the raw flags instead of calling IsValid, which could change a flag of 0 and hide what
// the code under test had left there.
std::string Ymd(const CDDate& d) {
  return std::to_string(d.m_year) + "-" + std::to_string(d.m_month) + "-" + std::to_string(d.m_day) + " v" +
         std::to_string(d.m_valid) + " l" + std::to_string(d.m_leap);
}

// The rows sit on both sides of each limit. 2000-13-1 and 2000-4-31 expect leap 1 with valid 0,
// since the leap flag depends on the year alone.
TEST_F(DateClassTest, SetValidatesWithTheLeapRule) {
  struct Case {
    int32_t y, m, d;
    int32_t valid, leap;
  } cases[] = {
      {1900, 2, 29, 0, 0}, {2000, 2, 29, 1, 1}, {2004, 2, 29, 1, 1},  {2100, 2, 28, 1, 0},
      {1600, 1, 1, 0, 0},  {1601, 1, 1, 1, 0},  {4500, 12, 31, 1, 0}, {4501, 1, 1, 0, 0},
      {2000, 13, 1, 0, 1}, {2000, 4, 31, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
    CDDate date;
    EXPECT_EQ(date.Set(c.y, c.m, c.d), c.valid);
    EXPECT_EQ(date.m_leap, c.leap);
  }
  const uint16_t words[] = {2000, 3, 7};
  EXPECT_EQ(Ymd(CDDate(words)), "2000-3-7 v1 l1");
}

// The first and sixth rows step just outside the range and expect the moved fields with valid 0.
// The 366-day row spans 29 February 2000, so it lands on the same day a year later.
TEST_F(DateClassTest, AddDaysWalksMonthsAndYears) {
  struct Case {
    int32_t y, m, d, add;
    const char* expected;
  } cases[] = {
      {4500, 12, 31, 1, "4501-1-1 v0 l0"},   {2000, 3, 1, -1, "2000-2-29 v1 l1"},
      {1999, 12, 31, 1, "2000-1-1 v1 l1"},   {2000, 1, 1, -1, "1999-12-31 v1 l0"},
      {2000, 1, 31, 366, "2001-1-31 v1 l0"}, {1601, 1, 1, -1, "1600-12-31 v0 l0"},
      {2000, 2, 28, 0, "2000-2-28 v1 l1"},
  };
  for (const Case& c : cases) {
    CDDate date;
    date.Set(c.y, c.m, c.d);
    date.AddDays(c.add);
    EXPECT_EQ(Ymd(date), c.expected) << c.y << "-" << c.m << "-" << c.d << " + " << c.add;
  }
  CDDate invalid;
  invalid.Set(2000, 2, 30);
  // An invalid date must refuse to move and keep its fields; its leap flag is still 1 because the
  // year is 2000.
  EXPECT_EQ(invalid.AddDays(1), 0);
  EXPECT_EQ(Ymd(invalid), "2000-2-30 v0 l1");

  CDDate march;
  march.Set(2000, 3, 1);
  EXPECT_EQ(Ymd(march.MinusDays(1)), "2000-2-29 v1 l1");
  // MinusDays works on a copy, so the source date must be unchanged.
  EXPECT_EQ(Ymd(march), "2000-3-1 v1 l1");
}

TEST_F(DateClassTest, CompareRanksInvalidValuesFirst) {
  CDDate a, b, c;
  EXPECT_EQ(a.Compare(b), 0);  // two invalid dates
  // Even the earliest valid date must rank above an invalid one.
  c.Set(1601, 1, 1);
  EXPECT_EQ(a.Compare(c), -1);
  EXPECT_EQ(c.Compare(a), 1);
  b.Set(2000, 3, 7);
  EXPECT_EQ(b.Compare(c), 1);
  EXPECT_EQ(c.Compare(b), -1);

  CDDateTime withTime, noTime;
  // Set is inherited from CDDate and fills only the date, so each time is set separately below.
  withTime.Set(2000, 3, 7);
  noTime.Set(2000, 3, 7);
  withTime.m_time.Set(12, 60, 60);  // minute and second 60 are valid
  noTime.m_time.Set(24, 0, 0);      // hour 24 is not
  // The dates are equal, so the times decide: the invalid one ranks lower although its hour, 24,
  // is the larger number.
  EXPECT_EQ(noTime.Compare(withTime), -1);
  EXPECT_EQ(withTime.Compare(noTime), 1);
  EXPECT_EQ(withTime.IsValid(), 1);
  EXPECT_EQ(noTime.IsValid(), 0);
}

TEST_F(DateClassTest, FormatStyles) {
  CDDate date;
  date.Set(2000, 3, 7);
  struct Case {
    int32_t style;
    const char* text;
  } cases[] = {{2, "03/07/00"}, {3, "2000/03/07"}, {10, "2000/03/07"}, {4, "07/03/2000"},
               {5, "07/03/00"}, {0, "03/07/2000"}, {1, "03/07/2000"}};
  // The styles are given as plain numbers, so changing the value of a kDateStyle constant shows up
  // here. Styles 0 and 1 have no case of their own and take the default month-first form.
  for (const Case& c : cases) {
    std::string text;
    date.Format(&text, c.style);
    EXPECT_EQ(text, c.text) << c.style;
  }
  std::string zeros;
  // Format does not look at the valid flag, so a cleared date prints as zeros.
  CDDate().Format(&zeros, 0);
  EXPECT_EQ(zeros, "00/00/0000");
}

// The last two rows are the largest accepted value and the last second of 6 March 2000; one second
// more would give the 7th.
TEST_F(DateClassTest, TimeValuesOutsideTheRangeGiveNoDate) {
  // The foundation tests run with local time = UTC.
  struct Case {
    int64_t value;
    const char* date;
    int32_t hour, minute, second, valid;
  } cases[] = {
      {0, "0-0-0 v0 l0", 0, 0, 0, 0},
      {-5, "0-0-0 v0 l0", 0, 0, 0, 0},
      {2082758401, "0-0-0 v0 l0", 0, 0, 0, 0},
      {2082758400, "2036-1-1 v1 l1", 0, 0, 0, 1},
      {952387199, "2000-3-6 v1 l1", 23, 59, 59, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CDDateTime dt(c.value);
    EXPECT_EQ(Ymd(dt), c.date);
    EXPECT_EQ(dt.m_time.m_hour, c.hour);
    EXPECT_EQ(dt.m_time.m_minute, c.minute);
    EXPECT_EQ(dt.m_time.m_second, c.second);
    EXPECT_EQ(dt.IsValid(), c.valid);
    // The same value goes through CDDate's own constructor, which must agree with the date half of
    // CDDateTime.
    EXPECT_EQ(Ymd(CDDate(c.value)), c.date);
  }
}

TEST_F(DateClassTest, SpecialKindsTakeTheMachineClock) {
  CDDateTime dt;
  EXPECT_EQ(dt.SetSpecial(kDateNow), 1);  // 2024-03-05 06:07:08
  EXPECT_EQ(Ymd(dt), "2024-3-5 v1 l1");
  // The time is packed into one number to compare it in one step: 6 * 10000 + 7 * 100 + 8 is
  // 60708.
  EXPECT_EQ(dt.m_time.m_hour * 10000 + dt.m_time.m_minute * 100 + dt.m_time.m_second, 60708);
  dt.SetSpecial(kDateLast);
  EXPECT_EQ(Ymd(dt), "4500-12-31 v1 l0");
  EXPECT_EQ(dt.m_time.m_hour * 10000 + dt.m_time.m_minute * 100 + dt.m_time.m_second, 235959);
  // 9 is no known kind, so the call must also wipe the date left by the line before.
  EXPECT_EQ(dt.SetSpecial(9), 0);
  EXPECT_EQ(Ymd(dt), "0-0-0 v0 l0");
}

TEST_F(DateClassTest, StoredFormsKeepTheirFlags) {
  CDDateTime dt;
  dt.Set(2000, 3, 7);
  dt.m_time.Set(8, 30, 0);
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    // Serialize is called directly, not through the archive's object operators, so the file holds
    // the bare 36 bytes with no class record in front.
    dt.Serialize(ar);
    ar.Close();
  }
  // Each field is a little-endian 32-bit word: 208 + 7 * 256 is 2000, then month 3, day 7, valid
  // 1, leap 1, and 8, 30, 0, valid 1 for the time.
  const std::vector<BYTE> expected = {208, 7, 0, 0, 3, 0, 0,  0, 7, 0, 0, 0, 1, 0, 0, 0, 1, 0,
                                      0,   0, 8, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(file.GetData(), expected);

  // A stored date whose flags disagree with its fields loads as it was written.
  std::vector<BYTE> odd = expected;
  // Bytes 12 to 15 are the fourth word, after year, month and day.
  odd[12] = 0;  // valid flag 0 on a good date
  CMemFile in(odd);
  CDDateTime loaded;
  {
    CArchive ar(&in, CArchive::load);
    loaded.Serialize(ar);
  }
  EXPECT_EQ(Ymd(loaded), "2000-3-7 v0 l1");
  EXPECT_EQ(loaded.m_time.m_minute, 30);

  // A plain date is its five words.
  CDDate date;
  date.Set(1900, 2, 29);  // not a leap year: stored as invalid
  CMemFile dateFile;
  {
    CArchive ar(&dateFile, CArchive::store);
    date.Serialize(ar);
    ar.Close();
  }
  // 108 + 7 * 256 is 1900; the rejected day 29 is still written, followed by valid 0 and leap 0.
  EXPECT_EQ(dateFile.GetData(),
            (std::vector<BYTE>{108, 7, 0, 0, 2, 0, 0, 0, 29, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  EXPECT_STREQ(RUNTIME_CLASS(CDDateTime)->m_lpszClassName, "CDDateTime");
  EXPECT_EQ(RUNTIME_CLASS(CDDateTime)->m_pBaseClass, RUNTIME_CLASS(CObject));
  EXPECT_EQ(RUNTIME_CLASS(CDDate)->m_wSchema, 1u);
  // CreateObject hands over a new object, which the unique_ptr deletes through CObject.
  std::unique_ptr<CObject> made(RUNTIME_CLASS(CDDate)->CreateObject());
  EXPECT_TRUE(made && made->IsKindOf(RUNTIME_CLASS(CDDate)));
}

}  // namespace
}  // namespace qm
