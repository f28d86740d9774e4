// The analyzer's record of one file: whether it exists, its attributes, times and size, and the
// eight texts of its version block, and the report lines that describe it the same way wherever
// a checker examines a file.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/version_info.h"
#include "platform/classlib/file.h"

namespace qm {

class CQMRFileInfo : public VersionTexts {
 public:
  CQMRFileInfo();
  explicit CQMRFileInfo(const std::string& fileName);
  ~CQMRFileInfo();

  void Clear();
  void SetFileName(const std::string& fileName);
  // 1 when the file was found and its version block read, else 0.
  int32_t GetFileInfo();
  int32_t GetFileInfo(const std::string& fileName);
  int32_t GetFileInfo(const std::string& fileName, std::string* text, int32_t detail);
  // Replaces the text with the file's report: one line, and with detail > 0 its detail lines.
  void ReportFileInfo(std::string* text, int32_t detail) const;
  int32_t GetLastModTime() const;
  int32_t GetSize() const;

  std::string m_fileName;
  int32_t m_found = 0;
  DWORD m_lastError = 0;
  CFileStatus m_status;
};

}  // namespace qm
