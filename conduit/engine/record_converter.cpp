// The record converter's base: the raw handheld record's header, the carriage returns between the
// handheld's and the desktop's texts, the standard category block and the raw-record buffers. A
// conduit's converter derives from it for its record layout.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "conduit/engine/base_monitor.h"
#include "conduit/engine/engine_context.h"
#include "conduit/engine/engine_strings.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/monitor_parts.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/session.h"
#include "foundation/archive.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/map_file.h"
#include "foundation/text_utils.h"
#include "foundation/trace.h"
#include "platform/handheld/packed_records.h"
#include "platform/win32/win32.h"

using namespace qm;

// The work buffer has its usual size from the start; AddCarriageReturns grows it for longer texts.
CKrRecordConverter::CKrRecordConverter(int32_t owner) : m_owner(owner), m_work(kWorkBufferSize, '\0') {}

// The base knows no record layout, so both conversions fail until a conduit's converter supplies
// its own.
LONG CKrRecordConverter::ConvertToRemote(CBaseRecord&, SyncRawRecord&) { return -1; }
LONG CKrRecordConverter::ConvertFromRemote(CBaseRecord&, const SyncRawRecord&) { return -1; }

// A missing buffer is passed on as size 0, which UnpackCategoryBlock refuses before it touches the
// categories. The renumbered names are cleared first, so after a failure none are left from an
// earlier call.
LONG CKrRecordConverter::ConvertFromAppInfo(const SyncDbInfoBlock& info, CCategoryMgr& categories) {
  size_t used = 0;
  m_renumbered.clear();
  return UnpackCategoryBlock(info.buffer, info.buffer ? info.bytesRead : 0, categories, &used, &m_renumbered);
}

LONG CKrRecordConverter::ConvertToAppInfo(CCategoryMgr& categories, std::vector<BYTE>& block) {
  PackCategoryBlock(categories, block);
  return 0;
}

LONG CKrRecordConverter::SynchronizeAppInfoBlock(SyncDbInfoBlock&, CBaseTable*, int, int) { return 0; }

LONG CKrRecordConverter::SwapPositionMap(DWORD* ids, WORD count) {
  for (WORD i = 0; i < count; ++i) ids[i] = SwapLong(ids[i]);
  return 0;
}

// Fills in only the header; the record's bytes and size are left to the caller. The status is
// tested bit by bit, so a record both changed and deleted goes out with both attributes.
void CKrRecordConverter::HeaderToRemote(const CBaseRecord& r, SyncRawRecord& raw) {
  raw.recordId = RecordIdOf(r);
  raw.category = SHORT(RecordCategoryOf(r));
  bool archived = false;
  // The variable is preset to false, which stands if the call writes nothing.
  r.IsArchived(archived);
  const int status = RecordStatusOf(r);
  raw.attributes = BYTE((RecordPrivateOf(r) ? kSyncRecPrivate : 0) | (archived ? kSyncRecArchived : 0) |
                        (status & kRecStatusDelete ? kSyncRecDeleted : 0) |
                        (status & (kRecStatusAdd | kRecStatusUpdate) ? kSyncRecDirty : 0));
}

// Deleted outranks dirty when both are set. The handheld has one dirty attribute for additions and
// changes, so a record sent out as added reads back as updated.
void CKrRecordConverter::HeaderFromRemote(CBaseRecord& r, const SyncRawRecord& raw) {
  r.SetRecordId(raw.recordId);
  // The low four bits give 0 to 15, one for each category slot.
  r.SetCategoryId(raw.category & 0x0F);
  if (raw.attributes & kSyncRecArchived)
    r.SetArchiveBit();
  else
    r.ClearArchiveBit();
  r.SetPrivate(raw.attributes & kSyncRecPrivate);
  r.SetStatus(raw.attributes & kSyncRecDeleted ? kRecStatusDelete
              : raw.attributes & kSyncRecDirty ? kRecStatusUpdate
                                               : kRecStatusNone);
}

// Reads up to bound characters or the first zero and returns the length written, closing zero
// included: "a\r\nb" becomes "a\nb" and gives 4. Each character yields at most one, so out needs
// bound + 1 bytes. A CR in the last place counts as standing alone, since what follows the bound
// is not read.
LONG CKrRecordConverter::StripCarriageReturns(char* out, const char* text, LONG bound) {
  LONG n = 0;
  // A CR alone ends its line as CR LF does: the handheld's line feed keeps the lines apart. A byte
  // the handheld cannot show reaches it as "?" (the compare takes the two for the same).
  for (LONG i = 0; i < bound && text[i]; ++i)
    if (text[i] != '\r')
      out[n++] = IsDefined1252(text[i]) ? text[i] : '?';
    else if (i + 1 == bound || text[i + 1] != '\n')
      out[n++] = '\n';
  out[n] = '\0';
  return n + 1;
}

namespace {
// A trace line naming a handheld record the converter cannot take, and the error it gives.
LONG TraceBadRecord(const char* format, const SyncRawRecord& raw, LONG error) {
  // The format must take two unsigned longs, the record id and then its size; a longer line is cut
  // to the buffer.
  char line[100];
  std::snprintf(line, sizeof line, format, static_cast<unsigned long>(raw.recordId),
                static_cast<unsigned long>(raw.recordSize));
  TraceMsg(line, kTraceLevelError);
  return error;
}
}  // namespace

LONG CKrRecordConverter::MalformedRecord(const SyncRawRecord& raw) {
  return TraceBadRecord("Malformed handheld record %lu (%lu bytes)", raw, kMonErrRecordFromHandheld);
}

LONG CKrRecordConverter::LongRecord(const SyncRawRecord& raw) {
  return TraceBadRecord("Handheld record %lu too long (%lu bytes)", raw, kMonErrRecordTooLong);
}

std::string CKrRecordConverter::WithoutCarriageReturns(const std::string& text) {
  std::string out(text.size() + 1, '\0');
  // The buffer is sized for a text that loses nothing, then cut to the returned length less its
  // closing zero. A zero inside the text ends the result there.
  out.resize(size_t(StripCarriageReturns(out.data(), text.c_str(), LONG(text.size())) - 1));
  return out;
}

// The buffer is never grown: bytes that do not fit give the caller's tooBig error and leave raw
// untouched. On success raw points into the buffer, which must stay alive and unresized as long as
// raw is used.
LONG CKrRecordConverter::PutRawBytes(std::vector<BYTE>& buffer, const std::vector<uint8_t>& bytes,
                                     SyncRawRecord& raw, LONG tooBig) {
  if (bytes.size() > buffer.size()) return tooBig;
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  raw.data = buffer.data();
  raw.recordSize = DWORD(bytes.size());
  return 0;
}

// Leaves the result in m_work, replacing the previous one, so text must not point into m_work. A
// line feed that already follows a CR gets no second: "a\nb\r\nc" becomes "a\r\nb\r\nc".
LONG CKrRecordConverter::AddCarriageReturns(const char* text) {
  const size_t length = std::strlen(text);
  const size_t lineFeeds = size_t(std::count(text, text + length, '\n'));
  try {
    // Room for one CR per line feed is the worst case, plus the closing zero.
    m_work.assign(std::max(kWorkBufferSize, length + lineFeeds + 1), '\0');
  } catch (const std::bad_alloc&) {
    m_work.clear();
    return kMonErrNoMemory;
  }
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    // The test for i == 0 comes first, so the character before the text is never read.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) m_work[n++] = '\r';
    m_work[n++] = text[i];
  }
  m_work[n] = '\0';
  return 0;
}

namespace {
constexpr size_t kCatNames = 16, kCatNameSize = 16;
// 276 bytes: the changed word at 0, names from 2, ids from 258, the last unique id at 274 and one
// more byte at 275.
constexpr size_t kCatBlockSize = 2 + kCatNames * kCatNameSize + kCatNames + 2;
}  // namespace

LONG CKrRecordConverter::UnpackCategoryBlock(const BYTE* data, size_t size, CCategoryMgr& categories,
                                             size_t* used, std::vector<std::string>* renumbered) {
  *used = 0;
  // Checked before the old categories are deleted, so a short or missing block leaves them in
  // place and used at 0.
  if (!data || size < kCatBlockSize) return kMonErrFromHandheld;
  // The word arrives high byte first; bit i belongs to category i, so bytes 00 05 mark categories
  // 0 and 2.
  const WORD renamed = WORD(data[0] << 8 | data[1]);
  const BYTE* names = data + 2;
  const BYTE* ids = names + kCatNames * kCatNameSize;
  categories.DeleteAllCategories();
  categories.SetLastUniqueID(ids[kCatNames]);
  auto nameAt = [&](size_t i) {
    const char* name = reinterpret_cast<const char*>(names + i * kCatNameSize);
    // A name ends at 15 characters even when its 16 bytes hold no zero.
    return std::string(name, strnlen(name, kCatNameSize - 1));
  };
  // Every id is kept by the first category that holds it; those that repeat one are numbered after
  // all the others are in, so that a new id never takes one a later category holds.
  std::vector<size_t> repeated;
  for (size_t i = 0; i < kCatNames; ++i) {
    const std::string text = nameAt(i);
    if (text.empty()) continue;
    if (categories.FindID(ids[i]))
      repeated.push_back(i);
    else
      categories.Add(CCategory(ids[i], LONG(i), text, (renamed >> i) & 1));
  }
  for (size_t i : repeated) {
    const LONG id = categories.GetNextAddID();
    // A category that gets no free id, or that the manager refuses, is left out and not reported;
    // the rest of the block still loads.
    if (id < 0 || categories.Add(CCategory(id, LONG(i), nameAt(i), (renamed >> i) & 1)) != 0) continue;
    if (renumbered) renumbered->push_back(nameAt(i));
  }
  *used = kCatBlockSize;
  return 0;
}

// Each category goes to the slot of its own index, whatever order the manager lists them in.
// Unused slots stay zero, and UnpackCategoryBlock skips an empty name.
void CKrRecordConverter::PackCategoryBlock(CCategoryMgr& categories, std::vector<BYTE>& block) {
  block.assign(kCatBlockSize, 0);  // the changed-categories word goes out as 0
  for (CCategory* c = categories.FindFirst(); c; c = categories.FindNext()) {
    // A negative index turns into a huge number here, so the one check below drops it too.
    const size_t i = size_t(c->GetIndex());
    if (i >= kCatNames) continue;
    // At most 15 bytes are copied, which keeps the slot's last byte zero.
    std::memcpy(&block[2 + i * kCatNameSize], c->GetName().data(),
                std::min(c->GetName().size(), kCatNameSize - 1));
    block[2 + kCatNames * kCatNameSize + i] = BYTE(c->GetID());
  }
  block[2 + kCatNames * kCatNameSize + kCatNames] = BYTE(categories.GetLastUniqueID());
}

// A size of 0 still allocates one byte, so a null pointer means only that memory ran out. The
// bytes start as zero, and the buffer held before is released in either case.
LONG CKrRecordConverter::AllocateRawRecord(RawRecordBuffer& raw, WORD size) {
  raw.data.reset(new (std::nothrow) BYTE[size ? size : 1]());
  if (!raw.data) {
    raw.size = 0;
    return kMonErrNoMemory;
  }
  raw.size = size;
  return 0;
}
