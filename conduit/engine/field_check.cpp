/*
 * Checks and reports bad record fields through state shared by the whole process. ResetFieldCheck
 * must run before each record, since the worst status, the mode and the header flag stay in that
 * state until the next reset. The number, date, time and access-error reporters turn their value
 * into text and end in ReportBadField, which looks up the severity, updates the state and sends
 * the line to the trace or the HotSync log. GetFieldCheckState then tells whether the record met a
 * severity 3 status.
 */
#include "conduit/engine/field_check.h"

#include <cstdio>

#include "foundation/hotsync_log.h"
#include "foundation/trace.h"

namespace qm {

namespace {

struct StatusRow {
  int32_t code;
  int32_t severity;
  const char* text;
};
// The row with code 0 must stay last: it ends the scan in FieldCheckText and answers for unlisted
// statuses, so 42 gives "Unknown Invalid" with severity 1.
const StatusRow kStatuses[] = {
    {1, 1, "General Error"},
    {2, 3, "Internal Error"},
    {3, 1, "Field was trimmed"},
    {4, 1, "Field too long"},
    {5, 1, "Invalid Date"},
    {6, 1, "Invalid Time"},
    {7, 1, "Event time corrected"},
    {8, 1, "Invalid Alarm Units"},
    {9, 1, "Invalid Alarm Lead Time"},
    {10, 1, "Invalid Interval"},
    {11, 1, "No Days"},
    {12, 1, "No Week"},
    {13, 1, "No Day"},
    {14, 1, "Invalid Day"},
    {15, 1, "Invalid Repeat"},
    {16, 1, "Invalid Exception Date removed"},
    {17, 1, "Invalid Phone Label"},
    {18, 1, "Show In List"},
    {19, 1, "Invalid Priority"},
    {0, 1, "Unknown Invalid"},
};

struct CheckState {
  int32_t mode = kCheckFromHandheld;
  RecordDescriber describe = nullptr;
  int32_t status = 0;
  int32_t severity = 0;
  bool headerLogged = false;
};
CheckState& State() {
  static CheckState state;
  return state;
}
BadFieldCollector* g_collector = nullptr;

}  // namespace

const char* FieldCheckText(int32_t status, int32_t* severity) {
  const StatusRow* row = kStatuses;
  while (row->code && row->code != status) ++row;
  *severity = row->severity;
  return row->text;
}

void ResetFieldCheck(int32_t mode, RecordDescriber describe) {
  State() = CheckState{};
  State().mode = mode;
  State().describe = describe;
}

int32_t GetFieldCheckState() { return State().severity == 3 ? State().status : 0; }

int32_t TruncateFieldText(std::string& text, size_t limit) {
  if (text.size() <= limit) return 0;
  // The limit counts bytes, not characters of a multi-byte text.
  text.resize(limit);
  return kFieldTooLong;
}

int32_t ReportBadField(const char* fieldName, int32_t status, const std::string& value) {
  if (status == 0) return 0;
  CheckState& s = State();
  int32_t severity = 1;
  const char* text = FieldCheckText(status, &severity);
  // Only a higher severity replaces the remembered status: 4, then 2, then 5 leaves 2, and among
  // equals the first stays.
  if (s.status == 0 || s.severity < severity) {
    s.status = status;
    s.severity = severity;
  }
  const std::string line = std::string("         Bad Field- ") + fieldName + ":" + text + " = " + value;
  if ((s.mode == kCheckToHandheld && severity > 0) || (s.mode != kCheckToHandheld && severity == 1)) {
    TraceMsg(line.c_str(), 3);
    if (g_collector) g_collector->m_lines.push_back({fieldName, line});
  } else if (severity >= 2) {
    // The header is written once per record, ahead of its first line in the HotSync log.
    if (!s.headerLogged) {
      s.headerLogged = true;
      std::string description = s.describe ? s.describe() : std::string();
      description.erase(0, description.find_first_not_of(' ') == std::string::npos
                               ? description.size()
                               : description.find_first_not_of(' '));
      static const char* const kHeads[] = {"From HH: ", "From PC: ", "To HH:   "};
      // A mode outside 0 to 2 takes the first heading, which keeps the index inside the array.
      AddHotSyncLogEntry(kHeads[s.mode < 0 || s.mode > 2 ? 0 : s.mode] + description, kLogPlain);
    }
    AddHotSyncLogEntry(line, kLogPlain);
  }
  return status;
}

// The destructor clears the pointer instead of restoring an earlier one, so an inner collector
// would end an outer one's collecting.
BadFieldCollector::BadFieldCollector() { g_collector = this; }
BadFieldCollector::~BadFieldCollector() { g_collector = nullptr; }

int32_t ReportBadFieldNumber(const char* fieldName, int32_t status, long number) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", number);
  return ReportBadField(fieldName, status, text);
}

int32_t ReportBadDate(const char* fieldName, int32_t status, int year, int month, int day) {
  char text[48];
  std::snprintf(text, sizeof text, "%ld/%ld/%ld", long(month), long(day), long(year));
  return ReportBadField(fieldName, status, text);
}

int32_t ReportBadTime(const char* fieldName, int32_t status, int hour, int minute, int second) {
  char text[48];
  std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", long(hour), long(minute), long(second));
  return ReportBadField(fieldName, status, text);
}

int32_t ReportFieldAccessError(int32_t error) {
  ReportBadFieldNumber("Error Accessing a Field", 2, long(error));
  return 2;
}

}  // namespace qm
