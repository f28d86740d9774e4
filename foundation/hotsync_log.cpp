// HotSync log lines. Module-wide state: the template, the banner and hint flags and the writer.
#include "foundation/hotsync_log.h"

#include <cstdio>

#include "foundation/control_file.h"
#include "foundation/data_kind.h"
#include "foundation/trace.h"
#include "platform/hotsync/hotsync_log.h"

namespace qm {

namespace {

// Everything the log functions remember between calls, one copy per module. ResetHotSyncLog
// replaces it whole, so a new member falls back to its default there unless it is carried over by
// hand.
struct LogState {
  CPsMessageTemplate tmpl;
  bool banner = false;
  bool hint = false;
  HotSyncLogWriter writer = nullptr;
  // The file the last file fault met, with that fault's status: named after the lines that
  // explain the status when they are logged for it.
  std::string failedFile;
  int32_t failedStatus = 0;
};

LogState& State() {
  // Built on first use, so logging does not depend on the order in which static objects are
  // constructed.
  static LogState state;
  return state;
}

std::string LoadOr(UINT id, bool* found) {
  std::string text;
  *found = State().tmpl.LoadText(id, &text);
  return text;
}

const char* StepName(int step) {
  switch (step) {
    case kStepUnload:
      return "Unload";
    case kStepCompare:
      return "Compare";
    case kStepUpdate:
      return "Update";
    case kStepArchive:
      return "Archive";
    default:
      return "Processing";
  }
}

// The lines of a file-system status: one id, or a run of two; 0 when the status has none.
bool FileErrorLines(int32_t status, UINT* first, UINT* last) {
  // A status with one line has the same id twice; 354 and 436 have two lines, for example 1219 and
  // 1220.
  static const struct {
    int32_t status;
    UINT first, last;
  } kMap[] = {{-34, 1203, 1203},  {-35, 1204, 1204},  {-36, 1205, 1205},  {-39, 1206, 1206},
              {-42, 1207, 1207},  {-43, 1208, 1208},  {-44, 1209, 1209},  {-45, 1210, 1210},
              {-50, 1211, 1211},  {-54, 1212, 1212},  {-108, 1213, 1213}, {-109, 1214, 1214},
              {-128, 1215, 1215}, {-192, 1216, 1216}, {-204, 1217, 1217}, {-208, 1218, 1218},
              {354, 1219, 1220},  {436, 1231, 1232}};
  for (const auto& entry : kMap) {
    if (entry.status == status) {
      *first = entry.first;
      *last = entry.last;
      return true;
    }
  }
  return false;
}

// The file of a fault of `status` noted since it was last logged ("" when none).
std::string TakeFailedFile(int32_t status) {
  std::string file;
  // The name is handed over only when its status matches; swapping also empties the stored copy.
  if (status == State().failedStatus) file.swap(State().failedFile);
  // Drops a note for another status as well, so an old file name cannot turn up under a later
  // error.
  State().failedStatus = 0;
  return file;
}

// A status's file-error lines, then, when it is known, the file or folder it met and what the user
// can do about it; the last line ends the error.
void AddFileErrorLines(int32_t status, UINT first, UINT last) {
  // Taken first because it decides where the error ends: without a file the last table line
  // carries kLogErrorEnd, with one that moves to the advice line after the name.
  const std::string file = TakeFailedFile(status);
  AddHotSyncLogStrings(first, last, file.empty() ? kLogErrorEnd : kLogPlain);
  if (file.empty()) return;
  AddHotSyncLogEntry("   " + file, kLogPlain);
  AddHotSyncLogString(status == kDiskFull ? 1202 : 1239, kLogErrorEnd);
}

// Comes before an error's lines so that the template holds the status when WriteLine expands them.
void BeginError(int32_t status, int32_t line) {
  State().tmpl.SetErrorCode(status);
  TraceError(status, "KrLog", line);
}

void WriteLine(std::string text, int32_t activity, bool errorBreak) {
  State().tmpl.Expand(&text);
  if (text.size() > kMaxLogLine) text.resize(kMaxLogLine);
  if (errorBreak && activity == kLogErrorEnd) text += "\r\n";
  TraceEvent(text.c_str(), kTraceLog, 2);
  HotSyncLogWriter writer = State().writer ? State().writer : &LogAddEntry;
  writer(text.c_str(), LONG(activity), 0);
}

}  // namespace

// A format takes a, then b, then text; it may stop early, but a string conversion has to be the
// third.
std::string FormatWin32(const std::string& format, int32_t a, int32_t b, const char* text) {
  // "%ld" and friends name 32-bit values here; drop the length modifier for int32_t arguments.
  std::string f;
  // Copies the format and removes the l from conversions such as %ld. There, i is 0 at the percent
  // sign, j moves past the l to 2, and i becomes 1, so the next round copies the d and the result
  // is %d.
  for (size_t i = 0; i < format.size(); ++i) {
    f += format[i];
    if (format[i] != '%') continue;
    size_t j = i + 1;
    while (j < format.size() && std::string("-+ #0123456789.").find(format[j]) != std::string::npos)
      f += format[j++];
    if (j < format.size() && format[j] == 'l' && j + 1 < format.size() &&
        std::string("dxXiu").find(format[j + 1]) != std::string::npos)
      ++j;
    i = j - 1;
  }
  char buffer[1024];
  // The formats come from the module's own string table.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buffer, sizeof buffer, f.c_str(), a, b, text ? text : "");
#pragma GCC diagnostic pop
  return buffer;
}

void SetHotSyncLogWriter(HotSyncLogWriter writer) { State().writer = writer; }

void SetLogModule(HINSTANCE instance) { State().tmpl.SetInstance(instance); }

CPsMessageTemplate& GetLogTemplate() { return State().tmpl; }

void NoteFailedFile(const std::string& windowsPath, int32_t status) {
  // Only the latest fault is kept; a second note replaces the first.
  State().failedFile = windowsPath;
  State().failedStatus = status;
}

void ResetHotSyncLog() {
  // The string table's module and the writer are settings of the host, so they survive; template
  // values, flags and the noted file do not.
  const HINSTANCE instance = State().tmpl.Instance();
  const HotSyncLogWriter writer = State().writer;
  State() = LogState{};
  State().tmpl.SetInstance(instance);
  State().writer = writer;
}

void InitLogPlaceholders(const CPsCtrl* ctrl) {
  if (ctrl) InitLogPlaceholders(ctrl->m_storeCode, ctrl->m_conduitType);
}

void InitLogPlaceholders(uint32_t storeCode, int32_t conduitType) {
  CPsMessageTemplate& t = State().tmpl;
  if (storeCode == kStoreNone)
    t.SetPimNameText("None");
  else if (storeCode == kStoreOutlook)
    t.SetPimName(603);
  else if (storeCode == kStoreSchedPlus)
    t.SetPimName(604);
  else
    t.SetPimNameText("????");
  // An unknown data kind keeps the earlier application name and title.
  if (const DataKindRow* row = FindDataKind(conduitType)) {
    t.SetAppName(row->appNameString);
    t.SetTitle(row->titleString);
  }
}

void SetLogPlaceholderText(int index, const std::string& text) { State().tmpl.SetText(index, text); }

void LogConduitBanner() {
  bool found = false;
  const std::string banner = LoadOr(602, &found);
  // WriteLine is called directly, since AddHotSyncLogEntry writes the banner itself while the flag
  // is false. A direct call here writes the banner again even if it was written before.
  State().banner = true;
  WriteLine(found ? banner : FormatWin32("Unable to find Log String ResID %ld", 602), kLogPlain, false);
}

void AddHotSyncLogEntry(const std::string& text, int32_t activity) {
  if (!State().banner) LogConduitBanner();
  WriteLine(text, activity, false);
}

void AddHotSyncLogString(UINT id, int32_t activity) {
  bool found = false;
  const std::string text = LoadOr(id, &found);
  AddHotSyncLogEntry(found ? text : FormatWin32("Unable to find Log String ResID %ld", int32_t(id)),
                     activity);
}

void AddHotSyncLogStrings(UINT firstId, UINT lastId, int32_t activity) {
  // At most ten ids are tried, firstId to firstId + 9; the longest run used here, 1021 to 1029,
  // has nine.
  for (UINT id = firstId; id <= lastId && id < firstId + 10; ++id) {
    bool found = false;
    const std::string text = LoadOr(id, &found);
    if (!found) {
      // When the last string is missing, a "--" line carries the activity, so the log still gets
      // the end of the error.
      if (id == lastId && activity != kLogPlain) AddHotSyncLogEntry("--", activity);
      return;
    }
    AddHotSyncLogEntry(text, id == lastId ? activity : kLogPlain);
  }
}

// Unlike AddHotSyncLogEntry it writes no banner, and it adds a line break after a kLogErrorEnd
// line.
LONG AddHotSyncLogLine(const std::string& text, int32_t activity) {
  WriteLine(text, activity, true);
  return 0;
}

void LogSupportHintOnce() {
  if (State().hint) return;
  State().hint = true;
  bool found = false;
  const std::string text = LoadOr(1080, &found);
  AddHotSyncLogLine(found ? text : FormatWin32("Unable to find Log String ResID %ld", 1080), kLogPlain);
}

// The start-up failures both desktop stores share: program missing, not launched, not answering.
bool LogStoreStartError(int32_t status) {
  // False means nothing was written and the caller has to choose its own lines.
  switch (status) {
    case 522:
      AddHotSyncLogString(1060, kLogErrorEnd);
      return true;
    case 523:
      AddHotSyncLogString(1065, kLogErrorEnd);
      return true;
    case 524:
    case 525:
    case 526:
      AddHotSyncLogStrings(1008, 1010, kLogErrorEnd);
      State().hint = true;  // these lines explain themselves
      return true;
    default:
      return false;
  }
}

void LogOutlookError(int32_t status) {
  BeginError(status, __LINE__);
  CPsMessageTemplate& t = State().tmpl;
  if (LogStoreStartError(status)) {
    // Can add the hint after 522 and 523, but not after 524 to 526, where LogStoreStartError has
    // set the flag.
    LogSupportHintOnce();
    return;
  }
  switch (status) {
    case 527:
    case 528:
    case 529:
    case 530:
    case 531:
      // The ids run parallel to the statuses: 527 gives 1313 and 531 gives 1317.
      AddHotSyncLogString(UINT(1313 + status - 527), kLogErrorEnd);
      break;
    case 532:
    case 533:
    case 534:
      AddHotSyncLogString(UINT(1307 + status - 532), kLogErrorEnd);
      break;
    case 535:
    case 536:
      AddHotSyncLogString(UINT(1318 + status - 535), kLogErrorEnd);
      break;
    case 541:
    case 542:
      // Set before the string is logged, because placeholders are expanded as the line is written.
      t.SetFile("Vantry.SAM");
      AddHotSyncLogString(UINT(1301 + status - 541), kLogErrorEnd);
      break;
    case 543:
      t.SetFile("MAPI32.DLL");
      AddHotSyncLogString(1303, kLogErrorEnd);
      break;
    case 544:
    case 545:
    case 546:
      t.SetFile("MAPI32.DLL");
      t.SetText(0, status == 544 ? "Eudora" : status == 545 ? "NetScape" : "Outlook Express");
      AddHotSyncLogString(1304, kLogErrorEnd);
      break;
    case 547:
      AddHotSyncLogString(1002, kLogErrorEnd);
      break;
    default:
      AddHotSyncLogStrings(1002, 1004, kLogErrorEnd);
      break;
  }
  LogSupportHintOnce();
}

void LogSchedulePlusError(int32_t status) {
  BeginError(status, __LINE__);
  if (!LogStoreStartError(status)) AddHotSyncLogStrings(1005, 1007, kLogErrorEnd);
  LogSupportHintOnce();
}

bool HasFileErrorLines(int32_t status) {
  UINT first = 0, last = 0;
  return FileErrorLines(status, &first, &last);
}

void LogDataAccessError(uint32_t storeKind, int32_t status) {
  BeginError(status, __LINE__);
  UINT first = 0, last = 0;
  if (FileErrorLines(status, &first, &last)) {
    AddFileErrorLines(status, first, last);
  } else {
    // With Outlook the ids come out as 1031, 1032, 1036, 1023 to 1025, 1033 and 1034, the last
    // ending the error.
    AddHotSyncLogStrings(1031, 1032, kLogPlain);
    if (storeKind == kStoreOutlook) AddHotSyncLogString(1036, kLogPlain);
    if (storeKind == kStoreSchedPlus) AddHotSyncLogString(1037, kLogPlain);
    AddHotSyncLogStrings(1023, 1025, kLogPlain);
    if (storeKind == kStoreOutlook) AddHotSyncLogStrings(1033, 1034, kLogErrorEnd);
    if (storeKind == kStoreSchedPlus) AddHotSyncLogString(1033, kLogErrorEnd);
  }
  LogSupportHintOnce();
}

void LogSetupError(int32_t status) {
  if (status == 0 || status == kSetupInitialSync) return;
  BeginError(status, __LINE__);
  // The level is not put back here, so it also holds for what is traced later.
  SetTraceLevel(5);
  switch (status) {
    case kOutlookProfileError:
      // Profile errors go to the trace alone: no log line and no support hint.
      TraceMsg("OutlookProfileError", 3);
      return;
    case kSchedPlusProfileError:
      TraceMsg("SchedPlusProfileError", 3);
      return;
    case 252:
      AddHotSyncLogStrings(2202, 2205, kLogErrorEnd);
      break;
    case 253:
      AddHotSyncLogStrings(1021, 1029, kLogErrorEnd);
      break;
    case 633:
      AddHotSyncLogStrings(2211, 2215, kLogErrorEnd);
      break;
    default:
      TraceMsg(FormatWin32("Unknown SetupError %ld", status).c_str(), 3);
      return;
  }
  LogSupportHintOnce();
}

void LogStepError(int step, int32_t status, bool changed) {
  BeginError(status, __LINE__);
  UINT first = 0, last = 0;
  if (FileErrorLines(status, &first, &last)) {
    AddHotSyncLogEntry(std::string("An error occurred during ") + StepName(step), kLogPlain);
    if (changed) AddHotSyncLogStrings(1046, 1047, kLogPlain);
    AddFileErrorLines(status, first, last);
  } else {
    bool found = false;
    const std::string format = LoadOr(1041, &found);
    // The status is passed twice and the step name third, so a text taken from the table has to
    // use them in that order.
    AddHotSyncLogEntry(found ? FormatWin32(format, status, status, StepName(step))
                             : FormatWin32("Unable to find Log String ResID %ld", 1041),
                       kLogPlain);
    if (changed) {
      // Neither "unchanged" nor "no records were changed": the step ran after records moved.
      AddHotSyncLogString(1042, kLogPlain);
      AddHotSyncLogStrings(1046, 1047, kLogPlain);
      // Ends on 1045; 1043 is left out, whereas the branch below logs 1042 to 1045 and closes with
      // 1040.
      AddHotSyncLogStrings(1044, 1045, kLogErrorEnd);
    } else {
      AddHotSyncLogStrings(1042, 1045, kLogPlain);
      AddHotSyncLogString(1040, kLogErrorEnd);
    }
  }
  LogSupportHintOnce();
}

void LogUnexpectedUserError(const std::string& userName) {
  BeginError(kUserNameChanged, __LINE__);
  // The name has to be in place before the lines are written and expanded; no support hint follows
  // this error.
  State().tmpl.SetText(0, userName);
  AddHotSyncLogStrings(1090, 1095, kLogErrorEnd);
}

void LogCommError(uint32_t error) {
  if (error == 0) return;
  BeginError(int32_t(error), __LINE__);
  bool found = false;
  // A timeout has a string of its own; all other codes share 1102.
  const UINT id = error == kTimeoutCommError ? 1101 : 1102;
  const std::string format = LoadOr(id, &found);
  AddHotSyncLogEntry(found ? FormatWin32(format, int32_t(error))
                           : FormatWin32("Unable to find Log String ResID %ld", int32_t(id)),
                     kLogPlain);
  LogSupportHintOnce();
}

}  // namespace qm
