// Bounds-checked big-endian readers and writers for the handheld's byte formats (database files,
// packed records, application-info blocks). A reader never reads past its span: a short read
// sets its failure flag and yields zeros, so a parser checks once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qm::handheld {

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  explicit ByteReader(const std::vector<uint8_t>& bytes) : data_(bytes.data()), size_(bytes.size()) {}

  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  size_t size() const { return size_; }
  size_t remaining() const { return pos_ <= size_ ? size_ - pos_ : 0; }
  void Seek(size_t pos) {
    if (pos > size_) ok_ = false;
    pos_ = pos > size_ ? size_ : pos;
  }

  uint8_t U8() {
    if (!Need(1)) return 0;
    return data_[pos_++];
  }
  uint16_t U16() {
    if (!Need(2)) return 0;
    uint16_t v = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
  }
  uint32_t U24() {
    if (!Need(3)) return 0;
    uint32_t v = uint32_t(data_[pos_]) << 16 | uint32_t(data_[pos_ + 1]) << 8 | data_[pos_ + 2];
    pos_ += 3;
    return v;
  }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = uint32_t(data_[pos_]) << 24 | uint32_t(data_[pos_ + 1]) << 16 |
                 uint32_t(data_[pos_ + 2]) << 8 | data_[pos_ + 3];
    pos_ += 4;
    return v;
  }
  void Bytes(void* out, size_t n) {
    if (!Need(n)) {
      std::memset(out, 0, n);
      return;
    }
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
  }
  std::vector<uint8_t> Vector(size_t n) {
    std::vector<uint8_t> v(Need(n) ? n : 0);
    if (!v.empty()) std::memcpy(v.data(), data_ + pos_, n);
    if (ok_) pos_ += n;
    return v;
  }
  // A NUL-terminated text; a text that runs to the end of the span without NUL fails.
  std::string CString() {
    const void* nul = pos_ < size_ ? std::memchr(data_ + pos_, 0, size_ - pos_) : nullptr;
    if (!nul) {
      ok_ = false;
      pos_ = size_;
      return {};
    }
    size_t n = static_cast<const uint8_t*>(nul) - (data_ + pos_);
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n + 1;
    return s;
  }
  // A text of the project's own files: u32 length and the bytes.
  std::string Text() {
    uint32_t n = U32();
    if (!Need(n)) return {};
    std::string s(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return s;
  }
  // A fixed-width field holding a NUL-padded text.
  std::string FixedString(size_t width) {
    if (!Need(width)) return {};
    const uint8_t* p = data_ + pos_;
    size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    pos_ += width;
    return std::string(reinterpret_cast<const char*>(p), n);
  }

 private:
  bool Need(size_t n) {
    if (!ok_ || n > remaining()) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class ByteWriter {
 public:
  std::vector<uint8_t>& bytes() { return out_; }
  size_t size() const { return out_.size(); }
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) {
    out_.push_back(uint8_t(v >> 8));
    out_.push_back(uint8_t(v));
  }
  void U24(uint32_t v) {
    out_.push_back(uint8_t(v >> 16));
    out_.push_back(uint8_t(v >> 8));
    out_.push_back(uint8_t(v));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v >> 16));
    U16(uint16_t(v));
  }
  void Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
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
  // Text cut to width - 1 bytes and NUL-padded to width.
  void FixedString(const std::string& s, size_t width) {
    size_t n = s.size() < width ? s.size() : width - 1;
    Bytes(s.data(), n);
    out_.insert(out_.end(), width - n, 0);
  }
  void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  void PutU32At(size_t at, uint32_t v) {
    out_[at] = uint8_t(v >> 24);
    out_[at + 1] = uint8_t(v >> 16);
    out_[at + 2] = uint8_t(v >> 8);
    out_[at + 3] = uint8_t(v);
  }

 private:
  std::vector<uint8_t> out_;
};

}  // namespace qm::handheld
