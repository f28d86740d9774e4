// The data-file module's state: one PsSamState per instance and the module-wide context (the key
// list of the open file, the user's control file, the handheld id and key text of the record last
// read, the content record, the remembered repeating event). Shared by the operations in
// datafile_sam.cpp and the record transfer in record_transfer.cpp; nothing else includes it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/control_file.h"
#include "foundation/key_list.h"
#include "foundation/record_file.h"
#include "platform/interfaces/sam_records.h"

namespace qm::datafile {

constexpr size_t kStateBlockSize = 13200;
constexpr int16_t kModeWrap = 99;
constexpr int16_t kModeCallerStatus = 2;
constexpr int16_t kAccessRead = 1;
constexpr int16_t kAccessWrite = 2;

struct PsSamState {
  PsIoBlock io;
  PsFileHeader header;
  PsRecordHeader recordHeader;
  CPsCtrl* ctrl = nullptr;
  uint32_t dataType = 0;
  uint32_t pimCode = 0;
  uint32_t ctrlWord = 0;
  int32_t recordsRead = 0;
  int32_t recordCount = 0;  // 0 = not yet counted
  uint32_t samKind = 0;
  uint32_t fileDataType = 0;
  int16_t mode = 0;
  int16_t access = 0;
  int16_t reserved = -4;
  Status initStatus = 0;  // what initializeSAM answered; nothing opens after a failure
  mapInfoDef mapInfo{};
  HGLOBAL block = nullptr;  // the global-memory block that holds this state
  std::string path;         // the data file's path
  std::string writePath;    // a file being written goes here first
};

// A step that failed: the report is made, the status travels to the entry point.
struct StepFailure {
  Status status;
};

struct DataFileContext {
  int16_t connections = 0;
  PsSamState* current = nullptr;
  std::vector<PsSamState*> live;
  std::unique_ptr<CPsKeyList> keys;
  std::unique_ptr<CPsUserCtrl> userCtrl;
  // The handheld id (field 101) of the record last read: its descriptor and at most 4 bytes.
  bool haveKeptId = false;
  PsFieldDesc keptDesc;
  uint8_t keptData[4] = {};
  int32_t keptId = 0;
  std::string keyText;
  // The content record handed out by getContentSAM.
  SamContentDef content;
  char contentDesc[260] = {};
  char contentPath[260] = {};
  // The repeating event of the Date Book record last written with a repeat block: its field 2.
  bool haveParent = false;
  faeFieldValue parent;
  std::vector<uint8_t> parentData;
  bool failNextAllocation = false;
};

DataFileContext& Context();

// Reports a failure to the translation manager and throws it to the entry point.
[[noreturn]] void FailStep(Status status, int32_t kind, const char* path, const char* source, int32_t line);
// Reports without unwinding; returns the status.
Status Report(Status status, int32_t kind, const char* path, const char* source, int32_t line);

// The instance's state, or none when the instance was not initialised by this module.
PsSamState* StateOf(samINSTDef* inst);

// Record transfer (record_transfer.cpp).
Status GetRecordFrom(PsSamState& state, getRecordDef* request);
Status PutRecordInto(PsSamState& state, _putRecordDef* request);
// Value <-> record-file field descriptor. FieldValueToChunk clamps long texts into `storage`.
faeFieldValue ChunkToFieldValue(const PsFieldDesc& desc);
PsFieldDesc FieldValueToChunk(const faeFieldValue& value, std::vector<uint8_t>* storage);
void ForgetParent();
void ClearKeptRecord();

}  // namespace qm::datafile
