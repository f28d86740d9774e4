// Ids of the store side's texts in the module's one string table (items/vantry_strings.cpp) and the
// module instance it is loaded through.
#pragma once

#include "platform/win32/win_types.h"

namespace qm {

constexpr unsigned kStrFormatName = 1;
constexpr unsigned kStrFormatDescription = 2;
constexpr unsigned kStrReservedLabel = 201;

HINSTANCE StoreModuleInstance();

}  // namespace qm
