// The class library's file objects: CFile over a Win32 file handle (open modes, sharing, reading,
// writing, seeking, status of a path), and CMemFile, the same interface over a block of memory.
// Failures throw CFileException*; only Open reports them through its result. Text-mode line ends
// are CStdioFile's (stdio_file.h).
#pragma once

#include <string>
#include <vector>

#include "platform/classlib/exceptions.h"

// A file's status as the class library reports it. Times are 32-bit seconds since 1 January 1970
// (UTC); a time of 0 means "unknown" (and "leave as it is" for SetStatus).
struct QM_PLATFORM_API CFileStatus {
  int32_t m_ctime = 0;  // creation
  int32_t m_mtime = 0;  // last write
  int32_t m_atime = 0;  // last access
  LONG m_size = 0;
  BYTE m_attribute = 0;      // CFile::Attribute bits
  std::string m_szFullName;  // the full Windows path
};

class QM_PLATFORM_API CFile : public CObject {
  DECLARE_DYNAMIC(CFile)
 public:
  enum OpenFlags : UINT {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    modeReadWrite = 0x0002,
    shareCompat = 0x0000,
    shareExclusive = 0x0010,
    shareDenyWrite = 0x0020,
    shareDenyRead = 0x0030,
    shareDenyNone = 0x0040,
    modeNoInherit = 0x0080,
    modeCreate = 0x1000,
    modeNoTruncate = 0x2000,
    typeText = 0x4000,
    typeBinary = 0x8000,
  };
  enum Attribute : BYTE {
    normal = 0x00,
    readOnly = 0x01,
    hidden = 0x02,
    system = 0x04,
    volume = 0x08,
    directory = 0x10,
    archive = 0x20,
  };
  enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

  static HANDLE const hFileNull;

  CFile();
  // Takes over an open handle (closed by Close or the destructor).
  explicit CFile(HANDLE hFile);
  // Opens or throws the CFileException Open would have filled.
  CFile(const char* lpszFileName, UINT nOpenFlags);
  // Closes the file, ignoring any failure (call Close to see one).
  ~CFile() override;

  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // FALSE on failure, with *pError (when given) filled with the cause, Win32 error and file name.
  virtual BOOL Open(const char* lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr);
  // Reads up to nCount bytes; fewer only at the end of the file.
  virtual UINT Read(void* lpBuf, UINT nCount);
  // Writes all nCount bytes or throws (a short write is diskFull).
  virtual void Write(const void* lpBuf, UINT nCount);
  // Moves the position and returns the new one; a negative result position throws badSeek.
  virtual LONG Seek(LONG lOff, UINT nFrom);
  void SeekToBegin() { Seek(0, begin); }
  DWORD SeekToEnd() { return DWORD(Seek(0, end)); }
  virtual DWORD GetLength() const;
  virtual DWORD GetPosition() const;
  virtual void SetLength(DWORD dwNewLen);
  virtual void Flush();
  virtual void Close();
  // Closes without reporting failures; safe on a file that is not open.
  virtual void Abort();

  BOOL IsOpen() const { return m_hFile != hFileNull; }
  // The path as given to Open, its last part, and the status of the open file.
  const std::string& GetFilePath() const { return m_strFileName; }
  std::string GetFileName() const;
  BOOL GetStatus(CFileStatus& rStatus) const;

  // Status of a path: FALSE when it does not exist.
  static BOOL GetStatus(const char* lpszFileName, CFileStatus& rStatus);
  // Sets attributes and the non-zero times of a path; throws on failure.
  static void SetStatus(const char* lpszFileName, const CFileStatus& status);
  static void Remove(const char* lpszFileName);
  static void Rename(const char* lpszOldName, const char* lpszNewName);

  HANDLE m_hFile;

 protected:
  // Open through the virtual Open, throwing the exception it filled (the opening constructors).
  void OpenOrThrow(const char* lpszFileName, UINT nOpenFlags);
  // Throws the file exception of the thread's last Win32 error, naming this file.
  [[noreturn]] void ThrowLastError() const;

  std::string m_strFileName;
  BOOL m_bCloseOnDelete;
};

// A file in memory: what the archive tests and any in-memory serialisation use. The data grows as it
// is written; GetData/SetData give the bytes.
class QM_PLATFORM_API CMemFile : public CFile {
  DECLARE_DYNAMIC(CMemFile)
 public:
  CMemFile() = default;
  explicit CMemFile(std::vector<BYTE> data) : m_data(std::move(data)) {}
  ~CMemFile() override = default;

  BOOL Open(const char*, UINT, CFileException* pError = nullptr) override;
  UINT Read(void* lpBuf, UINT nCount) override;
  void Write(const void* lpBuf, UINT nCount) override;
  LONG Seek(LONG lOff, UINT nFrom) override;
  DWORD GetLength() const override { return DWORD(m_data.size()); }
  DWORD GetPosition() const override { return m_position; }
  void SetLength(DWORD dwNewLen) override;
  void Flush() override {}
  void Close() override {}
  void Abort() override {}

  const std::vector<BYTE>& GetData() const { return m_data; }
  void SetData(std::vector<BYTE> data) {
    m_data = std::move(data);
    m_position = 0;
  }

 private:
  std::vector<BYTE> m_data;
  DWORD m_position = 0;
};
