// The appointment's recurrence pattern object: parsed fields and the blob in MAPI memory.
#include "samplugins/desktopstore/items/ol_recur.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "samplugins/desktopstore/items/repeat_mapping.h"
#include "samplugins/desktopstore/items/sam_items.h"
#include "samplugins/desktopstore/store/disp_mgr.h"

namespace qm {

// The bytes are allocated with MAPIAllocateMore() against the SBinary, so freeing the SBinary
// frees both. A pointer handed out by GetBlob() is invalid from here on.
void COLRecurPattern::DropBlob() {
  if (m_blob) MAPIFreeBuffer(m_blob);
  m_blob = nullptr;
  m_blobCurrent = 0;
}

// Empties the lists and drops the blob but leaves the other fields as they are. With m_parsed at
// 0, GetBlob() and ToRepeatBlock() return 0 until a pattern is loaded or converted again.
int COLRecurPattern::Free() {
  DropBlob();
  m_fields.deleted.clear();
  m_fields.modified.clear();
  m_fields.exceptions.clear();
  m_fields.deletedCursor = -1;
  m_parsed = 0;
  return 1;
}

int COLRecurPattern::ClearRecurrencePattern() {
  m_fields = RecurrenceFields();
  // These follow the reset of the whole structure, which would otherwise overwrite them.
  m_fields.firstDateTime = m_fields.startDate = m_fields.endDate = kNoBlobDate;
  m_fields.startTimeOffset = m_fields.endTimeOffset = kNoBlobDate;
  return Free();
}

int COLRecurPattern::Load(const SBinary* blob) {
  // Empty input is refused before anything is cleared, so the pattern held so far survives. After
  // this check each failure leaves the object without a pattern.
  if (!blob || !blob->lpb || !blob->cb) return 0;
  // This frees the blob held so far, so |blob| must not be the one GetBlob() returned for this
  // same object.
  ClearRecurrencePattern();
  void* memory = nullptr;
  if (MAPIAllocateBuffer(sizeof(SBinary), &memory) != S_OK) return 0;
  m_blob = static_cast<SBinary*>(memory);
  m_blob->cb = blob->cb;
  // Until the second allocation succeeds the header has no data pointer; if it fails, DropBlob()
  // releases the header alone.
  m_blob->lpb = nullptr;
  if (MAPIAllocateMore(blob->cb, m_blob, &memory) != S_OK) {
    DropBlob();
    return 0;
  }
  m_blob->lpb = static_cast<uint8_t*>(memory);
  std::memcpy(m_blob->lpb, blob->lpb, blob->cb);
  // The copy counts as current, so GetBlob() returns the loaded bytes themselves rather than a
  // rebuilt version.
  m_blobCurrent = 1;
  m_parsed = ReadRecurrenceBlob(m_blob->lpb, m_blob->cb, &m_fields) ? 1 : 0;
  if (!m_parsed) {
    // A blob that does not parse leaves no half-read lists behind.
    DropBlob();
    ClearRecurrencePattern();
  }
  return int(m_parsed);
}

// Returns the held blob while it is current and otherwise rebuilds it from the fields. The object
// keeps ownership: the caller must not free the result, and must copy it if it is to outlive the
// next change or rebuild. On failure |out| is null, provided it was given.
int COLRecurPattern::GetBlob(const SBinary** out) {
  if (!out) return 0;
  *out = nullptr;
  if (m_blob && m_blobCurrent) {
    *out = m_blob;
    return 1;
  }
  if (!m_parsed) return 0;
  // A blob still held here is out of date; it goes before the new one is built.
  DropBlob();
  const std::vector<uint8_t> bytes = BuildRecurrenceBlob(m_fields);
  void* memory = nullptr;
  if (MAPIAllocateBuffer(sizeof(SBinary), &memory) != S_OK) return 0;
  // The new blob stays in a local until it is complete, so a failed allocation leaves m_blob null
  // and a later call can try again.
  auto* blob = static_cast<SBinary*>(memory);
  blob->cb = ULONG(bytes.size());
  blob->lpb = nullptr;
  if (MAPIAllocateMore(blob->cb, blob, &memory) != S_OK) {
    MAPIFreeBuffer(blob);
    return 0;
  }
  blob->lpb = static_cast<uint8_t*>(memory);
  std::memcpy(blob->lpb, bytes.data(), bytes.size());
  m_blob = blob;
  m_blobCurrent = 1;
  *out = m_blob;
  return 1;
}

int COLRecurPattern::SetTimes(uint32_t start, uint32_t end) {
  m_fields.SetTimes(start, end);
  return Changed(true);
}

int COLRecurPattern::AddDeletedInstance(const RepeatDate& date) {
  // The deleted instance is given as a calendar date and converted to the blob's minutes, while
  // the modified-instance methods take minutes directly.
  return Changed(m_fields.AddDeletedInstance(BlobMinutesOfDate(date)));
}

int COLRecurPattern::AddModifiedInstance(uint32_t minutes) {
  return Changed(m_fields.AddModifiedInstance(minutes));
}

int COLRecurPattern::RemoveModifiedInstance(uint32_t minutes) {
  return Changed(m_fields.RemoveModifiedInstance(minutes));
}

int COLRecurPattern::AddExceptionInfo(const COLExceptionInfo& record) {
  m_fields.AddExceptionInfo(record);
  return Changed(true);
}

int COLRecurPattern::RemoveExceptionInfo(uint32_t minutes, COLExceptionInfo* removed) {
  return Changed(m_fields.RemoveExceptionInfo(minutes, removed));
}

int COLRecurPattern::RemoveChangeException(const RepeatDate& date) {
  return Changed(m_fields.RemoveChangeException(BlobMinutesOfDate(date)));
}

int COLRecurPattern::FromRepeatBlock(const RepeatBlock& block) {
  // Marks the held blob as outdated before the fields change, so the next GetBlob() rebuilds it.
  // If the conversion fails, m_parsed becomes 0 and GetBlob() returns nothing, neither the old
  // blob nor a half-converted one.
  m_blobCurrent = 0;
  // The qualifier is needed: inside the class the plain name finds this method, not the free
  // function.
  const bool done = qm::FromRepeatBlock(block, &m_fields);
  m_parsed = done ? 1 : 0;
  return int(m_parsed);
}

int COLRecurPattern::ToRepeatBlock(RepeatBlock* block) const {
  if (!block || !m_parsed) return 0;
  const bool done = qm::ToRepeatBlock(m_fields, block);
  return done ? 1 : 0;
}

}  // namespace qm

// ---- the exchange of repeat and exception blocks ----

namespace qm {

Status COLSamItems::SendRepeat(const COLRecurPattern& pattern, uint16_t key) {
  // An appointment without a pattern goes out with a block of kind 0: no repetition.
  RepeatBlock block;
  // The fresh block also discards whatever a failed conversion may have written.
  if (!pattern.ToRepeatBlock(&block)) block = RepeatBlock();
  const auto bytes = EncodeRepeatBlock(block);
  return Send(key, kSamRepeat, bytes.data(), uint32_t(bytes.size()));
}

Status COLSamItems::SendException(const ExceptionBlock& block, uint16_t key) {
  const auto bytes = EncodeExceptionBlock(block);
  return Send(key, kSamRepeatException, bytes.data(), uint32_t(bytes.size()));
}

int32_t COLSamItems::GetRepeatField(uint16_t key, RepeatBlock* out) {
  const faeFieldValue* value = Receive(key, kSamRepeat, kRepeatBlockSize);
  // A missing field and a block that does not decode both give 0, so the caller cannot tell them
  // apart.
  if (!value || !out) return 0;
  return DecodeRepeatBlock(static_cast<const uint8_t*>(value->data), kRepeatBlockSize, out) ? 1 : 0;
}

int32_t COLSamItems::GetExceptionField(uint16_t key, ExceptionBlock* out) {
  const faeFieldValue* value = Receive(key, kSamRepeatException, kExceptionBlockSize);
  if (!value || !out) return 0;
  return DecodeExceptionBlock(static_cast<const uint8_t*>(value->data), kExceptionBlockSize, out) ? 1 : 0;
}

// Returns 0 for a null pattern or a kind the switch does not know; in both cases no setter has
// been called yet.
int COLSamItems::RepeatBlockToPattern(RecurrencePattern* pattern, const RepeatBlock& block) {
  if (!pattern) return 0;
  RecurrenceFields rule;
  // The blob mapping gives the mask, day of month and week number each kind needs; Sunday stays in
  // a weekly mask (a weekly pattern without any day is refused by the client).
  FromRepeatBlock(block, &rule);
  // An interval of 0 or less becomes 1, so a daily block with interval 0 repeats each day.
  const int32_t interval = std::max<int32_t>(1, block.interval);
  auto yearlyInstance = [&] {
    pattern->SetMonthOfYear(block.month);
    pattern->SetInstance(int32_t(rule.weekNumber));
    pattern->SetDayOfWeekMask(int32_t(rule.dayMask));
  };
  switch (block.kind) {
    case kRepeatDaily:
      // The type comes first in each case, because the client decides by it which of the other
      // pattern properties are valid.
      pattern->SetRecurrenceType(0);
      pattern->SetInterval(interval);
      break;
    case kRepeatWeekly:
      pattern->SetRecurrenceType(1);
      pattern->SetInterval(interval);
      pattern->SetDayOfWeekMask(int32_t(rule.dayMask));
      break;
    case kRepeatMonthlyDate:
      pattern->SetRecurrenceType(2);
      pattern->SetInterval(interval);
      pattern->SetDayOfMonth(int32_t(rule.dayOfMonth));
      break;
    case kRepeatMonthlyGrid:
    case kRepeatMonthlyClass:
      pattern->SetRecurrenceType(3);
      pattern->SetInterval(interval);
      pattern->SetDayOfWeekMask(int32_t(rule.dayMask));
      pattern->SetInstance(int32_t(rule.weekNumber));
      break;
    case kRepeatYearlyDate:
      pattern->SetRecurrenceType(5);
      // The yearly date comes straight from the block, whereas the monthly case takes its day from
      // the converted rule.
      pattern->SetDayOfMonth(block.dayOfMonth);
      pattern->SetMonthOfYear(block.month);
      break;
    case kRepeatYearlyWeekDay:
    case kRepeatYearlyClass:
      pattern->SetRecurrenceType(6);
      yearlyInstance();
      break;
    default:
      return 0;
  }
  COleDateTime start(block.start.year, block.start.month, block.start.day, 0, 0, 0);
  pattern->SetPatternStartDate(start.m_dt);
  // An end date wins over a count, and only an end of 0/0/0 counts as absent. With that end, a
  // limit of 10 gives ten occurrences, and a limit of 0 gives a pattern without end.
  if (block.end.year || block.end.month || block.end.day) {
    COleDateTime end(block.end.year, block.end.month, block.end.day, 0, 0, 0);
    pattern->SetPatternEndDate(end.m_dt);
  } else if (block.limit) {
    pattern->SetOccurrences(block.limit);
  } else {
    pattern->SetNoEndDate(TRUE);
  }
  return 1;
}

}  // namespace qm
