// Windows path mapping onto the machine root, full-path resolution and code-page conversion.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace {

class PathsTest : public qm::testing::MachineTest {};

TEST_F(PathsTest, MapsWindowsPathsOntoTheDrive) {
  std::filesystem::create_directories(Root() + "/drive_c/Palm/JoSmith");
  struct Case {
    const char* windows;
    const char* host;  // below <root>/drive_c
  };
  const Case cases[] = {
      {"C:\\Palm\\JoSmith\\x.txt", "/Palm/JoSmith/x.txt"},
      {"c:\\PALM\\josmith", "/Palm/JoSmith"},                      // existing components match any case
      {"C:/palm/JOSMITH/New Folder", "/Palm/JoSmith/New Folder"},  // new ones keep theirs
      {"C:\\Palm\\\\JoSmith\\\\y.txt", "/Palm/JoSmith/y.txt"},     // doubled separators
      {"C:\\Palm\\.\\Other\\..\\JoSmith\\", "/Palm/JoSmith"},
      {"C:\\Palm\\.x\\..y\\...", "/Palm/.x/..y/..."},  // names that merely start with dots
      {"C:\\", ""},
      {"C:", ""},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_TRUE(qm::HostPath(c.windows, &host)) << c.windows;
    EXPECT_EQ(host, Root() + "/drive_c" + c.host) << c.windows;
  }
}

TEST_F(PathsTest, RefusesPathsThatLeaveOrLackADrive) {
  std::filesystem::create_directories(Root() + "/drive_c/Data");
  std::filesystem::create_directories(Root() + "/outside");
  symlink((Root() + "/outside").c_str(), (Root() + "/drive_c/Data/Out").c_str());
  symlink((Root() + "/drive_c/Data").c_str(), (Root() + "/drive_c/In").c_str());
  struct Case {
    std::string windows;
    DWORD error;
  };
  const Case cases[] = {
      {"C:\\..\\registry", ERROR_ACCESS_DENIED},
      {"C:\\Data\\..\\..\\x", ERROR_ACCESS_DENIED},
      {"C:\\Data\\Out\\x.txt", ERROR_ACCESS_DENIED},  // a link out of the machine
      {"C:\\Data\\Out", ERROR_ACCESS_DENIED},
      {"Data\\x.txt", ERROR_PATH_NOT_FOUND},
      {"\\\\server\\share\\x", ERROR_PATH_NOT_FOUND},
      {"D:\\x.txt", ERROR_PATH_NOT_FOUND},  // the machine has no drive D
      {"C:\\" + std::string(258, 'a'), ERROR_PATH_NOT_FOUND},
      {"C:\\Data\\a|b", ERROR_INVALID_NAME},
      {"C:\\Data\\*.txt", ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    std::string host = "untouched";
    SetLastError(0);
    EXPECT_FALSE(qm::HostPath(c.windows, &host)) << c.windows;
    EXPECT_EQ(GetLastError(), c.error) << c.windows;
    EXPECT_EQ(host, "untouched");
  }
  std::string host;
  EXPECT_TRUE(qm::HostPath("C:\\" + std::string(257, 'a'), &host));  // 260 characters in all
  EXPECT_TRUE(qm::HostPath("C:\\In\\x.txt", &host));                 // a link that stays inside
  EXPECT_EQ(host, Root() + "/drive_c/In/x.txt");
  EXPECT_TRUE(qm::HostPathNoFollow("C:\\Data\\Out", &host));  // the link itself may be named
}

// A path spelt exactly as on the host, with no link on the way, is opened by the mapping itself;
// every other path falls back to the mapping HostPath makes (or its refusal), for the caller to open.
TEST_F(PathsTest, OpensExactPathsAtOnceAndMapsTheRest) {
  std::filesystem::create_directories(Root() + "/drive_c/Data/Sub");
  std::filesystem::create_directories(Root() + "/outside");
  std::ofstream(Root() + "/drive_c/Data/file.txt") << "x";
  std::ofstream(Root() + "/outside/secret.txt") << "s";
  symlink((Root() + "/drive_c/Data").c_str(), (Root() + "/drive_c/In").c_str());
  symlink((Root() + "/drive_c/Data/file.txt").c_str(), (Root() + "/drive_c/Data/alias.txt").c_str());
  symlink((Root() + "/outside").c_str(), (Root() + "/drive_c/Data/Out").c_str());
  struct Case {
    std::string windows;
    int flags;
    bool maps;
    bool opened;       // by the mapping, in one look
    const char* host;  // below <root>/drive_c, when it maps
    DWORD error;       // when it does not
  };
  const int R = O_RDONLY | O_CLOEXEC, W = O_RDWR | O_CLOEXEC;
  const Case cases[] = {
      {"C:\\Data\\file.txt", R, true, true, "/Data/file.txt", 0},
      {"C:\\Data\\.\\Sub\\..\\file.txt", W, true, true, "/Data/file.txt", 0},
      {"C:\\Data\\Sub", R, true, true, "/Data/Sub", 0},  // a folder opens for reading: the caller judges it
      {"C:\\data\\FILE.TXT", R, true, false, "/Data/file.txt", 0},              // another case
      {"C:\\In\\file.txt", R, true, false, "/In/file.txt", 0},                  // a link on the way
      {"C:\\Data\\alias.txt", R, true, false, "/Data/alias.txt", 0},            // the last part a link
      {"C:\\Data\\new.txt", W, true, false, "/Data/new.txt", 0},                // not there
      {"C:\\Data\\file.txt\\x", R, true, false, "/Data/file.txt/x", 0},         // a file on the way
      {"C:\\Data\\Sub", W, true, false, "/Data/Sub", 0},                        // the open itself fails
      {"C:\\Data\\Out\\secret.txt", R, false, false, "", ERROR_ACCESS_DENIED},  // a link out of the drive
      {"C:\\..\\outside\\secret.txt", R, false, false, "", ERROR_ACCESS_DENIED},
      {"C:\\Data\\a|b", R, false, false, "", ERROR_INVALID_NAME},
      {"D:\\x.txt", R, false, false, "", ERROR_PATH_NOT_FOUND},
      {"C:\\" + std::string(258, 'a'), R, false, false, "", ERROR_PATH_NOT_FOUND},
      {"C:", R, true, false, "", 0},  // the drive itself is only mapped
  };
  for (const Case& c : cases) {
    std::string host = "untouched";
    int fd = 12345;
    SetLastError(0);
    EXPECT_EQ(qm::OpenOrMapHostPath(c.windows, c.flags, &fd, &host), c.maps) << c.windows;
    EXPECT_EQ(fd >= 0, c.opened) << c.windows;
    if (fd >= 0) {
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.windows;
      close(fd);
    } else {
      EXPECT_EQ(fd, -1) << c.windows;
    }
    if (c.maps)
      EXPECT_EQ(host, Root() + "/drive_c" + c.host) << c.windows;
    else
      EXPECT_EQ(GetLastError(), c.error) << c.windows;
  }
  EXPECT_FALSE(std::filesystem::exists(Root() + "/drive_c/Data/new.txt"));  // a look creates nothing
}

// Nothing of an earlier mapping may stick: folders that another process renames, removes or turns
// into links between two calls map as they are at the second call.
TEST_F(PathsTest, FollowsFoldersChangedBetweenCalls) {
  namespace fs = std::filesystem;
  const std::string palm = Root() + "/drive_c/Palm";
  fs::create_directories(palm + "/Jo");
  fs::create_directories(Root() + "/outside");
  std::ofstream(palm + "/Jo/x.txt") << "x";
  std::string host;
  const auto mapped = [&](const char* windows, bool follow = true) {
    host.clear();
    return follow ? qm::HostPath(windows, &host) : qm::HostPathNoFollow(windows, &host);
  };
  ASSERT_TRUE(mapped("C:\\Palm\\Jo\\x.txt"));
  EXPECT_EQ(host, palm + "/Jo/x.txt");

  fs::rename(palm + "/Jo", palm + "/JO");  // same name, other case
  ASSERT_TRUE(mapped("C:\\Palm\\Jo\\x.txt"));
  EXPECT_EQ(host, palm + "/JO/x.txt");

  fs::rename(palm + "/JO", palm + "/Kept");  // now a link out of the drive under the old name
  fs::create_directory_symlink(Root() + "/outside", palm + "/Jo");
  SetLastError(0);
  EXPECT_FALSE(mapped("C:\\Palm\\Jo\\x.txt"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(mapped("C:\\Palm\\Jo", false));  // the link itself may still be named
  EXPECT_EQ(host, palm + "/Jo");

  fs::remove(palm + "/Jo");  // and a link that stays inside
  fs::create_directory_symlink(palm + "/Kept", palm + "/Jo");
  ASSERT_TRUE(mapped("C:\\Palm\\Jo\\x.txt"));
  EXPECT_EQ(host, palm + "/Jo/x.txt");

  fs::remove(palm + "/Jo");  // gone: the name is kept as written
  ASSERT_TRUE(mapped("C:\\PALM\\jo\\x.txt"));
  EXPECT_EQ(host, palm + "/jo/x.txt");
}

// Opens by the mapping itself go to the machine as it is now: a root removed and made again under
// the same name, or another root, serves its own files; names in the code page reach the host
// in UTF-8 either way.
TEST_F(PathsTest, OpensInTheMachineRootAsItIsNow) {
  namespace fs = std::filesystem;
  const auto read = [](const std::string& windows) {
    int fd = -1;
    std::string host;
    if (!qm::OpenOrMapHostPath(windows, O_RDONLY | O_CLOEXEC, &fd, &host) || fd < 0) return std::string("?");
    char buf[16] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    close(fd);
    return std::string(buf, n > 0 ? size_t(n) : 0);
  };
  const auto write = [](const std::string& host, const char* text) {
    fs::create_directories(fs::path(host).parent_path());
    std::ofstream(host) << text;
  };
  write(Root() + "/drive_c/Palm/Jo/log.txt", "first");
  write(Root() + "/drive_c/Palm/Jo/caf\xC3\xA9.txt", "accent");
  EXPECT_EQ(read("C:\\Palm\\Jo\\log.txt"), "first");
  EXPECT_EQ(read("C:\\Palm\\Jo\\caf\xE9.txt"), "accent");

  fs::remove_all(Root());
  write(Root() + "/drive_c/Palm/Jo/log.txt", "second");
  EXPECT_EQ(read("C:\\Palm\\Jo\\log.txt"), "second");

  const std::string other = Root() + "-other";
  write(other + "/drive_c/Palm/Jo/log.txt", "other");
  qm::SetMachineRoot(other);
  EXPECT_EQ(read("C:\\Palm\\Jo\\log.txt"), "other");
  qm::SetMachineRoot(Root());
  fs::remove_all(other);
  EXPECT_EQ(read("C:\\Palm\\Jo\\log.txt"), "second");
}

TEST_F(PathsTest, SecondDriveExistsOnlyWhenTheMachineHasIt) {
  std::string host;
  EXPECT_FALSE(qm::HostPath("D:\\x", &host));
  std::filesystem::create_directories(Root() + "/drive_d");
  EXPECT_TRUE(qm::HostPath("d:\\x", &host));
  EXPECT_EQ(host, Root() + "/drive_d/x");
}

TEST_F(PathsTest, WindowsPathOfHostPath) {
  EXPECT_EQ(qm::WindowsPath(Root() + "/drive_c/Palm/x.txt"), "C:\\Palm\\x.txt");
  EXPECT_EQ(qm::WindowsPath(Root() + "/drive_c"), "C:\\");
  EXPECT_EQ(qm::WindowsPath(Root() + "/registry/HKCU.reg"), "");
  EXPECT_EQ(qm::WindowsPath(Root() + "/drive_cx/y"), "");
  EXPECT_EQ(qm::WindowsPath("/etc/passwd"), "");
}

TEST_F(PathsTest, NonAsciiNamesAreWindows1252InsideAndUtf8OnTheHost) {
  const std::string winName = "Caf\xE9 \xAE";  // "Café ®" in Windows-1252
  std::string host;
  ASSERT_TRUE(qm::HostPath("C:\\" + winName, &host));
  EXPECT_EQ(host, Root() + "/drive_c/Caf\xC3\xA9 \xC2\xAE");
  std::filesystem::create_directories(host);
  ASSERT_TRUE(qm::HostPath("C:\\CAF\xC9 \xAE\\x", &host));  // accented capitals fold too
  EXPECT_EQ(qm::WindowsPath(host), "C:\\" + winName + "\\x");
  EXPECT_EQ(qm::Utf8ToCp1252(qm::Cp1252ToUtf8("\x80\x81\x9F\xFF")), "\x80\x81\x9F\xFF");
  EXPECT_EQ(qm::Utf8ToCp1252("\xE4\xB8\xAD"), "?");  // not in the code page
}

// Typed text is converted whole or refused: never a '?' standing in for a character.
TEST(Cp1252Text, ExactConversionRefusesWhatTheCodePageCannotHold) {
  struct Case {
    const char* utf8;
    const char* cp1252;  // null: refused
    const char* refused;
  } cases[] = {
      {"\xC3\x87"
       "elik \xE2\x82\xAC 5 \xE2\x84\xA2",
       "\xC7"
       "elik \x80 5 \x99",
       ""},  // "Çelik € 5 ™"
      {"a?b", "a?b", ""},
      {"\xC2\x81", "\x81", ""},  // an undefined byte travels as its C1 control
      {"x\xE4\xB8\xAD", nullptr, "the character U+4E2D has no Windows-1252 form"},
      {"\xC2\x80", nullptr, "the character U+0080 has no Windows-1252 form"},
      {"\xF0\x9F\x98\x80", nullptr, "the character U+1F600 has no Windows-1252 form"},
      {"caf\xE9", nullptr, "the byte 0xE9 is not UTF-8"},
      {"\xE2\x82", nullptr, "the byte 0xE2 is not UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string out = "unchanged", refused;
    EXPECT_EQ(qm::Utf8ToCp1252Exact(c.utf8, &out, &refused), c.cp1252 != nullptr);
    EXPECT_EQ(out, c.cp1252 ? c.cp1252 : "unchanged");
    EXPECT_EQ(refused, c.refused);
  }
}

TEST_F(PathsTest, FullPathNameAndCurrentFolder) {
  std::filesystem::create_directories(Root() + "/drive_c/Work/Sub");
  ASSERT_TRUE(SetCurrentDirectory("c:\\work\\"));
  char buf[MAX_PATH];
  ASSERT_EQ(GetCurrentDirectory(sizeof buf, buf), 7u);
  EXPECT_STREQ(buf, "c:\\work");
  EXPECT_EQ(GetCurrentDirectory(3, buf), 8u);  // too small: the size needed

  struct Case {
    const char* in;
    const char* full;
    const char* filePart;
  };
  const Case cases[] = {
      {"x.txt", "c:\\work\\x.txt", "x.txt"},
      {"Sub/../y.txt", "c:\\work\\y.txt", "y.txt"},
      {"\\Top\\z.txt", "c:\\Top\\z.txt", "z.txt"},
      {"C:\\a\\..\\..\\b", "C:\\b", "b"},  // clamped at the root, as Windows does
      {"C:\\a\\\\b\\", "C:\\a\\b\\", nullptr},
      {"C:\\.a\\.\\..b", "C:\\.a\\..b", "..b"},  // only "." and ".." themselves are steps
  };
  for (const Case& c : cases) {
    char* filePart = nullptr;
    const DWORD n = GetFullPathName(c.in, sizeof buf, buf, &filePart);
    EXPECT_EQ(n, strlen(c.full)) << c.in;
    EXPECT_STREQ(buf, c.full) << c.in;
    if (c.filePart) {
      ASSERT_NE(filePart, nullptr);
      EXPECT_STREQ(filePart, c.filePart);
    } else {
      EXPECT_EQ(filePart, nullptr) << c.in;
    }
  }

  // Relative names reach the file layer through the current folder.
  HANDLE h = CreateFile("Sub\\rel.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_TRUE(std::filesystem::exists(Root() + "/drive_c/Work/Sub/rel.txt"));

  EXPECT_FALSE(SetCurrentDirectory("C:\\Missing"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(SetCurrentDirectory("C:\\Work\\Sub\\rel.txt"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
}

}  // namespace
