// The recurrence pattern of one appointment as the item side holds it: the parsed fields of the
// mail client's recurrence blob together with the blob itself in MAPI memory, and whether the two
// still agree. Any change of the lists or records makes the held blob stale, so the next GetBlob
// builds a new one from the fields. The byte format and the list operations are recurrence_blob's;
// the rule conversions are repeat_mapping's.
#pragma once

#include <cstdint>

#include "foundation/repeat_block.h"
#include "platform/mailclient/mapi.h"
#include "samplugins/desktopstore/items/recurrence_blob.h"

namespace qm {

// One exception-info record of the blob (one changed occurrence).
using COLExceptionInfo = ExceptionInfo;

class COLRecurPattern {
 public:
  COLRecurPattern() { ClearRecurrencePattern(); }
  ~COLRecurPattern() { Free(); }
  COLRecurPattern(const COLRecurPattern&) = delete;
  COLRecurPattern& operator=(const COLRecurPattern&) = delete;

  // Copies and parses a blob: 1 when it parsed. No blob gives 0 and leaves the pattern cleared.
  int Load(const SBinary* blob);
  // Every field back to "no pattern": the dates and time offsets at the no-date value.
  int ClearRecurrencePattern();
  // Gives the blob back, empties the lists and records, the pattern no longer parsed.
  int Free();
  // The held blob when it is current, else one built from the fields; owned by the pattern and
  // valid until its next change. 0 when no pattern is held or the allocation fails.
  int GetBlob(const SBinary** out);

  int IsParsed() const { return m_parsed; }
  int IsBlobCurrent() const { return m_blobCurrent; }
  const RecurrenceFields& Fields() const { return m_fields; }

  // The list and record operations; each change makes the held blob stale.
  int SetTimes(uint32_t start, uint32_t end);
  int AddDeletedInstance(const RepeatDate& date);
  int AddModifiedInstance(uint32_t minutes);
  int RemoveModifiedInstance(uint32_t minutes);
  int AddExceptionInfo(const COLExceptionInfo& record);
  int RemoveExceptionInfo(uint32_t minutes, COLExceptionInfo* removed);
  int IsDeletedInstance(uint32_t minutes) const { return m_fields.IsDeletedInstance(minutes) ? 1 : 0; }
  int FindChangeException(uint32_t minutes, size_t* deletedIndex, size_t* recordIndex,
                          size_t* modifiedIndex) const {
    return m_fields.FindChangeException(minutes, deletedIndex, recordIndex, modifiedIndex) ? 1 : 0;
  }
  int RemoveChangeException(const RepeatDate& date);
  // The next deleted occurrence as an exception block; 0 when the list is exhausted.
  int NextException(ExceptionBlock* block) { return m_fields.NextException(block) ? 1 : 0; }
  const COLExceptionInfo* FindExceptionInfo(uint32_t minutes) const {
    return m_fields.FindExceptionInfo(minutes);
  }

  // The rule of a repeat block into the fields (parsed, blob stale); 0 for a block that does not
  // repeat or whose rule has no occurrence.
  int FromRepeatBlock(const RepeatBlock& block);
  // The repeat block of a parsed pattern (zeroed first), with the exceptions flag; 0 when none.
  int ToRepeatBlock(RepeatBlock* block) const;

 private:
  void DropBlob();
  int Changed(bool done) {
    if (done) m_blobCurrent = 0;
    return done ? 1 : 0;
  }

  RecurrenceFields m_fields;
  uint32_t m_parsed = 0;
  uint32_t m_blobCurrent = 0;
  SBinary* m_blob = nullptr;
};

}  // namespace qm
