// Small bounds-checked readers and writers for byte formats, in either byte order: the system's
// own files are little-endian (the Windows order), the handheld's databases and packed records
// are big-endian. Every layout is read and written through these, never by casting structs onto
// bytes. A reader that runs past its data fails, stays failed and yields zeros; nothing is read
// beyond the bytes it was given, so a parser may check once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qm {

enum class ByteOrder { kLittleEndian, kBigEndian };

namespace byte_io_detail {
template <ByteOrder kOrder>
inline uint32_t Load(const uint8_t* p, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    size_t shift = kOrder == ByteOrder::kLittleEndian ? i : n - 1 - i;
    v |= uint32_t(p[i]) << (8 * shift);
  }
  return v;
}
template <ByteOrder kOrder>
inline void Store(uint8_t* p, uint32_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    size_t shift = kOrder == ByteOrder::kLittleEndian ? i : n - 1 - i;
    p[i] = uint8_t(v >> (8 * shift));
  }
}
}  // namespace byte_io_detail

template <ByteOrder kOrder>
class ByteReaderOf {
 public:
  ByteReaderOf(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteReaderOf(const std::vector<uint8_t>& bytes) : ByteReaderOf(bytes.data(), bytes.size()) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return ok_ ? size_ - pos_ : 0; }
  // Moves to an absolute position; a position past the end fails the reader.
  void Seek(size_t pos) {
    if (pos > size_) ok_ = false;
    pos_ = pos > size_ ? size_ : pos;
  }

  uint8_t U8() { return uint8_t(Take(1)); }
  uint16_t U16() { return uint16_t(Take(2)); }
  uint32_t U24() { return Take(3); }
  uint32_t U32() { return Take(4); }
  int16_t I16() { return int16_t(U16()); }
  int32_t I32() { return int32_t(U32()); }

  // Copies n bytes out; on a short source the destination is zero-filled and the reader fails.
  bool Bytes(void* out, size_t n) {
    if (!Has(n)) {
      if (n) std::memset(out, 0, n);
      return false;
    }
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  std::vector<uint8_t> Vector(size_t n) {
    if (!Has(n)) return {};
    std::vector<uint8_t> v(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return v;
  }
  bool Skip(size_t n) {
    if (!Has(n)) return false;
    pos_ += n;
    return true;
  }
  // A NUL-terminated text; a text that runs to the end of the data without its NUL fails.
  std::string CString() {
    const void* nul = ok_ && pos_ < size_ ? std::memchr(data_ + pos_, 0, size_ - pos_) : nullptr;
    if (!nul) {
      ok_ = false;
      return {};
    }
    size_t n = size_t(static_cast<const uint8_t*>(nul) - (data_ + pos_));
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n + 1;
    return s;
  }
  // A text stored as a 32-bit length and its bytes.
  std::string Text() {
    uint32_t n = U32();
    if (!Has(n)) return {};
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  // A fixed-width field holding a NUL-padded text: at most width - 1 bytes, as the handheld reads
  // it and as the writer below writes it, so a text that fills its field survives a rewrite.
  std::string FixedString(size_t width) {
    if (!Has(width)) return {};
    const uint8_t* p = data_ + pos_;
    size_t n = 0;
    while (n + 1 < width && p[n] != 0) ++n;
    pos_ += width;
    return std::string(reinterpret_cast<const char*>(p), n);
  }

 private:
  bool Has(size_t n) {
    if (!ok_ || n > size_ - pos_) ok_ = false;
    return ok_;
  }
  uint32_t Take(size_t n) {
    if (!Has(n)) return 0;
    uint32_t v = byte_io_detail::Load<kOrder>(data_ + pos_, n);
    pos_ += n;
    return v;
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Appends to a caller's byte vector.
template <ByteOrder kOrder>
class ByteWriterOf {
 public:
  explicit ByteWriterOf(std::vector<uint8_t>& out) : out_(out) {}

  size_t size() const { return out_.size(); }
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Put<2>(v); }
  void U24(uint32_t v) { Put<3>(v); }
  void U32(uint32_t v) { Put<4>(v); }
  void I16(int16_t v) { U16(uint16_t(v)); }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void Bytes(const void* p, size_t n) {
    if (n) out_.insert(out_.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  }
  void Bytes(const std::vector<uint8_t>& v) { out_.insert(out_.end(), v.begin(), v.end()); }
  void CString(const std::string& s) {
    Bytes(s.data(), s.size());
    U8(0);
  }
  void Text(const std::string& s) {
    U32(uint32_t(s.size()));
    Bytes(s.data(), s.size());
  }
  // The text cut to width - 1 bytes and NUL-padded to width.
  void FixedString(const std::string& s, size_t width) {
    size_t n = s.size() < width ? s.size() : width - 1;
    Bytes(s.data(), n);
    Zeros(width - n);
  }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }

 private:
  // The bytes are laid out in a small array and appended, rather than written into a tail grown
  // with resize: after growth the optimiser loses track of the buffer's size and reports a write
  // past it that cannot happen.
  template <size_t kWidth>
  void Put(uint32_t v) {
    uint8_t bytes[kWidth];
    byte_io_detail::Store<kOrder>(bytes, v, kWidth);
    out_.insert(out_.end(), bytes, bytes + kWidth);
  }
  std::vector<uint8_t>& out_;
};

// The system's own files (record, key, map and control files) are little-endian.
using ByteReader = ByteReaderOf<ByteOrder::kLittleEndian>;
using ByteWriter = ByteWriterOf<ByteOrder::kLittleEndian>;
// The handheld's databases, packed records and table files are big-endian.
using BigEndianReader = ByteReaderOf<ByteOrder::kBigEndian>;
using BigEndianWriter = ByteWriterOf<ByteOrder::kBigEndian>;

// A 16-bit or 32-bit little-endian value in a fixed byte area (field data, key parts).
inline void StoreLE16(uint8_t* p, uint16_t v) { byte_io_detail::Store<ByteOrder::kLittleEndian>(p, v, 2); }
inline void StoreLE32(uint8_t* p, uint32_t v) { byte_io_detail::Store<ByteOrder::kLittleEndian>(p, v, 4); }
inline uint16_t LoadLE16(const uint8_t* p) {
  return uint16_t(byte_io_detail::Load<ByteOrder::kLittleEndian>(p, 2));
}
inline uint32_t LoadLE32(const uint8_t* p) { return byte_io_detail::Load<ByteOrder::kLittleEndian>(p, 4); }

}  // namespace qm
