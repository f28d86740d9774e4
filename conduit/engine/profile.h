// The conduit profile: every value and hook by which the four conduits differ, so that one engine
// serves them all. A conduit module fills one constant profile and exports the engine's entry
// points over it (conduit_exports.h); the engine reads nothing conduit-specific from anywhere else.
// Facts of the data kind itself (tags, extensions, folders, string ids) stay in the foundation's
// data-kind table; the profile points at its row.
#pragma once

#include <cstdint>

#include "foundation/data_kind.h"
#include "foundation/status.h"
#include "platform/hotsync/conduit_api.h"
#include "platform/win32/win32.h"

class CKrBaseMonitor;
class CBaseRecord;
class CBaseTable;

namespace qm {

class CRecordCompare;
class CPsRecord;
class CPsField;

class CPsCtrl;
class CPsFile;
class CConduitMonitor;

// The course's check points, in course order; the profile gives each its line number.
enum CheckPoint : int {
  kCpStart,          // after the translator is installed
  kCpTracePath,      // after the trace path is built
  kCpDecided,        // after the sync-method decision
  kCpRemoveHistory,  // before the data files of a full resynchronisation are removed
  kCpUnload,         // before the unload pass
  kCpArchiveDelete,  // before the archive file of a full resynchronisation is removed
  kCpUpdate,         // before the update pass
  kCpArchive,        // before the computed archive
  kCpRelease,        // before the store module is released
  kCpDatedCopy,      // before the dated copy
  kCpTempFiles,      // after the temporary files are removed
  kCpFieldMap,       // after the field map is released
  kCpEnd,            // after the trace is closed
  kCheckPointCount
};

// Source names of the engine's units as this conduit's traces spell them ("CtlTMgr" or
// "CtlTMgr.cpp").
struct EngineSourceNames {
  const char* tmgr;         // translation driver
  const char* olAttach;     // store attach and folder map
  const char* threadCalls;  // keep-alive thread
  const char* fileHistory;  // file history
  const char* pilotCtl;     // session control
  const char* krCats;       // categories
  const char* krCompar;     // record comparison
  const char* krBasMon;     // base monitor
};

// What a failed disk-space check does.
enum class DiskShortAction {
  kReportAndFail,  // report -34 and return -1
  kLogAndStop,     // log the lines and stop with -1, reporting nothing
};

// Record comparison settings and compare policies of the shared record compare.
struct CompareSettings {
  const int16_t* contentExclusions = nullptr;  // fields content matching ignores (0-terminated)
  int16_t privateField = 0;
  int16_t categoryField = 0;
  // Bit n set: under sync method n the write-back's compare counts the desktop's deleted records as
  // new, so they are made anew. Under Synchronize a record the merged table still holds whose
  // desktop item was deleted is one the handheld changed: its change wins over the delete.
  uint32_t deletedAsNewMethods = (1u << 1) | (1u << 3) | (1u << 4);  // Synchronize, methods 3 and 4
  bool publicProtectByOneTimeBit3 = true;  // method 3 leaves public records alone unless one-time bit 3
  // The conduit's handling of one new record and its counterpart (null: none) before the standard
  // one (the Date Book's repeating events with their exception records): true when it handled the
  // record, with its status in *status.
  bool (*examineRecord)(CRecordCompare& compare, CPsRecord& record, CPsRecord* counterpart, bool byContent,
                        Status* status) = nullptr;
  // True when a field of a new record is not to be compared into its current counterpart (the
  // Date Book keeps the end date of an all-day span it widened on the way to the handheld).
  bool (*passOverField)(const CRecordCompare& compare, const CPsField& field,
                        const CPsRecord& current) = nullptr;
  // The conduit's handling of a current record that no new record claimed, before the standard
  // deletion (the Date Book deletes a series with its exceptions, and turns a changed occurrence
  // into a deleted one): true when it handled the record, with its status in *status.
  bool (*unclaimedRecord)(CRecordCompare& compare, CPsRecord& record, Status* status) = nullptr;
};

// The base monitor's per-conduit steps; each may be null (the step is then skipped).
struct MonitorHooks {
  Status (*openPsFile)(CKrBaseMonitor& monitor) = nullptr;
  Status (*getRemPriorTable)(CKrBaseMonitor& monitor) = nullptr;
  // The prior table "GetRemPriorTable" opened (null: none yet).
  CBaseTable* (*priorTable)() = nullptr;
  Status (*recoverPrivateRecords)(CKrBaseMonitor& monitor) = nullptr;
  Status (*markDeferredRecords)(CKrBaseMonitor& monitor) = nullptr;
  Status (*setDesktopCustomLabels)(CKrBaseMonitor& monitor) = nullptr;  // the Address Book's alone
  // Added steps: after "ObtainLocalTables", the index rebuild after the categories.
  Status (*afterObtainLocalTables)(CKrBaseMonitor& monitor) = nullptr;
  Status (*rebuildIndexAfterCategories)(CKrBaseMonitor& monitor) = nullptr;
  // Extra error traces of the monitor's course (null: none).
  const char* extraErrorTrace1 = nullptr;
  const char* extraErrorTrace2 = nullptr;
  // The completed-task switch: completed tasks are kept off the handheld, which is then rebuilt at
  // every HotSync, no handheld shortfall is logged, nor a handheld delete that fails.
  bool (*rebuildForCompletedTasks)(const CPsCtrl& ctrl) = nullptr;
  // True for a record the desktop overwrite does not send to the handheld (counted and traced
  // "Records Ignored").
  bool (*ignoreOnSend)(CKrBaseMonitor& monitor, const CBaseRecord& record) = nullptr;
  int32_t baseMonitorLine = 0;  // the line the base monitor's error traces carry
  // The status with which the desktop overwrite ends when the handheld's records cannot all be
  // deleted (0: the sync library's own).
  int32_t deleteAllFailure = 0;
  // The first of the two texts that log a handheld date moved to 1970 (the Date Book's 3336 and
  // 3337; the To Do List's 3356 and 3357).
  int32_t movedTo1970Text = 3336;
  // "SaveLocalTables": the local table copied into the handheld-side record file, then that file
  // written (the update pass reads it).
  Status (*copyTableToPsFile)(CKrBaseMonitor& monitor) = nullptr;
  // "ObtainLocalTables": the local table filled from the record file (the monitors that take their
  // load through the profile; null: no local table, 4101).
  Status (*loadLocalTable)(CKrBaseMonitor& monitor, CBaseTable& table) = nullptr;
  Status (*writePsFile)(CKrBaseMonitor& monitor) = nullptr;
  // Traces a record with a status before SendRemoteChanges acts on it.
  void (*traceRecord)(CKrBaseMonitor& monitor, const CBaseRecord& record) = nullptr;
  // True when a handheld change to a record deleted or archived on the desktop is the conduit's
  // private-record case (no modified-and-deleted entry).
  bool (*privateRecordRule)(CKrBaseMonitor& monitor, const CBaseRecord& handheld,
                            const CBaseRecord& local) = nullptr;
  // A side rebuilt from the handheld's records: a record copied back takes from the desktop's
  // table as it was what the handheld cannot hold of it (the Date Book's alarm before the
  // handheld's first day). Null: the copies stand as the handheld holds them.
  void (*keepWhatTheHandheldCannotHold)(CBaseRecord& copied, const CBaseRecord& before) = nullptr;
};

// What the session hands the monitor factory.
struct MonitorArgs {
  void* host = nullptr;  // OpenConduit's first argument, opaque
  const CSyncProperties* properties = nullptr;
  HINSTANCE instance = nullptr;
  CPsCtrl* ctrl = nullptr;
};

struct CConduitProfile {
  const DataKindRow* kind = nullptr;
  const char* traceFileName = nullptr;  // "Trace_Pellory.TXT"
  const char* traceTitle = nullptr;     // "Morlith Address Book Conduit"
  const char* courseSource = nullptr;   // "Pellory"
  int32_t checkPointLines[kCheckPointCount] = {};
  EngineSourceNames sources{};
  const char* archiveExtension = nullptr;
  int16_t categoryField = 0;
  CompareSettings compare{};
  bool servesSchedulePlus = true;  // 'Sch+' besides 'Ren ' (not the Memo Pad)
  // Disk check: the conduit folder (false: the user data folder) and the reaction to a short disk.
  bool diskCheckConduitFolder = true;
  DiskShortAction diskShort = DiskShortAction::kReportAndFail;

  // ---- hooks (null: nothing) ----
  // Makes the conduit's monitor; the course reaches it only through this and its Engage.
  CConduitMonitor* (*createMonitor)(const CConduitProfile& profile, const MonitorArgs& args) = nullptr;
  void (*releaseTables)() = nullptr;  // at "ClearMorlithTables"
  void (*sessionStart)() = nullptr;   // once the user's control is loaded (the TZ guard)
  void (*sessionEnd)() = nullptr;     // in the release chain
  // After a successful session (the Address Book starts its e-mail resolver).
  void (*afterSuccess)(const CConduitProfile& profile, const CPsCtrl& ctrl, const char* userName) = nullptr;
  MonitorHooks monitor{};
};

}  // namespace qm
