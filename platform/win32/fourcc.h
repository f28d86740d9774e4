// Four-character codes: a 32-bit word with the first character in the most significant byte.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

constexpr uint32_t FourCC(const char (&code)[5]) {
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

inline std::string FourCCText(uint32_t code) {
  return std::string{char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

}  // namespace qm
