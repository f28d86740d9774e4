// Installer step "timezone": gives a new machine the host's time zone as its Win32 record. This is
// the one place that asks the host's zone code (glibc: the maker's TZ, else the host's
// /etc/localtime); everything else reads the machine's record. A machine that already has a zone
// keeps it.
#include <time.h>

#include "platform/crt/win_timezone.h"
#include "platform/machine/machine_maker.h"
#include "platform/win32/win_clock.h"
#include "platform/win32/win_registry.h"

namespace qm::machine {
namespace {

HostZoneSample HostAt(int64_t utcSeconds) {
  HostZoneSample sample;
  const time_t t = static_cast<time_t>(utcSeconds);
  struct tm local {};
  if (!localtime_r(&t, &local)) return sample;
  sample.offsetSeconds = static_cast<int32_t>(local.tm_gmtoff);
  sample.daylight = local.tm_isdst > 0;
  sample.name = local.tm_zone ? local.tm_zone : "";
  return sample;
}

bool InstallTimeZone(MachineBuild& build) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTimeZoneKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
    RegCloseKey(key);
    return true;
  }
  ::tzset();
  SYSTEMTIME now{};
  GetSystemTime(&now);
  const TIME_ZONE_INFORMATION info = ZoneFromHost(now.wYear, HostAt);
  // Automatic daylight time is on; the value is there for a person or a test to switch it off.
  if (!SetTimeZoneInformation(&info) ||
      RegWriteDword(HKEY_LOCAL_MACHINE, kTimeZoneKey, kDisableAutoDaylightValue, 0) != ERROR_SUCCESS) {
    build.error = "cannot write the time zone to the registry";
    return false;
  }
  return true;
}

}  // namespace

QM_INSTALLER_STEP("timezone", 210, InstallTimeZone);

}  // namespace qm::machine
