// CFile over the simulated machine's Win32 file calls: open flags to access, sharing and creation,
// Win32 failures to CFileException, and the status of a path.
#include "platform/classlib/file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/win32/file_stamp.h"
#include "platform/win32/win_files.h"
#include "platform/win32/win_machine.h"

// Wraps a Win32 file handle and turns failed calls into CFileException. Open translates the flag
// word into CreateFile arguments and stores the handle and full path, which the instance methods
// then use. Most failures go through ThrowLastErrorFor, which reads GetLastError and attaches the
// file name; Open and both GetStatus forms return FALSE instead. A handle equal to hFileNull marks
// a closed object, and Close, Abort and the destructor rely on that. The static methods work on a
// path without any open object.
IMPLEMENT_DYNAMIC(CFile, CObject)

HANDLE const CFile::hFileNull = nullptr;

namespace {

int32_t Seconds32(const FILETIME& time) {
  const int64_t seconds = qm::UnixFromFileTime(time);
  // Times before 1970 become 0 and those beyond 32 bits stop at INT32_MAX instead of wrapping.
  // SetStatus reads 0 as "leave this time alone".
  return int32_t(std::clamp<int64_t>(seconds, 0, INT32_MAX));
}

// Whether a name is already what GetFullPathName makes of it: "X:\" and names joined by single
// backslashes, no "." or ".." part and no backslash at the end. The log writers name their files
// so, every line.
bool AlreadyFull(const char* name) {
  // The tests run left to right and stop at the first mismatch, so a name shorter than three
  // characters is not read past its NUL.
  if (!std::isalpha(static_cast<unsigned char>(name[0])) || name[1] != ':' || name[2] != '\\') return false;
  const char* part = name + 3;
  for (const char* p = part;; ++p) {
    if (*p == '/') return false;
    if (*p != '\\' && *p != '\0') continue;
    const size_t length = size_t(p - part);
    // "C:\" passes because the empty part sits right after the root; "C:\a\" and "C:\a\\b" have an
    // empty part further on and fail.
    if (length == 0) return *p == '\0' && p == name + 3;  // "X:\" alone, or an empty part
    // Rejects exactly "." and ".."; a part such as ".x" or "..." goes through.
    if (part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.'))) return false;
    if (*p == '\0') return true;
    part = p + 1;
  }
}

std::string FullPath(const char* name) {
  if (AlreadyFull(name)) return name;
  char buffer[MAX_PATH + 1];
  const DWORD n = GetFullPathName(name, sizeof buffer, buffer, nullptr);
  // GetFullPathName returns the size it needs when the buffer is too small, so an n of sizeof
  // buffer or more means no usable text; the name is then kept as given.
  return (n > 0 && n < sizeof buffer) ? std::string(buffer, n) : std::string(name);
}

[[noreturn]] void ThrowLastErrorFor(const char* name) {
  // Read before anything else, since another system call could replace the thread's last error.
  const DWORD error = GetLastError();
  AfxThrowFileException(CFileException::OsErrorToException(LONG(error)), LONG(error), name);
}

}  // namespace

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(FALSE) {}

// Takes over the handle: the destructor will close it. No name is known, so errors from this
// object carry an empty one.
CFile::CFile(HANDLE hFile) : m_hFile(hFile), m_bCloseOnDelete(TRUE) {}

// Once the delegated CFile() finishes, C++ runs the destructor even if OpenOrThrow throws; m_hFile
// is still null then, so it closes nothing.
CFile::CFile(const char* lpszFileName, UINT nOpenFlags) : CFile() { OpenOrThrow(lpszFileName, nOpenFlags); }

void CFile::OpenOrThrow(const char* lpszFileName, UINT nOpenFlags) {
  CFileException error;
  if (!Open(lpszFileName, nOpenFlags, &error)) {
    // The local error object dies with this frame, so its fields go into a new heap exception that
    // the catcher can Delete().
    AfxThrowFileException(error.m_cause, error.m_lOsError, error.m_strFileName.c_str());
  }
}

CFile::~CFile() {
  // Abort, not Close: Close may throw, and an exception leaving a destructor ends the program.
  if (m_hFile != hFileNull && m_bCloseOnDelete) Abort();
}

BOOL CFile::Open(const char* lpszFileName, UINT nOpenFlags, CFileException* pError) {
  const auto fail = [&](DWORD error) {
    if (pError != nullptr) {
      pError->m_cause = CFileException::OsErrorToException(LONG(error));
      pError->m_lOsError = LONG(error);
      pError->m_strFileName = lpszFileName ? lpszFileName : "";
    }
    return FALSE;
  };
  // The earlier file is let go before the arguments are checked, so a failed Open leaves the
  // object closed.
  if (m_hFile != hFileNull) Abort();
  if (lpszFileName == nullptr || *lpszFileName == '\0') return fail(ERROR_PATH_NOT_FOUND);

  DWORD access = 0;
  // The access mode is one value in the low two bits, not a set of flags, so it is compared whole.
  switch (nOpenFlags & 3) {
    case modeRead:
      access = GENERIC_READ;
      break;
    case modeWrite:
      access = GENERIC_WRITE;
      break;
    case modeReadWrite:
      access = GENERIC_READ | GENERIC_WRITE;
      break;
    default:
      return fail(ERROR_INVALID_PARAMETER);
  }
  DWORD share = 0;
  // Win32 names what others may do, the flags what they may not: denying write leaves
  // FILE_SHARE_READ. The first two cases share nothing.
  switch (nOpenFlags & 0x70) {
    case shareCompat:
    case shareExclusive:
      break;
    case shareDenyWrite:
      share = FILE_SHARE_READ;
      break;
    case shareDenyRead:
      share = FILE_SHARE_WRITE;
      break;
    case shareDenyNone:
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      break;
    default:
      return fail(ERROR_INVALID_PARAMETER);
  }
  DWORD disposition = OPEN_EXISTING;
  // OPEN_ALWAYS keeps existing content and CREATE_ALWAYS empties the file. modeNoTruncate has no
  // effect without modeCreate.
  if (nOpenFlags & modeCreate) disposition = (nOpenFlags & modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;

  HANDLE h = CreateFile(lpszFileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFile signals failure with INVALID_HANDLE_VALUE; null is refused too because it means
  // "closed" here.
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return fail(GetLastError());
  m_hFile = h;
  m_bCloseOnDelete = TRUE;
  // The full path keeps later lookups by name independent of the current directory.
  m_strFileName = FullPath(lpszFileName);
  return TRUE;
}

void CFile::ThrowLastError() const { ThrowLastErrorFor(m_strFileName.c_str()); }

UINT CFile::Read(void* lpBuf, UINT nCount) {
  if (nCount == 0) return 0;
  DWORD read = 0;
  if (!ReadFile(m_hFile, lpBuf, nCount, &read, nullptr)) ThrowLastError();
  // May be less than nCount; at the end of the file it is 0, with no exception.
  return read;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
  if (nCount == 0) return;
  DWORD written = 0;
  if (!WriteFile(m_hFile, lpBuf, nCount, &written, nullptr)) ThrowLastError();
  // A write that succeeds but falls short is reported as a full disk.
  if (written < nCount) {
    AfxThrowFileException(CFileException::diskFull, LONG(ERROR_DISK_FULL), m_strFileName.c_str());
  }
}

LONG CFile::Seek(LONG lOff, UINT nFrom) {
  if (nFrom > end)
    AfxThrowFileException(CFileException::badSeek, LONG(ERROR_INVALID_PARAMETER), m_strFileName.c_str());
  // 0xFFFFFFFF can be a real position as well as the failure value. Clearing the last error first
  // lets the test below tell them apart and ignore a stale error; the size and position queries do
  // the same.
  SetLastError(ERROR_SUCCESS);
  const DWORD pos = SetFilePointer(m_hFile, lOff, nullptr, nFrom);
  if (pos == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) ThrowLastError();
  return LONG(pos);
}

DWORD CFile::GetLength() const {
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetFileSize(m_hFile, nullptr);
  if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) ThrowLastError();
  return size;
}

DWORD CFile::GetPosition() const {
  SetLastError(ERROR_SUCCESS);
  // Moving by 0 from the current position changes nothing and returns where the pointer is.
  const DWORD pos = SetFilePointer(m_hFile, 0, nullptr, FILE_CURRENT);
  if (pos == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) ThrowLastError();
  return pos;
}

void CFile::SetLength(DWORD dwNewLen) {
  // SetEndOfFile cuts or extends at the file pointer, so the seek must come first; the position
  // stays at the new end.
  Seek(LONG(dwNewLen), begin);
  if (!SetEndOfFile(m_hFile)) ThrowLastError();
}

void CFile::Flush() {
  if (m_hFile == hFileNull) return;
  if (!FlushFileBuffers(m_hFile)) ThrowLastError();
}

void CFile::Close() {
  if (m_hFile == hFileNull) return;
  HANDLE h = m_hFile;
  // Cleared before CloseHandle, so if the close fails and throws, the destructor won't close the
  // handle again. The name is kept in a local for the exception.
  m_hFile = hFileNull;
  const std::string name = std::move(m_strFileName);
  m_strFileName.clear();
  if (!CloseHandle(h)) ThrowLastErrorFor(name.c_str());
}

void CFile::Abort() {
  if (m_hFile == hFileNull) return;
  // The result is ignored so that the destructor and Open can call this without an exception.
  CloseHandle(m_hFile);
  m_hFile = hFileNull;
  m_strFileName.clear();
}

std::string CFile::GetFileName() const {
  // "C:\Palm\x.ctl" gives "x.ctl"; the colon covers names like "C:x.ctl".
  const size_t cut = m_strFileName.find_last_of("\\/:");
  return cut == std::string::npos ? m_strFileName : m_strFileName.substr(cut + 1);
}

BOOL CFile::GetStatus(CFileStatus& rStatus) const {
  rStatus = CFileStatus();
  if (m_hFile == hFileNull) return FALSE;
  FILETIME created{}, accessed{}, written{};
  if (!GetFileTime(m_hFile, &created, &accessed, &written)) return FALSE;
  rStatus.m_ctime = Seconds32(created);
  rStatus.m_atime = Seconds32(accessed);
  rStatus.m_mtime = Seconds32(written);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetFileSize(m_hFile, nullptr);
  if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return FALSE;
  rStatus.m_size = LONG(size);
  const DWORD attributes = GetFileAttributes(m_strFileName.c_str());
  // Looked up by name, unlike the rest; if that fails, the attribute keeps its cleared value and
  // the call still succeeds. Dropping the NORMAL bit makes a plain file read as 0.
  if (attributes != INVALID_FILE_ATTRIBUTES) rStatus.m_attribute = BYTE(attributes & ~FILE_ATTRIBUTE_NORMAL);
  rStatus.m_szFullName = m_strFileName;
  return TRUE;
}

BOOL CFile::GetStatus(const char* lpszFileName, CFileStatus& rStatus) {
  rStatus = CFileStatus();
  // A wildcard would make the listing below answer for some other file.
  if (lpszFileName == nullptr || *lpszFileName == '\0' || std::strpbrk(lpszFileName, "*?") != nullptr) {
    return FALSE;
  }
  WIN32_FIND_DATA data;
  HANDLE find = FindFirstFile(lpszFileName, &data);
  if (find == INVALID_HANDLE_VALUE || find == nullptr) return FALSE;
  // The data is already copied out, so the search handle can go before the fields are used.
  FindClose(find);
  rStatus.m_ctime = Seconds32(data.ftCreationTime);
  rStatus.m_atime = Seconds32(data.ftLastAccessTime);
  rStatus.m_mtime = Seconds32(data.ftLastWriteTime);
  rStatus.m_size = LONG(data.nFileSizeLow);
  rStatus.m_attribute = BYTE(data.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL);
  // The folder part as given, the name as it is stored.
  std::string full = FullPath(lpszFileName);
  const size_t cut = full.find_last_of('\\');
  // If "c:\palm\X.CTL" is stored as "x.ctl", the result is "c:\palm\x.ctl".
  if (cut != std::string::npos && data.cFileName[0] != '\0') full = full.substr(0, cut + 1) + data.cFileName;
  rStatus.m_szFullName = full;
  return TRUE;
}

void CFile::SetStatus(const char* lpszFileName, const CFileStatus& status) {
  const DWORD current = GetFileAttributes(lpszFileName);
  if (current == INVALID_FILE_ATTRIBUTES) ThrowLastErrorFor(lpszFileName);
  // Times first: a read-only file could not take them afterwards.
  if (status.m_mtime != 0 || status.m_atime != 0) {
    std::string host;
    if (!qm::HostPath(qm::AbsoluteWindowsPath(lpszFileName), &host)) ThrowLastErrorFor(lpszFileName);
    struct timespec times[2];
    // The status holds the machine's times; the host keeps its own stamps.
    times[0].tv_sec = qm::HostStampSeconds(status.m_atime);
    // UTIME_OMIT leaves that stamp untouched, so one time can be set without the other.
    times[0].tv_nsec = status.m_atime != 0 ? 0 : UTIME_OMIT;
    times[1].tv_sec = qm::HostStampSeconds(status.m_mtime);
    times[1].tv_nsec = status.m_mtime != 0 ? 0 : UTIME_OMIT;
    if (utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) {
      // utimensat reports through errno while ThrowLastErrorFor reads the Win32 last error, so the
      // code is carried over first.
      SetLastError(qm::Win32ErrorFromErrno(errno));
      ThrowLastErrorFor(lpszFileName);
    }
  }
  DWORD attributes = status.m_attribute;
  // The directory bit comes from the existing entry, whatever the status says.
  if ((current & FILE_ATTRIBUTE_DIRECTORY) != 0) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Undoes the stripping in GetStatus: an attribute of 0 is written back as NORMAL, which keeps a
  // read and write-back consistent.
  if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
  if (attributes != current && !SetFileAttributes(lpszFileName, attributes)) ThrowLastErrorFor(lpszFileName);
}

void CFile::Remove(const char* lpszFileName) {
  if (!DeleteFile(lpszFileName)) ThrowLastErrorFor(lpszFileName);
}

void CFile::Rename(const char* lpszOldName, const char* lpszNewName) {
  // The exception carries the old name, even when the new one caused the failure.
  if (!MoveFile(lpszOldName, lpszNewName)) ThrowLastErrorFor(lpszOldName);
}
