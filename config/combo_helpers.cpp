/*
 * Empties a combo box and refills it with texts whose item data carries the code, so that later
 * reads and selections go by code and not by position. The narrower code-list fillers only choose
 * a list and hand it on. Refilling drops the selection, so their callers select a code afterwards,
 * while the user combo selects its own item.
 */
#include "config/combo_helpers.h"

#include <string>

#include "config/config_context.h"
#include "foundation/hotsync_registry.h"

namespace qm::config {

void FillCodeCombo(CComboBox& combo, CodeList list, uint32_t code) {
  combo.ResetContent();
  if (code == kStoreNotConfigured) {
    int index = combo.AddString(LoadText(509).c_str());
    combo.SetItemData(index, kStoreNotConfigured);
  }
  uint32_t itemCode = 0;
  std::string text;
  for (size_t i = 0; GetCodeListEntry(list, i, &itemCode, &text); ++i) {
    if (code != 0) Ctx().messageTemplate.Expand(&text);
    int index = combo.AddString(text.c_str());
    combo.SetItemData(index, itemCode);
  }
}

void FillProgramCombo(CComboBox& combo, uint32_t code, bool withMultiple) {
  CodeList list = code == kStorePsDT ? CodeList::kPalmDesktopProgram
                  : withMultiple     ? CodeList::kProgramsWithMultiple
                                     : CodeList::kPrograms;
  FillCodeCombo(combo, list, code);
}

void FillSyncMethodCombo(CComboBox& combo, uint32_t code, bool withMultiple) {
  // Passing 0 instead of the program code leaves the texts unexpanded and adds no "Not Configured"
  // item.
  FillCodeCombo(combo, SyncMethodListFor(code, withMultiple), 0);
}

void FillPublicConflictCombo(CComboBox& combo, uint32_t code, uint32_t permissions) {
  FillCodeCombo(combo, PublicConflictListFor(permissions), code);
}

int FindComboItem(const CComboBox& combo, uint32_t code) {
  for (int i = 0; i < combo.GetCount(); ++i)
    if (uint32_t(combo.GetItemData(i)) == code) return i;
  return -1;
}

uint32_t GetComboCode(const CComboBox& combo) {
  int index = combo.GetCurSel();
  return index < 0 ? 0 : uint32_t(combo.GetItemData(index));
}

void SelectComboCode(CComboBox& combo, uint32_t code) { combo.SetCurSel(FindComboItem(combo, code)); }

void FillUserCombo(CComboBox& combo) {
  combo.ResetContent();
  CPsUserList* users = Ctx().userList.get();
  if (!users) return;
  // The first item is the fallback when no user matches the current index.
  int selected = 0;
  for (int32_t i = 0; i < users->Count(); ++i) {
    std::string name;
    users->GetUserName(i, &name);
    // The returned index is used because a sorted combo box may insert the item elsewhere than at
    // i.
    int index = combo.AddString(name.c_str());
    combo.SetItemData(index, DWORD_PTR(i));
    if (i == users->CurrentIndex()) selected = index;
  }
  combo.SetCurSel(combo.GetCount() > 0 ? selected : -1);
}

}  // namespace qm::config
