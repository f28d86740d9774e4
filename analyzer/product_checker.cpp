// The product and dependency checkers. Missing registry values read as empty and the file
// reports then show "File Not Found"; no step stops the analysis.
#include "analyzer/product_checker.h"

#include <array>
#include <cstdio>

#include "analyzer/call_tracker.h"
#include "analyzer/file_info.h"
#include "analyzer/hotsync_checker.h"
#include "analyzer/listing.h"
#include "analyzer/system_info.h"
#include "analyzer/text_ops.h"
#include "foundation/ps_path.h"
#include "foundation/text_utils.h"

namespace qm {

namespace {

// Builds two sections of the analysis report. Each checker's Analyze stores the reply list, adds
// its heading and then appends remarks, warnings and errors. In S03 the install step runs first
// and leaves the installed version, the folders and the reference version in members; the module
// step judges the shipped modules by them. In S04 the MAPI library is judged by the company and
// product names it carries, then a fixed list of libraries is looked up in the system folder.
// CQMRFileInfo supplies both the printed line for a file and the fields that decide the finding.
constexpr std::array kProductModules = {"Pellory.dll",  "Calmoth.dll",  "Scrivane.dll", "Nimbrel.dll",
                                        "Fennick.dll",  "Vantry.SAM",   "Dunmere.SAM",  "Tollick.dll",
                                        "Halbrook.SAM", "Corvenna.dll", "Probwick.exe", "Harrowby.exe",
                                        "Marlet.exe",   "Gorsel.exe"};
// Listed in the report without a check: a missing or differing one of these raises no warning or
// error.
constexpr std::array kCompanionModules = {"Instaide.dll", "UserData.dll", "Xcdzip35.ocx"};

// The last two also stand in kOutlook2000Modules, so of these three only Mapi32.dll is an error
// when it is absent.
constexpr std::array kMapiModules = {"Mapi32.dll", "Mapi32x.dll", "Mapistub.dll"};
// None of these names is in kOutlook2000Modules, so each one missing from the system folder is an
// error.
constexpr std::array kDependentLibraries = {
    "ADVAPI32.DLL", "COMCTL32.DLL", "COMDLG32.DLL", "GDI32.DLL",  "KERNEL32.DLL", "LZ32.DLL",  "MAPI32.DLL",
    "MFC40.DLL",    "MPR.DLL",      "MSVCIRT.DLL",  "MSVCRT.DLL", "MSVCRT40.DLL", "NTDLL.DLL", "OLE32.DLL",
    "OLEAUT32.DLL", "RPCRT4.DLL",   "SHELL32.DLL",  "USER32.DLL", "VERSION.DLL"};
// What only the mail client's 2000 edition installs.
constexpr std::array kOutlook2000Modules = {"Mapi32x.dll", "Mapistub.dll", "MSO97.dll", "MSO9.dll",
                                            "MsMapi32.dll"};

// Passed as the second text of the "not correct" errors, apart from the line that says who
// supplied the file.
constexpr const char* kMapiAdvice = "Please replace MAPI32.dll.";

// A value starts with a word when both agree, ignoring case, over the shorter length; an empty
// value names no maker or product, so it starts with no word.
bool StartsWithWord(const std::string& value, const char* word) {
  // The empty test must come first: over a length of zero the comparison would find any two texts
  // equal. "Microsoft Corporation" against "Microsoft" is compared over 9 characters and matches.
  return !value.empty() && CompareLeadingNoCase(value, word, -1) == 0;
}

// The "Path" of a product key, from the machine's hive or, only when that read fails, the user's.
bool ReadProductPath(const char* key, std::string* path) {
  // A machine value that reads well but is empty still counts as a successful read, so the user's
  // hive is not tried and the result is false.
  LONG rc = ReadRegistryString(HKEY_LOCAL_MACHINE, key, "Path", path);
  if (rc != ERROR_SUCCESS) rc = ReadRegistryString(HKEY_CURRENT_USER, key, "Path", path);
  return rc == ERROR_SUCCESS && !path->empty();
}

}  // namespace

// ---- S03 -----------------------------------------------------------------------------------

CQMRAnalyzeQMR::CQMRAnalyzeQMR(int32_t section) {
  QMR_TRACE("CQMRAnalyzeQMR::CQMRAnalyzeQMR");
  m_section = section;
}

int32_t CQMRAnalyzeQMR::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeQMR::Repair");
  return 0;
}

int32_t CQMRAnalyzeQMR::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeQMR::Analyze");
  // Stored before the first Add call, since those calls are given no list of their own.
  m_replyList = list;
  // A hex escape takes in every hex digit that follows it, so the character after \xAE must not be
  // 0-9 or a-f. Here it is the closing quote, elsewhere a blank or a full stop.
  AddHeading("* S03. Quillmere\xAE");
  // Must run before GetModuleInfo, which picks its folder and its reference version from what this
  // leaves in the members.
  GetInstallInfo();
  GetModuleInfo();
  return 0;
}

void CQMRAnalyzeQMR::GetInstallInfo() {
  QMR_TRACE("CQMRAnalyzeQMR::GetInstallInfo");
  AddRemark("Quillmere\xAE Installed Info:");
  // Cleared so that a second Analyze on the same object does not take an earlier result for an
  // installed 2.x.
  m_installedVersion = 0;
  m_productDirectory.clear();
  std::string path;
  if (ReadProductPath(kProductKeyOld, &path)) {
    m_productDirectory = path;
    m_installedVersion = 2;
  }
  // Read after the old key so that the newer installation wins: with both keys present the error
  // is added, the version ends as 3 and the folder is the one from this key.
  if (ReadProductPath(kProductKey, &path)) {
    m_productDirectory = path;
    if (m_installedVersion == 2)
      AddError("Both versions 2.x and 2.505 of Quillmere\xAE appear to be installed!");
    m_installedVersion = 3;
  }
  if (m_installedVersion == 0) AddError("Quillmere\xAE does not appear to be completely installed!  ");

  const HotSyncLocation location = ReadHotSyncLocation();
  m_palmDirectory = location.palmDirectory;
  m_palmDataDirectory = location.palmDataDirectory;
  // The three folder lines go into one entry, so they stay together in the report.
  CQMRReply* entry = AddRemark("Quillmere Directory:  " + m_productDirectory);
  entry->AddLine("Palm Directory:           " + m_palmDirectory);
  entry->AddLine("Palm Data Directory:      " + m_palmDataDirectory);

  CQMRFileInfo configuration;
  std::string report;
  configuration.GetFileInfo(JoinedPath(m_productDirectory, "Brenlow.exe"), &report, 1);
  // The configuration program's product version is the yardstick for the modules in GetModuleInfo.
  // It is the product version, such as "2,5,0,172", and not the file version "2.507".
  m_referenceVersion = configuration.m_productVersion;
  AddRemark("Brenlow Version:")->AddLine(report, 2);
}

void CQMRAnalyzeQMR::GetModuleInfo() {
  QMR_TRACE("CQMRAnalyzeQMR::GetModuleInfo");
  CQMRReply* entry = AddRemark("Quillmere\xAE installed Modules:");
  std::string report;
  // The report text is shared by reference: after each call it holds the line of the file just
  // read, and the loop below builds its error or warning from it.
  auto gather = [&](const std::string& folder, const char* name, int32_t detail) {
    CQMRFileInfo info;
    info.GetFileInfo(JoinedPath(folder, name), &report, detail);
    entry->AddLine(report, 2);
    return info;
  };
  gather(m_productDirectory, "Brenlow.exe", 0);
  // A 2.0 installation kept its modules in the handheld vendor's folder.
  const std::string& moduleFolder = m_installedVersion == 2 ? m_palmDataDirectory : m_productDirectory;
  // A plus sign in either version switches the comparison off. With a reference of "2,5,0,172", a
  // module at "2,5,0,171" gets a warning and one at "2,5,0,171+" gets none. A missing module is an
  // error in both cases.
  const bool referencePlus = m_referenceVersion.find('+') != std::string::npos;
  for (const char* name : kProductModules) {
    const CQMRFileInfo info = gather(moduleFolder, name, 0);
    // A module of the product that is not there at all is an error (a HotSync fails without it),
    // not a module of another version.
    if (!info.m_found)
      AddError("QMR module is missing:\r\n" + report);
    else if (info.m_productVersion != m_referenceVersion && !referencePlus &&
             info.m_productVersion.find('+') == std::string::npos)
      AddWarning("QMR module with different version:\r\n" + report);
  }
  // These come from the product folder even for a 2.0 installation, unlike the modules above.
  for (const char* name : kCompanionModules) gather(m_productDirectory, name, 0);
  gather(m_productDirectory, "MorlithZorbrite.prc", 1);
}

// ---- S04 -----------------------------------------------------------------------------------

CQMRAnalyzeDepends::CQMRAnalyzeDepends(int32_t section) {
  QMR_TRACE("CQMRAnalyzeDepends::CQMRAnalyzeDepends");
  m_section = section;
}

int32_t CQMRAnalyzeDepends::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeDepends::Repair");
  return 0;
}

// Whole names are compared, so "Mapi32.dll" does not match the entry "Mapi32x.dll" and its absence
// stays an error.
int32_t CQMRAnalyzeDepends::IsOutlook2000Module(const std::string& name) {
  QMR_TRACE("CQMRAnalyzeDepends::IsOutlook2000Module");
  for (const char* module : kOutlook2000Modules)
    if (CompareNoCase(name, module) == 0) return 1;
  return 0;
}

int32_t CQMRAnalyzeDepends::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeDepends::Analyze");
  m_replyList = list;
  AddHeading("* S04. Dependencies");
  GetModuleInfo();
  return 0;
}

// Ends early in two cases: a missing library gives an error, and Microsoft's Exchange build needs
// nothing more. Any other build is classified and followed by a list of the "Mapi32.*" files in
// the system folder.
void CQMRAnalyzeDepends::GetMapi32Info() {
  QMR_TRACE("CQMRAnalyzeDepends::GetMapi32Info");
  CQMRReply* info = AddRemark("Mapi32.dll info:");
  std::string system;
  CPsSystemInfo().GetSystemFolder(&system);
  CQMRFileInfo mapi;
  std::string report;
  mapi.GetFileInfo(JoinedPath(system, "Mapi32.dll"), &report, 1);
  info->AddLine(report, 2);
  if (!mapi.m_found) {
    AddError(report);
    return;
  }
  const std::string& company = mapi.m_companyName;
  const std::string& product = mapi.m_productName;
  if (StartsWithWord(company, "Microsoft") && StartsWithWord(product, "Microsoft Exchange")) return;

  // Stays null while no known wrong supplier matches. The three tests below exclude each other,
  // because their company names begin with Q, N and M and an empty company matches none.
  CQMRReply* last = nullptr;
  auto wrong = [&](const char* line) {
    last = AddError("MAPI32.dll in your System folder is not correct.", 0, kMapiAdvice);
    last->AddLine(line);
  };
  if (StartsWithWord(company, "QUALCOMM") && StartsWithWord(product, "Eudora"))
    wrong("It was provided with Eudora, not by Microsoft, and can not be used by Quillmere\xAE.");
  if (StartsWithWord(company, "NetScape") && StartsWithWord(product, "NetScape"))
    wrong("It was provided with NetScape, not by Microsoft, and can not be used by Quillmere\xAE.");
  if (StartsWithWord(company, "Microsoft") && StartsWithWord(product, "Microsoft Outlook"))
    wrong("It was provided with Outlook Express, and can not be used by Quillmere\xAE.");
  // The info entry takes the level of its finding, so it stands out as much as the error or
  // warning does. "microsoft corp" with "MICROSOFT WINDOWS" matches neither branch: the entry
  // stays a remark, but the files are still listed.
  if (last)
    info->m_level = last->m_level;
  else if (!StartsWithWord(company, "Microsoft") || !StartsWithWord(product, "Microsoft"))
    info->m_level = AddWarning("MAPI32.dll in your System folder is an unexpected version.")->m_level;

  // The finished title has 26 characters, well inside the buffer.
  char title[64];
  std::snprintf(title, sizeof title, "Finding all %s files", "Mapi32.*");
  CQMRReply* listing = AddRemark(title);
  ForEachMatchingEntry(system, "Mapi32.*", [&](const WIN32_FIND_DATA& data) {
    // Files only; a link is not followed.
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return;
    // A new object for each file, so that no field of the file before is carried over.
    CQMRFileInfo file;
    file.GetFileInfo(JoinedPath(system, data.cFileName), &report, 0);
    listing->AddLine(report, 2);
  });
}

void CQMRAnalyzeDepends::GetModuleInfo() {
  QMR_TRACE("CQMRAnalyzeDepends::GetModuleInfo");
  GetMapi32Info();
  CQMRReply* entry = AddRemark("Dependent Modules:");
  std::string system;
  CPsSystemInfo().GetSystemFolder(&system);
  std::string report;
  // Adds a line for the file whether or not it is there, then an error if it is missing and not
  // one of the 2000 edition's modules.
  auto check = [&](const char* name, int32_t detail) {
    CQMRFileInfo info;
    info.GetFileInfo(JoinedPath(system, name), &report, detail);
    entry->AddLine(report, 2);
    if (!info.m_found && !IsOutlook2000Module(name)) AddError(report);
  };
  for (const char* name : kMapiModules) check(name, 1);
  // An empty line sets the MAPI modules apart from the system libraries within the same entry.
  entry->AddLine("");
  for (const char* name : kDependentLibraries) check(name, 0);
}

}  // namespace qm
