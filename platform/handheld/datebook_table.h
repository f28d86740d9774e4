// Table library: Date Book records with their repeat information and exceptions, and the Date
// Book table. Times are handheld seconds (since 1970-01-01 00:00 UTC); `maxDate` as a repeat end
// means "no end". Week days count Sunday as 0.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/handheld/base_table.h"

// The kinds of repeat, as GetMyBrand reports them (the handheld's repeat type numbers).
enum RepeatBrand {
  kRepDaily = 1,
  kRepWeekly = 2,
  kRepMonthlyByDay = 3,
  kRepMonthlyByDate = 4,
  kRepYearlyByDate = 5
};

class QM_PLATFORM_API CRepeateDayInfo {
 public:
  virtual ~CRepeateDayInfo() = default;
  virtual int GetMyBrand() const = 0;
  virtual std::unique_ptr<CRepeateDayInfo> Clone() const = 0;
  virtual bool Equals(const CRepeateDayInfo& other) const;

  LONG GetInterval(int& interval) const;
  LONG SetInterval(int interval);  // 1-99
  LONG GetEndDate(LONG& endDate) const;
  LONG SetEndDate(LONG endDate);  // maxDate: no end
  LONG GetFirstDayOfWeek(int& day) const;
  LONG SetFirstDayOfWeek(int day);  // 0-6
  LONG GetDayIndex(int& day) const;
  LONG SetDayIndex(int day);  // 0 Sunday .. 6 Saturday

 private:
  int m_interval = 1;
  LONG m_endDate = maxDate;
  int m_firstDayOfWeek = 0;
  int m_dayIndex = 0;
};

class QM_PLATFORM_API CDayName : public CRepeateDayInfo {  // daily
 public:
  int GetMyBrand() const override { return kRepDaily; }
  std::unique_ptr<CRepeateDayInfo> Clone() const override { return std::make_unique<CDayName>(*this); }
};

class QM_PLATFORM_API CWeekly : public CRepeateDayInfo {
 public:
  int GetMyBrand() const override { return kRepWeekly; }
  std::unique_ptr<CRepeateDayInfo> Clone() const override { return std::make_unique<CWeekly>(*this); }
  bool Equals(const CRepeateDayInfo& other) const override;
  LONG GetWeekDays(BYTE& mask) const;  // Sunday 0x01 .. Saturday 0x40
  LONG SetWeekDays(BYTE mask);

 private:
  BYTE m_weekDays = 0;
};

class QM_PLATFORM_API CDayOfMonth : public CRepeateDayInfo {  // monthly by week and week day
 public:
  int GetMyBrand() const override { return kRepMonthlyByDay; }
  std::unique_ptr<CRepeateDayInfo> Clone() const override { return std::make_unique<CDayOfMonth>(*this); }
  bool Equals(const CRepeateDayInfo& other) const override;
  LONG GetWeekNum(int& week) const;  // 0-3, 4 the last week
  LONG SetWeekNum(int week);

 private:
  int m_weekNum = 0;
};

class QM_PLATFORM_API CDateOfMonth : public CRepeateDayInfo {  // monthly by date
 public:
  int GetMyBrand() const override { return kRepMonthlyByDate; }
  std::unique_ptr<CRepeateDayInfo> Clone() const override { return std::make_unique<CDateOfMonth>(*this); }
  bool Equals(const CRepeateDayInfo& other) const override;
  LONG GetDayNumber(int& day) const;  // 1-31
  LONG SetDayNumber(int day);

 private:
  int m_dayNumber = 1;
};

class QM_PLATFORM_API CDateOfYear : public CRepeateDayInfo {  // yearly by date
 public:
  int GetMyBrand() const override { return kRepYearlyByDate; }
  std::unique_ptr<CRepeateDayInfo> Clone() const override { return std::make_unique<CDateOfYear>(*this); }
  bool Equals(const CRepeateDayInfo& other) const override;
  LONG GetMonthIndex(int& month) const;  // 0-11
  LONG SetMonthIndex(int month);
  LONG GetDayNumber(int& day) const;  // 1-31
  LONG SetDayNumber(int day);

 private:
  int m_monthIndex = 0;
  int m_dayNumber = 1;
};

class QM_PLATFORM_API CDateBkRecord : public CBaseRecord {
 public:
  CDateBkRecord() = default;
  CDateBkRecord(const CDateBkRecord& other);
  CDateBkRecord& operator=(const CDateBkRecord& other);

  LONG Assign(const CBaseRecord& other) override;
  bool Equals(const CBaseRecord& other) const override;
  void Clear() override;

  LONG GetDescription(std::string& v) const;
  LONG SetDescription(const std::string& v);
  LONG GetNote(std::string& v) const;
  LONG SetNote(const std::string& v);
  LONG GetStartTime(LONG& t) const;
  LONG SetStartTime(LONG t);
  LONG GetEndTime(LONG& t) const;
  LONG SetEndTime(LONG t);
  LONG IsUnTimed(bool& untimed) const;
  LONG SetUnTimed(bool untimed);
  LONG IsAlarmSet(bool& set) const;
  LONG SetAlarmSet(bool set);
  LONG GetAlarmAdvUnit(int& unit) const;  // 0 minutes, 1 hours, 2 days
  LONG SetAlarmAdvUnit(int unit);
  LONG GetAlarmAdvTime(int& amount) const;
  LONG SetAlarmAdvTime(int amount);

  // Repeat.
  LONG IsRepeatingEvt(bool& repeating) const;
  // The record's own repeat information (null when it does not repeat); changes apply to it.
  LONG GetRepeateInfo(CRepeateDayInfo*& info);
  LONG IsRepDaily(bool& v) const { return IsBrand(kRepDaily, v); }
  LONG IsRepWeekly(bool& v) const { return IsBrand(kRepWeekly, v); }
  LONG IsRepMonthlyByDay(bool& v) const { return IsBrand(kRepMonthlyByDay, v); }
  LONG IsRepMonthlyByDate(bool& v) const { return IsBrand(kRepMonthlyByDate, v); }
  LONG IsRepYearlyByDate(bool& v) const { return IsBrand(kRepYearlyByDate, v); }
  LONG StopRepeatingEvt();  // drops the repeat and its exceptions
  LONG SetRepeateInfo(const CRepeateDayInfo& info);
  LONG SetRepDaily(int interval, LONG endDate, int firstDayOfWeek, int dayIndex);
  LONG SetRepWeekly(int interval, LONG endDate, int firstDayOfWeek, BYTE weekDays);
  LONG SetRepMonthlyByDay(int interval, LONG endDate, int firstDayOfWeek, int weekNum, int dayIndex);
  LONG SetRepMonthlyByDate(int interval, LONG endDate, int firstDayOfWeek, int dayNumber);
  LONG SetRepYearlyByDate(int interval, LONG endDate, int firstDayOfWeek, int monthIndex, int dayNumber);
  // Defined by the Date Book conduit.
  LONG NewRepeateInfo();

  // Exceptions: dates (handheld seconds at 00:00) on which a repeating event does not occur.
  LONG GetNumExceptions(int& count) const;
  LONG FindFirstException(LONG& date);  // kTblErrNotFound when there is none
  LONG FindNextException(LONG& date);   // kTblErrNotFound after the last
  LONG AddException(LONG date);         // a date already listed is not added twice
  LONG RemoveException(LONG date);      // kTblErrNotFound when not listed

  void WriteFields(qm::BigEndianWriter& out) const override;
  bool ReadFields(qm::BigEndianReader& in) override;

 private:
  LONG IsBrand(int brand, bool& v) const {
    v = m_repeat && m_repeat->GetMyBrand() == brand;
    return 0;
  }
  void CopyData(const CDateBkRecord& o);

  std::string m_description;
  std::string m_note;
  LONG m_start = 0;
  LONG m_end = 0;
  bool m_untimed = false;
  bool m_alarm = false;
  int m_alarmUnit = 0;
  int m_alarmAdvance = 0;
  std::unique_ptr<CRepeateDayInfo> m_repeat;
  std::vector<LONG> m_exceptions;
  size_t m_exceptionCursor = 0;
};

class QM_PLATFORM_API CDateBkTable : public CBaseTable {
 public:
  uint32_t Kind() const override;
  LONG DeriveRecord(const CBaseRecord& parent, CBaseRecord** added, int mode) override;
  // Defined by the Date Book conduit.
  LONG OpenFromPsFile(CCategoryMgr* categories);
  LONG CopyToPsFile(CCategoryMgr* categories);
  LONG RunDates();

 protected:
  std::unique_ptr<CBaseRecord> NewRecord() const override;
};

class QM_PLATFORM_API CDateBkIterator : public CBaseIterator {
 public:
  using CBaseIterator::CBaseIterator;
};
