// The support utility's work apart from its dialog: where the archive goes, registering the zip
// control, starting the analyzer and copying its install reports, and a save (the collection run
// through the zip control and the texts that report it). The dialog (marlet_dialog.cpp) calls
// these and shows what they return.
#pragma once

#include <string>

#include "platform/win32/win_types.h"
#include "supportutil/file_sets.h"
#include "supportutil/xceed_zip.h"

namespace qm::support {

inline constexpr const char* kCoreKey = "Software\\U.S. Robotics\\Pilot Desktop\\Core";
inline constexpr const char* kZipControlFile = "xcdzip35.ocx";
// The longest wait of a save for the analyzer started at dialog start, in the machine's time. A
// wait on another program: on a virtual clock it ends when the analyzer does, however long the
// host takes (see qm::SleepUntil).
inline constexpr DWORD kAnalyzerWait = 7000;

// The folders and the archive, computed once at dialog start.
struct SupportFolders {
  std::string coreFolder;     // HotSync core folder ("" when it could not be read)
  std::string programFolder;  // the product's program folder
  std::string dataFolder;     // core folder, current user folder, "Quillmere", with a trailing "\"
  std::string archiveName;    // "<Windows user>.zip", or "Morlith.zip"
  std::string archivePath;    // the desktop or the core folder, "\", the name
  bool onDesktop = false;
};

// Dialog start, step 1: the core folder from the registry; on failure false and the box text.
bool ReadCoreFolder(std::string* folder, std::string* boxText);
// Dialog start, steps 2 to 4 (window: the dialog, for the desktop folder lookup).
SupportFolders LocateFolders(const std::string& coreFolder, HWND window);

// The zip control file to register: in the working folder, else beside this program.
std::string ZipControlPath();
// Runs "regsvr32 -s" (or "-u -s") on the file, minimised without activation, with the default
// error mode and no inherited handles; waits 1000 ms on the machine's clock, then for the end.
// False when it could not be started or did not succeed (callers stay silent about it).
bool RunRegsvr32(const std::string& controlPath, bool unregister);

// Dialog start, step 6: deletes the previous utility report, then starts "Probwick.exe /U /S"
// shown normally (from the program folder when the bare name is not found). The process handle,
// or null when it could not be started.
HANDLE StartAnalyzer(const SupportFolders& folders);
// Dialog start, step 7: copies every "QMRInfo_Install*.txt" of the program folder into the data
// folder, replacing; failures are ignored.
void CopyInstallReports(const SupportFolders& folders);

// What a save reports.
struct SaveOutcome {
  bool written = false;  // false: the archive could not be written; `failure` is the box text
  std::string results;   // the results box (1003)
  std::string warning;   // the warning text (1011)
  std::string failure;
};

// One save: waits for the analyzer (at most `analyzerWait` ms), runs the sets into a temporary
// archive beside the archive and puts it in place of the previous one only when every run
// succeeded, so a failed save leaves the previous archive as it was.
SaveOutcome Save(CXceedZip& zip, const SupportFolders& folders, const SaveChoices& choices, HANDLE analyzer,
                 DWORD analyzerWait = kAnalyzerWait);

// The texts of a save that packed files: where the archive is and its size in K (bytes / 1024,
// rounded down), and the warning above 900 K.
void ReportSaved(const SupportFolders& folders, DWORD archiveBytes, SaveOutcome* outcome);

}  // namespace qm::support
