// Crash reports: the file name, the report text from a synthetic fault record (registers, code
// bytes, stack dump and its limits), the "NoCSE" switch, the class-library exception reports, and
// a report written by a child process after a real fault.
#include "foundation/crash_report.h"

#include <sys/wait.h>
#include <unistd.h>

#include "foundation/ps_path.h"
#include "foundation/test_support.h"

namespace qm {
namespace {

// Checks the reports by comparing literal text, mostly from hand-made fault records and once from
// a real fault in a forked child. The fixture answers message boxes itself and removes any
// translator a test leaves behind. Tests that expect 240305_060708 in a file name set no clock and
// rely on the base fixture starting at that time. The stack base is process-wide and not reset
// between tests, so a test that checks dump rows sets its own first.
class CrashReportTest : public testing::FoundationTest {
 protected:
  void SetUp() override {
    FoundationTest::SetUp();
    // Answers at once, so ShowReport and the library reports do not wait for a user.
    SetMessageBoxHandler([](const MessageBoxRequest&) { return IDOK; });
  }
  void TearDown() override {
    SetMessageBoxHandler({});
    RestoreSeTranslator();
    FoundationTest::TearDown();
  }

  // Each stack byte holds its own index modulo 256, so a dumped word shows which offset it came
  // from: offset 4 prints as 07060504.
  static CSEException Synthetic(uint64_t esp, size_t stackBytes, bool control) {
    CrashRegisters r;
    r.eax = 0x11;
    r.eip = 0x00401000;
    r.esp = uint32_t(esp);
    r.ebp = 0x22;
    r.cs = 0x1b;
    std::vector<uint8_t> stack(stackBytes);
    for (size_t i = 0; i < stack.size(); ++i) stack[i] = uint8_t(i);
    return CSEException(0xC0000005, r, esp, std::vector<uint8_t>(16, 0x90), stack, 0xDEAD, control);
  }
};

TEST_F(CrashReportTest, FileNameFromApplicationAndTime) {
  // SYSTEMTIME puts the day of the week before the day, so 1 is Monday and 7 the date. The
  // single-digit day also proves the zero padding.
  SYSTEMTIME t{2026, 12, 1, 7, 22, 5, 9, 0};
  UseVirtualClock(MillisFromSystemTime(t) / 1000);
  EXPECT_EQ(CrashReportPath(nullptr, "Address Book Conduit", "C:\\qm"),
            "C:\\qm\\Fail_Address_Book_Conduit_261207_220509.TXT");
}

TEST_F(CrashReportTest, SyntheticFaultWritesTheFullReport) {
  // The next row would start at 0x7010, beyond the base 0x700a, so the loop stops after one.
  SetCrashStackBase(0x7000 + 10);  // a fault 10 bytes below the base: one dump line
  const CSEException e = Synthetic(0x7000, 16, true);
  const std::string path = e.WriteCrashReport(nullptr, "Address Book Conduit", "C:\\qm", "2.507 (172)");
  ASSERT_EQ(path, "C:\\qm\\Fail_Address_Book_Conduit_240305_060708.TXT");
  const std::string expected =
      "Address Book Conduit Fatal Error at 03/05/24 06:07:08\r\n\r\n"
      "2.507 (172)\r\n\r\n"
      "Address Book Conduit Error:  Access violation\r\n\r\nRegisters:\r\n"
      "\r\nEAX=00000011  CS=001b  EIP=00401000  EFlags=00000000"
      "\r\nEBX=00000000  SS=0000  ESP=00007000  EBP=00000022"
      "\r\nECX=00000000  DS=0000  ESI=00000000  FS=0000"
      "\r\nEDX=00000000  ES=0000  EDI=00000000  GS=0000"
      "\r\n\r\nBytes at CS:EIP:\r\n\r\n90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 90 "
      "\r\n\r\nException Address: 0000dead"
      "\r\n\r\nStack Dump:\r\n\r\nOurStackbase = 0000700a"
      "\r\n00007000:\t03020100\t07060504\t0b0a0908\t0f0e0d0c";
  EXPECT_EQ(ReadText(path), expected);
}

TEST_F(CrashReportTest, StackDumpLimits) {
  SetCrashStackBase(0x7000);
  // A stack pointer equal to the base already counts as bad, since nothing lies between them.
  EXPECT_NE(Synthetic(0x7000, 0, true).StackDump().find("\r\nBad stack data"), std::string::npos);
  const std::string noControl = Synthetic(0x6000, 64, false).StackDump();
  EXPECT_NE(noControl.find("\r\nStack not in Context"), std::string::npos);
  EXPECT_EQ(Synthetic(0x6000, 64, false).WriteCrashReport(nullptr, "A", "C:\\qm", nullptr).empty(), false);
  EXPECT_EQ(ReadText("C:\\qm\\Fail_A_240305_060708.TXT").find("Bytes at CS:EIP"), std::string::npos);

  // 5 MB between the stack pointer and the base, 64 readable bytes: truncated, four lines.
  SetCrashStackBase(0x10000000);
  // The shortened range would allow 250000 rows, but the copy ends after 64 bytes, which is 64 /
  // 16 = 4 rows.
  const std::string big = Synthetic(0x10000000 - 5000000, 64, true).StackDump();
  EXPECT_NE(big.find("Very large stack - trucncating to MAX_STACK"), std::string::npos);
  // The cut is written back to the shared base, not just used for this dump.
  EXPECT_EQ(GetCrashStackBase(), 0x10000000u - 5000000u + 4000000u);
  size_t lines = 0;
  // Only the address at the start of a row is followed by a colon and a tab, so this counts rows.
  for (size_t at = big.find(":\t"); at != std::string::npos; at = big.find(":\t", at + 1)) ++lines;
  EXPECT_EQ(lines, 4u);
}

TEST_F(CrashReportTest, BoxTextAndNoCseSwitch) {
  std::string caption;
  SetMessageBoxHandler([&](const MessageBoxRequest& r) {
    caption = r.caption;
    return IDOK;
  });
  // The null name selects the "Morlith" fallback, and the empty stack does not matter because the
  // box shows no dump.
  const std::string text = Synthetic(0x6000, 0, true).ShowReport(nullptr, nullptr);
  EXPECT_EQ(caption, "Morlith Exception");
  EXPECT_EQ(text.rfind("Morlith:  Access violation\r\n\r\nAn error has occurred during synchronization.", 0),
            0u);
  EXPECT_NE(text.find("\r\nEIP 00401000\tESP 00006000\tEBP 00000022"), std::string::npos);

  InstallSeTranslator(1);
  EXPECT_TRUE(IsSeTranslatorInstalled());
  // Needed before the second install; otherwise the flag from the first would still be set and the
  // last check would fail.
  RestoreSeTranslator();
  RegWriteDword(HKEY_CURRENT_USER, kProductKey, "NoCSE", 1);
  InstallSeTranslator(1);
  EXPECT_FALSE(IsSeTranslatorInstalled());
}

TEST_F(CrashReportTest, LibraryExceptionReports) {
  // The report prints the cause, 11, and not the system error 32 passed beside it.
  CFileException file(CFileException::sharingViolation, 32, "C:\\qm\\x.PSA");
  ReportFileException(&file, nullptr, "Memo Pad Conduit", "C:\\qm", "2.507 (172)");
  EXPECT_EQ(
      ReadText("C:\\qm\\Fail_Memo_Pad_Conduit_240305_060708.TXT"),
      "Memo Pad Conduit: An Unexpected Exception Occurred at 03/05/24 06:07:08\r\n\r\n2.507 (172)\r\n\r\n"
      "Memo Pad Conduit Error:  File I/O Error\r\n\r\n"
      "Error: Sharing Violation (11) on file <C:\\qm\\x.PSA>\r\n");
  COleException ole(int32_t(0x80004005));
  ReportOleException(&ole, nullptr, "B", "C:\\qm", nullptr);
  EXPECT_NE(ReadText("C:\\qm\\Fail_B_240305_060708.TXT")
                .find("OLE Exception status code = -2147467259 (0x80004005)"),
            std::string::npos);
}

// A real access violation in a child process: the translator throws, the report file is written.
TEST_F(CrashReportTest, RealFaultInAChildProcessLeavesAReport) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    volatile char frame[64] = {};
    // The stack grows downward, so a local of this frame lies above the frames of the guarded call
    // and can serve as base for the dump.
    InstallSeTranslator(reinterpret_cast<uintptr_t>(&frame[63]));
    // Exit codes tell the parent what happened: 1 means no CSEException arrived, 2 that no file
    // was made, 0 success.
    int code = 1;
    try {
      RunGuarded([] { qm::testing::WriteToUnmappedAddress(); }, GetCrashStackBase());
    } catch (CSEException* e) {
      code = e->WriteCrashReport(nullptr, "Child Conduit", "C:\\qm", "2.507 (172)").empty() ? 2 : 0;
      delete e;
    }
    RestoreSeTranslator();
    // Leaves without running the parent's exit handlers or the rest of the test run in the child.
    _exit(code);
  }
  int status = 0;
  // The parent must wait before it reads the report, or the file might not be there yet.
  waitpid(child, &status, 0);
  // Fails if a signal killed the child, as an untranslated fault would.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string report = ReadText("C:\\qm\\Fail_Child_Conduit_240305_060708.TXT");
  EXPECT_NE(report.find("Child Conduit Error:  Access violation"), std::string::npos);
  // The exception address is the faulting instruction (the address it touched, 0x10, is not it).
  const size_t eip = report.find("EIP=");
  ASSERT_NE(eip, std::string::npos);
  // Skips the four characters of "EIP=" and takes the eight hex digits, which must match the
  // exception address.
  EXPECT_NE(report.find("Exception Address: " + report.substr(eip + 4, 8)), std::string::npos);
  EXPECT_EQ(report.find("Exception Address: 00000010"), std::string::npos);
  EXPECT_NE(report.find("Bytes at CS:EIP:"), std::string::npos);
  EXPECT_NE(report.find("\r\nOurStackbase = "), std::string::npos);
}

}  // namespace
}  // namespace qm
