/*
 * Keeps the category lists of the handheld, of the previous sync and of the desktop records in
 * step, where a desktop record may name several categories separated by semicolons.
 * BuildCategoryEntryList collects the names the records use and flags how each differs between
 * handheld and prior list; AddListCategories then gives the new ones a place on the handheld, and
 * MergeCategoryText relies on the resulting flags, so the calls belong in that order. Names are
 * compared without regard to case throughout. A category manager holds the position of its own
 * walk, so a loop over one must not search the same manager by name. The master list is separate
 * and mirrors a registry value.
 */
#include "conduit/engine/categories.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "conduit/engine/engine_context.h"
#include "conduit/engine/engine_strings.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/hotsync_registry.h"
#include "foundation/record_model.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"
#include "platform/win32/win32.h"

namespace qm {

namespace {

bool SameName(const std::string& a, const std::string& b) { return CompareNoCase(a, b) == 0; }

// Two names are the same name exactly when their keys are equal: the capitals of the text up to
// its first terminator, as CompareNoCase compares them.
std::string NameKey(const std::string& name) { return Upper1252(std::string(name.c_str())); }

// Removes spaces alone, not tabs or line ends. Text made up of spaces gives an empty string, which
// callers take as no name.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string CCatEntry::Flags() const {
  std::string text;
  if (changed) text += " CHANGED";
  if (deleted) text += " DELETED";
  if (addedOnHandheld) text += " ADDED on handheld";
  if (toAdd) text += " TO ADD";
  if (addedToHandheld) text += " - ADDED to handheld";
  return text;
}

// Hands out a copy and steps on, so the entry last returned sits at m_cursor - 1. Changes to the
// copy reach the list through ReplaceCurrent.
bool CCatEntryList::Next(CCatEntry* entry) {
  if (m_cursor >= m_entries.size()) return false;
  *entry = m_entries[m_cursor++];
  return true;
}

void CCatEntryList::ReplaceCurrent(const CCatEntry& entry) {
  if (m_cursor > 0 && m_cursor <= m_entries.size()) {
    m_entries[m_cursor - 1] = entry;
    // The new entry may have another name, so the index is rebuilt from the start at the next
    // Find.
    m_indexed = 0;
  }
}

// Brings the name index up to date just before a search. Entries appended since the last one are
// added on their own; a value of 0 in m_indexed asks for a full rebuild.
void CCatEntryList::IndexEntries() const {
  if (m_indexed == 0) m_byName.clear();
  for (; m_indexed < m_entries.size(); ++m_indexed)
    m_byName.emplace(NameKey(m_entries[m_indexed].name), m_indexed);
}

// The pointer leads into the list's own storage, so do not keep it across Append or Sort. Flags
// and counts may be changed through it, but a changed name would not reach the index.
CCatEntry* CCatEntryList::Find(const std::string& name) {
  IndexEntries();
  auto it = m_byName.find(NameKey(name));
  return it == m_byName.end() ? nullptr : &m_entries[it->second];
}

const CCatEntry* CCatEntryList::Find(const std::string& name) const {
  IndexEntries();
  auto it = m_byName.find(NameKey(name));
  return it == m_byName.end() ? nullptr : &m_entries[it->second];
}

// The index needs no reset here: earlier positions stay valid and IndexEntries picks up the new
// tail.
void CCatEntryList::Append(const CCatEntry& entry) { m_entries.push_back(entry); }

// Puts the most used categories first and orders equal counts by name. AddListCategories walks the
// list in this order, so after a sort the popular names get the free places first. Positions move,
// hence the index reset.
void CCatEntryList::Sort() {
  std::stable_sort(m_entries.begin(), m_entries.end(), [](const CCatEntry& a, const CCatEntry& b) {
    if (a.count != b.count) return a.count > b.count;
    return CompareNoCase(a.name, b.name) < 0;
  });
  m_indexed = 0;
}

// Blank parts disappear, so "Work; ;Home;" gives Work and Home, and empty text gives no parts at
// all.
std::vector<std::string> SplitCategoryText(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string part = Trim(text.substr(start, end - start));
    if (!part.empty()) parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// On a miss the caller's pointer is left as it was, so test the result before using it. The
// category found still belongs to the manager.
bool FindCategoryByName(CCategoryMgr& manager, const std::string& name, CCategory** out) {
  for (CCategory* c = manager.FindFirst(); c; c = manager.FindNext())
    if (SameName(c->GetName(), name)) {
      if (out) *out = c;
      return true;
    }
  return false;
}

// The order of the text decides, not that of the manager: for "Home;Work" with both known, Home is
// returned.
bool FindCategoryByAnyName(CCategoryMgr& manager, const std::string& text, CCategory** out) {
  for (const std::string& part : SplitCategoryText(text))
    if (FindCategoryByName(manager, part, out)) return true;
  return false;
}

// The 15 characters leave room for the terminator in the handheld's 16-byte name slot. A semicolon
// would split the name in desktop text, and outer spaces would be lost there, so both are refused.
bool IsValidCategoryName(const std::string& name) {
  const std::string trimmed = Trim(name);
  return !trimmed.empty() && trimmed.size() <= 15 && trimmed.find(';') == std::string::npos &&
         trimmed == name;
}

// The target is emptied first, so the two managers must be different objects. Entries with id or
// index 0 are left out, and the copies are not marked dirty. The last unique id is carried over so
// that new ids continue from the source's numbering.
void CopyCategories(CCategoryMgr& target, CCategoryMgr& source) {
  target.DeleteAllCategories();
  for (CCategory* c = source.FindFirst(); c; c = source.FindNext())
    if (c->GetID() > 0 && c->GetIndex() > 0)
      target.Add(CCategory(c->GetID(), c->GetIndex(), c->GetName(), false));
  target.SetLastUniqueID(source.GetLastUniqueID());
}

int32_t MergePriorCategories(CCategoryMgr& remote, CCategoryMgr& prior) {
  int32_t unknown = 0;
  for (CCategory* c = remote.FindFirst(); c; c = remote.FindNext())
    if (c->GetID() > 0 && c->GetIndex() > 0 && !FindCategoryByName(prior, c->GetName(), nullptr)) ++unknown;
  // The handheld holds 16 categories. With 13 in the prior list and 4 handheld names it lacks, the
  // union would be 17, so nothing is merged at all.
  if (unknown + prior.GetCount() >= 17) return 0;
  std::vector<CCategory> missing;
  for (CCategory* c = prior.FindFirst(); c; c = prior.FindNext())
    if (c->GetID() > 0 && c->GetIndex() > 0 && !FindCategoryByName(remote, c->GetName(), nullptr))
      missing.push_back(*c);
  for (const CCategory& c : missing) {
    // Asked for anew in each round, because the Add before used up the previous pair. The category
    // gets an id of the handheld's numbering, not the one it had in the prior list.
    const LONG id = remote.GetNextAddID(), index = remote.GetFreeIndex();
    if (id < 0 || index < 0) break;
    remote.Add(CCategory(id, index, c.GetName(), false));
  }
  return 0;
}

void BuildCategoryEntryList(CPsFile& file, int16_t categoryField, CCategoryMgr* remote, CCategoryMgr* prior,
                            CCatEntryList& list, int32_t* unfiled) {
  if (unfiled) *unfiled = 0;
  for (const auto& record : file.Records()) {
    const std::vector<std::string> parts = SplitCategoryText(record->GetFieldText(categoryField));
    // Counts records without any category name, not names.
    if (parts.empty() && unfiled) ++*unfiled;
    for (const std::string& part : parts) {
      if (CCatEntry* known = list.Find(part)) {
        ++known->count;
        continue;
      }
      CCatEntry entry;
      entry.SetName(part);
      CCategory* r = nullptr;
      CCategory* p = nullptr;
      const bool inRemote = remote && FindCategoryByName(*remote, part, &r);
      const bool inPrior = prior && FindCategoryByName(*prior, part, &p);
      if (inRemote && !inPrior) {
        // The same id under another name means a rename. If id 17 was Business and is now Clients,
        // records naming either one get the changed flag: Clients here, Business in the branch
        // below.
        if (prior && prior->FindID(r->GetID()))
          entry.changed = 1;  // renamed on the handheld
        else
          entry.addedOnHandheld = 1;
      } else if (inPrior && !inRemote) {
        if (remote && remote->FindID(p->GetID()))
          entry.changed = 1;
        else
          entry.deleted = 1;
      } else if (!inRemote && !inPrior) {
        entry.toAdd = 1;  // a new desktop category
      }
      // The handheld's numbers win over the prior ones. A new desktop name keeps the entry's
      // defaults until AddListCategories gives it a place.
      if (CCategory* from = inRemote ? r : inPrior ? p : nullptr) {
        entry.id = from->GetID();
        entry.index = from->GetIndex();
      }
      list.Append(entry);
    }
  }
}

// Mode 1 tries just the entries flagged as new; other modes try each named entry. A name that is
// invalid or finds no free place is reported and skipped, and the rest still get their turn, so a
// full handheld does not fail the sync.
int32_t AddListCategories(CCategoryMgr& manager, CCatEntryList& list, int32_t mode) {
  bool headed = false;
  // A dropped name goes to the HotSync log as well: the user sees there which categories the
  // desktop records keep but the handheld does not show.
  auto drop = [&](const std::string& name, UINT reason) {
    // The heading is written before the first dropped name and not repeated, so a run without
    // drops logs nothing.
    if (!headed) {
      headed = true;
      TraceMsg(EngineText(1123).c_str(), 3);
      AddHotSyncLogString(1123, kLogWarning);
    }
    const std::string why = reason ? EngineText(reason) : "";
    char line[400];
    if (why.empty())
      std::snprintf(line, sizeof line, "     %s", name.c_str());
    else
      std::snprintf(line, sizeof line, "     %s - %s", name.c_str(), why.c_str());
    TraceMsg(line, 3);
    AddHotSyncLogEntry(line, kLogPlain);
  };
  for (CCatEntry& entry : list.Entries()) {
    if (entry.name.empty() || (mode == 1 && !entry.toAdd)) continue;
    if (!IsValidCategoryName(entry.name)) {
      drop(entry.name, 1124);
      continue;
    }
    if (FindCategoryByAnyName(manager, entry.name, nullptr)) continue;
    const LONG index = manager.GetFreeIndex();
    const LONG id = manager.GetNextAddID();
    if (index < 0 || id < 0) {
      drop(entry.name, 1125);
      continue;
    }
    // Marked dirty, unlike the copies in CopyCategories, since this name is new to the handheld.
    if (manager.Add(CCategory(id, index, entry.name, true)) != 0) return kOutOfMemory;
    entry.id = id;
    entry.index = index;
    entry.addedToHandheld = 1;
  }
  return 0;
}

// Works the handheld's single category into the desktop text and returns true when the record
// needs updating. With "Club;Work" on the desktop, Club unknown to the handheld and the record
// moved to Home there, Club stays, Home goes in where it sorts before Work, and Work is dropped:
// "Club;Home". An empty handheld category removes the handheld's names and leaves "Club".
bool MergeCategoryText(std::string& desktop, const std::string& handheld, const CCatEntryList& list,
                       uint32_t storeCode) {
  // A category this HotSync adds to the handheld was not there when the handheld filed the record:
  // the handheld's category says nothing of it, and the desktop's list keeps it.
  auto isHandheldCategory = [&](const std::string& part) {
    const CCatEntry* e = list.Find(part);
    return e && e->index > 0 && !e->addedToHandheld ? e : nullptr;
  };
  // This store is treated as having one category, so the text is replaced as a whole. An empty
  // handheld category clears it only if the handheld knows the desktop's category and could have
  // taken it away.
  if (storeCode == kStoreSchedPlus) {
    if (SameName(desktop, handheld)) return false;
    if (handheld.empty() && !isHandheldCategory(desktop)) return false;
    desktop = handheld;
    return true;
  }
  const std::vector<std::string> parts = SplitCategoryText(desktop);
  // The handheld category a desktop text gives is its first part that names one. When that is
  // the handheld's category, the record was not moved on the handheld: the desktop's further
  // categories, of the handheld's too, stay as they are.
  if (!handheld.empty()) {
    const auto first = std::find_if(parts.begin(), parts.end(), isHandheldCategory);
    if (first != parts.end() && SameName(*first, handheld)) {
      const CCatEntry* e = isHandheldCategory(*first);
      if (!e->changed && !e->deleted && !e->addedToHandheld) return false;
    }
  }
  std::vector<std::string> kept;
  bool placed = false, dropped = false;
  for (const std::string& part : parts) {
    if (!handheld.empty() && SameName(part, handheld)) {
      if (!placed) kept.push_back(part);
      placed = true;
      continue;
    }
    if (!handheld.empty() && !placed && CompareNoCase(part, handheld) > 0) {
      kept.push_back(handheld);
      placed = true;
    }
    const CCatEntry* e = isHandheldCategory(part);
    if (!e) {
      kept.push_back(part);
    } else if (handheld.empty() || e->changed || e->deleted || CompareNoCase(part, handheld) < 0 || placed ||
               dropped) {
      dropped = true;
    } else {
      kept.push_back(part);
    }
  }
  // Reached when no part sorts after the handheld's category, so it goes to the end.
  if (!placed && !handheld.empty()) kept.push_back(handheld);
  std::string text;
  for (const std::string& part : kept) text += (text.empty() ? "" : ";") + part;
  const CCatEntry* n = handheld.empty() ? nullptr : list.Find(handheld);
  // A difference in case alone does not count as a change. A category added in this sync still
  // reports true, even when the text stays the same.
  if (SameName(text, desktop) && !(n && n->addedToHandheld)) return false;
  // Compared before the assignment below overwrites the old text.
  const bool changed = text != desktop;
  desktop = text;
  return changed || (n && n->addedToHandheld);
}

void DumpCategories(CCategoryMgr& manager) { manager.RunCategories(); }

// ---- master list ----------------------------------------------------------------------------

int32_t CCategoryMasterList::Load() {
  std::string value;
  HKEY key = nullptr;
  const char* path = kKey8;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey8, 0, KEY_READ, &key) != 0) {
    path = kKey9;
    if (LONG status = RegOpenKeyEx(HKEY_CURRENT_USER, kKey9, 0, KEY_READ, &key)) return status;
  }
  RegCloseKey(key);
  RegReadString(HKEY_CURRENT_USER, path, "", &value);
  m_names.clear();
  for (const std::string& part : SplitCategoryText(value))
    if (!Find(part)) m_names.push_back(part);
  m_loaded = true;
  return 0;
}

bool CCategoryMasterList::Find(const std::string& name) const {
  return std::any_of(m_names.begin(), m_names.end(), [&](const std::string& n) { return SameName(n, name); });
}

// Commas and semicolons are refused as separators. A name already in the list counts as success
// and does not mark the list as changed.
bool CCategoryMasterList::Add(const std::string& name) {
  if (name.find_first_of(";,") != std::string::npos) return false;
  if (!Find(name)) {
    m_names.push_back(name);
    m_changed = true;
  }
  return true;
}

int32_t CCategoryMasterList::Save() {
  std::string value;
  // Each name is followed by a semicolon, giving "Work;Home;"; SplitCategoryText drops the empty
  // tail on loading.
  for (const std::string& n : m_names) value += n + ";";
  HKEY key = nullptr;
  const char* path = kKey8;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey8, 0, KEY_WRITE, &key) != 0)
    path = kKey9;
  else
    RegCloseKey(key);
  const LONG status = RegWriteString(HKEY_CURRENT_USER, path, "", value);
  // Cleared on success alone, so a failed write leaves the list marked as still to be saved.
  if (status == 0) m_changed = false;
  return status;
}

// Adds the handheld's names to the registry list and writes it back only if something was added.
// One refused name, for example "Work, old", cancels the whole update, including names already
// added in this run.
int32_t CCategoryMasterList::UpdateFrom(CCategoryMgr& remote) {
  if (int32_t status = Load()) return status;
  for (CCategory* c = remote.FindFirst(); c; c = remote.FindNext()) {
    if (c->GetID() <= 0 || c->GetIndex() <= 0 || Find(c->GetName())) continue;
    if (!Add(c->GetName())) {
      Load();  // the refused update leaves the list as the registry holds it
      m_changed = false;
      return kParamError;
    }
  }
  return m_changed ? Save() : 0;
}

}  // namespace qm

// The dump of a manager, a member the conduits add to the table library's class.
LONG CCategoryMgr::RunCategories() {
  for (CCategory* c = FindFirst(); c; c = FindNext()) {
    char line[200];
    std::snprintf(line, sizeof line, "id = %ld, index = %ld, %s%s", long(c->GetID()), long(c->GetIndex()),
                  c->GetName().c_str(), c->GetNameDirty() ? " DIRTY" : "");
    qm::TraceMsg(line, 3);
  }
  return 0;
}
