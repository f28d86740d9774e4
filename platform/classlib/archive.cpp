// CArchive: buffering, little-endian scalars and the length-prefixed string form.
#include "platform/classlib/archive.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Strings are read in pieces of this size, so a corrupt length prefix on a short file ends in
// endOfFile instead of one huge allocation.
constexpr DWORD kStringPiece = 64 * 1024;

}  // namespace

// Sizes below 128 are raised to 128. The maximum is taken while the size is still an int, so a
// negative one cannot turn into a huge allocation.
CArchive::CArchive(CFile* pFile, UINT nMode, int nBufSize)
    : m_pFile(pFile),
      m_bLoading((nMode & load) != 0),
      m_bNoFlushOnDelete((nMode & bNoFlushOnDelete) != 0),
      m_buffer(size_t(std::max(nBufSize, 128))) {}

// Writes what is still buffered but cannot report a failure, since an exception must not leave a
// destructor. Code that has to know whether the last bytes were written calls Close first. With
// bNoFlushOnDelete, buffered bytes are dropped. A loading archive does not move the file back over
// bytes it read ahead; Flush and Close do. The file itself is not closed.
CArchive::~CArchive() {
  if (m_pFile == nullptr) return;
  if (IsStoring() && !m_bNoFlushOnDelete) {
    try {
      Flush();
    } catch (CException* e) {
      // These exceptions are thrown as pointers, so the handler that ends one must delete it.
      e->Delete();
    }
  }
  m_pFile = nullptr;
}

// After Close or Abort there is no file, and this must be tested first because the second throw
// asks the file for its path.
void CArchive::CheckLoading() const {
  if (m_pFile == nullptr) AfxThrowArchiveException(CArchiveException::genericException);
  if (!m_bLoading) AfxThrowArchiveException(CArchiveException::writeOnly, m_pFile->GetFilePath().c_str());
}

void CArchive::CheckStoring() const {
  if (m_pFile == nullptr) AfxThrowArchiveException(CArchiveException::genericException);
  if (m_bLoading) AfxThrowArchiveException(CArchiveException::readOnly, m_pFile->GetFilePath().c_str());
}

// Returns the number of unread bytes now in the buffer. Read calls it only when none are left, so
// 0 means the end of the file. The loop is needed because one file read may return fewer bytes
// than asked for.
UINT CArchive::FillBuffer() {
  if (m_cur > 0) {
    // Keep the unread bytes at the front, then top the buffer up.
    std::memmove(m_buffer.data(), m_buffer.data() + m_cur, m_max - m_cur);
    m_max -= m_cur;
    m_cur = 0;
  }
  while (m_max < m_buffer.size()) {
    const UINT got = m_pFile->Read(m_buffer.data() + m_max, UINT(m_buffer.size() - m_max));
    if (got == 0) break;
    m_max += got;
  }
  return m_max;
}

// Returns fewer than nMax bytes only at the end of the file; ReadExact turns that into an
// exception. With a 128-byte buffer holding 10 unread bytes, a request for 200 first copies those
// 10, then reads the other 190 straight into the caller's memory.
UINT CArchive::Read(void* lpBuf, UINT nMax) {
  CheckLoading();
  auto* out = static_cast<BYTE*>(lpBuf);
  UINT done = 0;
  while (done < nMax) {
    if (m_cur == m_max) {
      // Large blocks go straight to the caller; small ones through the buffer.
      if (nMax - done >= m_buffer.size()) {
        const UINT got = m_pFile->Read(out + done, nMax - done);
        if (got == 0) break;
        done += got;
        continue;
      }
      if (FillBuffer() == 0) break;
    }
    const UINT n = std::min(nMax - done, m_max - m_cur);
    std::memcpy(out + done, m_buffer.data() + m_cur, n);
    m_cur += n;
    done += n;
  }
  // Counts bytes handed to the caller, not bytes read ahead into the buffer.
  m_bytesRead += done;
  return done;
}

void CArchive::ReadExact(void* lpBuf, UINT n) {
  if (Read(lpBuf, n) != n)
    AfxThrowArchiveException(CArchiveException::endOfFile, m_pFile->GetFilePath().c_str());
}

void CArchive::Write(const void* lpBuf, UINT nMax) {
  CheckStoring();
  const auto* in = static_cast<const BYTE*>(lpBuf);
  while (nMax > 0) {
    if (m_cur == m_buffer.size()) WriteBuffer();
    // Going around the buffer is allowed only while it is empty, or the new bytes would overtake
    // older ones. With a 128-byte buffer holding 100, a write of 300 copies 28, writes out the
    // full buffer, then passes the remaining 272 directly.
    if (m_cur == 0 && nMax >= m_buffer.size()) {
      m_pFile->Write(in, nMax);
      return;
    }
    const UINT n = std::min<UINT>(nMax, UINT(m_buffer.size()) - m_cur);
    std::memcpy(m_buffer.data() + m_cur, in, n);
    m_cur += n;
    in += n;
    nMax -= n;
  }
}

void CArchive::WriteBuffer() {
  if (m_cur == 0) return;
  const UINT n = m_cur;
  m_cur = 0;  // a failing write must not be retried by the destructor
  m_pFile->Write(m_buffer.data(), n);
}

// When storing, pushes buffered bytes out and flushes the file too. When loading, moves the file
// position back over the bytes read ahead but not consumed, so that it matches what the caller has
// seen: with 128 buffered and 100 consumed it seeks back 28.
void CArchive::Flush() {
  if (m_pFile == nullptr) return;
  if (IsStoring()) {
    WriteBuffer();
    m_pFile->Flush();
  } else if (m_max > m_cur) {
    m_pFile->Seek(-LONG(m_max - m_cur), CFile::current);
    m_cur = m_max = 0;
  }
}

// Unlike the destructor, lets a write failure reach the caller. The file pointer is then still
// set, but WriteBuffer has already emptied the buffer, so the same bytes are not written again. A
// second call after success does nothing.
void CArchive::Close() {
  if (m_pFile == nullptr) return;
  Flush();
  m_pFile = nullptr;
}

// Detaches without writing or seeking, so buffered bytes are lost. Later reads and writes throw,
// and the destructor has nothing to do.
void CArchive::Abort() {
  m_pFile = nullptr;
  m_cur = m_max = 0;
}

// ---- scalars ----

void CArchive::PutScalar(uint64_t value, int n) {
  BYTE bytes[8];
  // The lowest byte goes first whatever the host's byte order: 0x1234 with n = 2 is stored as 34
  // 12. The local array limits n to 8.
  for (int i = 0; i < n; ++i) bytes[i] = BYTE(value >> (8 * i));
  Write(bytes, UINT(n));
}

// Rebuilds the value from the last byte down: 34 12 gives 0x12, then 0x1234. A short file throws
// in ReadExact, before the operators assign their target.
uint64_t CArchive::GetScalar(int n) {
  BYTE bytes[8];
  ReadExact(bytes, UINT(n));
  uint64_t value = 0;
  for (int i = n - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

CArchive& CArchive::operator<<(BYTE by) {
  PutScalar(by, 1);
  return *this;
}
CArchive& CArchive::operator<<(WORD w) {
  PutScalar(w, 2);
  return *this;
}
CArchive& CArchive::operator<<(DWORD dw) {
  PutScalar(dw, 4);
  return *this;
}
CArchive& CArchive::operator<<(ULONGLONG n) {
  PutScalar(n, 8);
  return *this;
}
// Floating-point values travel as their raw bit patterns, so they come back without rounding.
CArchive& CArchive::operator<<(float f) { return *this << std::bit_cast<DWORD>(f); }
CArchive& CArchive::operator<<(double d) { return *this << std::bit_cast<ULONGLONG>(d); }

CArchive& CArchive::operator>>(BYTE& by) {
  CheckLoading();
  by = BYTE(GetScalar(1));
  return *this;
}
CArchive& CArchive::operator>>(WORD& w) {
  CheckLoading();
  w = WORD(GetScalar(2));
  return *this;
}
CArchive& CArchive::operator>>(DWORD& dw) {
  CheckLoading();
  dw = DWORD(GetScalar(4));
  return *this;
}
CArchive& CArchive::operator>>(ULONGLONG& n) {
  CheckLoading();
  n = GetScalar(8);
  return *this;
}
CArchive& CArchive::operator>>(float& f) {
  DWORD bits;
  *this >> bits;
  f = std::bit_cast<float>(bits);
  return *this;
}
CArchive& CArchive::operator>>(double& d) {
  ULONGLONG bits;
  *this >> bits;
  d = std::bit_cast<double>(bits);
  return *this;
}

// ---- strings ----

void CArchive::WriteCount(DWORD count) {
  // The prefix takes 1, 3 or 7 bytes, and an all-ones field means that a wider one follows. So 254
  // is stored as FE, 255 as FF FF 00, 65534 as FF FE FF, and 65535 as FF FF FF FF FF 00 00.
  if (count < 0xFF) {
    *this << BYTE(count);
  } else if (count < 0xFFFF) {
    *this << BYTE(0xFF) << WORD(count);
  } else {
    *this << BYTE(0xFF) << WORD(0xFFFF) << DWORD(count);
  }
}

// Mirrors WriteCount but does not insist on the shortest form: FF 05 00 also reads as 5.
DWORD CArchive::ReadCount() {
  BYTE by;
  *this >> by;
  if (by < 0xFF) return by;
  WORD w;
  *this >> w;
  if (w < 0xFFFF) return w;
  DWORD dw;
  *this >> dw;
  return dw;
}

CArchive& CArchive::operator<<(const std::string& s) {
  // The length must fit the 32-bit prefix; without this check the casts below would cut a larger
  // size and the prefix would not match the text.
  if (s.size() > 0xFFFFFFFEu) AfxThrowArchiveException(CArchiveException::genericException);
  WriteCount(DWORD(s.size()));
  // No terminator is stored, and NUL characters inside the string are kept. The overload for plain
  // C strings stops at the first NUL and writes a null pointer as an empty string, a single 00
  // byte.
  Write(s.data(), UINT(s.size()));
  return *this;
}

CArchive& CArchive::operator<<(const char* s) { return *this << std::string(s ? s : ""); }

// The text is built in a local string and moved to the target only when complete, so a file that
// ends early throws and leaves the target unchanged. A count of 100000 is read as 65536 bytes and
// then 34464; a count of 0 skips the loop and gives an empty string.
CArchive& CArchive::operator>>(std::string& s) {
  const DWORD count = ReadCount();
  std::string text;
  for (DWORD done = 0; done < count;) {
    const DWORD n = std::min(count - done, kStringPiece);
    text.resize(size_t(done) + n);
    ReadExact(text.data() + done, n);
    done += n;
  }
  s = std::move(text);
  return *this;
}
