// CStdioFile: a CFile that reads and writes lines. In text mode (the default) every LF written
// becomes CR LF and every CR LF read becomes LF; with typeBinary the bytes pass untranslated.
#pragma once

#include <string>
#include <vector>

#include "platform/classlib/file.h"

class QM_PLATFORM_API CStdioFile : public CFile {
  DECLARE_DYNAMIC(CStdioFile)
 public:
  CStdioFile() = default;
  // Opens or throws the CFileException Open would have filled.
  CStdioFile(const char* lpszFileName, UINT nOpenFlags);
  ~CStdioFile() override = default;

  BOOL Open(const char* lpszFileName, UINT nOpenFlags, CFileException* pError = nullptr) override;
  UINT Read(void* lpBuf, UINT nCount) override;
  void Write(const void* lpBuf, UINT nCount) override;
  LONG Seek(LONG lOff, UINT nFrom) override;
  DWORD GetPosition() const override;
  void SetLength(DWORD dwNewLen) override;
  void Flush() override;
  void Close() override;
  void Abort() override;

  // The next line without its line end; FALSE at the end of the file with nothing read.
  virtual BOOL ReadString(std::string& rString);
  // Up to nMax - 1 characters, stopping after a line end (which is kept); null at the end of the file.
  virtual char* ReadString(char* lpsz, UINT nMax);
  virtual void WriteString(const char* lpsz);
  void WriteString(const std::string& s) { Write(s.data(), UINT(s.size())); }

  BOOL IsTextMode() const { return m_bText; }

 private:
  // The next byte after text translation (-1 at the end of the file), without and with consuming it.
  int PeekRaw();
  int GetByte();
  // Gives the read-ahead back to the file so its position is the caller's.
  void DropReadAhead();

  bool m_bText = true;
  std::vector<BYTE> m_readAhead;
  size_t m_readPos = 0;
};
