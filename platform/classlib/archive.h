// CArchive: a buffered, one-direction stream of little-endian scalars, raw blocks and length-prefixed
// strings over a CFile. It writes no object tags or class names: a reader must know the layout.
// Reading past the end throws CArchiveException(endOfFile); file failures pass through as the
// CFileException the file threw.
#pragma once

#include <string>
#include <vector>

#include "platform/classlib/file.h"

class QM_PLATFORM_API CArchive {
 public:
  enum Mode : UINT { store = 0, load = 1, bNoFlushOnDelete = 2 };
  static constexpr int kDefaultBufferSize = 4096;

  // The archive does not own the file; Close flushes and detaches it, the caller closes the file.
  CArchive(CFile* pFile, UINT nMode, int nBufSize = kDefaultBufferSize);
  // A storing archive that was not closed flushes here, unless made with bNoFlushOnDelete; a failure
  // here cannot be reported, so callers that care call Close.
  ~CArchive();

  CArchive(const CArchive&) = delete;
  CArchive& operator=(const CArchive&) = delete;

  BOOL IsLoading() const { return m_bLoading; }
  BOOL IsStoring() const { return !m_bLoading; }
  CFile* GetFile() const { return m_pFile; }

  // Raw blocks. Read returns the number of bytes read, fewer only at the end of the file.
  UINT Read(void* lpBuf, UINT nMax);
  // Loading: the bytes the archive has handed out so far (every read form goes through Read), so a
  // caller can count what a value really took, whatever length form its writer chose.
  ULONGLONG GetBytesRead() const { return m_bytesRead; }
  void Write(const void* lpBuf, UINT nMax);

  // Storing: writes the buffered bytes to the file. Loading: gives back the bytes read ahead, so the
  // file's position is the archive's.
  void Flush();
  // Flushes and detaches the file; the archive can do nothing more.
  void Close();
  // Detaches the file without writing what is buffered.
  void Abort();

  CArchive& operator<<(BYTE by);
  CArchive& operator<<(char ch) { return *this << BYTE(ch); }
  CArchive& operator<<(signed char ch) { return *this << BYTE(ch); }
  CArchive& operator<<(WORD w);
  CArchive& operator<<(SHORT n) { return *this << WORD(n); }
  CArchive& operator<<(DWORD dw);
  CArchive& operator<<(LONG l) { return *this << DWORD(l); }
  CArchive& operator<<(ULONGLONG n);
  CArchive& operator<<(LONGLONG n) { return *this << ULONGLONG(n); }
  CArchive& operator<<(float f);
  CArchive& operator<<(double d);
  CArchive& operator<<(const std::string& s);
  CArchive& operator<<(const char* s);

  CArchive& operator>>(BYTE& by);
  CArchive& operator>>(char& ch) { return ReadAs<BYTE>(ch); }
  CArchive& operator>>(signed char& ch) { return ReadAs<BYTE>(ch); }
  CArchive& operator>>(WORD& w);
  CArchive& operator>>(SHORT& n) { return ReadAs<WORD>(n); }
  CArchive& operator>>(DWORD& dw);
  CArchive& operator>>(LONG& l) { return ReadAs<DWORD>(l); }
  CArchive& operator>>(ULONGLONG& n);
  CArchive& operator>>(LONGLONG& n) { return ReadAs<ULONGLONG>(n); }
  CArchive& operator>>(float& f);
  CArchive& operator>>(double& d);
  CArchive& operator>>(std::string& s);

  // The string form alone: a length prefix (1, 3 or 7 bytes) and the characters.
  void WriteCount(DWORD count);
  DWORD ReadCount();

 private:
  template <typename Wire, typename T>
  CArchive& ReadAs(T& value) {
    Wire w;
    *this >> w;
    value = T(w);
    return *this;
  }
  // Little-endian scalars of n bytes (at most 8).
  void PutScalar(uint64_t value, int n);
  uint64_t GetScalar(int n);
  // Reads exactly n bytes or throws endOfFile.
  void ReadExact(void* lpBuf, UINT n);
  void CheckLoading() const;
  void CheckStoring() const;
  // Loading: refills the buffer from the file; returns the number of bytes now available.
  UINT FillBuffer();
  // Storing: hands the buffered bytes to the file.
  void WriteBuffer();

  CFile* m_pFile;
  bool m_bLoading;
  bool m_bNoFlushOnDelete;
  std::vector<BYTE> m_buffer;
  // Storing: m_cur bytes are waiting. Loading: bytes m_cur..m_max are read ahead.
  UINT m_cur = 0;
  UINT m_max = 0;
  ULONGLONG m_bytesRead = 0;
};
