// The field-map file's sync date range: the window of days around today that the options ask for,
// clamped to the dates the system can hold. The file's bytes are read and written below.
#include "foundation/map_file.h"

#include <algorithm>

#include "foundation/record_match.h"
#include "platform/win32/win32.h"

namespace qm {

namespace {

int CompareDates(const PsDate& a, const PsDate& b) {
  if (a.year != b.year) return a.year < b.year ? -1 : 1;
  if (a.month != b.month) return a.month < b.month ? -1 : 1;
  if (a.day != b.day) return a.day < b.day ? -1 : 1;
  return 0;
}

}  // namespace

CPsMapFile::CPsMapFile() { UpdateDateRange(); }

Status CPsMapFile::ReadMapFile(const std::string& path) {
  if (path.empty()) return kNoFieldMap;
  const Status status = CMapFileFormat::ReadMapFile(path);
  UpdateDateRange();
  return status;
}

void CPsMapFile::UpdateDateRange() {
  const PsDate first = MakeDate(1970, 1, 1), last = MakeDate(2031, 12, 31);
  m_rangeStart = first;
  m_rangeEnd = last;
  if (m_options[kMapOptRangeLimited] != 1) return;
  SYSTEMTIME now;
  GetLocalTime(&now);
  const PsDate today = MakeDate(now.wYear, now.wMonth, now.wDay);
  const uint32_t before = std::min<uint32_t>(m_options[kMapOptDaysBefore], 32000);
  const uint32_t after = std::min<uint32_t>(m_options[kMapOptDaysAfter], 32000);
  m_rangeStart = AddDaysToDate(today, -int32_t(before));
  m_rangeEnd = AddDaysToDate(today, int32_t(after));
  if (CompareDates(m_rangeStart, first) < 0 || CompareDates(m_rangeStart, last) > 0) m_rangeStart = first;
  if (CompareDates(m_rangeEnd, last) > 0 || CompareDates(m_rangeEnd, first) < 0) m_rangeEnd = last;
}

}  // namespace qm
