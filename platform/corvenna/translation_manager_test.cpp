/*
 * Drives the translation manager DLL end to end on a throwaway machine, with scriptable SAM
 * modules standing in for the two sides of a pass. Each test installs and loads the modules under
 * their expected file names, writes record files in a small text form, and lets Run push the
 * records through the manager. Results are judged from the target file, the status, the callback
 * count and the journal of calls that each module keeps. The manager shares the module instances
 * that the fixture loaded, so TERMINATETM comes before the fixture frees its own handles.
 */
#include <filesystem>
#include <string>
#include <vector>

#include "platform/corvenna/options_dialog.h"
#include "platform/corvenna/testdata/pass_driver.h"
#include "platform/interfaces/map_file_format.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"
#include "platform/win32/win_dialog.h"

namespace {

namespace fs = std::filesystem;
using namespace qm;

constexpr char kFolder[] = "C:\\Quill\\";

int g_callbacks = 0;
// Zero means the callback never stops a run. Otherwise it answers kTmStop once the running count
// reaches this number, so the count has to be reset before each run that relies on it.
int g_stopAfter = 0;
int32_t CountingCallback(int32_t, int32_t) {
  ++g_callbacks;
  return g_stopAfter && g_callbacks >= g_stopAfter ? kTmStop : 0;
}

class TranslationManagerTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Both counters are globals and outlive a fixture object, so a stop limit set by one test
    // would otherwise cancel runs in the next.
    g_callbacks = g_stopAfter = 0;
    fs::create_directories(Root() + "/drive_c/Quill");
    Install("CORVENNA.DLL", "CORVENNA.DLL");
    Install("Fennick.dll", "Fennick.dll");
    tm_ = LoadLibrary("C:\\Quill\\CORVENNA.DLL");
    ASSERT_NE(tm_, nullptr);
  }
  void TearDown() override {
    // The manager lets go of the modules first, then the fixture drops its own handles, and the
    // manager's DLL goes last because TERMINATETM is code inside it.
    Tm<TERMINATETM_Proc>("TERMINATETM")();
    for (HMODULE sam : sams_) FreeLibrary(sam);
    FreeLibrary(tm_);
    MachineTest::TearDown();
  }

  void Install(const std::string& built, const std::string& as) {
    // Overwriting matters to the tests that loop: they install the same module name again in each
    // round.
    fs::copy_file(qm::testing::BuiltFile(built), Root() + "/drive_c/Quill/" + as,
                  fs::copy_options::overwrite_existing);
  }

  template <typename Fn>
  Fn Tm(const char* name) {
    auto entry = reinterpret_cast<Fn>(GetProcAddress(tm_, name));
    // An ASSERT would need a void function, so a missing entry is recorded here by name and the
    // null pointer still goes back to the caller.
    EXPECT_NE(entry, nullptr) << name;
    return entry;
  }

  // Installs the scriptable SAM under a SAM's file name, loads it (the manager will share this
  // instance) and gives it its field list "id:type,...".
  HMODULE FakeSam(const std::string& fileName, const char* fields, const char* built = "FakeSam.SAM") {
    Install(built, fileName);
    HMODULE sam = LoadLibrary((kFolder + fileName).c_str());
    EXPECT_NE(sam, nullptr);
    // Recorded for TearDown. A test that frees the handles itself must also clear this list, or
    // TearDown would free them a second time.
    sams_.push_back(sam);
    reinterpret_cast<void (*)(const char*)>(GetProcAddress(sam, "FakeSamSetFields"))(fields);
    return sam;
  }
  // Returns a copy of the calls the module has noted so far, each ended by a semicolon. The
  // journal grows over the life of the loaded instance, so a test that compares it whole needs a
  // freshly loaded module.
  static std::string Journal(HMODULE sam) {
    return reinterpret_cast<const char* (*)()>(GetProcAddress(sam, "FakeSamJournal"))();
  }
  // Makes the nth call of the named entry return the given status. The count includes calls from
  // the map step, not just those of the record run.
  static void Fail(HMODULE sam, const char* entry, int nth, Status status) {
    reinterpret_cast<void (*)(const char*, int32_t, int16_t)>(GetProcAddress(sam, "FakeSamFail"))(entry, nth,
                                                                                                  status);
  }

  using Pass = corvenna_testing::PassSpec;
  Status Run(Pass pass) {
    // The pass is a private copy, and a callback already set in it is replaced, so g_callbacks
    // counts for every run started here.
    pass.callback = &CountingCallback;
    return corvenna_testing::RunPass(tm_, pass);
  }

  HMODULE tm_ = nullptr;
  std::vector<HMODULE> sams_;
};

// A field's place in the list, counted from 1, is its number in the map. The two lists differ on
// purpose: 2 and 1006 have other types on each side, 1006 and 1103 swap places, and 9999 exists
// only here.
constexpr char kDesktopFields[] = "2:15,1102:1,1103:1,1006:14,9999:1";
constexpr char kHandheldFields[] = "2:12,1102:1,1006:1,1103:1";

TEST_F(TranslationManagerTest, UnloadMapsFieldsByCodeConvertsTypesAndSavesTheMap) {
  for (int32_t mode : {kTmLong, kTmFast}) {
    SCOPED_TRACE(mode);
    HMODULE desktop = FakeSam("Vantry.SAM", kDesktopFields);
    HMODULE handheld = FakeSam("Dunmere.SAM", kHandheldFields);
    PutFile("C:\\Data\\store.txt",
            "1|2:15=E1|1102:1=Smith|1103:1=Ann|1006:14=Work,Home|9999:1=dropped\n0|2:15=E2|1102:1=Jones\n");
    g_callbacks = 0;
    ASSERT_EQ(Run({kOutlookFormat, kPilotFormat, "C:\\Data\\store.txt", "C:\\Data\\current.txt", mode}), kOk);

    // Fields arrive in the target's order under its own types; an unmapped field stays behind.
    EXPECT_EQ(FileText("C:\\Data\\current.txt"),
              "1|2:12=E1|1102:1=Smith|1006:1=Work;Home|1103:1=Ann\n1|2:12=E2|1102:1=Jones\n");
    EXPECT_EQ(g_callbacks, 2);
    std::string m = std::to_string(mode);
    // The second number is the role, 1 for the source and 2 for the target. Mode 99 is the step
    // that collects the fields for the map; the run proper then starts each module again with its
    // own mode. Two records take three GETRECORDSAM calls, the last of which finds the end.
    EXPECT_EQ(Journal(desktop),
              "CONNECTSAM;INITIALIZESAM 99 1;OPENFILEMAPSAM;GETMAPINFOSAM;CLOSEFILESAM;TERMINATESAM;"
              "INITIALIZESAM " +
                  m +
                  " 1;OPENFILESAM;GETRECORDSAM 1;GETRECORDSAM 2;GETRECORDSAM 2;"
                  "CLOSEFILESAM;TERMINATESAM;DISCONNECTSAM;");
    EXPECT_EQ(Journal(handheld),
              "CONNECTSAM;INITIALIZESAM 99 2;OPENFILEMAPSAM;GETMAPINFOSAM;TERMINATESAM;"
              "INITIALIZESAM " +
                  m +
                  " 2;OPENFILESAM;PUTRECORDSAM 1;PUTRECORDSAM 1;CLOSEFILESAM;TERMINATESAM;"
                  "DISCONNECTSAM;");

    // The map file reads back with the reader the foundation uses too: stores, both sides' fields
    // and the pairs.
    CMapFileFormat map;
    ASSERT_EQ(map.ReadMapFile("C:\\Quill\\map.map"), kOk);
    EXPECT_EQ(map.m_stores[0].StoreCode(), kOutlookFormat);
    EXPECT_EQ(map.m_stores[1].StoreCode(), kPilotFormat);
    EXPECT_EQ(map.GetDesktopStoreKind(), kOutlookFormat);
    EXPECT_EQ(map.TranslateField(kOutlookFormat, 1006), 1006);
    EXPECT_EQ(map.TranslateField(kOutlookFormat, 9999), 0);
    uint16_t k1 = 0, k2 = 0;
    ASSERT_TRUE(map.MapSourceToTarget(4, 0, &k1, &k2));  // 1006 is field 4 on the desktop, 3 on the handheld
    EXPECT_EQ(k1, 3);
    // Codes 2, 1102, 1103 and 1006 occur on both sides, which gives 4 pairs; 9999 has no partner.
    int pairs = 0;
    for (const MapPair& pair : map.m_pairs) pairs += pair.IsUsed();
    EXPECT_EQ(pairs, 4);

    // Each round must start from nothing: unloaded modules give empty journals, and without
    // map.map the next mode has to go through the map step again, as the exact journals above
    // expect.
    Tm<TERMINATETM_Proc>("TERMINATETM")();
    for (HMODULE sam : sams_) FreeLibrary(sam);
    sams_.clear();
    DeleteFile("C:\\Quill\\map.map");
  }
}

// The options dialog belongs to the field-map set-up that a person asked for: a HotSync's pass that
// completes its map never waits for anyone, the set-up pass shows it, and its choices are saved.
TEST_F(TranslationManagerTest, OptionsDialogOnlyInTheFieldMapSetUp) {
  FakeSam("Vantry.SAM", kDesktopFields);
  FakeSam("Dunmere.SAM", kHandheldFields);
  PutFile("C:\\Data\\store.txt", "1|2:15=E1|1102:1=Smith\n");
  int shown = 0;
  // The handler declines every other dialog by returning false. It captures the local counter by
  // reference, so it is taken out again before the test ends.
  ui::SetDialogHandler([&](ui::Driver& d) {
    if (d.TemplateId() != corvenna::kOptionsDialog) return false;
    ++shown;
    EXPECT_EQ(d.Text(corvenna::kOptionsDataText), "Address Book");
    EXPECT_FALSE(d.IsVisible(corvenna::kOptionsRangeBox));
    d.Click(corvenna::kOptionsPrivateBox);
    d.Click(IDOK);
    return true;
  });
  // The order counts because the counter adds up over both passes: it must still be 0 after the
  // unload phase, although that pass also asks for a field map, and 1 after the set-up phase.
  for (int32_t phase : {kTmPhaseUnload, kTmPhaseFieldMap}) {
    Pass pass{kOutlookFormat, kPilotFormat, "C:\\Data\\store.txt", "C:\\Data\\current.txt"};
    pass.phase = phase;
    pass.doFieldMap = true;
    ASSERT_EQ(Run(pass), kOk) << phase;
    EXPECT_EQ(shown, phase == kTmPhaseFieldMap ? 1 : 0);
  }
  ui::SetDialogHandler({});
  CMapFileFormat map;
  ASSERT_EQ(map.ReadMapFile("C:\\Quill\\map.map"), kOk);
  // Option word 2 reads 1 after the click on the private box, so the choice made in the dialog has
  // reached the file.
  EXPECT_EQ(map.OptionWord(2), 1u);
}

TEST_F(TranslationManagerTest, UpdateHandsOverChangedRecordsWithActionsAndPairsTheNewIds) {
  HMODULE handheld = FakeSam("Dunmere.SAM", kHandheldFields);
  HMODULE desktop = FakeSam("Vantry.SAM", kDesktopFields);
  // A map saved by an unload (desktop first) serves the update pass the other way round.
  PutFile("C:\\Data\\store.txt", "0|2:15=E1|1102:1=Smith|1006:14=Work,Home\n");
  ASSERT_EQ(Run({kOutlookFormat, kPilotFormat, "C:\\Data\\store.txt", "C:\\Data\\current.txt"}), kOk);
  // Five lines cover the cases: an unchanged record (0), a new one (1), one the reader skips, a
  // changed one (2) and a deleted one (3).
  PutFile("C:\\Data\\update.txt",
          "0|1102:1=Same\n1|1102:1=New|1006:1=A;B\nskip\n2|2:12=E1|1102:1=Changed\n3|2:12=E2|1102:1=Gone\n");
  g_callbacks = 0;
  ASSERT_EQ(Run({kPilotFormat, kOutlookFormat, "C:\\Data\\update.txt", "C:\\Data\\store.txt", kTmUpdate}),
            kOk);

  // The record with action 0 is not handed over, and the others keep their actions. Types are
  // converted back as well: 1006:1=A;B arrives as 1006:14=A,B, and the identity goes from type 12
  // to 15.
  EXPECT_EQ(FileText("C:\\Data\\store.txt"),
            "1|1102:1=New|1006:14=A,B\n2|2:15=E1|1102:1=Changed\n3|2:15=E2|1102:1=Gone\n");
  // The unchanged record counts although nothing is written for it; the skipped line does not.
  EXPECT_EQ(g_callbacks, 4) << "one per record read";
  // The earlier unload is in this journal too, so the update is looked for as a stretch within it
  // and not compared with the whole text.
  std::string journal = Journal(handheld);
  // The store's new ids come back in the handheld side's own identity type, as its unloaded
  // records carry them, so that the next unload finds them.
  EXPECT_NE(
      journal.find("INITIALIZESAM 3 1;OPENFILESAM;GETRECORDSAM 1;GETRECORDSAM 2;newUniqueIDSAM N1:12;"
                   "GETRECORDSAM 2;GETRECORDSAM 2;newUniqueIDSAM N2:12;GETRECORDSAM 2;newUniqueIDSAM N3:12;"
                   "GETRECORDSAM 2;CLOSEFILESAM;TERMINATESAM;"),
      std::string::npos)
      << journal;
  EXPECT_NE(Journal(desktop).find("PUTRECORDSAM 1;PUTRECORDSAM 2;PUTRECORDSAM 3;CLOSEFILESAM"),
            std::string::npos);
}

TEST_F(TranslationManagerTest, AFailureMidRunAbortsBothSamsAndLeavesTheTargetAsItWas) {
  struct Case {
    const char* name;
    bool sourceSide;
    const char* entry;
    int nth;
    Status status;
    int stopAfter;
    Status expected;
  } const cases[] = {
      {"read fails", true, "GETRECORDSAM", 2, kIoError, 0, kIoError},
      {"write fails", false, "PUTRECORDSAM", 2, kDiskFull, 0, kDiskFull},
      {"target close fails", false, "CLOSEFILESAM", 1, kDiskFull, 0, kDiskFull},
      {"target cannot start", false, "INITIALIZESAM", 2, kMissingControlFile, 0, kMissingControlFile},
      {"callback stops", true, "", 0, kOk, 1, kTmCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HMODULE desktop = FakeSam("Vantry.SAM", kDesktopFields);
    HMODULE handheld = FakeSam("Dunmere.SAM", kHandheldFields);
    Fail(c.sourceSide ? desktop : handheld, c.entry, c.nth, c.status);
    g_stopAfter = c.stopAfter;
    g_callbacks = 0;
    PutFile("C:\\Data\\store.txt", "1|1102:1=A\n1|1102:1=B\n1|1102:1=C\n");
    PutFile("C:\\Data\\current.txt", "before the run\n");
    EXPECT_EQ(Run({kOutlookFormat, kPilotFormat, "C:\\Data\\store.txt", "C:\\Data\\current.txt"}),
              c.expected);
    EXPECT_EQ(FileText("C:\\Data\\current.txt"), "before the run\n");
    // Output in progress goes under this name beside the target, and an aborted run must not leave
    // it behind.
    EXPECT_FALSE(fs::exists(Host("C:\\Data\\current.txt.tm~")));
    for (HMODULE sam : {desktop, handheld}) {
      std::string journal = Journal(sam);
      EXPECT_NE(journal.find("ABORTSAM;"), std::string::npos) << journal;
      // TERMINATESAM alone also ends the map step, so the search is for the pair, which appears
      // only when a run finishes normally.
      EXPECT_EQ(journal.find("TERMINATESAM;DISCONNECTSAM"), std::string::npos) << journal;
    }
    Tm<TERMINATETM_Proc>("TERMINATETM")();
    for (HMODULE sam : sams_) FreeLibrary(sam);
    sams_.clear();
  }
}

TEST_F(TranslationManagerTest, MissingModulesEntriesAndDamagedMapsGiveStatusesWithoutTouchingTheTarget) {
  // No handheld-side module installed.
  FakeSam("Vantry.SAM", kDesktopFields);
  // Only the desktop module is loaded at this point and store.txt has not been written by this
  // test, so the status comes from the absent module and not from the data.
  EXPECT_EQ(Run({kOutlookFormat, kPilotFormat, "C:\\Data\\store.txt", "C:\\Data\\current.txt"}),
            kSamNotLoaded);
  uint32_t connection = 0;
  EXPECT_EQ(Tm<CONNECTTM_Proc>("CONNECTTM")(FourCC("eco "), &connection), kTmInvalidSamId);

  // A module without PUTRECORDSAM: 408 before any SAM is initialised for the run.
  HMODULE handheld = FakeSam("Dunmere.SAM", kHandheldFields, "FakeSamNoPut.SAM");
  PutFile("C:\\Data\\store.txt", "1|1102:1=A\n");
  PutFile("C:\\Data\\current.txt", "before the run\n");
  EXPECT_EQ(Run({kOutlookFormat, kPilotFormat, "C:\\Data\\store.txt", "C:\\Data\\current.txt"}),
            kEntryPointNotFound);
  EXPECT_EQ(Journal(handheld).find("INITIALIZESAM 1"), std::string::npos);
  EXPECT_EQ(FileText("C:\\Data\\current.txt"), "before the run\n");

  // Damaged map files: the reader's status, and the run never starts.
  Tm<TERMINATETM_Proc>("TERMINATETM")();
  for (HMODULE sam : sams_) FreeLibrary(sam);
  sams_.clear();
  FakeSam("Vantry.SAM", kDesktopFields);
  HMODULE target = FakeSam("Dunmere.SAM", kHandheldFields);
  // A map written from a fresh object serves as the intact sample; each damaged file below is
  // derived from it or replaces it.
  CMapFileFormat good;
  ASSERT_EQ(good.WriteMapFile("C:\\Quill\\good.map"), kOk);
  std::string bytes = FileText("C:\\Quill\\good.map");
  struct Damage {
    std::string bytes;
    Status expected;
  };
  std::string badMagic = bytes;
  badMagic[16] = 'X';  // the first byte of the header chunk's body
  // The three cases fail at different depths: a changed header body, a file with no valid element
  // at all, and a sound beginning whose last 20 bytes are cut off.
  Damage const damages[] = {{badMagic, kMapFileBadHeader},
                            {"not a map file at all, but long enough to be read", kMapFileBadElement},
                            {bytes.substr(0, bytes.size() - 20), kMapFileBadRecord}};
  for (const Damage& d : damages) {
    PutFile("C:\\Quill\\bad.map", d.bytes);
    Pass pass{kOutlookFormat, kPilotFormat, "C:\\Data\\store.txt", "C:\\Data\\current.txt"};
    pass.mapFile = "C:\\Quill\\bad.map";
    EXPECT_EQ(Run(pass), d.expected);
    EXPECT_EQ(FileText("C:\\Data\\current.txt"), "before the run\n");
  }
  // One look after the loop covers all three runs, since the journal accumulates. The map step's
  // OPENFILEMAPSAM does not contain this text and so cannot match.
  EXPECT_EQ(Journal(target).find("OPENFILESAM"), std::string::npos);
}

TEST_F(TranslationManagerTest, FormatListErrorReportsAndMessageTexts) {
  FakeSam("Dunmere.SAM", kHandheldFields);
  FakeSam("Vantry.SAM", kDesktopFields);
  HGLOBAL block = nullptr;
  ASSERT_EQ(Tm<GETFORMATSTM_Proc>("GETFORMATSTM")(0, &block), kOk);
  auto* bytes = static_cast<const uint8_t*>(GlobalLock(block));
  uint32_t count = 0;
  memcpy(&count, bytes, 4);
  // The leading number counts bytes, not entries: two records of 184 bytes make 368. They follow
  // the 4-byte count directly, so the second starts at offset 188.
  ASSERT_EQ(count, 368u);
  SamFormatDef first, second;
  memcpy(&first, bytes + 4, sizeof first);
  memcpy(&second, bytes + 4 + 184, sizeof second);
  EXPECT_EQ(first.samKind, kPilotFormat);
  EXPECT_EQ(second.samKind, kOutlookFormat);
  EXPECT_EQ(second.capabilities & 4, 4u);
  GlobalUnlock(block);
  GlobalFree(block);

  // Reports from the SAMs reach the log.
  TmErrorDef report;
  report.status = kFileNotRecognized;
  report.kind = kReportFile;
  // The file name travels as a pointer stored in an integer slot. The manager also keeps the
  // reported file, which the disk-full text below fills in, so this report has to come before that
  // check.
  report.values[0] = reinterpret_cast<uintptr_t>("C:\\Data\\x.psa");
  report.source = "PsFAE";
  report.line = 130;
  EXPECT_EQ(Tm<ERRORHANDLERTM_Proc>("ERRORHANDLERTM")(&report), kOk);
  EXPECT_NE(FileText("C:\\Quill\\Corvenna.log")
                .find("405 kind=1 system=0 source=PsFAE line=130 file=C:\\Data\\x.psa"),
            std::string::npos);

  // Texts come from the message library with the number and the reported file filled in.
  auto message = Tm<GETMESSAGETM_Proc>("GETMESSAGETM");
  char text[512];
  ASSERT_EQ(message(539, text, sizeof text), kOk);
  EXPECT_STREQ(text, "Unexpected error (539) occurred.");
  ASSERT_EQ(message(-34, text, sizeof text), kOk);
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for the beginning of the text.
  EXPECT_EQ(std::string(text).rfind("The disk for file \"C:\\Data\\x.psa\" is full.", 0), 0u) << text;
  // A buffer of 10 holds 9 characters and the NUL, so the text is cut to "DLL Entry" and the call
  // still succeeds.
  ASSERT_EQ(message(408, text, 10), kOk);
  EXPECT_STREQ(text, "DLL Entry");

  // Ends the manager's use of the message library before its file is deleted. The function pointer
  // stays good because the manager's own DLL is still loaded.
  Tm<TERMINATETM_Proc>("TERMINATETM")();
  DeleteFile("C:\\Quill\\Fennick.dll");
  EXPECT_EQ(message(408, text, sizeof text), kTmNoMessageLibrary);
  // The buffer held "DLL Entry" from the call before, so an empty string shows that a failed
  // lookup clears it.
  EXPECT_STREQ(text, "");
}

}  // namespace
