// What every conduit's record decision asks of the field map and the desktop-side record: whether
// the map carries a field, whether the desktop changed a field, the conflict rule of a record's
// folder, and the per-field step of the three-way merge.
#pragma once

#include <cstdint>

#include "foundation/record_model.h"

namespace qm {

// True when the current field map carries the field, and when no map is loaded.
bool IsFieldMapped(int16_t id);

// The desktop-side record's change state of a field: any non-zero state counts as changed.
// Without a desktop-side record only Re-Synchronize Once counts every field as changed.
bool IsDesktopFieldChanged(const CPsRecord* desktop, int16_t id, int32_t syncMethod);

// The conflict rule of the control for a record of a folder type (1: a public folder).
int32_t ConflictRuleFor(int32_t folderType);

// Counters of one three-way merge; the result word's bits 0x01 (a conflict), 0x10 (the handheld
// takes desktop values) and 0x20 (the desktop takes handheld values).
struct MergeCounts {
  int conflicts = 0, toHandheld = 0, toDesktop = 0;
  int32_t Result() const { return (conflicts ? 0x01 : 0) | (toHandheld ? 0x10 : 0) | (toDesktop ? 0x20 : 0); }
};
// One field group whose values differ: rule 2 lets the desktop's change win, rule 3 the
// handheld's, any other rule counts a conflict when both changed. Sets which side takes the
// other's value.
void MergeFieldStep(bool handheldChanged, bool desktopChanged, int32_t rule, MergeCounts& counts,
                    bool* toHandheld, bool* toDesktop);

}  // namespace qm
