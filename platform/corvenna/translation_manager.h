// The translation manager "CORVENNA.DLL" as its callers see it: the records they hand over (the
// translation block with its two sides and its field-map record, the instance record), the
// reconcile modes, the status callback and the signatures of the exported entry points. How the
// manager drives the SAMs is its own business (sam_binding, field_map, reconcile).
//
// Records carry pointers, so they keep their field order and the widths of their other fields in
// the host's native layout; nobody writes them to a file.
#pragma once

#include <cstdint>

#include "platform/interfaces/sam_records.h"
#include "platform/interfaces/sam_status.h"

namespace qm {

// Reconcile modes (the same numbers as the desktop store module's UNLOAD / FASTUNLOAD / UPDATE).
constexpr int32_t kTmLong = 1;
constexpr int32_t kTmFast = 2;
constexpr int32_t kTmUpdate = 3;
// The mode a SAM is initialised with to describe its fields.
constexpr int16_t kSamFieldMapMode = 99;
constexpr int16_t kSamRead = 1;
constexpr int16_t kSamWrite = 2;

// Phases of a translation (word 0 of the caller's status block).
constexpr int32_t kTmPhaseUnload = 1;
constexpr int32_t kTmPhaseUpdate = 2;
constexpr int32_t kTmPhaseFieldMap = 4;

// Instance record handed to INITIALTM; the caller owns its words.
struct TmINSTDef {
  int32_t word0 = 0;
  int32_t callbackCount = 0;    // status callbacks of the current reconcile
  int32_t lastShownStatus = 0;  // the last status whose text was shown
  int32_t reserved[5] = {};
};

// The field-map record: the part of the translation block that GETFIELDMAPTM, DOFIELDMAPTM,
// SAVEFIELDMAPTM and RECONCILETM receive.
struct TmFieldMapDef {
  fileObject* source = nullptr;
  fileObject* target = nullptr;
  int16_t word112 = 2;
  int16_t rangeStart[3] = {};  // year, month, day
  int16_t rangeEnd[3] = {};
  int16_t todayYear = 0;
  int16_t todayMonth = 0;
  int16_t todayDay = 0;
  int16_t word132 = 0;  // copy of word156
  int16_t word134 = 1;
  int16_t word136 = 0;
  int16_t word138 = 0;
  char* mapFileName = nullptr;
  uint32_t word144 = 0;
  uint32_t word148 = 0;
  uint32_t dataType = 0;
  int16_t word156 = 2;
  int16_t requestSourceDesc = 0;
  int16_t requestTargetDesc = 0;
  int16_t requestSourceDefault = 0;
  int16_t requestTargetDefault = 0;
  int16_t word166 = 0;
  int32_t phase = 0;
  int32_t fieldMapMode = 0;  // 1 always run the mapping, 2 only when asked (601)
  int32_t skipReconcile = 0;
};

// The translation block: one per caller, filled anew for each pass.
struct TransBlk {
  fileObject source;
  fileObject target;
  TmFieldMapDef map;
  char fromFileName[5000] = {};
  char toFileName[5000] = {};
  char mapFileName[260] = {};
  char fromUserName[260] = {};
  char toUserName[260] = {};
  char unused[260] = {};
  char transLibPath[260] = {};
};

// The caller's status callback (two ignored arguments): 0 goes on, -1 makes the manager stop.
using TmStatusCallback = int32_t (*)(int32_t, int32_t);
constexpr int32_t kTmStop = -1;

// Entry points, bound by name.
using INITIALTM_Proc = Status (*)(TmINSTDef* instance);
using HANDLEERRORTM_Proc = Status (*)(int32_t code, uint32_t a, uint32_t b, uint32_t c);
using GETFORMATSTM_Proc = Status (*)(uint32_t reserved, HGLOBAL* block);
using GETFORMATDESCTM_Proc = Status (*)(uint32_t kind, char* text, uint32_t size);
using GETDEFAULTFILETM_Proc = Status (*)(uint32_t kind, char* path, uint32_t pathSize, char* text,
                                         uint32_t textSize);
using SENDMSGTM_Proc = Status (*)(uint32_t kind, uint32_t message, int32_t a, const char* text, uint32_t b);
using CONNECTTM_Proc = Status (*)(uint32_t formatCode, uint32_t* connection);
using GETCONTENTTM_Proc = Status (*)(uint32_t connection, _getContentDef* request);
using FIELDMAPTM_Proc = Status (*)(TmFieldMapDef* map);  // GETFIELDMAPTM, DOFIELDMAPTM, SAVEFIELDMAPTM
using RECONCILETM_Proc = Status (*)(int32_t mode, fileObject* source, fileObject* target, TmFieldMapDef* map,
                                    TmStatusCallback callback, const char* literal);
using DISCONNECTTM_Proc = Status (*)(uint32_t connection);
using TERMINATETM_Proc = Status (*)();
using GETMESSAGETM_Proc = Status (*)(int32_t status, char* buffer, int32_t size);
using ERRORHANDLERTM_Proc = ErrorHandlerEntry;

// The manager's statuses of its own.
constexpr Status kTmCanceled = 128;             // the status callback asked to stop
constexpr Status kTmInvalidParameters = 404;    // a null record or an unusable argument
constexpr Status kTmNoMessageLibrary = 423;     // Fennick missing
constexpr Status kTmInvalidSamId = 425;         // a format code no SAM serves
constexpr Status kTmInvalidSamReference = 426;  // a connection the manager does not know

// The report log ERRORHANDLERTM appends to, in the manager's own folder: one line per report,
//   "<status> kind=<kind> system=<error> source=<name> line=<line> file=<path>"
// and one per failure the manager meets itself ("<status> step=<what>").
constexpr char kTmLogName[] = "Corvenna.log";

}  // namespace qm
