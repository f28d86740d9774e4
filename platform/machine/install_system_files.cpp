// Installer step "system files": stand-ins for the operating system's libraries that the
// HotSync Manager and the mail client load, each with a version block that names what it stands
// for, so that a sound machine's files are all there to be examined. "Mapi32.dll" is the mail
// client maker's MAPI build; tests plant faults by changing or removing these files.
#include "platform/machine/machine_maker.h"
#include "platform/win32/win_modules.h"
#include "platform/win32/win_system.h"

namespace qm::machine {
namespace {

struct StandIn {
  const char* name;
  const char* version;
  const char* product;
  const char* description;
};

constexpr const char* kWindows = "Microsoft\xAE Windows\xAE Operating System";

constexpr StandIn kSystemFiles[] = {
    {"ADVAPI32.DLL", "5.0.2195.6876", kWindows, "Advanced Windows 32 Base API"},
    {"COMCTL32.DLL", "5.81.4916.400", kWindows, "Common Controls Library"},
    {"COMDLG32.DLL", "5.0.3700.6693", kWindows, "Common Dialogs DLL"},
    {"GDI32.DLL", "5.0.2195.6945", kWindows, "GDI Client DLL"},
    {"KERNEL32.DLL", "5.0.2195.6946", kWindows, "Windows NT BASE API Client DLL"},
    {"LZ32.DLL", "5.0.2195.6611", kWindows, "LZ Expand/Compress API DLL"},
    {"MFC40.DLL", "4.1.6140", "Microsoft\xAE Visual C++", "MFCDLL Shared Library - Retail Version"},
    {"MFC42.DLL", "6.0.8665.0", "Microsoft\xAE Visual C++", "MFCDLL Shared Library - Retail Version"},
    {"MSVCIRT.DLL", "6.1.8637.0", "Microsoft\xAE Visual C++", "Microsoft\xAE C++ Runtime Library"},
    {"MSVCRT.DLL", "6.1.9844.0", "Microsoft\xAE Visual C++", "Microsoft\xAE C Runtime Library"},
    {"MSVCRT40.DLL", "6.1.8637.0", "Microsoft\xAE Visual C++", "Microsoft\xAE C Runtime Library"},
    {"NTDLL.DLL", "5.0.2195.6899", kWindows, "NT Layer DLL"},
    {"OLE32.DLL", "5.0.2195.6906", kWindows, "Microsoft OLE for Windows"},
    {"OLEAUT32.DLL", "2.40.4522.0", kWindows, "OLE Automation"},
    {"RPCRT4.DLL", "5.0.2195.6904", kWindows, "Remote Procedure Call Runtime"},
    {"SHELL32.DLL", "5.0.3900.6975", kWindows, "Windows Shell Common Dll"},
    {"USER32.DLL", "5.0.2195.6899", kWindows, "Windows NT BASE API Client DLL"},
    {"VERSION.DLL", "5.0.2195.6623", kWindows, "Version Checking and File Installation Libraries"},
    {"WINMM.DLL", "5.0.2195.6876", kWindows, "MCI API DLL"},
    {"WS2HELP.DLL", "5.0.2134.1", kWindows, "Windows Socket 2.0 Helper for Windows NT"},
    {"WS2_32.DLL", "5.0.2195.6601", kWindows, "Windows Socket 2.0 32-Bit DLL"},
    {"WSOCK32.DLL", "5.0.2195.6603", kWindows, "BSD Socket API for Windows"},
    {"Mapi32.dll", "1.0.2536.0", "Microsoft Exchange", "Extended MAPI 1.0 for Windows NT"},
    {"MPR.DLL", "5.0.2195.6824", kWindows, "Multiple Provider Router DLL"},
};

bool InstallSystemFiles(MachineBuild& build) {
  char system[MAX_PATH] = "";
  GetSystemDirectory(system, MAX_PATH);
  if (!*system || !build.MakeFolder(system)) {
    if (build.error.empty()) build.error = "no system folder for the system files";
    return false;
  }
  for (const StandIn& file : kSystemFiles) {
    const VersionBlock block =
        StandardVersionBlock(file.version, file.version, "Microsoft Corporation", file.description, file.name,
                             "Copyright 1981-2000", file.name, file.product);
    if (!build.PlaceStandIn(std::string(system) + "\\" + file.name, block)) return false;
  }
  return true;
}

}  // namespace

QM_INSTALLER_STEP("system files", 220, InstallSystemFiles);

}  // namespace qm::machine
