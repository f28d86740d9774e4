// The two fixed records a repeating event travels in between the handheld side and the desktop
// store: the 162-byte repeat block (the rule, followed by the state of the occurrence engine that
// steps through it) and the 8-byte exception block of one deleted or changed occurrence. Both are
// little-endian; they are read and written only through the bounds-checked byte readers, so a
// block of the wrong length is refused rather than half read. The engine itself is in
// repeat_engine.h; the mapping to the mail client's recurrence blob is the item side's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qm {

// A calendar date as the two records carry it: year, month 1..12, day; all zero means none.
struct RepeatDate {
  int16_t year = 0;
  int16_t month = 0;
  int16_t day = 0;
  friend bool operator==(const RepeatDate&, const RepeatDate&) = default;
};
// The first day the recurrence blob counts from.
inline constexpr RepeatDate kBlobEpoch{1601, 1, 1};

// The range of dates a run of the engine yields occurrences in.
struct OccurrenceWindow {
  uint16_t reserved = 0;  // 0 or 2; never read
  RepeatDate earliest;
  RepeatDate latest;
  std::array<uint8_t, 6> zero{};
  friend bool operator==(const OccurrenceWindow&, const OccurrenceWindow&) = default;
};

// Repeat kinds of the block's kind word.
enum RepeatKind : uint16_t {
  kRepeatNone = 0,
  kRepeatDaily = 1,          // every interval days
  kRepeatWeekly = 2,         // on the marked week days, every interval weeks
  kRepeatMonthlyDate = 3,    // on the marked days of the month
  kRepeatMonthlyGrid = 4,    // on the marked days of the marked weeks
  kRepeatYearlyDate = 5,     // yearly on month and day
  kRepeatYearlyWeekDay = 7,  // yearly on one week day of one week of a month
  kRepeatSingle = 8,         // the engine's kind for a rule that does not repeat
  kRepeatMonthlyClass = 9,   // monthly on the n-th day of a class
  kRepeatYearlyClass = 10,   // yearly on the n-th day of a class in a month
};

// Day classes of kinds 9 and 10.
constexpr uint16_t kDayClassAny = 101;
constexpr uint16_t kDayClassWeekDay = 102;
constexpr uint16_t kDayClassWeekend = 103;

constexpr size_t kRepeatBlockSize = 162;
constexpr size_t kExceptionBlockSize = 8;

// The "-------:-------:-------:-------:-------" grid of kind 4 with no day marked.
inline constexpr char kEmptyRepeatGrid[] = "-------:-------:-------:-------:-------";

struct RepeatBlock {
  // The rule (offsets 0..123).
  RepeatDate start;                  // 0
  RepeatDate end;                    // 6; all zero: no end date
  uint16_t limit = 0;                // 12; occurrence limit, 0 none
  uint16_t kind = 0;                 // 14
  uint16_t interval = 0;             // 16
  uint16_t hasExceptions = 0;        // 18
  std::array<char, 8> weekDays{};    // 20; "MTWTFSS" Monday first, '-' where not, then NUL
  std::array<char, 32> monthDays{};  // 28; 'X' or '-' for days 1..31, then NUL
  std::array<char, 40> grid{};       // 60; five rows of seven letters, each followed by ':'
  std::array<uint8_t, 14> zero{};    // 100
  uint16_t month = 0;                // 114; yearly kinds
  uint16_t dayOfMonth = 0;           // 116; yearly by date
  uint16_t weekBit = 0;              // 118; 1, 2, 4, 8, 16 (last week)
  uint16_t weekDay = 0;              // 120; 0 Monday .. 6 Sunday, or a day class (kinds 9, 10)
  int16_t nth = 0;                   // 122; 1..4, or -1 the last (kinds 9, 10)
  // The engine's state (offsets 124..161); zero when the block is exchanged.
  uint16_t stepKind = 0;         // 124; 0 before the first step
  RepeatDate current;            // 126
  OccurrenceWindow window;       // 132
  uint16_t found = 0;            // 152; occurrences counted so far
  uint16_t currentWeekBits = 0;  // 154
  uint16_t currentWeekDay = 0;   // 156
  uint16_t finished = 0;         // 158
  uint16_t tail = 0;             // 160

  friend bool operator==(const RepeatBlock&, const RepeatBlock&) = default;
};

// Reads a block of exactly kRepeatBlockSize bytes; false (and |out| untouched) for any other size.
bool DecodeRepeatBlock(const uint8_t* data, size_t size, RepeatBlock* out);
std::array<uint8_t, kRepeatBlockSize> EncodeRepeatBlock(const RepeatBlock& block);
// The end date of a rule once the repeat-occurrence engine's end-date fix-up turned its occurrence
// limit into the day of its last occurrence (FixEndDate of repeat_engine.h).
RepeatDate FixedEndDate(RepeatBlock block);

// Kinds of the exception block.
enum ExceptionKind : uint16_t {
  kExceptionDeleted = 1,
  kExceptionChanged = 2,
  kExceptionChangedOther = 3,  // read as a changed occurrence too
  kExceptionEnd = 4,           // closes the run of exceptions of a series
};

struct ExceptionBlock {
  RepeatDate date;
  uint16_t kind = 0;
  friend bool operator==(const ExceptionBlock&, const ExceptionBlock&) = default;
};

bool DecodeExceptionBlock(const uint8_t* data, size_t size, ExceptionBlock* out);
std::array<uint8_t, kExceptionBlockSize> EncodeExceptionBlock(const ExceptionBlock& block);

}  // namespace qm
