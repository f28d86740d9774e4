#include "conduit/engine/base_monitor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>

#include "conduit/engine/engine_context.h"
#include "conduit/engine/engine_strings.h"
#include "conduit/engine/field_check.h"
#include "conduit/engine/progress.h"
#include "conduit/engine/session.h"
#include "foundation/archive.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_log.h"
#include "foundation/map_file.h"
#include "foundation/trace.h"
#include "platform/handheld/packed_records.h"
#include "platform/win32/win32.h"

using namespace qm;

namespace {

// Progress steps of the record passes (string ids).
constexpr UINT kProgressSynchronizing = 633;
constexpr UINT kProgressDesktopToHandheld = 634;
constexpr UINT kProgressHandheldToDesktop = 635;

// What outlives the monitor: the course unregisters at its end, after the monitor is gone.
struct Registration {
  HANDLE handle = nullptr;
  std::string heading;
  LONG status = 0;
  std::string source = "krBasMon";
};
Registration& Reg() {
  static Registration r;
  return r;
}

void UnregisterWith(LONG status) {
  Registration& r = Reg();
  if (!r.handle) return;
  AddHotSyncLogEntry(r.heading, status ? kLogErrorEnd : kLogConduitDone);
  TraceMsg("SyncUnRegisterConduit", kTraceLevelDetail);
  if (!CKrBaseMonitor::IsCommsError(status) && SyncUnRegisterConduit(r.handle) != 0)
    TraceMsg("Error from SyncUnRegisterConduit", kTraceLevelError);
  r.handle = nullptr;
}

void ModuleUnregistration() { UnregisterWith(Reg().status); }

bool IsArchived(const CBaseRecord& r) {
  bool archived = false;
  int status = 0;
  r.IsArchived(archived);
  r.GetStatus(status);
  return archived || (status & kRecStatusArchive);
}
bool IsChanged(const CBaseRecord& r) { return RecordStatusOf(r) & (kRecStatusAdd | kRecStatusUpdate); }

// The first words of a record's bytes a person can read: runs of at least three printable
// characters with two letters or digits among them (numbers and dates packed in binary rarely
// make one), joined by blanks and cut to about 40 characters.
std::string ReadableWords(const BYTE* data, size_t size) {
  constexpr size_t kLimit = 40;
  std::string words;
  size_t i = 0;
  while (i < size && words.size() < kLimit) {
    auto printable = [](BYTE c) { return (c >= 0x20 && c < 0x7F) || c >= 0xA0; };
    size_t end = i;
    while (end < size && printable(data[end])) ++end;
    std::string run(reinterpret_cast<const char*>(data) + i, end - i);
    i = end + 1;
    const size_t first = run.find_first_not_of(' '), last = run.find_last_not_of(' ');
    if (first == std::string::npos) continue;
    run = run.substr(first, last - first + 1);
    const auto alnum =
        std::count_if(run.begin(), run.end(), [](char c) { return std::isalnum(BYTE(c)) != 0; });
    if (run.size() < 3 || alnum < 2) continue;
    words += (words.empty() ? "" : " ") + run;
  }
  if (words.size() > kLimit) {
    const size_t cut = words.rfind(' ', kLimit);
    words = words.substr(0, cut == std::string::npos || cut < kLimit / 2 ? kLimit : cut) + "...";
  }
  return words;
}

}  // namespace

// ---- converter ------------------------------------------------------------------------------

CKrRecordConverter::CKrRecordConverter(int32_t owner) : m_owner(owner), m_work(kWorkBufferSize, '\0') {}

LONG CKrRecordConverter::ConvertToRemote(CBaseRecord&, SyncRawRecord&) { return -1; }
LONG CKrRecordConverter::ConvertFromRemote(CBaseRecord&, const SyncRawRecord&) { return -1; }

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

void CKrRecordConverter::HeaderToRemote(const CBaseRecord& r, SyncRawRecord& raw) {
  raw.recordId = RecordIdOf(r);
  raw.category = SHORT(RecordCategoryOf(r));
  bool archived = false;
  r.IsArchived(archived);
  const int status = RecordStatusOf(r);
  raw.attributes = BYTE((RecordPrivateOf(r) ? kSyncRecPrivate : 0) | (archived ? kSyncRecArchived : 0) |
                        (status & kRecStatusDelete ? kSyncRecDeleted : 0) |
                        (status & (kRecStatusAdd | kRecStatusUpdate) ? kSyncRecDirty : 0));
}

void CKrRecordConverter::HeaderFromRemote(CBaseRecord& r, const SyncRawRecord& raw) {
  r.SetRecordId(raw.recordId);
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

LONG CKrRecordConverter::StripCarriageReturns(char* out, const char* text, LONG bound) {
  LONG n = 0;
  for (LONG i = 0; i < bound && text[i]; ++i)
    if (text[i] != '\r') out[n++] = text[i];
  out[n] = '\0';
  return n + 1;
}

LONG CKrRecordConverter::MalformedRecord(const SyncRawRecord& raw) {
  char line[100];
  std::snprintf(line, sizeof line, "Malformed handheld record %lu (%lu bytes)",
                static_cast<unsigned long>(raw.recordId), static_cast<unsigned long>(raw.recordSize));
  TraceMsg(line, kTraceLevelError);
  return kMonErrRecordFromHandheld;
}

LONG CKrRecordConverter::LongRecord(const SyncRawRecord& raw) {
  char line[100];
  std::snprintf(line, sizeof line, "Handheld record %lu too long (%lu bytes)",
                static_cast<unsigned long>(raw.recordId), static_cast<unsigned long>(raw.recordSize));
  TraceMsg(line, kTraceLevelError);
  return kMonErrRecordTooLong;
}

std::string CKrRecordConverter::WithoutCarriageReturns(const std::string& text) {
  std::string out(text.size() + 1, '\0');
  out.resize(size_t(StripCarriageReturns(out.data(), text.c_str(), LONG(text.size())) - 1));
  return out;
}

LONG CKrRecordConverter::PutRawBytes(std::vector<BYTE>& buffer, const std::vector<uint8_t>& bytes,
                                     SyncRawRecord& raw, LONG tooBig) {
  if (bytes.size() > buffer.size()) return tooBig;
  std::copy(bytes.begin(), bytes.end(), buffer.begin());
  raw.data = buffer.data();
  raw.recordSize = DWORD(bytes.size());
  return 0;
}

LONG CKrRecordConverter::AddCarriageReturns(const char* text) {
  const size_t length = std::strlen(text);
  const size_t lineFeeds = size_t(std::count(text, text + length, '\n'));
  try {
    m_work.assign(std::max(kWorkBufferSize, length + lineFeeds + 1), '\0');
  } catch (const std::bad_alloc&) {
    m_work.clear();
    return kMonErrNoMemory;
  }
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) m_work[n++] = '\r';
    m_work[n++] = text[i];
  }
  m_work[n] = '\0';
  return 0;
}

namespace {
constexpr size_t kCatNames = 16, kCatNameSize = 16;
constexpr size_t kCatBlockSize = 2 + kCatNames * kCatNameSize + kCatNames + 2;
}  // namespace

LONG CKrRecordConverter::UnpackCategoryBlock(const BYTE* data, size_t size, CCategoryMgr& categories,
                                             size_t* used, std::vector<std::string>* renumbered) {
  *used = 0;
  if (!data || size < kCatBlockSize) return kMonErrFromHandheld;
  const WORD renamed = WORD(data[0] << 8 | data[1]);
  const BYTE* names = data + 2;
  const BYTE* ids = names + kCatNames * kCatNameSize;
  categories.DeleteAllCategories();
  categories.SetLastUniqueID(ids[kCatNames]);
  auto nameAt = [&](size_t i) {
    const char* name = reinterpret_cast<const char*>(names + i * kCatNameSize);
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
    if (id < 0 || categories.Add(CCategory(id, LONG(i), nameAt(i), (renamed >> i) & 1)) != 0) continue;
    if (renumbered) renumbered->push_back(nameAt(i));
  }
  *used = kCatBlockSize;
  return 0;
}

void CKrRecordConverter::PackCategoryBlock(CCategoryMgr& categories, std::vector<BYTE>& block) {
  block.assign(kCatBlockSize, 0);  // the changed-categories word goes out as 0
  for (CCategory* c = categories.FindFirst(); c; c = categories.FindNext()) {
    const size_t i = size_t(c->GetIndex());
    if (i >= kCatNames) continue;
    std::memcpy(&block[2 + i * kCatNameSize], c->GetName().data(),
                std::min(c->GetName().size(), kCatNameSize - 1));
    block[2 + kCatNames * kCatNameSize + i] = BYTE(c->GetID());
  }
  block[2 + kCatNames * kCatNameSize + kCatNames] = BYTE(categories.GetLastUniqueID());
}

LONG CKrRecordConverter::AllocateRawRecord(RawRecordBuffer& raw, WORD size) {
  raw.data.reset(new (std::nothrow) BYTE[size ? size : 1]());
  if (!raw.data) {
    raw.size = 0;
    return kMonErrNoMemory;
  }
  raw.size = size;
  return 0;
}

// ---- monitor --------------------------------------------------------------------------------

CKrBaseMonitor::CKrBaseMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance)
    : m_host(host), m_instance(instance), m_profile(Session().profile), m_ctrl(Session().ctrl) {
  LinkEngineStrings();
  if (properties) std::memcpy(&m_properties, properties, sizeof m_properties);
  SetSyncUnregistration(&ModuleUnregistration);
}

CKrBaseMonitor::~CKrBaseMonitor() = default;

const char* CKrBaseMonitor::Source() const {
  return m_profile && m_profile->sources.krBasMon ? m_profile->sources.krBasMon : "krBasMon";
}

CPsFile* CKrBaseMonitor::RecordFile() const { return Session().recordFile; }

std::string CKrBaseMonitor::UserFolderPath(const std::string& name) const {
  return JoinPath(m_properties.m_UserFolder, name);
}

int32_t CKrBaseMonitor::MapOption(int word, int32_t fallback) const {
  return Session().fieldMap ? int32_t(Session().fieldMap->OptionWord(word)) : fallback;
}

Status CKrBaseMonitor::Engage() {
  const int method = m_ctrl ? m_ctrl->m_syncMethod : kSyncSynchronize;
  int& mode = m_properties.m_SyncType;
  switch (method) {
    case kSyncSynchronize:
      if (mode != kModeSlow) mode = kModeFast;
      break;
    case kSyncDesktopToHandheld:
      mode = kModeDesktopOverwrites;
      break;
    case kSyncHandheldToDesktop:
      mode = kModeHandheldOverwrites;
      break;
    case kSyncResyncOnce:
      mode = kModeSlow;
      break;
    default:
      break;
  }
  if (mode >= kModeFast && mode <= kModeDesktopOverwrites)
    m_engageStatus = EngageStandard();
  else if (mode == 4)
    m_engageStatus = EngageMode4();
  else if (mode == 5)
    m_engageStatus = EngageMode5();
  else
    m_engageStatus = kMonErrUnknownMode;
  return Status(m_engageStatus);
}

LONG CKrBaseMonitor::Register() {
  TraceMsg("SyncRegisterConduit", kTraceLevelDetail);
  Registration& r = Reg();
  if (r.handle) return 0;
  HANDLE handle = nullptr;
  const LONG status = SyncRegisterConduit(&handle);
  if (status || !handle) {
    TraceMsg("Error from SyncRegisterConduit", kTraceLevelError);
    return status ? status : -1;
  }
  r.handle = handle;
  r.heading = m_heading;
  return 0;
}

void CKrBaseMonitor::Unregister(LONG status) { UnregisterWith(status); }

void CKrBaseMonitor::WriteHeadingOnce() {
  if (m_headingWritten) return;
  m_headingWritten = true;
  AddHotSyncLogEntry(std::string("-- ") + m_heading, kLogPlain);
}

void CKrBaseMonitor::WriteLogEntry(MonitorLogEntry entry, const std::string& record, const std::string& name,
                                   const std::string& side) {
  WriteHeadingOnce();
  std::vector<std::string> lines;
  auto s = [](UINT id) { return EngineText(id); };
  int activity = 0;
  switch (entry) {
    case MonitorLogEntry::kCopyToHandheldFailed:
      lines = {s(3315), record, s(3312)};
      activity = 9;
      break;
    case MonitorLogEntry::kPurgeFailed:
      lines = {s(3316), s(3311)};
      activity = 10;
      break;
    case MonitorLogEntry::kDeleteOnHandheldFailed:
      lines = {s(3317), record, s(3311)};
      activity = 12;
      break;
    case MonitorLogEntry::kModifyOnHandheldFailed:
      lines = {s(3318), record, s(3311)};
      activity = 11;
      break;
    case MonitorLogEntry::kCopyToDesktopFailed:
      lines = {s(3319), record};
      activity = 13;
      break;
    case MonitorLogEntry::kCategoryMoveFailed:
      lines = {s(3320) + name + s(3321), s(3311)};
      activity = 7;
      break;
    case MonitorLogEntry::kReadNextFailed:
      lines = {s(3322), s(3311)};
      activity = 8;
      break;
    case MonitorLogEntry::kSortWarning:
      lines = {s(3345), s(3311)};
      activity = 15;
      break;
    case MonitorLogEntry::kNotArchived:
      lines = {s(3346), s(3313)};
      activity = 16;
      break;
    case MonitorLogEntry::kDesktopFileNotSaved:
      lines = {s(3347), s(3313)};
      activity = 17;
      break;
    case MonitorLogEntry::kTooManyCategories:
      lines = {s(3323) + " '" + name + "'", s(3324)};
      activity = 3;
      break;
    case MonitorLogEntry::kCategoryDeleted:
      lines = {"   - " + side + " " + s(3325) + " '" + name + "' " + s(3326), s(3327)};
      activity = 4;
      break;
    case MonitorLogEntry::kModifiedOnBoth:
      lines = {s(3328), record, s(3329), s(3330)};
      activity = 0;
      break;
    case MonitorLogEntry::kModifiedOnBothNotArchived:
      lines = {s(3331), record, s(3332), s(3333)};
      activity = 1;
      break;
    case MonitorLogEntry::kModifiedAndDeleted:
      lines = {s(3334), s(3335), record};
      activity = 2;
      break;
    case MonitorLogEntry::kDesktopShortfall:
      lines = {s(3338), s(3339), s(3340), name};
      activity = 14;
      break;
    case MonitorLogEntry::kHandheldShortfall:
      lines = {s(3341), s(3342), name};
      activity = 14;
      break;
    case MonitorLogEntry::kCategoryIdsRepeated: {
      // The names (one a line in `name`), as many to a log line as it holds.
      lines = {s(3349), "    "};
      size_t from = 0;
      while (from <= name.size()) {
        const size_t end = std::min(name.find('\n', from), name.size());
        const std::string next = " " + name.substr(from, end - from);
        if (lines.back().size() > 4 && lines.back().size() + 1 + next.size() > kMaxLogLine)
          lines.push_back("    ");
        lines.back() += (lines.back().size() > 4 ? "," : "") + next;
        from = end + 1;
      }
      activity = 4;
      break;
    }
    case MonitorLogEntry::kRecordUnreadable:
      lines = {s(3350), record, s(3351), s(3352)};
      activity = kLogWarning;
      break;
    case MonitorLogEntry::kArchivedUnreadable:
      lines = {s(3363), record, s(3351), s(3352)};
      activity = kLogWarning;
      break;
    case MonitorLogEntry::kRecordTooLong:
      lines = {s(3364), record, s(3366), s(3367)};
      activity = kLogWarning;
      break;
    case MonitorLogEntry::kArchivedTooLong:
      lines = {s(3365), record, s(3366), s(3367)};
      activity = kLogWarning;
      break;
    case MonitorLogEntry::kUncarriedReplaced:
      lines = {s(3360), record};
      activity = kLogWarning;
      break;
    case MonitorLogEntry::kUnreadableRemoved:
      lines = {s(3361), record};
      activity = kLogWarning;
      break;
    case MonitorLogEntry::kUncarriedDeleted:
      lines = {s(3362), record};
      activity = kLogWarning;
      break;
    case MonitorLogEntry::kDatabaseUnreadable:
      lines = {s(3353), "   " + std::string(RemoteName()) + ": " + name, s(3354), s(3355)};
      activity = kLogErrorEnd;
      break;
    case MonitorLogEntry::kDatabaseNotStored:
      lines = {s(3368), "   " + name, s(3339), s(3311)};
      activity = kLogErrorEnd;
      break;
    case MonitorLogEntry::kMovedTo1970:
      lines = {s(UINT(m_profile->monitor.movedTo1970Text)), s(UINT(m_profile->monitor.movedTo1970Text + 1)),
               record};
      activity = 5;
      break;
  }
  for (size_t i = 0; i < lines.size(); ++i)
    if (!lines[i].empty() || i + 1 == lines.size())
      AddHotSyncLogEntry(lines[i], i + 1 == lines.size() ? activity : kLogPlain);
}

// ---- base slots -------------------------------------------------------------------------------

LONG CKrBaseMonitor::ObtainRemoteTables() { return -1; }
LONG CKrBaseMonitor::ObtainLocalTables() { return -1; }
LONG CKrBaseMonitor::PurgeLocalDeletedRecords() {
  return m_pLocalTable ? m_pLocalTable->PurgeDeletedRecords() : 0;
}
LONG CKrBaseMonitor::GetLocalRecordCount() { return m_pLocalTable ? m_pLocalTable->GetRecordCount() : 0; }
LONG CKrBaseMonitor::AppendRecord(CBaseRecord&, CBaseTable&) { return -1; }
LONG CKrBaseMonitor::AddRemoteRecord(CBaseRecord&) { return -1; }
LONG CKrBaseMonitor::ChangeRemoteRecord(CBaseRecord&) { return -1; }
LONG CKrBaseMonitor::CopyRecordsHHtoPC() { return -1; }
LONG CKrBaseMonitor::CopyRecordsPCtoHH() { return -1; }
LONG CKrBaseMonitor::FastSyncRecords() { return -1; }
LONG CKrBaseMonitor::SlowSyncRecords() { return -1; }
LONG CKrBaseMonitor::CreateTable(CBaseTable*&) { return -1; }
LONG CKrBaseMonitor::RecordAddedToLocal(CBaseRecord&, LONG) { return 0; }
LONG CKrBaseMonitor::LocalRecordReplaced(CBaseRecord&, LONG) { return 0; }
LONG CKrBaseMonitor::RecordAddedToRemote(CBaseRecord&, LONG) { return 0; }
LONG CKrBaseMonitor::EngageMode4() { return -1; }
LONG CKrBaseMonitor::EngageMode5() { return -1; }
void CKrBaseMonitor::DescribeRecord(const CBaseRecord&, std::string&) {}
void CKrBaseMonitor::GetConduitTitle(char* buffer, size_t size) {
  std::string title = m_ctrl ? m_ctrl->m_condTitle : std::string();
  if (title.empty()) title = EngineText(601);
  std::snprintf(buffer, size, "%s", title.c_str());
}

// ---- EngageStandard ---------------------------------------------------------------------------

void CKrBaseMonitor::TraceCounts(LONG pc, LONG palm) {
  char line[100];
  std::snprintf(line, sizeof line, "Record Counts:  PIM = %ld  Palm = %d", long(pc), int(palm));
  TraceMsg(line, kTraceLevelDetail);
}

// The handheld's records that this HotSync could read.
LONG CKrBaseMonitor::ReadableHandheldCount() {
  WORD count = 0;
  SyncGetDBRecordCount(m_dbHandle, &count);
  return LONG(count) - (m_unreadable.empty() ? 0 : UnreadableOnHandheld());
}

// The desktop's records but the copies of those the HotSync could not read.
LONG CKrBaseMonitor::ReadableDesktopCount() {
  return GetLocalRecordCount() - (m_unreadable.empty() ? 0 : UnreadableOnDesktop());
}

LONG CKrBaseMonitor::HandheldOverwritesDesktop(const MonitorHooks& hooks) {
  LONG copied = CopyRecordsHHtoPC();
  // The desktop's table is not read under this method: the desktop copies of the records this
  // HotSync could not read come from it now, so that the desktop keeps them.
  if (!copied && !m_unreadable.empty()) {
    CBaseTable* table = nullptr;
    CreateTable(table);
    std::unique_ptr<CBaseTable> desktop(table);
    if (desktop && hooks.loadLocalTable && hooks.loadLocalTable(*this, *desktop) == 0)
      copied = KeepDesktopCopiesOfUnreadable(*desktop);
    else
      TraceMsg("The desktop copies of unreadable handheld records could not be read", kTraceLevelError);
  }
  return copied;
}

// A side left with fewer records than the other is rebuilt from it; with completed tasks kept off
// the handheld, the handheld is rebuilt at every HotSync.
LONG CKrBaseMonitor::RebuildShorterSide(const MonitorHooks& hooks, bool privateRecordsOff,
                                        bool completedOff) {
  const LONG pc = ReadableDesktopCount(), palm = ReadableHandheldCount();
  TraceCounts(pc, palm);
  if (pc > palm || completedOff) {
    if (privateRecordsOff && hooks.recoverPrivateRecords) hooks.recoverPrivateRecords(*this);
    return CopyRecordsPCtoHH();
  }
  if (palm > pc) {
    // The desktop copies of the records this HotSync could not read stay.
    CBaseTable* table = nullptr;
    if (!m_unreadable.empty()) CreateTable(table);
    std::unique_ptr<CBaseTable> kept(table);
    if (kept && m_pLocalTable)
      for (const auto& [id, bytes] : m_unreadable)
        if (CBaseRecord* d = FindPassRecord(id, m_pLocalTable.get())) {
          CBaseRecord* copy = nullptr;
          kept->AppendCopy(*d, &copy);
        }
    if (m_pLocalTable) m_pLocalTable->PurgeAllRecords();
    LONG status = CopyRecordsHHtoPC();
    if (!status && kept) status = KeepDesktopCopiesOfUnreadable(*kept);
    return status;
  }
  return 0;
}

// The counts after the passes; a side that holds fewer records than it should is named in the log.
void CKrBaseMonitor::LogCountShortfall(bool privateRecordsSynced, bool completedOff) {
  const LONG pc = ReadableDesktopCount(), palm = ReadableHandheldCount();
  TraceCounts(pc, palm);
  char line[160];
  std::snprintf(line, sizeof line, "     %s = %ld, %s = %ld", EngineText(3314).c_str(), long(pc), "Palm",
                long(palm));
  if (pc < palm)
    WriteLogEntry(MonitorLogEntry::kDesktopShortfall, "", line);
  else if (pc > palm + m_ignored && privateRecordsSynced && !completedOff)
    WriteLogEntry(MonitorLogEntry::kHandheldShortfall, "", line);
}

// Archives, saves the local tables and, once the desktop has them, resets the handheld's sync
// flags. The save's failure is the result.
LONG CKrBaseMonitor::SaveAndResetSyncFlags(const MonitorHooks& hooks) {
  if (ArchiveByCategory() != 0) WriteLogEntry(MonitorLogEntry::kNotArchived);
  const std::string localPath = UserFolderPath(m_properties.m_LocalName);
  TraceMsg("SaveLocalTables", kTraceLevelDetail);
  const LONG saved = SaveLocalTables(localPath.c_str());
  // The ".bak" prior is renewed only once the desktop has taken this HotSync's changes too
  // (Completed): a HotSync that stops before then leaves the prior of the last one that
  // finished, against which the next slow sync still sees every change of either side.
  if (saved == 0) {
    TraceMsg("SyncResetSyncFlags", kTraceLevelDetail);
    if (SyncResetSyncFlags(m_dbHandle) != 0) TraceMsg("Error from SyncResetSyncFlags", kTraceLevelError);
    RemarkUnreadableRecords();
    if (hooks.markDeferredRecords) hooks.markDeferredRecords(*this);
  }
  return saved;
}

LONG CKrBaseMonitor::EngageStandard() {
  TraceEvent("EngageStandard", kTraceStarting, kTraceLevelEvent);
  std::memset(m_heading, 0, sizeof m_heading);
  GetConduitTitle(m_heading, sizeof m_heading);
  m_heading[sizeof m_heading - 1] = '\0';
  LONG status = Register();
  if (status) return status;
  AddHotSyncLogEntry("", kLogConduitStart);
  m_dbInfo = SyncDbInfoBlock{};

  const MonitorHooks& hooks = m_profile ? m_profile->monitor : MonitorHooks{};
  auto step = [&](const char* name, auto&& call) {
    if (status) return;
    TraceMsg(name, kTraceLevelDetail);
    status = call();
    if (status) TraceError(Status(status), Source(), hooks.baseMonitorLine);
  };
  auto hook = [&](Status (*fn)(CKrBaseMonitor&)) -> LONG { return fn ? fn(*this) : 0; };
  std::string notStored;  // the database the handheld could not store

  while (m_dbIndex < m_dbCount) {
    if (status) break;
    step("ObtainRemoteTables", [&] { return ObtainRemoteTables(); });
    step("OpenPsFile", [&] { return hook(hooks.openPsFile); });
    step("GetRemPriorTable", [&] { return hook(hooks.getRemPriorTable); });
    step("ObtainRemoteCategories", [&] { return ObtainRemoteCategories(); });
    step("ObtainLocalCategories", [&] { return ObtainLocalCategories(); });
    step("ObtainLocalTables", [&] { return ObtainLocalTables(); });
    if (!status && (status = hook(hooks.afterObtainLocalTables)))
      TraceError(Status(status), Source(), hooks.baseMonitorLine);
    if (!status) {
      TraceMsg("FlushPCRecordIDs", kTraceLevelDetail);
      FlushPCRecordIDs();
      if (hooks.setDesktopCustomLabels) {
        TraceMsg("SetDesktopCustomLabels", kTraceLevelDetail);
        hook(hooks.setDesktopCustomLabels);
      }
      TraceMsg("SynchronizeAppInfoBlock", kTraceLevelDetail);
      if (m_pConverter)
        m_pConverter->SynchronizeAppInfoBlock(m_dbInfo, m_pLocalTable.get(), Mode(),
                                              m_properties.m_FirstSync);
    }
    step("SynchronizeCategories", [&] { return SynchronizeCategories(); });
    // A conduit whose table keeps an index over the category names rebuilds it now.
    if (!status) hook(hooks.rebuildIndexAfterCategories);
    if (!status) {
      int& mode = m_properties.m_SyncType;
      SetProgressStep(m_profile, mode == kModeHandheldOverwrites  ? kProgressHandheldToDesktop
                                 : mode == kModeDesktopOverwrites ? kProgressDesktopToHandheld
                                                                  : kProgressSynchronizing);
      if (mode == kModeFast && m_ctrl && m_ctrl->m_syncRateSlow) mode = kModeSlow;
      if (mode == kModeHandheldOverwrites)
        step("CopyRecordsHHtoPC", [&] { return HandheldOverwritesDesktop(hooks); });
      else if (mode == kModeDesktopOverwrites)
        step("CopyRecordsPCtoHH", [&] { return CopyRecordsPCtoHH(); });
      else if (mode == kModeFast)
        step("FastSyncRecords", [&] { return FastSyncRecords(); });
      else
        step("SlowSyncRecords", [&] { return SlowSyncRecords(); });

      const int32_t privateRecords = MapOption(kMapOptPrivateRecords, 0);
      const bool completedOff =
          hooks.rebuildForCompletedTasks && m_ctrl && hooks.rebuildForCompletedTasks(*m_ctrl);
      if (!status && (mode == kModeFast || mode == kModeSlow))
        status = RebuildShorterSide(hooks, privateRecords == 1, completedOff);
      if (!IsCommsError(status)) {
        LogCountShortfall(privateRecords == 0, completedOff);
        if (ReadPositionMap() != 0) WriteLogEntry(MonitorLogEntry::kSortWarning);
      }
      if (status == 0 || IsTolerableSyncError(status)) {
        const LONG saved = SaveAndResetSyncFlags(hooks);
        if (saved != 0 && status == 0) status = saved;
      }
    }
    if (!IsCommsError(status) && m_dbOpen) {
      SyncCloseDB(m_dbHandle);
      m_dbOpen = false;
    }
    if (status == kSyncErrStorage && notStored.empty()) notStored = RemoteName();
    ++m_dbIndex;
  }
  Reg().status = status;
  if (status) {
    // The handheld's own failure to store what it was sent says nothing of itself: the log names
    // the database and what the user can do.
    if (!notStored.empty()) {
      GetLogTemplate().SetErrorCode(int32_t(status));
      WriteLogEntry(MonitorLogEntry::kDatabaseNotStored, "", notStored);
    }
    Unregister(status);
    TraceError(Status(status), Source(), hooks.baseMonitorLine);
    if (hooks.extraErrorTrace1) TraceMsg(hooks.extraErrorTrace1, kTraceLevelError);
    if (hooks.extraErrorTrace2) TraceMsg(hooks.extraErrorTrace2, kTraceLevelError);
  }
  TraceEventValue("EngageStandard", kTraceEnd, int32_t(status), kTraceLevelEvent);
  return status;
}

// ---- remote categories, local save ---------------------------------------------------------

LONG CKrBaseMonitor::ObtainRemoteCategories() {
  m_RemCategory = std::make_unique<CCategoryMgr>();
  m_rawBuffer.reset(new (std::nothrow) BYTE[800]());
  if (!m_rawBuffer) return kMonErrCatMemory;
  m_dbInfo = SyncDbInfoBlock{};
  std::snprintf(m_dbInfo.dbName, sizeof m_dbInfo.dbName, "%s", RemoteName());
  m_dbInfo.totalBytes = 800;
  m_dbInfo.buffer = m_rawBuffer.get();
  const LONG read = SyncReadDBAppInfoBlock(m_dbHandle, &m_dbInfo);
  if (read != 0 && read != kSyncErrNotFound) return read;
  if (read != 0) {
    // A database without an application-info block has the categories a handheld starts with.
    const std::vector<uint8_t> block = handheld::PackAppInfo(handheld::DefaultAppInfo(RemoteName()));
    m_dbInfo.bytesRead = WORD(std::min<size_t>(block.size(), m_dbInfo.totalBytes));
    std::copy(block.begin(), block.begin() + m_dbInfo.bytesRead, m_dbInfo.buffer);
    TraceMsg("The handheld database has no application-info block: default categories", kTraceLevelDetail);
  }
  if (!m_pConverter) return -1;
  const LONG status = m_pConverter->ConvertFromAppInfo(m_dbInfo, *m_RemCategory);
  if (status == kMonErrFromHandheld) {
    const char* problem =
        handheld::AppInfoProblem(std::vector<uint8_t>(m_dbInfo.buffer, m_dbInfo.buffer + m_dbInfo.bytesRead));
    WriteLogEntry(MonitorLogEntry::kDatabaseUnreadable, "", problem ? problem : "");
  }
  if (!status && !m_pConverter->RenumberedCategories().empty()) {
    std::string names;
    for (const std::string& name : m_pConverter->RenumberedCategories())
      names += (names.empty() ? "" : "\n") + name;
    TraceMsg("Handheld categories that repeated an id were given ids of their own", kTraceLevelDetail);
    WriteLogEntry(MonitorLogEntry::kCategoryIdsRepeated, "", names);
  }
  return status;
}

LONG CKrBaseMonitor::SaveToTable(CBaseTable& table, const char* path) { return table.SaveTo(path); }

LONG CKrBaseMonitor::SaveLocalTables(const char* localPath) {
  if (!m_pLocalTable) return -1;
  const MonitorHooks& hooks = m_profile ? m_profile->monitor : MonitorHooks{};
  LONG status = hooks.copyTableToPsFile ? hooks.copyTableToPsFile(*this) : 0;
  if (!status && hooks.writePsFile) status = hooks.writePsFile(*this);
  if (!status && m_RemCategory) {
    CCategoryMgr* own = m_pLocalTable->GetCategoryMgr();
    own->DeleteAllCategories();
    for (CCategory* c = m_RemCategory->FindFirst(); c; c = m_RemCategory->FindNext()) own->Add(*c);
    own->SetLastUniqueID(m_RemCategory->GetLastUniqueID());
  }
  if (!status && m_ctrl && m_ctrl->m_pdtArchive) status = SaveToTable(*m_pLocalTable, localPath);
  if (!status) {
    char archive[kMaxPathLength + 1];
    status = GetSessionFileName(kFileHandheldArchive, archive, sizeof archive);
    if (!status) status = SaveToTable(*m_pLocalTable, archive);
  }
  if (status) WriteLogEntry(MonitorLogEntry::kDesktopFileNotSaved);
  return status;
}

// ---- handheld writes ----------------------------------------------------------------------

LONG CKrBaseMonitor::DeleteOnHandheld(CBaseRecord& record, bool* stop) {
  if (!RecordIdOf(record)) return 0;
  SyncRawRecord raw;
  raw.dbHandle = m_dbHandle;
  raw.recordId = RecordIdOf(record);
  const LONG status = SyncDeleteRec(&raw);
  // Already gone: an interrupted HotSync deleted it and the handheld kept that delete; or, with
  // completed tasks kept off the handheld, the record never reached it.
  if (status == kSyncErrNotFound) return 0;
  // With completed tasks kept off the handheld a failed delete is no news either.
  const MonitorHooks& hooks = m_profile ? m_profile->monitor : MonitorHooks{};
  const bool quiet = hooks.rebuildForCompletedTasks && m_ctrl && hooks.rebuildForCompletedTasks(*m_ctrl);
  if (status && !quiet) {
    std::string text;
    DescribeRecord(record, text);
    WriteLogEntry(MonitorLogEntry::kDeleteOnHandheldFailed, text);
  }
  if (IsCommsError(status)) *stop = true;
  return status;
}

LONG CKrBaseMonitor::SendRemoteChanges(CBaseTable* table) {
  if (!table) return 0;
  TraceEvent("SendRemoteChanges", kTraceStarting, kTraceLevelDetail);
  // A record archived by its bit alone sorts with the archived ones.
  for (LONG i = 0; i < table->GetRecordCount(); ++i) {
    CBaseRecord& r = *table->GetRecord(i);
    if (IsArchived(r)) r.SetStatus(kRecStatusArchive);
  }
  table->SortByStatus();
  const MonitorHooks& hooks = m_profile ? m_profile->monitor : MonitorHooks{};
  LONG status = 0;
  bool stop = false;
  LONG i = 0;
  // Phase one: archived, deleted and pending records leave the handheld.
  for (; i < table->GetRecordCount() && !stop; ++i) {
    CBaseRecord& r = *table->GetRecord(i);
    const int s = RecordStatusOf(r);
    if (s != kRecStatusNone && hooks.traceRecord) hooks.traceRecord(*this, r);
    if (IsArchived(r)) {
      if (m_pArchiveTable) AppendRecord(r, *m_pArchiveTable);
      status = DeleteOnHandheld(r, &stop);
      r.SetStatus(kRecStatusDelete);
    } else if (s & kRecStatusDelete) {
      status = DeleteOnHandheld(r, &stop);
    } else if (s & kRecStatusPending) {
      r.SetStatus(kRecStatusDelete);
    } else {
      break;
    }
  }
  if (!stop) {
    const LONG purged = SyncPurgeDeletedRecs(m_dbHandle);
    if (purged) {
      WriteLogEntry(MonitorLogEntry::kPurgeFailed);
      status = purged;
      if (IsCommsError(purged)) stop = true;
    }
  }
  // Phase two: added and modified records go to the handheld.
  for (; i < table->GetRecordCount() && !stop; ++i) {
    CBaseRecord& r = *table->GetRecord(i);
    const int s = RecordStatusOf(r);
    if (s & kRecStatusAdd) {
      r.SetStatus(kRecStatusNone);
      const LONG written = AddRemoteRecord(r);
      if (written) {
        r.SetStatus(s);
        std::string text;
        DescribeRecord(r, text);
        WriteLogEntry(MonitorLogEntry::kCopyToHandheldFailed, text);
        status = written;
        stop = true;
      } else {
        RecordAddedToRemote(r, i);
      }
    } else if (s & kRecStatusUpdate) {
      r.SetStatus(kRecStatusNone);
      const LONG written = ChangeRemoteRecord(r);
      if (written) {
        r.SetStatus(s);
        std::string text;
        DescribeRecord(r, text);
        WriteLogEntry(MonitorLogEntry::kModifyOnHandheldFailed, text);
        status = written;
        if (!IsTolerableSyncError(written)) stop = true;
      }
    } else {
      break;
    }
  }
  PurgeLocalDeletedRecords();
  TraceEventValue("SendRemoteChanges", kTraceEnd, int32_t(status), kTraceLevelDetail);
  return status;
}

// ---- per-record decision ------------------------------------------------------------------

void CKrBaseMonitor::Archive(CBaseRecord& record) {
  if (m_pArchiveTable) AppendRecord(record, *m_pArchiveTable);
}

bool CKrBaseMonitor::SameAsOnHandheld(CBaseRecord& handheld, CBaseRecord& record) {
  if (SameRecord(handheld, record)) return true;
  std::unique_ptr<CBaseRecord> back = NewWorkRecord();
  SyncRawRecord raw;
  if (!m_pConverter || !back || m_pConverter->ConvertToRemote(record, raw) || !raw.data) return false;
  std::vector<BYTE> bytes(raw.data, raw.data + raw.recordSize);
  raw.data = bytes.data();
  raw.bufferSize = raw.recordSize;
  // As the handheld would hand it back after keeping it: clean.
  raw.attributes &= BYTE(~(kSyncRecDirty | kSyncRecDeleted));
  return m_pConverter->ConvertFromRemote(*back, raw) == 0 && SameRecord(handheld, *back);
}

LONG CKrBaseMonitor::DecideRecord(CBaseRecord* h, CBaseRecord* d, CBaseRecord* p, bool slow) {
  if (!h) return 0;
  const MonitorHooks& hooks = m_profile ? m_profile->monitor : MonitorHooks{};
  auto describe = [&](CBaseRecord& r) {
    std::string text;
    DescribeRecord(r, text);
    return text;
  };
  // In slow sync the handheld cannot say what changed: a record that differs from its prior
  // version as the handheld would hold it (or has none) counts as modified.
  auto slowRule = [&] {
    if (slow && RecordStatusOf(*h) == kRecStatusNone && (!p || !SameAsOnHandheld(*h, *p)))
      h->SetStatus(kRecStatusUpdate);
  };
  // D's old id keeps its desktop record as archived; D goes to the handheld as a new record and
  // H comes to the desktop under its own id.
  auto keepBoth = [&](MonitorLogEntry entry, bool report) -> LONG {
    if (CPsFile* file = RecordFile()) MarkRecordArchived(file, int32_t(RecordIdOf(*d)));
    Session().keptBothIds.insert(RecordIdOf(*h));
    d->SetRecordId(0);
    d->SetStatus(kRecStatusAdd);
    CBaseRecord* added = nullptr;
    if (!m_pLocalTable || m_pLocalTable->AppendCopy(*h, &added) != 0) {
      WriteLogEntry(MonitorLogEntry::kCopyToDesktopFailed, describe(*h));
      return kMonErrAppend;
    }
    if (report) RecordAddedToLocal(*added, m_pLocalTable->GetRecordCount() - 1);
    WriteLogEntry(entry, describe(*d));
    return 0;
  };

  const int hs = RecordStatusOf(*h);
  if (IsArchived(*h)) {
    if (!d) {
      Archive(*h);
    } else if (RecordStatusOf(*d) & kRecStatusUpdate) {
      slowRule();
      if (IsChanged(*h) && SameRecord(*h, *d)) {
        Archive(*h);
        d->SetStatus(kRecStatusPending);
      } else if (IsChanged(*h)) {
        h->SetStatus(kRecStatusUpdate);
        return keepBoth(MonitorLogEntry::kModifiedOnBothNotArchived, false);
      } else {
        WriteLogEntry(MonitorLogEntry::kModifiedAndDeleted, describe(*d));
      }
    } else {
      Archive(*h);
      d->SetStatus(kRecStatusPending);
    }
    return 0;
  }
  if (hs & kRecStatusDelete) {
    if (!d) return 0;
    if (IsArchived(*d)) {
      Archive(*d);
      d->SetStatus(kRecStatusPending);
    } else if (IsChanged(*d)) {
      WriteLogEntry(MonitorLogEntry::kModifiedAndDeleted, describe(*d));
    } else {
      d->SetStatus(kRecStatusPending);
    }
    return 0;
  }
  if (!d && slow && !p) {
    // A desktop record that reached the handheld in a HotSync that stopped before the desktop
    // learnt its id: the same contents on a new desktop record without an id is that record,
    // not a second one.
    for (CBaseRecord* r : m_newLocalRecords) {
      if (RecordIdOf(*r) || !(RecordStatusOf(*r) & kRecStatusAdd) || !SameRecord(*h, *r)) continue;
      r->SetRecordId(RecordIdOf(*h));
      r->SetStatus(kRecStatusNone);
      InvalidateRecordIdIndexes();
      return 0;
    }
  }
  if (!d) {
    CBaseRecord* added = nullptr;
    if (!m_pLocalTable || m_pLocalTable->AppendCopy(*h, &added) != 0) {
      WriteLogEntry(MonitorLogEntry::kCopyToDesktopFailed, describe(*h));
      return kMonErrAppend;
    }
    return RecordAddedToLocal(*added, m_pLocalTable->GetRecordCount() - 1);
  }
  slowRule();
  const int ds = RecordStatusOf(*d);
  const bool dGone = IsArchived(*d) || (ds & kRecStatusDelete);
  if (IsChanged(*h) && IsChanged(*d)) {
    if (SameRecord(*h, *d)) {
      if (IsArchived(*d)) {
        Archive(*d);
        d->SetStatus(kRecStatusDelete);
      } else if (!(ds & kRecStatusDelete)) {
        d->SetStatus(kRecStatusNone);
      }
      return 0;
    }
    return keepBoth(MonitorLogEntry::kModifiedOnBoth, true);
  }
  if (IsChanged(*h)) {
    if (dGone && !(hooks.privateRecordRule && hooks.privateRecordRule(*this, *h, *d)))
      WriteLogEntry(MonitorLogEntry::kModifiedAndDeleted, describe(*d));
    // The handheld's change wins over the desktop's delete: the record stays on both sides.
    h->SetStatus(kRecStatusNone);
    d->Assign(*h);
    d->SetStatus(kRecStatusNone);
    d->ClearArchiveBit();
    return LocalRecordReplaced(*d, m_pLocalTable ? m_pLocalTable->GetPosition(d) : -1);
  }
  if (RecordStatusOf(*h) == kRecStatusNone) {
    if (IsArchived(*d)) {
      Archive(*d);
      d->SetStatus(kRecStatusDelete);
    } else if (ds & kRecStatusPending) {
      d->SetStatus(kRecStatusNone);
    }
  }
  return 0;
}

// ---- position map, categories, flush, archive ------------------------------------------------

LONG CKrBaseMonitor::ReadPositionMap() {
  if (!m_pLocalTable || m_pLocalTable->GetRecordCount() == 0) return 0;
  const WORD count = WORD(std::min<LONG>(m_pLocalTable->GetRecordCount(), 0xFFFF));
  std::vector<DWORD> ids(count);
  WORD read = 0;
  if (LONG status = SyncReadPositionXMap(m_dbHandle, count, ids.data(), &read)) return status;
  if (m_pConverter) m_pConverter->SwapPositionMap(ids.data(), read);
  m_pLocalTable->ClearPlacements();
  // Each id's first place in the map.
  std::unordered_map<DWORD, LONG> places;
  places.reserve(read);
  for (WORD i = 0; i < read; ++i) places.emplace(ids[i], LONG(i));
  for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i) {
    CBaseRecord* r = m_pLocalTable->GetRecord(i);
    const DWORD id = RecordIdOf(*r);
    if (!id) continue;
    if (auto at = places.find(id); at != places.end()) r->SetPlacement(at->second);
  }
  return 0;
}

LONG CKrBaseMonitor::SynchronizeCategories() {
  if (!m_LocCategory || !m_RemCategory) return 0;
  for (CCategory* c = m_LocCategory->FindFirst(); c; c = m_LocCategory->FindNext()) c->SetNameDirty(true);
  const int mode = Mode();
  auto writeRemote = [&]() -> LONG {
    std::vector<BYTE> block;
    LONG status = m_pConverter ? m_pConverter->ConvertToAppInfo(*m_RemCategory, block) : -1;
    if (!status)
      status = block.empty() ? kMonErrToHandheld
                             : SyncWriteDBAppInfoBlock(m_dbHandle, block.data(), WORD(block.size()));
    return status;
  };
  auto copy = [](CCategoryMgr& to, CCategoryMgr& from) {
    to.DeleteAllCategories();
    for (CCategory* c = from.FindFirst(); c; c = from.FindNext()) to.Add(*c);
    to.SetLastUniqueID(from.GetLastUniqueID());
  };
  if (mode == kModeHandheldOverwrites) {
    copy(*m_LocCategory, *m_RemCategory);
    // The desktop now holds the handheld's categories as they are: the block goes back with its
    // renamed marks cleared (and an id that repeated another numbered anew), as after a
    // synchronize, or the next HotSync would take them for changes made since.
    bool marked = m_pConverter && !m_pConverter->RenumberedCategories().empty();
    for (CCategory* c = m_RemCategory->FindFirst(); c && !marked; c = m_RemCategory->FindNext())
      marked = c->GetNameDirty();
    return marked ? writeRemote() : 0;
  }
  if (mode == kModeDesktopOverwrites) {
    // The desktop's list holds no category 0: the handheld keeps its own Unfiled.
    CCategoryMgr written;
    copy(written, *m_LocCategory);
    if (!written.FindIndex(0)) {
      CCategory* unfiled = m_RemCategory->FindIndex(0);
      written.Add(unfiled ? *unfiled : CCategory(0, 0, "Unfiled", false));
    }
    std::vector<BYTE> block;
    LONG status = m_pConverter ? m_pConverter->ConvertToAppInfo(written, block) : -1;
    if (!status) status = SyncWriteDBAppInfoBlock(m_dbHandle, block.data(), WORD(block.size()));
    return status;
  }
  CCategoryMgr& remote = *m_RemCategory;
  CCategoryMgr& local = *m_LocCategory;
  if (m_properties.m_FirstSync == kFirstSyncThisDesktop || mode == kModeSlow) {
    for (CCategory* c = remote.FindFirst(); c; c = remote.FindNext()) c->SetNameDirty(true);
  } else if (m_properties.m_FirstSync == kFirstSyncHandheldReset) {
    for (CCategory* c = local.FindFirst(); c; c = local.FindNext()) c->SetNameDirty(true);
  }
  // Handheld categories the desktop no longer knows are emptied into Unfiled and dropped.
  std::vector<CCategory> remotes;
  for (CCategory* c = remote.FindFirst(); c; c = remote.FindNext()) remotes.push_back(*c);
  for (const CCategory& c : remotes) {
    if (c.GetIndex() == 0 || c.GetNameDirty() || local.FindName(c.GetName()) || local.FindID(c.GetID()))
      continue;
    if (SyncChangeCategory(m_dbHandle, BYTE(c.GetIndex()), 0) != 0) {
      WriteLogEntry(MonitorLogEntry::kCategoryMoveFailed, "", c.GetName());
    } else {
      WriteLogEntry(MonitorLogEntry::kCategoryDeleted, "", c.GetName(), "Palm");
      remote.Remove(c.GetIndex());
    }
  }
  std::vector<std::pair<LONG, LONG>> remap;
  std::vector<CCategory> locals;
  for (CCategory* c = local.FindFirst(); c; c = local.FindNext()) locals.push_back(*c);
  for (const CCategory& c : locals) {
    if (c.GetIndex() == 0) continue;
    if (CCategory* same = remote.FindName(c.GetName())) {
      if (same->GetIndex() != c.GetIndex()) remap.emplace_back(c.GetIndex(), same->GetIndex());
      continue;
    }
    CCategory* byId = remote.FindID(c.GetID());
    if (byId && c.GetNameDirty()) {
      byId->SetName(c.GetName());
      byId->SetNameDirty(true);
      if (byId->GetIndex() != c.GetIndex()) remap.emplace_back(c.GetIndex(), byId->GetIndex());
      continue;
    }
    if (c.GetNameDirty()) {
      LONG index = remote.FindIndex(c.GetIndex()) ? remote.GetFreeIndex() : c.GetIndex();
      if (index < 0) {
        remap.emplace_back(c.GetIndex(), 0);
        WriteLogEntry(MonitorLogEntry::kTooManyCategories, "", c.GetName());
        continue;
      }
      LONG id = remote.FindID(c.GetID()) ? remote.GetNextAddID() : c.GetID();
      // The handheld's application hands out the id after the block's last one: it must not be one
      // that a category taken over from the desktop already holds.
      if (id > remote.GetLastUniqueID()) remote.SetLastUniqueID(id);
      remote.Add(CCategory(id, index, c.GetName(), true));
      if (index != c.GetIndex()) remap.emplace_back(c.GetIndex(), index);
    } else {
      remap.emplace_back(c.GetIndex(), 0);
      WriteLogEntry(MonitorLogEntry::kCategoryDeleted, "", c.GetName(), EngineText(3314));
    }
  }
  if (m_pLocalTable && !remap.empty()) {
    for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i) {
      CBaseRecord* r = m_pLocalTable->GetRecord(i);
      int category = 0;
      r->GetCategoryId(category);
      for (auto [from, to] : remap)
        if (category == from) {
          r->SetCategoryId(int(to));
          break;
        }
    }
  }
  // Category 0 is Unfiled on every handheld: a block that lost its name gets it back.
  if (!remote.FindIndex(0) && !remote.FindID(0)) remote.Add(CCategory(0, 0, "Unfiled", true));
  copy(local, remote);
  return writeRemote();
}

LONG CKrBaseMonitor::FlushPCRecordIDs() {
  if (m_properties.m_FirstSync != kFirstSyncHandheldReset || !m_pLocalTable) return 0;
  for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i) {
    CBaseRecord* r = m_pLocalTable->GetRecord(i);
    r->SetRecordId(0);
    if (!(RecordStatusOf(*r) & kRecStatusDelete)) r->SetStatus(kRecStatusAdd);
  }
  return 0;
}

LONG CKrBaseMonitor::ArchiveByCategory() {
  if (!m_pArchiveTable || m_pArchiveTable->GetRecordCount() == 0) return 0;
  const std::string extension = m_profile && m_profile->archiveExtension ? m_profile->archiveExtension : "";
  auto categoryOf = [](const CBaseRecord& r) {
    int c = 0;
    r.GetCategoryId(c);
    return c < 0 || c > 15 ? 0 : c;
  };
  std::vector<CBaseRecord*> records;
  for (LONG i = 0; i < m_pArchiveTable->GetRecordCount(); ++i)
    records.push_back(m_pArchiveTable->GetRecord(i));
  std::stable_sort(records.begin(), records.end(),
                   [&](CBaseRecord* a, CBaseRecord* b) { return categoryOf(*a) < categoryOf(*b); });
  LONG status = 0;
  for (size_t i = 0; i < records.size() && !status;) {
    const int category = categoryOf(*records[i]);
    std::string name = "Unfiled";
    CCategoryMgr* names = m_LocCategory ? m_LocCategory.get() : m_pArchiveTable->GetCategoryMgr();
    if (CCategory* c = category ? names->FindIndex(category) : nullptr) name = c->GetName();
    const std::string path =
        UserFolderPath(name + (extension.empty() || extension[0] == '.' ? "" : ".") + extension);
    CBaseTable* raw = nullptr;
    status = CreateTable(raw);
    std::unique_ptr<CBaseTable> file(raw);
    if (!status && !file) status = -1;
    if (!status) {
      status = file->OpenFrom(path.c_str(), 0);
      if (status == kTblErrNoFile)
        status = 0;
      else if (!status)
        status = file->PurgeDeletedRecords();
    }
    for (; i < records.size() && categoryOf(*records[i]) == category; ++i) {
      if (status) continue;
      CBaseRecord* added = nullptr;
      status = file->AppendCopy(*records[i], &added);
      if (!status) {
        added->SetCategoryId(0);
        added->SetStatus(kRecStatusNone);
        added->ClearArchiveBit();
      }
    }
    if (!status) status = file->SaveTo(path.c_str());
  }
  return status;
}

// ---- the table passes ------------------------------------------------------------------------

CBaseRecord* CKrBaseMonitor::FindPassRecord(DWORD id, CBaseTable* table) {
  return qm::FindRecordById(table, id);
}

LONG CKrBaseMonitor::OpenHandheldDatabase(const char* source) {
  BYTE db = 0;
  LONG status = SyncOpenDB(RemoteName(), 0, &db, kSyncOpenRead | kSyncOpenWrite | kSyncOpenExclusive);
  if (status && status != kSyncErrNotFound) {
    TraceMsg("Error in SyncOpenDB", kTraceLevelError);
    char problem[120] = {};
    if (!IsCommsError(status) && SyncReadOpenProblem(problem, sizeof problem) == 0 && problem[0])
      WriteLogEntry(MonitorLogEntry::kDatabaseUnreadable, "", problem);
    return TraceError(int32_t(status), source, __LINE__);
  }
  if (status == kSyncErrNotFound) {
    if (Mode() == kModeHandheldOverwrites) return status;
    SyncCreateDbInfo info;
    info.creator = m_properties.m_Creator;
    info.type = m_properties.m_DbType;
    info.cardNo = BYTE(m_properties.m_CardNo);
    std::snprintf(info.name, sizeof info.name, "%s", RemoteName());
    if ((status = SyncCreateDB(&info, &db))) {
      TraceMsg("Error in SyncCreateDB", kTraceLevelError);
      return TraceError(int32_t(status), source, __LINE__);
    }
  }
  SetDbHandle(db);
  return 0;
}

LONG CKrBaseMonitor::AppendCleanCopy(CBaseRecord& record, CBaseTable& table) {
  CBaseRecord* copy = nullptr;
  if (table.AppendCopy(record, &copy)) return kMonErrAppend;
  copy->SetStatus(kRecStatusNone);
  copy->ClearArchiveBit();
  return 0;
}

LONG CKrBaseMonitor::WriteToHandheld(CBaseRecord& record) {
  SyncRawRecord raw;
  if (!m_pConverter || m_pConverter->ConvertToRemote(record, raw)) return kMonErrRecordToHandheld;
  raw.dbHandle = DbHandle();
  // Records go to the handheld clean: the sync flags are the handheld's own.
  raw.attributes &= BYTE(~(kSyncRecDirty | kSyncRecDeleted));
  if (LONG s = SyncWriteRec(&raw)) return s;
  record.SetRecordId(raw.recordId);
  return 0;
}

LONG CKrBaseMonitor::ReadRawFromHandheld(bool modifiedOnly, WORD index, SyncRawRecord& raw) {
  auto read = [&](size_t size) {
    if (m_readBuffer.size() != size) m_readBuffer.resize(size);
    std::fill(m_readBuffer.begin(), m_readBuffer.end(), BYTE(0));
    raw = SyncRawRecord{};
    raw.dbHandle = DbHandle();
    raw.recordIndex = index;
    raw.data = m_readBuffer.data();
    raw.bufferSize = DWORD(m_readBuffer.size());
    return modifiedOnly ? SyncReadNextModifiedRec(&raw) : SyncReadRecordByIndex(&raw);
  };
  LONG status = read(m_readBufferSize);
  // A record larger than the buffer is read whole all the same (the next modified record stays
  // where it is until then), so that the converter judges it and the log can name it.
  if (status == kSyncErrBufferTooSmall && raw.recordSize > m_readBufferSize &&
      raw.recordSize <= kSyncMaxRecordSize)
    status = read(raw.recordSize);
  return status;
}

LONG CKrBaseMonitor::ReadFromHandheld(bool modifiedOnly, WORD index, CBaseRecord& into, bool* skipped) {
  *skipped = false;
  SyncRawRecord raw;
  if (LONG status = ReadRawFromHandheld(modifiedOnly, index, raw)) return status;
  into.Clear();
  // The values the conversion and the record check move into range are named in the log.
  BadFieldCollector corrections;
  const LONG converted = m_pConverter ? m_pConverter->ConvertFromRemote(into, raw) : LONG(-1);
  // A date moved for its year alone is one before 1970; an impossible one has a line of its own.
  if (converted == kConvDateClamped && corrections.Lines().empty()) {
    std::string text;
    DescribeRecord(into, text);
    WriteLogEntry(MonitorLogEntry::kMovedTo1970, text);
  } else if (converted == kMonErrRecordFromHandheld || converted == kMonErrRecordTooLong) {
    SkipUnreadableRecord(raw, converted == kMonErrRecordTooLong);
    into.Clear();
    *skipped = true;
    return 0;
  } else if (converted && converted != kConvDateClamped) {
    return kMonErrRecordFromHandheld;
  }
  CheckPassRecord(into, false);
  LogHandheldCorrections(into, corrections.Lines());
  return 0;
}

void CKrBaseMonitor::LogHandheldCorrections(const CBaseRecord& record,
                                            const std::vector<BadFieldLine>& lines) {
  bool header = false;
  for (const BadFieldLine& l : lines) {
    if (!m_correctionsLogged.emplace(RecordIdOf(record), l.field).second) continue;
    if (!header) {
      header = true;
      std::string text;
      DescribeRecord(record, text);
      const size_t first = text.find_first_not_of(' ');
      WriteHeadingOnce();
      AddHotSyncLogEntry("From HH: " + (first == std::string::npos ? std::string() : text.substr(first)),
                         kLogPlain);
    }
    AddHotSyncLogEntry(l.line, kLogPlain);
  }
}

void CKrBaseMonitor::SkipUnreadableRecord(const SyncRawRecord& raw, bool tooLong) {
  CBaseRecord* d = m_pLocalTable ? FindPassRecord(raw.recordId, m_pLocalTable.get()) : nullptr;
  const int mode = Mode();
  // Desktop Overwrites Handheld replaces what it cannot read, as every other handheld record (the
  // desktop's records go to the handheld anew, without the ids that would pair them).
  const bool overwritten = mode == kModeDesktopOverwrites && !tooLong;
  const bool first =
      !overwritten &&
      m_unreadable.try_emplace(raw.recordId, raw.data, raw.data + (raw.data ? raw.recordSize : 0)).second;
  // Its desktop copy, when it has one, stays as it is: as for a handheld record that did not change.
  if (d && RecordStatusOf(*d) == kRecStatusPending) d->SetStatus(kRecStatusNone);
  if (!first && !overwritten) return;
  // Archived on the handheld: purged unarchived it would be lost, so it goes back among the
  // handheld's records, where the user can see it.
  const bool archived = !overwritten && (raw.attributes & kSyncRecArchived);
  if (archived) {
    SyncRawRecord back = raw;
    back.attributes = BYTE(raw.attributes & ~(kSyncRecArchived | kSyncRecDeleted));
    if (SyncWriteRec(&back))
      TraceMsg("Error putting an archived record back on the handheld", kTraceLevelError);
  }
  std::string category = "Unfiled";
  const int index = raw.category & 0x0F;
  if (CCategory* c = index && m_RemCategory ? m_RemCategory->FindIndex(index) : nullptr)
    category = c->GetName();
  std::string line = "   Record " + std::to_string(raw.recordId) + " in " + category + " (" +
                     std::to_string(raw.recordSize) + (raw.recordSize == 1 ? " byte)" : " bytes)");
  const size_t offset = m_pConverter ? m_pConverter->TextOffset(raw) : 0;
  const std::string words =
      raw.data && offset < raw.recordSize ? ReadableWords(raw.data + offset, raw.recordSize - offset) : "";
  if (!words.empty()) line += ": \"" + words + "\"";
  // What this HotSync does with it: a desktop change or delete reaches the handheld all the same.
  const int ds = d ? RecordStatusOf(*d) : kRecStatusNone;
  bool dGone = false;
  if (d) d->IsArchived(dGone);
  dGone = dGone || (ds & kRecStatusDelete);
  const bool synchronizing = mode == kModeFast || mode == kModeSlow;
  MonitorLogEntry entry =
      tooLong ? (archived ? MonitorLogEntry::kArchivedTooLong : MonitorLogEntry::kRecordTooLong)
              : (archived ? MonitorLogEntry::kArchivedUnreadable : MonitorLogEntry::kRecordUnreadable);
  if (overwritten)
    entry = MonitorLogEntry::kUnreadableRemoved;
  else if (synchronizing && d && dGone)
    entry = MonitorLogEntry::kUncarriedDeleted;
  else if (synchronizing && d && (ds & kRecStatusUpdate))
    entry = MonitorLogEntry::kUncarriedReplaced;
  TraceMsg(((entry == MonitorLogEntry::kRecordUnreadable ? "Unreadable handheld record left on the handheld:"
                                                         : "Handheld record the desktop cannot take:") +
            line)
               .c_str(),
           kTraceLevelError);
  WriteLogEntry(entry, line);
}

LONG CKrBaseMonitor::FindRecordsTheDesktopCannotReplace() {
  if (!m_pConverter) return 0;
  std::unique_ptr<CBaseRecord> work = NewWorkRecord();
  if (!work) return kMonErrNoMemory;
  for (WORD i = 0;; ++i) {
    SyncRawRecord raw;
    const LONG status = ReadRawFromHandheld(false, i, raw);
    if (status == kSyncErrNotFound) return 0;
    if (status) return status;
    work->Clear();
    const LONG converted = m_pConverter->ConvertFromRemote(*work, raw);
    if (converted == kMonErrRecordFromHandheld || converted == kMonErrRecordTooLong)
      SkipUnreadableRecord(raw, converted == kMonErrRecordTooLong);
  }
}

LONG CKrBaseMonitor::UnreadableOnHandheld() {
  LONG count = 0;
  for (const auto& [id, bytes] : m_unreadable) {
    SyncRawRecord raw;
    raw.dbHandle = DbHandle();
    raw.recordId = id;
    if (SyncReadRecordById(&raw) != kSyncErrNotFound) ++count;
  }
  return count;
}

void CKrBaseMonitor::RemarkUnreadableRecords() {
  std::vector<BYTE> buffer;
  for (const auto& [id, bytes] : m_unreadable) {
    buffer.assign(std::max<size_t>(bytes.size(), 1), 0);
    SyncRawRecord raw;
    raw.dbHandle = DbHandle();
    raw.recordId = id;
    raw.data = buffer.data();
    raw.bufferSize = DWORD(buffer.size());
    // One the desktop replaced since, or the user, is no longer the unreadable one.
    if (SyncReadRecordById(&raw) || raw.recordSize != bytes.size() ||
        !std::equal(bytes.begin(), bytes.end(), buffer.begin()))
      continue;
    raw.attributes |= kSyncRecDirty;
    if (SyncWriteRec(&raw)) TraceMsg("Error marking an unreadable record dirty", kTraceLevelError);
  }
}

LONG CKrBaseMonitor::UnreadableOnDesktop() {
  LONG count = 0;
  for (const auto& [id, bytes] : m_unreadable)
    if (CBaseRecord* d = m_pLocalTable ? FindPassRecord(id, m_pLocalTable.get()) : nullptr)
      if (!(RecordStatusOf(*d) & kRecStatusDelete)) ++count;
  return count;
}

LONG CKrBaseMonitor::KeepDesktopCopiesOfUnreadable(CBaseTable& from) {
  if (!m_pLocalTable) return 0;
  for (const auto& [id, bytes] : m_unreadable) {
    CBaseRecord* d = FindPassRecord(id, &from);
    if (!d || (RecordStatusOf(*d) & kRecStatusDelete) || FindPassRecord(id, m_pLocalTable.get())) continue;
    if (LONG status = AppendRecord(*d, *m_pLocalTable)) return status;
  }
  return 0;
}

LONG CKrBaseMonitor::DeleteAllButUnreadable() {
  std::vector<DWORD> ids;
  for (WORD i = 0;; ++i) {
    SyncRawRecord raw;
    raw.dbHandle = DbHandle();
    raw.recordIndex = i;
    const LONG status = SyncReadRecordByIndex(&raw);
    if (status == kSyncErrNotFound) break;
    if (status && status != kSyncErrBufferTooSmall) return status;
    if (!m_unreadable.count(raw.recordId)) ids.push_back(raw.recordId);
  }
  for (DWORD id : ids) {
    SyncRawRecord raw;
    raw.dbHandle = DbHandle();
    raw.recordId = id;
    if (LONG status = SyncDeleteRec(&raw); status && status != kSyncErrNotFound) return status;
  }
  return 0;
}

LONG CKrBaseMonitor::CopyAllHandheldToLocal(const char* source) {
  TraceEvent("CopyRecordsHHtoPC", kTraceStarting, kTraceLevelDetail);
  if (!m_pRemoteTable) return TraceError(int32_t(kMonErrNoRemoteTable), source, __LINE__);
  std::unique_ptr<CBaseRecord> h = NewWorkRecord();
  if (!h || !m_pLocalTable || !m_pArchiveTable) return TraceError(int32_t(kMonErrNoMemory), source, __LINE__);
  LONG status = 0;
  LONG count = 0;
  for (WORD i = 0;; ++i) {
    bool skipped = false;
    status = ReadFromHandheld(false, i, *h, &skipped);
    if (status) break;
    if (skipped) continue;
    bool archived = false;
    h->IsArchived(archived);
    if (archived) {
      if ((status = AppendRecord(*h, *m_pArchiveTable))) break;
    } else if (!(RecordStatusOf(*h) & kRecStatusDelete)) {
      if ((status = AppendRecord(*h, *m_pLocalTable))) break;
      ++count;
    }
  }
  if (status == kSyncErrNotFound) {
    status = 0;
  } else if (status && status != kMonErrRecordFromHandheld && status != kMonErrAppend) {
    WriteLogEntry(MonitorLogEntry::kReadNextFailed);
  }
  if (!status && SyncPurgeDeletedRecs(DbHandle()) != 0) {
    WriteLogEntry(MonitorLogEntry::kPurgeFailed);
    status = TraceError(int32_t(kMonErrPurge), source, __LINE__);
  }
  TraceValue("Record Count", int32_t(count), kTraceLevelDetail);
  TraceError(int32_t(status), source, __LINE__);
  TraceEventValue("CopyRecordsHHtoPC", kTraceEnd, int32_t(status), kTraceLevelDetail);
  return status;
}

LONG CKrBaseMonitor::CopyAllLocalToHandheld(const char* source, bool continueAfterFailedWrite) {
  TraceEvent("CopyRecordsPCtoHH", kTraceStarting, kTraceLevelDetail);
  LONG status = Mode() == kModeDesktopOverwrites ? FindRecordsTheDesktopCannotReplace() : 0;
  // Records this HotSync could not carry stay on the handheld.
  if (!status) status = m_unreadable.empty() ? SyncDeleteAllRecords(DbHandle()) : DeleteAllButUnreadable();
  if (status && m_profile && m_profile->monitor.deleteAllFailure)
    status = m_profile->monitor.deleteAllFailure;
  m_ignored = 0;
  bool failed = false;
  LONG count = 0;
  for (LONG i = 0; !status && m_pLocalTable && i < m_pLocalTable->GetRecordCount(); ++i) {
    CBaseRecord& r = *m_pLocalTable->GetRecord(i);
    bool archived = false;
    r.IsArchived(archived);
    if (archived) {
      if (m_pArchiveTable) AppendRecord(r, *m_pArchiveTable);
      r.SetStatus(kRecStatusArchive);
      continue;
    }
    if (RecordStatusOf(r) & kRecStatusDelete) continue;
    // The desktop copy of a record this HotSync could not read leaves that record as it is.
    if (m_unreadable.count(RecordIdOf(r))) continue;
    if (m_profile && m_profile->monitor.ignoreOnSend && m_profile->monitor.ignoreOnSend(*this, r)) {
      ++m_ignored;
      continue;
    }
    r.SetStatus(kRecStatusNone);
    CheckPassRecord(r, true);
    // A record that has a handheld id keeps it, so the compare pairs it again.
    if (LONG written = WriteToHandheld(r)) {
      std::string text;
      DescribeRecord(r, text);
      WriteLogEntry(MonitorLogEntry::kCopyToHandheldFailed, text);
      failed = true;
      if (continueAfterFailedWrite) continue;
      status = written;
      break;
    }
    ++count;
  }
  if (!status && !failed && m_pLocalTable) m_pLocalTable->PurgeDeletedRecords();
  TraceValue("Record Count", int32_t(count), kTraceLevelDetail);
  if (m_profile && m_profile->monitor.ignoreOnSend)
    TraceValue("Records Ignored", int32_t(m_ignored), kTraceLevelDetail);
  TraceError(int32_t(status), source, __LINE__);
  TraceEventValue("CopyRecordsPCtoHH", kTraceEnd, int32_t(status), kTraceLevelDetail);
  return status;
}

std::string CKrBaseMonitor::BackupPath() const {
  const std::string local = m_properties.m_LocalName;
  const size_t dot = local.rfind('.');
  return UserFolderPath((dot == std::string::npos ? local : local.substr(0, dot)) + ".bak");
}

void CKrBaseMonitor::Completed() {
  char archive[kMaxPathLength + 1];
  if (GetSessionFileName(kFileHandheldArchive, archive, sizeof archive) || !FileExists(archive)) return;
  const std::string backup = BackupPath();
  TraceMsg("CopyFile", kTraceLevelDetail);
  // Written beside and renamed over, so that a death on the way leaves the old prior whole.
  const std::string part = backup + ".new";
  if (CopyFile(archive, part.c_str(), FALSE) &&
      !MoveFileEx(part.c_str(), backup.c_str(), MOVEFILE_REPLACE_EXISTING))
    DeleteFile(part.c_str());
}

void CKrBaseMonitor::PrepareSlowSync() {
  // Without a ".bak" (a HotSync that never finished since this desktop began keeping it), the
  // handheld archive file of the last HotSync is the nearest prior.
  const std::string backup = BackupPath();
  char archive[kMaxPathLength + 1];
  const bool fallback =
      !FileExists(backup) && !GetSessionFileName(kFileHandheldArchive, archive, sizeof archive);
  if (m_pBackupTable) m_pBackupTable->OpenFrom(fallback ? archive : backup.c_str(), 0);
  m_newLocalRecords.clear();
  for (LONG i = 0; m_pLocalTable && i < m_pLocalTable->GetRecordCount(); ++i) {
    CBaseRecord& r = *m_pLocalTable->GetRecord(i);
    bool archived = false;
    r.IsArchived(archived);
    if (!archived && !RecordIdOf(r) && (RecordStatusOf(r) & kRecStatusAdd)) m_newLocalRecords.push_back(&r);
    if (!archived && RecordStatusOf(r) == kRecStatusNone) r.SetStatus(kRecStatusPending);
  }
}

LONG CKrBaseMonitor::SyncRecordsPass(bool slow, const char* source) {
  const char* name = slow ? "SlowSyncRecords" : "FastSyncRecords";
  TraceEvent(name, kTraceStarting, kTraceLevelDetail);
  if (slow) PrepareSlowSync();
  qm::RecordIdIndexScope index;
  std::unique_ptr<CBaseRecord> work = NewWorkRecord();
  LONG status = !m_pRemoteTable ? kMonErrNoRemoteTable : !work ? kMonErrNoMemory : 0;
  CBaseTable* local = m_pLocalTable.get();
  const int method = m_ctrl ? m_ctrl->m_syncMethod : kSyncSynchronize;
  // A handheld record pairs by content first only with a desktop record that holds the same; one
  // that only a looser match would pair waits for a second round after every handheld record was
  // read, so that it cannot take the desktop record from a later handheld record that holds the
  // same (two events that differ in their alarm alone, one of them deleted on the desktop).
  std::vector<std::unique_ptr<CBaseRecord>> waiting;
  auto handle = [&](CBaseRecord& h, bool firstRound) -> LONG {
    int32_t flags = 0;
    if (firstRound) {
      qm::ExactContentScope exact([&](CBaseRecord& r) { return SameRecord(h, r); });
      flags = ProcessPassRecord(h);
      if (exact.PassedOver() && !FindPassRecord(RecordIdOf(h), local)) {
        std::unique_ptr<CBaseRecord> copy = NewWorkRecord();
        if (!copy || copy->CopyAll(h) != 0) return kMonErrNoMemory;
        waiting.push_back(std::move(copy));
        return 0;
      }
    } else {
      flags = ProcessPassRecord(h);
    }
    if (flags & kRecFlagConflict) flags = 0;
    CBaseRecord* d = FindPassRecord(RecordIdOf(h), local);
    if (flags & (kRecFlagDeleted | kRecFlagDesktopWins | kRecFlagDeferredOffline | kRecFlagDeferredLocked)) {
      if (d)
        d->SetStatus(flags & kRecFlagDeleted       ? kRecStatusDelete
                     : flags & kRecFlagDesktopWins ? kRecStatusUpdate
                                                   : kRecStatusNone);
      return 0;
    }
    CBaseRecord* backup = m_pBackupTable ? FindPassRecord(RecordIdOf(h), m_pBackupTable.get()) : nullptr;
    if (const LONG s = DecideRecord(&h, d, backup, slow)) return s;
    if ((flags & kRecFlagToHandheld) && (d = FindPassRecord(RecordIdOf(h), local)))
      d->SetStatus(kRecStatusUpdate);
    return 0;
  };
  for (WORD i = 0; !status; ++i) {
    CBaseRecord& h = *work;
    bool skipped = false;
    status = ReadFromHandheld(!slow, i, h, &skipped);
    if (status) break;
    if (skipped) continue;
    if (slow && method == kSyncResyncOnce) {
      const int s = RecordStatusOf(h);
      bool archived = false;
      h.IsArchived(archived);
      if ((s & kRecStatusDelete) || (s & kRecStatusArchive) || archived) continue;
      if (s == kRecStatusNone) h.SetStatus(kRecStatusUpdate);
    }
    status = handle(h, true);
  }
  if (status == kSyncErrNotFound)
    for (size_t i = 0; i < waiting.size(); ++i)
      if (const LONG s = handle(*waiting[i], false)) {
        status = s;
        break;
      }
  m_newLocalRecords.clear();
  if (status == kSyncErrNotFound) {
    status = 0;
  } else if (status && status != kMonErrRecordFromHandheld && status != kMonErrAppend &&
             status != kMonErrNoRemoteTable && status != kMonErrNoMemory) {
    WriteLogEntry(MonitorLogEntry::kReadNextFailed);
  }
  if (!status) status = SendRemoteChanges(local);
  TraceError(int32_t(status), source, __LINE__);
  TraceEventValue(name, kTraceEnd, int32_t(status), kTraceLevelDetail);
  return status;
}

namespace qm {
namespace {

// The id index of one table (three tables at most are in use during a pass).
struct IdIndex {
  const CBaseTable* table = nullptr;
  uint64_t generation = ~uint64_t(0);
  LONG count = 0;
  std::unordered_map<DWORD, CBaseRecord*> ids;

  // An entry left by a record whose id changed since gives way.
  void Put(CBaseRecord* r) {
    const DWORD id = RecordIdOf(*r);
    auto [at, added] = ids.emplace(id, r);
    if (!added && RecordIdOf(*at->second) != id) at->second = r;
  }
};
IdIndex g_cache[3];
int g_scopes = 0;
void ForgetIdIndexes() {
  for (IdIndex& c : g_cache) c = IdIndex{};
}
}  // namespace

CBaseRecord* FindRecordById(const CBaseTable* table, DWORD id) {
  if (!table || !id) return nullptr;
  if (!g_scopes) {
    for (LONG i = 0; i < table->GetRecordCount(); ++i)
      if (RecordIdOf(*table->GetRecord(i)) == id) return table->GetRecord(i);
    return nullptr;
  }
  IdIndex* slot = nullptr;
  for (IdIndex& c : g_cache)
    if (c.table == table) slot = &c;
  if (!slot) {
    static size_t next = 0;
    slot = &g_cache[next++ % 3];
    *slot = IdIndex{};
    slot->table = table;
  }
  if (slot->generation != table->Generation()) {
    // Every change of a table moves its generation by one, and an append adds one record: a table
    // that grew by as many records as its generation moved only had records appended, which are
    // indexed on their own (a pass that adds record after record stays linear).
    const LONG count = table->GetRecordCount();
    const bool appendsOnly = slot->generation != ~uint64_t(0) && count > slot->count &&
                             uint64_t(count - slot->count) == table->Generation() - slot->generation;
    if (!appendsOnly) slot->ids.clear();
    for (LONG i = appendsOnly ? slot->count : 0; i < count; ++i) slot->Put(table->GetRecord(i));
    slot->generation = table->Generation();
    slot->count = count;
  }
  auto it = slot->ids.find(id);
  return it != slot->ids.end() && RecordIdOf(*it->second) == id ? it->second : nullptr;
}

void IndexRecordId(const CBaseTable* table, CBaseRecord* record) {
  for (IdIndex& c : g_cache)
    if (table && record && c.table == table && c.generation == table->Generation()) c.Put(record);
}

namespace {

// The records without id of one table by content key (the desktop table of a pass).
struct ContentIndex {
  const CBaseTable* table = nullptr;
  std::string (*keyOf)(const CBaseRecord&) = nullptr;
  uint64_t generation = ~uint64_t(0);
  LONG count = 0;
  // The records of a key in table order; those before `first` took an id since.
  struct Bucket {
    std::vector<CBaseRecord*> records;
    size_t first = 0;
  };
  std::unordered_map<std::string, Bucket> keys;
};
ContentIndex g_content;
ExactContentScope* g_exact = nullptr;

}  // namespace

CBaseRecord* FindNewRecordByContent(const CBaseTable* table, const std::string& key,
                                    std::string (*keyOf)(const CBaseRecord&),
                                    const std::function<bool(CBaseRecord&)>& accept) {
  if (!table) return nullptr;
  ExactContentScope* exact = g_exact;
  bool passedOver = false;
  auto fits = [&](CBaseRecord* r) {
    if (RecordIdOf(*r) || keyOf(*r) != key || !accept(*r)) return false;
    if (!exact || exact->same_(*r)) return true;
    passedOver = true;
    return false;
  };
  auto none = [&]() -> CBaseRecord* {
    if (passedOver) exact->passedOver_ = true;
    return nullptr;
  };
  if (!g_scopes) {
    for (LONG i = 0; i < table->GetRecordCount(); ++i)
      if (fits(table->GetRecord(i))) return table->GetRecord(i);
    return none();
  }
  ContentIndex& c = g_content;
  if (c.table != table || c.keyOf != keyOf) {
    c = ContentIndex{};
    c.table = table;
    c.keyOf = keyOf;
  }
  if (c.generation != table->Generation()) {
    // As the id index: records appended since are added, any other change rebuilds.
    const LONG count = table->GetRecordCount();
    const bool appendsOnly = c.generation != ~uint64_t(0) && count > c.count &&
                             uint64_t(count - c.count) == table->Generation() - c.generation;
    if (!appendsOnly) c.keys.clear();
    for (LONG i = appendsOnly ? c.count : 0; i < count; ++i) {
      CBaseRecord* r = table->GetRecord(i);
      if (!RecordIdOf(*r)) c.keys[keyOf(*r)].records.push_back(r);
    }
    c.generation = table->Generation();
    c.count = count;
  }
  auto at = c.keys.find(key);
  if (at == c.keys.end()) return nullptr;
  ContentIndex::Bucket& bucket = at->second;
  // Records that took an id since leave the front (in constant time, as a key may hold most of the
  // table); a record the key no longer fits is passed.
  while (bucket.first < bucket.records.size() && RecordIdOf(*bucket.records[bucket.first])) ++bucket.first;
  for (size_t i = bucket.first; i < bucket.records.size(); ++i)
    if (fits(bucket.records[i])) return bucket.records[i];
  return none();
}

ExactContentScope::ExactContentScope(std::function<bool(CBaseRecord&)> same)
    : same_(std::move(same)), outer_(g_exact) {
  g_exact = this;
}
ExactContentScope::~ExactContentScope() { g_exact = outer_; }

void InvalidateRecordIdIndexes() {
  for (IdIndex& c : g_cache) c.generation = ~uint64_t(0);
}

RecordIdIndexScope::RecordIdIndexScope() {
  if (g_scopes++ == 0) ForgetIdIndexes(), g_content = ContentIndex{};
}
RecordIdIndexScope::~RecordIdIndexScope() {
  if (--g_scopes == 0) ForgetIdIndexes(), g_content = ContentIndex{};
}

}  // namespace qm
