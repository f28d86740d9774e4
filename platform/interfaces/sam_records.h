// The records that cross the SAM interface between the translation manager and the two store
// modules (the data-file module and the desktop store module), their data type codes and the
// SAM-layer statuses; the format-block builder and the error report to the translation manager
// that both modules use. What each module puts into the records is the module's business.
//
// Records without pointers (SamFormatDef, faeFieldDef, mapInfoDef apart from its callback) keep
// their byte layout and sizes; records that carry pointers keep their field order and the widths
// of their other fields, in the host's native layout.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/interfaces/sam_status.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win_types.h"

namespace qm {

// Format codes and the format-record tag.
constexpr uint32_t kFormatRecordTag = FourCC("MRLX");
constexpr uint32_t kPilotFormat = FourCC("Pilt");
constexpr uint32_t kOutlookFormat = FourCC("Ren ");
constexpr uint32_t kSchedPlusFormat = FourCC("Sch+");

// Data type codes of field values (faeFieldDef, faeFieldValue, record-file descriptors).
constexpr int16_t kSamText = 1;
constexpr int16_t kSamDate = 2;
constexpr int16_t kSamTime = 3;
constexpr int16_t kSamShort = 4;
constexpr int16_t kSamLong = 5;
constexpr int16_t kSamDouble = 6;
constexpr int16_t kSamLong2 = 7;
constexpr int16_t kSamFlag = 8;
constexpr int16_t kSamEmpty = 9;
constexpr int16_t kSamRepeat = 10;
constexpr int16_t kSamRepeatException = 11;
constexpr int16_t kSamRecordId = 12;
constexpr int16_t kSamEntryIdList = 13;
constexpr int16_t kSamBinary = 14;
constexpr int16_t kSamUniqueId = 15;
constexpr int16_t kSamTimeStamp = 17;
// True for the codes above; a value of any other code is refused.
bool IsKnownSamDataType(int32_t type);

// SAM-layer statuses beyond foundation/status.h.
constexpr Status kSamFileNotOpen = -38;      // a record or map call without an open file
constexpr Status kSamFileAlreadyOpen = -49;  // an open while the module's one file is open
constexpr Status kSamBadValue = -50;         // a field value with no data, an unknown type

// Field value flag: the value was cut to its limit.
constexpr uint32_t kValueCut = 0x100;

struct samINSTDef {
  uint32_t formatCode = 0;   // +0
  uint32_t word2 = 0;        // +4: copied into the content record
  uint32_t word3 = 0;        // +8: cleared by the format list
  void* samState = nullptr;  // +12: the SAM's per-instance state
  uint8_t managerBytes[100] = {};
  char text[260] = {};  // +116: emptied by the format list
};

// 184 bytes, byte-exact.
struct SamFormatDef {
  uint32_t tag;  // 'MRLX'
  uint32_t formatCode;
  uint32_t formatCode2;
  uint32_t samKind;
  uint32_t word16;        // 15
  uint32_t capabilities;  // bit value 4: fast unload
  char filter[64];
  uint8_t zero[32];
  char name[64];
};
static_assert(sizeof(SamFormatDef) == 184);

struct fileObject {
  uint32_t recordId = 101;
  uint32_t one = 1;
  uint32_t formatCode = 0;
  uint32_t connection = 0;
  uint32_t unused16 = 0;
  uint32_t samKind = 0;
  uint32_t dataType = 0;
  uint32_t capabilities = 0;
  uint32_t unused32 = 0;
  char* userName = nullptr;
  char* path = nullptr;
  void* folderList = nullptr;
  uint32_t unused48 = 0;
};
// The content record has the layout of a fileObject.
using SamContentDef = fileObject;

struct recognizeFileDef {
  fileObject* file = nullptr;
};

struct _getContentDef {
  fileObject* file = nullptr;
  uint32_t recognized = 0;
  SamContentDef** content = nullptr;
};

// 172 bytes, byte-exact.
struct faeFieldDef {
  int16_t fieldNumber;
  int16_t subIndex;
  int16_t fieldId;
  int16_t dataType;
  int16_t group;
  int16_t minus4a;  // -4
  int16_t minus4b;  // -4
  int16_t zero14;
  int32_t maxLength;
  uint32_t zero20;
  int16_t attr1;
  int16_t attr2;
  int16_t attr3;
  int16_t groupHead;
  uint8_t zero32[8];
  int16_t attr4;
  uint8_t zero42[2];
  char label[64];
  uint8_t zero108[64];
};
static_assert(sizeof(faeFieldDef) == 172);

struct faeFieldValue {
  int16_t fieldNumber = 0;
  int16_t subIndex = 0;
  int16_t fieldId = 0;
  int16_t dataType = 0;
  int16_t group = 0;
  int16_t descWord = 0;      // the record file's carried word after the data type
  int16_t recordStatus = 0;  // as the sender sees the record
  int16_t fieldStatus = 0;   // change state
  uint32_t length = 0;       // a string counts its NUL
  uint32_t zero20 = 0;
  uint32_t flags = 0;  // kValueCut
  uint32_t zero28 = 0;
  const void* data = nullptr;
  uint32_t zero36 = 0;
};

// 1080 bytes: words the SAM sets, a callback at +20 (pointer-sized here) and bytes that belong to
// the translation manager. Kept as bytes so that the caller's words travel unchanged.
using MapInfoCallback = Status (*)(uint32_t, uint32_t);
struct mapInfoDef {
  uint8_t bytes[1080];

  int16_t Word(size_t offset) const;
  void SetWord(size_t offset, int16_t value);
  MapInfoCallback Callback() const;
  void SetCallback(MapInfoCallback callback);
};
static_assert(sizeof(mapInfoDef) == 1080);

using FieldDefCallback = Status (*)(faeFieldDef* def);
using PutMapCallback = Status (*)(faeFieldDef** def, int16_t index);
using FieldValueCallback = Status (*)(faeFieldValue* value);
using FieldSourceCallback = Status (*)(faeFieldValue** out, int16_t fieldNumber, int16_t subIndex,
                                       int16_t reserved);
using NewIdCallback = Status (*)(faeFieldValue* value);

// Record requests of getRecordSAM.
constexpr int16_t kRequestFirst = 1;
constexpr int16_t kRequestNext = 2;
constexpr int16_t kRequestPrevious = 3;
constexpr int16_t kRequestLast = 4;

struct getRecordDef {
  FieldValueCallback callback = nullptr;
  int16_t request = 0;
  int16_t reserved6 = 0;
  int16_t recordStatus = 0;  // set by the SAM
  int16_t progress = 0;      // the desktop store module's progress
};

struct _putRecordDef {
  FieldSourceCallback source = nullptr;
  NewIdCallback newId = nullptr;  // the desktop store module's; the data-file module ignores it
  int16_t action = 0;             // likewise
};

// Error reports handed to the translation manager's ERRORHANDLERTM.
constexpr int32_t kReportPlain = 0;
constexpr int32_t kReportFile = 1;
constexpr int32_t kReportStep = 2;
struct TmErrorDef {
  uint32_t one = 1;
  int32_t status = 0;
  uint32_t two = 2;
  int32_t kind = 0;
  uint32_t systemError = 0;
  uint32_t zero20 = 0;
  uintptr_t values[3] = {};  // kind 1: values[0] is the path (char*)
  const char* source = nullptr;
  int32_t line = 0;
  uint32_t zero44 = 0;
};
using ErrorHandlerEntry = Status (*)(TmErrorDef* report);

// Hands a report to "ERRORHANDLERTM" of "CORVENNA.DLL" (loaded by bare name once per module and
// kept). A missing library or entry reports nothing. Returns the status given.
Status ReportToTranslationManager(Status status, int32_t kind, uint32_t systemError, const char* path,
                                  const char* source, int32_t line);
// Tests: forget the kept library so the next report looks again.
void ResetTranslationManagerBinding();

// Appends one format record to the caller's format block (a global-memory block of a u32 byte
// count followed by the records), growing or making the block; the possibly new handle goes back
// through *block. False (and a null handle) when the block cannot grow or would pass 0x7FFFFFFE
// bytes.
bool AppendFormatRecord(HGLOBAL* block, const SamFormatDef& record);

// Copies text into a fixed char field, cut to size - 1 and terminated.
void CopyText(char* out, size_t size, const char* text);

// Runs the body of an exported entry: its status, or -108 when memory ran out, never an exception
// into the calling module.
template <typename Body>
Status Guarded(Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
}

}  // namespace qm
