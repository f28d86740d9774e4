// CBinObj: the system's owned byte string (record-store ids, folder ids, key parts), with its
// ordering, hexadecimal text form and archive form. Nothing here knows what the bytes mean.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classlib/archive.h"
#include "platform/classlib/object.h"

class CBinObj : public CObject {
  DECLARE_SERIAL(CBinObj)
 public:
  CBinObj() = default;
  CBinObj(const void* bytes, int32_t n) { SetData(bytes, n); }
  CBinObj(const CBinObj& other) : CObject() { SetData(other.m_data, other.m_length); }
  CBinObj& operator=(const CBinObj& other);
  ~CBinObj() override { Free(); }

  // Archive form: the length as a 32-bit little-endian value, then the bytes. Loading refuses a
  // negative length or one the archive cannot supply (an archive exception, bad index).
  void Serialize(CArchive& ar) override;

  void SetData(const void* bytes, int32_t n);
  // Frees the old bytes; for n > 0 makes n bytes, zero-filled when asked. False when out of memory.
  bool Allocate(int32_t n, bool zero);
  void Free();

  // -1, 0 or 1: unsigned bytes of the common prefix, then the shorter value first.
  int Compare(const CBinObj& other) const;
  bool operator==(const CBinObj& other) const { return Compare(other) == 0; }

  void SetFromHex(const std::string& text);
  void ToHex(std::string* text) const;
  std::string ToHex() const;

  bool ReadWord(int32_t offset, uint16_t* out) const;
  bool WriteWord(int32_t offset, uint16_t word);
  bool SwapWordAt(int32_t offset);

  int32_t GetLength() const { return m_length; }
  const uint8_t* GetData() const { return m_data; }
  uint8_t* GetData() { return m_data; }

 private:
  int32_t m_length = 0;
  uint8_t* m_data = nullptr;
};
