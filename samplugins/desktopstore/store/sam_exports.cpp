// "Vantry.SAM"'s entries: the SAM entry points the translation manager binds, and the root entries
// the conduits, the configuration program and the resolver bind. Each hands its arguments to the
// module object and answers its own fixed status when there is none (start-up failed, or the module
// is going away). The export table adds the decorated second names and the ordinals; the module
// has no unique-id entry.
#include <iterator>

#include "platform/win32/win32.h"
#include "samplugins/desktopstore/store/ol_sam.h"

using namespace qm;

// Every entry below has this shape: test g_lpoOLSam, forward the arguments unchanged, or answer a
// fixed number. Nothing is validated and no output is written here, so when the module object is
// absent the caller's block, text or request stays as it was and the returned status is the sole
// sign of failure. For the SAM calls these fallback numbers run from 711 to 726, which tells a
// caller which entry had no object behind it.
QM_EXPORT Status GETFORMATSSAM(samINSTDef* inst, uint32_t reserved, HGLOBAL* block) {
  return g_lpoOLSam ? g_lpoOLSam->getFormatListSAM(inst, reserved, block) : Status(711);
}
QM_EXPORT Status CONNECTSAM(samINSTDef* inst) {
  return g_lpoOLSam ? g_lpoOLSam->connectSAM(inst) : Status(715);
}
QM_EXPORT Status DISCONNECTSAM(samINSTDef* inst) {
  return g_lpoOLSam ? g_lpoOLSam->disconnectSAM(inst) : Status(723);
}
// Answers 717, the same number OPENFILESAM uses, so with no module object the status alone does
// not tell the two opens apart.
QM_EXPORT Status OPENFILEMAPSAM(samINSTDef* inst, fileObject* file) {
  return g_lpoOLSam ? g_lpoOLSam->openFileForMapSAM(inst, file) : Status(717);
}
QM_EXPORT Status RECOGNIZESAM(samINSTDef* inst, recognizeFileDef* request) {
  return g_lpoOLSam ? g_lpoOLSam->recognizeFileSAM(inst, request) : Status(726);
}
QM_EXPORT Status INITIALIZESAM(samINSTDef* inst, fileObject* file, int16_t mode, int16_t access) {
  return g_lpoOLSam ? g_lpoOLSam->initializeSAM(inst, file, mode, access) : Status(716);
}
QM_EXPORT Status OPENFILESAM(samINSTDef* inst, fileObject* file, void* handle) {
  return g_lpoOLSam ? g_lpoOLSam->openFileSAM(inst, file, handle) : Status(717);
}
QM_EXPORT Status GETMAPINFOSAM(samINSTDef* inst, FieldDefCallback callback, mapInfoDef* info) {
  return g_lpoOLSam ? g_lpoOLSam->getMapInfoSAM(inst, callback, info) : Status(718);
}
QM_EXPORT Status PUTMAPINFOSAM(samINSTDef* inst, PutMapCallback callback, mapInfoDef* info) {
  return g_lpoOLSam ? g_lpoOLSam->putMapInfoSAM(inst, callback, info) : Status(719);
}
QM_EXPORT Status GETFORMATDESCSAM(samINSTDef* inst, uint32_t reserved, char* text, uint32_t size) {
  return g_lpoOLSam ? g_lpoOLSam->getFormatDescSAM(inst, reserved, text, size) : Status(712);
}
QM_EXPORT Status GETRECORDSAM(samINSTDef* inst, getRecordDef* request) {
  return g_lpoOLSam ? g_lpoOLSam->getRecordSAM(inst, request) : Status(720);
}
QM_EXPORT Status PUTRECORDSAM(samINSTDef* inst, _putRecordDef* request) {
  return g_lpoOLSam ? g_lpoOLSam->putRecordSAM(inst, request) : Status(721);
}
QM_EXPORT Status CLOSEFILESAM(samINSTDef* inst, fileObject* file, void* handle) {
  return g_lpoOLSam ? g_lpoOLSam->closeFileSAM(inst, file, handle) : Status(722);
}
QM_EXPORT Status TERMINATESAM(samINSTDef* inst) {
  return g_lpoOLSam ? g_lpoOLSam->terminateSAM(inst) : Status(724);
}
QM_EXPORT Status ABORTSAM(samINSTDef* inst) { return g_lpoOLSam ? g_lpoOLSam->abortSAM(inst) : Status(725); }
QM_EXPORT Status GETDEFAULTFILESAM(samINSTDef* inst, uint32_t reserved, char* path, uint32_t pathSize,
                                   char* text, uint32_t textSize) {
  return g_lpoOLSam ? g_lpoOLSam->getDefaultFileSAM(inst, reserved, path, pathSize, text, textSize)
                    : Status(713);
}
// Falls back to -1 instead of a number from the 711 to 726 range that the other SAM entries use,
// so a caller testing for that range must handle this entry separately.
QM_EXPORT Status SENDMSGSAM(samINSTDef* inst, uint32_t a, uint32_t message, int32_t b, int32_t c,
                            uint32_t d) {
  return g_lpoOLSam ? g_lpoOLSam->sendMessageSAM(inst, a, message, b, c, d) : Status(-1);
}
QM_EXPORT Status GETCONTENTSAM(samINSTDef* inst, _getContentDef* request) {
  return g_lpoOLSam ? g_lpoOLSam->getContentSAM(inst, request) : Status(714);
}
// On the -1 path neither root nor allReceived is written, so a caller has to check the result
// before it uses either of them.
QM_EXPORT int32_t OLGETROOT(IOLRoot** root, int32_t* allReceived, tagSyncTypeArray* types, int32_t dataType) {
  return g_lpoOLSam ? g_lpoOLSam->getRoot(root, allReceived, types, dataType) : -1;
}
// With no module object there is no root left to release, so this answers 0 where OLGETROOT
// answers -1. That lets a caller release during shutdown, after the object is gone, without seeing
// an error.
QM_EXPORT int32_t OLRELEASEROOT(int32_t force) { return g_lpoOLSam ? g_lpoOLSam->releaseRoot(force) : 0; }

// Each function is listed under two names that share one procedure, so both names behave
// identically. Ordinals 1 to 20 are the upper-case names, 21 and 22 the mixed-case root names, and
// 23 to 40 the decorated names in alphabetical order. The number after @ is the stdcall argument
// size in bytes, at four per argument on 32-bit Windows: GETFORMATSSAM takes three arguments,
// hence @12, and SENDMSGSAM takes six, hence @24. Adding or removing a parameter changes that
// suffix, and a client that binds by ordinal breaks if an entry is renumbered.
QM_EXPORT_TABLE(
    {"GETFORMATSSAM", 1, QM_PROC(GETFORMATSSAM)}, {"_getFormatListSAM@12", 30, QM_PROC(GETFORMATSSAM)},
    {"CONNECTSAM", 2, QM_PROC(CONNECTSAM)}, {"_connectSAM@4", 25, QM_PROC(CONNECTSAM)},
    {"DISCONNECTSAM", 3, QM_PROC(DISCONNECTSAM)}, {"_disconnectSAM@4", 26, QM_PROC(DISCONNECTSAM)},
    {"OPENFILEMAPSAM", 4, QM_PROC(OPENFILEMAPSAM)}, {"_openFileForMapSAM@8", 34, QM_PROC(OPENFILEMAPSAM)},
    {"RECOGNIZESAM", 5, QM_PROC(RECOGNIZESAM)}, {"_recognizeFileSAM@8", 38, QM_PROC(RECOGNIZESAM)},
    {"INITIALIZESAM", 6, QM_PROC(INITIALIZESAM)}, {"_initializeSAM@16", 33, QM_PROC(INITIALIZESAM)},
    {"OPENFILESAM", 7, QM_PROC(OPENFILESAM)}, {"_openFileSAM@12", 35, QM_PROC(OPENFILESAM)},
    {"GETMAPINFOSAM", 8, QM_PROC(GETMAPINFOSAM)}, {"_getMapInfoSAM@12", 31, QM_PROC(GETMAPINFOSAM)},
    {"PUTMAPINFOSAM", 9, QM_PROC(PUTMAPINFOSAM)}, {"_putMapInfoSAM@12", 36, QM_PROC(PUTMAPINFOSAM)},
    {"GETFORMATDESCSAM", 10, QM_PROC(GETFORMATDESCSAM)},
    {"_getFormatDescSAM@16", 29, QM_PROC(GETFORMATDESCSAM)}, {"GETRECORDSAM", 11, QM_PROC(GETRECORDSAM)},
    {"_getRecordSAM@8", 32, QM_PROC(GETRECORDSAM)}, {"PUTRECORDSAM", 12, QM_PROC(PUTRECORDSAM)},
    {"_putRecordSAM@8", 37, QM_PROC(PUTRECORDSAM)}, {"CLOSEFILESAM", 13, QM_PROC(CLOSEFILESAM)},
    {"_closeFileSAM@12", 24, QM_PROC(CLOSEFILESAM)}, {"TERMINATESAM", 14, QM_PROC(TERMINATESAM)},
    {"_terminateSAM@4", 40, QM_PROC(TERMINATESAM)}, {"ABORTSAM", 15, QM_PROC(ABORTSAM)},
    {"_abortSAM@4", 23, QM_PROC(ABORTSAM)}, {"GETDEFAULTFILESAM", 16, QM_PROC(GETDEFAULTFILESAM)},
    {"_getDefaultFileSAM@24", 28, QM_PROC(GETDEFAULTFILESAM)}, {"SENDMSGSAM", 17, QM_PROC(SENDMSGSAM)},
    {"_sendMessageSAM@24", 39, QM_PROC(SENDMSGSAM)}, {"GETCONTENTSAM", 18, QM_PROC(GETCONTENTSAM)},
    {"_getContentSAM@8", 27, QM_PROC(GETCONTENTSAM)}, {"OLGETROOT", 19, QM_PROC(OLGETROOT)},
    {"OLGetRoot", 21, QM_PROC(OLGETROOT)}, {"OLRELEASEROOT", 20, QM_PROC(OLRELEASEROOT)},
    {"OLReleaseRoot", 22, QM_PROC(OLRELEASEROOT)})
