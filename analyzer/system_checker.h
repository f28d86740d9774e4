// The System checker: "S01. System", the machine as the probe of system_info.h sees it, and its
// time zone with the daylight-time dates of 1998 to 2005 and the dump of the zone's key.
#pragma once

#include "analyzer/reply.h"
#include "foundation/tz_date_time.h"
#include "platform/crt/win_timezone.h"

namespace qm {

class CQMRAnalyzeSys : public IQMRChecker, public CQMRBaseAnalyze {
 public:
  explicit CQMRAnalyzeSys(int32_t section);
  int32_t Analyze(CQMRReplyList* list, int32_t spare) override;
  int32_t Repair(int32_t a, int32_t b) override;

  // The daylight-time start and end of a year; false when the zone has no daylight time.
  bool GetDSTDates(int32_t year, CTzDateTime* start, CTzDateTime* end) const;

  TIME_ZONE_INFORMATION m_zone{};
  DWORD m_zoneResult = 0;
  int32_t m_daylightDisabled = 0;

 private:
  void GetWindowsInfo();
  void GetMemoryInfo();
  void GetDiskInfo();
  void GetEnvVariables();
  void GetTimeZoneInfo();
  void GetDSFlag();
  void GetSpecialInfo();
};

}  // namespace qm
