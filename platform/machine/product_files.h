// The product's files as an installation puts them into the program folder: the one table that
// the machine maker's deliverables step and the setup host both install from. A row names the
// file as the product ships it; it is installed when the build has made it (looked up in the bin
// folder without regard to case). Libraries the product does not ship (the setup program's own
// "Setterly.dll", other vendors' programs, test modules) have no row.
#pragma once

#include <string>
#include <vector>

namespace qm::machine {

struct ProductFile {
  const char* name;  // Windows name in the program folder
  const char* role;  // what it is, for the descriptions and the install log
};

const std::vector<ProductFile>& ProductFiles();

// Host path of a row's built file in `binFolder` (any letter case), or empty when not built.
std::string BuiltProductFile(const std::string& binFolder, const ProductFile& file);

}  // namespace qm::machine
