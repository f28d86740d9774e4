// The REGEDIT4 hive parser, reached as every program reaches it: the input is the current user's
// hive file, read through the registry calls. Any text gives keys and values (damaged lines are
// reported and skipped); when a write is taken, the hive written back reads to what was written.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_machine.h"
#include "platform/win32/win32.h"

namespace {

// Every key below `key` with its values, in enumeration order.
void Dump(HKEY key, const std::string& path, std::string* out, int depth) {
  DWORD subKeys = 0, values = 0, maxValueName = 0, maxValue = 0;
  if (RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, &maxValueName,
                      &maxValue, nullptr, nullptr) != ERROR_SUCCESS)
    return;
  std::vector<char> name(maxValueName + 2);
  std::vector<BYTE> data(maxValue + 2);
  for (DWORD i = 0; i < values; ++i) {
    DWORD nameSize = DWORD(name.size()), type = 0, dataSize = DWORD(data.size());
    const LONG status = RegEnumValue(key, i, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
    qm::fuzz::Require(status == ERROR_SUCCESS, "a counted value does not enumerate");
    *out += path + "|" + std::string(name.data(), nameSize) + "|" + std::to_string(type) + "|" +
            std::string(reinterpret_cast<const char*>(data.data()), dataSize) + "\n";
  }
  for (DWORD i = 0; i < subKeys; ++i) {
    char sub[512];
    DWORD subSize = sizeof sub;
    const LONG status = RegEnumKeyEx(key, i, sub, &subSize, nullptr, nullptr, nullptr, nullptr);
    qm::fuzz::Require(status == ERROR_SUCCESS, "a counted key does not enumerate");
    HKEY child = nullptr;
    qm::fuzz::Require(RegOpenKeyEx(key, sub, 0, KEY_READ, &child) == ERROR_SUCCESS,
                      "an enumerated key does not open");
    *out += path + "\\" + sub + "\n";
    if (depth < 600) Dump(child, path + "\\" + sub, out, depth + 1);
    RegCloseKey(child);
  }
}

// Puts the bytes in place as a new file, so the registry reads the hive afresh.
void PutHive(const std::string& file, const std::string& bytes) {
  const std::string temporary = file + ".fuzz";
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << bytes;
  std::filesystem::rename(temporary, file);
}

std::string ReadHostText(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = qm::fuzz::FuzzMachine();
  std::filesystem::create_directories(root + "/registry");
  const std::string file = root + "/registry/HKEY_CURRENT_USER.reg";
  PutHive(file, std::string(reinterpret_cast<const char*>(data), size));

  std::string before;
  Dump(HKEY_CURRENT_USER, "HKCU", &before, 0);

  // A hive the parser read whole may be written back; what is written reads to the same keys.
  if (qm::RegWriteString(HKEY_CURRENT_USER, "Software\\Fuzz", "Check", "x\\\"y\"\n") != ERROR_SUCCESS)
    return 0;
  std::string written;
  Dump(HKEY_CURRENT_USER, "HKCU", &written, 0);
  PutHive(file, ReadHostText(file));
  std::string reread;
  Dump(HKEY_CURRENT_USER, "HKCU", &reread, 0);
  qm::fuzz::Require(written == reread, "a written hive reads to other keys or values");
  return 0;
}
