// The error report viewer driven in process: what a command line shows (heading, file searched,
// code list), where an error text file is found, the note and include passes, the Parameters
// dialog, printing and expert mode, one running copy, the texts the foundation's hand-off sends,
// and the shipped error text files on a made machine.
#include "errorview/harrowby.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "errorview/error_text.h"
#include "errorview/testdata/viewer_transcript.h"
#include "foundation/error_report.h"
#include "foundation/hotsync_registry.h"
#include "platform/machine/machine_maker.h"
#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace qm {
namespace {

// SetUp writes this folder to the registry as the product's Path, where the viewer looks for its
// error files. Many tests spell the same path out in literals, so a change here has to be made
// there too.
constexpr const char* kInstall = "C:\\Program Files\\Quillmere";
// The path has a blank in it, so an unquoted command line can be split from its arguments only by
// comparing it with this path. That is why the parser is given it separately.
constexpr const char* kProgram = "C:\\Program Files\\Quillmere\\Harrowby.exe";

// What the dialog showed when it first waited for the user.
struct Shown {
  std::string heading;
  std::string text;
  bool listVisible = false;
  bool printEnabled = false;
  // The last two values come from the dialog's members, not from its controls: the name that was
  // looked for, and the full path it was found at, which is empty when the search failed.
  std::string fileName;
  std::string foundPath;
};

class HarrowbyTest : public testing::MachineTest {
 protected:
  // Prepares what CHarrowbyApp and an installation would otherwise provide, because most tests
  // open CHarrowbyDlg directly. Parent folders are made before their children, since
  // CreateDirectory makes one level at a time.
  void SetUp() override {
    MachineTest::SetUp();
    // Programs started from here on are written to the journal and not run. A test that wants a
    // real process has to unset this first.
    setenv("QM_JOURNAL_ONLY", "1", 1);
    // A zero offset keeps the date and time in a print's heading independent of the time zone of
    // the machine running the test.
    SetLocalOffsetProvider([](int64_t) { return 0; });
    RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", kInstall);
    CreateDirectory("C:\\Program Files", nullptr);
    CreateDirectory(kInstall, nullptr);
    CreateDirectory("C:\\TEMP", nullptr);
    SetCurrentDirectory("C:\\");
    // The viewer's dialog carries its own window class, which CHarrowbyApp::InitInstance normally
    // registers. Run skips the application object, so the class has to exist before the first
    // DoModal.
    ASSERT_TRUE(RegisterMainWindowClass());
  }
  // The dialog handler, window class, offset provider, environment variable and pending error
  // report are shared by the whole process, so they are put back here to keep one test's settings
  // out of the next.
  void TearDown() override {
    ui::SetDialogHandler({});
    UnregisterClass(kViewerWindowClass, nullptr);
    SetLocalOffsetProvider({});
    unsetenv("QM_JOURNAL_ONLY");
    ResetErrorReports();
    MachineTest::TearDown();
  }
  // Gives the result of RegisterClass, which fails for a name that is already registered. The
  // single-copy test relies on this: success after the viewer's exit shows that the viewer had
  // released the class.
  static bool RegisterMainWindowClass() {
    WNDCLASS windowClass{};
    windowClass.lpfnWndProc = DefDlgProc;
    windowClass.lpszClassName = kViewerWindowClass;
    return RegisterClass(&windowClass) != 0;
  }
  // Gives the entries of one kind in journal order. The journal grows through a test, so expected
  // counts include what earlier runs in the same test left there.
  static std::vector<JournalEntry> Journal(const std::string& kind) {
    std::vector<JournalEntry> out;
    for (JournalEntry& e : ReadJournal())
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  // Opens the viewer on `values`, lets `act` work the dialog, and records what the first display
  // showed; the dialog is closed with Done.
  Shown Run(const CReportValues& values, const std::function<void(ui::Driver&, CHarrowbyDlg&)>& act = {}) {
    // The handler below holds references to this dialog and to the result, so both have to live
    // until DoModal returns.
    CHarrowbyDlg dialog(values);
    Shown shown;
    ui::SetDialogHandler([&](ui::Driver& d) {
      if (d.TemplateId() != kViewerDialog) return false;
      // The values are copied before `act` runs, so the returned Shown describes the first display
      // even when `act` chooses another code or changes the parameters.
      shown.heading = d.Text(kHeading);
      shown.text = d.Text(kReportText);
      shown.listVisible = d.IsVisible(kCodeList);
      shown.printEnabled = d.IsEnabled(kPrintButton);
      shown.fileName = dialog.m_fileName;
      shown.foundPath = dialog.m_foundPath;
      if (act) act(d, dialog);
      // `act` may already have closed the dialog, and a click is sent only while it is open.
      // Either way DoModal has to end with IDOK, so `act` may not leave the viewer by Cancel.
      if (d.IsOpen()) d.Click(IDOK);
      return true;
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    return shown;
  }
  // Hands a report of code 253 from the Address Book with Outlook over through the foundation,
  // with texts that must arrive intact (a quote, a quote and a switch, a trailing backslash); returns the
  // command line the journal-only start recorded.
  static std::string HandOff(const std::string& fileName, int32_t number1) {
    // Clears what an earlier report left behind, so that the command line carries just the values
    // set here.
    ResetErrorReports();
    CPsErrorReport& report = GetErrorReport();
    report.SetCodes(253, nullptr);
    // These two codes arrive at the viewer as /C1 and /P1, which it shows as Address Book and
    // Outlook.
    report.m_conduitCode = 1;
    report.m_pimCode = 1;
    report.SetText(0, "a\"b");
    report.SetText(1, "x\" /E0");
    report.SetText(2, "ends\\");
    report.m_fileName = fileName;
    report.SetNumber(1, number1);
    EXPECT_EQ(HandOffErrorReport(), 0);
    const std::vector<JournalEntry> starts = Journal("start");
    // Exactly one start must be in the journal. With none, or with one left from earlier in the
    // test, the result is an empty string and the caller's comparison fails.
    return starts.size() == 1 ? starts[0].Get("cmd") : std::string();
  }
  static CReportValues Values(const std::string& arguments) {
    return ParseViewerCommandLine(std::string(kProgram) + " " + arguments, kProgram);
  }
  static std::string Golden(const std::string& name) {
    // Binary mode keeps the carriage returns, which the compared texts contain. A missing file
    // reads as an empty string and so fails the comparison with a real text.
    std::ifstream in(std::string(QM_SOURCE_DIR) + "/errorview/testdata/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Switch letters match in either case, after a slash or a dash, and the last of a repeated switch
// wins: /E1 /E2 -e3 gives 3. For /N the first digit picks the slot and the rest is the value, so
// /N312 puts 12 in slot 3, /N49 puts 9 in slot 4, and /N712 is dropped because there are five
// slots. Numbers stop at the first character that does not fit (/E12abc is 12) and are held at the
// int32_t limits. A word without a switch sign, such as E253, is ignored.
TEST_F(HarrowbyTest, CommandLinesAreParsedByTheSwitchTable) {
  struct Case {
    std::string line;  // the whole raw command line
    int32_t caller, program, code;
    std::string file;
    std::array<std::string, 5> texts;
    std::array<int32_t, 5> numbers;
  } cases[] = {
      {std::string(kProgram) + " /e524 /p2 /c2", 2, 2, 524, "", {}, {}},
      {std::string(kProgram) + " /N312 /N712 /7abc /2", 0, 0, 0, "", {}, {0, 0, 0, 12, 0}},
      {std::string(kProgram) + " /E", 0, 0, 0, "", {}, {}},
      {std::string(kProgram) + " /Q5 E253 C1 /Nx7 /E12abc /P-3 /C99999999999", INT32_MAX, -3, 12, "", {}, {}},
      {std::string(kProgram) + " /E1 /E2 -e3 /F\"a b\" /F\"c \"\"d\"\" e\\\\\" /0 \"/1x y\"",
       0,
       0,
       3,
       "c \"d\" e\\",
       {"", "x y"},
       {}},
      {"\"" + std::string(kProgram) + "\" /E253 /N0-2147483649 /N49",
       0,
       0,
       253,
       "",
       {},
       {INT32_MIN, 0, 0, 0, 9}},
      {"c:\\program files\\quillmere\\HARROWBY.EXE /C1", 1, 0, 0, "", {}, {}},
      {"Harrowby.exe /C4", 4, 0, 0, "", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The program path stays the same while the lines begin with it unquoted, quoted, in another
    // case or as a bare file name. The arguments have to be found after each of these forms.
    const CReportValues v = ParseViewerCommandLine(c.line, kProgram);
    EXPECT_EQ(v.m_caller, c.caller);
    EXPECT_EQ(v.m_program, c.program);
    EXPECT_EQ(v.m_code, c.code);
    EXPECT_EQ(v.m_file, c.file);
    EXPECT_EQ(v.m_texts, c.texts);
    EXPECT_EQ(v.m_numbers, c.numbers);
  }
}

// With program 2, codes 524 and 717 look for a file with the suffix _1, while with program 1 code
// 524 uses the plain name. Values outside the known names are shown as numbers, as in "Unknown
// Caller 7". The code list is visible in the rows where the code is 0, and the heading stays empty
// when caller, program and code are all 0; /C1 alone is enough to produce one.
TEST_F(HarrowbyTest, CommandLineGivesHeadingFileSearchedAndListVisibility) {
  struct Case {
    const char* arguments;
    const char* heading;
    const char* fileName;
    bool listVisible;
  } cases[] = {
      {"/e524 /p2 /c2", "Error 524 reported by Date Book for Schedule+", "Err524_1.txt", false},
      {"/e524 /p1 /c2", "Error 524 reported by Date Book for Outlook", "Err524.txt", false},
      {"/E717 /P2 /C3", "Error 717 reported by ToDo List for Schedule+", "Err717_1.txt", false},
      {"/E253 /C7 /P9", "Error 253 reported by Unknown Caller 7 for Unknown PIM 9", "Err253.txt", false},
      {"/C1", "Error 0 reported by Address Book for Desktop PIM", "Err0.txt", true},
      {"/E", "", "Err0.txt", true},
      {"/N312 /7abc /2", "", "Err0.txt", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Shown shown = Run(Values(c.arguments));
    EXPECT_EQ(shown.heading, c.heading);
    EXPECT_EQ(shown.fileName, c.fileName);
    EXPECT_EQ(shown.listVisible, c.listVisible);
  }
  // Without a code the introduction shows, and Print stays off.
  const Shown intro = Run(Values("/E"));
  EXPECT_EQ(intro.text, Golden("introduction.txt"));
  EXPECT_FALSE(intro.printEnabled);
}

TEST_F(HarrowbyTest, IntroductionAndNotFoundTextAreTheProductsTexts) {
  // Both functions return the text before placeholders are filled; the golden file for the missing
  // code still holds ^ERR, ^APP and ^PIM.
  EXPECT_EQ(ViewerIntroduction(), Golden("introduction.txt"));
  EXPECT_EQ(NotFoundText("Err999.txt"), Golden("not_found_Err999.txt"));
  // Shown on the first display with the placeholders filled, and printable.
  const Shown shown = Run(Values("/E999 /C2 /P1"));
  std::string expected = Golden("not_found_Err999.txt");
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"^ERR", "999"}, {"^APP", "Date Book"}, {"^PIM", "Outlook"}})
    for (size_t at; (at = expected.find(from)) != std::string::npos;) expected.replace(at, from.size(), to);
  // The golden text is filled in by hand above, so this checks the fill step as well as the choice
  // of text. Print is enabled here, unlike for a code without a file chosen from the list in the
  // open dialog.
  EXPECT_EQ(shown.text, expected);
  EXPECT_TRUE(shown.printEnabled);
}

TEST_F(HarrowbyTest, CodeListOffersTheReportTableAndAChosenCodeShowsItsFileOrSaysItHasNone) {
  // This is the one error file in the test, so 717 is found and the other codes are not.
  PutFile("C:\\Program Files\\Quillmere\\Errors\\Err717.txt", "Open ^ERR failed for ^APP.\r\n");
  const std::vector<std::string> expected = {"-34", "-36", "103", "253", "353", "436", "522", "523", "524",
                                             "525", "526", "527", "528", "529", "530", "531", "532", "533",
                                             "534", "535", "536", "537", "538", "541", "542", "543", "544",
                                             "545", "546", "547", "633", "634", "717"};
  Run(Values(""), [&](ui::Driver& d, CHarrowbyDlg&) {
    EXPECT_EQ(d.Items(kCodeList), expected);
    // The edit part shows the current code even though 0 is not an entry of the list.
    EXPECT_EQ(d.Text(kCodeList), "0");
    ASSERT_TRUE(d.Select(kCodeList, "717"));
    // The caller was not given, and caller 0 is named Synchronizer. The file already ends with a
    // line end, so no second one is added.
    EXPECT_EQ(d.Text(kReportText), "Open 717 failed for Synchronizer.\r\n");
    EXPECT_TRUE(d.IsEnabled(kPrintButton));
    EXPECT_EQ(d.Text(kHeading), "Error 717 reported by Synchronizer for Desktop PIM");
    // The typed text is read as a number up to the first other character, so "253x" looks up 253.
    ASSERT_TRUE(d.Type(kCodeList, "253x"));  // no file: a word, not the not-found text
    EXPECT_EQ(d.Text(kReportText), "Quillmere has no information about error code 253.\r\n");
    EXPECT_FALSE(d.IsEnabled(kPrintButton));
    ASSERT_TRUE(d.Type(kCodeList, "0"));
    EXPECT_EQ(d.Text(kReportText), "") << "the introduction belongs to the first display";
  });
}

TEST_F(HarrowbyTest, SearchOrderOverAFolderTree) {
  auto found = [&](const CReportValues& values) { return Run(values).foundPath; };
  const CReportValues v253 = Values("/E253");
  // A folder named like the file is searched, not taken; a sub-folder's match comes before the
  // later entries of its parent; names match in any case.
  ASSERT_TRUE(CreateDirectory("C:\\Program Files\\Quillmere\\Alpha", nullptr));
  // This folder has the name that is being searched for. It is empty at first, so the search
  // passes through it and goes on to Beta, whose file is met before err253.txt of the install
  // folder.
  ASSERT_TRUE(CreateDirectory("C:\\Program Files\\Quillmere\\Alpha\\Err253.txt", nullptr));
  PutFile("C:\\Program Files\\Quillmere\\Beta\\ERR253.TXT", "beta");
  PutFile("C:\\Program Files\\Quillmere\\err253.txt", "top");
  EXPECT_EQ(found(v253), "C:\\Program Files\\Quillmere\\Beta\\ERR253.TXT");
  // Now the oddly named folder holds a match, and it wins because Alpha is searched before Beta.
  PutFile("C:\\Program Files\\Quillmere\\Alpha\\Err253.txt\\Err253.txt", "inside");
  EXPECT_EQ(found(v253), "C:\\Program Files\\Quillmere\\Alpha\\Err253.txt\\Err253.txt");
  // The current folder comes first.
  PutFile("C:\\Work\\Err253.txt", "here");
  SetCurrentDirectory("C:\\Work");
  EXPECT_EQ(found(v253), "C:\\Work\\Err253.txt");
  SetCurrentDirectory("C:\\");

  // Links are not followed: a loop ends, and a file behind a link is not found.
  const std::string linkTarget = Host("C:\\Elsewhere");
  PutFile("C:\\Elsewhere\\Err633.txt", "behind a link");
  // This link points back at the install folder that contains it, so a search that followed links
  // would go round in it without reaching an end.
  std::filesystem::create_directory_symlink(Host(kInstall), Host("C:\\Program Files\\Quillmere\\Loop"));
  std::filesystem::create_directory_symlink(linkTarget, Host("C:\\Program Files\\Quillmere\\Link"));
  // The file exists only behind the second link, so an empty path shows that the link was not
  // entered.
  EXPECT_EQ(found(Values("/E633")), "");
  // Paths over 260 characters are skipped.
  const std::filesystem::path deep =
      std::filesystem::path(Host(kInstall)) / std::string(120, 'd') / std::string(120, 'e');
  // The install path has 26 characters, so the inner folder comes to 26 + 1 + 120 + 1 + 120 = 268,
  // and the file in it to 279, past the limit of 260. Each folder name by itself is still short
  // enough for the host's file system.
  std::filesystem::create_directories(deep);
  std::ofstream(deep / "Err634.txt") << "too deep";
  EXPECT_EQ(found(Values("/E634")), "");

  // The 2.0 key stands in for a missing 2.5 one; with neither there is no search at all, not even
  // of the drive root.
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "");
  EXPECT_EQ(found(v253), "");
  RegWriteString(HKEY_CURRENT_USER, kProductKeyOld, "Path", "C:\\Program Files\\Quillmere\\Beta");
  EXPECT_EQ(found(v253), "C:\\Program Files\\Quillmere\\Beta\\ERR253.TXT");
  RegWriteString(HKEY_CURRENT_USER, kProductKeyOld, "Path", "");
  PutFile("C:\\Err523.txt", "at the root");
  // With the current folder elsewhere, the file at the root could be reached only if the empty
  // install path were taken as the root of the drive.
  SetCurrentDirectory("C:\\Work");
  EXPECT_EQ(found(Values("/E523")), "");
}

// An include that cannot be expanded stays in the text with its caret turned into a star. This
// keeps the failure visible and stops the same marker from being picked up again. It happens for a
// missing or locked file, for a marker without a closing bracket, for a file that is still being
// expanded, and for nesting that goes too deep.
TEST_F(HarrowbyTest, NotesAndIncludes) {
  const std::string folder = "C:\\Program Files\\Quillmere\\Errors\\";
  PutFile(folder + "Two.txt", "1\r\n2");
  PutFile(folder + "Lead.txt", "\r\n\r\n1");
  PutFile(folder + "Self.txt", "s^INCLUDE<Self.txt>e");
  // These two include each other, and the second writes the name in another case. The expected
  // "ab*INCLUDE<pinga.TXT>" therefore needs a cycle check that ignores case.
  PutFile(folder + "PingA.txt", "a^INCLUDE<PingB.txt>");
  PutFile(folder + "PingB.txt", "b^INCLUDE<pinga.TXT>");
  // Each file of the chain writes its number and includes the next. The expected text has 1 to 8
  // and then the marker for D9, so eight levels are expanded and the ninth is refused.
  for (int i = 1; i <= 10; ++i)
    PutFile(folder + "D" + std::to_string(i) + ".txt",
            std::to_string(i) + "^INCLUDE<D" + std::to_string(i + 1) + ".txt>");
  PutFile(folder + "Locked.txt", "locked");
  const std::string own = folder + "Err253.txt";
  struct Case {
    std::string text, expected;
  } includes[] = {
      {"x^INCLUDE<Two.txt>y", "x1\r\n2y"},
      {"x^INCLUDE<Lead.txt>y", "x1y"},
      {"x^INCLUDE<None.txt>y^INCLUDE<Two.txt>", "x*INCLUDE<None.txt>y1\r\n2"},
      {"x^INCLUDE<Two.txt y", "x*INCLUDE<Two.txt y"},
      {"x^INCLUDE<Two.txt y^INCLUDE<Two.txt>", "x*INCLUDE<Two.txt y1\r\n2"},  // the next ">" closes it
      {"^INCLUDE<Self.txt>", "s*INCLUDE<Self.txt>e"},
      {"^INCLUDE<Err253.txt>", "*INCLUDE<Err253.txt>"},
      {"^INCLUDE<PingA.txt>", "ab*INCLUDE<pinga.TXT>"},
      {"^INCLUDE<D1.txt>", "12345678*INCLUDE<D9.txt>"},
      {"^INCLUDE<Two.txt>^INCLUDE<Self.txt>", "1\r\n2s*INCLUDE<Self.txt>e"},
  };
  for (const Case& c : includes) {
    SCOPED_TRACE(c.text);
    std::string text = c.text;
    // The second argument is the path of the file the text came from, which lets the expansion
    // count that file as already open.
    ExpandIncludes(&text, own);
    EXPECT_EQ(text, c.expected);
  }
  // A share mode of 0 keeps other opens out while the handle is held, so the file exists but
  // cannot be read. The result has to look like that of a missing file.
  HANDLE held =
      CreateFile((folder + "Locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  std::string text = "^INCLUDE<Locked.txt>";
  ExpandIncludes(&text, own);
  EXPECT_EQ(text, "*INCLUDE<Locked.txt>");
  CloseHandle(held);

  // A note goes together with its line end, which may be CR LF or a lone CR; a further LF after CR
  // LF belongs to the text and stays. A note with no line end before the end of the text is not
  // removed, and its caret becomes a star.
  const Case notes[] = {
      {"a^NOTE b\r\nc", "ac"},
      {"^NOTE one\r\n^NOTE two\r\nkept\r\n", "kept\r\n"},
      {"x^NOTEa\r", "x"},
      {"x^NOTEa\rb", "xb"},
      {"x^NOTEa\r\nb", "xb"},
      {"x^NOTEa\r\n\nb", "x\nb"},
      {"x^NOTE last", "x*NOTE last"},
  };
  for (const Case& c : notes) {
    SCOPED_TRACE(c.text);
    std::string t = c.text;
    RemoveNotes(&t);
    EXPECT_EQ(t, c.expected);
  }
}

TEST_F(HarrowbyTest, ShownTextOfAFileAndOfAnUnreadableOne) {
  const std::string path = "C:\\Program Files\\Quillmere\\Errors\\Err253.txt";
  // The piece begins with a note, so its blank line is not a leading one when the include is
  // expanded. It survives the later removal of the note, which is why the expected text has an
  // empty line before step 3. The step number also continues from the including file.
  PutFile("C:\\Program Files\\Quillmere\\Errors\\Piece.txt", "^NOTE a piece\r\n\r\n^STEP. piece ^N3 ^X3\r\n");
  PutFile(path,
          "\r\n\r\n^NOTE author\r\nTitle ^ERR ^APP ^PIM ^FILE ^TITLE\r\n^STEP. one\r\n^STEP. two\r\n"
          "^INCLUDE<Piece.txt>\r\n^0/^4");
  // Text 0 is itself a placeholder, and it comes out as -2 because texts are filled before
  // numbers. The same -2 written through ^X3 is its 32-bit pattern, 0xFFFFFFFE.
  const Shown shown = Run(Values("/E253 /C1 /P1 /F\"C:\\x y.PSA\" /0\"^N3\" /4four /N3-2"));
  EXPECT_EQ(shown.text,
            "Title 253 Address Book Outlook C:\\x y.PSA Address Book\r\n1. one\r\n2. two\r\n\r\n3. piece -2 "
            "0xFFFFFFFE\r\n-2/four\r\n");  // the template fills placeholders one kind after another
  EXPECT_TRUE(shown.printEnabled);

  // The search goes by name and still finds the file, but it cannot be opened. The box then holds
  // just the closing line end, and the report counts as found, so Print stays enabled.
  HANDLE held = CreateFile(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const Shown unreadable = Run(Values("/E253 /C1 /P1"));
  CloseHandle(held);
  EXPECT_EQ(unreadable.text, "\r\n");
  EXPECT_TRUE(unreadable.printEnabled);
}

TEST_F(HarrowbyTest, ParametersDialogForCallerZeroAndForCodesAboveTheLists) {
  PutFile("C:\\Program Files\\Quillmere\\Err436.txt", "^APP ^PIM ^FILE");
  Run(Values("/E253"), [](ui::Driver& d, CHarrowbyDlg& dialog) {
    // Alt+R opens a second modal dialog from inside the viewer's own handler, so a handler for it
    // has to be in place before the key is sent. It declines other templates.
    ui::SetDialogHandler([](ui::Driver& p) {
      if (p.TemplateId() != kParametersDialog) return false;
      // Caller and program are both 0 here, yet the lists open on their first entries. OK
      // therefore turns the two zeros into 1, as the checks after Alt+R show.
      EXPECT_EQ(p.SelectedText(kCallerList), "Address Book");
      EXPECT_EQ(p.SelectedText(kProgramList), "Outlook");
      EXPECT_EQ(p.Text(kCodeEdit), "253");
      EXPECT_TRUE(p.Type(kCodeEdit, "436"));
      EXPECT_TRUE(p.Type(kFileEdit, "f.txt"));
      return p.Click(IDOK);
    });
    ASSERT_TRUE(d.Key("Alt+R")) << "the hidden control answers its mnemonic";
    EXPECT_EQ(dialog.m_values.m_caller, 1);
    EXPECT_EQ(dialog.m_values.m_program, 1);
    EXPECT_EQ(d.Text(kHeading), "Error 436 reported by Address Book for Outlook");
    EXPECT_EQ(d.Text(kReportText), "Address Book Outlook f.txt\r\n");
    EXPECT_EQ(d.Text(kCodeList), "436");
  });

  Run(Values("/E253 /C7 /P3"), [](ui::Driver& d, CHarrowbyDlg& dialog) {
    ui::SetDialogHandler([](ui::Driver& p) {
      if (p.TemplateId() != kParametersDialog) return false;
      // Caller 7 and program 3 have no entry in the lists, so nothing is selected, and OK with no
      // selection leaves the two values as they were.
      EXPECT_EQ(p.Selection(kCallerList), -1);
      EXPECT_EQ(p.Selection(kProgramList), -1);
      return p.Click(IDOK);
    });
    ASSERT_TRUE(d.Key("Alt+R"));
    EXPECT_EQ(dialog.m_values.m_caller, 7);
    EXPECT_EQ(dialog.m_values.m_program, 3);
    ui::SetDialogHandler(
        [](ui::Driver& p) { return p.TemplateId() == kParametersDialog && p.Click(IDCANCEL); });
    dialog.m_values.m_code = 1;
    ASSERT_TRUE(d.Key("Alt+R"));
    EXPECT_EQ(dialog.m_values.m_code, 1) << "Cancel changes nothing";
  });
}

// The user's folder is put together from the desktop's Path, CurrentFolder and the product's own
// subfolder. The steps build on each other: each print leaves the file that a later step makes
// read-only, and the journal counts run over the whole test.
TEST_F(HarrowbyTest, PrintWritesTheUserFolderElseTheTemporaryFolderAndOnlyAWholeFileIsPrinted) {
  RegWriteString(HKEY_CURRENT_USER, "Software\\U.S. Robotics\\Pilot Desktop\\Core", "Path", "C:\\Palm");
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "JoAnn");
  PutFile("C:\\Program Files\\Quillmere\\Errors\\Err253.txt", "Body\r\n");
  const std::string user = "C:\\Palm\\JoAnn\\Quillmere\\ErrPrint.txt";
  const std::string temp = "C:\\TEMP\\ErrPrint.txt";
  auto print = [&] {
    std::string printed;
    Run(Values("/E253 /C1 /P1"), [&](ui::Driver& d, CHarrowbyDlg& dialog) {
      EXPECT_TRUE(d.Click(kPrintButton));
      // m_printedPath has to be read while the dialog is alive, since Run destroys it. It is empty
      // when nothing was printed.
      printed = dialog.m_printedPath;
    });
    return printed;
  };
  // No user data folder yet: the temporary folder.
  EXPECT_EQ(print(), temp);
  const std::string expected =
      "Error 253 reported by Address Book for Outlook -- on 1/1/2006 at 0:00\r\n"
      "======================\r\n\r\nBody\r\n";
  EXPECT_EQ(FileText(temp), expected);
  CreateDirectory("C:\\Palm", nullptr);
  CreateDirectory("C:\\Palm\\JoAnn", nullptr);
  CreateDirectory("C:\\Palm\\JoAnn\\Quillmere", nullptr);
  PutFile(user, "an old print that is longer than the new one will be, to see it replaced whole");
  EXPECT_EQ(print(), user);
  EXPECT_EQ(FileText(user), expected);
  std::vector<JournalEntry> shell = Journal("shell");
  // One entry for each of the two prints so far; the second is the one that went to the user's
  // folder.
  ASSERT_EQ(shell.size(), 2u);
  EXPECT_EQ(shell[1].Get("verb"), "print");
  EXPECT_EQ(shell[1].Get("file"), user);
  EXPECT_EQ(shell[1].Get("show"), "0");

  // A print file that cannot be replaced sends the print to the temporary folder; when neither
  // can be written nothing is printed.
  SetFileAttributes(user.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(print(), temp);
  SetFileAttributes(temp.c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(print(), "");
  // The print sent to the temporary folder added the third entry, and the one that could not be
  // written added none. The failure also brings up no message box.
  EXPECT_EQ(Journal("shell").size(), 3u);
  EXPECT_TRUE(Journal("msgbox").empty());
}

TEST_F(HarrowbyTest, ExpertModeStartsTheConfigurationProgramShownAndNothingWithoutAnInstallFolder) {
  PutFile("C:\\Program Files\\Quillmere\\Brenlow.exe", "#!/bin/sh\n");
  auto expert = [&] {
    Run(Values("/E253"), [](ui::Driver& d, CHarrowbyDlg&) { EXPECT_TRUE(d.Click(kExpertButton)); });
  };
  expert();
  std::vector<JournalEntry> starts = Journal("start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].Get("cmd"), "\"C:\\Program Files\\Quillmere\\Brenlow.exe\" /E");
  EXPECT_EQ(starts[0].Get("show"), "1");
  // Without an install folder there is no path to start the program from. The button still takes
  // the click, but the journal keeps its single start.
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "Path", "");
  expert();
  EXPECT_EQ(Journal("start").size(), 1u);
}

TEST_F(HarrowbyTest, AboutBoxFromTheSystemMenu) {
  Run(Values("/E253"), [](ui::Driver& d, CHarrowbyDlg&) {
    std::string build, legal;
    ui::SetDialogHandler([&](ui::Driver& about) {
      if (about.TemplateId() != kAboutDialog) return false;
      // The registered sign is the single byte AE of the Windows code page here, while the
      // terminal tests look for its two-byte UTF-8 form.
      EXPECT_EQ(about.Caption(), "Quillmere\xAE Error Display");
      build = about.Text(kBuildText);
      legal = about.Text(kLegalLine);
      return about.Click(IDOK);
    });
    // Windows uses the low four bits of a system command itself, so they have to be masked off
    // before comparing: 16 + 15 is 31, and 31 & 0xFFF0 is 16, the about command.
    EXPECT_TRUE(d.SysCommand(16 + 15));
    EXPECT_EQ(build, "2.507 (172)");
    EXPECT_FALSE(legal.empty());
  });
}

TEST_F(HarrowbyTest, ASecondViewerEndsWithoutADialogAndTheFirstUnregistersItsClass) {
  // SetUp registered the class already. It is removed so that the first viewer has to register it
  // and takes on the duty to unregister it.
  UnregisterClass(kViewerWindowClass, nullptr);
  int dialogs = 0;
  // This handler runs inside the first viewer's InitInstance, while its dialog is open. The count
  // tells whether another dialog appeared, which the return value of InitInstance cannot, since it
  // is FALSE in both cases.
  ui::SetDialogHandler([&](ui::Driver& d) {
    ++dialogs;
    EXPECT_EQ(FindWindow(kViewerWindowClass, nullptr), d.Window()) << "the dialog carries the class";
    EXPECT_EQ(d.Caption(), "Quillmere\xAE Error Display");
    // A second start while this one shows its report.
    CHarrowbyApp second;
    EXPECT_FALSE(second.InitInstance());
    EXPECT_FALSE(second.m_registeredClass);
    return d.Click(IDOK);
  });
  {
    CHarrowbyApp first;
    EXPECT_FALSE(first.InitInstance());
    EXPECT_TRUE(first.m_registeredClass);
    // No program main runs here, so the exit step that gives up the class is called by hand.
    first.ExitInstance();
  }
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(RegisterMainWindowClass()) << "the class was unregistered at exit";

  // A window titled "QMR Error" counts as a running viewer too; the viewer leaves it in the back.
  WNDCLASS other{};
  other.lpfnWndProc = DefWindowProc;
  other.lpszClassName = "SomethingElse";
  RegisterClass(&other);
  // The class name differs from the viewer's, so only the title can make this window count as a
  // running viewer.
  HWND window =
      CreateWindow("SomethingElse", "QMR Error", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  CHarrowbyApp third;
  EXPECT_FALSE(third.InitInstance());
  // The earlier window is detected but not brought to the front, and the unchanged dialog count
  // shows that the third viewer opened nothing.
  EXPECT_NE(GetForegroundWindow(), window);
  EXPECT_EQ(dialogs, 1);
  DestroyWindow(window);
}

TEST_F(HarrowbyTest, TextsOfTheHandOffArriveExactly) {
  PutFile("C:\\Program Files\\Quillmere\\Harrowby.exe", "#!/bin/sh\n");
  // The brackets mark where each text begins and ends, so a lost quote, a swallowed backslash or a
  // text split at its blank would show.
  PutFile("C:\\Program Files\\Quillmere\\Errors\\Err253.txt", "[^0][^1][^2]|^FILE|^N1");
  // A full round trip: the foundation quotes the texts into a command line, and the viewer's
  // parser takes them out again. The "/E0" inside the second text must not act as a switch, and
  // the heading with 253 confirms it.
  const Shown shown = Run(ParseViewerCommandLine(HandOff("C:\\My Files\\a b.PSA", -5), kProgram));
  EXPECT_EQ(shown.heading, "Error 253 reported by Address Book for Outlook");
  EXPECT_EQ(shown.text, "[a\"b][x\" /E0][ends\\]|C:\\My Files\\a b.PSA|-5\r\n");
}

// The shipped error text files, installed by the machine maker: every code of the report table and
// both second-store variants find their file under "<install>\Errors", and what shows has every
// include expanded and no directive or placeholder left.
TEST_F(HarrowbyTest, ShippedErrorTextsAreFoundAndExpandWhole) {
  std::string error;
  ASSERT_TRUE(machine::MakeMachine(Root(), {QM_BIN_DIR, false}, &error)) << error;
  RegisterMainWindowClass();                         // the made machine starts without the test's class
  std::vector<std::pair<int32_t, int32_t>> reports;  // code, program
  // Program 1 uses the plain file names. The two pairs added below cover the codes that have a
  // separate file for program 2.
  for (int32_t code : ReportableErrorCodes()) reports.emplace_back(code, 1);
  reports.emplace_back(524, 2);
  reports.emplace_back(717, 2);
  for (auto [code, program] : reports) {
    // Packs code and program into one number for the failure message: 524 with program 2 reads
    // 5242, while -34 with program 1 reads -339.
    SCOPED_TRACE(code * 10 + program);
    CReportValues values;
    values.m_code = code;
    values.m_caller = 1;
    values.m_program = program;
    values.m_file = "file";
    const Shown shown = Run(values);
    std::string folder;
    ASSERT_TRUE(CPsPath(shown.foundPath).GetFolder(&folder));
    EXPECT_EQ(folder, "C:\\Program Files\\Quillmere\\Errors");
    EXPECT_EQ(CPsPath(shown.foundPath).GetFileName(), shown.fileName);
    // No caret may be left, which covers unfilled placeholders. Failed includes and unfinished
    // notes carry a star instead, so they need the two checks that follow.
    EXPECT_EQ(shown.text.find('^'), std::string::npos) << shown.text;
    EXPECT_EQ(shown.text.find("*INCLUDE<"), std::string::npos);
    EXPECT_EQ(shown.text.find("*NOTE"), std::string::npos);
    EXPECT_NE(shown.text.find("www.morlith.com"), std::string::npos) << "the support site is included";
    EXPECT_NE(shown.text.find("1. "), std::string::npos) << "numbered steps";
  }
  for (const char* shared : {"Incident.txt", "WebSite.txt"})
    EXPECT_TRUE(CPsPath(std::string("C:\\Program Files\\Quillmere\\Errors\\") + shared).IsFile()) << shared;
}

// Whole program: the foundation's hand-off line starts the installed Harrowby.exe on a made machine;
// a script works its dialog, and the transcript, the print file and the journal tell what it did.
TEST_F(HarrowbyTest, InstalledViewerStartedWithTheHandOffLineIsDrivenByAScript) {
  std::string error;
  ASSERT_TRUE(machine::MakeMachine(Root(), {QM_BIN_DIR, false}, &error)) << error;
  RegWriteString(HKEY_CURRENT_USER, kProductKey, "CurrentFolder", "JoAnn");
  CreateDirectory("C:\\Palm\\JoAnn", nullptr);
  ASSERT_TRUE(CreateDirectory("C:\\Palm\\JoAnn\\Quillmere", nullptr));
  // This has to run while the journal-only setting is still on, so that the line is recorded
  // without a viewer being started.
  std::string line = HandOff("", 0);  // journal only: the line the viewer would get
  EXPECT_EQ(line.rfind(std::string(kProgram) + " /C1 /P1 /E253 ", 0), 0u) << line;
  // From here on the viewer runs as a real process, so its dialog cannot be reached through a
  // handler and is worked by queued steps.
  unsetenv("QM_JOURNAL_ONLY");

  // Each step names the dialog, the action and the control: in dialog 102, Print (1013), then
  // Expert Mode (1004), then Done (1). They are queued before the viewer starts, and Done comes
  // last because it ends the program.
  for (const char* step : {"102 click 1013", "102 click 1004", "102 click 1"}) ui::QueueDialogScript(step);
  EXPECT_TRUE(qm::testing::RunProgramToEnd(line));

  const std::vector<JournalEntry> opened = Journal("dialog-open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].Get("caption"), "Quillmere\xAE Error Display");
  EXPECT_EQ(opened[0].Get("caller"), "Harrowby.exe");
  // The text shown is taken from the journal entry written when the dialog closed, since the test
  // has no access to the other process's controls.
  const std::string text = ExpectAddressBook253Shown(Journal("dialog-close"));
  EXPECT_NE(text.find("a\"b x\" /E0 ends\\"), std::string::npos) << "the texts arrive exactly: " << text;

  const std::string printed = FileText("C:\\Palm\\JoAnn\\Quillmere\\ErrPrint.txt");
  EXPECT_EQ(printed.rfind("Error 253 reported by Address Book for Outlook -- on ", 0), 0u) << printed;
  EXPECT_NE(printed.find("\r\n======================\r\n\r\n" + text.substr(0, 20)), std::string::npos);
  const std::vector<JournalEntry> shell = Journal("shell");
  ASSERT_EQ(shell.size(), 1u);
  EXPECT_EQ(shell[0].Get("verb"), "print");
  EXPECT_EQ(shell[0].Get("file"), "C:\\Palm\\JoAnn\\Quillmere\\ErrPrint.txt");
  const std::vector<JournalEntry> starts = Journal("start");
  ASSERT_EQ(starts.size(), 3u);  // the hand-off, the viewer, the configuration program
  EXPECT_EQ(starts[2].Get("cmd"), "\"C:\\Program Files\\Quillmere\\Brenlow.exe\" /E");
  EXPECT_EQ(starts[2].Get("show"), "1");
  // A step that could not be carried out would leave an entry here, so an empty list backs up the
  // results above.
  EXPECT_EQ(Journal("dialog-script-error").size(), 0u);
}

}  // namespace
}  // namespace qm
