// Helpers over the SAM records: the mapInfoDef words, the format block and the error report to
// the translation manager.
#include "platform/interfaces/sam_records.h"

#include "platform/win32/win32.h"

namespace qm {

bool IsKnownSamDataType(int32_t type) { return (type >= 1 && type <= 15) || type == 17; }

int16_t mapInfoDef::Word(size_t offset) const {
  int16_t v = 0;
  if (offset + 2 <= sizeof bytes) std::memcpy(&v, bytes + offset, 2);
  return v;
}

void mapInfoDef::SetWord(size_t offset, int16_t value) {
  if (offset + 2 <= sizeof bytes) std::memcpy(bytes + offset, &value, 2);
}

MapInfoCallback mapInfoDef::Callback() const {
  MapInfoCallback cb = nullptr;
  std::memcpy(&cb, bytes + 20, sizeof cb);
  return cb;
}

void mapInfoDef::SetCallback(MapInfoCallback callback) {
  std::memcpy(bytes + 20, &callback, sizeof callback);
}

void CopyText(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  size_t n = text ? std::strlen(text) : 0;
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

namespace {

// The translation manager is loaded once per module and kept until the module itself goes.
struct TranslationManagerBinding {
  HMODULE module = nullptr;
  void Release() {
    if (module) FreeLibrary(module);
    module = nullptr;
  }
  ~TranslationManagerBinding() { Release(); }
} g_tm;

}  // namespace

void ResetTranslationManagerBinding() { g_tm.Release(); }

Status ReportToTranslationManager(Status status, int32_t kind, uint32_t systemError, const char* path,
                                  const char* source, int32_t line) {
  if (!g_tm.module) {
    // A module that is not there yet may be there at the next report.
    const DWORD saved = GetLastError();
    g_tm.module = LoadLibrary("CORVENNA.DLL");
    SetLastError(saved);
  }
  if (!g_tm.module) return status;
  auto handler = reinterpret_cast<ErrorHandlerEntry>(GetProcAddress(g_tm.module, "ERRORHANDLERTM"));
  if (!handler) return status;
  TmErrorDef report;
  report.status = status;
  report.kind = kind;
  report.systemError = systemError;
  report.values[0] = reinterpret_cast<uintptr_t>(path);
  report.source = source;
  report.line = line;
  handler(&report);
  return status;
}

bool AppendFormatRecord(HGLOBAL* block, const SamFormatDef& record) {
  constexpr size_t kLimit = 0x7FFFFFFE;
  HGLOBAL h = *block;
  uint32_t count = 0;
  if (h) {
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    if (!p || GlobalSize(h) < 4) {
      if (p) GlobalUnlock(h);
      *block = nullptr;
      return false;
    }
    std::memcpy(&count, p, 4);
    GlobalUnlock(h);
    if (size_t(count) + 4 > GlobalSize(h)) count = uint32_t(GlobalSize(h) - 4);
  }
  const size_t newCount = size_t(count) + sizeof(SamFormatDef);
  HGLOBAL grown = nullptr;
  if (newCount + 4 <= kLimit)
    grown =
        h ? GlobalReAlloc(h, newCount + 4, GMEM_MOVEABLE | GMEM_ZEROINIT) : GlobalAlloc(GHND, newCount + 4);
  if (!grown) {
    // The block handed over is replaced by "none"; it is not left behind unowned.
    if (h) GlobalFree(h);
    *block = nullptr;
    return false;
  }
  auto* p = static_cast<uint8_t*>(GlobalLock(grown));
  const uint32_t n32 = uint32_t(newCount);
  std::memcpy(p, &n32, 4);
  std::memcpy(p + 4 + count, &record, sizeof record);
  GlobalUnlock(grown);
  *block = grown;
  return true;
}

}  // namespace qm
