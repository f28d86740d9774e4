// The repeat-occurrence engine. One call runs passes until it finds the next occurrence that lies
// in the window: the first pass of a run sets the rule up, every later pass steps the current date
// by the rule's kind. Month lengths are worked out per call (no shared February). Occurrences
// before the rule's start date are passed over without being counted, so every kind counts from
// its start; occurrences before the window are counted and passed over.
#include "foundation/repeat_engine.h"

#include <algorithm>

#include "platform/win32/win_clock.h"

namespace qm {
namespace {

constexpr int kFirstYear = 1601;
constexpr int kLastYear = 4500;
// DayNumber of 1 January 1970, the clock's day 0.
constexpr int32_t kDayNumberOf1970 = 719529;

enum class Step { kGoOn, kOccurrence, kEnd };

bool Marked(char c) { return static_cast<unsigned char>(c) >= 'A'; }

RepeatDate FromDayNumber(int64_t dayNumber) {
  int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(dayNumber - kDayNumberOf1970, &y, &m, &d);
  return RepeatDate{int16_t(y), int16_t(m), int16_t(d)};
}

// Moves by whole months or years; false once the year passes the last year any window can
// reach, which ends the run.
bool MoveMonths(RepeatDate& d, int months) {
  int month = d.month + months, year = d.year;
  while (month > 12) {
    month -= 12;
    ++year;
  }
  while (month < 1) {
    month += 12;
    --year;
  }
  if (year > kLastYear) return false;
  d.year = int16_t(year);
  d.month = int16_t(month);
  return true;
}
bool MoveYears(RepeatDate& d, int years) {
  int year = d.year + years;
  if (year > kLastYear) return false;
  d.year = int16_t(year);
  return true;
}

void NoteCurrentDay(RepeatBlock& b) {
  b.currentWeekBits = WeekBits(b.current);
  b.currentWeekDay = uint16_t(WeekDay(b.current));
}

// The grid of kind 4: row r (1..5) of the day's week bits has a letter at the day's week day.
bool GridAnswers(const RepeatBlock& b, const RepeatDate& day) {
  uint16_t bits = WeekBits(day);
  int w = WeekDay(day);
  for (int row = 0; row < 5; ++row)
    if ((bits & (1u << row)) && Marked(b.grid[size_t(row * 8 + w)])) return true;
  return false;
}

// From day 0 of the current month: the n-th day of the class counted from the start (n > 0) or
// from the end (n < 0) of the month.
bool FindNthOfClass(RepeatBlock& b) {
  RepeatDate& c = b.current;
  int len = MonthLength(c.year, c.month);
  int n = b.nth, seen = 0;
  if (n == 0) return false;
  for (int k = 1; k <= len; ++k) {
    RepeatDate day{c.year, c.month, int16_t(n > 0 ? k : len + 1 - k)};
    if (IsDayOfClass(day, b.weekDay) && ++seen == (n > 0 ? n : -n)) {
      c = day;
      return true;
    }
  }
  return false;
}

bool ValidClass(uint16_t dayClass) { return dayClass >= kDayClassAny && dayClass <= kDayClassWeekend; }
bool ValidMonth(uint16_t month) { return month >= 1 && month <= 12; }

// The first pass of a run: the window, the start and the rule's own set-up. |moveFirst| is
// cleared when the first step must examine the current month (or year) without moving on.
Step StartRun(RepeatBlock& b, const OccurrenceWindow& window, bool* moveFirst) {
  b.window = window;
  SYSTEMTIME today;
  GetLocalTime(&today);
  if (!IsValidRepeatDate(b.window.earliest)) {
    int month = today.wMonth - 2, year = today.wYear;
    if (month < 1) {
      month += 12;
      --year;
    }
    b.window.earliest = RepeatDate{int16_t(year), int16_t(month), 1};
  }
  if (!IsValidRepeatDate(b.window.latest)) {
    int month = today.wMonth + 5, year = today.wYear;
    if (month > 12) {
      month -= 12;
      ++year;
    }
    year += 2;
    b.window.latest = RepeatDate{int16_t(year), int16_t(month), int16_t(MonthLength(year, month))};
  }
  if (b.interval == 0) b.interval = 1;
  b.current = b.start;
  if (!IsValidRepeatDate(b.start)) return Step::kEnd;
  NoteCurrentDay(b);
  RepeatDate& c = b.current;
  switch (b.kind) {
    case kRepeatDaily:
      b.stepKind = kRepeatDaily;
      return Step::kOccurrence;
    case kRepeatWeekly:
      b.stepKind = kRepeatWeekly;
      return Marked(b.weekDays[size_t(WeekDay(c))]) ? Step::kOccurrence : Step::kGoOn;
    case kRepeatMonthlyDate:
      b.stepKind = kRepeatMonthlyDate;
      return Marked(b.monthDays[size_t(c.day - 1)]) ? Step::kOccurrence : Step::kGoOn;
    case kRepeatMonthlyGrid:
      b.stepKind = kRepeatMonthlyGrid;
      --c.day;  // the first step examines the start day itself
      return Step::kGoOn;
    case kRepeatYearlyDate:
      b.stepKind = kRepeatYearlyDate;
      if (!ValidMonth(b.month) || b.dayOfMonth == 0) return Step::kEnd;
      c.month = int16_t(b.month);
      c.day = int16_t(std::min<int>(b.dayOfMonth, MonthLength(c.year, c.month)));
      return CompareDates(c, b.start) < 0 ? Step::kGoOn : Step::kOccurrence;
    case kRepeatYearlyWeekDay:
      b.stepKind = kRepeatYearlyWeekDay;
      if (b.weekBit == 0 || !ValidMonth(b.month) || b.weekDay > 6) return Step::kEnd;
      c.month = int16_t(b.month);
      c.day = 0;
      return Step::kGoOn;
    case kRepeatMonthlyClass:
      b.stepKind = kRepeatMonthlyClass;
      if (!ValidClass(b.weekDay) || b.nth == 0) return Step::kEnd;
      c.day = 0;
      *moveFirst = false;
      return Step::kGoOn;
    case kRepeatYearlyClass:
      b.stepKind = kRepeatYearlyClass;
      if (!ValidClass(b.weekDay) || !ValidMonth(b.month) || b.nth == 0) return Step::kEnd;
      c.month = int16_t(b.month);
      c.day = 0;
      *moveFirst = false;
      return Step::kGoOn;
    default:
      b.stepKind = kRepeatSingle;
      return Step::kOccurrence;
  }
}

Step StepOn(RepeatBlock& b, bool move) {
  RepeatDate& c = b.current;
  switch (b.stepKind) {
    case kRepeatDaily:
      AddDays(c, b.interval);
      return Step::kOccurrence;
    case kRepeatWeekly: {
      int w = WeekDay(c);
      for (int p = w + 1; p < 7; ++p)
        if (Marked(b.weekDays[size_t(p)])) {
          AddDays(c, p - w);
          return Step::kOccurrence;
        }
      AddDays(c, int32_t(b.interval) * 7 - w);  // the Monday that many weeks on
      for (int p = 0; p < 7; ++p)
        if (Marked(b.weekDays[size_t(p)])) {
          AddDays(c, p);
          return Step::kOccurrence;
        }
      return Step::kEnd;
    }
    case kRepeatMonthlyDate: {
      int len = MonthLength(c.year, c.month);
      if (c.day < len)
        for (int d = c.day + 1; d <= 31; ++d)
          if (Marked(b.monthDays[size_t(d - 1)])) {
            c.day = int16_t(std::min(d, len));
            return Step::kOccurrence;
          }
      c.day = 0;
      return MoveMonths(c, b.interval) ? Step::kGoOn : Step::kEnd;
    }
    case kRepeatMonthlyGrid: {
      int len = MonthLength(c.year, c.month);
      while (++c.day <= len)
        if (GridAnswers(b, c)) return Step::kOccurrence;
      c.day = 0;
      return MoveMonths(c, b.interval) ? Step::kGoOn : Step::kEnd;
    }
    case kRepeatYearlyDate:
      if (!MoveYears(c, YearlyInterval(b))) return Step::kEnd;
      c.day = int16_t(std::min<int>(b.dayOfMonth, MonthLength(c.year, c.month)));
      return Step::kOccurrence;
    case kRepeatYearlyWeekDay: {
      int len = MonthLength(c.year, c.month);
      while (++c.day <= len)
        if (WeekDay(c) == b.weekDay && (WeekBits(c) & b.weekBit)) return Step::kOccurrence;
      c.day = 0;
      return MoveYears(c, YearlyInterval(b)) ? Step::kGoOn : Step::kEnd;
    }
    case kRepeatMonthlyClass:
    case kRepeatYearlyClass:
      if (move &&
          !(b.stepKind == kRepeatMonthlyClass ? MoveMonths(c, b.interval) : MoveYears(c, YearlyInterval(b))))
        return Step::kEnd;
      c.day = 0;
      return FindNthOfClass(b) ? Step::kOccurrence : Step::kEnd;
    default:
      return Step::kEnd;
  }
}

uint16_t Finish(RepeatBlock& b) {
  b.finished = 1;
  return 0;
}

void ResetAndRun(RepeatBlock& b, const OccurrenceWindow& window, RepeatDate* last, bool* any, bool once) {
  ResetOccurrences(b);
  *any = false;
  while (ComputeNextOccurrence(b, window)) {
    *last = b.current;
    *any = true;
    if (once) break;
  }
  ResetOccurrences(b);
}

}  // namespace

void ResetOccurrences(RepeatBlock& b) {
  b.stepKind = 0;
  b.current = RepeatDate{};
  b.found = 0;
  b.currentWeekBits = 0;
  b.currentWeekDay = 0;
  b.finished = 0;
}

uint16_t ComputeNextOccurrence(RepeatBlock& b, const OccurrenceWindow& window) {
  bool moveFirst = true;
  for (int pass = 1; pass <= kMaxOccurrencePasses; ++pass) {
    Step step;
    if (b.stepKind == 0) {
      step = StartRun(b, window, &moveFirst);
    } else {
      step = StepOn(b, moveFirst);
      moveFirst = true;
    }
    if (step == Step::kEnd) return Finish(b);
    if (step == Step::kGoOn) continue;
    // An occurrence: those before the start date are no occurrences of the rule at all.
    if (CompareDates(b.current, b.start) < 0) continue;
    NoteCurrentDay(b);
    if (b.found < 0xFFFF) ++b.found;
    if (b.limit && b.found > b.limit) return Finish(b);
    if (CompareDates(b.current, b.window.earliest) < 0) continue;
    if (IsValidRepeatDate(b.end) && CompareDates(b.current, b.end) > 0) return Finish(b);
    if (CompareDates(b.current, b.window.latest) > 0) return Finish(b);
    return 1;
  }
  return Finish(b);
}

uint16_t YearlyInterval(const RepeatBlock& b) {
  return b.interval && b.interval % 12 == 0 ? uint16_t(b.interval / 12) : std::max<uint16_t>(b.interval, 1);
}

bool LeapYearFebruary(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int MonthLength(int year, int month) {
  static constexpr int kLengths[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && LeapYearFebruary(year) ? 29 : kLengths[month];
}

bool IsValidRepeatDate(const RepeatDate& d) {
  return d.year >= kFirstYear && d.year <= kLastYear && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
         d.day <= MonthLength(d.year, d.month);
}

int32_t DayNumber(const RepeatDate& d) {
  return int32_t(DaysFromCivil(d.year, unsigned(d.month), unsigned(d.day)) + kDayNumberOf1970);
}

int16_t CompareDates(const RepeatDate& a, const RepeatDate& b) {
  if (a.year != b.year) return int16_t(a.year - b.year);
  if (a.month != b.month) return int16_t(a.month - b.month);
  return int16_t(a.day - b.day);
}

void AddDays(RepeatDate& d, int32_t days) { d = FromDayNumber(int64_t(DayNumber(d)) + days); }

int WeekDay(const RepeatDate& d) { return int((int64_t(DayNumber(d)) + 4) % 7); }

uint16_t WeekBits(const RepeatDate& d) {
  int week = (d.day - 1) / 7;
  uint16_t bits = week >= 0 && week <= 4 ? uint16_t(1u << week) : 0;
  if (d.day > MonthLength(d.year, d.month) - 7) bits |= 16;
  return bits;
}

bool IsDayOfClass(const RepeatDate& d, uint16_t dayClass) {
  switch (dayClass) {
    case kDayClassAny:
      return true;
    case kDayClassWeekDay:
      return WeekDay(d) <= 4;
    case kDayClassWeekend:
      return WeekDay(d) >= 5;
    default:
      return false;
  }
}

bool FindFirstOccurrence(RepeatBlock& b, RepeatDate* first) {
  OccurrenceWindow window;
  window.earliest = RepeatDate{1601, 1, 1};
  window.latest = RepeatDate{4500, 1, 1};
  RepeatDate found;
  bool any = false;
  ResetAndRun(b, window, &found, &any, true);
  if (first) *first = any ? found : RepeatDate{};
  return any;
}

bool LastOccurrence(RepeatBlock& b, RepeatDate* last) {
  OccurrenceWindow window;
  window.reserved = 2;
  window.earliest = RepeatDate{1970, 1, 1};
  window.latest = RepeatDate{2031, 12, 31};
  RepeatDate found;
  bool any = false;
  ResetAndRun(b, window, &found, &any, false);
  if (last) *last = any ? found : RepeatDate{};
  return any;
}

void FixEndDate(RepeatBlock& b) {
  if (IsValidRepeatDate(b.end) || b.limit == 0) return;
  if (b.limit == 1) {
    b.end = b.start;
    return;
  }
  // The count ends the run; the window only keeps it within the dates the engine can hold.
  OccurrenceWindow window;
  window.reserved = 2;
  window.earliest = RepeatDate{int16_t(kFirstYear), 1, 1};
  window.latest = RepeatDate{int16_t(kLastYear), 12, 31};
  RepeatDate last;
  bool any = false;
  ResetAndRun(b, window, &last, &any, false);
  b.end = any ? last : RepeatDate{};
}

RepeatDate FixedEndDate(RepeatBlock block) {
  FixEndDate(block);
  return block.end;
}

int32_t DayDifference(const RepeatDate& a, const RepeatDate& b) {
  if (!IsValidRepeatDate(a) || !IsValidRepeatDate(b)) return 0;
  return DayNumber(b) - DayNumber(a);
}

}  // namespace qm
