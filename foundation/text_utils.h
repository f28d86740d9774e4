// Small text operations on Windows-1252 byte strings: case folding and comparison, digit test,
// character replacement, trailing line-break trimming, first-line splitting and marking of
// control characters for the trace.
#pragma once

#include <cstdint>
#include <string>

namespace qm {

char Upper1252(char c);
// False for the five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D): no
// character stands for them, so the handheld cannot show them.
bool IsDefined1252(char c);
std::string Upper1252(const std::string& text);
// Both upper-cased, then compared byte-wise: <0, 0 or >0.
int CompareNoCase(const std::string& a, const std::string& b);
bool IsAllDigits(const std::string& text);
// A number read the way atoi reads it (blanks, an optional sign, digits up to the first other
// character, 0 when there are none), clamped to the 32-bit range instead of overflowing.
int32_t ReadInt32(const char* text);
void ReplaceChar(std::string* text, char oldChar, char newChar);
// Keeps at most `keep` line breaks among the trailing CR and LF characters (counted by CR); false
// when nothing was cut. A negative keep changes nothing.
bool TrimTrailingLineBreaks(std::string* text, int32_t keep);
// The store module's name for the same operation.
inline bool TrimTrailingNewlines(std::string* text, int32_t keep) {
  return TrimTrailingLineBreaks(text, keep);
}
// Moves the first line of `text` into `out` (up to a CR at index n or lower, else the first n
// characters), marks its control characters and returns the length of `out`.
int32_t SplitFirstLine(std::string* text, std::string* out, int32_t n);
// Tab -> "[Tab]", CR -> "[Cr]", LF -> "[Lf]"; returns the new length.
int32_t MarkControlChars(std::string* text);
// An e-mail address the desktop store takes: a non-empty name before one "@", and after it a
// domain of at least two parts, none of them empty.
bool IsWellFormedEmailAddress(const std::string& text);
// printf into a text (texts up to 4095 bytes; longer results are cut).
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qm
