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

// The property of every reader whose files are saved back: a file that loads saves, the saved file
// loads again, and saving that gives the same bytes. `load(reader, path)` and `save(reader, path)`
// are true on success; both saved files take `name`, as a file's name may be written into it.
template <typename Reader, typename Load, typename Save>
void CheckSavesBack(const std::string& input, const std::string& name, Load load, Save save) {
  const std::string first = "C:\\fuzz\\a\\" + name;
  const std::string second = "C:\\fuzz\\b\\" + name;
  {
    Reader reader;
    if (!load(reader, input)) return;
    Require(save(reader, first), "a file that loads does not save");
  }
  Reader again;
  Require(load(again, first), "a saved file does not load");
  Require(save(again, second), "a reloaded file does not save");
  Require(FuzzFileText(first) == FuzzFileText(second), "a saved file loads to other contents");
}

// Splits an input into a leading selector byte and the rest (0 for an empty input).
struct Selected {
  uint8_t selector = 0;
  const uint8_t* data = nullptr;
  size_t size = 0;
};
Selected Select(const uint8_t* data, size_t size);

}  // namespace qm::fuzz
