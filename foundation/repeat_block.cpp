// Byte layout of the repeat block and the exception block: one reader and one writer each, walking
// the fields in offset order.
#include "foundation/repeat_block.h"

#include <algorithm>
#include <vector>

#include "platform/support/byte_io.h"

namespace qm {
namespace {

// Converts the repeat and exception blocks between raw bytes and structs by moving through the
// fields one after another, with no offsets in the code. The order of the calls is therefore the
// layout: a reader and its writer must name the same fields in the same order and widths. Dates
// take three signed 16-bit words in both blocks and share one pair of helpers.
void ReadDate(ByteReader& r, RepeatDate& d) {
  d.year = r.I16();
  d.month = r.I16();
  d.day = r.I16();
}
void WriteDate(ByteWriter& w, const RepeatDate& d) {
  w.I16(d.year);
  w.I16(d.month);
  w.I16(d.day);
}

}  // namespace

bool DecodeRepeatBlock(const uint8_t* data, size_t size, RepeatBlock* out) {
  if (!data || !out || size != kRepeatBlockSize) return false;
  ByteReader r(data, size);
  // Filled locally and copied out only after the last check, so a refused block leaves the
  // caller's struct as it was.
  RepeatBlock b;
  ReadDate(r, b.start);
  ReadDate(r, b.end);
  b.limit = r.U16();
  b.kind = r.U16();
  b.interval = r.U16();
  b.hasExceptions = r.U16();
  r.Bytes(b.weekDays.data(), b.weekDays.size());
  r.Bytes(b.monthDays.data(), b.monthDays.size());
  r.Bytes(b.grid.data(), b.grid.size());
  r.Bytes(b.zero.data(), b.zero.size());
  b.month = r.U16();
  b.dayOfMonth = r.U16();
  b.weekBit = r.U16();
  b.weekDay = r.U16();
  // Signed, because -1 stands for the last day of a class.
  b.nth = r.I16();
  b.stepKind = r.U16();
  ReadDate(r, b.current);
  b.window.reserved = r.U16();
  ReadDate(r, b.window.earliest);
  ReadDate(r, b.window.latest);
  r.Bytes(b.window.zero.data(), b.window.zero.size());
  b.found = r.U16();
  b.currentWeekBits = r.U16();
  b.currentWeekDay = r.U16();
  b.finished = r.U16();
  b.tail = r.U16();
  // Leftover bytes are refused too, which catches a field list that no longer adds up to the block
  // size.
  if (!r.ok() || r.remaining() != 0) return false;
  *out = b;
  return true;
}

std::array<uint8_t, kRepeatBlockSize> EncodeRepeatBlock(const RepeatBlock& b) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kRepeatBlockSize);
  ByteWriter w(bytes);
  WriteDate(w, b.start);
  WriteDate(w, b.end);
  w.U16(b.limit);
  w.U16(b.kind);
  w.U16(b.interval);
  w.U16(b.hasExceptions);
  w.Bytes(b.weekDays.data(), b.weekDays.size());
  w.Bytes(b.monthDays.data(), b.monthDays.size());
  w.Bytes(b.grid.data(), b.grid.size());
  w.Bytes(b.zero.data(), b.zero.size());
  w.U16(b.month);
  w.U16(b.dayOfMonth);
  w.U16(b.weekBit);
  w.U16(b.weekDay);
  w.I16(b.nth);
  w.U16(b.stepKind);
  WriteDate(w, b.current);
  w.U16(b.window.reserved);
  WriteDate(w, b.window.earliest);
  WriteDate(w, b.window.latest);
  w.Bytes(b.window.zero.data(), b.window.zero.size());
  w.U16(b.found);
  w.U16(b.currentWeekBits);
  w.U16(b.currentWeekDay);
  w.U16(b.finished);
  w.U16(b.tail);
  std::array<uint8_t, kRepeatBlockSize> out{};
  // The fields above must total exactly 162 bytes, 124 for the rule and 38 for the engine state,
  // because the copy takes whatever was written and the array has no room beyond that.
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

bool DecodeExceptionBlock(const uint8_t* data, size_t size, ExceptionBlock* out) {
  if (!data || !out || size != kExceptionBlockSize) return false;
  ByteReader r(data, size);
  ExceptionBlock b;
  // Six bytes of date and two of kind use up the 8 bytes.
  ReadDate(r, b.date);
  b.kind = r.U16();
  if (!r.ok()) return false;
  *out = b;
  return true;
}

std::array<uint8_t, kExceptionBlockSize> EncodeExceptionBlock(const ExceptionBlock& b) {
  std::vector<uint8_t> bytes;
  ByteWriter w(bytes);
  WriteDate(w, b.date);
  w.U16(b.kind);
  std::array<uint8_t, kExceptionBlockSize> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace qm
