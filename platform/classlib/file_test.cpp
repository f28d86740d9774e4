// File objects on the simulated machine: open modes and sharing, failures as CFileException,
// an archive stored and loaded through a real file, text-mode line ends, and path status.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "platform/classlib/archive.h"
#include "platform/classlib/stdio_file.h"
#include "platform/testing/machine_fixture.h"

namespace {

// Exercises CFile, CStdioFile and CArchive on a simulated machine, checking both the results and
// the bytes left on disk. Put makes the starting files through CFile itself, while HostBytes reads
// them back through a standard stream, outside the classes under test. Thrown turns a thrown
// CFileException into an owned object for the failure checks. The inner scopes matter: they close
// a file before its bytes are compared or it is opened again.
class FileTest : public qm::testing::MachineTest {
 protected:
  std::string HostBytes(const std::string& windowsPath) {
    // Binary mode keeps the host stream from translating line ends, so tests compare the exact
    // bytes.
    std::ifstream in(Host(windowsPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Put(const std::string& windowsPath, const std::string& bytes) {
    CFile f(windowsPath.c_str(), CFile::modeCreate | CFile::modeWrite);
    f.Write(bytes.data(), UINT(bytes.size()));
    f.Close();
  }
};

// Catches the CFileException fn throws and returns it (owned), or null.
template <typename Fn>
std::unique_ptr<CFileException> Thrown(Fn fn) {
  try {
    fn();
  } catch (CFileException* e) {
    // The class library throws by pointer, so the catcher owns the exception. Other exception
    // types pass through to the test framework.
    return std::unique_ptr<CFileException>(e);
  }
  return nullptr;
}

TEST_F(FileTest, ArchiveStoredAndLoadedThroughARealFile) {
  const char* path = "C:\\QMR_Control.Ctl";
  {
    CFile file(path, CFile::modeCreate | CFile::modeReadWrite | CFile::shareExclusive);
    CArchive ar(&file, CArchive::store);
    ar << DWORD(172) << std::string("Jo Smith") << std::string(300, 'z') << WORD(7);
    // Closing the archive flushes its buffer into the file, so it has to come before the file's
    // own Close.
    ar.Close();
    file.Close();
  }
  std::string bytes = HostBytes(path);
  // DWORD 4, one length byte plus 8 letters, a three-byte length prefix plus 300 letters, and WORD
  // 2: 318 bytes.
  ASSERT_EQ(bytes.size(), 4u + 9u + 303u + 2u);
  // 172 is 0xAC, stored low byte first, and 08 is the length of "Jo Smith". The explicit 6 keeps
  // the embedded zeros in the expected string.
  EXPECT_EQ(bytes.substr(0, 6), std::string("\xAC\0\0\0\x08J", 6));

  CFile file(path, CFile::modeReadWrite | CFile::shareDenyWrite);
  CArchive ar(&file, CArchive::load);
  DWORD version;
  std::string name, longText;
  WORD tail;
  ar >> version >> name >> longText >> tail;
  EXPECT_EQ(version, 172u);
  EXPECT_EQ(name, "Jo Smith");
  EXPECT_EQ(longText, std::string(300, 'z'));
  EXPECT_EQ(tail, 7);
  try {
    ar >> version;
    FAIL() << "read past the end";
  } catch (CArchiveException* e) {
    EXPECT_EQ(e->m_cause, CArchiveException::endOfFile);
    e->Delete();
  }
}

TEST_F(FileTest, FileFailureUnderAnArchivePassesThroughAsAFileException) {
  Put("C:\\ro.ctl", "");
  CFile file("C:\\ro.ctl", CFile::modeRead);
  CArchive ar(&file, CArchive::store);
  ar << DWORD(1);  // buffered: nothing reaches the file yet
  // Close writes out the four buffered bytes, and the read-only handle refuses them there.
  auto e = Thrown([&] { ar.Close(); });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_cause, CFileException::accessDenied);
  EXPECT_EQ(e->m_strFileName, "C:\\ro.ctl");
}

TEST_F(FileTest, OpenFailuresFillTheException) {
  // The last row combines modes 1 and 2 into 3, which is no access mode, so it fails with 87
  // (ERROR_INVALID_PARAMETER) and not 2, although the file is missing too.
  const struct {
    const char* path;
    UINT flags;
    int cause;
    LONG osError;
  } cases[] = {
      {"C:\\missing.dat", CFile::modeRead, CFileException::fileNotFound, 2},
      {"C:\\no\\such\\folder\\x.dat", CFile::modeCreate | CFile::modeWrite, CFileException::badPath, 3},
      {"C:\\missing.dat", CFile::modeWrite | CFile::modeReadWrite, CFileException::generic, 87},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(c.path, c.flags, &error));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(error.m_cause, c.cause);
    EXPECT_EQ(error.m_lOsError, c.osError);
    EXPECT_EQ(error.m_strFileName, c.path);
  }
  auto e = Thrown([] { CFile file("C:\\missing.dat", CFile::modeRead); });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
  EXPECT_EQ(e->m_strFileName, "C:\\missing.dat");
}

TEST_F(FileTest, CreateTruncatesUnlessNoTruncate) {
  Put("C:\\a.txt", "hello");
  {
    // modeNoTruncate keeps the five existing bytes. The position still starts at 0, so without
    // SeekToEnd the "!" would overwrite the "h".
    CFile f("C:\\a.txt", CFile::modeCreate | CFile::modeNoTruncate | CFile::modeReadWrite);
    EXPECT_EQ(f.GetLength(), 5u);
    f.SeekToEnd();
    f.Write("!", 1);
  }
  EXPECT_EQ(HostBytes("C:\\a.txt"), "hello!");
  {
    CFile f("C:\\a.txt", CFile::modeCreate | CFile::modeWrite);
    EXPECT_EQ(f.GetLength(), 0u);
  }
  EXPECT_EQ(HostBytes("C:\\a.txt"), "");
}

TEST_F(FileTest, SharingBetweenTwoOpenFiles) {
  Put("C:\\shared.ctl", "data");
  // The first holder reads and writes and lets others only read, as a control-file load does.
  CFile holder("C:\\shared.ctl", CFile::modeReadWrite | CFile::shareDenyWrite);
  // An open succeeds only if the holder's sharing allows the access it asks for and its own
  // sharing allows the access the holder already has.
  const struct {
    UINT flags;
    bool opens;
  } cases[] = {
      {CFile::modeRead | CFile::shareDenyNone, true},
      {CFile::modeReadWrite | CFile::shareDenyWrite, false},  // a second loader
      {CFile::modeRead | CFile::shareDenyWrite, false},       // would deny the holder's writing
      {CFile::modeWrite | CFile::shareDenyNone, false},
      {CFile::modeRead | CFile::shareExclusive, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    CFile second;
    CFileException error;
    EXPECT_EQ(second.Open("C:\\shared.ctl", c.flags, &error) != FALSE, c.opens);
    if (!c.opens) {
      EXPECT_EQ(error.m_cause, CFileException::sharingViolation);
      EXPECT_EQ(error.m_lOsError, 32);
    }
  }
  holder.Close();
  CFile after("C:\\shared.ctl", CFile::modeReadWrite | CFile::shareExclusive);
  EXPECT_TRUE(after.IsOpen());
}

TEST_F(FileTest, ReadWriteSeekAndLength) {
  CFile f("C:\\f.bin", CFile::modeCreate | CFile::modeReadWrite | CFile::shareDenyNone);
  EXPECT_EQ(f.GetFileName(), "f.bin");
  EXPECT_EQ(f.GetFilePath(), "C:\\f.bin");
  f.Write("0123456789", 10);
  EXPECT_EQ(f.GetPosition(), 10u);
  // 10 - 4 = 6, which leaves four bytes before the end, so the read of eight below returns 4.
  EXPECT_EQ(f.Seek(-4, CFile::current), 6);
  char buf[8] = {};
  EXPECT_EQ(f.Read(buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "6789");
  f.SetLength(3);
  EXPECT_EQ(f.GetLength(), 3u);
  // Makes the next read independent of where SetLength left the position.
  f.SeekToBegin();
  EXPECT_EQ(f.Read(buf, sizeof buf), 3u);
  auto e = Thrown([&] { f.Seek(-1, CFile::begin); });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_cause, CFileException::badSeek);

  // f is still open for writing, so the reader has to share writing or its open would fail.
  CFile reader("C:\\f.bin", CFile::modeRead | CFile::shareDenyNone);
  e = Thrown([&] { reader.Write("x", 1); });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_cause, CFileException::accessDenied);
}

TEST_F(FileTest, TextModeWritesCrLfAndReadsLines) {
  // Without a type flag CStdioFile works in text mode, so the first two rows agree; only
  // typeBinary keeps a bare line feed.
  const struct {
    UINT type;
    const char* onDisk;
  } cases[] = {
      {0, "one\r\ntwo\r\n\r\nlast"},
      {CFile::typeText, "one\r\ntwo\r\n\r\nlast"},
      {CFile::typeBinary, "one\ntwo\n\nlast"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    {
      CStdioFile f("C:\\t.txt", CFile::modeCreate | CFile::modeWrite | c.type);
      f.WriteString("one\ntwo\n");
      f.WriteString(std::string("\nlast"));
    }
    EXPECT_EQ(HostBytes("C:\\t.txt"), c.onDisk);

    CStdioFile f("C:\\t.txt", CFile::modeRead | c.type);
    std::vector<std::string> lines;
    std::string line;
    while (f.ReadString(line)) lines.push_back(line);
    // The string form of ReadString drops the line end, and it still returns "last", which has
    // none.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "", "last"}));
  }
}

TEST_F(FileTest, TextModeWritesTextOfAnyLengthWhole) {
  // Around the size at which the translated text no longer fits a small buffer, and text that is
  // nothing but line ends (twice as long on disk).
  for (const size_t n : {0u, 1u, 507u, 508u, 509u, 5000u}) {
    for (const char fill : {'x', '\n'}) {
      SCOPED_TRACE(std::to_string(n) + (fill == '\n' ? " line ends" : " letters"));
      // 507 letters become 512 bytes on disk and 508 become 513, while 508 line ends become 1021.
      const std::string text = std::string(n, fill) + "end\n";
      {
        CStdioFile f("C:\\t.txt", CFile::modeCreate | CFile::modeWrite | CFile::typeText);
        f.Write(text.data(), UINT(text.size()));
      }
      std::string onDisk;
      for (size_t i = 0; i < n; ++i) onDisk += fill == '\n' ? "\r\n" : "x";
      onDisk += "end\r\n";
      EXPECT_EQ(HostBytes("C:\\t.txt"), onDisk);
    }
  }
}

TEST_F(FileTest, TextModeReadKeepsLoneCarriageReturnsAndTracksPosition) {
  Put("C:\\t.txt", "a\rb\r\nc\r\n");
  CStdioFile f("C:\\t.txt", CFile::modeRead);
  char line[16];
  ASSERT_NE(f.ReadString(line, sizeof line), nullptr);
  // The buffer form keeps the line end as a single line feed; only the CR LF pair is folded, not
  // the lone CR.
  EXPECT_STREQ(line, "a\rb\n");
  // The position counts bytes on disk: a, CR, b, CR, LF make 5, though the line holds four
  // characters.
  EXPECT_EQ(f.GetPosition(), 5u);
  // The size includes the terminator, so the line end stays behind for the next call.
  ASSERT_NE(f.ReadString(line, 2), nullptr);  // room for one character
  EXPECT_STREQ(line, "c");
  ASSERT_NE(f.ReadString(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "\n");
  EXPECT_EQ(f.ReadString(line, sizeof line), nullptr);
}

TEST_F(FileTest, StatusRemoveAndRename) {
  Put("C:\\s.dat", "12345");
  CFileStatus status;
  ASSERT_TRUE(CFile::GetStatus("c:\\S.DAT", status));
  EXPECT_EQ(status.m_size, 5);
  // The drive letter keeps the caller's lower case, while S.DAT comes back as s.dat.
  EXPECT_EQ(status.m_szFullName, "c:\\s.dat");  // the name's stored case
  EXPECT_EQ(status.m_attribute & CFile::directory, 0);
  EXPECT_GT(status.m_mtime, 0);
  // A wildcard is not a path, so it must fail even though s.dat would match it.
  EXPECT_FALSE(CFile::GetStatus("C:\\s.*", status));
  EXPECT_FALSE(CFile::GetStatus("C:\\none.dat", status));

  CFileStatus set = status;
  set.m_mtime = 1000000000;
  set.m_attribute = CFile::readOnly;
  CFile::SetStatus("C:\\s.dat", set);
  ASSERT_TRUE(CFile::GetStatus("C:\\s.dat", status));
  EXPECT_EQ(status.m_mtime, 1000000000);
  EXPECT_TRUE(status.m_attribute & CFile::readOnly);
  // Clears read-only again, since Windows refuses to delete a read-only file and Remove follows
  // below.
  set.m_attribute = CFile::normal;
  CFile::SetStatus("C:\\s.dat", set);

  {
    CFile open("C:\\s.dat", CFile::modeRead | CFile::shareDenyNone);
    ASSERT_TRUE(open.GetStatus(status));
    EXPECT_EQ(status.m_size, 5);
    EXPECT_EQ(status.m_mtime, 1000000000);
    // The open file reports the full path with the drive letter as it was given to Open.
    EXPECT_EQ(status.m_szFullName, "C:\\s.dat");
  }
  CFile::Rename("C:\\s.dat", "C:\\t.dat");
  EXPECT_FALSE(CFile::GetStatus("C:\\s.dat", status));
  CFile::Remove("C:\\t.dat");
  auto e = Thrown([] { CFile::Remove("C:\\t.dat"); });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->m_cause, CFileException::fileNotFound);
  EXPECT_EQ(e->m_strFileName, "C:\\t.dat");
}

}  // namespace
