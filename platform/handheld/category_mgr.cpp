// Table library: categories and the category manager.
#include "platform/handheld/category_mgr.h"

#include <algorithm>
#include <cctype>

#include "platform/handheld/table_status.h"

// Keeps a database's categories in a vector sorted by index, so a walk with FindFirst and FindNext
// comes out in index order without sorting. Look-ups scan that vector and return pointers into it,
// which an Add, Remove or DeleteAllCategories can leave dangling. Add checks a category before
// copying it in; GetNextAddID and GetFreeIndex propose values for a new one but do not reserve
// them.
CCategory::CCategory(LONG id, LONG index, const std::string& name, bool nameDirty)
    : m_id(id), m_index(index), m_nameDirty(nameDirty) {
  SetName(name);
}

void CCategory::SetName(const std::string& name) { m_name = name.substr(0, 15); }

namespace {
bool IEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The uint8_t casts are needed because std::tolower is undefined for negative values,
           // which bytes above 127 become where char is signed.
           return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y));
         });
}
}  // namespace

CCategory* CCategoryMgr::FindFirst() {
  m_cursor = 0;
  return FindNext();
}

CCategory* CCategoryMgr::FindNext() {
  return m_cursor < m_categories.size() ? &m_categories[m_cursor++] : nullptr;
}

CCategory* CCategoryMgr::FindID(LONG id) {
  for (CCategory& c : m_categories) {
    if (c.GetID() == id) return &c;
  }
  return nullptr;
}

CCategory* CCategoryMgr::FindIndex(LONG index) {
  for (CCategory& c : m_categories) {
    if (c.GetIndex() == index) return &c;
  }
  return nullptr;
}

CCategory* CCategoryMgr::FindName(const std::string& name) {
  for (CCategory& c : m_categories) {
    if (IEqual(c.GetName(), name)) return &c;
  }
  return nullptr;
}

LONG CCategoryMgr::Add(const CCategory& category) {
  if (category.GetIndex() < 0 || category.GetIndex() >= kMaxCategories) return kTblErrBadArgument;
  if (category.GetID() < 0 || category.GetID() > 255 || category.GetName().empty()) return kTblErrBadArgument;
  if (FindIndex(category.GetIndex()) || FindID(category.GetID())) return kTblErrExists;
  if (m_categories.size() >= size_t(kMaxCategories)) return kTblErrFull;
  // Inserting before the first higher index keeps the order: with 0, 2 and 5 present, index 3 goes
  // in front of 5.
  auto at = std::find_if(m_categories.begin(), m_categories.end(),
                         [&](const CCategory& c) { return c.GetIndex() > category.GetIndex(); });
  m_categories.insert(at, category);
  m_cursor = m_categories.size();  // an insertion ends a walk in progress
  return 0;
}

LONG CCategoryMgr::Remove(LONG index) {
  auto at = std::find_if(m_categories.begin(), m_categories.end(),
                         [&](const CCategory& c) { return c.GetIndex() == index; });
  if (at == m_categories.end()) return kTblErrNotFound;
  m_categories.erase(at);
  // Positions have shifted, so FindNext answers null until FindFirst starts a new walk.
  m_cursor = m_categories.size();
  return 0;
}

LONG CCategoryMgr::DeleteAllCategories() {
  m_categories.clear();
  m_cursor = 0;
  return 0;
}

LONG CCategoryMgr::GetNextAddID() {
  for (int step = 1; step <= 256; ++step) {
    // The mask wraps the search: after 255 the first step gives 256 & 0xFF = 0, which is skipped,
    // and the second gives 1.
    LONG id = (m_lastUniqueId + step) & 0xFF;
    if (id == 0) continue;  // id 0 belongs to "Unfiled"
    if (!FindID(id)) {
      m_lastUniqueId = id;
      return id;
    }
  }
  return -1;
}

LONG CCategoryMgr::GetFreeIndex() const {
  for (LONG index = 1; index < kMaxCategories; ++index) {
    bool used = std::any_of(m_categories.begin(), m_categories.end(),
                            [&](const CCategory& c) { return c.GetIndex() == index; });
    if (!used) return index;
  }
  return -1;
}
