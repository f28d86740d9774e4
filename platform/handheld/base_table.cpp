// Table library: base record, base table, iterator and the table file.
//
// Table file (big-endian): "QMTB", format version u16 (1), table kind u32, the category manager
// (count u8, last unique id u8, then id u8, index u8, name-dirty u8, name), the table's own
// fields (length-prefixed), the record count u32, then per record a length-prefixed block of
// id u32, status u32, category u8, private u8, archived u8, placement u32 and the record's own
// fields. Texts are u32 length + bytes. Saved by an atomic replace.
#include "platform/handheld/base_table.h"

#include <algorithm>
#include <cerrno>
#include <typeinfo>

#include "platform/handheld/pdb_file.h"
#include "platform/support/byte_io.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"

using qm::BigEndianReader;
using qm::BigEndianWriter;

namespace {
constexpr uint32_t kTableMagic = 0x514D5442;  // "QMTB"
// OpenFrom accepts exactly this number, so raising it shuts out files saved before unless the
// reader learns to handle both.
constexpr uint16_t kTableVersion = 1;

// A path starting with a slash is taken as a host path unchanged; others are translated by
// HostPath. A null or empty path gives false, which SaveTo reports as a bad argument and OpenFrom
// as no file.
bool ResolvePath(const char* path, std::string* host) {
  if (!path || !*path) return false;
  if (path[0] == '/') {
    *host = path;
    return true;
  }
  return qm::HostPath(path, host);
}
}  // namespace

// ---- CBaseRecord -----------------------------------------------------------------------------

bool CBaseRecord::SameKind(const CBaseRecord& other) const { return typeid(*this) == typeid(other); }

// Copies what the user sees as content. Derived classes call this first and rely on its type check
// before they cast.
LONG CBaseRecord::Assign(const CBaseRecord& other) {
  if (!SameKind(other)) return kTblErrWrongRecord;
  m_category = other.m_category;
  m_private = other.m_private;
  return 0;
}

bool CBaseRecord::Equals(const CBaseRecord& other) const {
  return SameKind(other) && m_category == other.m_category && m_private == other.m_private;
}

// Placement goes back to -1, the same value ClearPlacements sets, because 0 could be taken for a
// real position.
void CBaseRecord::Clear() {
  m_recordId = 0;
  m_status = 0;
  m_category = 0;
  m_private = false;
  m_archived = false;
  m_placement = -1;
}

// Assign is virtual, so the derived fields come along, and a type mismatch returns before the id
// or status is overwritten.
LONG CBaseRecord::CopyAll(const CBaseRecord& other) {
  if (LONG status = Assign(other)) return status;
  m_recordId = other.m_recordId;
  m_status = other.m_status;
  m_archived = other.m_archived;
  m_placement = other.m_placement;
  return 0;
}

LONG CBaseRecord::GetRecordId(DWORD& id) const {
  id = m_recordId;
  return 0;
}
LONG CBaseRecord::SetRecordId(DWORD id) {
  m_recordId = id;
  return 0;
}
LONG CBaseRecord::GetStatus(int& status) const {
  status = m_status;
  return 0;
}
LONG CBaseRecord::SetStatus(int status) {
  m_status = status;
  return 0;
}
LONG CBaseRecord::GetCategoryId(int& index) const {
  index = m_category;
  return 0;
}
// Index 0 to 15 only; ReadFields holds loaded records to the same upper limit.
LONG CBaseRecord::SetCategoryId(int index) {
  if (index < 0 || index > 15) return kTblErrBadArgument;
  m_category = index;
  return 0;
}
LONG CBaseRecord::IsPrivate(bool& isPrivate) const {
  isPrivate = m_private;
  return 0;
}
LONG CBaseRecord::SetPrivate(bool isPrivate) {
  m_private = isPrivate;
  return 0;
}
LONG CBaseRecord::IsArchived(bool& archived) const {
  archived = m_archived;
  return 0;
}
LONG CBaseRecord::SetArchiveBit() {
  m_archived = true;
  return 0;
}
LONG CBaseRecord::ClearArchiveBit() {
  m_archived = false;
  return 0;
}
LONG CBaseRecord::GetPlacement(LONG& placement) const {
  placement = m_placement;
  return 0;
}
LONG CBaseRecord::SetPlacement(LONG placement) {
  m_placement = placement;
  return 0;
}

// Always 15 bytes: 4 + 4 + 1 + 1 + 1 + 4. They come first in a record's block, ahead of the
// derived fields, and a placement of -1 goes out as 0xFFFFFFFF.
void CBaseRecord::WriteFields(BigEndianWriter& out) const {
  out.U32(m_recordId);
  out.U32(uint32_t(m_status));
  out.U8(uint8_t(m_category));
  out.U8(m_private);
  out.U8(m_archived);
  out.U32(uint32_t(m_placement));
}

bool CBaseRecord::ReadFields(BigEndianReader& in) {
  m_recordId = in.U32();
  m_status = int(in.U32());
  m_category = in.U8();
  m_private = in.U8() != 0;
  m_archived = in.U8() != 0;
  m_placement = LONG(in.U32());
  // The category was read as an unsigned byte, so only the upper limit needs a check.
  return in.ok() && m_category <= 15;
}

// ---- CBaseTable ------------------------------------------------------------------------------

CBaseTable::~CBaseTable() = default;

// The table keeps ownership. Appending and sorting move the owning pointers, not the records, so
// the result stays valid until the record is purged or the table reloaded.
CBaseRecord* CBaseTable::GetRecord(LONG position) const {
  return position >= 0 && size_t(position) < m_records.size() ? m_records[position].get() : nullptr;
}

// Looks the pointer up in a reverse map that is rebuilt only when the generation has moved on, so
// a run of lookups costs one pass over the table. Each change to the list or its order must
// therefore raise m_generation, or stale positions are returned. The argument is used as a key and
// not dereferenced; an unknown one gives -1.
LONG CBaseTable::GetPosition(const CBaseRecord* record) const {
  if (m_positionsGeneration != m_generation) {
    m_positions.clear();
    for (size_t i = 0; i < m_records.size(); ++i) m_positions.emplace(m_records[i].get(), LONG(i));
    m_positionsGeneration = m_generation;
  }
  auto at = m_positions.find(record);
  return at == m_positions.end() ? -1 : at->second;
}

LONG CBaseTable::AppendBlankRecord(CBaseRecord** added) {
  m_records.push_back(NewRecord());
  ++m_generation;
  if (added) *added = m_records.back().get();
  return 0;
}

// The copy keeps the source's id and status, so the table can then hold two records with the same
// id. It is completed before being added, so a failure leaves the table as it was.
LONG CBaseTable::AppendCopy(const CBaseRecord& source, CBaseRecord** added) {
  std::unique_ptr<CBaseRecord> copy = NewRecord();
  if (LONG status = copy->CopyAll(source)) return status;
  m_records.push_back(std::move(copy));
  ++m_generation;
  if (added) *added = m_records.back().get();
  return 0;
}

// Uses Assign where AppendCopy uses CopyAll: the child takes the parent's content, category and
// private flag but keeps a new record's id, status, archive mark and placement. The last argument
// is not read.
LONG CBaseTable::DeriveRecord(const CBaseRecord& parent, CBaseRecord** added, int) {
  std::unique_ptr<CBaseRecord> child = NewRecord();
  if (LONG status = child->Assign(parent)) return status;
  m_records.push_back(std::move(child));
  ++m_generation;
  if (added) *added = m_records.back().get();
  return 0;
}

// One scratch record per table, made on first use and then reused. A second call returns the same
// pointer and wipes what the first caller put there. It is not in m_records, so it is neither
// saved nor found by an iterator.
LONG CBaseTable::CreateWorkRecord(CBaseRecord** work) {
  if (!work) return kTblErrBadArgument;
  if (!m_work) m_work = NewRecord();
  m_work->Clear();
  *work = m_work.get();
  return 0;
}

// A temporary blank supplies the exact type this table uses; a record of another type is refused
// uncleared.
LONG CBaseTable::PrepareWorkRecord(CBaseRecord* work) {
  if (!work) return kTblErrBadArgument;
  std::unique_ptr<CBaseRecord> blank = NewRecord();
  if (typeid(*work) != typeid(*blank)) return kTblErrWrongRecord;
  work->Clear();
  return 0;
}

LONG CBaseTable::PurgeDeletedRecords() {
  auto end = std::remove_if(m_records.begin(), m_records.end(), [](const std::unique_ptr<CBaseRecord>& r) {
    int status = 0;
    r->GetStatus(status);
    // A bit test, so a record goes even when other status bits are set beside the delete bit.
    return (status & kRecStatusDelete) != 0;
  });
  // With nothing removed the generation stays put, and running walks and the position map remain
  // usable.
  if (end != m_records.end()) {
    m_records.erase(end, m_records.end());
    ++m_generation;
  }
  return 0;
}

LONG CBaseTable::PurgeAllRecords() {
  m_records.clear();
  ++m_generation;
  return 0;
}

// Equal keys keep their order, so sorts can be chained: SortById followed by SortByCategory gives
// id order within each category. Raising the generation ends running walks, even if no record
// moved.
template <typename Less>
void CBaseTable::StableSort(Less less) {
  std::stable_sort(m_records.begin(), m_records.end(),
                   [&](const std::unique_ptr<CBaseRecord>& a, const std::unique_ptr<CBaseRecord>& b) {
                     return less(*a, *b);
                   });
  ++m_generation;
}

namespace {
DWORD IdOf(const CBaseRecord& r) {
  DWORD id = 0;
  r.GetRecordId(id);
  return id;
}
int StatusOf(const CBaseRecord& r) {
  int s = 0;
  r.GetStatus(s);
  return s;
}
int CategoryOf(const CBaseRecord& r) {
  int c = 0;
  r.GetCategoryId(c);
  return c;
}
}  // namespace

// Highest status value first, unlike the two ascending sorts below.
LONG CBaseTable::SortByStatus() {
  StableSort([](const CBaseRecord& a, const CBaseRecord& b) { return StatusOf(a) > StatusOf(b); });
  return 0;
}
// Ids compare as unsigned numbers, so records whose id is still 0 come first.
LONG CBaseTable::SortById() {
  StableSort([](const CBaseRecord& a, const CBaseRecord& b) { return IdOf(a) < IdOf(b); });
  return 0;
}
LONG CBaseTable::SortByCategory() {
  StableSort([](const CBaseRecord& a, const CBaseRecord& b) { return CategoryOf(a) < CategoryOf(b); });
  return 0;
}

// The generation is left alone because list order does not change, so this may be called during a
// walk.
LONG CBaseTable::ClearPlacements() {
  for (auto& r : m_records) r->SetPlacement(-1);
  return 0;
}

// The default for a table with no fields of its own: SaveTo then writes a block of length 0.
void CBaseTable::WriteTableFields(BigEndianWriter&) const {}
bool CBaseTable::ReadTableFields(BigEndianReader&) { return true; }

// Builds the whole file in memory and hands it over in one call, so no half-built content reaches
// the disk from here. The sequence of writes must match the reads in OpenFrom.
LONG CBaseTable::SaveTo(const char* path) const {
  std::string host;
  if (!ResolvePath(path, &host)) return kTblErrBadArgument;
  std::vector<uint8_t> bytes;
  BigEndianWriter w(bytes);
  w.U32(kTableMagic);
  w.U16(kTableVersion);
  w.U32(Kind());
  CCategoryMgr& mgr = const_cast<CCategoryMgr&>(m_categories);
  // This count must equal the number of entries the loop below writes, since OpenFrom reads
  // exactly that many before it expects the table fields.
  w.U8(uint8_t(mgr.GetCount()));
  w.U8(uint8_t(mgr.GetLastUniqueID()));
  // Walk by index without disturbing a caller's FindFirst/FindNext walk.
  for (LONG index = 0; index < CCategoryMgr::kMaxCategories; ++index) {
    const CCategory* c = mgr.FindIndex(index);
    if (!c) continue;
    w.U8(uint8_t(c->GetID()));
    w.U8(uint8_t(c->GetIndex()));
    w.U8(c->GetNameDirty());
    w.Text(c->GetName());
  }
  // The fields go to a buffer of their own because their length has to be written ahead of them;
  // the records below do the same.
  std::vector<uint8_t> tableBytes;
  BigEndianWriter table(tableBytes);
  WriteTableFields(table);
  w.U32(uint32_t(tableBytes.size()));
  w.Bytes(tableBytes);
  w.U32(uint32_t(m_records.size()));
  for (const auto& r : m_records) {
    std::vector<uint8_t> recordBytes;
    BigEndianWriter rec(recordBytes);
    r->WriteFields(rec);
    w.U32(uint32_t(recordBytes.size()));
    w.Bytes(recordBytes);
  }
  return qm::ReplaceHostFileAtomically(host, std::string(bytes.begin(), bytes.end())) ? 0
                                                                                      : kTblErrWriteFailed;
}

// Parses into local objects first, so a bad header, category or record returns with the table
// untouched. A path that does not resolve or a missing file gives kTblErrNoFile, other failures
// kTblErrBadFile. The last argument is not read.
LONG CBaseTable::OpenFrom(const char* path, int) {
  std::string host;
  if (!ResolvePath(path, &host)) return kTblErrNoFile;
  std::vector<uint8_t> bytes;
  // errno must be read straight after the failed call, before another call can overwrite it.
  if (!qm::handheld::ReadHostFile(host, &bytes)) return errno == ENOENT ? kTblErrNoFile : kTblErrBadFile;
  BigEndianReader r(bytes);
  if (r.U32() != kTableMagic || r.U16() != kTableVersion || r.U32() != Kind() || !r.ok())
    return kTblErrBadFile;

  CCategoryMgr categories;
  uint8_t count = r.U8();
  categories.SetLastUniqueID(r.U8());
  for (uint8_t i = 0; i < count && r.ok(); ++i) {
    LONG id = r.U8();
    LONG index = r.U8();
    bool dirty = r.U8() != 0;
    std::string name = r.Text();
    // A category the manager refuses makes the whole file bad, rather than being skipped.
    if (r.ok() && categories.Add(CCategory(id, index, name, dirty)) != 0) return kTblErrBadFile;
  }
  uint32_t tableSize = r.U32();
  // The stored size is compared with the bytes left before it is used, so the block's reader
  // cannot be given a range past the buffer.
  if (!r.ok() || tableSize > r.remaining()) return kTblErrBadFile;
  BigEndianReader tableFields(bytes.data() + r.pos(), tableSize);
  // Moves on by the stored length, whatever ReadTableFields later consumes, so the record count is
  // found at the right place.
  r.Seek(r.pos() + tableSize);
  uint32_t recordCount = r.U32();
  if (!r.ok()) return kTblErrBadFile;

  std::vector<std::unique_ptr<CBaseRecord>> records;
  // No space is reserved from recordCount, which is just a number in the file: a count of a
  // million with two records present fails at the third, without a large allocation first.
  for (uint32_t i = 0; i < recordCount; ++i) {
    uint32_t n = r.U32();
    if (!r.ok() || n > r.remaining()) return kTblErrBadFile;
    BigEndianReader in(bytes.data() + r.pos(), n);
    r.Seek(r.pos() + n);
    std::unique_ptr<CBaseRecord> rec = NewRecord();
    if (!rec->ReadFields(in)) return kTblErrBadFile;
    records.push_back(std::move(rec));
  }
  // Only a file read whole replaces the table.
  ClearTableFields();
  if (!ReadTableFields(tableFields)) {
    ClearTableFields();
    return kTblErrBadFile;
  }
  m_categories = categories;
  // Destroys the previous records, so pointers callers still hold to them become invalid; the new
  // generation stops iterators from using theirs.
  m_records = std::move(records);
  ++m_generation;
  return 0;
}

// ---- CBaseIterator ---------------------------------------------------------------------------

CBaseIterator::CBaseIterator(CBaseTable* table, int order) : m_table(table), m_order(order) {}

// Takes a snapshot of record pointers and sorts that, leaving the table's own order alone. An
// order other than kById or kByStatus keeps table order. The cursor returns to the start, so a
// refresh also restarts the walk.
void CBaseIterator::Refresh() {
  m_view.clear();
  if (!m_table) return;
  for (const auto& r : m_table->m_records) m_view.push_back(r.get());
  if (m_order == kById) {
    std::stable_sort(m_view.begin(), m_view.end(),
                     [](const CBaseRecord* a, const CBaseRecord* b) { return IdOf(*a) < IdOf(*b); });
  } else if (m_order == kByStatus) {
    std::stable_sort(m_view.begin(), m_view.end(),
                     [](const CBaseRecord* a, const CBaseRecord* b) { return StatusOf(*a) > StatusOf(*b); });
  }
  m_generation = m_table->Generation();
  m_cursor = 0;
}

// Rebuilds the view on each call, which makes it the way to resume after the table has changed.
// Without a table the view is empty and FindNext reports the bad argument.
LONG CBaseIterator::FindFirst(CBaseRecord*& record) {
  Refresh();
  return FindNext(record);
}

LONG CBaseIterator::FindNext(CBaseRecord*& record) {
  record = nullptr;
  if (!m_table) return kTblErrBadArgument;
  // Must come before m_view is used, as its pointers may belong to purged records. A caller that
  // appends, sorts or purges in mid-walk gets kTblErrNotFound, the same status as at the end.
  if (m_generation != m_table->Generation()) return kTblErrNotFound;  // the table changed under the walk
  if (m_cursor >= m_view.size()) return kTblErrNotFound;
  record = m_view[m_cursor++];
  return 0;
}

// An iterator not ordered by id scans the table directly and leaves its walk alone. One ordered by
// id searches its view, and whenever that has to be refreshed the walk starts over. If several
// records share the id, the scan returns the first in table order.
LONG CBaseIterator::FindId(DWORD id, CBaseRecord*& record) {
  record = nullptr;
  if (!m_table) return kTblErrBadArgument;
  if (m_order != kById) {
    for (const auto& r : m_table->m_records) {
      if (IdOf(*r) == id) {
        record = r.get();
        return 0;
      }
    }
    return kTblErrNotFound;
  }
  if (m_generation != m_table->Generation()) Refresh();
  auto it = std::lower_bound(m_view.begin(), m_view.end(), id,
                             [](const CBaseRecord* r, DWORD v) { return IdOf(*r) < v; });
  if (it != m_view.end() && IdOf(**it) == id) {
    record = *it;
    return 0;
  }
  // Ids set after the view was built do not change the generation: look once more in full.
  for (const auto& r : m_table->m_records) {
    // Example: a view of ids 3, 8, 12 whose 8 is later set to 20 reads 3, 20, 12. The binary
    // search for 12 stops at 20 and misses it, while this pass finds it.
    if (IdOf(*r) == id) {
      // Sorts the view by the present ids so that the next lookup can use the binary search again.
      // The loop's reference stays valid, because Refresh changes the view and not the table's
      // list.
      Refresh();
      record = r.get();
      return 0;
    }
  }
  return kTblErrNotFound;
}
