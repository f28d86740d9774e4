// Category synchronisation between the handheld's sixteen categories and the desktop records'
// category texts (names separated by ";"): the entry list of the desktop's categories, the rules
// that drop what the handheld cannot hold, the merge of a handheld category into a desktop text,
// and the mail client's master category list in the registry.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/handheld/category_mgr.h"

namespace qm {

class CPsFile;

struct CCatEntry {
  int32_t count = 0;
  int32_t id = 0;
  int32_t index = 0;
  int32_t changed = 0;          // " CHANGED"
  int32_t deleted = 0;          // " DELETED"
  int32_t addedOnHandheld = 0;  // " ADDED on handheld"
  int32_t toAdd = 0;            // " TO ADD"
  int32_t addedToHandheld = 0;  // " - ADDED to handheld"
  std::string name;

  void Clear() { *this = CCatEntry{}; }
  void SetName(const std::string& text) {
    Clear();
    name = text;
    count = 1;
  }
  std::string Flags() const;
};

// The desktop's categories of a HotSync. A look-up by name goes through an index of the names
// ignoring case, so walking a table's records against a list of many categories stays linear.
class CCatEntryList {
 public:
  void Restart() { m_cursor = 0; }
  bool Next(CCatEntry* entry);
  void ReplaceCurrent(const CCatEntry& entry);
  // The first entry of that name ignoring case, or none.
  CCatEntry* Find(const std::string& name);
  const CCatEntry* Find(const std::string& name) const;
  void Append(const CCatEntry& entry);
  // Entry count descending, then name ascending ignoring case.
  void Sort();
  // The entries may be changed in place; the index is rebuilt at the next look-up.
  std::vector<CCatEntry>& Entries() {
    m_indexed = 0;
    return m_entries;
  }
  const std::vector<CCatEntry>& Entries() const { return m_entries; }

 private:
  // The index holds the first entry of each name (folded to capitals) among the first m_indexed.
  void IndexEntries() const;

  std::vector<CCatEntry> m_entries;
  size_t m_cursor = 0;
  mutable std::unordered_map<std::string, size_t> m_byName;
  mutable size_t m_indexed = 0;
};

bool FindCategoryByName(CCategoryMgr& manager, const std::string& name, CCategory** out);
bool FindCategoryByAnyName(CCategoryMgr& manager, const std::string& text, CCategory** out);
// Trimmed 1 to 15 characters, no ";", and no blanks at either end.
bool IsValidCategoryName(const std::string& name);
// Replaces the target's categories by copies of the source's with id and index above 0.
void CopyCategories(CCategoryMgr& target, CCategoryMgr& source);
// Adds the prior categories the remote manager lacks, when all of them fit.
int32_t MergePriorCategories(CCategoryMgr& remote, CCategoryMgr& prior);
// The ";"-parts of a category text, trimmed, empty parts left out.
std::vector<std::string> SplitCategoryText(const std::string& text);

// The desktop's categories of a record file (the category field's texts) against the handheld's
// and the prior categories; `unfiled` counts records with no category.
void BuildCategoryEntryList(CPsFile& file, int16_t categoryField, CCategoryMgr* remote, CCategoryMgr* prior,
                            CCatEntryList& list, int32_t* unfiled);
// Adds the list's categories to the manager (mode 1: only those marked " TO ADD"); names that
// cannot be used are dropped and traced.
int32_t AddListCategories(CCategoryMgr& manager, CCatEntryList& list, int32_t mode);

// Merges the handheld's category name into a desktop category text; true when the text changed.
bool MergeCategoryText(std::string& desktop, const std::string& handheld, const CCatEntryList& list,
                       uint32_t storeCode);

// Traces a manager's categories one line each.
void DumpCategories(CCategoryMgr& manager);

// The mail client's master category list.
class CCategoryMasterList {
 public:
  static constexpr const char* kKey8 = "Software\\Microsoft\\Office\\8.0\\Outlook\\Categories";
  static constexpr const char* kKey9 = "Software\\Microsoft\\Office\\9.0\\Outlook\\Categories\\MasterList";

  int32_t Load();
  bool Find(const std::string& name) const;
  // False (nothing added) for a name with ";" or ",".
  bool Add(const std::string& name);
  int32_t Save();
  // Adds the manager's categories the list lacks and saves; a name with ";" or "," ends the
  // update without saving.
  int32_t UpdateFrom(CCategoryMgr& remote);

  const std::vector<std::string>& Names() const { return m_names; }
  bool m_loaded = false;
  bool m_changed = false;

 private:
  std::vector<std::string> m_names;
};

}  // namespace qm
