// The hand-made golden recurrence blobs of the tests: annotated hexadecimal in testdata/.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qm::testing {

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

}  // namespace qm::testing
