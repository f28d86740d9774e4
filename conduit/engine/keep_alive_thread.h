// Keeping the handheld's connection alive while the desktop works: the communication check
// (yield, ping with retries, one latched error per HotSync), the keep-alive thread that runs it
// every six seconds between StartProgressWait and EndProgressWait, and the hook through which the
// foundation's record loops call it. Sleeps and ticks come from the platform clock.
#pragma once

#include <cstdint>

#include "conduit/engine/profile.h"

namespace qm {

// Source names and lines of the thread's own checks.
constexpr int32_t kThreadStartLine = 216;
constexpr int32_t kThreadCheckLine = 192;
constexpr uint32_t kPingInterval = 4000;  // ms: a timed check pings at most this often
constexpr int kPingRetries = 10;
constexpr DWORD kRetryDelay = 2000;
constexpr DWORD kThreadStep = 500;
constexpr int kStepsPerCheck = 12;
constexpr DWORD kThreadPoll = 100;

// The check: 0 when the handheld answered or no ping was due; otherwise the communication error,
// once per HotSync (later checks return 0 without touching the handheld).
int32_t CheckHandheldCommTimed(bool timed, const char* source, int32_t line);
// Retries a failed ping up to ten times, two seconds apart; the last result.
int32_t RetryHandheldComm(int32_t error);
int32_t GetLatchedCommError();
// A communication error as a status; an error never narrows to 0.
inline Status CommStatus(int32_t error) {
  Status status = Status(error);
  return error && !status ? kIoError : status;
}

// 0 when the thread runs (or already ran), -1 when it cannot start, else the check's error.
int StartProgressWait(const CConduitProfile& profile);
// Stops the thread and returns its last error (0 without a thread).
int32_t EndProgressWait();
bool IsKeepAliveThreadRunning();

// Installs the timed check as the foundation's keep-alive hook (the record, archive and table
// loops then ping at most every 4000 ms); Uninstall puts the no-op back.
void InstallKeepAliveHook();
void UninstallKeepAliveHook();

}  // namespace qm
