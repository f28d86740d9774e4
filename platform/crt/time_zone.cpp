// The machine's time zone: the record in the registry, the Win32 calls over it, the file-time
// conversions, and the derivation of a record from the host's zone. See win_timezone.h.
#include <cstring>
#include <mutex>

#include "platform/crt/crt_time.h"
#include "platform/crt/win_timezone.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_registry.h"

namespace qm {
namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five bytes the code page leaves undefined.
constexpr char16_t kHigh1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// FILETIME counts in units of 100 nanoseconds, so ten million of them make a second and 10000 make
// a millisecond.
constexpr int64_t kTicksPerSecond = 10000000;

// The halves are joined unsigned and only then made signed, so a high word with its top bit set
// gives a negative count. Callers reject such times with a plain test for less than zero.
int64_t TicksOf(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Going through uint64_t keeps the bit pattern of a negative count, so TicksOf gives back the same
// number.
FILETIME FileTimeOf(int64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return ft;
}

// File times are valid from 0 to 2^63 - 1 ticks; seconds are taken rounding down.
int64_t SecondsOfTicks(int64_t ticks) {
  // Moves the zero point from 1601 to 1970, which makes earlier file times negative here.
  const int64_t rel = ticks - kFileTimeEpochOffset;
  // Division in C++ rounds toward zero, so a negative remainder takes one off. One tick before
  // 1970 gives 0 - 1 = -1; without this it would count as second 0 of 1970.
  return rel / kTicksPerSecond - (rel % kTicksPerSecond < 0);
}

// A value that is missing, of another type or not four bytes long gives the fallback, so a damaged
// entry reads like an absent one.
DWORD ReadDword(HKEY key, const char* name, DWORD fallback) {
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return fallback;
  return value;
}

// Leaves an empty name when the value can't be read, isn't REG_SZ or doesn't fit the buffer.
void ReadName(HKEY key, const char* name, char16_t (&out)[32]) {
  char text[256] = {};
  // One byte less than the buffer is offered, so the last byte stays zero and the text ends even
  // if the stored data has no terminator.
  DWORD type = 0, size = sizeof text - 1;
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    text[0] = '\0';
  SetZoneName(out, text);
}

// SYSTEMTIME as the registry keeps it: eight little-endian 16-bit words.
void ReadRule(HKEY key, const char* name, SYSTEMTIME* out) {
  // A rule is read whole or not at all: on failure the output keeps the zeros set below, and month
  // 0 means no rule to ZoneFromRecord.
  BYTE raw[16] = {};
  DWORD type = 0, size = sizeof raw;
  *out = SYSTEMTIME{};
  if (RegQueryValueEx(key, name, nullptr, &type, raw, &size) != ERROR_SUCCESS || type != REG_BINARY ||
      size != sizeof raw)
    return;
  // The day of the week comes before the day, and WriteRule must list the fields in this same
  // order.
  WORD* fields[] = {&out->wYear, &out->wMonth,  &out->wDayOfWeek, &out->wDay,
                    &out->wHour, &out->wMinute, &out->wSecond,    &out->wMilliseconds};
  // Low byte first: the bytes 0B 00 make month 11. Building the word by hand makes the result
  // independent of the machine's byte order.
  for (int i = 0; i < 8; ++i) *fields[i] = static_cast<WORD>(raw[2 * i] | raw[2 * i + 1] << 8);
}

// The counterpart of ReadRule, with the same field order and the low byte of each word first.
LONG WriteRule(HKEY key, const char* name, const SYSTEMTIME& st) {
  const WORD fields[] = {st.wYear, st.wMonth,  st.wDayOfWeek, st.wDay,
                         st.wHour, st.wMinute, st.wSecond,    st.wMilliseconds};
  BYTE raw[16];
  for (int i = 0; i < 8; ++i) {
    raw[2 * i] = static_cast<BYTE>(fields[i]);
    raw[2 * i + 1] = static_cast<BYTE>(fields[i] >> 8);
  }
  return RegSetValueEx(key, name, 0, REG_BINARY, raw, sizeof raw);
}

// A negative bias is stored as its 32-bit pattern: -60 becomes 0xFFFFFFC4, and the cast back to
// LONG in ReadRecord makes it -60 again.
LONG WriteDword(HKEY key, const char* name, LONG value) {
  const DWORD v = static_cast<DWORD>(value);
  return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// The name is stored in the code page, and the length counts the terminating zero, as REG_SZ data
// should.
LONG WriteName(HKEY key, const char* name, const char16_t (&value)[32]) {
  const std::string text = ZoneNameText(value);
  return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
}

// The record and the switch, read together; a machine without the key keeps universal time.
TIME_ZONE_INFORMATION ReadRecord(bool* daylightDisabled) {
  TIME_ZONE_INFORMATION info{};
  *daylightDisabled = false;
  HKEY key = nullptr;
  // Any failure to open the key ends here, not just a missing one: bias 0, no rules and the switch
  // off.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTimeZoneKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return info;
  info.Bias = static_cast<LONG>(ReadDword(key, "Bias", 0));
  ReadName(key, "StandardName", info.StandardName);
  ReadRule(key, "StandardStart", &info.StandardDate);
  info.StandardBias = static_cast<LONG>(ReadDword(key, "StandardBias", 0));
  ReadName(key, "DaylightName", info.DaylightName);
  ReadRule(key, "DaylightStart", &info.DaylightDate);
  info.DaylightBias = static_cast<LONG>(ReadDword(key, "DaylightBias", 0));
  *daylightDisabled = ReadDword(key, kDisableAutoDaylightValue, 0) != 0;
  RegCloseKey(key);
  return info;
}

int64_t NowSeconds() { return NowUtcMillis() / 1000; }

// A day among the last seven of its month is week 5, the rule's word for last. With 31 days, the
// 25th gives 25 + 7 = 32 > 31, so 5, while the 24th gives 23 / 7 + 1 = 4.
WORD WeekOfMonth(const SYSTEMTIME& st) {
  return st.wDay + 7 > tz::DaysInMonth(st.wYear, st.wMonth) ? 5 : static_cast<WORD>((st.wDay - 1) / 7 + 1);
}

// Turns one dated change into a yearly rule. The week must be worked out before the year is
// cleared, because the length of February depends on it.
SYSTEMTIME RuleOf(int64_t wallSeconds) {
  SYSTEMTIME st = tz::SystemTimeFromSeconds(wallSeconds);
  st.wDay = WeekOfMonth(st);
  st.wYear = 0;
  st.wMilliseconds = 0;
  return st;
}

// The machine's local time follows its record wherever this library is loaded.
const bool g_localTimeHooked = [] {
  // A bias is what local time lacks to universal time, so its sign is turned to make an offset:
  // 300 becomes -300. The zone is asked for on every call, so a changed record needs no new
  // registration.
  SetLocalOffsetProvider([](int64_t utcSeconds) { return -tz::BiasAtUtc(MachineZone(), utcSeconds); });
  return true;
}();

}  // namespace

// Sunday is 0: day 0 of the count, 1 January 1970, was a Thursday and gives 4.
int DayOfWeek(int year, int month, int day) { return tz::WeekdayFromDays(DaysFromCivil(year, month, day)); }

// Stops at the first zero or after all 32 characters, so a name that fills its array needs no
// terminator.
std::string ZoneNameText(const char16_t (&name)[32]) {
  std::string text;
  for (char16_t c : name) {
    if (c == 0) break;
    // In these two ranges the code page and UTF-16 have the same values, so the character is its
    // own byte.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      text += static_cast<char>(c);
      continue;
    }
    // The question mark stays when the table has no match, so a character outside the code page
    // costs one byte and doesn't shorten the name.
    char byte = '?';
    for (int i = 0; i < 32; ++i)
      if (kHigh1252[i] == c) byte = static_cast<char>(0x80 + i);
    text += byte;
  }
  return text;
}

void SetZoneName(char16_t (&name)[32], const std::string& text) {
  // Clearing the whole array ends the name and also zeroes the tail, which lets two records be
  // compared byte by byte. At most 31 characters follow, so the last one stays zero.
  std::memset(name, 0, sizeof name);
  for (size_t i = 0; i < text.size() && i < 31; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Byte 0x92 becomes 0x2019 through the table. A byte the table marks 0 keeps its own value;
    // storing the 0 would cut the name short.
    name[i] = b >= 0x80 && b < 0xA0 && kHigh1252[b - 0x80] ? kHigh1252[b - 0x80] : char16_t(b);
  }
}

// Works from the record alone. The switch for automatic daylight time isn't part of it, so
// CurrentRecord applies that afterwards.
tz::Zone ZoneFromRecord(const TIME_ZONE_INFORMATION& info) {
  tz::Zone zone;
  zone.bias = info.Bias;
  // Without a standard date the standard bias is ignored and only Bias counts.
  zone.standardBias = info.StandardDate.wMonth != 0 ? info.StandardBias : 0;
  zone.daylightBias = info.DaylightBias;
  zone.standardDate = info.StandardDate;
  zone.daylightDate = info.DaylightDate;
  // Daylight time needs both rules; one alone would start a period that has no end.
  zone.hasDaylight = info.StandardDate.wMonth != 0 && info.DaylightDate.wMonth != 0;
  zone.standardName = ZoneNameText(info.StandardName);
  zone.daylightName = ZoneNameText(info.DaylightName);
  return zone;
}

namespace {

// What one read of the registry gave. info stays as stored, while zone is the form used for
// calculation, with the switch already applied.
struct MachineRecord {
  TIME_ZONE_INFORMATION info{};
  bool daylightDisabled = false;
  tz::Zone zone;
};

// Every local-time conversion asks for the zone (several per appointment a sync writes), and
// reading the record is ten registry calls; the record read last serves while the hive that holds
// it is the same file, which any change to the record, by any process, replaces. Inside a registry
// read scope the hive is looked at once, so every time of one record meets the same zone.
MachineRecord CurrentRecord() {
  // The statics are shared by all threads and guarded by this lock. Callers get a copy, so a later
  // read can't change a record they are still using.
  static std::mutex mutex;
  static HiveStamp stamp;
  static MachineRecord record;
  const HiveStamp now = RegistryHiveStamp(HKEY_LOCAL_MACHINE);
  std::lock_guard<std::mutex> guard(mutex);
  // An invalid stamp never matches, so while the hive can't be identified each call reads the
  // registry.
  if (now.valid && now == stamp) return record;
  MachineRecord read;
  read.info = ReadRecord(&read.daylightDisabled);
  read.zone = ZoneFromRecord(read.info);
  // Only the derived zone loses its daylight time; info keeps both rules, so
  // GetTimeZoneInformation still reports them.
  if (read.daylightDisabled) read.zone.hasDaylight = false;
  // The stamp was taken before the read: a change made meanwhile makes the next call read again.
  stamp = now;
  record = read;
  return read;
}

}  // namespace

tz::Zone MachineZone() { return CurrentRecord().zone; }

// Samples the year hour by hour, narrows each change down to its second and turns the changes into
// rules. Two changes within one hour would cancel out unseen, and if a direction occurs twice the
// later one counts.
TIME_ZONE_INFORMATION ZoneFromHost(int year, const std::function<HostZoneSample(int64_t)>& sample) {
  const int64_t start = DaysFromCivil(year, 1, 1) * tz::kSecondsPerDay;
  const int64_t end = DaysFromCivil(year + 1, 1, 1) * tz::kSecondsPerDay;
  HostZoneSample previous = sample(start);
  // A southern year begins in daylight time, so this may hold a daylight sample until the first
  // standard hour replaces it.
  HostZoneSample standard = previous, daylight;
  int64_t toDaylight = 0, toStandard = 0;  // first second of each new state
  bool sawDaylight = previous.daylight;
  if (previous.daylight) daylight = previous;
  for (int64_t t = start + 3600; t <= end; t += 3600) {
    HostZoneSample current = sample(t);
    if (current.daylight != previous.daylight) {
      // lo stays in the old state and hi in the new one. Twelve halvings bring 3600 seconds down
      // to 1, and hi is then the first second of the new state.
      int64_t lo = t - 3600, hi = t;
      while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        (sample(mid).daylight == current.daylight ? hi : lo) = mid;
      }
      (current.daylight ? toDaylight : toStandard) = hi;
    }
    if (current.daylight) {
      daylight = current;
      sawDaylight = true;
    } else {
      standard = current;
    }
    // Must come last: the move may empty current's name, which the copies above still need.
    previous = std::move(current);
  }
  TIME_ZONE_INFORMATION info{};
  // Offsets are seconds ahead of universal time and biases are minutes behind it: 3600 becomes
  // -60.
  info.Bias = -standard.offsetSeconds / 60;
  SetZoneName(info.StandardName, standard.name);
  // Zero means that no change was found. Unless both were seen, the record has no rules and the
  // standard name serves for both.
  if (!sawDaylight || toDaylight == 0 || toStandard == 0) {
    SetZoneName(info.DaylightName, standard.name);
    return info;
  }
  SetZoneName(info.DaylightName, daylight.name);
  info.DaylightBias = -(daylight.offsetSeconds - standard.offsetSeconds) / 60;
  // Each rule gives the wall-clock time the change happens at, on the clock in force before it.
  info.DaylightDate = RuleOf(toDaylight + standard.offsetSeconds);
  // For central Europe in 2024 the changes fall at 1:00 universal time on 31 March and 27 October.
  // Adding 3600 gives 2:00 for the first, adding 7200 gives 3:00 for the second, and both days are
  // in week 5.
  info.StandardDate = RuleOf(toStandard + daylight.offsetSeconds);
  return info;
}

}  // namespace qm

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  // One copy serves the whole call, so the record returned and the state reported come from the
  // same read.
  const qm::MachineRecord record = qm::CurrentRecord();
  *info = record.info;
  const qm::tz::Zone& zone = record.zone;
  // Also the answer when the switch is off, even though the record just handed out has both rules.
  if (!zone.hasDaylight) return TIME_ZONE_ID_UNKNOWN;
  bool inDaylight = false;
  qm::tz::BiasAtUtc(zone, qm::NowSeconds(), &inDaylight);
  return inDaylight ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION* info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HKEY key = nullptr;
  LONG rc = RegCreateKeyEx(HKEY_LOCAL_MACHINE, qm::kTimeZoneKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc == ERROR_SUCCESS) {
    // The bias in force now by the new record: for US Eastern time 300 in January and 240 in July.
    const LONG active = qm::tz::BiasAtUtc(qm::ZoneFromRecord(*info), qm::NowSeconds());
    // All eight writes are made, in this order, even if one fails.
    const LONG results[] = {qm::WriteDword(key, "Bias", info->Bias),
                            qm::WriteName(key, "StandardName", info->StandardName),
                            qm::WriteRule(key, "StandardStart", info->StandardDate),
                            qm::WriteDword(key, "StandardBias", info->StandardBias),
                            qm::WriteName(key, "DaylightName", info->DaylightName),
                            qm::WriteRule(key, "DaylightStart", info->DaylightDate),
                            qm::WriteDword(key, "DaylightBias", info->DaylightBias),
                            qm::WriteDword(key, "ActiveTimeBias", active)};
    // Keeps the first error. Values already written stay, so a failed call can leave a partly
    // changed record.
    for (LONG r : results)
      if (r != ERROR_SUCCESS && rc == ERROR_SUCCESS) rc = r;
    RegCloseKey(key);
  }
  // This process's runtime follows the new zone at once.
  qm::crt::tzset();
  if (rc != ERROR_SUCCESS) {
    // Set after tzset, so nothing that call does can replace the error the caller sees.
    SetLastError(static_cast<DWORD>(rc));
    return FALSE;
  }
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft) {
  if (!st || !ft || !qm::tz::IsValidSystemTime(*st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *ft = qm::FileTimeOf(qm::MillisFromSystemTime(*st) * 10000 + qm::kFileTimeEpochOffset);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st) {
  if (!ft || !st || qm::TicksOf(*ft) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const int64_t rel = qm::TicksOf(*ft) - qm::kFileTimeEpochOffset;
  // Rounds down to the millisecond: one tick before 1970 gives -1, which is 23:59:59.999 on 31
  // December 1969.
  const int64_t ms = rel / 10000 - (rel % 10000 < 0);
  *st = qm::SystemTimeFromMillis(ms);
  return TRUE;
}

BOOL FileTimeToDosDateTime(const FILETIME* ft, WORD* dosDate, WORD* dosTime) {
  SYSTEMTIME st;
  // The order matters: the conversion fills st, and also rejects a null ft, before the year is
  // looked at. Seven bits hold the year, so 1980 + 127 = 2107 is the last.
  if (!dosDate || !dosTime || !FileTimeToSystemTime(ft, &st) || st.wYear < 1980 || st.wYear > 2107) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *dosDate = static_cast<WORD>((st.wYear - 1980) << 9 | st.wMonth << 5 | st.wDay);
  *dosTime = static_cast<WORD>(st.wHour << 11 | st.wMinute << 5 | st.wSecond / 2);
  return TRUE;
}

namespace qm {
namespace {
// Universal to local file time (toLocal) or back, with the machine zone's bias at that instant.
BOOL ShiftFileTime(const FILETIME* in, FILETIME* out, bool toLocal) {
  if (!in || !out || TicksOf(*in) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Only the search for the bias uses whole seconds. The shift is applied to the ticks, so the
  // fraction of a second survives.
  const int64_t seconds = SecondsOfTicks(TicksOf(*in));
  // A universal time has one bias, but a local time can occur twice or not at all around a change,
  // so each direction has its own lookup.
  const int32_t bias =
      toLocal ? tz::BiasAtUtc(MachineZone(), seconds) : tz::BiasAtLocal(MachineZone(), seconds);
  *out = FileTimeOf(TicksOf(*in) + (toLocal ? -1 : 1) * int64_t{bias} * 60 * kTicksPerSecond);
  return TRUE;
}
}  // namespace
}  // namespace qm

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
  return qm::ShiftFileTime(utc, local, true);
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, FILETIME* utc) {
  return qm::ShiftFileTime(local, utc, false);
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* utc,
                                     SYSTEMTIME* local) {
  if (!utc || !local || !qm::tz::IsValidSystemTime(*utc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A record passed in is used with its own rules, whatever the machine's switch says; a null one
  // means the machine's zone, switch included.
  const qm::tz::Zone z = zone ? qm::ZoneFromRecord(*zone) : qm::MachineZone();
  const int64_t ms = qm::MillisFromSystemTime(*utc);
  // Rounds down, so a time just before 1970 gets the bias of the second it lies in.
  const int32_t bias = qm::tz::BiasAtUtc(z, ms / 1000 - (ms % 1000 < 0));
  *local = qm::SystemTimeFromMillis(ms - int64_t{bias} * 60000);
  return TRUE;
}
