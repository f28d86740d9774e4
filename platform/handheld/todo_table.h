// Table library: To Do records and table. The due date is a long date (handheld seconds);
// `maxDate` means no due date.
#pragma once

#include <string>

#include "platform/handheld/base_table.h"

class QM_PLATFORM_API CToDoRecord : public CBaseRecord {
 public:
  LONG Assign(const CBaseRecord& other) override;
  bool Equals(const CBaseRecord& other) const override;
  void Clear() override;

  LONG GetDescription(std::string& v) const;
  LONG SetDescription(const std::string& v);
  LONG GetNote(std::string& v) const;
  LONG SetNote(const std::string& v);
  LONG GetDueDate(LONG& date) const;
  LONG SetDueDate(LONG date);
  LONG IsCompleted(bool& completed) const;
  LONG SetCompleted(bool completed);
  LONG GetPriority(int& priority) const;
  LONG SetPriority(int priority);  // 7 bits; the handheld shows 1-5

  void WriteFields(qm::BigEndianWriter& out) const override;
  bool ReadFields(qm::BigEndianReader& in) override;

 private:
  std::string m_description;
  std::string m_note;
  LONG m_due = maxDate;
  bool m_completed = false;
  int m_priority = 1;
};

class QM_PLATFORM_API CToDoTable : public CBaseTable {
 public:
  uint32_t Kind() const override;
  // Defined by the To Do List conduit.
  LONG OpenFromPsFile(CCategoryMgr* categories);
  LONG CopyToPsFile(CCategoryMgr* categories);
  LONG RunToDos();

 protected:
  std::unique_ptr<CBaseRecord> NewRecord() const override;
};

class QM_PLATFORM_API CToDoIterator : public CBaseIterator {
 public:
  using CBaseIterator::CBaseIterator;
};
