// Record files on the byte level: encoding of the chunk pieces, the file I/O layer over the
// platform's file calls, and the chunk reader and writer.
#include "foundation/record_file.h"

#include <algorithm>
#include <cstring>

#include "foundation/record_file_hooks.h"
#include "platform/win32/win32.h"

namespace qm {

// ---- Byte forms ----

void EncodeChunkHeader(ByteWriter& w, int16_t type, uint16_t size, const char* tag) {
  // Shorter tags are filled up with zero bytes: "HDR" becomes H, D, R, 0, and a null tag four
  // zeros. ReadChunkHeader does not look at the tag; type and size alone steer the reading.
  char t[4] = {};
  for (int i = 0; i < 4 && tag && tag[i]; ++i) t[i] = tag[i];
  w.I16(type);
  w.U16(size);
  w.Bytes(t, 4);
}

// Written value by value, so padding in the struct does not reach the file. DecodeFileHeader has
// to read the same widths in the same order.
void EncodeFileHeader(ByteWriter& w, const PsFileHeader& h) {
  w.U32(h.magic);
  w.U32(h.version);
  w.U32(h.build);
  w.U32(h.value1);
  w.U32(h.value2);
  w.U32(h.type);
  w.Bytes(h.name, sizeof h.name);
  for (uint16_t s : h.stamp) w.U16(s);
}

void EncodeRecordHeader(ByteWriter& w, const PsRecordHeader& h) {
  w.I16(h.status);
  w.U16(h.zero);
  w.U32(h.flags);
}

// Six 16-bit and three 32-bit values, 24 bytes in all. A change here needs the same change in
// DecodeFieldDesc and in the size constant that the chunk headers announce.
void EncodeFieldDesc(ByteWriter& w, const PsFieldDesc& d) {
  w.I16(d.slot);
  w.U16(d.word2);
  w.I16(d.id);
  w.U16(d.type);
  w.U16(d.word8);
  w.U16(d.changeState);
  w.U32(d.length);
  w.U32(d.flags);
  w.U32(0);  // the data location means nothing in a file
}

PsFileHeader DecodeFileHeader(ByteReader& r) {
  PsFileHeader h;
  h.magic = r.U32();
  h.version = r.U32();
  h.build = r.U32();
  h.value1 = r.U32();
  h.value2 = r.U32();
  h.type = r.U32();
  r.Bytes(h.name, sizeof h.name);
  // Forces a terminator, since the bytes of a damaged file may fill the whole name.
  h.name[sizeof h.name - 1] = 0;
  for (uint16_t& s : h.stamp) s = r.U16();
  return h;
}

PsRecordHeader DecodeRecordHeader(ByteReader& r) {
  PsRecordHeader h;
  h.status = r.I16();
  h.zero = r.U16();
  h.flags = r.U32();
  return h;
}

PsFieldDesc DecodeFieldDesc(ByteReader& r) {
  PsFieldDesc d;
  d.slot = r.I16();
  d.word2 = r.U16();
  d.id = r.I16();
  d.type = r.U16();
  d.word8 = r.U16();
  d.changeState = r.U16();
  d.length = r.U32();
  d.flags = r.U32();
  // Steps over the four bytes written in place of the data location; ReadPsField sets the pointer
  // itself.
  r.Skip(4);
  return d;
}

// ---- File I/O layer ----

struct PsFileSpec {
  // Null means closed. CreateFile reports failure with INVALID_HANDLE_VALUE, which is not stored
  // here.
  HANDLE handle = nullptr;
  // Result of the latest operation on this spec, kept for GetFileSpecStatus.
  Status status = 0;
  std::string path;
};

namespace {
int64_t g_writeBudget = -1;  // test hook: bytes that may still be written; -1 = no limit

// Drops the result of closing; CloseFileSpec is the variant that reports it. A spec that is
// already closed is left as it is.
void CloseSpecHandle(PsFileSpec* fileSpec) {
  if (fileSpec->handle) CloseHandle(fileSpec->handle);
  fileSpec->handle = nullptr;
}
}  // namespace

namespace testing_hooks {
// Successful writes use the budget up; a negative number lifts the limit again.
void FailPsWritesAfter(int64_t bytes) { g_writeBudget = bytes; }
}  // namespace testing_hooks

// Folds the system's codes into the smaller set of statuses, so several codes share one: 2 and 3
// both give kFileNotFound.
Status MapSystemError(uint32_t error) {
  switch (error) {
    case 0:
      return 0;
    case 2:
    case 3:
      return kFileNotFound;
    case 5:
    case 12:
      return kPermissionDenied;
    case 8:
    case 14:
      return kOutOfMemory;
    case 19:
    case 32:
    case 33:
    case 108:
      return kFileLocked;
    case 29:
    case 30:
    case 110:
      return kIoError;
    case 39:
    case 112:
      return kDiskFull;
    case 87:
      return kParamError;
    default:
      // Other codes keep their low 16 bits, read as signed: 1224 stays 1224, while 40000 becomes
      // -25536.
      return Status(int16_t(uint16_t(error)));
  }
}

// Reads the thread's last error, so it has to run before another system call can replace that
// value.
Status LastFileError() { return MapSystemError(GetLastError()); }

PsFileSpecHandle NewFileSpec(const std::string& path) {
  auto* fileSpec = new (std::nothrow) PsFileSpec;
  if (!fileSpec) {
    // Callers turn a null spec into a status through LastFileError, so the error is set by hand;
    // it maps to kOutOfMemory.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Keeps at most 259 characters, which leaves room for the terminator within MAX_PATH.
  fileSpec->path = path.substr(0, MAX_PATH - 1);
  return fileSpec;
}

Status OpenFileSpec(PsFileSpecHandle fileSpec, int16_t mode) {
  if (!fileSpec) return LastFileError();
  // A mode without a case of its own opens for reading and writing, with no sharing.
  DWORD access = GENERIC_READ | GENERIC_WRITE, share = 0;
  switch (mode) {
    case kSpecRead:
      access = GENERIC_READ;
      break;
    case kSpecWrite:
      access = GENERIC_WRITE;
      break;
    case kSpecReadWriteShared:
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    case kSpecReadShared:
      access = GENERIC_READ;
      share = FILE_SHARE_READ;
      break;
    default:
      break;
  }
  // A spec can be opened again. The earlier handle goes first, as it would otherwise leak and
  // could block an open without sharing.
  CloseSpecHandle(fileSpec);
  HANDLE h = CreateFile(fileSpec->path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
  if (h == INVALID_HANDLE_VALUE) return fileSpec->status = LastFileError();
  fileSpec->handle = h;
  return fileSpec->status = 0;
}

Status CreateFileSpec(PsFileSpecHandle fileSpec) {
  if (!fileSpec) return LastFileError();
  // CREATE_NEW fails when the file exists, which is why PsFileOpenStream deletes a leftover
  // beforehand.
  HANDLE h = CreateFile(fileSpec->path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fileSpec->status = LastFileError();
  // Creating just makes the empty file; OpenFileSpec opens it again in the mode the caller wants.
  CloseHandle(h);
  return fileSpec->status = 0;
}

Status DeleteFileSpec(PsFileSpecHandle fileSpec) {
  if (!fileSpec) return LastFileError();
  return fileSpec->status = DeleteFile(fileSpec->path.c_str()) ? Status(0) : LastFileError();
}

Status CloseFileSpec(PsFileSpecHandle fileSpec) {
  if (!fileSpec) return LastFileError();
  Status s = 0;
  if (fileSpec->handle && !CloseHandle(fileSpec->handle)) s = LastFileError();
  // Forgotten even when closing failed, so that DisposeFileSpec does not close the same handle
  // again.
  fileSpec->handle = nullptr;
  return fileSpec->status = s;
}

Status ReadFileSpec(PsFileSpecHandle fileSpec, void* buffer, int32_t count, int32_t* done) {
  *done = 0;
  if (!fileSpec) return LastFileError();
  DWORD got = 0;
  // Reading at the end of the file succeeds with 0 bytes, so a status of 0 with `done` at 0 marks
  // the end; ReadPsBytes turns that into an error.
  if (!ReadFile(fileSpec->handle, buffer, DWORD(count), &got, nullptr))
    return fileSpec->status = LastFileError();
  *done = int32_t(got);
  return fileSpec->status = 0;
}

Status WriteFileSpec(PsFileSpecHandle fileSpec, const void* buffer, int32_t count, int32_t* done) {
  *done = 0;
  if (!fileSpec) return LastFileError();
  if (g_writeBudget >= 0 && count > g_writeBudget) {
    // Injected failure: as a full disk would behave after the budget.
    DWORD put = 0;
    // Part of the data still goes out: with a budget of 10, a write of 25 bytes puts 10 in the
    // file, sets the budget to 0 and returns kDiskFull.
    if (g_writeBudget > 0) WriteFile(fileSpec->handle, buffer, DWORD(g_writeBudget), &put, nullptr);
    g_writeBudget = 0;
    SetLastError(ERROR_DISK_FULL);
    return fileSpec->status = kDiskFull;
  }
  DWORD put = 0;
  if (!WriteFile(fileSpec->handle, buffer, DWORD(count), &put, nullptr))
    return fileSpec->status = LastFileError();
  if (g_writeBudget >= 0) g_writeBudget -= put;
  *done = int32_t(put);
  return fileSpec->status = 0;
}

Status GetFileSpecStatus(PsFileSpecHandle fileSpec) { return fileSpec ? fileSpec->status : LastFileError(); }

const std::string& GetFileSpecPath(PsFileSpecHandle fileSpec) { return fileSpec->path; }

void DisposeFileSpec(PsFileSpecHandle fileSpec) {
  if (!fileSpec) return;
  CloseSpecHandle(fileSpec);
  delete fileSpec;
}

// ---- Chunk layer ----

namespace {
// Used in both directions: the fill level at which the writer empties its stream, and the least
// amount the reader asks for at a time.
constexpr size_t kStreamChunk = 64 * 1024;

// The suffix goes after the full path, so the temporary file lies in the target's folder and the
// final move is a rename within it.
std::string TempPathFor(const std::string& path) { return path + ".~qm"; }

Status FlushStream(PsIoBlock* b) {
  size_t off = 0;
  while (off < b->stream.size()) {
    int32_t done = 0;
    // WriteFileSpec takes a signed 32-bit count, so a larger stream goes out in several pieces.
    int32_t n = int32_t(std::min(b->stream.size() - off, size_t(0x7FFFFFFF)));
    Status s = WriteFileSpec(b->fileSpec, b->stream.data() + off, n, &done);
    if (s) return s;
    // A write that succeeds without progress would otherwise keep this loop running forever.
    if (done <= 0) return kIoError;
    off += size_t(done);
  }
  // Reached once the whole stream is out. After a failure the stream still holds bytes that were
  // already written, so flushing it again would repeat them; writeFailed prevents that.
  b->stream.clear();
  return 0;
}

// Encodes straight onto the end of the block's stream, writing it out once it fills a chunk: a
// record file is written three small pieces a field, and a buffer of their own for each cost more
// than the writing.
template <class Encode>
Status WriteEncoded(PsIoBlock* b, Encode encode) {
  if (!b->fileSpec || b->mode != kIoWriting || b->writeFailed) return kIoError;
  ByteWriter w(b->stream);
  encode(w);
  // Below 65536 bytes the data just waits in memory and the result is 0. A disk error can
  // therefore show up in a later write or in ClosePsFile, not in the call that supplied the bytes.
  if (b->stream.size() < kStreamChunk) return 0;
  // A failure stops every later write.
  Status s = FlushStream(b);
  if (s) b->writeFailed = true;
  return s;
}

Status WriteChunkHeader(PsIoBlock* b, int16_t type, uint16_t size, const char* tag) {
  // The same range that ReadChunkHeader accepts.
  if (type < 1 || type > 99) return kIoError;
  return WriteEncoded(b, [&](ByteWriter& w) { EncodeChunkHeader(w, type, size, tag); });
}

// Reads a chunk header; fails with -36 for a short read or a type outside 1..99.
Status ReadChunkHeader(PsIoBlock* b, int16_t* type, uint16_t* size) {
  uint8_t raw[kChunkHeaderSize];
  Status s = ReadPsBytes(b, raw, sizeof raw);
  if (s) return s;
  // Type and size are the first four bytes; the tag behind them is read but not compared.
  ByteReader r(raw, sizeof raw);
  *type = r.I16();
  *size = r.U16();
  if (*type < 1 || *type > 99) return kIoError;
  return 0;
}
}  // namespace

PsIoBlock::~PsIoBlock() {
  // The status is lost here, so a writer that needs to know the outcome calls ClosePsFile itself.
  // A block dropped before its end chunk was written loses both the temporary file and the target.
  if (fileSpec) ClosePsFile(this);
}

void PsIoBlock::Clear() {
  // Closing comes before the resets because it still needs the mode, the pending stream and the
  // target path.
  if (fileSpec) ClosePsFile(this);
  fileSpec = nullptr;
  mode = kIoCleared;
  status = 0;
  buffer.fill(0);
  stream.clear();
  streamPos = 0;
  writeFailed = false;
  endWritten = false;
  target.clear();
}

Status OpenPsFileForRead(const std::string& path, PsIoBlock* block) {
  block->Clear();
  block->fileSpec = NewFileSpec(path);
  if (!block->fileSpec) return block->status = LastFileError();
  Status s = OpenFileSpec(block->fileSpec, kSpecRead);
  if (s) {
    DisposeFileSpec(block->fileSpec);
    block->fileSpec = nullptr;
    return block->status = s;
  }
  // Set after the open succeeded: a failed one leaves the block in kIoCleared, and ReadPsBytes
  // refuses it.
  block->mode = kIoReading;
  return block->status = 0;
}

Status PsFileOpenStream(const std::string& path, PsIoBlock* block) {
  block->Clear();
  // Data goes to a temporary name, so an existing target stays as it is until ClosePsFile.
  block->fileSpec = NewFileSpec(TempPathFor(path));
  if (!block->fileSpec) return block->status = LastFileError();
  // Clears a leftover from an interrupted run. The result is ignored, since usually there is no
  // such file.
  DeleteFileSpec(block->fileSpec);
  Status s = CreateFileSpec(block->fileSpec);
  if (!s) s = OpenFileSpec(block->fileSpec, kSpecReadWriteShared);
  if (s) {
    // This call overwrites the status stored in the spec; the first error survives in `s`.
    DeleteFileSpec(block->fileSpec);
    DisposeFileSpec(block->fileSpec);
    block->fileSpec = nullptr;
    return block->status = s;
  }
  block->target = path;
  block->mode = kIoWriting;
  return block->status = 0;
}

Status ClosePsFile(PsIoBlock* block) {
  Status s = 0;
  if (block->fileSpec) {
    if (block->mode == kIoWriting) {
      // Sends the rest still waiting in memory. After an earlier failure nothing more is written,
      // as the file is going to be dropped.
      Status flushed = block->writeFailed ? Status(0) : FlushStream(block);
      if (flushed) block->writeFailed = true;
      // Has to come before the move: the handle was opened without delete sharing, and Windows
      // would refuse to rename the file while it is open.
      s = CloseFileSpec(block->fileSpec);
      if (!s && flushed) s = flushed;
      // The end chunk marks a file as finished. A writer that stops before PsFileWriteEndFile has
      // its file dropped here, although `s` can still be 0.
      bool complete = !block->writeFailed && block->endWritten && !s;
      if (complete && !MoveFileEx(GetFileSpecPath(block->fileSpec).c_str(), block->target.c_str(),
                                  MOVEFILE_REPLACE_EXISTING)) {
        s = LastFileError();
        complete = false;
      }
      if (!complete) {
        // Neither the partial file nor the superseded one stays: a missing file is what the
        // readers know how to recover from.
        DeleteFileSpec(block->fileSpec);
        DeleteFile(block->target.c_str());
      }
    } else {
      s = CloseFileSpec(block->fileSpec);
    }
    DisposeFileSpec(block->fileSpec);
    block->fileSpec = nullptr;
  }
  block->stream.clear();
  block->streamPos = 0;
  // Reads and writes check the mode, so a closed block answers them with kIoError until it is
  // opened again.
  block->mode = kIoClosed;
  return s;
}

Status ReadPsBytes(PsIoBlock* b, void* buffer, int32_t count) {
  if (count < 0) return kParamError;
  if (!b->fileSpec || b->mode != kIoReading) return kIoError;
  size_t need = size_t(count);
  // Refills until the unread part, from streamPos to the end, covers the request. A zero count
  // passes straight through.
  while (b->stream.size() - b->streamPos < need) {
    if (b->streamPos) {
      // Bytes already handed out are dropped before more are read, so the buffer does not grow
      // with the file.
      b->stream.erase(b->stream.begin(), b->stream.begin() + ptrdiff_t(b->streamPos));
      b->streamPos = 0;
    }
    size_t have = b->stream.size();
    // With 100 bytes left and 300 needed, 65536 are requested rather than 200, which lets the
    // following small reads come from memory.
    size_t want = std::max(kStreamChunk, need - have);
    b->stream.resize(have + want);
    int32_t done = 0;
    Status s = ReadFileSpec(b->fileSpec, b->stream.data() + have, int32_t(want), &done);
    // Cuts the buffer back to what arrived; after a failed read `done` is 0 and just the earlier
    // bytes remain.
    b->stream.resize(have + size_t(std::max(done, 0)));
    if (s) return s;
    if (done <= 0) return kIoError;  // the file ends inside what was asked for
  }
  if (need) std::memcpy(buffer, b->stream.data() + b->streamPos, need);
  b->streamPos += need;
  return 0;
}

Status WritePsBytes(PsIoBlock* b, const void* buffer, int32_t count) {
  if (count < 0) return kParamError;
  return WriteEncoded(b, [&](ByteWriter& w) { w.Bytes(buffer, size_t(count)); });
}

// Reading starts here. Then comes ReadPsRecordHeader for a record, ReadPsField until it returns
// kEndOfFields, and the next record header, until that returns kRecordNotFound.
Status ReadPsFileHeader(PsIoBlock* b, PsFileHeader* header) {
  int16_t type;
  uint16_t size;
  Status s = ReadChunkHeader(b, &type, &size);
  // The announced size has to match exactly, because the bytes are decoded by fixed positions.
  if (!s && (type != kChunkHeader || size != kFileHeaderSize)) s = kIoError;
  uint8_t raw[kFileHeaderSize];
  if (!s) s = ReadPsBytes(b, raw, sizeof raw);
  if (!s) {
    ByteReader r(raw, sizeof raw);
    *header = DecodeFileHeader(r);
  }
  return b->status = s;
}

Status ReadPsRecordHeader(PsIoBlock* b, PsRecordHeader* header) {
  int16_t type;
  uint16_t size;
  Status s = ReadChunkHeader(b, &type, &size);
  if (!s) {
    if (type == kChunkEndFile) {
      // The regular end of the file, told apart from damage, which gives kIoError.
      s = kRecordNotFound;
    } else if (type != kChunkRecord || size != kRecordHeaderSize) {
      s = kIoError;
    } else {
      uint8_t raw[kRecordHeaderSize];
      s = ReadPsBytes(b, raw, sizeof raw);
      if (!s) {
        ByteReader r(raw, sizeof raw);
        *header = DecodeRecordHeader(r);
      }
    }
  }
  return b->status = s;
}

Status ReadPsField(PsIoBlock* b, PsFieldDesc* desc) {
  int16_t type;
  uint16_t size;
  Status s = ReadChunkHeader(b, &type, &size);
  // The end chunk is consumed here, so the next ReadPsRecordHeader starts at the following chunk.
  // Setting `s` also skips the steps below.
  if (!s && type == kChunkEndRecord) s = kEndOfFields;
  if (!s && type != kChunkField) s = kIoError;
  uint8_t raw[kFieldDescSize];
  if (!s) s = ReadPsBytes(b, raw, sizeof raw);
  if (!s) {
    ByteReader r(raw, sizeof raw);
    *desc = DecodeFieldDesc(r);
    // A slot out of range, a length the field buffer cannot hold, or a chunk size that disagrees
    // with the length is a damaged file.
    if (desc->slot < 0 || desc->slot > kMaxSlot || desc->length > kMaxFieldData ||
        size != kFieldDescSize + desc->length) {
      s = kIoError;
    } else if (desc->length == 0) {
      // Clears the start of the shared buffer, so that an empty field does not show the first
      // bytes of the field read before it.
      std::memset(b->buffer.data(), 0, 8);
    } else {
      s = ReadPsBytes(b, b->buffer.data(), int32_t(desc->length));
    }
    // Points into the block's own buffer: the next field read or a Clear overwrites it, so a
    // caller that keeps the data has to copy it.
    desc->data = s ? nullptr : b->buffer.data();
  }
  return b->status = s;
}

void PsFileStampTime(PsFileHeader* header) {
  SYSTEMTIME t{};
  // Gives UTC, not local time.
  GetSystemTime(&t);
  header->stamp[0] = t.wYear;
  header->stamp[1] = t.wMonth;
  header->stamp[2] = t.wDay;
  header->stamp[3] = t.wHour;
  header->stamp[4] = t.wMinute;
  header->stamp[5] = t.wSecond;
}

void PsFileInitHeader(PsFileHeader* header, uint32_t magic, uint32_t value1, uint32_t value2, uint32_t type) {
  *header = PsFileHeader{};
  header->magic = magic;
  header->version = kPsFileVersion;
  header->build = kBuildNumber;
  header->value1 = value1;
  header->value2 = value2;
  header->type = type;
  // Stays in place for other magics and for data kinds without a case below.
  const char* name = "Unknown Type";
  const bool keys = magic == kKeysFileMagic;
  if (magic == kDataFileMagic || keys) {
    switch (type) {
      case TypeWord(DataKind::kDateBook):
        name = keys ? "KR Palm Date Keys" : "KR Palm Date Book";
        break;
      case TypeWord(DataKind::kAddressBook):
        name = keys ? "KR Palm Addr Keys" : "KR Palm Addr Book";
        break;
      case TypeWord(DataKind::kToDoList):
        name = keys ? "KR Palm ToDo Keys" : "KR Palm ToDo List";
        break;
      case TypeWord(DataKind::kMemoPad):
        name = keys ? "KR Palm Memo Keys" : "KR Palm Memo Pad";
        break;
      default:
        break;
    }
  }
  // The header was zeroed above and the last byte is left out of the copy, so the name stays
  // terminated.
  std::strncpy(header->name, name, sizeof header->name - 1);
  PsFileStampTime(header);
}

bool PsFileNameFromPath(const std::string& path, std::string* name) {
  std::string p = path;
  // Runs backwards and stops at index 1, so a path without a separator gives false, as does one
  // whose sole separator is its first character.
  for (size_t i = p.size(); i-- > 1;) {
    char c = p[i];
    if (c == '.') {
      // Dots become terminators, so the base name ends at its first dot: "C:\Q\Ps_Date.x.dat"
      // gives the base "Ps_Date" and the name "Date".
      p[i] = '\0';
    } else if (c == '\\' || c == '/' || c == ':') {
      std::string base(p.c_str() + i + 1);  // up to the first terminator
      // The base name carries the three-character "Ps_" prefix; a shorter name gives nothing.
      if (base.size() < 4) return false;
      *name = base.substr(3, 19);
      return true;
    }
  }
  return false;
}

// Writing starts here. Records follow, each as a record header, its fields and an end-record
// chunk; PsFileWriteEndFile and ClosePsFile finish the file.
Status PsFileWriteHeader(PsIoBlock* b, PsFileHeader* header) {
  std::string name;
  if (b->fileSpec &&
      PsFileNameFromPath(b->target.empty() ? GetFileSpecPath(b->fileSpec) : b->target, &name)) {
    // Cleared in full first, so a shorter name leaves nothing of the one set by PsFileInitHeader.
    std::memset(header->name, 0, sizeof header->name);
    std::memcpy(header->name, name.data(), name.size());
  }
  // The size is announced before the content is encoded, so kFileHeaderSize has to equal what
  // EncodeFileHeader writes.
  Status s = WriteChunkHeader(b, kChunkHeader, kFileHeaderSize, "HDR");
  if (!s) s = WriteEncoded(b, [&](ByteWriter& w) { EncodeFileHeader(w, *header); });
  return b->status = s;
}

Status PsFileWriteRecordHeader(PsIoBlock* b, const PsRecordHeader* header) {
  Status s = WriteChunkHeader(b, kChunkRecord, kRecordHeaderSize, "REC");
  if (!s) {
    // A null header writes a record header with default values.
    const PsRecordHeader written = header ? *header : PsRecordHeader{};
    s = WriteEncoded(b, [&](ByteWriter& w) { EncodeRecordHeader(w, written); });
  }
  return b->status = s;
}

Status PsFileWriteFieldChunk(PsIoBlock* b, const PsFieldDesc& desc, const uint8_t* data) {
  // Writers never produce what the reader would refuse.
  if (desc.slot < 0 || desc.slot > kMaxSlot || desc.length > kMaxFieldData || (desc.length && !data))
    return b->status = kIoError;
  // The size covers descriptor and data together: a 10-byte field announces kFieldDescSize + 10,
  // the sum ReadPsField compares.
  Status s = WriteChunkHeader(b, kChunkField, uint16_t(kFieldDescSize + desc.length), "FLD");
  if (!s) s = WriteEncoded(b, [&](ByteWriter& w) { EncodeFieldDesc(w, desc); });
  // The bytes come from the `data` argument; the pointer inside the descriptor is not used.
  if (!s && desc.length) s = WritePsBytes(b, data, int32_t(desc.length));
  return b->status = s;
}

Status PsFileWriteEndRecord(PsIoBlock* b) {
  return b->status = WriteChunkHeader(b, kChunkEndRecord, 0, "ENDR");
}

Status PsFileWriteEndFile(PsIoBlock* b) {
  Status s = WriteChunkHeader(b, kChunkEndFile, 0, "ENDF");
  // The chunk may still be waiting in memory at this point, so ClosePsFile also requires its own
  // flush to succeed before it keeps the file.
  if (!s) b->endWritten = true;
  return b->status = s;
}

}  // namespace qm
