// Small text and number operations of the analyzer's checkers: leading-part comparison,
// padding to a column, and the byte swaps of the handheld's big-endian words.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

// Compares the first `count` bytes of both texts (-1: the length of the shorter text), with the
// platform's Windows-1252 case folding when `ignoreCase`. <0, 0 or >0.
int CompareLeading(const std::string& a, const std::string& b, int32_t count, bool ignoreCase);
inline int CompareLeadingNoCase(const std::string& a, const std::string& b, int32_t count) {
  return CompareLeading(a, b, count, true);
}
// Appends blanks up to `column` bytes; nothing when the text is already that long.
void PadToColumn(std::string* text, int32_t column);
// The two bytes of the low 16 bits swapped (the high 16 bits stay); the four bytes reversed.
uint32_t SwapWordBytes(uint32_t value);
uint32_t SwapLongBytes(uint32_t value);

}  // namespace qm
