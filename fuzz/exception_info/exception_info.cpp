// The exceptions of a recurring appointment as the appointment item reads them from the mail
// client's recurrence blob: the deleted and modified dates and the exception-info records, after
// a rule header picked by the first byte. Any bytes parse or are refused; a pattern that parses
// answers every lookup the appointment's get and put make, walks each deleted date once, gives a
// repeat block that crosses the exchange unchanged, and after its change exceptions are taken out
// stores a blob that parses to the same lists and records.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/repeat_block.h"
#include "fuzz/support/fuzz_machine.h"
#include "samplugins/desktopstore/items/ol_recur.h"
#include "samplugins/desktopstore/items/recurrence_blob.h"

namespace {

// The rule headers: each one's blob up to (not including) the deleted dates.
std::vector<uint8_t> RuleHeader(uint8_t selector) {
  qm::RecurrenceFields f;
  f.readerVersion = qm::kRecurVersion;
  f.writerVersion = qm::kRecurVersion;
  f.firstDateTime = 0;
  f.period = 1;
  f.endType = qm::kRecurNeverEnds;
  f.occurrenceCount = 10;
  switch (selector % 6) {
    case 0:
      f.frequency = qm::kRecurDaily, f.patternType = qm::kPatternDays, f.period = qm::kMinutesPerDay;
      break;
    case 1:
      f.frequency = qm::kRecurWeekly, f.patternType = qm::kPatternWeek, f.dayMask = 0x3E;
      break;
    case 2:
      f.frequency = qm::kRecurMonthly, f.patternType = qm::kPatternMonth, f.dayOfMonth = 15;
      f.endType = qm::kRecurEndsAfterCount;
      break;
    case 3:
      f.frequency = qm::kRecurMonthly, f.patternType = qm::kPatternMonthNth, f.dayMask = 0x02,
      f.weekNumber = 5;
      f.endType = qm::kRecurEndsOnDate;
      break;
    case 4:
      f.frequency = qm::kRecurYearly, f.patternType = qm::kPatternMonthNth, f.dayMask = 0x7F,
      f.weekNumber = 2;
      f.period = 12;
      break;
    case 5:
      f.frequency = qm::kRecurMonthly, f.patternType = qm::kPatternMonthEnd, f.monthEndDay = 1;
      break;
  }
  std::vector<uint8_t> blob = qm::BuildRecurrenceBlob(f);
  // What follows the header in an empty pattern: two list counts, the range's six words, the
  // record count and the two reserved block sizes.
  constexpr size_t kTail = 4 + 4 + 6 * 4 + 2 + 8;
  qm::fuzz::Require(blob.size() > kTail, "a rule header is too short");
  blob.resize(blob.size() - kTail);
  return blob;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qm::fuzz::FuzzMachine();  // the reader's trace lines go to the machine
  const qm::fuzz::Selected in = qm::fuzz::Select(data, size);
  std::vector<uint8_t> bytes = RuleHeader(in.selector);
  bytes.insert(bytes.end(), in.data, in.data + in.size);
  SBinary blob{ULONG(bytes.size()), bytes.data()};
  qm::COLRecurPattern pattern;
  if (!pattern.Load(&blob)) return 0;
  const qm::RecurrenceFields& fields = pattern.Fields();

  for (const qm::ExceptionInfo& e : fields.exceptions)
    qm::fuzz::Require(pattern.FindExceptionInfo(e.originalDate) != nullptr,
                      "a record is not found by its date");
  size_t walked = 0;
  qm::ExceptionBlock block;
  while (pattern.NextException(&block)) {
    qm::fuzz::Require(walked < fields.deleted.size(), "the walk passes the deleted dates");
    const bool changed = pattern.FindExceptionInfo(fields.deleted[walked]) != nullptr;
    qm::fuzz::Require(block.kind == (changed ? qm::kExceptionChanged : qm::kExceptionDeleted),
                      "an exception block of the wrong kind");
    ++walked;
  }
  qm::fuzz::Require(walked == fields.deleted.size(), "the walk misses deleted dates");

  qm::RepeatBlock rule;
  if (pattern.ToRepeatBlock(&rule)) {
    const auto encoded = qm::EncodeRepeatBlock(rule);
    qm::RepeatBlock decoded;
    qm::fuzz::Require(qm::DecodeRepeatBlock(encoded.data(), encoded.size(), &decoded) && decoded == rule,
                      "a repeat block crosses the exchange changed");
  }

  const SBinary* held = nullptr;
  qm::fuzz::Require(pattern.GetBlob(&held) && held->cb == blob.cb &&
                        std::equal(held->lpb, held->lpb + held->cb, bytes.data()),
                    "a loaded pattern holds another blob");
  // The appointment put takes out change exceptions by date; each one taken out leaves one record less.
  const std::vector<uint32_t> deleted = fields.deleted;
  for (uint32_t date : deleted) {
    const size_t records = fields.exceptions.size();
    if (pattern.RemoveChangeException(qm::DateOfBlobMinutes(date)))
      qm::fuzz::Require(fields.exceptions.size() + 1 == records, "a change exception leaves its record");
  }
  // The blob the item stores back: the one loaded when nothing changed, else one built anew.
  qm::fuzz::Require(pattern.GetBlob(&held) != 0, "a pattern gives no blob to store");
  qm::RecurrenceFields again;
  qm::fuzz::Require(qm::ReadRecurrenceBlob(held->lpb, held->cb, &again) != 0, "a stored blob does not parse");
  qm::fuzz::Require(again.exceptions == fields.exceptions && again.deleted == fields.deleted &&
                        again.modified == fields.modified,
                    "a stored blob parses to other exceptions");
  return 0;
}
