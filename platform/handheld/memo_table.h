// Table library: Memo records (one body text) and table.
#pragma once

#include <string>

#include "platform/handheld/base_table.h"

// Ties memos to the generic record classes: CMemoRecord carries a single string through the base
// record's copy, compare, clear and big-endian field hooks, while CMemoTable supplies its kind and
// its new records to the base table.
class QM_PLATFORM_API CMemoRecord : public CBaseRecord {
 public:
  LONG Assign(const CBaseRecord& other) override;
  bool Equals(const CBaseRecord& other) const override;
  void Clear() override;

  LONG GetMemo(std::string& body) const;
  LONG SetMemo(const std::string& body);

  void WriteFields(qm::BigEndianWriter& out) const override;
  bool ReadFields(qm::BigEndianReader& in) override;

 private:
  std::string m_body;
};

class QM_PLATFORM_API CMemoTable : public CBaseTable {
 public:
  uint32_t Kind() const override;
  // Defined by the Memo Pad conduit.
  LONG OpenFromPsFile(CCategoryMgr* categories);
  LONG CopyToPsFile(CCategoryMgr* categories);
  LONG RunMemos();

 protected:
  // The unique_ptr hands ownership of the new record to the caller.
  std::unique_ptr<CBaseRecord> NewRecord() const override;
};

class QM_PLATFORM_API CMemoIterator : public CBaseIterator {
 public:
  using CBaseIterator::CBaseIterator;
};
