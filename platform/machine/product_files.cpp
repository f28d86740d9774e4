// The table of the product's files.
#include "platform/machine/product_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace qm::machine {

const std::vector<ProductFile>& ProductFiles() {
  static const std::vector<ProductFile> files = {
      {"Brenlow.exe", "configuration program"},
      {"Gorsel.exe", "e-mail address resolver"},
      {"Harrowby.exe", "error report viewer"},
      {"Probwick.exe", "system analyzer"},
      {"Marlet.exe", "support utility"},
      {"Pellory.dll", "Address Book conduit"},
      {"Calmoth.dll", "Date Book conduit"},
      {"Scrivane.dll", "Memo Pad conduit"},
      {"Nimbrel.dll", "To Do List conduit"},
      {"Vantry.SAM", "desktop store module"},
      {"Dunmere.SAM", "handheld data-file module"},
      {"Halbrook.SAM", "second calendar store module"},
      {"CORVENNA.DLL", "translation manager"},
      {"Tollick.dll", "field comparer"},
      {"Fennick.dll", "message library"},
      {"Quenton.dll", "uninstall library"},
      {"xcdzip35.ocx", "zip control"},
      // The HotSync installation's user library and install aide, bound from the program folder
      // (the HotSync folder keeps its own copy of the user library; both read one user list).
      {"UserData.dll", "handheld user library"},
      {"Instaide.dll", "handheld install aide"},
      {"MorlithZorbrite.prc", "companion handheld application"},
  };
  return files;
}

std::string BuiltProductFile(const std::string& binFolder, const ProductFile& file) {
  namespace fs = std::filesystem;
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
  };
  const std::string wanted = lower(file.name);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(binFolder, ec))
    if (entry.is_regular_file(ec) && lower(entry.path().filename().string()) == wanted)
      return entry.path().string();
  return {};
}

}  // namespace qm::machine
