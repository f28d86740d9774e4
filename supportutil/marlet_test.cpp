// "Marlet.exe" as a program of a made machine, driven by a dialog script: it registers the zip
// control, starts the analyzer, packs on Save and says so in its results box, and unregisters the
// control when Done is pressed; without a core folder value it shows the box and closes itself.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/ps_path.h"
#include "platform/machine/machine_maker.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"
#include "supportutil/marlet_dialog.h"
#include "supportutil/support_utility.h"
#include "supportutil/testdata/run_marlet.h"

namespace qm::support {
namespace {

// Runs the whole program on a made machine and judges it by what it leaves behind: the journal of
// process starts, message boxes and closed dialogs, the registry, and the archive on disk. Clicks
// are queued before the program starts, because it runs to its end within one call. The last test
// instead drives the dialog class in this process through a handler, which lets it look at the
// controls between clicks.
constexpr const char* kArchive = "C:\\WINDOWS\\Profiles\\Jo\\Desktop\\Jo.zip";
constexpr const char* kClassKey = "CLSID\\{B26F6246-4C7D-11D1-910E-00600807163F}";

class MarletTest : public qm::testing::MachineTest {
 protected:
  // The user name Jo decides both the desktop folder and the archive name that kArchive expects.
  // MakeMachine must run before the registry value and the files are added, as they extend the
  // machine it makes.
  void SetUp() override {
    MachineTest::SetUp();
    SetMachineSetting("System", "UserName", "Jo");
    std::string error;
    ASSERT_TRUE(qm::machine::MakeMachine(Root(), {}, &error)) << error;
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "Demo User"), 0);
    PutFile("C:\\Palm\\Demo User\\Quillmere\\Trace_Pellory.txt", "trace");
    PutFile("C:\\Palm\\Demo User\\Quillmere\\MapFiles\\QMR_Control.Ctl", "control");
    PutFile("C:\\Palm\\Demo User\\HOTSYNC.LOG", "log");
    PutFile(Root() + "/session/dialog-strict", "");
  }

  DWORD RunMarlet() { return RunMarletProgram(); }

  // The command lines the program started, in order.
  std::vector<std::string> Starts() {
    // Failed starts are left out. StartAnalyzer may try the bare name first and then the program
    // folder, and a failed first try would otherwise shift the positions the tests check.
    std::vector<std::string> starts;
    for (const auto& e : qm::ReadJournal())
      if (e.kind == "start" && e.Get("error") == "0") starts.push_back(e.Get("cmd"));
    return starts;
  }

  // Gives the first close entry with this template id, or an empty entry when there is none, so
  // that comparisons with expected texts fail instead of crashing.
  qm::JournalEntry Closed(const std::string& id) {
    for (const auto& e : qm::ReadJournal())
      if (e.kind == "dialog-close" && e.Get("id") == id) return e;
    return {};
  }

  void PutFile(const std::string& path, const std::string& bytes) {
    // A path that begins with the machine's root is a host path and is written directly; anything
    // else is a Windows path for the base class.
    if (path.rfind(Root(), 0) == 0) {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      FILE* f = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
      return;
    }
    MachineTest::PutFile(path, bytes);
  }
};

TEST_F(MarletTest, SaveThenDonePacksOnTheDesktopAndUnregistersTheControl) {
  // The clicks are Full History (1010), Save (1001) and Done (1).
  qm::ui::QueueDialogScript("102 click 1010");
  qm::ui::QueueDialogScript("102 click 1001");
  qm::ui::QueueDialogScript("102 click 1");
  EXPECT_EQ(RunMarlet(), 0u);

  const std::vector<std::string> starts = Starts();
  // The checks below index up to starts[2] and expect the unregistration after it, so at least
  // four starts are needed before going on.
  ASSERT_GE(starts.size(), 4u);
  EXPECT_EQ(starts[0].rfind("C:\\Program Files\\Quillmere\\Marlet.exe", 0), 0u);
  EXPECT_EQ(starts[1], "regsvr32 -s \"C:\\Program Files\\Quillmere\\xcdzip35.ocx\"");
  EXPECT_NE(starts[2].find("Probwick.exe /U /S"), std::string::npos) << starts[2];
  EXPECT_EQ(starts.back(), "regsvr32 -u -s \"C:\\Program Files\\Quillmere\\xcdzip35.ocx\"");
  HKEY key = nullptr;
  // The class key must be gone, which shows that the unregistration took effect and was not merely
  // started.
  EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_READ, &key), ERROR_SUCCESS);

  const qm::JournalEntry closed = Closed("102");
  const std::string results = closed.Get("1003");
  const std::string prefix =
      "Morlith Quillmere files were saved on your desktop in:\r\nJo.zip.\r\nZip file size = ";
  ASSERT_EQ(results.rfind(prefix, 0), 0u) << results;
  const auto size = std::filesystem::file_size(Host(kArchive));
  // Integer division rounds down as the program does: an archive of 2047 bytes is reported as 1 K.
  EXPECT_EQ(results, prefix + std::to_string(size / 1024) + " K");
  EXPECT_EQ(closed.Get("1011"), "");

  // The fresh analyzer report, byte for byte as on disk, and the user's files.
  int code = 0;
  zip_t* zip = zip_open(Host(kArchive).c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(zip, nullptr);
  for (const char* name : {"Palm/Demo User/Quillmere/Trace_Pellory.txt",
                           "Palm/Demo User/Quillmere/MapFiles/QMR_Control.Ctl", "Palm/Demo User/HOTSYNC.LOG"})
    EXPECT_GE(zip_name_locate(zip, name, 0), 0) << name;
  std::string report;
  if (zip_file_t* file = zip_fopen(zip, "Palm/Demo User/Quillmere/QMRInfo_Util.txt", 0)) {
    char buffer[4096];
    zip_int64_t n;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) report.append(buffer, size_t(n));
    zip_fclose(file);
  }
  zip_discard(zip);
  EXPECT_FALSE(report.empty());
  // Comparing with the file on disk shows that Save waited until the analyzer had finished its
  // report.
  EXPECT_EQ(report, FileText("C:\\Palm\\Demo User\\Quillmere\\QMRInfo_Util.txt"));
  // The second opinion from unzip is taken where the host has that tool; elsewhere the check is
  // skipped.
  if (std::system("command -v unzip >/dev/null 2>&1") == 0) {
    EXPECT_EQ(std::system(("unzip -tqq '" + Host(kArchive) + "' >/dev/null").c_str()), 0);
  }
}

TEST_F(MarletTest, WithoutACoreFolderValueItSaysSoClosesAndUnregisters) {
  // With the key gone, opening it fails with code 2, which the box shows as 00000002.
  RegDeleteTree(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core");
  EXPECT_EQ(RunMarlet(), 0u);
  std::vector<std::string> boxes;
  for (const auto& e : qm::ReadJournal())
    if (e.kind == "msgbox") boxes.push_back(e.Get("text"));
  // Exactly one box: the start steps that still run after the failure must not raise another.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0],
            "Error (00000002). Unable to locate HOTSYNC.EXE, is the Palm Desktop software installed?");
  // Result 1 is IDOK, from the Done click that the dialog posts to itself.
  EXPECT_EQ(Closed("102").Get("result"), "1");
  const std::vector<std::string> starts = Starts();
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back(), "regsvr32 -u -s \"C:\\Program Files\\Quillmere\\xcdzip35.ocx\"");
  EXPECT_FALSE(std::filesystem::exists(Host(kArchive)));
}

TEST_F(MarletTest, SaveIsEnabledOnlyWhileADataKindIsChecked) {
  // The application object normally does this before it opens the dialog; here the dialog is
  // created directly.
  AfxEnableControlContainer();
  bool seen = false;
  qm::ui::SetDialogHandler([&](qm::ui::Driver& d) {
    if (d.TemplateId() != 102) return false;
    seen = true;
    EXPECT_TRUE(d.IsEnabled(1001));
    EXPECT_EQ(d.Check(1009), BST_CHECKED);  // most recent sync
    // All four kinds start checked, so one click on each clears them and Save must go grey.
    for (int kind : {1004, 1005, 1006, 1007}) EXPECT_TRUE(d.Click(kind));
    EXPECT_FALSE(d.IsEnabled(1001));
    EXPECT_TRUE(d.Click(1010));
    EXPECT_FALSE(d.IsEnabled(1001));  // whatever the mode
    EXPECT_TRUE(d.Click(1006));
    EXPECT_TRUE(d.IsEnabled(1001));
    EXPECT_EQ(d.Text(1012), "2.507 (172)");
    EXPECT_TRUE(d.Click(IDOK));
    return true;
  });
  CMarletDlg dialog;
  EXPECT_EQ(dialog.DoModal(), IDOK);
  // The handler refers to the local variable seen, so it is removed before this test returns.
  qm::ui::SetDialogHandler({});
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace qm::support
