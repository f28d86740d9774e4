#include <cstring>
#include <functional>

#include "samplugins/datafile/datafile_fixture.h"

namespace qm::testing {
namespace {

class RecordTransferTest : public DataFileTest {
 protected:
  // The records of a written file: per record its status and "id:length[:cut]" per field.
  std::vector<std::string> Written(const std::string& path) {
    CPsFile file;
    EXPECT_EQ(file.Load(path, 0), 0);
    std::vector<std::string> out;
    for (const auto& r : file.Records()) {
      std::string line = std::to_string(r->m_header.status);
      for (const auto& f : r->Fields())
        line += " " + std::to_string(f->Id()) + ":" + std::to_string(f->Length()) +
                ((f->Flags() & 0x100) ? ":cut" : "");
      out.push_back(line);
    }
    return out;
  }
};

// Long values are cut on a copy: 4180 bytes from the source, then a text's own limit.
TEST_F(RecordTransferTest, LongValuesAreCutAndFlaggedWithoutTouchingTheCallersData) {
  const std::string path = "C:\\Data\\Ps_Outlook_Addr_Current.PSA";
  const std::string note(5000, 'n'), last(300, 'l'), first(200, 'f');
  std::vector<TestField> record = {Bytes(2, 12, "id"), Text(1102, last), Text(1103, first), Text(1005, note),
                                   Text(1001, std::string(4100, 't'))};
  ASSERT_EQ(WriteRecords(2, path, {record}), 0);
  EXPECT_EQ(Written(path),
            (std::vector<std::string>{"0 2:2 1102:256:cut 1103:201 1005:4180:cut 1001:256:cut"}));
  CPsFile file;
  ASSERT_EQ(file.Load(path, 0), 0);
  const CPsRecord& r = *file.Records().front();
  EXPECT_EQ(PsFieldText(*r.FindField(1005)), std::string(4179, 'n'));
  EXPECT_EQ(PsFieldText(*r.FindField(1102)), std::string(255, 'l'));
  EXPECT_EQ(record[3].bytes, note + '\0') << "the caller's value stays whole";
}

// In mode 2 the record status comes from field 2's record-status word; otherwise it is 0.
TEST_F(RecordTransferTest, RecordStatusTakenFromTheCallerOnlyInMode2) {
  const std::string path = "C:\\Data\\Ps_Outlook_ToDo_Current.PSK";
  TestField id = Bytes(2, 12, "t1");
  id.recordStatus = 3;
  TestField odd = Bytes(2, 12, "t2");
  odd.recordStatus = 7;
  ASSERT_EQ(WriteRecords(4, path, {{id, Text(3003, "x")}, {odd}}, 2), 0);
  EXPECT_EQ(Written(path), (std::vector<std::string>{"3 2:2 3003:2", "0 2:2"}));
  ASSERT_EQ(WriteRecords(4, path, {{id, Text(3003, "x")}}, 1), 0);
  EXPECT_EQ(Written(path), (std::vector<std::string>{"0 2:2 3003:2"}));
}

// An exception without an id of its own takes the whole field 2 of the repeating event written
// before it; a new file starts without one.
TEST_F(RecordTransferTest, IdlessExceptionTakesTheRepeatingEventsId) {
  const std::string path = "C:\\Data\\Ps_Outlook_Date_Current.PSD";
  const std::string longId(200, 'i');
  const TestField exception = Bytes(2102, 11, Le16s({2024, 3, 6, 2}));
  ASSERT_EQ(
      WriteRecords(1, path, {{Bytes(2, 12, longId), Bytes(2101, 10, std::string(162, 'r'))}, {exception}}),
      0);
  CPsFile file;
  ASSERT_EQ(file.Load(path, 0), 0);
  ASSERT_EQ(file.GetCount(), 2);
  const CPsField* carried = file.Records().back()->FindField(2);
  ASSERT_NE(carried, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(carried->Data()), carried->Length()), longId);
  EXPECT_EQ(Written(path)[1], "0 2:200 2102:8");

  ASSERT_EQ(WriteRecords(1, path, {{exception}}), 0);
  EXPECT_EQ(Written(path), (std::vector<std::string>{"0 2102:8"}));
}

// Bad calls and bad values: each answers with a status and reports it; nothing overruns, and a
// refused record leaves nothing of itself in the file.
TEST_F(RecordTransferTest, BadCallsAndValuesAreRefusedAndReported) {
  const std::string path = "C:\\Data\\Ps_Outlook_Addr_Current.PSA";
  ASSERT_EQ(WriteRecords(2, path, {{Text(1102, "Ames")}}), 0);
  const std::string keysPath = ControlPath(2, "keys");
  {
    CPsKeyList keys;
    ASSERT_EQ(keys.WriteKeysFile(keysPath, 0, 0, 2), 0);
  }
  std::filesystem::copy_file(Host("C:\\Data\\Ps_Outlook_Addr_Current.PSA"), Host("C:\\Data\\Ps_Copy.PSA"));
  PutFile("C:\\Data\\notes.txt", "just text");

  // An expected report: its start ("status kind source[:line]") and, when given, the path.
  struct Want {
    std::string start, path;
  };
  struct Case {
    const char* what;
    std::function<Status()> call;
    Status status;
    std::vector<Want> reports;
  };
  samINSTDef inst;
  fileObject addr = File(2, path);
  fileObject asDate = File(1, path);
  fileObject keysFile = File(2, keysPath);
  fileObject text = File(2, "C:\\Data\\notes.txt");
  fileObject unknownType = File(3, path);
  recognizeFileDef recognizeText{&text}, recognizeKeys{&keysFile};
  SamContentDef* content = nullptr;
  _getContentDef contentOfText{&text, 1, &content};
  getRecordDef request;
  std::vector<Case> cases = {
      {"text file not mine", [&] { return recognize(&inst, &recognizeText); }, 405, {}},
      {"keys file is recognised", [&] { return recognize(&inst, &recognizeKeys); }, 0, {}},
      {"content of a text file",
       [&] { return getContent(&inst, &contentOfText); },
       405,
       {{"405 1 psentry:553", "C:\\Data\\notes.txt"}}},
      {"record before any initialise",
       [&] { return getRecord(&inst, &request); },
       -38,
       {{"-38 0 PsFAE", ""}}},
      {"access 3", [&] { return initialize(&inst, &addr, 0, 3); }, 403, {{"403 0 PsFAE:136", ""}}},
      {"open after a failed initialise",
       [&] { return openFile(&inst, &addr, nullptr); },
       403,
       {{"403 0 PsFAE", ""}}},
      {"abort", [&] { return abort(&inst); }, 0, {}},
      {"wrong data type", [&] { return initialize(&inst, &asDate, 0, 1); }, 405, {{"405 1 PsFAE:130", path}}},
      {"abort", [&] { return abort(&inst); }, 0, {}},
      {"keys file as a source",
       [&] { return initialize(&inst, &keysFile, 0, 1); },
       405,
       {{"405 1 PsFAE:130", keysPath}}},
      {"abort", [&] { return abort(&inst); }, 0, {}},
      {"unknown data type",
       [&] { return initialize(&inst, &unknownType, 0, 1); },
       633,
       {{"633 0 PsFAE", ""}}},
      {"abort", [&] { return abort(&inst); }, 0, {}},
      {"initialise", [&] { return initialize(&inst, &addr, 0, 1); }, 0, {}},
      {"record before open", [&] { return getRecord(&inst, &request); }, -38, {{"-38 0 PsFAE", ""}}},
      {"new id before open",
       [&] {
         faeFieldValue v;
         v.dataType = 15;
         return newUniqueId(&inst, &v);
       },
       -38,
       {{"-38 0 PsFAE", ""}}},
      {"open", [&] { return openFile(&inst, &addr, nullptr); }, 0, {}},
      {"second open", [&] { return openFile(&inst, &addr, nullptr); }, -49, {{"-49 0 PsFAE", ""}}},
      {"second initialise",
       [&] {
         samINSTDef other;
         return initialize(&other, &addr, 0, 1);
       },
       -49,
       {{"-49 0 PsFAE", ""}}},
      {"null request", [&] { return getRecord(&inst, nullptr); }, -50, {{"-50 0 PsFAE", ""}}},
      {"message", [&] { return sendMessage(&inst, 0, 301, 6, 0, 9); }, 432, {}},
      {"close", [&] { return closeFile(&inst, &addr, nullptr); }, 0, {}},
      {"terminate", [&] { return terminate(&inst); }, 0, {}},
      {"record after terminate", [&] { return getRecord(&inst, &request); }, -38, {{"-38 0 PsFAE", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(), c.status);
    std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), c.reports.size());
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].rfind(c.reports[i].start, 0), 0u) << reports[i];
      const std::string tail = c.reports[i].path.empty() ? "" : " " + c.reports[i].path;
      EXPECT_TRUE(reports[i].size() >= tail.size() &&
                  reports[i].compare(reports[i].size() - tail.size(), tail.size(), tail) == 0)
          << reports[i];
    }
  }
  EXPECT_EQ(datafile::LiveStateCount(), 0);
  EXPECT_EQ(contentOfText.recognized, 0u);
  EXPECT_EQ(content, nullptr);

  // Values: an unknown data type, data missing, a field past the record-file limit. Each refused
  // record is left out whole; the good record after it is written and the file completes.
  samINSTDef w;
  fileObject out = File(2, "C:\\Data\\Ps_Out.PSA");
  ASSERT_EQ(initialize(&w, &out, 0, 2), 0);
  ASSERT_EQ(openFile(&w, &out, nullptr), 0);
  std::vector<Delivered> none;
  EXPECT_EQ(Request(&w, kRequestFirst, &none), 0) << "a write instance answers a read with nothing";
  EXPECT_TRUE(none.empty());
  std::vector<std::vector<TestField>> bad = {
      {Text(1102, "Ames"), Bytes(1002, 16, "x")},
      {Bytes(2, 12, std::string(7000, 'i')), Text(1102, "Bell")},
  };
  for (const auto& record : bad) {
    FieldSource source(2, record);
    _putRecordDef put;
    put.source = &FieldSource::Callback;
    EXPECT_EQ(putRecord(&w, &put), -50);
    EXPECT_EQ(Reports().size(), 1u);
  }
  {
    FieldSource source(2, {Text(1102, "Cole")});
    _putRecordDef put;
    put.source = &FieldSource::Callback;
    EXPECT_EQ(putRecord(&w, &put), 0);
    EXPECT_EQ(source.reserved_, -4);
  }
  ASSERT_EQ(closeFile(&w, &out, nullptr), 0);
  terminate(&w);
  EXPECT_EQ(Written("C:\\Data\\Ps_Out.PSA"), (std::vector<std::string>{"0 1102:5"}));
}

// Writes that fail or are abandoned leave the previous file as it was.
TEST_F(RecordTransferTest, FailedWriteKeepsThePreviousFile) {
  UseInProcessModule();
  const std::string path = "C:\\Data\\Ps_Outlook_Memo_Current.PSN";
  ASSERT_EQ(WriteRecords(8, path, {{Text(4002, "kept")}}), 0);
  const std::string before = FileText(path);

  testing_hooks::FailPsWritesAfter(10);
  const std::vector<std::vector<TestField>> records(
      50, std::vector<TestField>{Text(4002, std::string(3000, 'm'))});
  EXPECT_NE(WriteRecords(8, path, records), 0);
  testing_hooks::FailPsWritesAfter(-1);
  EXPECT_EQ(FileText(path), before);
  EXPECT_FALSE(Reports().empty());

  // Abandoned midway: abortSAM.
  samINSTDef inst;
  fileObject file = File(8, path);
  ASSERT_EQ(initialize(&inst, &file, 0, 2), 0);
  ASSERT_EQ(openFile(&inst, &file, nullptr), 0);
  FieldSource source(8, {Text(4002, "lost")});
  _putRecordDef put;
  put.source = &FieldSource::Callback;
  ASSERT_EQ(putRecord(&inst, &put), 0);
  EXPECT_EQ(abort(&inst), 0);
  EXPECT_EQ(FileText(path), before);
  EXPECT_FALSE(std::filesystem::exists(Host(path) + ".~dm"));
}

// Closing after a read writes the keys file, also without new keys; a keys file that cannot be
// written is the close's status, not a silent success.
TEST_F(RecordTransferTest, CloseAfterReadingWritesTheKeysFileOrSaysWhy) {
  const std::string path = "C:\\Data\\Ps_Outlook_Memo_Current.PSN";
  ASSERT_EQ(WriteRecords(8, path, {{Text(4002, "m")}}), 0);
  const std::string keysPath = ControlPath(8, "keys");
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked);
    DeleteFile(keysPath.c_str());
    samINSTDef inst;
    fileObject file = File(8, path);
    ASSERT_EQ(initialize(&inst, &file, 0, 1), 0);
    ASSERT_EQ(openFile(&inst, &file, nullptr), 0);
    if (blocked) CreateDirectory(keysPath.c_str(), nullptr);  // a folder where the file should go
    const Status s = closeFile(&inst, &file, nullptr);
    terminate(&inst);
    if (!blocked) {
      EXPECT_EQ(s, 0);
      EXPECT_EQ(datafile::RecognizePsFile(keysPath.c_str()), 8u);
    } else {
      EXPECT_NE(s, 0);
      EXPECT_EQ(Reports().size(), 1u);
    }
  }
}

// Out of memory for the instance state: -108, reported as a failed step, nothing left behind.
TEST_F(RecordTransferTest, StateAllocationFailureIsReportedAndLeavesNothing) {
  // Through the module's own code linked into the test, where the allocation can be made to fail.
  samINSTDef inst;
  fileObject file = File(8, "C:\\Data\\Ps_Outlook_Memo_Current.PSN");
  datafile::FailNextStateAllocation();
  EXPECT_EQ(datafile::Initialize(&inst, &file, 0, 2), -108);
  EXPECT_EQ(inst.samState, nullptr);
  EXPECT_EQ(datafile::LiveStateCount(), 0);
  EXPECT_EQ(Reports(), (std::vector<std::string>{"-108 2 PsFAE:656"}));
}

// Without the translation manager the statuses are the same; nothing is reported anywhere.
TEST_F(RecordTransferTest, MissingTranslationManagerIsTolerated) {
  FreeLibrary(module_);
  module_ = nullptr;
  UnloadTranslationManager();
  ASSERT_EQ(GetModuleHandle("CORVENNA.DLL"), nullptr);
  DeleteFile("C:\\Quillmere\\CORVENNA.DLL");
  samINSTDef inst;
  fileObject file = File(8, "C:\\Data\\nothing.PSN");
  EXPECT_EQ(datafile::Initialize(&inst, &file, 0, 3), 403);
  EXPECT_EQ(datafile::Abort(&inst), 0);
}

// The field tables as the translation manager sees them.
TEST_F(RecordTransferTest, FieldDefinitionsFromTheTables) {
  faeFieldDef def;
  ASSERT_EQ(datafile::MakeFieldDef(2, 3, kStoreOutlook, &def), 0);
  EXPECT_EQ(def.fieldId, 1228);
  EXPECT_EQ(def.groupHead, 1);
  EXPECT_STREQ(def.label, "Address");
  for (int row = 4; row <= 8; ++row) {
    ASSERT_EQ(datafile::MakeFieldDef(2, row, kStoreOutlook, &def), 0);
    EXPECT_EQ(def.group, 2);
    EXPECT_EQ(def.groupHead, 0);
  }
  ASSERT_EQ(datafile::MakeFieldDef(2, 17, kStoreOutlook, &def), 0);
  EXPECT_STREQ(def.label, "Other Phone");
  ASSERT_EQ(datafile::MakeFieldDef(2, 17, kSchedPlusFormat, &def), 0);
  EXPECT_STREQ(def.label, "Other Phone (2)");
  EXPECT_EQ(def.minus4a, -4);
  EXPECT_EQ(def.maxLength, 256);
  EXPECT_EQ(datafile::MakeFieldDef(8, 9, kStoreOutlook, &def), kEndOfFields);
  EXPECT_EQ(datafile::MakeFieldDef(3, 0, kStoreOutlook, &def), kEndOfFields);
  int16_t number, sub;
  EXPECT_EQ(datafile::LookupFieldPosition(2, 1101, &number, &sub), kEndOfFields);
  EXPECT_EQ(datafile::LookupFieldPosition(2, 1233, &number, &sub), 0);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(sub, 5);
}

}  // namespace
}  // namespace qm::testing
