// The log writes through the class library's text-mode file, so every LF reaches the disk as CR LF
// as it always has; times come from the platform clock (local time and the tick count).
#include "samplugins/desktopstore/store/store_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/control_file.h"
#include "platform/classlib/stdio_file.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/store/store_context.h"

namespace qm {

namespace {

constexpr size_t kFormatBuffer = 528;

// Date parts print unpadded and time parts with two digits, so 5 March 2024 gives "3/5/2024
// 06:07:08".
void WriteHeader(CStdioFile& file) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char created[160];
  std::snprintf(created, sizeof created, "* Created: %d/%d/%d %02d:%02d:%02d\n*\n* Build: %s\n\n\n",
                now.wMonth, now.wDay, now.wYear, now.wHour, now.wMinute, now.wSecond, kStoreBuildText);
  file.WriteString("* Outlook '97, '98, 2000 SAM Log File\n*\n");
  file.WriteString(created);
  file.Flush();
}

}  // namespace

// Copies the format one character at a time, tracking whether it is inside a conversion. "100%%
// %lu" becomes "100%% %u": the doubled percent stays whole for printf to reduce, and just the
// length modifier goes. A null format gives an empty string.
std::string Format32(const char* format) {
  std::string out;
  if (!format) return out;
  bool inSpec = false, justStarted = false;
  for (const char* p = format; *p; ++p) {
    const char c = *p;
    if (!inSpec) {
      out += c;
      inSpec = justStarted = c == '%';
      continue;
    }
    // A percent sign is literal only straight after the one that opened the conversion, hence the
    // separate justStarted flag.
    if (justStarted && c == '%') {
      out += c;
      inSpec = false;
      continue;
    }
    justStarted = false;
    if (c == 'l') continue;  // the value is 32 bits, whatever the format says
    out += c;
    // The conversion letter ends the skipping, so ordinary text keeps its letters: in "%d left"
    // the "l" of "left" survives.
    if (std::strchr("diouxXcspeEfgGn", c)) inSpec = false;
  }
  return out;
}

bool GetLogFolder(std::string* folder) {
  if (!folder) return false;
  // Cleared before any lookup, so a failure leaves an empty string and not the caller's old text.
  folder->clear();
  CPsUserCtrl user;
  if (user.LoadForCurrentUser() != 0) return false;
  const CPsCtrl* ctrl = user.GetCtrl(2);
  if (!ctrl) return false;
  *folder = ctrl->GetUserDataFolder();
  return !folder->empty();
}

bool CreateLogFile(const std::string& path) {
  StoreModuleContext& m = StoreModule();
  // The log counts as off until the header is written and the file closed; a failure on the way
  // leaves it off with an empty path.
  m.logOn = false;
  m.logPath.clear();
  try {
    CStdioFile file;
    if (!file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | CFile::typeText)) return false;
    WriteHeader(file);
    file.Close();
  } catch (CException* e) {
    // Class library exceptions are thrown as pointers, and Delete releases them; logging errors
    // end here and never reach the caller.
    e->Delete();
    return false;
  }
  m.logOn = true;
  m.logPath = path;
  return true;
}

void StartStoreLog() {
  std::string folder;
  if (GetLogFolder(&folder)) {
    if (!folder.empty() && folder.back() != '\\') folder += '\\';
    CreateLogFile(folder + kStoreLogName);
  }
  // The clock starts even when no log could be created.
  StartLogClock();
}

void StartLogClock() { StoreModule().startTick = GetTickCount(); }

bool IsStoreLogOn() { return StoreModule().logOn; }
const std::string& StoreLogPath() { return StoreModule().logPath; }

void TraceLog(const char* text) {
  const StoreModuleContext& m = StoreModule();
  if (!m.logOn || !text) return;
  try {
    CStdioFile file;
    // Opened without modeCreate, which would empty the file and lose the earlier lines. The
    // position then starts at the beginning, so the seek to the end must come before the write.
    if (!file.Open(m.logPath.c_str(), CFile::modeWrite | CFile::typeText)) return;
    file.SeekToEnd();
    file.WriteString(text);
    file.Close();
  } catch (CException* e) {
    e->Delete();
  }
}

void TraceLogString(const char* format, const char* text) {
  if (!StoreModule().logOn || !format) return;
  // The first call only measures. The buffer gets one extra byte for the terminator, which the
  // later resize drops again, so texts of any length fit. Null text prints as empty.
  int n = std::snprintf(nullptr, 0, format, text ? text : "");
  if (n < 0) return;
  std::string line(size_t(n) + 1, '\0');
  std::snprintf(line.data(), line.size(), format, text ? text : "");
  line.resize(size_t(n));
  TraceLog(line.c_str());
}

void TraceLogFormat(const char* format, uint32_t value) {
  if (!StoreModule().logOn || !format) return;
  char buffer[kFormatBuffer];
  // Output longer than 527 characters is cut to leave room for the terminator.
  std::snprintf(buffer, sizeof buffer, Format32(format).c_str(), value);
  TraceLog(buffer);
}

void TraceLogPointer(const char* format, const void* value) {
  TraceLogFormat(format, uint32_t(reinterpret_cast<uintptr_t>(value)));
}

void TraceLogRecID(const char* a, const char* b, const char* c) {
  std::string line = "RecID:";
  // A null part is left out together with its separator: "a", null, "c" gives "RecID:a, c".
  if (a) line += a;
  if (b) line += std::string(", ") + b;
  if (c) line += std::string(", ") + c;
  line += "\n";
  TraceLog(line.c_str());
}

void TraceLogApi(const char* text) {
  if (!StoreModule().logOn || !text) return;
  // Unsigned subtraction keeps the difference right when the tick count wraps past zero. An
  // elapsed 132000 ms gives 132 seconds, printed as 002:12.
  const uint32_t seconds = (GetTickCount() - StoreModule().startTick) / 1000;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, " - Time: %03u:%02u\n", seconds / 60, seconds % 60);
  TraceLog((std::string(text) + suffix).c_str());
}

void TraceLogV(const char* format, ...) {
  if (!StoreModule().logOn || !format) return;
  const std::string fixed = Format32(format);
  va_list args;
  va_start(args, format);
  // Measuring uses up an argument list, so it works on a copy and leaves args intact for the real
  // formatting.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fixed.c_str(), copy);
  va_end(copy);
  if (n >= 0) {
    std::string line(size_t(n) + 1, '\0');
    std::vsnprintf(line.data(), line.size(), fixed.c_str(), args);
    line.resize(size_t(n));
    TraceLog(line.c_str());
  }
  va_end(args);
}

}  // namespace qm
