// The record layer every conduit shares between the desktop side's record file and the conduit's
// handheld table: opening the record file, the load loop with its private, status and category
// rules, the copy loop that builds the output record file, the write-back (compare, save, keys
// file), private recovery, the private skip tests and the release. A conduit supplies its field
// ids, traced lines and the per-record conversions as a table of rows and hooks; the loops are
// the engine's.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/record_compare.h"
#include "foundation/control_file.h"
#include "foundation/key_list.h"
#include "foundation/record_model.h"

namespace qm {

// The map options and sync method the record rules read, taken from the session once per pass.
struct RecordLayerOptions {
  int32_t categoryOption = 1;    // word 0: 0 = categories do not travel by name
  int32_t privateOption = 0;     // word 2: 1 = private records stay on the handheld
  int32_t recoverOption = 1;     // word 3: private records are brought back
  int32_t privateWasOption = 0;  // word 5: word 2 at the previous HotSync
  int32_t method = kSyncSynchronize;
};
RecordLayerOptions CurrentRecordLayerOptions();

// Traced lines of the layer's statuses.
struct RecordLayerLines {
  int32_t open = 0;           // opening the record file
  int32_t loadKeepAlive = 0;  // a keep-alive failure of the load loop
  int32_t loadEnd = 0;        // the load loop's status
  int32_t copyMemory = 0;     // no memory for the output record file
  int32_t copyKeepAlive = 0;  // a keep-alive failure of the copy loop
  int32_t copyRecord = 0;     // no memory for a record of the output file (0: not traced)
  int32_t copyEnd = 0;        // the copy loop's status
  int32_t compare = 0;        // the write-back's compare
  int32_t save = 0;           // saving the record file
  int32_t keepAlive = 0;      // a keep-alive failure of the write-back
  int32_t key = 0;            // adding a key
  int32_t keysFile = 0;       // writing the keys file
  int32_t recoverKeepAlive = 0;
  int32_t recoverEnd = 0;  // a failed copy (0: not traced)
  int32_t priorOpen = 0;   // opening the previous handheld table
};

// What a conduit holds for one HotSync; a conduit's state derives from it.
struct RecordFiles {
  std::unique_ptr<CPsFile> current;  // the desktop unload (the input record file)
  std::unique_ptr<CPsFile> newFile;  // built from the merged table (the output record file)
  // What the handheld holds of each desktop record as the load gave it to the table (the table
  // record copied out before the merge), by the input file's record: a field that differs from
  // the desktop's is one the handheld holds only in part; a merged value equal to it is no change
  // of that field.
  std::unique_ptr<CPsFile> held;
  HeldCopies heldOf;
  // Set while a load only reads what the handheld holds (Handheld Overwrites Desktop): the input
  // file's records are left as they are, private ones kept apart are passed over, nothing is logged.
  bool heldOnly = false;
  std::unique_ptr<CPsKeyList> keys;          // written to the keys file
  std::unique_ptr<CBaseTable> prior;         // the handheld table of the last HotSync
  std::unique_ptr<CBaseIterator> priorById;  // made on the first look-up by id
};

// Reads the previous handheld table (the user's handheld archive file) into `fresh`, which the
// files then own; a missing file leaves it empty, another failure is traced at `line`. 0.
Status OpenPriorTable(RecordFiles& files, CBaseTable* fresh, const char* source, int32_t line);

// The trace's record line ending: the status word (" Key =", " ADD =", " UPDATE =", " DELETE =",
// " PENDING =", " ARCHIVE =", " Mixed (0x..) =") and the record id.
std::string RecordStatusTraceText(int status, DWORD id);

// The previous handheld table's record of an id, or null.
CBaseRecord* FindPriorRecord(RecordFiles& files, DWORD id);

// Per-record context the load loop hands the conduit's conversion.
struct LoadContext {
  const RecordLayerOptions& options;
  CCategoryMgr* categories;
  const CCatEntryList* catEntries;  // the desktop's categories of this HotSync (may be null)
  bool isPrivate;
};

// The rows and hooks of one conduit.
struct RecordLayerRows {
  const char* source = nullptr;  // traced source name
  int16_t nameField = 0;         // the compare's key field and the keys list's name
  int16_t privateField = 0;      // byte: the record is private
  int16_t linkField = 0;         // carried into the keys list when present (0: none)
  RecordLayerLines lines{};

  // Load loop: converts one record-file record into the table (it appends the table record
  // itself). Return a status to end the loop (kOk to continue; the record may be skipped).
  Status (*loadRecord)(CPsRecord& record, CBaseTable& table, const LoadContext& context) = nullptr;
  // Copy loop: called for every table record before the private rule (trace, field check).
  void (*beforeCopy)(CBaseRecord& record) = nullptr;
  // Copy loop: writes one table record (and what follows it) into the output file.
  Status (*copyRecord)(CBaseRecord& record, CPsFile& out, CCategoryMgr* categories,
                       const RecordLayerOptions& options) = nullptr;
  // Private recovery: puts a copy of a previous private record into the table (0 or a status).
  LONG (*copyPrivate)(CBaseTable& table, const CBaseRecord& record) = nullptr;
  // Traces a record (the recovery's dump line); may be null.
  void (*traceRecord)(const CBaseRecord& record) = nullptr;
  // Finds a record of the id in the table (null: a walk by id over the table).
  bool (*hasRecordId)(CBaseTable& table, DWORD id) = nullptr;
  // Where a desktop record's private flag comes from: its private field, or (for a conduit whose
  // desktop side keeps no private mark) the previous handheld record of the same id.
  bool privateFromPrior = false;
};

// The private flag a desktop record takes into the table (see `privateFromPrior`; no previous
// record: not private).
bool DesktopRecordPrivate(const RecordLayerRows& rows, const CPsRecord& record, const CBaseRecord* prior);

// The category index of a record-file record's category field for the table: with category
// option 0 the previous handheld record's, else the first part of the text that names a category
// (CategoryOfText, which may turn `status` into an update). The field is marked used unless its
// text is empty while categories travel by name.
int LoadRecordCategory(CPsRecord& record, int16_t field, const CBaseRecord* prior, const LoadContext& context,
                       int* status);
// The category text a table record is written with: "" for index 0 or with category option 0,
// else the manager's name of the index; false (no field) when the manager lacks the index.
bool RecordCategoryText(const CBaseRecord& record, const RecordLayerOptions& options,
                        CCategoryMgr* categories, std::string* text);

// Opens the desktop side's record file (file kind 6) when not open yet: the folder rules of the
// mail client's folder map, load flag 2 when data store 1 has no name; then the keys list.
Status OpenRecordFile(const RecordLayerRows& rows, RecordFiles& files);

// The table status of a record-file record: its change kind (1 add, 2 update, 3 delete), then the
// private-change mark, Re-Synchronize Once, and a private record that has to be added again.
int TableStatusOfRecord(const CPsRecord& record, bool isPrivate, const RecordLayerOptions& options);

// The category of a record-file category text: the first part that names a category of the
// manager with an index above 0 gives its index (0 when the desktop's entry is marked deleted) and
// name; a part under the old name of a category renamed on the handheld gives that category. An
// entry added on the handheld turns status 0 into 2. A record the desktop did not change since the
// last HotSync (status 0) stays in the category the handheld holds it under (`prior`'s: Unfiled, or
// one the text names too) unless this HotSync makes the text's category on the handheld. False when
// no part names one.
bool CategoryOfText(const std::string& text, CCategoryMgr* categories, const CCatEntryList* entries, int* id,
                    std::string* name, int* status, const CBaseRecord* prior = nullptr);

// In a Re-Synchronize, remembers for this HotSync the categories of the handheld that a desktop
// table record's category text names (`FiledAlike`); otherwise does nothing.
void RememberNamedCategories(const CBaseRecord& record, const std::string& text, const LoadContext& context);
// Whether handheld record `h` pairs by content with desktop record `d` as to its category: both
// filed alike; or, unless `exact`, in a Re-Synchronize, which pairs without the last HotSync's
// records, `h` filed under another category that `d`'s text names, or Unfiled. That is how the
// two sides hold a record the handheld filed itself while the desktop's list named categories
// the handheld lacked: the same record.
bool FiledAlike(const CBaseRecord& h, const CBaseRecord& d, bool exact);

// The HotSync log's report of a record's truncated fields (flag 0x100; ids below `belowId`): the
// note text (1050) for note fields, the field text (1051) for others, both from the calling
// module's strings; `extra` may report more for a field. When anything was reported, the record's
// description follows. True when anything was reported.
bool ReportTruncatedFields(const CPsRecord& record, int16_t belowId, bool (*extra)(const CPsField& field),
                           const std::string& description);
// Loads a text of the module whose code runs the engine.
std::string LoadModuleText(UINT id);

// The load loop: fills the table from the input record file. Under private option 1 a changed
// private flag sets the private-change mark (1 now private, 2 no longer) and a private record
// becomes deferred (0x3C) and, unless its flag just changed, is skipped; a record marked invalid
// (0x32) is skipped; every other record goes to the conduit's loadRecord. Then, under Desktop Overwrites
// Handheld with private option 1 and the recover option, recovers the previous private records.
LONG LoadTableFromRecordFile(const RecordLayerRows& rows, RecordFiles& files, CBaseTable& table,
                             CCategoryMgr* categories, const CCatEntryList* entries);
// The copy loop: a new output record file with the input file's header, then every table record
// that is not kept off by the private option.
LONG CopyTableToRecordFile(const RecordLayerRows& rows, RecordFiles& files, CBaseTable& table,
                           CCategoryMgr* categories);

// The write-back: the compare of the output file into the input file on the name field, the
// input file saved as file kind 2 with the save filter, the keys list from it and the keys file.
// `categories` are the desktop's categories of this HotSync (the monitor's; may be null).
Status WriteBackRecordFile(const RecordLayerRows& rows, RecordFiles& files, const CCatEntryList* categories,
                           bool handheldWins, uint32_t saveFilter);

// The write-back with the session's options: save filter 8 under Desktop Overwrites Handheld,
// else 65 with private handling, else 1; the compare's deleted desktop records count as new under
// the profile's handheld-wins methods.
Status WriteBackForSession(const RecordLayerRows& rows, RecordFiles& files, CKrBaseMonitor& monitor);
// Handheld Overwrites Desktop reads no desktop table of its own: what the handheld holds of each
// desktop record is read before the write-back, so that the overwrite keeps on the desktop what
// the handheld cannot hold (as Synchronize does).
void EnsureHeldCopies(CKrBaseMonitor& monitor, RecordFiles& files);

// Copies the previous table's private records that are not deleted and whose id the table does
// not hold yet.
LONG RecoverPrivateRecords(const RecordLayerRows& rows, CBaseTable& table, CBaseTable* prior);

// The private skip test of a record pair (handheld, table record): the input file's record with
// the table record's id decides.
bool IsPrivateSkipPair(const RecordFiles& files, const CBaseRecord& handheld, const CBaseRecord& desktop);
// The single test: under private option 1 a private table record is skipped when the input file
// has no record of its id or that record is not private.
bool IsPrivateSkipSingle(const RecordLayerRows& rows, const RecordFiles& files, const CBaseRecord& record);

// The desktop's categories of the HotSync whose local table is being filled (null outside that
// load): the table library calls the conduit's table member without its monitor.
const CCatEntryList* LoadingCategoryEntries();
// While it lives, the monitor's local table is being filled.
class LoadingMonitorScope {
 public:
  explicit LoadingMonitorScope(CKrBaseMonitor& monitor);
  ~LoadingMonitorScope();
  LoadingMonitorScope(const LoadingMonitorScope&) = delete;
  LoadingMonitorScope& operator=(const LoadingMonitorScope&) = delete;
};

// The monitor hooks around the record files, the same for every conduit whose state is the
// layer's RecordFiles: `Conduit` names its table type (`Table`, with the conduit-defined members
// OpenFromPsFile and CopyToPsFile), its state (`Files()`) and its rows (`Rows()`).
template <typename Conduit>
struct RecordFileHooks {
  using Table = typename Conduit::Table;
  // "OpenPsFile": the desktop side's record file and the keys list.
  static Status OpenPsFile(CKrBaseMonitor&) { return OpenRecordFile(Conduit::Rows(), Conduit::Files()); }
  // "GetRemPriorTable": the previous handheld table, once per HotSync.
  static Status GetRemPriorTable(CKrBaseMonitor&) {
    RecordFiles& files = Conduit::Files();
    return OpenPriorTable(files, files.prior ? nullptr : new (std::nothrow) Table, Conduit::Rows().source,
                          Conduit::Rows().lines.priorOpen);
  }
  // "ObtainLocalTables": the table filled through the conduit's member, with the monitor's
  // categories at hand.
  static Status LoadLocalTable(CKrBaseMonitor& monitor, CBaseTable& table) {
    LoadingMonitorScope scope(monitor);
    return Status(static_cast<Table&>(table).OpenFromPsFile(monitor.m_LocCategory.get()));
  }
  static Status RecoverPrivate(CKrBaseMonitor& monitor) {
    if (!monitor.m_pLocalTable) return kOk;
    return Status(
        RecoverPrivateRecords(Conduit::Rows(), *monitor.m_pLocalTable, Conduit::Files().prior.get()));
  }
  // "SaveLocalTables": the local table into the output record file.
  static Status CopyToPsFile(CKrBaseMonitor& monitor) {
    auto* table = static_cast<Table*>(monitor.m_pLocalTable.get());
    if (!table) return kOk;
    return Status(table->CopyToPsFile(monitor.m_LocCategory.get()));
  }
  static Status WritePsFile(CKrBaseMonitor& monitor) {
    return WriteBackForSession(Conduit::Rows(), Conduit::Files(), monitor);
  }
  static bool IsPrivateSkip(CKrBaseMonitor&, const CBaseRecord& first, const CBaseRecord& second) {
    return IsPrivateSkipPair(Conduit::Files(), first, second);
  }
};

// Releases what the layer holds (the engine's record file pointer first) and clears the folder
// rules.
void ReleaseRecordFiles(RecordFiles& files);

}  // namespace qm
