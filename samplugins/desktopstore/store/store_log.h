// The store module's own log "OLLog.txt" in the handheld user's data folder: created afresh when
// the module starts, then opened, appended to and closed for every line so that it survives a
// crash of the host. A module without a log (no control file, no folder) skips every write.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

constexpr const char* kStoreLogName = "OLLog.txt";
constexpr const char* kStoreBuildText = "2.507 (172)";

// The current handheld user's data folder (from the Address Book control); false when the control
// file or that control is missing.
bool GetLogFolder(std::string* folder);
// Creates (or empties) the log at |path| with its header; false, and the log off, on failure.
bool CreateLogFile(const std::string& path);
// The module's start-up: the log in the data folder and the log clock. Nothing fails.
void StartStoreLog();
void StartLogClock();
bool IsStoreLogOn();
const std::string& StoreLogPath();

void TraceLog(const char* text);
inline void TraceLog(const std::string& text) { TraceLog(text.c_str()); }
void TraceLogString(const char* format, const char* text);
// One 32-bit value (a pointer prints its low 32 bits) through a 528-byte buffer; "%ld", "%lX" and
// their kin print the 32-bit value the format was written for.
void TraceLogPointer(const char* format, const void* value);
void TraceLogFormat(const char* format, uint32_t value);
void TraceLogRecID(const char* a, const char* b, const char* c);
// The text and " - Time: mmm:ss" since the log clock started, with a line end.
void TraceLogApi(const char* text);
// Several arguments: 32-bit values and texts, the "l" length modifiers read as 32 bits.
void TraceLogV(const char* format, ...);

// The format with every "l" length modifier removed, so that 32-bit arguments meet it on LP64.
std::string Format32(const char* format);

}  // namespace qm
