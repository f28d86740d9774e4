// The translation driver through the real translation manager and data-file module against the
// recording fake desktop store: an unload into the current record file and an update back, the
// trace of one pass against its golden file, the reconcile mode rules, the field-map set-up phase,
// a handheld lost during the reconcile, and a missing manager.
#include "conduit/engine/translation_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "conduit/engine/keep_alive_thread.h"
#include "conduit/engine/testdata/engine_fixture.h"
#include "foundation/key_list.h"
#include "foundation/map_file.h"
#include "foundation/record_model.h"
#include "platform/handheld/sync_host.h"

namespace qm::testing {
namespace {

// Runs whole passes through RunTranslation and judges them from outside: by the returned status,
// the record, map and key files, the trace file, and the journal kept by the fake desktop store.
// The fixture wires one set of hooks to its own members, so a test steers a pass by changing the
// status block, the control's flag or the fake's planned failures. Reading a trace section closes
// the trace file, so a test that runs another pass and wants its trace has to open the file again.
class DriverTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    user_ = LoadUser();
    ctrl_ = user_->GetCtrl(2);
    CreateDirectory(ctrl_->GetUserDataFolder().c_str(), nullptr);
    CreateDirectory(ctrl_->GetConduitFolder().c_str(), nullptr);
    CreateDirectory(ctrl_->GetMapFilesFolder().c_str(), nullptr);
    // The fixture holds its own reference to the fake store, so the module and its journal stay
    // loaded when a pass releases the manager. The handle also serves to look up the journal and
    // failure functions.
    fake_ = LoadLibrary("C:\\Quill\\Vantry.SAM");
    ASSERT_NE(fake_, nullptr);
    hooks_.ctrl = ctrl_;
    hooks_.status = &status_;
    hooks_.folderMap = &map_;
    // The lambda captures nothing, which is what lets it convert to the plain function pointer the
    // hook expects.
    hooks_.check = [](const char* source, int32_t line) {
      return CheckHandheldCommTimed(false, source, line);
    };
    hooks_.installFolder = kInstall;
    hooks_.modeUsed = &modeUsed_;
    SetTraceLevel(5);
    OpenTraceFile("C:\\qm\\trace.txt", "Driver");
  }
  void TearDown() override {
    CloseTraceFile(0);
    // A manager whose TERMINATETM did not succeed is still kept here. Freeing and clearing it
    // makes the next test load its own DLL.
    if (HMODULE tm = Engine().kept.translationManager) FreeLibrary(tm);
    Engine().kept.translationManager = nullptr;
    if (fake_) FreeLibrary(fake_);
    handheld::SyncHostDisconnect(false);
    EngineTest::TearDown();
  }
  Status Unload() {
    // Starts from a default status on each call, so a phase or mode set by an earlier pass cannot
    // leak in. "Contacts" has no backslash and ends up as the source's user name.
    status_ = TranslationStatus{};
    status_.phase = kTmPhaseUnload;
    return RunTranslation(hooks_, kOutlookFormat, kPilotFormat, 2, "Contacts", ctrl_->GetCurrentFilePath(),
                          ctrl_->GetMapFilePath());
  }
  // Counts over the whole journal, not just the last pass. The semicolon keeps a name from
  // matching a longer one that starts the same way.
  int32_t Calls(const std::string& entry) {
    std::string journal = Journal();
    int32_t n = 0;
    for (size_t at = journal.find(entry + ";"); at != std::string::npos;
         at = journal.find(entry + ";", at + 1))
      ++n;
    return n;
  }
  std::string Journal() {
    return reinterpret_cast<const char* (*)()>(GetProcAddress(fake_, "FakeSamJournal"))();
  }
  // The nth call is counted from the start of the journal, so a caller adds 1 to the calls made so
  // far to hit the next one.
  void FailFake(const char* entry, int32_t nth, int16_t status) {
    reinterpret_cast<void (*)(const char*, int32_t, int16_t)>(GetProcAddress(fake_, "FakeSamFail"))(
        entry, nth, status);
  }
  // The trace without the time column, from the first line holding `from` to the line holding `to`.
  std::string TraceSection(const std::string& from, const std::string& to) {
    // Closed before reading so that the file is complete.
    CloseTraceFile(0);
    std::istringstream in(FileText("C:\\qm\\trace.txt"));
    std::string line, out;
    bool on = false;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A line such as "12:34 text" loses its first 6 characters and becomes "text". Lines without
      // that shape, such as the rest of a multi-line message, stay whole.
      if (line.size() > 6 && line[2] == ':' && line[5] == ' ') line = line.substr(6);
      // The start test comes before the end test, so passing the same text twice returns that
      // single line. A start text that is not found gives an empty string, which the tests use as
      // "not traced".
      if (line.find(from) != std::string::npos) on = true;
      if (on) out += line + "\n";
      if (on && line.find(to) != std::string::npos) break;
    }
    return out;
  }
  // Flattens each record to text such as "1102=Smith ", cutting a field at its first zero byte; a
  // field without one is taken whole. The load is tested with EXPECT because ASSERT cannot be used
  // in a function that returns a value.
  std::vector<std::string> Records(const std::string& path) {
    CPsFile file;
    EXPECT_EQ(file.Load(path, 0), kOk) << path;
    std::vector<std::string> out;
    for (const auto& record : file.Records()) {
      std::string text;
      for (const auto& field : record->Fields()) {
        std::string bytes(reinterpret_cast<const char*>(field->Data()), field->Length());
        text += std::to_string(field->Id()) + "=" + bytes.substr(0, bytes.find('\0')) + " ";
      }
      out.push_back(text);
    }
    return out;
  }

  HMODULE fake_ = nullptr;
  std::unique_ptr<CPsUserCtrl> user_;
  CPsCtrl* ctrl_ = nullptr;
  // The hooks keep the addresses of this block, the folder table and the mode below, so they have
  // to live as long as the hooks do.
  TranslationStatus status_;
  CPsFolderTable map_;
  DriverHooks hooks_;
  int32_t modeUsed_ = 0;
};

TEST_F(DriverTest, UnloadFillsTheCurrentFileAndItsTraceMatchesTheGoldenFile) {
  ASSERT_EQ(Unload(), kOk);
  std::vector<std::string> records = Records(ctrl_->GetCurrentFilePath());
  // Must be an ASSERT: the next lines index both records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find("1102=Smith"), std::string::npos) << records[0];
  EXPECT_NE(records[1].find("1102=Jones"), std::string::npos) << records[1];
  EXPECT_EQ(modeUsed_, kTmFast);
  std::string golden;
  {
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/conduit/engine/testdata/unload_pass.trace");
    // If the golden file cannot be opened, the text stays empty and the comparison fails rather
    // than passing unnoticed. A reworded or added trace line inside the section means updating
    // that file.
    std::stringstream buffer;
    buffer << in.rdbuf();
    golden = buffer.str();
  }
  EXPECT_EQ(TraceSection("CtlTMgr:    TransBlk Paths:", "CtlTMgr:    Terminating Corvenna"), golden);
}

TEST_F(DriverTest, UpdatePassWritesTheHandheldRecordsBackToTheDesktopStore) {
  // The unload supplies real records for the update file. The second pass then swaps the sides, so
  // "Contacts" is now the target and the file the source.
  ASSERT_EQ(Unload(), kOk);
  ASSERT_TRUE(CopyFile(ctrl_->GetCurrentFilePath().c_str(), ctrl_->GetUpdateFilePath().c_str(), FALSE));
  status_ = TranslationStatus{};
  status_.phase = kTmPhaseUpdate;
  EXPECT_EQ(RunTranslation(hooks_, kPilotFormat, kOutlookFormat, 2, ctrl_->GetUpdateFilePath(), "Contacts",
                           ctrl_->GetMapFilePath()),
            kOk);
  EXPECT_NE(TraceSection("Corvenna in Update mode", "Corvenna in Update mode"), "");
  EXPECT_NE(Journal().find("INITIALIZESAM 3 2"), std::string::npos) << Journal();
  // The ids the desktop store gave the added records are paired in the keys file.
  CPsKeyList keys;
  ASSERT_EQ(keys.ReadKeysFile(ctrl_->GetKeysFilePath()), kOk);
  std::vector<std::string> ids;
  for (const auto& key : keys.Keys()) {
    PsFieldDesc identity;
    ASSERT_TRUE(key->GetVariableKey(&identity));
    // Built from pointer and length, so the identity does not depend on a terminating zero.
    ids.emplace_back(reinterpret_cast<const char*>(identity.data), identity.length);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"N1", "N2"}));
}

// The cases share one fixture, so the loop sets the flag, the trace file and the reported mode
// anew for each.
TEST_F(DriverTest, ReconcileModeRules) {
  struct Case {
    const char* name;
    int32_t longUnload;
    bool failFastOnce;
    int32_t expectedMode;
    const char* line;
  } const cases[] = {
      {"Fast allowed", 0, false, kTmFast, "Corvenna using Fast (Incremental) Unload"},
      {"long-unload flag", 1, false, kTmLong, "Corvenna using Long (Full) Unload"},
      {"Fast failing, then Long", 0, true, kTmLong, "Fast Unload failed, trying Long Unload"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ctrl_->m_longUnload = c.longUnload;
    // If 4 opens are in the journal, the fifth fails. That is hit by the Fast attempt, and the
    // Long retry then finds the store working again.
    if (c.failFastOnce) FailFake("OPENFILESAM", Calls("OPENFILESAM") + 1, kFileNotFound);
    OpenTraceFile("C:\\qm\\trace.txt", "Driver");
    // Cleared so that a mode left by the case before cannot satisfy the check.
    modeUsed_ = 0;
    EXPECT_EQ(Unload(), kOk);
    EXPECT_EQ(modeUsed_, c.expectedMode);
    EXPECT_NE(TraceSection(c.line, c.line), "");
  }
}

TEST_F(DriverTest, FieldMapPhaseSendsTheMessageAndSkipsTheReconcile) {
  status_ = TranslationStatus{};
  status_.phase = kTmPhaseFieldMap;
  status_.fieldMapMode = 1;
  status_.skipReconcile = 1;
  EXPECT_EQ(RunTranslation(hooks_, kOutlookFormat, kPilotFormat, 2, "Contacts", ctrl_->GetCurrentFilePath(),
                           ctrl_->GetMapFilePath()),
            kOk);
  std::string trace = TraceSection("TransBlk Paths:", "Terminating Corvenna");
  // The prefix and the line end make this match just the line Run writes before the step, not
  // other messages that begin with the same word.
  EXPECT_EQ(trace.find("CtlTMgr:    Reconcile\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Doing Field Map"), std::string::npos);
  EXPECT_NE(Journal().find("SENDMSGSAM 301"), std::string::npos) << Journal();
}

// A map file with a sound header but no pairs is a partial map: the manager answers 601 and the
// driver completes it with DOFIELDMAPTM although the mode (2) would not ask for it.
TEST_F(DriverTest, PartialFieldMapIsCompletedEvenWithASoundHeader) {
  // Written to disk first, so that Fill finds the header and picks mode 2 by itself; the status
  // block leaves the mode at zero.
  CPsMapFile empty;
  empty.InitOptions(kOutlookFormat);
  empty.m_stores[0].SetStoreCode(kOutlookFormat);
  ASSERT_EQ(empty.WriteMapFile(ctrl_->GetMapFilePath()), kOk);
  ASSERT_EQ(Unload(), kOk);
  std::string trace = TraceSection("Getting Field Map", "Saving Field Map");
  EXPECT_NE(trace.find("GETFIELDMAPTM  Return 601"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Doing Field Map\nCtlTMgr:    DOFIELDMAPTM  Return 0"), std::string::npos) << trace;
  // Read back from disk, so the check covers SAVEFIELDMAPTM as well as the completion.
  CPsMapFile saved;
  ASSERT_EQ(saved.ReadMapFile(ctrl_->GetMapFilePath()), kOk);
  EXPECT_TRUE(std::any_of(saved.m_pairs.begin(), saved.m_pairs.end(), [](const MapPair& p) {
    return p.IsUsed();
  })) << "the completed map was saved";
  EXPECT_EQ(Records(ctrl_->GetCurrentFilePath()).size(), 2u);
}

TEST_F(DriverTest, HandheldLostDuringTheReconcileStopsTheManagerAndKeepsTheTarget) {
  // A good pass comes first to leave a target file whose content can be compared after the failed
  // one.
  ASSERT_EQ(Unload(), kOk);
  std::string before = FileText(ctrl_->GetCurrentFilePath());
  std::string folder = handheld::HandheldFolder("hh");
  handheld::DeviceSettings settings;
  ASSERT_TRUE(handheld::LoadDeviceSettings(folder, &settings));
  settings.faults["Ping"] = {-1, handheld::kDefaultCommError};
  ASSERT_TRUE(handheld::SaveDeviceSettings(folder, settings));
  ASSERT_EQ(handheld::SyncHostConnect(""), 0);
  ResetSessionState();
  // Any failing status is accepted; what counts is that the file stays byte for byte the same.
  EXPECT_NE(Unload(), kOk);
  EXPECT_EQ(FileText(ctrl_->GetCurrentFilePath()), before);
}

TEST_F(DriverTest, MissingManagerIs213AndTheNextPassTriesAgain) {
  ASSERT_TRUE(MoveFile("C:\\Quill\\CORVENNA.DLL", "C:\\Quill\\CORVENNA.OFF"));
  EXPECT_EQ(Unload(), kTranslatorNotLoaded);
  // The null handle is what makes the next pass call LoadLibrary again.
  EXPECT_EQ(Engine().kept.translationManager, nullptr);
  EXPECT_NE(TraceSection("Finding Corvenna in Path= C:\\Quill\\CORVENNA.DLL", "Terminating"), "");
  ASSERT_TRUE(MoveFile("C:\\Quill\\CORVENNA.OFF", "C:\\Quill\\CORVENNA.DLL"));
  OpenTraceFile("C:\\qm\\trace.txt", "Driver");
  EXPECT_EQ(Unload(), kOk);
}

// Another DLL takes the manager's name, so loading succeeds but INITIALTM is not found. Terminate
// finds no TERMINATETM either, so the module stays kept until TearDown frees it.
TEST_F(DriverTest, ManagerWithoutAnEntryPointIs408WithItsText) {
  ASSERT_TRUE(MoveFile("C:\\Quill\\CORVENNA.DLL", "C:\\Quill\\CORVENNA.OFF"));
  std::filesystem::copy_file(BuiltFile("Fennick.dll"), Host("C:\\Quill\\CORVENNA.DLL"));
  EXPECT_EQ(Unload(), kEntryPointNotFound);
  // Show uses its fixed text for 408 and does not ask the module for a message.
  EXPECT_NE(TraceSection("Error = 408 - Can not find entry point in Corvenna", "Initializing Corvenna"), "");
  EXPECT_NE(Engine().kept.translationManager, nullptr) << "kept: TERMINATETM did not succeed";
}

}  // namespace
}  // namespace qm::testing
