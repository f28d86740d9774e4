// Table library: Date Book records, repeat information and table.
#include "platform/handheld/datebook_table.h"

#include <algorithm>

#include "platform/support/byte_io.h"
#include "platform/win32/fourcc.h"

using qm::BigEndianReader;
using qm::BigEndianWriter;

// ---- Repeat information ----------------------------------------------------------------------

bool CRepeateDayInfo::Equals(const CRepeateDayInfo& o) const {
  // The brand comes first because the derived Equals methods rely on it: once it matches, the
  // other object is of the same class and its extra fields can be read.
  return GetMyBrand() == o.GetMyBrand() && m_interval == o.m_interval && m_endDate == o.m_endDate &&
         m_firstDayOfWeek == o.m_firstDayOfWeek && m_dayIndex == o.m_dayIndex;
}
LONG CRepeateDayInfo::GetInterval(int& v) const {
  v = m_interval;
  return 0;
}
LONG CRepeateDayInfo::SetInterval(int v) {
  // A refused value leaves the old one in place, as in the other checked setters here.
  if (v < 1 || v > 99) return kTblErrBadArgument;
  m_interval = v;
  return 0;
}
LONG CRepeateDayInfo::GetEndDate(LONG& v) const {
  v = m_endDate;
  return 0;
}
LONG CRepeateDayInfo::SetEndDate(LONG v) {
  m_endDate = v;
  return 0;
}
LONG CRepeateDayInfo::GetFirstDayOfWeek(int& v) const {
  v = m_firstDayOfWeek;
  return 0;
}
LONG CRepeateDayInfo::SetFirstDayOfWeek(int v) {
  if (v < 0 || v > 6) return kTblErrBadArgument;
  m_firstDayOfWeek = v;
  return 0;
}
LONG CRepeateDayInfo::GetDayIndex(int& v) const {
  v = m_dayIndex;
  return 0;
}
LONG CRepeateDayInfo::SetDayIndex(int v) {
  if (v < 0 || v > 6) return kTblErrBadArgument;
  m_dayIndex = v;
  return 0;
}

bool CWeekly::Equals(const CRepeateDayInfo& o) const {
  // The base comparison must stay on the left: && stops on a different brand before the cast to
  // CWeekly is used.
  return CRepeateDayInfo::Equals(o) && m_weekDays == static_cast<const CWeekly&>(o).m_weekDays;
}
LONG CWeekly::GetWeekDays(BYTE& v) const {
  v = m_weekDays;
  return 0;
}
LONG CWeekly::SetWeekDays(BYTE v) {
  // The mask has seven usable bits, 0 to 6, so 0x7F is the highest value accepted. An empty mask
  // passes.
  if (v & 0x80) return kTblErrBadArgument;
  m_weekDays = v;
  return 0;
}

bool CDayOfMonth::Equals(const CRepeateDayInfo& o) const {
  return CRepeateDayInfo::Equals(o) && m_weekNum == static_cast<const CDayOfMonth&>(o).m_weekNum;
}
LONG CDayOfMonth::GetWeekNum(int& v) const {
  v = m_weekNum;
  return 0;
}
LONG CDayOfMonth::SetWeekNum(int v) {
  if (v < 0 || v > 4) return kTblErrBadArgument;
  m_weekNum = v;
  return 0;
}

bool CDateOfMonth::Equals(const CRepeateDayInfo& o) const {
  return CRepeateDayInfo::Equals(o) && m_dayNumber == static_cast<const CDateOfMonth&>(o).m_dayNumber;
}
LONG CDateOfMonth::GetDayNumber(int& v) const {
  v = m_dayNumber;
  return 0;
}
LONG CDateOfMonth::SetDayNumber(int v) {
  if (v < 1 || v > 31) return kTblErrBadArgument;
  m_dayNumber = v;
  return 0;
}

bool CDateOfYear::Equals(const CRepeateDayInfo& o) const {
  const auto& y = static_cast<const CDateOfYear&>(o);
  return CRepeateDayInfo::Equals(o) && m_monthIndex == y.m_monthIndex && m_dayNumber == y.m_dayNumber;
}
LONG CDateOfYear::GetMonthIndex(int& v) const {
  v = m_monthIndex;
  return 0;
}
LONG CDateOfYear::SetMonthIndex(int v) {
  if (v < 0 || v > 11) return kTblErrBadArgument;
  m_monthIndex = v;
  return 0;
}
LONG CDateOfYear::GetDayNumber(int& v) const {
  v = m_dayNumber;
  return 0;
}
LONG CDateOfYear::SetDayNumber(int v) {
  if (v < 1 || v > 31) return kTblErrBadArgument;
  m_dayNumber = v;
  return 0;
}

namespace {
// Applies the common repeat settings; the first failing one answers.
LONG Common(CRepeateDayInfo& info, int interval, LONG endDate, int firstDayOfWeek) {
  // The SetRep... methods call this on a local object, so a failure halfway leaves the record's
  // own repeat as it was.
  if (LONG s = info.SetInterval(interval)) return s;
  if (LONG s = info.SetEndDate(endDate)) return s;
  return info.SetFirstDayOfWeek(firstDayOfWeek);
}
}  // namespace

// ---- CDateBkRecord ---------------------------------------------------------------------------

CDateBkRecord::CDateBkRecord(const CDateBkRecord& other) : CBaseRecord(other) { CopyData(other); }

CDateBkRecord& CDateBkRecord::operator=(const CDateBkRecord& other) {
  // Copying onto itself would replace the repeat with a clone, leaving pointers from
  // GetRepeateInfo dangling, and restart an exception walk.
  if (this != &other) {
    // The base operator copies id, status, archive bit and placement too, unlike Assign, which
    // leaves those of the target alone.
    CBaseRecord::operator=(other);
    CopyData(other);
  }
  return *this;
}

void CDateBkRecord::CopyData(const CDateBkRecord& o) {
  m_description = o.m_description;
  m_note = o.m_note;
  m_start = o.m_start;
  m_end = o.m_end;
  m_untimed = o.m_untimed;
  m_alarm = o.m_alarm;
  m_alarmUnit = o.m_alarmUnit;
  m_alarmAdvance = o.m_alarmAdvance;
  // Each record owns its repeat, so the copy gets a clone; changing one record's repeat through
  // GetRepeateInfo does not touch the other's.
  m_repeat = o.m_repeat ? o.m_repeat->Clone() : nullptr;
  m_exceptions = o.m_exceptions;
  // The cursor is a position in the list just replaced, so a walk has to begin again with
  // FindFirstException.
  m_exceptionCursor = 0;
}

LONG CDateBkRecord::Assign(const CBaseRecord& other) {
  // The base call must come first: it refuses a record of another kind, which is what makes the
  // cast below valid.
  if (LONG status = CBaseRecord::Assign(other)) return status;
  if (&other != this) CopyData(static_cast<const CDateBkRecord&>(other));
  return 0;
}

bool CDateBkRecord::Equals(const CBaseRecord& other) const {
  if (!CBaseRecord::Equals(other)) return false;
  const auto& o = static_cast<const CDateBkRecord&>(other);
  // Equal when neither record repeats, or when both do and the repeats match; one repeat against
  // none is a difference.
  bool sameRepeat = (!m_repeat && !o.m_repeat) || (m_repeat && o.m_repeat && m_repeat->Equals(*o.m_repeat));
  // Sorted copies make the order in which exceptions were added irrelevant: dates 5, 9 equal 9, 5.
  // The records' own lists keep their order, so a walk in progress is not disturbed.
  auto a = m_exceptions, b = o.m_exceptions;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return m_description == o.m_description && m_note == o.m_note && m_start == o.m_start && m_end == o.m_end &&
         m_untimed == o.m_untimed && m_alarm == o.m_alarm && m_alarmUnit == o.m_alarmUnit &&
         m_alarmAdvance == o.m_alarmAdvance && sameRepeat && a == b;
}

void CDateBkRecord::Clear() {
  CBaseRecord::Clear();
  // Copying from a fresh record restores the declared defaults, and drops the repeat and
  // exceptions as well. A data field missing from CopyData would survive a Clear.
  CopyData(CDateBkRecord{});
}

LONG CDateBkRecord::GetDescription(std::string& v) const {
  v = m_description;
  return 0;
}
LONG CDateBkRecord::SetDescription(const std::string& v) {
  m_description = v;
  return 0;
}
LONG CDateBkRecord::GetNote(std::string& v) const {
  v = m_note;
  return 0;
}
LONG CDateBkRecord::SetNote(const std::string& v) {
  m_note = v;
  return 0;
}
LONG CDateBkRecord::GetStartTime(LONG& t) const {
  t = m_start;
  return 0;
}
LONG CDateBkRecord::SetStartTime(LONG t) {
  m_start = t;
  return 0;
}
LONG CDateBkRecord::GetEndTime(LONG& t) const {
  t = m_end;
  return 0;
}
LONG CDateBkRecord::SetEndTime(LONG t) {
  m_end = t;
  return 0;
}
LONG CDateBkRecord::IsUnTimed(bool& v) const {
  v = m_untimed;
  return 0;
}
LONG CDateBkRecord::SetUnTimed(bool v) {
  m_untimed = v;
  return 0;
}
LONG CDateBkRecord::IsAlarmSet(bool& v) const {
  v = m_alarm;
  return 0;
}
LONG CDateBkRecord::SetAlarmSet(bool v) {
  m_alarm = v;
  return 0;
}
LONG CDateBkRecord::GetAlarmAdvUnit(int& v) const {
  v = m_alarmUnit;
  return 0;
}
LONG CDateBkRecord::SetAlarmAdvUnit(int v) {
  if (v < 0 || v > 2) return kTblErrBadArgument;
  m_alarmUnit = v;
  return 0;
}
LONG CDateBkRecord::GetAlarmAdvTime(int& v) const {
  v = m_alarmAdvance;
  return 0;
}
LONG CDateBkRecord::SetAlarmAdvTime(int v) {
  m_alarmAdvance = v;
  return 0;
}

LONG CDateBkRecord::IsRepeatingEvt(bool& v) const {
  // There is no separate flag: an event repeats exactly when it holds a repeat object.
  v = m_repeat != nullptr;
  return 0;
}
LONG CDateBkRecord::GetRepeateInfo(CRepeateDayInfo*& info) {
  // Null when the event does not repeat. The record keeps ownership, and the pointer dies as soon
  // as the repeat is replaced, stopped or copied over.
  info = m_repeat.get();
  return 0;
}
LONG CDateBkRecord::StopRepeatingEvt() {
  m_repeat.reset();
  // Exceptions are dates left out of the repeat, so they go with it. SetRepeateInfo, by contrast,
  // keeps them when it swaps one repeat for another.
  m_exceptions.clear();
  m_exceptionCursor = 0;
  return 0;
}
LONG CDateBkRecord::SetRepeateInfo(const CRepeateDayInfo& info) {
  // The clone is made before the old object is released, so passing the record's own repeat, as
  // obtained from GetRepeateInfo, works.
  m_repeat = info.Clone();
  return 0;
}

LONG CDateBkRecord::SetRepDaily(int interval, LONG endDate, int firstDayOfWeek, int dayIndex) {
  // The repeat is built and checked in a local object and stored only when every setting passed,
  // so an error never leaves the record with half a repeat. The other SetRep... methods work the
  // same way.
  CDayName r;
  if (LONG s = Common(r, interval, endDate, firstDayOfWeek)) return s;
  if (LONG s = r.SetDayIndex(dayIndex)) return s;
  return SetRepeateInfo(r);
}
LONG CDateBkRecord::SetRepWeekly(int interval, LONG endDate, int firstDayOfWeek, BYTE weekDays) {
  CWeekly r;
  if (LONG s = Common(r, interval, endDate, firstDayOfWeek)) return s;
  if (LONG s = r.SetWeekDays(weekDays)) return s;
  return SetRepeateInfo(r);
}
LONG CDateBkRecord::SetRepMonthlyByDay(int interval, LONG endDate, int firstDayOfWeek, int weekNum,
                                       int dayIndex) {
  CDayOfMonth r;
  if (LONG s = Common(r, interval, endDate, firstDayOfWeek)) return s;
  if (LONG s = r.SetWeekNum(weekNum)) return s;
  if (LONG s = r.SetDayIndex(dayIndex)) return s;
  return SetRepeateInfo(r);
}
LONG CDateBkRecord::SetRepMonthlyByDate(int interval, LONG endDate, int firstDayOfWeek, int dayNumber) {
  CDateOfMonth r;
  if (LONG s = Common(r, interval, endDate, firstDayOfWeek)) return s;
  if (LONG s = r.SetDayNumber(dayNumber)) return s;
  return SetRepeateInfo(r);
}
LONG CDateBkRecord::SetRepYearlyByDate(int interval, LONG endDate, int firstDayOfWeek, int monthIndex,
                                       int dayNumber) {
  CDateOfYear r;
  if (LONG s = Common(r, interval, endDate, firstDayOfWeek)) return s;
  if (LONG s = r.SetMonthIndex(monthIndex)) return s;
  if (LONG s = r.SetDayNumber(dayNumber)) return s;
  return SetRepeateInfo(r);
}

LONG CDateBkRecord::GetNumExceptions(int& count) const {
  count = int(m_exceptions.size());
  return 0;
}
LONG CDateBkRecord::FindFirstException(LONG& date) {
  m_exceptionCursor = 0;
  return FindNextException(date);
}
LONG CDateBkRecord::FindNextException(LONG& date) {
  // At the end of the list the date argument is left untouched, so callers must go by the status.
  if (m_exceptionCursor >= m_exceptions.size()) return kTblErrNotFound;
  date = m_exceptions[m_exceptionCursor++];
  return 0;
}
LONG CDateBkRecord::AddException(LONG date) {
  // A date already present is not added twice and still answers 0. A new date goes to the end,
  // where a walk in progress will reach it.
  if (std::find(m_exceptions.begin(), m_exceptions.end(), date) == m_exceptions.end())
    m_exceptions.push_back(date);
  return 0;
}
LONG CDateBkRecord::RemoveException(LONG date) {
  auto it = std::find(m_exceptions.begin(), m_exceptions.end(), date);
  if (it == m_exceptions.end()) return kTblErrNotFound;
  // The position is taken before the erase, which invalidates the iterator, because the cursor
  // check needs it afterwards.
  size_t at = size_t(it - m_exceptions.begin());
  m_exceptions.erase(it);
  // Example: after a walk has returned the first of three dates the cursor is 1; removing that
  // date (position 0) moves the cursor to 0, where the second date now lies.
  if (m_exceptionCursor > at) --m_exceptionCursor;  // a walk in progress goes on with the next date
  return 0;
}

void CDateBkRecord::WriteFields(BigEndianWriter& out) const {
  // The order and widths written from here on are the file form, and ReadFields must consume
  // exactly the same sequence; change the two together.
  CBaseRecord::WriteFields(out);
  out.Text(m_description);
  out.Text(m_note);
  out.U32(uint32_t(m_start));
  out.U32(uint32_t(m_end));
  out.U8(m_untimed);
  out.U8(m_alarm);
  out.U8(uint8_t(m_alarmUnit));
  out.U32(uint32_t(m_alarmAdvance));
  // A brand byte of 0 means no repeat and the nine bytes of the repeat block are then left out, so
  // no real brand may have the value 0.
  out.U8(uint8_t(m_repeat ? m_repeat->GetMyBrand() : 0));
  if (m_repeat) {
    int interval = 0, first = 0, day = 0;
    LONG end = 0;
    m_repeat->GetInterval(interval);
    m_repeat->GetEndDate(end);
    m_repeat->GetFirstDayOfWeek(first);
    m_repeat->GetDayIndex(day);
    out.U8(uint8_t(interval));
    out.U32(uint32_t(end));
    out.U8(uint8_t(first));
    out.U8(uint8_t(day));
    // Two bytes whose meaning depends on the brand, so that the block has one length for all of
    // them. A yearly repeat on 25 December gives a = 11 and b = 25; a daily one leaves both 0.
    int a = 0, b = 0;
    BYTE mask = 0;
    switch (m_repeat->GetMyBrand()) {
      case kRepWeekly:
        static_cast<const CWeekly&>(*m_repeat).GetWeekDays(mask);
        a = mask;
        break;
      case kRepMonthlyByDay:
        static_cast<const CDayOfMonth&>(*m_repeat).GetWeekNum(a);
        break;
      case kRepMonthlyByDate:
        static_cast<const CDateOfMonth&>(*m_repeat).GetDayNumber(a);
        break;
      case kRepYearlyByDate:
        static_cast<const CDateOfYear&>(*m_repeat).GetMonthIndex(a);
        static_cast<const CDateOfYear&>(*m_repeat).GetDayNumber(b);
        break;
    }
    out.U8(uint8_t(a));
    out.U8(uint8_t(b));
  }
  out.U32(uint32_t(m_exceptions.size()));
  for (LONG d : m_exceptions) out.U32(uint32_t(d));
}

bool CDateBkRecord::ReadFields(BigEndianReader& in) {
  // Fields are filled in as they are read, so after a false return the record may be partly
  // changed and should not be used.
  if (!CBaseRecord::ReadFields(in)) return false;
  m_description = in.Text();
  m_note = in.Text();
  m_start = LONG(in.U32());
  m_end = LONG(in.U32());
  m_untimed = in.U8() != 0;
  m_alarm = in.U8() != 0;
  m_alarmUnit = in.U8();
  m_alarmAdvance = int(in.U32());
  int brand = in.U8();
  m_repeat.reset();
  if (brand != 0) {
    int interval = in.U8();
    LONG end = LONG(in.U32());
    // The declarators are evaluated left to right, so these four reads follow the order in the
    // file.
    int first = in.U8(), day = in.U8(), a = in.U8(), b = in.U8();
    // Starting from an error makes a brand that no case handles fail the read.
    LONG status = kTblErrBadFile;
    switch (brand) {
      case kRepDaily:
        // Going through the SetRep... methods applies their range checks to file data too: an
        // interval of 0, for example, fails the read.
        status = SetRepDaily(interval, end, first, day);
        break;
      case kRepWeekly:
        status = SetRepWeekly(interval, end, first, BYTE(a));
        break;
      case kRepMonthlyByDay:
        status = SetRepMonthlyByDay(interval, end, first, a, day);
        break;
      case kRepMonthlyByDate:
        status = SetRepMonthlyByDate(interval, end, first, a);
        break;
      case kRepYearlyByDate:
        status = SetRepYearlyByDate(interval, end, first, a, b);
        break;
    }
    if (status != 0) return false;
    // The writer stores the day index for every brand, but the weekly, monthly-by-date and yearly
    // setters take none. Without this line a saved record could differ from its reloaded self,
    // since Equals compares the day index.
    if (m_repeat) m_repeat->SetDayIndex(day);
  }
  uint32_t count = in.U32();
  // Each exception takes four bytes, so the count is checked against what is left before the list
  // grows: with 10 bytes remaining, 10 / 4 = 2, and a count of 3 is refused.
  if (!in.ok() || count > in.remaining() / 4) return false;
  m_exceptions.clear();
  for (uint32_t i = 0; i < count; ++i) m_exceptions.push_back(LONG(in.U32()));
  m_exceptionCursor = 0;
  return in.ok();
}

// ---- CDateBkTable ----------------------------------------------------------------------------

uint32_t CDateBkTable::Kind() const { return qm::FourCC("date"); }

// The casts to CDateBkRecord in this table depend on rows being created here as that type.
std::unique_ptr<CBaseRecord> CDateBkTable::NewRecord() const { return std::make_unique<CDateBkRecord>(); }

LONG CDateBkTable::DeriveRecord(const CBaseRecord& parent, CBaseRecord** added, int mode) {
  // A local pointer receives the new row, because the repeat must be removed even when the caller
  // passes null for added.
  CBaseRecord* child = nullptr;
  if (LONG status = CBaseTable::DeriveRecord(parent, &child, mode)) return status;
  // The base has already appended the row with the parent's contents, repeat included; clearing
  // repeat and exceptions turns it into a single event, while the parent keeps its own.
  static_cast<CDateBkRecord*>(child)->StopRepeatingEvt();
  if (added) *added = child;
  return 0;
}
