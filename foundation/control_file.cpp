// The control file's objects and their archive layout. Every archived field of a control is one
// row of kCtrlRows below (order, name, kind); serialising, naming and the by-name accessors all
// walk that table. Loading counts the bytes it has taken, so that a file ending between two rows
// (an earlier, shorter layout) loads as success while one cut inside a value is reported.
#include "foundation/control_file.h"

#include <new>

#include "foundation/record_file.h"
#include "foundation/text_utils.h"
#include "foundation/user_data_lib.h"
#include "platform/classlib/file.h"
#include "platform/win32/win32.h"

namespace qm {

// Keeps one user's synchronisation settings for four conduits, moves them to and from a single
// archive file, and answers questions about the chosen desktop store. CPsUserCtrl owns four
// CPsCtrl objects, each owning a list of CPsDataStore entries, and Serialize walks that tree in
// one fixed order for both directions. LoadFile and CopyFrom set two thread-local values that the
// nested Serialize calls share while loading. Some registry values are taken at construction and
// again at the end of LoadFile. LoadOrCreate reads an existing file before its first save, and
// saving finishes the whole buffer before touching the file.
IMPLEMENT_SERIAL(CPsDataStore, CObject, 1)
IMPLEMENT_SERIAL(CPsCtrl, CObject, 1)
IMPLEMENT_SERIAL(CPsUserCtrl, CObject, 1)

namespace {

// Smallest archived size of one data store: seven words and four empty strings.
constexpr size_t kMinStoreBytes = 7 * 4 + 4;

// Reads and writes the archive's values while counting the bytes a load has taken.
struct Exchanger {
  CArchive& ar;
  // During LoadFile and CopyFrom this points at the session's shared count, otherwise at a local
  // that is thrown away. Storing leaves it alone.
  size_t* consumed;

  // The count grows after the read succeeds. If the archive throws, it still marks the start of
  // the value that was cut, which is what LoadFile compares with the file size.
  void Word(int32_t* v) {
    if (ar.IsStoring()) {
      ar << DWORD(uint32_t(*v));
      return;
    }
    DWORD w = 0;
    ar >> w;
    *v = int32_t(w);
    *consumed += 4;
  }
  void Text(std::string* s) {
    if (ar.IsStoring()) {
      ar << *s;
      return;
    }
    // The bytes really read: another writer may give a short text a longer length form.
    const ULONGLONG before = ar.GetBytesRead();
    // Read into a local first, so that a throw in the middle of a text leaves the old value of the
    // field in place.
    std::string t;
    ar >> t;
    *s = std::move(t);
    *consumed += size_t(ar.GetBytesRead() - before);
  }
  // Eight 16-bit words, low byte first, in both directions.
  void Time(TimeBlock* t) {
    if (ar.IsStoring()) {
      for (uint16_t w : *t) ar << WORD(w);
      return;
    }
    // Read can return fewer bytes than asked without throwing, so a short block is turned into the
    // end-of-file exception by hand. Each byte pair is then joined low byte first: 0xD0, 0x07
    // becomes 0x07D0, which is 2000.
    uint8_t raw[16];
    if (ar.Read(raw, 16) != 16) AfxThrowArchiveException(CArchiveException::endOfFile);
    for (size_t i = 0; i < 8; ++i) (*t)[i] = uint16_t(raw[2 * i] | raw[2 * i + 1] << 8);
    *consumed += 16;
  }
};

using WordRef = int32_t* (*)(CPsCtrl&);
using TextRef = std::string* (*)(CPsCtrl&);
using TimeRef = TimeBlock* (*)(CPsCtrl&);

// The accessor that matches info.kind is set and the other two are null, which is how the by-name
// functions reject a name of the wrong kind. The kStores row has three nulls, because
// CPsCtrl::Serialize handles it itself.
struct CtrlRow {
  CtrlRowInfo info;
  WordRef word;
  TextRef text;
  TimeRef time;
};

// The cast lets signed and unsigned members share one accessor type. The member must be exactly 32
// bits wide: a narrower one would make a load write over its neighbour.
#define QM_W(row, name, member)                                                                        \
  {                                                                                                    \
    {row, name, CtrlRowKind::kWord}, [](CPsCtrl& c) { return reinterpret_cast<int32_t*>(&c.member); }, \
        nullptr, nullptr                                                                               \
  }
#define QM_T(row, name, member)                                                             \
  {                                                                                         \
    {row, name, CtrlRowKind::kText}, nullptr, [](CPsCtrl& c) { return &c.member; }, nullptr \
  }
#define QM_B(row, name, member)                                                             \
  {                                                                                         \
    {row, name, CtrlRowKind::kTime}, nullptr, nullptr, [](CPsCtrl& c) { return &c.member; } \
  }

// The archive rows of a control. Names are the ones the configuration program's registry values
// and the conduits' traces use; rows without such a name get a plain one.
const CtrlRow kCtrlRows[] = {
    QM_W(1, "Version", m_version),
    QM_W(2, "DataKind", m_conduitType),
    QM_W(3, "DesktopKIND", m_storeCode),
    QM_W(4, "PrevDesktopKIND", m_prevStoreCode),
    QM_W(5, "HandheldKIND", m_handheldCode),
    QM_W(6, "Creator", m_creator),
    QM_W(7, "Morlith", m_conduitId),
    QM_W(8, "SyncMethod", m_syncMethod),
    QM_W(9, "DoSyncOnce", m_syncOnce),
    QM_W(10, "ConflictRes", m_conflictRule),
    QM_W(11, "OneTime", m_oneTimeFlags),
    QM_W(12, "LastError", m_lastError),
    QM_W(13, "DataStoreKIND", m_dataStoreKind),
    QM_W(14, "ConfigOwned", m_configOwned),
    QM_W(15, "AddNewToPublic", m_addNewToPublic),
    QM_T(16, "QMRCondTitle", m_condTitle),
    QM_T(17, "ConduitKey", m_conduitKey),
    QM_W(18, "UserID", m_userId),
    QM_T(19, "UserName", m_userName),
    QM_T(20, "UserFolder", m_userFolder),
    QM_W(21, "StoresKIND", m_storesCode),
    QM_T(22, "TextSetting2", m_textSetting2),
    {{23, "DataStores", CtrlRowKind::kStores}, nullptr, nullptr, nullptr},  // rows 23-25
    QM_W(26, "CurrentStore", m_currentStore),
    QM_W(27, "PubConfRes", m_pubConfRes),
    QM_W(28, "PubFoldPerms", m_pubFoldPerms),
    QM_W(29, "PubQMRPerms", m_pubQmrPerms),
    QM_W(30, "HistLevel", m_histLevel),
    QM_T(31, "HistoryFolder", m_historyFolder),
    QM_T(32, "LogFile", m_logFile),
    QM_W(33, "BackupLevel", m_backupLevel),
    QM_T(34, "BackupFolder", m_backupFolder),
    QM_W(35, "PDTArchive", m_pdtArchive),
    QM_W(36, "TZBiasToPilot", m_tzBiasToPilot),
    QM_W(37, "TZBiasToPilotDST", m_tzBiasToPilotDST),
    QM_W(38, "TZBiasToPIM", m_tzBiasToPIM),
    QM_W(39, "TZBiasToPIMDST", m_tzBiasToPIMDST),
    QM_W(40, "TZVariable", m_tzVariable),
    QM_W(41, "ClockSetting", m_clockSetting),
    QM_W(42, "ExpertFlags", m_expertFlags),
    QM_W(43, "TraceLevel", m_traceLevel),
    QM_W(44, "Trap", m_diagnostic),
    QM_W(45, "ShowProgress", m_showProgress),
    QM_W(46, "Setting18", m_setting18),
    QM_W(47, "Setting19", m_setting19),
    QM_W(48, "Setting20", m_setting20),
    QM_T(49, "TextSetting3", m_textSetting3),
    QM_T(50, "Conduit", m_conduitPath),
    QM_T(51, "HotSyncUserRoot", m_hotSyncUserRoot),
    QM_T(52, "ProgramFolder", m_programFolder),
    QM_B(53, "Created", m_created),
    QM_B(54, "TimeBlock2", m_timeBlock2),
    QM_T(55, "TextSetting4", m_textSettings48[0]),
    QM_T(56, "TextSetting5", m_textSettings48[1]),
    QM_T(57, "TextSetting6", m_textSettings48[2]),
    QM_T(58, "TextSetting7", m_textSettings48[3]),
    QM_T(59, "TextSetting8", m_textSettings48[4]),
    QM_W(60, "Setting21", m_settings2125[0]),
    QM_W(61, "Setting22", m_settings2125[1]),
    QM_W(62, "Setting23", m_settings2125[2]),
    QM_W(63, "Setting24", m_settings2125[3]),
    QM_W(64, "Setting25", m_settings2125[4]),
};

#undef QM_W
#undef QM_T
#undef QM_B

// Case is ignored and the first match wins, so two rows whose names differ just in case would hide
// the later one from the by-name functions.
const CtrlRow* FindRow(const std::string& name) {
  for (const CtrlRow& row : kCtrlRows)
    if (CompareNoCase(row.info.name, name) == 0) return &row;
  return nullptr;
}

// The order follows the fields of SYSTEMTIME, with the day of the week in third place, before the
// day of the month.
TimeBlock LocalTimeBlock() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return TimeBlock{st.wYear, st.wMonth,  st.wDayOfWeek, st.wDay,
                   st.wHour, st.wMinute, st.wSecond,    st.wMilliseconds};
}

// One archive session: the bytes taken so far and the file's length bound the counts read.
thread_local size_t* t_consumed = nullptr;
// Zero outside LoadFile and CopyFrom. A control loaded in that state has no bytes left by this
// count, so any positive number of stores is refused.
thread_local size_t t_length = 0;

}  // namespace

// Several causes share one status: 2, 3 and 7 all become kFileNotFound. Causes without a case,
// such as 1, 9 and 10, become kIoError, so a nonzero cause does not come out as kOk.
Status FileExceptionToStatus(int cause) {
  switch (cause) {
    case 0:
      return kOk;
    case 2:
    case 3:
    case 7:
      return kFileNotFound;
    case 4:
      return kTooManyFiles;
    case 5:
    case 11:
      return kPermissionDenied;
    case 6:
      return kNotRecognized;
    case 8:
    case 13:
      return kDiskFull;
    case 12:
      return kFileLocked;
    case 14:
      return kEndOfFile;
    default:
      return kIoError;
  }
}

// The numbering differs from the file causes above: 3 is kEndOfFile here and kFileNotFound there.
// An m_cause must therefore go to the function for its own exception class.
Status ArchiveExceptionToStatus(int cause) {
  switch (cause) {
    case 0:
      return kOk;
    case 1:
    case 6:
    case 7:
      return kParamError;
    case 2:
    case 4:
      return kPermissionDenied;
    case 3:
      return kEndOfFile;
    case 5:
      return kNotRecognized;
    default:
      return kIoError;
  }
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. It has 62 entries, since the one store row stands for rows 23 to 25.
const std::vector<CtrlRowInfo>& ControlRows() {
  static const std::vector<CtrlRowInfo> rows = [] {
    std::vector<CtrlRowInfo> out;
    for (const CtrlRow& row : kCtrlRows) out.push_back(row.info);
    return out;
  }();
  return rows;
}

// Returns false for an unknown name and for a text, time or store row, and leaves *value
// untouched. The const_cast is there because the accessors take a mutable control; the value is
// just read.
bool GetCtrlWord(const CPsCtrl& ctrl, const std::string& name, int32_t* value) {
  const CtrlRow* row = FindRow(name);
  if (!row || !row->word) return false;
  *value = *row->word(const_cast<CPsCtrl&>(ctrl));
  return true;
}

// Writes the member directly, without the side effects of the named setters. Setting "DesktopKIND"
// here leaves "PrevDesktopKIND" as it was, while SetStoreCode updates both.
bool SetCtrlWord(CPsCtrl& ctrl, const std::string& name, int32_t value) {
  const CtrlRow* row = FindRow(name);
  if (!row || !row->word) return false;
  *row->word(ctrl) = value;
  return true;
}

// Fails like GetCtrlWord, here for names whose row is not a text, and leaves *value alone.
bool GetCtrlText(const CPsCtrl& ctrl, const std::string& name, std::string* value) {
  const CtrlRow* row = FindRow(name);
  if (!row || !row->text) return false;
  *value = *row->text(const_cast<CPsCtrl&>(ctrl));
  return true;
}

bool SetCtrlText(CPsCtrl& ctrl, const std::string& name, const std::string& value) {
  const CtrlRow* row = FindRow(name);
  if (!row || !row->text) return false;
  *row->text(ctrl) = value;
  return true;
}

// ---- CPsDataStore ---------------------------------------------------------------------------

void CPsDataStore::Serialize(CArchive& ar) {
  // Inside LoadFile or CopyFrom the entry adds to the session's count, so the owning control knows
  // how much of the file is used up. The order of the calls below is the file layout; moving one
  // makes existing files load into the wrong fields.
  size_t scratch = 0;
  Exchanger x{ar, t_consumed ? t_consumed : &scratch};
  x.Word(&m_id);
  x.Word(&m_kind);
  x.Word(&m_enabled);
  x.Text(&m_name);
  x.Text(&m_ref);
  x.Word(&m_setting1);
  x.Word(&m_setting2);
  x.Word(&m_setting3);
  x.Text(&m_textSetting);
  x.Word(&m_setting4);
  x.Word(&m_setting5);
}

// ---- CPsCtrl --------------------------------------------------------------------------------

CPsCtrl::CPsCtrl(int32_t conduitType, uint32_t storeCode)
    : CPsCtrl(conduitType, storeCode, ReadSharedRegistryValues()) {}

// A zero store code becomes kStoreNotConfigured. The creator and the conduit id start out equal;
// ReadConduitEntry and SetPimCode may later change the creator, while the id stays the value
// registry keys are matched against.
CPsCtrl::CPsCtrl(int32_t conduitType, uint32_t storeCode, const SharedRegistryValues& shared)
    : m_conduitType(conduitType),
      m_storeCode(storeCode ? storeCode : kStoreNotConfigured),
      m_creator(ConduitIdForType(conduitType)),
      m_conduitId(ConduitIdForType(conduitType)),
      m_created(LocalTimeBlock()) {
  // The counter must be zero before the two calls below, which give the starting stores ids 0 and
  // 1. The first is enabled and the second is not.
  m_nextStoreId = 0;
  AddDataStore(0, 1);
  AddDataStore(1, 0);
  m_hotSyncFlavour = shared.flavour;
  TakeRegistryValues(shared);
}

CPsCtrl::~CPsCtrl() = default;

// The flavour is read first because the lookup of the user root depends on it. The result is a
// plain value, so one read can serve several controls, as in the CPsUserCtrl constructor.
CPsCtrl::SharedRegistryValues CPsCtrl::ReadSharedRegistryValues() {
  RegistryReadScope reads;
  SharedRegistryValues shared;
  shared.flavour = GetHotSyncVersion();
  shared.userRoot = LoadHotSyncUserRoot(shared.flavour);
  GetProgramPath(&shared.programFolder);
  return shared;
}

// Both members are also archive rows, so loading a file overwrites them with what was true when it
// was saved. LoadFile calls this afterwards to bring back the current values. The flavour is not
// taken here.
void CPsCtrl::TakeRegistryValues(const SharedRegistryValues& shared) {
  m_hotSyncUserRoot = shared.userRoot;
  m_programFolder = shared.programFolder;
}

void CPsCtrl::RefreshFromRegistry() { TakeRegistryValues(ReadSharedRegistryValues()); }

void CPsCtrl::Serialize(CArchive& ar) {
  size_t scratch = 0;
  size_t* consumed = t_consumed ? t_consumed : &scratch;
  Exchanger x{ar, consumed};
  for (const CtrlRow& row : kCtrlRows) {
    switch (row.info.kind) {
      case CtrlRowKind::kWord: {
        int32_t* v = row.word(*this);
        // The version goes out through a local, so a stored control carries kControlVersion while
        // its own m_version stays what it was.
        if (ar.IsStoring() && row.info.row == 1) {
          int32_t version = int32_t(kControlVersion);
          x.Word(&version);
        } else {
          x.Word(v);
        }
        break;
      }
      case CtrlRowKind::kText:
        x.Text(row.text(*this));
        break;
      case CtrlRowKind::kTime:
        x.Time(row.time(*this));
        break;
      case CtrlRowKind::kStores: {
        // A load replaces both values and reuses the entries already in the list, adding or
        // dropping some at the end to reach the count. Dropped entries are destroyed, so pointers
        // to them from GetDataStore no longer hold.
        int32_t count = GetStoreCount();
        x.Word(&count);
        x.Word(&m_nextStoreId);
        if (ar.IsLoading()) {
          // A count the rest of the file cannot hold is damage, not a list to allocate.
          const size_t left = t_length > *consumed ? t_length - *consumed : 0;
          if (count < 0 || size_t(count) > left / kMinStoreBytes)
            AfxThrowArchiveException(CArchiveException::badIndex);
          while (GetStoreCount() < count) m_stores.push_back(std::make_unique<CPsDataStore>());
          m_stores.resize(size_t(count));
        }
        for (auto& store : m_stores) store->Serialize(ar);
        break;
      }
    }
  }
}

void CPsCtrl::CopyFrom(const CPsCtrl& other) {
  if (&other == this) return;
  // Every archived row and data store through the one row table, then the working flags.
  std::vector<BYTE> bytes;
  {
    CMemFile memory;
    CArchive out(&memory, CArchive::store, 4096);
    const_cast<CPsCtrl&>(other).Serialize(out);
    out.Close();
    bytes.assign(memory.GetData().begin(), memory.GetData().end());
  }
  // The copy is made by storing the other control to memory and loading it here, so a new row in
  // the table is copied without a change to this method. A new member outside the table needs its
  // own line below.
  CMemFile memory(bytes);
  CArchive in(&memory, CArchive::load, 4096);
  size_t consumed = 0;
  t_consumed = &consumed;
  // Serialize checks the store count against this length; left at zero, a non-empty store list
  // would be refused.
  t_length = bytes.size();
  Serialize(in);
  // The count is a local of this call, so the shared pointer is cleared before it goes away.
  t_consumed = nullptr;
  t_length = 0;
  in.Abort();
  // The archive carries kControlVersion in place of the source's version, so the real one is
  // copied here. The flags after it are not archived.
  m_version = other.m_version;
  m_syncRateSlow = other.m_syncRateSlow;
  m_longUnload = other.m_longUnload;
  m_userChanged = other.m_userChanged;
  m_handheldReset = other.m_handheldReset;
  m_allStores = other.m_allStores;
  m_hotSyncFlavour = other.m_hotSyncFlavour;
}

void CPsUserCtrl::StampTime() { m_timeStamp = LocalTimeBlock(); }

// Null for an index outside the list. The control keeps ownership of the entry.
CPsDataStore* CPsCtrl::GetDataStore(int32_t i) const {
  return i >= 0 && i < GetStoreCount() ? m_stores[size_t(i)].get() : nullptr;
}

// Ids come from a counter that is archived with the list, so numbering goes on after a load.
// Callers elsewhere address stores by index, not by this id.
CPsDataStore* CPsCtrl::AddDataStore(int32_t kind, int32_t enabled) {
  auto store = std::make_unique<CPsDataStore>();
  store->m_id = m_nextStoreId++;
  store->m_kind = kind;
  store->m_enabled = enabled;
  m_stores.push_back(std::move(store));
  return m_stores.back().get();
}

// With m_allStores set the answer is true even for an index outside the list, so callers must
// still check that the entry exists, as GetStoreName does.
bool CPsCtrl::IsDataStoreEnabled(int32_t i) const {
  if (m_allStores) return true;
  const CPsDataStore* store = GetDataStore(i);
  return store && store->m_enabled != 0;
}

// A disabled store gives an empty name and length 0 even when a name is kept. IsStoreNameEmpty
// looks at the kept name whatever the enabled flag says, so the two can differ for one index.
int32_t CPsCtrl::GetStoreName(int32_t i, std::string* name) const {
  name->clear();
  if (IsDataStoreEnabled(i) && GetDataStore(i)) *name = GetDataStore(i)->m_name;
  return int32_t(name->size());
}

int32_t CPsCtrl::GetStoreRef(int32_t i, std::string* ref) const {
  ref->clear();
  if (IsDataStoreEnabled(i) && GetDataStore(i)) *ref = GetDataStore(i)->m_ref;
  return int32_t(ref->size());
}

int32_t CPsCtrl::GetStoreNameLength(int32_t i) const {
  std::string name;
  return GetStoreName(i, &name);
}

bool CPsCtrl::IsStoreNameEmpty(int32_t i) const {
  const CPsDataStore* store = GetDataStore(i);
  return !store || store->m_name.empty();
}

int32_t CPsCtrl::GetStoreEnabled(int32_t i) const {
  const CPsDataStore* store = GetDataStore(i);
  return store ? store->m_enabled : 0;
}

void CPsCtrl::SetStoreEnabled(int32_t i, int32_t enabled) {
  if (CPsDataStore* store = GetDataStore(i)) store->m_enabled = enabled;
}

// A missing or disabled current store moves the selection to 0, and that change stays and is
// archived. Store 0 is returned even when it is disabled; the result is null when the list is
// empty.
CPsDataStore* CPsCtrl::GetCurrentStore() {
  CPsDataStore* store = GetDataStore(m_currentStore);
  if (store && store->m_enabled) return store;
  m_currentStore = 0;
  return GetDataStore(0);
}

int32_t CPsCtrl::GetCurrentStoreIndex() {
  // Called for its side effect: if store 1 is selected but disabled, this sets the index to 0
  // before it is returned.
  GetCurrentStore();
  return m_currentStore;
}

int32_t CPsCtrl::GetCurrentStoreKind() {
  const CPsDataStore* store = GetCurrentStore();
  // The low 16 bits are kept and read as signed: 65537 gives 1 and 40000 gives -25536.
  return store ? int16_t(store->m_kind) : 0;
}

// Returns the code held on entry. With a zero creator, which SetPimCode sets for kStorePsDT, the
// member becomes kStorePsDT for later readers.
uint32_t CPsCtrl::GetPimCode() {
  const uint32_t code = m_storeCode;
  if (m_creator == 0) m_storeCode = kStorePsDT;
  return code;
}

void CPsCtrl::SetStoreCode(uint32_t code) {
  if (code == kStoreCustom) return;
  // The previous code is kept on a real change. Going from A to B and then setting B again still
  // leaves A as the previous code.
  if (code != m_storeCode) m_prevStoreCode = m_storeCode;
  m_storeCode = code;
}

// Unlike SetStoreCode this leaves m_prevStoreCode alone, and it moves the creator with the code:
// zero for kStorePsDT, the conduit id for the rest.
void CPsCtrl::SetPimCode(uint32_t code) {
  if (code == kStoreCustom) return;
  m_storeCode = code;
  m_creator = code == kStorePsDT ? 0 : m_conduitId;
}

void CPsCtrl::SetStoreName(int32_t i, const std::string& name) {
  CPsDataStore* store = GetDataStore(i);
  if (!store) return;
  store->m_name = name;
  // Records the store code under which the name was given. CheckStoreSettings accepts the first
  // store while m_storesCode still equals m_storeCode, so after a switch to another code the old
  // name no longer counts until it is set again.
  m_dataStoreKind = int32_t(m_storeCode);
  if (i == 0) m_storesCode = m_storeCode;
}

void CPsCtrl::SetStoreNameAndRef(int32_t i, const std::string& name, const std::string& ref) {
  if (!GetDataStore(i)) return;
  // Goes through SetStoreName to record the store code too; SetStoreRef on its own does not.
  SetStoreName(i, name);
  GetDataStore(i)->m_ref = ref;
}

void CPsCtrl::SetStoreRef(int32_t i, const std::string& ref) {
  if (CPsDataStore* store = GetDataStore(i)) store->m_ref = ref;
}

void CPsCtrl::ClearStoreName(int32_t i) {
  if (CPsDataStore* store = GetDataStore(i)) store->m_name.clear();
}

void CPsCtrl::ClearStoreRef(int32_t i) {
  if (CPsDataStore* store = GetDataStore(i)) store->m_ref.clear();
}

bool CPsCtrl::IsStoreRefEmpty(int32_t i) const {
  const CPsDataStore* store = GetDataStore(i);
  return !store || store->m_ref.empty();
}

// Names and references go, while the entries, their ids and their enabled flags stay.
void CPsCtrl::ClearAllStores() {
  for (auto& store : m_stores) {
    store->m_name.clear();
    store->m_ref.clear();
  }
}

// Returns 1 when it reset the control and 0 when it left it alone. The two profile stores are kept
// if store 0 has a name; a code without a case here, kStoreCustom included, is reset.
int32_t CPsCtrl::ResetIfUnconfigured() {
  switch (m_storeCode) {
    case kStoreNone:
    case kStoreNotConfigured:
    case kStorePsDT:
      return 0;
    case kStoreOutlook:
    case kStoreSchedPlus:
      if (!IsStoreNameEmpty(0)) return 0;
      break;
    default:
      break;
  }
  m_storeCode = kStoreNotConfigured;
  m_prevStoreCode = 0;
  m_dataStoreKind = 0;
  ClearAllStores();
  return 1;
}

// False means there is nothing to synchronise with, but m_lastError is set just for a missing
// profile choice. A true result does not clear an error left by an earlier call.
bool CPsCtrl::CheckStoreSettings() {
  switch (m_storeCode) {
    case kStoreCustom:
    case kStoreNone:
    case kStoreNotConfigured:
    case kStorePsDT:
      return false;
    default:
      break;
  }
  if (m_syncMethod == kSyncOff) return false;
  const CPsDataStore* first = GetDataStore(0);
  // All of these must hold: the first store exists, was named under the present store code, and
  // has both a name and a reference.
  const bool chosen = m_storesCode == m_storeCode && first && !first->m_name.empty() && !first->m_ref.empty();
  if (m_storeCode == kStoreOutlook) {
    if (chosen) return true;
    m_lastError = kOutlookProfileError;
    return false;
  }
  if (m_storeCode == kStoreSchedPlus) {
    if (m_conduitType == 8) return false;
    if (chosen) return true;
    m_lastError = kSchedPlusProfileError;
    return false;
  }
  return true;
}

// A different name is refused when a user is already recorded and the method is kSyncSynchronize.
// In the other cases the new name is adopted and m_userChanged is set; an equal name changes
// nothing.
bool CPsCtrl::CheckHandheldUser(const std::string& name) {
  if (name == m_userName) return true;
  if (!m_userName.empty() && m_syncMethod == kSyncSynchronize) return false;
  m_userName = name;
  m_userChanged = 1;
  return true;
}

// The answer is kept in m_longUnload, which is set here but not cleared, so one reason for a full
// sync holds for later calls on this object, even after the files are back.
bool CPsCtrl::NeedsFullSync() {
  if (m_syncMethod == kSyncDesktopToHandheld || m_syncMethod == kSyncHandheldToDesktop ||
      m_syncMethod == kSyncResyncOnce)
    m_longUnload = 1;
  const std::string archive = GetArchiveFilePath();
  const std::string map = GetMapFilePath();
  if (!FileExists(archive) || !FileExists(GetKeysFilePath()) || !FileExists(GetArchRefFilePath(0)) ||
      !FileExists(map)) {
    m_longUnload = 1;
  } else {
    // A map written after the archive means the two are not from the same finished state, so they
    // cannot serve as the base for a partial sync. Equal times pass.
    CFileStatus mapStatus, archiveStatus;
    if (CFile::GetStatus(map.c_str(), mapStatus) && CFile::GetStatus(archive.c_str(), archiveStatus) &&
        mapStatus.m_mtime > archiveStatus.m_mtime)
      m_longUnload = 1;
  }
  return m_longUnload != 0;
}

// The map file is not in the list. Once the archive is gone, NeedsFullSync finds a file missing
// and asks for a full sync.
void CPsCtrl::DeleteDataFiles() {
  for (const std::string& path :
       {GetArchiveFilePath(), GetKeysFilePath(), GetCurrentFilePath(), GetSyncFilePath(), GetUpdateFilePath(),
        GetCurrRefFilePath(0), GetArchRefFilePath(0)})
    if (FileExists(path)) DeleteFile(path.c_str());
}

// Any failure to open the key counts as absent, including a refusal of access.
bool CPsCtrl::HotSyncRootExists(int32_t flavour) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, HotSyncRootForFlavour(flavour).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

bool CPsCtrl::FindConduitKey() {
  RegistryReadScope reads;
  return FindConduitKeyUnder(LoadHotSyncUserRoot(), HotSyncRootExists(m_hotSyncFlavour));
}

bool CPsCtrl::FindConduitKeyUnder(const std::string& userRoot, bool hotSyncRootExists) {
  // Cleared before the search, so a failed search leaves the key empty and ReadConduitEntry then
  // returns false at once.
  m_conduitKey.clear();
  m_hotSyncUserRoot = userRoot;
  // Without the HotSync root (no HotSync installed) there is none of the hundred to look for.
  if (!hotSyncRootExists) return false;
  RegistryReadScope reads;
  const std::string root = GetHotSyncRootKey() + "\\Application";
  // Tries the subkeys Application0 to Application99. Gaps in the numbering do not stop the loop,
  // and the lowest number with the matching id wins.
  for (int n = 0; n < 100; ++n) {
    const std::string key = root + std::to_string(n);
    int32_t value = 0;
    const bool match = ReadRegistryDword(HKEY_CURRENT_USER, key, "Morlith", &value) == ERROR_SUCCESS &&
                       uint32_t(value) == m_conduitId;
    if (match) {
      m_conduitKey = key;
      return true;
    }
  }
  return false;
}

// Refreshes the registry values and rereads the key already held; it does not search for one.
// FindConduitKey does that.
bool CPsCtrl::ReadConduitKey() {
  RegistryReadScope reads;
  RefreshFromRegistry();
  return ReadConduitEntry();
}

bool CPsCtrl::ReadConduitEntry() {
  if (m_conduitKey.empty()) return false;
  RegistryReadScope reads;
  // The key text is an archive row and may be older than the registry, so the id stored under it
  // is checked again before anything is taken from it.
  int32_t marker = 0;
  if (ReadRegistryDword(HKEY_CURRENT_USER, m_conduitKey, "Morlith", &marker) != ERROR_SUCCESS ||
      uint32_t(marker) != m_conduitId)
    return false;
  // A missing creator value is no error; the control keeps the creator it had.
  int32_t creator = 0;
  if (ReadRegistryDword(HKEY_CURRENT_USER, m_conduitKey, "Creator", &creator) == ERROR_SUCCESS)
    m_creator = uint32_t(creator);
  m_conduitPath = RegReadString(HKEY_CURRENT_USER, m_conduitKey, "Conduit").substr(0, kMaxPathLength);
  return true;
}

void CPsCtrl::GetSyncPreferences(int32_t* permanent, int32_t* temporary) const {
  qm::GetSyncPreferences(this, permanent, temporary);
}

// Writes the lasting preference and the one for the next sync. A null, absent or unconfigured
// store gives 3 for both. For a profile store with kSyncDesktopToHandheld the value is 1: without
// the once flag both results are 1, with it the permanent one is 0 and the temporary one 1. A
// method without a case gives 3, or 0 for both with the flag set. Other stores give 0 whatever the
// method.
void GetSyncPreferences(const CPsCtrl* ctrl, int32_t* permanent, int32_t* temporary) {
  int32_t value = 3;
  bool once = false;
  if (ctrl && ctrl->m_storeCode != kStoreNone && ctrl->m_storeCode != kStoreNotConfigured) {
    once = ctrl->m_syncOnce != 0;
    if (ctrl->m_storeCode == kStoreOutlook || ctrl->m_storeCode == kStoreSchedPlus) {
      switch (ctrl->m_syncMethod) {
        case kSyncSynchronize:
        case kSyncResyncOnce:
          value = 0;
          break;
        case kSyncDesktopToHandheld:
          value = 1;
          break;
        case kSyncHandheldToDesktop:
          value = 2;
          break;
        default:
          value = 3;
          break;
      }
    } else {
      value = 0;
    }
  }
  *permanent = once ? 0 : value;
  *temporary = (value == 3 && once) ? 0 : value;
}

// ---- CPsUserCtrl ----------------------------------------------------------------------------

CPsUserCtrl::CPsUserCtrl() {
  // The four controls take the same few registry values: they are read once for all of them.
  RegistryReadScope reads;
  const CPsCtrl::SharedRegistryValues shared = CPsCtrl::ReadSharedRegistryValues();
  const bool hotSyncRootExists = CPsCtrl::HotSyncRootExists(shared.flavour);
  // The array order is also the order in which the controls are archived.
  const int32_t types[4] = {2, 1, 8, 4};
  for (size_t i = 0; i < 4; ++i) {
    m_ctrls[i].reset(new CPsCtrl(types[i], 0, shared));
    // The search must come before ReadConduitEntry, which works from the key found here.
    m_ctrls[i]->FindConduitKeyUnder(shared.userRoot, hotSyncRootExists);
    m_ctrls[i]->ReadConduitEntry();
  }
  m_hotSyncFlavour = shared.flavour;
}

CPsUserCtrl::~CPsUserCtrl() = default;

// Searches by type, not by position. The type is an archive row, so after a load it is the one the
// file held. Null when no control has it.
CPsCtrl* CPsUserCtrl::GetCtrl(int32_t conduitType) const {
  for (const auto& ctrl : m_ctrls)
    if (ctrl->m_conduitType == conduitType) return ctrl.get();
  return nullptr;
}

// Files may end early between two values, so a new value goes at the very end of this method. A
// row added to kCtrlRows is not at the end, because each control is followed by another control or
// by the blocks below, and it would shift all that comes after it.
void CPsUserCtrl::Serialize(CArchive& ar) {
  size_t scratch = 0;
  Exchanger x{ar, t_consumed ? t_consumed : &scratch};
  if (ar.IsStoring()) {
    int32_t version = int32_t(kControlVersion);
    x.Word(&version);
  } else {
    x.Word(&m_version);
  }
  x.Word(&m_userId);
  x.Text(&m_userName);
  x.Text(&m_userFolder);
  x.Text(&m_controlPath);
  x.Time(&m_timeStamp);
  x.Word(&m_userSetting);
  for (auto& ctrl : m_ctrls) ctrl->Serialize(ar);
  x.Time(&m_dataBlock1);
  x.Time(&m_dataBlock2);
  for (std::string& text : m_texts) x.Text(&text);
  for (int32_t& value : m_values) x.Word(&value);
}

void CPsUserCtrl::CopyUserToCtrls() {
  for (auto& ctrl : m_ctrls) {
    ctrl->m_userId = m_userId;
    ctrl->m_userName = m_userName;
    ctrl->m_userFolder = m_userFolder;
  }
}

Status CPsUserCtrl::MakeControlPath(bool create) {
  RegistryReadScope reads;
  const std::string root = RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path");
  if (root.empty()) return kInvalidRegistryEntry;
  m_hotSyncRootPath = root;
  m_userFolderPath = JoinPath(root, m_userFolder);
  m_mapFilesPath = m_userFolderPath + "\\Quillmere\\MapFiles";
  // The length is checked before any folder is made and before m_controlPath changes. The three
  // folder members above have already been set by then.
  const std::string path = m_mapFilesPath + "\\" + kControlFileName;
  if (path.size() > kMaxPathLength) return kInvalidRegistryEntry;
  if (create) {
    // CreateDirectory makes one level at a time, so parents come first. For a folder that already
    // exists the call fails harmlessly, and its result is not looked at.
    for (const std::string& folder : {m_userFolderPath, m_userFolderPath + "\\Quillmere", m_mapFilesPath})
      CreateDirectory(folder.c_str(), nullptr);
  }
  m_controlPath = path;
  return kOk;
}

Status CPsUserCtrl::LoadForCurrentUser() {
  RegistryReadScope reads;
  std::string user, folder;
  const std::string root = RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path");
  if (!RegGetCurrentUser(&user) || !RegGetCurrentFolder(&folder) || root.empty())
    return kInvalidRegistryEntry;
  // MakeControlPath builds the path from m_userFolder, so the folder must be set first.
  m_userName = user;
  m_userFolder = folder;
  const Status status = MakeControlPath(false);
  if (status != kOk) return status;
  return LoadFile(m_controlPath);
}

Status CPsUserCtrl::LoadExisting() {
  const Status status = MakeControlPath(false);
  if (status != kOk) return status;
  if (LoadFile(m_controlPath) != kOk) return m_loadStatus;
  // Tells LoadOrCreate that the file's contents are already in memory, so it saves without reading
  // them back over later edits.
  m_loaded = true;
  return kOk;
}

// Reads the whole file into memory and then unpacks it there. On failure the fields read before
// the fault keep their new values and the rest keep their old ones, so check the status before
// using the object.
Status CPsUserCtrl::LoadFile(const std::string& path) {
  m_loadStatus = kOk;
  if (!FileExists(path)) return m_loadStatus = kFileNotFound;
  std::vector<BYTE> bytes;
  size_t consumed = 0;
  Status status = kOk;
  try {
    CFile file;
    CFileException error;
    if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyWrite, &error))
      return m_loadStatus = FileExceptionToStatus(error.m_cause);
    const DWORD length = file.GetLength();
    bytes.resize(length);
    if (length && file.Read(bytes.data(), length) != length)
      AfxThrowFileException(CFileException::endOfFile, -1, path.c_str());
    file.Close();

    CMemFile memory(bytes);
    CArchive ar(&memory, CArchive::load, 4096);
    // Set after the early returns above, so those leave no pointer to a local behind.
    t_consumed = &consumed;
    t_length = bytes.size();
    try {
      // With a file of 8 bytes the version and user id load, the count is 8 and equals the size,
      // so the end of file is a success. With 10 bytes, where the name is cut, the count is still
      // 8 and the status is kEndOfFile.
      Serialize(ar);
    } catch (CArchiveException* e) {
      // An earlier, shorter layout ends between two values; a file cut inside one is damaged.
      if (e->m_cause == CArchiveException::endOfFile)
        status = consumed == bytes.size() ? kOk : kEndOfFile;
      else
        status = ArchiveExceptionToStatus(e->m_cause);
      e->Delete();
    }
    // Abort closes the archive without throwing, even after a failed read.
    ar.Abort();
  } catch (CFileException* e) {
    status = FileExceptionToStatus(e->m_cause);
    e->Delete();
  } catch (CArchiveException* e) {
    status = ArchiveExceptionToStatus(e->m_cause);
    e->Delete();
  } catch (CMemoryException* e) {
    status = kOutOfMemory;
    e->Delete();
  } catch (const std::bad_alloc&) {
    status = kOutOfMemory;
  }
  // Reached after each of the handlers above, so a failed load does not leave the shared pointer
  // aimed at this call's local.
  t_consumed = nullptr;
  t_length = 0;
  // Done after a failed load as well, since part of the rows may already have been replaced.
  const CPsCtrl::SharedRegistryValues shared = CPsCtrl::ReadSharedRegistryValues();
  for (auto& ctrl : m_ctrls) ctrl->TakeRegistryValues(shared);
  return m_loadStatus = status;
}

// The object is serialised to memory before the file is touched, so a failure while serialising
// leaves the existing file as it was.
Status StoreObjectToFile(CObject& object, const std::string& path) {
  std::string bytes;
  try {
    CMemFile memory;
    CArchive ar(&memory, CArchive::store, 4096);
    object.Serialize(ar);
    ar.Close();
    bytes.assign(memory.GetData().begin(), memory.GetData().end());
  } catch (CArchiveException* e) {
    const Status status = ArchiveExceptionToStatus(e->m_cause);
    e->Delete();
    return status;
  } catch (CFileException* e) {
    const Status status = FileExceptionToStatus(e->m_cause);
    e->Delete();
    return status;
  } catch (CException* e) {
    // The base class comes after the two specific handlers, or it would catch their exceptions
    // first and lose the cause.
    e->Delete();
    return kOutOfMemory;
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  if (!ReplaceFileAtomically(path, bytes)) {
    // Read straight after the failed call, before another system call can change it. If the error
    // maps to kOk, kIoError is returned so that a failure is not reported as success.
    const Status status = MapSystemError(GetLastError());
    return status != kOk ? status : kIoError;
  }
  return kOk;
}

Status CPsUserCtrl::SaveFile(const std::string& path) { return StoreObjectToFile(*this, path); }

// On the first call with a file present, the file's values replace those in memory, so settings
// should be edited after that call. Later calls save what is in memory.
Status CPsUserCtrl::LoadOrCreate() {
  CopyUserToCtrls();
  Status status = MakeControlPath(true);
  if (status != kOk) return status;
  const bool exists = FileExists(m_controlPath);
  if (exists && !m_loaded) {
    // Read what is there first; a file that cannot be read is reported, never overwritten.
    status = LoadFile(m_controlPath);
    if (status != kOk) return status;
    m_loaded = true;
    // The load may have replaced the user name, id and folder as well as the controls, so the
    // controls are brought into line again before saving.
    CopyUserToCtrls();
  }
  if (!exists) {
    // Without a file, and with all controls still unconfigured, nothing is written and the result
    // is kOk.
    bool anyConfigured = false;
    for (const auto& ctrl : m_ctrls) anyConfigured |= ctrl->m_storeCode != kStoreNotConfigured;
    if (!anyConfigured) return kOk;
  }
  status = SaveFile(m_controlPath);
  // The file now holds these settings: a later call must not read it back over unsaved edits.
  if (status == kOk) m_loaded = true;
  return status;
}

// Each preference is written when reading it fails or the stored value differs, so an unchanged
// one causes no write. A type without a control gives 3 for both.
void CPsUserCtrl::PushSyncPreferences(CPsUserDataLib* library, int32_t userId, int32_t conduitType) {
  if (!library) return;
  int32_t permanent = 3, temporary = 3;
  GetSyncPreferences(GetCtrl(conduitType), &permanent, &temporary);
  const uint32_t tag = ConduitIdForType(conduitType);
  // The computed preferences run from 0 to 3, so this start value cannot pass for a match.
  int32_t stored = -1;
  if (library->GetUserPermSyncPreferences(userId, tag, &stored) != 0 || stored != permanent)
    library->SetUserPermSyncPreferences(userId, tag, permanent);
  stored = -1;
  if (library->GetUserTempSyncPreferences(userId, tag, &stored) != 0 || stored != temporary)
    library->SetUserTempSyncPreferences(userId, tag, temporary);
}

}  // namespace qm
