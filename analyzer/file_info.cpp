// File information records. The version texts come through the foundation's one lookup
// (translation first, then the fixed blocks), which the foundation's own reader shares; this
// record differs in its result: 1 only when the file has a version block.
#include "analyzer/file_info.h"

#include <cstdio>
#include <vector>

#include "analyzer/call_tracker.h"
#include "analyzer/reply.h"
#include "foundation/dd_date.h"
#include "foundation/ps_path.h"
#include "foundation/version_info.h"

namespace qm {

namespace {

// Fills a record with one file's status and version texts and turns it into report lines. Naming a
// file only clears the record; GetFileInfo does the reading, and ReportFileInfo works from the
// stored fields alone, so it can be repeated at another detail level. m_found tells whether the
// file exists, while the result of GetFileInfo also needs a version block, so the two can differ.
std::string DateText(int32_t time) {
  std::string text;
  CDDate(int64_t(time)).Format(&text, 0);
  return text;
}

}  // namespace

CQMRFileInfo::CQMRFileInfo() { QMR_TRACE("CQMRFileInfo::CQMRFileInfo"); }

CQMRFileInfo::CQMRFileInfo(const std::string& fileName) {
  QMR_TRACE("CQMRFileInfo::CQMRFileInfo");
  SetFileName(fileName);
}

CQMRFileInfo::~CQMRFileInfo() { QMR_TRACE("CQMRFileInfo::~CQMRFileInfo"); }

// Leaves m_fileName alone, because GetFileInfo clears the record and then still needs the name.
void CQMRFileInfo::Clear() {
  QMR_TRACE("CQMRFileInfo::Clear");
  m_found = 0;
  m_lastError = 0;
  m_status = CFileStatus();
  ClearTexts();
}

void CQMRFileInfo::SetFileName(const std::string& fileName) {
  QMR_TRACE("CQMRFileInfo::SetFileName");
  Clear();
  m_fileName = fileName;
}

int32_t CQMRFileInfo::GetFileInfo() {
  QMR_TRACE("CQMRFileInfo::GetFileInfo");
  Clear();
  // On this exit m_lastError is still 0 from Clear, so the report of a missing file shows error
  // 0x00000000.
  if (!CFile::GetStatus(m_fileName.c_str(), m_status)) return 0;
  m_found = 1;
  // Only the version query gets the shortened name of at most 259 characters; the status query
  // above uses the full one.
  const std::string name = m_fileName.substr(0, MAX_PATH - 1);
  std::vector<char> data;
  // m_found stays 1 here, so a plain text file returns 0 but still reports its size and times.
  if (!LoadVersionBlock(name, &data, &m_lastError)) return 0;
  ReadVersionValues(data.data(), this);
  return m_found;
}

int32_t CQMRFileInfo::GetFileInfo(const std::string& fileName) {
  QMR_TRACE("CQMRFileInfo::GetFileInfo");
  SetFileName(fileName);
  return GetFileInfo();
}

int32_t CQMRFileInfo::GetFileInfo(const std::string& fileName, std::string* text, int32_t detail) {
  QMR_TRACE("CQMRFileInfo::GetFileInfo");
  SetFileName(fileName);
  // The result is held back because the report is written for failures too.
  const int32_t result = GetFileInfo();
  ReportFileInfo(text, detail);
  return result;
}

void CQMRFileInfo::ReportFileInfo(std::string* text, int32_t detail) const {
  QMR_TRACE("CQMRFileInfo::ReportFileInfo");
  if (!text) return;
  char line[1024];
  *text = CPsPath(m_fileName).GetFileName() + " ";
  // A name that already passes column 16 keeps the single space added above as its separator.
  CQMRReply::PadTo(text, 16);
  if (!m_found) {
    std::snprintf(line, sizeof line, "File Not Found, error = 0x%08x  %s", unsigned(m_lastError),
                  m_fileName.c_str());
    *text += line;
    return;
  }
  *text += "\"" + m_fileVersion + "\" (" + m_productVersion + ") ";
  CQMRReply::PadTo(text, 50);
  *text += m_fileName;
  // Any detail above 0 gives the same lines, so callers passing 1 and 2 get equal reports.
  if (detail <= 0) return;
  const std::string created = DateText(m_status.m_ctime), modified = DateText(m_status.m_mtime),
                    accessed = DateText(m_status.m_atime);
  std::snprintf(line, sizeof line, "Created: %s, Modified: %s, Accessed: %s", created.c_str(),
                modified.c_str(), accessed.c_str());
  CQMRReply::AddLine(text, line, 4);
  for (const std::string* value : {&m_productName, &m_companyName, &m_fileDescription, &m_legalCopyright,
                                   &m_originalFilename, &m_internalName})
    CQMRReply::AddLine(text, value->c_str(), 4);
  std::snprintf(line, sizeof line, "Size = %d Bytes", int32_t(m_status.m_size));
  CQMRReply::AddLine(text, line, 4);
  std::string attributes;
  const BYTE a = m_status.m_attribute;
  if (a & CFile::readOnly) attributes += "ReadOnly ";
  if (a & CFile::hidden) attributes += "Hidden ";
  if (a & CFile::system) attributes += "System ";
  if (a & CFile::directory) attributes += "Directory ";
  // The volume bit passes the mask but has no word above, so the second test keeps an empty line
  // out of the report.
  if ((a & 0x1F) && !attributes.empty()) CQMRReply::AddLine(text, attributes.c_str(), 4);
}

// Gives 0 both for a missing file and for a record that was named but not yet read.
int32_t CQMRFileInfo::GetLastModTime() const {
  QMR_TRACE("CQMRFileInfo::GetLastModTime");
  return m_found ? m_status.m_mtime : 0;
}

int32_t CQMRFileInfo::GetSize() const {
  QMR_TRACE("CQMRFileInfo::GetSize");
  return m_found ? int32_t(m_status.m_size) : 0;
}

}  // namespace qm
