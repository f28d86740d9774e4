// The standard handheld database file (PDB): a 78-byte header, a record list of 8-byte entries
// (offset, attribute byte, 24-bit unique id), an optional application-info and sort-info block,
// and the records. This unit only reads and writes the format; what the attribute bits mean to a
// sync is the handheld database's business (handheld_db.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::handheld {

constexpr size_t kPdbHeaderSize = 78;
constexpr size_t kPdbRecordEntrySize = 8;
constexpr size_t kPdbNameSize = 32;
constexpr uint16_t kPdbResourceDatabase = 0x0001;  // header attribute of a resource database
// The record count is a 16-bit word; a record is at most this large on the handheld.
constexpr size_t kPdbMaxRecords = 0xFFFF;
constexpr size_t kPdbMaxRecordSize = 65505;
// Seconds between 1904-01-01 (the handheld's epoch in file headers) and 1970-01-01.
constexpr uint32_t kPdbEpochOffset = 2082844800u;

enum class PdbStatus {
  kOk = 0,
  kNotFound,       // no such file
  kIoError,        // the file could not be read or written
  kTruncated,      // shorter than its header or record list says
  kBadRecordList,  // chained record lists, or offsets out of order
  kBadOffset,      // a block or record starts past the end of the file
  kResourceFile,   // a resource database (its entries are resources, not records)
  kTooLarge,       // more records than the file's 16-bit count can hold: nothing is written
};
const char* PdbStatusText(PdbStatus status);

struct PdbRecord {
  uint8_t attributes = 0;  // the file's attribute byte: flags in the high nibble, category low
  uint32_t uniqueId = 0;   // 24 bits
  std::vector<uint8_t> data;
};

struct PdbDatabase {
  std::string name;  // at most 31 bytes
  uint16_t attributes = 0;
  uint16_t version = 0;
  uint32_t creationTime = 0;  // seconds since 1904
  uint32_t modificationTime = 0;
  uint32_t backupTime = 0;
  uint32_t modificationNumber = 0;
  uint32_t type = 0;
  uint32_t creator = 0;
  uint32_t uniqueIdSeed = 0;
  std::vector<uint8_t> appInfo;
  std::vector<uint8_t> sortInfo;
  std::vector<PdbRecord> records;
};

// Parses a whole file image. Never reads outside `bytes`; any inconsistency is a status.
PdbStatus ParsePdb(const std::vector<uint8_t>& bytes, PdbDatabase* db);
std::vector<uint8_t> SerializePdb(const PdbDatabase& db);

// Host-path file access. Saving writes a temporary file beside the target, flushes it and renames
// it over the target, so a reader sees the old file or the new one, never half a file. `written`
// receives the bytes saved.
PdbStatus LoadPdbFile(const std::string& hostPath, PdbDatabase* db);
PdbStatus SavePdbFile(const std::string& hostPath, const PdbDatabase& db,
                      std::vector<uint8_t>* written = nullptr);

// Reads a whole file by host path; false (errno set) when it cannot be read.
bool ReadHostFile(const std::string& hostPath, std::vector<uint8_t>* bytes);

}  // namespace qm::handheld
