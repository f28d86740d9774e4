// Table library: the categories of a handheld database. A manager holds at most 16 categories,
// each with a unique id (0-255), an index (0-15; 0 is "Unfiled") and a name of at most 15
// bytes, plus the name-changed mark the category block carries.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/win_types.h"

class QM_PLATFORM_API CCategory {
 public:
  CCategory() = default;
  CCategory(LONG id, LONG index, const std::string& name, bool nameDirty = false);

  LONG GetID() const { return m_id; }
  LONG GetIndex() const { return m_index; }
  const std::string& GetName() const { return m_name; }
  bool GetNameDirty() const { return m_nameDirty; }
  void SetID(LONG id) { m_id = id; }
  void SetIndex(LONG index) { m_index = index; }
  void SetName(const std::string& name);  // cut to 15 bytes
  void SetNameDirty(bool dirty) { m_nameDirty = dirty; }

 private:
  LONG m_id = 0;
  LONG m_index = 0;
  std::string m_name;
  bool m_nameDirty = false;
};

class QM_PLATFORM_API CCategoryMgr {
 public:
  static constexpr int kMaxCategories = 16;

  CCategoryMgr() = default;
  virtual ~CCategoryMgr() = default;

  // Walks the categories in index order; null after the last.
  CCategory* FindFirst();
  CCategory* FindNext();
  CCategory* FindID(LONG id);
  CCategory* FindIndex(LONG index);
  CCategory* FindName(const std::string& name);  // ignoring case
  // Adds a copy: 0, or kTblErrBadArgument (index outside 0-15, empty name), kTblErrExists (index
  // or id taken), kTblErrFull.
  LONG Add(const CCategory& category);
  LONG Remove(LONG index);
  LONG DeleteAllCategories();
  // An id no category uses, after the last one handed out (wrapping below 256); -1 when none.
  LONG GetNextAddID();
  // The lowest unused index from 1; -1 when all are taken.
  LONG GetFreeIndex() const;
  LONG GetCount() const { return LONG(m_categories.size()); }
  // The block's last unique id, kept so the block round-trips.
  LONG GetLastUniqueID() const { return m_lastUniqueId; }
  void SetLastUniqueID(LONG id) { m_lastUniqueId = id & 0xFF; }

  // Defined by the conduits: traces every category.
  LONG RunCategories();

 private:
  std::vector<CCategory> m_categories;  // sorted by index
  size_t m_cursor = 0;
  LONG m_lastUniqueId = 0;
};
