// Table library: the base record, base table and iterator under the Address, Date Book, To Do
// and Memo classes. A table owns its records (pointers stay valid until the record is purged),
// its category manager and, for the conduits, a scratch work record. Tables are saved to and
// opened from table files (base_table.cpp). Every accessor returns a status: 0 or kTblErr...
// (table_status.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/handheld/category_mgr.h"
#include "platform/handheld/table_status.h"
#include "platform/support/byte_io.h"
#include "platform/win32/win_types.h"

// ---- Record statuses, combined as bits -------------------------------------------------------
constexpr int kRecStatusNone = 0;
constexpr int kRecStatusAdd = 1;
constexpr int kRecStatusUpdate = 2;
constexpr int kRecStatusDelete = 4;
constexpr int kRecStatusPending = 8;
constexpr int kRecStatusArchive = 0x80;

// The latest date the library represents (handheld seconds); "no date" where a date may be absent.
constexpr LONG maxDate = 1956542399;

class QM_PLATFORM_API CBaseRecord {
 public:
  CBaseRecord() = default;
  virtual ~CBaseRecord() = default;
  // Takes another record's contents: its data fields, category and private flag (not its id,
  // status, archive bit or placement). kTblErrWrongRecord for a record of another kind.
  virtual LONG Assign(const CBaseRecord& other);
  // Equal data fields, category and private flag.
  virtual bool Equals(const CBaseRecord& other) const;
  bool operator==(const CBaseRecord& other) const { return Equals(other); }
  // Back to a blank record.
  virtual void Clear();

  LONG GetRecordId(DWORD& id) const;
  LONG SetRecordId(DWORD id);
  LONG GetStatus(int& status) const;
  LONG SetStatus(int status);
  LONG GetCategoryId(int& index) const;
  LONG SetCategoryId(int index);  // 0-15
  LONG IsPrivate(bool& isPrivate) const;
  LONG SetPrivate(bool isPrivate);
  LONG IsArchived(bool& archived) const;
  LONG SetArchiveBit();
  LONG ClearArchiveBit();
  // The record's place in the handheld's sort order (position map); -1 when unknown.
  LONG GetPlacement(LONG& placement) const;
  LONG SetPlacement(LONG placement);

  // Everything, id, status, archive bit and placement included.
  LONG CopyAll(const CBaseRecord& other);

  // Table file form of the data fields (base_table.cpp writes the file around them).
  virtual void WriteFields(qm::BigEndianWriter& out) const;
  virtual bool ReadFields(qm::BigEndianReader& in);

 protected:
  bool SameKind(const CBaseRecord& other) const;

 private:
  DWORD m_recordId = 0;
  int m_status = 0;
  int m_category = 0;
  bool m_private = false;
  bool m_archived = false;
  LONG m_placement = -1;
};

class QM_PLATFORM_API CBaseTable {
 public:
  CBaseTable() = default;
  virtual ~CBaseTable();
  CBaseTable(const CBaseTable&) = delete;
  CBaseTable& operator=(const CBaseTable&) = delete;

  LONG GetRecordCount() const { return LONG(m_records.size()); }
  // The record at a row position (current order); null when out of range.
  CBaseRecord* GetRecord(LONG position) const;
  // The row position of a record of this table; -1 when it is not one.
  LONG GetPosition(const CBaseRecord* record) const;

  LONG AppendBlankRecord(CBaseRecord** added);
  // Appends a copy of a record of the same kind with everything it holds.
  LONG AppendCopy(const CBaseRecord& source, CBaseRecord** added = nullptr);
  // Appends a record that takes the parent's contents (data fields, category, private flag) with
  // id 0 and status none. A Date Book record derives one occurrence: the parent's repeat and
  // exceptions are not inherited. `mode` is accepted for the callers' form; only 1 is defined.
  virtual LONG DeriveRecord(const CBaseRecord& parent, CBaseRecord** added, int mode);
  // The table's scratch record (not a row), made blank.
  LONG CreateWorkRecord(CBaseRecord** work);
  // Makes a scratch record blank before a pass over the handheld's records.
  LONG PrepareWorkRecord(CBaseRecord* work);

  LONG PurgeDeletedRecords();  // rows whose status has the delete bit
  LONG PurgeAllRecords();
  // Stable sorts of the rows. By status: archived, pending, deleted, modified, added, then
  // unchanged (descending status value), the order SendRemoteChanges walks.
  LONG SortByStatus();
  LONG SortById();
  LONG SortByCategory();
  LONG ClearPlacements();

  CCategoryMgr* GetCategoryMgr() { return &m_categories; }

  // Table files: `path` is a Windows path on the machine (a host path starting with "/" is taken
  // as is). OpenFrom replaces the table's contents; kTblErrNoFile when the file does not exist.
  LONG OpenFrom(const char* path, int mode);
  LONG SaveTo(const char* path) const;

  // Changes whenever rows are added, removed or reordered (iterators rebuild on change).
  uint64_t Generation() const { return m_generation; }

  // The table's kind as a four-character code ('addr', 'date', 'todo', 'memo').
  virtual uint32_t Kind() const = 0;

 protected:
  virtual std::unique_ptr<CBaseRecord> NewRecord() const = 0;
  // Table-level data beyond the categories (the Address table's custom labels).
  virtual void WriteTableFields(qm::BigEndianWriter& out) const;
  virtual bool ReadTableFields(qm::BigEndianReader& in);
  virtual void ClearTableFields() {}

 private:
  friend class CBaseIterator;
  template <typename Less>
  void StableSort(Less less);

  std::vector<std::unique_ptr<CBaseRecord>> m_records;
  // Row positions by record, rebuilt on the first look-up after the rows changed.
  mutable std::unordered_map<const CBaseRecord*, LONG> m_positions;
  mutable uint64_t m_positionsGeneration = ~uint64_t(0);
  std::unique_ptr<CBaseRecord> m_work;
  CCategoryMgr m_categories;
  uint64_t m_generation = 0;
};

// Walks a table's records in a chosen order without reordering the table. The order is taken
// when the walk starts and rebuilt when the table has changed since.
class QM_PLATFORM_API CBaseIterator {
 public:
  enum Order { kTableOrder = 0, kById = 1, kByStatus = 2 };
  explicit CBaseIterator(CBaseTable* table, int order = kById);
  virtual ~CBaseIterator() = default;

  LONG FindFirst(CBaseRecord*& record);
  LONG FindNext(CBaseRecord*& record);  // kTblErrNotFound after the last
  LONG FindId(DWORD id, CBaseRecord*& record);

 private:
  void Refresh();
  CBaseTable* m_table;
  int m_order;
  uint64_t m_generation = ~uint64_t(0);
  std::vector<CBaseRecord*> m_view;
  size_t m_cursor = 0;
};
