// The HotSync checker. Missing registry values read as empty; the checker goes on with empty
// folders and every finding is an entry. The HotSync version is compared as dotted numbers.
#include "analyzer/hotsync_checker.h"

#include <array>
#include <cstdio>
#include <vector>

#include "analyzer/call_tracker.h"
#include "analyzer/file_info.h"
#include "analyzer/listing.h"
#include "analyzer/system_info.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "foundation/text_utils.h"
#include "foundation/version_info.h"

namespace qm {

namespace {

// Reports on a HotSync installation as entries in a reply list. Analyze reads the folders from the
// registry, then lists the version, the vendor's programs, the folder's files and the system
// libraries. The folder found in the first step is kept in m_palmDirectory, and the later steps
// build their paths from it. For the libraries, a semicolon-separated search path is put together
// once, and each library is then looked up in every folder on it.
constexpr std::array kHotSyncModules = {"HotSync.exe", "Palm.exe", "Pilot.exe"};

// The system libraries the HotSync Manager loads.
constexpr std::array kSystemLibraries = {
    "ADVAPI32.DLL", "COMCTL32.DLL", "COMDLG32.DLL", "GDI32.DLL",   "KERNEL32.DLL", "LZ32.DLL",
    "MFC40.DLL",    "MFC42.DLL",    "MSVCIRT.DLL",  "MSVCRT.DLL",  "MSVCRT40.DLL", "NTDLL.DLL",
    "OLE32.DLL",    "OLEAUT32.DLL", "RPCRT4.DLL",   "SHELL32.DLL", "USER32.DLL",   "VERSION.DLL",
    "WINMM.DLL",    "WS2HELP.DLL",  "WS2_32.DLL",   "WSOCK32.DLL"};

// The two spellings differ only in the space in "Session Manager". Both are read, so a value
// present under both gives two lines.
constexpr const char* kKnownDllKeys[] = {"System\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs",
                                         "System\\CurrentControlSet\\Control\\SessionManager\\KnownDLLs"};
constexpr const char* kKnown16DllKeys[] = {"System\\CurrentControlSet\\Control\\Session Manager\\Known16DLLs",
                                           "System\\CurrentControlSet\\Control\\SessionManager\\Known16DLLs"};

// This is a whole version text, not a prefix; CheckTable20Module compares it in full, ignoring
// case.
constexpr const char* kOsOnlyRuntime = "4.20 - OS use only. DO NOT DISTRIBUTE";

}  // namespace

// Each value has its own fallback, and the order matters: the program path may be built from the
// data folder, and the program folder is always cut from the program path. With only "Path" set to
// C:\Palm, the path becomes C:\Palm\HotSync.exe and the folder C:\Palm.
HotSyncLocation ReadHotSyncLocation() {
  HotSyncLocation location;
  location.palmDataDirectory = RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "Path");
  if (location.palmDataDirectory.empty())
    location.palmDataDirectory = RegReadString(HKEY_CURRENT_USER, kPalmComputingCore, "Path");
  location.hotSyncPath = RegReadString(HKEY_CURRENT_USER, kUSRoboticsCore, "HotSyncPath");
  if (location.hotSyncPath.empty())
    location.hotSyncPath = JoinedPath(location.palmDataDirectory, "HotSync.exe");
  // The program's own folder: with only "Path" set that is "Path" itself, not its parent.
  location.palmDirectory = CPsPath(location.hotSyncPath).GetFolderPart();
  return location;
}

CQMRAnalyzeHotSync::CQMRAnalyzeHotSync(int32_t section) {
  QMR_TRACE("CQMRAnalyzeHotSync::CQMRAnalyzeHotSync");
  m_section = section;
}

// This checker has nothing to repair; both arguments are ignored and the result is 0.
int32_t CQMRAnalyzeHotSync::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeHotSync::Repair");
  return 0;
}

int32_t CQMRAnalyzeHotSync::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeHotSync::Analyze");
  // The list has to be set before the first heading or remark is added.
  m_replyList = list;
  AddHeading("* S02. HotSync\xAE");
  // Has to run first, since it fills m_palmDirectory for the three steps below.
  GetHotSyncInfo();
  GetModuleInfo();
  GetPalmDirInfo();
  GetPalmDependencies();
  return 0;
}

void CQMRAnalyzeHotSync::GetHotSyncInfo() {
  QMR_TRACE("CQMRAnalyzeHotSync::GetHotSyncInfo");
  const HotSyncLocation location = ReadHotSyncLocation();
  m_palmDirectory = location.palmDirectory;
  m_palmDataDirectory = location.palmDataDirectory;
  // The returned entry collects the following lines, so the three paths form one remark.
  CQMRReply* entry = AddRemark("Palm Directory:           " + m_palmDirectory);
  entry->AddLine("Palm Data Directory:      " + m_palmDataDirectory);
  entry->AddLine("HotSync Path:             " + location.hotSyncPath);

  CQMRFileInfo info;
  std::string report;
  info.GetFileInfo(location.hotSyncPath, &report, 2);
  AddRemark("HotSync\xAE Version:")->AddLine(report, 2);
  // The parts are compared as numbers, so 1.99 is too old and 10.0 is not. A missing program
  // leaves the version empty, which also counts as too old and gives an error with no number in
  // it.
  if (IsVersionBefore(info.m_fileVersion, "2.0")) {
    char text[512];
    std::snprintf(text, sizeof text, "Invalid HotSync Version %s.  Version 2.0 or later is required.",
                  info.m_fileVersion.c_str());
    AddError(text);
  }
}

void CQMRAnalyzeHotSync::GetModuleInfo() {
  QMR_TRACE("CQMRAnalyzeHotSync::GetModuleInfo");
  CQMRReply* entry = AddRemark("HotSync\xAE installed Modules:");
  std::string report;
  // The programs are reported whether or not they exist; a missing one gets a "File Not Found"
  // line and no error.
  for (const char* name : kHotSyncModules) {
    CQMRFileInfo info;
    info.GetFileInfo(JoinedPath(m_palmDirectory, name), &report, 0);
    entry->AddLine(report, 2);
  }
}

void CQMRAnalyzeHotSync::GetPalmDirInfo() {
  QMR_TRACE("CQMRAnalyzeHotSync::GetPalmDirInfo");
  ReportPalmDirFiles(m_palmDirectory, AddRemark("Files in the Palm directory:"));
}

void CQMRAnalyzeHotSync::ReportPalmDirFiles(const std::string& folder, CQMRReply* entry) {
  QMR_TRACE("CQMRAnalyzeHotSync::ReportPalmDirFiles");
  entry->AddLine(" ");
  entry->AddLine("  File                         Last Modified    Size              Version");
  ForEachMatchingEntry(folder, "*.*", [&](const WIN32_FIND_DATA& data) {
    // Subfolders are named but not entered. The return ends only this callback, and the listing
    // goes on with the next entry.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      entry->AddLine(std::string(data.cFileName) + " Directory", 2);
      return;
    }
    // A link is listed from what the listing says of it and never followed.
    CQMRFileInfo info;
    // For a link the record stays empty, so its line carries no version.
    if (!(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      info.GetFileInfo(JoinedPath(folder, data.cFileName));
    entry->AddLine(ListingLine(data, info.m_fileVersion), 2);
  });
}

// Builds the search path in the order the folders are printed: HotSync folder, system, NT system,
// Windows, App Paths, environment. That order decides the order in which copies are reported, not
// which of them count.
void CQMRAnalyzeHotSync::GetPalmDependencies() {
  QMR_TRACE("CQMRAnalyzeHotSync::GetPalmDependencies");
  CQMRReply* entry = AddRemark("Palm Dependencies:");
  entry->AddLine(" ");
  std::string searchPath = m_palmDirectory;
  entry->AddLine("HotSync\xAE Directory: " + searchPath);
  const CPsSystemInfo system;
  std::string folder;
  // The label is printed even for an empty value, but only a value with text extends the path, so
  // no empty folder is added between two semicolons.
  auto add = [&](const char* label, const std::string& value) {
    entry->AddLine(label + value);
    if (!value.empty()) searchPath += ";" + value;
  };
  system.GetSystemFolder(&folder);
  add("System Directory:   ", folder);
  // Windows 2000 follows the NT rules.
  if (system.GetNtSystemFolder(&folder)) add("Windows NT SYSTEM:  ", folder);
  system.GetWindowsFolder(&folder);
  add("Windows Directory:  ", folder);
  std::string appPath;
  ReadRegistryString(HKEY_LOCAL_MACHINE,
                     "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\HotSync.exe", "Path",
                     &appPath);
  add("HotSync\xAE App Paths: ", appPath);
  // This value may itself hold many folders split by semicolons. It is joined as it is, and
  // ReportDependentModule splits it with the rest.
  system.GetEnvironment("Path", &folder);
  add("Environment Path:   ", folder);
  entry->AddLine("\r\nFull Path:          " + searchPath);
  entry->AddLine("\r\nTABLE20 Problem:");
  for (const char* module : kSystemLibraries) ReportDependentModule(module, searchPath, entry);
}

// Walks the path folder by folder, reports each distinct copy of the library that has a version
// block, and then judges the count: none is an error, more than one a warning. KnownDLLs values
// are added as information and do not change that judgement.
void CQMRAnalyzeHotSync::ReportDependentModule(const std::string& module, const std::string& searchPath,
                                               CQMRReply* entry) {
  QMR_TRACE("CQMRAnalyzeHotSync::ReportDependentModule");
  // A folder named twice on the path (or two spellings of one folder) gives one copy.
  std::vector<std::string> copies;
  size_t start = 0;
  // The test includes the end position, and start moves one past it after the last folder. For
  // "A;B" (size 3) start goes 0, 2, 4 and the loop stops after two folders.
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(';', start);
    if (end == std::string::npos) end = searchPath.size();
    const std::string candidate = JoinedPath(searchPath.substr(start, end - start), module);
    start = end + 1;
    bool seen = false;
    // Only accepted copies are compared, ignoring case, so a folder listed again as the App Path
    // does not turn one file into a duplicate.
    for (const std::string& copy : copies) seen = seen || CompareNoCase(copy, candidate) == 0;
    if (seen) continue;
    CQMRFileInfo info;
    // A result other than 1 also covers a file that exists without a version block, so such a file
    // neither counts as a copy nor prevents the "Missing" error.
    if (info.GetFileInfo(candidate) != 1) continue;
    copies.push_back(candidate);
    std::string report;
    info.ReportFileInfo(&report, 1);
    entry->AddLine(report, 2);
    // Runs for every copy, so a faulty one is found even when it is not the first on the path.
    CheckTable20Module(module, info, entry);
  }
  char text[512];
  if (copies.empty()) {
    std::snprintf(text, sizeof text, "Missing Dependent Module: %s", module.c_str());
    // The finding goes in twice, as a line among the dependencies and as an entry of its own
    // level.
    entry->AddLine(text, 2);
    AddError(text);
  } else if (copies.size() > 1) {
    std::snprintf(text, sizeof text, "Duplicated Dependent Module: %s", module.c_str());
    entry->AddLine(text, 2);
    AddWarning(text);
  }
  // The registry values are named without the extension, so OLE32.DLL is looked up as OLE32.
  const std::string name = CPsPath(module).GetBaseName();
  // The format has to take exactly two strings, the name and then the value.
  auto known = [&](const char* const(&keys)[2], const char* format) {
    for (const char* key : keys) {
      std::string value;
      // A key without this value is skipped, and the other spelling is still tried.
      if (ReadRegistryString(HKEY_LOCAL_MACHINE, key, name, &value) != ERROR_SUCCESS) continue;
      std::snprintf(text, sizeof text, format, name.c_str(), value.c_str());
      entry->AddLine(text, 2);
    }
  };
  known(kKnownDllKeys, "  KnownDLLs: %s = %s");
  known(kKnown16DllKeys, "  Known16DLLs: %s = %s");
}

// Reports an error only when three things hold together: the library is MSVCRT40.DLL, the system
// is Windows 95 or 98, and the version text is the one reserved for the system. On NT and 2000 the
// same file passes without a finding.
void CQMRAnalyzeHotSync::CheckTable20Module(const std::string& module, const CQMRFileInfo& info,
                                            CQMRReply* entry) {
  if (CompareNoCase(module, "MSVCRT40.DLL") != 0) return;
  const int32_t kind = CPsSystemInfo().GetOsKind();
  if (kind != kOsWin95 && kind != kOsWin98) return;
  if (CompareNoCase(info.m_fileVersion, kOsOnlyRuntime) != 0) return;
  char text[512];
  std::snprintf(text, sizeof text, "Incorrect Module: %s (Table20 error)", module.c_str());
  entry->AddLine(text, 2);
  AddError(text);
}

}  // namespace qm
