// The handheld database's change journal: format, appending and replay.
//
// Layout (big-endian, as the handheld's own files): "QmJ1", the 64-bit hash of the database file
// it applies to, then entries of [u32 payload length][payload][u32 check of the payload]. A
// payload is the entry kind byte followed by its fields.
#include "platform/handheld/db_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "platform/handheld/pdb_file.h"
#include "platform/support/byte_io.h"

namespace qm::handheld {

namespace {
constexpr uint32_t kJournalTag = 0x516D4A31;  // "QmJ1"
constexpr size_t kHeaderSize = 12;
// No entry is larger than a record of the largest size with its fields.
constexpr uint32_t kMaxPayload = kPdbMaxRecordSize + 64;

uint64_t Fnv64(const uint8_t* p, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

std::vector<uint8_t> Payload(const JournalEntry& e) {
  std::vector<uint8_t> out;
  BigEndianWriter w(out);
  w.U8(e.kind);
  switch (e.kind) {
    case JournalEntry::kWrite:
      w.U32(e.record.id);
      w.U8(e.record.attributes);
      w.U8(e.record.category);
      w.U32(e.value);
      w.U32(uint32_t(e.record.data.size()));
      w.Bytes(e.record.data);
      break;
    case JournalEntry::kDelete:
      w.U32(e.record.id);
      break;
    case JournalEntry::kResetFlags:
      w.U32(e.value);
      break;
    case JournalEntry::kAppInfo:
      w.U32(uint32_t(e.data.size()));
      w.Bytes(e.data);
      break;
    case JournalEntry::kCategory:
      w.U8(e.from);
      w.U8(e.to);
      break;
    case JournalEntry::kDeleteAll:
    case JournalEntry::kPurge:
      break;
  }
  return out;
}

bool ParsePayload(const std::vector<uint8_t>& payload, JournalEntry* e) {
  BigEndianReader r(payload);
  e->kind = JournalEntry::Kind(r.U8());
  switch (e->kind) {
    case JournalEntry::kWrite:
      e->record.id = r.U32();
      e->record.attributes = r.U8();
      e->record.category = r.U8();
      e->value = r.U32();
      e->record.data = r.Vector(r.U32());
      break;
    case JournalEntry::kDelete:
      e->record.id = r.U32();
      break;
    case JournalEntry::kResetFlags:
      e->value = r.U32();
      break;
    case JournalEntry::kAppInfo:
      e->data = r.Vector(r.U32());
      break;
    case JournalEntry::kCategory:
      e->from = r.U8();
      e->to = r.U8();
      break;
    case JournalEntry::kDeleteAll:
    case JournalEntry::kPurge:
      break;
    default:
      return false;
  }
  return r.ok() && r.remaining() == 0;
}

bool WriteFully(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}
}  // namespace

std::string JournalFile(const std::string& databaseFile) { return databaseFile + ".journal"; }

uint64_t DatabaseFileHash(const std::vector<uint8_t>& fileBytes) {
  // Eight bytes a step: a database file is hashed at every open and fold, so this stays cheap.
  const uint8_t* p = fileBytes.data();
  const size_t n = fileBytes.size();
  uint64_t h = 1469598103934665603ull ^ n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  return h ^ Fnv64(p + i, n - i);
}

void ApplyJournal(const std::vector<JournalEntry>& entries, HandheldDatabase* db) {
  if (entries.empty()) return;
  // Removals only mark records; one compaction at the end keeps the order and the time linear.
  auto& records = db->records;
  std::vector<bool> gone(records.size(), false);
  std::unordered_map<uint32_t, size_t> byId;
  for (size_t i = 0; i < records.size(); ++i) byId[records[i].id] = i;
  auto live = [&](auto&& visit) {
    for (size_t i = 0; i < records.size(); ++i)
      if (!gone[i]) visit(i);
  };
  for (const JournalEntry& e : entries) {
    switch (e.kind) {
      case JournalEntry::kWrite: {
        auto it = byId.find(e.record.id);
        if (it != byId.end()) {
          records[it->second] = e.record;
        } else {
          byId[e.record.id] = records.size();
          records.push_back(e.record);
          gone.push_back(false);
        }
        db->nextId = e.value;
        break;
      }
      case JournalEntry::kDelete:
        if (auto it = byId.find(e.record.id); it != byId.end()) {
          gone[it->second] = true;
          byId.erase(it);
        }
        break;
      case JournalEntry::kDeleteAll:
        gone.assign(records.size(), true);
        byId.clear();
        break;
      case JournalEntry::kPurge:
        live([&](size_t i) {
          if (records[i].attributes & (kAttrDeleted | kAttrArchived)) {
            gone[i] = true;
            byId.erase(records[i].id);
          }
        });
        break;
      case JournalEntry::kResetFlags:
        live([&](size_t i) { records[i].attributes &= uint8_t(~kAttrDirty); });
        db->backupTime = e.value;
        break;
      case JournalEntry::kAppInfo:
        db->appInfo = e.data;
        break;
      case JournalEntry::kCategory:
        live([&](size_t i) {
          if (records[i].category == e.from) records[i].category = e.to;
        });
        break;
    }
  }
  size_t kept = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    if (gone[i]) continue;
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.resize(kept);
}

std::vector<JournalEntry> ReadJournal(const std::string& databaseFile, uint64_t baseHash) {
  std::vector<JournalEntry> entries;
  std::vector<uint8_t> bytes;
  if (!ReadHostFile(JournalFile(databaseFile), &bytes) || bytes.size() < kHeaderSize) return entries;
  BigEndianReader r(bytes);
  if (r.U32() != kJournalTag) return entries;
  const uint64_t hash = (uint64_t(r.U32()) << 32) | r.U32();
  if (hash != baseHash) return entries;  // written against another version of the file
  while (r.remaining() >= 8) {
    const uint32_t size = r.U32();
    if (size == 0 || size > kMaxPayload || r.remaining() < size_t(size) + 4) break;
    std::vector<uint8_t> payload = r.Vector(size);
    const uint32_t check = r.U32();
    JournalEntry e;
    if (check != uint32_t(Fnv64(payload.data(), payload.size())) || !ParsePayload(payload, &e)) break;
    entries.push_back(std::move(e));
  }
  return entries;
}

JournalWriter::JournalWriter(JournalWriter&& other) noexcept
    : path_(std::move(other.path_)), baseHash_(other.baseHash_), fd_(other.fd_), size_(other.size_) {
  other.fd_ = -1;
}

JournalWriter& JournalWriter::operator=(JournalWriter&& other) noexcept {
  if (this != &other) {
    Close();
    path_ = std::move(other.path_);
    baseHash_ = other.baseHash_;
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

void JournalWriter::Begin(const std::string& databaseFile, uint64_t baseHash) {
  Close();
  path_ = JournalFile(databaseFile);
  baseHash_ = baseHash;
}

bool JournalWriter::Append(const JournalEntry& entry) {
  if (path_.empty()) return false;
  std::vector<uint8_t> bytes;
  BigEndianWriter w(bytes);
  if (fd_ < 0) {
    // A fresh journal replaces whatever an earlier writer left: that one no longer matches.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    size_ = 0;
    w.U32(kJournalTag);
    w.U32(uint32_t(baseHash_ >> 32));
    w.U32(uint32_t(baseHash_));
  }
  const std::vector<uint8_t> payload = Payload(entry);
  w.U32(uint32_t(payload.size()));
  w.Bytes(payload);
  w.U32(uint32_t(Fnv64(payload.data(), payload.size())));
  // One write: a process killed during it leaves at most a torn last entry, which replay drops.
  if (WriteFully(fd_, bytes)) {
    size_ += bytes.size();
    return true;
  }
  // A torn entry would end every later replay early: cut it off, or take no more entries.
  if (::ftruncate(fd_, off_t(size_)) != 0) {
    Close();
    path_.clear();
  }
  return false;
}

void JournalWriter::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void JournalWriter::Discard() {
  Close();
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace qm::handheld
