// Shared by the data-file module's tests: a machine with a handheld user "Jo" whose control file
// sets up all four conduits, "Dunmere.SAM" loaded from the program folder with its exports bound,
// a stand-in "CORVENNA.DLL" that records error reports, and a field source that plays the
// translation manager's side of putRecordSAM.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/control_file.h"
#include "foundation/key_list.h"
#include "foundation/record_file_hooks.h"
#include "foundation/record_model.h"
#include "foundation/test_support.h"
#include "foundation/trace.h"
#include "platform/interfaces/sam_records.h"
#include "platform/win32/win32.h"
#include "samplugins/datafile/datafile_sam.h"
#include "samplugins/datafile/field_tables.h"
#include "samplugins/datafile/testdata/handheld_user.h"

namespace qm::testing {

// One field of a test record: id, data type and bytes (a text gets its NUL added).
struct TestField {
  int16_t id;
  int16_t type;
  std::string bytes;
  int16_t recordStatus = 0;
};
inline TestField Text(int16_t id, const std::string& text) {
  return {id, kSamText, text + std::string(1, '\0')};
}
inline TestField Bytes(int16_t id, int16_t type, const std::string& bytes) { return {id, type, bytes}; }
inline std::string Le16s(std::initializer_list<int> words) {
  std::string s;
  for (int w : words) s += {char(w & 0xFF), char((w >> 8) & 0xFF)};
  return s;
}
inline std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// Plays the translation manager's field source for one record: positional requests find the
// field at that table position; (0, 0) hands out the fields not yet handed, in record order.
class FieldSource {
 public:
  FieldSource(int32_t dataType, const std::vector<TestField>& fields) : fields_(fields) {
    for (const TestField& f : fields_) {
      faeFieldValue v;
      datafile::LookupFieldPosition(dataType, f.id, &v.fieldNumber, &v.subIndex);
      v.fieldId = f.id;
      v.dataType = f.type;
      v.descWord = -4;
      v.recordStatus = f.recordStatus;
      v.length = uint32_t(f.bytes.size());
      v.data = nullptr;
      values_.push_back(v);
    }
    for (size_t i = 0; i < values_.size(); ++i) values_[i].data = fields_[i].bytes.data();
    handed_.assign(values_.size(), false);
    current_ = this;
  }
  ~FieldSource() { current_ = nullptr; }

  static Status Callback(faeFieldValue** out, int16_t number, int16_t sub, int16_t reserved) {
    FieldSource& s = *current_;
    s.reserved_ = reserved;
    for (size_t i = 0; i < s.values_.size(); ++i) {
      const faeFieldValue& v = s.values_[i];
      const bool rest = number == 0 && sub == 0;
      if (rest ? s.handed_[i] : (v.fieldNumber != number || v.subIndex != sub)) continue;
      // Each answer is a fresh copy: the module must not keep a pointer past the next request.
      s.answer_ = v;
      s.handed_[i] = true;
      *out = &s.answer_;
      return 0;
    }
    return kEndOfFields;
  }

  int16_t reserved_ = 0;

 private:
  std::vector<TestField> fields_;
  std::vector<faeFieldValue> values_;
  std::vector<bool> handed_;
  faeFieldValue answer_;
  static inline FieldSource* current_ = nullptr;
};

// A delivered field as the tests compare it.
struct Delivered {
  int16_t number, sub, id, type;
  std::string bytes;
};

class DataFileTest : public FoundationTest {
 protected:
  using GetFormats = Status (*)(samINSTDef*, uint32_t, HGLOBAL*);
  using GetText = Status (*)(samINSTDef*, uint32_t, char*, uint32_t);
  using GetDefault = Status (*)(samINSTDef*, uint32_t, char*, uint32_t, char*, uint32_t);
  using InstOnly = Status (*)(samINSTDef*);
  using Recognize = Status (*)(samINSTDef*, recognizeFileDef*);
  using Content = Status (*)(samINSTDef*, _getContentDef*);
  using Init = Status (*)(samINSTDef*, fileObject*, int16_t, int16_t);
  using Open = Status (*)(samINSTDef*, fileObject*, void*);
  using OpenMap = Status (*)(samINSTDef*, fileObject*);
  using MapInfo = Status (*)(samINSTDef*, FieldDefCallback, mapInfoDef*);
  using GetRec = Status (*)(samINSTDef*, getRecordDef*);
  using PutRec = Status (*)(samINSTDef*, _putRecordDef*);
  using NewId = Status (*)(samINSTDef*, faeFieldValue*);
  using SendMsg = Status (*)(samINSTDef*, uint32_t, uint32_t, int32_t, int32_t, uint32_t);

  void SetUp() override {
    FoundationTest::SetUp();

    ASSERT_TRUE(MakeHandheldUser());
    CreateDirectory("C:\\Data", nullptr);

    std::filesystem::create_directories(Host("C:\\Quillmere"));
    std::filesystem::copy_file(BuiltFile("Dunmere.SAM"), Host("C:\\Quillmere\\Dunmere.SAM"));
    std::filesystem::copy_file(BuiltFile("DatafileFakeTm.dll"), Host("C:\\Quillmere\\CORVENNA.DLL"));
    LoadTranslationManager();
    module_ = LoadLibrary("C:\\Quillmere\\Dunmere.SAM");
    ASSERT_NE(module_, nullptr);
    Bind(getFormats, "GETFORMATSSAM");
    Bind(getFormatDesc, "GETFORMATDESCSAM");
    Bind(getDefaultFile, "GETDEFAULTFILESAM");
    Bind(connect, "CONNECTSAM");
    Bind(disconnect, "DISCONNECTSAM");
    Bind(recognize, "RECOGNIZESAM");
    Bind(getContent, "GETCONTENTSAM");
    Bind(initialize, "INITIALIZESAM");
    Bind(openFile, "OPENFILESAM");
    Bind(openFileForMap, "OPENFILEMAPSAM");
    Bind(getMapInfo, "GETMAPINFOSAM");
    Bind(getRecord, "GETRECORDSAM");
    Bind(putRecord, "PUTRECORDSAM");
    Bind(closeFile, "CLOSEFILESAM");
    Bind(terminate, "TERMINATESAM");
    Bind(abort, "ABORTSAM");
    Bind(sendMessage, "SENDMSGSAM");
    Bind(newUniqueId, "newUniqueIDSAM");
  }

  void TearDown() override {
    if (module_) FreeLibrary(module_);
    UnloadTranslationManager();
    datafile::ResetModuleState();
    FoundationTest::TearDown();
  }

  // Binds the same operations as linked into the test itself, where the foundation's test hooks
  // reach them.
  void UseInProcessModule() {
    getFormats = &datafile::GetFormatList;
    getFormatDesc = &datafile::GetFormatDesc;
    getDefaultFile = &datafile::GetDefaultFile;
    connect = &datafile::Connect;
    disconnect = &datafile::Disconnect;
    recognize = &datafile::RecognizeFile;
    getContent = &datafile::GetContent;
    initialize = &datafile::Initialize;
    openFile = &datafile::OpenFile;
    openFileForMap = &datafile::OpenFileForMap;
    getMapInfo = &datafile::GetMapInfo;
    getRecord = &datafile::GetRecord;
    putRecord = &datafile::PutRecord;
    closeFile = &datafile::CloseFile;
    terminate = &datafile::Terminate;
    abort = &datafile::Abort;
    newUniqueId = &datafile::NewUniqueId;
  }

  void LoadTranslationManager() { tm_ = LoadLibrary("C:\\Quillmere\\CORVENNA.DLL"); }
  void UnloadTranslationManager() {
    // The module keeps its own reference; drop ours only.
    if (tm_) FreeLibrary(tm_);
    tm_ = nullptr;
  }

  template <typename Fn>
  void Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(GetProcAddress(module_, name));
    ASSERT_NE(fn, nullptr) << name;
  }

  // Reports the stand-in received since the last call, as "status kind source:line [path]".
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    HMODULE tm = tm_;
    if (!tm) return out;
    auto count = reinterpret_cast<int (*)()>(GetProcAddress(tm, "FakeTmReportCount"));
    auto get = reinterpret_cast<const char* (*)(int)>(GetProcAddress(tm, "FakeTmReport"));
    auto clear = reinterpret_cast<void (*)()>(GetProcAddress(tm, "FakeTmClear"));
    for (int i = 0; i < count(); ++i) out.push_back(get(i));
    clear();
    return out;
  }

  fileObject File(int32_t dataType, const std::string& path) {
    paths_.push_back(path);
    fileObject f;
    f.formatCode = kPilotFormat;
    f.samKind = kPilotFormat;
    f.dataType = uint32_t(dataType);
    f.capabilities = 35;
    f.path = paths_.back().data();
    return f;
  }

  static std::string ControlPath(int32_t dataType, const char* which) {
    CPsUserCtrl user;
    user.LoadForCurrentUser();
    CPsCtrl* ctrl = user.GetCtrl(dataType);
    return std::string(which) == "keys" ? ctrl->GetKeysFilePath() : ctrl->GetCurrentFilePath();
  }

  // Writes records through the module as the translation manager does (access 2).
  Status WriteRecords(int32_t dataType, const std::string& path,
                      const std::vector<std::vector<TestField>>& records, int16_t mode = 1) {
    samINSTDef inst;
    fileObject file = File(dataType, path);
    Status s = initialize(&inst, &file, mode, 2);
    if (!s) s = openFile(&inst, &file, nullptr);
    for (const auto& record : records) {
      if (s) break;
      FieldSource source(dataType, record);
      _putRecordDef put;
      put.source = &FieldSource::Callback;
      s = putRecord(&inst, &put);
    }
    if (!s) s = closeFile(&inst, &file, nullptr);
    if (s)
      abort(&inst);
    else
      terminate(&inst);
    return s;
  }

  static inline std::vector<Delivered>* delivered_ = nullptr;
  static Status Collect(faeFieldValue* v) {
    delivered_->push_back({v->fieldNumber, v->subIndex, v->fieldId, v->dataType,
                           std::string(static_cast<const char*>(v->data), v->length)});
    return 0;
  }
  // One record request; the delivered fields go to *out.
  Status Request(samINSTDef* inst, int16_t request, std::vector<Delivered>* out, int16_t* status = nullptr) {
    delivered_ = out;
    getRecordDef r;
    r.callback = &Collect;
    r.request = request;
    Status s = getRecord(inst, &r);
    if (status) *status = r.recordStatus;
    return s;
  }

  HMODULE module_ = nullptr;
  HMODULE tm_ = nullptr;
  std::deque<std::string> paths_;
  GetFormats getFormats = nullptr;
  GetText getFormatDesc = nullptr;
  GetDefault getDefaultFile = nullptr;
  InstOnly connect = nullptr, disconnect = nullptr, terminate = nullptr, abort = nullptr;
  Recognize recognize = nullptr;
  Content getContent = nullptr;
  Init initialize = nullptr;
  Open openFile = nullptr, closeFile = nullptr;
  OpenMap openFileForMap = nullptr;
  MapInfo getMapInfo = nullptr;
  GetRec getRecord = nullptr;
  PutRec putRecord = nullptr;
  NewId newUniqueId = nullptr;
  SendMsg sendMessage = nullptr;
};

}  // namespace qm::testing
