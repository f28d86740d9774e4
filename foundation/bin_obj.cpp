// CBinObj: owned byte string with compare, hex text and archive form.
#include "foundation/bin_obj.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/classlib/exceptions.h"

// Keeps a byte string in one heap buffer that the object owns; Free returns it to a null pointer
// and length 0. New contents come in through SetData, which copies them, or through Allocate,
// whose buffer the hex parser then fills in place. Comparison, hex output and word access work
// directly on that buffer, and the archive form is a 32-bit length followed by the raw bytes.
IMPLEMENT_SERIAL(CBinObj, CObject, 1)

CBinObj& CBinObj::operator=(const CBinObj& other) {
  if (this != &other) SetData(other.m_data, other.m_length);
  return *this;
}

void CBinObj::Free() {
  delete[] m_data;
  m_data = nullptr;
  m_length = 0;
}

void CBinObj::SetData(const void* bytes, int32_t n) {
  if (bytes && n > 0 && bytes == m_data && n <= m_length) {
    m_length = n;  // a prefix of itself
    return;
  }
  uint8_t* fresh = nullptr;
  if (bytes && n > 0) {
    // Copied before Free, so the source may lie inside the present buffer, and a throwing new
    // leaves the old contents in place.
    fresh = new uint8_t[size_t(n)];
    std::memcpy(fresh, bytes, size_t(n));
  }
  Free();
  if (fresh) {
    m_data = fresh;
    m_length = n;
  }
}

bool CBinObj::Allocate(int32_t n, bool zero) {
  Free();
  if (n <= 0) return true;
  m_data = new (std::nothrow) uint8_t[size_t(n)];
  if (!m_data) return false;
  if (zero) std::memset(m_data, 0, size_t(n));
  m_length = n;
  return true;
}

int CBinObj::Compare(const CBinObj& other) const {
  // Bytes compare unsigned, and a prefix sorts first: 01 02 comes before 01 02 00.
  int32_t common = m_length < other.m_length ? m_length : other.m_length;
  for (int32_t i = 0; i < common; ++i) {
    if (m_data[i] != other.m_data[i]) return m_data[i] < other.m_data[i] ? -1 : 1;
  }
  if (m_length == other.m_length) return 0;
  return m_length < other.m_length ? -1 : 1;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}
}  // namespace

void CBinObj::SetFromHex(const std::string& text) {
  // An odd last character is dropped, and a non-hex character counts as 0; "3F" gives 3 * 16 + 15
  // = 63.
  int32_t n = int32_t(text.size() / 2);
  Allocate(n, true);
  for (int32_t i = 0; i < n; ++i)
    m_data[i] = uint8_t(HexDigit(text[size_t(2 * i)]) * 16 + HexDigit(text[size_t(2 * i + 1)]));
}

void CBinObj::ToHex(std::string* text) const {
  static const char kDigits[] = "0123456789ABCDEF";
  text->clear();
  text->reserve(size_t(m_length) * 2);
  for (int32_t i = 0; i < m_length; ++i) {
    text->push_back(kDigits[m_data[i] >> 4]);
    text->push_back(kDigits[m_data[i] & 15]);
  }
}

std::string CBinObj::ToHex() const {
  std::string s;
  ToHex(&s);
  return s;
}

bool CBinObj::ReadWord(int32_t offset, uint16_t* out) const {
  // Summed in 64 bits so that an offset near the int32_t maximum cannot wrap past the check; with
  // length 4, offset 2 is the last one accepted.
  if (offset < 0 || int64_t(offset) + 2 > m_length) return false;
  std::memcpy(out, m_data + offset, 2);
  return true;
}

bool CBinObj::WriteWord(int32_t offset, uint16_t word) {
  if (offset < 0 || int64_t(offset) + 2 > m_length) return false;
  std::memcpy(m_data + offset, &word, 2);
  return true;
}

bool CBinObj::SwapWordAt(int32_t offset) {
  if (offset < 0 || int64_t(offset) + 2 > m_length) return false;
  uint8_t t = m_data[offset];
  m_data[offset] = m_data[offset + 1];
  m_data[offset + 1] = t;
  return true;
}

void CBinObj::Serialize(CArchive& ar) {
  if (ar.IsStoring()) {
    ar << LONG(m_length);
    if (m_length > 0) ar.Write(m_data, UINT(m_length));
    return;
  }
  LONG n = 0;
  ar >> n;
  if (n < 0) AfxThrowArchiveException(CArchiveException::badIndex);
  // Read in pieces so that a length the stream cannot back never allocates its full size.
  std::vector<uint8_t> bytes;
  constexpr size_t kPiece = 64 * 1024;
  while (bytes.size() < size_t(n)) {
    size_t want = std::min(kPiece, size_t(n) - bytes.size());
    size_t have = bytes.size();
    bytes.resize(have + want);
    if (ar.Read(bytes.data() + have, UINT(want)) != want)
      AfxThrowArchiveException(CArchiveException::badIndex);
  }
  // Reached only once all n bytes have arrived, so a short stream throws with the old contents
  // untouched.
  SetData(bytes.data(), n);
  if (n == 0) Free();
}
