// "Dunmere.SAM": the exports the translation manager binds, by their upper-case names and by the
// decorated names of the entry functions, plus newUniqueIDSAM. Each export hands over to the
// module's operation, which answers with a status and never lets a failure out.
#include "platform/win32/win32.h"
#include "samplugins/datafile/datafile_sam.h"

using namespace qm;
namespace df = qm::datafile;

// Passes calls from the translation manager to the matching operations in qm::datafile with their
// arguments unchanged, and keeps nothing itself. A record pass runs initialize, open, get or put
// record, close and terminate on one samINSTDef; connection count, key list and content record are
// shared module-wide. The table at the end binds these functions again under decorated names that
// encode the argument types, so a changed signature needs a changed string there.
QM_EXPORT Status GETFORMATSSAM(samINSTDef* inst, uint32_t reserved, HGLOBAL* block) {
  // The block handle goes in and out: null starts a new block, and a second call with it appends
  // another 184-byte record, so the leading byte count reads 368.
  return df::GetFormatList(inst, reserved, block);
}
QM_EXPORT Status GETFORMATDESCSAM(samINSTDef* inst, uint32_t reserved, char* text, uint32_t size) {
  return df::GetFormatDesc(inst, reserved, text, size);
}
QM_EXPORT Status GETDEFAULTFILESAM(samINSTDef* inst, uint32_t reserved, char* path, uint32_t pathSize,
                                   char* text, uint32_t textSize) {
  return df::GetDefaultFile(inst, reserved, path, pathSize, text, textSize);
}
QM_EXPORT Status CONNECTSAM(samINSTDef* inst) { return df::Connect(inst); }
// Still answers 0 when the connection count is already 0, and leaves it there.
QM_EXPORT Status DISCONNECTSAM(samINSTDef* inst) { return df::Disconnect(inst); }
QM_EXPORT Status RECOGNIZESAM(samINSTDef* inst, recognizeFileDef* request) {
  return df::RecognizeFile(inst, request);
}
QM_EXPORT Status INITIALIZESAM(samINSTDef* inst, fileObject* file, int16_t mode, int16_t access) {
  // Mode and access are both int16_t, so swapping them would compile unnoticed. With mode 99, next
  // after the last record gives the first; with mode 0 it answers 501.
  return df::Initialize(inst, file, mode, access);
}
QM_EXPORT Status OPENFILESAM(samINSTDef* inst, fileObject* file, void* handle) {
  return df::OpenFile(inst, file, handle);
}
QM_EXPORT Status OPENFILEMAPSAM(samINSTDef* inst, fileObject* file) { return df::OpenFileForMap(inst, file); }
QM_EXPORT Status GETMAPINFOSAM(samINSTDef* inst, FieldDefCallback callback, mapInfoDef* info) {
  // The callback runs once per row of the data type's field table, for example 41 times for type 2
  // and 9 for type 8.
  return df::GetMapInfo(inst, callback, info);
}
QM_EXPORT Status PUTMAPINFOSAM(samINSTDef* inst, PutMapCallback callback, mapInfoDef* info) {
  return df::PutMapInfo(inst, callback, info);
}
QM_EXPORT Status GETRECORDSAM(samINSTDef* inst, getRecordDef* request) {
  // Field 101 is held back from the delivered fields and kept for newUniqueIDSAM.
  return df::GetRecord(inst, request);
}
QM_EXPORT Status PUTRECORDSAM(samINSTDef* inst, _putRecordDef* request) {
  return df::PutRecord(inst, request);
}
QM_EXPORT Status CLOSEFILESAM(samINSTDef* inst, fileObject* file, void* handle) {
  // A file being written goes to a separate path first, so a pass that fails midway leaves the
  // earlier target intact.
  return df::CloseFile(inst, file, handle);
}
// Releases the instance's state and leaves samState null.
QM_EXPORT Status TERMINATESAM(samINSTDef* inst) { return df::Terminate(inst); }
QM_EXPORT Status ABORTSAM(samINSTDef* inst) { return df::Abort(inst); }
QM_EXPORT Status SENDMSGSAM(samINSTDef* inst, uint32_t a, uint32_t message, int32_t b, int32_t c,
                            uint32_t d) {
  return df::SendMessage(inst, a, message, b, c, d);
}
QM_EXPORT Status GETCONTENTSAM(samINSTDef* inst, _getContentDef* request) {
  // The caller receives a pointer to the module's single content record, so it must not free it.
  return df::GetContent(inst, request);
}
// Must follow the read of the record it belongs to, since the id is paired with the handheld id
// last read.
QM_EXPORT Status newUniqueIDSAM(samINSTDef* inst, faeFieldValue* value) {
  return df::NewUniqueId(inst, value);
}

// The entry functions under their decorated names.
QM_EXPORT_TABLE({"?getFormatListSAM@@YGFPAUsamINSTDef@@KPAPAX@Z", 0, QM_PROC(GETFORMATSSAM)},
                {"?getFormatDescSAM@@YGFPAUsamINSTDef@@KPADK@Z", 0, QM_PROC(GETFORMATDESCSAM)},
                {"?getDefaultFileSAM@@YGFPAUsamINSTDef@@KPADK1K@Z", 0, QM_PROC(GETDEFAULTFILESAM)},
                {"?connectSAM@@YGFPAUsamINSTDef@@@Z", 0, QM_PROC(CONNECTSAM)},
                {"?disconnectSAM@@YGFPAUsamINSTDef@@@Z", 0, QM_PROC(DISCONNECTSAM)},
                {"?recognizeFileSAM@@YGFPAUsamINSTDef@@PAUrecognizeFileDef@@@Z", 0, QM_PROC(RECOGNIZESAM)},
                {"?initializeSAM@@YGFPAUsamINSTDef@@PAUfileObject@@FF@Z", 0, QM_PROC(INITIALIZESAM)},
                {"?openFileSAM@@YGFPAUsamINSTDef@@PAUfileObject@@PAPAX@Z", 0, QM_PROC(OPENFILESAM)},
                {"?openFileForMapSAM@@YGFPAUsamINSTDef@@PAUfileObject@@@Z", 0, QM_PROC(OPENFILEMAPSAM)},
                {"?getMapInfoSAM@@YGFPAUsamINSTDef@@P6GFPAUfaeFieldDef@@@ZPAUmapInfoDef@@@Z", 0,
                 QM_PROC(GETMAPINFOSAM)},
                {"?putMapInfoSAM@@YGFPAUsamINSTDef@@P6GFPAPAUfaeFieldDef@@F@ZPAUmapInfoDef@@@Z", 0,
                 QM_PROC(PUTMAPINFOSAM)},
                {"?getRecordSAM@@YGFPAUsamINSTDef@@PAUgetRecordDef@@@Z", 0, QM_PROC(GETRECORDSAM)},
                {"?putRecordSAM@@YGFPAUsamINSTDef@@PAU_putRecordDef@@@Z", 0, QM_PROC(PUTRECORDSAM)},
                {"?closeFileSAM@@YGFPAUsamINSTDef@@PAUfileObject@@PAPAX@Z", 0, QM_PROC(CLOSEFILESAM)},
                {"?terminateSAM@@YGFPAUsamINSTDef@@@Z", 0, QM_PROC(TERMINATESAM)},
                {"?abortSAM@@YGFPAUsamINSTDef@@@Z", 0, QM_PROC(ABORTSAM)},
                {"?sendMessageSAM@@YGFPAUsamINSTDef@@KKJJK@Z", 0, QM_PROC(SENDMSGSAM)},
                {"?getContentSAM@@YGFPAUsamINSTDef@@PAU_getContentDef@@@Z", 0, QM_PROC(GETCONTENTSAM)})
