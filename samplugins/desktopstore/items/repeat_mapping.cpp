// The two conversions of a repeat rule between the repeat block and the recurrence blob's fields,
// one table row per repeat kind on each side. The first occurrence of the block's rule, found with
// the repeat-occurrence engine, anchors the blob's first date-time.
#include "samplugins/desktopstore/items/repeat_mapping.h"

#include <algorithm>
#include <cstring>

#include "foundation/repeat_engine.h"

namespace qm {
namespace {

// Turns a repeat block into recurrence fields and back, keeping no state between calls. On the way
// out the rule must first yield an occurrence; that date, reduced to its remainder within the
// period counted from January 1601, becomes the alignment, and the end is settled afterwards from
// the block's end date or limit. On the way back the frequency is examined before the pattern
// type. Both directions share helpers in opposite pairs for day letters and day classes, so a
// change to one half needs the same change in the other.
constexpr uint32_t kWeekMinutes = 7 * kMinutesPerDay;
// Month number of January 1601 in the count year × 12 + month − 13.
constexpr int32_t kMonthOf1601 = 19200;

// The cast keeps bytes above 0x7F marked where char is signed; a dash or zero byte is unmarked.
bool Marked(char c) { return static_cast<unsigned char>(c) >= 'A'; }

// Week-day letters of the block (Monday first) as a blob day mask.
uint32_t MaskOfLetters(const char* letters) {
  // Sunday holds the lowest bit of the mask, so Monday to Saturday shift up by one and the seventh
  // letter wraps round: "M-W-F--" gives 0x02 + 0x08 + 0x20 = 0x2A.
  uint32_t mask = 0;
  for (int i = 0; i < 6; ++i)
    if (Marked(letters[i])) mask |= 2u << i;
  if (Marked(letters[6])) mask |= 0x01;
  return mask;
}
// Writes exactly seven characters and no terminator; the eighth byte stays as the caller set it.
void LettersOfMask(uint32_t mask, char* letters) {
  static const char kLetters[] = "MTWTFSS";
  for (int i = 0; i < 7; ++i) {
    uint32_t bit = i < 6 ? 2u << i : 0x01;
    letters[i] = (mask & bit) ? kLetters[i] : '-';
  }
}

uint32_t MaskOfClass(uint16_t dayClass) {
  return dayClass == kDayClassAny ? 0x7F : dayClass == kDayClassWeekDay ? 0x3E : 0x41;
}
// Zero means the mask is not exactly one of the three classes; ToRepeatBlock uses that to tell a
// class from single days.
uint16_t ClassOfMask(uint32_t mask) {
  return mask == 0x7F ? kDayClassAny : mask == 0x3E ? kDayClassWeekDay : mask == 0x41 ? kDayClassWeekend : 0;
}
// Matches a single bit only: 16 gives 5, while zero or several bits give 0.
uint32_t WeekNumberOfBit(uint16_t bit) {
  for (uint32_t n = 1; n <= 5; ++n)
    if (bit == (1u << (n - 1))) return n;
  return 0;
}

// The date moved back by whole periods of months towards January 1601, keeping its day of the
// month; a day the target month lacks becomes its last day.
uint32_t AlignToPeriodMonths(const RepeatDate& date, uint32_t period) {
  int32_t m = date.year * 12 + date.month - 13;
  // The date must not lie before January 1601, or the unsigned difference wraps. December 2000
  // with a period of four is 4799 months on, remainder 3, hence April 1601.
  int32_t target = kMonthOf1601 + int32_t(uint32_t(m - kMonthOf1601) % period);
  RepeatDate aligned{int16_t((target + 12) / 12), int16_t(target % 12 + 1), 0};
  aligned.day = int16_t(std::min<int>(date.day, MonthLength(aligned.year, aligned.month)));
  return BlobMinutesOfDate(aligned);
}

}  // namespace

uint16_t WeekdayFromDayMask(uint32_t mask) {
  // Sunday is tested first because its bit is the lowest, though its number is the highest; an
  // empty mask ends as 0, like Monday.
  if (mask & 0x01) return 6;
  for (uint16_t day = 0; day < 6; ++day)
    if (mask & (2u << day)) return day;
  return 0;
}

bool FromRepeatBlock(const RepeatBlock& source, RecurrenceFields* f) {
  // Works on a copy because the end date is recomputed below for a limited rule.
  RepeatBlock block = source;
  // An interval of zero counts as one, which also keeps the remainders below from dividing by
  // zero.
  uint32_t interval = std::max<uint32_t>(1, block.interval);
  f->readerVersion = f->writerVersion = kRecurVersion;
  f->readerVersion2 = f->writerVersion2 = kRecurVersion2;
  f->frequency = 0;
  f->patternType = f->firstDateTime = f->period = f->slidingFlag = 0;
  f->dayMask = f->dayOfMonth = f->weekNumber = f->monthEndDay = 0;
  RepeatDate first;
  bool repeats = block.kind == kRepeatDaily || block.kind == kRepeatWeekly ||
                 block.kind == kRepeatMonthlyDate || block.kind == kRepeatMonthlyGrid ||
                 block.kind == kRepeatYearlyDate || block.kind == kRepeatYearlyWeekDay ||
                 block.kind == kRepeatMonthlyClass || block.kind == kRepeatYearlyClass;
  if (!repeats || !FindFirstOccurrence(block, &first)) return false;
  uint32_t firstMinutes = BlobMinutesOfDate(first);
  // A yearly rule's period counts months: 12 for every year, 24 for every other year.
  const uint32_t yearlyPeriod = 12u * YearlyInterval(block);
  switch (block.kind) {
    case kRepeatDaily:
      f->frequency = kRecurDaily, f->patternType = kPatternDays, f->period = interval * kMinutesPerDay;
      // 11 January 2000 is day 145741 after 1 January 1601; every three days leaves a remainder of
      // one day, 1440 minutes.
      f->firstDateTime = firstMinutes % f->period;
      break;
    case kRepeatWeekly: {
      f->frequency = kRecurWeekly, f->patternType = kPatternWeek, f->period = interval;
      f->dayMask = MaskOfLetters(block.weekDays.data());
      RepeatDate sunday = first;
      // Weeks are aligned on their Sunday: a Wednesday (2) goes back three days, a Sunday (6)
      // none.
      AddDays(sunday, -((WeekDay(first) + 1) % 7));
      f->firstDateTime = BlobMinutesOfDate(sunday) % (interval * kWeekMinutes);
      break;
    }
    case kRepeatMonthlyDate:
      f->frequency = kRecurMonthly, f->patternType = kPatternMonth, f->period = interval;
      // There is one day field to fill, so the last marked day wins.
      for (uint32_t day = 1; day <= 31; ++day)
        if (Marked(block.monthDays[day - 1])) f->dayOfMonth = day;
      break;
    case kRepeatMonthlyGrid:
      f->frequency = kRecurMonthly, f->patternType = kPatternMonthNth, f->period = interval;
      for (uint32_t row = 1; row <= 5; ++row) {
        uint32_t mask = MaskOfLetters(block.grid.data() + (row - 1) * 8);
        f->dayMask |= mask;
        if (mask) f->weekNumber = row;
      }
      break;
    case kRepeatYearlyDate:
      f->frequency = kRecurYearly, f->patternType = kPatternMonth, f->period = yearlyPeriod;
      f->dayOfMonth = block.dayOfMonth;
      break;
    case kRepeatYearlyWeekDay:
      f->frequency = kRecurYearly, f->patternType = kPatternMonthNth, f->period = yearlyPeriod;
      f->weekNumber = WeekNumberOfBit(block.weekBit);
      f->dayMask = block.weekDay == 6 ? 0x01 : 2u << block.weekDay;
      break;
    case kRepeatMonthlyClass:
    case kRepeatYearlyClass:
      f->frequency = block.kind == kRepeatMonthlyClass ? kRecurMonthly : kRecurYearly;
      f->patternType = kPatternMonthNth;
      f->period = block.kind == kRepeatMonthlyClass ? interval : yearlyPeriod;
      f->dayMask = MaskOfClass(block.weekDay);
      // An nth outside 1 to 5, such as -1 for the last, becomes 5, which ToRepeatBlock turns back
      // into -1.
      f->weekNumber = block.nth >= 1 && block.nth <= 5 ? uint32_t(block.nth) : 5;
      break;
  }
  // Daily and weekly rules keep the value set in their case; the comparison needs their pattern
  // types numbered below the month ones.
  if (f->patternType >= kPatternMonth) f->firstDateTime = AlignToPeriodMonths(first, f->period);

  // Stands for rules without a limit; the limit branch overwrites it.
  f->occurrenceCount = 10;
  f->firstDayOfWeek = 0;
  // A valid end date takes precedence over a limit when the block has both.
  if (IsValidRepeatDate(block.end)) {
    f->endType = kRecurEndsOnDate;
    f->endDate = BlobMinutesOfDate(block.end);
  } else if (block.limit) {
    f->endType = kRecurEndsAfterCount;
    block.end = RepeatDate{};
    FixEndDate(block);
    // A limited rule without an occurrence in the engine's range keeps no end date.
    f->endDate = IsValidRepeatDate(block.end) ? BlobMinutesOfDate(block.end) : kLastBlobDate;
    f->occurrenceCount = block.limit;
  } else {
    f->endType = kRecurNeverEnds;
    f->endDate = kLastBlobDate;
  }
  f->startDate = BlobMinutesOfDate(block.start);
  // Keeps the end from lying before the start, whichever branch set it.
  if (f->endDate < f->startDate) f->endDate = f->startDate + kWeekMinutes;
  return true;
}

bool ToRepeatBlock(const RecurrenceFields& f, RepeatBlock* out) {
  RepeatBlock b;
  b.start = DateOfBlobMinutes(f.startDate);
  bool classMask = ClassOfMask(f.dayMask) != 0;
  switch (f.frequency) {
    case kRecurDaily:
      // The week pattern under a daily frequency means every working day; the letters are fixed
      // and the day mask is not consulted.
      if (f.patternType == kPatternWeek) {
        b.kind = kRepeatWeekly, b.interval = 1;
        std::memcpy(b.weekDays.data(), "MTWTF--", 8);
      } else {
        b.kind = kRepeatDaily, b.interval = uint16_t(f.period / kMinutesPerDay);
      }
      break;
    case kRecurWeekly:
      b.kind = kRepeatWeekly, b.interval = uint16_t(f.period);
      LettersOfMask(f.dayMask, b.weekDays.data());
      break;
    case kRecurMonthly:
    case kRecurYearly: {
      bool yearly = f.frequency == kRecurYearly;
      // Yearly rules keep their count of months here, 12 for every year, and FromRepeatBlock
      // accepts that form again.
      b.interval = uint16_t(f.period);
      if (f.patternType == kPatternMonth) {
        if (yearly) {
          b.kind = kRepeatYearlyDate, b.dayOfMonth = uint16_t(f.dayOfMonth),
          b.month = uint16_t(b.start.month);
        } else {
          b.kind = kRepeatMonthlyDate;
          std::memset(b.monthDays.data(), '-', 31);
          if (f.dayOfMonth >= 1 && f.dayOfMonth <= 31) b.monthDays[f.dayOfMonth - 1] = 'X';
        }
      } else if (f.patternType == kPatternMonthNth && classMask) {
        // Class masks are caught before the two branches below, which would otherwise take them as
        // plain week days.
        b.kind = yearly ? kRepeatYearlyClass : kRepeatMonthlyClass;
        b.weekDay = ClassOfMask(f.dayMask);
        b.nth = f.weekNumber == 5 ? int16_t(-1) : int16_t(f.weekNumber);
        if (yearly) b.month = uint16_t(b.start.month);
      } else if (f.patternType == kPatternMonthNth && yearly) {
        b.kind = kRepeatYearlyWeekDay;
        b.weekBit = f.weekNumber >= 1 && f.weekNumber <= 5 ? uint16_t(1u << (f.weekNumber - 1)) : 0;
        b.month = uint16_t(b.start.month);
        b.weekDay = WeekdayFromDayMask(f.dayMask);
      } else if (f.patternType == kPatternMonthNth) {
        b.kind = kRepeatMonthlyGrid;
        // The template supplies all rows and their eighth bytes; only the row of the week number
        // is then filled.
        std::memcpy(b.grid.data(), kEmptyRepeatGrid, sizeof kEmptyRepeatGrid);
        if (f.weekNumber >= 1 && f.weekNumber <= 5)
          LettersOfMask(f.dayMask, b.grid.data() + (f.weekNumber - 1) * 8);
      } else {
        // The kind is left unset, and that makes the function return false.
        b.interval = 0;
      }
      break;
    }
    default:
      break;
  }
  if (f.endType == kRecurEndsOnDate) b.end = DateOfBlobMinutes(f.endDate);
  // The end date of a counted rule is derived, so only the count goes back into the block.
  if (f.endType == kRecurEndsAfterCount) b.limit = uint16_t(f.occurrenceCount);
  // Changed occurrences count too, since the put side lists their original day as deleted as well.
  b.hasExceptions = f.deleted.empty() ? 0 : 1;
  *out = b;
  return b.kind != 0;
}

}  // namespace qm
