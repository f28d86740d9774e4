// Reading and writing PDB file images, and the atomic file replace the handheld's files use.
#include "platform/handheld/pdb_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/support/byte_io.h"
#include "platform/win32/win_files.h"

namespace qm::handheld {

// Turns a handheld database file image into a PdbDatabase and back, and moves such images to and
// from disk. Loading reads the whole file, then ParsePdb checks the header, the record list and
// the order of the block offsets before copying any block. Saving builds the complete image with
// SerializePdb and then swaps it in for the old file. Outcomes of parsing, loading and saving are
// PdbStatus values, which PdbStatusText puts into words.
const char* PdbStatusText(PdbStatus status) {
  switch (status) {
    case PdbStatus::kOk:
      return "ok";
    case PdbStatus::kNotFound:
      return "file not found";
    case PdbStatus::kIoError:
      return "read or write error";
    case PdbStatus::kTruncated:
      return "file truncated";
    case PdbStatus::kBadRecordList:
      return "corrupt record list";
    case PdbStatus::kBadOffset:
      return "record or block past the end of the file";
    case PdbStatus::kResourceFile:
      return "a resource database, not a record database";
    case PdbStatus::kTooLarge:
      return "more records than a handheld database holds (65535)";
  }
  return "?";
}

// Clears db first and fills it while checking, so after an error it may hold header fields or
// records without data; use it only on kOk.
PdbStatus ParsePdb(const std::vector<uint8_t>& bytes, PdbDatabase* db) {
  *db = PdbDatabase{};
  BigEndianReader r(bytes);
  db->name = r.FixedString(kPdbNameSize);
  db->attributes = r.U16();
  db->version = r.U16();
  db->creationTime = r.U32();
  db->modificationTime = r.U32();
  db->backupTime = r.U32();
  db->modificationNumber = r.U32();
  uint32_t appInfoOffset = r.U32();
  uint32_t sortInfoOffset = r.U32();
  db->type = r.U32();
  db->creator = r.U32();
  db->uniqueIdSeed = r.U32();
  uint32_t nextList = r.U32();
  uint16_t count = r.U16();
  if (!r.ok()) return PdbStatus::kTruncated;
  if (nextList != 0) return PdbStatus::kBadRecordList;
  // Its list has 10-byte resource entries; reading them as records would give garbage.
  if (db->attributes & kPdbResourceDatabase) return PdbStatus::kResourceFile;
  // The whole list must be present before anything is sized or read from it; count comes from the
  // file and may be wrong.
  if (r.remaining() < size_t(count) * kPdbRecordEntrySize) return PdbStatus::kTruncated;

  std::vector<uint32_t> offsets(count);
  db->records.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    offsets[i] = r.U32();
    db->records[i].attributes = r.U8();
    db->records[i].uniqueId = r.U24();
  }
  const size_t listEnd = r.pos();
  const size_t fileSize = bytes.size();

  // Blocks in file order: app info, sort info, then the records, each ending where the next begins.
  std::vector<uint32_t> starts;
  if (appInfoOffset) starts.push_back(appInfoOffset);
  if (sortInfoOffset) starts.push_back(sortInfoOffset);
  starts.insert(starts.end(), offsets.begin(), offsets.end());
  // Starting from the end of the list keeps blocks from overlapping the header or the list. Equal
  // offsets are accepted and mean an empty block, as does a start exactly at the end of the file.
  uint32_t previous = uint32_t(listEnd);
  for (uint32_t start : starts) {
    if (start > fileSize) return PdbStatus::kBadOffset;
    if (start < previous) return PdbStatus::kBadRecordList;
    previous = start;
  }
  // The format stores no lengths, so a block runs to the next start, or to the end of the file for
  // the last one. With starts 104, 107 and 107, the first block has 3 bytes and the second none.
  auto blockEnd = [&](size_t index) -> size_t {
    return index + 1 < starts.size() ? starts[index + 1] : fileSize;
  };
  // Walks starts in step with the blocks. It moves past app info and sort info only when they are
  // present, matching how starts was filled.
  size_t index = 0;
  if (appInfoOffset) {
    db->appInfo.assign(bytes.begin() + appInfoOffset, bytes.begin() + blockEnd(index));
    ++index;
  }
  if (sortInfoOffset) {
    db->sortInfo.assign(bytes.begin() + sortInfoOffset, bytes.begin() + blockEnd(index));
    ++index;
  }
  for (uint16_t i = 0; i < count; ++i, ++index) {
    db->records[i].data.assign(bytes.begin() + offsets[i], bytes.begin() + blockEnd(index));
  }
  return PdbStatus::kOk;
}

std::vector<uint8_t> SerializePdb(const PdbDatabase& db) {
  std::vector<uint8_t> out;
  BigEndianWriter w(out);
  const size_t count = db.records.size();
  // Includes the 2-byte gap written after the list, so three records give 78 + 24 + 2 = 104. The
  // two must stay equal or every offset is wrong.
  const uint32_t listEnd = uint32_t(kPdbHeaderSize + count * kPdbRecordEntrySize + 2);
  uint32_t offset = listEnd;
  // Offset 0 means the block is absent, which is also how ParsePdb reads it.
  const uint32_t appInfoOffset = db.appInfo.empty() ? 0 : offset;
  offset += uint32_t(db.appInfo.size());
  const uint32_t sortInfoOffset = db.sortInfo.empty() ? 0 : offset;
  offset += uint32_t(db.sortInfo.size());

  w.FixedString(db.name, kPdbNameSize);
  w.U16(db.attributes);
  w.U16(db.version);
  w.U32(db.creationTime);
  w.U32(db.modificationTime);
  w.U32(db.backupTime);
  w.U32(db.modificationNumber);
  w.U32(appInfoOffset);
  w.U32(sortInfoOffset);
  w.U32(db.type);
  w.U32(db.creator);
  w.U32(db.uniqueIdSeed);
  w.U32(0);
  // Holds only 16 bits; SavePdbFile turns away larger databases before calling here.
  w.U16(uint16_t(count));
  for (const PdbRecord& rec : db.records) {
    w.U32(offset);
    w.U8(rec.attributes);
    w.U24(rec.uniqueId & 0xFFFFFF);
    offset += uint32_t(rec.data.size());
  }
  w.Zeros(2);  // the customary gap after the record list
  w.Bytes(db.appInfo);
  w.Bytes(db.sortInfo);
  // Data must go out in the order of the list above, because the offsets were summed in that
  // order.
  for (const PdbRecord& rec : db.records) w.Bytes(rec.data);
  return out;
}

bool ReadHostFile(const std::string& hostPath, std::vector<uint8_t>* bytes) {
  bytes->clear();
  int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  uint8_t buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt the read before any data arrives; that is retried, not treated as an
    // error.
    if (n < 0 && errno == EINTR) continue;
    // Bytes read before a failure stay in the buffer, so the return value decides whether they are
    // the whole file.
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  ::close(fd);
  return ok;
}

PdbStatus LoadPdbFile(const std::string& hostPath, PdbDatabase* db) {
  std::vector<uint8_t> bytes;
  if (!ReadHostFile(hostPath, &bytes)) return errno == ENOENT ? PdbStatus::kNotFound : PdbStatus::kIoError;
  return ParsePdb(bytes, db);
}

PdbStatus SavePdbFile(const std::string& hostPath, const PdbDatabase& db, std::vector<uint8_t>* written) {
  if (db.records.size() > kPdbMaxRecords) return PdbStatus::kTooLarge;  // its count would wrap
  std::vector<uint8_t> bytes = SerializePdb(db);
  if (!ReplaceHostFileAtomically(hostPath, std::string(bytes.begin(), bytes.end())))
    return PdbStatus::kIoError;
  // Reached only after the file was replaced, so a failed save leaves the caller's buffer as it
  // was.
  if (written) *written = std::move(bytes);
  return PdbStatus::kOk;
}

}  // namespace qm::handheld
