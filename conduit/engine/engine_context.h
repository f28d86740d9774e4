// The engine's module-wide state: one context object per conduit module (each module compiles the
// engine in, so each has its own). It has two halves: what one HotSync may change and must not
// leak into the next (reset at the start of every OpenConduit), and what outlives a session (the
// translation manager's handle, the message counters, the posted error code, a store module kept
// loaded). Units keep nothing module-wide outside this object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/control_file.h"
#include "foundation/folder_rules.h"
#include "foundation/map_file.h"
#include "platform/corvenna/translation_manager.h"
#include "platform/interfaces/ol_root.h"
#include "platform/win32/win32.h"
#include "samplugins/folder_list.h"

class CBaseRecord;

namespace qm {

class CPsFile;
class CPsRecord;
struct CConduitProfile;

// Keep-alive check and thread. The flags are read by two threads.
struct KeepAliveState {
  std::atomic<uint32_t> lastPingTick{0};
  std::atomic<int32_t> latchedError{0};
  std::atomic<bool> retriesExhausted{false};
  std::atomic<bool> busy{false};
  std::atomic<int32_t> pingCount{0};
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<int32_t> threadError{0};
  std::atomic<HANDLE> thread{nullptr};
  DWORD threadId = 0;
  // Wakes the thread between its looks at the clock when it is asked to stop, so that ending a
  // step's wait costs no slice of host time.
  std::mutex wakeMutex;
  std::condition_variable wake;
};

// The translation status block the session fills for the driver (five words).
struct TranslationStatus {
  int32_t phase = 0;         // 1 unload, 2 update, 4 field-map set-up
  int32_t fieldMapMode = 0;  // non-zero overrides the driver's choice
  int32_t skipReconcile = 0;
  int32_t word3 = 0;
  int32_t word4 = 0;
};

// One attached store module (the desktop store or the second calendar store).
struct StoreAttach {
  HMODULE module = nullptr;
  IOLRoot* root = nullptr;
  int32_t releaseValue = 0;
  tagSyncTypeArray types{20, 0, 0, 0, 0};
  int32_t lastStatus = 0;
  bool releaseLatched = false;  // the second store's release request, never cleared
};

// The translation driver's block, folder list and format list, rebuilt for every pass.
struct DriverState {
  std::unique_ptr<TransBlk> block = std::make_unique<TransBlk>();
  std::vector<std::string> folderTexts;
  std::vector<const char*> folderPointers;
  FolderListDef folderList;
  HGLOBAL formats = nullptr;
  const struct DriverHooks* hooks = nullptr;  // during a pass, for the status callback
};

// The record decision's state of the handheld record at hand (compare_rules.h).
struct CompareRuleState {
  CPsRecord* desktop = nullptr;  // the reference record file's record of the handheld id
  int32_t folderType = 0;        // its field 121 (1: a public folder)
  uint32_t permissions = 15;     // 2 add, 4 change, 8 delete, 0x100 Crossed Swords
  int32_t conflictRule = 1;      // 2 the desktop wins, 3 the handheld wins, else a conflict
  int32_t syncMethod = 1;
  int32_t folderState = 0;      // the control's folder state word (19 offline, 20 no permissions)
  bool privateHandled = false;  // map option word 2 is 1: private records stay on the handheld
  // For the whole HotSync: 0x1000 (offline folder) / 0x2000 (Crossed Swords) when a record's
  // change was deferred (read after the sync flags were reset).
  int32_t deferral = 0;
};
// Reset at the start of every OpenConduit.
struct EngineSessionState {
  const CConduitProfile* profile = nullptr;
  HINSTANCE instance = nullptr;
  std::unique_ptr<CPsUserCtrl> userCtrl;
  CPsCtrl* ctrl = nullptr;  // owned by userCtrl
  int32_t dataType = 0;
  uint32_t desktopKind = 0;
  uint32_t handheldKind = 0;
  int32_t errorCodeAtStart = 0;
  TranslationStatus translation;
  int32_t unloadModeUsed = 0;  // the reconcile mode phase 1 actually ran
  std::unique_ptr<CPsMapFile> fieldMap;
  CPsFile* recordFile = nullptr;  // the monitor's loaded current file, for the computed archive
  CompareRuleState compareRules;
  CPsFolderTable folderMap;
  std::string storeUserName;
  std::string storeUserId;
  // Handheld ids whose record, changed on both sides, was kept twice: the desktop's version went
  // off as a new record, and the desktop record of the id takes the handheld's version.
  std::unordered_set<uint32_t> keptBothIds;
  // Of such a record (one without a series' exceptions): the record file's record of the id and
  // the copy made of it for the desktop's version. Where the item holds a value longer than the
  // record file, the compare leaves it to the desktop's version, and the handheld's version
  // becomes a new item.
  std::vector<std::pair<CPsRecord*, CPsRecord*>> keptBothCopies;
  // In a Re-Synchronize: the handheld's categories each desktop table record's text names
  // (record_layer.h, `RememberNamedCategories`).
  std::unordered_map<const CBaseRecord*, std::vector<int>> namedCategories;
};

// Kept across sessions while the module is loaded.
struct EngineKeptState {
  HMODULE translationManager = nullptr;
  TmINSTDef instance;
  std::atomic<int32_t> tickleCount{0};
  std::atomic<int32_t> ticklePilotCount{0};
  std::atomic<int32_t> messageCount{0};
  std::atomic<int32_t> postedError{0};
  StoreAttach desktopStore;
  StoreAttach secondStore;
  std::string installFolder;
  DriverState driver;
};

struct EngineContext {
  KeepAliveState keepAlive;
  std::unique_ptr<EngineSessionState> session = std::make_unique<EngineSessionState>();
  EngineKeptState kept;
};

EngineContext& Engine();
inline EngineSessionState& Session() { return *Engine().session; }

// Start of an OpenConduit: a fresh session half, the keep-alive latch, retries and guard cleared.
void ResetSessionState();
// Tests: forget everything, the kept half too (a kept store module or manager is not freed).
void ResetEngineForTests();

}  // namespace qm
