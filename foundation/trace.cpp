// The trace module: lines, events, values, the error logger, the trace file's header and closing
// line. The file is written as a text-mode file (line ends become CR LF on disk).
#include "foundation/trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/classlib/exceptions.h"
#include "platform/win32/win32.h"

namespace qm {

// Printed by DumpEnvironment when it is not empty, and cleared by ResetTraceModule.
std::string IgnoredTimeZoneText;

namespace {

// The state of the one trace file, guarded by g_lock. With hasObject true and file null the trace
// is still running and the next line reopens it; with hasObject false lines are dropped.
struct TraceState {
  int level = 0;
  std::string path;
  std::string application;
  SYSTEMTIME start{};
  DWORD startTick = 0;
  bool hasObject = false;  // the file object exists (the file may be closed between lines)
  HANDLE file = nullptr;   // open handle, null while closed
  int lastCause = 0;
  // One-shot requests for an empty line around the next line. WriteLineLocked clears them, but a
  // line dropped by its level leaves them set for the next one.
  bool blankBefore = false;
  bool blankAfter = false;
  // Remembers that the file already ends in an empty line, so that a following blankBefore does
  // not add a second.
  bool lastEndedBlank = false;
  bool elapsed = false;
  bool dumping = false;
  // The latest step and record are kept even when their lines are filtered out, so that TraceError
  // can still name them.
  std::string step;
  std::string record;
};

// Recursive because public functions call each other while holding it, such as CloseTraceFile
// calling TraceValue, and because TraceDumpScope keeps it over a whole dump.
std::recursive_mutex g_lock;
TraceState g;

using Lock = std::lock_guard<std::recursive_mutex>;

// Results longer than 511 bytes are cut.
std::string VPrintf(const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = VPrintf(fmt, ap);
  va_end(ap);
  return text;
}

// Keeps the Windows error as a CFileException cause, which GetTraceFileErrorCause hands out.
void StoreCause(DWORD error) { g.lastCause = CFileException::OsErrorToException(LONG(error)); }

// Leaves hasObject alone, so the trace goes on with a reopen at the next line; DropObject is the
// one that ends it.
void CloseHandleOnly() {
  if (g.file) CloseHandle(g.file);
  g.file = nullptr;
}

void DropObject() {
  CloseHandleOnly();
  g.hasObject = false;
}

// Appends text as a text-mode file holds it: every LF as CR LF.
void AppendText(std::string* out, const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '\n') out->push_back('\r');
    out->push_back(text[i]);
  }
}

// Writes bytes already in their on-disk form.
bool WriteRaw(const char* out, size_t size) {
  DWORD written = 0;
  // A short write counts as a failure too; when the system gives no error code for it, a full disk
  // is recorded.
  if (!WriteFile(g.file, out, DWORD(size), &written, nullptr) || written != size) {
    DWORD err = GetLastError();
    StoreCause(err ? err : ERROR_HANDLE_DISK_FULL);
    return false;
  }
  return true;
}

// Writes text as a text-mode file does: every LF goes to disk as CR LF.
bool WriteText(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendText(&out, text.data(), text.size());
  return WriteRaw(out.data(), out.size());
}

// Tries up to six times, a second apart, but only while another program holds the file; any other
// error ends it at once. The caller's lock is held during the waits. On failure the object is
// dropped, so later lines do not wait again.
bool Reopen() {
  for (int attempt = 0;; ++attempt) {
    HANDLE h = CreateFile(g.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      g.file = h;
      // An existing file opens at its start, so without this move the new line would overwrite the
      // header.
      SetFilePointer(h, 0, nullptr, FILE_END);
      return true;
    }
    DWORD err = GetLastError();
    StoreCause(err);
    if (g.lastCause != CFileException::sharingViolation || attempt >= 5) break;
    Sleep(1000);
  }
  DropObject();
  return false;
}

// Appends text as a text-mode file holds it to `out`, which has room for twice its length.
size_t AppendText(char* out, const char* text, size_t size) {
  size_t n = 0;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == '\n') out[n++] = '\r';
    out[n++] = text[i];
  }
  return n;
}

// Longest text of one line, without prefix and line ends; the rest is cut. TraceLongMsg splits
// longer texts.
constexpr size_t kLineMax = 119;

// The caller must hold g_lock. A line is written when its level is at or below the current one, so
// lower numbers are the more important lines.
void WriteLineLocked(const char* text, int level) {
  if (level > g.level || !g.hasObject || !text) return;
  const size_t length = strnlen(text, kLineMax);
  if (g.file || Reopen()) {
    // One write for the whole line, so that a reader of the file never meets half of it; built
    // on the stack: a blank line, the time, the text with every LF doubled, and two line ends.
    char out[2 + 32 + 2 * kLineMax + 4];
    size_t n = 0;
    if (g.blankBefore && !g.lastEndedBlank) out[n++] = '\r', out[n++] = '\n';
    if (g.elapsed && !g.dumping) {
      DWORD ms = GetTickCount() - g.startTick;
      int32_t seconds = int32_t(ms / 1000);
      char stamp[16];
      // The minutes run on past the hour: 3725 seconds give "62:05 ". snprintf returns the length
      // it wanted, so the copy is limited to what the buffer holds.
      const int made = std::snprintf(stamp, sizeof stamp, "%02d:%02d ", seconds / 60, seconds % 60);
      n += AppendText(out + n, stamp, std::min(size_t(made), sizeof stamp - 1));
    }
    n += AppendText(out + n, text, length);
    out[n++] = '\r', out[n++] = '\n';
    if (g.blankAfter) out[n++] = '\r', out[n++] = '\n';
    if (WriteRaw(out, n)) g.lastEndedBlank = g.blankAfter;
    // At level 5 the file is closed after each line and reopened for the next, at the price of an
    // open per line.
    if (g.level >= 5) CloseHandleOnly();
  }
  g.blankBefore = g.blankAfter = false;
}

std::string Cut(const char* text, size_t n) {
  std::string s(text ? text : "");
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

// Closes the file without a closing line and puts everything back to the defaults, level 0
// included.
void ResetTraceModule() {
  Lock lock(g_lock);
  CloseHandleOnly();
  g = TraceState{};
  IgnoredTimeZoneText.clear();
}

// Changes the filter alone: raising the level after OpenTraceFile skipped the file does not create
// it.
void SetTraceLevel(int level) {
  Lock lock(g_lock);
  g.level = level;
}

int GetTraceLevel() {
  Lock lock(g_lock);
  return g.level;
}

void SetTraceLevelClamped(int level) { SetTraceLevel(level < 0 ? 0 : level > 5 ? 5 : level); }

int GetTraceFileErrorCause() {
  Lock lock(g_lock);
  return g.lastCause;
}

std::string GetTraceStep() {
  Lock lock(g_lock);
  return g.step;
}

std::string GetTraceRecord() {
  Lock lock(g_lock);
  return g.record;
}

// Uses the path, application name and start time stored by OpenTraceFile, so that must run first.
// Anything already in the file is discarded. Gives 1 on success and 0 on failure, with the cause
// kept.
int CreateTraceFile() {
  Lock lock(g_lock);
  CloseHandleOnly();
  HANDLE h = CreateFile(g.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    StoreCause(GetLastError());
    g.hasObject = false;
    return 0;
  }
  g.file = h;
  g.hasObject = true;
  const SYSTEMTIME& t = g.start;
  std::string header =
      Printf("* %s Trace \n*\n* Started: %d/%d/%d %d:%02d:%02d\n*\n* Build: %s\n*\n\n", g.application.c_str(),
             t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute, t.wSecond, kTraceBuildText);
  if (!WriteText(header)) {
    DropObject();
    return 0;
  }
  // The header ends with an empty line, so the first event does not need another.
  g.lastEndedBlank = true;
  if (g.level >= 5) CloseHandleOnly();
  return 1;
}

int OpenTraceFile(const std::string& path, const std::string& applicationName) {
  Lock lock(g_lock);
  // The old file has to be closed before the delete below, since its handle does not share
  // deletion and the path may be the same.
  DropObject();
  g.path = path;
  g.application = applicationName;
  GetLocalTime(&g.start);
  TraceStartTimer(true);
  // Done at every level, so that a trace from an earlier run is not mistaken for this one's.
  DeleteFile(path.c_str());
  // At levels 0 and 1 no file is made and the answer is still 1; TraceError can create it later,
  // with the start time taken here.
  if (g.level > 1) return CreateTraceFile();
  return 1;
}

// The closing line has level 3, so at level 2 the trace ends without it; the file is closed either
// way.
void CloseTraceFile(int32_t closingValue) {
  Lock lock(g_lock);
  if (!g.hasObject) return;
  SYSTEMTIME t{};
  GetLocalTime(&t);
  std::string text = Printf("Trace File Closed at %d/%d/%d %d:%02d:%02d", t.wMonth, t.wDay, t.wYear, t.wHour,
                            t.wMinute, t.wSecond);
  g.blankBefore = true;
  if (closingValue != 0)
    TraceValue((text + ", Closing value").c_str(), closingValue, 3);
  else
    WriteLineLocked(text.c_str(), 3);
  DropObject();
}

void WriteTraceLine(const char* text, int level) {
  Lock lock(g_lock);
  WriteLineLocked(text, level);
}

void TraceMsg(const char* text, int level) { WriteTraceLine(text, level); }

void TraceLongMsg(const char* text, int level) {
  if (!text) return;
  Lock lock(g_lock);
  std::string s(text);
  // Short texts, the empty one included, give exactly one line; the loop below would write nothing
  // for an empty text.
  if (s.size() < 110) {
    WriteLineLocked(s.c_str(), level);
    return;
  }
  // Pieces of 110 stay under the line limit, so nothing is lost: 250 characters become lines of
  // 110, 110 and 30. The lock keeps other threads' lines from coming between them.
  for (size_t i = 0; i < s.size(); i += 110) WriteLineLocked(s.substr(i, 110).c_str(), level);
}

// The words for call, return, starting and end are padded to ten characters so that the texts
// after them line up. An unknown kind gets the bare marker.
std::string TraceKindPrefix(int kind) {
  const char* word = "";
  switch (kind) {
    case kTraceCall:
      word = "Call:     ";
      break;
    case kTraceReturn:
      word = "Return:   ";
      break;
    case kTraceStarting:
      word = "Starting: ";
      break;
    case kTraceEnd:
      word = "End:      ";
      break;
    case kTraceLog:
      word = "Log:  ";
      break;
    default:
      break;
  }
  return std::string("<--->:") + word;
}

namespace {
void EventLineLocked(const std::string& line, int kind, int level) {
  if (kind == kTraceCall || kind == kTraceStarting) g.blankBefore = true;
  if (kind == kTraceReturn || kind == kTraceEnd) g.blankAfter = true;
  // Stored before the level is checked, with the prefix included, so an error report can name a
  // step that was not written.
  if (kind >= 1 && kind <= 4) g.step = line.substr(0, 64);
  WriteLineLocked(line.c_str(), level);
}
}  // namespace

void TraceEvent(const char* text, int kind, int level) {
  Lock lock(g_lock);
  EventLineLocked(TraceKindPrefix(kind) + (text ? text : ""), kind, level);
}

void TraceEventValue(const char* label, int kind, int32_t value, int level) {
  Lock lock(g_lock);
  std::string prefix = TraceKindPrefix(kind), l = Cut(label, 119);
  // A value other than 0 is shown in hexadecimal as well: 255 gives "(0x000000ff) = 255".
  std::string line = value ? Printf("%s%s  (0x%08x) = %d", prefix.c_str(), l.c_str(), uint32_t(value), value)
                           : Printf("%s%s = %d", prefix.c_str(), l.c_str(), value);
  EventLineLocked(line, kind, level);
}

void TraceValue(const char* label, int32_t value, int level) {
  Lock lock(g_lock);
  g.blankBefore = g.blankAfter = true;
  std::string l = Cut(label, 119);
  std::string line = value ? Printf("%s = %d  (0x%08x)", l.c_str(), value, uint32_t(value))
                           : Printf("%s = %d", l.c_str(), value);
  WriteLineLocked(line.c_str(), level);
}

void TraceLabeled(const char* label, const char* text, int level) {
  Lock lock(g_lock);
  g.blankBefore = g.blankAfter = true;
  // Each half is cut on its own, so a long label cannot crowd out the text.
  WriteLineLocked((Cut(label, 59) + ": " + Cut(text, 59)).c_str(), level);
}

void SetTraceStep(const char* text) {
  Lock lock(g_lock);
  g.step = Cut(text, 64);
}

// The record is remembered for TraceError whatever the level; a null or empty text clears it.
void SetTraceRecord(const char* text, bool trace) {
  Lock lock(g_lock);
  g.record = Cut(text, 120);
  if (trace && !g.record.empty()) WriteLineLocked(("   " + g.record).c_str(), 4);
}

// Also restarts the time that the prefixes count from, which SetTraceTimestamps leaves running.
void TraceStartTimer(bool elapsedPrefix) {
  Lock lock(g_lock);
  g.elapsed = elapsedPrefix;
  g.dumping = false;
  g.startTick = GetTickCount();
}

void SetTraceTimestamps(bool elapsedPrefix) {
  Lock lock(g_lock);
  g.elapsed = elapsedPrefix;
  g.dumping = false;
}

void SetTraceDumping(bool on) {
  Lock lock(g_lock);
  g.dumping = on;
}

void SetTraceBlankBefore() {
  Lock lock(g_lock);
  g.blankBefore = true;
}

// Returns the status unchanged, so a caller can report and return it in one expression. A status
// of 0 writes nothing.
int32_t TraceError(int32_t status, const char* sourceFile, int32_t line) {
  if (status == 0) return 0;
  Lock lock(g_lock);
  // The level goes to 5 with the first error, so everything after it is traced in full. A level
  // already at 5 means the step and record lines are skipped.
  const bool first = g.level < 5;
  g.level = 5;
  // An error gets a trace file even when the level was too low for one until now.
  if (!g.hasObject) CreateTraceFile();
  std::string name(sourceFile ? sourceFile : "");
  size_t slash = name.rfind('\\');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  // The first line written uses up this request, and blankAfter is set just before the last, so
  // step, record and error stand together as one block.
  g.blankBefore = true;
  g.blankAfter = false;
  if (first) {
    if (!g.step.empty()) WriteLineLocked(("Step:  " + g.step).c_str(), 2);
    if (!g.record.empty()) WriteLineLocked(("Record:  " + g.record).c_str(), 2);
  }
  g.blankAfter = true;
  // A status of -208 is shown as "Error -208 < 0xffffff30 >".
  WriteLineLocked(Printf("Error %d < 0x%08x >  reported in C File: %s at Line: %d", status, uint32_t(status),
                         name.c_str(), line)
                      .c_str(),
                  2);
  return status;
}

void TracePrintf(int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // The text is formatted before the level is checked, so a filtered call still pays for it.
  std::string text = VPrintf(format, ap);
  va_end(ap);
  WriteTraceLine(text.c_str(), level);
}

// Holds the lock until the destructor, so lines of other threads wait until the dump is over. The
// scope must therefore end on the thread that began it.
TraceDumpScope::TraceDumpScope() {
  g_lock.lock();
  m_wasDumping = g.dumping;
  g.dumping = true;
}

TraceDumpScope::~TraceDumpScope() {
  // Puts back the earlier value rather than false, so scopes can nest, and does so while the lock
  // is still held.
  g.dumping = m_wasDumping;
  g_lock.unlock();
}

namespace {
// The variable's value from the process environment, or "<Not Found>".
std::string EnvironmentValue(const char* name) {
  char value[1024];
  DWORD n = GetEnvironmentVariable(name, value, sizeof value);
  // The call returns 0 for a missing variable and the needed size for one that does not fit; both
  // give the placeholder.
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string("<Not Found>");
}
}  // namespace

void TraceEnvironmentVariable(const char* name) {
  if (!name || !*name) return;
  Lock lock(g_lock);
  WriteLineLocked(Printf("Env Var: %s = %s", name, EnvironmentValue(name).c_str()).c_str(), 2);
}

void DumpEnvironment() {
  // Supplies the lock that WriteLineLocked needs and leaves the time prefix off the list.
  TraceDumpScope dump;
  // The leading LF puts an empty line before the heading.
  WriteLineLocked("\nSelected Environment Variables", 2);
  for (const char* name : {"PATH", "COMSPEC", "winbootdir", "windir", "TMP", "TEMP", "TZ"})
    WriteLineLocked(Printf("   %s = %s", name, EnvironmentValue(name).c_str()).c_str(), 2);
  if (!IgnoredTimeZoneText.empty())
    WriteLineLocked(Printf("  {TZ = %s was ignored}", IgnoredTimeZoneText.c_str()).c_str(), 2);
}

}  // namespace qm
