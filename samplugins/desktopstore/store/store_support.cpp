/*
 * Small helpers for the store module, independent of each other: most are thin wrappers or hooks,
 * and the one with real logic maps a property id to its set by range and table lookup.
 */
#include "samplugins/desktopstore/store/store_support.h"

#include "platform/interfaces/sam_records.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/store/store_context.h"

namespace qm {

namespace {

// Builds a set that differs from its siblings only in the first field; the task set does not fit
// this pattern and is spelled out.
GUID Set(uint32_t data1) { return GUID{data1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }
const GUID kTaskSet = {0x6ED8DA90, 0x450B, 0x101B, {0x98, 0xDA, 0x00, 0xAA, 0x00, 0x3F, 0x13, 0x05}};

// The set of each 0x80xx..0x8Fxx block (0 marks the default set).
const uint32_t kBlockSets[16] = {
    0x00062004, 0x00062003, 0x00062002, 0x00062006, 0x00062005,           0x00062008, 0x00062009, 0x0006200A,
    0x0006200B, 0x00020328, 0,          0x0006200E, 1 /* the task set */, 0x00062013, 0,          0x00062014};

}  // namespace

LONG CreateRegistryKey(HKEY root, const std::string& subKey) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  char emptyClass[] = "";
  LONG r = RegCreateKeyEx(root, subKey.c_str(), 0, emptyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &key, &disposition);
  // The handle is closed only on success, since a failed call opens none.
  if (r == ERROR_SUCCESS) RegCloseKey(key);
  return r;
}

void TraceStep(const char* operation) { (void)operation; }

int TickleHook(uint32_t ignored, const char* text) {
  (void)ignored;
  StoreModule().tickleText = text ? text : "Tickle";
  return 0;
}

GUID GetPropertySetForID(uint32_t id) {
  const GUID fallback = Set(0x00020328);
  if (id == 3) return kTaskSet;
  if (id == 0x3001 || (id >= 0x3A00 && id <= 0x3BFE)) return Set(0x00062004);
  if (id >= 0x8000 && id <= 0x8FFF) {
    // The third hex digit from the right picks the entry: 0x8102 gives index 1, so 0x00062003.
    // Entry 1 is a marker, not a set number, and must be tested before Set is called.
    const uint32_t set = kBlockSets[(id >> 8) & 0xF];
    if (set == 1) return kTaskSet;
    return set ? Set(set) : fallback;
  }
  return fallback;
}

int32_t ReportStoreError(int32_t status, uint32_t systemError, const char* source, int32_t line) {
  return ReportToTranslationManager(Status(status), kReportPlain, systemError, nullptr, source, line);
}

}  // namespace qm
