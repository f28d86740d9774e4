// Paths, file helpers, registry helpers and the text utilities.
#include "foundation/ps_path.h"

#include "foundation/test_support.h"
#include "foundation/text_utils.h"

namespace qm {
namespace {

using testing::FoundationTest;

// Checks the path class, the disk and registry helpers and the text utilities against fixed
// results. The PsPathTest cases run on the FoundationTest fixture and prepare their folders, files
// and keys through Win32 calls before the helpers look at them. Their steps build on one another,
// so the order inside a case matters: a key is created before it is written, and files are removed
// before the folders that held them. The text and number cases work on plain strings without the
// fixture.
class PsPathTest : public FoundationTest {};

TEST_F(PsPathTest, JoinsAndSplits) {
  CPsPath empty;
  EXPECT_TRUE(empty.Append("Harrowby.exe"));
  EXPECT_EQ(empty.Text(), "\\Harrowby.exe");
  CPsPath p("C:\\Q\\");
  EXPECT_TRUE(p.Append("x"));
  EXPECT_EQ(p.Text(), "C:\\Q\\x");
  // 3 + 300 = 303 characters, past the limit of 260.
  EXPECT_FALSE(CPsPath("C:\\").Append(std::string(300, 'a')));
  const struct {
    const char *path, *folder, *name;
  } cases[] = {{"C:\\Folder\\", "C:", "Folder"},
               {"C:\\a\\b.txt", "C:\\a", "b.txt"},
               {"a/b", "a", "b"},
               {"C:\\a/b\\c", "C:\\a/b", "c"},
               {"name", "", "name"}};
  // The rows cover a trailing separator, a slash without a backslash, a mix that splits at the
  // backslash, and a bare name with an empty folder.
  for (auto& c : cases) {
    std::string folder, name;
    ASSERT_TRUE(CPsPath(c.path).Split(&folder, &name));
    EXPECT_EQ(folder, c.folder) << c.path;
    EXPECT_EQ(name, c.name) << c.path;
  }
  std::string f, n;
  EXPECT_FALSE(CPsPath("").Split(&f, &n));
  // Cutting the last part off in place, down to nothing.
  CPsPath cut("C:\\a\\b.txt");
  EXPECT_TRUE(cut.GetFolder(&f));
  EXPECT_EQ(f, "C:\\a");
  EXPECT_TRUE(cut.RemoveFileName());
  EXPECT_EQ(cut.Text(), "C:\\a");
  EXPECT_TRUE(cut.RemoveFileName());
  EXPECT_EQ(cut.Text(), "C:");
  // "C:" holds no separator, so the third cut empties the text and reports false.
  EXPECT_FALSE(cut.RemoveFileName());
  EXPECT_FALSE(cut.GetFolder(&f));
}

TEST_F(PsPathTest, FoldersFilesAndTrees) {
  CreateDirectory("C:\\qm\\tree", nullptr);
  CreateDirectory("C:\\qm\\tree\\sub", nullptr);
  WriteBytes("C:\\qm\\tree\\a.txt", {1});
  WriteBytes("C:\\qm\\tree\\sub\\b.txt", {2});
  // Windows refuses to delete a read-only file, so the later removal succeeds only if the
  // attribute is cleared first.
  SetFileAttributes("C:\\qm\\tree\\a.txt", FILE_ATTRIBUTE_READONLY);
  // The trailing backslash also exercises the trimming in GetStatus and the joining in Append.
  CPsPath tree("C:\\qm\\tree\\");
  int32_t files = 0, folders = 0;
  EXPECT_TRUE(tree.IsDirectory());
  EXPECT_FALSE(tree.IsFile());
  EXPECT_TRUE(CPsPath("C:\\qm\\tree\\a.txt").IsFile());
  // One file plus one folder; b.txt lies a level deeper and is not counted.
  EXPECT_EQ(tree.CountEntries(&files, &folders), 2);
  EXPECT_EQ(files, 1);
  EXPECT_EQ(folders, 1);
  tree.RemoveDirectoryTree(1);  // files only, read-only ones too
  EXPECT_FALSE(FileExists("C:\\qm\\tree\\a.txt"));
  EXPECT_TRUE(CPsPath("C:\\qm\\tree\\sub").IsDirectory());
  // "sub" can go because the first pass already deleted b.txt inside it. With the two passes
  // swapped it would still be there.
  tree.RemoveDirectoryTree(2);
  EXPECT_EQ(tree.CountEntries(), 0);
  EXPECT_EQ(DeleteFileIfExists("C:\\qm\\none.txt"), 1);
  // A drive that cannot be queried gives -1, which passes too; what is ruled out is 0.
  EXPECT_NE(GetDiskSpace("C:\\qm\\x", true), 0);
}

TEST_F(PsPathTest, RegistryAndInstallPath) {
  // Starting from 5 shows that the output is reset to 0 even though the key is missing.
  int32_t v = 5;
  EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, "Software\\Missing", "X", &v), LONG(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(v, 0);
  HKEY key;
  // The write helper opens keys without creating them, so the key has to exist first.
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, kProductKey, &key), 0);
  RegCloseKey(key);
  // A negative number checks that the high bytes survive the trip through four separate bytes.
  EXPECT_EQ(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, "TraceLevel", -2), 0);
  EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kProductKey, "TraceLevel", &v), 0);
  EXPECT_EQ(v, -2);
  std::string path;
  GetInstallPath(&path, "Harrowby.exe", false);
  EXPECT_EQ(path, "");  // no folder: nothing to start from the drive root
  const char kFolder[] = "C:\\Q";
  // The current key exists by now but has no "Path", so the folder has to come from the older key.
  ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, kProductKeyOld, &key), 0);
  // sizeof counts the terminator: 5 bytes for "C:\Q".
  RegSetValueEx(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(kFolder), sizeof kFolder);
  RegCloseKey(key);
  GetInstallPath(&path, "Harrowby.exe", false);
  EXPECT_EQ(path, "C:\\Q\\Harrowby.exe");
  EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kProductKeyOld, "Path", &path), 0);
  EXPECT_EQ(path, "C:\\Q");
}

TEST_F(PsPathTest, LongTextsReadWhole) {
  // The lengths surround the reader's first buffer of 512 bytes: 511 characters and a terminator
  // just fit, 512 need the second query.
  for (size_t length : {size_t(0), size_t(511), size_t(512), size_t(5000)}) {
    const std::string value(length, 'x');
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kProductKey, "Text", value), 0);
    // Old content shows that the output is replaced, also by the empty text.
    std::string text = "old";
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, kProductKey, "Text", &text), 0);
    EXPECT_EQ(text, value) << length;
  }
}

TEST_F(PsPathTest, DrivesNamesExtensionsAndArguments) {
  struct Case {
    const char* path;
    const char* drive;
    const char* folder;
    const char* base;
    const char* extension;
    const char* stripped;
  } cases[] = {
      {"D:\\Palm\\HotSync.exe -x", "D:", "D:\\Palm", "HotSync", "exe", "D:\\Palm\\HotSync.exe"},
      {"c:\\a.b\\file", "c:", "c:\\a.b", "", "", "c:\\a.b\\."},
      {"\\\\server\\share\\x.txt", "", "\\\\server\\share", "x", "txt", "\\\\server\\share\\x.txt"},
      // Arguments holding a slash move the split into them: such a path is not repaired.
      {"C:\\P\\H.exe /a/b", "C:", "C:\\P\\H.exe /a", "", "", "C:\\P\\H.exe /a\\."},
      {"1:x", "", "", "", "", "\\."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CPsPath path(c.path);
    EXPECT_EQ(path.GetDrive(), c.drive);
    std::string folder, base, extension;
    path.SplitName(&folder, &base, &extension);
    EXPECT_EQ(folder, c.folder);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(extension, c.extension);
    EXPECT_EQ(path.GetFolderPart(), c.folder);
    // Comes last because it rewrites the path that the checks above read.
    path.StripArguments();
    EXPECT_EQ(path.Text(), c.stripped);
  }
  EXPECT_EQ(CPsPath("C:\\x\\name").GetBaseName(), "name");
  // The last dot is the one before "txt", and the blank ends the extension.
  EXPECT_EQ(CPsPath::GetExtension("a.b\\c.txt more"), "txt");
  ASSERT_TRUE(SetCurrentDirectory("C:\\qm"));
  CPsPath current;
  EXPECT_TRUE(current.GetCurrentDirectory());
  EXPECT_EQ(current.Text(), "C:\\qm");
}

TEST(TextUtils, LineBreaksAndControlCharacters) {
  std::string t = "text\r\n\r\n\r\n";
  EXPECT_TRUE(TrimTrailingLineBreaks(&t, 1));
  EXPECT_EQ(t, "text\r\n");
  // One line break is left, which is the number to keep, so nothing is cut and the result is
  // false.
  EXPECT_FALSE(TrimTrailingLineBreaks(&t, 1));
  EXPECT_FALSE(TrimTrailingLineBreaks(&t, -1));
  std::string m = "\t\r\n";
  // "[Tab]" is 5 characters, "[Cr]" and "[Lf]" are 4 each: 13.
  EXPECT_EQ(MarkControlChars(&m), 13);
  EXPECT_EQ(m, "[Tab][Cr][Lf]");
  std::string text = "first\r\nsecond", line;
  EXPECT_EQ(SplitFirstLine(&text, &line, 10), 5);
  EXPECT_EQ(line, "first");
  EXPECT_EQ(text, "second");
  std::string tabs(60, '\t');
  // 60 tabs at 5 characters for "[Tab]" make 300.
  EXPECT_EQ(SplitFirstLine(&tabs, &line, 60), 300);  // the marked line grows past n
  EXPECT_EQ(CompareNoCase("straße", "STRASSE") != 0, true);
  EXPECT_EQ(CompareNoCase("\xe9t\xe9", "\xc9T\xc9"), 0);
  EXPECT_TRUE(IsAllDigits("0123"));
  EXPECT_FALSE(IsAllDigits(""));
}

TEST(ReadInt32Test, ReadsLikeAtoiAndClampsTo32Bits) {
  const std::pair<const char*, int32_t> cases[] = {{"12", 12},
                                                   {" -7x", -7},
                                                   {"+3", 3},
                                                   {"abc", 0},
                                                   {"", 0},
                                                   {"12abc", 12},
                                                   {"- 5", 0},
                                                   {"2147483647", INT32_MAX},
                                                   {"2147483648", INT32_MAX},
                                                   {"-2147483648", INT32_MIN},
                                                   {"-99999999999999999999", INT32_MIN},
                                                   {"4294967297", INT32_MAX}};
  // 4294967297 is 2^32 + 1: cutting it to 32 bits would give 1, so INT32_MAX shows that the value
  // is clamped.
  for (const auto& [text, value] : cases) EXPECT_EQ(ReadInt32(text), value) << text;
  EXPECT_EQ(ReadInt32(nullptr), 0);
}

}  // namespace
}  // namespace qm
