/*
 * Carries a store module through a sync: it finds the user's settings, connects to a root, opens
 * the folders to be synced, passes records out and in, and saves the key archives at the close.
 * openFileSAM needs the folder states that initializeSAM builds and a root made by connectSAM or
 * getRoot; closeFileSAM then saves and releases what was opened. Each folder has a state in
 * m_states, and switching folders copies that state into the members the record operations read.
 * The operations run inside SamExceptionNet, which is given the status to use when an exception
 * ends them.
 */
#include "samplugins/desktopstore/store/ol_sam.h"

#include <cstring>
#include <string>

#include "foundation/control_file.h"
#include "foundation/crash_report.h"
#include "foundation/map_file.h"
#include "foundation/resolve_email.h"
#include "foundation/text_utils.h"
#include "platform/classlib/exceptions.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/store/conduit_link.h"
#include "samplugins/desktopstore/store/exception_net.h"
#include "samplugins/desktopstore/store/key_archive.h"
#include "samplugins/desktopstore/store/mapi_utils.h"
#include "samplugins/desktopstore/store/module_strings.h"
#include "samplugins/desktopstore/store/ol_folder.h"
#include "samplugins/desktopstore/store/store_log.h"
#include "samplugins/desktopstore/store/store_support.h"
#include "samplugins/folder_list.h"

namespace qm {

// Lives from COLDLL::InitInstance to COLDLL::ExitInstance and is null again afterwards.
COLSam* g_lpoOLSam = nullptr;

namespace {

// A root whose Version() is below this counts as an old client: 0x80004 does, 0x80005 does not.
constexpr uint32_t kOldClientVersion = 0x80005;
constexpr int kResolveOptionWord = 59;
constexpr uint32_t kOptionBit24 = 0x01000000;
// Replaces option word 59 as a whole when bit 24 is missing from it. The value carries bit 24
// itself, so a map that was corrected once passes the test in GetCFieldMap.
constexpr uint32_t kForcedOptionWord = 0x01000006;

void ApiLine(const char* operation) {
  TraceLogApi((std::string("\nAPI: COLSam::") + operation + "()").c_str());
}

// The operation's failure code when an exception ends it (the fixed code of its export where the
// operation would otherwise report success).
constexpr Status kFailGetRecord = 720, kFailGetMapInfo = 718, kFailPutMapInfo = 719, kFailClose = 722,
                 kFailTerminate = 724, kFailAbort = 725, kFailDisconnect = 723;

// Null and all-blank text both give an empty string. For " \tab\r\n" the first kept character is
// at 2 and the last at 3, so substr(2, 2) returns "ab".
std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Module life

BOOL COLDLL::InitInstance(HINSTANCE instance) {
  StartStoreLog();
  TraceLogApi("COLDLL::InitInstance()");
  g_lpoOLSam = new COLSam;
  TraceLogPointer("0x%08x g_lpoOLSam = new COLSam in COLDLL\n", g_lpoOLSam);
  // The status is not looked at, so the module loads even when the user's control cannot be read;
  // initializeSAM builds the control again and does report the failure.
  g_lpoOLSam->InitInstance();
  // Takes the place of the handle the constructor got from StoreModuleInstance(). LoadString and
  // the field list use it to find the module's resources.
  g_lpoOLSam->m_hInstance = instance;
  return TRUE;
}

int COLDLL::ExitInstance() {
  TraceLogApi("COLDLL::ExitInstance()");
  // The pointer is cleared after the delete, so a second call finds nothing to release.
  if (g_lpoOLSam) {
    g_lpoOLSam->UninitInstance();
    TraceLogPointer("delete 0x%08x g_lpoOLSam in COLDLL\n", g_lpoOLSam);
    delete g_lpoOLSam;
    g_lpoOLSam = nullptr;
  }
  return 0;
}

COLSam::COLSam() { m_hInstance = StoreModuleInstance(); }

// Folders go before the root because they were obtained from it. The root is deleted here and not
// in UninitInstance, so one that is still connected lasts until the object itself goes.
COLSam::~COLSam() {
  ReleaseStateFolders();
  if (m_lpoOutlookRoot) {
    m_lpoOutlookRoot->UninitInstance();
    delete m_lpoOutlookRoot;
    m_lpoOutlookRoot = nullptr;
  }
}

Status COLSam::InitInstance() {
  TraceLogApi("COLSam::InitInstance()\n");
  const Status status = GetCPsCtrl();
  // This map is empty: no file is read until GetCFieldMap replaces it. It is made even when the
  // control failed to load.
  m_fieldMap = std::make_unique<CPsMapFile>();
  m_CFieldMap = m_fieldMap.get();
  if (status == 0 && (!m_CPsCtrl || !m_ctrl || !m_CFieldMap)) return kOutOfMemory;
  return status;
}

// The order matters: the folders are released while the states still hold their pointers, and only
// then are the states removed.
Status COLSam::UninitInstance() {
  TraceLogApi("COLSam::UninitInstance()\n");
  if (m_lpoFields) {
    m_lpoFields->UninitInstance();
    TraceLogPointer("delete 0x%08x m_lpoFields in COLSam::UninitInstance\n", m_lpoFields.get());
    m_lpoFields.reset();
  }
  ReleaseStateFolders();
  m_states.RemoveAll();
  // These pointers were copied from the states just removed, so they are cleared along with them.
  SetCurrentKeys(nullptr, nullptr);
  m_folder = nullptr;
  m_CPsCtrl.reset();
  m_ctrl = nullptr;
  m_fieldMap.reset();
  m_CFieldMap = nullptr;
  return 0;
}

// Replaces the user control and the per-type control taken from it. Both members are cleared first
// and set together on success, so a failure leaves both null; whatever went wrong, the caller sees
// kStatusControlMissing.
Status COLSam::GetCPsCtrl() {
  RegistryReadScope reads;  // building the control reads the same few values many times
  m_CPsCtrl.reset();
  m_ctrl = nullptr;
  auto control = std::make_unique<CPsUserCtrl>();
  Status status = control->LoadForCurrentUser();
  if (status == 0) {
    // An item type of 0 means no file has been named yet, as at module start; type 2 stands in for
    // it then. initializeSAM calls again once the real type is known.
    m_ctrl = control->GetCtrl(m_itemType ? int32_t(m_itemType) : 2);
    if (!m_ctrl) status = kOutOfMemory;
  }
  if (status != 0) {
    TraceLogFormat("new m_CPsCtrl error %ld in COLSam::GetCPsCtrl()\n", uint32_t(int32_t(status)));
    m_ctrl = nullptr;
    return kStatusControlMissing;
  }
  // Moving the unique_ptr does not move the object it owns, so the m_ctrl obtained above stays
  // valid.
  m_CPsCtrl = std::move(control);
  return 0;
}

// Only a missing control fails this call. A map file that cannot be read is logged and the new map
// is used as it stands, with option word 59 still forced below if it lacks bit 24.
Status COLSam::GetCFieldMap() {
  if (!m_ctrl) {
    const Status status = GetCPsCtrl();
    if (status != 0) return status;
  }
  m_fieldMap = std::make_unique<CPsMapFile>();
  m_CFieldMap = m_fieldMap.get();
  const Status read = m_fieldMap->ReadMapFile(m_ctrl->GetMapFilePath());
  if (read != 0) TraceLogFormat("FMapError %ld in COLSam::GetCFieldMap()\n", uint32_t(int32_t(read)));
  if (!(m_fieldMap->OptionWord(kResolveOptionWord) & kOptionBit24))
    m_fieldMap->SetOptionWord(kResolveOptionWord, kForcedOptionWord);
  return 0;
}

// Before a map exists the base class supplies the word.
uint32_t COLSam::MapOptionWord() const {
  return m_CFieldMap ? m_CFieldMap->OptionWord(kResolveOptionWord) : COLSamItems::MapOptionWord();
}

// ---------------------------------------------------------------------------------------------
// Folder states

void COLSam::LoadStates(const fileObject* file) {
  TraceLog("COLSam::LoadStates()\n");
  TraceLogPointer("FLIST = 0x%08x\n", file ? file->folderList : nullptr);
  // Old states and the members copied from them go first, so a null file leaves no states and no
  // current folder.
  m_states.RemoveAll();
  SetCurrentKeys(nullptr, nullptr);
  m_folder = nullptr;
  if (!file) return;
  auto add = [&](int32_t index, const std::string& folderId) {
    COLFolderState state;
    state.Reset();
    state.index = index;
    state.folderId = folderId;
    if (m_ctrl) {
      state.currRefPath = m_ctrl->GetCurrRefFilePath(index);
      state.archRefPath = m_ctrl->GetArchRefFilePath(index);
    }
    state.currentKeys->SetFolder(folderId, file->samKind, file->dataType);
    // The first folder is left unmarked even when more follow: a list of three gets 0,
    // kStateSeveralFolders, kStateSeveralFolders.
    state.flags = index > 0 ? kStateSeveralFolders : 0;
    m_states.Append(state);
  };
  const auto* list = static_cast<const FolderListDef*>(file->folderList);
  // Without a folder list the file's own path names the single folder. It is taken as it is, while
  // list entries are trimmed.
  if (!list) {
    add(0, file->path ? file->path : "");
  } else {
    for (uint32_t i = 0; i < list->count; ++i) {
      const char* text = list->folders ? list->folders[i] : nullptr;
      TraceLog("FolderID = ");
      TraceLog(text ? text : "");
      TraceLog("\n");
      // A null entry still gets a state, with an empty id, so that state indexes keep matching the
      // positions in the list.
      add(int32_t(i), Trimmed(text));
    }
  }
  // This moves only the position within m_states. The members such as m_cstrFolderID change when a
  // switch applies a state.
  m_states.SetCurrentIndex(0);
}

// m_keyArchive is a second name for the current archive, so the two must change together; setting
// m_currentKeys alone would leave it pointing at the previous folder's keys.
void COLSam::SetCurrentKeys(COLKeyArchive* current, COLKeyArchive* archive) {
  m_currentKeys = current;
  m_archiveKeys = archive;
  m_keyArchive = current;
}

// Makes a state current by copying it into the members. The copy goes one way: a later change to
// m_folder reaches the state only through SetStateFolder.
void COLSam::ApplyFolderState(const COLFolderState& state) {
  m_folderIndex = state.index;
  m_cstrFolderID = state.folderId;
  m_flags = state.flags;
  m_folder = state.folder;
  SetCurrentKeys(state.currentKeys, state.archiveKeys);
  m_currRefPath = state.currRefPath;
  m_archRefPath = state.archRefPath;
}

// At the end of the list the members are left as they were, so the last folder visited stays
// current until another switch.
bool COLSam::NextFolderState() {
  COLFolderState state;
  if (!m_states.GetNext(&state)) return false;
  ApplyFolderState(state);
  return true;
}

// An index that no state has leaves the current folder unchanged.
bool COLSam::SwitchToFolderStateIndex(int32_t index) {
  COLFolderState state;
  if (!m_states.FindIndex(index, &state)) return false;
  ApplyFolderState(state);
  return true;
}

bool COLSam::SwitchToFolderState(const std::string& folderId) {
  COLFolderState state;
  if (!m_states.FindFolderID(folderId, &state)) return false;
  ApplyFolderState(state);
  return true;
}

// Picks the folder for an incoming record. A record without a parent field goes to the first
// folder; one naming a folder that has no state returns false and leaves the current folder as it
// was.
bool COLSam::SwitchToParentFolderState() {
  std::string parent;
  if (!GetParentFolderField(&parent)) return SwitchToFirstFolderState();
  if (SwitchToFolderState(parent)) return true;
  TraceLog("Could not switch to correct state in COLSam :: SwitchToParentFolderState()\n");
  return false;
}

// Frees the folder of each state. The walk works on copies, so the null has to be written back
// with UpdateCurrent; otherwise the state would keep a pointer to a deleted folder and a second
// call would delete it again.
void COLSam::ReleaseStateFolders() {
  ResetFolderStates();
  COLFolderState state;
  while (m_states.GetNext(&state)) {
    if (!state.folder) continue;
    state.folder->UninitInstance();
    delete state.folder;
    state.folder = nullptr;
    m_states.UpdateCurrent(state);
  }
  m_folder = nullptr;
}

// Writes the folder into the state m_states stands on, which must be the one applied last. With no
// current state it does nothing.
void COLSam::SetStateFolder(COLFolder* folder) {
  COLFolderState state;
  if (!m_states.GetCurrent(&state)) return;
  state.folder = folder;
  m_states.UpdateCurrent(state);
}

// Without a field map or a control, the options that depend on them keep the defaults of
// ContactOptions.
ContactOptions COLSam::GetContactOptions() const {
  ContactOptions options;
  options.resolveLater = m_addressResolve != 0;
  options.oldClient = m_oldClient != 0;
  if (m_CFieldMap) {
    options.mailingOption9 = m_CFieldMap->OptionWord(9);
    options.mailingOption10 = m_CFieldMap->OptionWord(10);
    options.emailMode = m_CFieldMap->OptionWord(11);
    options.journalNew = m_CFieldMap->OptionWord(13);
    options.fileAsOrder = m_CFieldMap->OptionWord(14);
  }
  if (m_ctrl) options.resolveListPath = m_ctrl->GetEmailResolveFilePath();
  return options;
}

// ---------------------------------------------------------------------------------------------
// The root

void COLSam::DeleteRoot(const char* line) {
  // Safe to call with no root. The line is a trace format that takes the pointer, and null skips
  // the trace.
  if (!m_lpoOutlookRoot) return;
  m_lpoOutlookRoot->UninitInstance();
  if (line) TraceLogPointer(line, m_lpoOutlookRoot);
  delete m_lpoOutlookRoot;
  m_lpoOutlookRoot = nullptr;
  m_rootOwned = 0;
}

Status COLSam::MakeRoot(bool locateOnly) {
  m_lpoOutlookRoot = new COLRoot(this);
  TraceLogPointer("0x%08x m_lpoOutlookRoot = new COLRoot in COLSam::connectSAM\n", m_lpoOutlookRoot);
  // Set before InitInstance so that it is in place while the root starts.
  m_lpoOutlookRoot->SetLocateOnly(locateOnly);
  Status status = m_lpoOutlookRoot->InitInstance();
  // Read before the status is tested because a failed root is deleted just below; the old-client
  // flag therefore reflects the version even after a failed start.
  m_oldClient = m_lpoOutlookRoot->Version() < kOldClientVersion ? 1 : 0;
  if (status != 0) {
    // A root that did not start is never handed out or used.
    status = m_lpoOutlookRoot->CheckEnvironment(status);
    DeleteRoot(nullptr);
  }
  return status;
}

// Uses a root that getRoot already made, and otherwise makes one and marks it as owned, which is
// what lets disconnectSAM delete it. The time zone, connect time and label are refreshed on each
// successful connect, whichever root is used.
Status COLSam::connectSAM(samINSTDef*) {
  ApiLine("connectSAM");
  return SamExceptionNet("connectSAM", -1, [&]() -> Status {
    if (!m_lpoOutlookRoot) {
      const Status status = MakeRoot(m_locateOnly != 0);
      m_locateOnly = 0;  // the message holds for this one connection
      if (status != 0) return status;
      m_rootOwned = 1;
    }
    TIME_ZONE_INFORMATION zone{};
    GetTimeZoneInformation(&zone);
    CaptureZone(zone, GetDisableAutoDaylightTimeSet());
    GetCurrentOleDate(&m_connectTime);
    m_reservedLabel = LoadFieldLabel(kStrReservedLabel);
    return 0;
  });
}

Status COLSam::disconnectSAM(samINSTDef*) {
  ApiLine("disconnectSAM");
  return SamExceptionNet("disconnectSAM", kFailDisconnect, [&]() -> Status {
    // A root that conduits still hold is theirs to release.
    if (m_rootOwned && m_lpoOutlookRoot && m_clientCount <= 0)
      DeleteRoot("delete 0x%08x m_lpoOutlookRoot in COLSam::disconnectSAM\n");
    // Ownership ends here even when clients keep the root alive; from then on releaseRoot deletes
    // it when the last of them lets go.
    m_rootOwned = 0;
    return 0;
  });
}

// Shares one root among several conduits and tells the caller when the last expected type has
// asked. A call without a type list counts as a client each time. With a list, only the call that
// stores it counts, so conduits working from one list are a single client together.
int32_t COLSam::getRoot(IOLRoot** root, int32_t* allReceived, tagSyncTypeArray* types, int32_t dataType) {
  if (!root || !allReceived) return -1;
  return SamExceptionNet("getRoot", -1, [&]() -> Status {
    *root = nullptr;
    *allReceived = 0;
    Status status = 0;
    if (!m_lpoOutlookRoot) status = MakeRoot(false);
    if (status == 0) {
      if (!types) {
        ++m_clientCount;
      } else if (m_syncTypes.size == 0) {
        std::memcpy(&m_syncTypes, types, sizeof m_syncTypes);
        // The size is set to the same value in both structures, whatever the caller put there,
        // because getRoot compares them byte for byte. A nonzero size also marks the list as
        // stored.
        m_syncTypes.size = sizeof(tagSyncTypeArray);
        m_receivedTypes = tagSyncTypeArray{};
        m_receivedTypes.size = sizeof(tagSyncTypeArray);
        ++m_clientCount;
      }
      // Marks this caller's type before the comparison, so the call that completes the list
      // already gets 1. With types A and B listed, the call for A leaves B unmarked and gets 0,
      // and the call for B gets 1.
      ReceiveThisType(dataType);
      *allReceived = std::memcmp(&m_receivedTypes, &m_syncTypes, sizeof m_syncTypes) == 0 ? 1 : 0;
    }
    // A failed MakeRoot leaves the member null, so the caller gets a null root along with the
    // status.
    if (m_lpoOutlookRoot) *root = m_lpoOutlookRoot;
    return status;
  });
}

// Copies the type into the same slot it has in the stored list, which keeps the comparison in
// getRoot independent of the order of the calls. The loop relies on the four type words lying next
// to each other, starting at addressBook.
void COLSam::ReceiveThisType(int32_t dataType) {
  uint32_t* listed = &m_syncTypes.addressBook;
  uint32_t* received = &m_receivedTypes.addressBook;
  for (int i = 0; i < 4; ++i)
    if (listed[i] == uint32_t(dataType) && dataType != 0) received[i] = uint32_t(dataType);
}

// Answers 1 on success, which is why the exception code is 0. The root goes when the last client
// releases it, or at once when force is 1; the type lists are cleared with it so that the next
// getRoot can store a new one.
int32_t COLSam::releaseRoot(int32_t force) {
  return SamExceptionNet("releaseRoot", 0, [&]() -> Status {
    --m_clientCount;
    if (m_lpoOutlookRoot && (m_clientCount < 1 || force == 1)) {
      DeleteRoot(nullptr);
      m_clientCount = 0;
      m_syncTypes = tagSyncTypeArray{};
      m_receivedTypes = tagSyncTypeArray{};
    }
    return 1;
  });
}

bool COLSam::IsMapiEmailMethod() {
  // During the root's start-up the flag is not set yet: its version decides.
  const uint32_t version = m_lpoOutlookRoot ? m_lpoOutlookRoot->Version() : 0;
  // A version of 0 means that there is no root or its version is unknown, and does not count as
  // old.
  return m_addressResolve != 0 || m_oldClient != 0 || (version != 0 && version < kOldClientVersion);
}

// A setting of 2 turns address resolving on and 1 turns it off. For other values the root decides:
// on if its EPatch() is nonzero, off if it is zero or there is no root. Without a control the flag
// stays 0.
void COLSam::ReadResolveOption() {
  m_addressResolve = 0;
  if (!m_ctrl) return;
  CResolveOptions options;
  options.LoadForUser(m_ctrl->m_userName);
  m_emailRegistryValue = options.m_raw;
  if (options.m_setting3 == 2)
    m_addressResolve = 1;
  else if (options.m_setting3 == 1)
    m_addressResolve = 0;
  else
    m_addressResolve = m_lpoOutlookRoot && m_lpoOutlookRoot->EPatch() != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// SAM operations

Status COLSam::getFormatListSAM(samINSTDef*, uint32_t, HGLOBAL* block) {
  ApiLine("getFormatListSAM");
  return SamExceptionNet("getFormatListSAM", -1, [&]() -> Status {
    if (!block) return -1;
    SamFormatDef def;
    std::memset(&def, 0, sizeof def);
    def.tag = FourCC("MRLX");
    def.formatCode = def.formatCode2 = def.samKind = FourCC("Ren ");
    def.word16 = 15;
    def.capabilities = 7;
    // A missing string leaves the name empty and the format is still listed.
    if (LoadString(m_hInstance, kStrFormatName, def.name, sizeof def.name) <= 0) def.name[0] = 0;
    return AppendFormatRecord(block, def) ? 0 : -1;
  });
}

Status COLSam::getFormatDescSAM(samINSTDef*, uint32_t, char* text, uint32_t size) {
  ApiLine("getFormatDescSAM");
  return SamExceptionNet("getFormatDescSAM", kStatusNoDescription, [&]() -> Status {
    char buffer[256] = {};
    if (LoadString(m_hInstance, kStrFormatDescription, buffer, 255) <= 0) return kStatusNoDescription;
    // A null or zero-sized buffer still gets success, as long as the description string exists.
    if (text && size) CopyText(text, size, buffer);
    return 0;
  });
}

Status COLSam::getDefaultFileSAM(samINSTDef*, uint32_t, char*, uint32_t, char* text, uint32_t textSize) {
  ApiLine("getDefaultFileSAM");
  return SamExceptionNet("getDefaultFileSAM", -1, [&]() -> Status {
    // There is no default file to offer: the answer is an empty name and success.
    if (text && textSize) text[0] = 0;
    return 0;
  });
}

// Files are not recognized by content here, so the answer is the same for each one.
Status COLSam::recognizeFileSAM(samINSTDef*, recognizeFileDef*) {
  ApiLine("recognizeFileSAM");
  return SamExceptionNet("recognizeFileSAM", kStatusNotRecognized,
                         [&]() -> Status { return kStatusNotRecognized; });
}

// Prepares a sync for one item type; no folder is opened yet. The steps depend on each other: the
// item type selects the control in GetCPsCtrl, and LoadStates takes each folder's reference file
// paths from that control.
Status COLSam::initializeSAM(samINSTDef*, fileObject* file, int16_t mode, int16_t access) {
  ApiLine("initializeSAM");
  return SamExceptionNet("initializeSAM", -1, [&]() -> Status {
    m_accessMode = mode;
    m_accessWord = access;
    // Indexed by mode, from 1 to 3; entry 0 only fills the place. The field map mode is traced on
    // its own.
    static const char* const kModes[] = {nullptr, "\tmodeUNLOAD\n", "\tmodeFASTUNLOAD\n", "\tmodeUPDATE\n"};
    if (mode >= 1 && mode <= 3) TraceLog(kModes[mode]);
    if (mode == kModeFieldMap) TraceLog("\tmodeFIELDMAP\n");
    if (!file) {
      TraceLog("theFile == NULL in COLSam :: initializeSAM()\n");
      return -1;
    }
    BindConduitMessage(int32_t(file->dataType), kStoreModuleName);
    TickleHook(0, nullptr);
    m_itemType = file->dataType;
    const Status status = GetCPsCtrl();
    if (status != 0) return status;
    LoadStates(file);
    // LoadStates does not apply a state, so the first folder's paths are set here directly.
    m_currRefPath = m_ctrl->GetCurrRefFilePath(0);
    m_archRefPath = m_ctrl->GetArchRefFilePath(0);
    m_disableCheckNames = 0;
    if (m_itemType == kItemContact) {
      DWORD value = 0;
      // Looked up for contacts only. A value that is absent or unreadable leaves the name check
      // enabled.
      if (RegReadDword(HKEY_CURRENT_USER, m_ctrl->m_conduitKey, "DisableCheckNames", &value) == ERROR_SUCCESS)
        m_disableCheckNames = value != 0;
    }
    return 0;
  });
}

Status COLSam::OpenStateFolder() {
  TraceLogString("m_cstrFolderID = %s\n", m_cstrFolderID.c_str());
  COLFolder* folder = nullptr;
  // An id that begins with a backslash is a folder path; anything else, an empty id included, is
  // looked up as an entry id.
  const Status status = !m_cstrFolderID.empty() && m_cstrFolderID[0] == '\\'
                            ? m_lpoOutlookRoot->GetFolderFromPath(m_cstrFolderID.c_str(), &folder)
                            : m_lpoOutlookRoot->GetFolderFromID(m_cstrFolderID.c_str(), &folder);
  // Stored before the status is examined, so a folder that came back together with an error is
  // still released by closeFileSAM.
  if (folder) {
    m_folder = folder;
    SetStateFolder(folder);
  }
  // Missing permission keeps its own status for the caller; other failures all become
  // kStatusFolderOpenFailed.
  if (status == kStatusNoPermissions) {
    TraceLogFormat("No Permissions 0x%08x\n", uint32_t(status));
    return kStatusNoPermissions;
  }
  if (status != 0 || !folder) {
    TraceLogFormat("Returning mapiOpenFolderFailed 0x%08x\n", uint32_t(int32_t(status)));
    return kStatusFolderOpenFailed;
  }
  return 0;
}

// Opens each folder in turn and fills its key archive as the access mode demands. Failing on one
// folder closes them all, so records are not exchanged with only part of the list open. On success
// the first folder is current again.
Status COLSam::openFileSAM(samINSTDef* inst, fileObject* file, void*) {
  ApiLine("openFileSAM");
  return SamExceptionNet("openFileSAM", kStatusOpenFailed, [&]() -> Status {
    if (!file || !m_lpoOutlookRoot) {
      TraceLog("theFile || !m_lpoOutlookRoot in COLSam::openFileSAM()\n");
      return kStatusOpenFailed;
    }
    m_itemType = file->dataType;
    m_mapOnly = 0;
    ResetFolderStates();
    if (!m_lpoFields) {
      m_lpoFields = std::make_unique<COLFields>();
      TraceLogPointer("0x%08x m_lpoFields = new COLFields in COLSam::openFileForMapSAM\n", m_lpoFields.get());
      m_lpoFields->InitInstance(m_itemType, m_hInstance);
    }
    while (NextFolderState()) {
      const Status opened = OpenStateFolder();
      if (opened != 0) {
        // Folders opened so far are released; nothing is saved.
        m_accessMode = 0;
        closeFileSAM(inst, file, nullptr);
        return opened;
      }
      HRESULT hr = S_OK;
      const char* failLine = nullptr;
      IMAPIFolder* mapi = m_folder->GetMAPIFolder();
      // Done before the keys are loaded, so that items left half made by an earlier run do not
      // enter the archive as real ones. Field map mode leaves the folder's contents alone.
      if (m_accessMode != kModeFieldMap) RemoveUnmadeItems(mapi);
      switch (m_accessMode) {
        case kModeUnload:
        case kModeFieldMap:
          hr = m_currentKeys->Load(mapi, nullptr);
          failLine = "m_current_keys->Load() failed: 0x%08x\n";
          break;
        // The archive file is loaded first because Load compares the folder with it to find what
        // was added, changed or deleted. closeFileSAM writes that file at the end of an update, so
        // the comparison is against the last update that was saved.
        case kModeFastUnload:
          hr = m_archiveKeys->LoadFrom(m_archRefPath);
          failLine = "m_archive_keys->LoadFrom() failed: 0x%08x\n";
          if (SUCCEEDED(hr)) {
            hr = m_currentKeys->Load(mapi, m_archiveKeys);
            failLine = "m_current_keys->Load() failed: 0x%08x\n";
          }
          if (SUCCEEDED(hr)) {
            TraceLogFormat("\t%d Added\n", uint32_t(m_currentKeys->Added()));
            TraceLogFormat("\t%d Changed\n", uint32_t(m_currentKeys->Changed()));
            TraceLogFormat("\t%d Deleted\n", uint32_t(m_currentKeys->Deleted()));
            TraceLogFormat("\t%d Total\n", uint32_t(m_currentKeys->Total()));
          }
          break;
        // Starts from the keys that closeFileSAM saved to the same path after an unload, not from
        // a new look at the folder.
        case kModeUpdate:
          hr = m_currentKeys->LoadFrom(m_currRefPath);
          failLine = "m_current_keys->LoadFrom() failed: 0x%08x\n";
          break;
        default:
          break;
      }
      if (FAILED(hr)) {
        // With mode 0, closeFileSAM matches none of its saving cases, so the reference files on
        // disk stay as they were.
        m_accessMode = 0;
        closeFileSAM(inst, file, nullptr);
        TraceLogFormat(failLine, uint32_t(hr));
        return kStatusOpenFailed;
      }
    }
    SwitchToFirstFolderState();
    const Status status = GetCFieldMap();
    if (status != 0) TraceLogFormat("GetCFieldMap() failed: 0x%08x\n", uint32_t(int32_t(status)));
    ClearCurrentModStamp();
    if (status != 0) TraceLogFormat("COLSam::openFileSAM() returning: 0x%08x\n", uint32_t(int32_t(status)));
    return status;
  });
}

// Puts the list beside the reference file: "C:\d\cur.ref" gives "C:\d\cur_Unmade.dat". A dot
// counts as an extension only after the last slash. In "C:\a.b\cur" the dot is at 4 and the slash
// at 6, so nothing is cut and the suffix is appended.
std::string COLSam::UnmadeItemsPath() const {
  const size_t dot = m_currRefPath.rfind('.');
  const size_t slash = m_currRefPath.find_last_of("\\/");
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (extension ? m_currRefPath.substr(0, dot) : m_currRefPath) + "_Unmade.dat";
}

// Notes an item for RemoveUnmadeItems to delete when this folder is next opened. The file holds
// one entry id in hex per line; the whole list is rewritten with the new line at its end.
void COLSam::KeepUnmadeItem(const SBinary& entryId) {
  if (m_currRefPath.empty()) return;
  std::string hex;
  EntryIDToHex(&hex, &entryId);
  std::string list;
  ReadWholeFile(UnmadeItemsPath(), &list);
  if (!ReplaceFileAtomically(UnmadeItemsPath(), list + hex + "\r\n"))
    TraceLog("Couldn't note the unfinished item for the next HotSync\n");
}

// Deletes the items noted by KeepUnmadeItem and keeps on the list only those that could not be
// deleted. Blank or unreadable lines are dropped.
void COLSam::RemoveUnmadeItems(IMAPIFolder* folder) {
  std::string list;
  if (m_currRefPath.empty() || !folder || !ReadWholeFile(UnmadeItemsPath(), &list)) return;
  std::string left;
  size_t from = 0;
  while (from < list.size()) {
    size_t end = list.find('\n', from);
    // A last line without a line break runs to the end of the text; from then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = list.size();
    std::string hex = list.substr(from, end - from);
    from = end + 1;
    if (!hex.empty() && hex.back() == '\r') hex.pop_back();
    SBinary* id = nullptr;
    if (hex.empty() || !EntryIDFromStr(&id, hex.c_str()) || !id) continue;
    ULONG status = 0;
    // One the folder no longer holds is gone already.
    const bool there = SUCCEEDED(folder->GetMessageStatus(id->cb, id->lpb, 0, &status));
    ENTRYLIST one = {1, id};
    // Compared with S_OK rather than tested with FAILED because MAPI reports a partly completed
    // delete with a success code. Such an item stays on the list for another try.
    if (there && folder->DeleteMessages(&one, 0, nullptr, 0) != S_OK) {
      TraceLog("Couldn't take out an item an earlier HotSync left unfinished\n");
      left += hex + "\r\n";
    } else if (there) {
      TraceLog("Took out an item an earlier HotSync left unfinished\n");
    }
    MAPIFreeBuffer(id);
  }
  // An empty list removes the file, so the next open has nothing to read.
  if (left.empty() ? !DeleteFile(UnmadeItemsPath().c_str()) : !ReplaceFileAtomically(UnmadeItemsPath(), left))
    TraceLog("Couldn't update the list of unfinished items\n");
}

// Prepares the field list alone, without opening a folder. m_mapOnly makes getRecordSAM answer
// that there are no records and limits closeFileSAM to the first state.
Status COLSam::openFileForMapSAM(samINSTDef*, fileObject* file) {
  ApiLine("openFileForMapSAM");
  return SamExceptionNet("openFileForMapSAM", kStatusOpenFailed, [&]() -> Status {
    if (!file || !m_lpoOutlookRoot) return kStatusOpenFailed;
    m_itemType = file->dataType;
    SwitchToFirstFolderState();
    ApiLine("openFileForMapSAM");
    // The assignment below destroys the old list, so it has to be shut down first.
    if (m_lpoFields) m_lpoFields->UninitInstance();
    m_lpoFields = std::make_unique<COLFields>();
    TraceLogPointer("0x%08x m_lpoFields = new COLFields in COLSam::openFileForMapSAM\n", m_lpoFields.get());
    m_lpoFields->InitInstance(m_itemType, m_hInstance);
    m_mapOnly = 1;
    return 0;
  });
}

// Fills the caller's record and reports the fields one at a time through the callback. Without a
// field list, that is before a file is opened, it still succeeds but reports no fields.
Status COLSam::getMapInfoSAM(samINSTDef*, FieldDefCallback callback, mapInfoDef* info) {
  ApiLine("getMapInfoSAM");
  return SamExceptionNet("getMapInfoSAM", kFailGetMapInfo, [&]() -> Status {
    if (info) {
      // The words at offsets 0 and 12 are not written here or below, so they keep the caller's
      // values.
      for (size_t offset : {2, 4, 8, 10, 18}) info->SetWord(offset, 0);
      info->SetWord(6, 255);
      info->SetWord(14, 7);
      info->SetWord(16, 1);
    }
    if (callback && m_lpoFields) {
      const int32_t count = m_lpoFields->GetFieldCount();
      m_lpoFields->GetStartPosition();
      for (int32_t i = 0; i < count; ++i) {
        // The definition lasts for one pass only; a callback that needs it later has to copy it.
        faeFieldDef def;
        if (!m_lpoFields->GetNextField(&def)) break;
        callback(&def);
      }
    }
    return 0;
  });
}

Status COLSam::putMapInfoSAM(samINSTDef*, PutMapCallback, mapInfoDef*) {
  ApiLine("putMapInfoSAM");
  // The caller's record is left as it is: nothing reads the module's map-info words.
  return SamExceptionNet("putMapInfoSAM", kFailPutMapInfo, [&]() -> Status { return 0; });
}

Status COLSam::getRecordSAM(samINSTDef*, getRecordDef* request) {
  ApiLine("getRecordSAM");
  // Every time of one record is converted in the one time zone, looked up once.
  RegistryReadScope reads;
  // Declared outside the guarded block so that it is freed below even when an exception ends the
  // record.
  SBinary* entryId = nullptr;
  const Status status = SamExceptionNet("getRecordSAM", kFailGetRecord, [&]() -> Status {
    if (!request) return kStatusNoMoreRecords;
    m_getContext = request->callback;
    if (!m_lpoOutlookRoot || !m_folder || m_mapOnly || !m_currentKeys) return kStatusNoMoreRecords;
    int16_t ask = request->request;
    if (m_accessMode == kModeFastUnload) {
      // Only what changed goes out: a first request starts the walk again.
      if (ask == kRequestFirst) {
        SwitchToFirstFolderState();
        // Sends the first folder's archive back to its start, since both kinds of request become
        // kKeyNextToSend below and no longer say where to begin.
        if (m_currentKeys) m_currentKeys->Rewind();
      }
      if (ask == kRequestFirst || ask == kRequestNext) ask = kKeyNextToSend;
    }
    if (!m_currentKeys) return kStatusNoMoreRecords;
    // The records of an open appointment series come before the archive's next item.
    if (m_itemType == kItemAppointment && AppointmentSeriesPending())
      return GetAppointmentRecord(request, nullptr);
    // Returns 0 when the archive has nothing for this request, and otherwise the kind of change,
    // which is kept in m_changeStatus. The loop below makes the next folder current as it goes, so
    // later requests continue there.
    int16_t kind = m_currentKeys->GetRecord(ask, &entryId);
    // A folder that has nothing more hands over to the next ones in turn.
    while (!kind && NextFolderState())
      if (m_currentKeys) kind = m_currentKeys->GetRecord(ask, &entryId);
    if (!kind) return kStatusNoMoreRecords;
    m_changeStatus = kind;
    // Progress is that of the current folder's archive, not of the whole list of folders.
    request->progress = int16_t(m_currentKeys->GetProgress());
    switch (m_itemType) {
      case kItemAppointment:
        return GetAppointmentRecord(request, entryId);
      case kItemContact:
        return GetContactRecord(request, entryId);
      case kItemTask:
        return GetTaskRecord(request, entryId);
      case kItemNote:
        return GetNoteRecord(request, entryId);
      default:
        return kStatusNoMoreRecords;
    }
  });
  if (entryId) MAPIFreeBuffer(entryId);
  return status;
}

Status COLSam::putRecordSAM(samINSTDef*, _putRecordDef* request) {
  ApiLine("putRecordSAM");
  RegistryReadScope reads;  // as for getRecordSAM
  return SamExceptionNet("putRecordSAM", -1, [&]() -> Status {
    if (!request) return -1;
    m_putContext = request->source;
    m_newIdCallback = request->newId;
    // Chooses the folder from the record's parent field, so it must run before m_folder is tested
    // and before a Put method uses it.
    SwitchToParentFolderState();
    if (!m_folder) return -1;
    switch (m_itemType) {
      case kItemAppointment:
        return PutAppointmentRecord(request);
      case kItemContact:
        return PutContactRecord(request);
      case kItemTask:
        return PutTaskRecord(request);
      case kItemNote:
        return PutNoteRecord(request);
      default:
        return -1;
    }
  });
}

// Saves the keys and releases the folders. An unload writes them to the current reference file and
// an update to the archive reference file, from which openFileSAM reads them in the update and
// fast unload modes. It also serves as the cleanup for a failed open, with the mode set to 0.
Status COLSam::closeFileSAM(samINSTDef*, fileObject*, void*) {
  ApiLine("closeFileSAM");
  return SamExceptionNet("closeFileSAM", kFailClose, [&]() -> Status {
    // An appointment series still open is finished while its folder and archive are there; a
    // refused save of it fails the close.
    bool failed = !FinishAppointmentSeries();
    ClearCurrentModStamp();
    ResetFolderStates();
    // Every state is saved and released, whatever happened to the one before.
    while (NextFolderState()) {
      // A map-only open works with the first state alone, so the others are passed over.
      if (m_mapOnly && m_folderIndex != 0) continue;
      HRESULT hr = S_OK;
      IMAPIFolder* mapi = m_folder ? m_folder->GetMAPIFolder() : nullptr;
      if (m_currentKeys) {
        if (m_accessMode == kModeUnload || m_accessMode == kModeFastUnload)
          hr = m_currentKeys->SaveTo(m_currRefPath, mapi);
        else if (m_accessMode == kModeUpdate)
          hr = m_currentKeys->SaveTo(m_archRefPath, mapi);
        else if (m_accessMode == kModeFieldMap)
          TraceLog("\tmodeFIELDMAP\n");
      }
      // Remembered rather than returned, so that one failed save does not keep the remaining
      // folders from being saved and released.
      failed |= FAILED(hr);
      if (m_folder) {
        m_folder->UninitInstance();
        TraceLogPointer("delete 0x%08x m_lpoFolder in COLSam::closeFileSAM\n", m_folder);
        delete m_folder;
        m_folder = nullptr;
        // The state holds its own copy of the pointer; without this, ReleaseStateFolders would
        // delete the folder a second time.
        SetStateFolder(nullptr);
      }
    }
    if (m_lpoFields) {
      m_lpoFields->UninitInstance();
      TraceLogPointer("delete 0x%08x m_lpoFields in COLSam::closeFileSAM\n", m_lpoFields.get());
      m_lpoFields.reset();
    }
    FlushResolveEmailList();
    m_itemType = 0;
    m_mapOnly = 0;
    return failed ? kStatusCloseFailed : 0;
  });
}

// Nothing is released at this point: closeFileSAM frees the folders, and disconnectSAM or
// releaseRoot the root.
Status COLSam::terminateSAM(samINSTDef*) {
  ApiLine("terminateSAM");
  return SamExceptionNet("terminateSAM", kFailTerminate, [&]() -> Status { return 0; });
}

// Leaves open folders and key archives as they are; closeFileSAM is what releases them.
Status COLSam::abortSAM(samINSTDef*) {
  ApiLine("abortSAM");
  return SamExceptionNet("abortSAM", kFailAbort, [&]() -> Status { return 0; });
}

// The locate-only message has to arrive before the connectSAM that makes the root, which uses the
// flag and clears it. Other messages are ignored and still answered with 0.
Status COLSam::sendMessageSAM(samINSTDef*, uint32_t, uint32_t message, int32_t, int32_t, uint32_t) {
  if (message == kLocateOnlyMessage) m_locateOnly = 1;
  return 0;
}

// Reports success and leaves the request untouched.
Status COLSam::getContentSAM(samINSTDef*, _getContentDef*) { return 0; }

}  // namespace qm
