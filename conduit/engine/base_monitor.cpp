// The base monitor's run of a HotSync: registration, the steps of EngageStandard in their order,
// the base slots, and the local save with the position map and the archive by category. The
// category steps, the per-record decision, the table passes, the converter and the passes' record
// indexes are in monitor_categories, monitor_records, monitor_passes, record_converter and
// record_index.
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
  // Non-null means that the conduit is registered. Register and UnregisterWith both test it, which
  // keeps each from running twice.
  HANDLE handle = nullptr;
  // A copy of the monitor's heading, since the end line is written when m_heading may be gone.
  std::string heading;
  // The result of the last EngageStandard that got past registration, kept for
  // ModuleUnregistration.
  LONG status = 0;
  std::string source = "krBasMon";
};
Registration& Reg() {
  static Registration r;
  return r;
}

// Writes the conduit's end line and gives the handle back. A second call finds no handle and does
// nothing, so a failed run that unregisters at once gets no second end line when the module's
// callback comes.
void UnregisterWith(LONG status) {
  Registration& r = Reg();
  if (!r.handle) return;
  AddHotSyncLogEntry(r.heading, status ? kLogErrorEnd : kLogConduitDone);
  TraceMsg("SyncUnRegisterConduit", kTraceLevelDetail);
  // After a communications error there is no link to unregister over, so the call is skipped. The
  // handle is cleared all the same.
  if (!CKrBaseMonitor::IsCommsError(status) && SyncUnRegisterConduit(r.handle) != 0)
    TraceMsg("Error from SyncUnRegisterConduit", kTraceLevelError);
  r.handle = nullptr;
}

// The callback takes no argument, so the result has to come from the saved registration.
void ModuleUnregistration() { UnregisterWith(Reg().status); }

}  // namespace

// ---- monitor --------------------------------------------------------------------------------

CKrBaseMonitor::CKrBaseMonitor(void* host, const CSyncProperties* properties, HINSTANCE instance)
    : m_host(host), m_instance(instance), m_profile(Session().profile), m_ctrl(Session().ctrl) {
  LinkEngineStrings();
  // The monitor works on its own copy, so the changes Engage makes to m_SyncType do not reach the
  // caller's block. Without properties the copy keeps its initial values.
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

// The fallback counts only when no field map is loaded. With a map, the option word is returned as
// it stands, zero included.
int32_t CKrBaseMonitor::MapOption(int word, int32_t fallback) const {
  return Session().fieldMap ? int32_t(Session().fieldMap->OptionWord(word)) : fallback;
}

// Turns the user's sync method into a mode and runs it. Without a control block the method is
// Synchronize. The four methods named here overwrite the caller's mode, except that Synchronize
// keeps a slow sync already asked for. Under another method the caller's mode stands, which is how
// modes 4 and 5 reach their own slots.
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
  // The range test relies on the standard modes having consecutive values from kModeFast to
  // kModeDesktopOverwrites. A new mode has to fit that order or get its own branch.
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
  // A conduit already registered stays so, with the heading it had; the call then succeeds without
  // asking again.
  if (r.handle) return 0;
  HANDLE handle = nullptr;
  const LONG status = SyncRegisterConduit(&handle);
  if (status || !handle) {
    TraceMsg("Error from SyncRegisterConduit", kTraceLevelError);
    // A zero status with no handle is a failure too and becomes -1, so that the caller does not go
    // on unregistered.
    return status ? status : -1;
  }
  r.handle = handle;
  r.heading = m_heading;
  return 0;
}

void CKrBaseMonitor::Unregister(LONG status) { UnregisterWith(status); }

// The heading is written with the first entry only, so a HotSync with nothing to report gets no
// heading in the log.
void CKrBaseMonitor::WriteHeadingOnce() {
  if (m_headingWritten) return;
  m_headingWritten = true;
  AddHotSyncLogEntry(std::string("-- ") + m_heading, kLogPlain);
}

// Each entry becomes a list of lines and one activity code. The loop at the end writes the lines
// as plain text and gives the code to the last one, so the order within a list matters.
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
      // Splits `name` at its line breaks. For "Work\nHome" the first pass takes 0 to 4 and the
      // second 5 to 9, the end of the text; from is then 10 and the loop stops. The resulting line
      // is the indent followed by " Work, Home".
      size_t from = 0;
      while (from <= name.size()) {
        const size_t end = std::min(name.find('\n', from), name.size());
        const std::string next = " " + name.substr(from, end - from);
        // A line of four characters is still only the indent. A new line is begun only when the
        // current one holds a name already, so a name too long for any line still goes out whole.
        // The extra 1 is the comma.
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
      // The profile gives the id of the first line, and the second line is the text with the next
      // id.
      lines = {s(UINT(m_profile->monitor.movedTo1970Text)), s(UINT(m_profile->monitor.movedTo1970Text + 1)),
               record};
      activity = 5;
      break;
  }
  // Empty lines, such as the description of a record that has none, are left out. The last line is
  // written even when empty, because it carries the activity code.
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
// The slots that answer -1 have no default behaviour: the step that calls one fails unless a
// derived class supplies it.
LONG CKrBaseMonitor::AppendRecord(CBaseRecord&, CBaseTable&) { return -1; }
LONG CKrBaseMonitor::AddRemoteRecord(CBaseRecord&) { return -1; }
LONG CKrBaseMonitor::ChangeRemoteRecord(CBaseRecord&) { return -1; }
LONG CKrBaseMonitor::CopyRecordsHHtoPC() { return -1; }
LONG CKrBaseMonitor::CopyRecordsPCtoHH() { return -1; }
LONG CKrBaseMonitor::FastSyncRecords() { return -1; }
LONG CKrBaseMonitor::SlowSyncRecords() { return -1; }
// The pointer is left as the caller set it, so callers start from null and test the pointer before
// they use the table.
LONG CKrBaseMonitor::CreateTable(CBaseTable*&) { return -1; }
// These three are notices after the fact, so doing nothing counts as success.
LONG CKrBaseMonitor::RecordAddedToLocal(CBaseRecord&, LONG) { return 0; }
LONG CKrBaseMonitor::LocalRecordReplaced(CBaseRecord&, LONG) { return 0; }
LONG CKrBaseMonitor::RecordAddedToRemote(CBaseRecord&, LONG) { return 0; }
LONG CKrBaseMonitor::EngageMode4() { return -1; }
LONG CKrBaseMonitor::EngageMode5() { return -1; }
void CKrBaseMonitor::DescribeRecord(const CBaseRecord&, std::string&) {}
// The control block's title comes first, then text 601. A title longer than the buffer is cut, and
// the result still ends in NUL.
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
  // Records the HotSync could not read are taken off both counts. Otherwise they would look like a
  // shortfall and set off a rebuild of the other side.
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
    // The table is owned from here on, whether or not the load below works. A failed load is only
    // traced: the copy from the handheld has succeeded and its status stands.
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
  // With 12 readable records on the desktop and 10 on the handheld, the handheld is rebuilt; with
  // 10 and 12, the desktop. Equal counts change nothing, unless completedOff is set, which
  // rebuilds the handheld whatever the counts are.
  const LONG pc = ReadableDesktopCount(), palm = ReadableHandheldCount();
  TraceCounts(pc, palm);
  if (pc > palm || completedOff) {
    // When private records are kept off the handheld, the hook runs before the copy to the
    // handheld starts.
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
          // The record found belongs to the local table, which is purged below, so a copy is taken
          // while it is still there.
          CBaseRecord* copy = nullptr;
          kept->AppendCopy(*d, &copy);
        }
    // What the handheld cannot hold of a record this HotSync gave it stays in the rebuilt table.
    CBaseTable* beforeTable = nullptr;
    // The second copy is of the whole table and is made only for a conduit that has the hook to
    // use it.
    if (hooks.keepWhatTheHandheldCannotHold && m_pLocalTable) CreateTable(beforeTable);
    std::unique_ptr<CBaseTable> before(beforeTable);
    if (before)
      for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i) {
        CBaseRecord* copy = nullptr;
        before->AppendCopy(*m_pLocalTable->GetRecord(i), &copy);
      }
    // Both side tables must be filled before this point; afterwards the old desktop records are
    // gone and only those copies remain.
    if (m_pLocalTable) m_pLocalTable->PurgeAllRecords();
    LONG status = CopyRecordsHHtoPC();
    if (!status && before) {
      std::unordered_map<DWORD, const CBaseRecord*> byId;
      // emplace keeps the first record of an id that occurs twice, so a later one does not replace
      // it.
      for (LONG i = 0; i < before->GetRecordCount(); ++i)
        byId.emplace(RecordIdOf(*before->GetRecord(i)), before->GetRecord(i));
      for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i) {
        CBaseRecord& copied = *m_pLocalTable->GetRecord(i);
        const auto was = byId.find(RecordIdOf(copied));
        // Records that came from the handheld under an id the desktop did not have are left as
        // they were copied.
        if (was != byId.end()) hooks.keepWhatTheHandheldCannotHold(copied, *was->second);
      }
    }
    // The copies of the unreadable records go back last, so the loop above meets only what was
    // just read from the handheld.
    if (!status && kept) status = KeepDesktopCopiesOfUnreadable(*kept);
    return status;
  }
  return 0;
}

// The counts after the passes; a side that holds fewer records than it should is named in the log.
void CKrBaseMonitor::LogCountShortfall(bool privateRecordsSynced, bool completedOff) {
  // The counts are taken afresh, since the passes and a rebuild may have changed both sides since
  // the last count.
  const LONG pc = ReadableDesktopCount(), palm = ReadableHandheldCount();
  TraceCounts(pc, palm);
  char line[160];
  std::snprintf(line, sizeof line, "     %s = %ld, %s = %ld", EngineText(3314).c_str(), long(pc), "Palm",
                long(palm));
  // The handheld is allowed to be short by m_ignored. With 20 on the desktop, 17 on the handheld
  // and 3 ignored nothing is logged; with 2 ignored, 20 exceeds 19 and the entry is written.
  // Private records or completed tasks kept off the handheld explain a difference too, so no entry
  // is written then.
  if (pc < palm)
    WriteLogEntry(MonitorLogEntry::kDesktopShortfall, "", line);
  else if (pc > palm + m_ignored && privateRecordsSynced && !completedOff)
    WriteLogEntry(MonitorLogEntry::kHandheldShortfall, "", line);
}

// Archives, saves the local tables and, once the desktop has them, resets the handheld's sync
// flags. The save's failure is the result.
LONG CKrBaseMonitor::SaveAndResetSyncFlags(const MonitorHooks& hooks) {
  // A failed archive is reported but does not stop the save, and it does not change the result.
  if (ArchiveByCategory() != 0) WriteLogEntry(MonitorLogEntry::kNotArchived);
  const std::string localPath = UserFolderPath(m_properties.m_LocalName);
  KeepHeldBackPriorVersions();
  TraceMsg("SaveLocalTables", kTraceLevelDetail);
  const LONG saved = SaveLocalTables(localPath.c_str());
  // The ".bak" prior is renewed only once the desktop has taken this HotSync's changes too
  // (Completed): a HotSync that stops before then leaves the prior of the last one that
  // finished, against which the next slow sync still sees every change of either side.
  if (saved == 0) {
    // The flags on the handheld mark what has changed there. They are cleared only after a
    // successful save, so that after a failed one the next HotSync still sees the same changes.
    TraceMsg("SyncResetSyncFlags", kTraceLevelDetail);
    if (SyncResetSyncFlags(m_dbHandle) != 0) TraceMsg("Error from SyncResetSyncFlags", kTraceLevelError);
    // The reset clears the marks of the whole database. The records that must come up again next
    // time are therefore marked after it; in the other order the reset would wipe the new marks.
    RemarkUnreadableRecords();
    RemarkHeldBackPrivateRecords();
    if (hooks.markDeferredRecords) hooks.markDeferredRecords(*this);
  }
  return saved;
}

// Runs each database through the same course: read both sides, settle the categories, run the
// record pass for the mode, compare the counts, save, and close. The first failure stops the
// remaining steps and the databases after it.
LONG CKrBaseMonitor::EngageStandard() {
  TraceEvent("EngageStandard", kTraceStarting, kTraceLevelEvent);
  std::memset(m_heading, 0, sizeof m_heading);
  // The title is fetched before Register, which copies it for the end line.
  GetConduitTitle(m_heading, sizeof m_heading);
  m_heading[sizeof m_heading - 1] = '\0';
  LONG status = Register();
  // Nothing has been opened yet, so there is nothing to close or unregister.
  if (status) return status;
  AddHotSyncLogEntry("", kLogConduitStart);
  m_dbInfo = SyncDbInfoBlock{};

  // Without a profile a default set of hooks is used. The const reference keeps that temporary
  // alive to the end of the function.
  const MonitorHooks& hooks = m_profile ? m_profile->monitor : MonitorHooks{};
  // Does nothing once status is set, so steps can stand in a row without checks between them and
  // the first error is the one that is kept.
  auto step = [&](const char* name, auto&& call) {
    if (status) return;
    TraceMsg(name, kTraceLevelDetail);
    status = call();
    if (status) TraceError(Status(status), Source(), hooks.baseMonitorLine);
  };
  // A hook the conduit does not have counts as success.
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
      // Comes after the local tables are read, because it works on their records, and before the
      // record passes, which must see the new ids and statuses.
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
      // mode is a reference into the properties. A switch to slow therefore also holds for the
      // databases that follow in this run.
      if (mode == kModeFast && m_ctrl && m_ctrl->m_syncRateSlow) mode = kModeSlow;
      if (mode == kModeHandheldOverwrites)
        step("CopyRecordsHHtoPC", [&] { return HandheldOverwritesDesktop(hooks); });
      else if (mode == kModeDesktopOverwrites)
        step("CopyRecordsPCtoHH", [&] { return CopyRecordsPCtoHH(); });
      else if (mode == kModeFast)
        step("FastSyncRecords", [&] { return FastSyncRecords(); });
      else
        step("SlowSyncRecords", [&] { return SlowSyncRecords(); });

      // Two questions are asked of this option: 1 means that private records are kept off, 0 that
      // they are synchronized. Any other value answers no to both.
      const int32_t privateRecords = MapOption(kMapOptPrivateRecords, 0);
      const bool completedOff =
          hooks.rebuildForCompletedTasks && m_ctrl && hooks.rebuildForCompletedTasks(*m_ctrl);
      // Only the two-way modes are evened out. In the overwriting modes one side has just been
      // replaced by the other.
      if (!status && (mode == kModeFast || mode == kModeSlow))
        status = RebuildShorterSide(hooks, privateRecords == 1, completedOff);
      // Both the counts and the position map are read from the handheld, so neither is tried after
      // a communications error.
      if (!IsCommsError(status)) {
        LogCountShortfall(privateRecords == 0, completedOff);
        // The map is read before the save below, so the placements are in the records when the
        // tables are written. A failure costs only the order and is logged as a warning.
        if (ReadPositionMap() != 0) WriteLogEntry(MonitorLogEntry::kSortWarning);
      }
      // A tolerable error still lets the work be saved, but it stays the result. The save's own
      // failure is returned only when nothing went wrong before it.
      if (status == 0 || IsTolerableSyncError(status)) {
        const LONG saved = SaveAndResetSyncFlags(hooks);
        if (saved != 0 && status == 0) status = saved;
      }
    }
    // The database is closed after a failed step as well, except when the link itself is gone.
    if (!IsCommsError(status) && m_dbOpen) {
      SyncCloseDB(m_dbHandle);
      m_dbOpen = false;
    }
    if (status == kSyncErrStorage && notStored.empty()) notStored = RemoteName();
    ++m_dbIndex;
  }
  // On success the conduit stays registered, and the module's callback later ends it with this
  // status. On failure it is unregistered below.
  Reg().status = status;
  if (status) {
    // The handheld's own failure to store what it was sent says nothing of itself: the log names
    // the database and what the user can do.
    if (!notStored.empty()) {
      // The error code goes into the log template before the entry is written, and the entry comes
      // before the end line that Unregister adds.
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

// ---- local save ---------------------------------------------------------

LONG CKrBaseMonitor::SaveToTable(CBaseTable& table, const char* path) { return table.SaveTo(path); }

// The steps run in a fixed order, and each runs only if those before it succeeded: the conduit's
// own record file, the category list, the local file, then the handheld archive. Whichever fails,
// one log entry reports it. A monitor without a local table returns -1 with no entry.
LONG CKrBaseMonitor::SaveLocalTables(const char* localPath) {
  if (!m_pLocalTable) return -1;
  const MonitorHooks& hooks = m_profile ? m_profile->monitor : MonitorHooks{};
  LONG status = hooks.copyTableToPsFile ? hooks.copyTableToPsFile(*this) : 0;
  if (!status && hooks.writePsFile) status = hooks.writePsFile(*this);
  if (!status && m_RemCategory) {
    // The table's own categories are replaced by those in m_RemCategory before either save, so
    // both files carry the same list. The last unique id goes along with it, so that numbering
    // goes on from there.
    CCategoryMgr* own = m_pLocalTable->GetCategoryMgr();
    own->DeleteAllCategories();
    for (CCategory* c = m_RemCategory->FindFirst(); c; c = m_RemCategory->FindNext()) own->Add(*c);
    own->SetLastUniqueID(m_RemCategory->GetLastUniqueID());
  }
  // The file at the local path is written only when the control block asks for it; the handheld
  // archive below does not depend on that setting.
  if (!status && m_ctrl && m_ctrl->m_pdtArchive) status = SaveToTable(*m_pLocalTable, localPath);
  if (!status) {
    char archive[kMaxPathLength + 1];
    status = GetSessionFileName(kFileHandheldArchive, archive, sizeof archive);
    if (!status) status = SaveToTable(*m_pLocalTable, archive);
  }
  if (status) WriteLogEntry(MonitorLogEntry::kDesktopFileNotSaved);
  return status;
}

// ---- position map, flush, archive ------------------------------------------------

LONG CKrBaseMonitor::ReadPositionMap() {
  if (!m_pLocalTable || m_pLocalTable->GetRecordCount() == 0) return 0;
  // The call takes a 16-bit count, so at most 65535 places are asked for, even from a larger
  // table.
  const WORD count = WORD(std::min<LONG>(m_pLocalTable->GetRecordCount(), 0xFFFF));
  std::vector<DWORD> ids(count);
  WORD read = 0;
  if (LONG status = SyncReadPositionXMap(m_dbHandle, count, ids.data(), &read)) return status;
  // The converter goes over the ids before they are compared with the desktop's record ids.
  if (m_pConverter) m_pConverter->SwapPositionMap(ids.data(), read);
  // Old placements are cleared only after the map has been read, so a failed read leaves them as
  // they were.
  m_pLocalTable->ClearPlacements();
  // Each id's first place in the map.
  std::unordered_map<DWORD, LONG> places;
  places.reserve(read);
  // Ids 5, 7, 5 give record 5 place 0 and record 7 place 1; emplace ignores the second 5.
  for (WORD i = 0; i < read; ++i) places.emplace(ids[i], LONG(i));
  for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i) {
    CBaseRecord* r = m_pLocalTable->GetRecord(i);
    const DWORD id = RecordIdOf(*r);
    // An id of 0 means that the record has none from the handheld, as after FlushPCRecordIDs, so
    // it cannot be looked up. It stays without a placement, as do records the map does not name.
    if (!id) continue;
    if (auto at = places.find(id); at != places.end()) r->SetPlacement(at->second);
  }
  return 0;
}

// After a handheld reset the stored ids refer to nothing on the handheld any more. They are set to
// 0 and the records marked as added, so that the passes treat them as new. In any other case the
// table is left alone.
LONG CKrBaseMonitor::FlushPCRecordIDs() {
  if (m_properties.m_FirstSync != kFirstSyncHandheldReset || !m_pLocalTable) return 0;
  for (LONG i = 0; i < m_pLocalTable->GetRecordCount(); ++i) {
    CBaseRecord* r = m_pLocalTable->GetRecord(i);
    r->SetRecordId(0);
    // A deleted record keeps its status; marked as added, it would come back.
    if (!(RecordStatusOf(*r) & kRecStatusDelete)) r->SetStatus(kRecStatusAdd);
  }
  return 0;
}

// Appends the archived records to one file for each category. The records are sorted by category
// first, so that each file is opened and saved once. The first failure ends the work, and files
// already saved stay.
LONG CKrBaseMonitor::ArchiveByCategory() {
  if (!m_pArchiveTable || m_pArchiveTable->GetRecordCount() == 0) return 0;
  const std::string extension = m_profile && m_profile->archiveExtension ? m_profile->archiveExtension : "";
  auto categoryOf = [](const CBaseRecord& r) {
    int c = 0;
    r.GetCategoryId(c);
    // An id outside 0 to 15 is counted as category 0, so such a record ends up in the "Unfiled"
    // file.
    return c < 0 || c > 15 ? 0 : c;
  };
  std::vector<CBaseRecord*> records;
  for (LONG i = 0; i < m_pArchiveTable->GetRecordCount(); ++i)
    records.push_back(m_pArchiveTable->GetRecord(i));
  // The sort is stable, so records of one category reach their file in the order in which they
  // were archived.
  std::stable_sort(records.begin(), records.end(),
                   [&](CBaseRecord* a, CBaseRecord* b) { return categoryOf(*a) < categoryOf(*b); });
  LONG status = 0;
  // The loop has no step of its own: the inner loop moves i to the first record of the next
  // category.
  for (size_t i = 0; i < records.size() && !status;) {
    const int category = categoryOf(*records[i]);
    std::string name = "Unfiled";
    CCategoryMgr* names = m_LocCategory ? m_LocCategory.get() : m_pArchiveTable->GetCategoryMgr();
    // Category 0 is not looked up, and an id without a category of that name list also keeps
    // "Unfiled".
    if (CCategory* c = category ? names->FindIndex(category) : nullptr) name = c->GetName();
    // The dot is added only where it is needed: "Work" with "abc" or ".abc" gives "Work.abc", and
    // with no extension just "Work".
    const std::string path =
        UserFolderPath(name + (extension.empty() || extension[0] == '.' ? "" : ".") + extension);
    CBaseTable* raw = nullptr;
    status = CreateTable(raw);
    std::unique_ptr<CBaseTable> file(raw);
    if (!status && !file) status = -1;
    if (!status) {
      status = file->OpenFrom(path.c_str(), 0);
      // A missing file is no error, since the first record archived in a category starts it. A
      // file that is there keeps its records, apart from the deleted ones, and the new ones are
      // added after them.
      if (status == kTblErrNoFile)
        status = 0;
      else if (!status)
        status = file->PurgeDeletedRecords();
    }
    for (; i < records.size() && categoryOf(*records[i]) == category; ++i) {
      // After a failure the rest of the group is passed over without being written; the outer loop
      // then ends on the status.
      if (status) continue;
      CBaseRecord* added = nullptr;
      status = file->AppendCopy(*records[i], &added);
      if (!status) {
        // The file's name already tells the category, so the copy is stored as unfiled. Its status
        // and archive bit are cleared because they belonged to this HotSync; the record in the
        // archive table keeps its own.
        added->SetCategoryId(0);
        added->SetStatus(kRecStatusNone);
        added->ClearArchiveBit();
      }
    }
    if (!status) status = file->SaveTo(path.c_str());
  }
  return status;
}
