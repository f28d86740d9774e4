// The machine maker: the layout, the registry defaults, the installed deliverables, the order of
// the step table, a failing step, and the qm-machine program.

#include "platform/machine/machine_maker.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"
#include "platform/win32/win_registry.h"

namespace fs = std::filesystem;

namespace {

// A step of this test's own, between the registry defaults and the deliverables.
std::vector<std::string> g_seen;
// Read by RecordStep on its way out, so a failing run still leaves its three records. It outlives
// a single test, which is why SetUp sets it back.
bool g_failNext = false;

// Each run adds three entries to g_seen: registry, deliverables, demo. A false return with
// build.error set makes MakeMachine fail, and its message carries that text after the step's name.
bool RecordStep(qm::machine::MachineBuild& build) {
  std::string path;
  // The program folder's "Path" value stands for the registry defaults as a whole; 0 is the
  // registry's success code.
  g_seen.push_back(
      qm::RegReadString(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.5\\PalmPilot", "Path", &path) == 0
          ? "registry written"
          : "no registry");
  g_seen.push_back(build.installed.empty() ? "nothing installed" : "files installed");
  g_seen.push_back(build.demo ? "demo" : "plain");
  if (g_failNext) {
    build.error = "the disk is on fire";
    return false;
  }
  return true;
}
// 250 is the step's place in the order, and g_seen shows whether it was kept. The registration
// holds for this whole test program, so the step runs in the other tests' MakeMachine calls too.
QM_INSTALLER_STEP("test-probe", 250, RecordStep);

class MachineMakerTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    g_seen.clear();
    g_failNext = false;
    // A sibling of the machine folder, not a part of it: a root of /tmp/m gives /tmp/m-bin.
    // TearDown therefore has to remove it separately.
    bin_ = Root() + "-bin";
    fs::create_directories(bin_ + "/Folder.dll");  // a folder is never installed
    // Each file holds its own name, so a copy tells which built file it came from. "XCDZIP35.OCX"
    // differs in case from its row in the product table, to exercise the lookup without regard to
    // case.
    for (const char* name : {"Pellory.dll", "Vantry.SAM", "CORVENNA.DLL", "Brenlow.exe", "HotSync.exe",
                             "libqmwin32.so", "notes.txt", "Setterly.dll", "XCDZIP35.OCX", "regsvr32.exe"})
      std::ofstream(bin_ + "/" + name) << "contents of " << name;
  }
  void TearDown() override {
    fs::remove_all(bin_);
    MachineTest::TearDown();
  }
  std::string bin_;
};

TEST_F(MachineMakerTest, MakesTheLayoutTheRegistryDefaultsAndInstallsTheDeliverables) {
  // Set before the machine is made, because the profile folder expected below carries this name.
  SetMachineSetting("System", "UserName", "Jo");
  std::string error;
  ASSERT_TRUE(qm::machine::MakeMachine(Root(), {bin_, true}, &error)) << error;

  for (const char* folder :
       {"drive_c/WINDOWS/SYSTEM32", "drive_c/Program Files/Quillmere", "drive_c/TEMP", "drive_c/Palm",
        "drive_c/WINDOWS/Profiles/Jo/Desktop", "registry", "handheld", "mail", "session"})
    EXPECT_TRUE(fs::is_directory(Root() + "/" + folder)) << folder;

  struct Expected {
    const char* key;
    const char* name;
    const char* value;
  } texts[] = {
      {"Software\\Morlith\\Quillmere\\2.5\\PalmPilot", "Path", "C:\\Program Files\\Quillmere"},
      {"Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path", "C:\\Palm"},
      {"Software\\U.S. Robotics\\Pilot Desktop\\Core", "HotSyncPath", "C:\\Palm\\HotSync.exe"},
      {"Software\\Palm Computing\\Pilot Desktop\\Core", "Path", "C:\\Palm"},
  };
  for (const auto& t : texts) {
    std::string value;
    EXPECT_EQ(qm::RegReadString(HKEY_CURRENT_USER, t.key, t.name, &value), 0L) << t.key;
    EXPECT_EQ(value, t.value) << t.key;
  }
  // Starts at 0 so that a failed read cannot pass for the expected 3.
  DWORD pilotVer = 0;
  EXPECT_EQ(qm::RegReadDword(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.5\\PalmPilot", "PilotVer",
                             &pilotVer),
            0L);
  EXPECT_EQ(pilotVer, 3u);

  const std::string program = Root() + "/drive_c/Program Files/Quillmere/";
  // Each pair is the installed name and the built one. The last shows that the copy takes the
  // table's spelling, not the build's.
  for (auto [name, built] : {std::pair{"Pellory.dll", "Pellory.dll"},
                             {"Vantry.SAM", "Vantry.SAM"},
                             {"CORVENNA.DLL", "CORVENNA.DLL"},
                             {"Brenlow.exe", "Brenlow.exe"},
                             {"xcdzip35.ocx", "XCDZIP35.OCX"}}) {
    std::ifstream in(program + name);
    std::stringstream text;
    text << in.rdbuf();
    // A file that was not installed reads as empty text, so it fails here as well.
    EXPECT_EQ(text.str(), std::string("contents of ") + built);
  }
  // Platform libraries, other files, other vendors' programs and the setup program's own library
  // stay out of the program folder.
  for (const char* name :
       {"libqmwin32.so", "notes.txt", "Folder.dll", "HotSync.exe", "Setterly.dll", "regsvr32.exe"})
    EXPECT_FALSE(fs::exists(program + name)) << name;
  EXPECT_TRUE(fs::exists(Root() + "/drive_c/WINDOWS/SYSTEM32/regsvr32.exe"));

  // The test's own step ran after the registry defaults and before the deliverables.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"registry written", "nothing installed", "demo"}));

  const std::string described = qm::machine::DescribeMachine();
  for (const char* part :
       {"C:\\Program Files\\Quillmere\n", "[HKEY_CURRENT_USER\\Software\\Morlith\\Quillmere\\2.5\\PalmPilot]",
        "\"PilotVer\" = dword 0x00000003 (3)", "Vantry.SAM"})
    EXPECT_NE(described.find(part), std::string::npos) << part << "\n" << described;
}

TEST_F(MachineMakerTest, WithoutTheProductNoProductFilesOrFolderValue) {
  std::string error;
  // The bin folder is the full one, so missing product files can only come from the product
  // option.
  qm::machine::MakeOptions options{bin_, false};
  options.product = false;
  ASSERT_TRUE(qm::machine::MakeMachine(Root(), options, &error)) << error;
  EXPECT_FALSE(fs::exists(Root() + "/drive_c/Program Files/Quillmere"));
  std::string path;
  EXPECT_NE(
      qm::RegReadString(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.5\\PalmPilot", "Path", &path),
      0L);
  DWORD pilotVer = 0;  // the product's record of the HotSync version comes with its installation
  EXPECT_NE(qm::RegReadDword(HKEY_CURRENT_USER, "Software\\Morlith\\Quillmere\\2.5\\PalmPilot", "PilotVer",
                             &pilotVer),
            0L);
}

TEST_F(MachineMakerTest, AFailingStepStopsTheMakerWithItsReason) {
  g_failNext = true;
  std::string error;
  EXPECT_FALSE(qm::machine::MakeMachine(Root(), {bin_, false}, &error));
  EXPECT_EQ(error, "step \"test-probe\" failed: the disk is on fire");
  // Pellory.dll is in the bin folder, so its absence shows that the steps after the failing one
  // did not run.
  EXPECT_FALSE(fs::exists(Root() + "/drive_c/Program Files/Quillmere/Pellory.dll"));

  // Left set, the probe would fail again at 250 and the deliverables step, which is to fail now,
  // would not be reached.
  g_failNext = false;
  EXPECT_FALSE(qm::machine::MakeMachine(Root(), {Root() + "/no-such-bin", false}, &error));
  EXPECT_NE(error.find("\"deliverables\""), std::string::npos) << error;
}

// Runs the command through the shell and appends its standard output to what `output` already
// holds; error output comes along only when the command redirects it. Returns the exit code, or -1
// when the pipe cannot be opened or the shell did not exit normally.
int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buf[4096];
  size_t n = 0;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output->append(buf, n);
  // Waits for the command to end, and gives a wait status rather than an exit code: exit code 2
  // arrives as 512 on Linux, hence the macros.
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MachineMakerTest, TheProgramMakesAMachineAndSaysWhatItHolds) {
  const std::string program = std::string(QM_BIN_DIR) + "/qm-machine";
  const std::string machine = Root() + "/made";
  std::string output;
  // The single quotes keep each path one word for the shell.
  ASSERT_EQ(RunCommand(program + " --demo --bin '" + bin_ + "' '" + machine + "'", &output), 0) << output;
  EXPECT_TRUE(fs::exists(machine + "/drive_c/Program Files/Quillmere/Pellory.dll"));
  for (const char* part : {"Machine ", "C:\\WINDOWS\\SYSTEM32", "HotSyncPath", "Pellory.dll"})
    EXPECT_NE(output.find(part), std::string::npos) << part << "\n" << output;

  // RunCommand appends, so the first run's text has to go before the next check.
  output.clear();
  // No folder is given, so the program prints its usage, on standard error, and ends with 2.
  EXPECT_EQ(RunCommand(program + " 2>&1", &output), 2);
  EXPECT_NE(output.find("usage: qm-machine"), std::string::npos) << output;
}

// A folder the host cannot hold (a name over its length limit, a file in the way) ends with a
// message and status 1, never an uncaught exception.
TEST_F(MachineMakerTest, TheProgramRefusesAFolderThatCannotBeMade) {
  const std::string program = std::string(QM_BIN_DIR) + "/qm-machine";
  // A plain file, so the second folder below would need a file as its parent. The first folder's
  // name of 300 characters is over the usual limit of 255.
  ASSERT_TRUE(qm::ReplaceHostFileAtomically(Root() + "/a-file", "x"));
  for (const std::string& folder : {Root() + "/" + std::string(300, 'a'), Root() + "/a-file/machine"}) {
    SCOPED_TRACE(folder);
    std::string output;
    EXPECT_EQ(RunCommand(program + " --bin '" + bin_ + "' '" + folder + "' 2>&1", &output), 1) << output;
    EXPECT_NE(output.find("qm-machine: cannot make the machine folder"), std::string::npos) << output;
  }
}

}  // namespace
