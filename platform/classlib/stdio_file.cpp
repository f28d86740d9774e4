// CStdioFile: line reading and writing with the text-mode line-end translation. Reads go through
// a small read-ahead buffer, given back to the file before any write or seek.
#include "platform/classlib/stdio_file.h"

#include <cstring>

// Keeps the caller's position in step with a raw file that buffering has moved ahead. The reading
// calls go through GetByte, which takes bytes from the buffer PeekRaw refills and folds CR LF;
// WriteString goes through Write, which expands LF. Write, Seek and SetLength first call
// DropReadAhead, while GetPosition only subtracts the unread bytes.
IMPLEMENT_DYNAMIC(CStdioFile, CFile)

namespace {
constexpr size_t kReadAhead = 4096;
}

CStdioFile::CStdioFile(const char* lpszFileName, UINT nOpenFlags) { OpenOrThrow(lpszFileName, nOpenFlags); }

BOOL CStdioFile::Open(const char* lpszFileName, UINT nOpenFlags, CFileException* pError) {
  m_readAhead.clear();
  m_readPos = 0;
  m_bText = (nOpenFlags & typeBinary) == 0;
  return CFile::Open(lpszFileName, nOpenFlags & ~(typeText | typeBinary), pError);
}

int CStdioFile::PeekRaw() {
  if (m_readPos == m_readAhead.size()) {
    m_readAhead.resize(kReadAhead);
    const UINT got = CFile::Read(m_readAhead.data(), UINT(kReadAhead));
    m_readAhead.resize(got);
    m_readPos = 0;
    if (got == 0) return -1;
  }
  return m_readAhead[m_readPos];
}

int CStdioFile::GetByte() {
  const int c = PeekRaw();
  if (c < 0) return c;
  ++m_readPos;
  // The CR is already consumed when PeekRaw runs, so a refill that replaces the buffer between CR
  // and LF loses nothing. A CR before another byte, or last in the file, is returned as it is.
  if (c == '\r' && m_bText && PeekRaw() == '\n') {
    ++m_readPos;
    return '\n';
  }
  return c;
}

void CStdioFile::DropReadAhead() {
  const size_t unread = m_readAhead.size() - m_readPos;
  m_readAhead.clear();
  m_readPos = 0;
  // After a 4096-byte refill with 100 bytes consumed, this steps back 3996 bytes. With nothing
  // unread there is no seek.
  if (unread > 0) CFile::Seek(-LONG(unread), current);
}

UINT CStdioFile::Read(void* lpBuf, UINT nCount) {
  auto* out = static_cast<BYTE*>(lpBuf);
  UINT done = 0;
  while (done < nCount) {
    const int c = GetByte();
    if (c < 0) break;
    out[done++] = BYTE(c);
  }
  return done;
}

void CStdioFile::Write(const void* lpBuf, UINT nCount) {
  DropReadAhead();
  if (!m_bText) {
    CFile::Write(lpBuf, nCount);
    return;
  }
  // Still one write for the whole text; a line of a log fits the buffer on the stack.
  const auto* in = static_cast<const BYTE*>(lpBuf);
  char small[1024];
  std::string large;
  char* out = small;
  // The worst case is text made of LFs alone, which doubles: up to 512 input bytes fit the stack
  // buffer, and longer text goes to the string.
  if (size_t(nCount) * 2 > sizeof small) {
    large.resize(size_t(nCount) * 2);
    out = large.data();
  }
  size_t n = 0;
  for (UINT i = 0; i < nCount; ++i) {
    if (in[i] == '\n') out[n++] = '\r';
    out[n++] = char(in[i]);
  }
  CFile::Write(out, UINT(n));
}

LONG CStdioFile::Seek(LONG lOff, UINT nFrom) {
  DropReadAhead();
  return CFile::Seek(lOff, nFrom);
}

DWORD CStdioFile::GetPosition() const { return CFile::GetPosition() - DWORD(m_readAhead.size() - m_readPos); }

void CStdioFile::SetLength(DWORD dwNewLen) {
  DropReadAhead();
  CFile::SetLength(dwNewLen);
}

void CStdioFile::Flush() {
  if (m_hFile != hFileNull) DropReadAhead();
  CFile::Flush();
}

void CStdioFile::Close() {
  m_readAhead.clear();
  m_readPos = 0;
  CFile::Close();
}

void CStdioFile::Abort() {
  m_readAhead.clear();
  m_readPos = 0;
  CFile::Abort();
}

BOOL CStdioFile::ReadString(std::string& rString) {
  rString.clear();
  int c = GetByte();
  // FALSE means not even one byte was left, so an empty line gives TRUE with an empty string, and
  // a last line without LF is still delivered.
  if (c < 0) return FALSE;
  while (c >= 0 && c != '\n') {
    rString += char(c);
    c = GetByte();
  }
  return TRUE;
}

char* CStdioFile::ReadString(char* lpsz, UINT nMax) {
  if (lpsz == nullptr || nMax == 0) return nullptr;
  UINT n = 0;
  while (n + 1 < nMax) {
    const int c = GetByte();
    if (c < 0) break;
    lpsz[n++] = char(c);
    if (c == '\n') break;
  }
  lpsz[n] = '\0';
  return n == 0 ? nullptr : lpsz;
}

void CStdioFile::WriteString(const char* lpsz) {
  if (lpsz != nullptr) Write(lpsz, UINT(std::strlen(lpsz)));
}
