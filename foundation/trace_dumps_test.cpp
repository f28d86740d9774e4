// The start-of-sync dumps as a support person reads them: the exact lines for a control with known
// settings, the names of every setting value, missing data files, and the host facts.
#include "foundation/trace_dumps.h"

#include <functional>
#include <regex>

#include "foundation/control_file.h"
#include "foundation/test_support.h"

namespace qm {
namespace {

// Runs the dumps against a real trace file and compares the text that lands in it. The fixture
// fixes what would otherwise vary: the Palm folder, the current directory, the disk figures and
// the clock. NewCtrl builds a control with known values, a test changes some of them, and Traced
// opens the trace file, runs the dump and returns just the dump's bytes. Host values that can't be
// fixed, such as memory and environment variables, are matched by pattern or left out of the exact
// comparison.
constexpr const char* kTracePath = "C:\\qm\\Trace_Pellory.TXT";
// The working folder that follows from the Palm path and user folder set below; tests put files
// here to make them exist for the control.
constexpr const char* kConduitFolder = "C:\\Palm\\JoAnn\\Quillmere\\AddrBook";

class TraceDumpsTest : public testing::FoundationTest {
 protected:
  // The base set-up runs first, and the registry path is in place before a test builds its
  // control: it is the C:\Palm that the dump prints as "Palm Directory (7)".
  void SetUp() override {
    FoundationTest::SetUp();
    ResetHotSyncVersion();
    RegWriteString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path", "C:\\Palm");
    CreateDirectory("C:\\Palm", nullptr);
    SetCurrentDirectory("C:\\qm");
    // A drive of 8 GiB with 3 GiB and five clusters free.
    SetDiskSpaceProvider([this](const std::string&, DiskSpace* space) {
      // Returning false stands for an unreadable drive, which the dump shows as -1. The flag is
      // read on each query, so a test can flip it between two dumps.
      if (!diskReadable_) return false;
      space->totalBytes = 8ull << 30;
      // 3221225472 + 20480 = 3221245952 bytes, the exact free figure the system info test expects.
      space->availableBytes = space->freeBytes = (3ull << 30) + 5 * 4096;
      space->clusterBytes = 4096;
      return true;
    });
  }
  void TearDown() override {
    // The provider captured this fixture, so it is removed before the fixture goes away.
    SetDiskSpaceProvider({});
    FoundationTest::TearDown();
  }

  // The Address Book control of user folder "JoAnn" with its defaults.
  static std::unique_ptr<CPsCtrl> NewCtrl() {
    auto ctrl = std::make_unique<CPsCtrl>(2, kStoreOutlook);
    ctrl->m_userFolder = "JoAnn";
    // Comes out as "HotSync Version: 3" in the expected dumps.
    ctrl->m_hotSyncFlavour = 3;
    return ctrl;
  }

  // What `dump` writes into a trace file of `level` (with the elapsed-time prefix on), without the
  // header; a plain line written after the dump shows the prefix is back.
  static std::string Traced(const std::function<void()>& dump, int level = 3) {
    // The level is set before the file is opened; it must be at least 2, or the "after" marker
    // would not be written and the dump could not be found.
    SetTraceLevel(level);
    EXPECT_EQ(OpenTraceFile(kTracePath, "Morlith Address Book Conduit"), 1);
    // 61000 ms after opening makes the elapsed prefix 01:01, which the marker search below relies
    // on.
    AdvanceClock(61 * 1000);
    dump();
    TraceMsg("after", 2);
    CloseTraceFile(0);
    const std::string text = ReadText(kTracePath);
    // The first match is the end of the header. The title and closing lines of DumpControls
    // contain the same five bytes, so searching from the back would land inside the dump.
    const size_t body = text.find("*\r\n\r\n"), tail = text.rfind("01:01 after\r\n");
    // The order check also keeps the length computed below from wrapping round, since the
    // positions are unsigned.
    if (body == std::string::npos || tail == std::string::npos || tail < body) {
      ADD_FAILURE() << "no dump between header and closing line:\n" << text;
      return {};
    }
    // Skips the five header bytes and stops before the marker, so a prefix written on a dump line
    // would stay in the result and fail an exact comparison.
    return text.substr(body + 5, tail - body - 5);
  }

  // The result includes `from` and leaves out `to`, which is searched for from `from` onwards. If
  // either is absent, a message comes back in place of the text, so the failed comparison says
  // what was not found.
  static std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from);
    const size_t b = text.find(to, a == std::string::npos ? 0 : a);
    if (a == std::string::npos || b == std::string::npos) return "<" + from + " .. " + to + " not found>";
    return text.substr(a, b - a);
  }

  bool diskReadable_ = true;
};

TEST_F(TraceDumpsTest, ControlsDumpOfAConfiguredConduit) {
  auto ctrl = NewCtrl();
  CPsDataStore* store = ctrl->GetDataStore(0);
  store->m_name = "Contacts";
  // The label "Data Store[0] REF (130): " takes 25 characters and 85 of the reference follow, so
  // the first line holds 110; the other 45 go on the next line.
  store->m_ref = std::string(100, 'A') + std::string(30, 'B');  // a reference longer than one line
  ctrl->GetDataStore(1)->m_name = "Not taking part";            // store 1 is disabled
  ctrl->m_syncMethod = kSyncDesktopToHandheld;
  ctrl->m_conflictRule = kConflictUseHandheld;
  ctrl->m_lastError = 253;
  ctrl->m_expertFlags = 0x41;
  ctrl->m_longUnload = 1;
  ctrl->m_syncRateSlow = 1;
  ctrl->m_pdtArchive = 1;
  // This is a module-wide variable, not part of the control, and is read while the dump runs, so
  // it is set before it.
  IgnoredTimeZoneText = "EST5EDT";

  const std::string text = Traced([&] { DumpControls(*ctrl); });
  // The exact comparison stops where the environment part begins, as its values depend on the
  // host.
  EXPECT_EQ(Between(text, "***", "\r\nSelected Environment Variables"),
            "*** Morlith Controls ***\r\n\r\n"
            "HotSync Version: 3\r\n"
            "\r\n"
            "Palm Directory (7): C:\\Palm\r\n"
            "Desktop KIND (0x52656e20): Outlook\r\n"
            "\r\n"
            "Data Store[0] (8): Contacts\r\n"
            "Data Store[0] REF (130): " +
                std::string(85, 'A') + "\r\n" + std::string(15, 'A') + std::string(30, 'B') +
                "\r\n"
                "\r\n"
                "Synchronization Method: 2 - Desktop Updates Handheld\r\n"
                "Conflict Resolution: 3 - Use Handheld Data\r\n"
                "\r\nLastError: 253 - MissingArchiveFileError\r\n\r\n"
                "\r\nExpert Flags = 0x000041\r\n"
                "IsLongUnload set\r\n"
                "IsSyncRateSlow set\r\n"
                "BackupToPilotDesktop set\r\n");
  // The three parts follow in their order, and the dump ends with its closing line.
  const size_t env = text.find("\r\nSelected Environment Variables\r\n   PATH = ");
  const size_t sys = text.find("\r\n  {TZ = EST5EDT was ignored}\r\n\r\nSystem Info:\r\n");
  const size_t files = text.find("\r\nMorlith Palm Files:\r\n");
  EXPECT_LT(env, sys);
  EXPECT_LT(sys, files);
  // Needed on its own: a missing part gives npos, the largest value, so the EXPECT_LT above would
  // pass if the file list were absent.
  EXPECT_NE(files, std::string::npos);
  const std::string end = "  Ps_Outlook_Addr_ArchRef.dat  MISSING\r\n\r\n*** End Controls ***\r\n\r\n";
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

TEST_F(TraceDumpsTest, ControlsDumpOfADefaultControlAtLevelTwo) {
  auto ctrl = NewCtrl();
  ctrl->m_storeCode = kStoreNotConfigured;
  // Shows both halves of the store rule: an empty name still gets its "(0)" line because the
  // reference is set, and the REF line is dropped at level 2.
  ctrl->GetDataStore(0)->m_ref = "ref-only";  // a reference alone is shown; REF lines are level 3
  const std::string text = Traced([&] { DumpControls(*ctrl); }, 2);
  EXPECT_EQ(Between(text, "***", "\r\nSelected Environment Variables"),
            "*** Morlith Controls ***\r\n\r\n"
            "HotSync Version: 3\r\n"
            "\r\n"
            "Palm Directory (7): C:\\Palm\r\n"
            "Desktop KIND (0x4e6f7443): Not Configured\r\n"
            "\r\n"
            "Data Store[0] (0): \r\n"
            "\r\n"
            "Synchronization Method: 1 - Synchronize\r\n"
            "Conflict Resolution: 1 - Add records to both sides\r\n"
            "\r\nLastError: 0 - No Error\r\n\r\n");
}

TEST_F(TraceDumpsTest, EverySettingValueHasItsName) {
  struct Case {
    std::function<void(CPsCtrl&)> set;
    const char* line;
  };
  // Each entry changes one setting and gives the whole line expected for it, including values that
  // have no name.
  const Case cases[] = {
      {[](CPsCtrl& c) { c.m_storeCode = kStoreCustom; }, "Desktop KIND (0x43757374): Multiple"},
      {[](CPsCtrl& c) { c.m_storeCode = kStoreNone; }, "Desktop KIND (0x4e6f6e65): None"},
      {[](CPsCtrl& c) { c.m_storeCode = kStoreSchedPlus; }, "Desktop KIND (0x5363682b): Schedule+"},
      {[](CPsCtrl& c) { c.m_storeCode = kStorePsDT; }, "Desktop KIND (0x50734454): Unknown"},
      // Without a HotSync creator the dump shows the code it found, then the control is switched off.
      {[](CPsCtrl& c) { c.m_creator = 0; }, "Desktop KIND (0x52656e20): Outlook"},
      {[](CPsCtrl& c) { c.m_syncMethod = 3; }, "Synchronization Method: 3 - Handheld Updates Desktop"},
      {[](CPsCtrl& c) { c.m_syncMethod = 4; }, "Synchronization Method: 4 - Re-Synchronize once"},
      {[](CPsCtrl& c) { c.m_syncMethod = 5; }, "Synchronization Method: 5 - Off"},
      {[](CPsCtrl& c) { c.m_syncMethod = 0; }, "Synchronization Method: 0 - Invalid Value"},
      {[](CPsCtrl& c) { c.m_conflictRule = 2; }, "Conflict Resolution: 2 - Use Desktop Data"},
      {[](CPsCtrl& c) { c.m_conflictRule = -1; }, "Conflict Resolution: -1 - Invalid Value"},
      {[](CPsCtrl& c) { c.m_lastError = 101; }, "LastError: 101 - OutlookProfileError"},
      {[](CPsCtrl& c) { c.m_lastError = 201; }, "LastError: 201 - SchedPlusProfileError"},
      {[](CPsCtrl& c) { c.m_lastError = 251; }, "LastError: 251 - SetupInitialSync"},
      {[](CPsCtrl& c) { c.m_lastError = 633; }, "LastError: 633 - Unknown Error"},
      {[](CPsCtrl& c) { c.m_expertFlags = int32_t(0x80000001); }, "Expert Flags = 0x80000001"},
  };
  for (const Case& c : cases) {
    // A fresh control per case keeps one case's setting from showing up in the next.
    auto ctrl = NewCtrl();
    c.set(*ctrl);
    const std::string text = Traced([&] { DumpControls(*ctrl); });
    // The line ends on both sides make this a whole-line match, so extra text before or after the
    // expected line fails.
    EXPECT_NE(text.find(std::string("\r\n") + c.line + "\r\n"), std::string::npos) << c.line;
    // Dumping is not read-only here: without a creator, reading the store code leaves the control
    // switched to kStorePsDT.
    if (ctrl->m_creator == 0) {
      EXPECT_EQ(ctrl->m_storeCode, kStorePsDT);
    }
  }
  // Working flags other than those named stay out of the dump.
  auto plain = NewCtrl();
  // A nonzero value other than 1 must not print the slow-rate line; the other three settings are
  // left at their defaults.
  plain->m_syncRateSlow = 2;
  const std::string text = Traced([&] { DumpControls(*plain); });
  for (const char* absent : {"Expert Flags", "IsLongUnload", "IsSyncRateSlow", "BackupToPilotDesktop"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;
}

TEST_F(TraceDumpsTest, DataFilesMarkWhatIsMissing) {
  auto ctrl = NewCtrl();
  const std::string folder = kConduitFolder;
  // Four of the nine files are created, so five must carry the MISSING mark.
  PutFile(folder + "\\Ps_Outlook_Addr_Current.PSA", "x");
  PutFile(folder + "\\ps_outlook_addr_keys.pka", "x");  // existence ignores case
  // The map file lives in MapFiles, beside the conduit folder, so this also checks that the full
  // path is tested and not just the name in the working folder.
  PutFile("C:\\Palm\\JoAnn\\Quillmere\\MapFiles\\Ps_Outlook_Addr_MAP.ADR", "x");
  PutFile(folder + "\\Ps_Outlook_Addr_CurrRef.dat", "x");
  EXPECT_EQ(Traced([&] { DumpDataFiles(*ctrl); }),
            "\r\nMorlith Palm Files:\r\n"
            "  Morlith Directory: C:\\Palm\\JoAnn\\Quillmere\r\n"
            "  Working Directory: C:\\Palm\\JoAnn\\Quillmere\\AddrBook\r\n\r\n"
            "  Ps_Outlook_Addr_Current.PSA\r\n"
            "  Ps_Outlook_Addr_SYNC.PSA  MISSING\r\n"
            "  Ps_Outlook_Addr_Update.PSA  MISSING\r\n"
            "  Ps_Outlook_Addr_Archive.PSA  MISSING\r\n"
            "  Ps_Outlook_Addr_Keys.PKA\r\n"
            "  Ps_Outlook_Addr_MAP.ADR\r\n"
            "  Ps_Pilot_Addr_Archive.dat  MISSING\r\n"
            "  Ps_Outlook_Addr_CurrRef.dat\r\n"
            "  Ps_Outlook_Addr_ArchRef.dat  MISSING\r\n");
}

TEST_F(TraceDumpsTest, SystemInfoShowsFoldersMemoryAndDiskSpace) {
  auto ctrl = NewCtrl();
  const std::string text = Traced([&] { DumpSystemInfo(*ctrl); });
  std::smatch m;
  // Memory is matched by pattern because it varies by host. The byte figures may be negative, as
  // they print as signed 32-bit values; the disk figures are exact because the provider fixes
  // them.
  ASSERT_TRUE(
      std::regex_match(text, m,
                       std::regex("\r\nSystem Info:\r\n"
                                  "  Available Memory : (-?\\d+) \\( (\\d+) M\\) Physical \\+ "
                                  "(-?\\d+) \\( (\\d+) M\\) PageFile\r\n"
                                  "  Current Directory: C:\\\\qm\r\n"
                                  "  Working Directory: C:\\\\Palm\\\\JoAnn\\\\Quillmere\\\\AddrBook\r\n"
                                  "  Avail Disk Space : C:\\\\Palm\\\\JoAnn\\\\Quillmere 3221245952 "
                                  "\\( 3072 M\\), Drive Size : 8589934592 \\( 8192 M\\)\r\n")))
      << text;
  // Memory figures are 32-bit values: the megabytes are the same value shifted by 20.
  EXPECT_EQ(std::stol(m[2]), long(uint32_t(std::stol(m[1])) >> 20));
  // Going back to uint32_t undoes the sign: -1073741824 becomes 3221225472, and shifted by 20 that
  // is 3072.
  EXPECT_EQ(std::stol(m[4]), long(uint32_t(std::stol(m[3])) >> 20));

  diskReadable_ = false;
  // -1 / 1048576 is a tiny negative number, which %.0f rounds to "-0"; that is why the megabyte
  // figures carry a sign.
  EXPECT_NE(
      Traced([&] {
        DumpSystemInfo(*ctrl);
      }).find("  Avail Disk Space : C:\\Palm\\JoAnn\\Quillmere -1 ( -0 M), Drive Size : -1 ( -0 M)\r\n"),
      std::string::npos);
}

}  // namespace
}  // namespace qm
