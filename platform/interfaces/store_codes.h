// The four-character codes of the desktop stores and the handheld side: what a control names as
// its stores, what a field map's store descriptors hold and what the SAMs report as their kind.
#pragma once

#include <cstdint>

#include "platform/win32/fourcc.h"

namespace qm {

// Desktop store and handheld-side codes of a control (four characters in a 32-bit word).
constexpr uint32_t kStoreOutlook = FourCC("Ren ");    // the mail client through Vantry
constexpr uint32_t kStoreSchedPlus = FourCC("Sch+");  // the second calendar store
constexpr uint32_t kStoreNone = FourCC("None");
constexpr uint32_t kStoreNotConfigured = FourCC("NotC");
constexpr uint32_t kStoreCustom = FourCC("Cust");  // several stores
constexpr uint32_t kStorePest = FourCC("Pest");
constexpr uint32_t kStorePsDT = FourCC("PsDT");  // switched off (creator 0)
constexpr uint32_t kStorePsEd = FourCC("PsEd");
constexpr uint32_t kHandheldPilot = FourCC("Pilt");

}  // namespace qm
