// Status numbers shared by every subsystem: a signed 16-bit result, 0 for success. Negative values
// are file and memory faults in the classic numbering; positive ranges belong to the layers (4xx
// binding, 5xx records and fields, 6xx map and control files, 7xx store module calls). The texts of
// these numbers live in the message library, not here. The codes that cross the SAM interface are
// in platform/interfaces/sam_status.h, which the store modules outside the product share.
#pragma once

#include <cstdint>

#include "platform/interfaces/sam_status.h"

namespace qm {

// File-system and memory faults.
constexpr Status kEndOfFile = -39;
constexpr Status kTooManyFiles = -42;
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
constexpr Status kInvalidModuleVersion = 436;

// Records and fields.
constexpr Status kDuplicateRecord = 504;

// Desktop mail client start-up and access.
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
constexpr Status kInvalidRegistryEntry = 632;
constexpr Status kUserNameChanged = 634;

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
