// The text report file writer: a buffered text file with a path and an open mode chosen up front
// (create new, create on the first write, append), an optional title line and time-stamped header
// written when it opens, an optional closing line, and line writes with optional blank lines
// around them. Every operation returns a status (0 or a negative file status); class-library
// file exceptions never leave it. What the lines say is the owner's business.
// The reading side serves the error report viewer: a file opened with the default mode (1) and
// option word reads untranslated, line by line or whole.
// It works on a class-library stdio file that it owns (its own Close returns a status, which the
// file class's void Close cannot be overridden with).
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/stdio_file.h"

namespace qm {

class CPsReportFile {
 public:
  // Open modes.
  static constexpr int32_t kModeCreate = 2;         // create new, truncating
  static constexpr int32_t kModeCreateOnWrite = 3;  // create new on the first write
  static constexpr int32_t kModeAppend = 4;         // keep the contents, write at the end

  // Option word bits.
  static constexpr int32_t kNoHeader = 0x1;
  static constexpr int32_t kTitleLine = 0x10;
  static constexpr int32_t kTimeStamp = 0x100;
  static constexpr int32_t kTrailer = 0x100000;

  // WriteLine flags.
  static constexpr int32_t kLineBefore = 0x1;
  static constexpr int32_t kLineAfter = 0x2;

  CPsReportFile(const std::string& path, int32_t mode, int32_t spare);
  // Closes (trailer included) a file that is open without a fault.
  ~CPsReportFile();
  CPsReportFile(const CPsReportFile&) = delete;
  CPsReportFile& operator=(const CPsReportFile&) = delete;

  int32_t Open(int32_t mode);
  int32_t WriteText(const char* text);
  int32_t WriteText(const std::string& text) { return WriteText(text.c_str()); }
  int32_t WriteLine(const char* text, int32_t flags);
  int32_t Close();
  // The next line without its LF and a trailing CR: 0, -39 at the end of the file (the line is
  // then empty), or the status of a file fault.
  int32_t ReadLine(std::string& line);
  // Opens the file, reads every line and closes it; the lines are joined with CR LF, and empty
  // lines before the first non-empty one are lost. False (and an empty text) when it cannot open.
  bool ReadAll(std::string& text);
  // The class library's set-file-path: the path the file is opened under.
  void SetFilePath(const std::string& path);

  const std::string& Path() const { return m_path; }
  int32_t Mode() const { return m_mode; }
  int32_t Spare() const { return m_spare; }
  bool IsOpenFile() const { return m_open != 0; }
  int32_t Status() const { return m_status; }

  std::string m_title;
  int32_t m_options = kNoHeader;
  UINT m_openFlags = CFile::typeBinary;

 private:
  // Opens through the class library (steps shared by Open and the deferred open of mode 3).
  int32_t OpenNow(bool seekToEnd);
  int32_t WriteHeader();
  // Writes bytes; a file fault becomes the status.
  int32_t Put(const char* bytes, size_t length);

  std::string m_path;
  int32_t m_mode = 1;
  int32_t m_spare = 0;
  int32_t m_open = 0;
  int32_t m_status = 0;
  CStdioFile m_file;
};

}  // namespace qm
