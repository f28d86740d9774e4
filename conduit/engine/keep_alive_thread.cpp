// The keep-alive check and thread. The busy guard, stop flag and thread error are atomics read by
// both threads; a caller that finds the guard set returns at once instead of waiting. After an
// error is latched, the next check returns it and leaves the guard set, so later checks return 0. The latched
// error, the exhausted retries and the guard are cleared at the start of each HotSync (the
// session resets them), and within one HotSync an error is reported once.
#include "conduit/engine/keep_alive_thread.h"

#include <chrono>

#include "conduit/engine/engine_context.h"
#include "foundation/keep_alive.h"
#include "foundation/trace.h"
#include "platform/handheld/sync_api.h"

namespace qm {
namespace {

constexpr const char* kDefaultThreadSource = "ThreadCalls";
const char* g_threadSource = kDefaultThreadSource;  // set from the profile when the thread starts

int32_t Ping() {
  BYTE productId[160] = {};
  SyncSystemInfo info{};
  info.productId = productId;
  info.productIdSize = sizeof productId;
  return SyncReadSystemInfo(&info);
}

// Host milliseconds between two looks at the clock and the stop flag while a step passes.
constexpr DWORD kStepSlice = 10;

// One step of the thread: until the machine's clock has moved on by a step, or the thread is
// stopped. The thread waits for the clock and never moves it: on a virtual clock a sleeping
// background thread would drive time forward for every thread, by hours over one HotSync. The
// timed wait only passes host time, and a stop ends it at once.
void WaitOneStep(KeepAliveState& k) {
  const DWORD start = GetTickCount();
  std::unique_lock<std::mutex> lock(k.wakeMutex);
  while (!k.stop && GetTickCount() - start < kThreadStep)
    k.wake.wait_for(lock, std::chrono::milliseconds(kStepSlice), [&] { return k.stop.load(); });
}

DWORD KeepAliveThread(LPVOID) {
  KeepAliveState& k = Engine().keepAlive;
  for (int step = 0;; ++step) {
    if (step % kStepsPerCheck == 0)
      if (int32_t error = CheckHandheldCommTimed(true, g_threadSource, kThreadCheckLine))
        k.threadError = error;
    if (k.stop) return 0;
    WaitOneStep(k);
  }
}

Status FoundationHook(const char* source, int32_t line) {
  return CommStatus(CheckHandheldCommTimed(true, source, line));
}

}  // namespace

int32_t CheckHandheldCommTimed(bool timed, const char* source, int32_t line) {
  KeepAliveState& k = Engine().keepAlive;
  bool expected = false;
  if (!k.busy.compare_exchange_strong(expected, true)) return 0;
  if (int32_t latched = k.latchedError) return latched;  // the guard stays set
  SyncYieldCycles(1);
  int32_t result = 0;
  DWORD now = GetTickCount();
  DWORD last = k.lastPingTick;
  if (!timed || now - last > kPingInterval) {
    k.lastPingTick = now;
    result = Ping();
    if (result) result = RetryHandheldComm(result);
    if (result) {
      k.latchedError = result;
      SetTraceLevel(5);
      TracePrintf(3, "Palm Communications Error 0x%08X, Delay %d sec", uint32_t(result),
                  int32_t((GetTickCount() - last) / 1000));
      TraceError(result, source, line);
    }
    ++k.pingCount;
  }
  k.busy = false;
  return result;
}

int32_t RetryHandheldComm(int32_t error) {
  KeepAliveState& k = Engine().keepAlive;
  if (k.retriesExhausted) return error;
  for (int i = 0; i < kPingRetries && error; ++i) {
    SetTraceLevel(5);
    TracePrintf(3, "Retrying 0x%08X", uint32_t(error));
    Sleep(kRetryDelay);
    error = Ping();
  }
  if (error) k.retriesExhausted = true;
  return error;
}

int32_t GetLatchedCommError() { return Engine().keepAlive.latchedError; }

int StartProgressWait(const CConduitProfile& profile) {
  KeepAliveState& k = Engine().keepAlive;
  if (k.running) return 0;
  g_threadSource = profile.sources.threadCalls ? profile.sources.threadCalls : kDefaultThreadSource;
  TraceEvent("StartProgressWait", kTraceStarting, 2);
  if (int32_t error = CheckHandheldCommTimed(false, g_threadSource, kThreadStartLine)) return error;
  k.pingCount = 0;
  k.stop = false;
  k.threadError = 0;
  k.thread = CreateThread(nullptr, 0, KeepAliveThread, nullptr, 0, &k.threadId);
  if (!k.thread.load()) {
    SetTraceLevel(5);
    TraceMsg("Cant start thread", 3);
    return -1;
  }
  if (!SetThreadPriority(k.thread, THREAD_PRIORITY_TIME_CRITICAL)) {
    SetTraceLevel(5);
    TraceMsg("Cant set thread priority", 3);
  }
  k.running = true;
  return 0;
}

int32_t EndProgressWait() {
  KeepAliveState& k = Engine().keepAlive;
  if (!k.running) return 0;
  TraceEvent("EndProgressWait", kTraceStarting, 2);
  {
    // Set under the thread's lock, so that the stop cannot fall between its look at the flag and
    // its wait.
    std::lock_guard<std::mutex> lock(k.wakeMutex);
    k.stop = true;
  }
  k.wake.notify_all();
  // Polled every 100 ms; the wait returns as soon as the thread has ended.
  HANDLE thread = k.thread;
  DWORD code = 0;
  while (thread && GetExitCodeThread(thread, &code) && code == STILL_ACTIVE)
    WaitForSingleObject(thread, kThreadPoll);
  if (thread) CloseHandle(thread);
  k.thread = nullptr;
  k.running = false;
  return k.threadError;
}

bool IsKeepAliveThreadRunning() { return Engine().keepAlive.running; }

void InstallKeepAliveHook() { SetHandheldCommCheck(FoundationHook); }
void UninstallKeepAliveHook() { SetHandheldCommCheck(nullptr); }

}  // namespace qm
