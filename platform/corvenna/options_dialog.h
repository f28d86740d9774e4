// The translation manager's options dialog: the option words of a field map that the conduits act
// on (private records for every kind of data, the Date Book's date range, the To Do List's
// completed tasks), shown when a person sets up the field map.
#pragma once

#include <cstdint>

#include "platform/interfaces/map_file_format.h"
#include "platform/win32/win32.h"

namespace qm::corvenna {

constexpr UINT kOptionsDialog = 300;

enum OptionsControl : int {
  kOptionsDataText = 1000,      // the kind of data the map is for
  kOptionsPrivateBox = 1001,    // option word 2
  kOptionsRangeBox = 1002,      // option word 56
  kOptionsDaysBefore = 1003,    // option word 57
  kOptionsDaysAfter = 1004,     // option word 58
  kOptionsCompletedBox = 1005,  // option word 64
  kOptionsBeforeLabel = 1006,   // the labels of the two day counts, shown with them
  kOptionsAfterLabel = 1007,
};

// The most days a range may reach before or after today.
constexpr uint32_t kMaxRangeDays = 9999;

// Shows the options of `map` for a data type (1 appointments, 2 contacts, 4 tasks, 8 notes). OK
// writes the choices into the map's option words; Cancel, or a dialog nobody answers, leaves the
// map as it was. IDOK or IDCANCEL.
INT_PTR RunOptionsDialog(int32_t dataType, CMapFileFormat* map);

}  // namespace qm::corvenna
