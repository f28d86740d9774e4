// Conversion between handheld times (signed 32-bit seconds since 1970-01-01 00:00 universal) and
// the desktop's local dates and times of the record file, with the machine's zone and the user's
// four biases, and the guard that sets the runtime's "TZ" aside during a HotSync. The Date Book
// and To Do conduits share this one code.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/record_model.h"
#include "foundation/tz_date_time.h"
#include "platform/crt/win_timezone.h"

namespace qm {

// The handheld table library's largest date.
constexpr int32_t kMaxLongDate = 1956542399;

// The user's settings of the control object that the conversion uses.
struct TzSettings {
  int32_t biasPimToPilot = 0;     // "TZBiasToPilot"
  int32_t biasPimToPilotDst = 0;  // "TZBiasToPilotDST"
  int32_t biasPilotToPim = 0;     // "TZBiasToPIM"
  int32_t biasPilotToPimDst = 0;  // "TZBiasToPIMDST"
  bool ignoreTzVariable = false;  // set "TZ" aside for the HotSync
  bool checkClock = false;        // compare the handheld's clock with the desktop's
};

class CPsCtrl;
// The settings of a loaded control object.
TzSettings TzSettingsFromControl(const CPsCtrl& ctrl);

// Starts a HotSync's use of the zone: the zone is read again (and the daylight rule invented with
// these biases) on first use, so a long-lived process follows zone and user changes.
void BeginTimeZoneSession(const TzSettings& settings);
const TzSettings& CurrentTzSettings();

// Reads the zone when this session has not yet, applies FakeDST and dumps it to the trace.
void EnsureTimeZoneInfo();
// Invents a daylight rule (April to October) for a zone without one when any bias is set; the
// offsets stay those of standard time.
void FakeDST(TIME_ZONE_INFORMATION* zone, const TzSettings& settings);
// The zone record in force for this session (after the checks, FakeDST and the disable flag).
const TIME_ZONE_INFORMATION& SessionZone();

// The daylight and standard starts of a year (local wall clock); -1 when the zone has none.
int32_t GetDaylightDates(int year, CTzDateTime* daylightStart, CTzDateTime* standardStart);
// Bias in minutes for a local date-time, by strict comparison with the local transition dates.
int32_t GetZoneBias(const CTzDateTime& local, int32_t* daylight);

// Handheld time to desktop local date and time. Daylight time is decided on the universal instant,
// so with all biases 0 the result is the runtime's local time. Seconds are dropped.
void HandheldTimeToDesktop(PsDate* date, PsTime* time, int32_t handheldTime);
// Desktop local date and time to handheld time (saturated to the 32-bit range).
void DesktopTimeToHandheld(const PsDate& date, const PsTime& time, int32_t* handheldTime);

// 1 when 0 < t < kMaxLongDate, else 0 (traced).
int32_t IsValidLongDate(int32_t handheldTime);
// An invalid time becomes 12:00 local of 2031-12-30 (t >= 0) or of 1970-01-02 (t < 0).
void FixLongDate(int32_t* handheldTime);

// Compares the handheld's clock with the desktop's (when the settings ask for it) and writes the
// three log lines when they differ by more than 36 hours; 0, or the sync library's status.
int32_t SynchronizeClocks();

// Sets "TZ" aside while it lives (when the settings ask for it) and restores it byte-exact, or
// unsets it again, on every exit.
class CTzVariableGuard {
 public:
  CTzVariableGuard();
  ~CTzVariableGuard();
  CTzVariableGuard(const CTzVariableGuard&) = delete;
  CTzVariableGuard& operator=(const CTzVariableGuard&) = delete;

 private:
  bool m_active = false;
  bool m_wasSet = false;
  std::string m_saved;
};

// The session hooks of the conduits that set "TZ" aside (Date Book and To Do): the zone session
// begun with the loaded user's settings and the guard taken; then the guard released, which
// restores "TZ". Ending without a beginning does nothing.
void BeginTimeZoneGuard();
void EndTimeZoneGuard();

// The To Do conduit's names for the same operations.
inline void LongDateToPsDateTime(int32_t handheldTime, PsDate* date, PsTime* time) {
  HandheldTimeToDesktop(date, time, handheldTime);
}
inline void PsDateTimeToLongDate(const PsDate& date, const PsTime& time, int32_t* handheldTime) {
  DesktopTimeToHandheld(date, time, handheldTime);
}
inline int32_t IsDaylightTime(const CTzDateTime& local, int32_t* daylight) {
  return GetZoneBias(local, daylight);
}
inline void ClampLongDate(int32_t* handheldTime) { FixLongDate(handheldTime); }
// The day number of 1970-01-01 and the seconds of 00:00:00, the base of handheld times.
void HandheldEpoch(int32_t* dayNumber, int32_t* seconds);

}  // namespace qm
