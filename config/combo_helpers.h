// Filling and reading the pages' combo boxes from the code lists, and the handheld user combo.
#pragma once

#include <cstdint>

#include "config/code_lists.h"
#include "platform/classlib/dialogs.h"

namespace qm::config {

// Empties the combo; "Not Configured" first for the code "NotC"; then every pair of the list,
// each text expanded by the message template when `code` is not 0.
void FillCodeCombo(CComboBox& combo, CodeList list, uint32_t code);
void FillProgramCombo(CComboBox& combo, uint32_t code, bool withMultiple);
void FillSyncMethodCombo(CComboBox& combo, uint32_t code, bool withMultiple);
// The public folder's conflict rules its permissions allow.
void FillPublicConflictCombo(CComboBox& combo, uint32_t code, uint32_t permissions);
// The index of the first item whose data is `code`; -1 when none.
int FindComboItem(const CComboBox& combo, uint32_t code);
// The selection's item data; 0 when nothing is selected.
uint32_t GetComboCode(const CComboBox& combo);
// Selects the item of `code` (none when missing).
void SelectComboCode(CComboBox& combo, uint32_t code);
// One item per handheld user (data: the index); the current user's item selected.
void FillUserCombo(CComboBox& combo);

}  // namespace qm::config
