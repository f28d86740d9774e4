/*
 * Turns handheld seconds into local dates and times and back, using one zone record and four user
 * biases held in a single per-session state. BeginTimeZoneSession clears that state, and the first
 * conversion or query then loads the zone through EnsureTimeZoneInfo, which also checks the rules
 * and traces the result. The two directions pick the season differently: towards the desktop from
 * the universal instant, towards the handheld from the wall clock. BeginTimeZoneGuard must start
 * the session before it takes the "TZ" guard, because the guard reads the session's settings.
 */
#include "conduit/engine/tz_conversion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "conduit/engine/engine_context.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/record_match.h"
#include "foundation/trace.h"
#include "platform/crt/crt_env.h"
#include "platform/crt/crt_time.h"
#include "platform/crt/zone_rules.h"
#include "platform/handheld/sync_api.h"
#include "platform/win32/win_registry.h"

namespace qm {
namespace {

// The zone is kept in two forms that must agree: zone supplies the local transition dates, rules
// supplies the offsets and the lookup by universal instant.
struct SessionState {
  TzSettings settings;
  bool read = false;
  bool dumped = false;
  bool disabled = false;
  TIME_ZONE_INFORMATION zone{};
  tz::Zone rules;
};

SessionState& State() {
  static SessionState state;
  return state;
}

int32_t EpochDay() {
  static const int32_t day = DateToDayNumber(MakeDate(1970, 1, 1));
  return day;
}

// A transition rule the conversions can use: a recurring rule with its month, week 1..5 and
// weekday in range, or a real absolute date.
bool IsUsableRule(const SYSTEMTIME& rule) {
  // A nonzero year marks an absolute date, where wDay is a day of the month. With year 0 the rule
  // recurs and wDay is a week number, 5 meaning the last one, so the two forms need different
  // checks.
  if (rule.wYear != 0) return tz::IsValidSystemTime(rule);
  return rule.wMonth >= 1 && rule.wMonth <= 12 && rule.wDay >= 1 && rule.wDay <= 5 && rule.wDayOfWeek <= 6 &&
         rule.wHour < 24 && rule.wMinute < 60 && rule.wSecond < 60;
}

int32_t Saturate32(int64_t value) {
  return int32_t(
      std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Expects zone, disabled and read to be set already, because GetDaylightDates calls back into
// EnsureTimeZoneInfo.
void DumpZone(const SessionState& s) {
  TraceDumpScope scope;
  const TIME_ZONE_INFORMATION& z = s.zone;
  TracePrintf(3, "\nGetTimeZoneInformation\n");
  TracePrintf(3, "TIME_ZONE_INFORMATION\n");
  TracePrintf(3, "TZ_Info Bias %ld", long(z.Bias));
  const SYSTEMTIME& sd = z.StandardDate;
  TracePrintf(3, "Standard Name Bias Date: %s %ld, %d/%d/%d %d:%02d:%02d",
              ZoneNameText(z.StandardName).c_str(), long(z.StandardBias), sd.wMonth, sd.wDay, sd.wYear,
              sd.wHour, sd.wMinute, sd.wSecond);
  const SYSTEMTIME& dd = z.DaylightDate;
  TracePrintf(3, "Daylight Name Bias Date: %s %ld, %d/%d/%d %d:%02d:%02d",
              ZoneNameText(z.DaylightName).c_str(), long(z.DaylightBias), dd.wMonth, dd.wDay, dd.wYear,
              dd.wHour, dd.wMinute, dd.wSecond);
  TracePrintf(3, "DS Flag is %s", s.disabled ? "Disabled" : "On");
  crt::time32_t now = crt::time(nullptr);
  const struct tm* t = crt::localtime(&now);
  const int year = t ? t->tm_year + 1900 : 1970;
  for (int y = year - 2; y <= year + 2; ++y) {
    CTzDateTime d, st;
    if (GetDaylightDates(y, &d, &st) != 0) {
      TracePrintf(3, "No Daylight Savings");
      continue;
    }
    TracePrintf(3, "%ld DS Dates: %ld/%ld/%ld  %ld/%ld/%ld", long(y), long(d.m_month), long(d.m_day),
                long(d.m_year), long(st.m_month), long(st.m_day), long(st.m_year));
  }
  const TzSettings& b = s.settings;
  if (b.biasPimToPilot || b.biasPimToPilotDst || b.biasPilotToPim || b.biasPilotToPimDst) {
    TracePrintf(3, "\nMorlith TZBias: BiasPIMToPilot    %ld", long(b.biasPimToPilot));
    TracePrintf(3, "              : BiasPIMToPilotDST %ld", long(b.biasPimToPilotDst));
    TracePrintf(3, "              : BiasPilotToPIM    %ld", long(b.biasPilotToPim));
    TracePrintf(3, "              : BiasPilotToPIMDST %ld", long(b.biasPilotToPimDst));
  }
  TraceEnvironmentVariable("TZ");
  // The ignored text is filled in by CTzVariableGuard and cleared when it ends, so it shows up
  // only if the zone is first read while the guard is held.
  if (b.ignoreTzVariable && !IgnoredTimeZoneText.empty())
    TracePrintf(3, "        {TZ = %s was ignored}", IgnoredTimeZoneText.c_str());
  else if (!b.ignoreTzVariable)
    TracePrintf(3, "         TZ Variable is NOT ignored");
}

}  // namespace

TzSettings TzSettingsFromControl(const CPsCtrl& ctrl) {
  TzSettings s;
  s.biasPimToPilot = ctrl.m_tzBiasToPilot;
  s.biasPimToPilotDst = ctrl.m_tzBiasToPilotDST;
  s.biasPilotToPim = ctrl.m_tzBiasToPIM;
  s.biasPilotToPimDst = ctrl.m_tzBiasToPIMDST;
  s.ignoreTzVariable = ctrl.m_tzVariable != 0;
  s.checkClock = ctrl.m_clockSetting != 0;
  return s;
}

void HandheldEpoch(int32_t* dayNumber, int32_t* seconds) {
  if (dayNumber) *dayNumber = EpochDay();
  if (seconds) *seconds = 0;
}

void BeginTimeZoneSession(const TzSettings& settings) {
  SessionState& s = State();
  // Replacing the whole state also clears read and dumped, so the next use loads the zone afresh
  // and traces it again.
  s = SessionState{};
  s.settings = settings;
}

const TzSettings& CurrentTzSettings() { return State().settings; }

void FakeDST(TIME_ZONE_INFORMATION* zone, const TzSettings& b) {
  if (!zone) return;
  if (!b.biasPimToPilot && !b.biasPimToPilotDst && !b.biasPilotToPim && !b.biasPilotToPimDst) return;
  SYSTEMTIME standard{};
  standard.wMonth = 10;
  // With year and weekday left at 0 these are recurring Sunday rules: the last Sunday of October
  // and the first Sunday of April, both at 02:00.
  standard.wDay = 5;
  standard.wHour = 2;
  SYSTEMTIME daylight{};
  daylight.wMonth = 4;
  daylight.wDay = 1;
  daylight.wHour = 2;
  zone->StandardDate = standard;
  zone->DaylightDate = daylight;
  // Equal biases leave the clock unchanged across the invented seasons, so the season only selects
  // which user bias applies.
  zone->DaylightBias = zone->StandardBias;
  TraceMsg("FakeDST:  TZBias used in non-DST time zone.", 3);
}

void EnsureTimeZoneInfo() {
  SessionState& s = State();
  if (s.read) return;
  // Set before the work, because DumpZone below comes back here through GetDaylightDates and must
  // return at once instead of reading the zone a second time.
  s.read = true;
  TIME_ZONE_INFORMATION zone{};
  HKEY key = nullptr;
  const bool haveRecord = RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTimeZoneKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
  if (key) RegCloseKey(key);
  if (!haveRecord || GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) {
    zone = TIME_ZONE_INFORMATION{};
    TraceMsg("No time zone information: bias 0", 3);
  }
  DWORD disable = 0;
  s.disabled =
      RegReadDword(HKEY_LOCAL_MACHINE, kTimeZoneKey, kDisableAutoDaylightValue, &disable) == ERROR_SUCCESS &&
      disable != 0;
  const bool anyRule = zone.StandardDate.wMonth != 0 || zone.DaylightDate.wMonth != 0;
  // One unusable rule drops both, since a season needs a start and an end. A November standard
  // rule paired with a daylight rule of month 13 leaves the zone on standard time.
  if (anyRule && (!IsUsableRule(zone.StandardDate) || !IsUsableRule(zone.DaylightDate))) {
    TraceMsg("Invalid daylight time rule: no daylight time", 3);
    zone.StandardDate = SYSTEMTIME{};
    zone.DaylightDate = SYSTEMTIME{};
  }
  // Runs after the check so that a zone whose rules were just dropped can also get the invented
  // ones when a bias is set.
  if (zone.StandardDate.wMonth == 0) FakeDST(&zone, s.settings);
  // The machine keeps standard time all year; the rules still choose the user's daylight biases.
  if (s.disabled) zone.DaylightBias = zone.StandardBias;
  s.zone = zone;
  // Built only after the last change to zone; otherwise the two conversion directions would work
  // from different rules.
  s.rules = ZoneFromRecord(zone);
  if (!s.dumped) {
    s.dumped = true;
    DumpZone(s);
  }
}

const TIME_ZONE_INFORMATION& SessionZone() {
  EnsureTimeZoneInfo();
  return State().zone;
}

int32_t GetDaylightDates(int year, CTzDateTime* daylightStart, CTzDateTime* standardStart) {
  EnsureTimeZoneInfo();
  const TIME_ZONE_INFORMATION& z = State().zone;
  if (z.DaylightDate.wMonth == 0 || z.StandardDate.wMonth == 0) return -1;
  if (daylightStart) daylightStart->SetSystemTime(DstRuleToSystemTime(z.DaylightDate, year));
  if (standardStart) standardStart->SetSystemTime(DstRuleToSystemTime(z.StandardDate, year));
  return 0;
}

// Both comparisons are strict, so the transition minute belongs to the season before it in a
// northern zone: with daylight time from March 8 02:00, exactly 02:00 is still standard and 02:01
// is daylight. When daylight time spans the new year, the test is inverted and both transition
// minutes count as daylight.
int32_t GetZoneBias(const CTzDateTime& local, int32_t* daylight) {
  EnsureTimeZoneInfo();
  const tz::Zone& rules = State().rules;
  bool isDaylight = false;
  CTzDateTime d, st;
  if (GetDaylightDates(local.m_year, &d, &st) == 0) {
    if (CTzDateTime::Less(d, st))
      isDaylight = CTzDateTime::Greater(local, d) && CTzDateTime::Less(local, st);
    else
      isDaylight = !(CTzDateTime::Greater(local, st) && CTzDateTime::Less(local, d));
  }
  if (daylight) *daylight = isDaylight ? 1 : 0;
  return rules.bias + (isDaylight ? rules.daylightBias : rules.standardBias);
}

void HandheldTimeToDesktop(PsDate* date, PsTime* time, int32_t handheldTime) {
  EnsureTimeZoneInfo();
  const SessionState& s = State();
  bool daylight = false;
  const int64_t bias = tz::BiasAtUtc(s.rules, handheldTime, &daylight);
  const int64_t user = daylight ? s.settings.biasPilotToPimDst : s.settings.biasPilotToPim;
  // Biases are minutes to subtract from universal time, so a positive user bias makes the desktop
  // time earlier. Zone bias -480 with user bias 60 gives +420 minutes, and 00:00 universal shows
  // as 07:00.
  int64_t local = int64_t(handheldTime) - (bias + user) * 60;
  int64_t days = local / 86400;
  // Division truncates towards zero, so times before 1970 need the day lowered. Handheld time -1
  // at bias 300 gives local -18001: day 0 becomes -1 and the seconds 68399, which is 18:59 on
  // 1969-12-31.
  if (local % 86400 < 0) --days;
  int64_t seconds = local - days * 86400;
  // Within the years of the calendar (1601..4500).
  const int64_t first = 1 - EpochDay(), last = DateToDayNumber(MakeDate(4500, 12, 31)) - EpochDay();
  // An extreme user bias can move the time by thousands of years, so the result is held to the
  // first or last moment of the calendar.
  if (days < first) days = first, seconds = 0;
  if (days > last) days = last, seconds = 86399;
  if (date) *date = DayNumberToDate(int32_t(EpochDay() + days));
  if (time) MakePsTime(time, int32_t(seconds / 3600), int32_t(seconds % 3600 / 60), 0);
}

void DesktopTimeToHandheld(const PsDate& date, const PsTime& time, int32_t* handheldTime) {
  EnsureTimeZoneInfo();
  const SessionState& s = State();
  int32_t daylight = 0;
  // The season comes from the wall clock, so a skipped hour does not survive a round trip. In a
  // zone of bias 300 that springs forward at 02:00, 02:30 takes the daylight bias 240 and becomes
  // 06:30 universal, which is still standard time and shows as 01:30.
  const int64_t bias = GetZoneBias(CTzDateTime(date, time), &daylight);
  const int64_t user = daylight ? s.settings.biasPimToPilotDst : s.settings.biasPimToPilot;
  const int64_t local = int64_t(DateToDayNumber(date) - EpochDay()) * 86400 + int64_t(time.hour) * 3600 +
                        int64_t(time.minute) * 60 + time.third;
  if (handheldTime) *handheldTime = Saturate32(local + (bias + user) * 60);
}

int32_t IsValidLongDate(int32_t handheldTime) {
  if (handheldTime > 0 && handheldTime < kMaxLongDate) return 1;
  TraceValue("Invalid LongDate", handheldTime, 3);
  return 0;
}

void FixLongDate(int32_t* handheldTime) {
  if (!handheldTime || IsValidLongDate(*handheldTime)) return;
  struct tm t {};
  // Zero counts as non-negative here, so it moves to 2031 and not to 1970.
  t.tm_year = (*handheldTime >= 0 ? 2031 : 1970) - 1900;
  t.tm_mon = *handheldTime >= 0 ? 11 : 0;
  t.tm_mday = *handheldTime >= 0 ? 30 : 2;
  t.tm_hour = 12;
  // Lets mktime work out daylight time itself. It uses the runtime's zone, so the user's biases
  // play no part in the repaired value.
  t.tm_isdst = -1;
  *handheldTime = crt::mktime(&t);
  TraceValue("LongDate set to", *handheldTime, 3);
}

namespace {

// More than a day and a half apart: one of the two clocks is wrong.
constexpr int64_t kClockWarningMinutes = 2160;

// The text from ctime ends in a newline, which is stripped to keep label and time on one trace
// line; a null result is traced as empty text.
void TraceClock(const char* label, crt::time32_t value) {
  const char* text = crt::ctime(&value);
  std::string line = text ? text : "";
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  TraceLabeled(label, line.c_str(), 3);
}

}  // namespace

// Only compares and reports; neither clock is changed.
int32_t SynchronizeClocks() {
  if (!CurrentTzSettings().checkClock) return 0;
  TraceMsg("SynchronizeClocks", 3);
  const crt::time32_t pc = crt::time(nullptr);
  LONG handheld = 0;
  const LONG status = SyncReadSysDateTime(&handheld);
  if (status != 0) {
    TraceValue("SyncReadSysDateTime", status, 3);
    return status;
  }
  TraceClock("PC Time", pc);
  TraceClock("Handheld Time", crt::time32_t(handheld));
  // Widened before subtracting so that distant clocks cannot overflow. Whole minutes are compared,
  // so 2160 minutes and 59 seconds still gives 2160 and no warning, while 2161 minutes warns.
  const int64_t minutes = std::llabs(int64_t(pc) - int64_t(handheld)) / 60;
  TraceValue("Difference in Minutes: ", Saturate32(minutes), 3);
  if (minutes > kClockWarningMinutes) AddHotSyncLogStrings(3131, 3133, kLogWarning);
  return 0;
}

CTzVariableGuard::CTzVariableGuard() {
  IgnoredTimeZoneText.clear();
  if (!CurrentTzSettings().ignoreTzVariable) return;
  m_active = true;
  if (const char* value = crt::getenv("TZ")) {
    m_wasSet = true;
    // Copied before _putenv below, which may invalidate the pointer getenv returned.
    m_saved = value;
    IgnoredTimeZoneText = m_saved;
  }
  // An empty assignment removes the variable in this runtime, and _tzset then makes it take up the
  // machine's zone.
  if (crt::_putenv("TZ=") == 0) crt::_tzset();
}

CTzVariableGuard::~CTzVariableGuard() {
  // Relies on what the constructor did, not on the current settings, which a new session may have
  // replaced since.
  if (!m_active) return;
  IgnoredTimeZoneText.clear();
  const std::string assignment = "TZ=" + (m_wasSet ? m_saved : std::string());
  if (crt::_putenv(assignment.c_str()) == 0) crt::_tzset();
}

namespace {
std::unique_ptr<CTzVariableGuard>& HeldGuard() {
  static std::unique_ptr<CTzVariableGuard> guard;
  return guard;
}
}  // namespace

void BeginTimeZoneGuard() {
  // The old guard must go first. If it were still held, the new one would find "TZ" already
  // removed, and the assignment below would then destroy the old one and put "TZ" back in the
  // middle of the session.
  HeldGuard().reset();
  const CPsCtrl* ctrl = Session().ctrl;
  // Without a control object the defaults apply: zero biases, no clock check and "TZ" left alone.
  BeginTimeZoneSession(ctrl ? TzSettingsFromControl(*ctrl) : TzSettings{});
  HeldGuard() = std::make_unique<CTzVariableGuard>();
}

// Releases the guard only; the loaded zone and settings stay in force until the next session
// begins.
void EndTimeZoneGuard() { HeldGuard().reset(); }

}  // namespace qm
