// Record files on the byte level: the chunked layout shared by data files and keys files, the
// chunk reader and writer every record-file user goes through, and the small file I/O layer
// beneath (file specs, the last-error mapping). The in-memory record model is in record_model.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/data_kind.h"
#include "foundation/status.h"
#include "platform/support/byte_io.h"
#include "platform/win32/fourcc.h"

namespace qm {

constexpr uint32_t kDataFileMagic = FourCC("psfl");  // bytes on disk: "lfsp"
constexpr uint32_t kKeysFileMagic = FourCC("psky");  // bytes on disk: "yksp"
constexpr uint32_t kPsFileVersion = 1;
constexpr uint32_t kBuildNumber = 172;

// Chunk types.
constexpr int16_t kChunkHeader = 1;
constexpr int16_t kChunkRecord = 2;
constexpr int16_t kChunkField = 3;
constexpr int16_t kChunkEndRecord = 4;
constexpr int16_t kChunkEndFile = 99;

constexpr size_t kChunkHeaderSize = 8;
constexpr size_t kFileHeaderSize = 56;
constexpr size_t kRecordHeaderSize = 8;
constexpr size_t kFieldDescSize = 24;
constexpr uint32_t kMaxFieldData = 6000;  // the reader's field buffer; longer fields are refused
constexpr int16_t kMaxSlot = 256;

// Record statuses (record header and SAM interface).
constexpr int16_t kRecUnchanged = 0;
constexpr int16_t kRecAdded = 1;
constexpr int16_t kRecModified = 2;
constexpr int16_t kRecDeleted = 3;

struct PsFileHeader {
  uint32_t magic = 0;
  uint32_t version = 0;
  uint32_t build = 0;
  uint32_t value1 = 0;
  uint32_t value2 = 0;
  uint32_t type = 0;  // the TypeWord of its data kind
  char name[20] = {};
  uint16_t stamp[6] = {};  // year, month, day, hour, minute, second (UTC)
};

struct PsRecordHeader {
  int16_t status = 0;
  uint16_t zero = 0;
  uint32_t flags = 0;  // bit 0: folder record; other bits carried through
};

// The 24-byte field descriptor. `data` is where the data lies in memory; it is written to a file
// as 0 and ignored on reading.
struct PsFieldDesc {
  int16_t slot = 0;
  uint16_t word2 = 0;  // carried through unchanged
  int16_t id = 0;
  uint16_t type = 0;
  uint16_t word8 = 0;  // carried through unchanged
  uint16_t changeState = 0;
  uint32_t length = 0;
  uint32_t flags = 0;  // bit 0: matched mark
  const uint8_t* data = nullptr;
};

// Byte forms of the pieces (pure; no I/O).
void EncodeChunkHeader(ByteWriter& w, int16_t type, uint16_t size, const char* tag);
void EncodeFileHeader(ByteWriter& w, const PsFileHeader& h);
void EncodeRecordHeader(ByteWriter& w, const PsRecordHeader& h);
void EncodeFieldDesc(ByteWriter& w, const PsFieldDesc& d);
PsFileHeader DecodeFileHeader(ByteReader& r);
PsRecordHeader DecodeRecordHeader(ByteReader& r);
PsFieldDesc DecodeFieldDesc(ByteReader& r);

// ---- File I/O layer ----

// A file handle record: the path, the open handle (null while closed) and the last status.
struct PsFileSpec;
using PsFileSpecHandle = PsFileSpec*;

// Access modes of OpenFileSpec.
constexpr int16_t kSpecRead = 1;             // read, no sharing
constexpr int16_t kSpecWrite = 2;            // write, no sharing
constexpr int16_t kSpecReadWriteShared = 4;  // read and write, others may read and write
constexpr int16_t kSpecReadShared = 5;       // read, others may read

PsFileSpecHandle NewFileSpec(const std::string& path);
Status OpenFileSpec(PsFileSpecHandle fileSpec, int16_t mode);
Status CreateFileSpec(PsFileSpecHandle fileSpec);
Status DeleteFileSpec(PsFileSpecHandle fileSpec);
Status CloseFileSpec(PsFileSpecHandle fileSpec);
// One transfer; *done receives the count transferred. The result is the status (0 on success,
// also for a short transfer).
Status ReadFileSpec(PsFileSpecHandle fileSpec, void* buffer, int32_t count, int32_t* done);
Status WriteFileSpec(PsFileSpecHandle fileSpec, const void* buffer, int32_t count, int32_t* done);
Status GetFileSpecStatus(PsFileSpecHandle fileSpec);
const std::string& GetFileSpecPath(PsFileSpecHandle fileSpec);
void DisposeFileSpec(PsFileSpecHandle fileSpec);
// The thread's last system error as a status; the error itself stays in place.
Status LastFileError();
Status MapSystemError(uint32_t error);

// ---- Chunk layer ----

constexpr int16_t kIoCleared = 0;
constexpr int16_t kIoReading = 1;
constexpr int16_t kIoWriting = 2;
constexpr int16_t kIoClosed = 3;

// The I/O block every record-file reader or writer embeds.
struct PsIoBlock {
  PsFileSpecHandle fileSpec = nullptr;
  int16_t mode = kIoCleared;
  Status status = 0;
  std::array<uint8_t, kMaxFieldData> buffer{};  // data of the field read last

  // Stream state: reads and writes pass through one buffer; a file being written lives under a
  // temporary name until it is complete.
  std::vector<uint8_t> stream;
  size_t streamPos = 0;
  bool writeFailed = false;
  bool endWritten = false;
  std::string target;

  PsIoBlock() = default;
  PsIoBlock(const PsIoBlock&) = delete;
  PsIoBlock& operator=(const PsIoBlock&) = delete;
  ~PsIoBlock();
  void Clear();
};

Status OpenPsFileForRead(const std::string& path, PsIoBlock* block);
// Creates the file for writing. The bytes go to a temporary file beside it, which replaces the
// old file when ClosePsFile runs after "ENDF" was written; a write that fails or never reaches
// "ENDF" leaves neither the partial file nor the old one behind.
Status PsFileOpenStream(const std::string& path, PsIoBlock* block);
Status ClosePsFile(PsIoBlock* block);
Status ReadPsBytes(PsIoBlock* block, void* buffer, int32_t count);
Status WritePsBytes(PsIoBlock* block, const void* buffer, int32_t count);
Status ReadPsFileHeader(PsIoBlock* block, PsFileHeader* header);
Status ReadPsRecordHeader(PsIoBlock* block, PsRecordHeader* header);
Status ReadPsField(PsIoBlock* block, PsFieldDesc* desc);
void PsFileInitHeader(PsFileHeader* header, uint32_t magic, uint32_t value1, uint32_t value2, uint32_t type);
Status PsFileWriteHeader(PsIoBlock* block, PsFileHeader* header);
Status PsFileWriteRecordHeader(PsIoBlock* block, const PsRecordHeader* header);
Status PsFileWriteFieldChunk(PsIoBlock* block, const PsFieldDesc& desc, const uint8_t* data);
Status PsFileWriteEndRecord(PsIoBlock* block);
Status PsFileWriteEndFile(PsIoBlock* block);
void PsFileStampTime(PsFileHeader* header);

// The name PsFileWriteHeader puts into a header for a path (the base name after the "Ps_" prefix,
// at most 19 characters); false when the path gives none and the initialised name stays.
bool PsFileNameFromPath(const std::string& path, std::string* name);

}  // namespace qm
