/*
 * Gives the fuzz targets one temporary folder per process that stands for a Windows machine, and
 * moves test bytes in and out of it. The first call of FuzzMachine makes the folder, points the
 * platform layer at it and books its removal at exit; later calls only return the stored root.
 * PutFuzzFile makes that call itself, so a target that starts by writing its input needs no
 * separate setup. Failed steps and failed properties both end in Require, which aborts the
 * process.
 */
#include "fuzz/support/fuzz_machine.h"

#include <sanitizer/common_interface_defs.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "platform/win32/win32.h"

namespace qm::fuzz {
namespace {

std::string& Root() {
  static std::string root;
  return root;
}

// Setting QM_KEEP_MACHINE to any value, even an empty one, keeps the folder. The error code
// overload is used so that a failed removal does not throw out of an exit handler.
void RemoveMachine() {
  if (Root().empty() || getenv("QM_KEEP_MACHINE")) return;
  std::error_code ec;
  std::filesystem::remove_all(Root(), ec);
}

}  // namespace

const std::string& FuzzMachine() {
  std::string& root = Root();
  if (!root.empty()) return root;
  // In memory where the host has it: the readers' files are written and replaced on every input.
  char inMemory[] = "/dev/shm/qm-fuzz-XXXXXX";
  // mkdtemp replaces the X characters in place, so both templates must be writable arrays. The
  // result points into one of these locals and is therefore copied into the root string.
  char onDisk[] = "/tmp/qm-fuzz-XXXXXX";
  const char* made = mkdtemp(inMemory);
  if (!made) made = mkdtemp(onDisk);
  Require(made != nullptr, "cannot make the machine folder");
  root = made;
  std::filesystem::create_directories(root + "/drive_c/fuzz/a");
  std::filesystem::create_directories(root + "/drive_c/fuzz/b");
  setenv("QUILLMERE_MACHINE", root.c_str(), 1);
  unsetenv("TZ");
  SetMachineRoot(root);
  UseVirtualClock(1136073600);  // 2006-01-01 00:00:00 UTC
  // Registered after Root() has built its static string, so at exit the handler runs before that
  // string is destroyed.
  atexit(RemoveMachine);
  return root;
}

void PutFuzzFile(const std::string& windowsPath, const uint8_t* data, size_t size) {
  FuzzMachine();
  std::string host;
  Require(HostPath(windowsPath, &host), "path outside the machine");
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
  // This call takes the Windows path, while the folders above are made through the host path.
  Require(ReplaceFileAtomically(windowsPath, std::string(reinterpret_cast<const char*>(data), size)),
          "cannot write the input file");
}

std::string FuzzFileText(const std::string& windowsPath) {
  std::string bytes;
  ReadWholeFile(windowsPath, &bytes);
  return bytes;
}

void Require(bool holds, const char* what) {
  if (holds) return;
  // The sanitizers' report channel: it stays open when the run closes the readers' stderr.
  __sanitizer_report_error_summary((std::string("fuzz check failed: ") + what).c_str());
  // abort runs no exit handlers, so the machine folder stays on disk after a failed check.
  std::abort();
}

Selected Select(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  // A one-byte input gives its byte as the selector and a rest of size 0.
  return {data[0], data + 1, size - 1};
}

}  // namespace qm::fuzz
