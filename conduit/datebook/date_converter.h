// The Date Book's record converter: the handheld's packed appointment record to the table
// library's CDateBkRecord and back. Packed dates, the text and category operations are the
// engine's converter base; this adds the appointment layout, read and written within bounds.
#pragma once

#include "conduit/engine/base_monitor.h"
#include "platform/handheld/datebook_table.h"

// The monitor's raw record buffer; a packed record must fit it.
constexpr size_t kDateRecordBufferSize = 4480;
// Conversion failures: the record does not fit the buffer; the raw record is malformed.
constexpr LONG kConvErrTooLarge = 4111;
constexpr LONG kConvErrMalformed = 4112;

// Flags byte of the packed record.
constexpr BYTE kDateFlagAlarm = 0x40;
constexpr BYTE kDateFlagRepeat = 0x20;
constexpr BYTE kDateFlagNote = 0x10;
constexpr BYTE kDateFlagExceptions = 0x08;
constexpr BYTE kDateFlagDescription = 0x04;

// Minutes of an alarm's lead, -1 when it is off: alarms alike whatever unit each side keeps them in
// (60 minutes, 1 hour) are one alarm.
long LeadMinutes(const CDateBkRecord& record);
// An alarm that would ring before the handheld's first day (1 January 1970, local time): the
// handheld holds none such, and the record goes to it without its alarm.
bool AlarmRingsBeforeHandheld(const CDateBkRecord& record);

class CKrDateConverter : public CKrRecordConverter {
 public:
  CKrDateConverter() = default;

  // Writes the packed record into the descriptor's buffer (its bufferSize bytes, at most
  // kDateRecordBufferSize), or into the converter's own buffer when the descriptor has none, and
  // sets id, category, attributes and size. 4111 when it does not fit: the buffer is untouched.
  LONG ConvertToRemote(CBaseRecord& record, SyncRawRecord& raw) override;
  // Reads recordSize bytes of the descriptor; 4112 for a malformed record (the table record is
  // unchanged), else 0 or kConvDateClamped when a date or time had to be moved into range.
  LONG ConvertFromRemote(CBaseRecord& record, const SyncRawRecord& raw) override;
  // Past the times, date, flags and what the flags announce; past the exception count when the
  // exceptions it claims run past the end.
  size_t TextOffset(const SyncRawRecord& raw) const override;

 private:
  BYTE m_buffer[kDateRecordBufferSize] = {};
};
