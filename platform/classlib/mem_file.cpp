// CMemFile: the file interface over a growable block of memory.
#include <algorithm>
#include <cstring>

#include "platform/classlib/file.h"

// Reads and writes share one position over a byte vector. A write past the end enlarges the
// vector, while a seek past it moves only the position.
IMPLEMENT_DYNAMIC(CMemFile, CFile)

BOOL CMemFile::Open(const char*, UINT, CFileException* pError) {
  // A memory file has no path to open.
  if (pError != nullptr) {
    pError->m_cause = CFileException::generic;
    pError->m_lOsError = -1;
  }
  return FALSE;
}

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
  if (m_position >= m_data.size()) return 0;
  // The early return above keeps this subtraction from wrapping.
  const UINT n = std::min<UINT>(nCount, UINT(m_data.size() - m_position));
  std::memcpy(lpBuf, m_data.data() + m_position, n);
  m_position += n;
  return n;
}

void CMemFile::Write(const void* lpBuf, UINT nCount) {
  if (nCount == 0) return;
  // Summed in 64 bits so that passing the DWORD range is seen, not wrapped.
  const uint64_t endPos = uint64_t(m_position) + nCount;
  if (endPos > 0xFFFFFFFFu) AfxThrowFileException(CFileException::diskFull);
  // Growing fills any gap with zeros: size 3, position 5 and two bytes written give size 7, with
  // bytes 3 and 4 zero.
  if (endPos > m_data.size()) m_data.resize(size_t(endPos));
  std::memcpy(m_data.data() + m_position, lpBuf, nCount);
  m_position = DWORD(endPos);
}

LONG CMemFile::Seek(LONG lOff, UINT nFrom) {
  int64_t base = 0;
  if (nFrom == current) {
    base = m_position;
  } else if (nFrom == end) {
    base = int64_t(m_data.size());
  } else if (nFrom != begin) {
    AfxThrowFileException(CFileException::badSeek);
  }
  const int64_t pos = base + lOff;
  // The upper limit is the largest LONG, the return type.
  if (pos < 0 || pos > 0x7FFFFFFF) AfxThrowFileException(CFileException::badSeek);
  m_position = DWORD(pos);
  return LONG(pos);
}

void CMemFile::SetLength(DWORD dwNewLen) {
  m_data.resize(dwNewLen);
  if (m_position > dwNewLen) m_position = dwNewLen;
}
