// The eight conduit exports as engine functions over a profile, and the macro by which a conduit
// module exports them from one small file:
//   QM_CONDUIT_EXPORTS(kAddressProfile)
// OpenConduit runs the course of one HotSync (course.cpp); the others answer the HotSync Manager
// and the modules the conduit loads.
#pragma once

#include <cstdint>

#include "conduit/engine/profile.h"
#include "platform/hotsync/conduit_api.h"

namespace qm {

constexpr DWORD kConduitVersion = 0x101;
constexpr int32_t kConduitInfoName = 0, kConduitInfoMfcVersion = 1, kConduitInfoDefaultAction = 2;
constexpr DWORD kMfcVersion = 1040;
constexpr size_t kMaxHostText = 256;     // texts of the configuration record
constexpr size_t kMaxOldHostText = 516;  // the text of the older preference record

// KrConduitMsg ids.
enum ConduitMessage : uint32_t {
  kMsgNone = 0,
  kMsgLog = 1,
  kMsgTrace = 2,
  kMsgPostError = 3,
  kMsgTickle = 4,
  kMsgProgressStep = 5,
  kMsgProgressDetail = 6,
};

// 0 on success; otherwise the status of the failure that ended the HotSync (-1 for a null host
// and for a fault or exception caught around the course).
LONG EngineOpenConduit(const CConduitProfile& profile, void* host, CSyncProperties* properties);
LONG EngineGetConduitName(const CConduitProfile& profile, char* buffer, WORD size);
DWORD EngineGetConduitVersion();
LONG EngineTicklePilot();
// `value` is a text pointer or a number, pointer-sized.
LONG EngineKrConduitMsg(uint32_t id, intptr_t value, int32_t flag, const char* module);
LONG EngineConfigureConduit(const CConduitProfile& profile, CSyncPreference* preference);
LONG EngineCfgConduit(const CConduitProfile& profile, int32_t kind, void* record, DWORD* size);
LONG EngineGetConduitInfo(const CConduitProfile& profile, int32_t type, void* request, void* out,
                          DWORD* size);

// The posted error code and the message counters (they outlive sessions).
int32_t GetPostedErrorCode();
int32_t GetTickleCount();

}  // namespace qm

// The conduit's exports over its profile, in one line of the conduit's export file.
#define QM_CONDUIT_EXPORTS(profile)                                                                        \
  QM_EXPORT LONG OpenConduit(void* host, CSyncProperties* p) {                                             \
    return ::qm::EngineOpenConduit(profile, host, p);                                                      \
  }                                                                                                        \
  QM_EXPORT LONG GetConduitName(char* b, WORD n) { return ::qm::EngineGetConduitName(profile, b, n); }     \
  QM_EXPORT DWORD GetConduitVersion() { return ::qm::EngineGetConduitVersion(); }                          \
  QM_EXPORT LONG TicklePilot() { return ::qm::EngineTicklePilot(); }                                       \
  QM_EXPORT LONG KrConduitMsg(uint32_t id, intptr_t v, int32_t f, const char* m) {                         \
    return ::qm::EngineKrConduitMsg(id, v, f, m);                                                          \
  }                                                                                                        \
  QM_EXPORT LONG ConfigureConduit(CSyncPreference* p) { return ::qm::EngineConfigureConduit(profile, p); } \
  QM_EXPORT LONG CfgConduit(int32_t k, void* r, DWORD* n) {                                                \
    return ::qm::EngineCfgConduit(profile, k, r, n);                                                       \
  }                                                                                                        \
  QM_EXPORT LONG GetConduitInfo(int32_t t, void* r, void* o, DWORD* n) {                                   \
    return ::qm::EngineGetConduitInfo(profile, t, r, o, n);                                                \
  }
