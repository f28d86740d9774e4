// The System checker. Facts the platform cannot give print as empty texts or zeros; only a
// failed time-zone query and a set TZ variable are warnings. A zone without daylight time is
// plain standard time. Pointer-sized values and masks print their low 32 bits, memory figures
// unsigned (the platform caps them at 0xFFFFFFFF).
#include "analyzer/system_checker.h"

#include <cstdio>

#include "analyzer/call_tracker.h"
#include "analyzer/registry_checker.h"
#include "analyzer/system_info.h"
#include "foundation/ps_path.h"
#include "foundation/text_utils.h"

namespace qm {

namespace {

// The environment variables the report shows, in order.
constexpr const char* kEnvironmentNames[] = {"PATH",   "COMSPEC", "USERPROFILE", "winbootdir",
                                             "windir", "TMP",     "TEMP",        "TZ"};

// Both ends are included, so the time-zone entry lists eight years.
constexpr int32_t kFirstDaylightYear = 1998;
constexpr int32_t kLastDaylightYear = 2005;

// The sizes are doubles, so volumes beyond 4 GB print in full, and they start at 0 for a query
// that fills in nothing. One M is 1048576 bytes: 5368709120 free bytes show as 5120 M. The M
// figures are rounded here, while the memory lines cut theirs off.
std::string DiskLine(const CPsSystemInfo& probe, const std::string& folder) {
  double freeBytes = 0, totalBytes = 0;
  probe.GetDiskSpace(folder.c_str(), &freeBytes, &totalBytes);
  return FormatText("Avail Disk Space : %s %.0f ( %.0f M), Drive Size : %.0f ( %.0f M)",
                    CPsPath(folder).GetDrive().c_str(), freeBytes, freeBytes / 1048576, totalBytes,
                    totalBytes / 1048576);
}

// Prints the fields as stored. In a recurring rule the year is 0 and wDay is the week of the
// month, with 5 meaning the last. A change in the last week of October at 2:00 therefore reads
// 10/5/0 2:00:00, which is not a calendar date.
std::string ZoneDate(const char16_t (&name)[32], LONG bias, const SYSTEMTIME& date) {
  return FormatText("%s %d, %d/%d/%d %d:%02d:%02d", ZoneNameText(name).c_str(), int32_t(bias), date.wMonth,
                    date.wDay, date.wYear, date.wHour, date.wMinute, date.wSecond);
}

}  // namespace

CQMRAnalyzeSys::CQMRAnalyzeSys(int32_t section) {
  QMR_TRACE("CQMRAnalyzeSys::CQMRAnalyzeSys");
  m_section = section;
}

int32_t CQMRAnalyzeSys::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeSys::Repair");
  return 0;
}

// The order of these calls is the order of the section's entries in the report. The list has to be
// set first, since every step adds to it.
int32_t CQMRAnalyzeSys::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeSys::Analyze");
  m_replyList = list;
  CQMRReply* heading = AddRemark(kStarLine);
  heading->AddLine("* S01. System");
  heading->AddLine(kStarLine);
  GetWindowsInfo();
  GetMemoryInfo();
  GetDiskInfo();
  GetEnvVariables();
  GetTimeZoneInfo();
  GetSpecialInfo();
  return 0;
}

void CQMRAnalyzeSys::GetWindowsInfo() {
  QMR_TRACE("CQMRAnalyzeSys::GetWindowsInfo");
  CPsSystemInfo probe;
  std::string computer, user, os, level, processor;
  probe.GetComputerName(&computer);
  probe.GetUserName(&user);
  probe.GetOsName(&os);
  probe.GetServiceLevel(&level);
  probe.GetProcessorName(&processor);
  CQMRReply* entry = AddRemark("System:");
  entry->AddLine("Computer Name: " + computer, 2);
  entry->AddLine("User Name:     " + user, 2);
  entry->AddLine("O/S:           " + os, 2);
  entry->AddLine("Sub Version:   " + level, 2);
  entry->AddLine("Processor:     " + processor, 2);
  SYSTEM_INFO info;
  probe.GetSystemInfo(&info);
  // dwOemId shares its storage with wProcessorArchitecture, so the next line shows the low 16 bits
  // of this same value, which is why its label is set in further.
  entry->AddLine(FormatText("dwOemId:                     %d", int32_t(info.dwOemId)), 4);
  entry->AddLine(FormatText("  wProcessorArchitecture:    %d", info.wProcessorArchitecture), 4);
  entry->AddLine(FormatText("dwPageSize:                  %d", int32_t(info.dwPageSize)), 4);
  // The pointer goes through uintptr_t so that the cut to 32 bits is explicit and the argument has
  // the size %08X expects. On a 64-bit system 0x00007FFFFFFEFFFF prints as 0xFFFEFFFF.
  entry->AddLine(FormatText("lpMinimumApplicationAddress: 0x%08X",
                            uint32_t(reinterpret_cast<uintptr_t>(info.lpMinimumApplicationAddress))),
                 4);
  entry->AddLine(FormatText("lpMaximumApplicationAddress: 0x%08X",
                            uint32_t(reinterpret_cast<uintptr_t>(info.lpMaximumApplicationAddress))),
                 4);
  entry->AddLine(FormatText("dwActiveProcessorMask:       0x%08X", uint32_t(info.dwActiveProcessorMask)), 4);
  entry->AddLine(FormatText("dwNumberOfProcessors:        %d", int32_t(info.dwNumberOfProcessors)), 4);
  entry->AddLine(FormatText("dwProcessorType:             %d", int32_t(info.dwProcessorType)), 4);
  entry->AddLine(FormatText("dwAllocationGranularity:     %d", int32_t(info.dwAllocationGranularity)), 4);
  entry->AddLine(FormatText("wProcessorLevel:             0x%04X", info.wProcessorLevel), 4);
  entry->AddLine(FormatText("wProcessorRevision:          0x%04X", info.wProcessorRevision), 4);
}

void CQMRAnalyzeSys::GetMemoryInfo() {
  QMR_TRACE("CQMRAnalyzeSys::GetMemoryInfo");
  CPsSystemInfo probe;
  MEMORYSTATUS status;
  probe.GetMemoryStatus(&status);
  CQMRReply* entry = AddRemark("Memory:");
  // Shifting by 20 divides by 1048576 and drops the remainder: 536870911 bytes show as 511 M, and
  // the cap of 0xFFFFFFFF as 4095 M.
  auto line = [&](const char* label, DWORD available, DWORD total) {
    entry->AddLine(FormatText("%s%u ( %u M) Available,  %u ( %u M) Total", label, available, available >> 20,
                              total, total >> 20),
                   2);
  };
  line("Physical : ", status.dwAvailPhys, status.dwTotalPhys);
  line("Pagefile : ", status.dwAvailPageFile, status.dwTotalPageFile);
  line("Virtual :  ", status.dwAvailVirtual, status.dwTotalVirtual);
  entry->AddLine(FormatText("Load :     %u %%", status.dwMemoryLoad), 2);
}

void CQMRAnalyzeSys::GetDiskInfo() {
  QMR_TRACE("CQMRAnalyzeSys::GetDiskInfo");
  CPsSystemInfo probe;
  std::string current, windows, system, temp;
  probe.GetCurrentFolder(&current);
  probe.GetWindowsFolder(&windows);
  probe.GetSystemFolder(&system);
  probe.GetTempFolder(&temp);
  CQMRReply* entry = AddRemark("Directories:");
  entry->AddLine("Current Directory: " + current, 2);
  // Free space is given for the current and the temp folder only; the Windows and system folders
  // are listed by path alone.
  entry->AddLine(DiskLine(probe, current), 2);
  entry->AddLine("Windows Directory: " + windows, 2);
  entry->AddLine("System Directory:  " + system, 2);
  entry->AddLine("Temp Directory:    " + temp, 2);
  entry->AddLine(DiskLine(probe, temp), 2);
}

void CQMRAnalyzeSys::GetEnvVariables() {
  QMR_TRACE("CQMRAnalyzeSys::GetEnvVariables");
  CPsSystemInfo probe;
  CQMRReply* entry = AddRemark("Selected Environment Variables:");
  for (const char* name : kEnvironmentNames) {
    std::string value;
    // The return value tells a missing variable apart, so the report does not rely on an empty
    // text for that.
    if (!probe.GetEnvironment(name, &value)) value = "<Not Found>";
    entry->AddLine(std::string(name) + " = " + value, 3);
  }
}

// Fills m_zone and m_zoneResult, which the steps below depend on: GetDSTDates reads its rules from
// m_zone, and GetDSFlag must run before the flag is printed.
void CQMRAnalyzeSys::GetTimeZoneInfo() {
  QMR_TRACE("CQMRAnalyzeSys::GetTimeZoneInfo");
  // Cleared first so that no rule from an earlier run survives. If the query then fills in
  // nothing, month 0 makes every year print as having no daylight time.
  m_zone = TIME_ZONE_INFORMATION{};
  m_zoneResult = GetTimeZoneInformation(&m_zone);
  CQMRReply* entry = AddRemark("Time Zone Information:");
  // This text remains only on the last branch below, which also raises the entry to a warning. The
  // whole time-zone entry is then boxed in the report instead of standing among the remarks.
  const char* mode = "UNKNOWN Time Zone info";
  if (m_zoneResult == TIME_ZONE_ID_STANDARD ||
      (m_zoneResult == TIME_ZONE_ID_UNKNOWN && m_zone.DaylightDate.wMonth == 0))
    mode = "Standard Time";  // a zone without daylight time keeps standard time all year
  else if (m_zoneResult == TIME_ZONE_ID_DAYLIGHT)
    mode = "Daylight Savings Time";
  else
    entry->m_level = kLevelWarning;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  entry->AddLine(FormatText("System Date/Time %d/%d/%d %d:%02d:%02d in %s", now.wMonth, now.wDay, now.wYear,
                            now.wHour, now.wMinute, now.wSecond, mode),
                 2);
  // The bias is in minutes and is what must be added to local time to get UTC, so a zone five
  // hours behind UTC shows 300. The standard and daylight biases below are added on top of it.
  entry->AddLine(FormatText("Time Zone Bias: %d", int32_t(m_zone.Bias)), 2);
  entry->AddLine(
      "Standard Name Bias, Dates: " + ZoneDate(m_zone.StandardName, m_zone.StandardBias, m_zone.StandardDate),
      2);
  entry->AddLine(
      "Daylight Name Bias, Dates: " + ZoneDate(m_zone.DaylightName, m_zone.DaylightBias, m_zone.DaylightDate),
      2);
  GetDSFlag();
  entry->AddLine(FormatText("Daylight Savings: %s", m_daylightDisabled ? "DISABLED" : "Not Disabled"), 2);
  // Every year is worked out from the one set of rules in m_zone, so the dates show the current
  // rules applied to that year, not the rules that were in force then.
  for (int32_t year = kFirstDaylightYear; year <= kLastDaylightYear; ++year) {
    CTzDateTime start, end;
    if (!GetDSTDates(year, &start, &end))
      entry->AddLine(FormatText("%d No Daylight Savings", year), 2);
    else
      entry->AddLine(FormatText("%d DS Dates: %d/%d/%d  %d/%d/%d", year, start.GetMonth(), start.GetDay(),
                                start.GetYear(), end.GetMonth(), end.GetDay(), end.GetYear()),
                     2);
  }
  entry->AddLine("Registry Info for Time Zone HKEY_LOCAL_MACHINE:");
  std::string dump;
  CQMRAnalyzeRegistry::DumpKey(HKEY_LOCAL_MACHINE, kTimeZoneKey, &dump);
  entry->AddLine(dump);
  CPsSystemInfo probe;
  std::string tz;
  // The C run-time library takes its zone from TZ when that is set, in preference to the system's
  // setting, so its local times can differ from the ones above. The warning is an entry of its
  // own, which leaves the level of the time-zone entry alone.
  if (probe.GetEnvironment("TZ", &tz)) {
    CQMRReply* warning = AddWarning("TZ Environment Variable is in use");
    warning->AddLine("TZ = " + tz, 3);
  }
}

void CQMRAnalyzeSys::GetDSFlag() {
  QMR_TRACE("CQMRAnalyzeSys::GetDSFlag");
  // The result of the read is not checked. If the read leaves the flag untouched, it stays 0 and
  // the report says "Not Disabled".
  int32_t flag = 0;
  ReadRegistryDword(HKEY_LOCAL_MACHINE, kTimeZoneKey, kDisableAutoDaylightValue, &flag);
  m_daylightDisabled = flag;
}

bool CQMRAnalyzeSys::GetDSTDates(int32_t year, CTzDateTime* start, CTzDateTime* end) const {
  QMR_TRACE("CQMRAnalyzeSys::GetDSTDates");
  // Month 0 is how Windows marks a zone without a change to daylight time. Both outputs are left
  // as they were, so callers must test the result before using them.
  if (m_zone.DaylightDate.wMonth == 0) return false;
  // Daylight time starts at DaylightDate and ends at StandardDate. South of the equator the start
  // can fall later in the year than the end, for example October and April, because both are
  // computed for the same year.
  start->SetSystemTime(DstRuleToSystemTime(m_zone.DaylightDate, year));
  end->SetSystemTime(DstRuleToSystemTime(m_zone.StandardDate, year));
  return true;
}

void CQMRAnalyzeSys::GetSpecialInfo() { QMR_TRACE("CQMRAnalyzeSys::GetSpecialInfo"); }

}  // namespace qm
