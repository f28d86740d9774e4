// Status numbers shared by every subsystem: a signed 16-bit result, 0 for success. Negative values
// are file and memory faults in the classic numbering; positive ranges belong to the layers (4xx
// binding, 5xx records and fields, 6xx map and control files, 7xx store module calls). The texts of
// these numbers live in the message library, not here.
#pragma once

#include <cstdint>

namespace qm {

using Status = int16_t;

constexpr Status kOk = 0;

// File-system and memory faults.
constexpr Status kDiskFull = -34;
constexpr Status kIoError = -36;
constexpr Status kEndOfFile = -39;
constexpr Status kTooManyFiles = -42;
constexpr Status kFileNotFound = -43;
constexpr Status kFileLocked = -45;
constexpr Status kParamError = -50;
constexpr Status kPermissionDenied = -54;
constexpr Status kOutOfMemory = -108;
constexpr Status kNotRecognized = -208;

// Profiles, stores and the start of a sync.
constexpr Status kOutlookProfileError = 101;
constexpr Status kNoFoldersAvailable = 103;
constexpr Status kResourceNotFound = 192;
constexpr Status kSchedPlusProfileError = 201;
constexpr Status kTranslatorNotLoaded = 213;
constexpr Status kSetupInitialSync = 251;
constexpr Status kPublicFolderConflict = 252;
constexpr Status kMissingArchiveFile = 253;
constexpr Status kHistoryNameEmpty = 254;
constexpr Status kMapiOpenFolderFailed = 353;

// Plug-in and library binding.
constexpr Status kUnimplementedCommand = 402;
constexpr Status kInvalidMode = 403;
constexpr Status kFileNotRecognized = 405;
constexpr Status kEntryPointNotFound = 408;
constexpr Status kSamNotLoaded = 421;
constexpr Status kInvalidMessage = 432;
constexpr Status kInvalidModuleVersion = 436;

// Records and fields.
constexpr Status kRecordNotFound = 501;  // also: no more records in a record file
constexpr Status kEndOfFields = 502;     // end of one record's fields
constexpr Status kDuplicateRecord = 504;

// Desktop mail client start-up and access.
constexpr Status kAppDoesNotExist = 522;
constexpr Status kAppLaunchFailed = 523;
constexpr Status kAppNotResponding = 524;
constexpr Status kMapiInitializeFailed = 525;
constexpr Status kMapiLogonFailed = 526;
constexpr Status kDispFromMonikerFailed = 527;
constexpr Status kGetNameSpaceFailed = 528;
constexpr Status kAutomationLogonFailed = 529;
constexpr Status kGetFoldersFailed = 530;
constexpr Status kEnumStoresFailed = 531;
constexpr Status kNotDefaultMailClient = 532;
constexpr Status kMailConduitConflict = 533;
constexpr Status kIDispatchKeysMissing = 534;
constexpr Status kMSMapiAppsKeysMissing = 535;
constexpr Status kPickLogonProfileMissing = 536;
constexpr Status kPstInOmiMode = 537;
constexpr Status kResolveInOmiMode = 538;

// Environment check.
constexpr Status kSamMissing = 541;
constexpr Status kSamWrongVersion = 542;
constexpr Status kMapiMissing = 543;
constexpr Status kMapiEudoraConflict = 544;
constexpr Status kMapiNetscapeConflict = 545;
constexpr Status kMapiExpressConflict = 546;
constexpr Status kMapiUnknownConflict = 547;

// Field maps and control files.
constexpr Status kPartialFieldMap = 601;
constexpr Status kNoFieldMap = 602;
constexpr Status kMapFileNotFound = 611;
constexpr Status kMapFileBadHeader = 612;
constexpr Status kMapFileBadElement = 613;
constexpr Status kMapFileBadRecord = 614;
constexpr Status kMapFileIncomplete = 615;
constexpr Status kInvalidRegistryEntry = 632;
constexpr Status kMissingControlFile = 633;
constexpr Status kUserNameChanged = 634;

// Store module calls: one code per operation, 711 .. 728.
constexpr Status kStoreCallFirst = 711;
constexpr Status kStoreOpenFile = 717;
constexpr Status kStoreCallLast = 728;

// Handheld tables and conduit entry points.
constexpr Status kNoRemoteTable = 4100;
constexpr Status kDateClamped = 4176;
constexpr Status kConduitInfoNullBlock = 4209;
constexpr Status kConduitInfoBadVersionSize = 4211;
constexpr Status kConduitInfoBadObject = 4213;
constexpr Status kConduitInfoNullOutput = 4215;
constexpr Status kConduitInfoNullSize = 4216;
constexpr Status kConduitInfoBadKind = 4217;
constexpr Status kConduitInfoBadSize = 4218;

}  // namespace qm
