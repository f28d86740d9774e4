// The status numbers the SAM interface and the translation manager share with the store modules
// and the product: a signed 16-bit result, 0 for success, and the codes that cross the interface
// (file and memory faults, binding, records and fields, the mail client's start-up, field maps and
// the store module calls), and how a failed system call reads as one of them. The product's own
// codes and the list as a whole are in the foundation, which includes this header.
#pragma once

#include <cstdint>

namespace qm {

using Status = int16_t;

constexpr Status kOk = 0;

// File-system and memory faults.
constexpr Status kDiskFull = -34;
constexpr Status kIoError = -36;
constexpr Status kFileNotFound = -43;
constexpr Status kFileLocked = -45;
constexpr Status kParamError = -50;
constexpr Status kPermissionDenied = -54;
constexpr Status kOutOfMemory = -108;

// Plug-in and library binding.
constexpr Status kUnimplementedCommand = 402;
constexpr Status kInvalidMode = 403;
constexpr Status kFileNotRecognized = 405;
constexpr Status kEntryPointNotFound = 408;
constexpr Status kSamNotLoaded = 421;
constexpr Status kInvalidMessage = 432;

// Records and fields.
constexpr Status kRecordNotFound = 501;  // also: no more records in a record file
constexpr Status kEndOfFields = 502;     // end of one record's fields

// Desktop mail client start-up and access.
constexpr Status kAppDoesNotExist = 522;
constexpr Status kAppLaunchFailed = 523;
constexpr Status kAppNotResponding = 524;
constexpr Status kMapiInitializeFailed = 525;
constexpr Status kMapiLogonFailed = 526;

// Field maps and control files.
constexpr Status kPartialFieldMap = 601;
constexpr Status kNoFieldMap = 602;
constexpr Status kMapFileNotFound = 611;
constexpr Status kMapFileBadHeader = 612;
constexpr Status kMapFileBadElement = 613;
constexpr Status kMapFileBadRecord = 614;
constexpr Status kMapFileIncomplete = 615;
constexpr Status kMissingControlFile = 633;

// Store module calls: one code per operation, 711 .. 728.
constexpr Status kStoreCallFirst = 711;
constexpr Status kStoreOpenFile = 717;
constexpr Status kStoreCallLast = 728;

// The thread's last system error as a status; the error itself stays in place.
Status LastFileError();
Status MapSystemError(uint32_t error);

}  // namespace qm
