// For the translation manager's tests and benchmark: one pass run the way the conduits' driver
// runs it: connect both sides, field map (completed when partial), save the map, reconcile,
// disconnect. A pass through the handheld-side module needs its handheld user: the data-file
// module's test helper makes it.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/corvenna/translation_manager.h"
#include "platform/win32/win32.h"

namespace qm::corvenna_testing {

struct PassSpec {
  uint32_t sourceKind, targetKind;
  std::string from, to;
  int32_t mode = kTmLong;
  std::string mapFile = "C:\\Quill\\map.map";
  TmStatusCallback callback = nullptr;
  int32_t dataType = 2;     // 1 appointments, 2 contacts, 4 tasks, 8 notes
  int32_t phase = 0;        // of the translation (word 0 of the caller's status block)
  bool doFieldMap = false;  // completes the map even when it is whole (field-map mode 1)
};

// The first failing status of the pass, 0 when the records moved.
inline Status RunPass(HMODULE tm, const PassSpec& pass) {
  auto entry = [tm](const char* name) { return GetProcAddress(tm, name); };
  auto connect = reinterpret_cast<CONNECTTM_Proc>(entry("CONNECTTM"));
  auto disconnect = reinterpret_cast<DISCONNECTTM_Proc>(entry("DISCONNECTTM"));
  auto fieldMap = [&](const char* name, TmFieldMapDef* map) {
    return reinterpret_cast<FIELDMAPTM_Proc>(entry(name))(map);
  };
  auto b = std::make_unique<TransBlk>();
  snprintf(b->fromFileName, sizeof b->fromFileName, "%s", pass.from.c_str());
  snprintf(b->toFileName, sizeof b->toFileName, "%s", pass.to.c_str());
  snprintf(b->mapFileName, sizeof b->mapFileName, "%s", pass.mapFile.c_str());
  snprintf(b->fromUserName, sizeof b->fromUserName, "From");
  snprintf(b->toUserName, sizeof b->toUserName, "Address Book");
  struct {
    fileObject* side;
    uint32_t kind;
    char* path;
    char* user;
  } const sides[] = {{&b->source, pass.sourceKind, b->fromFileName, b->fromUserName},
                     {&b->target, pass.targetKind, b->toFileName, b->toUserName}};
  for (const auto& s : sides) {
    s.side->formatCode = s.side->samKind = s.kind;
    s.side->dataType = pass.dataType;
    s.side->path = s.path;
    s.side->userName = s.user;
  }
  b->map.source = &b->source;
  b->map.target = &b->target;
  b->map.mapFileName = b->mapFileName;
  b->map.dataType = pass.dataType;
  b->map.phase = pass.phase;
  TmINSTDef instance;
  Status status = reinterpret_cast<INITIALTM_Proc>(entry("INITIALTM"))(&instance);
  if (!status) status = connect(b->source.formatCode, &b->source.connection);
  if (!status) status = connect(b->target.formatCode, &b->target.connection);
  if (!status) status = fieldMap("GETFIELDMAPTM", &b->map);
  if (status == kPartialFieldMap || (!status && pass.doFieldMap)) status = fieldMap("DOFIELDMAPTM", &b->map);
  if (!status) status = fieldMap("SAVEFIELDMAPTM", &b->map);
  if (!status)
    status = reinterpret_cast<RECONCILETM_Proc>(entry("RECONCILETM"))(pass.mode, &b->source, &b->target,
                                                                      &b->map, pass.callback, "Ro Rarav");
  disconnect(b->source.connection);
  disconnect(b->target.connection);
  return status;
}

}  // namespace qm::corvenna_testing
