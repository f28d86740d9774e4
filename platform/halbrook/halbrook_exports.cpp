// "Halbrook.SAM", the second calendar store's module: the two root entries the conduits and the
// configuration program bind (SPGETROOT, SPRELEASEROOT) and the SAM entries the translation
// manager binds. Every entry that reaches the calendar first asks whether one can be reached, so
// on a machine without one they answer kAppDoesNotExist (522). The format list works regardless:
// the translation manager lists every installed module's format before it picks one.
//
// The calendar's records are not simulated: a calendar file reads as one with no records and no
// field definitions, and a record handed over for writing is refused (721), never dropped.
#include <string>

#include "platform/corvenna/translation_manager.h"
#include "platform/halbrook/calendar.h"
#include "platform/halbrook/halbrook_root.h"
#include "platform/interfaces/sam_records.h"
#include "platform/win32/win32.h"

using namespace qm;
namespace hb = qm::halbrook;

namespace {

constexpr Status kStoreWriteRecord = 721;    // "Unable to write a record to a file"
constexpr uint32_t kFormatCapabilities = 3;  // read and write; no fast unload

// The file the module works on between INITIALIZESAM and TERMINATESAM (one at a time).
struct SamState {
  int16_t access = 0;
  std::string path;
};

SamState& Sam() {
  static SamState state;
  return state;
}

}  // namespace

// ---- root entries ---------------------------------------------------------------------------

QM_EXPORT int32_t SPGETROOT(IOLRoot** root, int32_t* allReceived, tagSyncTypeArray* types,
                            int32_t ownDataType) {
  return Guarded([&] { return Status(hb::GetRoot(root, allReceived, types, ownDataType)); });
}
QM_EXPORT int32_t SPRELEASEROOT(int32_t force) { return hb::ReleaseRoot(force); }

// ---- SAM entries ----------------------------------------------------------------------------

QM_EXPORT Status GETFORMATSSAM(samINSTDef* inst, uint32_t, HGLOBAL* block) {
  if (!inst || !block) return kSamBadValue;
  inst->formatCode = kSchedPlusFormat;
  inst->word3 = 0;
  inst->text[0] = '\0';
  SamFormatDef def{};
  def.tag = kFormatRecordTag;
  def.formatCode = def.formatCode2 = def.samKind = kSchedPlusFormat;
  def.word16 = 15;
  def.capabilities = kFormatCapabilities;
  CopyText(def.filter, sizeof def.filter, "*.scd");
  CopyText(def.name, sizeof def.name, "Schedule Plus");
  return AppendFormatRecord(block, def) ? kOk : kOutOfMemory;
}

QM_EXPORT Status GETFORMATDESCSAM(samINSTDef*, uint32_t, char* text, uint32_t size) {
  if (text && size) CopyText(text, size, "Schedule+ 7.0, 7.5");
  return kOk;
}

// The user's calendar file as the default file.
QM_EXPORT Status GETDEFAULTFILESAM(samINSTDef*, uint32_t, char* path, uint32_t pathSize, char* text,
                                   uint32_t textSize) {
  return Guarded([&]() -> Status {
    if (path && pathSize) path[0] = '\0';
    if (text && textSize) text[0] = '\0';
    if (Status status = hb::CalendarState()) return status;
    std::string file;
    if (path && pathSize && hb::DefaultCalendarFile(&file)) CopyText(path, pathSize, file.c_str());
    return kOk;
  });
}

QM_EXPORT Status CONNECTSAM(samINSTDef*) {
  return Guarded([] { return hb::CalendarState(); });
}
QM_EXPORT Status DISCONNECTSAM(samINSTDef*) { return kOk; }

// Message 301 (locate only) needs nothing here; others are not this module's.
QM_EXPORT Status SENDMSGSAM(samINSTDef*, uint32_t, uint32_t message, int32_t, intptr_t, uint32_t) {
  return message == 301 ? kOk : kInvalidMessage;
}
QM_EXPORT Status GETCONTENTSAM(samINSTDef*, _getContentDef*) { return kUnimplementedCommand; }

QM_EXPORT Status INITIALIZESAM(samINSTDef*, fileObject* file, int16_t, int16_t access) {
  return Guarded([&]() -> Status {
    if (Status status = hb::CalendarState()) return status;
    Sam().access = access;
    Sam().path = file && file->path ? file->path : "";
    return kOk;
  });
}
QM_EXPORT Status OPENFILEMAPSAM(samINSTDef*, fileObject*) { return kOk; }

// A calendar file read must exist; one written is made when the first record arrives, which no
// record does here.
QM_EXPORT Status OPENFILESAM(samINSTDef*, fileObject*, void*) {
  if (Sam().access != kSamRead) return kOk;
  DWORD attributes = GetFileAttributes(Sam().path.c_str());
  bool isFile = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  return isFile ? kOk : kStoreOpenFile;
}

QM_EXPORT Status GETMAPINFOSAM(samINSTDef*, FieldDefCallback, mapInfoDef*) { return kOk; }
QM_EXPORT Status PUTMAPINFOSAM(samINSTDef*, PutMapCallback, mapInfoDef*) { return kOk; }
QM_EXPORT Status GETRECORDSAM(samINSTDef*, getRecordDef*) { return kRecordNotFound; }
QM_EXPORT Status PUTRECORDSAM(samINSTDef*, _putRecordDef*) { return kStoreWriteRecord; }
QM_EXPORT Status CLOSEFILESAM(samINSTDef*, fileObject*, void*) { return kOk; }
QM_EXPORT Status TERMINATESAM(samINSTDef*) {
  Sam() = SamState{};
  return kOk;
}
QM_EXPORT Status ABORTSAM(samINSTDef*) {
  Sam() = SamState{};
  return kOk;
}

// Shipped in the product's program folder, whose version check compares it with the product's.
QM_VERSION_BLOCK("2.507", "2,5,0,172", "Quillmere project (simulated calendar store)",
                 "Schedule+ access module", "Halbrook", "", "Halbrook.SAM", "Quillmere")
