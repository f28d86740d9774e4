// The collection's file sets per mode: order, the data-kind boxes and Palm Backups, and an
// include-sub-folders value set for every set (history folders only in the full-history mode).
#include "supportutil/file_sets.h"

#include <gtest/gtest.h>

#include "platform/testing/machine_fixture.h"

namespace qm::support {
namespace {

// Puts two folders and one plain file in the core folder, so the log sets that end every
// collection are tested against a folder with a log, a folder without one and an entry that is no
// folder.
class FileSetsTest : public qm::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    PutFile("C:\\Palm\\JoAnn\\HOTSYNC.LOG", "log");
    // Zed still gets a HOTSYNC.LOG set, since the walk names one per folder without looking
    // inside.
    PutFile("C:\\Palm\\Zed\\readme.txt", "no log here");
    // Lacks the directory attribute, so it must add no set.
    PutFile("C:\\Palm\\Users.dat", "a file, not a folder");
  }
};

// Ends with a backslash because patterns are appended with no separator; logs-only patterns bring
// their own, hence the doubled one expected below.
constexpr const char* kData = "C:\\Palm\\JoAnn\\Quillmere\\";

TEST_F(FileSetsTest, RecentAndFullHistoryDifferOnlyInTheKindsSubFolders) {
  SaveChoices choices;
  choices.dateBook = false;
  choices.palmBackups = true;
  // Vector equality also checks order: table rows first, then the core folder's listing.
  const std::vector<FileSet> recent = {
      {"C:\\Palm\\JoAnn\\Quillmere\\*", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\MapFiles\\*", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\AddrBook\\*", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\ToDoList\\*", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\Notes\\*", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\PalmBackup\\*", true},
      {"C:\\Palm\\JoAnn\\HOTSYNC.LOG", false},
      {"C:\\Palm\\Zed\\HOTSYNC.LOG", false},
  };
  EXPECT_EQ(CollectionSets(kData, "C:\\Palm", choices), recent);

  choices.mode = kFullHistory;
  std::vector<FileSet> full = recent;
  for (size_t i : {2, 3, 4}) full[i].subFolders = true;
  EXPECT_EQ(CollectionSets(kData, "C:\\Palm", choices), full);
}

TEST_F(FileSetsTest, LogsOnlyTakesTheTextFilesOfEachCheckedKindAndItsHistories) {
  SaveChoices choices;
  choices.mode = kLogsOnly;
  choices.addressBook = false;
  choices.toDoList = false;
  // No PalmBackup set appears, as palmBackups defaults to false.
  const std::vector<FileSet> expected = {
      {"C:\\Palm\\JoAnn\\Quillmere\\\\*.txt", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\\\DateBook\\*.txt", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\\\DateBook\\History\\DateBook_0\\*.txt", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\\\DateBook\\History\\DateBook_1\\*.txt", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\\\DateBook\\History\\DateBook_2\\*.txt", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\\\Notes\\*.txt", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\\\Notes\\History\\Notes_0\\*.txt", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\\\Notes\\History\\Notes_1\\*.txt", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\\\Notes\\History\\Notes_2\\*.txt", false},
      {"C:\\Palm\\JoAnn\\Quillmere\\\\MapFiles\\*", false},
      {"C:\\Palm\\JoAnn\\HOTSYNC.LOG", false},
      {"C:\\Palm\\Zed\\HOTSYNC.LOG", false},
  };
  EXPECT_EQ(CollectionSets(kData, "C:\\Palm", choices), expected);
}

}  // namespace
}  // namespace qm::support
