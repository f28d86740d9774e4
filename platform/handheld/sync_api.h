// The handheld sync library ("qm_sync"): the calls a conduit makes to read and write the
// connected handheld's databases during a HotSync, with their structures and statuses. Every call
// is thread-safe (a keep-alive thread pings while the conduit thread works). Changes made through
// an open database reach its file when the database is closed, by an atomic replace.
#pragma once

#include "platform/win32/win_types.h"

// ---- Statuses (32-bit). 0 is success. --------------------------------------------------------
constexpr LONG kSyncErrUnknown = 0x4001;
constexpr LONG kSyncErrBadArgument = 0x4002;
constexpr LONG kSyncErrNotFound = 0x4003;        // no such database or record; no more records
constexpr LONG kSyncErrNotOpen = 0x4004;         // the handle names no open database
constexpr LONG kSyncErrTooManyOpen = 0x4005;     // every handle is in use
constexpr LONG kSyncErrExists = 0x4006;          // create: the database exists
constexpr LONG kSyncErrReadOnly = 0x4007;        // a change through a handle opened read-only
constexpr LONG kSyncErrBufferTooSmall = 0x4008;  // the record or block is larger than the buffer
constexpr LONG kSyncErrCorrupt = 0x4009;         // the database file cannot be read
constexpr LONG kSyncErrNotRegistered = 0x400A;   // unregister of an unknown registration
constexpr LONG kSyncErrAlreadyOpen = 0x400B;     // the database is open on another handle
constexpr LONG kSyncErrStorage = 0x400C;         // the handheld could not store the database
constexpr LONG kSyncErrDatabaseFull = 0x400D;    // the database holds 65,535 records: no more fit
constexpr LONG kSyncErrDatabaseLocked = 0x400E;  // another program is writing the database
constexpr LONG kSyncErrRecordBusy = 0x4013;      // the record is in use on the handheld
constexpr LONG kSyncErrRecordTooBig = 0x4014;    // larger than a handheld record can be
// Communication errors carry bit 0x2000.
constexpr LONG kSyncErrCommMask = 0x2000;
constexpr LONG kSyncErrNoHandheld = 0x2004;  // no handheld is connected
constexpr LONG kSyncErrCommTimeout = 0x10002402;

// ---- Open modes ------------------------------------------------------------------------------
constexpr BYTE kSyncOpenRead = 0x80;
constexpr BYTE kSyncOpenWrite = 0x40;
constexpr BYTE kSyncOpenExclusive = 0x20;
constexpr BYTE kSyncOpenSecret = 0x10;  // accepted; private records are always shown

// ---- Record attributes -----------------------------------------------------------------------
constexpr BYTE kSyncRecDeleted = 0x80;
constexpr BYTE kSyncRecDirty = 0x40;
constexpr BYTE kSyncRecBusy = 0x20;
constexpr BYTE kSyncRecPrivate = 0x10;
constexpr BYTE kSyncRecArchived = 0x08;

constexpr DWORD kSyncMaxRecordSize = 65505;

// A raw record as it crosses the link. Reads fill every field but the buffer; the data is copied
// into `data` (capacity `bufferSize`), and `recordSize` tells its length. A record larger than the
// buffer gives kSyncErrBufferTooSmall with `recordSize` set and nothing copied. A deleted record
// carries no data. Writes take `recordId` (0 adds a record and returns its new id here),
// `attributes`, `category` (0-15), `recordSize` and `data`. The attributes are stored as given,
// except that a write made after SyncResetSyncFlags on the same open database also marks the
// record dirty: the next HotSync sees it as modified (how a conduit defers a record).
struct SyncRawRecord {
  BYTE dbHandle = 0;
  DWORD recordId = 0;
  WORD recordIndex = 0;  // read by index: the index to read
  BYTE attributes = 0;
  SHORT category = 0;
  DWORD bufferSize = 0;
  DWORD recordSize = 0;
  BYTE* data = nullptr;
};

// The create block: creator, type, card and name of the new database.
struct SyncCreateDbInfo {
  DWORD creator = 0;
  DWORD type = 0;
  WORD dbFlags = 0;
  BYTE cardNo = 0;
  BYTE reserved0 = 0;
  WORD version = 0;
  WORD reserved1 = 0;
  char name[32] = {};
  DWORD reserved2 = 0;
};
static_assert(sizeof(SyncCreateDbInfo) == 52);

// The database information record used to read an application-info block: the caller gives the
// buffer and its size (`totalBytes`); the read sets `bytesRead`.
struct SyncDbInfoBlock {
  char dbName[32] = {};
  WORD totalBytes = 0;
  WORD bytesRead = 0;
  BYTE* buffer = nullptr;
  DWORD reserved = 0;
};

// The system information the ping returns. The caller points `productId` at a buffer and puts
// its size in `productIdSize`; the call fills the buffer and sets `productIdSize` to the length.
struct SyncSystemInfo {
  DWORD romVersion = 0;
  DWORD locale = 0;
  BYTE productIdSize = 0;
  BYTE reserved = 0;
  BYTE* productId = nullptr;
};

extern "C" {
QM_PLATFORM_API LONG SyncRegisterConduit(HANDLE* registration);
QM_PLATFORM_API LONG SyncUnRegisterConduit(HANDLE registration);

QM_PLATFORM_API LONG SyncOpenDB(const char* name, int cardNo, BYTE* dbHandle, BYTE openMode);
QM_PLATFORM_API LONG SyncCreateDB(const SyncCreateDbInfo* info, BYTE* dbHandle);
QM_PLATFORM_API LONG SyncCloseDB(BYTE dbHandle);
// Why the last SyncOpenDB could not read its database file, in the words the handheld tool shows
// ("file truncated", "a resource database, not a record database" ...), into `text` (at most `size`
// bytes with the NUL); empty when that open read its file.
QM_PLATFORM_API LONG SyncReadOpenProblem(char* text, WORD size);
QM_PLATFORM_API LONG SyncGetDBRecordCount(BYTE dbHandle, WORD* count);

QM_PLATFORM_API LONG SyncReadRecordById(SyncRawRecord* record);
// Index 0, 1, ... over every record, deleted and archived ones included; kSyncErrNotFound after
// the last.
QM_PLATFORM_API LONG SyncReadRecordByIndex(SyncRawRecord* record);
// The next record marked dirty, deleted or archived since the database was opened; then
// kSyncErrNotFound.
QM_PLATFORM_API LONG SyncReadNextModifiedRec(SyncRawRecord* record);
QM_PLATFORM_API LONG SyncWriteRec(SyncRawRecord* record);
QM_PLATFORM_API LONG SyncDeleteRec(const SyncRawRecord* record);  // by dbHandle and recordId
QM_PLATFORM_API LONG SyncDeleteAllRecords(BYTE dbHandle);
QM_PLATFORM_API LONG SyncPurgeDeletedRecs(BYTE dbHandle);  // removes records marked deleted or archived
// Clears every dirty mark; later writes through this handle mark their records dirty again.
QM_PLATFORM_API LONG SyncResetSyncFlags(BYTE dbHandle);

QM_PLATFORM_API LONG SyncReadDBAppInfoBlock(BYTE dbHandle, SyncDbInfoBlock* info);
// Replaces the block's first `size` bytes; bytes of a longer stored block past them are kept.
QM_PLATFORM_API LONG SyncWriteDBAppInfoBlock(BYTE dbHandle, const BYTE* data, WORD size);

// The record ids in the database's sort order, each as four big-endian bytes in `ids`.
QM_PLATFORM_API LONG SyncReadPositionXMap(BYTE dbHandle, WORD maxCount, DWORD* ids, WORD* idsRead);
// Moves every record of category `fromIndex` to `toIndex`.
QM_PLATFORM_API LONG SyncChangeCategory(BYTE dbHandle, BYTE fromIndex, BYTE toIndex);

QM_PLATFORM_API LONG SyncReadSystemInfo(SyncSystemInfo* info);
QM_PLATFORM_API LONG SyncYieldCycles(WORD maxCycles);
// The handheld clock: seconds since 1970-01-01 00:00 UTC, comparable with time().
QM_PLATFORM_API LONG SyncReadSysDateTime(LONG* handheldTime);
}
