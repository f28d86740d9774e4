// The program: command lines to report files and their folder fallbacks, the silent run started
// as a program of the machine, and the fatal reports of faults inside a checker.
#include "analyzer/program.h"

#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "analyzer/analyzer_test_support.h"
#include "analyzer/call_tracker.h"
#include "analyzer/file_info.h"
#include "analyzer/reply.h"
#include "platform/machine/machine_maker.h"

namespace qm {
namespace {

using testing::AnalyzerTest;

// Tests the program at three depths: parsing and path derivation alone, InitInstance called in
// process with a checker that faults, and the program started as a process of the machine. This
// fixture lays down the registry values and folders from which a report path is derived, and the
// fatal report fixture builds on it. The process tests use the demo machine instead. Outcomes are
// read from exit codes, from the report files and from the machine's journal.
class ProgramTest : public AnalyzerTest {
 protected:
  // All the candidate folders exist at the start, so a test reaches a fallback by removing them.
  // Each parent is created before its child, since CreateDirectory makes one level at a time.
  void SetUp() override {
    AnalyzerTest::SetUp();
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "C:\\Program Files\\Quillmere");
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "JoD");
    RegWriteString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path", "C:\\Palm");
    CreateDirectory("C:\\Program Files", nullptr);
    CreateDirectory("C:\\Program Files\\Quillmere", nullptr);
    CreateDirectory("C:\\Palm", nullptr);
    CreateDirectory("C:\\Palm\\JoD", nullptr);
    CreateDirectory("C:\\Palm\\JoD\\Quillmere", nullptr);
  }

  // Parses and derives as TryInitInstance does, but runs no analysis.
  static std::string ReportPath(const std::string& tail) {
    CQMRAnalyzerCmdLine commandLine;
    ParseCommandLine(tail, commandLine);
    return DeriveFileName(commandLine).Text();
  }
};

TEST_F(ProgramTest, CommandLinesNameTheReportFile) {
  // The tails start with a blank, as CommandTail leaves them. In the last case "/Pz" replaces the
  // mode and suffix of "/I1", "/Q" is unknown, and "U7" and "plain" are no switches, which leaves
  // QMRInfo_Cfgz.txt.
  struct Case {
    const char* tail;
    const char* path;
    int32_t silent;
  } cases[] = {
      {" /I0 /S", "C:\\Palm\\JoD\\Quillmere\\QMRInfo_Install0.txt", 1},
      {" /I /S", "C:\\Palm\\JoD\\Quillmere\\QMRInfo_Install.txt", 1},
      {" /W7 /S", "C:\\Palm\\JoD\\Quillmere\\QMRInfo_Install7.txt", 1},
      {" /s", "C:\\Palm\\JoD\\Quillmere\\QMRInfo.txt", 1},
      {" /P", "C:\\Palm\\JoD\\Quillmere\\QMRInfo_Cfg.txt", 0},
      {"", "C:\\Palm\\JoD\\Quillmere\\QMRInfo.txt", 0},
      {" /U /S", "C:\\Palm\\JoD\\Quillmere\\QMRInfo_Util.txt", 1},
      {" -u", "C:\\Palm\\JoD\\Quillmere\\QMRInfo_Util.txt", 0},
      {" /F\"C:\\x y\\r.txt\" /S", "C:\\x y\\r.txt", 1},
      {" /F", "C:\\Palm\\JoD\\Quillmere\\QMRInfo.txt", 0},  // an empty path changes nothing
      {" /I1 /Pz /Q U7 plain", "C:\\Palm\\JoD\\Quillmere\\QMRInfo_Cfgz.txt", 0},  // the later mode wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    CQMRAnalyzerCmdLine commandLine;
    ParseCommandLine(c.tail, commandLine);
    EXPECT_EQ(DeriveFileName(commandLine).Text(), c.path);
    // Checked beside the path, because S must be noticed in either case of the letter and must not
    // change the file name.
    EXPECT_EQ(commandLine.m_silent, c.silent);
  }
}

TEST_F(ProgramTest, ReportFolderFallsBackToTheProductThenCoreThenCurrentFolder) {
  // The folders go in the order in which DeriveFileName tries them, so each removal uncovers the
  // next candidate.
  RemoveDirectory("C:\\Palm\\JoD\\Quillmere");
  EXPECT_EQ(ReportPath(" /U"), "C:\\Program Files\\Quillmere\\QMRInfo_Util.txt");
  RemoveDirectory("C:\\Program Files\\Quillmere");
  EXPECT_EQ(ReportPath(" /U"), "C:\\Palm\\QMRInfo_Util.txt");
  // The inner folder goes first, as RemoveDirectory takes empty folders only.
  RemoveDirectory("C:\\Palm\\JoD");
  RemoveDirectory("C:\\Palm");
  // Uses the folder if it is there and creates it if not. No candidate is left, so the report path
  // must now come from the current folder.
  ASSERT_TRUE(SetCurrentDirectory("C:\\TEMP") ||
              (CreateDirectory("C:\\TEMP", nullptr) && SetCurrentDirectory("C:\\TEMP")));
  EXPECT_EQ(ReportPath(" /U"), "C:\\TEMP\\QMRInfo_Util.txt");
}

// A checker that faults, for the fatal reports.
enum class Fault { kDivide, kThrow541, kThrow0, kMemory, kFile };

// Stands in for a real checker and fails inside a nested traced method, so that a fatal report has
// two checker frames to show.
class FaultingChecker : public IQMRChecker {
 public:
  explicit FaultingChecker(Fault fault) : m_fault(fault) {}
  int32_t Analyze(CQMRReplyList*, int32_t) override {
    QMR_TRACE("CQMRFaultingChecker::Analyze");
    Fail();
    return 0;
  }
  int32_t Repair(int32_t, int32_t) override { return 0; }

 private:
  // Kept out of line so that Fail has a stack frame of its own below Analyze.
  __attribute__((noinline)) void Fail() {
    QMR_TRACE("CQMRFaultingChecker::Fail");
    switch (m_fault) {
      case Fault::kDivide: {
        // Volatile keeps the compiler from seeing the zero and working out or dropping the
        // division in advance.
        volatile int32_t divisor = 0;
        volatile int32_t result = 0;
        int32_t eax = 7, edx = 0;
        const int32_t d = divisor;
        // The instruction is written out because an integer division by zero is undefined in C++
        // and need not fault. The first instruction extends the sign of eax into edx, the second
        // divides that pair by the zero divisor, which the processor refuses.
        asm volatile("cltd\n\tidivl %2" : "+a"(eax), "+d"(edx) : "r"(d));
        result = eax;
        (void)result;
        break;
      }
      case Fault::kThrow541:
        // The exact type matters: a catch clause for int32_t makes no number conversions, so a
        // thrown long or short would fall to the unknown handler.
        throw int32_t(541);
      case Fault::kThrow0:
        // Zero is a case of its own, since the report calls it a NoType Exception and not a
        // Program Exception.
        throw int32_t(0);
      case Fault::kMemory:
        // Throws and does not return, so control can not run on into the next case.
        AfxThrowMemoryException();
      case Fault::kFile:
        // The file name must come through to the report, where the test looks for it along with
        // error code -54.
        AfxThrowFileException(CFileException::accessDenied, 5, "C:\\x.txt");
    }
  }
  Fault m_fault;
};

class FatalReportTest : public ProgramTest {
 protected:
  // Runs the program silently with a faulting checker in the HotSync slot; the report texts.
  std::vector<std::string> RunWith(Fault fault, int runs = 1) {
    // The factory hands out a new checker each time it is called, so several runs do not share
    // one.
    testing_hooks::SetCheckerFactory(4,
                                     [fault](int32_t) { return std::make_unique<FaultingChecker>(fault); });
    for (int i = 0; i < runs; ++i) {
      // A fault abandons the checker's frames without their destructors, by design: what they
      // held is never freed.
#if defined(__SANITIZE_ADDRESS__)
      __lsan_disable();
#endif
      // A new application object for each run, as a process start would have.
      CQMRAnalyzerApp app;
      // EXPECT goes on after a failure, so the leak check below is switched on again in any case.
      EXPECT_EQ(app.InitInstance(" /U /S"), kFatalExitCode);
#if defined(__SANITIZE_ADDRESS__)
      __lsan_enable();
#endif
    }
    std::vector<std::string> reports;
    WIN32_FIND_DATA found;
    HANDLE find = FindFirstFile("C:\\Palm\\JoD\\Quillmere\\Fail_*", &found);
    // Without a match there is no handle to close, and the list stays empty.
    if (find != INVALID_HANDLE_VALUE) {
      // FindFirstFile has already filled in the first match, so the name is taken before the next
      // one is asked for. Reports left from an earlier run would be counted too.
      do reports.push_back(found.cFileName);
      while (FindNextFile(find, &found));
      FindClose(find);
    }
    return reports;
  }
};

TEST_F(FatalReportTest, DivisionByZeroInACheckerWritesOneSystemReport) {
  const std::vector<std::string> reports = RunWith(Fault::kDivide);
  // The machine's clock stands at 12/31/2005 19:00:00, which gives 051231_190000 in the name.
  ASSERT_EQ(reports, std::vector<std::string>{"Fail_Probwick_051231_190000.txt"});
  const std::string text = Read("C:\\Palm\\JoD\\Quillmere\\" + reports[0]);
  EXPECT_EQ(text.rfind("* Probwick Fatal Error at 12/31/2005 19:00:00\n\n"
                       "* C:\\Palm\\JoD\\Quillmere\\Fail_Probwick_051231_190000.txt\n\n"
                       "A System Exception occurred, INT_DIVIDE_BY_ZERO, Error Code = 0xC0000094\n\n"
                       "Caught in Probwick at: Probwick.cpp Line: 133\n\n\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\nRegisters:\nEIP  "), std::string::npos);
  EXPECT_NE(text.find("\nException Address:  "), std::string::npos);
  // The arrow marks the innermost traced method, and its caller follows without one.
  EXPECT_NE(text.find("--->CQMRFaultingChecker::Fail in: CQMRAnalyze.cpp at: "), std::string::npos) << text;
  EXPECT_NE(text.find("    CQMRFaultingChecker::Analyze in: CQMRAnalyze.cpp"), std::string::npos);
  EXPECT_NE(text.find("Track of Catches:\n    Probwick.cpp Line: 133\n"), std::string::npos);
  EXPECT_NE(text.find("Stack Dump:\n\nStackBase = "), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);  // untranslated: LF only
  // The analysis report was begun and the program ended normally.
  EXPECT_TRUE(Exists("C:\\Palm\\JoD\\Quillmere\\QMRInfo_Util.txt"));
}

TEST_F(FatalReportTest, ThrownValuesAndClassLibraryExceptions) {
  // The text with which the description must start, and a second piece that may stand anywhere in
  // it.
  struct Case {
    Fault fault;
    const char* first;
    const char* more;
  } cases[] = {
      {Fault::kThrow541,
       "A Program Exception occurred, Error Code = 541\n\nCaught in Probwick at: Probwick.cpp Line: 165\n"
       "Function: TryInitInstance\nRemark: Caught a Long\n",
       ""},
      {Fault::kThrow0, "A NoType Exception occurred, Error Code = 0\n\n", "Line: 165"},
      {Fault::kMemory, "A Memory Exception occurred, Error Code = -108\n\n", "Remark: CMemoryException\n"},
      {Fault::kFile, "A File Exception occurred, Error Code = -54\n\nFile: C:\\x.txt\n\n",
       "Exception Cause: 5\nExcErrorMsg: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.fault));
    // Clears what the case before left in the analyzer's shared state.
    ResetAnalyzerContext();
    const std::vector<std::string> reports = RunWith(c.fault);
    ASSERT_EQ(reports.size(), 1u);
    const std::string path = "C:\\Palm\\JoD\\Quillmere\\" + reports[0];
    const std::string text = Read(path);
    // Finds the blank line before the path heading, so that the time and path above the
    // description need not be spelled out in each case.
    const size_t body = text.find("\n\n* C:");
    ASSERT_NE(body, std::string::npos);
    // The search starts two characters on, past the blank line just found, and so stops at the one
    // after the path; two more characters lead to the first word of the description.
    const std::string describe = text.substr(text.find("\n\n", body + 2) + 2);
    EXPECT_EQ(describe.rfind(c.first, 0), 0u) << describe;
    // An empty piece is found at position 0, so the first case asks for nothing more.
    EXPECT_NE(describe.find(c.more), std::string::npos) << describe;
    // Registers belong to processor faults; a thrown value has none to show.
    EXPECT_EQ(describe.find("Registers:"), std::string::npos);
    // Removed so that the next case again finds exactly one report.
    DeleteFile(path.c_str());
  }
}

TEST_F(FatalReportTest, TwoReportsInOneSecondDifferByTheirSuffix) {
  const std::vector<std::string> reports = RunWith(Fault::kThrow541, 2);
  // Both runs carry the time 19:00:00, so the second name gets "_1" and the first report is not
  // overwritten.
  EXPECT_EQ(reports, (std::vector<std::string>{"Fail_Probwick_051231_190000.txt",
                                               "Fail_Probwick_051231_190000_1.txt"}));
}

TEST_F(FatalReportTest, AReportThatCannotBeWrittenIsLeftOut) {
  // Neither this user folder nor its product folder exists.
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "Gone");
  RemoveDirectory("C:\\Palm\\JoD\\Quillmere");
  RemoveDirectory("C:\\Palm\\JoD");
  CKrException e(541);
  CKrCallTracker tracker(0, "Probwick", nullptr);
  // Points the reports straight at the missing folder, without going through DeriveFileName.
  CKrCallTracker::SetReportFolder("C:\\Palm\\Gone");
  // The empty result is what InitInstance tests before it tries a second folder.
  EXPECT_EQ(e.WriteFatalReport(nullptr), "");
}

// The demo machine with the product's conduits registered, the way a sound installation looks.
class MachineRunTest : public AnalyzerTest {
 protected:
  // Starts the installed program as a process of the machine and waits for its exit code.
  static DWORD RunProgram(const std::string& switches) {
    STARTUPINFO startup{};
    // CreateProcess expects the structure's own size here.
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // The quotes keep the blank in "Program Files" from ending the program's name. The switches
    // bring their own leading blank.
    std::string commandLine = "\"C:\\Program Files\\Quillmere\\Probwick.exe\"" + switches;
    // The program is named in the command line alone, and data() gives the writable buffer that
    // the parameter asks for.
    if (!CreateProcess(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process))
      return DWORD(-1);
    // -1 stands for a program that did not start and -2 for one that did not end in time. Neither
    // can be mistaken for the exit codes 0 and 1 that the tests expect.
    DWORD exitCode = DWORD(-2);
    if (WaitForSingleObject(process.hProcess, testing::kProgramEndGuardMs) == WAIT_OBJECT_0)
      GetExitCodeProcess(process.hProcess, &exitCode);
    // Both handles are closed after a timeout too.
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return exitCode;
  }
};

TEST_F(MachineRunTest, PlantedFaultsStandInTheirSectionsAndAtTheTop) {
  MakeDemoMachine();
  // Version 1.0 sets off two of the errors: the version is before 2.0, and it is named as invalid.
  ASSERT_TRUE(WriteVersionBlock(Host("C:\\Palm\\HotSync.exe"),
                                StandardVersionBlock("1.0", "1.0", "Quillmere project", "HotSync Manager",
                                                     "HotSync", "", "HotSync.exe", "HotSync Manager")));
  // Leaves the numbers 1 and 3, which gives the gap, the one missing conduit and the Task count of
  // 0.
  RegDeleteTree(HKEY_CURRENT_USER, Application(2).c_str());
  // Application 3 was the Memo conduit. As a second Date one it makes "Date = 2" and "Memo = 0" at
  // once.
  RegWriteDword(HKEY_CURRENT_USER, Application(3), "Creator", 0x64617465);  // 'date'
  // Only the presence of the variable is needed for the warning.
  setenv("TZ", "EST5EDT", 1);
  CQMRAnalyze analysis;
  analysis.m_reportPath = "C:\\Palm\\DemoU\\Quillmere\\QMRInfo.txt";
  analysis.Analyze();
  // Taken back right after the analysis, so that the variable does not reach later tests in the
  // same process.
  unsetenv("TZ");
  const std::string report = Read(analysis.m_reportPath);
  // The part before the first line of asterisks, where the findings are gathered ahead of the
  // index.
  const std::string top = report.substr(0, report.find("********"));
  const char* errors[] = {"HotSync\xAE version is before 2.0\r\n",
                          "Invalid HotSync Version 1.0.  Version 2.0 or later is required.\r\n",
                          "Gap in Application list between Application 1 and 3\r\n",
                          "1 Morlith conduits missing\r\n", "Too many Creators:\r\n    Date = 2\r\n"};
  const char* warnings[] = {"Too few Creators:\r\n    Task = 0\r\n    Memo = 0\r\n",
                            "TZ Environment Variable is in use\r\n   TZ = EST5EDT\r\n"};
  for (const char* text : errors) {
    // Two copies are expected: one at the top and one in the section that found it.
    EXPECT_EQ(Count(report, std::string("// ERROR:     //////////\r\n") + text), 2u) << text;
    EXPECT_NE(top.find(text), std::string::npos) << text;
  }
  for (const char* text : warnings) {
    EXPECT_EQ(Count(report, std::string("// WARNING:   //////////\r\n") + text), 2u) << text;
    EXPECT_NE(top.find(text), std::string::npos) << text;
  }
  // The counts equal the entries of the two lists above, so a finding shown twice is counted once.
  EXPECT_EQ(analysis.m_errorCount, 5);
  EXPECT_EQ(analysis.m_warningCount, 2);
  EXPECT_EQ(ResultText(analysis), "2 Warnings,  5 Errors");
}

TEST_F(MachineRunTest, SilentRunStartedAsAProgramOfTheMachineWritesTheUtilityReport) {
  MakeDemoMachine();

  // Exit code 0 says that the process ended without a fault; what it wrote is checked below.
  EXPECT_EQ(RunProgram(" /U /S"), 0u);

  const std::string report = Read("C:\\Palm\\DemoU\\Quillmere\\QMRInfo_Util.txt");
  // Stops the test here if there is no report, as the searches below would all fail for the same
  // reason.
  ASSERT_FALSE(report.empty());
  // No boxes at the top: the summaries follow the version line directly.
  EXPECT_EQ(report.rfind("* C:\\Palm\\DemoU\\Quillmere\\QMRInfo_Util.txt at 12/31/2005 19:00\r\n\r\n"
                         "* Probwick: 2.507 (172) (2,5,0,172)\r\n\r\n"
                         "********************************\r\n* \r\n* Index:\r\n* \r\n* Summary\r\n"
                         "* S01. System\r\n* S02. HotSync\xAE\r\n* S03. Quillmere\xAE\r\n",
                         0),
            0u);
  // Pieces of several sections. Each is searched for in the whole report, so their order is not
  // checked.
  const std::string parts[] = {
      (std::string("* S10. Registry\r\n* \r\n********************************\r\n\r\n") +
       testing::kDemoSummary),
      "  O/S:           Windows 2000 5.0 (0x08930005 2195)\r\n",
      "  System Date/Time 12/31/2005 19:00:00 in Standard Time\r\n  Time Zone Bias: 300\r\n"
      "  Standard Name Bias, Dates: EST 0, 11/1/0 2:00:00\r\n"
      "  Daylight Name Bias, Dates: EDT -60, 3/2/0 2:00:00\r\n  Daylight Savings: Not Disabled\r\n"
      "  1998 DS Dates: 3/8/1998  11/1/1998\r\n",
      "  2005 DS Dates: 3/13/2005  11/6/2005\r\nRegistry Info for Time Zone HKEY_LOCAL_MACHINE:\r\n  \r\n"
      "  [HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\TimeZoneInformation] \r\n    Bias          "
      "  300\r\n",
      "   TZ = <Not Found>\r\n",
      "********************************\r\n* S10. Registry\r\n********************************\r\n\r\n"
      "Registry Info for Morlith HKEY_CURRENT_USER:\r\n  \r\n  [HKEY_CURRENT_USER\\Software\\Morlith] \r\n",
      "      [Application3]  \r\n        Conduit         C:\\Program Files\\Quillmere\\Scrivane.dll\r\n"
      "        Creator         0x6d656d6f\r\n",
      "        Module          Scrivane.dll\r\n        Morlith         0x6d656d6f\r\n",
      "Registry Info for Morlith HKEY_LOCAL_MACHINE:\r\n  Can not open SubKey Software\\Morlith RegError = "
      "2\r\n\r\n",
      "Registry Info for Internet Access:\r\n  Can not open SubKey htmlfile RegError = 2\r\n\r\n",
  };
  for (const std::string& part : parts) EXPECT_NE(report.find(part), std::string::npos) << part;
  // S02: the HotSync folder's files with their versions and every dependency once; S03: the
  // product's modules at one version; S04: the mail client maker's MAPI build, no finding.
  EXPECT_NE(report.find("\r\nFull Path:          C:\\Palm;C:\\WINDOWS\\SYSTEM32;C:\\WINDOWS\\SYSTEM;"),
            std::string::npos);
  EXPECT_NE(report.find(" V=3.0\r\n  UserData.dll                 "), std::string::npos);
  // Exactly one full entry is expected, even for a library that several files depend on.
  for (const char* module : {"ADVAPI32.DLL", "MSVCRT40.DLL", "WINMM.DLL", "WSOCK32.DLL"})
    EXPECT_EQ(Count(report, std::string("\\SYSTEM32\\") + module + "\r\n    Created: "), 1u) << module;
  for (const char* module : {"Pellory.dll", "Calmoth.dll", "Scrivane.dll", "Nimbrel.dll", "Fennick.dll",
                             "Vantry.SAM", "Dunmere.SAM", "Tollick.dll", "Halbrook.SAM", "Corvenna.dll",
                             "Probwick.exe", "Harrowby.exe", "Marlet.exe", "Gorsel.exe"}) {
    std::string line = std::string("\r\n  ") + module;
    // The line break and indent take 4 characters and the name column 16, so the version starts at
    // 20. "Pellory.dll" has 11 characters and gets 5 blanks.
    CQMRReply::PadTo(&line, 20);
    EXPECT_EQ(Count(report, line + "\"2.507\" (2,5,0,172) "), 1u) << module;
  }
  EXPECT_NE(report.find("Mapi32.dll info:\r\n  Mapi32.dll      \"1.0.2536.0\" (1.0.2536.0) "),
            std::string::npos);
  // The listing is left out for the expected MAPI build.
  EXPECT_EQ(report.find("Finding all Mapi32.* files"), std::string::npos);
  EXPECT_EQ(report.find("// WARNING"), std::string::npos);
  EXPECT_EQ(report.find("// ERROR"), std::string::npos);

  // Every file the product ships carries the product's version block, empty deliverables too.
  for (const char* file :
       {"Brenlow.exe", "CORVENNA.DLL", "Dunmere.SAM", "Scrivane.dll", "Halbrook.SAM", "Probwick.exe"}) {
    CQMRFileInfo info;
    // The result 1 says that the file was found.
    EXPECT_EQ(info.GetFileInfo(std::string("C:\\Program Files\\Quillmere\\") + file), 1) << file;
    EXPECT_EQ(info.m_fileVersion, "2.507") << file;
    EXPECT_EQ(info.m_productVersion, "2,5,0,172") << file;
  }

  // Show Log starts the machine's text editor on the report, the path unquoted.
  ShowReportLog("C:\\Palm\\DemoU\\Quillmere\\QMRInfo_Util.txt");
  bool started = false;
  // The machine's journal records each start, which makes the call visible without a window.
  for (const JournalEntry& entry : ReadJournal())
    if (entry.kind == "start" &&
        entry.Get("cmd") == "NotePad.exe C:\\Palm\\DemoU\\Quillmere\\QMRInfo_Util.txt") {
      EXPECT_EQ(entry.Get("program"), "C:\\WINDOWS\\NotePad.exe");
      // SW_SHOWNORMAL has the value 1.
      EXPECT_EQ(entry.Get("show"), "1");
      started = true;
    }
  EXPECT_TRUE(started);
}

// A report path the silent run cannot write is a fault of the run: a fatal report naming the
// path lands where the report would have gone without F, and the program ends non-zero.
TEST_F(MachineRunTest, SilentRunThatCannotWriteItsReportEndsInAFatalReport) {
  MakeDemoMachine();

  // The path follows F directly. Its folder does not exist, so both the report and the first try
  // at a fatal report must fail.
  EXPECT_EQ(RunProgram(" /U /S /FZ:\\no\\such\\x.txt"), DWORD(kFatalExitCode));

  // F replaces the derived path altogether, so no normal report appears in the derived folder.
  EXPECT_FALSE(Exists("C:\\Palm\\DemoU\\Quillmere\\QMRInfo_Util.txt"));
  WIN32_FIND_DATA found;
  // The pattern leaves out the time, because the name is not the point here. The file lies in this
  // folder since InitInstance derives the path again without F for its second try.
  HANDLE find = FindFirstFile("C:\\Palm\\DemoU\\Quillmere\\Fail_Probwick_*.txt", &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // The found name lives in the structure, so the handle can be closed before the name is used.
  FindClose(find);
  const std::string text = Read(std::string("C:\\Palm\\DemoU\\Quillmere\\") + found.cFileName);
  // -43 is what the badPath cause from FileCause becomes, and the path named is the one given with
  // F.
  EXPECT_NE(text.find("A File Exception occurred, Error Code = -43\n\nFile: Z:\\no\\such\\x.txt\n"),
            std::string::npos)
      << text;
  // Shows that the failure travelled as a CFileException through its own handler.
  EXPECT_NE(text.find("Remark: CFileException\n"), std::string::npos) << text;
}

TEST_F(MachineRunTest, ProgramStartedWithoutSilentSwitchRunsItsDialog) {
  MakeDemoMachine();
  // A person presses Analyze, then Done.
  std::ofstream(SessionFolder() + "/dialog-script") << "102 click 1000\n102 click 1\n";
  // P sets the mode but not silence, so the run goes through the dialog and ends with 0 once it is
  // closed.
  EXPECT_EQ(RunProgram(" /P"), 0u);
  EXPECT_TRUE(Exists("C:\\Palm\\DemoU\\Quillmere\\QMRInfo_Cfg.txt"));
  bool closed = false;
  // The closing entry carries the dialog's texts, and the one under 1004 must be the ResultText of
  // an analysis without findings.
  for (const JournalEntry& entry : ReadJournal())
    if (entry.kind == "dialog-close" && entry.Get("1004") == "0 Warnings,  0 Errors") closed = true;
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace qm
