// The SAM modules the translation manager knows ('Pilt' "Dunmere.SAM", 'Ren ' "Vantry.SAM",
// 'Sch+' "Halbrook.SAM"), loaded from the manager's own folder through the module loader (so a
// module the conduit loaded first is the same instance), their entry points bound by name at
// each use, and the connections CONNECTTM hands out, one SAM instance record each.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/corvenna/translation_manager.h"
#include "platform/win32/win32.h"

namespace qm::corvenna {

// SAM entry signatures (the instance record first).
using SamGetFormats = Status (*)(samINSTDef*, uint32_t, HGLOBAL*);
using SamGetFormatDesc = Status (*)(samINSTDef*, uint32_t, char*, uint32_t);
using SamGetDefaultFile = Status (*)(samINSTDef*, uint32_t, char*, uint32_t, char*, uint32_t);
using SamPlain = Status (*)(samINSTDef*);  // CONNECTSAM, DISCONNECTSAM, TERMINATESAM, ABORTSAM
using SamInitialize = Status (*)(samINSTDef*, fileObject*, int16_t, int16_t);
using SamFileHandle = Status (*)(samINSTDef*, fileObject*, void*);  // OPENFILESAM, CLOSEFILESAM
using SamOpenForMap = Status (*)(samINSTDef*, fileObject*);
using SamGetMapInfo = Status (*)(samINSTDef*, FieldDefCallback, mapInfoDef*);
using SamGetRecord = Status (*)(samINSTDef*, getRecordDef*);
using SamPutRecord = Status (*)(samINSTDef*, _putRecordDef*);
using SamSendMessage = Status (*)(samINSTDef*, uint32_t, uint32_t, int32_t, intptr_t, uint32_t);
using SamGetContent = Status (*)(samINSTDef*, _getContentDef*);
using SamNewUniqueId = Status (*)(samINSTDef*, faeFieldValue*);

struct SamModule {
  uint32_t kind = 0;
  const char* fileName = "";
  HMODULE module = nullptr;
  samINSTDef formatInstance;  // for the format calls made without a connection
  std::string formatName;     // from its format record, for the texts' %1
};

struct SamConnection {
  uint32_t id = 0;
  SamModule* sam = nullptr;
  std::unique_ptr<samINSTDef> instance = std::make_unique<samINSTDef>();
};

// The manager's own folder with a trailing backslash ("C:\\Program Files\\Quill\\").
std::string OwnFolder();

// The SAM serving a format code or kind; loads it on first use. 425 for a code no SAM serves,
// 421 when its file is missing or cannot be loaded.
Status FindSam(uint32_t code, SamModule** sam);
// Every SAM of the table whose file can be loaded, in table order.
std::vector<SamModule*> AvailableSams();
// A bound entry, or null (the caller answers 408).
FARPROC SamEntry(const SamModule& sam, const char* name);
template <typename Fn>
Fn Entry(const SamModule& sam, const char* name) {
  return reinterpret_cast<Fn>(SamEntry(sam, name));
}

// Connections: CONNECTTM makes one, DISCONNECTTM ends it.
SamConnection* NewConnection(SamModule* sam);
SamConnection* FindConnection(uint32_t id);
void DropConnection(uint32_t id);

// Frees every loaded SAM module once and forgets the connections (TERMINATETM, tests).
void ReleaseSams();

// Appends one line to the manager's log (kTmLogName in its own folder).
void LogLine(const std::string& line);

}  // namespace qm::corvenna
