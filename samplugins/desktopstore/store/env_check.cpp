// The check's findings come from the registry, the user's "sync.ini", the version blocks of the
// mail client and the HotSync program, the add-ins folder and the MAPI services files. Every
// failure of those reads is absorbed into the findings or the dump; only the two repairs write.
#include "samplugins/desktopstore/store/env_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/error_report.h"
#include "foundation/ps_path.h"
#include "foundation/text_utils.h"
#include "foundation/version_info.h"
#include "platform/classlib/stdio_file.h"
#include "platform/win32/fourcc.h"
#include "platform/win32/win32.h"
#include "samplugins/desktopstore/store/root_object.h"
#include "samplugins/desktopstore/store/store_context.h"
#include "samplugins/desktopstore/store/store_support.h"

namespace qm {

namespace {

constexpr const char* kMailKey = "SOFTWARE\\Clients\\Mail";
constexpr const char* kMsMapiAppsKey = "Software\\Microsoft\\Windows Messaging Subsystem\\MSMapiApps";
constexpr const char* kIDispatchKey = "Interface\\{00020400-0000-0000-C000-000000000046}";
constexpr const char* kProxyStub = "{00020420-0000-0000-C000-000000000046}";
constexpr const char* kOptionsKey = "Software\\Microsoft\\Exchange\\Client\\Options";
constexpr const char* kOldClassKey = "CLSID\\{0006F033-0000-0000-C000-000000000046}\\LocalServer32";
constexpr const char* kOutlook = "Microsoft Outlook";
// Highest index the dump asks for, and it is inclusive: at most 301 subkeys and 301 values of one
// key reach the text, and the rest are left out without a note.
constexpr int kMaxEnumIndex = 300;

// A handle that matches none of the four comparisons is labelled HKEY_CURRENT_CONFIG, so dumping
// another root needs its own line here.
const char* RootName(HKEY root) {
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (root == HKEY_USERS) return "HKEY_USERS";
  return "HKEY_CURRENT_CONFIG";
}

// The format has to take the text first and the number second. Output beyond 1199 characters is
// cut, which a very long key path can reach.
std::string Formatted(const char* format, const std::string& text, int32_t number) {
  char buffer[1200];
  std::snprintf(buffer, sizeof buffer, format, text.c_str(), number);
  return buffer;
}

// Creates the key with its missing parents, or opens the existing one, then writes its unnamed
// value. The result is the first Win32 error met, or ERROR_SUCCESS.
LONG SetDefault(HKEY root, const std::string& key, const char* value) {
  HKEY handle = nullptr;
  DWORD disposition = 0;
  char emptyClass[] = "";
  LONG r = RegCreateKeyEx(root, key.c_str(), 0, emptyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                          &handle, &disposition);
  if (r != ERROR_SUCCESS) return r;
  // REG_SZ data is stored with its terminating null, hence the extra byte: "7" is written as 2
  // bytes.
  r = RegSetValueEx(handle, "", 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                    DWORD(std::strlen(value) + 1));
  RegCloseKey(handle);
  return r;
}

// The program file a LocalServer32 text names: without quotes, and without a trailing switch.
std::string ProgramFileOf(std::string text) {
  // A quoted text ends at the second quote, whatever follows: "C:\A B\m.exe" /x gives C:\A
  // B\m.exe. If the closing quote is absent, everything after the first one is returned.
  if (text.size() >= 2 && text.front() == '"') {
    const size_t close = text.find('"', 1);
    return text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  // An existing file is accepted before any cutting, so an unquoted path that itself contains " -"
  // or " /" stays whole.
  if (GetFileAttributes(text.c_str()) != INVALID_FILE_ATTRIBUTES) return text;
  // Cuts at the last " /", and looks for " -" only when there is none: C:\m.exe /x becomes
  // C:\m.exe.
  for (const char* marker : {" /", " -"}) {
    const size_t cut = text.rfind(marker);
    if (cut != std::string::npos) return text.substr(0, cut);
  }
  return text;
}

// A file that can't be opened adds nothing. If reading raises midway, the lines already appended
// stay in the dump.
void AppendFileLines(std::string* dump, const std::string& path) {
  try {
    CStdioFile file;
    if (!file.Open(path.c_str(), CFile::modeRead | CFile::typeText)) return;
    std::string line;
    while (file.ReadString(line)) *dump += line + "\r\n";
    file.Close();
  } catch (CException* e) {
    // Class-library exceptions are caught by pointer, and the handler has to release them with
    // Delete.
    e->Delete();
  }
}

}  // namespace

COLEnvCheck::COLEnvCheck(IMAPISession* session) : m_session(session) {}
COLEnvCheck::~COLEnvCheck() = default;

// Copies the needed fields of control 2 into an object of its own, so nothing refers to the local
// user object after the return. When the user can't be loaded or has no such control, m_ctrl ends
// up null, which GetConduitProfile and IsHotSyncVersion3 test for.
void COLEnvCheck::LoadControl() {
  CPsUserCtrl user;
  const bool loaded = user.LoadForCurrentUser() == 0;
  m_ctrl = std::make_unique<CPsCtrl>(2, FourCC("NotC"));
  const CPsCtrl* address = loaded ? user.GetCtrl(2) : nullptr;
  if (address) {
    m_ctrl->m_userName = address->m_userName;
    m_ctrl->m_userFolder = address->m_userFolder;
    m_ctrl->m_hotSyncUserRoot = address->m_hotSyncUserRoot;
    m_ctrl->m_programFolder = address->m_programFolder;
    m_ctrl->m_userId = address->m_userId;
  } else {
    m_ctrl.reset();
  }
}

// Gathers the findings, then returns the code of the first one that applies, so a later problem
// shows only once the earlier ones are gone. With no finding the caller's status passes through
// unchanged; a null check object gives 0.
Status CheckOutlookEnvironment(COLEnvCheck* check, Status status, IMAPISession* session, uint32_t unused) {
  (void)unused;
  if (!check) return 0;
  check->m_status = status;
  // Has to be set before gathering, because GetOurProfile picks its source by whether a session is
  // present.
  check->m_session = session;
  // A fresh control object for the current user, replacing any earlier one.
  check->GatherEnvironment();
  if (!check->m_iDispatchDefined) {
    // The repair's result is not looked at: 534 says that a repair was attempted.
    // m_iDispatchDefined keeps its value from before the repair, and the dump prints that value.
    check->RepairIDispatch();
    return 534;
  }
  // Absent entries count as a finding only for release class 3, the "9.0" versions.
  if (!check->m_msMapiAppsDefined && check->m_releaseClass == 3) {
    check->RepairMSMapiApps();
    return 535;
  }
  // An exact, case-sensitive comparison. A default client that couldn't be read is an empty string
  // here and also gives 532.
  if (check->m_defaultMailClient != kOutlook) return 532;
  if (check->CheckProfileConflict()) return 533;
  // 536 needs all three: an incoming 527, no top-level window of this class, and no readable
  // PickLogonProfile value.
  if (status == 527 && !FindWindow("rctrl_renwnd32", nullptr)) {
    std::string value;
    if (ReadRegistryString(HKEY_CURRENT_USER, kOptionsKey, "PickLogonProfile", &value) != ERROR_SUCCESS)
      return 536;
  }
  return status;
}

// LoadControl comes first because GetConduitProfile reads the user's folders from m_ctrl. The call
// may be repeated, since each finding is replaced rather than added to.
void COLEnvCheck::GatherEnvironment() {
  m_gathered = true;
  LoadControl();
  m_windowsVersion = GetVersion();
  DetectOutlookVersion();
  // DumpRegistryKey appends to its output, so without clearing, a second gathering would list the
  // keys twice.
  m_mailClientKeys.clear();
  DumpRegistryKey(HKEY_LOCAL_MACHINE, kMailKey, &m_mailClientKeys);
  m_msMapiAppsKeys.clear();
  DumpRegistryKey(HKEY_LOCAL_MACHINE, kMsMapiAppsKey, &m_msMapiAppsKeys);
  m_conduitProfile = GetConduitProfile();
  m_ourProfile = GetOurProfile();
  m_iDispatchDefined = IsIDispatchDefined() ? 1 : 0;
  m_msMapiAppsDefined = IsMSMapiAppsDefined() ? 1 : 0;
  CheckDefaultMailClient();
  ListAddIns();
}

void COLEnvCheck::DetectOutlookVersion() {
  std::string server;
  m_mailClientFound = 0;
  m_releaseClass = 0;
  CPsVersionInfo info;
  // No registered server, an unreadable version block and an empty file version all end alike: not
  // found, release class 0.
  if (ReadRegistryString(HKEY_CLASSES_ROOT, kOldClassKey, "", &server) != ERROR_SUCCESS ||
      !info.Load(ProgramFileOf(server)) || info.m_fileVersion.empty()) {
    m_mailClientVersion = "Outlook not found";
    return;
  }
  m_mailClientFound = 1;
  // Three characters decide the class: "8.5.1" gives "8.5" and class 2, while "10.0" gives "10.",
  // matches nothing and stays 0.
  const std::string prefix = info.m_fileVersion.substr(0, 3);
  if (prefix == "8.0") m_releaseClass = 1;
  if (prefix == "8.5") m_releaseClass = 2;
  if (prefix == "9.0") m_releaseClass = 3;
  // Indexed by m_releaseClass, so a new class needs its label at the same position.
  static const char* const kLabels[] = {
      "Outlook Version: ", "Outlook '97 Version: ", "Outlook '98 Version: ", "Outlook 2000 Version: "};
  m_mailClientVersion = std::string(kLabels[m_releaseClass]) + info.m_fileVersion + " (" +
                        info.m_productVersion + ") " + CPsPath(info.FileName()).GetFileName();
}

void COLEnvCheck::CheckDefaultMailClient() {
  if (ReadRegistryString(HKEY_LOCAL_MACHINE, kMailKey, "", &m_defaultMailClient) != ERROR_SUCCESS)
    m_defaultMailClient.clear();
}

// Only the key's existence counts; its values and subkeys are not examined.
bool COLEnvCheck::IsIDispatchDefined() {
  HKEY handle = nullptr;
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, kIDispatchKey, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// Writes the key and then three subkeys, stopping at the first error. Whatever was written before
// that error stays.
LONG COLEnvCheck::RepairIDispatch() {
  LONG r = SetDefault(HKEY_CLASSES_ROOT, kIDispatchKey, "IDispatch");
  if (r == ERROR_SUCCESS) r = SetDefault(HKEY_CLASSES_ROOT, std::string(kIDispatchKey) + "\\NumMethods", "7");
  if (r == ERROR_SUCCESS)
    r = SetDefault(HKEY_CLASSES_ROOT, std::string(kIDispatchKey) + "\\ProxyStubClsid", kProxyStub);
  if (r == ERROR_SUCCESS)
    r = SetDefault(HKEY_CLASSES_ROOT, std::string(kIDispatchKey) + "\\ProxyStubClsid32", kProxyStub);
  return r;
}

// Both programs must be entered with the expected client, compared without regard to case.
// Registry value names ignore case too, so "hotsync.exe" finds the "HotSync.exe" that
// RepairMSMapiApps writes.
bool COLEnvCheck::IsMSMapiAppsDefined() {
  for (const char* name : {"hotsync.exe", "brenlow.exe"}) {
    std::string value;
    if (ReadRegistryString(HKEY_LOCAL_MACHINE, kMsMapiAppsKey, name, &value) != ERROR_SUCCESS ||
        CompareNoCase(value, kOutlook) != 0)
      return false;
  }
  return true;
}

LONG COLEnvCheck::RepairMSMapiApps() {
  LONG r = CreateRegistryKey(HKEY_LOCAL_MACHINE, kMsMapiAppsKey);
  if (r == ERROR_SUCCESS)
    r = WriteRegistryString(HKEY_LOCAL_MACHINE, kMsMapiAppsKey, "HotSync.exe", kOutlook);
  if (r == ERROR_SUCCESS)
    r = WriteRegistryString(HKEY_LOCAL_MACHINE, kMsMapiAppsKey, "brenlow.exe", kOutlook);
  return r;
}

// An empty conduit profile is never a conflict, but a named one against an empty profile of ours
// is. The result is the same whether or not m_reportFlag asks for a report.
bool COLEnvCheck::CheckProfileConflict() {
  if (m_conduitProfile.empty() || m_conduitProfile == m_ourProfile) return false;
  if (m_reportFlag) ReportError(533, m_ctrl.get(), nullptr, m_ourProfile.c_str(), 0);
  return true;
}

// Root C:\Sync and user folder DoeJ lead to C:\Sync\DoeJ\sync.ini. An empty result stands for no
// control, no folder, an inactive conduit or no profile entry alike.
std::string COLEnvCheck::GetConduitProfile() {
  if (!m_ctrl) return "";
  std::string folder = m_ctrl->m_hotSyncUserRoot;
  if (folder.empty() || m_ctrl->m_userFolder.empty()) return "";
  if (folder.back() != '\\') folder += '\\';
  folder += m_ctrl->m_userFolder;
  if (folder.back() != '\\') folder += '\\';
  const std::string ini = folder + "sync.ini";
  // Activate is consulted only when the sync program is not version 3; a missing entry then reads
  // as 0, meaning inactive.
  if (!IsHotSyncVersion3() && GetPrivateProfileInt("Mail", "Activate", 0, ini.c_str()) == 0) return "";
  std::vector<char> buffer(4096, '\0');
  GetPrivateProfileString("Mail", "Profile", "", buffer.data(), DWORD(buffer.size()), ini.c_str());
  return buffer.data();
}

bool COLEnvCheck::IsHotSyncVersion3() {
  if (!m_ctrl) return false;
  std::string path = m_ctrl->m_hotSyncUserRoot;
  if (path.empty() || path.back() != '\\') path += '\\';
  path += "HotSync.exe";
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSize(path.c_str(), &handle);
  if (!size) return false;
  std::string block(size, '\0');
  if (!GetFileVersionInfo(path.c_str(), handle, size, block.data())) return false;
  // The first language block that holds a FileVersion decides, even when it says another version;
  // the remaining ones are not tried.
  for (const char* language : {"040904b0", "040904E4", "000004E4", "00000000"}) {
    char* text = nullptr;
    UINT length = 0;
    const std::string query = std::string("\\StringFileInfo\\") + language + "\\FileVersion";
    // The text points into block, so it must be read while block is alive. Only its first
    // character counts: "3.0.1" is true, "4.0" false.
    if (VerQueryValue(block.data(), query.c_str(), reinterpret_cast<LPVOID*>(&text), &length) && text)
      return text[0] == '3';
  }
  return false;
}

// With a session the name comes from MAPI alone: if that read fails the result is empty, with no
// fallback to the saved name. The saved name, cut to 126 characters, serves only when there is no
// session.
std::string COLEnvCheck::GetOurProfile() {
  m_ourProfile.clear();
  if (m_session) {
    IMAPIProp* section = nullptr;
    if (SUCCEEDED(m_session->OpenProfileSection(nullptr, nullptr, MAPI_MODIFY, &section)) && section) {
      SPropValue* value = nullptr;
      if (SUCCEEDED(HrGetOneProp(section, PR_PROFILE_NAME, &value)) && value &&
          value->ulPropTag == PR_PROFILE_NAME && value->Value.lpszA) {
        m_ourProfile = value->Value.lpszA;
        // Saved so that a later check without a session can still name the profile.
        WriteRegistryString(HKEY_CURRENT_USER, kProductKey, "Profile", m_ourProfile);
      }
      if (value) MAPIFreeBuffer(value);
      section->Release();
    }
    return m_ourProfile;
  }
  std::string saved;
  if (ReadRegistryString(HKEY_CURRENT_USER, kProductKey, "Profile", &saved) == ERROR_SUCCESS)
    m_ourProfile = saved.substr(0, 126);
  return m_ourProfile;
}

void COLEnvCheck::ListAddIns() {
  std::string server;
  if (!COLRoot::GetServerPath("Outlook.Application", &server, false)) {
    m_addIns = "Couldn't get server path!\r\n";
    return;
  }
  const std::string upper = Upper1252(server);
  // The position is found in the upper-case copy but cuts the original, so both must have the same
  // length. C:\Office\OUTLOOK.EXE /x leaves C:\Office\, and the search covers
  // C:\Office\Addins\*.*.
  const size_t at = upper.find("OUTLOOK.EXE");
  std::string folder = at == std::string::npos ? server : server.substr(0, at);
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  folder += "Addins\\*.*";
  WIN32_FIND_DATA data{};
  HANDLE find = FindFirstFile(folder.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    m_addIns = "Couldn't find directory!\r\n";
    return;
  }
  m_addIns.clear();
  do {
    const std::string name = data.cFileName;
    // In a do-while loop continue goes to the condition, so FindNextFile still advances.
    if (name == "." || name == "..") continue;
    m_addIns += name + "\r\n";
  } while (FindNextFile(find, &data));
  FindClose(find);
  if (m_addIns.empty()) m_addIns = "No files!\r\n";
}

// Ends an unfinished line first, so the new one always starts at the margin. An indent outside 1
// to 59 is dropped, which puts very deeply nested keys back at the left edge.
void COLEnvCheck::AppendIndentedLine(std::string* text, const std::string& line, int indent) {
  if (!text->empty() && text->back() != '\n') *text += "\r\n";
  if (indent >= 1 && indent <= 59) *text += std::string(size_t(indent), ' ');
  *text += line;
  if (line.empty() || line.back() != '\n') *text += "\r\n";
}

// Appends the key's heading, then its subkeys recursively, then its own values. The depth lives in
// the store module and is shared by all levels: each exit must take back the 2 added on entry, or
// later dumps start indented.
void COLEnvCheck::DumpRegistryKey(HKEY root, const std::string& subKey, std::string* out) {
  int& depth = StoreModule().dumpDepth;
  depth += 2;
  AppendIndentedLine(out, "", 0);
  AppendIndentedLine(out, std::string("[") + RootName(root) + "\\" + subKey + "]", depth);
  HKEY key = nullptr;
  LONG r = RegOpenKeyEx(root, subKey.c_str(), 0, KEY_READ, &key);
  if (r != ERROR_SUCCESS) {
    AppendIndentedLine(out, Formatted("Can not open SubKey %s RegError = %ld", subKey, r), depth);
    depth -= 2;
    return;
  }
  DWORD subKeys = 0, values = 0, longestValue = 0;
  r = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                      &longestValue, nullptr, nullptr);
  if (r != ERROR_SUCCESS)
    AppendIndentedLine(out, Formatted("Can get key info for SubKey %s RegError = %ld", subKey, r), depth);
  for (DWORD index = 0; index <= DWORD(kMaxEnumIndex); ++index) {
    char name[525] = "";
    // The call overwrites the size with the length it returned, so it is reset for each index; the
    // value loop does the same for its two sizes.
    DWORD nameSize = sizeof name;
    r = RegEnumKeyEx(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) {
      AppendIndentedLine(out, Formatted("Error Enumerating SubKeys in %s RegError = %ld", subKey, r), depth);
      break;
    }
    // The parent's handle stays open during the recursion, one per level.
    DumpRegistryKey(root, subKey + "\\" + name, out);
  }
  if (values) {
    // One buffer serves all values of the key, sized for the longest of them but at least 524
    // bytes.
    std::vector<BYTE> data(std::max<DWORD>(longestValue + 4, 524));
    for (DWORD index = 0; index <= DWORD(kMaxEnumIndex); ++index) {
      char name[525] = "";
      DWORD nameSize = sizeof name, type = 0, dataSize = DWORD(data.size());
      r = RegEnumValue(key, index, name, &nameSize, nullptr, &type, data.data(), &dataSize);
      if (r == ERROR_NO_MORE_ITEMS) break;
      if (r != ERROR_SUCCESS) {
        AppendIndentedLine(out, Formatted("Error Enumerating values in %s RegError = %ld", subKey, r), depth);
        break;
      }
      std::string line = name;
      // Short names are padded so that the data lines up: "Count" gets 11 spaces.
      if (line.size() < 16) line.resize(16, ' ');
      char number[48] = "";
      switch (type) {
        case REG_SZ:
          // Registry strings need not be null-terminated, so the length is bounded by the size
          // returned.
          line += std::string(reinterpret_cast<const char*>(data.data()),
                              strnlen(reinterpret_cast<const char*>(data.data()), dataSize));
          break;
        case REG_DWORD: {
          // Puts the number together from little-endian bytes: 01 02 00 00 is 513.
          const int32_t v = int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                                    uint32_t(data[3]) << 24);
          if (uint32_t(v) & 0x10000000)
            std::snprintf(number, sizeof number, "%d 0x%08x", v, uint32_t(v));
          else if (v < 65000)
            std::snprintf(number, sizeof number, "%d", v);
          else
            std::snprintf(number, sizeof number, "0x%08x", uint32_t(v));
          line += number;
          break;
        }
        case REG_NONE:
          line += "REG_NONE";
          break;
        case REG_EXPAND_SZ:
          line += "REG_EXPAND_SZ";
          break;
        case REG_BINARY:
          line += "REG_BINARY";
          break;
        case REG_DWORD_BIG_ENDIAN:
          line += "REG_DWORD_BIG_ENDIAN";
          break;
        case REG_LINK:
          line += "REG_LINK";
          break;
        case REG_MULTI_SZ:
          line += "REG_MULTI_SZ";
          break;
        case REG_RESOURCE_LIST:
          line += "REG_RESOURCE_LIST";
          break;
        // Types not listed show the name alone.
        default:
          break;
      }
      AppendIndentedLine(out, line, depth + 2);
    }
  }
  RegCloseKey(key);
  depth -= 2;
}

// Prints mostly stored findings, so GatherEnvironment has to run before it. Only the IDispatch and
// messaging subsystem keys and the two services files are read anew.
void COLEnvCheck::DumpOutlookEnvironment() {
  m_dump.clear();
  auto add = [this](const std::string& line) { m_dump += line + "\r\n"; };
  add("");
  add("********************");
  add("**\tBegin Outlook Analyzer Object Dump");
  add("");
  add(m_mailClientVersion);
  add("");
  add("** Default Mail Client:");
  add(m_defaultMailClient);
  add("");
  add("** Profiles:");
  add("Palm Mail Conduit Profile = ");
  add(m_conduitProfile);
  add("Our Profile = ");
  add(m_ourProfile);
  add("");
  add("** IDispatch Interface:");
  add(m_iDispatchDefined ? "IDispatch Defined" : "IDispatch ***NOT*** Defined");
  add("");
  add("** MSMapiApps:");
  add(m_msMapiAppsDefined   ? "MSMapiApps Defined"
      : m_releaseClass == 3 ? "MSMapiApps ***NOT*** Defined"
                            : "MSMapiApps Not Defined, Not Outlook 2000");
  add("");
  add("** Outlook ECF files:");
  add(m_addIns);
  add("");
  add("** MSMapiApps Reg Keys (OL 2000 only):");
  add(kMsMapiAppsKey);
  add(m_msMapiAppsKeys);
  add("");
  add("** Mail Client Reg Keys:");
  add(kMailKey);
  add(m_mailClientKeys);
  add("");
  add("** IDispatch Reg Keys (post fix):");
  add(kIDispatchKey);
  std::string fresh;
  // Read at dump time, so it shows the key as a repair left it, while the "Defined" line above
  // keeps the state found before.
  DumpRegistryKey(HKEY_CLASSES_ROOT, kIDispatchKey, &fresh);
  add(fresh);
  add("");
  // GetVersion sets the top bit on Windows 9x and leaves it clear on NT, which selects the
  // registry path here and the folder of the second services file.
  const bool win9x = (m_windowsVersion & 0x80000000u) != 0;
  const std::string wms =
      win9x ? "Software\\Microsoft\\Windows Messaging Subsystem"
            : "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem";
  add(wms);
  fresh.clear();
  DumpRegistryKey(HKEY_CURRENT_USER, wms, &fresh);
  add(fresh);
  add("");
  add("** mapisvc.inf (System):");
  char system[MAX_PATH] = "";
  GetSystemDirectory(system, MAX_PATH);
  std::string services = system;
  if (services.empty() || services.back() != '\\') services += '\\';
  AppendFileLines(&m_dump, services + "mapisvc.inf");
  add("");
  add("** mapisvc.inf (Outlook):");
  AppendFileLines(&m_dump, std::string("C:\\Program Files\\Common Files\\System\\Mapi\\1033\\") +
                               (win9x ? "95\\" : "NT\\") + "mapisvc.inf");
  add("");
  add("");
  add("*\tEnd Outlook Analyzer Object Dump");
  add("********************");
  add("");
}

// The text is rebuilt on each call from the last gathering, without checking again. The reference
// is to a member that the next call overwrites, so a caller that keeps the text must copy it.
const std::string& COLEnvCheck::GetDumpText() {
  if (!m_gathered) GatherEnvironment();  // a dump without a check gathers first
  DumpOutlookEnvironment();
  return m_dump;
}

}  // namespace qm
