// Test helpers for repeating events: days and blob minutes, the hand-made golden recurrence blobs (annotated
// hexadecimal in testdata/) and a weekly repeat block.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/repeat_block.h"
#include "samplugins/desktopstore/items/recurrence_blob.h"

namespace qm::testing {

// A day of the repeat code, and a moment of it as the recurrence blob counts minutes.
inline RepeatDate D(int y, int m, int d) { return RepeatDate{int16_t(y), int16_t(m), int16_t(d)}; }
inline uint32_t Minutes(int y, int m, int d, int hour = 0, int minute = 0) {
  return BlobMinutesOfDate(D(y, m, d)) + uint32_t(hour * 60 + minute);
}

// Hex bytes of a testdata file; '#' starts a comment that runs to the line's end.
inline std::vector<uint8_t> GoldenBlob(const std::string& name) {
  std::ifstream in(std::string(QM_SOURCE_DIR) + "/samplugins/desktopstore/items/testdata/" + name);
  std::vector<uint8_t> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line.substr(0, line.find('#')));
    std::string word;
    while (words >> word) out.push_back(uint8_t(std::stoul(word, nullptr, 16)));
  }
  return out;
}

// A weekly rule from |start| on the days marked in |days| ("MTWTFSS", '-' where not), every week.
inline RepeatBlock WeeklyBlock(RepeatDate start, const char* days, bool exceptions) {
  RepeatBlock b;
  b.start = start;
  b.kind = kRepeatWeekly;
  b.interval = 1;
  b.hasExceptions = exceptions ? 1 : 0;
  std::memcpy(b.weekDays.data(), days, 7);
  std::memset(b.monthDays.data(), '-', 31);
  std::memcpy(b.grid.data(), kEmptyRepeatGrid, sizeof kEmptyRepeatGrid);
  return b;
}

}  // namespace qm::testing
