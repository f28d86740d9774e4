// Time values of the mail client: FILETIME ticks (100 ns since 1601-01-01 UTC), automation dates
// (days since 1899-12-30, time as fraction) and the local <-> UTC shift of the machine's zone.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

namespace qm::mail {

constexpr int64_t kTicksPerDay = 864000000000LL;
// The client's "no date" value, 4501-01-01 00:00.
constexpr DATE kNoDate = 949998.0;

// Now, from the machine's clock, as FILETIME ticks (UTC).
int64_t NowFileTimeTicks();

// Automation date <-> FILETIME ticks (no zone shift). False for dates outside the FILETIME range.
bool TicksFromDate(DATE date, int64_t* ticks);
DATE DateFromTicks(int64_t ticks);

// Calendar parts of an automation date, and back.
bool DateToParts(DATE date, SYSTEMTIME* st);
bool DateFromParts(const SYSTEMTIME& st, DATE* date);

// The machine's zone: local wall time <-> UTC, both as FILETIME ticks.
int64_t LocalToUtc(int64_t localTicks);
int64_t UtcToLocal(int64_t utcTicks);

}  // namespace qm::mail
