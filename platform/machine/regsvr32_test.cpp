// "regsvr32.exe" as a program of the machine: started by its bare name from the system folder, it
// registers and unregisters an in-process server (the zip control) and says through its exit code
// whether the module, its entry point and the call worked; without -s it shows the outcome.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace {

const char* const kClassKey = "CLSID\\{B26F6246-4C7D-11D1-910E-00600807163F}\\InprocServer32";
const char* const kControl = "C:\\Program Files\\Quillmere\\xcdzip35.ocx";

class Regsvr32Test : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    Install("regsvr32.exe", "C:\\WINDOWS\\SYSTEM32\\regsvr32.exe");
    Install("xcdzip35.ocx", kControl);
    Install("UserData.dll", "C:\\Program Files\\Quillmere\\UserData.dll");
  }
  void Install(const std::string& built, const std::string& windowsPath) {
    std::filesystem::create_directories(std::filesystem::path(Host(windowsPath)).parent_path());
    std::filesystem::copy_file(qm::testing::BuiltFile(built), Host(windowsPath));
  }

  // Starts the command line minimised without activation, as the support utility does, and waits
  // for the exit code.
  DWORD Run(const std::string& commandLine) {
    STARTUPINFO startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWMINNOACTIVE;
    PROCESS_INFORMATION process = {};
    std::string line = commandLine;
    if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_DEFAULT_ERROR_MODE, nullptr,
                       nullptr, &startup, &process)) {
      ADD_FAILURE() << commandLine << ": " << GetLastError();
      return 0xFFFFFFFF;
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
  }

  std::string Registered() {
    std::string path;
    return qm::RegReadString(HKEY_CLASSES_ROOT, kClassKey, "", &path) == 0 ? path : "<none>";
  }
};

TEST_F(Regsvr32Test, RegistersAndUnregistersSilently) {
  EXPECT_EQ(Run(std::string("regsvr32 -s \"") + kControl + "\""), 0u);
  EXPECT_EQ(Registered(), kControl);
  EXPECT_EQ(Run(std::string("regsvr32 -u -s \"") + kControl + "\""), 0u);
  EXPECT_EQ(Registered(), "<none>");
  for (const auto& entry : qm::ReadJournal()) EXPECT_NE(entry.kind, "msgbox") << entry.Get("text");
}

TEST_F(Regsvr32Test, ExitCodesNameWhatFailedAndTheBoxSaysIt) {
  struct {
    std::string commandLine;
    DWORD code;
    std::string boxText;  // a part of the box's text
  } const kCases[] = {
      {std::string("regsvr32 /S \"") + kControl + "\"", 0, ""},
      {std::string("regsvr32 \"") + kControl + "\"", 0,
       "DllRegisterServer of \"" + std::string(kControl) + "\" succeeded."},
      {"regsvr32 -s \"C:\\Program Files\\Quillmere\\missing.ocx\"", 3, ""},
      {"regsvr32 C:\\missing.ocx", 3, "could not be loaded"},
      {"regsvr32 -s \"C:\\Program Files\\Quillmere\\UserData.dll\"", 4, ""},
      {"regsvr32 -u \"C:\\Program Files\\Quillmere\\UserData.dll\"", 4,
       "has no entry point DllUnregisterServer"},
      {"regsvr32 -s", 1, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.commandLine);
    const size_t before = qm::ReadJournal().size();
    EXPECT_EQ(Run(c.commandLine), c.code);
    std::vector<std::string> boxes;
    const auto journal = qm::ReadJournal();
    for (size_t i = before; i < journal.size(); ++i)
      if (journal[i].kind == "msgbox") boxes.push_back(journal[i].Get("text"));
    if (c.boxText.empty()) {
      EXPECT_TRUE(boxes.empty());
    } else {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_NE(boxes[0].find(c.boxText), std::string::npos) << boxes[0];
    }
  }
}

}  // namespace
