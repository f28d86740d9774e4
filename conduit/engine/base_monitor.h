// The handheld side of a conduit: the base sync monitor, which runs one HotSync of a conduit's
// table against the handheld through the sync library in one of four modes, synchronises the
// category names and saves the local table for the update pass, and the record converter that
// turns raw handheld records into table records and back. A conduit derives both and fills the
// slots; what differs by name only comes from the profile's monitor hooks.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "conduit/engine/categories.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/monitor.h"
#include "conduit/engine/profile.h"
#include "platform/handheld/base_table.h"
#include "platform/handheld/sync_api.h"
#include "platform/hotsync/conduit_api.h"

namespace qm {
class CPsCtrl;
}

// Monitor modes (the first word of the sync properties).
constexpr int kModeFast = 0;
constexpr int kModeSlow = 1;
constexpr int kModeHandheldOverwrites = 2;
constexpr int kModeDesktopOverwrites = 3;

// Monitor statuses.
constexpr LONG kMonErrAppend = 4103;        // appending to a table failed
constexpr LONG kMonErrNoMemory = 4106;      // a raw buffer or the work buffer could not be had
constexpr LONG kMonErrCatMemory = 4108;     // the category block's buffer could not be had
constexpr LONG kMonErrToHandheld = 4109;    // no category block to write to the handheld
constexpr LONG kMonErrFromHandheld = 4110;  // the handheld's category block is missing or short
constexpr LONG kMonErrPurge = 4113;         // purging the handheld's deleted records failed
constexpr LONG kMonErrUnknownMode = 4114;
constexpr LONG kTolerableBusy = 16403;
constexpr LONG kTolerableTooBig = 16404;

// A handheld date or time that had to be moved into the handheld's range (the record is still
// converted).
constexpr LONG kConvDateClamped = 4176;

// How a packed date read from the handheld is held to valid values: a year before 1970 becomes
// 1970 with kConvDateClamped, a month outside 1..12 becomes 12, the day is held to its month
// (29 February of a year divisible by 4 stays), the hour to 0..23 and the minute to 0..59.
struct PackedDatePolicy {
  bool reportDayAndTime = true;  // moving the month, day, hour or minute gives kConvDateClamped too
};
constexpr PackedDatePolicy kDateBookDatePolicy{true};
// The To Do List reports only the year's move (the day is still held to its month).
constexpr PackedDatePolicy kToDoDatePolicy{false};

// A table record's id, status, category index and private flag as values.
inline DWORD RecordIdOf(const CBaseRecord& r) {
  DWORD id = 0;
  r.GetRecordId(id);
  return id;
}
inline int RecordStatusOf(const CBaseRecord& r) {
  int status = 0;
  r.GetStatus(status);
  return status;
}
inline int RecordCategoryOf(const CBaseRecord& r) {
  int category = 0;
  r.GetCategoryId(category);
  return category;
}
inline bool RecordPrivateOf(const CBaseRecord& r) {
  bool isPrivate = false;
  r.IsPrivate(isPrivate);
  return isPrivate;
}

// A raw-record buffer of the converter: its size and the zeroed bytes.
struct RawRecordBuffer {
  WORD size = 0;
  std::unique_ptr<BYTE[]> data;
};

class CKrRecordConverter {
 public:
  static constexpr size_t kWorkBufferSize = 8192;

  explicit CKrRecordConverter(int32_t owner = 0);
  virtual ~CKrRecordConverter() = default;

  // Slot 0: table record to raw handheld record; slot 1: raw record to table record.
  virtual LONG ConvertToRemote(CBaseRecord& record, SyncRawRecord& raw);
  virtual LONG ConvertFromRemote(CBaseRecord& record, const SyncRawRecord& raw);
  // Slots 2 and 3: the application-info block and a category manager. The base reads and writes
  // the standard category block (a conduit with more in its block adds its part after it).
  virtual LONG ConvertFromAppInfo(const SyncDbInfoBlock& info, CCategoryMgr& categories);
  virtual LONG ConvertToAppInfo(CCategoryMgr& categories, std::vector<BYTE>& block);
  // Slot 4: the application-info hook (generic info record, local table, mode, first-sync field).
  virtual LONG SynchronizeAppInfoBlock(SyncDbInfoBlock& info, CBaseTable* local, int mode, int firstSync);
  // Slot 5: byte-swaps every id of a position map read from the handheld.
  virtual LONG SwapPositionMap(DWORD* ids, WORD count);
  // Where the texts of a raw record begin (past its binary fields, as far as they can be told), so
  // that a record that cannot be read is named by its words.
  virtual size_t TextOffset(const SyncRawRecord& /*raw*/) const { return 0; }

  // The raw record's header from a table record: id, category index and the attribute bits
  // (private, archived, deleted by status, dirty when added or updated).
  static void HeaderToRemote(const CBaseRecord& record, SyncRawRecord& raw);
  // A table record's id, category index (0-15), archive bit, private flag and status (delete when
  // the raw record is deleted, update when dirty, else none) from the raw record.
  static void HeaderFromRemote(CBaseRecord& record, const SyncRawRecord& raw);

  // True for a raw record deleted on the handheld without being archived: it carries no data. An
  // archived record is marked deleted too, but keeps its data for the desktop's archive.
  static bool CarriesNoData(const SyncRawRecord& raw) {
    return (raw.attributes & kSyncRecDeleted) && !(raw.attributes & kSyncRecArchived);
  }
  // Copies `text` (its first `bound` bytes) into `out` without CRs and terminates it; returns the
  // copied length + 1, so the next field starts after the terminator.
  static LONG StripCarriageReturns(char* out, const char* text, LONG bound);
  // Traces a raw record that cannot be read and gives the conversion's failure (4112).
  static LONG MalformedRecord(const SyncRawRecord& raw);
  // Traces a well-formed raw record longer than the conduit carries and gives 4115.
  static LONG LongRecord(const SyncRawRecord& raw);
  // The text without any CR.
  static std::string WithoutCarriageReturns(const std::string& text);
  // Copies packed record bytes into the converter's raw buffer and points the raw record at them;
  // `tooBig` (nothing copied) when they do not fit.
  static LONG PutRawBytes(std::vector<BYTE>& buffer, const std::vector<uint8_t>& bytes, SyncRawRecord& raw,
                          LONG tooBig);
  // Puts `text` with a CR before every LF into the work buffer, which grows for the expansion;
  // 4106 when the buffer cannot be had.
  LONG AddCarriageReturns(const char* text);
  const char* WorkText() const { return m_work.empty() ? "" : m_work.data(); }

  // The standard category block: the changed-categories word, 16 names of 16 bytes, 16 ids and the
  // last id. Unpacking marks the names the word flags as renamed; `used` gets the block's length.
  // 4110 when the block is shorter than that. A named category whose id an earlier one holds (files
  // written by other tools repeat ids) takes the next free id, as the handheld hands them out; its
  // name goes to `renumbered` when given.
  static LONG UnpackCategoryBlock(const BYTE* data, size_t size, CCategoryMgr& categories, size_t* used,
                                  std::vector<std::string>* renumbered = nullptr);
  // The names of the categories the last ConvertFromAppInfo gave new ids.
  const std::vector<std::string>& RenumberedCategories() const { return m_renumbered; }
  static void PackCategoryBlock(CCategoryMgr& categories, std::vector<BYTE>& block);

  static WORD SwapWord(WORD value) { return WORD((value >> 8) | (value << 8)); }
  static DWORD SwapLong(DWORD value) {
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
  }
  // Handheld time to the packed date word ((year - 1904) << 9 | month << 5 | day) and the hour and
  // minute, in the runtime's local time; an invalid time is repaired first (FixLongDate). A local
  // date past 2031 (east of universal time) is held to 2031-12-31, the last the word can carry.
  static void HandheldTimeToPacked(LONG handheldTime, WORD* date, BYTE* hour, BYTE* minute);
  // Handheld time broken down in the runtime's local time, nothing repaired; false when the
  // runtime cannot break it down.
  static bool HandheldTimeToLocal(LONG handheldTime, struct tm* local);
  // Packed date word with hour and minute to handheld time, the runtime deciding daylight time;
  // 0, or kConvDateClamped when the policy moved a part.
  static LONG PackedToHandheldTime(WORD date, int hour, int minute, const PackedDatePolicy& policy,
                                   LONG* handheldTime);
  // Whether a packed date word names a day that exists (its year aside).
  static bool IsPossiblePackedDate(WORD date);

  // A zeroed buffer of `size` bytes; 4106 (size 0) when memory is short.
  static LONG AllocateRawRecord(RawRecordBuffer& raw, WORD size);

 protected:
  int32_t m_owner;
  std::vector<char> m_work;
  std::vector<std::string> m_renumbered;
};

// One entry of the per-record decision's outcome in the HotSync log.
enum class MonitorLogEntry {
  kCopyToHandheldFailed,
  kPurgeFailed,
  kDeleteOnHandheldFailed,
  kModifyOnHandheldFailed,
  kCopyToDesktopFailed,
  kCategoryMoveFailed,
  kReadNextFailed,
  kSortWarning,
  kNotArchived,
  kDesktopFileNotSaved,
  kTooManyCategories,
  kCategoryDeleted,
  kModifiedOnBoth,
  kModifiedOnBothNotArchived,
  kModifiedAndDeleted,
  kDesktopShortfall,
  kHandheldShortfall,
  kMovedTo1970,          // a handheld date before 1970 was moved (the record is still used)
  kCategoryIdsRepeated,  // handheld categories that repeated an id were given ids of their own
  kRecordUnreadable,     // a handheld record that cannot be read was left on the handheld
  kRecordTooLong,        // a well-formed handheld record longer than the desktop takes, left there
  kArchivedUnreadable,   // an archived record that cannot be read was put back on the handheld
  kArchivedTooLong,      // an archived record longer than the desktop takes was put back there
  kUncarriedReplaced,    // a record the desktop cannot take was replaced by its desktop version
  kUncarriedDeleted,     // a record the desktop cannot take was deleted, as on the desktop
  kUnreadableRemoved,    // Desktop Overwrites Handheld removed a record that cannot be read
  kDatabaseUnreadable,   // the handheld database cannot be read (`name`: why)
  kDatabaseNotStored,    // the handheld could not store database `name` (the template's error code set)
};

// Flags of a conduit's record decision (its answer before the base's per-record decision).
constexpr int32_t kRecFlagConflict = 0x0001;  // counts as no flag
constexpr int32_t kRecFlagToHandheld = 0x0010;
constexpr int32_t kRecFlagToDesktop = 0x0020;
constexpr int32_t kRecFlagDeleted = 0x0100;
constexpr int32_t kRecFlagDesktopWins = 0x0200;
constexpr int32_t kRecFlagDeferredOffline = 0x1000;
constexpr int32_t kRecFlagDeferredLocked = 0x2000;

// Monitor statuses of the table passes.
constexpr LONG kMonErrNoRemoteTable = 4100;
constexpr LONG kMonErrLocalTables = 4101;
constexpr LONG kMonErrRecordToHandheld = 4111;
constexpr LONG kMonErrRecordFromHandheld = 4112;
constexpr LONG kMonErrRecordTooLong = 4115;  // well-formed, but longer than the desktop side takes

class CKrBaseMonitor : public qm::CConduitMonitor {
 public:
  // The conduit's profile and control are the session's.
  CKrBaseMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance);

  // Maps the control's sync method onto the mode and runs it; 4114 for an unknown mode.
  qm::Status Engage() override;
  int UsedSyncType() const override { return Mode(); }
  bool KeepsLastHotSyncRecords() override;
  // What the handheld holds after this HotSync (the handheld archive file) becomes the ".bak"
  // prior of a later slow sync.
  void Completed() override;
  LONG EngageStatus() const { return m_engageStatus; }

  // ---- slots, in their order ----
  virtual LONG ObtainRemoteTables();                                          // 0
  virtual LONG ObtainLocalTables();                                           // 1
  virtual LONG SaveLocalTables(const char* localPath);                        // 2
  virtual LONG PurgeLocalDeletedRecords();                                    // 3
  virtual LONG GetLocalRecordCount();                                         // 4
  virtual LONG AppendRecord(CBaseRecord& record, CBaseTable& table);          // 5: a clean copy
  virtual LONG AddRemoteRecord(CBaseRecord& record);                          // 6
  virtual LONG ChangeRemoteRecord(CBaseRecord& record);                       // 7
  virtual LONG CopyRecordsHHtoPC();                                           // 8
  virtual LONG CopyRecordsPCtoHH();                                           // 9
  virtual LONG FastSyncRecords();                                             // 10
  virtual LONG SlowSyncRecords();                                             // 11
  virtual LONG CreateTable(CBaseTable*& table);                               // 12
  virtual LONG SendRemoteChanges(CBaseTable* table);                          // 13
  virtual LONG ReadPositionMap();                                             // 14
  virtual LONG SynchronizeCategories();                                       // 15
  virtual LONG FlushPCRecordIDs();                                            // 16
  virtual LONG ArchiveByCategory();                                           // 17
  virtual LONG RecordAddedToLocal(CBaseRecord& record, LONG position);        // 18
  virtual LONG LocalRecordReplaced(CBaseRecord& record, LONG position);       // 19
  virtual LONG RecordAddedToRemote(CBaseRecord& record, LONG position);       // 20
  virtual LONG EngageStandard();                                              // 21
  virtual LONG EngageMode4();                                                 // 22
  virtual LONG EngageMode5();                                                 // 23
  virtual void DescribeRecord(const CBaseRecord& record, std::string& text);  // 24
  virtual void GetConduitTitle(char* buffer, size_t size);                    // 25
  ~CKrBaseMonitor() override;                                                 // 26

  // ---- registration ----
  LONG Register();
  void Unregister(LONG status);
  static bool IsCommsError(LONG status) { return status != -1 && (status & kSyncErrCommMask); }
  static bool IsTolerableSyncError(LONG status) {
    return status == kTolerableBusy || status == kTolerableTooBig;
  }

  // ---- steps ----
  LONG ObtainRemoteCategories();
  LONG ObtainLocalCategories();
  // The per-record decision over the handheld record, the local record of its id and the prior
  // version (each may be null): statuses, archive table and log entries.
  LONG DecideRecord(CBaseRecord* handheld, CBaseRecord* local, CBaseRecord* prior, bool slow);
  void WriteLogEntry(MonitorLogEntry entry, const std::string& record = "", const std::string& name = "",
                     const std::string& side = "");

  // ---- state the conduits reach ----
  const qm::CConduitProfile& Profile() const { return *m_profile; }
  qm::CPsCtrl* Ctrl() const { return m_ctrl; }
  CSyncProperties& Properties() { return m_properties; }
  int Mode() const { return m_properties.m_SyncType; }
  BYTE DbHandle() const { return m_dbHandle; }
  void SetDbHandle(BYTE handle) {
    m_dbHandle = handle;
    m_dbOpen = true;
  }
  const char* RemoteName() const { return m_properties.m_RemoteName[m_dbIndex]; }
  std::string UserFolderPath(const std::string& name) const;
  int32_t MapOption(int word, int32_t fallback) const;

  HWND m_hWnd = nullptr;
  void* m_host = nullptr;
  std::unique_ptr<CKrRecordConverter> m_pConverter;
  std::unique_ptr<CBaseTable> m_pLocalTable;
  std::unique_ptr<CBaseTable> m_pArchiveTable;
  std::unique_ptr<CBaseTable> m_pBackupTable;
  std::unique_ptr<CBaseTable> m_pRemoteTable;
  std::unique_ptr<CCategoryMgr> m_LocCategory;
  std::unique_ptr<CCategoryMgr> m_RemCategory;
  CCategoryMgr* m_PriorCatMgr = nullptr;  // the prior table's, not owned
  qm::CCatEntryList m_catEntries;         // the desktop's categories of this HotSync
  SyncDbInfoBlock m_dbInfo;
  HINSTANCE m_instance = nullptr;

 protected:
  // The current record file the decision marks archived records in (the session's).
  qm::CPsFile* RecordFile() const;
  const char* Source() const;

  // ---- the table passes, over the conduit's own record type ----
  // A conduit's monitor fills its slots 0 and 5-11 with these and answers the questions below.
  // A fresh work record of the conduit's table type.
  virtual std::unique_ptr<CBaseRecord> NewWorkRecord() { return nullptr; }
  // Traces and checks a record just read from the handheld, or about to be written to it.
  virtual void CheckPassRecord(CBaseRecord& /*record*/, bool /*toHandheld*/) {}
  // The conduit's record decision before the base's: kRecFlag* flags.
  virtual int32_t ProcessPassRecord(CBaseRecord& /*handheld*/) { return 0; }
  // The record of a table with an id (null: none).
  virtual CBaseRecord* FindPassRecord(DWORD id, CBaseTable* table);
  // Whether two records hold the same, for the record decision: the record's own equality, unless
  // the conduit's two sides write one value in two ways.
  virtual bool SameRecord(CBaseRecord& a, CBaseRecord& b) { return a.Equals(b); }
  // A handheld and a desktop record SameRecord takes as one though they differ: the desktop's
  // table record, which becomes the last HotSync's copy, takes what the handheld holds finer.
  virtual void TakeHandheldForm(CBaseRecord& /*handheld*/, CBaseRecord& /*desktop*/) {}

  // Slot 0 without the remote table: opens the handheld database, creating it when missing except
  // when the handheld overwrites the desktop.
  LONG OpenHandheldDatabase(const char* source);
  // Slot 5: a clean copy (status and archive bit cleared) appended to the table; 4103.
  LONG AppendCleanCopy(CBaseRecord& record, CBaseTable& table);
  // Slots 6 and 7: writes the record to the handheld (clean) and takes the id it gets; 4111 when the
  // record cannot be converted.
  LONG WriteToHandheld(CBaseRecord& record);
  // The next handheld record (by index, or the next modified one) into `into`: converted, traced and
  // checked. A date moved into the handheld's range is logged and the record kept. A record that
  // cannot be read (a malformed one, or one larger than any the conduit takes) is named in the log
  // and left on the handheld: `*skipped` is set and `into` holds nothing. Any other conversion
  // failure gives 4112.
  LONG ReadFromHandheld(bool modifiedOnly, WORD index, CBaseRecord& into, bool* skipped);
  // Slots 8 and 9 and the pass of slots 10 and 11. `continueAfterFailedWrite`: a record that cannot
  // be written is logged and the walk goes on (else it ends the walk).
  LONG CopyAllHandheldToLocal(const char* source);
  LONG CopyAllLocalToHandheld(const char* source, bool continueAfterFailedWrite);
  LONG SyncRecordsPass(bool slow, const char* source);
  // Slot 11's start: the backup table opened from the ".bak" copy and the local records marked
  // pending (not yet found on the handheld).
  void PrepareSlowSync();
  // "<user folder>\\<local file name>.bak".
  std::string BackupPath() const;
  size_t m_readBufferSize = 9000;  // the raw-record buffer of the passes' reads
  // The slow sync's new desktop records without a handheld id (PrepareSlowSync), which a handheld
  // record of the same contents pairs with.
  std::vector<CBaseRecord*> m_newLocalRecords;
  // Desktop records marked changed only to file them under a category just made on the handheld:
  // no change of the user's, so a handheld deletion or archive of them stands.
  std::set<DWORD> m_refiledIds;
  LONG m_ignored = 0;  // records the last desktop overwrite did not send
  // The handheld records this HotSync could not read, by id, with the bytes they held.
  std::map<DWORD, std::vector<BYTE>> m_unreadable;
  // The private handheld records this HotSync found changed while private records are not
  // synchronised: the change is held back, not carried, so the record stays changed on the
  // handheld until a HotSync carries it.
  std::set<DWORD> m_heldBackPrivate;
  // The handheld records and fields whose corrections this HotSync logged.
  std::set<std::pair<DWORD, std::string>> m_correctionsLogged;

 private:
  void WriteHeadingOnce();
  void Archive(CBaseRecord& record);
  // A record read from the handheld against a table record: alike as the handheld holds them. The
  // handheld gives texts back in its own form (a line ends in CR LF, whatever the desktop wrote),
  // so the table record is taken through the converter to the handheld and back first.
  bool SameAsOnHandheld(CBaseRecord& handheld, CBaseRecord& record);
  LONG DeleteOnHandheld(CBaseRecord& record, bool* stop);
  LONG SaveToTable(CBaseTable& table, const char* path);
  void TraceCounts(LONG pc, LONG palm);
  // The steps of EngageStandard after the record pass of the sync method.
  LONG HandheldOverwritesDesktop(const qm::MonitorHooks& hooks);
  LONG RebuildShorterSide(const qm::MonitorHooks& hooks, bool privateRecordsOff, bool completedOff);
  void LogCountShortfall(bool privateRecordsSynced, bool completedOff);
  LONG SaveAndResetSyncFlags(const qm::MonitorHooks& hooks);
  // The record counts that leave out the records this HotSync could not read.
  LONG ReadableHandheldCount();
  LONG ReadableDesktopCount();
  // Names a record the desktop cannot take (unreadable, or `tooLong`) in the log (once a HotSync)
  // with what becomes of it, and keeps its desktop copy: a slow sync does not take it for deleted
  // on the handheld. An archived one is put back on the handheld rather than purged unarchived.
  // Under Desktop Overwrites Handheld an unreadable one is not kept: it is named as removed.
  void SkipUnreadableRecord(const SyncRawRecord& raw, bool tooLong);
  // Desktop Overwrites Handheld: reads the handheld records before they are replaced, so that a
  // record longer than the desktop takes stays and one that cannot be read is named.
  LONG FindRecordsTheDesktopCannotReplace();
  // Reads the raw record at `index` (the next modified one when `modifiedOnly`) whole into the
  // read buffer.
  LONG ReadRawFromHandheld(bool modifiedOnly, WORD index, SyncRawRecord& raw);
  // The unreadable records still on the handheld, which the record counts leave out.
  LONG UnreadableOnHandheld();
  // After the sync flags were reset: each unreadable record still as it was is marked dirty again,
  // so that every HotSync finds and names it until the user replaces it.
  void RemarkUnreadableRecords();
  // After the sync flags were reset: each held-back private record still private is marked dirty
  // again.
  void RemarkHeldBackPrivateRecords();
  // Before the save: each held-back private record keeps the version the last HotSync left, so
  // that the change still counts as one against it.
  void KeepHeldBackPriorVersions();
  // The desktop's copies of the unreadable records, which the record counts leave out too.
  LONG UnreadableOnDesktop();
  // Appends to the local table a clean copy of each unreadable record's desktop copy that `from`
  // holds and the local table does not.
  LONG KeepDesktopCopiesOfUnreadable(CBaseTable& from);
  // The "Bad Field" lines of a record read from the handheld, under a line that names the record:
  // each field of a record once a HotSync.
  void LogHandheldCorrections(const CBaseRecord& record, const std::vector<qm::BadFieldLine>& lines);
  // Deletes every handheld record but the unreadable ones.
  LONG DeleteAllButUnreadable();

  const qm::CConduitProfile* m_profile;
  qm::CPsCtrl* m_ctrl;
  CSyncProperties m_properties;
  int32_t m_afterProperties = 0;
  BYTE m_dbHandle = 0;
  bool m_dbOpen = false;
  int m_dbCount = 1;
  int m_dbIndex = 0;
  std::unique_ptr<BYTE[]> m_rawBuffer;
  HANDLE m_registration = nullptr;
  bool m_headingWritten = false;
  char m_heading[40] = {};
  LONG m_engageStatus = 0;
  std::vector<BYTE> m_readBuffer;
};

namespace qm {
// The record of a table with an id, or null. While a scope lives (a sync pass) ids are found
// through an index of each table, rebuilt when the table changes; outside one a table is searched
// row by row, so a table made later at the same address never meets an index of an earlier one.
CBaseRecord* FindRecordById(const CBaseTable* table, DWORD id);
// After a record's id was set outside the table's own operations: the indexes are rebuilt.
void InvalidateRecordIdIndexes();
// After one record of a table took an id: the table's index learns it (nothing is rebuilt).
void IndexRecordId(const CBaseTable* table, CBaseRecord* record);
struct RecordIdIndexScope {
  RecordIdIndexScope();
  ~RecordIdIndexScope();
  RecordIdIndexScope(const RecordIdIndexScope&) = delete;
  RecordIdIndexScope& operator=(const RecordIdIndexScope&) = delete;
};
// The first record of a table, in table order, that has no id yet, whose content key (`keyOf`:
// records that can pair share it) is `key`, and that `accept` takes. While a scope lives the
// records without id are indexed by their key (appended ones join, one that took an id drops out),
// so pairing each of n new records stays near linear; outside one the table is searched row by row.
CBaseRecord* FindNewRecordByContent(const CBaseTable* table, const std::string& key,
                                    std::string (*keyOf)(const CBaseRecord&),
                                    const std::function<bool(CBaseRecord&)>& accept);
// While one lives, FindNewRecordByContent takes only a record that `same` takes too (one that holds
// the same as the record being paired, in the fields the looser search leaves out as well), and
// notes a search that so found nothing but passed over a record `accept` took.
class ExactContentScope {
 public:
  explicit ExactContentScope(std::function<bool(CBaseRecord&)> same);
  ~ExactContentScope();
  ExactContentScope(const ExactContentScope&) = delete;
  ExactContentScope& operator=(const ExactContentScope&) = delete;
  bool PassedOver() const { return passedOver_; }

 private:
  friend CBaseRecord* FindNewRecordByContent(const CBaseTable*, const std::string&,
                                             std::string (*)(const CBaseRecord&),
                                             const std::function<bool(CBaseRecord&)>&);
  std::function<bool(CBaseRecord&)> same_;
  bool passedOver_ = false;
  ExactContentScope* outer_ = nullptr;
};
}  // namespace qm

// The To Do conduit's name for the packed-date conversion of a handheld time.
inline void LongDateToRawDate(LONG handheldTime, BYTE* hour, BYTE* minute, WORD* date) {
  CKrRecordConverter::HandheldTimeToPacked(handheldTime, date, hour, minute);
}
