// File information records: which block the version texts come from, the result with and
// without a block, and the report lines at both detail levels.
#include "analyzer/file_info.h"

#include "analyzer/analyzer_test_support.h"

namespace qm {
namespace {

class FileInfoTest : public testing::AnalyzerTest {
 protected:
  void Make(const std::string& windowsPath, const VersionBlock* block) {
    PutFile(windowsPath, "MZ contents");
    if (block) {
      ASSERT_TRUE(WriteVersionBlock(Host(windowsPath), *block));
    }
  }
};

TEST_F(FileInfoTest, VersionBlocksAndResults) {
  const VersionBlock standard = StandardVersionBlock("2.507", "2,5,0,172", "Morlith", "Conduit", "Pellory",
                                                     "Copyright Morlith", "Pellory.dll", "Quillmere");
  VersionBlock onlyE4;  // no translation table, texts under "040904E4"
  onlyE4.values = {{"040904E4", "FileVersion", "4.20"}, {"040904E4", "CompanyName", "Maker"}};
  VersionBlock elsewhere;  // the translation names a block without texts: the fallbacks answer
  elsewhere.translations = {{0x0407, 0x04E4}};
  elsewhere.values = {{"040904b0", "FileVersion", "1.0"}, {"00000000", "ProductVersion", "lost"}};
  VersionBlock empty;  // a block without any texts
  empty.translations = {{0x0409, 0x04B0}};
  Make("C:\\a\\Pellory.dll", &standard);
  Make("C:\\a\\E4.dll", &onlyE4);
  Make("C:\\a\\Else.dll", &elsewhere);
  Make("C:\\a\\Empty.dll", &empty);
  Make("C:\\a\\Plain.txt", nullptr);
  struct Case {
    const char* path;
    int32_t result;
    const char* line;
  } cases[] = {
      {"C:\\a\\Pellory.dll", 1, "Pellory.dll     \"2.507\" (2,5,0,172)               C:\\a\\Pellory.dll"},
      {"C:\\a\\E4.dll", 1, "E4.dll          \"4.20\" ()                         C:\\a\\E4.dll"},
      {"C:\\a\\Else.dll", 1, "Else.dll        \"1.0\" ()                          C:\\a\\Else.dll"},
      {"C:\\a\\Empty.dll", 1, "Empty.dll       \"\" ()                             C:\\a\\Empty.dll"},
      {"C:\\a\\Plain.txt", 0, "Plain.txt       \"\" ()                             C:\\a\\Plain.txt"},
      {"C:\\a", 0, "a               \"\" ()                             C:\\a"},  // a folder
      {"C:\\a\\Missing.dll", 0, "Missing.dll     File Not Found, error = 0x00000000  C:\\a\\Missing.dll"},
      {"C:\\a\\AVeryLongModuleName.dll", 0,
       "AVeryLongModuleName.dll File Not Found, error = 0x00000000  C:\\a\\AVeryLongModuleName.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CQMRFileInfo info;
    std::string text;
    EXPECT_EQ(info.GetFileInfo(c.path, &text, 0), c.result);
    EXPECT_EQ(text, c.line);
  }
  CQMRFileInfo e4("C:\\a\\E4.dll");
  EXPECT_EQ(e4.m_found, 0);  // naming the file reads nothing
  e4.GetFileInfo();
  EXPECT_EQ(e4.m_companyName, "Maker");
  CQMRFileInfo plain;
  plain.GetFileInfo("C:\\a\\Plain.txt");
  EXPECT_EQ(plain.m_found, 1);
  EXPECT_NE(plain.m_lastError, 0u);
  EXPECT_EQ(plain.GetSize(), 11);

  // A name past 260 bytes is cut before the version query, and the record still answers.
  CQMRFileInfo longName;
  EXPECT_EQ(longName.GetFileInfo("C:\\" + std::string(300, 'x')), 0);
  EXPECT_EQ(longName.GetSize(), 0);
}

TEST_F(FileInfoTest, DetailLinesWithDatesSizeAndAttributes) {
  const VersionBlock block = StandardVersionBlock("2.507", "2,5,0,172", "Morlith", "Conduit", "Pellory",
                                                  "Copyright Morlith", "Pellory.dll", "Quillmere");
  Make("C:\\a\\Pellory.dll", &block);
  ASSERT_TRUE(SetFileAttributes("C:\\a\\Pellory.dll", FILE_ATTRIBUTE_READONLY));
  CFileStatus status;
  ASSERT_TRUE(CFile::GetStatus("C:\\a\\Pellory.dll", status));
  CQMRFileInfo info;
  std::string text;
  info.GetFileInfo("C:\\a\\Pellory.dll", &text, 1);
  // The times: the creation time the platform may not know prints zeros; the others are the file's.
  info.m_status.m_ctime = 0;
  info.m_status.m_mtime = info.m_status.m_atime = 1136073600;  // 2005-12-31 19:00 local
  info.ReportFileInfo(&text, 1);
  EXPECT_EQ(text,
            "Pellory.dll     \"2.507\" (2,5,0,172)               C:\\a\\Pellory.dll\r\n"
            "    Created: 00/00/0000, Modified: 12/31/2005, Accessed: 12/31/2005\r\n"
            "    Quillmere\r\n    Morlith\r\n    Conduit\r\n    Copyright Morlith\r\n    Pellory.dll\r\n"
            "    Pellory\r\n    Size = " +
                std::to_string(status.m_size) + " Bytes\r\n    ReadOnly \r\n");
  info.m_status.m_attribute = CFile::directory | CFile::hidden;
  info.ReportFileInfo(&text, 1);
  EXPECT_NE(text.find("    Hidden Directory \r\n"), std::string::npos);
  info.m_status.m_attribute = CFile::volume;  // bit 8 alone gives no line
  info.ReportFileInfo(&text, 1);
  EXPECT_EQ(text.find("Hidden"), std::string::npos);
  EXPECT_EQ(text.rfind(" Bytes\r\n"), text.size() - 8);
}

}  // namespace
}  // namespace qm
