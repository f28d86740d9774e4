// The comparer's one entry point and its parameter block, as the conduit's compare step fills it:
// which data type, whether the desktop unload was a fast one, and the five files involved.
#pragma once

#include <cstdint>

#include "foundation/status.h"

namespace qm {

// Filled by the caller, read only. The paths follow the control object's path services.
struct CompareParamDef {
  uint32_t dataType = 0;         // 1 Date Book, 2 Address Book, 4 To Do List, 8 Memo Pad
  uint32_t desktopKind = 0;      // not read by the comparer
  uint32_t handheldKind = 0;     // 'Pilt', not read by the comparer
  uint32_t fastUnload = 0;       // 1: the unload held only changed records
  char* freshPath = nullptr;     // the unload just made (the conduit's current file)
  char* previousPath = nullptr;  // the state after the last synchronisation (archive file)
  char* keysPath = nullptr;      // desktop id to handheld id
  char* resultPath = nullptr;    // the sync file written here
  char* mapPath = nullptr;       // the field-map file
  uint8_t zero[12] = {};
};

// "PsCompareEntryPt" of "Tollick.dll".
using PsCompareEntryProc = Status (*)(CompareParamDef* block);

}  // namespace qm
