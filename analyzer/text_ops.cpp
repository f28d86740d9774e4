// The analyzer's small text and number operations.
#include "analyzer/text_ops.h"

#include "analyzer/call_tracker.h"
#include "platform/win32/win_machine.h"

namespace qm {

// Compares the leading bytes of texts, pads texts to a column and reverses byte order, each
// function working on its arguments alone.
int CompareLeading(const std::string& a, const std::string& b, int32_t count, bool ignoreCase) {
  QMR_TRACE("CompareLeading");
  // With -1, "Pal" and "Palm" are equal. A count beyond a text's end takes what is there.
  const size_t n = count < 0 ? std::min(a.size(), b.size()) : size_t(count);
  const std::string left = a.substr(0, n), right = b.substr(0, n);
  if (ignoreCase) return CompareNoCaseCp1252(left, right);
  const int c = left.compare(right);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void PadToColumn(std::string* text, int32_t column) {
  QMR_TRACE("PadToColumn");
  if (text && column > 0 && text->size() < size_t(column)) text->append(size_t(column) - text->size(), ' ');
}

// 0x12345678 becomes 0x12347856.
uint32_t SwapWordBytes(uint32_t value) {
  return (value & 0xFFFF0000u) | ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
}

// 0x12345678 becomes 0x78563412.
uint32_t SwapLongBytes(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

}  // namespace qm
