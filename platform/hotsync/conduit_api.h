// The HotSync Manager's side of the conduit boundary: the sync properties it fills for
// OpenConduit, the preference records of ConfigureConduit and CfgConduit, the sync types and
// the signatures of the conduit exports it binds by name.
#pragma once

#include <cstdint>

#include "platform/win32/win_types.h"

// Sync types (the first word of the sync properties).
constexpr int32_t kSyncTypeFast = 0;
constexpr int32_t kSyncTypeSlow = 1;
constexpr int32_t kSyncTypeHandheldToPc = 2;  // the handheld overwrites the desktop
constexpr int32_t kSyncTypePcToHandheld = 3;  // the desktop overwrites the handheld
constexpr int32_t kSyncTypeDoNothing = 6;

// First-sync field.
constexpr int32_t kFirstSyncNone = 0;
constexpr int32_t kFirstSyncThisDesktop = 1;    // this desktop has not synchronised this user yet
constexpr int32_t kFirstSyncHandheldReset = 2;  // the handheld is new or was reset

// User sync preferences (UserData.dll) per application.
constexpr int32_t kPrefSynchronize = 0;
constexpr int32_t kPrefPcToHandheld = 1;
constexpr int32_t kPrefHandheldToPc = 2;
constexpr int32_t kPrefDoNothing = 3;

constexpr int kMaxRemoteDatabases = 4;

// What the HotSync Manager hands a conduit for one HotSync (1196 bytes; zeros where no field is
// named). Texts are NUL-terminated.
struct CSyncProperties {
  int32_t m_SyncType = kSyncTypeFast;
  char m_PathName[260] = {};  // local path: <HotSync root>\<user folder>\<conduit folder>
  char m_UserName[64] = {};
  char m_RegistryPath[260] = {};  // the conduit's registration key
  char m_UserFolder[260] = {};    // <HotSync root>\<user folder>
  char m_LocalName[64] = {};      // the registered local file ("File0")
  int32_t m_FirstSync = kFirstSyncNone;
  int32_t m_nRemoteCount = 0;
  int32_t m_nRemoteIndex = 0;
  char m_RemoteName[kMaxRemoteDatabases][32] = {};  // the registered "Remote0" ...
  DWORD m_Creator = 0;
  DWORD m_DbType = 0;
  WORD m_CardNo = 0;
  WORD m_Reserved = 0;
  // A conduit keeps a copy of the whole 1196-byte record, so the record is that long.
  char m_Reserved2[132] = {};
};
static_assert(sizeof(CSyncProperties) == 1196, "conduits copy exactly 1196 bytes");

// ConfigureConduit's record: a text, then the permanent/temporary word and the sync action.
struct CSyncPreference {
  char m_PathName[516] = {};
  uint32_t m_Preference = 0;  // 1 permanent, 2 temporary
  uint32_t m_SyncType = 0;    // 0 synchronize, 2 handheld overwrites, 3 desktop overwrites, 6 nothing
};
static_assert(sizeof(CSyncPreference) == 524);

// CfgConduit's record (352 bytes, kind 0).
struct CCfgConduitInfo {
  DWORD m_StructSize = 352;
  DWORD m_Version = 0;
  DWORD m_Creator = 0;
  char m_Reserved0[68] = {};
  char m_PathName[256] = {};
  DWORD m_PermanentSyncType = 0;
  DWORD m_TemporarySyncType = 0;
  DWORD m_Reserved1 = 0;
  DWORD m_Preference = 0;
};
static_assert(sizeof(CCfgConduitInfo) == 352);

// The conduit exports, bound by name.
using OpenConduitFn = LONG (*)(void* parent, CSyncProperties* properties);
using GetConduitNameFn = LONG (*)(char* buffer, WORD size);
using GetConduitVersionFn = DWORD (*)();
