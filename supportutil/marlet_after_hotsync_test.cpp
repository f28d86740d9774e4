// "Marlet.exe" on what a real HotSync leaves: a demo machine where the four conduits synchronised
// the demo user, then the support utility run as a program of the machine under a dialog script,
// once per save mode with Palm Backups off and on. Each archive is tested by the system's "unzip",
// and its listing is compared with a walk, on the host, of the folders the mode collects; entry
// dates, the fresh analyzer report and the results box are checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/crt/win_timezone.h"
#include "platform/machine/testdata/demo_machine_fixture.h"
#include "platform/win32/win32.h"
#include "supportutil/support_utility.h"
#include "supportutil/testdata/run_marlet.h"

namespace qm::support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCore = "C:\\Palm";
constexpr const char* kDemoData = "C:\\Palm\\DemoUser\\Quillmere";
constexpr const char* kMarletClassKey = "CLSID\\{B26F6246-4C7D-11D1-910E-00600807163F}";
constexpr const char* kModeButtons[] = {"1008", "1009", "1010"};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// The child of a host folder whose name matches case-insensitively, as the machine finds it.
fs::path Child(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (Lower(entry.path().filename().string()) == Lower(name)) return entry.path();
  return folder / name;
}

// What "unzip" prints for a command on the archive, or "" with `ok` false when it failed.
std::string Unzip(const std::string& args, bool* ok) {
  std::string out;
  FILE* pipe = popen(("unzip " + args + " 2>&1").c_str(), "r");
  if (!pipe) {
    *ok = false;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  *ok = pclose(pipe) == 0;
  return out;
}

class MarletAfterHotSyncTest : public qm::testing::DemoMachineTest {
 protected:
  // The archive's Windows path and name, from the machine's desktop and Windows user.
  void LocateArchive() {
    char desktop[MAX_PATH + 1] = {};
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, desktop, CSIDL_DESKTOPDIRECTORY, FALSE));
    char user[256] = {};
    DWORD size = sizeof user;
    ASSERT_TRUE(GetUserName(user, &size));
    name_ = std::strlen(user) <= 31 ? std::string(user) + ".zip" : "Morlith.zip";
    archive_ = std::string(desktop) + "\\" + name_;
  }

  // Marlet.exe from the program folder under the queued script, to its end; then the analyzer
  // it started, which may outlive it, to its end too. Marlet's exit code.
  DWORD RunMarlet(const std::vector<std::string>& script) {
    for (const std::string& line : script) qm::ui::QueueDialogScript(line);
    const DWORD code = RunMarletProgram();
    EXPECT_TRUE(qm::testing::WaitForStartedPrograms("Probwick.exe"));
    return code;
  }

  // The archive's entries as "unzip" lists them, each with its date (yyyymmdd.hhmmss).
  std::map<std::string, std::string> Listing() {
    bool ok = false;
    const std::string out = Unzip("-Z -T '" + Host(archive_) + "'", &ok);
    EXPECT_TRUE(ok) << out;
    std::map<std::string, std::string> entries;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      const std::string line = out.substr(start, end - start);
      start = end + 1;
      // "-rw-a--  2.0 fat  123 b- defN 20051231.190000 Palm/DemoUser/HotSync.Log"
      std::vector<size_t> words;
      for (size_t i = 0; i < line.size() && words.size() < 8; ++i)
        if (line[i] != ' ' && (i == 0 || line[i - 1] == ' ')) words.push_back(i);
      if (words.size() < 8 || line[0] != '-') continue;
      entries[line.substr(words[7])] = line.substr(words[6], words[7] - words[6] - 1);
    }
    return entries;
  }

  // The entries a save should write, by walking the host folders the mode's sets name: the
  // data folder's files (only its ".txt" files when logs only), MapFiles, each kind's folder
  // (with its history sub-folders in full history; only the logs of the kind and of its first
  // three history folders when logs only), PalmBackup with every sub-folder when checked, and
  // every user folder's HotSync log.
  std::set<std::string> Expected(int mode, bool backups) {
    const fs::path drive = fs::path(Host(kCore)).parent_path();
    std::set<std::string> names;
    auto add = [&](const fs::path& folder, bool sub, bool txtOnly) {
      std::error_code ec;
      if (!fs::is_directory(folder, ec)) return;
      auto take = [&](const fs::directory_entry& entry) {
        if (!entry.is_regular_file() || entry.is_symlink()) return;
        if (txtOnly && Lower(entry.path().extension().string()) != ".txt") return;
        names.insert(entry.path().lexically_relative(drive).generic_string());
      };
      if (sub)
        for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) take(entry);
      else
        for (const auto& entry : fs::directory_iterator(folder, ec)) take(entry);
    };
    const fs::path data = Host(kDemoData);
    add(data, false, mode == kLogsOnly);
    add(Child(data, "MapFiles"), false, false);
    for (const char* kind : {"AddrBook", "DateBook", "ToDoList", "Notes"}) {
      const fs::path folder = Child(data, kind);
      if (mode == kLogsOnly) {
        add(folder, false, true);
        for (int i = 0; i < 3; ++i)
          add(Child(Child(folder, "History"), std::string(kind) + "_" + std::to_string(i)), false, true);
      } else {
        add(folder, mode == kFullHistory, false);
      }
    }
    if (backups) add(Child(data, "PalmBackup"), true, false);
    std::error_code ec;
    for (const auto& user : fs::directory_iterator(Host(kCore), ec))
      if (user.is_directory()) AddLog(user.path(), drive, &names);
    return names;
  }

  static void AddLog(const fs::path& folder, const fs::path& drive, std::set<std::string>* names) {
    const fs::path log = Child(folder, "HOTSYNC.LOG");
    std::error_code ec;
    if (fs::is_regular_file(log, ec)) names->insert(log.lexically_relative(drive).generic_string());
  }

  // A file's modification time in the machine's local time, as the zip format keeps it.
  std::string LocalDosTime(const std::string& windowsPath) {
    HANDLE file = CreateFile(windowsPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "no file";
    FILETIME written{}, local{};
    WORD date = 0, time = 0;
    const bool ok = GetFileTime(file, nullptr, nullptr, &written) &&
                    FileTimeToLocalFileTime(&written, &local) && FileTimeToDosDateTime(&local, &date, &time);
    CloseHandle(file);
    if (!ok) return "no time";
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d.%02d%02d%02d", 1980 + (date >> 9), (date >> 5) & 15,
                  date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
  }

  // The bytes of one entry ("" when absent).
  std::string Entry(const std::string& name) {
    bool ok = false;
    std::string out = Unzip("-p '" + Host(archive_) + "' '" + name + "'", &ok);
    return ok ? out : "";
  }

  std::vector<std::string> Starts() {
    std::vector<std::string> starts;
    for (const auto& e : JournalOf("start"))
      if (e.Get("error") == "0") starts.push_back(e.Get("cmd"));
    return starts;
  }

  std::string name_;     // "<user>.zip"
  std::string archive_;  // on the desktop
};

TEST_F(MarletAfterHotSyncTest, EveryModePacksWhatTheHotSyncLeft) {
  ASSERT_EQ(HotSync(), 0) << summary_;
  LocateArchive();
  ASSERT_FALSE(archive_.empty());
  // An install report in the program folder, for the copy to the data folder to pack, and a
  // backup the user keeps beside the ones the HotSync made.
  PutFile(std::string(kMarletFolder) + "\\QMRInfo_Install_Demo.txt", "install report\r\n");
  PutFile(std::string(kDemoData) + "\\PalmBackup\\Saved\\AddressDB.PDB", "backup");
  const std::string report = std::string(kDemoData) + "\\QMRInfo_Util.txt";
  const std::string entryPrefix = std::string(kDemoData).substr(3) + "\\";
  auto entryName = [&](const std::string& file) {
    std::string name = entryPrefix + file;
    std::replace(name.begin(), name.end(), '\\', '/');
    return name;
  };

  struct Case {
    int mode;
    bool backups;
    std::vector<int> modes;  // the saves of one run, in order; the last one counts
  };
  const Case cases[] = {
      {kLogsOnly, false, {kLogsOnly}},
      {kLogsOnly, true, {kLogsOnly}},
      {kRecentSync, false, {kRecentSync}},
      {kRecentSync, true, {kRecentSync}},
      {kFullHistory, false, {kFullHistory}},
      {kFullHistory, true, {kFullHistory}},
      // A second save replaces the archive: after full history, logs only gives logs only.
      {kLogsOnly, false, {kFullHistory, kLogsOnly}},
  };
  std::set<std::string> previous;
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.backups ? " with" : " without") + " Palm Backups, " +
                 std::to_string(c.modes.size()) + " save(s)");
    // Each save waits for the analyzer the dialog started, on the machine's clock: it ends with
    // the analyzer however slow the host, so every archive holds the fresh report.
    std::vector<std::string> script;
    if (c.backups) script.push_back("102 click 1013");
    for (int mode : c.modes) {
      script.push_back(std::string("102 click ") + kModeButtons[mode]);
      script.push_back("102 click 1001");
    }
    script.push_back("102 click 1");
    ASSERT_EQ(RunMarlet(script), 0u);
    const std::map<std::string, std::string> listing = Listing();

    bool tested = false;
    const std::string test = Unzip("-tqq '" + Host(archive_) + "'", &tested);
    EXPECT_TRUE(tested) << test;

    // Exactly the files the sets name on this machine.
    std::set<std::string> names;
    for (const auto& [name, date] : listing) names.insert(name);
    const std::set<std::string> expected = Expected(c.mode, c.backups);
    EXPECT_EQ(names, expected);
    if (c.modes.size() > 1) {
      EXPECT_EQ(names, previous);
    }
    if (c.modes.size() == 1 && c.mode == kLogsOnly && !c.backups) previous = names;

    // What every archive must hold: the fresh report byte for byte, the install report, MapFiles,
    // and the HotSync log.
    const std::string fresh = FileText(report);
    EXPECT_FALSE(fresh.empty()) << "the analyzer ended before the save";
    EXPECT_EQ(Entry(entryName("QMRInfo_Util.txt")), fresh);
    EXPECT_EQ(Entry(entryName("QMRInfo_Install_Demo.txt")), "install report\r\n");
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [&](const std::string& n) { return n.rfind(entryName("MapFiles/"), 0) == 0; }));
    EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                            [](const std::string& n) { return Lower(n) == "palm/demouser/hotsync.log"; }));
    EXPECT_EQ(names.count(entryName("PalmBackup/Saved/AddressDB.PDB")), c.backups ? 1u : 0u);
    // The kinds' folders come with their history sub-folders only in full history.
    const bool history = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return n.find("/History/") != std::string::npos && Lower(n).find(".txt") == std::string::npos;
    });
    if (c.mode != kFullHistory) {
      EXPECT_FALSE(history);
    }

    // Entry dates: the files' local modification times at the format's resolution.
    for (const auto& [name, date] : listing) {
      std::string path = "C:\\" + name;
      std::replace(path.begin(), path.end(), '/', '\\');
      EXPECT_EQ(date, LocalDosTime(path)) << name;
    }

    // The results box.
    std::vector<qm::JournalEntry> closes;
    for (const auto& e : JournalOf("dialog-close"))
      if (e.Get("id") == "102") closes.push_back(e);
    ASSERT_FALSE(closes.empty());
    std::error_code ec;
    const auto size = fs::file_size(Host(archive_), ec);
    EXPECT_EQ(closes.back().Get("1003"), "Morlith Quillmere files were saved on your desktop in:\r\n" +
                                             name_ + ".\r\nZip file size = " + std::to_string(size / 1024) +
                                             " K");
  }

  // Every run registered the control, started the analyzer, and unregistered the control.
  const std::vector<std::string> starts = Starts();
  const std::string control = "\"C:\\Program Files\\Quillmere\\xcdzip35.ocx\"";
  for (size_t i = 0; i < starts.size(); ++i) {
    if (starts[i].find("Marlet.exe") == std::string::npos) continue;
    ASSERT_GT(starts.size(), i + 2);
    EXPECT_EQ(starts[i + 1], "regsvr32 -s " + control);
    EXPECT_NE(starts[i + 2].find("Probwick.exe /U /S"), std::string::npos) << starts[i + 2];
  }
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts.back(), "regsvr32 -u -s " + control);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyEx(HKEY_CLASSES_ROOT, kMarletClassKey, 0, KEY_READ, &key), ERROR_SUCCESS);
}

}  // namespace
}  // namespace qm::support
