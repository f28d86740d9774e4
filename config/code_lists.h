// The code lists the pages fill their combo boxes from: pairs of a code (a desktop program code,
// a sync method or a conflict rule) and the string shown for it. Each list is one table here;
// filling and reading the combo boxes is the pages' business.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/win32/win32.h"

namespace qm::config {

struct CodeEntry {
  uint32_t code;
  UINT stringId;  // 0 shows nothing
};

enum class CodeList {
  kPrograms,
  kProgramsWithMultiple,
  kPalmDesktopProgram,
  kWizardPrograms,
  kSyncMethods,
  kSyncMethodsMailStore,
  kSyncMethodsCalendarStore,
  kSyncMethodsWithMultiple,
  kSyncMethodsMailStoreWithMultiple,
  kSyncMethodsCalendarStoreWithMultiple,
  kConflicts,
  kConflictsWithMultiple,
  kPublicConflictsCreateAndEdit,
  kPublicConflictsEditOnly,
  kPublicConflictsNoEdit,
};

std::span<const CodeEntry> GetCodeList(CodeList list);
// The index-th pair: the code and the shown text ("Error ResID %ld" for a missing string, ""
// for id 0); false past the end.
bool GetCodeListEntry(CodeList list, size_t index, uint32_t* code, std::string* text);
// The sync-method list for a desktop program code, with or without "Multiple".
CodeList SyncMethodListFor(uint32_t storeCode, bool withMultiple);
// The public conflict rules a public folder's permission bits allow: without either edit bit
// (0x08, 0x20) only "Use ^PIM Data"; with edit and the create bit (0x02) all three; with edit
// only the two "Use" rules.
CodeList PublicConflictListFor(uint32_t permissions);

}  // namespace qm::config
