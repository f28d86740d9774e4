// The conduit's lines in the HotSync Manager's log: one message template per module whose
// placeholders name the desktop store, the conduit and its data, the banner written once before
// the first line, the maps from statuses to lines of the module's string table, and the support
// hint written once after the first explained error. Every line is copied into the trace file.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/message_template.h"
#include "platform/win32/win32.h"

namespace qm {

class CPsCtrl;

// Activity codes of the vendor's log entry call.
constexpr int32_t kLogPlain = -1;
constexpr int32_t kLogConduitStart = 19;  // a conduit's first entry
constexpr int32_t kLogConduitDone = 20;   // a conduit's last entry when it succeeded
constexpr int32_t kLogErrorEnd = 21;
constexpr int32_t kLogWarning = 22;
constexpr size_t kMaxLogLine = 123;
constexpr uint32_t kTimeoutCommError = 0x10002402;

// Steps of LogStepError.
constexpr int kStepUnload = 1;
constexpr int kStepCompare = 2;
constexpr int kStepUpdate = 3;
constexpr int kStepArchive = 4;

// Where log lines go: the vendor's log entry call (text, activity, flag 0). Tests and other hosts
// may install their own; null restores the vendor library.
using HotSyncLogWriter = LONG (*)(const char* text, LONG activity, BYTE flag);
void SetHotSyncLogWriter(HotSyncLogWriter writer);

// The module whose string table holds the log texts (null = the main program).
void SetLogModule(HINSTANCE instance);
// The module's one template (the progress texts use it too).
CPsMessageTemplate& GetLogTemplate();
// Forgets the banner and hint flags and the template's values (a new load of the module).
void ResetHotSyncLog();

void InitLogPlaceholders(const CPsCtrl* ctrl);
void InitLogPlaceholders(uint32_t storeCode, int32_t conduitType);
void SetLogPlaceholderText(int index, const std::string& text);

void LogConduitBanner();
void AddHotSyncLogEntry(const std::string& text, int32_t activity);
void AddHotSyncLogString(UINT id, int32_t activity);
void AddHotSyncLogStrings(UINT firstId, UINT lastId, int32_t activity);
LONG AddHotSyncLogLine(const std::string& text, int32_t activity);
void LogSupportHintOnce();

void LogOutlookError(int32_t status);
void LogSchedulePlusError(int32_t status);
void LogDataAccessError(uint32_t storeKind, int32_t status);
// Whether a status has lines of its own in the file-error map (a locked file, a full disk ...).
bool HasFileErrorLines(int32_t status);
// The file a file fault of `status` met: the next lines logged for that status name it.
void NoteFailedFile(const std::string& windowsPath, int32_t status);
void LogSetupError(int32_t status);
// `changed`: the step stopped after records may have been written on either side (the
// handheld synchronised, the desktop updated in part), so the lines say so instead of saying the
// data is unchanged.
void LogStepError(int step, int32_t status, bool changed = false);
void LogUnexpectedUserError(const std::string& userName);
void LogCommError(uint32_t error);

// A format from a string table with the Windows meaning of "%ld" / "%lx" (32 bits).
std::string FormatWin32(const std::string& format, int32_t a = 0, int32_t b = 0, const char* text = nullptr);

}  // namespace qm
