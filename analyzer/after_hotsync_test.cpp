// The analyzer on what a real HotSync leaves: a demo machine as the machine maker configures it
// (the demo user set up and all four conduits registered), HotSync.exe run to its end as a
// program of the machine, then "Probwick.exe /U /S" the same way and the utility report's bytes
// checked section by section; then the same analysis through the dialog, in process.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "analyzer/analyzer_dialog.h"
#include "analyzer/analyzer_test_support.h"
#include "analyzer/program.h"
#include "foundation/hotsync_registry.h"
#include "platform/hotsync/user_list.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win_dialog.h"

namespace qm::testing {
namespace {

constexpr const char* kStars = "********************************";
constexpr const char* kProgramFolder = "C:\\Program Files\\Quillmere";
constexpr const char* kUserFolder = "C:\\Palm\\DemoUser";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The one-line headings boxed by two lines of stars, in report order (the index box holds more
// than one line and is left out).
std::vector<std::string> Headings(const std::string& report) {
  const std::vector<std::string> lines = Lines(report);
  std::vector<std::string> headings;
  for (size_t i = 0; i + 2 < lines.size(); ++i)
    if (lines[i] == kStars && lines[i + 2] == kStars && lines[i + 1].rfind("* ", 0) == 0)
      headings.push_back(lines[i + 1]);
  return headings;
}

// A section from its heading box up to the next heading box ("" when it is missing).
std::string Section(const std::string& report, const std::string& heading) {
  const std::string box = std::string(kStars) + "\r\n" + heading + "\r\n" + kStars + "\r\n";
  const size_t start = report.find(box);
  if (start == std::string::npos) return {};
  const size_t end = report.find(std::string(kStars) + "\r\n* ", start + box.size());
  return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The entry that starts with `title` in a section: its lines up to the blank line that ends it.
std::vector<std::string> EntryLines(const std::string& section, const std::string& title) {
  const size_t start = section.find("\r\n" + title + "\r\n");
  if (start == std::string::npos) return {};
  const size_t end = section.find("\r\n\r\n", start + 2);
  return Lines(section.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2));
}

// A file's line of a folder listing: the name from `column`, padded to 28, a blank, the local
// modification time, a blank, the size (from 1025 bytes on in 6 and followed by its kilobytes),
// the file version at column 63 after the name's column.
struct Listed {
  std::string name, time, version;
  uint64_t size = 0;
};
bool ParseListed(const std::string& line, size_t column, Listed* out) {
  static const std::regex form(
      R"((\S+) *(\d\d/\d\d/\d\d \d\d:\d\d:\d\d) ( *\d+)( \( (\d+) K\))?( +V=(.*))?)");
  std::smatch m;
  const std::string rest = line.substr(std::min(column, line.size()));
  if (line.find_first_not_of(' ') != column || !std::regex_match(rest, m, form)) return false;
  // The time follows the name padded to 28 and one blank (a longer name: one blank).
  if (size_t(m.position(2)) != std::max<size_t>(m[1].length(), 28) + 1) return false;
  const std::string size = m[3];
  out->size = std::stoull(size);
  // From 1025 bytes on: the size right-aligned in 6, then its whole kilobytes.
  if (out->size >= 1025 ? !m[4].matched || size.size() < 6 || std::stoull(m[5]) != out->size / 1024
                        : m[4].matched || size[0] == ' ')
    return false;
  // The version's " V=" stands at column 63 when what precedes it is shorter.
  if (m[6].matched && m.position(6) < 63 && m.position(7) != 66) return false;
  out->name = m[1];
  out->time = m[2];
  out->version = m[7];
  return true;
}

// A file record's one-line report at indent 2: name padded to 16, the quoted versions padded to
// 50, the file name as it was asked for.
std::string FileLine(const std::string& name, const std::string& versions, const std::string& path) {
  std::string line = name + " ";
  line.resize(std::max<size_t>(line.size(), 16), ' ');
  line += versions + " ";
  line.resize(std::max<size_t>(line.size(), 50), ' ');
  return "  " + line + path + "\r\n";
}

// What a listing should say of a file: its size, and its last write in the machine's zone
// ("MM/DD/YY hh:mm:ss"), whatever the host's zone.
struct Stamp {
  uint64_t size = ~0ull;
  std::string time;
};
Stamp StampOf(const std::string& windowsPath) {
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile(windowsPath.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return {};
  FindClose(find);
  SYSTEMTIME utc{}, local{};
  FileTimeToSystemTime(&data.ftLastWriteTime, &utc);
  SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  char time[64];
  std::snprintf(time, sizeof time, "%02d/%02d/%02d %02d:%02d:%02d", local.wMonth, local.wDay,
                local.wYear % 100, local.wHour, local.wMinute, local.wSecond);
  return {uint64_t(data.nFileSizeHigh) << 32 | data.nFileSizeLow, time};
}

class AfterHotSyncTest : public AnalyzerTest {
 protected:
  void TearDown() override {
    ui::SetDialogHandler({});
    // The mail client the desktop store module started during the HotSync goes with the test.
    StopStartedMailClients();
    AnalyzerTest::TearDown();
  }
  // Starts `line` on the machine; the program's exit code, or -1 when it did not end.
  static long Run(std::string line) {
    STARTUPINFO startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcess(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process))
      return -1;
    DWORD exitCode = DWORD(-1);
    if (WaitForSingleObject(process.hProcess, testing::kProgramEndGuardMs) == WAIT_OBJECT_0)
      GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return long(int32_t(exitCode));
  }

  // S02: the HotSync Manager, the Palm folder's files with their versions, and each system
  // library once although the search path names two folders twice.
  void CheckHotSyncSection(const std::string& s02) {
    SCOPED_TRACE("S02");
    const std::string hotSync = FileLine("HotSync.exe", "\"3.0\" (3.0)", "C:\\Palm\\HotSync.exe");
    EXPECT_NE(s02.find("\r\nPalm Directory:           C:\\Palm\r\nPalm Data Directory:      C:\\Palm\r\n"
                       "HotSync Path:             C:\\Palm\\HotSync.exe\r\n\r\nHotSync\xAE Version:\r\n" +
                       hotSync),
              std::string::npos)
        << s02;
    EXPECT_NE(s02.find("\r\nHotSync\xAE installed Modules:\r\n" + hotSync +
                       FileLine("Palm.exe", "File Not Found, error = 0x00000000 ", "C:\\Palm\\Palm.exe") +
                       FileLine("Pilot.exe", "File Not Found, error = 0x00000000 ", "C:\\Palm\\Pilot.exe") +
                       "\r\n"),
              std::string::npos);

    // The machine maker put the HotSync Manager there on the machine's day.
    EXPECT_NE(s02.find(hotSync + "    Created: 12/31/2005, Modified: "), std::string::npos);

    const std::vector<std::string> listing = EntryLines(s02, "Files in the Palm directory:");
    ASSERT_EQ(listing.size(), 7u) << s02;
    EXPECT_EQ(listing[1], " ");
    EXPECT_EQ(listing[2], "  File                         Last Modified    Size              Version");
    EXPECT_EQ(listing[3], "  DemoUser Directory");
    const struct {
      const char* name;
      const char* version;
    } files[] = {{"HotSync.exe", "3.0"}, {"UserData.dll", "3.0"}, {"Users.dat", ""}};
    for (size_t n = 0; n < 3; ++n) {
      Listed listed;
      ASSERT_TRUE(ParseListed(listing[4 + n], 2, &listed)) << listing[4 + n];
      EXPECT_EQ(listed.name, files[n].name);
      EXPECT_EQ(listed.version, files[n].version);
      const Stamp stamp = StampOf(std::string("C:\\Palm\\") + files[n].name);
      EXPECT_EQ(listed.size, stamp.size);
      EXPECT_EQ(listed.time, stamp.time);
    }

    EXPECT_NE(s02.find("\r\nFull Path:          C:\\Palm;C:\\WINDOWS\\SYSTEM32;"), std::string::npos);
    const char* libraries[] = {"ADVAPI32.DLL", "COMCTL32.DLL", "COMDLG32.DLL", "GDI32.DLL",    "KERNEL32.DLL",
                               "LZ32.DLL",     "MFC40.DLL",    "MFC42.DLL",    "MSVCIRT.DLL",  "MSVCRT.DLL",
                               "MSVCRT40.DLL", "NTDLL.DLL",    "OLE32.DLL",    "OLEAUT32.DLL", "RPCRT4.DLL",
                               "SHELL32.DLL",  "USER32.DLL",   "VERSION.DLL",  "WINMM.DLL",    "WS2HELP.DLL",
                               "WS2_32.DLL",   "WSOCK32.DLL"};
    size_t previous = 0;
    for (const char* library : libraries) {
      std::string name = std::string("  ") + library + " ";
      name.resize(std::max<size_t>(name.size(), 18), ' ');
      const size_t at = s02.find("\r\n" + name + "\"");
      EXPECT_EQ(Count(s02, "\r\n" + name + "\""), 1u) << library;
      EXPECT_GT(at, previous) << library;  // in the table's order
      EXPECT_NE(s02.find(std::string("C:\\WINDOWS\\SYSTEM32\\") + library + "\r\n", at), std::string::npos);
      previous = at == std::string::npos ? previous : at;
    }
    EXPECT_EQ(s02.find("Dependent Module:"), std::string::npos);
  }

  // S03: the configuration program, the fourteen product modules at its version and the companions.
  void CheckProductSection(const std::string& s03) {
    SCOPED_TRACE("S03");
    const std::string product = "\"2.507\" (2,5,0,172)";
    auto in = [](const std::string& name) { return std::string(kProgramFolder) + "\\" + name; };
    EXPECT_NE(s03.find("\r\nQuillmere\xAE Installed Info:\r\n\r\nQuillmere Directory:  " +
                       std::string(kProgramFolder) +
                       "\r\nPalm Directory:           C:\\Palm\r\nPalm Data Directory:      C:\\Palm\r\n\r\n"
                       "Brenlow Version:\r\n" +
                       FileLine("Brenlow.exe", product, in("Brenlow.exe"))),
              std::string::npos)
        << s03;
    std::string modules =
        "\r\nQuillmere\xAE installed Modules:\r\n" + FileLine("Brenlow.exe", product, in("Brenlow.exe"));
    for (const char* name : {"Pellory.dll", "Calmoth.dll", "Scrivane.dll", "Nimbrel.dll", "Fennick.dll",
                             "Vantry.SAM", "Dunmere.SAM", "Tollick.dll", "Halbrook.SAM", "Corvenna.dll",
                             "Probwick.exe", "Harrowby.exe", "Marlet.exe", "Gorsel.exe"})
      modules += FileLine(name, product, in(name));
    modules += FileLine("Instaide.dll", "\"3.0\" (3.0)", in("Instaide.dll")) +
               FileLine("UserData.dll", "\"3.0\" (3.0)", in("UserData.dll")) +
               FileLine("Xcdzip35.ocx", "\"3.5.0.0\" (3,5,0,0)", in("Xcdzip35.ocx")) +
               FileLine("MorlithZorbrite.prc", "\"\" ()", in("MorlithZorbrite.prc"));
    EXPECT_NE(s03.find(modules), std::string::npos) << s03;
  }

  // S08: the current user, each user's actions as the HotSync left them in the user list, and
  // the user's data files: the conduit folders with their traces, archives and keys, the map files.
  void CheckUsersSection(const std::string& s08) {
    SCOPED_TRACE("S08");
    EXPECT_NE(s08.find("\r\nCurrent QMR User:         \"Demo User\" in C:\\Palm\\DemoUser\r\n\r\n"),
              std::string::npos)
        << s08;
    std::vector<hotsync::HotSyncUser> users;
    ASSERT_TRUE(hotsync::LoadUsers(&users));
    ASSERT_EQ(users.size(), 1u);
    auto action = [](int32_t value) {
      const char* names[] = {"Synchronize", "PC To HH", "HH To PC", "Do Nothing"};
      return value >= 0 && value <= 3 ? names[value] : "?????";
    };
    std::string list = "\r\nPalm User List from Users.dat\r\n";
    for (const hotsync::HotSyncUser& user : users) {
      list += "  User: " + std::to_string(int32_t(user.id)) + " \"" + user.name + "\" in C:\\Palm\\" +
              user.folder + "\r\n";
      const std::pair<uint32_t, const char*> creators[] = {{FourCC("date"), "Date Book   "},
                                                           {FourCC("addr"), "Address Book"},
                                                           {FourCC("todo"), "To Do list  "},
                                                           {FourCC("memo"), "Memo Pad    "}};
      for (const auto& [tag, name] : creators) {
        // The user library answers Synchronize for a database without a preference, and the
        // permanent action where no temporary one is set.
        const auto stored = user.permanent.find(tag);
        const int32_t permanent = stored == user.permanent.end() ? 0 : stored->second;
        const auto temporary = user.temporary.find(tag);
        list += std::string("    ") + name + ": " + action(permanent) + " (" +
                action(temporary == user.temporary.end() ? permanent : temporary->second) + ")\r\n";
      }
    }
    EXPECT_NE(s08.find(list + "\r\n"), std::string::npos) << list;

    const std::vector<std::string> lines =
        EntryLines(s08, "Data files for \"Demo User\" in " + std::string(kUserFolder));
    ASSERT_GT(lines.size(), 3u) << s08;
    EXPECT_EQ(lines[1], " ");
    EXPECT_EQ(lines[2], "                                 Last Modified    Size");
    // The tree back from the indents: a folder's name, then its entries two blanks further in.
    std::vector<std::string> folders;
    std::set<std::string> files;
    for (size_t n = 3; n < lines.size(); ++n) {
      const size_t indent = lines[n].find_first_not_of(' ');
      ASSERT_TRUE(indent != std::string::npos && indent % 2 == 0 && indent >= 2 &&
                  indent / 2 <= folders.size() + 1)
          << lines[n];
      folders.resize(indent / 2 - 1);
      std::string path;
      for (const std::string& folder : folders) path += folder + "\\";
      Listed listed;
      if (!ParseListed(lines[n], indent, &listed)) {
        // A folder: its bare name.
        ASSERT_EQ(lines[n].find(' ', indent), std::string::npos) << lines[n];
        folders.push_back(lines[n].substr(indent));
        continue;
      }
      EXPECT_TRUE(listed.version.empty()) << lines[n];
      files.insert(path + listed.name);
      // What the HotSync wrote carries the machine's time, not the host's.
      if (path + listed.name == "HotSync.Log") {
        EXPECT_EQ(listed.time.substr(0, 12), "12/31/05 19:") << lines[n];
      }
      if (listed.name != "QMRInfo_Util.txt") {  // still being written while it was listed
        const Stamp stamp = StampOf(std::string(kUserFolder) + "\\" + path + listed.name);
        EXPECT_EQ(listed.size, stamp.size) << lines[n];
        EXPECT_EQ(listed.time, stamp.time) << lines[n];
      }
    }
    std::vector<std::string> expected = {"HotSync.Log"};
    const struct {
      const char *folder, *module, *kind, *archive, *keys, *map;
    } conduits[] = {{"AddrBook", "Pellory", "Addr", "PSA", "PKA", "ADR"},
                    {"DateBook", "Calmoth", "Date", "PSD", "PKD", "CAL"},
                    {"ToDoList", "Nimbrel", "ToDo", "PSK", "PKK", "TSK"},
                    {"Notes", "Scrivane", "Note", "PSN", "PKN", "NOT"}};
    for (const auto& c : conduits) {
      const std::string folder = std::string("Quillmere\\") + c.folder + "\\";
      const std::string stem = std::string("Ps_Outlook_") + c.kind + "_";
      expected.push_back(folder + "Trace_" + c.module + ".TXT");
      expected.push_back(folder + "QMR_Control.Ctl");
      expected.push_back(folder + stem + "Archive." + c.archive);
      expected.push_back(folder + stem + "Keys." + c.keys);
      expected.push_back(std::string("Quillmere\\MapFiles\\") + stem + "MAP." + c.map);
    }
    for (const std::string& file : expected) EXPECT_EQ(files.count(file), 1u) << file;
  }
};

TEST_F(AfterHotSyncTest, UtilityReportDescribesTheSynchronisedDemoMachine) {
  MakeMadeMachine(true);
  // HotSync.exe runs as the demo does it, from a shell on the machine's folder.
  std::string summary;
  ASSERT_EQ(RunHotSync(&summary), 0) << summary;
  ASSERT_EQ(Run("\"C:\\Program Files\\Quillmere\\Probwick.exe\" /U /S"), 0);

  const std::string folder =
      hotsync::CoreFolder() + "\\" + hotsync::FolderForUser("Demo User", {}) + "\\Quillmere";
  const std::string path = folder + "\\QMRInfo_Util.txt";
  const std::string report = Read(path);
  ASSERT_FALSE(report.empty()) << path;
  EXPECT_EQ(path, "C:\\Palm\\DemoUser\\Quillmere\\QMRInfo_Util.txt");

  // The whole report, its sections in the run order; the four product conduits are registered,
  // so it finds nothing to warn of.
  EXPECT_EQ(report.substr(0, report.find("********")),
            "* " + path + " at 12/31/2005 19:00\r\n\r\n* Probwick: 2.507 (172) (2,5,0,172)\r\n\r\n");
  const std::vector<std::string> headings = {
      "* Summary",           "* S01. System",       "* S02. HotSync\xAE",  "* S03. Quillmere\xAE",
      "* S04. Dependencies", "* S05. Outlook",      "* S06. SchedulePlus", "* S07. Profiles",
      "* S08. Palm Users",   "* S09. QMR Controls", "* S10. Registry"};
  EXPECT_EQ(Headings(report), headings);
  EXPECT_EQ(Count(report, "// WARNING"), 0u);
  EXPECT_EQ(Count(report, "// ERROR"), 0u);

  // The summaries stand before the first section.
  const std::string summaries = report.substr(0, report.find(std::string(kStars) + "\r\n* S01. System"));
  const char* summaryParts[] = {
      kDemoSummary,
      "\r\n\r\nOutlook 2000 Version:     9.0.0.4201 (9.0.0.4201) C:\\Program Files\\Mail "
      "Client\\OUTLOOK.EXE\r\n\r\n",
      "\r\n\r\nSchedule Plus Version:    Schedule Plus not found\r\n\r\n",
      "\r\n\r\nList of Profiles:\r\n     Default Profile\r\n\r\n",
      "\r\n\r\nCurrent QMR User:         \"Demo User\" in C:\\Palm\\DemoUser\r\n\r\n",
      "\r\n\r\nPalm User List:\r\n  User: ",
      "\r\n\r\nQuillmere\xAE Controls for Current User\r\n\r\n  Address Book\r\n",
  };
  for (const char* part : summaryParts) EXPECT_NE(summaries.find(part), std::string::npos) << part;

  const char* parts[] = {
      "  O/S:           Windows 2000 5.0 (0x08930005 2195)\r\n",
      "  1998 DS Dates: 3/8/1998  11/1/1998\r\n",
      "  2005 DS Dates: 3/13/2005  11/6/2005\r\n",
      "   TZ = <Not Found>\r\n",
      // The conduits the machine maker registered, and the desktop id the HotSync left behind.
      "      [Application0]  \r\n        Conduit         C:\\Program Files\\Quillmere\\Pellory.dll\r\n"
      "        Creator         0x61646472\r\n",
      "        Module          Pellory.dll\r\n        Morlith         0x61646472\r\n",
      "      [Core]          \r\n        Path            C:\\Palm\r\n"
      "        HotSyncPath     C:\\Palm\\HotSync.exe\r\n        PCID            ",
      "Registry Info for Morlith HKEY_LOCAL_MACHINE:\r\n  Can not open SubKey Software\\Morlith RegError = "
      "2\r\n\r\n",
  };
  for (const char* part : parts) EXPECT_NE(report.find(part), std::string::npos) << part;
  EXPECT_EQ(report.find("Gap in Application list"), std::string::npos);
  EXPECT_NE(report.find("[Application3]"), std::string::npos);
  EXPECT_EQ(report.find("[Application4]"), std::string::npos);
  // The HotSync wrote its log into the user's folder, which the report lists.
  EXPECT_TRUE(Exists("C:\\Palm\\DemoUser\\HotSync.Log"));

  CheckHotSyncSection(Section(report, "* S02. HotSync\xAE"));
  CheckProductSection(Section(report, "* S03. Quillmere\xAE"));

  // S04: the mail client maker's Mapi32.dll draws no finding and ends its step.
  const std::string s04 = Section(report, "* S04. Dependencies");
  EXPECT_NE(s04.find("\r\nMapi32.dll info:\r\n" + FileLine("Mapi32.dll", "\"1.0.2536.0\" (1.0.2536.0)",
                                                           "C:\\WINDOWS\\SYSTEM32\\Mapi32.dll")),
            std::string::npos)
      << s04;
  EXPECT_NE(s04.find("\r\n    Microsoft Exchange\r\n    Microsoft Corporation\r\n"), std::string::npos);
  EXPECT_EQ(s04.find("MAPI32.dll in your System folder"), std::string::npos);
  EXPECT_EQ(s04.find("Finding all"), std::string::npos);

  // S05 to S07: the mail client 2000, no second calendar store, the mail profile.
  const std::string s05 = Section(report, "* S05. Outlook");
  EXPECT_NE(s05.find("\r\nOutlook info:\r\n  HKEY_CLASSES_ROOT\\CLSID\\{0006F033-0000-0000-C000-000000000046}"
                     "\\LocalServer32\r\n    C:\\Program Files\\Mail Client\\OUTLOOK.EXE\r\n"),
            std::string::npos)
      << s05;
  EXPECT_NE(Section(report, "* S06. SchedulePlus").find("\r\n  Schedule Plus not found\r\n"),
            std::string::npos);
  EXPECT_NE(Section(report, "* S07. Profiles").find("\r\nList of Profiles:\r\n     Default Profile\r\n\r\n"),
            std::string::npos);

  CheckUsersSection(Section(report, "* S08. Palm Users"));

  // S09: the four controls as the configuration left them, each with its folder reference.
  const std::string s09 = Section(report, "* S09. QMR Controls");
  std::string controls = "\r\nQuillmere\xAE Controls for Current User\r\n\r\n";
  for (const char* kind : {"Address Book", "Date Book", "To Do List", "Memo Pad"})
    controls +=
        std::string("  ") + kind + R"(\r\n    Outlook -- Synchronize\r\n    DataStore: [0-9A-F,]+\r\n\r\n)";
  EXPECT_TRUE(std::regex_search(s09, std::regex(controls))) << s09;

  // The dialog in process, over an analysis object of its own (the program-wide one outlives the
  // test): Analyze writes the same report and reads out a clean result.
  std::string result, logFile;
  ui::SetDialogHandler([&](ui::Driver& d) {
    if (d.TemplateId() != 102) return false;
    EXPECT_TRUE(d.Click(1000));
    result = d.Text(1004);
    logFile = d.Text(1002);
    d.Click(IDOK);
    return true;
  });
  CQMRAnalyzerCmdLine commandLine;
  commandLine.ParseParam("U", TRUE, TRUE);
  CQMRAnalyze analysis;
  RunAnalyzerDialog(analysis, DeriveFileName(commandLine));
  EXPECT_EQ(result, "0 Warnings,  0 Errors");
  EXPECT_EQ(logFile, path);
  EXPECT_EQ(Headings(Read(path)), headings);
}

// The desktop store module moved away: each conduit of the mail store fails with 421, whose log
// lines name the missing module rather than the mail client, and the analyzer counts the missing
// module as an error.
TEST_F(AfterHotSyncTest, AMissingDesktopStoreModuleIsNamedInTheLogAndIsAnErrorToTheAnalyzer) {
  MakeMadeMachine(true);
  const std::string module = std::string(kProgramFolder) + "\\Vantry.SAM";
  ASSERT_TRUE(MoveFile(module.c_str(), (module + ".away").c_str()));
  std::string summary;
  RunHotSync(&summary);
  for (const char* conduit : {"QMR Address Book", "QMR Date Book", "QMR To Do List", "QMR Memo Pad"}) {
    const size_t at = summary.find(std::string("  ") + conduit + ": ");
    ASSERT_NE(at, std::string::npos) << summary;
    const std::string line = summary.substr(at, summary.find('\n', at) - at);
    EXPECT_NE(line.find("(421: Internal error:  Unable to load System Access Module (.SAM) DLL)"),
              std::string::npos)
        << line;
  }
  const std::string log = Read(std::string(kUserFolder) + "\\HotSync.Log");
  EXPECT_EQ(Count(log, "The Quillmere module " + module + " is missing. (421)"), 4u) << log;
  EXPECT_EQ(Count(log, "Reinstall Quillmere\xAE."), 4u) << log;
  EXPECT_EQ(log.find("Unable to communicate"), std::string::npos) << log;
  EXPECT_EQ(log.find("Check that"), std::string::npos) << log;

  ASSERT_EQ(Run("\"C:\\Program Files\\Quillmere\\Probwick.exe\" /U /S"), 0);
  const std::string report = Read(std::string(kUserFolder) + "\\Quillmere\\QMRInfo_Util.txt");
  const std::string s03 = Section(report, "* S03. Quillmere\xAE");
  EXPECT_NE(s03.find("// ERROR:     //////////\r\nQMR module is missing:\r\nVantry.SAM      File Not Found"),
            std::string::npos)
      << s03;
  EXPECT_EQ(s03.find("different version"), std::string::npos) << s03;
}
}  // namespace
}  // namespace qm::testing
