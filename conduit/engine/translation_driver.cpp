// The translation driver. Every trace line starts with "CtlTMgr:    " in every conduit; only the
// error logger's source name follows the conduit. A missing entry point gives 408 without a call;
// both sides that connected are disconnected, whatever failed in between; a failed Fast reconcile
// is retried once as Long and the mode used is kept for the compare step.
#include "conduit/engine/translation_driver.h"

#include <cstring>

#include "conduit/engine/keep_alive_thread.h"
#include "foundation/control_file.h"
#include "foundation/data_kind.h"
#include "foundation/map_file.h"
#include "foundation/ps_path.h"
#include "foundation/trace.h"

namespace qm {
namespace {

// Moves one data kind between a desktop store and a handheld record file by driving a DLL whose
// functions are looked up by name. A pass fills one shared block with both sides, the field map
// and the paths, and hands parts of it to the manager step by step. Codes found in the format list
// feed the connect step, and the connections it returns feed the content and disconnect steps. The
// first non-zero status makes the later working steps fall through to the clean-up. Module handle,
// block, folder list and format memory live in the engine's kept state, so two passes must not
// overlap.
constexpr uint32_t kContentFormat = FourCC("eco ");

DriverState& D() { return Engine().kept.driver; }

// One driver trace line: the prefix, then the printf-formatted text.
#define TM_LINE(level, format, ...) TracePrintf(level, "CtlTMgr:    " format __VA_OPT__(, ) __VA_ARGS__)

// Null stands both for "no module loaded" and for "module lacks this export", so a caller needs
// just one null test before it reports kEntryPointNotFound.
FARPROC Entry(const char* name) {
  HMODULE tm = Engine().kept.translationManager;
  return tm ? GetProcAddress(tm, name) : nullptr;
}

// The cast is unchecked: Fn has to match the export's real signature and calling convention, or
// the call corrupts its arguments.
template <typename Fn>
Fn Bind(const char* name) {
  return reinterpret_cast<Fn>(Entry(name));
}

// Text that does not fit is cut, and the result is terminated in either case: 300 characters into
// a 260-byte array keep the first 259. The size must be at least 1, because size - 1 would wrap
// around at 0.
void Copy(char* out, size_t size, const std::string& text) {
  size_t n = std::min(text.size(), size - 1);
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

// A path without a backslash gives an empty string, not the path itself: "C:\a\b.dat" gives
// "b.dat", "Contacts" gives "". Fill relies on later steps to supply the user name in the second
// case.
std::string LastComponent(const std::string& path) {
  size_t at = path.rfind('\\');
  return at == std::string::npos ? std::string() : path.substr(at + 1);
}

// Holds references to the caller's hooks and to the block in the kept state, so both have to
// outlive the pass. The block must already exist, since the constructor dereferences its pointer.
class Pass {
 public:
  Pass(const DriverHooks& hooks) : h_(hooks), b_(*D().block) {}
  Status Run(uint32_t sourceKind, uint32_t targetKind, int32_t dataType, const std::string& from,
             const std::string& to, const std::string& mapFile);

 private:
  void Fill(uint32_t sourceKind, uint32_t targetKind, int32_t dataType, const std::string& from,
            const std::string& to, const std::string& mapFile);
  void RebuildFolderList();
  void TraceBlock();
  void TraceFolders(const fileObject& side);
  Status Initialise();
  Status Formats();
  Status Requests();
  Status Connect();
  Status Content();
  Status FieldMap();
  Status Reconcile();
  Status Disconnect(Status status);
  Status Terminate(Status status);
  Status Check(int32_t line) { return CommStatus(h_.check ? h_.check(h_.source, line) : 0); }
  void Progress(UINT id) {
    if (h_.setProgressStep) h_.setProgressStep(id);
  }
  // The step functions return what TraceError hands back, so that value decides whether Run goes
  // on to the next step.
  Status Log(Status status, int32_t line) { return TraceError(status, h_.source, line); }
  void Show(Status status, const std::string& step);

  const DriverHooks& h_;
  TransBlk& b_;
  // Each flag is set after its own CONNECTTM has succeeded, which lets Disconnect close one side
  // when the other never opened.
  bool sourceConnected_ = false, targetConnected_ = false;
};

// Asks the control for store references 0 and 1 and drops empty ones and those flagged in the
// folder map. A reference the map does not know stays in. Without a control the loop does not run
// and the list has a count of 0.
void Pass::RebuildFolderList() {
  DriverState& d = D();
  d.folderTexts.clear();
  for (int32_t i = 0; i < 2 && h_.ctrl; ++i) {
    std::string ref;
    h_.ctrl->GetStoreRef(i, &ref);
    if (ref.empty()) continue;
    if (h_.folderMap) {
      auto entry = h_.folderMap->find(ref);
      if (entry != h_.folderMap->end() && entry->second.m_folderFlag) continue;
    }
    d.folderTexts.push_back(ref);
  }
  // Pointers are collected in a second loop, once the texts are complete: a push_back that
  // reallocates the vector can move the strings and leave earlier c_str() pointers dangling.
  d.folderPointers.clear();
  for (const std::string& text : d.folderTexts) d.folderPointers.push_back(text.c_str());
  d.folderList.count = uint32_t(d.folderPointers.size());
  d.folderList.folders = d.folderPointers.data();
}

// The order of the copies matters, because later ones overwrite earlier ones: plain names first,
// then the swap for desktop stores, then the handheld's user name. The block ends up holding
// pointers into its own arrays, so it must not be copied or moved afterwards.
void Pass::Fill(uint32_t sourceKind, uint32_t targetKind, int32_t dataType, const std::string& from,
                const std::string& to, const std::string& mapFile) {
  // Starting from a fresh block keeps format codes of an earlier pass from surviving; Formats
  // leaves a side alone once it has a code.
  b_ = TransBlk{};
  b_.map.word156 = 2;
  b_.map.dataType = uint32_t(dataType);
  Copy(b_.fromFileName, sizeof b_.fromFileName, from);
  Copy(b_.toFileName, sizeof b_.toFileName, to);
  Copy(b_.mapFileName, sizeof b_.mapFileName, mapFile);
  Copy(b_.fromUserName, sizeof b_.fromUserName, LastComponent(from));
  Copy(b_.toUserName, sizeof b_.toUserName, LastComponent(to));
  std::string storeRef;
  if (h_.ctrl) h_.ctrl->GetStoreRef(0, &storeRef);
  bool folderList = false;
  // For a desktop store the caller's "path" is really a folder name, so it moves to the user name
  // and store reference 0 takes its place. With from = "Contacts", fromUserName becomes "Contacts"
  // and fromFileName the store reference. The tuples hold plain char pointers, which is why the
  // file name's size travels along; the user size is that of fromUserName for both sides.
  for (auto [kind, user, fileName, fileNameSize] :
       {std::tuple{sourceKind, b_.fromUserName, b_.fromFileName, sizeof b_.fromFileName},
        std::tuple{targetKind, b_.toUserName, b_.toFileName, sizeof b_.toFileName}}) {
    if (kind != kOutlookFormat && kind != kSchedPlusFormat) continue;
    // The name has to be saved before the next line overwrites the array it is read from.
    Copy(user, sizeof b_.fromUserName, std::string(fileName));
    Copy(fileName, fileNameSize, storeRef);
    folderList |= kind == kOutlookFormat;
  }
  if (folderList) RebuildFolderList();
  const DataKindRow* row = FindDataKind(dataType);
  // The handheld side is named after the data kind's application, or after store reference 0 when
  // the kind has no row. This replaces the last path component copied earlier. Any target other
  // than kPilotFormat makes the source the side that is renamed.
  std::string handheldUser = row ? row->applicationName : storeRef;
  if (targetKind == kPilotFormat)
    Copy(b_.toUserName, sizeof b_.toUserName, handheldUser);
  else
    Copy(b_.fromUserName, sizeof b_.fromUserName, handheldUser);
  struct {
    fileObject* side;
    uint32_t kind;
    char* user;
    char* fileName;
  } const sides[] = {{&b_.source, sourceKind, b_.fromUserName, b_.fromFileName},
                     {&b_.target, targetKind, b_.toUserName, b_.toFileName}};
  for (const auto& s : sides) {
    s.side->recordId = 101;
    s.side->one = 1;
    s.side->samKind = s.kind;
    s.side->dataType = uint32_t(dataType);
    // These pointers aim at the block's arrays rather than at the arguments, so they stay usable
    // after Fill returns.
    s.side->userName = s.user;
    s.side->path = s.fileName;
    // Other formats get null here, and TraceFolders takes that as "nothing to print". The list
    // itself belongs to the kept state, not to the block.
    s.side->folderList = s.kind == kOutlookFormat ? &D().folderList : nullptr;
  }
  b_.map.source = &b_.source;
  b_.map.target = &b_.target;
  b_.map.word132 = b_.map.word156;
  b_.map.word134 = 1;
  b_.map.word136 = 0;
  b_.map.mapFileName = b_.mapFileName;
  PsDate start{1970, 1, 1}, end{2031, 12, 31};
  if (h_.fieldMap) {
    start = h_.fieldMap->m_rangeStart;
    end = h_.fieldMap->m_rangeEnd;
  }
  b_.map.rangeStart[0] = int16_t(start.year);
  b_.map.rangeStart[1] = int16_t(start.month);
  b_.map.rangeStart[2] = int16_t(start.day);
  b_.map.rangeEnd[0] = int16_t(end.year);
  b_.map.rangeEnd[1] = int16_t(end.month);
  b_.map.rangeEnd[2] = int16_t(end.day);
  SYSTEMTIME today{};
  GetLocalTime(&today);
  b_.map.todayYear = int16_t(today.wYear);
  b_.map.todayMonth = int16_t(today.wMonth);
  b_.map.todayDay = int16_t(today.wDay);
  // An empty folder falls back to the registered install path. Initialise loads from the path
  // built here unless a manager is already kept.
  std::string folder = h_.installFolder;
  if (folder.empty()) GetInstallPath(&folder, "", true);
  Copy(b_.transLibPath, sizeof b_.transLibPath, JoinPath(folder, kTranslationManagerFile));
  const TranslationStatus status = h_.status ? *h_.status : TranslationStatus{};
  b_.map.phase = status.phase;
  // Mode 1 unless the map file holds a valid header (first word 1, "pmzd" at offset 16).
  b_.map.fieldMapMode = 1;
  std::string head;
  // Twenty bytes are the least that lets the word at offset 16 be read (bytes 16 to 19). Words are
  // put together low byte first, and the cast to uint8_t stops bytes from 0x80 up from being
  // sign-extended into the higher ones.
  if (ReadWholeFile(mapFile, &head) && head.size() >= 20) {
    auto word = [&](size_t at) {
      return uint32_t(uint8_t(head[at])) | uint32_t(uint8_t(head[at + 1])) << 8 |
             uint32_t(uint8_t(head[at + 2])) << 16 | uint32_t(uint8_t(head[at + 3])) << 24;
    };
    if (word(0) == 1 && word(16) == kMapFileMagic) b_.map.fieldMapMode = 2;
  }
  // A non-zero mode from the caller beats the header test; zero keeps its result.
  if (status.fieldMapMode) b_.map.fieldMapMode = status.fieldMapMode;
  b_.map.skipReconcile = status.skipReconcile ? 1 : 0;
  b_.map.requestSourceDesc = b_.map.requestTargetDesc = 0;
  b_.map.requestSourceDefault = b_.map.requestTargetDefault = 0;
}

void Pass::TraceFolders(const fileObject& side) {
  if (!side.folderList) return;
  const auto* list = static_cast<const FolderListDef*>(side.folderList);
  TM_LINE(3, "FolderList:");
  for (uint32_t i = 0; i < list->count; ++i)
    TM_LINE(3, "Folder [%d]   (%d) = <%s>", int32_t(i), int32_t(strlen(list->folders[i])), list->folders[i]);
}

// The number in brackets is the string's length, which makes an empty or cut path visible. The
// wording and spacing are compared with a golden file by the tests.
void Pass::TraceBlock() {
  auto len = [](const char* text) { return int32_t(strlen(text)); };
  TM_LINE(3, "TransBlk Paths:\n");
  TM_LINE(3, "transLibPath (%d) = <%s>", len(b_.transLibPath), b_.transLibPath);
  TM_LINE(3, "From:");
  TM_LINE(3, "fromUserName (%d) = <%s>", len(b_.fromUserName), b_.fromUserName);
  TM_LINE(3, "fromFileName (%d) = <%s>", len(b_.fromFileName), b_.fromFileName);
  TraceFolders(b_.source);
  TM_LINE(3, "To:");
  TM_LINE(3, "toUserName   (%d) = <%s>", len(b_.toUserName), b_.toUserName);
  TM_LINE(3, "toFileName   (%d) = <%s>", len(b_.toFileName), b_.toFileName);
  TraceFolders(b_.target);
  TM_LINE(3, "Map:");
  TM_LINE(3, "mapFileName  (%d) = <%s>", len(b_.mapFileName), b_.mapFileName);
}

// Traces a failure once: zero and the status shown last are passed over. When Connect fails with
// 408, its own call names the step and the later call in Terminate stays silent. The last status
// sits in the kept instance, so the memory reaches beyond one pass.
void Pass::Show(Status status, const std::string& step) {
  TmINSTDef& instance = Engine().kept.instance;
  if (!status || instance.lastShownStatus == status) return;
  instance.lastShownStatus = status;
  std::string text = "Fennick.DLL not available";
  if (status == kEntryPointNotFound) {
    text = "Can not find entry point in Corvenna";
  } else if (auto message = Bind<GETMESSAGETM_Proc>("GETMESSAGETM")) {
    // The buffer starts zeroed, so a manager that writes no message leaves it empty and the
    // default text stands.
    char buffer[512] = {};
    message(status, buffer, sizeof buffer);
    if (buffer[0]) text = buffer;
  }
  TM_LINE(3, "Error = %d - %s\n\n%s %s\n", int32_t(status), text.c_str(), step.empty() ? "" : "while",
          step.c_str());
}

// Loads the manager if none is kept, but calls INITIALTM on each pass, also when the module was
// left over from an earlier one.
Status Pass::Initialise() {
  EngineKeptState& k = Engine().kept;
  if (!k.translationManager) k.translationManager = LoadLibrary(b_.transLibPath);
  if (!k.translationManager) {
    Show(kFileNotFound, std::string("Finding Corvenna in Path= ") + b_.transLibPath);
    // Show has just recorded kFileNotFound, while the pass fails with kTranslatorNotLoaded.
    // Recording the latter keeps Terminate from tracing a second error for the same cause.
    k.instance.lastShownStatus = kTranslatorNotLoaded;
    return Log(kTranslatorNotLoaded, __LINE__);
  }
  TM_LINE(3, "Initializing Corvenna");
  auto initial = Bind<INITIALTM_Proc>("INITIALTM");
  Status status = initial ? initial(&k.instance) : kEntryPointNotFound;
  TM_LINE(3, "%s  Return %d", "INITIALTM", int32_t(status));
  if (status) Show(status, "Initializing Corvenna");
  return Log(status, __LINE__);
}

// Gives both sides their format code and capabilities from the manager's list. The HANDLEERRORTM
// result is merely logged and does not influence the status. A kind that is not in the list keeps
// the code it had, and the step still succeeds.
Status Pass::Formats() {
  if (auto handle = Bind<HANDLEERRORTM_Proc>("HANDLEERRORTM"))
    Log(handle(kResourceNotFound, 0, 0, 0), __LINE__);
  else
    Log(kEntryPointNotFound, __LINE__);
  DriverState& d = D();
  // GlobalFree returns null on success, so freeing and clearing the handle are one step.
  if (d.formats) d.formats = GlobalFree(d.formats);
  auto formats = Bind<GETFORMATSTM_Proc>("GETFORMATSTM");
  Status status = formats ? formats(0, &d.formats) : kEntryPointNotFound;
  if (status) {
    Show(status, "Getting Format List");
    return Log(status, __LINE__);
  }
  // The block: a u32 byte count, then 184-byte format records.
  const auto* bytes = static_cast<const uint8_t*>(d.formats ? GlobalLock(d.formats) : nullptr);
  size_t size = d.formats ? GlobalSize(d.formats) : 0;
  if (bytes && size >= 4) {
    uint32_t count = 0;
    memcpy(&count, bytes, 4);
    // The smaller of the stated count and the real block size sets the limit, and the division
    // drops an incomplete last record. With a count of 368 in a 372-byte block, 368 / 184 gives 2
    // records; a count of 1000 would still give 2.
    size_t records = std::min<size_t>(count, size - 4) / sizeof(SamFormatDef);
    for (size_t i = 0; i < records; ++i) {
      SamFormatDef record;
      // Copied out because records begin 4 bytes into the block and may not be aligned for direct
      // access.
      memcpy(&record, bytes + 4 + i * sizeof record, sizeof record);
      // Both sides are tried for each record, since one record may match both. The first match
      // with a non-zero code wins.
      for (fileObject* side : {&b_.source, &b_.target})
        if (side->samKind == record.samKind && !side->formatCode) {
          side->formatCode = record.formatCode;
          side->capabilities = record.capabilities;
        }
    }
  }
  if (bytes) GlobalUnlock(d.formats);
  return kOk;
}

// Runs the optional queries whose request field is non-zero. The answers land in local buffers,
// and just the status leaves the method.
Status Pass::Requests() {
  // A manager that does not implement a query is no reason to fail; a missing entry point still
  // is.
  auto tolerate = [](Status s) { return s == kUnimplementedCommand ? kOk : s; };
  char text[256], path[256];
  struct {
    int16_t request;
    uint32_t kind;
    bool description;
    const char* step;
  } const steps[] = {{b_.map.requestSourceDesc, b_.source.samKind, true, "Getting Source Format Description"},
                     {b_.map.requestTargetDesc, b_.target.samKind, true, "Getting Target Format Description"},
                     {b_.map.requestSourceDefault, b_.source.samKind, false, "Getting Source Default File"},
                     {b_.map.requestTargetDefault, b_.target.samKind, false, "Getting Target Default File"}};
  for (const auto& s : steps) {
    if (!s.request) continue;
    Status status;
    if (s.description) {
      auto desc = Bind<GETFORMATDESCTM_Proc>("GETFORMATDESCTM");
      status = desc ? tolerate(desc(s.kind, text, sizeof text)) : kEntryPointNotFound;
    } else {
      auto file = Bind<GETDEFAULTFILETM_Proc>("GETDEFAULTFILETM");
      status = file ? tolerate(file(s.kind, path, sizeof path, text, sizeof text)) : kEntryPointNotFound;
    }
    if (status) {
      Show(status, s.step);
      return Log(status, __LINE__);
    }
  }
  return kOk;
}

// Opens the source before the target and stops at the first failure. If the target fails, the
// source flag is already set, so Disconnect still closes the source.
Status Pass::Connect() {
  auto connect = Bind<CONNECTTM_Proc>("CONNECTTM");
  struct {
    fileObject* side;
    const char* text;
    bool* connected;
  } const sides[] = {{&b_.source, "Connecting to Source SAM", &sourceConnected_},
                     {&b_.target, "Connecting to Target SAM", &targetConnected_}};
  for (const auto& s : sides) {
    TM_LINE(3, "%s '%s'", s.text, FourCCText(s.side->samKind).c_str());
    Status status = connect ? connect(s.side->formatCode, &s.side->connection) : kEntryPointNotFound;
    TM_LINE(3, "%s  Return %d", "CONNECTTM", int32_t(status));
    if (status) {
      Show(status, s.text);
      return Log(status, __LINE__);
    }
    *s.connected = true;
  }
  return kOk;
}

// The test is on the format code that Formats found, not on the kind the caller passed. Sides with
// another code are skipped, and an unimplemented command counts as success.
Status Pass::Content() {
  for (auto [side, step] :
       {std::pair{&b_.source, "Getting Source Content"}, std::pair{&b_.target, "Getting Target Content"}}) {
    if (side->formatCode != kContentFormat) continue;
    auto content = Bind<GETCONTENTTM_Proc>("GETCONTENTTM");
    _getContentDef request;
    request.file = side;
    Status status = content ? content(side->connection, &request) : kEntryPointNotFound;
    if (status == kUnimplementedCommand) status = kOk;
    if (status) {
      Show(status, step);
      return Log(status, __LINE__);
    }
  }
  return kOk;
}

Status Pass::FieldMap() {
  auto call = [&](const char* name) {
    auto fn = Bind<FIELDMAPTM_Proc>(name);
    Status status = fn ? fn(&b_.map) : kEntryPointNotFound;
    TM_LINE(3, "%s  Return %d", name, int32_t(status));
    return status;
  };
  TM_LINE(3, "Getting Field Map");
  Status status = call("GETFIELDMAPTM");
  // Remembered separately because the next call overwrites the status. A partial map is traced
  // like an error but does not end the step.
  bool partial = status == kPartialFieldMap;
  if (partial) {
    Show(status, "Getting Field Map");
  } else if (status) {
    Show(status, "Getting Field Map");
    return Log(status, __LINE__);
  }
  // Mode 2 with a complete map goes straight from get to save; mode 2 with a partial map, or mode
  // 1 in either case, runs DOFIELDMAPTM in between.
  if (b_.map.fieldMapMode == 1 || partial) {
    TM_LINE(3, "Doing Field Map");
    if ((status = call("DOFIELDMAPTM"))) {
      Show(status, "Doing Field Map");
      return Log(status, __LINE__);
    }
  }
  TM_LINE(3, "Saving Field Map");
  if ((status = call("SAVEFIELDMAPTM"))) {
    Show(status, "Saving Field Map");
    return Log(status, __LINE__);
  }
  return kOk;
}

Status Pass::Reconcile() {
  int32_t mode = kTmLong;
  // Fast needs capability bit 4 on the source and no long-unload flag on the control: capabilities
  // of 6 allow it, 3 do not. Without a control the flag counts as unset. Phases other than unload
  // and update keep Long.
  if (b_.map.phase == kTmPhaseUnload)
    mode = (b_.source.capabilities & 4) && !(h_.ctrl && h_.ctrl->m_longUnload) ? kTmFast : kTmLong;
  else if (b_.map.phase == kTmPhaseUpdate)
    mode = kTmUpdate;
  auto announce = [&](int32_t m) {
    if (m == kTmLong) {
      TM_LINE(3, "Corvenna using Long (Full) Unload");
      Progress(628);
    } else if (m == kTmFast) {
      TM_LINE(3, "Corvenna using Fast (Incremental) Unload");
      Progress(627);
    } else if (m == kTmUpdate) {
      TM_LINE(3, "Corvenna in Update mode");
      Progress(639);
    } else {
      TM_LINE(3, "Unknown Corvenna Mode %d", m);
    }
  };
  announce(mode);
  auto reconcile = Bind<RECONCILETM_Proc>("RECONCILETM");
  auto run = [&](int32_t m) -> Status {
    // StatusCB counts from here, so a retry starts again at 0.
    Engine().kept.instance.callbackCount = 0;
    Status status =
        reconcile ? reconcile(m, &b_.source, &b_.target, &b_.map, StatusCB, "Ro Rarav") : kEntryPointNotFound;
    TM_LINE(3, "%s  Return %d", "RECONCILETM", int32_t(status));
    if (status) TM_LINE(3, "Reconcile Error %d", int32_t(status));
    return status;
  };
  Status status = run(mode);
  // A missing entry point is not retried, since the second attempt would fail alike. After a retry
  // the Long status replaces the Fast one, so a successful Long run makes the step succeed.
  if (status && mode == kTmFast && reconcile) {
    TM_LINE(3, "Fast Unload failed, trying Long Unload");
    Progress(628);
    mode = kTmLong;
    status = run(mode);
  }
  // Written even when the reconcile failed, and after a retry it holds Long. Other phases leave
  // the caller's value untouched.
  if (b_.map.phase == kTmPhaseUnload && h_.modeUsed) *h_.modeUsed = mode;
  if (status) {
    Show(status, "Reconciling with Desktop PIM");
    return Log(status, __LINE__);
  }
  return kOk;
}

Status Pass::Disconnect(Status result) {
  auto disconnect = Bind<DISCONNECTTM_Proc>("DISCONNECTTM");
  struct {
    fileObject* side;
    const char* text;
    bool connected;
  } const sides[] = {{&b_.source, "Disconnecting from Source SAM", sourceConnected_},
                     {&b_.target, "Disconnecting from Target SAM", targetConnected_}};
  for (const auto& s : sides) {
    if (!s.connected) continue;
    TM_LINE(3, "%s '%s'", s.text, FourCCText(s.side->samKind).c_str());
    Status status = disconnect ? disconnect(s.side->connection) : kEntryPointNotFound;
    TM_LINE(3, "%s  Return %d", "DISCONNECTTM", int32_t(status));
    if (status) {
      Show(status, s.text);
      Log(status, __LINE__);
      // An earlier failure takes precedence; a disconnect error becomes the result just when
      // nothing went wrong before.
      if (!result) result = status;
    }
  }
  sourceConnected_ = targetConnected_ = false;
  return result;
}

Status Pass::Terminate(Status result) {
  if (Status error = Check(__LINE__); error && !result) result = error;
  // Has to come before the library is freed, because the message text is fetched from the manager
  // itself.
  Show(result, "");
  TM_LINE(3, "Terminating Corvenna");
  EngineKeptState& k = Engine().kept;
  if (k.translationManager) {
    auto terminate = Bind<TERMINATETM_Proc>("TERMINATETM");
    Status status = terminate ? terminate() : kEntryPointNotFound;
    TM_LINE(3, "%s  Return %d", "TERMINATETM", int32_t(status));
    Log(status, __LINE__);
    // The module is released after a successful TERMINATETM. Otherwise it stays loaded and the
    // next Initialise reuses it. The status is logged but not merged into the result.
    if (!status) {
      FreeLibrary(k.translationManager);
      k.translationManager = nullptr;
    }
  }
  DriverState& d = D();
  if (d.formats) d.formats = GlobalFree(d.formats);
  d.folderTexts.clear();
  d.folderPointers.clear();
  d.folderList = FolderListDef{};
  return result;
}

Status Pass::Run(uint32_t sourceKind, uint32_t targetKind, int32_t dataType, const std::string& from,
                 const std::string& to, const std::string& mapFile) {
  Fill(sourceKind, targetKind, dataType, from, to, mapFile);
  TraceBlock();
  Status status = Initialise();
  // Nothing is connected yet at this point, so Disconnect can be left out.
  if (status) return Terminate(status);
  if (!status) status = Formats();
  if (!status) status = Requests();
  if (!status) status = Check(__LINE__);
  if (!status && b_.map.phase == kTmPhaseFieldMap &&
      (b_.source.samKind == kOutlookFormat || b_.source.samKind == kSchedPlusFormat)) {
    auto send = Bind<SENDMSGTM_Proc>("SENDMSGTM");
    // The answer is logged and not stored in status, so a failed message does not stop the pass.
    Log(send ? send(b_.source.samKind, 301, 6, "Param Out", 9) : kEntryPointNotFound, __LINE__);
  }
  if (!status) status = Connect();
  if (!status) status = Content();
  if (!status) status = Check(__LINE__);
  if (!status) status = FieldMap();
  if (!status) status = Check(__LINE__);
  if (!status && !b_.map.skipReconcile) {
    TM_LINE(3, "Reconcile");
    status = Reconcile();
  }
  if (!status) status = Check(__LINE__);
  // Reached after any failure from Formats onwards, so open connections are closed before the
  // manager is terminated.
  status = Disconnect(status);
  return Terminate(status);
}

}  // namespace

Status RunTranslation(const DriverHooks& hooks, uint32_t sourceKind, uint32_t targetKind, int32_t dataType,
                      const std::string& from, const std::string& to, const std::string& mapFile) {
  // StatusCB receives two integers and no context, so the hooks are published here for the length
  // of the pass. They are cleared afterwards, which makes a later callback return 0 instead of
  // following a dead pointer.
  D().hooks = &hooks;
  Status status = Pass(hooks).Run(sourceKind, targetKind, dataType, from, to, mapFile);
  D().hooks = nullptr;
  return status;
}

// Both arguments are ignored. The count before the increment goes to the check in place of a line
// number: the first call after a reset passes 0 and traces 1.
int32_t StatusCB(int32_t, int32_t) {
  TmINSTDef& instance = Engine().kept.instance;
  int32_t previous = instance.callbackCount++;
  TM_LINE(4, "StatusCB %d", instance.callbackCount);
  const DriverHooks* hooks = D().hooks;
  if (hooks && hooks->check && hooks->check(hooks->source, previous)) return kTmStop;
  return 0;
}

const FolderListDef& DriverFolderList() { return D().folderList; }

}  // namespace qm
