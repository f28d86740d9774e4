// A scriptable SAM for the translation manager's tests. Its kind follows its file name
// ("Dunmere.SAM" 'Pilt', "Vantry.SAM" 'Ren ', "Halbrook.SAM" 'Sch+'). A store is a text file,
// one record per line: "<status>|<field id>:<type>=<value>|..." (type 14 values are lists
// written "a,b"); a line "skip" is a record the module cannot open. Every entry call is
// journaled; any entry can be made to fail on its n-th call; a desktop-kind target hands back a
// new id "N<n>" (field 2, type 15) for every record it stores. It also exports the store modules'
// root entries (OLGETROOT / OLRELEASEROOT and SPGETROOT / SPRELEASEROOT): the root's folder and
// user queries answer from a script the test sets, and every root call is journaled too. A test
// can have a later close delete a file, as something else on the machine would behind a pass.
// A store file whose first line is "fields <id>:<type>,..." is a keyed store, as a real desktop
// store is: it declares its fields, keeps its records when opened for writing, and applies each
// stored record by its action (1 add with a new id, 2 replace, 3 delete) to the record of the same
// field-2 id, so a conduit can run one HotSync after another against it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/corvenna/translation_manager.h"
#include "platform/interfaces/ol_root.h"
#include "platform/win32/win32.h"

using namespace qm;

namespace {

struct Def {
  int16_t id, type;
};

struct Value {
  int16_t id, type;
  std::string bytes;
};

struct Record {
  int16_t status = 0;
  bool skip = false;
  std::vector<Value> values;
};

std::vector<Def> g_defs = {{2, kSamUniqueId}, {1102, kSamText}, {1103, kSamText}, {1006, kSamBinary}};
std::string g_journal;
std::map<std::string, std::pair<int, Status>> g_failures;  // entry -> (n-th call, status)
std::map<std::string, int> g_calls;
std::vector<Record> g_records;
size_t g_next = 0;
int16_t g_access = 0;
std::string g_path;
std::string g_deleteOnClose;
int g_deleteAtClose = 0;  // the CLOSEFILESAM call count at which the file goes
[[maybe_unused]] int g_newIds = 0;

Status Enter(const std::string& entry, const std::string& args = "") {
  g_journal += entry + (args.empty() ? "" : " " + args) + ";";
  int n = ++g_calls[entry];
  auto failure = g_failures.find(entry);
  return failure != g_failures.end() && failure->second.first == n ? failure->second.second : kOk;
}

uint32_t OwnKind() {
  char path[MAX_PATH] = {};
  GetModuleFileName(QM_THIS_MODULE(), path, sizeof path);
  std::string name(path);
  for (char& c : name) c = char(tolower(c));
  if (name.find("vantry") != std::string::npos) return kOutlookFormat;
  if (name.find("halbrook") != std::string::npos) return kSchedPlusFormat;
  return kPilotFormat;
}

std::string ReadAll(const std::string& path) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  ReadFile(file, text.data(), DWORD(text.size()), &read, nullptr);
  CloseHandle(file);
  return text;
}

bool WriteAll(const std::string& path, const std::string& text) {
  HANDLE file = CreateFile(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
  return true;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
    parts.push_back(text.substr(start, end - start));
  parts.push_back(text.substr(start));
  return parts;
}

// "a,b" <-> "a\0b\0\0" for lists; texts carry their NUL; a time stamp is written as its number.
std::string Encode(int16_t type, const std::string& text) {
  if (type == kSamText) return text + '\0';
  if (type == kSamTimeStamp) {
    uint64_t n = std::strtoull(text.c_str(), nullptr, 10);
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i) out[size_t(i)] = char((n >> (8 * i)) & 0xFF);
    return out;
  }
  if (type != kSamBinary) return text;
  std::string out;
  for (const std::string& item : Split(text, ',')) out += item + '\0';
  return out + '\0';
}

std::string Decode(int16_t type, const std::string& bytes) {
  if (type == kSamText) return bytes.substr(0, bytes.find('\0'));
  if (type == kSamTimeStamp) {
    uint64_t n = 0;
    for (size_t i = 0; i < bytes.size() && i < 8; ++i) n |= uint64_t(uint8_t(bytes[i])) << (8 * i);
    return std::to_string(n);
  }
  if (type != kSamBinary) return bytes;
  std::string out;
  for (size_t i = 0; i < bytes.size() && bytes[i]; i += strlen(&bytes[i]) + 1)
    out += (out.empty() ? "" : ",") + std::string(&bytes[i]);
  return out;
}

int16_t FieldNumber(int16_t id) {
  for (size_t i = 0; i < g_defs.size(); ++i)
    if (g_defs[i].id == id) return int16_t(i + 1);
  return 0;
}

bool g_keyed = false;
std::string g_fieldsLine;

void SetFields(const std::string& fieldList) {
  g_defs.clear();
  for (const std::string& item : Split(fieldList, ','))
    g_defs.push_back({int16_t(std::stoi(item)), int16_t(std::stoi(item.substr(item.find(':') + 1)))});
}

void Load(const std::string& path) {
  g_records.clear();
  g_keyed = false;
  for (const std::string& line : Split(ReadAll(path), '\n')) {
    if (line.empty()) continue;
    if (line.rfind("fields ", 0) == 0 && g_records.empty() && !g_keyed) {
      g_keyed = true;
      g_fieldsLine = line;
      SetFields(line.substr(7));
      continue;
    }
    Record record;
    if (line == "skip") {
      record.skip = true;
      g_records.push_back(record);
      continue;
    }
    std::vector<std::string> parts = Split(line, '|');
    record.status = int16_t(std::stoi(parts[0]));
    for (size_t i = 1; i < parts.size(); ++i) {
      size_t colon = parts[i].find(':'), equals = parts[i].find('=');
      int16_t type = int16_t(std::stoi(parts[i].substr(colon + 1, equals - colon - 1)));
      record.values.push_back(
          {int16_t(std::stoi(parts[i].substr(0, colon))), type, Encode(type, parts[i].substr(equals + 1))});
    }
    g_records.push_back(record);
  }
}

std::string Serialise() {
  std::string text = g_keyed ? g_fieldsLine + "\n" : std::string();
  for (const Record& record : g_records) {
    text += std::to_string(record.status);
    for (const Value& v : record.values)
      text += "|" + std::to_string(v.id) + ":" + std::to_string(v.type) + "=" + Decode(v.type, v.bytes);
    text += "\n";
  }
  return text;
}

}  // namespace

// The scriptable root: per folder reference (rights, access kind, path, answer; an unscripted
// folder is a personal one with every right), the user texts
// (null: the query fails) and the status of the root call.
struct RootFolder {
  uint32_t rights = 0;
  int32_t type = 0;
  std::string path;
  int32_t answer = 1;
};
std::map<std::string, RootFolder> g_rootFolders;
std::string g_userName = "Store User", g_userId = "U1";
bool g_userKnown = true;
int32_t g_rootStatus = 0;
int32_t g_allReceived = 1;
int g_clients = 0;

// The root's texts are BSTRs over the ANSI bytes, allocated by byte length, as the desktop store
// module makes them.
BSTR Text(const std::string& text) { return SysAllocStringByteLen(text.c_str(), UINT(text.size())); }

class FakeRoot final : public IOLRoot {
 public:
  int32_t GetDefaultFolder(int32_t, BSTR*, BSTR*) override { return Enter("root.GetDefaultFolder"), 0; }
  int32_t BrowseForFolder(int32_t, int32_t, const char*, BSTR*, BSTR*) override {
    return Enter("root.BrowseForFolder"), kBrowseCancelled;
  }
  int32_t BrowseForFolderByType(int32_t, int32_t, BSTR*, BSTR*, int32_t) override {
    return Enter("root.BrowseForFolderByType"), 0;
  }
  int32_t GetFolderInfo(const char* folderId, const char* folderPath, uint32_t* rights, int32_t* accessKind,
                        BSTR* path) override {
    std::string id = folderId ? folderId : "";
    Enter("root.GetFolderInfo", id + " " + (folderPath ? folderPath : ""));
    auto folder = g_rootFolders.find(id);
    if (folder == g_rootFolders.end()) {  // unscripted: a personal folder with every right
      *rights = 0x7B;
      *accessKind = kFolderAccessPersonal;
      *path = Text("\\Personal Folders\\" + id);
      return 1;
    }
    if (!folder->second.answer) return 0;
    *rights = folder->second.rights;
    *accessKind = folder->second.type;
    *path = folder->second.path.empty() ? nullptr : Text(folder->second.path);
    return 1;
  }
  int32_t GetUser(BSTR* userName, BSTR* userId) override {
    Enter("root.GetUser");
    *userName = g_userKnown ? Text(g_userName) : nullptr;
    *userId = g_userKnown ? Text(g_userId) : nullptr;
    return g_userKnown ? 1 : 0;
  }
  HRESULT ResolveAddresses(CPsCtrl*, int32_t) override { return Enter("root.ResolveAddresses"), 0; }
  int32_t BuildFolderTree(CTreeCtrl*) override { return Enter("root.BuildFolderTree"), 0; }
  int32_t DestroyTreeControl(CTreeCtrl*) override { return Enter("root.DestroyTreeControl"), 0; }
};
FakeRoot g_root;

int32_t GetRoot(const char* entry, IOLRoot** root, int32_t* allReceived, tagSyncTypeArray* types,
                int32_t own) {
  std::string args = types ? std::to_string(types->size) + "," + std::to_string(types->addressBook) + "," +
                                 std::to_string(types->dateBook) + "," + std::to_string(types->toDoList) +
                                 "," + std::to_string(types->memoPad)
                           : std::string("null");
  Enter(entry, args + " " + std::to_string(own));
  if (!root || !allReceived) return -1;
  if (g_rootStatus) return g_rootStatus;
  *root = &g_root;
  *allReceived = g_allReceived;
  ++g_clients;
  return 0;
}

// ---- test controls ------------------------------------------------------------------------

QM_EXPORT void FakeSamSetFields(const char* fieldList) { SetFields(fieldList); }
QM_EXPORT void FakeSamFail(const char* entry, int32_t nthCall, int16_t status) {
  g_failures[entry] = {nthCall, status};
}
QM_EXPORT const char* FakeSamJournal() { return g_journal.c_str(); }
// The n-th CLOSEFILESAM from now deletes the file (a map read closes too, before the records).
QM_EXPORT void FakeSamDeleteOnClose(const char* path, int32_t nthClose) {
  g_deleteOnClose = path ? path : "";
  g_deleteAtClose = g_calls["CLOSEFILESAM"] + nthClose;
}
QM_EXPORT void FakeSamRootFolder(const char* ref, uint32_t rights, int32_t type, const char* path,
                                 int32_t answer) {
  g_rootFolders[ref] = {rights, type, path ? path : "", answer};
}
QM_EXPORT void FakeSamRootUser(const char* name, const char* id) {
  g_userKnown = name && id;
  g_userName = name ? name : "";
  g_userId = id ? id : "";
}
QM_EXPORT void FakeSamRootStatus(int32_t status, int32_t allReceived) {
  g_rootStatus = status;
  g_allReceived = allReceived;
}

// ---- root entries -------------------------------------------------------------------------

QM_EXPORT int32_t OLGETROOT(IOLRoot** root, int32_t* allReceived, tagSyncTypeArray* types, int32_t own) {
  return GetRoot("OLGETROOT", root, allReceived, types, own);
}
QM_EXPORT int32_t SPGETROOT(IOLRoot** root, int32_t* allReceived, tagSyncTypeArray* types, int32_t own) {
  return GetRoot("SPGETROOT", root, allReceived, types, own);
}
QM_EXPORT int32_t OLRELEASEROOT(int32_t force) {
  Enter("OLRELEASEROOT", std::to_string(force));
  g_clients = 0;
  return 1;
}
QM_EXPORT int32_t SPRELEASEROOT(int32_t force) {
  Enter("SPRELEASEROOT", std::to_string(force));
  g_clients = 0;
  return 1;
}

// ---- SAM entries --------------------------------------------------------------------------

QM_EXPORT Status GETFORMATSSAM(samINSTDef* inst, uint32_t, HGLOBAL* block) {
  if (Status status = Enter("GETFORMATSSAM")) return status;
  inst->formatCode = OwnKind();
  SamFormatDef record{};
  record.tag = kFormatRecordTag;
  record.formatCode = record.formatCode2 = record.samKind = OwnKind();
  record.word16 = 15;
  record.capabilities = OwnKind() == kOutlookFormat ? 7 : 35;
  CopyText(record.name, sizeof record.name, OwnKind() == kOutlookFormat ? "Fake Desktop" : "Fake PIM File");
  return AppendFormatRecord(block, record) ? kOk : kOutOfMemory;
}
QM_EXPORT Status GETFORMATDESCSAM(samINSTDef*, uint32_t, char* text, uint32_t size) {
  CopyText(text, size, "Fake format");
  return Enter("GETFORMATDESCSAM");
}
QM_EXPORT Status GETDEFAULTFILESAM(samINSTDef*, uint32_t, char* path, uint32_t, char* text, uint32_t) {
  path[0] = text[0] = '\0';
  return Enter("GETDEFAULTFILESAM");
}
QM_EXPORT Status CONNECTSAM(samINSTDef*) { return Enter("CONNECTSAM"); }
QM_EXPORT Status DISCONNECTSAM(samINSTDef*) { return Enter("DISCONNECTSAM"); }
QM_EXPORT Status RECOGNIZESAM(samINSTDef*, recognizeFileDef*) { return Enter("RECOGNIZESAM"); }
QM_EXPORT Status GETCONTENTSAM(samINSTDef*, _getContentDef*) { return Enter("GETCONTENTSAM"); }
QM_EXPORT Status SENDMSGSAM(samINSTDef*, uint32_t, uint32_t message, int32_t, intptr_t, uint32_t) {
  Enter("SENDMSGSAM", std::to_string(message));
  return kInvalidMessage;
}

QM_EXPORT Status INITIALIZESAM(samINSTDef*, fileObject* file, int16_t mode, int16_t access) {
  g_access = access;
  g_path = file && file->path ? file->path : "";
  // A keyed store declares its fields before the field map is read.
  const std::string text = ReadAll(g_path);
  if (text.rfind("fields ", 0) == 0) SetFields(text.substr(7, text.find('\n') - 7));
  return Enter("INITIALIZESAM", std::to_string(mode) + " " + std::to_string(access));
}
QM_EXPORT Status OPENFILEMAPSAM(samINSTDef*, fileObject*) { return Enter("OPENFILEMAPSAM"); }
QM_EXPORT Status OPENFILESAM(samINSTDef*, fileObject*, void*) {
  if (Status status = Enter("OPENFILESAM")) return status;
  g_next = 0;
  g_records.clear();
  Load(g_path);
  if (g_access != kSamRead && !g_keyed) g_records.clear();
  // Like the handheld-side module, a file opened for writing is made empty at once (a keyed
  // store keeps its records).
  if (g_access == kSamWrite && !g_keyed && !WriteAll(g_path, "")) return kFileNotFound;
  return kOk;
}

QM_EXPORT Status GETMAPINFOSAM(samINSTDef*, FieldDefCallback callback, mapInfoDef*) {
  if (Status status = Enter("GETMAPINFOSAM")) return status;
  for (size_t i = 0; i < g_defs.size(); ++i) {
    faeFieldDef def{};
    def.fieldNumber = int16_t(i + 1);
    def.fieldId = g_defs[i].id;
    def.dataType = g_defs[i].type;
    snprintf(def.label, sizeof def.label, "Field %d", g_defs[i].id);
    Status status = callback ? callback(&def) : kOk;
    if (status == kEndOfFields) break;
    if (status) return status;
  }
  return kOk;
}
QM_EXPORT Status PUTMAPINFOSAM(samINSTDef*, PutMapCallback, mapInfoDef*) { return Enter("PUTMAPINFOSAM"); }

QM_EXPORT Status GETRECORDSAM(samINSTDef*, getRecordDef* request) {
  if (Status status = Enter("GETRECORDSAM", std::to_string(request->request))) return status;
  if (request->request == kRequestFirst) g_next = 0;
  if (g_next >= g_records.size()) return kRecordNotFound;
  const Record& record = g_records[g_next++];
  if (record.skip) {
    request->progress = 100;
    return kRecordNotFound;
  }
  request->recordStatus = record.status;
  for (const Value& v : record.values) {
    faeFieldValue value;
    value.fieldNumber = FieldNumber(v.id);
    value.fieldId = v.id;
    value.dataType = v.type;
    value.length = uint32_t(v.bytes.size());
    value.data = v.bytes.data();
    request->callback(&value);
  }
  return kOk;
}

#ifndef FAKE_SAM_WITHOUT_PUT
QM_EXPORT Status PUTRECORDSAM(samINSTDef*, _putRecordDef* request) {
  if (Status status = Enter("PUTRECORDSAM", std::to_string(request->action))) return status;
  Record record;
  record.status = request->action;
  auto take = [&](int16_t number) {
    faeFieldValue* value = nullptr;
    Status status = request->source(&value, number, 0, -4);
    if (status == kOk && value)
      record.values.push_back({value->fieldId, value->dataType,
                               std::string(static_cast<const char*>(value->data), value->length)});
    return status;
  };
  for (size_t i = 0; i < g_defs.size(); ++i)
    if (Status status = take(int16_t(i + 1)); status && status != kEndOfFields) return status;
  Status status;
  while ((status = take(0)) == kOk) {
  }
  if (status != kEndOfFields) return status;
  if (g_keyed) {
    auto idOf = [](const Record& r) {
      for (const Value& v : r.values)
        if (v.id == 2) return Decode(v.type, v.bytes);
      return std::string();
    };
    const std::string id = idOf(record);
    auto same = std::find_if(g_records.begin(), g_records.end(),
                             [&](const Record& r) { return !id.empty() && idOf(r) == id; });
    record.status = 0;
    if (request->action == 3) {
      if (same != g_records.end()) g_records.erase(same);
      return kOk;
    }
    if (request->action == 2 && same != g_records.end()) {
      *same = record;
      return kOk;
    }
    // A new record: the next "N<n>"; ids are never used twice (the last one is kept beside the
    // store).
    g_newIds = std::max(g_newIds, std::atoi(ReadAll(g_path + ".next").c_str()));
    record.values.erase(
        std::remove_if(record.values.begin(), record.values.end(), [](const Value& v) { return v.id == 2; }),
        record.values.end());
    std::string made = "N" + std::to_string(++g_newIds);
    WriteAll(g_path + ".next", std::to_string(g_newIds));
    int16_t idType = kSamUniqueId;  // as the store declares its field 2
    for (const Def& d : g_defs)
      if (d.id == 2) idType = d.type;
    record.values.insert(record.values.begin(), {2, idType, made});
    g_records.push_back(record);
    if (request->newId) {
      faeFieldValue value;
      value.fieldNumber = FieldNumber(2);
      value.fieldId = 2;
      value.dataType = idType;
      value.recordStatus = 1;
      value.length = uint32_t(made.size());
      value.data = made.data();
      request->newId(&value);
    }
    return kOk;
  }
  g_records.push_back(record);
  if (request->newId && OwnKind() != kPilotFormat) {  // only a desktop store makes ids
    std::string id = "N" + std::to_string(++g_newIds);
    faeFieldValue value;
    value.fieldNumber = FieldNumber(2);
    value.fieldId = 2;
    value.dataType = kSamUniqueId;
    value.recordStatus = record.status;
    value.length = uint32_t(id.size());
    value.data = id.data();
    request->newId(&value);
  }
  return kOk;
}
#endif

// Journals the id with the type it came in.
QM_EXPORT Status newUniqueIDSAM(samINSTDef*, faeFieldValue* value) {
  return Enter("newUniqueIDSAM", std::string(static_cast<const char*>(value->data), value->length) + ":" +
                                     std::to_string(value->dataType));
}

QM_EXPORT Status CLOSEFILESAM(samINSTDef*, fileObject*, void*) {
  if (Status status = Enter("CLOSEFILESAM")) return status;
  // A keyed store reports each change once: what it stored leaves it unmarked.
  if (g_keyed && g_access == kSamWrite)
    for (Record& r : g_records) r.status = 0;
  if (!g_deleteOnClose.empty() && g_calls["CLOSEFILESAM"] == g_deleteAtClose) {
    DeleteFile(g_deleteOnClose.c_str());
    g_deleteOnClose.clear();
  }
  if (g_access == kSamWrite && !WriteAll(g_path, Serialise())) return kDiskFull;
  return kOk;
}
QM_EXPORT Status TERMINATESAM(samINSTDef*) { return Enter("TERMINATESAM"); }
QM_EXPORT Status ABORTSAM(samINSTDef*) { return Enter("ABORTSAM"); }
