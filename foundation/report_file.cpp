// The text report file writer. The open flags start untranslated (no CR LF conversion): the
// owners write their own CR LF. A fault leaves the file open and recorded in the status; the
// destructor then leaves the clean-up to the class library instead of writing a trailer.
#include "foundation/report_file.h"

#include <cstdio>

#include "foundation/control_file.h"
#include "platform/win32/win_clock.h"

namespace qm {

namespace {

constexpr UINT kCreateWrite = CFile::modeCreate | CFile::modeWrite;
constexpr UINT kCreateKeepWrite = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite;

// The status of any class-library exception caught around a file call; the exception is deleted.
int32_t StatusOf(CException* e) {
  int32_t status = kIoError;
  if (auto* file = dynamic_cast<CFileException*>(e)) status = FileExceptionToStatus(file->m_cause);
  e->Delete();
  return status;
}

}  // namespace

CPsReportFile::CPsReportFile(const std::string& path, int32_t mode, int32_t spare)
    : m_path(path), m_mode(mode), m_spare(spare) {}

CPsReportFile::~CPsReportFile() {
  if (m_open && m_status == 0) Close();
  // A file left open by a fault is closed by the file object, ignoring further faults.
}

void CPsReportFile::SetFilePath(const std::string& path) { m_path = path; }

int32_t CPsReportFile::Open(int32_t mode) {
  if (m_open) return 0;
  if (mode != 0) m_mode = mode;
  if (m_mode == kModeCreate || m_mode == kModeCreateOnWrite)
    m_openFlags |= kCreateWrite;
  else if (m_mode == kModeAppend)
    m_openFlags |= kCreateKeepWrite;
  if (m_mode == kModeCreateOnWrite) return 0;
  return OpenNow(m_mode == kModeAppend);
}

int32_t CPsReportFile::OpenNow(bool seekToEnd) {
  if (m_open) return 1;
  CFileException error;
  if (!m_file.Open(m_path.c_str(), m_openFlags, &error)) {
    m_status = FileExceptionToStatus(error.m_cause);
    return m_status;
  }
  m_open = 1;
  m_status = 0;
  if (seekToEnd) {
    try {
      m_file.SeekToEnd();
    } catch (CException* e) {
      return m_status = StatusOf(e);
    }
  }
  return WriteHeader();
}

int32_t CPsReportFile::WriteHeader() {
  if (m_options & kNoHeader) return 0;
  if ((m_options & kTitleLine) && !m_title.empty()) {
    if (int32_t status = WriteLine(m_title.c_str(), 0)) return status;
  }
  if (m_options & kTimeStamp) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    std::string header = "* " + m_path + " at ";
    char when[64];
    std::snprintf(when, sizeof when, "%d/%d/%d %d:%02d\r\n", now.wMonth, now.wDay, now.wYear, now.wHour,
                  now.wMinute);
    header += when;
    return WriteLine(header.c_str(), 0);
  }
  return 0;
}

int32_t CPsReportFile::Put(const char* bytes, size_t length) {
  try {
    m_file.Write(bytes, UINT(length));
  } catch (CException* e) {
    m_status = StatusOf(e);
  }
  return m_status;
}

int32_t CPsReportFile::WriteText(const char* text) {
  if (!m_open) {
    // A write that cannot reach a file reports the fault that kept it closed.
    if (m_mode != kModeCreateOnWrite) return m_status;
    if (int32_t status = OpenNow(false)) return status;
  }
  const std::string bytes = text ? text : "";
  return Put(bytes.data(), bytes.size());
}

int32_t CPsReportFile::WriteLine(const char* text, int32_t flags) {
  if (flags & kLineBefore) WriteText("\r\n");
  int32_t status = text ? WriteText(text) : 0;
  if (status == 0) {
    status = WriteText("\r\n");
    if (status == 0 && (flags & kLineAfter)) status = WriteText("\r\n");
  }
  return status;
}

int32_t CPsReportFile::ReadLine(std::string& line) {
  line.clear();
  try {
    if (!m_file.ReadString(line)) return kEndOfFile;
  } catch (CException* e) {
    line.clear();
    return m_status = StatusOf(e);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return 0;
}

bool CPsReportFile::ReadAll(std::string& text) {
  text.clear();
  if (Open(0) != 0 || !m_open) return false;
  std::string line;
  while (ReadLine(line) == 0) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  Close();
  return true;
}

int32_t CPsReportFile::Close() {
  if (!m_open) return 0;
  if (m_options & kTrailer) {
    if (int32_t status = WriteLine("\r\n* End of File", 0)) return status;
  }
  m_open = 0;
  m_status = 0;
  try {
    m_file.Close();
  } catch (CException* e) {
    m_status = StatusOf(e);
  }
  return m_status;
}

}  // namespace qm
