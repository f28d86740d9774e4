// The support utility's collection: which file sets a save packs, in which order, for each of
// the three modes. One table describes every set; one walk over it serves all modes. Running the
// sets through the zip control is support_utility.cpp's.
#pragma once

#include <string>
#include <vector>

namespace qm::support {

// The three save modes of the dialog's radio buttons.
constexpr int kLogsOnly = 0;
constexpr int kRecentSync = 1;
constexpr int kFullHistory = 2;

// What the user chose in the dialog.
struct SaveChoices {
  bool addressBook = true;
  bool dateBook = true;
  bool toDoList = true;
  bool memoPad = true;
  bool palmBackups = false;
  int mode = kRecentSync;

  // Save is possible only with at least one data kind checked.
  bool AnyKind() const { return addressBook || dateBook || toDoList || memoPad; }
};

// One run of the zip control: the files to process and whether the pattern applies in
// sub-folders too (always set explicitly, so a save never depends on the one before).
struct FileSet {
  std::string pattern;
  bool subFolders = false;

  bool operator==(const FileSet&) const = default;
};

// The sets of one save, in order. `dataFolder` ends with a backslash; `coreFolder` does not need
// to. Ends with the "HOTSYNC.LOG" of every folder in the core folder (listed at call time).
std::vector<FileSet> CollectionSets(const std::string& dataFolder, const std::string& coreFolder,
                                    const SaveChoices& choices);

}  // namespace qm::support
