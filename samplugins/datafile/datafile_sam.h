// The data-file module's SAM operations, one per export: format discovery, connection, file
// recognition, the per-instance state, opening and closing data files, field mapping and new-id
// pairing. Record transfer is record_transfer.cpp; the exports themselves are dunmere_exports.cpp.
// Every operation catches its own failures and answers with a status.
#pragma once

#include <cstdint>

#include "foundation/status.h"
#include "platform/interfaces/sam_records.h"
#include "platform/win32/win_types.h"

namespace qm::datafile {

Status GetFormatList(samINSTDef* inst, uint32_t reserved, HGLOBAL* block);
Status GetFormatDesc(samINSTDef* inst, uint32_t reserved, char* text, uint32_t size);
Status GetDefaultFile(samINSTDef* inst, uint32_t reserved, char* path, uint32_t pathSize, char* text,
                      uint32_t textSize);
Status Connect(samINSTDef* inst);
Status Disconnect(samINSTDef* inst);
Status RecognizeFile(samINSTDef* inst, recognizeFileDef* request);
Status GetContent(samINSTDef* inst, _getContentDef* request);
Status Initialize(samINSTDef* inst, fileObject* file, int16_t mode, int16_t access);
Status OpenFile(samINSTDef* inst, fileObject* file, void* handle);
Status OpenFileForMap(samINSTDef* inst, fileObject* file);
Status GetMapInfo(samINSTDef* inst, FieldDefCallback callback, mapInfoDef* info);
Status PutMapInfo(samINSTDef* inst, PutMapCallback callback, mapInfoDef* info);
Status GetRecord(samINSTDef* inst, getRecordDef* request);
Status PutRecord(samINSTDef* inst, _putRecordDef* request);
Status CloseFile(samINSTDef* inst, fileObject* file, void* handle);
Status Terminate(samINSTDef* inst);
Status Abort(samINSTDef* inst);
Status SendMessage(samINSTDef* inst, uint32_t a, uint32_t message, int32_t b, int32_t c, uint32_t d);
Status NewUniqueId(samINSTDef* inst, faeFieldValue* value);

// The data type in the header of a record file or keys file, 0 when it is neither (or unreadable);
// `magic` receives the header's magic when given.
uint32_t RecognizePsFile(const char* path, uint32_t* magic = nullptr);

// Tests: the connection count, the number of live instance states, and a reset of the module's
// state; the next state allocation fails when asked.
int16_t ConnectionCount();
int32_t LiveStateCount();
void ResetModuleState();
void FailNextStateAllocation();

}  // namespace qm::datafile
