// The key archive file is written through the class library's archive stream, as the module has
// always written it: little-endian words and counted strings back to back. Reading bounds every
// count and length by the bytes that remain, so a damaged file is refused rather than believed.
#include "foundation/key_archive_file.h"

#include <utility>

#include "platform/classlib/archive.h"
#include "platform/classlib/exceptions.h"
#include "platform/classlib/file.h"

namespace qm {

namespace {

// The least a record takes in a file: three empty strings and three words.
constexpr uint64_t kMinRecordBytes = 3 + 12;

// A loading archive over bytes in memory that refuses any count the remaining bytes cannot hold.
class BoundedReader {
 public:
  explicit BoundedReader(const std::string& bytes)
      : size_(bytes.size()),
        file_(std::vector<BYTE>(bytes.begin(), bytes.end())),
        ar_(&file_, CArchive::load) {}
  uint64_t Remaining() const { return size_ - ar_.GetBytesRead(); }
  uint32_t Word() {
    DWORD w = 0;
    ar_ >> w;
    return w;
  }
  bool Text(std::string* out) {
    const DWORD count = ar_.ReadCount();
    if (count > Remaining()) return false;
    out->resize(count);
    return count == 0 || ar_.Read(out->data(), count) == count;
  }

 private:
  uint64_t size_;
  CMemFile file_;
  CArchive ar_;
};

}  // namespace

std::string KeyArchiveBytes(const KeyArchiveHeader& header, const KeyArchiveRecords& records) {
  CMemFile file;
  {
    CArchive ar(&file, CArchive::store);
    ar << DWORD(kKeyArchiveMagic) << DWORD(kKeyArchiveVersion) << header.folderId << DWORD(header.sideWord)
       << DWORD(header.dataType) << header.timeZoneName;
    DWORD count = 0;
    for (const auto& [key, r] : records) count += r.flags != kKeyDeleted;
    ar << count;
    for (const auto& [key, r] : records) {
      if (r.flags == kKeyDeleted) continue;
      ar << r.recordKey << r.entryId << r.displayName << DWORD(r.modLow) << DWORD(r.modHigh)
         << DWORD(r.flags);
    }
    ar.Close();
  }
  const auto& data = file.GetData();
  return std::string(data.begin(), data.end());
}

bool ParseKeyArchive(const std::string& bytes, KeyArchiveHeader* header, KeyArchiveRecords* records) {
  try {
    BoundedReader in(bytes);
    if (in.Word() != kKeyArchiveMagic || in.Word() != kKeyArchiveVersion) return false;
    KeyArchiveHeader h;
    if (!in.Text(&h.folderId)) return false;
    h.sideWord = in.Word();
    h.dataType = in.Word();
    if (!in.Text(&h.timeZoneName)) return false;
    const uint32_t count = in.Word();
    if (uint64_t(count) * kMinRecordBytes > in.Remaining()) return false;
    KeyArchiveRecords read;
    for (uint32_t i = 0; i < count; ++i) {
      KeyArchiveRecord r;
      if (!in.Text(&r.recordKey) || !in.Text(&r.entryId) || !in.Text(&r.displayName)) return false;
      r.modLow = in.Word();
      r.modHigh = in.Word();
      in.Word();  // the flags of the writer; a loaded record is unchanged
      // Written in key order, so each record lands at the end; a repeated key keeps the last.
      std::string key = r.recordKey;
      read.insert_or_assign(read.end(), std::move(key), std::move(r));
    }
    if (header) *header = std::move(h);
    if (records) *records = std::move(read);
  } catch (CException* e) {
    e->Delete();
    return false;
  }
  return true;
}

std::vector<uint8_t> TagDesktopId(const uint8_t* entryId, size_t length, int32_t folderIndex) {
  std::vector<uint8_t> bytes;
  if (folderIndex >= 1 && folderIndex <= 100) {
    bytes.push_back('#');
    bytes.push_back(uint8_t(folderIndex));
  }
  if (entryId) bytes.insert(bytes.end(), entryId, entryId + length);
  return bytes;
}

bool SplitDesktopId(const uint8_t* id, size_t length, int32_t* folderIndex, size_t* entryOffset) {
  int32_t index = 0;
  size_t offset = 0;
  if (id && length >= 2 && id[0] == '#' && id[1] >= 1 && id[1] <= 100) {
    index = id[1];
    offset = 2;
  }
  if (folderIndex) *folderIndex = 0;
  if (entryOffset) *entryOffset = 0;
  if (!id || length <= offset) return false;
  if (folderIndex) *folderIndex = index;
  if (entryOffset) *entryOffset = offset;
  return true;
}

}  // namespace qm
