// The handheld users and control-file checkers: the user list with its actions and data-file
// listing on a made machine, a missing user library, and the control values as the report
// shows them.
#include "analyzer/users_checker.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "analyzer/analyze.h"
#include "analyzer/analyzer_test_support.h"
#include "foundation/control_file.h"
#include "foundation/hotsync_registry.h"
#include "platform/machine/machine_maker.h"
#include "platform/win32/fourcc.h"

namespace qm {
namespace {

using UsersCheckerTest = testing::AnalyzerTest;

// Three checkers run in turn over one machine, with the machine changed between runs. The first
// run serves only to learn the demo user's folder, which the test takes from the report instead of
// assuming it. The second reads the planted files, and the third runs once both copies of the user
// library are gone.
TEST_F(UsersCheckerTest, UserListActionsAndDataFiles) {
  MakeMadeMachine(true);
  std::string core, folder;
  RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path", &core);
  CQMRAnalyzeUsers probe(kSectionUsers);
  const std::string first = Entries(&probe);
  ASSERT_NE(first.find("User: 1001 \"Demo User\" in " + core + "\\"), std::string::npos) << first;
  // The demo user's folder, as the list names it.
  const size_t at = first.find("Data files for \"Demo User\" in ");
  ASSERT_NE(at, std::string::npos) << first;
  // The folder is whatever stands between the end of the label and the next line end, so the label
  // has to match the report to the last space.
  const size_t start = at + std::string("Data files for \"Demo User\" in ").size();
  folder = first.substr(start, first.find("\r\n", start) - start);

  // This has to be written before the second checker runs, as its "Current QMR User" line is
  // expected to quote this name.
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentUser", "Demo User");
  // The three files cover the column rules: 10 bytes shows as a bare number, 2048 bytes also shows
  // as 2 K, and a 36-character name overruns the 28-wide column and must still appear whole.
  PutFile(folder + "\\small.dat", std::string(10, 'x'));
  PutFile(folder + "\\Sub\\big.dat", std::string(2048, 'x'));
  PutFile(folder + "\\a file name longer than 28 bytes.dat", "");
  CQMRAnalyzeUsers checker(kSectionUsers);
  const std::string text = Entries(&checker);
  // Each label is padded to 12 characters, the length of "Address Book", so the colons line up.
  for (const char* part : {"Date Book   : ", "Address Book: ", "To Do list  : ", "Memo Pad    : "})
    EXPECT_NE(text.find(std::string("    ") + part), std::string::npos) << part << text;
  EXPECT_NE(text.find("Current QMR User:         \"Demo User\" in "), std::string::npos) << text;
  EXPECT_NE(text.find("\r\n                                 Last Modified    Size\r\n"), std::string::npos);
  // Names padded to 28, the local time (17 bytes), the size; sizes from 1025 on right-aligned.
  const std::string small = "\r\n  small.dat                    ";
  ASSERT_NE(text.find(small), std::string::npos) << text;
  // The 17 bytes of local time are stepped over because they differ from run to run; the five
  // compared are a space, "10" and the line end.
  EXPECT_EQ(text.substr(text.find(small) + small.size() + 17, 5), " 10\r\n");
  const std::string big = "\r\n  Sub\r\n    big.dat                      ";
  ASSERT_NE(text.find(big), std::string::npos) << text;
  // Up to 17 characters are taken but the expected text has 16, so this matches only if the big
  // file's line is also the end of the whole report.
  EXPECT_EQ(text.substr(text.find(big) + big.size() + 17, 17), "   2048 ( 2 K)\r\n");
  EXPECT_NE(text.find("\r\n  a file name longer than 28 bytes.dat "), std::string::npos) << text;
  // Equal first and last positions mean a single occurrence. Two failed searches would be equal
  // too, but the column line was already found above.
  EXPECT_EQ(text.find("Last Modified"), text.rfind("Last Modified"));  // the header once per user

  // Without the user library in either folder: the headings alone, and no finding.
  std::string product;
  RegReadString(HKEY_CURRENT_USER, kProductKey, "Path", &product);
  // Both copies have to go: with only the product folder's copy unusable, the one in the HotSync
  // folder would answer.
  DeleteFile((product + "\\UserData.dll").c_str());
  DeleteFile((core + "\\UserData.dll").c_str());
  CQMRAnalyzeUsers unbound(kSectionUsers);
  const std::string headings = Entries(&unbound);
  EXPECT_NE(headings.find("0:Palm User List:\r\n1:Palm User List from Users.dat\r\n"), std::string::npos);
  EXPECT_EQ(headings.find("  User: "), std::string::npos) << headings;
  EXPECT_EQ(headings.find("2:"), std::string::npos);
  EXPECT_EQ(headings.find("3:"), std::string::npos);
}

// Checks that the folder listing copes with size, with a cycle and with nothing to list. Each
// state of the disk gets a new checker, and the folder's name is again cut out of a first report.
TEST_F(UsersCheckerTest, LargeFoldersLinkLoopsAndMissingFolders) {
  MakeMadeMachine();
  CQMRAnalyzeUsers probe(kSectionUsers);
  const std::string first = Entries(&probe);
  const std::string label = "Data files for \"Demo User\" in ";
  const size_t at = first.find(label);
  ASSERT_NE(at, std::string::npos) << first;
  const std::string folder = first.substr(at + label.size(), first.find("\r\n", at) - at - label.size());

  // 10,000 files in one history folder, and a link back to the user folder inside it.
  const std::string history = Host(folder + "\\History");
  // Host turns the drive path into a real path, so the standard library can create the files
  // directly.
  std::filesystem::create_directories(history);
  for (int i = 0; i < 10000; ++i) std::ofstream(history + "/T" + std::to_string(i) + ".txt") << "x";
  // Following this link would lead from History back to the user folder and into History again,
  // without end.
  ASSERT_EQ(symlink(Host(folder).c_str(), (history + "/loop").c_str()), 0);
  CQMRAnalyzeUsers checker(kSectionUsers);
  const std::string text = Entries(&checker);
  // The space after ".txt" belongs to the column padding. A listing that went through the link
  // would count the same files again and exceed 10000.
  EXPECT_EQ(Count(text, ".txt "), 10000u);
  const std::string last = "\r\n    T9999.txt                    ";
  ASSERT_NE(text.find(last), std::string::npos);
  EXPECT_EQ(text.substr(text.find(last) + last.size() + 17, 4), " 1\r\n");
  EXPECT_EQ(Count(text, "loop "), 1u);  // listed once, never followed

  // A user folder that does not exist: its heading and the column line, no entries.
  std::filesystem::remove_all(Host(folder));
  // The user is still in the user list although the folder is gone, so the heading is expected all
  // the same.
  CQMRAnalyzeUsers gone(kSectionUsers);
  const std::string none = Entries(&gone);
  const size_t heading = none.find(label);
  ASSERT_NE(heading, std::string::npos);
  // The comparison runs to the end of the report, so a single listed entry after the column line
  // would fail it.
  EXPECT_EQ(none.substr(none.find("\r\n", heading)),
            "\r\n \r\n                                 Last Modified    Size\r\n");
}

// The cases share one machine and what each plants stays in place, so their order matters: the
// first needs the demo user list intact, the second damages it, and the third replaces it with a
// readable one.
TEST_F(UsersCheckerTest, UserLibraryFaultsLeaveTheirLinesAndNoFinding) {
  MakeMadeMachine();
  struct Case {
    const char* name;
    std::function<void()> plant;
    const char* present;  // a text the user list shows, or null for the headings alone
  } cases[] = {
      // A library in the product folder without the entry points: the HotSync folder's copy answers.
      {"no entry points",
       [&] {
         // Without overwrite_existing, copy_file would fail if the machine already had a library
         // under this name.
         std::filesystem::copy_file(testing::BuiltFile("Fennick.dll"),
                                    Host("C:\\Program Files\\Quillmere\\UserData.dll"),
                                    std::filesystem::copy_options::overwrite_existing);
       },
       "  User: 1001 \"Demo User\" in "},
      // A user list that cannot be read: the count is -1.
      {"count -1", [&] { PutFile("C:\\Palm\\Users.dat", "damaged\r\n"); }, nullptr},
      // A name longer than the library's buffer: the query fails, the user is still listed.
      {"name query fails",
       [&] {
         // The expected text stops at the opening quote, so the case fixes the id and the user
         // line but not what is shown for the name.
         PutFile("C:\\Palm\\Users.dat",
                 "[User]\r\nId=7\r\nName=" + std::string(300, 'n') + "\r\nFolder=F\r\n");
       },
       "  User: 7 \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    CQMRAnalyzeUsers checker(kSectionUsers);
    const std::string text = Entries(&checker);
    EXPECT_NE(text.find("1:Palm User List from Users.dat\r\n"), std::string::npos) << text;
    if (c.present) {
      EXPECT_NE(text.find(c.present), std::string::npos) << text;
      // The action lines must still follow the user line, which shows that the fault did not cut
      // the user's entry short.
      EXPECT_NE(text.find("    Memo Pad    : "), std::string::npos) << text;
    } else {
      EXPECT_EQ(text.find("  User: "), std::string::npos) << text;
    }
    EXPECT_EQ(text.find("2:"), std::string::npos);
    EXPECT_EQ(text.find("3:"), std::string::npos);
  }
}

// Action -1 has a name of its own, while 7 stands for values outside the known set and gives
// question marks.
TEST_F(UsersCheckerTest, NamesOfActionsAndCreators) {
  const std::pair<int32_t, const char*> actions[] = {{0, "Synchronize"}, {1, "PC To HH"}, {2, "HH To PC"},
                                                     {3, "Do Nothing"},  {-1, "Default"}, {7, "?????"}};
  std::string text;
  for (const auto& [action, name] : actions) {
    CQMRAnalyzeUsers::UsaActionToString(action, &text);
    EXPECT_EQ(text, name);
  }
  // A creator without a database name comes back as its own four characters; a known one gives the
  // label padded to 12.
  CQMRAnalyzeUsers::PalmCreatorToString(FourCC("lnch"), &text);
  EXPECT_EQ(text, "lnch");
  CQMRAnalyzeUsers::PalmCreatorToString(FourCC("todo"), &text);
  EXPECT_EQ(text, "To Do list  ");
}

// The rows pair kinds, stores and methods with their text, including an unknown value of each:
// kind 16 leaves the name blank. A reference gets a line only when it isn't empty, the first as
// "DataStore:" and the second as "Public:".
TEST_F(UsersCheckerTest, ControlValues) {
  struct Case {
    int32_t kind;
    uint32_t store;
    int32_t method;
    const char* first;
    const char* second;
    const char* expected;
  } cases[] = {
      {2, kStoreNotConfigured, 1, "", "", "  Address Book\r\n    Not Configured -- Synchronize\r\n"},
      {1, kStoreOutlook, 2, "F1", "",
       "  Date Book\r\n    Outlook -- Desktop Updates Handheld\r\n    DataStore: F1\r\n"},
      {8, kStoreSchedPlus, 5, "", "P", "  Memo Pad\r\n    Schedule+ -- Do Nothing\r\n    Public:    P\r\n"},
      {16, FourCC("Abcd"), 9, "", "", "  \r\n    Unknown KIND -- Unknown Method\r\n"},
      {4, kStoreNone, 4, "", "", "  To Do List\r\n    None -- Re-Synchronize\r\n"},
  };
  for (const Case& c : cases) {
    CPsCtrl control(c.kind, c.store);
    control.m_storeCode = c.store;
    control.m_syncMethod = c.method;
    while (control.GetStoreCount() < 2) control.AddDataStore(control.GetStoreCount(), 1);
    // Both indexes are valid because the loop above adds data stores until there are at least two.
    control.GetDataStore(0)->m_ref = c.first;
    control.GetDataStore(1)->m_ref = c.second;
    CQMRReplyList list;
    CQMRAnalyzeControls checker(kSectionControls);
    // ShowControl is called directly, not through Analyze, so the test supplies the list that
    // receives the entries.
    checker.m_replyList = &list;
    checker.ShowControl(control);
    // The same text is expected twice, once as a level 0 entry and once at level 1.
    const std::string expected = std::string("0:") + c.expected + "1:" + c.expected;
    std::string out;
    list.IterateReplies();
    while (CQMRReply* entry = list.GetNextReply())
      out += std::to_string(entry->m_level) + ":" + entry->m_lines;
    EXPECT_EQ(out, expected);
  }
}

// The report without a control file is the baseline, and the damaged file must then give exactly
// the same text.
TEST_F(UsersCheckerTest, AMissingOrDamagedControlFileShowsFreshControls) {
  CQMRAnalyzeControls checker(kSectionControls);
  const std::string text = Entries(&checker);
  // A damaged file is refused by the loader and shows the same fresh values.
  RegWriteString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path", "C:\\Palm");
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentUser", "Jo");
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "JoD");
  PutFile("C:\\Palm\\JoD\\Quillmere\\MapFiles\\QMR_Control.Ctl", std::string(37, '\x7f'));
  CQMRAnalyzeControls damaged(kSectionControls);
  EXPECT_EQ(Entries(&damaged), text);
  // A backward search from position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(
      text.rfind("0:Quillmere\xAE Controls for Current User\r\n1:Quillmere\xAE Controls for Current User\r\n",
                 0),
      0u)
      << text;
  size_t address = text.find("  Address Book\r\n"), date = text.find("  Date Book\r\n"),
         todo = text.find("  To Do List\r\n"), memo = text.find("  Memo Pad\r\n");
  // Checking only the last heading is enough: npos is the largest size_t, so an earlier heading
  // that is missing would fail its less-than check.
  ASSERT_NE(memo, std::string::npos) << text;
  EXPECT_LT(address, date);
  EXPECT_LT(date, todo);
  EXPECT_LT(todo, memo);
}

}  // namespace
}  // namespace qm
