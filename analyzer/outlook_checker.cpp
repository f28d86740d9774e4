// The mail client, second calendar store and profile checkers. Missing keys and values read as
// empty; no step stops the analysis, every finding is an entry.
#include "analyzer/outlook_checker.h"

#include <array>
#include <cstdio>

#include "analyzer/call_tracker.h"
#include "analyzer/file_info.h"
#include "analyzer/listing.h"
#include "analyzer/product_checker.h"
#include "analyzer/system_info.h"
#include "foundation/hotsync_registry.h"
#include "foundation/ps_path.h"
#include "platform/win32/win32.h"

namespace qm {

namespace {

// The default value of a LocalServer32 key is the command line COM runs to start an out-of-process
// server, so it may carry arguments after the program's path.
constexpr const char* kOutlookServerKey = "CLSID\\{0006F033-0000-0000-C000-000000000046}\\LocalServer32";
constexpr const char* kSchedPlusServerKey = "CLSID\\{0482E074-C5B7-101A-82E0-08002B36A333}\\LocalServer32";

constexpr std::array kOutlookModules = {
    "ADVAPI32.DLL", "COMCTL32.DLL", "COMDLG32.DLL", "GDI32.DLL",   "KERNEL32.DLL", "MAPI32.DLL",
    "MAPI32x.DLL",  "MAPISTUB.DLL", "MPR.DLL",      "MSO97.DLL",   "MSO9.DLL",     "MSVCIRT.DLL",
    "MSVCRT.DLL",   "MSVCRT40.DLL", "NTDLL.DLL",    "OLE32.DLL",   "OLEAUT32.DLL", "OUTLLIB.DLL",
    "OUTLOOK.EXE",  "OUTLRPC.DLL",  "RPCRT4.DLL",   "SHELL32.DLL", "USER32.DLL"};
// Unlike the client's table, this one has no lenient names: a module found in neither folder is an
// error.
constexpr std::array kSchedPlusModules = {"ADVAPI32.DLL", "GDI32.DLL",    "KERNEL32.DLL", "MSVCIRT.DLL",
                                          "MSVCRT.DLL",   "MSVCRT40.DLL", "NTDLL.DLL",    "RPCRT4.DLL",
                                          "SCHDPL32.EXE", "USER32.DLL"};
// GetModuleInfo adds "\95\" or "\NT\" to this before searching.
constexpr const char* kMapiLanguageFolder = "C:\\Program Files\\Common Files\\System\\Mapi\\1033";

// A value stored as anything but a double word (a string, say) cannot be read as one.
bool ReadDoubleWord(const char* keyName, const char* name, DWORD* value) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, keyName, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // On input the size is the room in the buffer, on output the number of bytes stored, so it has
  // to be set before the call.
  DWORD type = 0, size = sizeof *value;
  // Success alone is not enough. The string "2" takes two bytes with its terminator, fits into the
  // double word and is read without an error; only the type gives it away. By then *value has been
  // overwritten, so callers must look at the result before they use the value.
  const bool read =
      RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof *value;
  RegCloseKey(key);
  return read;
}

// The registered program's record: the server key's lines, the program folder and the file's
// report. Returns the found flag; `version` gets the "%s (%s) %s" text or `notFound`.
int32_t FindRegisteredProgram(CQMRReply* entry, const char* serverKey, const char* notFound,
                              std::string* folder, CQMRFileInfo* info, std::string* version) {
  // An empty value name stands for the key's default value.
  const std::string value = RegReadString(HKEY_CLASSES_ROOT, serverKey, "");
  entry->AddLine(std::string("HKEY_CLASSES_ROOT\\") + serverKey, 2);
  entry->AddLine(value, 4);
  CPsPath program(value);
  *folder = program.GetFolderPart();
  // The arguments have to go before the lookup, or "C:\Gone\OUTLOOK.EXE /x:a/b" would be searched
  // for as one file name. The shortened path is also the one printed in the version text.
  program.StripArguments();
  // An unregistered program leaves nothing to look for (the rebuilt path of an empty value
  // would name the drive's root).
  if (!value.empty()) info->GetFileInfo(program.Text());
  // With an empty value the lookup was skipped and the flag still holds what the caller passed in,
  // so callers must hand over a fresh record. A found program gives, for example, "8.0 (8.0)
  // C:\Program Files\Microsoft Office\Office\OUTLOOK.EXE".
  if (info->m_found) {
    std::string report;
    info->ReportFileInfo(&report, 1);
    entry->AddLine(report, 2);
    *version = info->m_fileVersion + " (" + info->m_productVersion + ") " + program.Text();
  } else {
    *version = notFound;
    // An unregistered program and a registered one whose file is gone both end here, so the entry
    // and the caller's summary carry the same text.
    entry->AddLine(*version, 2);
  }
  return info->m_found;
}

// Looks for a module in the first folder, then in the second; the last attempt's report goes to
// the entry. Returns the record (found flag and report text).
CQMRFileInfo FindModule(const std::string& first, const std::string& second, const std::string& name,
                        CQMRReply* entry, std::string* report) {
  CQMRFileInfo info;
  CPsPath path(first);
  path.Append(name);
  if (info.GetFileInfo(path.Text()) != 1) {
    CPsPath other(second);
    other.Append(name);
    // The record is reused for the second folder, so what the failed first attempt left in it is
    // cleared first.
    info.Clear();
    info.GetFileInfo(other.Text());
  }
  // For a module in neither folder this describes the attempt in the second one. The text also
  // goes back to the caller, which files it as the finding.
  info.ReportFileInfo(report, 0);
  entry->AddLine(*report, 2);
  return info;
}

}  // namespace

// ---- S05 -----------------------------------------------------------------------------------

CQMRAnalyzeOutlook::CQMRAnalyzeOutlook(int32_t section) {
  QMR_TRACE("CQMRAnalyzeOutlook::CQMRAnalyzeOutlook");
  m_section = section;
}

// Nothing is repaired: both arguments are ignored and the result is always 0.
int32_t CQMRAnalyzeOutlook::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeOutlook::Repair");
  return 0;
}

int32_t CQMRAnalyzeOutlook::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeOutlook::Analyze");
  // Stored before the first entry is added, since the Add calls below are not given the list.
  m_replyList = list;
  AddHeading("* S05. Outlook");
  GetOutlookInfo();
  // GetOutlookInfo must run first: it sets both this flag and the program folder that
  // GetModuleInfo searches. Without the client the section ends after its info entry and summary
  // line.
  if (m_present) {
    GetModuleInfo();
    GetRegistryInfo();
  }
  return 0;
}

void CQMRAnalyzeOutlook::GetOutlookInfo() {
  QMR_TRACE("CQMRAnalyzeOutlook::GetOutlookInfo");
  CQMRReply* entry = AddRemark("Outlook info:");
  CQMRFileInfo info;
  std::string version;
  m_present =
      FindRegisteredProgram(entry, kOutlookServerKey, "Outlook not found", &m_programFolder, &info, &version);
  // The first three characters decide: "8.5.5104.6" gives "8.5" and edition 2, while "10.0" gives
  // "10." and edition 0. When the program was not found the version may be empty; substr then
  // returns an empty string and the edition is 0.
  const std::string edition = info.m_fileVersion.substr(0, 3);
  m_edition = edition == "8.0" ? 1 : edition == "8.5" ? 2 : edition == "9.0" ? 3 : 0;
  // Indexed by m_edition, so the order must follow its numbers. Each label is padded to 26
  // characters to keep the versions in one column.
  constexpr const char* kLabels[] = {"Outlook Version:          ", "Outlook '97 Version:      ",
                                     "Outlook '98 Version:      ", "Outlook 2000 Version:     "};
  AddSummary(kLabels[m_edition] + version);
}

void CQMRAnalyzeOutlook::GetModuleInfo() {
  QMR_TRACE("CQMRAnalyzeOutlook::GetModuleInfo");
  CQMRReply* entry = AddRemark("Outlook Modules:");
  entry->AddLine("", 0);
  std::string system;
  CPsSystemInfo().GetSystemFolder(&system);
  std::string report;
  // FindModule has filled `report` by the time this body runs, because arguments are evaluated
  // before the call. The finding therefore repeats the text just added to the module list. The
  // name sets the level: a missing module that IsOutlook2000Module accepts is a warning, another
  // one an error.
  auto judge = [&](const CQMRFileInfo& info, const std::string& name) {
    if (info.m_found) return;
    if (CQMRAnalyzeDepends::IsOutlook2000Module(name))
      AddWarning(report);
    else
      AddError(report);
  };
  for (const char* name : kOutlookModules)
    judge(FindModule(system, m_programFolder, name, entry, &report), name);
  // The 95/98 family has the top bit of the version word set.
  const std::string family = (GetVersion() & 0x80000000u) ? "\\95\\" : "\\NT\\";
  const std::string msmapi = "msmapi32.dll";
  // On the NT family the first folder is the language folder plus "\NT\", and the program folder
  // is the fallback. Windows ignores case in file names, so the lower-case spelling finds the
  // file; "MsMapi32.dll" is the spelling IsOutlook2000Module gets.
  judge(FindModule(kMapiLanguageFolder + family, m_programFolder, msmapi, entry, &report), "MsMapi32.dll");
}

void CQMRAnalyzeOutlook::GetRegistryInfo() {
  QMR_TRACE("CQMRAnalyzeOutlook::GetRegistryInfo");
  CQMRReply* categories = AddRemark("Outlook Master Category List:");
  // The 8.0 key keeps its list in the default value, the 9.0 key in a named one. Both are read
  // whatever edition was found, so both can be listed.
  const std::pair<const char*, const char*> lists[] = {
      {"Software\\Microsoft\\Office\\8.0\\Outlook\\Categories", ""},
      {"Software\\Microsoft\\Office\\9.0\\Outlook\\Categories", "MasterList"}};
  for (const auto& [key, name] : lists) {
    const std::string value = RegReadString(HKEY_CURRENT_USER, key, name);
    if (value.empty()) continue;
    categories->AddLine(key, 2);
    categories->AddLine(value, 4);
  }

  constexpr const char* kCmaKey = "Software\\Microsoft\\Office\\9.0\\CMA";
  CQMRReply* cma = AddRemark("SBCM Private Value:");
  DWORD value = 0;
  const bool read = ReadDoubleWord(kCmaKey, "MakeCMAContacts", &value);
  char line[512];
  // The temporary string from to_string lives until the whole call ends, so its c_str() stays
  // valid here. The cast prints the value as signed: 0xFFFFFFFF appears as -1.
  std::snprintf(line, sizeof line, "%s\\MakeCMAContacts = %s", kCmaKey,
                read ? std::to_string(int32_t(value)).c_str() : "<not found>");
  cma->AddLine(line, 2);
  // The remark itself is raised to a warning; no second entry is added.
  if (read && value == 2) cma->m_level = kLevelWarning;

  constexpr const char* kOptionsKey = "Software\\Microsoft\\Exchange\\Client\\Options";
  CQMRReply* pick = AddRemark("Pick Logon Profile:");
  std::string profile = RegReadString(HKEY_CURRENT_USER, kOptionsKey, "PickLogonProfile");
  pick->AddLine(kOptionsKey, 2);
  pick->AddLine(profile.empty() ? "<not found>" : profile, 4);
}

// ---- S06 -----------------------------------------------------------------------------------

CQMRAnalyzeSchedPlus::CQMRAnalyzeSchedPlus(int32_t section) {
  QMR_TRACE("CQMRAnalyzeSchedPlus::CQMRAnalyzeSchedPlus");
  m_section = section;
}

int32_t CQMRAnalyzeSchedPlus::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeSchedPlus::Repair");
  return 0;
}

int32_t CQMRAnalyzeSchedPlus::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeSchedPlus::Analyze");
  m_replyList = list;
  AddHeading("* S06. SchedulePlus");
  GetSchedPlusInfo();
  // The module search needs the program folder that GetSchedPlusInfo stores.
  if (m_present) GetModuleInfo();
  return 0;
}

void CQMRAnalyzeSchedPlus::GetSchedPlusInfo() {
  QMR_TRACE("CQMRAnalyzeSchedPlus::GetSchedPlusInfo");
  CQMRReply* entry = AddRemark("Schedule Plus info:");
  CQMRFileInfo info;
  std::string version;
  m_present = FindRegisteredProgram(entry, kSchedPlusServerKey, "Schedule Plus not found", &m_programFolder,
                                    &info, &version);
  AddSummary("Schedule Plus Version:    " + version);
}

void CQMRAnalyzeSchedPlus::GetModuleInfo() {
  QMR_TRACE("CQMRAnalyzeSchedPlus::GetModuleInfo");
  CQMRReply* entry = AddRemark("Schedule Plus Modules:");
  entry->AddLine("", 0);
  std::string system;
  CPsSystemInfo().GetSystemFolder(&system);
  std::string report;
  for (const char* name : kSchedPlusModules)
    if (!FindModule(system, m_programFolder, name, entry, &report).m_found) AddError(report);
}

// ---- S07 -----------------------------------------------------------------------------------

CQMRAnalyzeProfiles::CQMRAnalyzeProfiles(int32_t section) {
  QMR_TRACE("CQMRAnalyzeProfiles::CQMRAnalyzeProfiles");
  m_section = section;
}

int32_t CQMRAnalyzeProfiles::Repair(int32_t, int32_t) {
  QMR_TRACE("CQMRAnalyzeProfiles::Repair");
  return 0;
}

int32_t CQMRAnalyzeProfiles::Analyze(CQMRReplyList* list, int32_t) {
  QMR_TRACE("CQMRAnalyzeProfiles::Analyze");
  m_replyList = list;
  AddHeading("* S07. Profiles");
  GetProfileList();
  GetSchedPlusPath();
  return 0;
}

void CQMRAnalyzeProfiles::GetProfileList() {
  QMR_TRACE("CQMRAnalyzeProfiles::GetProfileList");
  // Each profile line goes to both entries. They are added before a key is opened, so both titles
  // appear even when no profile key exists.
  CQMRReply* summary = AddSummary("List of Profiles:");
  CQMRReply* remark = AddRemark("List of Profiles:");
  // Only read: the analyzer never changes the profiles.
  HKEY profiles = nullptr;
  // The NT location is tried first and the other one only when it fails to open. If both fail
  // there is no handle to close.
  if (RegOpenKeyEx(HKEY_CURRENT_USER,
                   "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles",
                   0, KEY_READ, &profiles) != ERROR_SUCCESS &&
      RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows Messaging Subsystem\\Profiles", 0,
                   KEY_READ, &profiles) != ERROR_SUCCESS)
    return;
  // Indexes 0 to 300 allow at most 301 profiles; a failed enumeration, such as the end of the
  // list, stops sooner.
  for (DWORD index = 0; index <= 300; ++index) {
    char name[525] = {};
    char className[525] = {};
    // RegEnumKeyEx replaces both sizes with the lengths it wrote, so they must be set again on
    // every round.
    DWORD nameSize = sizeof name - 1, classSize = sizeof className - 1;
    FILETIME written{};
    if (RegEnumKeyEx(profiles, index, name, &nameSize, nullptr, className, &classSize, &written) !=
        ERROR_SUCCESS)
      break;
    // Relative to the open profiles key, whose handle is passed along with it.
    const std::string calendarKey = std::string(name) + "\\5363686564756c65506c7573322e3000";
    std::string first, second;
    ReadRegistryString(profiles, calendarKey, "001e03e8", &first);
    ReadRegistryString(profiles, calendarKey, "001e03e9", &second);
    std::string line = name;
    // One filled value is enough for the addition: "Calendar -- C:\cal.scd (Ann)" with both, the
    // bare profile name with neither.
    if (!first.empty() || !second.empty()) line += " -- " + first + " (" + second + ")";
    summary->AddLine(line, 5);
    remark->AddLine(line, 5);
  }
  RegCloseKey(profiles);
}

void CQMRAnalyzeProfiles::GetSchedPlusPath() {
  QMR_TRACE("CQMRAnalyzeProfiles::GetSchedPlusPath");
  constexpr const char* kKey = "Software\\Microsoft\\Schedule+\\Application";
  const std::string path = RegReadString(HKEY_CURRENT_USER, kKey, "LocalPath");
  const std::string user = RegReadString(HKEY_CURRENT_USER, kKey, "LocalUser");
  // A path without a user is still reported, ending in: for "".
  if (path.empty() && user.empty()) return;
  const std::string text = "Schedule+ LocalPath       " + path + " for \"" + user + "\"";
  AddSummary(text);
  AddRemark(text);
}

}  // namespace qm
