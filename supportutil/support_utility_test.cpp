// The support utility's start and save on a machine with the zip control, regsvr32 and a stand-in
// analyzer installed: where the archive goes and what it is called, the core folder's failure
// texts, registration from the working folder or the program's own, the analyzer's fresh report
// (never a stale one, and no wait beyond the bound), the install reports, what each mode packs,
// the result texts, and that a failed save leaves the previous archive as it was.
#include "supportutil/support_utility.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "foundation/ps_path.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm::support {
namespace {

// Calls the support steps directly on a test machine, without the dialog. The fixture lays out a
// user's data, installs the control and the analyzer, and offers helpers that repeat the dialog's
// order: read the folders, register and create the control, then save. Folders are read afresh for
// each save, so a test can change the registry, the user name or the desktop and see the effect in
// the next one. Results are checked by listing the archive, by the machine's clock and by the
// returned texts.
constexpr const char* kProgram = "C:\\Program Files\\Quillmere";
constexpr const char* kDesktop = "C:\\WINDOWS\\Profiles\\Jo\\Desktop";
constexpr const char* kMarletServerKey = "CLSID\\{B26F6246-4C7D-11D1-910E-00600807163F}\\InprocServer32";

// Holds the control and the analyzer handle for a test. The handle stays null unless the test
// starts the analyzer, and saves then do not wait.
class SupportUtilityTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    SetMachineSetting("System", "UserName", "Jo");
    // LocateFolders picks the desktop while this folder exists; the test without a desktop removes
    // it again.
    std::filesystem::create_directories(Host(kDesktop));
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kCoreKey, "Path", "C:\\Palm"), 0);
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", kProgram), 0);
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "JoAnn"), 0);
    Install("regsvr32.exe", "C:\\WINDOWS\\SYSTEM32\\regsvr32.exe");
    Install("xcdzip35.ocx", std::string(kProgram) + "\\xcdzip35.ocx");
    Install("FakeAnalyzer.exe", std::string(kProgram) + "\\Probwick.exe");
    // ZipControlPath takes the program's own folder from the module file name, which in a test run
    // would otherwise be that of the test program.
    qm::SetMainModuleFileName(std::string(kProgram) + "\\Marlet.exe");
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));  // S_FALSE after a dialog test left COM on the thread

    // The files differ in kind so that the modes can be told apart: text logs, .dat records, a
    // history folder, and HotSync logs of two users with different letter case.
    PutFile("C:\\Palm\\JoAnn\\Quillmere\\Trace_Pellory.txt", "trace");
    PutFile("C:\\Palm\\JoAnn\\Quillmere\\OLLog.dat", "not a text file");
    PutFile("C:\\Palm\\JoAnn\\Quillmere\\MapFiles\\QMR_Control.Ctl", "control");
    PutFile("C:\\Palm\\JoAnn\\Quillmere\\AddrBook\\Ps_Outlook_ADR_Sync.dat", "records");
    PutFile("C:\\Palm\\JoAnn\\Quillmere\\AddrBook\\Errors.txt", "errors");
    PutFile("C:\\Palm\\JoAnn\\Quillmere\\AddrBook\\History\\AddrBook_0\\Ps_Old.txt", "history");
    PutFile("C:\\Palm\\JoAnn\\Quillmere\\DateBook\\Ps_Outlook_CAL_Sync.dat", "records");
    PutFile("C:\\Palm\\JoAnn\\HOTSYNC.LOG", "log of JoAnn");
    PutFile("C:\\Palm\\Other\\HotSync.Log", "log of another user");
  }
  void TearDown() override {
    if (analyzer_) {
      // The analyzer is held back until it is released, so this has to come before the wait. The
      // 60000 ms keep a stuck analyzer from hanging the run forever.
      Release();
      WaitForSingleObject(analyzer_, 60000);
      CloseHandle(analyzer_);
    }
    // The control's interface must be released while COM is still running on this thread.
    zip_.ReleaseDispatch();
    CoUninitialize();
    qm::SetMainModuleFileName("");
    MachineTest::TearDown();
  }

  // Copying onto a file that already exists throws, so a given target can be installed once per
  // test.
  void Install(const std::string& built, const std::string& windowsPath) {
    std::filesystem::create_directories(std::filesystem::path(Host(windowsPath)).parent_path());
    std::filesystem::copy_file(qm::testing::BuiltFile(built), Host(windowsPath));
  }
  void Release() { PutFile("C:\\release", ""); }

  SupportFolders Folders() {
    std::string core, box;
    // The box text is printed when the core folder cannot be read, which explains failures that
    // would otherwise show up later as wrong paths.
    EXPECT_TRUE(ReadCoreFolder(&core, &box)) << box;
    return LocateFolders(core, nullptr);
  }

  // Registers the control and makes it, as the dialog's start does.
  void MakeControl() {
    // Registration has to come first, because creating the control looks its class up in the
    // registry.
    ASSERT_TRUE(RunRegsvr32(ZipControlPath(), false));
    ASSERT_EQ(zip_.Create(), S_OK);
  }

  // Sets the mode and leaves the other choices at their defaults. Without MakeControl beforehand,
  // the save fails, which one test relies on.
  SaveOutcome SaveWith(int mode) {
    SaveChoices choices;
    choices.mode = mode;
    return Save(zip_, Folders(), choices, analyzer_);
  }

  // The archive's entries, sorted.
  std::vector<std::string> Listing(const std::string& archive = std::string(kDesktop) + "\\Jo.zip") {
    std::vector<std::string> names;
    int code = 0;
    zip_t* zip = zip_open(Host(archive).c_str(), ZIP_RDONLY, &code);
    // An archive that cannot be opened gives one telling entry, so comparisons fail with a
    // readable message.
    if (!zip) return {"<no archive>"};
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) names.push_back(zip_get_name(zip, i, 0));
    zip_discard(zip);
    // The expected lists are written in byte order, which makes them independent of the order in
    // which the sets were packed.
    std::sort(names.begin(), names.end());
    return names;
  }

  CXceedZip zip_;
  HANDLE analyzer_ = nullptr;
};

TEST_F(SupportUtilityTest, TheArchiveIsNamedAfterTheUserOnTheDesktopElseInTheCoreFolder) {
  SupportFolders f = Folders();
  EXPECT_EQ(f.coreFolder, "C:\\Palm");
  EXPECT_EQ(f.programFolder, kProgram);
  EXPECT_EQ(f.dataFolder, "C:\\Palm\\JoAnn\\Quillmere\\");
  EXPECT_EQ(f.archivePath, std::string(kDesktop) + "\\Jo.zip");
  EXPECT_TRUE(f.onDesktop);

  // 32 letters are one too many and give the fallback name; the 31 letters further down are the
  // longest name still used.
  SetMachineSetting("System", "UserName", std::string(32, 'n'));  // longer than 31 bytes
  f = Folders();
  EXPECT_EQ(f.archiveName, "Morlith.zip");
  EXPECT_FALSE(f.onDesktop);  // that user has no desktop folder
  EXPECT_EQ(f.archivePath, "C:\\Palm\\Morlith.zip");
  SetMachineSetting("System", "UserName", std::string(31, 'n'));
  EXPECT_EQ(Folders().archiveName, std::string(31, 'n') + ".zip");
}

TEST_F(SupportUtilityTest, AMissingOrUnusableCoreFolderValueIsNamed) {
  struct {
    const char* what;
    std::function<void()> make;
    std::string box;
  } const kCases[] = {
      {"no key", [] { RegDeleteTree(HKEY_CURRENT_USER, "Software\\U.S. Robotics"); },
       "Error (00000002). Unable to locate HOTSYNC.EXE, is the Palm Desktop software installed?"},
      {"no value", [] { RegWriteString(HKEY_CURRENT_USER, kCoreKey, "Other", "x"); },
       "Error (00000002). HKCU\\Software\\U.S. Robotics\\Pilot Desktop\\Core <Path> value is missing"},
      {"not a string", [] { RegWriteDword(HKEY_CURRENT_USER, kCoreKey, "Path", 7); },
       "HKCU\\Software\\U.S. Robotics\\Pilot Desktop\\Core <Path> value is invalid"},
      {"empty", [] { RegWriteString(HKEY_CURRENT_USER, kCoreKey, "Path", ""); },
       "HKCU\\Software\\U.S. Robotics\\Pilot Desktop\\Core <Path> value is invalid"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // Each case starts without the key and then builds just the state it needs. "No value" writes
    // a different value so that the key exists but Path does not.
    RegDeleteTree(HKEY_CURRENT_USER, kCoreKey);
    c.make();
    // The starting text shows that a failing call empties the folder and does not merely leave it
    // alone.
    std::string folder = "unchanged", box;
    EXPECT_FALSE(ReadCoreFolder(&folder, &box));
    EXPECT_EQ(box, c.box);
    EXPECT_EQ(folder, "");
  }
}

TEST_F(SupportUtilityTest, RegistersFromTheWorkingFolderElseFromItsOwnFolder) {
  // C:\Palm holds no control file, so the lookup must fall back to the program's folder.
  ASSERT_TRUE(SetCurrentDirectory("C:\\Palm"));
  EXPECT_EQ(ZipControlPath(), std::string(kProgram) + "\\xcdzip35.ocx");
  Install("xcdzip35.ocx", "C:\\Work\\xcdzip35.ocx");
  ASSERT_TRUE(SetCurrentDirectory("C:\\Work"));
  EXPECT_EQ(ZipControlPath(), "C:\\Work\\xcdzip35.ocx");
  // Leaves C:\Work again, so that the registrations below use the program's copy, as the server
  // path confirms.
  ASSERT_TRUE(SetCurrentDirectory("C:\\Palm"));

  EXPECT_TRUE(RunRegsvr32(ZipControlPath(), false));
  std::string server;
  EXPECT_EQ(RegReadString(HKEY_CLASSES_ROOT, kMarletServerKey, "", &server), 0);
  EXPECT_EQ(server, std::string(kProgram) + "\\xcdzip35.ocx");
  EXPECT_TRUE(RunRegsvr32(ZipControlPath(), true));
  // Reading the server path must now fail, since unregistering removes it.
  EXPECT_NE(RegReadString(HKEY_CLASSES_ROOT, kMarletServerKey, "", &server), 0);
  std::vector<std::string> starts;
  for (const auto& e : qm::ReadJournal())
    if (e.kind == "start") starts.push_back(e.Get("cmd") + " / " + e.Get("show"));
  // Show command 7 is SW_SHOWMINNOACTIVE: minimised, without taking the focus.
  EXPECT_EQ(starts, (std::vector<std::string>{
                        "regsvr32 -s \"C:\\Program Files\\Quillmere\\xcdzip35.ocx\" / 7",
                        "regsvr32 -u -s \"C:\\Program Files\\Quillmere\\xcdzip35.ocx\" / 7",
                    }));
}

TEST_F(SupportUtilityTest, TheFreshAnalyzerReportAndEveryInstallReportArePacked) {
  MakeControl();
  PutFile("C:\\Palm\\JoAnn\\Quillmere\\QMRInfo_Util.txt", "stale report");
  PutFile(std::string(kProgram) + "\\QMRInfo_Install0.txt", "before install");
  PutFile(std::string(kProgram) + "\\QMRInfo_Install1.txt", "after install");
  // The same folders go to the analyzer start and to the copy, as in the dialog.
  const SupportFolders folders = Folders();
  analyzer_ = StartAnalyzer(folders);
  ASSERT_NE(analyzer_, nullptr);
  // The analyzer is still held back at this point, so an empty text can come only from the
  // deletion of the stale report and not from a fresh one.
  EXPECT_EQ(FileText("C:\\Palm\\JoAnn\\Quillmere\\QMRInfo_Util.txt"), "");  // the stale one is gone
  CopyInstallReports(folders);
  Release();

  // However long the analyzer takes on the host, the save waits for its end, which costs the
  // machine no time.
  const int64_t before = NowUtcMillis();
  const SaveOutcome outcome = SaveWith(kRecentSync);
  ASSERT_TRUE(outcome.written) << outcome.failure;
  // An unchanged clock shows that the wait ended with the analyzer and did not run into its bound.
  EXPECT_EQ(NowUtcMillis(), before);
  // Found by its bare name beside the program, or in the program folder by the fallback.
  EXPECT_NE(FileText("C:\\events.txt").find("Probwick.exe /U /S\nreported\n"), std::string::npos)
      << FileText("C:\\events.txt");
  const auto names = Listing();
  for (const char* name :
       {"Palm/JoAnn/Quillmere/QMRInfo_Util.txt", "Palm/JoAnn/Quillmere/QMRInfo_Install0.txt",
        "Palm/JoAnn/Quillmere/QMRInfo_Install1.txt"})
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  int code = 0;
  zip_t* zip = zip_open(Host(std::string(kDesktop) + "\\Jo.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(zip, nullptr);
  zip_file_t* report = zip_fopen(zip, "Palm/JoAnn/Quillmere/QMRInfo_Util.txt", 0);
  ASSERT_NE(report, nullptr);
  // The buffer is zeroed and one byte less than its size is read, so the text stays terminated.
  char text[32] = {};
  zip_fread(report, text, sizeof text - 1);
  zip_fclose(report);
  zip_discard(zip);
  EXPECT_STREQ(text, "fresh report");
}

TEST_F(SupportUtilityTest, AnAnalyzerThatNeverEndsDelaysTheSaveOnlyUpToTheBound) {
  MakeControl();
  analyzer_ = StartAnalyzer(Folders());
  ASSERT_NE(analyzer_, nullptr);
  // The analyzer is held back until the test ends: the wait runs out (its host time capped, as it
  // would otherwise last the virtual clock's whole guard).
  const DWORD cap = CapRealWaits(100);
  const int64_t before = NowUtcMillis();
  // No release comes before this save, so the report cannot be there and the wait must time out.
  const SaveOutcome outcome = SaveWith(kRecentSync);
  CapRealWaits(cap);
  // The clock moves by exactly the bound, 7000 ms, so nothing else in the save adds machine time.
  EXPECT_EQ(NowUtcMillis() - before, int64_t(kAnalyzerWait)) << "the machine waited the whole bound";
  ASSERT_TRUE(outcome.written) << outcome.failure;
  const auto names = Listing();
  // The stale report was deleted when the analyzer started and no new one was written, so the
  // archive holds none at all.
  EXPECT_EQ(std::find(names.begin(), names.end(), "Palm/JoAnn/Quillmere/QMRInfo_Util.txt"), names.end());
  EXPECT_EQ(FileText("C:\\events.txt").find("reported"), std::string::npos);  // the save came first
}

TEST_F(SupportUtilityTest, EachModePacksItsSetsAndASaveReplacesTheArchive) {
  MakeControl();
  // Logs only takes text files, even those under History, and the control file, but no .dat
  // records.
  const std::vector<std::string> logs = {
      "Palm/JoAnn/HOTSYNC.LOG",
      "Palm/JoAnn/Quillmere/AddrBook/Errors.txt",
      "Palm/JoAnn/Quillmere/AddrBook/History/AddrBook_0/Ps_Old.txt",
      "Palm/JoAnn/Quillmere/MapFiles/QMR_Control.Ctl",
      "Palm/JoAnn/Quillmere/Trace_Pellory.txt",
      "Palm/Other/HotSync.Log",
  };
  std::vector<std::string> recent = {
      "Palm/JoAnn/HOTSYNC.LOG",
      "Palm/JoAnn/Quillmere/AddrBook/Errors.txt",
      "Palm/JoAnn/Quillmere/AddrBook/Ps_Outlook_ADR_Sync.dat",
      "Palm/JoAnn/Quillmere/DateBook/Ps_Outlook_CAL_Sync.dat",
      "Palm/JoAnn/Quillmere/MapFiles/QMR_Control.Ctl",
      "Palm/JoAnn/Quillmere/OLLog.dat",
      "Palm/JoAnn/Quillmere/Trace_Pellory.txt",
      "Palm/Other/HotSync.Log",
  };
  std::vector<std::string> full = recent;
  // Position 2 keeps the list sorted: the History entry belongs after AddrBook/Errors.txt and
  // before AddrBook/Ps_Outlook_ADR_Sync.dat. It is the one entry that full history adds to the
  // recent set.
  full.insert(full.begin() + 2, "Palm/JoAnn/Quillmere/AddrBook/History/AddrBook_0/Ps_Old.txt");

  ASSERT_TRUE(SaveWith(kLogsOnly).written);
  EXPECT_EQ(Listing(), logs);
  ASSERT_TRUE(SaveWith(kRecentSync).written);
  EXPECT_EQ(Listing(), recent);
  ASSERT_TRUE(SaveWith(kFullHistory).written);
  EXPECT_EQ(Listing(), full);
  // A full-history save leaves nothing behind for the next one.
  ASSERT_TRUE(SaveWith(kLogsOnly).written);
  // Had the earlier archive been added to and not replaced, the .dat files of the full save would
  // still be listed.
  EXPECT_EQ(Listing(), logs);
}

TEST_F(SupportUtilityTest, AUserFolderWithWindows1252LettersIsPackedUnderUtf8Names) {
  MakeControl();
  // The byte E9 is an accented e in Windows-1252; in the archive's UTF-8 names it becomes the two
  // bytes C3 A9. Both a folder and a file name carry it.
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "Jos\xE9"), 0);
  PutFile("C:\\Palm\\Jos\xE9\\Quillmere\\Trace_Caf\xE9.txt", "trace");
  ASSERT_TRUE(SaveWith(kLogsOnly).written);
  const auto names = Listing();
  EXPECT_NE(std::find(names.begin(), names.end(), "Palm/Jos\xC3\xA9/Quillmere/Trace_Caf\xC3\xA9.txt"),
            names.end());
}

TEST_F(SupportUtilityTest, ResultsNameTheArchiveAndItsSizeAndWarnAbove900K) {
  MakeControl();
  // Removing both HotSync logs leaves the final sets empty, which must neither fail the save nor
  // reset its file count.
  DeleteFile("C:\\Palm\\JoAnn\\HOTSYNC.LOG");
  DeleteFile("C:\\Palm\\Other\\HotSync.Log");
  // The last sets (the HotSync logs) find nothing; the files packed before them count.
  SaveOutcome outcome = SaveWith(kRecentSync);
  ASSERT_TRUE(outcome.written);
  EXPECT_EQ(outcome.results.rfind(
                "Morlith Quillmere files were saved on your desktop in:\r\nJo.zip.\r\nZip file size = ", 0),
            0u)
      << outcome.results;

  // The table calls ReportSaved directly, so sizes around the limit need no real archive. 901 *
  // 1024 - 1 is the largest size that still rounds down to 900 K.
  SupportFolders f = Folders();
  struct {
    DWORD bytes;
    bool desktop;
    std::string results;
    bool warning;
  } const kCases[] = {
      {900 * 1024, true,
       "Morlith Quillmere files were saved on your desktop in:\r\nJo.zip.\r\nZip file size = 900 K", false},
      {901 * 1024 - 1, true,
       "Morlith Quillmere files were saved on your desktop in:\r\nJo.zip.\r\nZip file size = 900 K", false},
      {901 * 1024, false,
       "Morlith Quillmere files were saved in this file:\r\nC:\\Palm\\Jo.zip.\r\nZip file size = 901 K",
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    // The flag and the path are set together, since the desktop text uses the archive name and the
    // other text the full path.
    f.onDesktop = c.desktop;
    f.archivePath = c.desktop ? std::string(kDesktop) + "\\Jo.zip" : "C:\\Palm\\Jo.zip";
    SaveOutcome o;
    ReportSaved(f, c.bytes, &o);
    EXPECT_EQ(o.results, c.results);
    EXPECT_EQ(o.warning,
              c.warning ? "The Zip file exceeds 900 K and may be too large for some e-mail systems." : "");
  }
}

TEST_F(SupportUtilityTest, NoDesktopPutsTheArchiveInTheCoreFolder) {
  MakeControl();
  // With the folder gone the desktop lookup fails, and the archive path falls back to the core
  // folder.
  std::filesystem::remove_all(Host(kDesktop));
  const SaveOutcome outcome = SaveWith(kLogsOnly);
  ASSERT_TRUE(outcome.written);
  EXPECT_EQ(
      outcome.results.rfind("Morlith Quillmere files were saved in this file:\r\nC:\\Palm\\Jo.zip.\r\n", 0),
      0u)
      << outcome.results;
  // Listing returns its marker as the single entry when the archive cannot be opened, so checking
  // the first name is enough.
  EXPECT_NE(Listing("C:\\Palm\\Jo.zip").front(), "<no archive>");
}

TEST_F(SupportUtilityTest, AFailedSaveNamesTheArchiveAndLeavesThePreviousOne) {
  const std::string failure =
      "The support file could not be written:\r\n" + std::string(kDesktop) + "\\Jo.zip";
  // No control: nothing is written.
  SaveOutcome outcome = SaveWith(kRecentSync);
  // The control was not created yet, so Save stops before it touches any file.
  EXPECT_FALSE(outcome.written);
  EXPECT_EQ(outcome.failure, failure);

  MakeControl();
  ASSERT_TRUE(SaveWith(kRecentSync).written);
  const std::string before = FileText(std::string(kDesktop) + "\\Jo.zip");
  // Share mode 0 locks the file against other opens, so the run that should pack it fails and the
  // save is abandoned.
  HANDLE held = CreateFile("C:\\Palm\\JoAnn\\Quillmere\\Trace_Pellory.txt", GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  outcome = SaveWith(kFullHistory);
  CloseHandle(held);
  EXPECT_FALSE(outcome.written);
  EXPECT_EQ(outcome.failure, failure);
  EXPECT_EQ(outcome.results, "");
  // The archive must match byte for byte, as the failed collection went to a separate file that is
  // then deleted.
  EXPECT_EQ(FileText(std::string(kDesktop) + "\\Jo.zip"), before);
  EXPECT_FALSE(std::filesystem::exists(Host(std::string(kDesktop) + "\\Jo.zip.new")));

  // A read-only archive cannot be replaced.
  ASSERT_TRUE(SetFileAttributes((std::string(kDesktop) + "\\Jo.zip").c_str(), FILE_ATTRIBUTE_READONLY));
  outcome = SaveWith(kFullHistory);
  // The lock is gone by now, so packing succeeds and the failure comes from the last step, the
  // move onto the read-only archive.
  EXPECT_FALSE(outcome.written);
  EXPECT_EQ(FileText(std::string(kDesktop) + "\\Jo.zip"), before);
}

}  // namespace
}  // namespace qm::support
