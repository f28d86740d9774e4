// The Date Book's rows of the shared record layer (conduit/engine/record_layer.h): opening the
// desktop side's record file with the date checks, the per-record conversions of the load and
// copy loops, the write-back with the date corrections, private recovery through the table's
// derive operation, the private skip tests and the release. The monitor calls these by name.
#pragma once

#include <map>

#include "conduit/engine/record_layer.h"
#include "platform/handheld/datebook_table.h"

namespace qm {

// Map option words of the Date Book: keep the handheld's alarms, and its companion for new
// records. The private-as-new option is word 5, as for every conduit.
constexpr int kMapOptKeepAlarms = 10;
constexpr int kMapOptKeepAlarmsNew = 11;

// What the Date Book holds for one HotSync.
struct DateBookState : RecordFiles {
  const CCatEntryList* catEntries = nullptr;  // the monitor's desktop categories (may stay null)
  CPsRecord* parent = nullptr;                // the series the load loop's exception records belong to
  CDateBkRecord* parentRecord = nullptr;      // its table record
  // The changed occurrences the load made events of, each with its series' table record: what ties
  // them together whatever either now says.
  std::map<const CBaseRecord*, CDateBkRecord*> seriesOfOccurrence;
  // The handheld ids of appointments the handheld can no longer hold (the desktop moved them out of
  // its dates, or gave them a pattern it cannot repeat by), each with the appointment's log line:
  // the load made a deleted record of each, so that the handheld's copy goes.
  std::map<DWORD, std::string> leftHandheld;
};
DateBookState& DateState();
const RecordLayerRows& DateBookRecordLayer();

// The date checks of every record of the input record file (the first step of the load).
Status AnalyzePsFile(CPsFile* file);
// After the load: the handheld's copy of each appointment the handheld can no longer hold goes, as
// a deleted record of its id in `table`, and the appointment gives that id up (a copy the handheld
// changed comes to the desktop as an appointment of its own). Not when the handheld overwrites
// the desktop: the handheld's records stay as they are then.
void LeaveHandheld(CBaseTable& table, DateBookState& state);
// Names in the log each appointment whose handheld copy this HotSync removed.
void LogCopiesRemoved(DateBookState& state);

// Hooks of the monitor.
Status DateOpenPsFile(CKrBaseMonitor& monitor);
Status DateGetRemPriorTable(CKrBaseMonitor& monitor);
CBaseTable* DatePriorTable();
// After the categories were synchronised: the record file's index is rebuilt.
Status DateRebuildIndex(CKrBaseMonitor& monitor);
// "ObtainLocalTables": the local table from the record file (the monitor's categories).
Status DateLoadLocalTable(CKrBaseMonitor& monitor, CBaseTable& table);
// After "SyncResetSyncFlags": the deferred records marked modified again on the handheld.
Status DateMarkDeferredRecords(CKrBaseMonitor& monitor);
// Desktop Overwrites Handheld: a private record kept on the handheld side is not sent.
bool DateIgnoreOnSend(CKrBaseMonitor& monitor, const CBaseRecord& record);
void DateTraceRecordHook(CKrBaseMonitor& monitor, const CBaseRecord& record);
Status DateCopyToPsFileHook(CKrBaseMonitor& monitor);
Status DateWritePsFile(CKrBaseMonitor& monitor);
// The write-back itself: the date corrections on the output and input files, the compare, the
// save of the input file and the keys file. `categories` are the monitor's desktop categories.
Status DateWriteBack(const CCatEntryList* categories);
Status DateRecoverPrivateRecordsHook(CKrBaseMonitor& monitor);
LONG DateRecoverPrivateRecords(CBaseTable& table, CBaseTable* prior);
bool DateIsPrivateSkip(CKrBaseMonitor& monitor, const CBaseRecord& handheld, const CBaseRecord& desktop);
bool DateIsPrivateSkipSingle(const CBaseRecord& record);
void DateReleaseTables();

// The save filter of the write-back for a sync method and the map's options.
uint32_t DateSaveFilter(int32_t method, const RecordLayerOptions& options, int32_t keepAlarms,
                        int32_t keepAlarmsNew);

}  // namespace qm
