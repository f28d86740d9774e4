// The progress dialog's shared state, between the setters the conduit's thread calls and the
// dialog thread (progress.cpp and progress_dialog.cpp only).
#pragma once

#include <array>
#include <atomic>
#include <string>

#include "conduit/engine/progress.h"

namespace qm {

constexpr int32_t kDiagnosticNoUpdates = 6;     // the dialog copies nothing
constexpr int32_t kDiagnosticTimeCritical = 8;  // the dialog thread runs at time-critical priority
constexpr DWORD kProgressPoll = 100;

struct ProgressState {
  const void* owner = nullptr;
  HINSTANCE instance = nullptr;
  std::array<std::string, kProgressLineCount> lines;
  std::array<std::atomic<bool>, kProgressLineCount> dirty{};
  std::atomic<bool> busy{false};
  std::atomic<bool> close{false};
  std::atomic<HWND> window{nullptr};
  UINT interval = 100;
  std::atomic<int32_t> diagnostic{0};
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  HWND hotSync = nullptr;
  RECT hotSyncRect{};
  HWND front = nullptr;  // the foreground window before the dialog came up
};

ProgressState& Progress();

}  // namespace qm
