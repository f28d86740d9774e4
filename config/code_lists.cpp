// The code lists, one table each.
#include "config/code_lists.h"

#include "config/config_context.h"
#include "foundation/hotsync_registry.h"

namespace qm::config {
namespace {

// Each pair is a code and the string id of its text. The same code may carry another text in
// another table: kStoreOutlook shows string 501 here and 480 in kWizardPrograms.
constexpr CodeEntry kPrograms[] = {{kStoreOutlook, 501}, {kStoreSchedPlus, 502}, {kStoreNone, 506}};
constexpr CodeEntry kProgramsMultiple[] = {
    {kStoreOutlook, 501}, {kStoreSchedPlus, 502}, {kStoreNone, 506}, {kStoreCustom, 507}};
constexpr CodeEntry kPalmDesktop[] = {{kStorePsDT, 505}};
constexpr CodeEntry kWizardPrograms[] = {{kStoreOutlook, 480}, {kStoreSchedPlus, 481}, {kStoreCustom, 482}};
// The sync-method tables agree on their codes and differ only in the texts: code 2 shows string
// 512 here, 517 for the mail store and 519 for the calendar store. Keep the codes in step, since
// combo items are found by code.
constexpr CodeEntry kMethods[] = {{1, 511}, {2, 512}, {3, 513}, {4, 514}, {5, 515}};
constexpr CodeEntry kMethodsMail[] = {{1, 511}, {2, 517}, {3, 518}, {4, 514}, {5, 515}};
constexpr CodeEntry kMethodsCalendar[] = {{1, 511}, {2, 519}, {3, 520}, {4, 514}, {5, 515}};
constexpr CodeEntry kMethodsMultiple[] = {{1, 511}, {2, 512}, {3, 513}, {4, 514}, {5, 515}, {6, 516}};
constexpr CodeEntry kMethodsMailMultiple[] = {{1, 511}, {2, 517}, {3, 518}, {4, 514}, {5, 515}, {6, 516}};
constexpr CodeEntry kMethodsCalendarMultiple[] = {{1, 511}, {2, 519}, {3, 520}, {4, 514}, {5, 515}, {6, 516}};
constexpr CodeEntry kConflicts[] = {{1, 531}, {2, 532}, {3, 533}};
// The extra row has code 0, which GetComboCode also returns when nothing is selected, so a caller
// of that function cannot tell the two apart.
constexpr CodeEntry kConflictsMultiple[] = {{1, 531}, {2, 532}, {3, 533}, {0, 534}};
constexpr CodeEntry kPublicCreateEdit[] = {{1, 531}, {2, 532}, {3, 533}};
constexpr CodeEntry kPublicEdit[] = {{2, 532}, {3, 533}};
constexpr CodeEntry kPublicNoEdit[] = {{2, 532}};

}  // namespace

// The spans view constant tables with static storage, so they stay valid for the whole run and no
// entry is copied.
std::span<const CodeEntry> GetCodeList(CodeList list) {
  switch (list) {
    case CodeList::kPrograms:
      return kPrograms;
    case CodeList::kProgramsWithMultiple:
      return kProgramsMultiple;
    case CodeList::kPalmDesktopProgram:
      return kPalmDesktop;
    case CodeList::kWizardPrograms:
      return kWizardPrograms;
    case CodeList::kSyncMethods:
      return kMethods;
    case CodeList::kSyncMethodsMailStore:
      return kMethodsMail;
    case CodeList::kSyncMethodsCalendarStore:
      return kMethodsCalendar;
    case CodeList::kSyncMethodsWithMultiple:
      return kMethodsMultiple;
    case CodeList::kSyncMethodsMailStoreWithMultiple:
      return kMethodsMailMultiple;
    case CodeList::kSyncMethodsCalendarStoreWithMultiple:
      return kMethodsCalendarMultiple;
    case CodeList::kConflicts:
      return kConflicts;
    case CodeList::kConflictsWithMultiple:
      return kConflictsMultiple;
    case CodeList::kPublicConflictsCreateAndEdit:
      return kPublicCreateEdit;
    case CodeList::kPublicConflictsEditOnly:
      return kPublicEdit;
    case CodeList::kPublicConflictsNoEdit:
      return kPublicNoEdit;
  }
  // Reached only by a value outside the enumerators; the empty span makes GetCodeListEntry return
  // false at index 0.
  return {};
}

// FillCodeCombo counts the index up from 0 until this returns false; on false neither output has
// been written.
bool GetCodeListEntry(CodeList list, size_t index, uint32_t* code, std::string* text) {
  const auto entries = GetCodeList(list);
  if (index >= entries.size()) return false;
  *code = entries[index].code;
  text->clear();
  if (entries[index].stringId != 0) {
    *text = LoadText(entries[index].stringId);
    if (text->empty()) *text = "Error ResID " + std::to_string(entries[index].stringId);
  }
  return true;
}

CodeList SyncMethodListFor(uint32_t storeCode, bool withMultiple) {
  if (storeCode == kStoreSchedPlus)
    return withMultiple ? CodeList::kSyncMethodsCalendarStoreWithMultiple
                        : CodeList::kSyncMethodsCalendarStore;
  if (storeCode == kStoreOutlook)
    return withMultiple ? CodeList::kSyncMethodsMailStoreWithMultiple : CodeList::kSyncMethodsMailStore;
  return withMultiple ? CodeList::kSyncMethodsWithMultiple : CodeList::kSyncMethods;
}

CodeList PublicConflictListFor(uint32_t permissions) {
  // Either edit bit is enough, as the mask is 0x28. The edit test comes first, so 0x02 alone still
  // gives the no-edit list, while 0x0A gives all three rules.
  constexpr uint32_t kCreate = 0x02, kEdit = 0x08 | 0x20;
  if ((permissions & kEdit) == 0) return CodeList::kPublicConflictsNoEdit;
  return (permissions & kCreate) != 0 ? CodeList::kPublicConflictsCreateAndEdit
                                      : CodeList::kPublicConflictsEditOnly;
}

}  // namespace qm::config
