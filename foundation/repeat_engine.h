// The repeat-occurrence engine: walks the occurrences of a repeat block's rule one date per call,
// keeping its state in the block itself. The desktop store module uses it to find a rule's first
// occurrence and the last one of a rule limited to a number of occurrences; the Date Book conduit
// steps series with it and compares dates with DayDifference, and field equality finds the last
// day of a rule limited to a count with it. Dates are Gregorian (year, month,
// day); there are no times of day. "Today" is the local date of the machine's clock.
#pragma once

#include <cstdint>

#include "foundation/repeat_block.h"

namespace qm {

// The most passes one call of ComputeNextOccurrence makes before it gives up with 0.
constexpr int kMaxOccurrencePasses = 5000;

// Zeroes the engine's state, so that the next ComputeNextOccurrence starts a new run.
void ResetOccurrences(RepeatBlock& block);
// 1 with the next occurrence in block.current, 0 when the run has none left (the block is then
// marked finished). The first call after a reset copies |window| into the block and starts there;
// later calls step on from the block's state.
uint16_t ComputeNextOccurrence(RepeatBlock& block, const OccurrenceWindow& window);

// The years between two occurrences of a yearly kind (5, 7, 10). An interval that is a whole
// number of years in months counts months, as the mail client's period does (12 every year, 24
// every two years); any other interval counts years.
uint16_t YearlyInterval(const RepeatBlock& block);

// True for a leap year of the Gregorian calendar.
bool LeapYearFebruary(int year);
int MonthLength(int year, int month);
// Year 1601..4500, month 1..12, day within the month.
bool IsValidRepeatDate(const RepeatDate& date);
// Days from an origin one leap year before 1 January of year 1 (1 January 1990 is 726 834).
int32_t DayNumber(const RepeatDate& date);
// Year difference, else month difference, else day difference.
int16_t CompareDates(const RepeatDate& a, const RepeatDate& b);
// Moves a valid date by |days| (negative moves back).
void AddDays(RepeatDate& date, int32_t days);
// 0 Monday .. 6 Sunday.
int WeekDay(const RepeatDate& date);
// 1, 2, 4, 8, 16 for the week of the month the day is in, plus 16 among the month's last seven days.
uint16_t WeekBits(const RepeatDate& date);
bool IsDayOfClass(const RepeatDate& date, uint16_t dayClass);

// The first occurrence between 1 January 1601 and 1 January 4500; false when the rule has none.
bool FindFirstOccurrence(RepeatBlock& block, RepeatDate* first);
// The last occurrence between 1 January 1970 and 31 December 2031; false (and an all-zero date)
// when the rule has none.
bool LastOccurrence(RepeatBlock& block, RepeatDate* last);
// A rule limited to a number of occurrences and without a valid end date gets the date of its
// last occurrence as end date (the start date for a limit of 1), wherever the count runs out: a
// count that runs past 2031 ends there, not on the last occurrence before 2032 (which would end
// the rule early on the desktop). A rule without any occurrence keeps no end date.
void FixEndDate(RepeatBlock& block);
// DayNumber(b) - DayNumber(a) when both dates are valid, else 0.
int32_t DayDifference(const RepeatDate& a, const RepeatDate& b);

}  // namespace qm
