// The error logger and the trace module: one trace file per deliverable and HotSync, lines written
// at or below the trace level, the error logger every failing call site passes its status through,
// and the closing line. Module-wide state, guarded by one lock (the keep-alive thread writes too).
// The control dumps of the start of a sync build on this and on the control file.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/status.h"

namespace qm {

constexpr const char* kTraceBuildText = "2.507 (172)";

// Event kinds of TraceEvent / TraceEventValue.
constexpr int kTracePlain = 0;
constexpr int kTraceCall = 1;
constexpr int kTraceReturn = 2;
constexpr int kTraceStarting = 3;
constexpr int kTraceEnd = 4;
constexpr int kTraceLog = 5;

// Levels of trace lines: a line is written when its level is at or below the trace level.
constexpr int kTraceLevelError = 1;   // what went wrong
constexpr int kTraceLevelEvent = 2;   // the start and end of operations
constexpr int kTraceLevelDetail = 3;  // the steps and values between them

// The error logger: writes the status with the source name (cut after its last backslash) and the
// line, raising the trace level to 5; returns the status unchanged. Status 0 writes nothing.
int32_t TraceError(int32_t status, const char* sourceFile, int32_t line);
inline Status TraceError(Status status, const char* sourceFile, int32_t line) {
  return Status(TraceError(int32_t(status), sourceFile, line));
}

void SetTraceLevel(int level);
int GetTraceLevel();
void SetTraceLevelClamped(int level);

int OpenTraceFile(const std::string& path, const std::string& applicationName);
int CreateTraceFile();
void CloseTraceFile(int32_t closingValue);

void WriteTraceLine(const char* text, int level);
void TraceMsg(const char* text, int level);
void TraceLongMsg(const char* text, int level);
std::string TraceKindPrefix(int kind);
void TraceEvent(const char* text, int kind, int level);
void TraceEventValue(const char* label, int kind, int32_t value, int level);
void TraceValue(const char* label, int32_t value, int level);
void TraceLabeled(const char* label, const char* text, int level);
void SetTraceStep(const char* text);
void SetTraceRecord(const char* text, bool trace);
// The names the conduits' builds use for the same operations.
inline void SetTraceStepSz(const char* text) { SetTraceStep(text); }
inline void SetTraceRecordSz(const char* text, bool trace) { SetTraceRecord(text, trace); }
inline std::string GetTraceKindPrefix(int kind) { return TraceKindPrefix(kind); }
// "Env Var: <name> = <value>" (or "<Not Found>") at level 2; nothing for an empty or null name.
void TraceEnvironmentVariable(const char* name);
void TraceStartTimer(bool elapsedPrefix);
void SetTraceTimestamps(bool elapsedPrefix);

// Writes one printf-formatted line (at most 511 bytes before the writer's own cut) at `level`.
void TracePrintf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Dump support: while a dump runs no elapsed-time prefix is written; the blank flag puts an empty
// line before the next line.
void SetTraceDumping(bool on);
void SetTraceBlankBefore();
void DumpEnvironment();

// Holds the trace module for the length of one dump: another thread's lines wait until it ends,
// so a dump is never split, and no elapsed-time prefix is written inside it. Scopes nest.
class TraceDumpScope {
 public:
  TraceDumpScope();
  ~TraceDumpScope();
  TraceDumpScope(const TraceDumpScope&) = delete;
  TraceDumpScope& operator=(const TraceDumpScope&) = delete;

 private:
  bool m_wasDumping;
};

// A time-zone value that time code set aside; DumpEnvironment reports it.
extern std::string IgnoredTimeZoneText;

// The cause number of the last failed open or write of the trace file (file-exception causes).
int GetTraceFileErrorCause();
std::string GetTraceStep();
std::string GetTraceRecord();
// Forgets the whole trace state (tests; a new HotSync in the same process opens afresh).
void ResetTraceModule();

}  // namespace qm
