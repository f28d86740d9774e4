// What every fuzz target shares: one simulated machine per fuzzing process (a temporary folder,
// removed at exit, with the virtual clock switched on), file helpers over it, and a check that
// stops the run with a message when a stated property of a reader does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qm::fuzz {

// Makes the machine on the first call; later calls return its host root. The folders C:\fuzz\a
// and C:\fuzz\b exist, for a target that saves a file twice under the same name.
const std::string& FuzzMachine();

// Replaces the file at a Windows path inside the machine with the bytes (folders made on the way).
void PutFuzzFile(const std::string& windowsPath, const uint8_t* data, size_t size);
std::string FuzzFileText(const std::string& windowsPath);

// A property that must hold for every input: prints the message and aborts, so libFuzzer keeps the
// input as a finding.
void Require(bool holds, const char* what);

// Splits an input into a leading selector byte and the rest (0 for an empty input).
struct Selected {
  uint8_t selector = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};
Selected Select(const uint8_t* data, size_t size);

}  // namespace qm::fuzz
