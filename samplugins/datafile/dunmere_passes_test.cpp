// Passes through the real handheld-side module: a desktop store (the scriptable SAM under the
// desktop module's name) unloaded into a record file, record file to record file with the
// handheld-side module on both sides, and an update pass whose new desktop ids land in the keys
// file.
#include <filesystem>
#include <string>

#include "foundation/control_file.h"
#include "foundation/key_list.h"
#include "foundation/record_model.h"
#include "platform/corvenna/testdata/pass_driver.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"
#include "samplugins/datafile/testdata/handheld_user.h"

namespace {

namespace fs = std::filesystem;
using namespace qm;

class DunmerePassTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    fs::create_directories(Root() + "/drive_c/Quill");
    for (const char* name : {"CORVENNA.DLL", "Fennick.dll", "Dunmere.SAM"})
      fs::copy_file(qm::testing::BuiltFile(name), Root() + "/drive_c/Quill/" + name);
    fs::copy_file(qm::testing::BuiltFile("FakeSam.SAM"), Root() + "/drive_c/Quill/Vantry.SAM");
    ASSERT_TRUE(qm::testing::MakeHandheldUser());
    CreateDirectory("C:\\Data", nullptr);

    tm_ = LoadLibrary("C:\\Quill\\CORVENNA.DLL");
    ASSERT_NE(tm_, nullptr);
    dunmere_ = LoadLibrary("C:\\Quill\\Dunmere.SAM");
    ASSERT_NE(dunmere_, nullptr);
    desktop_ = LoadLibrary("C:\\Quill\\Vantry.SAM");
    reinterpret_cast<void (*)(const char*)>(GetProcAddress(desktop_, "FakeSamSetFields"))(
        "2:15,1102:1,1103:1");
  }
  void TearDown() override {
    if (tm_) reinterpret_cast<TERMINATETM_Proc>(GetProcAddress(tm_, "TERMINATETM"))();
    for (HMODULE m : {desktop_, dunmere_, tm_})
      if (m) FreeLibrary(m);
    MachineTest::TearDown();
  }

  template <typename Fn>
  Fn Tm(const char* name) {
    return reinterpret_cast<Fn>(GetProcAddress(tm_, name));
  }

  // A record file as "status id=text ..." per record (texts without their NUL).
  static std::vector<std::string> Records(const std::string& path) {
    CPsFile file;
    EXPECT_EQ(file.Load(path, 0), kOk) << path;
    std::vector<std::string> out;
    for (const auto& record : file.Records()) {
      std::string line = std::to_string(record->m_header.status);
      for (const auto& field : record->Fields()) {
        std::string bytes(reinterpret_cast<const char*>(field->Data()), field->Length());
        line += " " + std::to_string(field->Id()) + "=" + bytes.substr(0, bytes.find('\0'));
      }
      out.push_back(line);
    }
    return out;
  }

  // One pass as the driver runs it; the map file is the pass's own.
  Status Run(uint32_t sourceKind, const std::string& from, uint32_t targetKind, const std::string& to,
             int32_t mode) {
    return corvenna_testing::RunPass(
        tm_, {sourceKind, targetKind, from, to, mode, "C:\\Data\\pass" + std::to_string(++passes_) + ".map"});
  }

  HMODULE tm_ = nullptr, dunmere_ = nullptr, desktop_ = nullptr;
  int passes_ = 0;
};

TEST_F(DunmerePassTest, LongAndFastUnloadsRecordFileToRecordFileAndUpdateWithKeyPairing) {
  constexpr char kStore[] =
      "1|2:15=E1|1102:1=Smith|1103:1=Ann\n2|2:15=E2|1102:1=Jones\n3|2:15=E3|1102:1=Brown\n";
  PutFile("C:\\Data\\store.txt", kStore);

  // Long unload from the desktop into a record file, then record file to record file, then back
  // out: the records come through unchanged, statuses dropped as a Long unload does.
  ASSERT_EQ(Run(kOutlookFormat, "C:\\Data\\store.txt", kPilotFormat, "C:\\Data\\current.psa", kTmLong), kOk);
  ASSERT_EQ(Run(kPilotFormat, "C:\\Data\\current.psa", kPilotFormat, "C:\\Data\\copy.psa", kTmLong), kOk);
  const std::vector<std::string> unloaded = {"0 2=E1 1102=Smith 1103=Ann", "0 2=E2 1102=Jones",
                                             "0 2=E3 1102=Brown"};
  EXPECT_EQ(Records("C:\\Data\\current.psa"), unloaded);
  EXPECT_EQ(Records("C:\\Data\\copy.psa"), unloaded);
  ASSERT_EQ(Run(kPilotFormat, "C:\\Data\\copy.psa", kOutlookFormat, "C:\\Data\\out.txt", kTmLong), kOk);
  EXPECT_EQ(FileText("C:\\Data\\out.txt"),
            "1|2:15=E1|1102:1=Smith|1103:1=Ann\n1|2:15=E2|1102:1=Jones\n1|2:15=E3|1102:1=Brown\n");

  // A Fast unload keeps each record's change status in the record file, so an update pass hands
  // over the changed records with their actions; the ids the desktop gives back are paired in
  // the keys file.
  ASSERT_EQ(Run(kOutlookFormat, "C:\\Data\\store.txt", kPilotFormat, "C:\\Data\\fast.psa", kTmFast), kOk);
  ASSERT_EQ(Run(kPilotFormat, "C:\\Data\\fast.psa", kPilotFormat, "C:\\Data\\update.psa", kTmFast), kOk);
  const std::vector<std::string> changed = {"1 2=E1 1102=Smith 1103=Ann", "2 2=E2 1102=Jones",
                                            "3 2=E3 1102=Brown"};
  EXPECT_EQ(Records("C:\\Data\\fast.psa"), changed);
  EXPECT_EQ(Records("C:\\Data\\update.psa"), changed);
  ASSERT_EQ(Run(kPilotFormat, "C:\\Data\\update.psa", kOutlookFormat, "C:\\Data\\desktop.txt", kTmUpdate),
            kOk);
  EXPECT_EQ(FileText("C:\\Data\\desktop.txt"),
            "1|2:15=E1|1102:1=Smith|1103:1=Ann\n2|2:15=E2|1102:1=Jones\n3|2:15=E3|1102:1=Brown\n");

  CPsUserCtrl user;
  ASSERT_EQ(user.LoadForCurrentUser(), 0);
  CPsKeyList keys;
  ASSERT_EQ(keys.ReadKeysFile(user.GetCtrl(2)->GetKeysFilePath()), kOk);
  std::vector<std::string> ids;
  for (const auto& key : keys.Keys()) {
    PsFieldDesc identity;
    ASSERT_TRUE(key->GetVariableKey(&identity));
    ids.emplace_back(reinterpret_cast<const char*>(identity.data), identity.length);
  }
  // Both passes into the desktop paired the ids it made: N1-N3 by the Long pass, N4-N6 by the update.
  EXPECT_EQ(ids, (std::vector<std::string>{"N1", "N2", "N3", "N4", "N5", "N6"}));
}

TEST_F(DunmerePassTest, AFailedPassLeavesTheTargetRecordFileAsItWas) {
  PutFile("C:\\Data\\store.txt", "1|2:15=E1|1102:1=Smith\n");
  ASSERT_EQ(Run(kOutlookFormat, "C:\\Data\\store.txt", kPilotFormat, "C:\\Data\\current.psa", kTmLong), kOk);
  std::string before = FileText("C:\\Data\\current.psa");
  ASSERT_FALSE(before.empty());
  reinterpret_cast<void (*)(const char*, int32_t, int16_t)>(GetProcAddress(desktop_, "FakeSamFail"))(
      "GETRECORDSAM", 3, kIoError);
  PutFile("C:\\Data\\store.txt", "1|2:15=E1|1102:1=Smith\n1|2:15=E2|1102:1=Jones\n");
  EXPECT_EQ(Run(kOutlookFormat, "C:\\Data\\store.txt", kPilotFormat, "C:\\Data\\current.psa", kTmLong),
            kIoError);
  EXPECT_EQ(FileText("C:\\Data\\current.psa"), before);
}

// The calls the driver makes only on request reach the handheld-side module with their
// arguments in its order.
TEST_F(DunmerePassTest, DescriptionDefaultFileMessageAndContentReachTheModule) {
  char text[256] = "x", other[256] = "x";
  EXPECT_EQ(Tm<GETFORMATDESCTM_Proc>("GETFORMATDESCTM")(kPilotFormat, text, sizeof text), kOk);
  EXPECT_STREQ(text, "Palm Sync PIM file for Address Book, Date Book, To Do List, and Memo Pad");
  EXPECT_EQ(
      Tm<GETDEFAULTFILETM_Proc>("GETDEFAULTFILETM")(kPilotFormat, text, sizeof text, other, sizeof other),
      kOk);
  EXPECT_STREQ(text, "");
  EXPECT_STREQ(other, "");
  EXPECT_EQ(Tm<SENDMSGTM_Proc>("SENDMSGTM")(kPilotFormat, 301, 6, "Param Out", 9), kInvalidMessage);

  PutFile("C:\\Data\\store.txt", "1|2:15=E1|1102:1=Smith\n");
  ASSERT_EQ(Run(kOutlookFormat, "C:\\Data\\store.txt", kPilotFormat, "C:\\Data\\current.psa", kTmLong), kOk);
  uint32_t connection = 0;
  ASSERT_EQ(Tm<CONNECTTM_Proc>("CONNECTTM")(kPilotFormat, &connection), kOk);
  char path[] = "C:\\Data\\current.psa";
  fileObject file;
  file.path = path;
  SamContentDef* content = nullptr;
  _getContentDef request{&file, 0, &content};
  EXPECT_EQ(Tm<GETCONTENTTM_Proc>("GETCONTENTTM")(connection, &request), kOk);
  EXPECT_EQ(request.recognized, 1u);
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->dataType, 2u);
  EXPECT_STREQ(content->userName, "Palm Address Book");
  EXPECT_EQ(Tm<DISCONNECTTM_Proc>("DISCONNECTTM")(connection), kOk);
  EXPECT_EQ(Tm<DISCONNECTTM_Proc>("DISCONNECTTM")(connection), kTmInvalidSamReference);
}

}  // namespace
