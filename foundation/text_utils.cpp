// Text operations on Windows-1252 byte strings.
#include "foundation/text_utils.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace qm {

// Letters from 0xE0 to 0xFE have their capital 32 below. 0xF7 is the division sign and would turn
// into the multiplication sign 0xD7, so it is left out.
char Upper1252(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u >= 'a' && u <= 'z') return char(u - 32);
  if (u >= 0xE0 && u <= 0xFE && u != 0xF7) return char(u - 32);
  // These letters have capitals at other distances, such as 0x9A to 0x8A, 16 below. Bytes without
  // a capital in this code page come back unchanged.
  switch (u) {
    case 0x9A:
      return char(0x8A);
    case 0x9C:
      return char(0x8C);
    case 0x9E:
      return char(0x8E);
    case 0xFF:
      return char(0x9F);
    default:
      return c;
  }
}

bool IsDefined1252(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D;
}

std::string Upper1252(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = Upper1252(c);
  return out;
}

int CompareNoCase(const std::string& a, const std::string& b) {
  std::string ua = Upper1252(a), ub = Upper1252(b);
  // strcmp compares bytes as unsigned, so accented letters sort after the ASCII ones.
  int r = std::strcmp(ua.c_str(), ub.c_str());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

bool IsAllDigits(const std::string& text) {
  // Without this an empty text would pass, as the loop finds no offending character.
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

int32_t ReadInt32(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t value = 0;
  // Once the value reaches 2^31 further digits are skipped, so it stays below about 2.2e10 and
  // cannot overflow 64 bits; 99999999999 stops at 9999999999 and is clamped to INT32_MAX.
  constexpr int64_t kLimit = int64_t(INT32_MAX) + 1;
  for (; *p >= '0' && *p <= '9'; ++p)
    if (value < kLimit) value = value * 10 + (*p - '0');
  if (negative) value = -value;
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : int32_t(value);
}

void ReplaceChar(std::string* text, char oldChar, char newChar) {
  for (char& c : *text)
    if (c == oldChar) c = newChar;
}

bool TrimTrailingLineBreaks(std::string* text, int32_t keep) {
  if (keep < 0) return false;
  size_t start = text->size();
  int32_t crs = 0;
  while (start > 0 && ((*text)[start - 1] == '\r' || (*text)[start - 1] == '\n')) {
    --start;
    if ((*text)[start] == '\r') ++crs;
  }
  // A trailing run of LFs alone counts as no line breaks and is left as it is.
  if (crs <= keep) return false;
  // Walk forward over the trailing run until `keep` CRs (and the LF after the last) are kept.
  size_t cut = start;
  int32_t kept = 0;
  // With "a", CR LF, CR LF and keep 1, the run starts at 1 and the cut lands at 3, keeping one CR
  // LF. With keep 0 the whole run goes.
  while (cut < text->size() && kept < keep) {
    if ((*text)[cut] == '\r') {
      ++kept;
      ++cut;
      if (cut < text->size() && (*text)[cut] == '\n') ++cut;
    } else {
      ++cut;
    }
  }
  text->resize(cut);
  return true;
}

int32_t MarkControlChars(std::string* text) {
  // A marker is longer than the character it replaces, so the result is built in a second string.
  std::string out;
  out.reserve(text->size());
  for (char c : *text) {
    if (c == '\t')
      out += "[Tab]";
    else if (c == '\r')
      out += "[Cr]";
    else if (c == '\n')
      out += "[Lf]";
    else
      out += c;
  }
  *text = std::move(out);
  return int32_t(text->size());
}

int32_t SplitFirstLine(std::string* text, std::string* out, int32_t n) {
  out->clear();
  if (text->empty()) return 0;
  if (n < 0) n = 0;
  size_t cr = text->find('\r');
  // A CR exactly at index n still ends the line: "abc", CR, "def" with n 3 gives "abc" and leaves
  // "def". With n 2 it gives "ab" and leaves the rest, CR included.
  if (cr != std::string::npos && cr <= size_t(n)) {
    *out = text->substr(0, cr);
    size_t rest = cr + 1;
    if (rest < text->size() && (*text)[rest] == '\n') ++rest;
    text->erase(0, rest);
  } else {
    *out = text->substr(0, size_t(n));
    text->erase(0, out->size());
  }
  // The length returned is taken after marking, so it can exceed n.
  return MarkControlChars(out);
}

std::string FormatText(const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

bool IsWellFormedEmailAddress(const std::string& text) {
  const size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= text.size()) return false;
  int parts = 0;
  size_t partLength = 0;
  for (size_t i = at + 1;; ++i) {
    const char c = i < text.size() ? text[i] : '\0';
    if (c == '@') return false;
    if (c == '.' || c == '\0') {
      if (partLength == 0) return false;  // every label of the domain holds something
      ++parts;
      partLength = 0;
      if (c == '\0') break;
      continue;
    }
    ++partLength;
  }
  return parts >= 2;
}

}  // namespace qm
