// File handles, share modes (also across processes), listings, copy/move/delete, the atomic
// replace and profile files.
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "platform/testing/machine_fixture.h"
#include "platform/win32/win32.h"

namespace {

class FilesTest : public qm::testing::MachineTest {
 protected:
  HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING,
              DWORD flags = 0) {
    return CreateFile(path, access, share, nullptr, disposition, flags, nullptr);
  }

  std::vector<std::string> List(const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATA data;
    HANDLE h = FindFirstFile(pattern, &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do names.push_back(data.cFileName);
    while (FindNextFile(h, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    return names;
  }
};

TEST_F(FilesTest, ReadWriteSeekAndSize) {
  ASSERT_TRUE(CreateDirectory("C:\\Data", nullptr));
  HANDLE h = Open("C:\\Data\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  char buf[32] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // a short read is no error
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(SetFilePointer(h, -6, nullptr, FILE_END), 5u);
  ASSERT_TRUE(SetEndOfFile(h));
  DWORD high = 7;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 0u);
  FILETIME write = {};
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &write));
  // The machine's clock (2006 here), not the host's.
  EXPECT_GE(qm::UnixFromFileTime(write), 1136073600 - 1);
  EXPECT_LT(qm::UnixFromFileTime(write), 1136073600 + 3600);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(FileText("C:\\Data\\f.bin"), "hello");
}

// A move from the end is refused, leaving the pointer where reads, writes and moves put it, when it
// would land before the start, or beyond what a caller without the high half can be told.
TEST_F(FilesTest, MovesFromTheEndWithinWhatTheCallerCanHold) {
  HANDLE h = Open("C:\\big.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &n, nullptr));
  LONG high = 0;
  const auto at = [&] {
    LONG atHigh = 0;
    const DWORD low = SetFilePointer(h, 0, &atHigh, FILE_CURRENT);
    return (int64_t(atHigh) << 32) | low;
  };
  EXPECT_EQ(SetFilePointer(h, -4, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  high = -1;
  EXPECT_EQ(SetFilePointer(h, -4, &high, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(high, -1);
  EXPECT_EQ(at(), 3);

  // Grown (sparsely) to 4 GiB: the end itself is beyond a 32-bit answer.
  high = 1;
  ASSERT_EQ(SetFilePointer(h, 0, &high, FILE_BEGIN), 0u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(SetFilePointer(h, 1, nullptr, FILE_BEGIN), 1u);
  char c = 0;
  ASSERT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
  EXPECT_EQ(c, 'b');
  SetLastError(0);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(at(), 2);                                                // where the read left it
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_END), 0xFFFFFFFEu);  // the last place it can name
  ASSERT_TRUE(WriteFile(h, "z", 1, &n, nullptr));
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(at(), 0xFFFFFFFFLL);  // where the write left it
  high = 0;
  EXPECT_EQ(SetFilePointer(h, 0, &high, FILE_END), 0u);
  EXPECT_EQ(high, 1);

  // A move past anything a file can hold is refused as such, from wherever it starts.
  for (DWORD method : {FILE_BEGIN, FILE_CURRENT, FILE_END}) {
    high = 0x7FFFFFFF;
    EXPECT_EQ(SetFilePointer(h, -1, &high, method), INVALID_SET_FILE_POINTER) << method;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << method;
  }
  EXPECT_EQ(at(), 0x100000000LL);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_TRUE(DeleteFile("C:\\big.bin"));
}

TEST_F(FilesTest, StampsFollowTheMachineClock) {
  // On the virtual clock a file written now carries a time near the machine's clock, the same
  // through its handle and through a listing, creation included.
  PutFile("C:\\stamp.txt", "x");
  HANDLE h = Open("C:\\stamp.txt", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME created{}, written{};
  ASSERT_TRUE(GetFileTime(h, &created, nullptr, &written));
  EXPECT_TRUE(CloseHandle(h));
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile("C:\\stamp.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_EQ(qm::UnixFromFileTime(data.ftLastWriteTime), qm::UnixFromFileTime(written));
  EXPECT_EQ(qm::UnixFromFileTime(data.ftCreationTime), qm::UnixFromFileTime(created));
  for (const FILETIME& stamp : {written, created}) {
    if (qm::UnixFromFileTime(stamp) == 0) continue;  // a host that keeps no creation time
    EXPECT_GE(qm::UnixFromFileTime(stamp), 1136073600 - 1);
    EXPECT_LT(qm::UnixFromFileTime(stamp), 1136073600 + 3600);
  }
  // On the real clock the host's stamps are the machine's.
  qm::UseRealClock();
  find = FindFirstFile("C:\\stamp.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  FindClose(find);
  EXPECT_GT(qm::UnixFromFileTime(data.ftLastWriteTime), 1500000000);
  qm::UseVirtualClock(1136073600);
}

TEST_F(FilesTest, OpenDispositionsAndTheirErrors) {
  PutFile("C:\\Data\\old.txt", "old contents");
  PutFile("C:\\Data\\locked.txt", "x");
  ASSERT_TRUE(SetFileAttributes("C:\\Data\\locked.txt", FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char* path;
    DWORD access;
    DWORD disposition;
    bool opens;
    DWORD error;
  };
  const Case cases[] = {
      {"C:\\Data\\missing.txt", GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {"C:\\NoFolder\\x.txt", GENERIC_READ, OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND},
      {"C:\\NoFolder\\x.txt", GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND},
      {"C:\\Data\\old.txt", GENERIC_WRITE, CREATE_NEW, false, ERROR_FILE_EXISTS},
      {"C:\\Data\\old.txt", GENERIC_READ, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {"C:\\Data\\new.txt", GENERIC_WRITE, OPEN_ALWAYS, true, ERROR_SUCCESS},
      {"C:\\Data\\old.txt", GENERIC_READ, TRUNCATE_EXISTING, false, ERROR_INVALID_PARAMETER},
      {"C:\\Data\\old.txt", GENERIC_READ, 9, false, ERROR_INVALID_PARAMETER},
      {"C:\\Data\\locked.txt", GENERIC_WRITE, OPEN_EXISTING, false, ERROR_ACCESS_DENIED},
      {"C:\\Data\\locked.txt", GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_ACCESS_DENIED},
      {"C:\\Data\\locked.txt", GENERIC_READ, OPEN_EXISTING, true, ERROR_SUCCESS},
      {"C:\\Data", GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED},
      // A folder or a read-only file in the way is refused before any other answer.
      {"C:\\Data", GENERIC_WRITE, OPEN_ALWAYS, false, ERROR_ACCESS_DENIED},
      {"C:\\Data", GENERIC_READ, CREATE_NEW, false, ERROR_ACCESS_DENIED},
      {"C:\\Data\\locked.txt", GENERIC_WRITE, CREATE_NEW, false, ERROR_ACCESS_DENIED},
      {"C:\\Data\\locked.txt", GENERIC_READ, CREATE_ALWAYS, false, ERROR_ACCESS_DENIED},
      {"C:\\Data\\locked.txt", GENERIC_READ, CREATE_NEW, false, ERROR_FILE_EXISTS},
      {"C:\\..\\escape.txt", GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_ACCESS_DENIED},
      {"C:\\Data\\old.txt", GENERIC_WRITE, CREATE_ALWAYS, true,
       ERROR_ALREADY_EXISTS},  // last: it empties old.txt
  };
  for (const Case& c : cases) {
    SetLastError(12345);
    HANDLE h = Open(c.path, c.access, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens) << c.path << " " << c.disposition;
    EXPECT_EQ(GetLastError(), c.error) << c.path << " " << c.disposition;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  EXPECT_EQ(FileText("C:\\Data\\old.txt"), "");
  EXPECT_EQ(FileText("C:\\Data\\locked.txt"), "x");
  EXPECT_FALSE(std::filesystem::exists(Root() + "/escape.txt"));

  // Access is checked per handle.
  HANDLE reader = Open("C:\\Data\\locked.txt", GENERIC_READ, FILE_SHARE_READ);
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(reader, "y", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(reader);
}

// Opening a path spelt as on the host takes one look; every other spelling, a link, a folder or a
// refusal must reach the same file, or the same error, as before.
TEST_F(FilesTest, OpensTheSameFileHoweverThePathIsSpelt) {
  PutFile("C:\\Data\\file.txt", "exact");
  PutFile("C:\\Data\\ro.txt", "ro");
  ASSERT_TRUE(SetFileAttributes("C:\\Data\\ro.txt", FILE_ATTRIBUTE_READONLY));
  std::filesystem::create_directories(Root() + "/outside");
  symlink((Root() + "/drive_c/Data").c_str(), (Root() + "/drive_c/In").c_str());
  symlink((Root() + "/drive_c/Data/file.txt").c_str(), (Root() + "/drive_c/Data/alias.txt").c_str());
  symlink((Root() + "/outside").c_str(), (Root() + "/drive_c/Data/Out").c_str());
  ASSERT_EQ(mkfifo((Root() + "/drive_c/Data/pipe").c_str(), 0666), 0);
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE;
  struct Case {
    const char* path;
    DWORD access;
    DWORD disposition;
    DWORD error;           // ERROR_SUCCESS or ERROR_ALREADY_EXISTS when it opens
    const char* contents;  // what a reading handle reads
  };
  const Case cases[] = {
      {"C:\\Data\\file.txt", R, OPEN_EXISTING, ERROR_SUCCESS, "exact"},
      {"C:\\DATA\\File.TXT", R, OPEN_EXISTING, ERROR_SUCCESS, "exact"},
      {"C:\\data\\FILE.txt", R | W, OPEN_ALWAYS, ERROR_ALREADY_EXISTS, "exact"},  // no second file
      {"C:\\Data\\file.txt", R | W, OPEN_ALWAYS, ERROR_ALREADY_EXISTS, "exact"},
      {"C:\\In\\file.txt", R, OPEN_EXISTING, ERROR_SUCCESS, "exact"},
      {"C:\\Data\\alias.txt", R, OPEN_EXISTING, ERROR_SUCCESS, "exact"},
      {"C:\\Data\\..\\In\\.\\alias.txt", R, OPEN_EXISTING, ERROR_SUCCESS, "exact"},
      {"C:\\Data\\Out\\secret.txt", R, OPEN_EXISTING, ERROR_ACCESS_DENIED, nullptr},
      {"C:\\Data\\missing.txt", R, OPEN_EXISTING, ERROR_FILE_NOT_FOUND, nullptr},
      {"C:\\Data\\missing.txt", R, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER, nullptr},
      {"C:\\Data\\missing\\x.txt", R, OPEN_EXISTING, ERROR_PATH_NOT_FOUND, nullptr},
      {"C:\\Data\\file.txt\\x.txt", R, OPEN_EXISTING, ERROR_PATH_NOT_FOUND, nullptr},
      {"C:\\Data", R, OPEN_EXISTING, ERROR_ACCESS_DENIED, nullptr},
      {"C:\\Data", W, OPEN_ALWAYS, ERROR_ACCESS_DENIED, nullptr},
      {"C:\\In", R, OPEN_EXISTING, ERROR_ACCESS_DENIED, nullptr},
      {"C:\\Data\\pipe", W, OPEN_EXISTING, ERROR_ACCESS_DENIED, nullptr},  // nothing but a file opens
      {"C:\\Data\\ro.txt", W, OPEN_EXISTING, ERROR_ACCESS_DENIED, nullptr},
      {"C:\\Data\\RO.TXT", W, TRUNCATE_EXISTING, ERROR_ACCESS_DENIED, nullptr},
      {"C:\\Data\\ro.txt", R, CREATE_ALWAYS, ERROR_ACCESS_DENIED, nullptr},
      {"C:\\Data\\ro.txt", R, OPEN_ALWAYS, ERROR_ALREADY_EXISTS, "ro"},
      {"C:\\Data\\bad|name.txt", R, OPEN_EXISTING, ERROR_INVALID_NAME, nullptr},
      {"Q:\\file.txt", R, OPEN_EXISTING, ERROR_PATH_NOT_FOUND, nullptr},
      {"file.txt", R, OPEN_EXISTING, ERROR_SUCCESS, "exact"},                   // in the current folder
      {"C:\\Data\\File.Txt", W, CREATE_ALWAYS, ERROR_ALREADY_EXISTS, nullptr},  // last: empties file.txt
  };
  ASSERT_TRUE(SetCurrentDirectory("C:\\Data"));
  for (const Case& c : cases) {
    SetLastError(12345);
    HANDLE h = Open(c.path, c.access, FILE_SHARE_READ, c.disposition);
    const bool opens = c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS;
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, opens) << c.path << " " << c.disposition;
    EXPECT_EQ(GetLastError(), c.error) << c.path << " " << c.disposition;
    if (h == INVALID_HANDLE_VALUE) continue;
    if (c.contents) {
      char buf[16] = {};
      DWORD n = 0;
      EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
      EXPECT_EQ(std::string(buf, n), c.contents) << c.path;
    }
    CloseHandle(h);
  }
  EXPECT_EQ(List("C:\\Data\\*.txt"), (std::vector<std::string>{"alias.txt", "file.txt", "ro.txt"}));
  EXPECT_EQ(FileText("C:\\Data\\file.txt"), "");
  EXPECT_EQ(FileText("C:\\Data\\ro.txt"), "ro");
}

TEST_F(FilesTest, ShareModesBetweenHandles) {
  PutFile("C:\\f.dat", "data");
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  struct Case {
    DWORD access1, share1, access2, share2;
    bool secondOpens;
  };
  const Case cases[] = {
      {R, SR, R, SR, true},        // two readers that let others read
      {R, SR, W, SR | SW, false},  // a reader refusing writers
      {R, 0, R, SR | SW, false},   // an exclusive reader
      {R | W, SR | SW, R | W, SR | SW, true},
      {W, SR | SW, R, SR, false},  // the second refuses a writer already there
      {R, SR | SW, R, SR, true},
  };
  for (const Case& c : cases) {
    HANDLE first = Open("C:\\f.dat", c.access1, c.share1);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open("C:\\f.dat", c.access2, c.share2);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens)
        << c.access1 << "/" << c.share1 << " then " << c.access2 << "/" << c.share2;
    if (second == INVALID_HANDLE_VALUE)
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    else
      CloseHandle(second);
    CloseHandle(first);
  }

  // Every pairing of access (none, read, write, both) and sharing: the second handle opens exactly
  // when each side shares what the other does. Deletion sharing changes nothing here.
  constexpr DWORD SD = FILE_SHARE_DELETE;
  const DWORD accesses[] = {0, R, W, R | W};
  const DWORD shares[] = {0, SR, SW, SR | SW, SD, SR | SD};
  for (DWORD a1 : accesses)
    for (DWORD s1 : shares)
      for (DWORD a2 : accesses)
        for (DWORD s2 : shares) {
          const auto allows = [](DWORD access, DWORD share) {
            return (!(access & R) || (share & SR)) && (!(access & W) || (share & SW));
          };
          HANDLE first = Open("C:\\f.dat", a1, s1);
          ASSERT_NE(first, INVALID_HANDLE_VALUE);
          HANDLE second = Open("C:\\f.dat", a2, s2);
          EXPECT_EQ(second != INVALID_HANDLE_VALUE, allows(a1, s2) && allows(a2, s1))
              << a1 << "/" << s1 << " then " << a2 << "/" << s2;
          if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
          CloseHandle(first);
        }

  // A newcomer weighed against several handles at once: a writer that shares nothing (as a log is
  // written) beside a handle that only refuses deletion, then beside a reader as well.
  HANDLE query = Open("C:\\f.dat", 0, SR | SW);
  HANDLE logWriter = Open("C:\\f.dat", W, 0);
  EXPECT_NE(logWriter, INVALID_HANDLE_VALUE);
  CloseHandle(logWriter);
  HANDLE reader = Open("C:\\f.dat", R, SR | SW);
  EXPECT_EQ(Open("C:\\f.dat", W, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HANDLE sharingWriter = Open("C:\\f.dat", W, SR);
  EXPECT_NE(sharingWriter, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Open("C:\\f.dat", R, SR), INVALID_HANDLE_VALUE) << "refuses the writer already there";
  for (HANDLE h : {query, reader, sharingWriter}) CloseHandle(h);

  // A file held open without delete sharing can be neither deleted nor renamed nor replaced.
  HANDLE held = Open("C:\\f.dat", R, SR);
  EXPECT_FALSE(DeleteFile("C:\\f.dat"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFile("C:\\f.dat", "C:\\g.dat"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(qm::ReplaceFileAtomically("C:\\f.dat", "new"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  // So too with a writer that shares nothing or only reading (as logs are written), unless it
  // shares deletion.
  for (DWORD share : {DWORD(0), SR}) {
    HANDLE log = Open("C:\\f.dat", W, share);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFile("C:\\f.dat")) << share;
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(qm::ReplaceFileAtomically("C:\\f.dat", "new")) << share;
    CloseHandle(log);
  }
  HANDLE deletableLog = Open("C:\\f.dat", W, SR | SD);
  EXPECT_TRUE(MoveFile("C:\\f.dat", "C:\\g.dat"));
  CloseHandle(deletableLog);
  HANDLE deletable = Open("C:\\g.dat", R, SR | SD);
  EXPECT_TRUE(DeleteFile("C:\\g.dat"));
  CloseHandle(deletable);
}

// Newcomers that refuse each other, opening at the same moment: exactly one of them gets the file,
// however their steps interleave; newcomers that share what the other does both get it.
TEST_F(FilesTest, RacingOpenersGetTheFileExactlyAsTheirSharingAllows) {
  PutFile("C:\\race.dat", "data");
  constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
  struct Case {
    DWORD access1, share1, access2, share2;
    int winners;
  } const cases[] = {
      {RW, 0, RW, 0, 1},                              // two exclusive openers
      {GENERIC_WRITE, SR, GENERIC_WRITE, SR, 1},      // two log writers
      {GENERIC_WRITE, SR, GENERIC_READ, SR | SW, 2},  // a log writer and a reader beside it
      {GENERIC_WRITE, 0, GENERIC_WRITE, SR, 1},       // logs that share nothing and reading
      {GENERIC_WRITE, 0, GENERIC_READ, SR | SW, 1},   // a log that refuses the reader
      {GENERIC_WRITE, SR, RW, SR | SW, 1},            // a log writer and a writer sharing all
  };
  for (const Case& c : cases) {
    std::barrier sync(2);
    std::atomic<int> failures{0};
    const auto racer = [&](DWORD access, DWORD share, std::vector<int>* won) {
      for (int round = 0; round < 500; ++round) {
        sync.arrive_and_wait();
        HANDLE h = Open("C:\\race.dat", access, share);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION) ++failures;
        (*won)[round] = h != INVALID_HANDLE_VALUE;
        sync.arrive_and_wait();  // both have asked before either lets go
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      }
    };
    std::vector<int> won1(500), won2(500);
    std::thread other(racer, c.access2, c.share2, &won2);
    racer(c.access1, c.share1, &won1);
    other.join();
    EXPECT_EQ(failures.load(), 0);
    int wrong = 0;
    for (int round = 0; round < 500; ++round) wrong += won1[round] + won2[round] != c.winners;
    EXPECT_EQ(wrong, 0) << c.access1 << "/" << c.share1 << " against " << c.access2 << "/" << c.share2;
  }
}

// A handle that refuses to share writing knows the file's length from its own writes; one that
// shares it sees what the other writers appended.
TEST_F(FilesTest, MovesToTheEndSeeEveryWriterAllowed) {
  PutFile("C:\\log.txt", "ab");
  DWORD n = 0;
  HANDLE log = Open("C:\\log.txt", GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_NE(log, INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetFilePointer(log, 0, nullptr, FILE_END), 2u);
  ASSERT_TRUE(WriteFile(log, "cd", 2, &n, nullptr));
  EXPECT_EQ(SetFilePointer(log, 1, nullptr, FILE_BEGIN), 1u);
  ASSERT_TRUE(SetEndOfFile(log));
  EXPECT_EQ(SetFilePointer(log, 0, nullptr, FILE_END), 1u);
  EXPECT_EQ(SetFilePointer(log, 2, nullptr, FILE_END), 3u);  // past the end: a write fills the gap
  ASSERT_TRUE(WriteFile(log, "e", 1, &n, nullptr));
  EXPECT_EQ(GetFileSize(log, nullptr), 4u);
  CloseHandle(log);
  EXPECT_EQ(FileText("C:\\log.txt"), std::string("a\0\0e", 4));

  HANDLE a = Open("C:\\log.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  HANDLE b = Open("C:\\log.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  SetFilePointer(a, 0, nullptr, FILE_END);
  ASSERT_TRUE(WriteFile(a, "fg", 2, &n, nullptr));
  EXPECT_EQ(SetFilePointer(b, 0, nullptr, FILE_END), 6u);
  ASSERT_TRUE(WriteFile(b, "h", 1, &n, nullptr));
  EXPECT_EQ(GetFileSize(a, nullptr), 7u);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(FileText("C:\\log.txt"), std::string("a\0\0efgh", 7));
}

TEST_F(FilesTest, SharingViolationAcrossProcesses) {
  PutFile("C:\\Palm\\QMR_Control.Ctl", "control");
  int toParent[2], toChild[2];
  ASSERT_EQ(pipe(toParent), 0);
  ASSERT_EQ(pipe(toChild), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = CreateFile("C:\\palm\\qmr_control.ctl", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_EXISTING, 0, nullptr);
    const char ready = h != INVALID_HANDLE_VALUE ? 'y' : 'n';
    (void)!write(toParent[1], &ready, 1);
    char done;
    (void)!read(toChild[0], &done, 1);
    _exit(0);
  }
  // Whatever assertion ends the test early, the child must not outlive it blocked in read().
  struct ChildGuard {
    pid_t pid;
    ~ChildGuard() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  } guard{child};
  // Only the child writes here and reads there: a child that dies early gives end-of-file.
  close(toParent[1]);
  close(toChild[0]);
  char ready = 0;
  ASSERT_EQ(read(toParent[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'y');
  HANDLE h = Open("C:\\Palm\\QMR_Control.Ctl", GENERIC_READ, FILE_SHARE_READ);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(DeleteFile("C:\\Palm\\QMR_Control.Ctl"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

  (void)!write(toChild[1], "x", 1);
  int status = 0;
  waitpid(child, &status, 0);
  guard.pid = 0;
  h = Open("C:\\Palm\\QMR_Control.Ctl", GENERIC_READ, FILE_SHARE_READ);  // the child's handle died with it
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  for (int fd : {toParent[0], toChild[1]}) close(fd);
}

TEST_F(FilesTest, ListingIsSortedWithWindowsWildcards) {
  for (const char* name : {"b.txt", "A.txt", "c.TXT", "Name", "Name.cfg", "_x", "QMR_one.psd"})
    PutFile(std::string("C:\\L\\") + name, "12345");
  ASSERT_TRUE(CreateDirectory("C:\\L\\sub", nullptr));
  ASSERT_TRUE(SetFileAttributes("C:\\L\\b.txt", FILE_ATTRIBUTE_READONLY));
  std::filesystem::create_directories(Root() + "/outside");
  symlink((Root() + "/outside").c_str(), (Root() + "/drive_c/L/link").c_str());

  using Names = std::vector<std::string>;
  struct Case {
    const char* pattern;
    Names names;
  };
  const Names all = {".",    "..",       "A.txt",       "b.txt", "c.TXT", "link",
                     "Name", "Name.cfg", "QMR_one.psd", "sub",   "_x"};
  const Case cases[] = {
      {"C:\\L\\*.*", all},
      {"c:/l/*", all},
      {"C:\\L\\*.txt", {"A.txt", "b.txt", "c.TXT"}},
      {"C:\\L\\?.TXT", {"A.txt", "b.txt", "c.TXT"}},
      {"C:\\L\\name.*", {"Name", "Name.cfg"}},
      {"C:\\L\\QMR*.*", {"QMR_one.psd"}},
      {"C:\\L\\NAME", {"Name"}},
      {"C:\\L\\*.", {".", "..", "link", "Name", "sub", "_x"}},
      {"C:\\L\\zz*", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(List(c.pattern), c.names) << c.pattern;

  WIN32_FIND_DATA data;
  EXPECT_EQ(FindFirstFile("C:\\L\\zz*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFile("C:\\Missing\\*.*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // Attributes and sizes as the listing reports them; the link is never a folder.
  HANDLE h = FindFirstFile("C:\\L\\*", &data);
  std::map<std::string, std::pair<DWORD, DWORD>> seen;
  do seen[data.cFileName] = {data.dwFileAttributes, data.nFileSizeLow};
  while (FindNextFile(h, &data));
  FindClose(h);
  EXPECT_EQ(seen["A.txt"], std::make_pair(FILE_ATTRIBUTE_NORMAL, 5u));
  EXPECT_EQ(seen["b.txt"], std::make_pair(FILE_ATTRIBUTE_READONLY, 5u));
  EXPECT_EQ(seen["sub"].first, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(seen["."].first, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(seen["link"].first, FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributes("C:\\L\\SUB"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(GetFileAttributes("C:\\L\\nothing"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Deleting the link removes the link, not what it points at.
  EXPECT_TRUE(DeleteFile("C:\\L\\link"));
  EXPECT_TRUE(std::filesystem::exists(Root() + "/outside"));
}

TEST_F(FilesTest, CopyMoveAndDelete) {
  PutFile("C:\\D\\a.txt", "alpha");
  PutFile("C:\\D\\b.txt", "beta");
  struct stat before;
  ASSERT_EQ(stat(Host("C:\\D\\a.txt").c_str(), &before), 0);

  EXPECT_FALSE(CopyFile("C:\\D\\a.txt", "C:\\D\\b.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(FileText("C:\\D\\b.txt"), "beta");
  ASSERT_TRUE(CopyFile("c:\\d\\A.TXT", "C:\\D\\b.txt", FALSE));
  EXPECT_EQ(FileText("C:\\D\\b.txt"), "alpha");
  struct stat copied;
  ASSERT_EQ(stat(Host("C:\\D\\b.txt").c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mtime, before.st_mtime);  // a copy keeps the last-write time
  EXPECT_FALSE(CopyFile("C:\\D\\none.txt", "C:\\D\\c.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  EXPECT_FALSE(MoveFile("C:\\D\\a.txt", "C:\\D\\b.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  PutFile("C:\\D\\a.txt", "newer");
  ASSERT_TRUE(MoveFileEx("C:\\D\\a.txt", "C:\\D\\b.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(FileText("C:\\D\\b.txt"), "newer");
  EXPECT_EQ(GetFileAttributes("C:\\D\\a.txt"), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(MoveFile("C:\\D\\b.txt", "C:\\D\\B.TXT"));  // only the case changes
  EXPECT_EQ(List("C:\\D\\*.txt"), std::vector<std::string>{"B.TXT"});
  ASSERT_TRUE(MoveFile("C:\\D", "C:\\Moved"));  // folders move too
  EXPECT_EQ(FileText("C:\\Moved\\b.txt"), "newer");

  ASSERT_TRUE(SetFileAttributes("C:\\Moved\\b.txt", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(DeleteFile("C:\\Moved\\b.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(RemoveDirectory("C:\\Moved"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  ASSERT_TRUE(SetFileAttributes("C:\\Moved\\b.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFile("C:\\Moved\\b.txt"));
  EXPECT_FALSE(DeleteFile("C:\\Moved\\b.txt"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(DeleteFile("C:\\Moved"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CreateDirectory("C:\\Moved", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectory("C:\\No\\Such", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectory("C:\\Moved"));
  EXPECT_FALSE(RemoveDirectory("C:\\"));
}

TEST_F(FilesTest, AtomicReplace) {
  PutFile("C:\\Data\\control.ctl", "version 1");
  HANDLE reader = CreateFile("C:\\Data\\control.ctl", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_TRUE(qm::ReplaceFileAtomically("C:\\data\\CONTROL.CTL", "version 2"));
  char buf[16] = {};
  DWORD n = 0;
  ASSERT_TRUE(ReadFile(reader, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "version 1");  // an open reader keeps the whole old file
  CloseHandle(reader);
  std::string text;
  ASSERT_TRUE(qm::ReadWholeFile("C:\\Data\\control.ctl", &text));
  EXPECT_EQ(text, "version 2");
  EXPECT_EQ(List("C:\\Data\\*.*"),
            (std::vector<std::string>{".", "..", "control.ctl"}));  // no temporary left

  ASSERT_TRUE(SetFileAttributes("C:\\Data\\control.ctl", FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(qm::ReplaceFileAtomically("C:\\Data\\control.ctl", "version 3"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(qm::ReplaceFileAtomically("C:\\Nowhere\\x.ctl", "x"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FilesTest, ProfileStrings) {
  const char* ini = "C:\\Palm\\Jo\\sync.ini";
  PutFile(ini, "; written by hand\r\n[Other]\r\nKey=1\r\n\r\n[Mail]\r\nProfile = \"Outlook Profile\" \r\n");
  char buf[64];
  EXPECT_EQ(GetPrivateProfileString("MAIL", "profile", "", buf, sizeof buf, ini), 15u);
  EXPECT_STREQ(buf, "Outlook Profile");
  EXPECT_EQ(GetPrivateProfileString("Mail", "Profile", "", buf, 8, ini), 7u);  // cut to the buffer
  EXPECT_STREQ(buf, "Outlook");
  EXPECT_EQ(GetPrivateProfileString("Mail", "Missing", "dflt  ", buf, sizeof buf, ini), 4u);
  EXPECT_STREQ(buf, "dflt");
  EXPECT_EQ(GetPrivateProfileInt("Mail", "Activate", 7, ini), 7u);

  ASSERT_TRUE(WritePrivateProfileString("mail", "Activate", "1", ini));
  EXPECT_EQ(GetPrivateProfileInt("Mail", "Activate", 7, ini), 1u);
  ASSERT_TRUE(WritePrivateProfileString("New", "A", "b", ini));
  ASSERT_TRUE(WritePrivateProfileString("Other", "Key", nullptr, ini));
  EXPECT_EQ(FileText(ini),
            "; written by hand\r\n[Other]\r\n\r\n[Mail]\r\nProfile = \"Outlook Profile\" \r\nActivate=1\r\n"
            "\r\n[New]\r\nA=b\r\n");

  EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, ini), 15u);
  EXPECT_EQ(std::string(buf, 16), std::string("Other\0Mail\0New\0\0", 16));
  ASSERT_TRUE(WritePrivateProfileString("Other", nullptr, nullptr, ini));
  EXPECT_EQ(GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, ini), 9u);

  // A bare file name lives in the Windows folder.
  ASSERT_TRUE(CreateDirectory("C:\\WINDOWS", nullptr));
  ASSERT_TRUE(WritePrivateProfileString("S", "K", "v", "app.ini"));
  EXPECT_EQ(FileText("C:\\WINDOWS\\app.ini"), "[S]\r\nK=v\r\n");
  EXPECT_EQ(GetPrivateProfileString("S", "K", "", buf, sizeof buf, "APP.INI"), 1u);

  // A line break would end the line and let the rest stand as a section of its own: refused.
  const std::string before = FileText("C:\\WINDOWS\\app.ini");
  EXPECT_FALSE(WritePrivateProfileString("S", "K", "x\r\n[Faults]\r\nDisconnectAfter=0", "app.ini"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WritePrivateProfileString("S", "K\nY", "v", "app.ini"));
  EXPECT_FALSE(WritePrivateProfileString("S]\n[T", "K", "v", "app.ini"));
  EXPECT_EQ(FileText("C:\\WINDOWS\\app.ini"), before);
}

}  // namespace
