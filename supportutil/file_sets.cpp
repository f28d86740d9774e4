// The table of file sets and the one walk over it. Patterns are joined to the data folder exactly
// as written: the logs-only sets begin with a backslash after a data folder that ends in one, and
// the platform takes the doubled separator as one.
#include "supportutil/file_sets.h"

#include <cstring>

#include "platform/win32/win_files.h"

namespace qm::support {
namespace {

// Modes a row belongs to, as bits.
constexpr unsigned kLogs = 1u << kLogsOnly;
constexpr unsigned kRecent = 1u << kRecentSync;
constexpr unsigned kFull = 1u << kFullHistory;

// The choice a row depends on.
enum class When { kAlways, kAddressBook, kDateBook, kToDoList, kMemoPad, kPalmBackups };
// Include-sub-folders: off, on, or on only in the full-history mode (which brings the history
// folders of a data kind along).
enum class Sub { kOff, kOn, kInFullHistory };

struct SetRow {
  unsigned modes;
  When when;
  const char* pattern;  // after the data folder
  Sub sub;
};

const SetRow kSetRows[] = {
    {kRecent | kFull, When::kAlways, "*", Sub::kOff},
    {kRecent | kFull, When::kAlways, "MapFiles\\*", Sub::kOff},
    {kRecent | kFull, When::kAddressBook, "AddrBook\\*", Sub::kInFullHistory},
    {kRecent | kFull, When::kDateBook, "DateBook\\*", Sub::kInFullHistory},
    {kRecent | kFull, When::kToDoList, "ToDoList\\*", Sub::kInFullHistory},
    {kRecent | kFull, When::kMemoPad, "Notes\\*", Sub::kInFullHistory},
    {kRecent | kFull, When::kPalmBackups, "PalmBackup\\*", Sub::kOn},

    {kLogs, When::kAlways, "\\*.txt", Sub::kOff},
    {kLogs, When::kAddressBook, "\\AddrBook\\*.txt", Sub::kOff},
    {kLogs, When::kAddressBook, "\\AddrBook\\History\\AddrBook_0\\*.txt", Sub::kOff},
    {kLogs, When::kAddressBook, "\\AddrBook\\History\\AddrBook_1\\*.txt", Sub::kOff},
    {kLogs, When::kAddressBook, "\\AddrBook\\History\\AddrBook_2\\*.txt", Sub::kOff},
    {kLogs, When::kDateBook, "\\DateBook\\*.txt", Sub::kOff},
    {kLogs, When::kDateBook, "\\DateBook\\History\\DateBook_0\\*.txt", Sub::kOff},
    {kLogs, When::kDateBook, "\\DateBook\\History\\DateBook_1\\*.txt", Sub::kOff},
    {kLogs, When::kDateBook, "\\DateBook\\History\\DateBook_2\\*.txt", Sub::kOff},
    {kLogs, When::kMemoPad, "\\Notes\\*.txt", Sub::kOff},
    {kLogs, When::kMemoPad, "\\Notes\\History\\Notes_0\\*.txt", Sub::kOff},
    {kLogs, When::kMemoPad, "\\Notes\\History\\Notes_1\\*.txt", Sub::kOff},
    {kLogs, When::kMemoPad, "\\Notes\\History\\Notes_2\\*.txt", Sub::kOff},
    {kLogs, When::kToDoList, "\\ToDoList\\*.txt", Sub::kOff},
    {kLogs, When::kToDoList, "\\ToDoList\\History\\ToDoList_0\\*.txt", Sub::kOff},
    {kLogs, When::kToDoList, "\\ToDoList\\History\\ToDoList_1\\*.txt", Sub::kOff},
    {kLogs, When::kToDoList, "\\ToDoList\\History\\ToDoList_2\\*.txt", Sub::kOff},
    {kLogs, When::kPalmBackups, "PalmBackup\\*", Sub::kOn},
    {kLogs, When::kAlways, "\\MapFiles\\*", Sub::kOff},
};

bool Holds(When when, const SaveChoices& c) {
  switch (when) {
    case When::kAlways:
      return true;
    case When::kAddressBook:
      return c.addressBook;
    case When::kDateBook:
      return c.dateBook;
    case When::kToDoList:
      return c.toDoList;
    case When::kMemoPad:
      return c.memoPad;
    case When::kPalmBackups:
      return c.palmBackups;
  }
  return false;
}

}  // namespace

std::vector<FileSet> CollectionSets(const std::string& dataFolder, const std::string& coreFolder,
                                    const SaveChoices& choices) {
  std::vector<FileSet> sets;
  const unsigned mode = 1u << choices.mode;
  for (const SetRow& row : kSetRows) {
    if (!(row.modes & mode) || !Holds(row.when, choices)) continue;
    const bool sub = row.sub == Sub::kOn || (row.sub == Sub::kInFullHistory && choices.mode == kFullHistory);
    sets.push_back({dataFolder + row.pattern, sub});
  }
  // Every user's HotSync log: one set per folder of the core folder, whether or not it has one.
  WIN32_FIND_DATA data;
  HANDLE find = FindFirstFile((coreFolder + "\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && std::strcmp(data.cFileName, ".") != 0 &&
          std::strcmp(data.cFileName, "..") != 0)
        sets.push_back({coreFolder + "\\" + data.cFileName + "\\HOTSYNC.LOG", false});
    } while (FindNextFile(find, &data));
    FindClose(find);
  }
  return sets;
}

}  // namespace qm::support
